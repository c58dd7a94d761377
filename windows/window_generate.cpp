#include "windows/window_generate.h"

#include "windows/kaiser.h"
#include "windows/kaiser_i0.h"

#include <cmath>
#include <cstring>

void generate_row_direct(const window_entry* e, int n, int j0, int j1, double* w, double* ws,
                         double* ws2)
{
    const double dn = static_cast<double>(n);
    double s = *ws;
    double s2 = *ws2;
    for (int j = j0; j < j1; ++j) {
        const double v = e->shape(static_cast<double>(j) / dn);
        w[j] = v;
        s += v;
        s2 += v * v;
    }
    *ws = s;
    *ws2 = s2;
}

void generate_kaiser_direct(double alpha_pi, double norm, int n, int j0, int j1, double* w,
                            double* ws, double* ws2)
{
    const double dn = static_cast<double>(n);
    double s = *ws;
    double s2 = *ws2;
    for (int j = j0; j < j1; ++j) {
        const double x = 2.0 * static_cast<double>(j) / dn - 1.0;
        const double v = bessel_i0(alpha_pi * std::sqrt(1.0 - x * x)) / norm;
        w[j] = v;
        s += v;
        s2 += v * v;
    }
    *ws = s;
    *ws2 = s2;
}

#if defined(__GNUC__)

// The fast generators. The allowed difference from the shape function is
// 4e-16 times the sum of the coefficients. With one cosine term that is a
// wide margin: per sample the angle is formed exactly as there (z = j/n,
// then z*2*pi), its cosine comes from a kernel within about one ulp of the
// library's, and the sample lands within a quarter of the tolerance (one
// ulp of the result). With several terms the shape function's own rounding
// (of every k*theta, every product and the running sum) reaches about the
// tolerance near the peak, so only an evaluation that rounds exactly as it
// does would pass; one-ulp differences in the cosines compound past it on
// rare samples, and those rows are not taken here.
//
// GCC vector extensions, four lanes. Without FMA and with contraction off the
// result is the same on every x86-64, whichever clone runs.

// Every vector helper is always inlined into the one cloned block loop, so
// no vector ever crosses a call boundary whose ABI the clones would disagree on.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// may_alias: the pass buffers are also read element by element as doubles.
typedef double vd __attribute__((vector_size(32), may_alias));
typedef long long vl __attribute__((vector_size(32)));
constexpr int lanes = 4;

#define KOVREL_INLINE inline __attribute__((always_inline))

// An AVX2 and a baseline x86-64 copy of each block loop, chosen at load time.
// Needs ifunc, so ELF targets only; elsewhere the baseline copy alone
// (KOVREL_NO_CLONES forces that, for the test of the baseline path).
#if defined(__x86_64__) && defined(__ELF__) && !defined(__clang__) && !defined(KOVREL_NO_CLONES)
#define KOVREL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KOVREL_CLONES
#endif

KOVREL_INLINE vd splat(double x) { return vd{x, x, x, x}; }

// Cody-Waite split of pi/2: the head has 33 bits, so q * head is exact for
// the small quotients here.
constexpr double pio2_head = 1.57079632673412561417e+00;
constexpr double pio2_tail = 6.07710050650619224932e-11;
constexpr double two_over_pi = 6.36619772367581382433e-01;
// Adding 1.5 * 2^52 rounds to an integer and leaves it in the low bits.
constexpr double round_shift = 6755399441055744.0;

// Minimax kernels on [-pi/4, pi/4], each below one ulp.
constexpr double sin_c1 = -1.66666666666666324348e-01;
constexpr double sin_c2 = 8.33333333332248946124e-03;
constexpr double sin_c3 = -1.98412698298579493134e-04;
constexpr double sin_c4 = 2.75573137070700676789e-06;
constexpr double sin_c5 = -2.50507602534068634195e-08;
constexpr double sin_c6 = 1.58969099521155010221e-10;
constexpr double cos_c1 = 4.16666666666666019037e-02;
constexpr double cos_c2 = -1.38888888888741095749e-03;
constexpr double cos_c3 = 2.48015872894767294178e-05;
constexpr double cos_c4 = -2.75573143513906633035e-07;
constexpr double cos_c5 = 2.08757232129817482790e-09;
constexpr double cos_c6 = -1.13596475577881948265e-11;

