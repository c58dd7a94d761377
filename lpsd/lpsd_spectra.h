// The published spectra of an LPSD run: every array a front end hands its
// user (power spectrum, density, amplitude density, noise bandwidths, the
// estimate's standard deviation, coherence, transfer functions and their
// standard deviations), formed here once from the driver's averages so that
// the m-functions, Python, the command line and Dask give the same numbers
// bit for bit. Host-free, no allocation.
#ifndef KOVREL_LPSD_SPECTRA_H
#define KOVREL_LPSD_SPECTRA_H

#include "lpsd/lpsd_cross.h"

// Results formed from a run's output, for nf frequencies of C channels, at
// the rate in->fs in the arithmetic of kovrel_lpsd_core:
//   enbw[j] = fs ws2 / ws^2
//   P = 2 S / ws^2 and Pxx = (2 S / fs) / ws2, element by element (real
//   and, for the full matrix, imaginary parts; P_re may be S_re and P_im
//   S_im, Pxx must be other arrays)
//   full matrix only (else ignored, may be null): coh = |S_ab|^2 /
//   (S_aa S_bb), coh_sd = sqrt(2) (1 - coh) sqrt(coh) / sqrt(keff),
//   H(:, a, b) = S_ba / S_aa, H_sd = sqrt(1 - coh) / sqrt(2 coh (keff -
//   2)) (relative sd of |H|, also the sd of its phase in radians: the exact
//   small-sample figure, lpsd_transfer_sd, infinite at 2 averages or fewer;
//   the first-order sqrt(1 - coh) / (sqrt(coh) sqrt(2 keff)) understates
//   it by sqrt(keff / (keff - 2))); on the
//   diagonal coh = 1, H = 1 and both sds 0. With median averaging keff in
//   these two is 1 / sd^2, the number of mean averages whose auto power
//   scatters as much as the median's.
struct lpsd_cross_results {
    double* enbw;
    double* P_re;
    double* P_im;
    double* Pxx_re;
    double* Pxx_im;
    double* coh;
    double* coh_sd;
    double* H_re;
    double* H_im;
    double* H_sd;
};
void lpsd_cross_finish(const lpsd_cross_input* in, const lpsd_cross_output* out,
                       lpsd_cross_results* r);

// What the front ends publish, at the sampling rate fs and in the scaling
// LPSD_SCALING_DENSITY, _SPECTRUM or _ASD (lpsd_options.h). The arithmetic
// is the one kovrel_lpsd has always used: the results of lpsd_cross_finish
// at a rate of 1, then the densities divided by fs and the noise bandwidths
// multiplied by it (so they differ from kovrel_lpsd_core's at a rate other
// than 1 in the last bit now and then):
//   enbw = (ws2 / ws^2) fs;  Pxx = ((2 S) / ws2) / fs;  P = 2 S / ws^2
//   auto spectra: asd = sqrt(Pxx); sd, the standard deviation of the
//   estimate in its scaling: P sd_rel, asd sd_rel / 2 or Pxx sd_rel
//   full matrix: with Q the scaling's matrix (P for spectrum, else Pxx),
//   sd(:, a, b) = sd_rel sqrt((Q_aa Q_bb + |Q_ab|^2) / 2), the sd of
//   |Q_ab| (|.| as hypot); coh, coh_sd, H, H_sd as lpsd_cross_finish, and
//   H_sd_mag = |H| H_sd, the sd of |H|
// sd_rel is out->sd. Arrays of nf, or of nf per channel (auto spectra) or
// per pair (full matrix) in the driver's layout; asd is used for auto
// spectra only, coh .. H_sd_mag for the full matrix only (else may be
// null). P_re may be out->S_re and P_im out->S_im; no other array may be
// one of out's. Returns false, writing nothing, for a scaling it does not
// know, ASD with the full matrix, or an fs that is not positive and finite.
struct lpsd_spectra {
    double* enbw;
    double* P_re;
    double* P_im;
    double* Pxx_re;
    double* Pxx_im;
    double* asd;
    double* sd;
    double* coh;
    double* coh_sd;
    double* H_re;
    double* H_im;
    double* H_sd;
    double* H_sd_mag;
};
bool lpsd_spectra_form(const lpsd_cross_input* in, const lpsd_cross_output* out, double fs,
                       int scaling, lpsd_spectra* r);

// A complex estimate (H, a cross spectrum) as the front ends publish it
// in polar form: mag = hypot(re, im), phase = atan2(im, re) in radians,
// wrapped to [-pi, pi]; n values.
void lpsd_spectra_polar(long long n, const double* re, const double* im, double* mag,
                        double* phase);

// The single-channel spectra of kovrel_lpsd_core, from a run that left each
// frequency's segment totals undivided (lpsd_cross_input.totals) in
// totals[j]: Q = (2 totals[j]) / K, P = Q / ws^2, Pxx = (Q / fs) / ws2,
// enbw = (fs ws2) / ws^2, the order that module has always taken; K = 0
// gives NaN P and Pxx. P may be totals.
void lpsd_spectra_of_totals(const lpsd_cross_output* out, const double* totals, long long nf,
                            double fs, double* P, double* Pxx, double* enbw);

#endif
