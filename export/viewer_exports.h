#pragma once

// What each viewer's steps give the export beyond the facts of the viewer's
// home (viewers/corner_viewer.h, viewers/line_viewer.h): the pictures of its
// windows, the rows of its tables and what its page shows. The two have one
// shape, so the export runs either.

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "export/export_names.h"
#include "export/export_run.h"
#include "export/report_page.h"
#include "viewers/corner_viewer.h"
#include "viewers/line_viewer.h"

// A step's picture under the name its files take, either made already or
// to be made by render, on another thread, from what it holds: held_bytes
// until then, and a picture of drawn_bytes.
struct named_picture {
    std::string name;
    cv::Mat picture;
    std::function<cv::Mat()> render;
    size_t held_bytes = 0;
    size_t drawn_bytes = 0;
};

// A step's pictures: the windows first, in the order they are shown, then
// any picture that is not a window's.
using named_pictures = std::vector<named_picture>;

// The export of the viewer whose home is Viewer, over its pipeline.
template <class Viewer>
class viewer_export {
public:
    using step_type = typename Viewer::step_type;
    using settings_type = typename Viewer::settings_type;

    // The run's settings among the options.
    static const settings_type& settings_in(const export_options& o) { return viewer_settings<settings_type>(o); }

    // With settings, from step from of the whole run; measured: each step's
    // measures worked too, as a row of measures.csv.
    explicit viewer_export(const std::string& video, const settings_type& settings = {}, long from = 1,
                           bool measured = false);
    ~viewer_export() { Viewer::close(pipeline_); }
    viewer_export(const viewer_export&) = delete;
    viewer_export& operator=(const viewer_export&) = delete;

    bool work(step_type& step) { return Viewer::work(pipeline_, step); }
    // Before the first work(): the bytes the steps in flight may hold, less
    // what is held beside them for each pixel of a frame.
    void limit_memory(size_t bytes, double beside) { Viewer::limit_memory(pipeline_, bytes, beside); }
    // Before the first work(), where no picture is written: the steps leave
    // out what only the pictures show.
    void leave_out_pictures();
    // Steps the video will give, from the container's count of frames, or 0.
    long expected_steps() const { return Viewer::steps_in(Viewer::video_frames(pipeline_)); }
    double steps_per_second() const;

    named_pictures pictures(const step_type& step) const;
    // Step k's rows, one string of whole lines for each of the viewer's
    // tables, then what the page's aids draw of the step (a JSON object), at
    // page_aids_row, then, measured, its line of measures.csv, at
    // measures_row.
    std::vector<std::string> rows(long k, const step_type& step) const;
    static constexpr size_t page_aids_row = Viewer::tables.size();
    static constexpr size_t measures_row = page_aids_row + 1;
    // measures.csv's first line: step, then the measures' names in order.
    static std::string measures_header();
    // The report page: what it shows; measured, the measures' plots too.
    // frame: the size of the run's frames (its first step's), or none where
    // not known, for what the page says of lines a frame that size has and
    // the settings do not count.
    static page_description page(const std::string& video, bool pictures, const settings_type& settings,
                                 bool measured = false, cv::Size frame = {});

private:
    typename Viewer::pipeline_type* pipeline_;
    settings_type settings_;
    bool measured_;
};


// Of a pair's work only the marks drawn are the pictures' alone, a few
// circles not worth a second way of working: the steps keep it all.
template <>
inline void viewer_export<corner_viewer>::leave_out_pictures()
{
}

// The line viewer's steps neither paint their lines nor keep their vote
// tables, which only the pictures show. The rows are the same.
template <>
void viewer_export<line_viewer>::leave_out_pictures();

template <>
viewer_export<corner_viewer>::viewer_export(const std::string& video, const pair_settings& settings, long from,
                                            bool measured);
template <>
viewer_export<line_viewer>::viewer_export(const std::string& video, const line_settings& settings, long from,
                                          bool measured);
template <>
named_pictures viewer_export<corner_viewer>::pictures(const pair_step& step) const;
template <>
named_pictures viewer_export<line_viewer>::pictures(const line_step& step) const;
template <>
std::vector<std::string> viewer_export<corner_viewer>::rows(long k, const pair_step& step) const;
template <>
std::vector<std::string> viewer_export<line_viewer>::rows(long k, const line_step& step) const;
template <>
page_description viewer_export<corner_viewer>::page(const std::string& video, bool pictures,
                                                    const pair_settings& settings, bool measured, cv::Size frame);
template <>
page_description viewer_export<line_viewer>::page(const std::string& video, bool pictures,
                                                  const line_settings& settings, bool measured, cv::Size frame);
