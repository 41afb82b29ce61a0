#pragma once

// What each viewer's steps give the export: the pictures of its windows and
// the rows of its tables. The two have one shape, so the export runs either.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/run_end.h"
#include "export/export_run.h"
#include "export/report_page.h"
#include "pelmar/pair_pipeline.h"
#include "sudrik/line_pipeline.h"

// A step's picture under the name its files take, either made already or
// to be made by render, on another thread, from what it holds.
struct named_picture {
    std::string name;
    cv::Mat picture;
    std::function<cv::Mat()> render;
};

// A step's pictures: the windows first, in the order they are shown, then
// any picture that is not a window's.
using named_pictures = std::vector<named_picture>;

// A table: its file's name and its first line.
struct export_table {
    const char* file;
    const char* header;
};

struct pelmar_export {
    using step_type = pair_step;
    using settings_type = pair_settings;
    static constexpr const char* viewer = "pelmar";
    // The run's settings among the options, and the table that names them.
    static const pair_settings& settings_in(const export_options& o) { return o.pelmar_settings; }
    static const std::vector<setting<pair_settings>>& setting_table() { return pair_setting_table; }

    // The windows, in the order their pictures come; then every picture's name.
    static std::vector<std::string> window_names();
    static std::vector<std::string> picture_names();
    static const std::vector<export_table>& tables();

    // With settings, from step from of the whole run.
    explicit pelmar_export(const std::string& video, const pair_settings& settings = {}, long from = 1);
    ~pelmar_export();
    pelmar_export(const pelmar_export&) = delete;
    pelmar_export& operator=(const pelmar_export&) = delete;

    bool work(pair_step& step) { return work_next_pair(pipeline, step); }
    // Before the first work(): the bytes the steps in flight may hold, less
    // what is held beside them for each pixel of a frame.
    void limit_memory(size_t bytes, double beside) { limit_pair_pipeline_memory(pipeline, bytes, beside); }
    // Before the first work(), where no picture is written. Of a pair's
    // work only the marks drawn are the pictures' alone, a few circles not
    // worth a second way of working: the steps keep it all.
    void leave_out_pictures() {}
    static bool shown(const pair_step& step) { return step.outcome == pair_outcome::shown; }
    static const run_end& end(const pair_step& step) { return step.end; }
    // Steps the video will give, from the container's count of frames, or 0.
    long expected_steps() const;
    double steps_per_second() const;

    named_pictures pictures(const pair_step& step) const;
    // Step k's rows, one string of whole lines for each table, then what the
    // page's aids draw of the step (a JSON object), at page_aids_row.
    std::vector<std::string> rows(long k, const pair_step& step) const;
    // The step's figures for the run's totals, under total_names.
    static std::array<long, 2> totals(const pair_step& step);
    static constexpr std::array<const char*, 2> total_names = {"corners", "matched_pairs"};
    static long frames_read(const pair_step& step) { return step.frames_read; }
    // The report page: the table of the steps' figures and the table of
    // each step's own rows, by their place in tables(); what it shows.
    static constexpr size_t steps_table = 2, page_rows_table = 1, page_aids_row = 3;
    static page_description page(const std::string& video, bool pictures, const pair_settings& settings);

    pair_pipeline* pipeline;
};

struct sudrik_export {
    using step_type = line_step;
    using settings_type = line_settings;
    static constexpr const char* viewer = "sudrik";
    static const line_settings& settings_in(const export_options& o) { return o.sudrik_settings; }
    static const std::vector<setting<line_settings>>& setting_table() { return line_setting_table; }

    static std::vector<std::string> window_names();
    static std::vector<std::string> picture_names();
    static const std::vector<export_table>& tables();

    explicit sudrik_export(const std::string& video, const line_settings& settings = {}, long from = 1);
    ~sudrik_export();
    sudrik_export(const sudrik_export&) = delete;
    sudrik_export& operator=(const sudrik_export&) = delete;

    bool work(line_step& step) { return work_next_line_step(pipeline, step); }
    // Before the first work(): the bytes the steps in flight may hold, less
    // what is held beside them for each pixel of a frame.
    void limit_memory(size_t bytes, double beside) { limit_line_pipeline_memory(pipeline, bytes, beside); }
    // Before the first work(), where no picture is written: the steps
    // neither paint their lines nor keep their vote tables, which only the
    // pictures show. The rows are the same.
    void leave_out_pictures();
    static bool shown(const line_step& step) { return step.shown; }
    static const run_end& end(const line_step& step) { return step.end; }
    long expected_steps() const;
    double steps_per_second() const;

    named_pictures pictures(const line_step& step) const;
    std::vector<std::string> rows(long k, const line_step& step) const;
    static std::array<long, 2> totals(const line_step& step);
    static constexpr std::array<const char*, 2> total_names = {"edge_pixels", "lines"};
    static long frames_read(const line_step& step) { return step.frames_read; }
    static constexpr size_t steps_table = 1, page_rows_table = 0, page_aids_row = 2;
    static page_description page(const std::string& video, bool pictures, const line_settings& settings);

    line_pipeline* pipeline;
    line_settings settings;  // the vote picture's threshold
};
