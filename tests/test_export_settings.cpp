// The export with settings of its own: each step's pictures and rows are the
// pipeline's own step worked with those settings, settings.json records
// them, the page says which lines a table narrower than the frames cannot
// hold, the defaults leave every other file as it was, and settings out of
// range are refused before the folder is touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "export/export_names.h"
#include "export/export_run.h"
#include "export/pictures.h"
#include "export/viewer_exports.h"
#include "tests/test_video.h"

namespace fs = std::filesystem;

namespace {

// Takes the options by value, so making the run quiet leaves the caller's own copy as it was. The
// summary comes back unchecked: some tests expect status 0, others a refusal and its message.
export_summary quiet_export(export_options o)
{
    o.quiet = true;
    return export_video(o);
}

// Whatever is not named here keeps its default, so a test's changes to the returned options are
// the only settings that differ from a plain run.
export_options options_for(const std::string& viewer, const std::string& video, const std::string& folder)
{
    export_options o;
    o.viewer = viewer;
    o.video = video;
    o.folder = folder;
    return o;
}

// The lines of a table that belong to step k, header left out.
std::vector<std::string> rows_of_step(const std::string& table, long k)
{
    std::vector<std::string> rows;
    std::istringstream in(file_contents(table));
    std::string line;
    std::getline(in, line);
    // The comma is part of the prefix so that step 1 does not also take the rows of steps 10 or
    // 11. The rows keep the order they have in the file.
    while (std::getline(in, line))
        if (line.rfind(std::to_string(k) + ",", 0) == 0)
            rows.push_back(line);
    return rows;
}

cv::Mat picture_of(const std::string& folder, const std::string& name, long k)
{
    // Unchanged reading keeps the channels and depth the file was stored with, which the type
    // comparison in same_pixels relies on. A file that cannot be read gives an empty picture,
    // which then differs in size from the step's.
    return cv::imread(folder + "/" + step_file_name(name, k), cv::IMREAD_UNCHANGED);
}

// Size and type are compared first because cv::norm throws on pictures that differ in either. The
// infinity norm is the largest difference of any element, so zero means that every channel of
// every pixel agrees.
bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Works for both viewers: each entry of a view table names its window, which also names the file,
// and draws its picture from a step. The step's picture goes through shown_picture before it is
// compared with the file read back. A mismatch does not stop the loop, so one run reports every
// window that differs.
template <class view_type, class step_type>
void expect_windows_are_the_steps(const std::string& out, const view_type& views, const step_type& step, long k,
                                  const char* viewer)
{
    for (const auto& view : views)
        EXPECT_TRUE(same_pixels(picture_of(out, view.window, k), shown_picture(view.image(step))))
            << viewer << ", step " << k << ", " << view.window;
}

}  // namespace

