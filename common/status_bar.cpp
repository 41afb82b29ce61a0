/*
 * Passes text to highgui's status bar; a cv::Exception from that call ends here, so the caller's
 * loop goes on.
 */
#include "common/status_bar.h"

#include <opencv2/core.hpp>
#include <opencv2/highgui/highgui_c.h>

namespace {

constexpr int keep_until_replaced = 0;  // milliseconds; 0 keeps the text

}  // namespace

void show_status(const char* window, const std::string& text)
{
    try {
        cvDisplayStatusBar(window, text.c_str(), keep_until_replaced);
    } catch (const cv::Exception&) {
    }
}
