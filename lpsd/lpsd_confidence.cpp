#include "lpsd/lpsd_confidence.h"

#include "lpsd/lpsd_options.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;
// Relative accuracy the series and fractions stop at.
constexpr double eps = 1e-16;
// Most terms the coherence's mixture is summed over; past that the law is
// so near its normal limit that Fisher's z describes it.
constexpr long long most_terms = 200000;

// The normal law's p quantile (Acklam's rational approximation, then a
// Newton step on erfc to full precision).
double normal_quantile(double p)
{
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                               2.445134137142996e+00, 3.754408661907416e+00};
    const double lowest = 0.02425;
    double x;
    if (p < lowest) {
        const double q = std::sqrt(-2 * std::log(p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else if (p <= 1 - lowest) {
        const double q = p - 0.5;
        const double r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    } else {
        const double q = std::sqrt(-2 * std::log1p(-p));
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    // Halley's step on Phi(x) - p, Phi(x) = erfc(-x / sqrt 2) / 2.
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2 * pi) * std::exp(x * x / 2);
    return x - u / (1 + x * u / 2);
}

// x^a e^-x / Gamma(a), the factor both of P's expansions carry. For a
// large a the exponent a log x - x - log Gamma(a) cancels to a small
// number: Stirling's series and log1p keep it accurate there.
double gamma_factor(double a, double x)
{
    if (a < 30)
        return std::exp(-x + a * std::log(x) - std::lgamma(a));
    const double t = (x - a) / a;
    const double inv = 1 / a;
    const double inv2 = inv * inv;
    const double stirling =
        inv * (1.0 / 12 - inv2 * (1.0 / 360 - inv2 * (1.0 / 1260 - inv2 / 1680)));
    return std::exp(a * (std::log1p(t) - t) - stirling) * std::sqrt(a / (2 * pi));
}

// P(a, x) by its series, for x < a + 1.
double gamma_series(double a, double x)
{
    double term = 1.0 / a;
    double sum = term;
    for (int k = 1; k < 1000000; ++k) {
        term *= x / (a + k);
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * eps)
            break;
    }
    return sum * gamma_factor(a, x);
}

// Q(a, x) = 1 - P(a, x) by its continued fraction (modified Lentz), for
// x >= a + 1.
double gamma_fraction(double a, double x)
{
    const double tiny = 1e-300;
    double b = x + 1 - a;
    double c = 1 / tiny;
    double d = 1 / b;
    double h = d;
    for (int k = 1; k < 1000000; ++k) {
        const double an = -k * (k - a);
        b += 2;
        d = an * d + b;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1) < eps)
            break;
    }
    return gamma_factor(a, x) * h;
}

// P and Q together, each from the side that keeps it accurate.
void gamma_pq(double a, double x, double* P, double* Q)
{
    if (x <= 0) {
        *P = 0;
        *Q = 1;
    } else if (x < a + 1) {
        *P = gamma_series(a, x);
        *Q = 1 - *P;
    } else {
        *Q = gamma_fraction(a, x);
        *P = 1 - *Q;
    }
}

// Fisher's z limits of a coherence of n averages: atanh(sqrt(c)) is near
// normal with mean atanh(sqrt(g2)) + 1 / (2 (n - 1)) and variance
// 1 / (2 (n - 1)).
void fisher_limits(double c, double n, double level, double* lo, double* hi)
{
    const double z = std::atanh(std::sqrt(std::min(c, 1.0 - 1e-16)));
    const double s = 1.0 / std::sqrt(2 * (n - 1));
    const double q = normal_quantile(0.5 + level / 2);
    const double centre = z - 1.0 / (2 * (n - 1));
    const double zl = std::max(0.0, centre - q * s);
    const double zh = std::max(0.0, centre + q * s);
    *lo = std::tanh(zl) * std::tanh(zl);
    *hi = std::tanh(zh) * std::tanh(zh);
}

