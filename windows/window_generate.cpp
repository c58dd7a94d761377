#include "windows/window_generate.h"

#include "windows/kaiser.h"
#include "windows/kaiser_i0.h"

#include <cmath>
#include <cstdlib>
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

void add_run_sums(const double* w, int j0, int j1, double* ws, double* ws2)
{
    double s = *ws;
    double s2 = *ws2;
    for (int j = j0; j < j1; ++j) {
        s += w[j];
        s2 += w[j] * w[j];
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

void generate_row_span_direct(const window_entry* e, long long n, long long j0, long long j1,
                              double* w)
{
    const double dn = static_cast<double>(n);
    for (long long j = j0; j < j1; ++j)
        w[j - j0] = e->shape(static_cast<double>(j) / dn);
}

void generate_kaiser_span_direct(double alpha_pi, double norm, long long n, long long j0,
                                 long long j1, double* w)
{
    const double dn = static_cast<double>(n);
    for (long long j = j0; j < j1; ++j) {
        const double x = 2.0 * static_cast<double>(j) / dn - 1.0;
        w[j - j0] = bessel_i0(alpha_pi * std::sqrt(1.0 - x * x)) / norm;
    }
}

#if defined(__GNUC__)

// The fast generators. The cosine rows may differ from a direct per-term
// evaluation in the last bits: every sample stays within 4e-16 times the sum
// of the coefficients' magnitudes of the true cosine sum. The shape functions
// themselves round every k*theta (k up to 10, theta up to 2 pi), which for
// rows of several terms costs about that much; the table below reduces each
// angle exactly instead, so these rows come out nearer the true window than
// the shape functions do.
//
// GCC vector extensions, four lanes. Without FMA and with contraction off the
// result is the same on every x86-64, whichever clone runs.

// Every vector helper is always inlined into the cloned function that uses
// it, so no vector ever crosses a call boundary whose ABI the clones would
// disagree on.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// may_alias: the pass buffers are also read element by element as doubles.
typedef double vd __attribute__((vector_size(32), may_alias));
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

// Sine and cosine of x + y for 0 <= x <= pi/4 and y below half an ulp of
// x, each within about one ulp: no reduction, the table below brings every
// angle into that octant exactly, and y carries the angle's rounding.
KOVREL_INLINE vd kernel_sin4(const vd& x, const vd& y)
{
    const vd z = x * x;
    const vd z2 = z * z;
    // Estrin's scheme: the nested polynomial in a shallower chain.
    const vd ps = (splat(sin_c2) + z * splat(sin_c3)) +
                  z2 * ((splat(sin_c4) + z * splat(sin_c5)) + z2 * splat(sin_c6));
    // sin(x + y) = sin x + y cos x, cos x taken as 1 - z/2 for so small a y.
    return x + ((x * z) * (splat(sin_c1) + z * ps) + y * (splat(1.0) - splat(0.5) * z));
}

KOVREL_INLINE vd kernel_cos4(const vd& x, const vd& y)
{
    const vd z = x * x;
    const vd z2 = z * z;
    const vd z4 = z2 * z2;
    const vd pc = z * (((splat(cos_c1) + z * splat(cos_c2)) + z2 * (splat(cos_c3) + z * splat(cos_c4))) +
                       z4 * (splat(cos_c5) + z * splat(cos_c6)));
    const vd hz = splat(0.5) * z;
    const vd one_hz = splat(1.0) - hz;
    // cos(x + y) = cos x - y sin x, sin x taken as x.
    return one_hz + ((((splat(1.0) - one_hz) - hz) + z * pc) - x * y);
}

// pi/4 as a head and a tail.
constexpr double pio4_head = 7.85398163397448278999e-01;
constexpr double pio4_tail = 3.06161699786838301793e-17;

// One octant's run [lo, hi) of the table, r = a + s i; Octant picks the
// function and its sign (cos, sin, -sin, -cos for octants 0..3).
template <int Octant>
KOVREL_INLINE void cosine_octant(long long lo, long long hi, double a, double s, double d1,
                                 double d2, double* t)
{
    long long i = lo;
    for (;; i += lanes) {
        const vd iv = vd{0, 1, 2, 3} + splat(static_cast<double>(i));
        const vd r = splat(a) + splat(s) * iv;
        // The angle as a rounded x and what the rounding left, y (r d1 is
        // exact and the larger part, so the two-sum takes three operations).
        const vd head = r * splat(d1);
        const vd tail = r * splat(d2);
        const vd x = head + tail;
        const vd y = (head - x) + tail;
        vd v;
        if (Octant == 0)
            v = kernel_cos4(x, y);
        else if (Octant == 1)
            v = kernel_sin4(x, y);
        else if (Octant == 2)
            v = -kernel_sin4(x, y);
        else
            v = -kernel_cos4(x, y);
        if (hi - i < lanes) {
            for (long long l = 0; l < hi - i; ++l)
                t[i + l] = v[l];
            break;
        }
        std::memcpy(t + i, &v, sizeof v);
    }
}

// pi / (4n) as d1 + d2, d1 short enough that r * d1 is exact for every
// integer r <= n: 21 bits up to n = 2^32 (the split every table of an int
// length has), one bit fewer per doubling beyond, down to a power of two
// from 2^51 on. d1 * n is exact and within a factor two of pi/4, so the
// difference is exact too. Up to 2^43 d1 keeps 10 bits or more and the
// angle x + y stays far below an ulp of x off the true one; nearer 2^53 the
// rounding of r * d2 (half an ulp of x at worst) adds about an ulp.
void cosine_split(long long n, double* d1, double* d2)
{
    int bits = 21;
    for (long long top = 1LL << 32; bits > 1 && n >= top; top <<= 1)
        --bits;
    const double dn = static_cast<double>(n);
    int e2;
    const double m = std::frexp(pio4_head / dn, &e2);
    *d1 = std::ldexp(std::floor(std::ldexp(m, bits)), e2 - bits);
    *d2 = ((pio4_head - *d1 * dn) + pio4_tail) / dn;
}

// t[i] = cos(2 pi i / n) for i in [0, n/2] (the rest mirrors it), as near
// the true value as the kernels allow. Written as 2 pi i / n = (pi/4) (o +
// r/n) with the octant o and the integer r = 8i - o n exact, the angle left is
// r pi / (4n) (or (n - r) pi / (4n) in the odd octants, measured back from
// the octant's end) and lies in [0, pi/4]; r pi / (4n) = r d1 + r d2 (see
// cosine_split), the angle x + y to far below an ulp of x.
KOVREL_CLONES
void cosine_table(int n, double* t)
{
    double d1;
    double d2;
    cosine_split(n, &d1, &d2);
    const long long nn = n;
    const long long half = nn / 2;
    long long bound[5];
    for (int o = 0; o < 5; ++o) {
        // i in octant o: o n <= 8i < (o + 1) n, up to n/2.
        const long long b = (o * nn + 7) / 8;
        bound[o] = b < half + 1 ? b : half + 1;
    }
    // r as a + s i: 8i - o n in the even octants, (o + 1) n - 8i in the odd.
    if (bound[0] < bound[1])
        cosine_octant<0>(bound[0], bound[1], 0.0, 8.0, d1, d2, t);
    if (bound[1] < bound[2])
        cosine_octant<1>(bound[1], bound[2], static_cast<double>(2 * nn), -8.0, d1, d2, t);
    if (bound[2] < bound[3])
        cosine_octant<2>(bound[2], bound[3], static_cast<double>(-2 * nn), 8.0, d1, d2, t);
    if (bound[3] < bound[4])
        cosine_octant<3>(bound[3], bound[4], static_cast<double>(4 * nn), -8.0, d1, d2, t);
    // For even n, i = n/2 opens the fifth octant: cos pi.
    if (nn % 2 == 0)
        t[half] = -1.0;
}

// v[i] = v[n - i] for i in [lo, n), lo above n/2 (sources below lo):
// four at a time, reversed in lanes.
KOVREL_CLONES
void mirror_upper(double* v, long long lo, long long n)
{
    long long i = lo;
    for (; i + lanes <= n; i += lanes) {
        vd x;
        std::memcpy(&x, v + (n - i - (lanes - 1)), sizeof x);
        x = vd{x[3], x[2], x[1], x[0]};
        std::memcpy(v + i, &x, sizeof x);
    }
    for (; i < n; ++i)
        v[i] = v[n - i];
}

// w = sum over k of (-1)^k c_k cos(2 pi k j / n), both cosine forms, with
// every angle reduced exactly: term k reads the table at the distance of
// k j from the nearest multiple of n. That distance walks by k mod n from one
// j to the next and turns back at 0 and n/2, rarely enough that the turns are
// branches the processor predicts. The window is even about 0 and, for even
// n, its even and odd terms are even and odd about n/4, so one base j in
// [0, n/4] gives w(j) = E - O and w(n/2 - j) = E + O, E and O the sums of the
// even and the odd terms (for odd n, bases [0, n/2] give w(j)). Each base's
// values go to put(j, w(j), w(n/2 - j)).
template <int Terms, class Put>
KOVREL_INLINE void cosine_bases(const double* c, const double* t, int n, Put put)
{
    const int h = n / 2;
    const bool even = n % 2 == 0;
    const int last = even ? n / 4 : h;
    // Distance f and signed step s per term; |s| <= h, so one turn per step.
    int f[Terms];
    int s[Terms];
    for (int k = 0; k < Terms; ++k) {
        f[k] = 0;
        const int step = k % n;
        s[k] = step > h ? step - n : step;
    }
    for (int j = 0; j <= last; ++j) {
        // Smallest terms first (the coefficients fall with k): the running
        // sums grow as they go, and so do their roundings.
        double ev = 0;
        double od = 0;
#pragma GCC unroll 16
        for (int k = Terms - 1; k >= 1; --k) {
            const double v = c[k] * t[f[k]];
            if (k & 1)
                od += v;
            else
                ev += v;
            int g = f[k] + s[k];
            if (g > h) {
                g = n - g;
                s[k] = -s[k];
            } else if (g < 0) {
                g = -g;
                s[k] = -s[k];
            }
            f[k] = g;
        }
        ev += c[0];
        put(j, ev - od, ev + od);
    }
}

// Samples [j0, j1) only, from a table of its own.
template <int Terms>
void cosine_samples_range(const double* c, const double* t, int n, int j0, int j1, double* w)
{
    const int h = n / 2;
    const bool even = n % 2 == 0;
    auto in = [j0, j1](int j) { return j >= j0 && j < j1; };
    cosine_bases<Terms>(c, t, n, [&](int j, double wj, double wm) {
        if (in(j))
            w[j] = wj;
        if (j > 0 && in(n - j))
            w[n - j] = wj;
        if (even) {
            if (in(h - j))
                w[h - j] = wm;
            if (in(h + j))
                w[h + j] = wm;
        }
    });
}

// The whole window, with the table held in its own upper end: t = w + (n -
// h - 1) takes the h + 1 entries. The bases write the lower half, which
// meets the table only at w[h-1] and w[h] (t[0], t[1]; w[h] alone for odd
// n): those are written once nothing reads the table any more, and the
// upper half is mirrored from the lower at the end.
template <int Terms>
void cosine_samples_whole(const double* c, int n, double* w)
{
    const int h = n / 2;
    const bool even = n % 2 == 0;
    const int last = even ? n / 4 : h;
    double* t = w + (n - h - 1);
    cosine_table(n, t);
    double held[2][2] = {{0, 0}, {0, 0}};
    cosine_bases<Terms>(c, t, n, [&](int j, double wj, double wm) {
        if (j < 2 && j < last) {
            held[j][0] = wj;
            held[j][1] = wm;
            return;
        }
        w[j] = wj;
        if (even)
            w[h - j] = wm;
    });
    for (int j = 0; j < 2 && j < last; ++j) {
        w[j] = held[j][0];
        if (even)
            w[h - j] = held[j][1];
    }
    mirror_upper(w, h + 1, n);
}

struct cosine_samplers {
    void (*range)(const double*, const double*, int, int, int, double*);
    void (*whole)(const double*, int, double*);
};

#define KOVREL_SAMPLERS(k) {cosine_samples_range<k>, cosine_samples_whole<k>}
constexpr cosine_samplers cosine_by_terms[WINDOW_MAX_TERMS + 1] = {
    {nullptr, nullptr},  {nullptr, nullptr},  KOVREL_SAMPLERS(2),  KOVREL_SAMPLERS(3),
    KOVREL_SAMPLERS(4),  KOVREL_SAMPLERS(5),  KOVREL_SAMPLERS(6),  KOVREL_SAMPLERS(7),
    KOVREL_SAMPLERS(8),  KOVREL_SAMPLERS(9),  KOVREL_SAMPLERS(10), KOVREL_SAMPLERS(11),
};
#undef KOVREL_SAMPLERS

// The cosine rows: samples, then the sums in index order. False when a run
// short of the whole window cannot have its table; the caller then evaluates
// the shape functions.
bool cosine_row(const window_entry* e, int n, int j0, int j1, double* w, double* ws,
                double* ws2)
{
    const cosine_samplers& f = cosine_by_terms[e->terms];
    if (j0 == 0 && j1 == n) {
        f.whole(e->coef, n, w);
    } else {
        const size_t entries = static_cast<size_t>(n / 2) + 1;
        double* t = static_cast<double*>(std::malloc(entries * sizeof(double)));
        if (t == nullptr)
            return false;
        cosine_table(n, t);
        f.range(e->coef, t, n, j0, j1, w);
        std::free(t);
    }
    add_run_sums(w, j0, j1, ws, ws2);
    return true;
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

// Samples per pass: a block held in L1, so the long evaluations of
// neighbouring samples are short loops of independent iterations that the
// processor overlaps, and the serial chain of the sums runs beside them.
constexpr int pass_vectors = 64;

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

// Samples in the block that starts at b: a full pass, or what is left
// before j1. Stepping by it ends exactly at j1, so the index never passes
// j1 (a fixed step would overflow int for lengths near 2^31 - 1).
KOVREL_INLINE int block_length(long long b, long long j1)
{
    return j1 - b < pass_vectors * lanes ? static_cast<int>(j1 - b) : pass_vectors * lanes;
}

// Samples [j0, j1) into out[j - j0]; with Sums, added to *ws, *ws2 in index
// order.
template <bool Sums>
KOVREL_INLINE void kaiser_body(double alpha_pi, double norm, long long n, long long j0,
                               long long j1, double* out_base, double* ws, double* ws2)
{
    double s = Sums ? *ws : 0.0;
    double s2 = Sums ? *ws2 : 0.0;
    vd ax[pass_vectors], rs[pass_vectors], rl[pass_vectors], root[pass_vectors];
    vd ea[pass_vectors], eb[pass_vectors], out[pass_vectors];
    const vd dn = splat(static_cast<double>(n));
    for (long long b = j0; b < j1; b += block_length(b, j1)) {
        const int m = block_length(b, j1);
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
            if (Sums)
                add_sums(out[i], i == nv - 1 ? tail : lanes, &s, &s2);
        }
        std::memcpy(out_base + (b - j0), out, static_cast<size_t>(m) * sizeof(double));
    }
    if (Sums) {
        *ws = s;
        *ws2 = s2;
    }
}

KOVREL_CLONES
void kaiser_block(double alpha_pi, double norm, int n, int j0, int j1, double* w, double* ws,
                  double* ws2)
{
    kaiser_body<true>(alpha_pi, norm, n, j0, j1, w + j0, ws, ws2);
}

KOVREL_CLONES
void kaiser_span(double alpha_pi, double norm, long long n, long long j0, long long j1,
                 double* w)
{
    kaiser_body<false>(alpha_pi, norm, n, j0, j1, w, nullptr, nullptr);
}

// Welch, Bartlett and the constant row (value c0), four samples at a time
// with the shape functions' own operations: the same values bit for bit.
template <bool Sums>
KOVREL_INLINE void simple_body(int form, double c0, long long n, long long j0, long long j1,
                               double* out_base, double* ws, double* ws2)
{
    vd out[pass_vectors];
    double s = Sums ? *ws : 0.0;
    double s2 = Sums ? *ws2 : 0.0;
    const vd dn = splat(static_cast<double>(n));
    for (long long b = j0; b < j1; b += block_length(b, j1)) {
        const int m = block_length(b, j1);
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
            if (Sums)
                add_sums(out[i], i == nv - 1 ? tail : lanes, &s, &s2);
        }
        std::memcpy(out_base + (b - j0), out, static_cast<size_t>(m) * sizeof(double));
    }
    if (Sums) {
        *ws = s;
        *ws2 = s2;
    }
}

KOVREL_CLONES
void simple_block(int form, double c0, int n, int j0, int j1, double* w, double* ws,
                  double* ws2)
{
    simple_body<true>(form, c0, n, j0, j1, w + j0, ws, ws2);
}

KOVREL_CLONES
void simple_span(int form, double c0, long long n, long long j0, long long j1, double* w)
{
    simple_body<false>(form, c0, n, j0, j1, w, nullptr, nullptr);
}

// Samples of the cosine rows over any range at any length up to 2^53, with
// no table: every entry t[f] that the bases read is evaluated where it is
// needed, by the operations cosine_table applies to it (the octant's r,
// the split angle, the same kernel), so it has the table's bits. Which base
// and which of E - O, E + O give sample j is what cosine_samples_range
// writes last there.

// What the entries need: the angle split and the first entries of octants
// 1..3, as doubles (integers below 2^53, exact).
struct entry_plan {
    double d1, d2;
    double dn, two_n, four_n;
    double b1, b2, b3;
};

// Lengths from which four neighbouring lanes of any term lie in one octant
// whenever the first and the last do: an octant's stretch is about n/8
// entries, far above the at most 30 entries that the lanes span.
constexpr long long uniform_length = 1024;

entry_plan make_entry_plan(long long n)
{
    entry_plan p;
    cosine_split(n, &p.d1, &p.d2);
    p.dn = static_cast<double>(n);
    p.two_n = static_cast<double>(2 * n);
    p.four_n = static_cast<double>(4 * n);
    const long long half = n / 2;
    double* b[3] = {&p.b1, &p.b2, &p.b3};
    for (int o = 1; o <= 3; ++o) {
        // As cosine_table bounds its octants; o * n stays below 2^63.
        const long long v = (o * n + 7) / 8;
        *b[o - 1] = static_cast<double>(v < half + 1 ? v : half + 1);
    }
    return p;
}

typedef long long vm __attribute__((vector_size(32)));

// The entries of one octant o (its r = a + s f, kernel and sign), as
// cosine_octant computes them.
template <int Octant>
KOVREL_INLINE vd octant_entries4(const entry_plan& p, const vd& f)
{
    const double a = Octant == 0 ? 0.0 : Octant == 1 ? p.two_n : Octant == 2 ? -p.two_n : p.four_n;
    const double s = Octant % 2 == 0 ? 8.0 : -8.0;
    const vd r = splat(a) + splat(s) * f;
    const vd head = r * splat(p.d1);
    const vd tail = r * splat(p.d2);
    const vd x = head + tail;
    const vd y = (head - x) + tail;
    if (Octant == 0)
        return kernel_cos4(x, y);
    if (Octant == 1)
        return kernel_sin4(x, y);
    if (Octant == 2)
        return -kernel_sin4(x, y);
    return -kernel_cos4(x, y);
}

// t[f] for four entries f in [0, n/2], each lane in its own octant.
KOVREL_INLINE vd mixed_entries4(const entry_plan& p, const vd& f)
{
    const vm in1 = f >= splat(p.b1);
    const vm in2 = f >= splat(p.b2);
    const vm in3 = f >= splat(p.b3);
    // r = a + s f: 8f - o n in the even octants, (o + 1) n - 8f in the odd.
    const vd a = in3 ? splat(p.four_n) : (in2 ? -splat(p.two_n) : (in1 ? splat(p.two_n) : splat(0.0)));
    const vm odd = (in1 & ~in2) | in3;
    const vd s = odd ? splat(-8.0) : splat(8.0);
    const vd r = a + s * f;
    const vd head = r * splat(p.d1);
    const vd tail = r * splat(p.d2);
    const vd x = head + tail;
    const vd y = (head - x) + tail;
    const vm sine = in1 & ~in3;
    const vd v = sine ? kernel_sin4(x, y) : kernel_cos4(x, y);
    // For even n the entry n/2 lies in octant 3 with r = 0, where the kernel
    // gives -1 exactly: the value cosine_table sets there.
    return in2 ? -v : v;
}

KOVREL_INLINE int octant_of(const entry_plan& p, double f)
{
    return (f >= p.b1 ? 1 : 0) + (f >= p.b2 ? 1 : 0) + (f >= p.b3 ? 1 : 0);
}

// t[f] for four lanes whose r = k b mod n lie on an arc of at most
// 3 * (WINDOW_MAX_TERMS - 1) entries of the circle mod n. When every
// octant's stretch and its complement are longer than that arc (`uniform`),
// lanes whose first and last share an octant all lie in it, and one kernel
// serves the four.
KOVREL_INLINE vd table_entries4(const entry_plan& p, bool uniform, const vd& f)
{
    if (uniform) {
        const int o = octant_of(p, f[0]);
        if (o == octant_of(p, f[3])) {
            if (o == 0)
                return octant_entries4<0>(p, f);
            if (o == 1)
                return octant_entries4<1>(p, f);
            if (o == 2)
                return octant_entries4<2>(p, f);
            return octant_entries4<3>(p, f);
        }
    }
    return mixed_entries4(p, f);
}

// Samples j in [ja, jb) of one run of bases b = beta + sigma j into
// out[j - ja]: w = E - O, or E + O when plus. Term k reads the entry at the
// distance of k b from the nearest multiple of n, kept as k b mod n in
// doubles (exact: every value stays below 2^53) and stepped four samples
// at a time.
template <int Terms>
KOVREL_INLINE void cosine_run(const double* c, const entry_plan& p, long long n,
                              long long beta, int sigma, bool plus, long long ja, long long jb,
                              double* out)
{
    vd r[Terms];
    vd back[Terms];  // n less the step: r + step mod n is r - back, or that plus n
    for (int k = 1; k < Terms; ++k) {
        for (int l = 0; l < lanes; ++l) {
            const long long b = beta + sigma * (ja + l);
            long long q = (k * b) % n;
            r[k][l] = static_cast<double>(q < 0 ? q + n : q);
        }
        long long step = (static_cast<long long>(lanes) * k) % n;
        if (sigma < 0)
            step = (n - step) % n;
        back[k] = splat(static_cast<double>(n - step));
    }
    const vd dn = splat(p.dn);
    const bool uniform = n >= uniform_length;
    for (long long j = ja; j < jb; j += lanes) {
        vd ev = splat(0.0);
        vd od = splat(0.0);
#pragma GCC unroll 16
        for (int k = Terms - 1; k >= 1; --k) {
            const vd nr = dn - r[k];
            const vd f = r[k] < nr ? r[k] : nr;
            const vd v = splat(c[k]) * table_entries4(p, uniform, f);
            if (k & 1)
                od += v;
            else
                ev += v;
            const vd u = r[k] - back[k];
            r[k] = u < splat(0.0) ? u + dn : u;
        }
        ev += splat(c[0]);
        const vd w = plus ? ev + od : ev - od;
        if (jb - j >= lanes) {
            std::memcpy(out + (j - ja), &w, sizeof w);
        } else {
            for (long long l = 0; l < jb - j; ++l)
                out[j - ja + l] = w[l];
        }
    }
}

// The runs of bases over [0, n), each cut to [j0, j1). Even n, c = ceil(h/2):
// [0, c) b = j, E - O; [c, h] b = h - j, E + O; (h, n - c] b = j - h, E + O;
// (n - c, n) b = n - j, E - O. Odd n: [0, h] b = j; (h, n) b = n - j;
// E - O throughout.
template <int Terms>
KOVREL_INLINE void cosine_runs(const double* c, long long n, long long j0, long long j1,
                               double* w)
{
    const entry_plan p = make_entry_plan(n);
    const long long h = n / 2;
    struct run {
        long long start, end, beta;
        int sigma;
        bool plus;
    };
    run runs[4];
    int count = 0;
    if (n % 2 == 0) {
        const long long cut = (h + 1) / 2;
        runs[count++] = {0, cut, 0, 1, false};
        runs[count++] = {cut, h + 1, h, -1, true};
        runs[count++] = {h + 1, n - cut + 1, -h, 1, true};
        runs[count++] = {n - cut + 1, n, n, -1, false};
    } else {
        runs[count++] = {0, h + 1, 0, 1, false};
        runs[count++] = {h + 1, n, n, -1, false};
    }
    for (int i = 0; i < count; ++i) {
        const long long a = runs[i].start > j0 ? runs[i].start : j0;
        const long long b = runs[i].end < j1 ? runs[i].end : j1;
        if (a < b)
            cosine_run<Terms>(c, p, n, runs[i].beta, runs[i].sigma, runs[i].plus, a, b,
                              w + (a - j0));
    }
}

KOVREL_CLONES
void cosine_span(const window_entry* e, long long n, long long j0, long long j1, double* w)
{
    switch (e->terms) {
    case 2: cosine_runs<2>(e->coef, n, j0, j1, w); break;
    case 3: cosine_runs<3>(e->coef, n, j0, j1, w); break;
    case 4: cosine_runs<4>(e->coef, n, j0, j1, w); break;
    case 5: cosine_runs<5>(e->coef, n, j0, j1, w); break;
    case 6: cosine_runs<6>(e->coef, n, j0, j1, w); break;
    case 7: cosine_runs<7>(e->coef, n, j0, j1, w); break;
    case 8: cosine_runs<8>(e->coef, n, j0, j1, w); break;
    case 9: cosine_runs<9>(e->coef, n, j0, j1, w); break;
    case 10: cosine_runs<10>(e->coef, n, j0, j1, w); break;
    default: cosine_runs<11>(e->coef, n, j0, j1, w); break;
    }
}
static_assert(WINDOW_MAX_TERMS == 11, "one case per count of terms");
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
    if ((e->form == WINDOW_FORM_THETA || e->form == WINDOW_FORM_PHI) && e->terms >= 2 &&
        e->terms <= WINDOW_MAX_TERMS && cosine_row(e, n, j0, j1, w, ws, ws2))
        return;
    generate_row_direct(e, n, j0, j1, w, ws, ws2);
}

