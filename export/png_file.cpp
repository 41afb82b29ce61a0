#include "export/png_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/parallel.h"

// The rows are filtered with PNG's "up" filter (each byte less the byte
// above), which compresses video frames best of the cheap filters, and
// deflated whole by libdeflate at its fastest level: about twice as fast as
// zlib's fastest, and smaller. A picture is worked on one thread, and the
// export works several at once; a picture wanted at once is cut into pieces
// worked side by side.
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

// One row's differences from the row above, in `bytes` bytes.
void difference_gray_row(const unsigned char* row, const unsigned char* above, size_t bytes, unsigned char* out)
{
    size_t i = 0;
#if defined(__x86_64__)
    for (; i + 16 <= bytes; i += 16) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(r, a));
    }
#endif
    for (; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(row[i] - above[i]);
}

// The same for a row of blue, green, red pixels, each written red first as
// PNG orders them: a difference is the same whichever order.
void difference_bgr_row_plain(const unsigned char* row, const unsigned char* above, size_t bytes,
                              unsigned char* out, size_t from)
{
    for (size_t i = from; i < bytes; i += 3)
        for (size_t c = 0; c < 3; ++c)
            out[i + c] = static_cast<unsigned char>(row[i + 2 - c] - above[i + 2 - c]);
}

#if defined(__x86_64__)
// Four pixels at a time: sixteen bytes read and written, the last four
// written again by the next four pixels or the plain loop.
__attribute__((target("ssse3"))) void difference_bgr_row_ssse3(const unsigned char* row, const unsigned char* above,
                                                               size_t bytes, unsigned char* out)
{
    const __m128i red_first = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 12) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(_mm_sub_epi8(r, a), red_first));
    }
    difference_bgr_row_plain(row, above, bytes, out, i);
}
#endif

void difference_bgr_row(const unsigned char* row, const unsigned char* above, size_t bytes, unsigned char* out)
{
#if defined(__x86_64__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) {
        difference_bgr_row_ssse3(row, above, bytes, out);
        return;
    }
#endif
    difference_bgr_row_plain(row, above, bytes, out, 0);
}

// Filters rows `first` to `end` - 1 into `out`: each row its filter byte
// first, then each byte less the byte above it, the channels in PNG's order
// (red, green, blue).
void filter_rows_into(const cv::Mat& picture, int first, int end, unsigned char* out)
{
    const int channels = picture.channels();
    const size_t row_bytes = static_cast<size_t>(picture.cols) * channels;
    const std::vector<unsigned char> zeros(row_bytes, 0);
    for (int r = first; r < end; ++r) {
        const unsigned char* row = picture.ptr(r);
        const unsigned char* above = r > 0 ? picture.ptr(r - 1) : zeros.data();
        *out++ = up_filter;
        if (channels == 3)
            difference_bgr_row(row, above, row_bytes, out);
        else
            difference_gray_row(row, above, row_bytes, out);
        out += row_bytes;
    }
}

size_t filtered_row_bytes(const cv::Mat& picture) { return static_cast<size_t>(picture.cols) * picture.channels() + 1; }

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

// The PNG file around a picture's zlib stream (the `size` bytes at `data`).
std::vector<unsigned char> file_of(const cv::Mat& picture, const unsigned char* data, size_t size)
{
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
        put_chunk(file, "IDAT", data + at, std::min(most_chunk_bytes, size - at));
    put_chunk(file, "IEND", nullptr, 0);
    return file;
}

// Filtered bytes a piece holds at least: small enough that a 1080p frame is
// some two dozen pieces, enough for every processor (pieces of 1 MB take
// twice as long for the line viewer's 1080p frame), large enough that the
// dictionary each starts without costs little (0.2 % more bytes).
constexpr size_t piece_bytes = size_t(1) << 18;
constexpr int piece_level = 1;  // zlib's fastest, as fast as libdeflate's here
// The zlib stream's header for a 32 KiB window and the fastest level.
constexpr unsigned char zlib_header[] = {0x78, 0x01};