// The mixture's terms, j = 0, 1, ...: weight w_j of the negative binomial
// and, through `each`, the term's index and weight. Stops where the
// weights past the mode have fallen below eps of the total, or where
// `each` returns false (the rest cannot change its sum); false where that
// would take more than most_terms.
template <class F>
bool mixture(double g2, double n, double* sum_of_weights, F each, double* scale = nullptr)
{
    const double mean = g2 > 0 ? n * g2 / (1 - g2) : 0;
    const double spread = g2 > 0 ? std::sqrt(n * g2) / (1 - g2) : 0;
    const double last = mean + 40 * spread + 60;
    if (!(last < static_cast<double>(most_terms)))
        return false;
    // The weights by their ratio w_{j+1} / w_j = g2 (n + j) / (j + 1),
    // from w_0 = (1 - g2)^n scaled up where it would underflow (the callers
    // divide by the total, which carries the same scale).
    const double lw0 = n * std::log1p(-g2);
    if (lw0 < -1300)
        return false;
    double w = std::exp(std::max(lw0, -600.0));
    if (scale)
        *scale = std::exp(std::max(lw0, -600.0) - lw0);
    double total = 0;
    for (long long j = 0; j <= static_cast<long long>(last); ++j) {
        total += w;
        if (!each(j, w))
            break;
        if (j > mean && w < eps * total)
            break;
        if (g2 == 0)
            break;
        w *= g2 * (n + static_cast<double>(j)) / static_cast<double>(j + 1);
    }
    *sum_of_weights = total;
    return true;
}

// Regula falsi with the Illinois step for the root of f in [a, b], where
// f(a) = fa > 0 >= f(b) = fb: at most 100 steps, until the bracket is
// narrower than tol. The root where a step lands on it exactly (*exact),
// else the last step's point; *mid the bracket's midpoint then.
template <class F>
double illinois(F f, double a, double fa, double b, double fb, double tol, double* mid,
                bool* exact)
{
    int side = 0;
    double m = b;
    *exact = false;
    for (int it = 0; it < 100 && b - a > tol; ++it) {
        m = (a * fb - b * fa) / (fb - fa);
        if (!(m > a && m < b))
            m = (a + b) / 2;
        const double fm = f(m);
        if (fm == 0) {
            *exact = true;
            *mid = m;
            return m;
        }
        if (fm > 0) {
            a = m;
            fa = fm;
            if (side == 1)
                fb /= 2;
            side = 1;
        } else {
            b = m;
            fb = fm;
            if (side == -1)
                fa /= 2;
            side = -1;
        }
    }
    *mid = (a + b) / 2;
    return m;
}

}  // namespace

double lpsd_gamma_p(double a, double x)
{
    if (!(a > 0) || !(x >= 0) || !std::isfinite(a))
        return nan_value;
    if (std::isinf(x))
        return 1.0;
    double P, Q;
    gamma_pq(a, x, &P, &Q);
    return P;
}

double lpsd_chi2_quantile(double p, double nu)
{
    if (!(p > 0 && p < 1) || !(nu > 0) || !std::isfinite(nu))
        return nan_value;
    const double a = nu / 2;
    // Wilson and Hilferty's start, then Newton's steps on the side of the
    // law that is accurate (P below the median, Q above), kept in a bracket.
    const double z = normal_quantile(p);
    const double h = 2.0 / (9.0 * nu);
    double x = nu * std::pow(std::max(1 - h + z * std::sqrt(h), 1e-3), 3);
    if (nu < 2) {
        // Small nu: the lower tail is a power law, P ~ (x/2)^a / Gamma(a + 1).
        const double small = 2 * std::exp((std::log(p) + std::lgamma(a + 1)) / a);
        if (p < 0.5 || small < x)
            x = small;
    }
    double lo = 0, hi = std::numeric_limits<double>::infinity();
    for (int it = 0; it < 200; ++it) {
        double P, Q;
        gamma_pq(a, x / 2, &P, &Q);
        const double err = p < 0.5 ? P - p : (1 - p) - Q;
        if (err > 0)
            hi = x;
        else
            lo = x;
        // Density of the chi-squared law at x.
        const double dens =
            std::exp((a - 1) * std::log(x / 2) - x / 2 - std::lgamma(a)) / 2;
        double next = dens > 0 ? x - err / dens : nan_value;
        if (!(next > lo && next < hi))
            next = std::isinf(hi) ? 2 * x + 1 : (lo + hi) / 2;
        if (std::fabs(next - x) <= 1e-15 * x || lo == hi) {
            x = next;
            break;
        }
        x = next;
    }
    return x;
}

double lpsd_f2_quantile(double p, double m)
{
    if (!(p > 0 && p < 1) || !(m > 0) || !std::isfinite(m))
        return nan_value;
    return m / 2 * std::expm1(-2.0 / m * std::log1p(-p));
}

