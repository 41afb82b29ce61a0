#include "export/viewer_exports.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "export/pictures.h"
#include "common/count_text.h"
#include "export/run_settings.h"
#include "sudrik/hough_acc.h"

namespace {

constexpr double rate_when_unknown = 25.0;
constexpr int vote_scale_stops = 17;  // enough that a gradient through them is the map to the eye

// printf onto the end of text.
void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The format attribute on the declaration has the compiler check the arguments against the format,
// as it does for printf.
void append(std::string& text, const char* format, ...)
{
    char line[256];
    std::va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text would have had, so a result of 300 is capped at
    // the 255 characters that line holds. A negative result, an error, appends nothing.
    if (n > 0)
        text.append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
}

// Whole numbers joined by commas, a line, as "%ld,%ld,...\n" writes them,
// without printf's reading of its format for each: the line viewer writes
// some 800 such lines a frame, on the run's own thread.
constexpr int most_whole_numbers = 8;  // in a line; the rows pass five
constexpr int longest_long = 20;       // characters of -9223372036854775808

void append_line_of_whole_numbers(std::string& text, std::initializer_list<long> numbers)
{
    // Each number with its comma, or the newline after the last.
    char line[most_whole_numbers * (longest_long + 1)];
    if (numbers.size() > static_cast<size_t>(most_whole_numbers))
        throw std::length_error("more whole numbers than a line holds");
    char* at = line;
    for (const long n : numbers) {
        if (at != line)
            *at++ = ',';
        at = std::to_chars(at, line + sizeof line - 1, n).ptr;
    }
    *at++ = '\n';
    text.append(line, static_cast<size_t>(at - line));
}

// A setting's number as the captions write it: 0.0001, 10, 0.5.
std::string number_text(double value)
{
    // %g keeps six significant digits and drops trailing zeros: 0.1234567 becomes 0.123457.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The page's colour of a BGR scalar, as #rrggbb.
std::string css_colour(const CvScalar& bgr)
{
    // Room for the #, six digits and the terminator, so each component must lie in 0 to 255. The
    // order is turned round from BGR: (0, 128, 255) gives #ff8000.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(bgr.val[2]), static_cast<int>(bgr.val[1]),
                  static_cast<int>(bgr.val[0]));
    return text;
}

// What each picture shows, in the words of the viewers' status bars, with
// the settings the run was worked with.
std::string pelmar_caption(const std::string& picture, const pair_settings& s)
{
    if (picture == gray_window)
        return "first frame in gray, each corner found a white pixel (quality level " + number_text(s.quality_level)
               + ", at least " + number_text(s.min_distance) + " px apart)";
    if (picture == harris_window)
        return "first frame: Harris response above " + threshold_text(s.harris_threshold) + " in black";
    // Reached by every name not tested above, so a picture added to the views needs a test of its
    // own or it gets this caption.
    return "both frames side by side: corners in green, each matched pair circled in its row's colour (patch sums "
           "differing by at least 1 and less than " + std::to_string(s.match_tolerance) + ")";
}

std::string sudrik_caption(const std::string& picture, const line_settings& s)
{
    if (picture == frame_window)
        return "the frame with the line of each vote-table cell above " + std::to_string(s.vote_threshold)
               + " votes painted on it, upside down as the viewer paints them";
    if (picture == edge_window)
        return "Canny edges (thresholds " + number_text(s.canny_low) + " and " + number_text(s.canny_high)
               + ", aperture " + std::to_string(s.canny_aperture) + (s.l2_gradient ? ", L2 gradient" : "") + ")";
    return "vote table: angle 0\u2013" + std::to_string(s.angles - 1) + " \u00b0 down, distance 0\u2013"
           + std::to_string(s.distances - 1) + " across, colour = votes (log scale), red above "
           + std::to_string(s.vote_threshold);
}

// Where a frame of this size (none: not known) has lines farther from its
// top-left corner than the vote table holds: which, and the width that
// holds them all. Empty where every line fits.
std::string uncounted_lines_note(const line_settings& s, cv::Size frame)
{
    if (frame.empty())
        return "";
    const int needed = distances_to_hold(frame.width, frame.height);
    if (needed <= s.distances)
        return "";
    const std::string counted = with_thousands(s.distances - 1);
    std::string note = "Lines farther than " + counted + " px from the top-left corner are not counted: the vote "
                       "table has " + with_thousands(s.distances) + " distances, and the far corner of the "
                       + std::to_string(frame.width) + " x " + std::to_string(frame.height) + " frame lies "
                       + with_thousands(needed - 1) + " px away. ";
    if (needed <= most_distances)
        return note + "Set distances to " + with_thousands(needed) + " to count every line.";
    return note + "Set distances to " + with_thousands(most_distances) + ", its most, to count those up to "
           + with_thousands(most_distances - 1) + " px.";
}

// What both viewers' pages begin with: the viewer, the video, the pictures
// (none for a tables-only run) with their captions and steps.csv's header.
template <class Viewer, class settings_type, class caption_of>
page_description page_start(const std::string& video, bool pictures, const settings_type& settings,
                            caption_of caption)
{
    page_description page;
    page.viewer = Viewer::name;
    page.video = video;
    if (pictures)
        page.pictures = Viewer::pictures();
    for (const std::string& picture : page.pictures)
        page.captions.push_back(caption(picture, settings));
    page.steps_header = Viewer::tables[Viewer::steps_table].header;
    page.rows_header = Viewer::tables[Viewer::rows_table].header;
    page.settings = page_settings(Viewer::setting_table(), settings);
    return page;
}

// A measured page: a plot of each measure, its definition beside it, its
// values counting what the viewer finds or a fraction; the measures named.
template <class Viewer>
void add_measures(page_description& page)
{
    for (const auto& measure : Viewer::measures()) {
        const bool count = measure.kind == measure_kind::count;
        page.plots.push_back({measure.name, {measure.name}, count ? Viewer::finds : "fraction", measure.definition});
        page.measures.push_back({measure.name, measure_kind_name(measure.kind), measure.definition,
                                 measure_better_name(measure.better)});
    }
}

// Step k's line of measures.csv: each value as the tables write reals,
// nothing where it is empty.
template <class Viewer>
std::string measures_line(long k, const typename Viewer::step_type& step)
{
    std::string line = std::to_string(k);
    for (const auto& measure : Viewer::measures()) {
        line += ',';
        if (const double value = measure.value(step); !std::isnan(value))
            append(line, "%.9g", value);
    }
    return line + "\n";
}

// The pictures of a step's windows, in the order they are shown.
template <class Viewer>
named_pictures window_pictures(const typename Viewer::step_type& step)
{
    named_pictures pictures;
    for (const auto& view : Viewer::views())
        pictures.push_back({view.window, shown_picture(view.image(step)), nullptr});
    return pictures;
}

}  // namespace

