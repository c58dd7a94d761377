/*
 * Turns the averages of a finished run (segment powers, window sums, effective averages) into the
 * arrays handed to a user. lpsd_cross_finish does the core arithmetic; lpsd_spectra_form runs it
 * at a rate of 1, applies the real rate afterwards, then adds standard deviations that read those
 * rescaled results. lpsd_spectra_of_totals is a separate path for one channel whose segment sums
 * were not yet divided by their count. The order of multiplications and divisions is part of the
 * result: regrouping them can change the last bit.
 */
#include "lpsd/lpsd_spectra.h"

#include "lpsd/lpsd_confidence.h"
#include "lpsd/lpsd_options.h"

#include <algorithm>
#include <cmath>

// Blocks of nf values follow one another, one per channel or, for the full matrix, one per pair:
// pair (a, b) at frequency j sits at j + nf (a + C b). With nf = 10 and C = 2, pair (1, 0) starts
// at 10 and pair (0, 1) at 20.
void lpsd_cross_finish(const lpsd_cross_input* in, const lpsd_cross_output* out,
                       lpsd_cross_results* r)
{
    const long long nf = in->nf;
    const int C = in->channels;
    const double fs = in->fs;
    for (long long j = 0; j < nf; ++j) {
        const double ws = out->ws[j];
        const double ws2 = out->ws2[j];
        r->enbw[j] = fs * ws2 / (ws * ws);
    }
    if (in->all_pairs) {
        // Coherence and transfer functions first: P may overwrite S.
        for (int b = 0; b < C; ++b) {
            for (int a = 0; a < C; ++a) {
                const long long ab = nf * (a + static_cast<long long>(C) * b);
                // The auto powers sit in the diagonal blocks a + C a, so with C = 3 they are
                // blocks 0, 4 and 8.
                const long long aa = nf * (a + static_cast<long long>(C) * a);
                const long long bb = nf * (b + static_cast<long long>(C) * b);
                for (long long j = 0; j < nf; ++j) {
                    // Set exactly rather than computed, so a channel of zero power still gets
                    // coherence 1 here and not 0 / 0.
                    if (a == b) {
                        r->coh[ab + j] = 1.0;
                        r->coh_sd[ab + j] = 0.0;
                        r->H_re[ab + j] = 1.0;
                        r->H_im[ab + j] = 0.0;
                        r->H_sd[ab + j] = 0.0;
                        continue;
                    }
                    const double sr = out->S_re[ab + j];
                    const double si = out->S_im[ab + j];
                    const double saa = out->S_re[aa + j];
                    const double sbb = out->S_re[bb + j];
                    const double g2 = (sr * sr + si * si) / (saa * sbb);
                    const double g = std::sqrt(g2);
                    // A median scatters more than a mean of keff segments:
                    // the first-order results take the number of mean
                    // averages that scatter as much as this estimate does.
                    const double keff = in->average == LPSD_AVERAGE_MEDIAN
                                            ? 1.0 / (out->sd[j] * out->sd[j])
                                            : out->keff[j];
                    r->coh[ab + j] = g2;
                    // S_ba = conj(S_ab).
                    r->H_re[ab + j] = sr / saa;
                    r->H_im[ab + j] = -si / saa;
                    // With g2 = 0.25 and keff = 8 this is 1.414 * 0.75 * 0.5 / 2.828 = 0.1875.
                    r->coh_sd[ab + j] = std::sqrt(2.0) * (1.0 - g2) * g / std::sqrt(keff);
                    // The error of H follows an F(2, 2 keff - 2) law scaled
                    // by |H|^2 (1 - g2) / (g2 (keff - 1)): its mean, over
                    // two components, is this sd; the first-order sqrt(1 -
                    // g2) / (g sqrt(2 keff)) understates it by sqrt(keff /
                    // (keff - 2)), 1.41 at 4 averages.
                    r->H_sd[ab + j] = std::isnan(g2) ? g2 : lpsd_transfer_sd(g2, keff);
                }
            }
        }
    }
    const long long count = nf * (in->all_pairs ? static_cast<long long>(C) * C : C);
    for (long long e = 0; e < count; ++e) {
        // At nf = 10, element 23 is frequency 3 of block 2; the window sums depend on the
        // frequency alone. At nf = 0 count is 0 and the body does not run.
        const long long j = e % (nf > 0 ? nf : 1);
        const double ws = out->ws[j];
        const double ws2 = out->ws2[j];
        // S is read into a local before P is written, which is what lets both share one array. The
        // factor 2 is applied at every frequency, with no exception for 0 or fs / 2.
        const double Qr = 2.0 * out->S_re[e];
        r->Pxx_re[e] = (Qr / fs) / ws2;
        r->P_re[e] = Qr / (ws * ws);
        if (in->all_pairs) {
            // The diagonal stays real whatever the window sums are.
            const long long slot = e / (nf > 0 ? nf : 1);
            // A diagonal slot is a + C a = a (C + 1): 0, 4 and 8 of the nine slots at C = 3.
            const bool diagonal = slot % (C + 1) == 0;
            const double Qi = 2.0 * out->S_im[e];
            r->Pxx_im[e] = diagonal ? 0.0 : (Qi / fs) / ws2;
            r->P_im[e] = diagonal ? 0.0 : Qi / (ws * ws);
        }
    }
}

