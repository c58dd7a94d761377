// Segment sums of the LPSD estimator: each segment's real and imaginary
// sums against a frequency's tables, segments k0 .. k1-1 a hop apart, and
// the power of a segment as the auto-spectrum takes it. Host-free.
#ifndef KOVREL_LPSD_SUMS_H
#define KOVREL_LPSD_SUMS_H

#include <cmath>
#include <cstddef>

// For segments k = k0 .. k1-1 starting at x + k hop, each n samples long:
// re[k - k0] = sum_i x[k hop + i] cosine[i], im[k - k0] = sum_i x[..] sine[i],
// each sum in index order with separate multiply and add. Segments run side
// by side in vector lanes where the processor has them; every lane's sum
// equals lpsd_segment_sums_scalar bit for bit.
void lpsd_segment_sums(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                       long long k1, const double* cosine, const double* sine, double* re,
                       double* im);

// The same products added to re/im as they stand, each sum continuing in
// index order from its value: a segment summed in pieces of its index
// range, one call per piece in order, equals lpsd_segment_sums bit for bit.
void lpsd_segment_sums_add(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                           long long k1, const double* cosine, const double* sine, double* re,
                           double* im);

// The sums of lpsd_segment_sums for two frequencies of the same length
// and hop in one pass over the data, bit for bit those of two calls.
void lpsd_segment_sums_pair(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop, long long k0,
                            long long k1, const double* cosine1, const double* sine1,
                            const double* cosine2, const double* sine2, double* re1,
                            double* im1, double* re2, double* im2);

// The same sums one segment after the other: the reference for the lanes.
void lpsd_segment_sums_scalar(const double* x, std::ptrdiff_t n, std::ptrdiff_t hop,
                              long long k0, long long k1, const double* cosine,
                              const double* sine, double* re, double* im);

// The power of a segment as the auto-spectrum takes it: sqrt(re^2 + im^2)^2.
// (The magnitude is rounded first, as the auto-spectrum has always done.)
inline double lpsd_power(double re, double im)
{
    const double a = std::sqrt(re * re + im * im);
    return a * a;
}

#endif
