#include "export/viewer_exports.h"

#include <cstdarg>
#include <cstdio>

#include "export/pictures.h"
#include "export/run_settings.h"

namespace {

constexpr double rate_when_unknown = 25.0;
constexpr const char* votes_picture = "votes";

// printf onto the end of text.
void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& text, const char* format, ...)
{
    char line[256];
    std::va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (n > 0)
        text.append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
}

}  // namespace

// Frames are counted by their position in the video from 1; for the corner
// viewer the sizing frame is frame 1.

std::vector<std::string> pelmar_export::window_names()
{
    std::vector<std::string> names;
    for (const pair_view& view : pair_views)
        names.emplace_back(view.window);
    return names;
}

std::vector<std::string> pelmar_export::picture_names() { return window_names(); }

const std::vector<export_table>& pelmar_export::tables()
{
    static const std::vector<export_table> tables = {
        {"corners.csv", "step,frame,pair_frame,x,y\n"},
        {"matches.csv", "step,corner1,corner2,x1,y1,x2,y2,sum1,sum2,colour\n"},
        {"steps.csv", "step,frame1,frame2,corners1,corners2,matches\n"},
    };
    return tables;
}

pelmar_export::pelmar_export(const std::string& video, const pair_settings& settings, long from)
    : pipeline(open_pair_pipeline(video.c_str(), settings, from))
{
}

pelmar_export::~pelmar_export() { close_pair_pipeline(pipeline); }

long pelmar_export::expected_steps() const { return pair_steps_in(pair_video_frames(pipeline)); }

double pelmar_export::steps_per_second() const
{
    const double rate = pair_video_rate(pipeline);
    return (rate > 0 ? rate : rate_when_unknown) / pair_frames_per_step;
}

named_pictures pelmar_export::pictures(const pair_step& step) const
{
    named_pictures pictures;
    for (const pair_view& view : pair_views)
        pictures.push_back({view.window, shown_picture(view.image(step)), nullptr});
    return pictures;
}

std::vector<std::string> pelmar_export::rows(long k, const pair_step& step) const
{
    std::string corners, matches, steps;
    const long frame1 = step.first_frame + 1, frame2 = step.first_frame + 2;
    for (int i = 0; i < step.pocet_rohu; ++i)
        append(corners, "%ld,%ld,1,%.9g,%.9g\n", k, frame1, step.corners1[i].x, step.corners1[i].y);
    for (int i = 0; i < step.pocet_rohu_1; ++i)
        append(corners, "%ld,%ld,2,%.9g,%.9g\n", k, frame2, step.corners2[i].x, step.corners2[i].y);
    for (const corner_match& m : step.matches) {
        const CvPoint2D32f a = step.corners1[m.corner1], b = step.corners2[m.corner2];
        append(matches, "%ld,%d,%d,%.9g,%.9g,%.9g,%.9g,%d,%d,%d\n", k, m.corner1, m.corner2, a.x, a.y, b.x, b.y,
               m.sum1, m.sum2, m.colour);
    }
    append(steps, "%ld,%ld,%ld,%d,%d,%zu\n", k, frame1, frame2, step.pocet_rohu, step.pocet_rohu_1,
           step.matches.size());
    return {corners, matches, steps};
}

std::array<long, 2> pelmar_export::totals(const pair_step& step)
{
    return {static_cast<long>(step.pocet_rohu) + step.pocet_rohu_1, static_cast<long>(step.matches.size())};
}

page_description pelmar_export::page(const std::string& video, bool pictures, const pair_settings& settings)
{
    return {viewer,
            video,
            pictures ? picture_names() : std::vector<std::string>(),
            tables()[steps_table].header,
            {{"Corners of each frame", {"corners1", "corners2"}}, {"Matched pairs", {"matches"}}},
            "Matches",
            tables()[page_rows_table].header,
            "matches",
            page_settings(pair_setting_table, settings)};
}

std::vector<std::string> sudrik_export::window_names()
{
    std::vector<std::string> names;
    for (const frame_view& view : frame_views)
        names.emplace_back(view.window);
    return names;
}

std::vector<std::string> sudrik_export::picture_names()
{
    std::vector<std::string> names = window_names();
    names.emplace_back(votes_picture);
    return names;
}

const std::vector<export_table>& sudrik_export::tables()
{
    static const std::vector<export_table> tables = {
        {"lines.csv", "step,frame,angle,distance,votes\n"},
        {"steps.csv", "step,frame,edge_pixels,lines\n"},
    };
    return tables;
}

sudrik_export::sudrik_export(const std::string& video, const frame_settings& settings, long from)
    : pipeline(open_frame_pipeline(video.c_str(), nullptr, settings, from)), settings(settings)
{
    keep_vote_table(pipeline, true);
}

sudrik_export::~sudrik_export() { close_frame_pipeline(pipeline); }

long sudrik_export::expected_steps() const { return frame_video_frames(pipeline) / frame_frames_per_step; }

double sudrik_export::steps_per_second() const
{
    const double rate = frame_video_rate(pipeline);
    return rate > 0 ? rate : rate_when_unknown;
}

named_pictures sudrik_export::pictures(const frame_step& step) const
{
    named_pictures pictures;
    for (const frame_view& view : frame_views)
        pictures.push_back({view.window, shown_picture(view.image(step)), nullptr});
    pictures.push_back({votes_picture, cv::Mat(), [votes = step.votes, threshold = settings.vote_threshold] {
                            return vote_picture(votes, threshold);
                        }});
    return pictures;
}

std::vector<std::string> sudrik_export::rows(long k, const frame_step& step) const
{
    std::string lines, steps;
    const long frame = step.frame_index + 1;
    for (const hough_peak& p : step.peaks)
        append(lines, "%ld,%ld,%d,%d,%d\n", k, frame, p.angle, p.distance, p.votes);
    append(steps, "%ld,%ld,%ld,%zu\n", k, frame, step.edge_pixels, step.peaks.size());
    return {lines, steps};
}

page_description sudrik_export::page(const std::string& video, bool pictures, const frame_settings& settings)
{
    return {viewer,
            video,
            pictures ? picture_names() : std::vector<std::string>(),
            tables()[steps_table].header,
            {{"Edge pixels", {"edge_pixels"}}, {"Lines", {"lines"}}},
            "Lines",
            tables()[page_rows_table].header,
            "lines",
            page_settings(frame_setting_table, settings)};
}

std::array<long, 2> sudrik_export::totals(const frame_step& step)
{
    return {step.edge_pixels, static_cast<long>(step.peaks.size())};
}
