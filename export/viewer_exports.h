#pragma once

// What each viewer's steps give the export: the pictures of its windows and
// the rows of its tables.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "export/output_files.h"
#include "pelmar/pair_pipeline.h"
#include "sudrik/frame_pipeline.h"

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

struct pelmar_export {
    // The windows, in the order their pictures come.
    static const std::vector<std::string>& window_names();

    explicit pelmar_export(const std::string& video);
    ~pelmar_export();
    bool work(pair_step& step) { return work_next_pair(pipeline, step); }
    static bool shown(const pair_step& step) { return step.outcome == pair_outcome::shown; }
    static const std::string& error_line(const pair_step& step) { return step.error_line; }
    // Steps the video will give, from the container's count of frames, or 0.
    long expected_steps() const;
    double steps_per_second() const;

    void open_tables(const std::string& folder);
    named_pictures pictures(const pair_step& step) const;
    void add_rows(long k, const pair_step& step);
    std::string finish_tables();

    pair_pipeline* pipeline;
    std::unique_ptr<text_file> corners, matches, steps;
};

struct sudrik_export {
    static const std::vector<std::string>& window_names();

    explicit sudrik_export(const std::string& video);
    ~sudrik_export();
    bool work(frame_step& step) { return work_next_frame(pipeline, step); }
    static bool shown(const frame_step& step) { return step.shown; }
    static const std::string& error_line(const frame_step& step) { return step.error_line; }
    long expected_steps() const;
    double steps_per_second() const;

    void open_tables(const std::string& folder);
    named_pictures pictures(const frame_step& step) const;
    void add_rows(long k, const frame_step& step);
    std::string finish_tables();

    frame_pipeline* pipeline;
    std::unique_ptr<text_file> lines, steps;
};
