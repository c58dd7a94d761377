#include "windows/window_generate.h"

#include "windows/kaiser.h"

#include <cmath>

void generate_row(const window_entry* e, int n, int j0, int j1, double* w)
{
    const double dn = static_cast<double>(n);
    for (int j = j0; j < j1; ++j)
        w[j] = e->shape(static_cast<double>(j) / dn);
}

void generate_kaiser(double alpha_pi, double norm, int n, int j0, int j1, double* w)
{
    const double dn = static_cast<double>(n);
    for (int j = j0; j < j1; ++j) {
        const double x = 2.0 * static_cast<double>(j) / dn - 1.0;
        w[j] = bessel_i0(alpha_pi * std::sqrt(1.0 - x * x)) / norm;
    }
}
