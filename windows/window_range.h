// Window samples over a range of indices at any length up to 2^53, for
// segments too long to hold whole: a caller generates the stretch it needs,
// with the samples a whole window has. Host-free; nothing is allocated.
#ifndef KOVREL_WINDOW_RANGE_H
#define KOVREL_WINDOW_RANGE_H

#include "windows/window.h"

// Longest window length: every index and every k j mod n stays an exact
// double.
constexpr long long WINDOW_RANGE_MAX_LENGTH = 1LL << 53;

// Samples w[j - j0], j in [j0, j1), of the window selected by set_window (id, and rec->alpha for
// Kaiser) at length n, 1 <= n <= 2^53, 0 <= j0 <= j1 <= n. Bit for bit makewin(rec with nfft=n, 0,
// id)'s win[j] whenever n <= 2^31-1, whatever j0, j1; for longer n within a few ulps of the true
// window. Memory: nothing that grows with n (at most O(j1 - j0) scratch, or none).
// Returns 0, or -1 for an id that is no window or a range out of bounds.
// (Beyond 2^31 - 1 the cosine rows stay within 4e-16 times the sum of their
// coefficients' magnitudes of the true cosine sum, the bound makewin keeps;
// Kaiser, Welch, Bartlett and the constant row are their per-sample formulas.)
int window_samples(const window_record* rec, int id, long long n, long long j0, long long j1,
                   double* w);

// Adds w[0 .. count-1] to *ws and their squares to *ws2, in index order: over
// consecutive ranges from 0 to n, makewin's ws and ws2 bit for bit.
void window_range_sums(const double* w, long long count, double* ws, double* ws2);

#endif
