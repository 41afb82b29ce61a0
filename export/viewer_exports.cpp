#include "export/viewer_exports.h"

#include "export/pictures.h"

namespace {

constexpr double rate_when_unknown = 25.0;
constexpr int frames_per_pair_step = 4;  // two shown, two dropped

std::string first_error(std::initializer_list<std::string> errors)
{
    for (const std::string& e : errors)
        if (!e.empty())
            return e;
    return "";
}

}  // namespace

// Frames are counted by their position in the video from 1; for the corner
// viewer the sizing frame is frame 1.

const std::vector<std::string>& pelmar_export::window_names()
{
    static const std::vector<std::string> names = {"videoH", "video1", "video4"};
    return names;
}

pelmar_export::pelmar_export(const std::string& video) : pipeline(open_pair_pipeline(video.c_str())) {}

pelmar_export::~pelmar_export() { close_pair_pipeline(pipeline); }

long pelmar_export::expected_steps() const
{
    // The pairs begin at frames 2, 6, 10, ...; each needs its second frame.
    const long frames = pair_video_frames(pipeline);
    return frames >= 3 ? (frames + 1) / frames_per_pair_step : 0;
}

double pelmar_export::steps_per_second() const
{
    const double rate = pair_video_rate(pipeline);
    return (rate > 0 ? rate : rate_when_unknown) / frames_per_pair_step;
}

void pelmar_export::open_tables(const std::string& folder)
{
    corners = std::make_unique<text_file>(folder + "/corners.csv");
    matches = std::make_unique<text_file>(folder + "/matches.csv");
    steps = std::make_unique<text_file>(folder + "/steps.csv");
    corners->print("step,frame,pair_frame,x,y\n");
    matches->print("step,corner1,corner2,x1,y1,x2,y2,sum1,sum2,colour\n");
    steps->print("step,frame1,frame2,corners1,corners2,matches\n");
}

named_pictures pelmar_export::pictures(const pair_step& step) const
{
    const std::vector<std::string>& names = window_names();
    return {{names[0], shown_picture(step.harris_map.get()), nullptr},
            {names[1], shown_picture(step.gray1.get()), nullptr},
            {names[2], shown_picture(step.frames.for_print.get()), nullptr}};
}

void pelmar_export::add_rows(long k, const pair_step& step)
{
    const long frame1 = step.first_frame + 1, frame2 = step.first_frame + 2;
    for (int i = 0; i < step.pocet_rohu; ++i)
        corners->print("%ld,%ld,1,%.9g,%.9g\n", k, frame1, step.corners1[i].x, step.corners1[i].y);
    for (int i = 0; i < step.pocet_rohu_1; ++i)
        corners->print("%ld,%ld,2,%.9g,%.9g\n", k, frame2, step.corners2[i].x, step.corners2[i].y);
    for (const corner_match& m : step.matches) {
        const CvPoint2D32f a = step.corners1[m.corner1], b = step.corners2[m.corner2];
        matches->print("%ld,%d,%d,%.9g,%.9g,%.9g,%.9g,%d,%d,%d\n", k, m.corner1, m.corner2, a.x, a.y, b.x, b.y, m.sum1,
                       m.sum2, m.colour);
    }
    steps->print("%ld,%ld,%ld,%d,%d,%zu\n", k, frame1, frame2, step.pocet_rohu, step.pocet_rohu_1, step.matches.size());
}

std::string pelmar_export::finish_tables()
{
    return first_error({corners->finish(), matches->finish(), steps->finish()});
}

const std::vector<std::string>& sudrik_export::window_names()
{
    static const std::vector<std::string> names = {"video", "video1"};
    return names;
}

sudrik_export::sudrik_export(const std::string& video) : pipeline(open_frame_pipeline(video.c_str()))
{
    keep_vote_table(pipeline, true);
}

sudrik_export::~sudrik_export() { close_frame_pipeline(pipeline); }

long sudrik_export::expected_steps() const { return frame_video_frames(pipeline); }

double sudrik_export::steps_per_second() const
{
    const double rate = frame_video_rate(pipeline);
    return rate > 0 ? rate : rate_when_unknown;
}

void sudrik_export::open_tables(const std::string& folder)
{
    lines = std::make_unique<text_file>(folder + "/lines.csv");
    steps = std::make_unique<text_file>(folder + "/steps.csv");
    lines->print("step,frame,angle,distance,votes\n");
    steps->print("step,frame,edge_pixels,lines\n");
}

named_pictures sudrik_export::pictures(const frame_step& step) const
{
    const std::vector<std::string>& names = window_names();
    return {{names[0], shown_picture(step.frame.get()), nullptr},
            {names[1], shown_picture(step.edges.get()), nullptr},
            {"votes", cv::Mat(), [votes = step.votes] { return vote_picture(votes); }}};
}

void sudrik_export::add_rows(long k, const frame_step& step)
{
    const long frame = step.frame_index + 1;
    for (const hough_peak& p : step.peaks)
        lines->print("%ld,%ld,%d,%d,%d\n", k, frame, p.angle, p.distance, p.votes);
    steps->print("%ld,%ld,%ld,%zu\n", k, frame, step.edge_pixels, step.peaks.size());
}

std::string sudrik_export::finish_tables() { return first_error({lines->finish(), steps->finish()}); }
