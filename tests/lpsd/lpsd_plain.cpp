/*
 * Estimates the power at each frequency by averaging windowed, non-overlapping segments. The
 * window is chosen once; each frequency then builds its own window samples and tables, sums the
 * segments and scales the average into P, Pxx and enbw. Lengths are checked as the loop reaches
 * them, so a -1 can leave earlier frequencies already written.
 */
#include "tests/lpsd/lpsd_plain.h"

#include "windows/kaiser.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <cmath>
#include <vector>

int lpsd_plain(const double* x, int nx, const double* m, const double* L, int nf, int fs,
               int request, double level, double* P, double* Pxx, double* enbw)
{
    window_record rec = {};
    const int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (id < -9)
        return -1;
    const double pi = 3.141592653589793;
    for (int j = 0; j < nf; ++j) {
        const double rounded = std::floor(L[j] + 0.5);
        // The negated test also refuses a NaN length, for which both comparisons are false, and
        // the upper bound keeps the cast to int in range.
        if (!(rounded >= 1 && rounded < 2147483648.0))
            return -1;
        const int n = static_cast<int>(rounded);
        std::vector<double> w(n);
        double ws = 0;
        double ws2 = 0;
        for (int i = 0; i < n; ++i) {
            if (id == WINDOW_ID_KAISER) {
                const double a = rec.alpha * pi;
                const double u = 2.0 * i / n - 1;
                w[i] = bessel_i0(a * std::sqrt(1 - u * u)) / bessel_i0(a);
            } else {
                w[i] = window_row(id)->shape(i / static_cast<double>(n));
            }
            ws += w[i];
            ws2 += w[i] * w[i];
        }
        const double omega = (m[j] * 6.283185307179586) / L[j];
        std::vector<double> sine(n);
        std::vector<double> cosine(n);
        for (int i = 0; i < n; ++i) {
            sine[i] = w[i] * std::sin(i * omega);
            cosine[i] = w[i] * std::cos(i * omega);
        }
        // A segment longer than the data gives navg = 0; Q is then 0/0, so P and Pxx become NaN
        // while enbw stays finite.
        const int navg = nx / n;
        double total = 0;
        for (int k = 0; k < navg; ++k) {
            const double* seg = x + static_cast<long long>(k) * n;
            double re = 0;
            double im = 0;
            for (int i = 0; i < n; ++i) {
                re += seg[i] * cosine[i];
                im += seg[i] * sine[i];
            }
            const double a = std::sqrt(re * re + im * im);
            total += a * a;
        }
        const double Q = 2 * total / navg;
        enbw[j] = fs * ws2 / (ws * ws);
        P[j] = Q / (ws * ws);
        Pxx[j] = (Q / fs) / ws2;
    }
    return 0;
}
