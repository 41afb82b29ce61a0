#include "export/png_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <libdeflate.h>

// The rows are filtered with PNG's "up" filter (each byte less the byte
// above), which compresses video frames best of the cheap filters, and
// deflated whole by libdeflate at its fastest level: about twice as fast as
// zlib's fastest, and smaller. A picture is worked on one thread, and the
// export works several at once.
namespace {

constexpr int deflate_level = 1;  // fastest
constexpr unsigned char up_filter = 2;
constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char gray_type = 0, rgb_type = 2;
constexpr unsigned char bits_a_sample = 8;
// The compressed data goes into chunks of at most this much, as PNG writers
// do; a chunk may not pass 2^31 - 1 bytes.
constexpr size_t most_chunk_bytes = size_t(1) << 23;

void put_32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void put_chunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data, size_t size)
{
    put_32(out, static_cast<std::uint32_t>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// Every row, its filter byte first, each byte less the byte above it, the
// channels in PNG's order (red, green, blue), into raw.
void filter_rows(const cv::Mat& picture, std::vector<unsigned char>& raw)
{
    const int channels = picture.channels();
    const size_t row_bytes = static_cast<size_t>(picture.cols) * channels;
    raw.resize((row_bytes + 1) * static_cast<size_t>(picture.rows));
    const std::vector<unsigned char> zeros(row_bytes, 0);
    unsigned char* out = raw.data();
    for (int r = 0; r < picture.rows; ++r) {
        const unsigned char* row = picture.ptr(r);
        const unsigned char* above = r > 0 ? picture.ptr(r - 1) : zeros.data();
        *out++ = up_filter;
        // The differences in one pass the compiler vectorises, then blue and
        // red swapped in place: a difference is the same whichever order.
        for (size_t i = 0; i < row_bytes; ++i)
            out[i] = static_cast<unsigned char>(row[i] - above[i]);
        if (channels == 3)
            for (size_t i = 0; i < row_bytes; i += 3)
                std::swap(out[i], out[i + 2]);
        out += row_bytes;
    }
}

// One compressor a thread, made at its first picture and kept.
libdeflate_compressor* compressor()
{
    struct kept {
        libdeflate_compressor* c = libdeflate_alloc_compressor(deflate_level);
        ~kept() { libdeflate_free_compressor(c); }
    };
    thread_local kept mine;
    if (mine.c == nullptr)
        throw std::bad_alloc();
    return mine.c;
}

}  // namespace

std::vector<unsigned char> png_file(const cv::Mat& picture)
{
    // Not kept from picture to picture: fifteen threads' buffers for 4K
    // pictures would hold a gigabyte and a half.
    std::vector<unsigned char> raw, data;
    filter_rows(picture, raw);
    libdeflate_compressor* c = compressor();
    data.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    const size_t size = libdeflate_zlib_compress(c, raw.data(), raw.size(), data.data(), data.size());
    if (size == 0)
        throw std::runtime_error("libdeflate could not compress the picture");

    // The file's every byte, made room for once.
    std::vector<unsigned char> file;
    const size_t chunks = (size + most_chunk_bytes - 1) / most_chunk_bytes;
    file.reserve(sizeof signature + 25 + size + 12 * (chunks + 1));
    file.insert(file.end(), signature, signature + sizeof signature);
    unsigned char header[13] = {};
    const auto w = static_cast<std::uint32_t>(picture.cols), h = static_cast<std::uint32_t>(picture.rows);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(w >> (24 - 8 * i));
        header[4 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
    }
    header[8] = bits_a_sample;
    header[9] = picture.channels() == 3 ? rgb_type : gray_type;
    put_chunk(file, "IHDR", header, sizeof header);
    for (size_t at = 0; at < size; at += most_chunk_bytes)
        put_chunk(file, "IDAT", data.data() + at, std::min(most_chunk_bytes, size - at));
    put_chunk(file, "IEND", nullptr, 0);
    return file;
}
