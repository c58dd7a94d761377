// Helpers shared by the fuzz targets: a check that stops the run with a
// message (libFuzzer then saves the input as a crash), bit comparison of
// doubles, and an allocator that counts what it holds.
#ifndef KOVREL_FUZZ_CHECK_H
#define KOVREL_FUZZ_CHECK_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sanitizer/common_interface_defs.h>

// The message goes through the sanitizers' report channel, which libFuzzer
// keeps open when -close_fd_mask silences the engines' own messages.
[[noreturn]] inline void fuzz_report(const char* msg)
{
    __sanitizer_report_error_summary(msg);
    std::fprintf(stderr, "\n%s\n", msg);
    std::abort();
}

[[noreturn]] inline void fuzz_fail(const char* target, const char* what, long long a, long long b)
{
    char msg[256];
    std::snprintf(msg, sizeof msg, "%s: %s (%lld, %lld)", target, what, a, b);
    fuzz_report(msg);
}

// Bit-identical, except that any NaN matches any NaN: operand order within
// one IEEE operation may pick either NaN's payload.
inline bool same_bits(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool same_bits(const double* a, const double* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!same_bits(a[i], b[i]))
            return false;
    return true;
}

// A double from raw bits: every NaN, infinity, subnormal and -0 included.
inline double double_from_bits(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A calloc and free pair that counts the blocks held, for targets that
// check an engine gives back all it took.
inline int fuzz_held = 0;

inline void* fuzz_counted_calloc(std::size_t count, std::size_t size)
{
    void* p = std::calloc(count, size);
    if (p)
        ++fuzz_held;
    return p;
}

inline void fuzz_counted_free(void* p)
{
    if (p)
        --fuzz_held;
    std::free(p);
}

#endif