bool lpsd_spectra_form(const lpsd_cross_input* in, const lpsd_cross_output* out, double fs,
                       int scaling, lpsd_spectra* r)
{
    // All refusals come before the first write, so a false return leaves the caller's arrays as
    // they were.
    if (scaling != LPSD_SCALING_DENSITY && scaling != LPSD_SCALING_SPECTRUM &&
        scaling != LPSD_SCALING_ASD)
        return false;
    if (in->all_pairs && scaling == LPSD_SCALING_ASD)
        return false;
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(fs > 0.0) || !std::isfinite(fs))
        return false;
    const long long nf = in->nf;
    const int C = in->channels;
    const long long count = nf * lpsd_cross_slots(in);

    // The run's results at a rate of 1, then at fs: the order the
    // published numbers have always been made in.
    lpsd_cross_input unit = *in;
    unit.fs = 1.0;
    // Filled by position: the order must follow the members of lpsd_cross_results. The arrays are
    // r's own, so the results land there directly.
    lpsd_cross_results res = {r->enbw,   r->P_re,   r->P_im, r->Pxx_re, r->Pxx_im,
                              r->coh,    r->coh_sd, r->H_re, r->H_im,   r->H_sd};
    lpsd_cross_finish(&unit, out, &res);
    for (long long e = 0; e < count; ++e)
        r->Pxx_re[e] = r->Pxx_re[e] / fs;
    if (in->all_pairs)
        for (long long e = 0; e < count; ++e)
            r->Pxx_im[e] = r->Pxx_im[e] / fs;
    for (long long j = 0; j < nf; ++j)
        r->enbw[j] = r->enbw[j] * fs;

    const double* sd_rel = out->sd;
    if (!in->all_pairs) {
        for (long long e = 0; e < count; ++e) {
            const long long j = e % nf;
            const double Pd = r->Pxx_re[e];
            const double asd = std::sqrt(Pd);
            r->asd[e] = asd;
            // An amplitude is the square root of a density, so to first order its relative scatter
            // is half as large. With Pxx = 4 and sd_rel = 0.1 the density's sd is 0.4, while asd =
            // 2 has an sd of 0.1.
            if (scaling == LPSD_SCALING_SPECTRUM)
                r->sd[e] = r->P_re[e] * sd_rel[j];
            else if (scaling == LPSD_SCALING_ASD)
                r->sd[e] = asd * sd_rel[j] / 2;
            else
                r->sd[e] = Pd * sd_rel[j];
        }
        return true;
    }
    // These point at results already scaled by fs, and S is no longer read from here on, so P may
    // have replaced it.
    const double* Q_re = scaling == LPSD_SCALING_SPECTRUM ? r->P_re : r->Pxx_re;
    const double* Q_im = scaling == LPSD_SCALING_SPECTRUM ? r->P_im : r->Pxx_im;
    for (int b = 0; b < C; ++b) {
        for (int a = 0; a < C; ++a) {
            const long long ab = nf * (a + static_cast<long long>(C) * b);
            const long long aa = nf * (a + static_cast<long long>(C) * a);
            const long long bb = nf * (b + static_cast<long long>(C) * b);
            for (long long j = 0; j < nf; ++j) {
                // On the diagonal mag is Q_aa and the root reduces to Q_aa, the same sd as for an
                // auto spectrum. With Q_aa = 4 and Q_bb = 9 the factor on sd_rel runs from
                // sqrt(18) = 4.24 at no coherence to 6 at full coherence.
                const double mag = std::hypot(Q_re[ab + j], Q_im[ab + j]);
                r->sd[ab + j] =
                    sd_rel[j] * std::sqrt((Q_re[aa + j] * Q_re[bb + j] + mag * mag) / 2);
                r->H_sd_mag[ab + j] = std::hypot(r->H_re[ab + j], r->H_im[ab + j]) *
                                      r->H_sd[ab + j];
            }
        }
    }
    return true;
}

// mag[k] is written before re[k] and im[k] are read again for the phase, so mag must not share an
// array with either.
void lpsd_spectra_polar(long long n, const double* re, const double* im, double* mag,
                        double* phase)
{
    for (long long k = 0; k < n; ++k) {
        mag[k] = std::hypot(re[k], im[k]);
        phase[k] = std::atan2(im[k], re[k]);
    }
}

void lpsd_spectra_of_totals(const lpsd_cross_output* out, const double* totals, long long nf,
                            double fs, double* P, double* Pxx, double* enbw)
{
    for (long long j = 0; j < nf; ++j) {
        const double ws = out->ws[j];
        const double ws2 = out->ws2[j];
        // K = 0 (no whole segment): 0 / 0, NaN.
        const double Q = 2.0 * totals[j] / out->K[j];
        enbw[j] = fs * ws2 / (ws * ws);
        // With totals 12, K = 3, ws = 2, ws2 = 2 and fs = 4: Q = 8, enbw = 2, P = 2 and Pxx = 1.
        // totals[j] was read into Q above, so overwriting it here is harmless.
        P[j] = Q / (ws * ws);
        Pxx[j] = (Q / fs) / ws2;
    }
}
