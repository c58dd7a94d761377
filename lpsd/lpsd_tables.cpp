#include "lpsd/lpsd_tables.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KOVREL_LPSD_TABLES_X86 1
#include <immintrin.h>
#endif

bool lpsd_segment_length(double L, int* n)
{
    long long len = 0, hop = 0, K = 0;
    if (!lpsd_segment_geometry(L, 0.0, 0, &len, &hop, &K) || len > INT_MAX)
        return false;
    *n = static_cast<int>(len);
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
    lpsd_tables_span(w, 0, n, omega, cosine, sine);
}

void lpsd_tables_range(const double* w, int i0, int i1, double omega, double* cosine, double* sine)
{
    lpsd_tables_span(w + i0, i0, i1, omega, cosine, sine);
}

namespace {

// `groups` groups of four entries of a block: each lane writes its entry
// and rotates by four steps, with the operations of the plain loop below
// in the same order (no FMA), so its entries are that loop's bit for bit.
// The window is read before either table is written (cosine may be w).
void table_groups_plain(double* c, double* s, double c4, double s4, const double* w, double* sb,
                        double* cb, long long groups)
{
    for (long long q = 0; q < 4 * groups; q += 4) {
        double wl[4];
        for (int l = 0; l < 4; ++l)
            wl[l] = w[q + l];
        for (int l = 0; l < 4; ++l) {
            sb[q + l] = wl[l] * s[l];
            cb[q + l] = wl[l] * c[l];
            const double cn = c[l] * c4 - s[l] * s4;
            s[l] = s[l] * c4 + c[l] * s4;
            c[l] = cn;
        }
    }
}

#ifdef KOVREL_LPSD_TABLES_X86
__attribute__((target("avx"))) void table_groups_avx(double* c, double* s, double c4, double s4,
                                                     const double* w, double* sb, double* cb,
                                                     long long groups)
{
    __m256d vc = _mm256_loadu_pd(c);
    __m256d vs = _mm256_loadu_pd(s);
    const __m256d k4 = _mm256_set1_pd(c4);
    const __m256d n4 = _mm256_set1_pd(s4);
    for (long long q = 0; q < 4 * groups; q += 4) {
        const __m256d wl = _mm256_loadu_pd(w + q);
        _mm256_storeu_pd(sb + q, _mm256_mul_pd(wl, vs));
        _mm256_storeu_pd(cb + q, _mm256_mul_pd(wl, vc));
        const __m256d cn = _mm256_sub_pd(_mm256_mul_pd(vc, k4), _mm256_mul_pd(vs, n4));
        vs = _mm256_add_pd(_mm256_mul_pd(vs, k4), _mm256_mul_pd(vc, n4));
        vc = cn;
    }
    _mm256_storeu_pd(c, vc);
    _mm256_storeu_pd(s, vs);
}

bool tables_have_avx()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return has;
}
#endif

void table_groups(double* c, double* s, double c4, double s4, const double* w, double* sb,
                  double* cb, long long groups)
{
#ifdef KOVREL_LPSD_TABLES_X86
    if (tables_have_avx()) {
        table_groups_avx(c, s, c4, s4, w, sb, cb, groups);
        return;
    }
#endif
    table_groups_plain(c, s, c4, s4, w, sb, cb, groups);
}

}  // namespace