// Exports first, then works the same video again through a pipeline opened with the same settings
// and compares the folder with it step by step. A second pipeline with the defaults runs in
// lockstep, to prove that the settings make a visible difference at all.
TEST(ExportSettings, EachLineStepIsThePipelinesOwnWithTheRunsSettings)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv"), out = folder.file("out");
    write_video(video, lined_frames(3, 320, 240));
    export_options o = options_for("sudrik", video, out);
    o.sudrik_settings.canny_high = 150;
    o.sudrik_settings.l2_gradient = true;
    o.sudrik_settings.vote_threshold = 30;
    o.sudrik_settings.angles = 40;
    // Distances count from 0, so this table holds 0 to 299 and some of the frames' lines fall
    // outside it. That is what brings the page's note, checked at the end.
    o.sudrik_settings.distances = 300;  // the frames' lines reach 398 px
    ASSERT_EQ(quiet_export(o).status, 0);

    line_pipeline* pipeline = open_line_pipeline(video.c_str(), nullptr, o.sudrik_settings);
    line_pipeline* by_default = open_line_pipeline(video.c_str());
    // Asked for before the first step is worked, since the loop below reads the votes of every
    // step.
    keep_vote_table(pipeline, true);
    line_step step, default_step;
    long k = 0, below_the_default = 0;
    // The pipeline with the run's settings decides how long the loop lasts. The default one must
    // yield a step each time too, or the two would no longer be at the same frame.
    while (work_next_line_step(pipeline, step)) {
        ++k;
        ASSERT_TRUE(work_next_line_step(by_default, default_step));
        expect_windows_are_the_steps(out, line_views, step, k, "sudrik");
        // Were the two pictures equal, an export that ignored its settings would pass the
        // comparison above as well.
        EXPECT_FALSE(same_pixels(picture_of(out, frame_window, k), shown_picture(default_step.frame.get())))
            << "step " << k << ": the settings change nothing here, so the test shows nothing";
        const cv::Mat map = picture_of(out, "votes", k);
        // The vote map is one column wide for each distance and vote_picture_rows high for each
        // angle, so its size follows the run's table and not the frame.
        ASSERT_EQ(map.size(), cv::Size(300, 40 * vote_picture_rows)) << "step " << k;
        ASSERT_EQ(step.votes.size(), size_t(40) * 300);
        std::vector<std::string> lines;
        for (int a = 0; a < 40; ++a)
            for (int d = 0; d < 300; ++d) {
                // The votes lie angle after angle, 300 to a row: angle 2, distance 5 is at 2 * 300
                // + 5 = 605.
                const int v = step.votes[size_t(a) * 300 + d];
                // A cell must be pure red, in OpenCV's blue-green-red order, exactly where it has
                // more than 30 votes. The comparison is strict: 30 votes make no line, 31 do. Only
                // the first picture row of each angle's band is looked at.
                ASSERT_EQ(map.at<cv::Vec3b>(a * vote_picture_rows, d) == cv::Vec3b(0, 0, 255), v > 30)
                    << "step " << k << ", angle " << a << ", distance " << d << ", " << v << " votes";
                // The row expected in lines.csv: step, frame, angle, distance, votes. Step and
                // frame are both k here, as each frame is a step of its own.
                if (v > 30)
                    lines.push_back(std::to_string(k) + "," + std::to_string(k) + "," + std::to_string(a) + ","
                                    + std::to_string(d) + "," + std::to_string(v));
                // Counts the cells with 31 to 100 votes, which are lines at this run's threshold
                // but not at the default of 100. At least one is needed over the whole video, or
                // the lowered threshold would go untested.
                below_the_default += v > 30 && v <= 100;
            }
        // The table holds the lines in the order painted; here they are
        // counted by angle and distance.
        std::vector<std::string> written = rows_of_step(out + "/lines.csv", k);
        // Both lists are sorted as text, which puts angle 10 before angle 2. That does no harm, as
        // both are sorted alike and only their contents are compared, repeated rows included.
        std::sort(written.begin(), written.end());
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(written, lines) << "step " << k;
        // Comparing with a list of one also proves that the step has a single row, not just that
        // the right row is among several.
        EXPECT_EQ(rows_of_step(out + "/steps.csv", k),
                  std::vector<std::string>{std::to_string(k) + "," + std::to_string(k) + ","
                                           + std::to_string(step.edge_pixels) + "," + std::to_string(step.peaks.size())});
    }
    close_line_pipeline(pipeline);
    close_line_pipeline(by_default);
    // The three frames must give three steps. Without this, a pipeline that yielded nothing would
    // skip every check in the loop.
    EXPECT_EQ(k, 3);
    EXPECT_GT(below_the_default, 0) << "no cell between the run's threshold and the default's";
    // The whole text is compared, so the order of the settings and the spacing count too.
    // canny_low and canny_aperture were left alone: they are recorded with their values but are
    // not listed as changed.
    EXPECT_EQ(file_contents(out + "/settings.json"),
              "{\n  \"viewer\": \"sudrik\",\n  \"settings\": {\"canny_low\": 10, \"canny_high\": 150, "
              "\"canny_aperture\": 3, \"l2_gradient\": true, \"vote_threshold\": 30, \"angles\": 40, "
              "\"distances\": 300},\n"
              "  \"changed\": [\"canny_high\", \"l2_gradient\", \"vote_threshold\", \"angles\", \"distances\"]\n}\n");
    const std::string run = file_contents(out + "/run.js");
    EXPECT_NE(run.find("\"distances\":300,"), std::string::npos) << "the vote map's width, for the page";
    EXPECT_NE(run.find("\"note\":\"Lines farther than 299 px from the top-left corner are not counted"),
              std::string::npos)
        << run;
}