// Cosine of x for 0 <= x < 2 pi (q at most 4, so q * pio2_head is exact):
// within about one ulp of the library's cosine, which for a single cosine
// term keeps every sample several times inside the tolerance.
KOVREL_INLINE vd cos4(const vd& x)
{
    const vd t = x * splat(two_over_pi) + splat(round_shift);
    const vd q = t - splat(round_shift);
    vl qi;
    std::memcpy(&qi, &t, sizeof qi);
    const vd r = (x - q * splat(pio2_head)) - q * splat(pio2_tail);
    const vd z = r * r;
    // Estrin's scheme: the same polynomials as nested products, in a
    // shallower chain of dependent operations.
    const vd z2 = z * z;
    const vd z4 = z2 * z2;
    const vd ps = (splat(sin_c2) + z * splat(sin_c3)) +
                  z2 * ((splat(sin_c4) + z * splat(sin_c5)) + z2 * splat(sin_c6));
    const vd sr = r + (r * z) * (splat(sin_c1) + z * ps);
    const vd pc = z * (((splat(cos_c1) + z * splat(cos_c2)) + z2 * (splat(cos_c3) + z * splat(cos_c4))) +
                       z4 * (splat(cos_c5) + z * splat(cos_c6)));
    const vd hz = splat(0.5) * z;
    const vd one_hz = splat(1.0) - hz;
    const vd cr = one_hz + (((splat(1.0) - one_hz) - hz) + z * pc);
    // Quadrant q mod 4: cos x = c, -s, -c, s.
    const vl swap = (qi & 1) != 0;
    const vl neg = ((qi + 1) & 2) != 0;
    const vd c0 = swap ? sr : cr;
    return neg ? -c0 : c0;
}

// Adds the first `count` lanes of v to the sums, in lane order.
KOVREL_INLINE void add_sums(const vd& v, int count, double* s, double* s2)
{
    double a = *s;
    double a2 = *s2;
    for (int l = 0; l < count; ++l) {
        a += v[l];
        a2 += v[l] * v[l];
    }
    *s = a;
    *s2 = a2;
}

// Samples per pass: a block held in L1, so the cosine evaluations are short
// loops of independent iterations that the processor overlaps, and the
// serial chain of the sums runs beside them.
constexpr int pass_vectors = 64;

// w = c0 - c1 cos(a), a = (j/n) * 2 pi formed exactly as the shape functions
// form it; the cosine is within about one ulp of the library's (see cos4).
KOVREL_CLONES
void one_cosine_block(double c0, double c1, int n, int j0, int j1, double* w, double* ws,
                      double* ws2)
{
    double s = *ws;
    double s2 = *ws2;
    vd acc[pass_vectors];
    const vd dn = splat(static_cast<double>(n));
    for (int b = j0; b < j1; b += pass_vectors * lanes) {
        const int m = j1 - b < pass_vectors * lanes ? j1 - b : pass_vectors * lanes;
        const int nv = (m + lanes - 1) / lanes;
        // Lanes past j1 in the last vector are computed and dropped. The
        // sums' serial chain runs in the same loop, beside the independent
        // cosine evaluations.
        const int tail = m - (nv - 1) * lanes;  // valid lanes of the last vector
        vd jv = vd{0, 1, 2, 3} + splat(static_cast<double>(b));
        for (int i = 0; i < nv; ++i, jv += splat(static_cast<double>(lanes))) {
            const vd z = jv / dn;
            acc[i] = splat(c0) - splat(c1) * cos4(z * splat(6.283185307179586));
            add_sums(acc[i], i == nv - 1 ? tail : lanes, &s, &s2);
        }
        std::memcpy(w + b, acc, static_cast<size_t>(m) * sizeof(double));
    }
    *ws = s;
    *ws2 = s2;
}


