// TEMPORARY stand-in until the range generator lands.
#ifndef KOVREL_WINDOW_RANGE_H
#define KOVREL_WINDOW_RANGE_H
#include "windows/window.h"
int window_samples(const window_record* rec, int id, long long n, long long j0, long long j1,
                   double* w);
void window_range_sums(const double* w, long long count, double* ws, double* ws2);
void lpsd_tables_span(const double* w, long long i0, long long i1, double omega, double* cosine,
                      double* sine);
#endif
