#include "windows/window_generate.h"

#include "windows/kaiser.h"

#include <cmath>
#include <cstring>

void generate_row_direct(const window_entry* e, int n, int j0, int j1, double* w)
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

#if defined(__GNUC__)

// The fast cosine sums. The shape function rounds at every step, and its
// own rounding reaches about the allowed difference (4e-16 times the sum of
// the coefficients) near the peak, so a more exact evaluation would not do:
// the fast path has to round as the shape function does. Per sample the
// angle a is formed exactly as there (z = j/n, then z*2*pi or (2z - 1)*pi);
// the terms with a coefficient of 0.01 or more take the cosine of the same
// argument fl(k*a) from a sine/cosine kernel good to about half an ulp, so
// their values mostly agree bit for bit; the small terms follow by rotation
// from the last of those, corrected by the exact rounding error of fl(k*a)
// (cos(x - e) = cos x + e sin x to first order, e < 1e-14). The terms are
// added in the shape function's order.
//
// GCC vector extensions, four lanes. Without FMA and with contraction off the
// result is the same on every x86-64, whichever clone runs.

// Every vector helper is always inlined into the one cloned block loop, so
// no vector ever crosses a call boundary whose ABI the clones would disagree on.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef double vd __attribute__((vector_size(32)));
typedef long long vl __attribute__((vector_size(32)));
constexpr int lanes = 4;

#define KOVREL_INLINE inline __attribute__((always_inline))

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

// Veltkamp's splitter for 53-bit doubles.
constexpr double split_factor = 134217729.0;

// Sine and cosine of x, |x| <= 2*pi.
KOVREL_INLINE void sincos4(const vd& x, vd* s, vd* c)
{
    const vd t = x * splat(two_over_pi) + splat(round_shift);
    const vd q = t - splat(round_shift);
    vl qi;
    std::memcpy(&qi, &t, sizeof qi);
    // r + y = x - q*pi/2 to about 2^-100: x - q*head is exact, and the
    // rounding of the tail's subtraction is kept in y.
    const vd hi = x - q * splat(pio2_head);
    const vd qt = q * splat(pio2_tail);
    const vd r = hi - qt;
    const vd y = (hi - r) - qt;
    const vd z = r * r;
    const vd v = z * r;
    const vd ps = splat(sin_c2) +
                  z * (splat(sin_c3) + z * (splat(sin_c4) + z * (splat(sin_c5) + z * splat(sin_c6))));
    const vd sr = r - ((z * (splat(0.5) * y - v * ps) - y) - v * splat(sin_c1));
    const vd pc =
        z * (splat(cos_c1) +
             z * (splat(cos_c2) +
                  z * (splat(cos_c3) + z * (splat(cos_c4) + z * (splat(cos_c5) + z * splat(cos_c6))))));
    const vd hz = splat(0.5) * z;
    const vd one_hz = splat(1.0) - hz;
    const vd cr = one_hz + (((splat(1.0) - one_hz) - hz) + (z * pc - r * y));
    // Quadrant q mod 4: (sin, cos) = (s, c), (c, -s), (-s, -c), (-c, s).
    const vl swap = (qi & 1) != 0;
    const vl neg_s = (qi & 2) != 0;
    const vl neg_c = ((qi + 1) & 2) != 0;
    const vd s0 = swap ? cr : sr;
    const vd c0 = swap ? sr : cr;
    *s = neg_s ? -s0 : s0;
    *c = neg_c ? -c0 : c0;
}

struct cosine_plan {
    int terms;
    int direct;              // terms 1..direct take their own sine and cosine
    bool alternate;          // THETA rows: minus for odd k
    bool phi;                // angle (2z - 1)*pi instead of z*2*pi
    double coef[WINDOW_MAX_TERMS];
    bool correct[WINDOW_MAX_TERMS];  // term k needs the argument-rounding fix
};

// Terms whose coefficient reaches this take their own kernel evaluation;
// below it the few ulps a rotation step adds are far inside the tolerance.
constexpr double direct_coef = 0.01;

