// The line viewer's vote count and its painted lines on arrays of the
// caller's (hough_votes, paint_lines).

#include <cstdint>
#include <cstring>
#include <vector>

#include <pybind11/numpy.h>

#include "common/image.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/python_settings.h"
#include "sudrik/hough_acc.h"
#include "sudrik/line_arrays.h"
#include "viewers/line_viewer.h"

namespace {

// The vote table of an edge image, as the line viewer counts it.
py::array_t<std::int32_t> votes_of_edges(const py::object& value, const py::object& angles_value,
                                     const py::object& distances_value)
{
    // The two sizes go through the line viewer's own settings table, so a wrong type or a value
    // out of range raises there, in hough_votes' name, before the array is looked at.
    py::dict given;
    given["angles"] = angles_value;
    given["distances"] = distances_value;
    const line_settings chosen = settings_from<line_viewer>(given, "hough_votes");
    const int angles = chosen.angles, distances = chosen.distances;
    constexpr const char* expected =
        "a 2-D uint8 array (H, W) whose non-zero pixels are edges, or a bool one whose True pixels are";
    const py::array edges = numpy_array(value, "hough_votes", "edges", expected);
    // A bool is a byte of 0 or 1 (numpy's edges > 0): its pixels are read
    // as uint8's, non-zero for True.
    if (!edges.dtype().equal(py::dtype::of<bool>()))
        require_dtype(edges, py::dtype::of<std::uint8_t>(), "hough_votes", "edges", expected);
    if (edges.ndim() != 2)
        throw py::value_error(std::string("hough_votes(): edges must be ") + expected + ", not of shape "
                              + shape_text(edges));
    const auto* pixels = static_cast<const unsigned char*>(edges.data());
    std::vector<int> votes;
    {
        // Inside this block only the raw pointer, plain numbers and a std::vector are worked on;
        // edges outlives it, which keeps the pixels' memory alive.
        py::gil_scoped_release released;
        // Strides are in bytes and need not be those of packed rows: a view such as a[:, ::2] of a
        // packed uint8 array steps 2 bytes per column.
        votes = hough_votes_of(pixels, static_cast<int>(edges.shape(0)), static_cast<int>(edges.shape(1)),
                               edges.strides(0), edges.strides(1), angles, distances);
    }
    // Allocating a numpy array needs the GIL, so the table is made after the block. The copy below
    // has no bound of its own: votes must hold exactly angles * distances counts, one row per
    // angle.
    py::array_t<std::int32_t> table({static_cast<py::ssize_t>(angles), static_cast<py::ssize_t>(distances)});
    std::copy(votes.begin(), votes.end(), table.mutable_data());
    return table;
}

// Paints on a copy of the frame in an IplImage and copies the result into a new array, so the
// caller's frame is not written to.
py::array painted_lines(const py::object& frame_value, const py::object& votes_value, const py::object& above)
{
    constexpr const char* frame_expected = "a (H, W, 3) uint8 array in blue-green-red order";
    const int threshold = line_settings_given("paint_lines", "vote_threshold", above).vote_threshold;
    const py::array frame = numpy_array(frame_value, "paint_lines", "frame", frame_expected);
    require_dtype(frame, py::dtype::of<std::uint8_t>(), "paint_lines", "frame", frame_expected);
    const auto table = vote_table_array(votes_value, "paint_lines");
    // ndim is tested first, so that shape(2) is not asked of an array with fewer axes.
    if (frame.ndim() != 3 || frame.shape(2) != 3 || frame.shape(0) < 1 || frame.shape(1) < 1)
        throw py::value_error(std::string("paint_lines(): frame must be ") + frame_expected + ", not of shape "
                              + shape_text(frame));
    const int angles = static_cast<int>(table.shape(0)), distances = static_cast<int>(table.shape(1));
    const int rows = static_cast<int>(frame.shape(0)), columns = static_cast<int>(frame.shape(1));
    owned_image image;
    fit_image(image, cvSize(columns, rows), IPL_DEPTH_8U, 3);
    const auto* in = static_cast<const unsigned char*>(frame.data());
    // Made while the GIL is still held; the block below writes to it only through out.
    py::array_t<std::uint8_t> painted({frame.shape(0), frame.shape(1), static_cast<py::ssize_t>(3)});
    auto* out = painted.mutable_data();
    const py::ssize_t row_step = frame.strides(0), column_step = frame.strides(1), channel_step = frame.strides(2);
    {
        py::gil_scoped_release released;
        for (int r = 0; r < rows; ++r) {
            auto* row = reinterpret_cast<unsigned char*>(image->imageData) + static_cast<size_t>(r) * image->widthStep;
            // Going by strides takes any layout: a packed frame 640 wide has steps 1920, 3 and 1,
            // and one viewed as frame[..., ::-1] has a channel step of -1.
            for (int c = 0; c < columns; ++c)
                for (int b = 0; b < 3; ++b)
                    row[3 * c + b] = in[r * row_step + c * column_step + b * channel_step];
        }
        paint_lines_of_votes(image.get(), table.data(), angles, distances, threshold);
        // Row by row, since widthStep may exceed the pixels' bytes: 5 columns take 15 bytes,
        // padded to 16 under 4-byte alignment, while out is packed.
        for (int r = 0; r < rows; ++r)
            std::memcpy(out + static_cast<size_t>(r) * columns * 3,
                        image->imageData + static_cast<size_t>(r) * image->widthStep, static_cast<size_t>(columns) * 3);
    }
    return painted;
}

}  // namespace

void bind_lines(py::module_& m)
{
    m.def("distances_to_hold", &distances_to_hold, py::arg("width"), py::arg("height"));
    // The function takes py::object, so a wrong type gets its own messages and not pybind11's
    // signature error.
    m.def("hough_votes", &votes_of_edges, py::arg("edges"), py::arg("angles") = hough_angles,
          py::arg("distances") = hough_distances);
    m.def("paint_lines", &painted_lines, py::arg("frame"), py::arg("votes"),
          py::arg("vote_threshold") = vote_threshold);
}