double lpsd_coherence_cdf(double x, double g2, double n)
{
    if (!(n > 1) || !std::isfinite(n) || !(g2 >= 0 && g2 < 1) || !(x >= 0 && x <= 1))
        return nan_value;
    if (x == 1)
        return 1.0;
    if (x == 0)
        return 0.0;
    // I_x(1 + j, b), b = n - 1, from I_x(1, b) = 1 - (1 - x)^b down the
    // recursion I_x(a + 1, b) = I_x(a, b) - t_a, t_a = Gamma(a + b) /
    // (Gamma(a + 1) Gamma(b)) x^a (1 - x)^b.
    const double b = n - 1;
    const double lx = std::log(x);
    double I = -std::expm1(b * std::log1p(-x));
    // t_a by its ratio x (a + b) / (a + 1); in logarithms only while it is
    // too small to change I (x near 1 with many averages).
    double lt = std::log(b) + lx + b * std::log1p(-x);
    bool linear = lt > -700;
    double t = linear ? std::exp(lt) : 0.0;
    double sum = 0, total = 0, scale = 1;
    const bool done = mixture(g2, n, &total, [&](long long j, double w) {
        sum += w * std::max(I, 0.0);
        const double a = static_cast<double>(j + 1);
        if (linear) {
            I -= t;
            t *= x * (a + b) / (a + 1);
        } else {
            lt += lx + std::log((a + b) / (a + 1));
            if (lt > -700) {
                linear = true;
                t = std::exp(lt);
            }
        }
        // Past the peak of t, I_x(1 + j, b) only falls: once it is below
        // rounding, no later term adds to the sum (which is divided by the
        // weights' known scale, not by their partial total).
        if (linear && I < 1e-17 && t < I)
            return false;
        return true;
    }, &scale);
    if (!done || !(total > 0))
        return nan_value;
    return std::min(1.0, std::max(0.0, sum / scale));
}

bool lpsd_coherence_moments(double g2, double n, double* mean, double* sd)
{
    *mean = nan_value;
    *sd = nan_value;
    if (!(n > 1) || !std::isfinite(n) || !(g2 >= 0 && g2 < 1))
        return false;
    // Beta(1 + j, n - 1) has mean (1 + j) / (n + j) and second moment
    // (1 + j) (2 + j) / ((n + j) (n + j + 1)).
    double m1 = 0, m2 = 0, total = 0;
    const bool done = mixture(g2, n, &total, [&](long long j, double w) {
        const double a = 1.0 + static_cast<double>(j);
        const double s = n + static_cast<double>(j);
        m1 += w * a / s;
        m2 += w * a * (a + 1) / (s * (s + 1));
        return true;
    });
    if (!done || !(total > 0))
        return false;
    m1 /= total;
    m2 /= total;
    *mean = m1;
    *sd = std::sqrt(std::max(0.0, m2 - m1 * m1));
    return true;
}

void lpsd_coherence_limits(double c, double n, double level, double* lo, double* hi)
{
    *lo = nan_value;
    *hi = nan_value;
    // A coherence a rounding above 1 is 1.
    if (c > 1 && c <= 1 + 1e-12)
        c = 1;
    if (!(c >= 0 && c <= 1) || !(n > 1) || !std::isfinite(n) || !(level > 0 && level < 1))
        return;
    // Fisher's limits are within 1.5 % of the exact ones in 1 - g2 above a
    // coherence of 0.9 from 8 averages on, where the exact law's sum is
    // long (its mean term n g2 / (1 - g2)).
    if (n > LPSD_COHERENCE_EXACT_N || (c > 0.9 && n >= 8)) {
        fisher_limits(c, n, level, lo, hi);
        return;
    }
    const double tail = (1 - level) / 2;
    // P(sample <= c | g2) falls as g2 rises. hi: the g2 at which a sample
    // this low has probability tail; lo: the g2 at which one this high
    // has. Bisection in g2, which the distribution function is monotone
    // in; where the sum would be too long (g2 near 1) the function is
    // taken as 0, which is what it tends to there.
    auto cdf = [&](double g2) {
        const double F = lpsd_coherence_cdf(c, g2, n);
        return std::isnan(F) ? 0.0 : F;
    };
    // Fisher's limits as the start, the bracket widened from there in
    // steps of Fisher's sd on his z axis, then the Illinois variant of
    // regula falsi inside it: a handful of evaluations of the law.
    double flo, fhi;
    fisher_limits(c, n, level, &flo, &fhi);
    const double step = 1.0 / std::sqrt(2 * (n - 1));
    auto g2_of = [](double z) { return std::tanh(z) * std::tanh(z); };
    auto z_of = [](double g) { return std::atanh(std::sqrt(std::min(g, 1 - 1e-16))); };
    auto solve = [&](double target, double guess) {
        // g2 with cdf(g2) = target, 0 where cdf(0) already is below.
        const double f0 = cdf(0.0) - target;
        if (f0 <= 0)
            return 0.0;
        double a = 0, fa = f0, b = 1, fb = -target;
        double z = z_of(std::min(std::max(guess, 1e-6), 1 - 1e-9));
        double g = g2_of(z);
        double fg = cdf(g) - target;
        if (fg > 0) {
            a = g;
            fa = fg;
            for (int k = 0; k < 60; ++k) {
                z += step;
                g = g2_of(z);
                if (!(g < 1 - 1e-12))
                    break;
                fg = cdf(g) - target;
                if (fg > 0) {
                    a = g;
                    fa = fg;
                } else {
                    b = g;
                    fb = fg;
                    break;
                }
            }
        } else {
            b = g;
            fb = fg;
            for (int k = 0; k < 60; ++k) {
                z -= step;
                if (!(z > 0))
                    break;
                g = g2_of(z);
                fg = cdf(g) - target;
                if (fg <= 0) {
                    b = g;
                    fb = fg;
                } else {
                    a = g;
                    fa = fg;
                    break;
                }
            }
        }
        double mid;
        bool exact;
        const double m = illinois([&](double g2) { return cdf(g2) - target; }, a, fa, b, fb,
                                  1e-10, &mid, &exact);
        return exact ? m : mid;
    };
    *hi = c >= 1 ? 1.0 : solve(tail, fhi);
    *lo = c <= 0 ? 0.0 : solve(1 - tail, flo);
}