void lpsd_tables_span(const double* w, long long i0, long long i1, double omega, double* cosine,
                      double* sine)
{
    // A rotation replaces two library calls per entry by four products.
    // Four interleaved rotations by 4 omega (entries i, i+1, i+2, i+3 of a
    // block) keep the chains short and let the compiler use vector lanes;
    // the rounding grows with the distance from the last seed, so the seeds
    // come every LPSD_RESEED entries of the absolute index, taken exactly as
    // the direct form takes them: an entry's value depends on its index
    // alone, not on where a span starts.
    constexpr int lanes = 4;
    static_assert(LPSD_RESEED % lanes == 0, "blocks hold whole lane groups");
    if (i1 <= i0)
        return;
    const double c1 = std::cos(omega);
    const double s1 = std::sin(omega);
    const double c4 = std::cos(lanes * omega);
    const double s4 = std::sin(lanes * omega);
    // Window and tables are read and written at i - i0: they hold the span only.
    const double* wv = w;
    for (long long b = i0 - i0 % LPSD_RESEED; b < i1; b += LPSD_RESEED) {
        const long long end = std::min<long long>(i1, b + LPSD_RESEED);
        const double t = static_cast<double>(b) * omega;
        double c[lanes];
        double s[lanes];
        c[0] = std::cos(t);
        s[0] = std::sin(t);
        for (int l = 1; l < lanes; ++l) {
            c[l] = c[l - 1] * c1 - s[l - 1] * s1;
            s[l] = s[l - 1] * c1 + c[l - 1] * s1;
        }
        long long i = b;
        if (i < i0) {
            // The span's first block: the rotations run unwritten up to the
            // group that holds i0, which is written from i0 on.
            for (; i + lanes <= i0; i += lanes)
                for (int l = 0; l < lanes; ++l) {
                    const double cn = c[l] * c4 - s[l] * s4;
                    s[l] = s[l] * c4 + c[l] * s4;
                    c[l] = cn;
                }
            if (i < i0) {
                const long long last = std::min<long long>(end, i + lanes);
                for (long long k = i0; k < last; ++k) {
                    const int l = static_cast<int>(k - i);
                    const double wk = wv[k - i0];
                    sine[k - i0] = wk * s[l];
                    cosine[k - i0] = wk * c[l];
                }
                if (i + lanes > end)
                    continue;
                for (int l = 0; l < lanes; ++l) {
                    const double cn = c[l] * c4 - s[l] * s4;
                    s[l] = s[l] * c4 + c[l] * s4;
                    c[l] = cn;
                }
                i += lanes;
            }
        }
        const double* wb = wv + (i - i0);
        double* sb = sine + (i - i0);
        double* cb = cosine + (i - i0);
        const long long count = end - i;
        table_groups(c, s, c4, s4, wb, sb, cb, count / lanes);
        long long q = count - count % lanes;
        for (int l = 0; q < count; ++q, ++l) {
            const double wi = wb[q];
            sb[q] = wi * s[l];
            cb[q] = wi * c[l];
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
double detrend_norm(long long n, int p)
{
    const double nd = static_cast<double>(n);
    if (p == 0)
        return nd;
    if (p == 1)
        return nd * (nd * nd - 1.0) / 12.0;
    return nd * (nd * nd - 1.0) * (nd * nd - 4.0) / 180.0;
}

double detrend_basis(long long n, int p, long long i)
{
    const double nd = static_cast<double>(n);
    const double t = static_cast<double>(i) - (nd - 1.0) / 2.0;
    return p == 0 ? 1.0 : (p == 1 ? t : t * t - (nd * nd - 1.0) / 12.0);
}

}  // namespace

void lpsd_detrend_project(long long n, int order, long long i0, long long i1,
                          const double* cosine, const double* sine, double* tc, double* ts)
{
    for (int p = 0; p <= order && p <= 2; ++p) {
        double c = 0.0;
        double s = 0.0;
        for (long long i = i0; i < i1; ++i) {
            const double q = detrend_basis(n, p, i);
            c += cosine[i - i0] * q;
            s += sine[i - i0] * q;
        }
        tc[p] += c;
        ts[p] += s;
    }
}

void lpsd_detrend_coefficients(long long n, int order, double* tc, double* ts)
{
    for (int p = 0; p <= order && p <= 2; ++p) {
        const double norm = detrend_norm(n, p);
        tc[p] = norm > 0.0 ? tc[p] / norm : 0.0;
        ts[p] = norm > 0.0 ? ts[p] / norm : 0.0;
    }
}

void lpsd_detrend_apply(long long n, int order, long long i0, long long i1, const double* tc,
                        const double* ts, double* cosine, double* sine)
{
    for (int p = 0; p <= order && p <= 2; ++p) {
        for (long long i = i0; i < i1; ++i) {
            const double q = detrend_basis(n, p, i);
            cosine[i - i0] -= q * tc[p];
            sine[i - i0] -= q * ts[p];
        }
    }
}