cosine_plan make_plan(const window_entry* e)
{
    cosine_plan p{};
    p.terms = e->terms;
    p.alternate = e->form == WINDOW_FORM_THETA;
    p.phi = e->form == WINDOW_FORM_PHI;
    p.direct = 1;
    const double max_angle = p.phi ? 3.141592653589793 : 6.283185307179586;
    for (int k = 0; k < p.terms; ++k) {
        p.coef[k] = e->coef[k];
        if (k > 1 && k == p.direct + 1 && e->coef[k] >= direct_coef)
            p.direct = k;
        // fl(k*a) is exact for k a power of two; otherwise its error is at
        // most half an ulp of k*max_angle, which times c_k is what the term
        // can be off. Below 2^-62 that is far under any tolerance.
        const bool power_of_two = (k & (k - 1)) == 0;
        const double bound = e->coef[k] * (k * max_angle) * 0x1p-53;
        p.correct[k] = !power_of_two && bound > 0x1p-62;
    }
    return p;
}

// *out = sum of the terms for four samples with angle a.
KOVREL_INLINE void cosine_sum4(const cosine_plan& p, const vd& a, vd* out)
{
    vd w = splat(p.coef[0]);
    if (p.terms < 2) {
        *out = w;
        return;
    }
    vd s1, c1;
    sincos4(a, &s1, &c1);
    const vd t = a * splat(split_factor);
    const vd a_hi = t - (t - a);
    const vd a_lo = a - a_hi;
    vd ck = c1;
    vd sk = s1;
    vd base_err = splat(0.0);  // k*a - (argument of ck, sk) for the direct base
    for (int k = 1; k < p.terms; ++k) {
        const vd dk = splat(static_cast<double>(k));
        vd ct;
        if (k <= p.direct) {
            // The shape function's own argument fl(k*a): no correction.
            if (k > 1)
                sincos4(dk * a, &sk, &ck);
            ct = ck;
            if (k == p.direct && p.correct[k]) {
                const vd prod = dk * a;
                base_err = (dk * a_hi - prod) + dk * a_lo;
            }
        } else {
            const vd cn = ck * c1 - sk * s1;
            sk = sk * c1 + ck * s1;
            ck = cn;
            ct = ck;
            if (p.correct[k]) {
                const vd prod = dk * a;
                const vd err = (dk * a_hi - prod) + dk * a_lo;  // k*a - fl(k*a), exact
                ct = ck - (base_err - err) * sk;
            }
        }
        const vd term = splat(p.coef[k]) * ct;
        w = (p.alternate && (k & 1)) ? w - term : w + term;
    }
    *out = w;
}

#if defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void cosine_block(const cosine_plan& p, int n, int j0, int j1, double* w)
{
    const vd dn = splat(static_cast<double>(n));
    const vd step = splat(static_cast<double>(lanes));
    vd jv = vd{0, 1, 2, 3} + splat(static_cast<double>(j0));
    int j = j0;
    for (; j + lanes <= j1; j += lanes, jv += step) {
        const vd z = jv / dn;
        const vd a = p.phi ? (splat(2.0) * z - splat(1.0)) * splat(3.141592653589793)
                           : z * splat(6.283185307179586);
        vd v;
        cosine_sum4(p, a, &v);
        std::memcpy(w + j, &v, sizeof v);
    }
    if (j < j1) {
        const vd z = jv / dn;
        const vd a = p.phi ? (splat(2.0) * z - splat(1.0)) * splat(3.141592653589793)
                           : z * splat(6.283185307179586);
        vd v;
        cosine_sum4(p, a, &v);
        std::memcpy(w + j, &v, static_cast<size_t>(j1 - j) * sizeof(double));
    }
}

}  // namespace

void generate_row(const window_entry* e, int n, int j0, int j1, double* w)
{
    if (e->fast == 0 || e->form == WINDOW_FORM_SHAPE) {
        generate_row_direct(e, n, j0, j1, w);
        return;
    }
    const cosine_plan p = make_plan(e);
    cosine_block(p, n, j0, j1, w);
}

#else

void generate_row(const window_entry* e, int n, int j0, int j1, double* w)
{
    generate_row_direct(e, n, j0, j1, w);
}

#endif