double lpsd_coherence_sd(double c, double n)
{
    if (!(c >= 0 && c <= 1) || !(n > 1) || !std::isfinite(n))
        return nan_value;
    const double first_order = std::sqrt(2.0) * (1 - c) * std::sqrt(c) / std::sqrt(n);
    double g2;
    if (n > LPSD_COHERENCE_EXACT_N) {
        g2 = std::max(0.0, c - (1 - c) * (1 - c) / n);
    } else if (c <= 1 / n) {
        g2 = 0;
    } else if (c >= 1) {
        return 0.0;
    } else {
        // The mean rises from 1 / n at g2 = 0 towards 1: regula falsi
        // (Illinois) for the g2 whose mean is c.
        auto excess = [&](double g) {
            double m, s;
            if (!lpsd_coherence_moments(g, n, &m, &s))
                return 1.0;
            return m - c;
        };
        double a = 0, fa = 1 / n - c;
        double b = c, fb = excess(b);
        // The mean lies above g2 itself: c bounds the root from above.
        if (!(fb >= 0)) {
            b = 1 - 1e-12;
            fb = 1 - c;
        }
        // The shortfall -excess falls through 0 where the mean is c (the
        // signs turned, the steps are the same to the bit).
        double mid;
        bool exact;
        g2 = illinois([&](double g) { return -excess(g); }, a, -fa, b, -fb, 1e-12, &mid, &exact);
    }
    double mean, sd;
    if (!lpsd_coherence_moments(g2, n, &mean, &sd))
        return first_order;
    return sd;
}

double lpsd_transfer_sd(double c, double n)
{
    // A coherence a rounding above 1 is 1; one of 0 leaves H undetermined.
    if (!(c >= 0) || std::isnan(n))
        return nan_value;
    if (c == 0 || !(n > 2))
        return std::numeric_limits<double>::infinity();
    return std::sqrt(std::max(0.0, 1 - c) / (2 * c * (n - 2)));
}

double lpsd_transfer_radius(double c, double n, double level)
{
    if (!(c >= 0) || !(level > 0 && level < 1) || std::isnan(n))
        return nan_value;
    if (c == 0 || !(n > 1))
        return std::numeric_limits<double>::infinity();
    // ((2 / (nu - 2)) F(2, nu - 2) (1 - c) / c) with nu = 2 n: the F(2, m)
    // quantile's closed form turns it into this.
    const double grow = std::expm1(-std::log1p(-level) / (n - 1));
    return std::sqrt(grow * std::max(0.0, 1 - c) / c);
}

double lpsd_power_imbalance(const double* w, int n, double omega)
{
    if (!w || n < 1 || !std::isfinite(omega))
        return nan_value;
    double re = 0, im = 0, total = 0;
    for (int t = 0; t < n; ++t) {
        const double p = w[t] * w[t];
        const double a = 2 * omega * t;
        re += p * std::cos(a);
        im -= p * std::sin(a);
        total += p;
    }
    return total > 0 ? std::min(1.0, std::hypot(re, im) / total) : nan_value;
}

