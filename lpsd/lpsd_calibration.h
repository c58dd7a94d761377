// Calibration of published spectra into a physical unit, and the RMS a
// density integrates to. A channel's samples are counts; its calibrated
// spectrum is that of g(f) x, with the gain g = scale / R(f): `scale` the
// unit per count and R a response divided out (zeros-poles-gain in s or z,
// or a table of frequencies and complex values interpolated on the log
// axis). The spectra are formed first (lpsd_spectra_form) and calibrated
// after: auto spectra by |g|^2 (an amplitude density by |g|), the cross
// spectrum X_a conj(X_b) by g_a conj(g_b), the transfer function from a to
// b by g_b / g_a; coherence and relative sds do not change. Host-free, no
// allocation.
#ifndef KOVREL_LPSD_CALIBRATION_H
#define KOVREL_LPSD_CALIBRATION_H

#include "lpsd/lpsd_spectra.h"

#include <cstddef>

enum lpsd_response_kind {
    LPSD_RESPONSE_NONE,   // R = 1
    LPSD_RESPONSE_ZPK_S,  // k prod(s - z) / prod(s - p) at s = 2 pi i f (rad/s)
    LPSD_RESPONSE_ZPK_Z,  // k prod(z - z_i) / prod(z - p_i) at z = exp(2 pi i f / fs)
    LPSD_RESPONSE_TABLE,  // t_R at t_f, log |R| and phase linear in log f between them
};

struct lpsd_response {
    int kind;
    const double* z_re;
    const double* z_im;
    long long nz;
    const double* p_re;
    const double* p_im;
    long long np;
    double k;
    // The table: nt frequencies, positive and increasing, and R there.
    const double* t_f;
    const double* t_re;
    const double* t_im;
    long long nt;
};

// The gain g = scale / R(f) at the nf frequencies f, at the sampling rate
// fs (used by LPSD_RESPONSE_ZPK_Z only). LPSD_STATUS_OK; otherwise
// LPSD_STATUS_BAD_VALUE with a "### " text (room bytes) naming what was
// refused: a scale that is not positive and finite, a response with a
// value that is not finite, k of 0, a table that is empty, not increasing
// or holds a zero, a planned frequency outside the table, or R that is 0
// or not finite at a planned frequency. Nothing is written then.
int lpsd_response_gain(const lpsd_response* r, double scale, const double* f, long long nf,
                       double fs, double* g_re, double* g_im, char* text, std::size_t room);

// Auto spectrum of one channel, nf values of each array in place (null
// arrays are skipped): P and Pxx times |g|^2, asd times |g|, sd times |g|^2
// or, in LPSD_SCALING_ASD, |g|.
void lpsd_calibrate_auto(long long nf, const double* g_re, const double* g_im, int scaling,
                         double* P, double* Pxx, double* asd, double* sd);

// One pair (a, b) of a full matrix, nf values each, in place (null arrays
// skipped): P and Pxx (complex, X_a conj(X_b)) times g_a conj(g_b); sd (of
// |Q_ab|) times |g_a| |g_b|; H (from a to b) times g_b / g_a and H_sd_mag
// times |g_b| / |g_a| unless `diagonal`, where H stays 1.
void lpsd_calibrate_pair(long long nf, const double* ga_re, const double* ga_im,
                         const double* gb_re, const double* gb_im, bool diagonal, double* P_re,
                         double* P_im, double* Pxx_re, double* Pxx_im, double* sd, double* H_re,
                         double* H_im, double* H_sd_mag);

// Every spectrum lpsd_spectra_form formed into r for a run of `in`,
// calibrated in place: g_re, g_im hold nf gains per channel (channel c at
// c nf), in the driver's layout; auto spectra by lpsd_calibrate_auto,
// every pair (a, b) of the full matrix by lpsd_calibrate_pair.
void lpsd_calibrate_spectra(const lpsd_cross_input* in, const double* g_re, const double* g_im,
                            int scaling, lpsd_spectra* r);

// RMS from a density Pxx (unit^2/Hz) at nf increasing frequencies f, by
// trapezoids in f (the density as sampled; the plan's resolution bandwidths
// overlap and do not tile the axis). Band [f1, f2]: the integral from
// max(f1, f[0]) to min(f2, f[nf-1]), the density linearly interpolated at
// the band's ends; NaN when the band holds no stretch of the axis.
double lpsd_band_rms(const double* f, const double* Pxx, long long nf, double f1, double f2);

// Cumulative RMS from the high end down: out[j] the RMS from f[j] to
// f[nf-1] (out[nf-1] = 0), as requirements are compared against.
void lpsd_cumulative_rms(const double* f, const double* Pxx, long long nf, double* out);

#endif
