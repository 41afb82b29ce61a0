// The Python iterators' core without Python: one run of steps called from
// several threads at once, and closed from another while they copy a step
// out. The sanitizer builds run these (the Python suites cannot load into
// an uninstrumented interpreter), so a step's images freed or written over
// while a thread copies them is a finding, not luck.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "python/shared_steps.h"
#include "tests/test_video.h"
#include "viewers/corner_viewer.h"
#include "viewers/line_viewer.h"

namespace {

// Spins without sleeping or yielding, so the calling thread keeps a core busy until another thread
// makes the condition true. Each run in these tests is built with it as its way to wait.
void wait_here(const std::function<bool()>& ready)
{
    while (!ready()) {
    }
}

// A step as its windows show it, copied out.
struct copied_step {
    // Zero marks a step not filled in: the numbers that runs hand out start at 1, which
    // expect_taken_once_each checks.
    long number = 0;
    std::vector<cv::Mat> images;
};

template <class side>
struct viewer;
template <>
struct viewer<corner_viewer> {
    static std::vector<cv::Mat> images(const pair_step& s)
    {
        // pixels_of clones, so these images own their pixels and can still be compared after the
        // step itself has been written over or freed.
        std::vector<cv::Mat> copies;
        for (const pair_view& view : pair_views)
            copies.push_back(pixels_of(view.image(s)));
        return copies;
    }
};
template <>
struct viewer<line_viewer> {
    static std::vector<cv::Mat> images(const line_step& s)
    {
        std::vector<cv::Mat> copies;
        for (const line_view& view : line_views)
            copies.push_back(pixels_of(view.image(s)));
        return copies;
    }
};

// Size and type are compared before cv::norm because it throws on images that differ in either. A
// largest difference of 0 means that the pixels agree bit for bit in every channel.
bool same_images(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() || a[i].type() != b[i].type() || cv::norm(a[i], b[i], cv::NORM_INF) != 0)
            return false;
    return true;
}

template <class side>
class SharedSteps : public ::testing::Test {
protected:
    using run = shared_steps<side>;

    static step_taken take(run& steps, std::vector<copied_step>& into)
    {
        return steps.next([&](const typename side::step_type& s, long k) { into.push_back({k, viewer<side>::images(s)}); });
    }

    // Drains a fresh run on one thread to get the reference that shared runs are held to. Step k
    // is expected at index k - 1.
    std::vector<copied_step> alone(const std::string& video)
    {
        std::vector<copied_step> steps;
        run r(video, 0, wait_here);
        while (take(r, steps) == step_taken::given) {
        }
        return steps;
    }

    // Each thread's steps, numbers rising, each the step worked alone.
    static void expect_taken_once_each(const std::vector<std::vector<copied_step>>& taken,
                                       const std::vector<copied_step>& reference, bool all, const std::string& where)
    {
        // Gathers the numbers from all threads, since a step given to two threads shows only when
        // their lists are put together.
        std::vector<long> numbers;
        for (const auto& mine : taken) {
            for (size_t i = 0; i < mine.size(); ++i) {
                ASSERT_TRUE(i == 0 || mine[i - 1].number < mine[i].number) << where;
                // The two bounds are fatal because the number is used as an index next: 0, or a
                // number past the last step, would read outside reference.
                ASSERT_GE(mine[i].number, 1) << where;
                ASSERT_LE(mine[i].number, static_cast<long>(reference.size())) << where;
                EXPECT_TRUE(same_images(mine[i].images, reference[static_cast<size_t>(mine[i].number - 1)].images))
                    << where << ", step " << mine[i].number;
                numbers.push_back(mine[i].number);
            }
        }
        // Sorting puts equal numbers side by side, where adjacent_find sees them: threads that
        // took {1, 3} and {2, 3} give 1, 2, 3, 3, and the 3 is reported.
        std::sort(numbers.begin(), numbers.end());
        EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end()) << where << ": a step twice";
        // The numbers lie within 1 to the reference's size, so if none repeats, an equal count
        // means that no step was skipped. A closed run may rightly leave steps untaken, so its
        // test passes false.
        if (all) {
            EXPECT_EQ(numbers.size(), reference.size()) << where;
        }
    }

    temp_folder folder;
};