// Frames are counted by their position in the video from 1; for the corner
// viewer the sizing frame is frame 1.

template <class Viewer>
double viewer_export<Viewer>::steps_per_second() const
{
    const double rate = Viewer::video_rate(pipeline_);
    return (rate > 0 ? rate : rate_when_unknown) / Viewer::frames_per_step;
}
template double viewer_export<corner_viewer>::steps_per_second() const;
template double viewer_export<line_viewer>::steps_per_second() const;

template <class Viewer>
std::string viewer_export<Viewer>::measures_header()
{
    std::string header = "step";
    for (const auto& measure : Viewer::measures())
        header += std::string(",") + measure.name;
    return header + "\n";
}
template std::string viewer_export<corner_viewer>::measures_header();
template std::string viewer_export<line_viewer>::measures_header();

template <>
viewer_export<corner_viewer>::viewer_export(const std::string& video, const pair_settings& settings, long from,
                                            bool measured)
    : pipeline_(corner_viewer::open(video.c_str(), settings, from, measured)), settings_(settings), measured_(measured)
{
}

template <>
named_pictures viewer_export<corner_viewer>::pictures(const pair_step& step) const
{
    return window_pictures<corner_viewer>(step);
}

template <>
std::vector<std::string> viewer_export<corner_viewer>::rows(long k, const pair_step& step) const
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
    // The page's corner aid: each frame's corners, x and y in turn.
    std::string aids = "{\"corners\":[[";
    for (int i = 0; i < step.pocet_rohu; ++i)
        append(aids, i > 0 ? ",%.9g,%.9g" : "%.9g,%.9g", step.corners1[i].x, step.corners1[i].y);
    aids += "],[";
    for (int i = 0; i < step.pocet_rohu_1; ++i)
        append(aids, i > 0 ? ",%.9g,%.9g" : "%.9g,%.9g", step.corners2[i].x, step.corners2[i].y);
    std::vector<std::string> rows = {corners, matches, steps, aids + "]]}"};
    if (measured_)
        rows.push_back(measures_line<corner_viewer>(k, step));
    return rows;
}

