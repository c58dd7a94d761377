// CPUs and memory as the process sees them: cgroup quotas and limits read
// from small trees laid out like /proc and /sys/fs/cgroup (v2, v1, nested,
// unlimited, malformed), MemAvailable, and the affinity mask set for real.
#include "system/system_resources.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A scratch tree of files below a fresh temporary directory.
struct tree {
    std::string root;
    tree()
    {
        char tmpl[] = "/tmp/kovrel_sysres_XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~tree() { std::system(("rm -rf '" + root + "'").c_str()); }
    void put(const std::string& path, const std::string& text) const
    {
        const std::string full = root + path;
        std::system(("mkdir -p '" + full.substr(0, full.rfind('/')) + "'").c_str());
        std::FILE* f = std::fopen(full.c_str(), "w");
        ASSERT_NE(f, nullptr) << full;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
};

using files = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(CgroupCpuLimit, QuotasOfBothVersionsRoundedUpAndTightestLevelWins)
{
    const std::string v2 = "0::/user.slice/job\n";
    const std::string v1 = "5:cpuacct,cpu:/docker/abc\n4:memory:/docker/abc\n0::/\n";
    const struct {
        const char* what;
        files layout;
        int cpus;
    } cases[] = {
        {"v2 one and a half CPUs", {{"/proc/self/cgroup", v2},
                                    {"/sys/fs/cgroup/user.slice/job/cpu.max", "150000 100000\n"}}, 2},
        {"v2 unlimited", {{"/proc/self/cgroup", v2},
                          {"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}}, 0},
        {"v2 ancestor tighter", {{"/proc/self/cgroup", v2},
                                 {"/sys/fs/cgroup/user.slice/job/cpu.max", "800000 100000\n"},
                                 {"/sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}}, 3},
        {"v2 container view at the root", {{"/proc/self/cgroup", v2},
                                           {"/sys/fs/cgroup/cpu.max", "50000 100000\n"}}, 1},
        {"v2 malformed", {{"/proc/self/cgroup", v2},
                          {"/sys/fs/cgroup/user.slice/job/cpu.max", "lots\n"}}, 0},
        {"v1 quota", {{"/proc/self/cgroup", v1},
                      {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
                      {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}}, 3},
        {"v1 unlimited", {{"/proc/self/cgroup", v1},
                          {"/sys/fs/cgroup/cpu/docker/abc/cpu.cfs_quota_us", "-1\n"},
                          {"/sys/fs/cgroup/cpu/docker/abc/cpu.cfs_period_us", "100000\n"}}, 0},
        {"no cgroup file", {}, 0},
    };
    for (const auto& c : cases) {
        tree t;
        for (const auto& f : c.layout)
            t.put(f.first, f.second);
        EXPECT_EQ(cgroup_cpu_limit(t.root.c_str()), c.cpus) << c.what;
    }
}

TEST(CgroupMemoryRoom, LimitLessUsageNotCountingInactiveFileCache)
{
    const std::string v2 = "0::/app\n";
    const std::string v1 = "7:memory:/app\n3:cpu:/app\n";
    const struct {
        const char* what;
        files layout;
        unsigned long long room;
    } cases[] = {
        {"v2", {{"/proc/self/cgroup", v2}, {"/sys/fs/cgroup/app/memory.max", "1000000\n"},
                {"/sys/fs/cgroup/app/memory.current", "600000\n"},
                {"/sys/fs/cgroup/app/memory.stat", "anon 400000\nfile 200000\ninactive_file 100000\n"}},
         500000},
        {"v2 unlimited", {{"/proc/self/cgroup", v2}, {"/sys/fs/cgroup/app/memory.max", "max\n"},
                          {"/sys/fs/cgroup/app/memory.current", "600000\n"}},
         SYSTEM_MEMORY_UNKNOWN},
        {"v2 over the limit", {{"/proc/self/cgroup", v2}, {"/sys/fs/cgroup/app/memory.max", "1000\n"},
                               {"/sys/fs/cgroup/app/memory.current", "5000\n"}},
         0},
        {"v2 parent tighter", {{"/proc/self/cgroup", v2}, {"/sys/fs/cgroup/app/memory.max", "1000000\n"},
                               {"/sys/fs/cgroup/app/memory.current", "100\n"},
                               {"/sys/fs/cgroup/memory.max", "700000\n"},
                               {"/sys/fs/cgroup/memory.current", "200000\n"}},
         500000},
        {"v1", {{"/proc/self/cgroup", v1}, {"/sys/fs/cgroup/memory/app/memory.limit_in_bytes", "2000000\n"},
                {"/sys/fs/cgroup/memory/app/memory.usage_in_bytes", "900000\n"},
                {"/sys/fs/cgroup/memory/app/memory.stat", "cache 500000\ntotal_inactive_file 300000\n"}},
         1400000},
        {"no cgroup file", {}, SYSTEM_MEMORY_UNKNOWN},
    };
    for (const auto& c : cases) {
        tree t;
        for (const auto& f : c.layout)
            t.put(f.first, f.second);
        EXPECT_EQ(cgroup_memory_room(t.root.c_str()), c.room) << c.what;
    }
}

TEST(MeminfoAvailable, KibibytesOfTheMemAvailableLine)
{
    tree t;
    t.put("/proc/meminfo", "MemTotal:       16000000 kB\nMemFree:         1000 kB\n"
                           "MemAvailable:    2048 kB\nBuffers:  12 kB\n");
    EXPECT_EQ(meminfo_available(t.root.c_str()), 2048ULL * 1024);
    tree old_kernel;
    old_kernel.put("/proc/meminfo", "MemTotal:       16000000 kB\nMemFree:   1000 kB\n");
    EXPECT_EQ(meminfo_available(old_kernel.root.c_str()), SYSTEM_MEMORY_UNKNOWN);
    tree none;
    EXPECT_EQ(meminfo_available(none.root.c_str()), SYSTEM_MEMORY_UNKNOWN);

    // This machine has a /proc/meminfo, and the answer never exceeds it.
    // Other processes free memory between the reads, so the answer is held
    // to the larger of two reads around it, with room for what they free.
    const unsigned long long before = meminfo_available("");
    const unsigned long long avail = available_memory_bytes();
    const unsigned long long after = meminfo_available("");
    ASSERT_NE(before, SYSTEM_MEMORY_UNKNOWN);
    EXPECT_GT(before, 0u);
    const unsigned long long slack = 1ULL << 30;
    EXPECT_LE(avail, std::max(before, after) + slack);
}

// The count follows the mask the process really has: narrowed to one CPU
// it is 1, and with the mask restored it is back within the mask.
TEST(UsableCpuCount, FollowsTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const int mask = CPU_COUNT(&saved);
    EXPECT_EQ(affinity_cpu_count(), mask);
    const int all = usable_cpu_count();
    EXPECT_GE(all, 1);
    EXPECT_LE(all, mask);

    int first = 0;
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(affinity_cpu_count(), 1);
    EXPECT_EQ(usable_cpu_count(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(usable_cpu_count(), all);
}

// Under ulimit -v the machine cannot give more than the room left in the
// address space, however much memory is free.
TEST(AvailableMemory, HeldToTheAddressSpaceLimit)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlim_t limit = rlim_t{8} << 30;
        struct rlimit lim = {limit, limit};
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(2);
        const unsigned long long room = address_space_room();
        const unsigned long long avail = available_memory_bytes();
        // Some of the 8 GiB is the process's own mappings already (all of
        // it under AddressSanitizer, whose shadow is reserved up front).
        _exit(room < limit && avail <= room ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every block reads as zeros, also one that reuses the block a thread
// freed before (filled here with garbage), and sizes that overflow give
// null instead of a short block.
TEST(ReturnableCalloc, GivesZeroedBlocksAndRefusesOverflow)
{
    struct size_case {
        std::size_t count;
        const char* what;
    };
    const size_case cases[] = {
        {1, "one double"},
        {1u << 17, "a megabyte, from the heap"},
        {(std::size_t{40} << 20) / 8, "40 MB, from the system"},
        {(std::size_t{36} << 20) / 8, "36 MB, the 40 MB block again"},
        {(std::size_t{100} << 20) / 8, "100 MB, too large for the kept one"},
    };
    for (const size_case& c : cases) {
        double* p = static_cast<double*>(returnable_calloc(c.count, sizeof(double)));
        ASSERT_NE(p, nullptr) << c.what;
        std::size_t nonzero = 0;
        for (std::size_t i = 0; i < c.count; i += 509)
            nonzero += p[i] != 0.0;
        nonzero += p[c.count - 1] != 0.0;
        EXPECT_EQ(nonzero, 0u) << c.what;
        std::memset(p, 0x5a, c.count * sizeof(double));
        returnable_free(p);
    }
    EXPECT_EQ(returnable_calloc(static_cast<std::size_t>(-1) / 4, 8), nullptr);
    returnable_free(nullptr);
}
