#include "lpsd/lpsd_tables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

bool lpsd_segment_length(double L, int* n)
{
    const double v = std::floor(L + 0.5);
    // NaN fails both comparisons; the conversion below is then in range.
    if (!(v >= 1.0 && v < 2147483648.0))
        return false;
    *n = static_cast<int>(v);
    return true;
}

double lpsd_angle_step(double m, double L)
{
    return (m * LPSD_TWO_PI) / L;
}

void lpsd_tables_direct(const double* w, int n, double omega, double* cosine, double* sine)
{
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * omega;
        const double wi = w[i];
        sine[i] = wi * std::sin(t);
        cosine[i] = wi * std::cos(t);
    }
}

void lpsd_tables(const double* w, int n, double omega, double* cosine, double* sine)
{
    lpsd_tables_range(w, 0, n, omega, cosine, sine);
}

void lpsd_tables_range(const double* w, int i0_, int i1_, double omega, double* cosine, double* sine)
{
    // A rotation replaces two library calls per entry by four products.
    // Four interleaved rotations by 4 omega (entries i, i+1, i+2, i+3 of a
    // block) keep the chains short and let the compiler use vector lanes;
    // the rounding grows with the distance from the last seed, so the seeds
    // come every LPSD_RESEED entries, taken exactly as the direct form
    // takes them.
    constexpr int lanes = 4;
    static_assert(LPSD_RESEED % lanes == 0, "blocks hold whole lane groups");
    const double c1 = std::cos(omega);
    const double s1 = std::sin(omega);
    const double c4 = std::cos(lanes * omega);
    const double s4 = std::sin(lanes * omega);
    // Entries are written at i - i0_: the outputs hold the range only.
    const std::ptrdiff_t off = i0_;
    for (long long b = i0_; b < i1_; b += LPSD_RESEED) {
        const int i0 = static_cast<int>(b);
        const int i1 = static_cast<int>(std::min<long long>(i1_, b + LPSD_RESEED));
        const double t = static_cast<double>(i0) * omega;
        double c[lanes];
        double s[lanes];
        c[0] = std::cos(t);
        s[0] = std::sin(t);
        for (int l = 1; l < lanes; ++l) {
            c[l] = c[l - 1] * c1 - s[l - 1] * s1;
            s[l] = s[l - 1] * c1 + c[l - 1] * s1;
        }
        int i = i0;
        for (; i + lanes <= i1; i += lanes) {
            // The window is read before either table is written: the cosine
            // table may be the window itself.
            double wl[lanes];
            for (int l = 0; l < lanes; ++l)
                wl[l] = w[i + l];
            for (int l = 0; l < lanes; ++l) {
                sine[i + l - off] = wl[l] * s[l];
                cosine[i + l - off] = wl[l] * c[l];
                const double cn = c[l] * c4 - s[l] * s4;
                s[l] = s[l] * c4 + c[l] * s4;
                c[l] = cn;
            }
        }
        for (int l = 0; i < i1; ++i, ++l) {
            const double wi = w[i];
            sine[i - off] = wi * s[l];
            cosine[i - off] = wi * c[l];
        }
    }
}

void lpsd_detrend_tables(int n, int order, double* cosine, double* sine)
{
    // Polynomials in the centred index t = i - (n-1)/2: 1, t and
    // t^2 - (n^2-1)/12 are orthogonal over the segment, so their
    // projections come off one after the other. A degree the segment is too
    // short to carry (zero norm) is already covered by the lower ones.
    const double nd = static_cast<double>(n);
    const double centre = (nd - 1.0) / 2.0;
    const double c2 = (nd * nd - 1.0) / 12.0;
    const double norms[3] = {nd, nd * (nd * nd - 1.0) / 12.0,
                             nd * (nd * nd - 1.0) * (nd * nd - 4.0) / 180.0};
    for (int p = 0; p <= order && p <= 2; ++p) {
        if (!(norms[p] > 0.0))
            continue;
        double tc = 0.0;
        double ts = 0.0;
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) - centre;
            const double q = p == 0 ? 1.0 : (p == 1 ? t : t * t - c2);
            tc += cosine[i] * q;
            ts += sine[i] * q;
        }
        tc /= norms[p];
        ts /= norms[p];
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) - centre;
            const double q = p == 0 ? 1.0 : (p == 1 ? t : t * t - c2);
            cosine[i] -= q * tc;
            sine[i] -= q * ts;
        }
    }
}

namespace {

// Norm of the orthogonal polynomial of degree p over n entries (see below).
double detrend_norm(int n, int p)
{
    const double nd = static_cast<double>(n);
    if (p == 0)
        return nd;
    if (p == 1)
        return nd * (nd * nd - 1.0) / 12.0;
    return nd * (nd * nd - 1.0) * (nd * nd - 4.0) / 180.0;
}

double detrend_basis(int n, int p, long long i)
{
    const double nd = static_cast<double>(n);
    const double t = static_cast<double>(i) - (nd - 1.0) / 2.0;
    return p == 0 ? 1.0 : (p == 1 ? t : t * t - (nd * nd - 1.0) / 12.0);
}

}  // namespace

void lpsd_detrend_project(int n, int order, int i0, int i1, const double* cosine,
                          const double* sine, double* tc, double* ts)
{
    for (int p = 0; p <= order && p <= 2; ++p) {
        double c = 0.0;
        double s = 0.0;
        for (int i = i0; i < i1; ++i) {
            const double q = detrend_basis(n, p, i);
            c += cosine[i - i0] * q;
            s += sine[i - i0] * q;
        }
        tc[p] += c;
        ts[p] += s;
    }
}

void lpsd_detrend_coefficients(int n, int order, double* tc, double* ts)
{
    for (int p = 0; p <= order && p <= 2; ++p) {
        const double norm = detrend_norm(n, p);
        tc[p] = norm > 0.0 ? tc[p] / norm : 0.0;
        ts[p] = norm > 0.0 ? ts[p] / norm : 0.0;
    }
}

void lpsd_detrend_apply(int n, int order, int i0, int i1, const double* tc, const double* ts,
                        double* cosine, double* sine)
{
    for (int p = 0; p <= order && p <= 2; ++p) {
        for (int i = i0; i < i1; ++i) {
            const double q = detrend_basis(n, p, i);
            cosine[i - i0] -= q * tc[p];
            sine[i - i0] -= q * ts[p];
        }
    }
}
