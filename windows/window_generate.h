// Sample generators behind makewin: a run of samples of one window at a time.
// Host-free. Internal to the window library and its tests.
//
// Each generator writes w[j] for j in [j0, j1) and adds every sample to *ws
// and its square to *ws2, one at a time in index order (n >= 1).
#ifndef KOVREL_WINDOW_GENERATE_H
#define KOVREL_WINDOW_GENERATE_H

#include "windows/window_catalogue.h"

// w[j] = e->shape(j / n). The cosine rows may differ from the shape function
// in the last bits: each sample is within 4e-16 times the sum of the
// coefficients' magnitudes of the true cosine sum (nearer it than the shape
// function's own rounding). A run of the whole window, [0, n), uses w itself
// as scratch; a shorter run allocates n/2 + 1 doubles, and if it cannot,
// evaluates the shape functions. The other rows are the shape functions bit
// for bit.
void generate_row(const window_entry* e, int n, int j0, int j1, double* w, double* ws,
                  double* ws2);

// The same samples, one call of e->shape per sample: the reference.
void generate_row_direct(const window_entry* e, int n, int j0, int j1, double* w, double* ws,
                         double* ws2);

// Adds w[j] to *ws and w[j]^2 to *ws2 for j in [j0, j1), in index order.
void add_run_sums(const double* w, int j0, int j1, double* ws, double* ws2);

// Kaiser samples w[j] = I0(alpha_pi * sqrt(1 - x^2)) / norm, x = 2j/n - 1,
// four at a time, bit for bit those of generate_kaiser_direct.
void generate_kaiser(double alpha_pi, double norm, int n, int j0, int j1, double* w, double* ws,
                     double* ws2);

// The same samples, one bessel_i0 call per sample: the reference.
void generate_kaiser_direct(double alpha_pi, double norm, int n, int j0, int j1, double* w,
                            double* ws, double* ws2);

// Span forms for any length up to 2^53: samples j in [j0, j1) into w[j - j0],
// no sums, nothing allocated. Bit for bit the samples of a whole window from
// generate_row and generate_kaiser at every int length; beyond, the cosine
// rows keep the same bound (4e-16 times the coefficients' magnitudes) on
// their distance from the true cosine sum.
void generate_row_span(const window_entry* e, long long n, long long j0, long long j1, double* w);
void generate_kaiser_span(double alpha_pi, double norm, long long n, long long j0, long long j1,
                          double* w);

// The same, one shape (or bessel_i0) call per sample: the reference.
void generate_row_span_direct(const window_entry* e, long long n, long long j0, long long j1,
                              double* w);
void generate_kaiser_span_direct(double alpha_pi, double norm, long long n, long long j0,
                                 long long j1, double* w);

#endif
