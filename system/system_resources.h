// What this machine lets the process use: CPUs and memory. Host-free and
// free of any extension interface, so the modules and a Python binding can
// size their threads and check their allocations alike. Every answer is a
// plain number; whatever cannot be read falls back to an answer that
// neither stops work nor oversubscribes.
#ifndef KOVREL_SYSTEM_RESOURCES_H
#define KOVREL_SYSTEM_RESOURCES_H

#include <cstddef>

// Returned by the memory functions when nothing limits or reports memory.
constexpr unsigned long long SYSTEM_MEMORY_UNKNOWN = ~0ULL;

// CPUs this process may run on: those of its affinity mask, lowered to a
// cgroup (v2 or v1) CPU quota rounded up to whole CPUs. At least 1.
int usable_cpu_count();

// Bytes the machine can give this process now: MemAvailable of
// /proc/meminfo, lowered to the room left under a cgroup memory limit (the
// limit less the usage that is not reclaimable page cache) and to the room
// left under the process's address-space limit (ulimit -v).
// SYSTEM_MEMORY_UNKNOWN when none of them can be read.
unsigned long long available_memory_bytes();

// The parts, reading /proc and /sys/fs/cgroup below the directory `root`
// ("" for the system's own); tests hand in a tree of their own.
//   cgroup_cpu_limit:     whole CPUs of the tightest quota on the process's
//                         cgroup and its ancestors; 0 when there is none
//   cgroup_memory_room:   bytes left under the tightest memory limit;
//                         SYSTEM_MEMORY_UNKNOWN when there is none
//   meminfo_available:    MemAvailable in bytes; SYSTEM_MEMORY_UNKNOWN
//                         when /proc/meminfo has no such line
int cgroup_cpu_limit(const char* root);
unsigned long long cgroup_memory_room(const char* root);
unsigned long long meminfo_available(const char* root);

// Room under the address-space limit (RLIMIT_AS less the VmSize of
// /proc/self/status); SYSTEM_MEMORY_UNKNOWN when there is no limit.
unsigned long long address_space_room();

// CPUs in the process's affinity mask; 0 when it cannot be read.
int affinity_cpu_count();

// A thread-safe allocator shaped like calloc and free for the engines'
// scratch: blocks of 32 MB or more straight from the system, so that they
// go back to it (the C library would keep a freed heap block of that size,
// and with many threads many heaps, resident for the next call); smaller
// ones from the C library, whose heaps serve a worker's many blocks of a
// few megabytes without a new mapping for each (mapping and unmapping them
// one by one cost the driver a third of its speed on 15 cores). Each
// thread keeps its last freed block from the system for its next request
// and returns it when the thread ends. Null when the memory cannot be had
// or the size overflows. Blocks go back only through returnable_free.
void* returnable_calloc(std::size_t count, std::size_t size);
void returnable_free(void* block);

#endif
