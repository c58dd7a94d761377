// Small helpers shared by the IIR engine tests: building records and
// comparing doubles by their bit patterns (so that -0, NaN payloads and
// infinities count).
#ifndef KOVREL_TESTS_IIR_RECORD_FIXTURE_H
#define KOVREL_TESTS_IIR_RECORD_FIXTURE_H

#include "iir/filter_record.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// Every entry beyond what a filter uses holds this marker, so a test sees
// whether the engine wrote past its limits.
constexpr double UNUSED_ENTRY = -12345.678;

inline filter_record make_record(int ntaps, std::initializer_list<double> a,
                                 std::initializer_list<double> b, double gain,
                                 std::initializer_list<double> histin,
                                 std::initializer_list<double> histout)
{
    filter_record f;
    std::memset(&f, 0, sizeof f);
    std::strcpy(f.name, "test");
    f.fs = 16384;
    f.ntaps = ntaps;
    f.gain = gain;
    for (int k = 0; k < FILTER_MAX_TAPS; ++k)
        f.a[k] = f.b[k] = f.histin[k] = f.histout[k] = UNUSED_ENTRY;
    int k = 0;
    for (double v : a)
        f.a[k++] = v;
    k = 0;
    for (double v : b)
        f.b[k++] = v;
    k = 0;
    for (double v : histin)
        f.histin[k++] = v;
    k = 0;
    for (double v : histout)
        f.histout[k++] = v;
    return f;
}

inline std::uint64_t bits_of(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

inline double from_bits(std::uint64_t u)
{
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Index of the first entry whose bits differ, or -1.
inline int first_bit_difference(const double* x, const double* y, int n)
{
    for (int i = 0; i < n; ++i)
        if (bits_of(x[i]) != bits_of(y[i]))
            return i;
    return -1;
}

// Every field, doubles by their bits.
inline bool records_bit_equal(const filter_record& x, const filter_record& y)
{
    return std::memcmp(x.name, y.name, sizeof x.name) == 0 && x.fs == y.fs &&
           x.ntaps == y.ntaps && bits_of(x.gain) == bits_of(y.gain) &&
           first_bit_difference(x.a, y.a, FILTER_MAX_TAPS) < 0 &&
           first_bit_difference(x.b, y.b, FILTER_MAX_TAPS) < 0 &&
           first_bit_difference(x.histin, y.histin, FILTER_MAX_TAPS) < 0 &&
           first_bit_difference(x.histout, y.histout, FILTER_MAX_TAPS) < 0;
}

#endif
