#include "common/memory_budget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Of the machine's memory, what a run takes where nothing else says: the
// rest is left to the other programs and to the page cache the export's
// files pass through.
constexpr double machine_share = 0.5;
// cgroup v1 writes "no limit" as the largest page-aligned count of bytes;
// anything this large is no limit.
constexpr unsigned long long no_limit_above = 1ULL << 62;
constexpr const char* v2_limit_file = "memory.max";
constexpr const char* v1_limit_file = "memory.limit_in_bytes";
constexpr const char* v1_memory_tree = "/memory";
constexpr const char* v2_beside_v1 = "/unified";

struct unit {
    const char* name;
    int power;  // of 1024
};
constexpr unit units[] = {{"", 0},    {"b", 0},   {"k", 1},   {"kb", 1},  {"kib", 1}, {"m", 2},   {"mb", 2},
                          {"mib", 2}, {"g", 3},   {"gb", 3},  {"gib", 3}, {"t", 4},   {"tb", 4},  {"tib", 4}};

// A limit file's value: bytes, or 0 for "max", no limit, or no file.
size_t limit_in(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
    return value >= no_limit_above ? 0 : static_cast<size_t>(value);
}

// The least limit of the file named in the cgroup at path under tree and in
// every cgroup above it; the tree's root alone where path is not in it.
size_t least_limit_up(const std::string& tree, std::string path, const char* file)
{
    std::ifstream probe(tree + path + "/" + file);
    if (!probe)
        path = "/";
    size_t least = 0;
    for (;;) {
        const size_t here = limit_in(tree + (path == "/" ? "" : path) + "/" + file);
        if (here != 0)
            least = least == 0 ? here : std::min(least, here);
        if (path == "/" || path.empty())
            return least;
        const size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

size_t least_of(size_t a, size_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

size_t resource_limit(int resource)
{
    struct rlimit limit {};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

std::optional<size_t> parse_memory_size(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.'))
        ++at;
    const std::string number = text.substr(0, at);
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1)
        return std::nullopt;
    std::string name = text.substr(at);
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const unit& u : units) {
        if (name != u.name)
            continue;
        const long double bytes = std::strtold(number.c_str(), nullptr) * std::pow(1024.0L, u.power);
        if (!(bytes >= 1) || bytes >= static_cast<long double>(std::numeric_limits<size_t>::max()))
            return std::nullopt;
        return static_cast<size_t>(bytes);
    }
    return std::nullopt;
}

size_t cgroup_memory_limit(const std::string& proc_cgroup, const std::string& mount)
{
    std::ifstream in(proc_cgroup);
    size_t least = 0;
    for (std::string line; std::getline(in, line);) {
        // id:controllers:path; v2's line is 0::path.
        const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // The v2 tree is the mount itself, or beside the v1 trees.
            for (const std::string& tree : {mount, mount + v2_beside_v1})
                least = least_of(least, least_limit_up(tree, path, v2_limit_file));
            continue;
        }
        std::stringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (name == "memory")
                least = least_of(least, least_limit_up(mount + v1_memory_tree, path, v1_limit_file));
    }
    return least;
}

size_t process_memory_budget()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    const size_t machine = pages > 0 && page > 0 ? static_cast<size_t>(machine_share * pages * page) : 0;
    size_t budget = least_of(cgroup_memory_limit(), machine);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA})
        budget = least_of(budget, resource_limit(resource));
    return budget;
}
