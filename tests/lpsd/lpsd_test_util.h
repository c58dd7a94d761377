// Small helpers shared by the LPSD engine tests.
#ifndef KOVREL_LPSD_TEST_UTIL_H
#define KOVREL_LPSD_TEST_UTIL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// The bit pattern of a double, to compare results bit for bit (NaN too).
inline std::uint64_t bits(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

inline std::vector<double> white_noise(int n, double sigma, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> d(0.0, sigma);
    std::vector<double> v(n);
    for (double& e : v)
        e = d(gen);
    return v;
}

// The benchmark's frequency plan, shrunk to nf frequencies: log-spaced from
// 10/nx to 0.45 with resolution max(f g, 100/nx); L = 1/r, m = f/r.
inline void lpsd_test_plan(int nx, int nf, std::vector<double>* m, std::vector<double>* L)
{
    m->resize(nf);
    L->resize(nf);
    const double fmin = 10.0 / nx;
    const double fmax = 0.45;
    const double g = std::pow(fmax / fmin, 1.0 / (nf - 1)) - 1;
    for (int j = 0; j < nf; ++j) {
        const double f = fmin * std::pow(fmax / fmin, static_cast<double>(j) / (nf - 1));
        const double r = std::max(f * g, 100.0 / nx);
        (*L)[j] = 1 / r;
        (*m)[j] = f / r;
    }
}

#endif