// The page's note under its plot of lines, from the first step's frame size:
// where the table is narrower than the frame's farthest vote, which lines it
// cannot hold and the width that holds them; nothing where it holds them or
// the size is not known.
TEST(ExportSettings, ThePageSaysWhichLinesATableNarrowerThanTheFramesCannotHold)
{
    // Builds the page's description directly, with no video or export, so that frame sizes of any
    // kind can be tried cheaply. The title is checked because the plot is picked by its position,
    // and the note of another plot would mean nothing here.
    const auto note = [](int distances, cv::Size frame) {
        line_settings s;
        s.distances = distances;
        const page_description page = viewer_export<line_viewer>::page("clip.mp4", true, s, false, frame);
        EXPECT_EQ(page.aids.distances, distances);
        EXPECT_EQ(page.plots.at(1).title, std::string("Lines"));
        return page.plots.at(1).note;
    };
    // The far pixel is (959, 539), and the root of 959^2 + 539^2 is about 1100.1, so a distance of
    // 1,100. Counting from 0, the table needs 1,101 entries to hold it, while 800 entries end at
    // 799.
    EXPECT_EQ(note(800, cv::Size(960, 540)),
              "Lines farther than 799 px from the top-left corner are not counted: the vote table has 800 "
              "distances, and the far corner of the 960 x 540 frame lies 1,100 px away. Set distances to 1,101 "
              "to count every line.");
    // The edge from below: 1,100 entries end at 1,099, a single distance too few, and the note
    // must still appear. Only its start and end are compared, where the last distance held and the
    // width needed stand.
    const std::string one_short = note(1100, cv::Size(960, 540));
    EXPECT_EQ(one_short.substr(0, 41), "Lines farther than 1,099 px from the top-");
    EXPECT_EQ(one_short.substr(one_short.size() - 43), "Set distances to 1,101 to count every line.");
    // One entry more reaches 1,100, and the note is gone.
    EXPECT_EQ(note(1101, cv::Size(960, 540)), "");
    // The same edge at the default width: the root of 639^2 + 479^2 is about 798.6, and 799 is the
    // last distance that 800 entries hold.
    EXPECT_EQ(note(800, cv::Size(640, 480)), "") << "the farthest pixel, (639, 479), lies 799 px away";
    EXPECT_EQ(note(800, cv::Size()), "");
    // Even an 8K frame fits the widest table: its far corner is about 8,810 px away, and the table
    // reaches 9,999.
    EXPECT_EQ(note(most_distances, cv::Size(7680, 4320)), "");
    // Here no permitted width is enough, as 19,999 px would need 20,000 entries and the most is
    // 10,000. The advice must then name the most, and say how far it reaches, instead of a width
    // that would be refused.
    EXPECT_EQ(note(4406, cv::Size(20000, 100)),
              "Lines farther than 4,405 px from the top-left corner are not counted: the vote table has 4,406 "
              "distances, and the far corner of the 20000 x 100 frame lies 19,999 px away. Set distances to "
              "10,000, its most, to count those up to 9,999 px.");
    // The corner viewer has no such table, so giving the frame size must leave its note the same
    // as when the size is left out.
    EXPECT_EQ(viewer_export<corner_viewer>::page("clip.mp4", true, {}, false, cv::Size(960, 540)).plots.at(0).note,
              viewer_export<corner_viewer>::page("clip.mp4", true, {}, false).plots.at(0).note);
}

