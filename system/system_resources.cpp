#include "system/system_resources.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif

namespace {

constexpr unsigned long long unknown = SYSTEM_MEMORY_UNKNOWN;

// The first line of a small file, without its line end; false when the
// file cannot be read.
bool read_first_line(const std::string& path, std::string* line)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buf[256];
    const bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!ok)
        return false;
    buf[std::strcspn(buf, "\n")] = '\0';
    *line = buf;
    return true;
}

// A whole non-negative number filling `text` up to blanks; false otherwise.
bool parse_count(const char* text, unsigned long long* v)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    *v = n;
    return true;
}

bool read_count(const std::string& path, unsigned long long* v)
{
    std::string line;
    return read_first_line(path, &line) && parse_count(line.c_str(), v);
}

// The value of the line "<key> <number>" of a flat-keyed file such as
// memory.stat; false when there is none.
bool read_keyed(const std::string& path, const char* key, unsigned long long* v)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    const size_t klen = std::strlen(key);
    char buf[256];
    bool found = false;
    while (!found && std::fgets(buf, sizeof buf, f)) {
        buf[std::strcspn(buf, "\n")] = '\0';
        if (std::strncmp(buf, key, klen) == 0 && buf[klen] == ' ')
            found = parse_count(buf + klen + 1, v);
    }
    std::fclose(f);
    return found;
}

// The number of the line "<key>: <number> kB" of /proc/meminfo or
// /proc/self/status; false when there is none.
bool read_keyed_colon(const std::string& path, const char* key, unsigned long long* v)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    const size_t klen = std::strlen(key);
    char buf[256];
    bool found = false;
    while (!found && std::fgets(buf, sizeof buf, f)) {
        if (std::strncmp(buf, key, klen) != 0 || buf[klen] != ':')
            continue;
        char* text = buf + klen + 1;
        text[std::strcspn(text, "k\n")] = '\0';
        found = parse_count(text, v);
    }
    std::fclose(f);
    return found;
}

// The cgroup paths of this process: the v2 one ("0::<path>") and the v1
// one of `controller` ("<id>:<list with controller>:<path>"). Empty when
// absent.
void cgroup_paths(const char* root, const char* controller, std::string* v2, std::string* v1)
{
    v2->clear();
    v1->clear();
    std::FILE* f = std::fopen((std::string(root) + "/proc/self/cgroup").c_str(), "r");
    if (!f)
        return;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        buf[std::strcspn(buf, "\n")] = '\0';
        char* first = std::strchr(buf, ':');
        char* second = first ? std::strchr(first + 1, ':') : nullptr;
        if (!second)
            continue;
        *second = '\0';
        const std::string controllers(first + 1);
        const std::string path(second + 1);
        if (controllers.empty()) {
            *v2 = path;
            continue;
        }
        size_t start = 0;
        while (start <= controllers.size()) {
            size_t end = controllers.find(',', start);
            if (end == std::string::npos)
                end = controllers.size();
            if (controllers.compare(start, end - start, controller) == 0)
                *v1 = path;
            start = end + 1;
        }
    }
    std::fclose(f);
}

// Calls visit(dir) for the cgroup directory of `path` below `mount` and for
// each of its ancestors up to the mount itself: a limit on any of them
// binds the process. Inside a container the path may name directories the
// container's view lacks; those are simply absent.
template <typename Visit>
void each_level(const std::string& mount, std::string path, Visit visit)
{
    for (;;) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        visit(path == "/" || path.empty() ? mount : mount + path);
        if (path == "/" || path.empty())
            return;
        const size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

// Mount points of the v1 hierarchies that may carry a controller.
const char* const v1_cpu_mounts[] = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct",
                                     "/sys/fs/cgroup/cpuacct,cpu"};
const char* const v1_memory_mounts[] = {"/sys/fs/cgroup/memory"};

