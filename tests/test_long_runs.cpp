// Over a long video each viewer's memory stays flat: every image a pass
// makes is released or reused by the next one. What is measured is the heap
// in use: resident memory also holds freed blocks the programs keep for the
// next pass on purpose, in as many arenas as threads have touched.

#include <gtest/gtest.h>

#include "pelmar/pair_loop.h"
#include "sudrik/line_loop.h"
#include "tests/test_video.h"
#include "tests/window_double.h"

namespace {

constexpr int long_video_frames = 2000;
constexpr long allowed_growth_kib = 2 * 1024;
constexpr size_t settled_pass = 10;

class LongRun : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new temp_folder;
        write_video(folder->file("long.mkv"), textured_frames(long_video_frames, 96, 64));
    }
    static void TearDownTestSuite() { delete folder; }

    // Heap in use after the tenth pass and after the last.
    static std::pair<long, long> heap_after(int (*viewer)(const char*))
    {
        window_double::reset();
        window_double::record_shows(false);
        testing::internal::CaptureStdout();
        viewer(folder->file("long.mkv").c_str());
        testing::internal::GetCapturedStdout();
        const std::vector<long> heap = window_double::heap_kib_at_waits();
        window_double::reset();
        EXPECT_GT(heap.size(), settled_pass);
        if (heap.size() <= settled_pass)
            return {0, 0};
        return {heap[settled_pass - 1], heap.back()};
    }

    static temp_folder* folder;
};

temp_folder* LongRun::folder = nullptr;

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine; its leak check covers this build"
#else
#define SKIP_UNDER_ASAN()
#endif

TEST_F(LongRun, TheCornerViewersMemoryStaysFlat)
{
    SKIP_UNDER_ASAN();
    const auto [tenth, last] = heap_after(run_pelmar);
    EXPECT_LE(last - tenth, allowed_growth_kib) << "after the tenth pair " << tenth << " KiB, after the last " << last;
}

TEST_F(LongRun, TheLineViewersMemoryStaysFlat)
{
    SKIP_UNDER_ASAN();
    const auto [tenth, last] = heap_after(run_sudrik);
    EXPECT_LE(last - tenth, allowed_growth_kib) << "after the tenth frame " << tenth << " KiB, after the last " << last;
}

}  // namespace
