// A window's picture, and a step's vote table, as PNG bytes (thumbnail_png,
// window_png, votes_png); a window's picture as a small, lossy JPEG for the
// explorer's previews while a slider moves (preview_jpeg); the file an export
// writes a step's picture to (picture_file).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "export/pictures.h"
#include "export/png_file.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/python_settings.h"
#include "sudrik/line_settings.h"

namespace {

// The previews' JPEG quality: the picture is only looked at for the moment a
// slider moves, and its exact PNG follows once the slider stops.
constexpr int preview_quality = 75;

// A window's picture given to `function`: a (H, W) or (H, W, 3) uint8 array,
// or a (H, W) float32 one (the Harris map); any other value is refused in the
// words of `expected`. `pixels` views `packed`, the array with its rows
// packed, which holds the memory.
struct window_picture {
    py::array packed;
    cv::Mat pixels;
};

window_picture window_picture_of(const py::object& value, const char* function, const char* expected)
{
    const py::array image = numpy_array(value, function, "image", expected);
    const bool floats = image.dtype().equal(py::dtype::of<float>());
    if (!floats)
        require_dtype(image, py::dtype::of<std::uint8_t>(), function, "image", expected);
    const bool gray = image.ndim() == 2, colour = image.ndim() == 3 && image.shape(2) == 3 && !floats;
    if ((!gray && !colour) || image.shape(0) < 1 || image.shape(1) < 1)
        throw py::value_error(std::string(function) + "(): image must be " + expected + ", not of shape "
                              + shape_text(image));
    window_picture picture{py::array::ensure(image, py::array::c_style), {}};
    picture.pixels = cv::Mat(static_cast<int>(image.shape(0)), static_cast<int>(image.shape(1)),
                             floats ? CV_32FC1 : gray ? CV_8UC1 : CV_8UC3, const_cast<void*>(picture.packed.data()));
    return picture;
}

// A thumbnail's most width: a whole number of at least 1.
long thumbnail_width(const py::object& width_value)
{
    const long most_width = whole_number(width_value, "width must be a whole number of at least 1");
    if (most_width < 1)
        throw py::value_error("width must be a whole number of at least 1; got " + std::string(py::str(width_value)));
    return most_width;
}

// An 8-bit picture as a small PNG: scaled down (by area, never up) to at most
// most_width pixels across. Encoded as the export's PNG files.
std::vector<unsigned char> thumbnail_of(const cv::Mat& picture, long most_width)
{
    if (picture.cols <= most_width)
        return png_file(picture);
    const int height = std::max(1, static_cast<int>(static_cast<long>(picture.rows) * most_width / picture.cols));
    cv::Mat small;
    cv::resize(picture, small, cv::Size(static_cast<int>(most_width), height), 0, 0, cv::INTER_AREA);
    return png_file(small);
}

// A window's picture as a small PNG, for a step shown in a notebook: at most
// most_width pixels across, the float Harris map as the bytes its PNG holds.
py::bytes thumbnail_png(const py::object& value, const py::object& width_value)
{
    const window_picture image = window_picture_of(
        value, "thumbnail_png", "a (H, W) or (H, W, 3) uint8 array, or a (H, W) float32 one of 0 to 255");
    const long most_width = thumbnail_width(width_value);
    std::vector<unsigned char> png;
    {
        py::gil_scoped_release released;
        cv::Mat picture;
        if (image.pixels.depth() == CV_32F)
            image.pixels.convertTo(picture, CV_8U);
        else
            picture = image.pixels;
        png = thumbnail_of(picture, most_width);
    }
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}

// What a window shows, as a PNG file of the export's picture of it (8-bit
// images as they are, the float Harris map times 255, saturated): the same
// pixels as viewer-export's file, deflated in pieces side by side so that a
// 4K picture is ready at once. For the explorer.
py::bytes window_png(const py::object& value)
{
    const window_picture image =
        window_picture_of(value, "window_png", "a (H, W) or (H, W, 3) uint8 array, or a (H, W) float32 one");
    std::vector<unsigned char> png;
    {
        py::gil_scoped_release released;
        IplImage header = cvIplImage(image.pixels);
        // A byte picture is deflated from the array itself, not a copy of it.
        png = png_file_in_pieces(image.pixels.depth() == CV_32F ? shown_picture(&header) : image.pixels);
    }
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}

// What a window shows, as window_png's pixels, scaled down (by area, never up)
// to at most most_width pixels across and JPEG-compressed: lossy, and several
// times quicker to make, send and decode than the PNG, for the explorer to
// show while a slider moves.
py::bytes preview_jpeg(const py::object& value, const py::object& width_value)
{
    const window_picture image =
        window_picture_of(value, "preview_jpeg", "a (H, W) or (H, W, 3) uint8 array, or a (H, W) float32 one");
    const long most_width = thumbnail_width(width_value);
    std::vector<unsigned char> jpeg;
    {
        py::gil_scoped_release released;
        IplImage header = cvIplImage(image.pixels);
        const cv::Mat picture = image.pixels.depth() == CV_32F ? shown_picture(&header) : image.pixels;
        cv::Mat small = picture;
        if (picture.cols > most_width) {
            const int height =
                std::max(1, static_cast<int>(static_cast<long>(picture.rows) * most_width / picture.cols));
            cv::resize(picture, small, cv::Size(static_cast<int>(most_width), height), 0, 0, cv::INTER_AREA);
        }
        cv::imencode(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, preview_quality});
    }
    return py::bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
}

// The export's picture of a step's vote table ("votes-kkkk.png"), as PNG bytes
// (the same pixels; the PNG bytes are the explorer's own, deflated in pieces),
// or, given a width, as a thumbnail at most that wide, as thumbnail_png makes
// one, for a step shown in a notebook. Its arguments, votes and
// vote_threshold in Python: the step's int32 vote table of (angles,
// distances), and the vote threshold the step was worked with.
py::bytes votes_png(const py::object& value, const py::object& above, const py::object& width_value)
{
    const int threshold = line_settings_given("votes_png", "vote_threshold", above).vote_threshold;
    const auto table = vote_table_array(value, "votes_png");
    const long most_width = width_value.is_none() ? 0 : thumbnail_width(width_value);
    const std::vector<int> counts(table.data(), table.data() + table.size());
    const int distances = static_cast<int>(table.shape(1));
    std::vector<unsigned char> png;
    {
        py::gil_scoped_release released;
        const cv::Mat picture = vote_picture(counts, distances, threshold);
        // In pieces side by side, as the windows are: on one thread its
        // 1.3 MB of pixels takes longer than the step's other pictures.
        png = most_width > 0 ? thumbnail_of(picture, most_width) : png_file_in_pieces(picture);
    }
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}

}  // namespace

void bind_pictures(py::module_& m)
{
    m.def("thumbnail_png", &thumbnail_png, py::arg("image"), py::arg("width"));
    m.def("window_png", &window_png, py::arg("image"));
    m.def("preview_jpeg", &preview_jpeg, py::arg("image"), py::arg("width"));
    m.def("votes_png", &votes_png, py::arg("votes"), py::arg("vote_threshold") = vote_threshold,
          py::arg("width") = py::none());
    m.def("picture_file", &step_file_name, py::arg("picture"), py::arg("step"));
}
