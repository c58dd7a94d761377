// Confidence limits and small-sample spreads of the published estimates:
// the chi-squared interval of an averaged power, the interval of a
// coherence from its exact distribution, and the F-distribution region of
// a transfer function (its magnitude and phase), with the special
// functions they rest on. Host-free, no allocation.
//
// An average of K independent segments' powers of a Gaussian record
// scatters as a chi-squared variable with 2 K degrees of freedom (for
// overlapping segments the driver's Keff takes K's place; for a median, the
// number of mean averages that scatter as much, 1 / sd^2). The sample
// coherence of n such segments is distributed as a mixture of Beta(1 + j,
// n - 1) laws over a negative binomial j of order n and probability g2 (the
// true coherence); the transfer function's error lies within a circle
// whose radius follows from an F(2, 2 n - 2) quantile.
#ifndef KOVREL_LPSD_CONFIDENCE_H
#define KOVREL_LPSD_CONFIDENCE_H

#include "lpsd/lpsd_spectra.h"

// Regularised lower incomplete gamma function P(a, x), a > 0, x >= 0;
// NaN outside.
double lpsd_gamma_p(double a, double x);

// The p quantile (0 < p < 1) of the chi-squared law with nu > 0 degrees of
// freedom: x with P(nu / 2, x / 2) = p. NaN outside.
double lpsd_chi2_quantile(double p, double nu);

// The p quantile of the F law with 2 and m > 0 degrees of freedom, in
// closed form (m / 2) ((1 - p)^(-2 / m) - 1). NaN outside.
double lpsd_f2_quantile(double p, double m);

// Distribution function P(c <= x) of the sample coherence c of n > 1
// (real) averages at true coherence g2 (0 <= g2 < 1), 0 <= x <= 1. NaN
// outside, or where the sum would take more terms than it is given (g2 so
// near 1 for so many averages that the first-order law describes it).
double lpsd_coherence_cdf(double x, double g2, double n);

// Mean and standard deviation of the sample coherence of n > 1 averages at
// true coherence g2, from the exact law; false (both NaN) where
// lpsd_coherence_cdf gives NaN.
bool lpsd_coherence_moments(double g2, double n, double* mean, double* sd);

// The central `level` (0 < level < 1) interval of the true coherence given
// a sample coherence c of n averages: lo and hi such that c is no more
// likely than (1 - level) / 2 to have come out this high (lo) or this low
// (hi). Exact for n up to LPSD_COHERENCE_EXACT_N, Fisher's z beyond
// (within about 0.02 of the exact limits there) and above c = 0.9 from 8
// averages on (within 1.5 % of them in 1 - g2).
constexpr double LPSD_COHERENCE_EXACT_N = 24.0;
void lpsd_coherence_limits(double c, double n, double level, double* lo, double* hi);

// The standard deviation of a sample coherence c of n averages, from the
// exact law at the true coherence g2 whose mean sample coherence is c (0
// where c is at or below the mean 1 / n of incoherent records): up to
// LPSD_COHERENCE_EXACT_N averages g2 solves that exactly; beyond, g2 is the
// first-order c - (1 - c)^2 / n. Where the law's sum would be too long
// (g2 very near 1), the first-order sqrt(2) (1 - c) sqrt(c) / sqrt(n). NaN
// for c outside [0, 1] or n not above 1.
double lpsd_coherence_sd(double c, double n);

// The standard deviation of |H| relative to |H|, and of the phase of H in
// radians, given a sample coherence c of n averages:
// sqrt((1 - c) / (2 c (n - 2))), from E |H^ - H|^2 = |H^|^2 (1 - c) /
// (c (n - 2)), the mean of the F(2, 2 n - 2) law that the error follows.
// Infinite for n <= 2 (that law has no mean there) and for c = 0, 0 for
// c >= 1 (a rounding above 1 is 1), NaN for c negative or NaN.
double lpsd_transfer_sd(double c, double n);

// The radius of the `level` confidence circle of a transfer function
// around its estimate, relative to |H|: sqrt(((1 - level)^(-1 / (n - 1))
// - 1) (1 - c) / c), with c the sample coherence of n averages. Infinite
// for n <= 1 or c = 0, 0 for c >= 1, NaN for c negative or NaN.
double lpsd_transfer_radius(double c, double n, double level);

// The powers of a segment's transform near 0 Hz and fs/2 are not
// chi-squared with 2 degrees of freedom: the window lets the frequency's
// image (at -f, or fs - f) into the transform, so its real and imaginary
// parts have unequal variances, (1 + rho) / 2 and (1 - rho) / 2 of the mean
// power, with rho = |sum w_t^2 e^(-2 i omega t)| / sum w_t^2 for a record
// of flat spectrum there (omega the frequency's angle step). A mean is
// unbiased all the same; a median is not: lpsd_median_alias_factor gives
// the median of such a power over the mean times ln 2 (the median of a
// chi-squared power with 2 degrees), 1 at rho = 0 falling to 0.6563 at rho
// = 1 (one degree of freedom), by which a median divided by the
// chi-squared bias reads low (Hanning, bin 127.5 of 256: rho = 2/3, 0.8426,
// 15.7 % low). Both NaN outside their domains (rho in [0, 1]; n >= 1).
double lpsd_power_imbalance(const double* w, int n, double omega);
double lpsd_median_alias_factor(double rho);

// The limits at `level`, in the layout of lpsd_spectra (nf per channel, or
// per pair for the full matrix; pairs' arrays may be null for auto
// spectra):
//   lo, hi: of the scaling's spectrum (P, Pxx or ASD), nu / chi2(1 -
//     alpha / 2, nu) and nu / chi2(alpha / 2, nu) times the estimate, nu =
//     2 Keff (square roots for ASD); on a full matrix for the diagonal (the
//     auto spectra), NaN off it
//   coh_lo, coh_hi: of the coherence (lpsd_coherence_limits); 1 on the
//     diagonal
//   H_mag_lo, H_mag_hi: of |H|, |H| (1 -+ radius), lo not below 0
//   H_phase_lo, H_phase_hi: of the phase in radians, arg H -+ asin(radius)
//     (-+ pi where the circle holds 0)
// alpha = 1 - level. Keff is out->keff, for a median 1 / out->sd^2 (the
// driver's sd), as lpsd_spectra_form takes it. A frequency with no segment
// gives NaN. Returns false, writing nothing, for a level outside (0, 1).
struct lpsd_limits {
    double* lo;
    double* hi;
    double* coh_lo;
    double* coh_hi;
    double* H_mag_lo;
    double* H_mag_hi;
    double* H_phase_lo;
    double* H_phase_hi;
};
bool lpsd_limits_form(const lpsd_cross_input* in, const lpsd_cross_output* out,
                      const lpsd_spectra* sp, int scaling, double level, lpsd_limits* r);

#endif
