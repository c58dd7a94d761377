/*
 * Computes cross-spectral matrices straight from the definition, with no FFT and no shared work
 * between frequencies. For each entry of L it cuts every channel into overlapping segments,
 * optionally takes out a polynomial trend, applies the window and sums a single Fourier term per
 * segment. The products of two channels' terms are then combined over the segments by mean or by
 * bias-corrected median. Window sums and an effective number of averages go into the result beside
 * each matrix, which is not scaled by them.
 */
#include "tests/lpsd/lpsd_cross_plain.h"

#include "windows/window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Least-squares polynomial of degree `order` through y (raw index powers,
// normal equations solved in long double), subtracted in place.
static void remove_polynomial(std::vector<double>* y, int order)
{
    // q is the number of coefficients, held to n so that the system can be solved: one sample gets
    // only a constant. The arrays limit order to 2.
    const int n = static_cast<int>(y->size());
    const int q = std::min(order, n - 1) + 1;
    long double A[3][4] = {};
    for (int i = 0; i < n; ++i) {
        long double p[3] = {1.0L, static_cast<long double>(i),
                            static_cast<long double>(i) * i};
        for (int r = 0; r < q; ++r) {
            for (int c = 0; c < q; ++c)
                A[r][c] += p[r] * p[c];
            A[r][q] += p[r] * (*y)[i];
        }
    }
    // Elimination without row exchanges is enough, because the normal matrix is positive definite
    // when q <= n. Column q carries the right-hand side along.
    for (int c = 0; c < q; ++c) {
        for (int r = c + 1; r < q; ++r) {
            const long double f = A[r][c] / A[c][c];
            for (int k = c; k <= q; ++k)
                A[r][k] -= f * A[c][k];
        }
    }
    // Coefficients from q up stay zero, so the subtraction below serves every order.
    long double coef[3] = {};
    for (int r = q - 1; r >= 0; --r) {
        long double s = A[r][q];
        for (int k = r + 1; k < q; ++k)
            s -= A[r][k] * coef[k];
        coef[r] = s / A[r][r];
    }
    for (int i = 0; i < n; ++i) {
        const long double t = i;
        (*y)[i] = static_cast<double>((*y)[i] - (coef[0] + coef[1] * t + coef[2] * t * t));
    }
}

// Sorts its own copy, so the caller's order is kept. v must not be empty. {4, 1, 3, 2} gives 2.5.
static double middle(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t K = v.size();
    return K % 2 ? v[K / 2] : (v[K / 2 - 1] + v[K / 2]) / 2.0;
}

// Channel c of x starts at x[c * nx]. A failure returns -1; one at a later frequency leaves the
// earlier results in r.
int lpsd_cross_plain(const double* x, int nx, int C, const double* m, const double* L, int nf,
                     int request, double level, double olap, int order, bool median,
                     cross_plain_result* r)
{
    window_record rec = {};
    const int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (id == SET_WINDOW_FAILED)
        return -1;
    *r = cross_plain_result{};
    for (int j = 0; j < nf; ++j) {
        const double rounded = std::floor(L[j] + 0.5);
        // Written as a negation so that NaN is refused too, before the cast to int.
        if (!(rounded >= 1 && rounded < 2147483648.0))
            return -1;
        const int n = static_cast<int>(rounded);
        // The hop is at least one sample, even at full overlap. For nx = 1000, n = 400 and olap =
        // 0.5, D is 200 and K is 600 / 200 + 1 = 4.
        const long long D = std::max(1.0, std::round((1 - olap) * n));
        const long long K = nx >= n ? (nx - n) / D + 1 : 0;
        rec.nfft = n;
        rec.win = nullptr;
        if (makewin(&rec, 0, id) != 0)
            return -1;
        const std::vector<double> w(rec.win, rec.win + n);
        std::free(rec.win);
        rec.win = nullptr;
        // Sums the squared window correlation at each multiple of the hop, weighted by the share
        // of segment pairs that far apart. Without overlap it stays 0 and keff equals K.
        double sum = 0;
        // rho(t) = 0 for t >= n.
        for (long long s = 1; s < K && s * D < n; ++s) {
            double c = 0;
            for (long long i = 0; i + s * D < n; ++i)
                c += w[i] * w[i + s * D];
            const double rho = c / rec.ws2;
            sum += (1.0 - static_cast<double>(s) / K) * rho * rho;
        }
        // Divides by the unrounded L, so the frequency is not shifted by rounding n.
        const double omega = (m[j] * 6.283185307179586) / L[j];
        // X[c][k]
        std::vector<std::vector<std::complex<double>>> X(C);
        for (int c = 0; c < C; ++c) {
            for (long long k = 0; k < K; ++k) {
                std::vector<double> y(x + c * static_cast<long long>(nx) + k * D,
                                      x + c * static_cast<long long>(nx) + k * D + n);
                if (order >= 0)
                    remove_polynomial(&y, order);
                double re = 0;
                double im = 0;
                for (int i = 0; i < n; ++i) {
                    re += w[i] * y[i] * std::cos(i * omega);
                    im -= w[i] * y[i] * std::sin(i * omega);
                }
                X[c].push_back({re, im});
            }
        }
        std::vector<std::complex<double>> S(static_cast<size_t>(C) * C);
        for (int b = 0; b < C; ++b) {
            for (int a = 0; a < C; ++a) {
                std::vector<double> pr, pi;
                for (long long k = 0; k < K; ++k) {
                    const std::complex<double> p = X[a][k] * std::conj(X[b][k]);
                    // The diagonal takes the squared magnitude, so its imaginary part is exactly
                    // zero.
                    pr.push_back(a == b ? std::norm(X[a][k]) : p.real());
                    pi.push_back(a == b ? 0.0 : p.imag());
                }
                std::complex<double> v;
                if (K == 0) {
                    v = {NAN, 0.0};
                } else if (median) {
                    // Partial sum of 1 - 1/2 + 1/3 - ..., the median's ratio to the mean for
                    // exponential values. K = 3 gives 0.8333; K = 1 and 2 give 1.
                    double bias = 1;
                    for (long long i = 1; i <= (K - 1) / 2; ++i)
                        bias += 1.0 / (2 * i + 1) - 1.0 / (2 * i);
                    v = {middle(pr) / bias, middle(pi) / bias};
                } else {
                    double sr = 0, si = 0;
                    for (long long k = 0; k < K; ++k) {
                        sr += pr[k];
                        si += pi[k];
                    }
                    v = {sr / K, si / K};
                }
                S[a + static_cast<size_t>(C) * b] = v;
            }
        }
        r->n.push_back(n);
        r->hop.push_back(D);
        r->K.push_back(K);
        r->keff.push_back(K > 0 ? K / (1 + 2 * sum) : 0.0);
        r->ws.push_back(rec.ws);
        r->ws2.push_back(rec.ws2);
        r->S.push_back(S);
    }
    return 0;
}