using sides = ::testing::Types<corner_viewer, line_viewer>;
TYPED_TEST_SUITE(SharedSteps, sides);

// Repeats for each thread count, as threads interleave differently from run to run. The close test
// also derives its delay from the round.
constexpr int rounds = 6;

TYPED_TEST(SharedSteps, ThreadsSharingOneRunTakeEachStepOnceInOrder)
{
    const std::string video = this->folder.file("lined.mkv");
    write_video(video, lined_frames(15, 160, 120));
    const auto reference = this->alone(video);
    // With an empty reference, a run that gave nothing at all would pass every check below.
    ASSERT_FALSE(reference.empty());
    for (int threads : {2, 3, 8}) {
        for (int round = 0; round < rounds; ++round) {
            typename TestFixture::run shared(video, 0, wait_here);
            // Sized before the first thread starts and never grown, so the reference each lambda
            // holds to its own element stays valid.
            std::vector<std::vector<copied_step>> taken(static_cast<size_t>(threads));
            std::vector<std::thread> walkers;
            for (auto& mine : taken)
                walkers.emplace_back([&] {
                    while (TestFixture::take(shared, mine) == step_taken::given) {
                    }
                });
            // Joining comes before taken is read, and before the run that the threads use is
            // destroyed at the end of the round.
            for (std::thread& t : walkers)
                t.join();
            this->expect_taken_once_each(taken, reference, true,
                                         std::to_string(threads) + " threads, round " + std::to_string(round));
        }
    }
}

TYPED_TEST(SharedSteps, CloseFromAnotherThreadEndsEveryLoopAfterTheStepBeingCopied)
{
    const std::string video = this->folder.file("long.mkv");
    write_video(video, lined_frames(40, 320, 240));
    const auto reference = this->alone(video);
    for (int threads : {1, 2, 6}) {
        for (int round = 0; round < rounds; ++round) {
            typename TestFixture::run shared(video, 0, wait_here);
            std::vector<std::vector<copied_step>> taken(static_cast<size_t>(threads));
            std::vector<std::thread> walkers;
            for (auto& mine : taken)
                walkers.emplace_back([&] {
                    while (TestFixture::take(shared, mine) == step_taken::given) {
                    }
                });
            // Moves the close along the run: round 0 closes at once, perhaps before a thread has
            // its first step, and round 5 after 15 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
            shared.close();
            for (std::thread& t : walkers)
                t.join();
            // The threads have ended by now, so this call comes after the close for certain and
            // must report the end.
            std::vector<copied_step> after;
            EXPECT_EQ(TestFixture::take(shared, after), step_taken::over);
            this->expect_taken_once_each(taken, reference, false,
                                         std::to_string(threads) + " threads, round " + std::to_string(round));
        }
    }
}

// Too short for the corner viewer's first pair: the run ends at the first
// call, and every call after says so, with no wait for a step to come. The
// corner viewer's first pair needs three frames (the sizing frame and the
// pair); every frame is a step of the line viewer.
TYPED_TEST(SharedSteps, AVideoTooShortForAPairEndsAtOnce)
{
    const struct {
        int frames;
        long corner_steps, line_steps;
    } cases[] = {{1, 0, 1}, {2, 0, 2}, {3, 1, 3}};
    for (const auto& c : cases) {
        const int frames = c.frames;
        const std::string video = this->folder.file("short" + std::to_string(frames) + ".mkv");
        write_video(video, lined_frames(frames, 66, 50));
        typename TestFixture::run steps(video, 0, wait_here);
        std::vector<copied_step> taken;
        while (TestFixture::take(steps, taken) == step_taken::given) {
        }
        EXPECT_EQ(TestFixture::take(steps, taken), step_taken::over) << frames << " frames";
        EXPECT_FALSE(steps.unreadable()) << frames << " frames";
        EXPECT_EQ(steps.end().problem, video_problem::none) << frames << " frames";
        const long expected = std::is_same<TypeParam, corner_viewer>::value ? c.corner_steps : c.line_steps;
        EXPECT_EQ(static_cast<long>(taken.size()), expected) << frames << " frames";
    }
}

}  // namespace
