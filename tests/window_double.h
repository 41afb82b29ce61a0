#pragma once

// Stands in for OpenCV's window calls in the test programs: it records every
// window created and a copy of every image shown, and answers key waits from
// a script, so a viewer's whole loop runs without a display.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace window_double {

struct shown_image {
    std::string window;
    cv::Mat image;  // deep copy of the pixels, alignment bytes left out
};

// Forgets everything recorded and the key script; images are kept again.
void reset();

// Whether windows, shows and their images are recorded (on by default). Off
// for runs so long that the records would swamp the memory being measured;
// waits and the heap in use at each are recorded all the same.
void record_shows(bool record);

// Keys that the next waits return, in order; once they run out every wait
// returns a space.
void script_keys(const std::vector<int>& keys);

const std::vector<std::string>& windows();
const std::vector<int>& window_flags();
const std::vector<shown_image>& shows();
// Delays passed to the waits, one per wait.
const std::vector<int>& waits();

// The heap in use (allocated and not yet freed), in KiB, at each wait.
const std::vector<long>& heap_kib_at_waits();

// Every event in order, as "create NAME", "show NAME" or "wait". Status-bar
// texts are not events: they are kept apart, below.
const std::vector<std::string>& events();

struct status_text {
    std::string window;
    std::string text;
    int delay;
    size_t after_shows;  // how many images had been shown when it was put up
};

// Every status-bar text put up, in order.
const std::vector<status_text>& status_texts();

// Makes every status-bar call raise, as highgui does where it has none.
void refuse_status_bar(bool refuse);

}  // namespace window_double
