// The memory budget: sizes in words, and the limit of a process's cgroup read
// from a cgroup tree made for the test.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/memory_budget.h"

namespace fs = std::filesystem;

namespace {

// Units are powers of 1024, and the table expects M, MB and MiB to mean the same.
constexpr size_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;

struct size_case {
    const char* text;
    // Since 0 stands for refusal, the text "0" is itself among the refused ones.
    size_t bytes;  // 0: refused
};

// A fraction is taken of its unit, so "1.5G" is 1610612736 bytes. "0.0001" comes to less than one
// byte and is refused, as is "99999999999T", about 1.1e23 bytes, which no 64-bit size can hold.
// Exponents, signs and text after the unit are refused too.
const size_case size_cases[] = {
    {"800M", 800 * MiB},    {"1.5G", GiB + GiB / 2}, {"2GiB", 2 * GiB},   {"2gib", 2 * GiB},  {"512 MB", 512 * MiB},
    {"64k", 64 * KiB},      {"4096", 4096},          {"100B", 100},       {"1T", 1024 * GiB}, {".5G", GiB / 2},
    {"1", 1},               {"", 0},                 {"0", 0},            {"0.0001", 0},      {"-1G", 0},
    {"G", 0},               {"1.5X", 0},             {"1..5G", 0},        {"2e9", 0},         {"1G1", 0},
    {"99999999999T", 0},    {".", 0},
};

TEST(MemoryBudget, SizesInWordsAreReadAndOtherTextRefused)
{
    for (const size_case& c : size_cases) {
        const std::optional<size_t> bytes = parse_memory_size(c.text);
        if (c.bytes == 0)
            EXPECT_FALSE(bytes.has_value()) << "text: '" << c.text << "'";
        else
            EXPECT_EQ(bytes.value_or(0), c.bytes) << "text: '" << c.text << "'";
    }
}

// A cgroup tree under a folder of the test's own: files written as given.
class fake_cgroups {
public:
    // The process id keeps test programs running at the same time apart. Within one process every
    // instance has the same folder, so only one may exist at a time.
    fake_cgroups() : root_(fs::temp_directory_path() / ("memory-budget-" + std::to_string(::getpid())))
    {
        // Clears what an earlier run with the same process id may have left, since a stray limit
        // file could change a result.
        fs::remove_all(root_);
    }
    ~fake_cgroups() { fs::remove_all(root_); }
    // Makes the folders on the way first, as an ofstream does not create them. The stream is a
    // temporary, closed at the end of its statement, so the text is on file before the limit is
    // read.
    void write(const std::string& relative, const std::string& text)
    {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // This and proc() must agree with the paths in the table, which begin with "sys/" and
    // "proc-cgroup".
    std::string mount() const { return (root_ / "sys").string(); }
    std::string proc() const { return (root_ / "proc-cgroup").string(); }

private:
    fs::path root_;
};

struct cgroup_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under the test's folder
    // 0 means that no limit was found.
    size_t limit;
};

// A line of the process's cgroup file reads id:controllers:path, and "0::" marks v2. The path is
// looked up under the mount for v2, or under its "unified" folder beside v1 trees, and under
// "memory" for v1. The largest v1 number, 9223372036854771712, is 2^63 - 4096 and counts as no
// limit. In the case of three levels, 3 GiB, 500 MiB and 2 GiB give 500 MiB.
const cgroup_case cgroup_cases[] = {
    {"v2, the process's own cgroup",
     {{"proc-cgroup", "0::/jobs/task\n"}, {"sys/jobs/task/memory.max", "1717986918\n"},
      {"sys/jobs/memory.max", "max\n"}},
     1717986918},
    {"v2, a parent's lower limit", {{"proc-cgroup", "0::/jobs/task\n"}, {"sys/jobs/task/memory.max", "max\n"},
                                     {"sys/jobs/memory.max", "1073741824\n"}},
     GiB},
    // Finite limits at several levels: the least wins, wherever it is.
    {"v2, a leaf under a parent's lower limit",
     {{"proc-cgroup", "0::/jobs/task\n"}, {"sys/jobs/task/memory.max", "2147483648\n"},
      {"sys/jobs/memory.max", "1073741824\n"}},
     GiB},
    {"v2, a leaf's lower limit under a parent's",
     {{"proc-cgroup", "0::/jobs/task\n"}, {"sys/jobs/task/memory.max", "1073741824\n"},
      {"sys/jobs/memory.max", "2147483648\n"}},
     GiB},
    {"v2, the least in the middle of three",
     {{"proc-cgroup", "0::/a/b/c\n"}, {"sys/a/b/c/memory.max", "3221225472\n"}, {"sys/a/b/memory.max", "524288000\n"},
      {"sys/a/memory.max", "2147483648\n"}},
     500 * MiB},
    {"v1, a leaf under a parent's lower limit",
     {{"proc-cgroup", "4:memory:/docker/abc\n"}, {"sys/memory/docker/abc/memory.limit_in_bytes", "2147483648\n"},
      {"sys/memory/docker/memory.limit_in_bytes", "1073741824\n"}},
     GiB},
    {"v1 and v2 both limited: the lower of the two",
     {{"proc-cgroup", "4:memory:/a\n0::/b\n"}, {"sys/memory/a/memory.limit_in_bytes", "1073741824\n"},
      {"sys/unified/b/memory.max", "2147483648\n"}},
     GiB},
    {"v2, no limit anywhere", {{"proc-cgroup", "0::/jobs\n"}, {"sys/jobs/memory.max", "max\n"}}, 0},
    {"v2 beside v1 trees", {{"proc-cgroup", "0::/a\n"}, {"sys/unified/a/memory.max", "524288000\n"}}, 500 * MiB},
    {"v1, the memory controller's line",
     {{"proc-cgroup", "5:cpu,cpuacct:/x\n4:memory:/docker/abc\n0::/\n"},
      {"sys/memory/docker/abc/memory.limit_in_bytes", "2147483648\n"}},
     2 * GiB},
    {"v1, no limit is its largest number",
     {{"proc-cgroup", "4:memory:/a\n"}, {"sys/memory/a/memory.limit_in_bytes", "9223372036854771712\n"}},
     0},
    {"v1, a cgroup not in the tree is read at its root",
     {{"proc-cgroup", "4:memory:/process_api/abc\n"}, {"sys/memory/memory.limit_in_bytes", "3221225472\n"}},
     3 * GiB},
    {"no cgroup file at all", {}, 0},
    {"a limit file that is not a number", {{"proc-cgroup", "0::/a\n"}, {"sys/a/memory.max", "lots\n"}}, 0},
};

TEST(MemoryBudget, TheCgroupLimitIsTheLeastOnThePathToTheRoot)
{
    for (const cgroup_case& c : cgroup_cases) {
        // Made anew for each case and removed at the end of its turn, so no limit file is left for
        // the next.
        fake_cgroups tree;
        for (const auto& [file, text] : c.files)
            tree.write(file, text);
        EXPECT_EQ(cgroup_memory_limit(tree.proc(), tree.mount()), c.limit) << "case: " << c.name;
    }
}

TEST(MemoryBudget, TheProcessBudgetIsSomeMemory)
{
    // Whatever the machine, a process may use some memory, and no more than
    // the machine has.
    const size_t budget = process_memory_budget();
    EXPECT_GT(budget, 0u);
    // Pages times page size is the physical memory. The bound has to hold even where the cgroup
    // sets no limit or one larger than the machine.
    EXPECT_LE(budget, static_cast<size_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

}  // namespace