// Whole CPUs for a quota of `quota` per `period` microseconds, rounded up.
int cpus_for_quota(unsigned long long quota, unsigned long long period)
{
    if (period == 0 || quota == 0)
        return 0;
    const unsigned long long cpus = (quota + period - 1) / period;
    return cpus > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(cpus);
}

int tighter_cpus(int a, int b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return a < b ? a : b;
}

}  // namespace

int cgroup_cpu_limit(const char* root)
{
    std::string v2, v1;
    cgroup_paths(root, "cpu", &v2, &v1);
    int limit = 0;
    if (!v2.empty() || v1.empty()) {
        // cpu.max: "<quota> <period>" or "max <period>".
        each_level(std::string(root) + "/sys/fs/cgroup", v2.empty() ? "/" : v2,
                   [&](const std::string& dir) {
                       std::string line;
                       if (!read_first_line(dir + "/cpu.max", &line))
                           return;
                       const size_t blank = line.find(' ');
                       unsigned long long quota = 0, period = 0;
                       if (blank == std::string::npos ||
                           !parse_count(line.substr(0, blank).c_str(), &quota) ||
                           !parse_count(line.substr(blank + 1).c_str(), &period))
                           return;
                       limit = tighter_cpus(limit, cpus_for_quota(quota, period));
                   });
    }
    if (!v1.empty()) {
        for (const char* mount : v1_cpu_mounts) {
            each_level(std::string(root) + mount, v1, [&](const std::string& dir) {
                // A quota of -1 (no limit) does not parse as a count.
                unsigned long long quota = 0, period = 0;
                if (read_count(dir + "/cpu.cfs_quota_us", &quota) &&
                    read_count(dir + "/cpu.cfs_period_us", &period))
                    limit = tighter_cpus(limit, cpus_for_quota(quota, period));
            });
        }
    }
    return limit;
}

unsigned long long cgroup_memory_room(const char* root)
{
    std::string v2, v1;
    cgroup_paths(root, "memory", &v2, &v1);
    unsigned long long room = unknown;
    // Room under one level's limit: the page cache the kernel would drop
    // first (inactive files) does not count as used.
    auto take = [&](const std::string& dir, const char* limit_file, const char* usage_file,
                    const char* cache_key) {
        unsigned long long limit = 0, usage = 0, cache = 0;
        if (!read_count(dir + limit_file, &limit))
            return;  // "max", or no such file
        if (!read_count(dir + usage_file, &usage))
            usage = 0;
        if (read_keyed(dir + "/memory.stat", cache_key, &cache))
            usage = cache < usage ? usage - cache : 0;
        const unsigned long long left = usage < limit ? limit - usage : 0;
        if (left < room)
            room = left;
    };
    if (!v2.empty() || v1.empty())
        each_level(std::string(root) + "/sys/fs/cgroup", v2.empty() ? "/" : v2,
                   [&](const std::string& dir) {
                       take(dir, "/memory.max", "/memory.current", "inactive_file");
                   });
    if (!v1.empty()) {
        for (const char* mount : v1_memory_mounts)
            each_level(std::string(root) + mount, v1, [&](const std::string& dir) {
                // An unlimited v1 group reports a limit near 2^63.
                take(dir, "/memory.limit_in_bytes", "/memory.usage_in_bytes",
                     "total_inactive_file");
            });
    }
    return room;
}

unsigned long long meminfo_available(const char* root)
{
    unsigned long long kib = 0;
    if (!read_keyed_colon(std::string(root) + "/proc/meminfo", "MemAvailable", &kib))
        return unknown;
    return kib > unknown / 1024 ? unknown - 1 : kib * 1024;
}

int affinity_cpu_count()
{
#if defined(__linux__) && defined(CPU_ALLOC)
    // The mask may be wider than a cpu_set_t on machines with many CPUs:
    // grow it until the kernel takes it.
    for (int n = 1024; n <= (1 << 22); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (!set)
            return 0;
        const size_t size = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count;
        }
        const int err = errno;
        CPU_FREE(set);
        if (err != EINVAL)
            return 0;
    }
#endif
    return 0;
}

