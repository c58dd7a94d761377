// The per-frequency tables of the LPSD estimator: the segment length and
// angle step of a frequency (its whole geometry in lpsd_geometry.h), the
// windowed exponent tables and their detrended form. Host-free.
#ifndef KOVREL_LPSD_TABLES_H
#define KOVREL_LPSD_TABLES_H

#include "lpsd/lpsd_geometry.h"

// 2 pi as the angle step is formed from it.
constexpr double LPSD_TWO_PI = 6.283185307179586;

// Entries between two re-seeds of the table recurrence from sin/cos.
constexpr int LPSD_RESEED = 32;

// The segment length of lpsd_segment_geometry alone, for callers that
// index segments with an int: false (*n untouched) also when n exceeds
// 2^31 - 1.
bool lpsd_segment_length(double L, int* n);

// Angle step of a frequency: (m * 2 pi) / L with the unrounded L.
double lpsd_angle_step(double m, double L);

// Exponent tables, direct form: sine[i] = w[i] sin(i omega) and
// cosine[i] = w[i] cos(i omega) for i in [0, n), one sin and cos per entry.
// cosine may be w itself (the table then overwrites the window).
void lpsd_tables_direct(const double* w, int n, double omega,
                        double* cosine, double* sine);

// Exponent tables, fast form: the same tables with sin/cos of i omega taken
// from a rotation recurrence re-seeded from sin/cos every LPSD_RESEED
// entries (entries at the seeds equal the direct form). cosine may be w.
void lpsd_tables(const double* w, int n, double omega,
                 double* cosine, double* sine);

// Entries i0 .. i1-1 of the fast tables into cosine[i - i0], sine[i - i0],
// bit for bit those of lpsd_tables whatever i0 (lpsd_tables_span over the
// window from w[i0]). w is the whole window; the outputs are separate from
// it.
void lpsd_tables_range(const double* w, int i0, int i1, double omega, double* cosine,
                       double* sine);

// Entries i0 .. i1-1 (any 0 <= i0 <= i1 below 2^53) of the fast tables from
// the span's window samples w[i - i0], into cosine[i - i0], sine[i - i0]:
// seeded at the multiples of LPSD_RESEED of the absolute index, so every
// entry is lpsd_tables' entry i bit for bit. cosine may be w.
void lpsd_tables_span(const double* w, long long i0, long long i1, double omega, double* cosine,
                      double* sine);

// Removes from the tables their projection on the polynomials of degree
// <= order over the segment (order >= 0), so that the sums against them
// equal those of the segment less its least-squares polynomial.
void lpsd_detrend_tables(int n, int order, double* cosine, double* sine);

// The same projection for tables made in pieces: lpsd_detrend_project adds
// the piece i0 .. i1-1 (cosine[i - i0], sine[i - i0]) to the products
// tc[p], ts[p] with each polynomial p <= order (zero them first);
// lpsd_detrend_coefficients turns the totals into coefficients;
// lpsd_detrend_apply takes them off a piece. The projections come off
// together instead of one after the other (the same to rounding: the
// polynomials are orthogonal).
// n, i0, i1 are 64-bit for segments beyond 2^31 (indices below 2^53 keep
// the basis exact in its arguments).
void lpsd_detrend_project(long long n, int order, long long i0, long long i1,
                          const double* cosine, const double* sine, double* tc, double* ts);
void lpsd_detrend_coefficients(long long n, int order, double* tc, double* ts);
void lpsd_detrend_apply(long long n, int order, long long i0, long long i1, const double* tc,
                        const double* ts, double* cosine, double* sine);

#endif