double lpsd_median_alias_factor(double rho)
{
    if (!(rho >= 0 && rho <= 1))
        return nan_value;
    const double ln2 = 0.6931471805599453;
    // The median of chi-squared with one degree of freedom, over ln 2.
    if (rho > 1 - 1e-6)
        return 0.45493642311957283 / ln2;
    // P(power <= x) = 1 - (1 / pi) int_0^pi exp(-x / (1 + rho cos phi)) dphi
    // for a power of mean 1 (polar coordinates of its two Gaussian parts);
    // the integrand is smooth and even in phi, so the trapezoidal rule
    // converges fast.
    const int steps = 2048;
    auto cdf = [&](double x) {
        double sum = 0;
        for (int k = 0; k <= steps; ++k) {
            const double d = 1 + rho * std::cos(pi * k / steps);
            const double v = d > 0 ? std::exp(-x / d) : 0.0;
            sum += (k == 0 || k == steps) ? v / 2 : v;
        }
        return 1 - sum / steps;
    };
    double a = 0.3, b = 0.8;
    for (int it = 0; it < 60 && b - a > 1e-15; ++it) {
        const double m = (a + b) / 2;
        if (cdf(m) < 0.5)
            a = m;
        else
            b = m;
    }
    return (a + b) / 2 / ln2;
}

bool lpsd_limits_form(const lpsd_cross_input* in, const lpsd_cross_output* out,
                      const lpsd_spectra* sp, int scaling, double level, lpsd_limits* r)
{
    if (!(level > 0 && level < 1))
        return false;
    const long long nf = in->nf;
    const int C = in->channels;
    const double tail = (1 - level) / 2;
    const bool asd = scaling == LPSD_SCALING_ASD;
    const double* Q_re = scaling == LPSD_SCALING_SPECTRUM ? sp->P_re : asd ? sp->asd : sp->Pxx_re;
    auto dof = [&](long long j) {
        const double keff = in->average == LPSD_AVERAGE_MEDIAN
                                ? 1.0 / (out->sd[j] * out->sd[j])
                                : out->keff[j];
        return out->K[j] > 0 ? keff : nan_value;
    };
    // The chi-squared factors per frequency, shared by every channel.
    auto factors = [&](long long j, double* flo, double* fhi) {
        const double nu = 2 * dof(j);
        *flo = nu / lpsd_chi2_quantile(1 - tail, nu);
        *fhi = nu / lpsd_chi2_quantile(tail, nu);
        if (asd) {
            *flo = std::sqrt(*flo);
            *fhi = std::sqrt(*fhi);
        }
    };
    if (!in->all_pairs) {
        for (long long j = 0; j < nf; ++j) {
            double flo, fhi;
            factors(j, &flo, &fhi);
            for (int a = 0; a < C; ++a) {
                const long long e = j + nf * a;
                r->lo[e] = Q_re[e] * flo;
                r->hi[e] = Q_re[e] * fhi;
            }
        }
        return true;
    }
    for (long long j = 0; j < nf; ++j) {
        double flo, fhi;
        factors(j, &flo, &fhi);
        const double n = dof(j);
        for (int b = 0; b < C; ++b) {
            for (int a = 0; a < C; ++a) {
                const long long e = j + nf * (a + static_cast<long long>(C) * b);
                if (a == b) {
                    r->lo[e] = Q_re[e] * flo;
                    r->hi[e] = Q_re[e] * fhi;
                    r->coh_lo[e] = 1.0;
                    r->coh_hi[e] = 1.0;
                    r->H_mag_lo[e] = 1.0;
                    r->H_mag_hi[e] = 1.0;
                    r->H_phase_lo[e] = 0.0;
                    r->H_phase_hi[e] = 0.0;
                    continue;
                }
                r->lo[e] = nan_value;
                r->hi[e] = nan_value;
                const double c = sp->coh[e];
                // The coherence of (a, b) is that of (b, a), solved before
                // it (b runs outer): solved once.
                const long long mirror = j + nf * (b + static_cast<long long>(C) * a);
                if (b < a || sp->coh[mirror] != c) {
                    lpsd_coherence_limits(c, n, level, &r->coh_lo[e], &r->coh_hi[e]);
                } else {
                    r->coh_lo[e] = r->coh_lo[mirror];
                    r->coh_hi[e] = r->coh_hi[mirror];
                }
                const double mag = std::hypot(sp->H_re[e], sp->H_im[e]);
                const double phase = std::atan2(sp->H_im[e], sp->H_re[e]);
                const double rho = lpsd_transfer_radius(c, n, level);
                r->H_mag_lo[e] = mag * std::max(0.0, 1 - rho);
                r->H_mag_hi[e] = mag * (1 + rho);
                const double dphi = rho < 1 ? std::asin(rho) : pi;
                r->H_phase_lo[e] = std::isnan(rho) ? nan_value : phase - dphi;
                r->H_phase_hi[e] = std::isnan(rho) ? nan_value : phase + dphi;
            }
        }
    }
    return true;
}
