#pragma once

// The memory a run may use, and how it is read: from a size given in words
// ("800M", "1.5G", "2GiB"), or from what the system allows this process (its
// cgroup's limit, its resource limits, a share of the machine's memory).

#include <cstddef>
#include <optional>
#include <string>

// Bytes of a size written as a number (whole or with a decimal point) and an
// optional unit: none or B for bytes, K, M, G, T (and KB, MB, ... KiB, MiB,
// ...) for powers of 1024, in any case. Nothing for other text, for 0 and
// for a size too large to hold.
std::optional<size_t> parse_memory_size(const std::string& text);

// The memory limit of the cgroup a process is in, or 0 where none is set:
// the least of memory.max (cgroup v2) or memory.limit_in_bytes (v1) of its
// cgroup and of every cgroup above it. proc_cgroup is the process's list of
// cgroups (/proc/self/cgroup), mount where the cgroup file systems are
// (/sys/fs/cgroup: the v2 tree there or under unified/, the v1 memory tree
// under memory/). A cgroup not found under mount (a container that sees
// only its own tree) is looked for at the tree's root.
size_t cgroup_memory_limit(const std::string& proc_cgroup = "/proc/self/cgroup",
                           const std::string& mount = "/sys/fs/cgroup");

// What this process may use: the least of its cgroup's limit, its address
// space and data limits (RLIMIT_AS, RLIMIT_DATA) and a share of the
// machine's physical memory.
size_t process_memory_budget();
