// Many inputs, one output: multiple-input transfer functions, multiple and
// partial coherence and the noise projection of one output channel onto q
// input channels, per frequency, from the averaged cross-spectral matrix a
// run published (lpsd_spectra_form with every pair). Every front end forms
// them here from the same matrix, so that arrays in memory, records on disk
// and streams give the same numbers bit for bit. Host-free.
//
// With X_i the segment transforms of the inputs and Y the output's, the
// input matrix is G_ik = <conj(X_i) X_k> and g_i = <conj(X_i) Y> (so that
// y = sum_i h_i * x_i gives G H = g with H_i the frequency response of h_i);
// in the published matrix's layout (Q(:, a, b) = <X_a conj(X_b)>) that is
// G_ik = conj(Q(:, i, k)) and g_i = Q(:, y, i).
#ifndef KOVREL_LPSD_MIMO_H
#define KOVREL_LPSD_MIMO_H

#include "lpsd/lpsd_status.h"

#include <cstddef>

// A frequency's flags (bits of lpsd_mimo_results.flags):
//   ILL: the input matrix's condition number (1-norm, of the inputs'
//     coherence matrix, unit diagonal) exceeds LPSD_MIMO_ILL_CONDITION: the
//     figures are computed but lose that many digits;
//   SINGULAR: the input matrix has no inverse to working precision (two
//     inputs fully coherent, an input without power, fewer segments than
//     inputs): H, the partial coherences and the contributions are NaN, the
//     condition number Inf; the multiple coherence and the residual are those
//     of the independent inputs;
//   FEW: fewer effective averages than q + 1: with q >= 2 the error figures
//     are NaN (no degrees of freedom are left for them);
//   UNDEFINED: the matrix holds NaN or Inf (non-finite samples, a frequency
//     without a whole segment) or the output has no power: every figure NaN;
//   INDEFINITE: the multiple coherence exceeds 1 (by more than
//     LPSD_MIMO_COHERENCE_SLACK), so the matrix of inputs
//     and output is not positive definite (medians of the cross powers'
//     parts need not form one): the residual is 0 and the partial
//     coherences of no meaning there.
constexpr int LPSD_MIMO_ILL = 1;
constexpr int LPSD_MIMO_SINGULAR = 2;
constexpr int LPSD_MIMO_FEW = 4;
constexpr int LPSD_MIMO_UNDEFINED = 8;
constexpr int LPSD_MIMO_INDEFINITE = 16;

// Condition number above which a frequency is flagged ILL: half the digits
// of a double.
constexpr double LPSD_MIMO_ILL_CONDITION = 1e8;
// A multiple coherence above 1 by more than this is no rounding of a
// coherence of 1 (an output the inputs explain wholly).
constexpr double LPSD_MIMO_COHERENCE_SLACK = 1e-9;
// A pivot of the inputs' coherence matrix at or below this (times q) counts
// as zero: what rounding leaves of a fully coherent input.
constexpr double LPSD_MIMO_PIVOT_TOLERANCE = 64 * 2.220446049250313e-16;

// The published matrix of a run with every pair, nf frequencies of C
// channels, element (j, a, b) at j + nf (a + C b): Q the density or the
// power spectrum (the units of the projection), and the pair results
// lpsd_spectra_form gives beside it (q = 1 hands these on as they are);
// K, keff and sd per frequency from the run's output; average its
// LPSD_AVERAGE_*.
struct lpsd_mimo_matrix {
    long long nf;
    int channels;
    const double* Q_re;
    const double* Q_im;
    const double* coh;
    const double* coh_sd;
    const double* H_re;
    const double* H_im;
    const double* H_sd;
    const double* H_sd_mag;
    const double* K;
    const double* keff;
    const double* sd;
    int average;
};

