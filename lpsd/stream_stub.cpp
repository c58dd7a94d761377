// TEMPORARY stand-in until the range generator lands.
#include "windows/window_range.h"
#include "lpsd/lpsd_tables.h"
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <algorithm>
// Builds all n points in a private copy of the record and copies out j0 to j1 - 1, so the caller's
// nfft and win stay unchanged. A refused range or a makewin failure returns -1 with w untouched.
int window_samples(const window_record* rec, int id, long long n, long long j0, long long j1,
                   double* w)
{
    if (n > INT_MAX || j0 < 0 || j1 > n || j0 > j1) return -1;
    window_record r = *rec;
    r.nfft = static_cast<int>(n);
    r.win = nullptr;
    if (makewin(&r, 0, id) != 0) return -1;
    std::memcpy(w, r.win + j0, (j1 - j0) * sizeof(double));
    std::free(r.win);
    return 0;
}
// Adds to what ws and ws2 already hold, so a window can be summed in pieces: from 0, {1, 2} then
// {3} gives 3 and 5, then 6 and 14.
void window_range_sums(const double* w, long long count, double* ws, double* ws2)
{
    double a = *ws, b = *ws2;
    for (long long i = 0; i < count; ++i) { a += w[i]; b += w[i] * w[i]; }
    *ws = a; *ws2 = b;
}
void lpsd_tables_span(const double* w, long long i0, long long i1, double omega, double* cosine,
                      double* sine)
{
    // Rounds i0 down to a multiple of LPSD_RESEED; the i0 - b0 extra leading results are dropped
    // below. With a step of 64, i0 = 150 would give b0 = 128 and drop 22.
    const long long b0 = i0 / LPSD_RESEED * LPSD_RESEED;
    double* full = static_cast<double*>(std::calloc(i1, sizeof(double)));
    double* c = static_cast<double*>(std::calloc(i1 - b0 + 1, sizeof(double)));
    double* s = static_cast<double*>(std::calloc(i1 - b0 + 1, sizeof(double)));
    std::memcpy(full + i0, w, (i1 - i0) * sizeof(double));
    lpsd_tables_range(full, static_cast<int>(b0), static_cast<int>(i1), omega, c, s);
    std::memcpy(cosine, c + (i0 - b0), (i1 - i0) * sizeof(double));
    std::memcpy(sine, s + (i0 - b0), (i1 - i0) * sizeof(double));
    std::free(full); std::free(c); std::free(s);
}
