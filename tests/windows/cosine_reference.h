// The true cosine sum of a catalogue row, for checking the generator: the
// cosines of 2 pi i / n in long double, each angle k j / n reduced exactly
// (k j mod n), terms summed in long double. Its own error is some thousand
// times below the tolerance the generator is held to.
#ifndef KOVREL_TESTS_COSINE_REFERENCE_H
#define KOVREL_TESTS_COSINE_REFERENCE_H

#include "windows/window_catalogue.h"

#include <cmath>
#include <vector>

inline bool is_cosine_row(const window_entry& e)
{
    return e.form == WINDOW_FORM_THETA || e.form == WINDOW_FORM_PHI;
}

// cos(2 pi i / n) for i in [0, n).
inline std::vector<long double> reference_cosines(int n)
{
    const long double two_pi = 6.283185307179586476925286766559005768L;
    std::vector<long double> c(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        c[static_cast<size_t>(i)] = std::cos(two_pi * i / n);
    return c;
}

// Sample j of n of a cosine row: both forms are sum (-1)^k c_k cos(2 pi k j / n).
inline long double reference_sample(const window_entry& e, const std::vector<long double>& cosines,
                                    int n, int j)
{
    long double w = 0;
    for (int k = 0; k < e.terms; ++k) {
        const long long idx = static_cast<long long>(k) * j % n;
        const long double t = e.coef[k] * cosines[static_cast<size_t>(idx)];
        w += (k & 1) ? -t : t;
    }
    return w;
}

inline double coefficient_magnitude_sum(const window_entry& e)
{
    double s = 0;
    for (int k = 0; k < e.terms; ++k)
        s += std::fabs(e.coef[k]);
    return s;
}

#endif
