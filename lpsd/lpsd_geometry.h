// The segment geometry of a frequency: one rule for the plan, the in-memory
// driver and the stream. Inline, so that the plan, which links none of the
// drivers, follows the same code. Host-free.
#ifndef KOVREL_LPSD_GEOMETRY_H
#define KOVREL_LPSD_GEOMETRY_H

#include <cmath>

// Longest segment any part of the estimator takes: 2^53, the last length
// a double holds exactly.
constexpr long long LPSD_SEGMENT_MAX = 9007199254740992LL;

// Longest segment the in-memory drivers index (int counts).
constexpr long long LPSD_IN_MEMORY_SEGMENT_MAX = 2147483647LL;

// Segment length, hop and count of a frequency: n = floor(L + 0.5),
// D = max(1, round((1 - olap) n)), K = floor((nx - n) / D) + 1 for nx >= n,
// else 0. False (outputs untouched) when n is NaN, infinite or outside
// 1 .. LPSD_SEGMENT_MAX.
inline bool lpsd_segment_geometry(double L, double olap, long long nx, long long* n,
                                  long long* hop, long long* K)
{
    const double v = std::floor(L + 0.5);
    // NaN fails both comparisons; the conversion below is then in range.
    if (!(v >= 1.0 && v <= static_cast<double>(LPSD_SEGMENT_MAX)))
        return false;
    const long long len = static_cast<long long>(v);
    const double d = std::round((1.0 - olap) * v);
    const long long D = d >= 1.0 ? static_cast<long long>(d) : 1;
    *n = len;
    *hop = D;
    *K = nx >= len ? (nx - len) / D + 1 : 0;
    return true;
}

// A count a front end holds in a double (a plan's n, hop or navg column)
// as the 64-bit whole number the estimator takes. False when v is NaN,
// infinite, fractional or outside 0 .. LPSD_SEGMENT_MAX: such a value was
// never made by a plan, and truncating it could let an edited plan pass.
inline bool lpsd_whole_count(double v, long long* out)
{
    if (!(v >= 0.0 && v <= static_cast<double>(LPSD_SEGMENT_MAX)) || v != std::floor(v))
        return false;
    *out = static_cast<long long>(v);
    return true;
}

#endif