// Results, per frequency (nf) or per frequency and input (nf x q, input i at
// j + nf i), in the matrix's units; with `amplitude` the spectra (Syy, the
// contributions, the coherent part and the residual) and their sds are
// amplitudes: the square root, and half its relative sd.
//   H, H_sd_rel, H_sd_mag: the transfer functions, the relative sd of |H|
//     (also the sd of the phase in radians) and the sd of |H|;
//   coh, coh_sd, coh_bias: the multiple coherence g^H G^-1 g / Syy, its sd
//     and its first-order bias (1 - coh) (q - coh) / Keff (the mean of the
//     estimate less the true value; q / Keff for incoherent data);
//   pcoh, pcoh_sd: the partial coherence of the output with input i, the
//     other inputs' linear effects removed from both (0 for an input that
//     adds nothing to them, also where they explain the output wholly);
//   Syy, Syy_sd: the output's spectrum;
//   contrib, contrib_sd: |H_i|^2 G_ii, input i's projection onto the output
//     (with coherent inputs these do not add up: their cross terms are in
//     `coherent`);
//   coherent, coherent_sd: coh Syy, what the inputs explain together;
//   residual, residual_sd: (1 - coh) Syy, what no input explains;
//   cond: the condition number (flags ILL, SINGULAR); flags: LPSD_MIMO_*.
// The error figures are the first-order random-data results with the
// degrees of freedom that q inputs cost: with n = Keff - (q - 1) (Keff the
// run's effective averages; 1 / sd^2 for the median)
//   sd(coh) = sqrt(2) (1 - coh) sqrt(coh) / sqrt(n), the same for pcoh;
//   sd(|H_i|) / |H_i| = sqrt(1 - pcoh_i) / (sqrt(pcoh_i) sqrt(2 n));
//   sd(contrib_i) / contrib_i = sqrt(4 sd_rel(|H_i|)^2 + sd^2);
//   sd(coherent) / coherent = sqrt(2 - coh) / (sqrt(coh) sqrt(n));
//   sd(residual) / residual = 1 / sqrt(Keff - q); sd(Syy) / Syy = sd;
// at q = 1 these are the ordinary coherence's and transfer function's. An
// amplitude's sd is the power's over 2 sqrt(power), and sqrt(sd) for a
// power of 0.
struct lpsd_mimo_results {
    double* H_re;
    double* H_im;
    double* H_sd_rel;
    double* H_sd_mag;
    double* coh;
    double* coh_sd;
    double* coh_bias;
    double* pcoh;
    double* pcoh_sd;
    double* Syy;
    double* Syy_sd;
    double* contrib;
    double* contrib_sd;
    double* coherent;
    double* coherent_sd;
    double* residual;
    double* residual_sd;
    double* cond;
    int* flags;
};

// Checks the selection: q >= 1 inputs (0-based channels), each in range and
// named once, the output in range and not among them, the mean for q >= 2
// (a median's matrix need not be positive definite: a Monte Carlo put its
// figures' scatter at 2 to 7 times the first-order sd), and that some
// frequency has at least q + 1 effective averages. LPSD_STATUS_BAD_CHANNELS
// or LPSD_STATUS_FEW_AVERAGES with the reason (starting "### ", naming
// channels from `first`: 1 in Octave and on the command line, 0 in Python)
// in msg (room bytes), else LPSD_STATUS_OK.
int lpsd_mimo_check(const lpsd_mimo_matrix* M, const int* inputs, int q, int output, int first,
                    char* msg, std::size_t room);

// Forms the results (after lpsd_mimo_check): LPSD_STATUS_OK,
// LPSD_STATUS_NO_MEMORY (scratch of 3 q^2 complex values), or the check's
// status. q = 1 hands on the published pair results H(:, x, y),
// H_sd(:, x, y), H_sd_mag(:, x, y), coh(:, x, y) and coh_sd(:, x, y) as
// they are: the ordinary transfer function and coherence bit for bit.
int lpsd_mimo_form(const lpsd_mimo_matrix* M, const int* inputs, int q, int output,
                   int amplitude, lpsd_mimo_results* r);

// The number of frequencies whose flags have any of the bits `mask`, and
// the first `room` of them (0-based) into `which` (may be null).
long long lpsd_mimo_flagged(const int* flags, long long nf, int mask, long long* which,
                            long long room);

#endif
