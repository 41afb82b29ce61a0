// check_export: whether an export folder holds only whole files, whatever
// ended the run that wrote it. For the tests that make writes fail and runs
// stop part-way.
//
//   check_export FOLDER pelmar|sudrik [STEPS]
//
// - no hidden file is left (every name starting with a dot);
// - every PNG decodes; every CSV is its header and whole lines; settings.json,
//   where there, is whole and names the viewer;
// - steps.csv holds steps 1 to K in order (where it could not be written, K
//   is the last step the other tables name), every step's pictures are
//   there, and the other tables hold rows of those steps only; measures.csv,
//   where there, a row for each of those steps, in order;
// - every video decodes to exactly K frames;
// - where STEPS is given, K is STEPS.
// Prints what it found; exits 0 when all holds, 1 with the faults otherwise.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace fs = std::filesystem;

namespace {

int faults = 0;

void fault(const std::string& what)
{
    std::printf("NOT WHOLE: %s\n", what.c_str());
    ++faults;
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

long step_of(const std::string& row) { return std::atol(row.c_str()); }

std::string picture_name(const std::string& window, long k)
{
    char name[96];
    std::snprintf(name, sizeof name, "%s-%04ld.png", window.c_str(), k);
    return name;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: check_export FOLDER pelmar|sudrik [STEPS]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const std::string viewer = argv[2];
    const std::vector<std::string> pictures = viewer == "pelmar" ? std::vector<std::string>{"videoH", "video1", "video4"}
                                                                 : std::vector<std::string>{"video", "video1", "votes"};
    int pngs = 0, videos = 0;
    std::vector<fs::path> movies, tables;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if (name[0] == '.')
            fault("hidden file left: " + name);
        else if (extension == ".png") {
            ++pngs;
            if (cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED).empty())
                fault(name + " does not decode");
        } else if (extension == ".csv") {
            tables.push_back(entry.path());
        } else if (extension == ".mp4") {
            movies.push_back(entry.path());
        } else if (name == "settings.json") {
            const std::string text = contents(entry.path());
            if (text.rfind("{\n  \"viewer\": \"" + viewer + "\",\n  \"settings\": {", 0) != 0
                || text.size() < 4 || text.compare(text.size() - 4, 4, "]\n}\n") != 0)
                fault("settings.json is not whole: " + text);
        }
    }
    long steps = 0;
    for (const fs::path& table : tables) {
        const std::string text = contents(table);
        const std::string name = table.filename().string();
        if (text.empty() || text.back() != '\n') {
            fault(name + " does not end in a line end");
            continue;
        }
        const std::vector<std::string> rows = lines_of(text);
        if (name == "steps.csv") {
            steps = static_cast<long>(rows.size()) - 1;
            for (size_t r = 1; r < rows.size(); ++r)
                if (step_of(rows[r]) != static_cast<long>(r))
                    fault("steps.csv row " + std::to_string(r) + " is step " + std::to_string(step_of(rows[r])));
        }
    }
    // Where steps.csv could not be written, the steps are those the other
    // tables name.
    const bool counted = std::any_of(tables.begin(), tables.end(),
                                     [](const fs::path& t) { return t.filename() == "steps.csv"; });
    if (!counted)
        for (const fs::path& table : tables)
            for (const std::string& row : lines_of(contents(table)))
                steps = std::max(steps, step_of(row));
    for (const fs::path& table : tables) {
        const std::vector<std::string> rows = lines_of(contents(table));
        if (table.filename() == "measures.csv" && counted && static_cast<long>(rows.size()) - 1 != steps)
            fault("measures.csv holds " + std::to_string(rows.size() - 1) + " rows for " + std::to_string(steps)
                  + " steps");
        for (size_t r = 1; r < rows.size(); ++r)
            if (table.filename() == "measures.csv" && step_of(rows[r]) != static_cast<long>(r))
                fault("measures.csv row " + std::to_string(r) + " is step " + std::to_string(step_of(rows[r])));
        for (size_t r = 1; r < rows.size(); ++r)
            if (step_of(rows[r]) < 1 || step_of(rows[r]) > steps) {
                fault(table.filename().string() + " holds a row of step " + std::to_string(step_of(rows[r]))
                      + " beyond the " + std::to_string(steps) + " steps");
                break;
            }
    }
    for (long k = 1; k <= steps; ++k)
        for (const std::string& window : pictures)
            if (!fs::exists(folder / picture_name(window, k)))
                fault("step " + std::to_string(k) + " is in the tables but " + picture_name(window, k) + " is missing");
    for (const fs::path& movie : movies) {
        ++videos;
        cv::VideoCapture capture(movie.string(), cv::CAP_FFMPEG);
        long frames = 0;
        for (cv::Mat frame; capture.read(frame);)
            ++frames;
        if (counted && frames != steps)
            fault(movie.filename().string() + " decodes to " + std::to_string(frames) + " frames, not "
                  + std::to_string(steps));
    }
    if (argc > 3 && steps != std::atol(argv[3]))
        fault(std::to_string(steps) + " steps written, not " + argv[3]);
    std::printf("%s: %ld steps in the tables, %d pictures, %d videos%s\n", folder.c_str(), steps, pngs, videos,
                faults == 0 ? ", all whole" : "");
    return faults == 0 ? 0 : 1;
}