// The counterpart for pairs of frames: the exported pictures and row counts are held against a
// pipeline opened with the same settings, again with a default one in lockstep.
TEST(ExportSettings, EachCornerStepIsThePipelinesOwnWithTheRunsSettings)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv"), out = folder.file("out");
    write_video(video, lined_frames(11, 96, 64));
    export_options o = options_for("pelmar", video, out);
    // A reference into the options, so the changes below reach the export. The same object later
    // opens the pipeline it is compared with, and the two cannot drift apart.
    pair_settings& s = o.pelmar_settings;
    s.quality_level = 0.05;
    s.max_corners = 12;
    s.carry_bound = false;
    s.harris_threshold = 0.001;
    s.patch_size = 5;
    s.match_tolerance = 40;
    ASSERT_EQ(quiet_export(o).status, 0);

    pair_pipeline* pipeline = open_pair_pipeline(video.c_str(), s);
    pair_pipeline* by_default = open_pair_pipeline(video.c_str());
    pair_step step, default_step;
    long k = 0;
    while (work_next_pair(pipeline, step)) {
        ++k;
        ASSERT_TRUE(work_next_pair(by_default, default_step));
        expect_windows_are_the_steps(out, pair_views, step, k, "pelmar");
        // The Harris map is the picture that must differ from the default here, since
        // harris_threshold was raised from 0.0001 to 0.001.
        EXPECT_FALSE(same_pixels(picture_of(out, harris_window, k), shown_picture(default_step.harris_map.get())))
            << "step " << k << ": the Harris map does not show the run's threshold";
        EXPECT_LE(step.pocet_rohu, 12) << "step " << k;
        // corners.csv holds the corners of both frames of the pair under one step number, hence
        // the sum. Only the number of rows is compared here and for the matches, not what they
        // say.
        EXPECT_EQ(rows_of_step(out + "/corners.csv", k).size(), size_t(step.pocet_rohu + step.pocet_rohu_1));
        EXPECT_EQ(rows_of_step(out + "/matches.csv", k).size(), step.matches.size()) << "step " << k;
        // Frames count from 0 in the step and from 1 in the table: a first_frame of 0 is written
        // as frames 1 and 2.
        const long frame1 = step.first_frame + 1;
        EXPECT_EQ(rows_of_step(out + "/steps.csv", k),
                  std::vector<std::string>{std::to_string(k) + "," + std::to_string(frame1) + ","
                                           + std::to_string(frame1 + 1) + "," + std::to_string(step.pocet_rohu) + ","
                                           + std::to_string(step.pocet_rohu_1) + ","
                                           + std::to_string(step.matches.size())});
    }
    close_pair_pipeline(pipeline);
    close_pair_pipeline(by_default);
    EXPECT_EQ(k, 3);
    // All the settings are written, but only the six set above are listed as changed, in the order
    // of the settings. The numbers must keep their short form, such as 0.05 and 0.001.
    EXPECT_EQ(file_contents(out + "/settings.json"),
              "{\n  \"viewer\": \"pelmar\",\n  \"settings\": {\"quality_level\": 0.05, \"min_distance\": 10, "
              "\"block_size\": 3, \"use_harris\": false, \"detector_k\": 0.4, \"max_corners\": 12, "
              "\"carry_bound\": false, \"harris_block_size\": 3, \"harris_aperture\": 3, \"harris_k\": 0.05, "
              "\"harris_threshold\": 0.001, \"patch_size\": 5, \"match_tolerance\": 40},\n"
              "  \"changed\": [\"quality_level\", \"max_corners\", \"carry_bound\", \"harris_threshold\", "
              "\"patch_size\", \"match_tolerance\"]\n}\n");
}

// With the defaults the folder holds what it held before settings were
// asked for, and settings.json, which names nothing changed.
TEST(ExportSettings, TheDefaultsAddOnlySettingsJsonNamingNothingChanged)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv");
    // Three frames give one step to the pair viewer but three to the line viewer, which is why the
    // lists below end at 0001 for one and at 0003 for the other.
    write_video(video, lined_frames(3, 32, 24));
    const struct {
        const char* viewer;
        std::vector<std::string> files;
        const char* settings;
    } cases[] = {
        {"pelmar",
         {"corners.csv", "matches.csv", "steps.csv", "video1-0001.png", "video4-0001.png", "videoH-0001.png"},
         "{\"quality_level\": 0.1, \"min_distance\": 10, \"block_size\": 3, \"use_harris\": false, "
         "\"detector_k\": 0.4, \"max_corners\": 500, \"carry_bound\": true, \"harris_block_size\": 3, "
         "\"harris_aperture\": 3, \"harris_k\": 0.05, \"harris_threshold\": 0.0001, \"patch_size\": 3, "
         "\"match_tolerance\": 2}"},
        {"sudrik",
         {"lines.csv", "steps.csv", "video-0001.png", "video-0002.png", "video-0003.png", "video1-0001.png",
          "video1-0002.png", "video1-0003.png", "votes-0001.png", "votes-0002.png", "votes-0003.png"},
         "{\"canny_low\": 10, \"canny_high\": 200, \"canny_aperture\": 3, \"l2_gradient\": false, "
         "\"vote_threshold\": 100, \"angles\": 135, \"distances\": 800}"},
    };
    // Chart.js and its licence are copied only where Debian's package is
    // installed: left out here.
    const std::vector<std::string> page = {"index.html", "page.css", "page.js", "rows-0001.js", "run.js"};
    for (const auto& c : cases) {
        const std::string out = folder.file(std::string("out-") + c.viewer);
        ASSERT_EQ(quiet_export(options_for(c.viewer, video, out)).status, 0) << c.viewer;
        std::vector<std::string> expected = c.files;
        expected.insert(expected.end(), page.begin(), page.end());
        expected.push_back("settings.json");
        std::vector<std::string> found;
        // Leaves out any name that starts with "chart", so that the result is the same whether or
        // not the package is installed.
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().filename().string().rfind("chart", 0) != 0)
                found.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so both lists are sorted before they are
        // compared. Equality then catches an extra file as well as a missing one.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.viewer;
        EXPECT_EQ(file_contents(out + "/settings.json"), std::string("{\n  \"viewer\": \"") + c.viewer
                                                       + "\",\n  \"settings\": " + c.settings
                                                       + ",\n  \"changed\": []\n}\n")
            << c.viewer;
    }
}