// One piece deflated on its own, ended by a full flush (byte-aligned, no
// back reference into it), or, the last piece, as the stream's end.
std::vector<unsigned char> deflate_piece(const unsigned char* raw, size_t size, bool last)
{
    z_stream z{};
    if (deflateInit2(&z, piece_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    std::vector<unsigned char> out(deflateBound(&z, size) + 16);
    z.next_in = const_cast<unsigned char*>(raw);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    const bool whole = last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (!whole)
        throw std::runtime_error("zlib could not compress the picture");
    return out;
}

}  // namespace

std::vector<unsigned char> png_file(const cv::Mat& picture)
{
    // Not kept from picture to picture: fifteen threads' buffers for 4K
    // pictures would hold a gigabyte and a half. Left uncleared: the filter
    // writes every byte of its buffer and the compressor every byte it
    // gives.
    const size_t raw_size = filtered_row_bytes(picture) * static_cast<size_t>(picture.rows);
    const std::unique_ptr<unsigned char[]> raw(new unsigned char[raw_size]);
    filter_rows_into(picture, 0, picture.rows, raw.get());
    libdeflate_compressor* c = compressor();
    const size_t bound = libdeflate_zlib_compress_bound(c, raw_size);
    const std::unique_ptr<unsigned char[]> data(new unsigned char[bound]);
    const size_t size = libdeflate_zlib_compress(c, raw.get(), raw_size, data.get(), bound);
    if (size == 0)
        throw std::runtime_error("libdeflate could not compress the picture");
    return file_of(picture, data.get(), size);
}

std::vector<unsigned char> png_file_in_pieces(const cv::Mat& picture)
{
    const size_t row_bytes = filtered_row_bytes(picture);
    const int rows_a_piece = static_cast<int>(std::max<size_t>(1, piece_bytes / row_bytes));
    const int pieces = (picture.rows + rows_a_piece - 1) / rows_a_piece;
    // Left uncleared: every byte is written by its piece, on the piece's
    // thread (clearing 50 MB on one thread takes longer than deflating it).
    const std::unique_ptr<unsigned char[]> raw(new unsigned char[row_bytes * static_cast<size_t>(picture.rows)]);
    std::vector<std::vector<unsigned char>> deflated(static_cast<size_t>(pieces));
    std::vector<uLong> checks(static_cast<size_t>(pieces));  // each piece's Adler-32, joined below
    std::mutex failed_lock;
    std::exception_ptr failed;  // the first piece's failure, passed on here
    parallel_loop(cv::Range(0, pieces), [&](const cv::Range& range) {
        try {
            for (int p = range.start; p < range.end; ++p) {
                const int first = p * rows_a_piece, end = std::min(picture.rows, first + rows_a_piece);
                unsigned char* at = raw.get() + row_bytes * static_cast<size_t>(first);
                const size_t bytes = row_bytes * static_cast<size_t>(end - first);
                filter_rows_into(picture, first, end, at);
                checks[static_cast<size_t>(p)] = libdeflate_adler32(1, at, bytes);
                deflated[static_cast<size_t>(p)] = deflate_piece(at, bytes, p == pieces - 1);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failed_lock);
            if (!failed)
                failed = std::current_exception();
        }
    }, static_cast<double>(row_bytes) * picture.rows);
    if (failed)
        std::rethrow_exception(failed);
    size_t size = sizeof zlib_header + 4;
    for (const auto& piece : deflated)
        size += piece.size();
    std::vector<unsigned char> data;
    data.reserve(size);
    data.insert(data.end(), zlib_header, zlib_header + sizeof zlib_header);
    for (auto& piece : deflated) {
        data.insert(data.end(), piece.begin(), piece.end());
        std::vector<unsigned char>().swap(piece);
    }
    uLong check = checks[0];
    for (int p = 1; p < pieces; ++p) {
        const int first = p * rows_a_piece, end = std::min(picture.rows, first + rows_a_piece);
        check = adler32_combine(check, checks[static_cast<size_t>(p)],
                                static_cast<z_off_t>(row_bytes * static_cast<size_t>(end - first)));
    }
    put_32(data, static_cast<std::uint32_t>(check));
    return file_of(picture, data.data(), data.size());
}