void generate_row_span(const window_entry* e, long long n, long long j0, long long j1, double* w)
{
    const bool constant = e->form == WINDOW_FORM_THETA && e->terms == 1;
    if (e->form == WINDOW_FORM_WELCH || e->form == WINDOW_FORM_BARTLETT || constant) {
        simple_span(e->form, e->coef[0], n, j0, j1, w);
        return;
    }
    if ((e->form == WINDOW_FORM_THETA || e->form == WINDOW_FORM_PHI) && e->terms >= 2 &&
        e->terms <= WINDOW_MAX_TERMS) {
        cosine_span(e, n, j0, j1, w);
        return;
    }
    generate_row_span_direct(e, n, j0, j1, w);
}

void generate_kaiser_span(double alpha_pi, double norm, long long n, long long j0, long long j1,
                          double* w)
{
    kaiser_span(alpha_pi, norm, n, j0, j1, w);
}

#else

void generate_row_span(const window_entry* e, long long n, long long j0, long long j1, double* w)
{
    generate_row_span_direct(e, n, j0, j1, w);
}

void generate_kaiser_span(double alpha_pi, double norm, long long n, long long j0, long long j1,
                          double* w)
{
    generate_kaiser_span_direct(alpha_pi, norm, n, j0, j1, w);
}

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
