#include "export/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "sudrik/line_pipeline.h"

namespace {

constexpr double shown_float_scale = 255.0;
// Red: the viridis map has none, so a drawn cell stands out from any count.
const cv::Vec3b drawn_cell(0, 0, 255);

// The 256 colours of the viridis map, worked out once.
const std::vector<cv::Vec3b>& viridis()
{
    static const std::vector<cv::Vec3b> colours = [] {
        cv::Mat ramp(1, 256, CV_8UC1), mapped;
        for (int i = 0; i < 256; ++i)
            ramp.at<uchar>(0, i) = static_cast<uchar>(i);
        cv::applyColorMap(ramp, mapped, cv::COLORMAP_VIRIDIS);
        return std::vector<cv::Vec3b>(mapped.begin<cv::Vec3b>(), mapped.end<cv::Vec3b>());
    }();
    return colours;
}

std::string css_colour(const cv::Vec3b& bgr)
{
    // Seven characters and the closing zero fill this exactly; the channels are reversed, so (0,
    // 0, 255) gives #ff0000.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", bgr[2], bgr[1], bgr[0]);
    return text;
}

}  // namespace

// Needs at least 2 stops, as it divides by stops - 1. Multiplying first keeps both ends exact: 5
// stops take entries 0, 63, 127, 191 and 255.
std::vector<std::string> vote_scale_colours(int stops)
{
    const std::vector<cv::Vec3b>& colours = viridis();
    std::vector<std::string> scale;
    for (int i = 0; i < stops; ++i)
        scale.push_back(css_colour(colours[static_cast<size_t>(i) * (colours.size() - 1) / (stops - 1)]));
    return scale;
}

std::string drawn_cell_colour() { return css_colour(drawn_cell); }

cv::Mat shown_picture(const IplImage* image)
{
    // This header shares the image's pixels, hence the clone below. Any depth but 8-bit unsigned
    // is read as float.
    const cv::Mat pixels = cv::cvarrToMat(image);
    if (pixels.depth() == CV_8U)
        return pixels.clone();
    // Worked here rather than by convertTo: OpenCV's own parallel loops are
    // kept for the pipeline, which may be in one.
    cv::Mat picture(pixels.size(), CV_8UC(pixels.channels()));
    const int values = pixels.cols * pixels.channels();
    for (int r = 0; r < pixels.rows; ++r) {
        const float* in = pixels.ptr<float>(r);
        uchar* out = picture.ptr<uchar>(r);
        for (int i = 0; i < values; ++i)
            out[i] = cv::saturate_cast<uchar>(in[i] * shown_float_scale);
    }
    return picture;
}

std::string step_file_name(const std::string& window, long step)
{
    char number[32];
    std::snprintf(number, sizeof number, "%04ld", step);
    return window + "-" + number + ".png";
}

cv::Mat vote_picture(const std::vector<int>& votes, int distances, int threshold)
{
    const int angles = static_cast<int>(votes.size() / distances);
    cv::Mat picture(angles * vote_picture_rows, distances, CV_8UC3);
    const int most = std::max(1, *std::max_element(votes.begin(), votes.end()));
    const double scale = 255.0 / std::log1p(static_cast<double>(most));
    const std::vector<cv::Vec3b>& colours = viridis();
    // The colour of every count a cell that is not drawn can hold (up to the
    // threshold, and none passes `most`), worked out once for the picture.
    std::vector<cv::Vec3b> colour_of(static_cast<size_t>(std::min(threshold, most)) + 1);
    for (size_t v = 0; v < colour_of.size(); ++v)
        colour_of[v] = colours[static_cast<size_t>(std::lround(std::log1p(static_cast<double>(v)) * scale))];
    for (int a = 0; a < angles; ++a) {
        const int* counts = votes.data() + static_cast<size_t>(a) * distances;
        cv::Vec3b* row = picture.ptr<cv::Vec3b>(a * vote_picture_rows);
        for (int d = 0; d < distances; ++d) {
            const int v = std::max(0, counts[d]);
            row[d] = v > threshold ? drawn_cell : colour_of[v];
        }
        for (int r = 1; r < vote_picture_rows; ++r)
            std::memcpy(picture.ptr(a * vote_picture_rows + r), picture.ptr(a * vote_picture_rows), picture.step[0]);
    }
    return picture;
}