// Each case has an output folder of its own that does not exist yet, so finding it afterwards
// would show that the run had started writing before it checked its settings.
TEST(ExportSettings, ASettingOutOfItsRangeIsRefusedBeforeTheFolderIsMade)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv");
    write_video(video, lined_frames(2, 32, 24));
    export_options lines = options_for("sudrik", video, folder.file("lines"));
    lines.sudrik_settings.angles = 0;
    export_options wide = options_for("sudrik", video, folder.file("wide"));
    // One past the most allowed, to test the limit itself.
    wide.sudrik_settings.distances = most_distances + 1;
    export_options corners = options_for("pelmar", video, folder.file("corners"));
    // The limit on match_tolerance depends on patch_size: 255 x 1^2 = 255 here, so 300 is refused.
    // With the default patch of 3 it would be 255 x 9 = 2295 and 300 would pass. A check against a
    // fixed limit would miss this.
    corners.pelmar_settings.patch_size = 1;
    corners.pelmar_settings.match_tolerance = 300;
    const struct {
        export_options options;
        const char* error;
    } cases[] = {
        {lines, "viewer-export: angles must be a whole number from 1 to 180 (got 0)"},
        {wide, "viewer-export: distances must be a whole number from 1 to 10000 (got 10001)"},
        {corners, "viewer-export: match_tolerance must be a whole number from 1 to 255 x patch_size^2 (255 here) "
                  "(got 300)"},
    };
    for (const auto& c : cases) {
        const export_summary summary = quiet_export(c.options);
        // Settings out of range end with status 2, unlike the refusal to write over the input,
        // which ends with 1.
        EXPECT_EQ(summary.status, 2) << c.error;
        EXPECT_EQ(summary.error, c.error);
        EXPECT_FALSE(fs::exists(c.options.folder)) << c.error;
    }
}

// settings.json and its hidden name while written are the export's own: an
// earlier run's is cleared by --force and by the batch's moves as the tables
// are, and a leftover one is cleared as the tables' are. Names like them stay.
TEST(ExportSettings, SettingsJsonIsOneOfTheExportsFiles)
{
    // No name here counts as both a finished file and a partial one. The name used while writing
    // needs the leading dot and the added .partial together, so a name with only the dot, or with
    // .json missing, is not the export's.
    const struct {
        const char* name;
        bool file, partial;
    } cases[] = {{"settings.json", true, false},       {".settings.json.partial", false, true},
                 {"settings.json.bak", false, false},  {"my-settings.json", false, false},
                 {".settings.json", false, false},     {".settings.partial", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(is_export_file(c.name), c.file) << c.name;
        EXPECT_EQ(is_export_partial(c.name), c.partial) << c.name;
    }
}

// The input is never written over, settings.json being one of the names a
// run writes.
TEST(ExportSettings, AVideoNamedSettingsJsonInTheFolderIsKept)
{
    temp_folder folder;
    const std::string out = folder.file("out"), video = out + "/settings.json";
    // The folder has to exist first, because the video itself is written into it.
    fs::create_directories(out);
    write_video(video, lined_frames(2, 32, 24));
    const std::string before = file_contents(video);
    export_options o = options_for("sudrik", video, out);
    // With force an earlier run's settings.json may be cleared, and this input bears that very
    // name. The refusal must therefore hold even under force.
    o.force = true;
    const export_summary summary = quiet_export(o);
    EXPECT_EQ(summary.status, 1);
    EXPECT_EQ(summary.error, "viewer-export: the export would write over its input " + video + "; give it another OUTDIR");
    // The contents are compared and not just the file's presence, as an overwritten input would
    // still be there under its name.
    EXPECT_EQ(file_contents(video), before);
}