int usable_cpu_count()
{
    int cpus = affinity_cpu_count();
    if (cpus < 1) {
        // No mask to read: the CPUs online, at most INT_MAX.
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        cpus = online > INT_MAX ? INT_MAX : static_cast<int>(online);
    }
    const int quota = cgroup_cpu_limit("");
    if (quota > 0 && (cpus < 1 || quota < cpus))
        cpus = quota;
    return cpus < 1 ? 1 : cpus;
}

unsigned long long address_space_room()
{
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return unknown;
    const unsigned long long limit = lim.rlim_cur;
    unsigned long long kib = 0;
    if (!read_keyed_colon("/proc/self/status", "VmSize", &kib))
        return limit;
    const unsigned long long used = kib > unknown / 1024 ? unknown : kib * 1024;
    return used < limit ? limit - used : 0;
}

unsigned long long available_memory_bytes()
{
    unsigned long long room = meminfo_available("");
    const unsigned long long group = cgroup_memory_room("");
    const unsigned long long space = address_space_room();
    if (group < room)
        room = group;
    if (space < room)
        room = space;
    return room;
}

namespace {

// Every block carries its size and origin ahead of what the caller sees,
// in a header that keeps the caller's part aligned for any type.
constexpr std::size_t direct_from = std::size_t{32} << 20;
constexpr std::size_t header = 64;
constexpr std::size_t from_heap = 0;
constexpr std::size_t from_system = 1;

#if defined(__linux__)
// Each thread keeps the last block from the system that it freed, up to
// this size, and gives it out again for a request it covers without
// wasting more than half of it: a worker that frees and asks again for
// blocks of similar sizes, frequency after frequency, then costs no new
// mapping (whose pages fault and are zeroed anew) and no unmapping (which
// interrupts every CPU running one of the process's threads). The block
// goes back to the system when its thread ends, as the engines' workers
// do at the end of every run.
constexpr std::size_t cache_limit = std::size_t{128} << 20;

struct kept_block {
    char* p = nullptr;
    std::size_t bytes = 0;
    ~kept_block()
    {
        if (p)
            munmap(p, bytes);
    }
};
thread_local kept_block kept;
#endif

}  // namespace

void* returnable_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > (static_cast<std::size_t>(-1) - header) / size)
        return nullptr;
    const std::size_t bytes = count * size + header;
    char* p = nullptr;
#if defined(__linux__)
    if (bytes >= direct_from) {
        if (kept.p && kept.bytes >= bytes && kept.bytes / 2 <= bytes) {
            p = kept.p;
            kept.p = nullptr;
            std::memset(p + header, 0, bytes - header);
            reinterpret_cast<std::size_t*>(p)[0] = kept.bytes;
            reinterpret_cast<std::size_t*>(p)[1] = from_system;
            return p + header;
        }
        void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
        p = static_cast<char*>(m);
        reinterpret_cast<std::size_t*>(p)[0] = bytes;
        reinterpret_cast<std::size_t*>(p)[1] = from_system;
        return p + header;
    }
#endif
    p = static_cast<char*>(std::calloc(1, bytes));
    if (!p)
        return nullptr;
    reinterpret_cast<std::size_t*>(p)[0] = bytes;
    reinterpret_cast<std::size_t*>(p)[1] = from_heap;
    return p + header;
}

void returnable_free(void* block)
{
    if (!block)
        return;
    char* p = static_cast<char*>(block) - header;
    const std::size_t* h = reinterpret_cast<const std::size_t*>(p);
#if defined(__linux__)
    if (h[1] == from_system) {
        const std::size_t bytes = h[0];
        if (bytes <= cache_limit && (!kept.p || kept.bytes < bytes)) {
            // The larger of the two stays: it covers more of the requests.
            if (kept.p)
                munmap(kept.p, kept.bytes);
            kept.p = p;
            kept.bytes = bytes;
            return;
        }
        munmap(p, bytes);
        return;
    }
#endif
    (void)h;
    std::free(p);
}
