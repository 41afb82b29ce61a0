#include "export/png_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <zlib.h>

// The file is written as pigz writes gzip: every band of rows is filtered
// and deflated by itself, the bands but the last ending on a sync flush, and
// the pieces are joined into one zlib stream whose Adler-32 is combined from
// the bands'. So the bytes of a file do not depend on how its bands are
// shared out, and a band's buffers stay small. Rows use PNG's "up" filter
// (each byte less the byte above), which compresses video frames best of the
// cheap filters.
namespace {

constexpr int band_rows = 64;
constexpr int deflate_level = 1;  // fastest
constexpr int raw_deflate = -15;  // 32 KiB window, no zlib header: the bands are joined under one
constexpr int memory_level = 8;
constexpr unsigned char up_filter = 2;
constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char zlib_header[] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
constexpr unsigned char gray_type = 0, rgb_type = 2;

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
    put_32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

// Row r's bytes in PNG's order: red, green, blue.
void png_row(const cv::Mat& picture, int r, unsigned char* out)
{
    const unsigned char* in = picture.ptr(r);
    if (picture.channels() == 1) {
        std::memcpy(out, in, picture.cols);
        return;
    }
    for (int x = 0; x < picture.cols; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
    }
}

constexpr size_t sync_marker_room = 16;

[[noreturn]] void zlib_failed(const char* call, int result, const z_stream& stream)
{
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    throw std::runtime_error(std::string("zlib's ") + call + " failed: "
                             + (stream.msg != nullptr ? stream.msg : zError(result)));
}

struct band {
    std::vector<unsigned char> deflated;
    uLong adler;
    size_t raw_size;
};

void deflate_band(const cv::Mat& picture, int first, int last, bool final, band& out)
{
    const size_t row_bytes = static_cast<size_t>(picture.cols) * picture.channels();
    std::vector<unsigned char> raw((row_bytes + 1) * static_cast<size_t>(last - first));
    std::vector<unsigned char> above(row_bytes, 0), row(row_bytes);
    if (first > 0)
        png_row(picture, first - 1, above.data());
    unsigned char* at = raw.data();
    for (int r = first; r < last; ++r) {
        png_row(picture, r, row.data());
        *at++ = up_filter;
        for (size_t i = 0; i < row_bytes; ++i)
            at[i] = static_cast<unsigned char>(row[i] - above[i]);
        at += row_bytes;
        std::swap(above, row);
    }
    out.adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
    out.raw_size = raw.size();
    z_stream stream{};
    if (const int started = deflateInit2(&stream, deflate_level, Z_DEFLATED, raw_deflate, memory_level, Z_RLE);
        started != Z_OK)
        zlib_failed("deflateInit2", started, stream);
    // Room for the whole band compressed, and the sync flush's marker.
    out.deflated.resize(deflateBound(&stream, raw.size()) + sync_marker_room);
    stream.next_in = raw.data();
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.deflated.data();
    stream.avail_out = static_cast<uInt>(out.deflated.size());
    const int deflated = deflate(&stream, final ? Z_FINISH : Z_SYNC_FLUSH);
    // All input taken and, after a sync flush, room left over, so that no
    // output is still held inside zlib.
    const bool whole = stream.avail_in == 0 && (final ? deflated == Z_STREAM_END : deflated == Z_OK && stream.avail_out > 0);
    if (!whole) {
        deflateEnd(&stream);
        zlib_failed("deflate", deflated == Z_OK || deflated == Z_STREAM_END ? Z_BUF_ERROR : deflated, stream);
    }
    out.deflated.resize(out.deflated.size() - stream.avail_out);
    deflateEnd(&stream);
}

}  // namespace

std::vector<unsigned char> png_file(const cv::Mat& picture)
{
    const int bands = std::max(1, (picture.rows + band_rows - 1) / band_rows);
    std::vector<band> pieces(static_cast<size_t>(bands));
    for (int b = 0; b < bands; ++b)
        deflate_band(picture, b * band_rows, std::min(picture.rows, (b + 1) * band_rows), b == bands - 1,
                     pieces[static_cast<size_t>(b)]);

    std::vector<unsigned char> data(zlib_header, zlib_header + sizeof zlib_header);
    uLong adler = pieces[0].adler;
    for (size_t b = 0; b < pieces.size(); ++b) {
        data.insert(data.end(), pieces[b].deflated.begin(), pieces[b].deflated.end());
        if (b > 0)
            adler = adler32_combine(adler, pieces[b].adler, static_cast<z_off_t>(pieces[b].raw_size));
    }
    put_32(data, static_cast<std::uint32_t>(adler));

    std::vector<unsigned char> file(signature, signature + sizeof signature);
    unsigned char header[13] = {};
    const auto w = static_cast<std::uint32_t>(picture.cols), h = static_cast<std::uint32_t>(picture.rows);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(w >> (24 - 8 * i));
        header[4 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
    }
    header[8] = 8;  // bits a sample
    header[9] = picture.channels() == 3 ? rgb_type : gray_type;
    put_chunk(file, "IHDR", header, sizeof header);
    put_chunk(file, "IDAT", data.data(), data.size());
    put_chunk(file, "IEND", nullptr, 0);
    return file;
}