// Kaiser samples four at a time. Every operation of the sample formula and
// of calc_i0 (kind 1) is the same and in the same order, so the samples are
// bit for bit those of the plain loop; only exp and the square roots are
// taken lane by lane from the library.
KOVREL_INLINE void i0_small_ratio4(const vd& ax, vd* r)
{
    const vd y = ax * ax;
    vd p = splat(i0_a[0]);
    for (int i = 1; i < 15; ++i)
        p = p * y + splat(i0_a[i]);
    const vd ys = y - splat(i0_shift);
    const vd q =
        ((((ys + splat(i0_b[0])) * ys + splat(i0_b[1])) * ys + splat(i0_b[2])) * ys +
         splat(i0_b[3])) * ys +
        splat(i0_b[4]);
    *r = p / q;
}

KOVREL_INLINE void i0_large_ratio4(const vd& ax, vd* r)
{
    const vd t = splat(1.0) / ax - splat(i0_inv_split);
    vd p = splat(i0_c[0]);
    for (int i = 1; i < 8; ++i)
        p = p * t + splat(i0_c[i]);
    vd q = t + splat(i0_d[0]);
    for (int i = 1; i < 7; ++i)
        q = q * t + splat(i0_d[i]);
    *r = p / q;
}

// Square roots, correctly rounded as std::sqrt is.
KOVREL_INLINE void sqrt4(const vd& x, vd* r)
{
#if defined(__SSE2__)
    typedef double v2 __attribute__((vector_size(16)));
    v2 lo = {x[0], x[1]};
    v2 hi = {x[2], x[3]};
    lo = __builtin_ia32_sqrtpd(lo);
    hi = __builtin_ia32_sqrtpd(hi);
    *r = vd{lo[0], lo[1], hi[0], hi[1]};
#else
    *r = vd{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
#endif
}

KOVREL_CLONES
void kaiser_block(double alpha_pi, double norm, int n, int j0, int j1, double* w, double* ws,
                  double* ws2)
{
    double s = *ws;
    double s2 = *ws2;
    // Passes over a block in L1, as for the cosine sums: the long polynomial
    // chains of neighbouring samples then overlap.
    vd ax[pass_vectors], rs[pass_vectors], rl[pass_vectors], root[pass_vectors];
    vd ea[pass_vectors], eb[pass_vectors], out[pass_vectors];
    const vd dn = splat(static_cast<double>(n));
    for (int b = j0; b < j1; b += pass_vectors * lanes) {
        const int m = j1 - b < pass_vectors * lanes ? j1 - b : pass_vectors * lanes;
        const int nv = (m + lanes - 1) / lanes;
        vd jv = vd{0, 1, 2, 3} + splat(static_cast<double>(b));
        for (int i = 0; i < nv; ++i, jv += splat(static_cast<double>(lanes))) {
            const vd x = splat(2.0) * jv / dn - splat(1.0);
            vd s;
            sqrt4(splat(1.0) - x * x, &s);
            const vd a = splat(alpha_pi) * s;
            ax[i] = a < 0 ? -a : a;
        }
        for (int i = 0; i < nv; ++i)
            i0_small_ratio4(ax[i], &rs[i]);
        const double* arg = reinterpret_cast<const double*>(ax);
        bool large = false;
        for (int l = 0; l < m; ++l)
            large = large || !(arg[l] < i0_split);
        if (large) {
            double* pa = reinterpret_cast<double*>(ea);
            double* pb = reinterpret_cast<double*>(eb);
            for (int l = 0; l < nv * lanes; ++l) {
                const double xa = arg[l];
                pa[l] = 0;
                pb[l] = 1;
                if (!(xa < i0_split) && !(xa > i0_xmax)) {
                    if (xa <= i0_xmax - i0_split) {
                        pa[l] = std::exp(xa);
                    } else {
                        pa[l] = std::exp(xa - i0_exp_split);
                        pb[l] = i0_exp_factor;
                    }
                }
            }
            for (int i = 0; i < nv; ++i) {
                i0_large_ratio4(ax[i], &rl[i]);
                sqrt4(ax[i], &root[i]);
                rl[i] = ((rl[i] * ea[i] - splat(i0_c[0]) * ea[i]) / root[i]) * eb[i];
            }
        }
        const double* small = reinterpret_cast<const double*>(rs);
        const double* big = reinterpret_cast<const double*>(rl);
        double* v = reinterpret_cast<double*>(out);
        for (int l = 0; l < nv * lanes; ++l) {
            const double xa = arg[l];
            if (std::isnan(xa))
                v[l] = xa;
            else if (xa < i0_tiny)
                v[l] = 1;
            else if (xa < i0_split)
                v[l] = small[l];
            else if (xa > i0_xmax)
                v[l] = i0_overflow;
            else
                v[l] = big[l];
        }
        const int tail = m - (nv - 1) * lanes;
        for (int i = 0; i < nv; ++i) {
            out[i] = out[i] / splat(norm);
            add_sums(out[i], i == nv - 1 ? tail : lanes, &s, &s2);
        }
        std::memcpy(w + b, out, static_cast<size_t>(m) * sizeof(double));
    }
    *ws = s;
    *ws2 = s2;
}

// Welch, Bartlett and the constant row (value c0), four samples at a time
// with the shape functions' own operations: the same values bit for bit.
KOVREL_CLONES
void simple_block(int form, double c0, int n, int j0, int j1, double* w, double* ws,
                  double* ws2)
{
    vd out[pass_vectors];
    double s = *ws;
    double s2 = *ws2;
    const vd dn = splat(static_cast<double>(n));
    for (int b = j0; b < j1; b += pass_vectors * lanes) {
        const int m = j1 - b < pass_vectors * lanes ? j1 - b : pass_vectors * lanes;
        const int nv = (m + lanes - 1) / lanes;
        const int tail = m - (nv - 1) * lanes;
        vd jv = vd{0, 1, 2, 3} + splat(static_cast<double>(b));
        for (int i = 0; i < nv; ++i, jv += splat(static_cast<double>(lanes))) {
            const vd z = jv / dn;
            if (form == WINDOW_FORM_WELCH) {
                const vd u = splat(2.0) * z - splat(1.0);
                out[i] = splat(1.0) - u * u;
            } else if (form == WINDOW_FORM_THETA) {
                out[i] = splat(c0);
            } else {
                const vd u = splat(2.0) * z;
                out[i] = u <= splat(1.0) ? u : splat(2.0) - u;
            }
            add_sums(out[i], i == nv - 1 ? tail : lanes, &s, &s2);
        }
        std::memcpy(w + b, out, static_cast<size_t>(m) * sizeof(double));
    }
    *ws = s;
    *ws2 = s2;
}

}  // namespace

