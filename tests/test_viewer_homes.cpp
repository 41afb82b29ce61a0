// Each viewer's home against what its pipeline does: the steps a whole run
// over a video of 0 to 12 frames gives and how it ends, and the bounds a
// setting takes from another.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/test_video.h"
#include "viewers/viewer_dispatch.h"

namespace {

constexpr int most_frames = 12;

template <class Viewer>
class ViewerHome : public ::testing::Test {
protected:
    temp_folder folder;
};

using viewers = ::testing::Types<corner_viewer, line_viewer>;
TYPED_TEST_SUITE(ViewerHome, viewers);

// A whole run, every step worked as the tools work them: the steps shown,
// then how the first step not shown says the run ended.
TYPED_TEST(ViewerHome, ItsStepRuleAndRunEndAreWhatItsPipelineDoesOverEveryLengthOfVideo)
{
    using Viewer = TypeParam;
    for (int frames = 0; frames <= most_frames; ++frames) {
        const std::string video = this->folder.file("frames" + std::to_string(frames) + ".mkv");
        if (frames > 0)
            write_video(video, lined_frames(frames, 66, 50));
        else
            std::ofstream{video};  // a video of no frame
        typename Viewer::pipeline_type* pipeline = Viewer::open(video.c_str(), {});
        typename Viewer::step_type step;
        long shown = 0;
        while (Viewer::work(pipeline, step))
            ++shown;
        Viewer::close(pipeline);
        const std::string context = std::string(Viewer::name) + ", " + std::to_string(frames) + " frames";
        EXPECT_FALSE(Viewer::shown(step)) << context;
        EXPECT_EQ(shown, Viewer::steps_in(frames)) << context;
        EXPECT_EQ(Viewer::ending_of(step), Viewer::ending(frames)) << context;
        EXPECT_EQ(Viewer::frames_read(step), frames) << context;
        EXPECT_EQ(Viewer::end(step).problem, frames == 0 ? video_problem::cannot_read : video_problem::none)
            << context;
    }
}

// A bound that depends on another setting names it, and reads no other: the
// name is what the surfaces show the bound by.
TYPED_TEST(ViewerHome, ABoundThatDependsOnAnotherSettingNamesTheOneItReads)
{
    using Viewer = TypeParam;
    using settings_type = typename Viewer::settings_type;
    const auto& table = Viewer::setting_table();
    for (const auto& entry : table) {
        if (entry.high_of == nullptr) {
            EXPECT_EQ(entry.high_of_setting, nullptr) << entry.name;
            continue;
        }
        ASSERT_NE(entry.high_of_setting, nullptr) << entry.name;
        const auto* on = find_setting(table, entry.high_of_setting);
        ASSERT_NE(on, nullptr) << entry.name << " names " << entry.high_of_setting;
        ASSERT_EQ(on->kind, setting_kind::whole) << entry.high_of_setting;
        // Every other setting at its bound: the dependent bound is the same.
        for (int value = static_cast<int>(on->low); value <= static_cast<int>(on->high); ++value) {
            settings_type alone{}, others_moved{};
            alone.*(on->whole) = value;
            others_moved.*(on->whole) = value;
            for (const auto& other : table) {
                if (&other == on || other.kind != setting_kind::whole)
                    continue;
                others_moved.*(other.whole) = static_cast<int>(other.low);
            }
            EXPECT_EQ(entry.high_of(alone), entry.high_of(others_moved))
                << entry.name << " with " << on->name << " = " << value;
        }
    }
}

// An unknown name is one error, in the words the package raises.
TEST(ViewerDispatch, AnUnknownNameIsRefusedNamingTheViewersThereAre)
{
    EXPECT_EQ(with_viewer("pelmar", [](auto viewer) { return std::string(decltype(viewer)::type::video_file); }),
              "video9.mov");
    EXPECT_EQ(with_viewer("sudrik", [](auto viewer) { return std::string(decltype(viewer)::type::video_file); }),
              "video1.MP4");
    try {
        with_viewer("pelmarx", [](auto) { return 0; });
        FAIL() << "pelmarx taken for a viewer";
    } catch (const unknown_viewer& refused) {
        EXPECT_STREQ(refused.what(), "viewer must be 'pelmar' or 'sudrik', not 'pelmarx'");
    }
    EXPECT_EQ(viewer_names(), (std::vector<std::string>{"pelmar", "sudrik"}));
}

}  // namespace
