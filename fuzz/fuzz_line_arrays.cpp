// The entry points the Python package gives numpy arrays to: the vote count
// of a picture read through any strides (within a buffer exactly as large as
// the strides reach, so AddressSanitizer sees any byte read past it), into a
// table of any width, which must give the count of the same bytes held as a
// compact image, and the painting of any vote table, of any width, counts of
// any sign and size included, into a frame of any size, which must stay
// inside it.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sudrik/hough_acc.h"
#include "sudrik/line_arrays.h"

namespace {

// Tables from one distance to wider than the pictures' farthest votes.
constexpr int widest_fuzzed = 1200;

void fuzz_votes(fuzz_input& in)
{
    const int rows = in.next_in(0, 40), columns = in.next_in(0, 300);
    const int column_step = in.next_in(1, 3), row_padding = in.next_in(0, 5);
    const bool upside_down = in.next_byte() % 2 == 1;
    const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(columns) * column_step + row_padding;
    const size_t size = rows == 0 || columns == 0 ? 1 : static_cast<size_t>(rows - 1) * row_bytes
                                                            + static_cast<size_t>(columns - 1) * column_step + 1;
    auto* buffer = static_cast<unsigned char*>(std::malloc(size));
    for (size_t i = 0; i < size; ++i)
        buffer[i] = in.next_byte() % 4 == 0 ? static_cast<unsigned char>(in.next_byte()) : 0;
    // Upside down: the first row last, as numpy's a[::-1] gives it.
    const unsigned char* first = upside_down && rows > 0 ? buffer + (rows - 1) * row_bytes : buffer;
    const std::ptrdiff_t row_step = upside_down ? -row_bytes : row_bytes;
    const int distances = in.next_in(1, widest_fuzzed);
    const std::vector<int> votes = hough_votes_of(first, rows, columns, row_step, column_step, hough_angles, distances);
    std::vector<unsigned char> compact(static_cast<size_t>(rows) * columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            compact[static_cast<size_t>(r) * columns + c] = first[r * row_step + c * column_step];
    if (votes != hough_votes_of(compact.data(), rows, columns, columns, 1, hough_angles, distances))
        std::abort();
    std::free(buffer);
}

void fuzz_painting(fuzz_input& in)
{
    const int width = in.next_in(1, 900), height = in.next_in(1, 60);
    IplImage* frame = fuzz_image(in, width, height, 3, false);
    const int distances = in.next_in(1, widest_fuzzed);
    std::vector<int> votes(static_cast<size_t>(hough_angles) * distances, 0);
    for (int cells = in.next_in(0, 40); cells > 0; --cells)
        votes[static_cast<size_t>(in.next_in(0, hough_angles * distances - 1))] = in.next_in(-500, 5000);
    paint_lines_of_votes(frame, votes.data(), hough_angles, distances);
    if (!alignment_untouched(frame))
        std::abort();
    release_fuzz_image(frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    if (in.next_byte() % 2 == 0)
        fuzz_votes(in);
    else
        fuzz_painting(in);
    return 0;
}