void generate_kaiser(double alpha_pi, double norm, int n, int j0, int j1, double* w, double* ws,
                     double* ws2)
{
    kaiser_block(alpha_pi, norm, n, j0, j1, w, ws, ws2);
}

void generate_row(const window_entry* e, int n, int j0, int j1, double* w, double* ws,
                  double* ws2)
{
    const bool constant = e->form == WINDOW_FORM_THETA && e->terms == 1;
    if (e->form == WINDOW_FORM_WELCH || e->form == WINDOW_FORM_BARTLETT || constant) {
        simple_block(e->form, e->coef[0], n, j0, j1, w, ws, ws2);
        return;
    }
    // Rows of several cosine terms take the shape function itself (see the
    // top of this section): the kernel's one-ulp differences compound to
    // 1.4 times the tolerance on rare samples (found by scanning lengths up
    // to 2^20, and by the window fuzzer for FTHP).
    if (e->form != WINDOW_FORM_THETA || e->terms != 2) {
        generate_row_direct(e, n, j0, j1, w, ws, ws2);
        return;
    }
    one_cosine_block(e->coef[0], e->coef[1], n, j0, j1, w, ws, ws2);
}

#else

void generate_row(const window_entry* e, int n, int j0, int j1, double* w, double* ws,
                  double* ws2)
{
    generate_row_direct(e, n, j0, j1, w, ws, ws2);
}

void generate_kaiser(double alpha_pi, double norm, int n, int j0, int j1, double* w, double* ws,
                     double* ws2)
{
    generate_kaiser_direct(alpha_pi, norm, n, j0, j1, w, ws, ws2);
}

#endif
