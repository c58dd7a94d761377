/*
 * Rejects bad requests, then routes good ones to the Kaiser formula, the whole-row generator or
 * the span generator. Samples and sums are separate steps. The caller starts the totals and
 * carries them from range to range.
 */
#include "windows/window_range.h"

#include "windows/kaiser.h"
#include "windows/window_catalogue.h"
#include "windows/window_generate.h"

#include <climits>

namespace {

// As makewin takes it for Kaiser's alpha.
constexpr double pi = 3.141592653589793;

}  // namespace

int window_samples(const window_record* rec, int id, long long n, long long j0, long long j1,
                   double* w)
{
    if (rec == nullptr || n < 1 || n > WINDOW_RANGE_MAX_LENGTH || j0 < 0 || j0 > j1 || j1 > n)
        return -1;
    if (id != WINDOW_ID_KAISER && (id < 0 || id >= window_count()))
        return -1;
    // Empty ranges succeed even with a null w, once id and bounds pass.
    if (j0 == j1)
        return 0;
    if (w == nullptr)
        return -1;
    if (id == WINDOW_ID_KAISER) {
        const double alpha_pi = rec->alpha * pi;
        // This norm makes the centre sample 1: at j = n/2, x is 0.
        generate_kaiser_span(alpha_pi, bessel_i0(alpha_pi), n, j0, j1, w);
        return 0;
    }
    const window_entry* e = window_row(id);
    if (j0 == 0 && j1 == n && n <= INT_MAX) {
        // The whole window: makewin's own path, which uses w as its table.
        double ws = 0;
        double ws2 = 0;
        generate_row(e, static_cast<int>(n), 0, static_cast<int>(n), w, &ws, &ws2);
        return 0;
    }
    generate_row_span(e, n, j0, j1, w);
    return 0;
}

void window_range_sums(const double* w, long long count, double* ws, double* ws2)
{
    // Continuing the caller's totals, not adding a subtotal, keeps rounding independent of how
    // ranges are split.
    double s = *ws;
    double s2 = *ws2;
    for (long long j = 0; j < count; ++j) {
        s += w[j];
        s2 += w[j] * w[j];
    }
    *ws = s;
    *ws2 = s2;
}