template <>
page_description viewer_export<corner_viewer>::page(const std::string& video, bool pictures,
                                                    const pair_settings& settings, bool measured, cv::Size)
{
    page_description page = page_start<corner_viewer>(video, pictures, settings, pelmar_caption);
    const std::string bound_note
        = settings.carry_bound
              ? "Each frame of a pair keeps at most as many corners as the same frame of the pair before it: the "
                "bound is carried from pair to pair, as the viewer carries it. So these counts can fall but never "
                "rise, until a frame finds none and the next starts again from max_corners = "
                    + std::to_string(settings.max_corners) + ". That is the viewer's rule, not a fault."
              : "";
    page.plots = {{"Corners of each frame", {"corners1", "corners2"}, "corners", bound_note},
                  {"Matched pairs", {"matches"}, "matched pairs", ""}};
    page.rows_title = "Matches";
    page.rows_count = "matches";
    page.frames = {"frame1", "frame2"};
    page.aids.corner_pictures = {{gray_window, 1}, {pair_window, 2}};
    for (const CvScalar& colour : match_palette)
        page.aids.palette.push_back(css_colour(colour));
    if (measured)
        add_measures<corner_viewer>(page);
    return page;
}

template <>
viewer_export<line_viewer>::viewer_export(const std::string& video, const line_settings& settings, long from,
                                          bool measured)
    : pipeline_(line_viewer::open(video.c_str(), settings, from, measured)), settings_(settings), measured_(measured)
{
    keep_vote_table(pipeline_, true);
    count_most_votes(pipeline_, true);
}

template <>
void viewer_export<line_viewer>::leave_out_pictures()
{
    keep_vote_table(pipeline_, false);
    paint_found_lines(pipeline_, false);
}

template <>
named_pictures viewer_export<line_viewer>::pictures(const line_step& step) const
{
    named_pictures pictures = window_pictures<line_viewer>(step);
    const size_t angles = step.votes.size() / static_cast<size_t>(step.distances);
    pictures.push_back({line_viewer::votes_picture, cv::Mat(),
                        [votes = step.votes, distances = step.distances, threshold = settings_.vote_threshold] {
                            return vote_picture(votes, distances, threshold);
                        },
                        step.votes.size() * sizeof(int),
                        angles * vote_picture_rows * static_cast<size_t>(step.distances) * sizeof(cv::Vec3b)});
    return pictures;
}

template <>
std::vector<std::string> viewer_export<line_viewer>::rows(long k, const line_step& step) const
{
    std::string lines, steps;
    const long frame = step.frame_index + 1;
    for (const hough_peak& p : step.peaks)
        append_line_of_whole_numbers(lines, {k, frame, p.angle, p.distance, p.votes});
    append(steps, "%ld,%ld,%ld,%zu\n", k, frame, step.edge_pixels, step.peaks.size());
    // The page's colour scale of the vote picture ends at the step's most votes.
    std::vector<std::string> rows = {lines, steps, "{\"most\":" + std::to_string(step.most_votes) + "}"};
    if (measured_)
        rows.push_back(measures_line<line_viewer>(k, step));
    return rows;
}

template <>
page_description viewer_export<line_viewer>::page(const std::string& video, bool pictures,
                                                  const line_settings& settings, bool measured, cv::Size frame)
{
    page_description page = page_start<line_viewer>(video, pictures, settings, sudrik_caption);
    page.plots = {{"Edge pixels", {"edge_pixels"}, "edge pixels", ""},
                  {"Lines", {"lines"}, "lines", uncounted_lines_note(settings, frame)}};
    page.rows_title = "Lines";
    page.rows_count = "lines";
    page.frames = {"frame"};
    page_aids& aids = page.aids;
    aids.lines_picture = frame_window;
    aids.radians_per_degree = degrees_to_radians;
    aids.votes_picture = line_viewer::votes_picture;
    aids.angles = settings.angles;
    aids.distances = settings.distances;
    aids.rows_per_angle = vote_picture_rows;
    aids.vote_threshold = settings.vote_threshold;
    aids.vote_colours = vote_scale_colours(vote_scale_stops);
    aids.drawn_colour = drawn_cell_colour();
    if (measured)
        add_measures<line_viewer>(page);
    return page;
}
