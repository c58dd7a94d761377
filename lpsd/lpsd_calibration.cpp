/*
 * Turns a scale and an optional response into complex gains, multiplies formed spectra by them in
 * place, and integrates densities to RMS values. lpsd_response_gain checks its input, evaluates R
 * at each planned frequency and stores scale / R. lpsd_calibrate_spectra then hands slices of such
 * gains to lpsd_calibrate_auto or lpsd_calibrate_pair, depending on the run's layout. Calibrate a
 * set of spectra just once, since a second call multiplies the gains in again. The two RMS
 * functions work on their density alone and take no gains.
 */
#include "lpsd/lpsd_calibration.h"

#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_status.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

namespace {

constexpr double two_pi = 6.283185307179586476925286766559;

// A count of 0 gives true without touching v, so a null array passes when it is declared empty.
bool finite_all(const double* v, long long n)
{
    for (long long k = 0; k < n; ++k)
        if (!std::isfinite(v[k]))
            return false;
    return true;
}

// Returns the status as well as writing the text, so a check can report and leave in one
// statement. A text longer than room is cut short.
int refuse(char* text, std::size_t room, const char* what)
{
    std::snprintf(text, room, "### %s", what);
    return LPSD_STATUS_BAD_VALUE;
}

// Principal difference of two phases, in (-pi, pi].
double phase_step(double from, double to)
{
    // std::remainder can land on either end, -pi or pi, when the phases are half a turn apart; the
    // lines below move -pi to pi so that such a step has one sign.
    double d = std::remainder(to - from, two_pi);
    if (d <= -two_pi / 2)
        d += two_pi;
    return d;
}

// Null imaginary arrays mean real roots, and with no roots the value is k. With x on a zero the
// product is 0 and on a pole it is not finite; the caller tests R for both.
std::complex<double> zpk_at(const lpsd_response* r, std::complex<double> x)
{
    std::complex<double> v(r->k, 0.0);
    for (long long i = 0; i < r->nz; ++i)
        v *= x - std::complex<double>(r->z_re[i], r->z_im ? r->z_im[i] : 0.0);
    for (long long i = 0; i < r->np; ++i)
        v /= x - std::complex<double>(r->p_re[i], r->p_im ? r->p_im[i] : 0.0);
    return v;
}

}  // namespace

int lpsd_response_gain(const lpsd_response* r, double scale, const double* f, long long nf,
                       double fs, double* g_re, double* g_im, char* text, std::size_t room)
{
    // The negated comparison also catches NaN; infinity needs the second test.
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        char why[120];
        std::snprintf(why, sizeof why, "the calibration's scale must be positive and finite (got %g)",
                      scale);
        return refuse(text, room, why);
    }
    // A null response counts as none, and the branches that read r are then skipped.
    const int kind = r ? r->kind : LPSD_RESPONSE_NONE;
    if (kind == LPSD_RESPONSE_ZPK_S || kind == LPSD_RESPONSE_ZPK_Z) {
        // The pointers are tested before finite_all reads through them. The imaginary arrays may
        // be null, the real ones only when their count is 0.
        if (r->nz < 0 || r->np < 0 || (r->nz > 0 && !r->z_re) || (r->np > 0 && !r->p_re))
            return refuse(text, room, "the response's zeros or poles are missing");
        const bool ok = finite_all(r->z_re, r->nz) && finite_all(r->p_re, r->np) &&
                        (!r->z_im || finite_all(r->z_im, r->nz)) &&
                        (!r->p_im || finite_all(r->p_im, r->np));
        if (!ok)
            return refuse(text, room, "the response's zeros and poles must be finite");
        if (!std::isfinite(r->k) || r->k == 0.0)
            return refuse(text, room, "the response's gain k must be finite and not 0");
        if (kind == LPSD_RESPONSE_ZPK_Z && (!(fs > 0.0) || !std::isfinite(fs)))
            return refuse(text, room, "a digital response needs a positive sampling rate");
    } else if (kind == LPSD_RESPONSE_TABLE) {
        if (r->nt < 1 || !r->t_f || !r->t_re)
            return refuse(text, room, "the response table is empty");
        for (long long i = 0; i < r->nt; ++i) {
            const double im = r->t_im ? r->t_im[i] : 0.0;
            // Interpolation takes logs of these frequencies and divides by the log of neighbours'
            // ratio, so 0 and repeated values must be refused: rows at 10 and 10 would give log 1
            // = 0 as divisor.
            if (!(r->t_f[i] > 0.0) || !std::isfinite(r->t_f[i]) || (i > 0 && !(r->t_f[i] > r->t_f[i - 1])))
                return refuse(text, room,
                              "the response table's frequencies must be positive, finite and "
                              "increasing");
            // A zero value has no finite log magnitude to interpolate. One part may be 0 as long
            // as the other is not.
            if (!std::isfinite(r->t_re[i]) || !std::isfinite(im) || (r->t_re[i] == 0.0 && im == 0.0))
                return refuse(text, room,
                              "the response table's values must be finite and not 0");
        }
        for (long long j = 0; j < nf; ++j) {
            // Both end rows count as covered. Written as a negation, the test also refuses a NaN
            // frequency.
            if (!(f[j] >= r->t_f[0] && f[j] <= r->t_f[r->nt - 1])) {
                char why[300];
                std::snprintf(why, sizeof why,
                              "the response table covers %.17g to %.17g Hz; the planned frequency "
                              "%.17g Hz lies outside it",
                              r->t_f[0], r->t_f[r->nt - 1], f[j]);
                return refuse(text, room, why);
            }
        }
    } else if (kind != LPSD_RESPONSE_NONE) {
        return refuse(text, room, "the response is of no kind the calibration knows");
    }

    // First every value, refused as a whole before anything is written.
    for (int pass = 0; pass < 2; ++pass) {
        // The walk's state belongs to one pass, so the second starts again from row 0 and reaches
        // the same values that the first one checked.
        long long seg = 0;  // the table's stretch, advanced with f
        double phase_lo = 0.0, phase_hi = 0.0;
        if (kind == LPSD_RESPONSE_TABLE)
            phase_hi = phase_lo = std::atan2(r->t_im ? r->t_im[0] : 0.0, r->t_re[0]);
        long long unwrapped_to = 0;  // phase_hi is the unwrapped phase at t_f[unwrapped_to]
        for (long long j = 0; j < nf; ++j) {
            std::complex<double> R(1.0, 0.0);
            if (kind == LPSD_RESPONSE_ZPK_S) {
                R = zpk_at(r, std::complex<double>(0.0, two_pi * f[j]));
            } else if (kind == LPSD_RESPONSE_ZPK_Z) {
                // The angle on the unit circle: f = 250 at fs = 1000 gives w = pi / 2, that is z =
                // i.
                const double w = two_pi * f[j] / fs;
                R = zpk_at(r, std::complex<double>(std::cos(w), std::sin(w)));
            } else if (kind == LPSD_RESPONSE_TABLE) {
                // The coverage check left only f equal to the single row's frequency, and there is
                // no second row to interpolate towards.
                if (r->nt == 1) {
                    R = std::complex<double>(r->t_re[0], r->t_im ? r->t_im[0] : 0.0);
                } else {
                    // f is searched from the stretch of the last frequency
                    // on when f increases, from the start otherwise.
                    if (j > 0 && f[j] < f[j - 1]) {
                        // The walk only moves forward, so a falling f restarts it. The phase
                        // restarts with it, because its whole turns are counted from row 0.
                        seg = 0;
                        unwrapped_to = 0;
                        phase_hi = phase_lo = std::atan2(r->t_im ? r->t_im[0] : 0.0, r->t_re[0]);
                    }
                    // The bound keeps seg + 1 a valid row. With rows at 1, 10 and 100, f = 10
                    // stays in stretch 0 and f = 50 moves to stretch 1.
                    while (seg + 2 < r->nt && f[j] > r->t_f[seg + 1])
                        ++seg;
                    // Visits each row passed, even where no planned frequency falls, so no turn is
                    // lost. Afterwards phase_lo belongs to row seg and phase_hi to row seg + 1.
                    while (unwrapped_to < seg + 1) {
                        const long long i = unwrapped_to;
                        phase_lo = phase_hi;
                        const double a0 = std::atan2(r->t_im ? r->t_im[i] : 0.0, r->t_re[i]);
                        const double a1 =
                            std::atan2(r->t_im ? r->t_im[i + 1] : 0.0, r->t_re[i + 1]);
                        // Phases of 3.0 and then -3.0 continue to about 3.283, so the middle of
                        // the stretch lies near pi and not at 0.
                        phase_hi = phase_lo + phase_step(a0, a1);
                        ++unwrapped_to;
                    }
                    const double m0 = std::hypot(r->t_re[seg], r->t_im ? r->t_im[seg] : 0.0);
                    const double m1 =
                        std::hypot(r->t_re[seg + 1], r->t_im ? r->t_im[seg + 1] : 0.0);
                    const double u = std::log(f[j] / r->t_f[seg]) /
                                     std::log(r->t_f[seg + 1] / r->t_f[seg]);
                    // Linear in log magnitude: 4 and 1 at u = 0.5 give 2.
                    const double mag = std::exp(std::log(m0) + u * (std::log(m1) - std::log(m0)));
                    const double ph = phase_lo + u * (phase_hi - phase_lo);
                    R = std::polar(mag, ph);
                }
            }
            // Tested before the division below; a zero at s = 0 with a planned frequency of 0 ends
            // here.
            if (!std::isfinite(R.real()) || !std::isfinite(R.imag()) ||
                (R.real() == 0.0 && R.imag() == 0.0)) {
                char why[200];
                std::snprintf(why, sizeof why,
                              "the response is %s at the planned frequency %.17g Hz; it cannot "
                              "be divided out",
                              std::isfinite(std::abs(R)) ? "0" : "not finite", f[j]);
                return refuse(text, room, why);
            }
            // Pass 0 only checks, so a refusal at the last frequency still leaves the gains
            // untouched.
            if (pass == 1) {
                if (kind == LPSD_RESPONSE_NONE) {
                    g_re[j] = scale;
                    g_im[j] = 0.0;
                } else {
                    // Dividing by R also reverses its phase: scale 2 and R = 2i give g = -i.
                    const std::complex<double> g = scale / R;
                    g_re[j] = g.real();
                    g_im[j] = g.imag();
                }
            }
        }
    }
    return LPSD_STATUS_OK;
}

void lpsd_calibrate_auto(long long nf, const double* g_re, const double* g_im, int scaling,
                         double* P, double* Pxx, double* asd, double* sd)
{
    for (long long j = 0; j < nf; ++j) {
        // Powers take the squared magnitude and amplitudes the magnitude: g = 3 + 4i gives 25 and
        // 5.
        const double g2 = g_re[j] * g_re[j] + g_im[j] * g_im[j];
        const double g = std::hypot(g_re[j], g_im[j]);
        if (P)
            P[j] *= g2;
        if (Pxx)
            Pxx[j] *= g2;
        if (asd)
            asd[j] *= g;
        if (sd)
            sd[j] *= scaling == LPSD_SCALING_ASD ? g : g2;
    }
}

void lpsd_calibrate_pair(long long nf, const double* ga_re, const double* ga_im,
                         const double* gb_re, const double* gb_im, bool diagonal, double* P_re,
                         double* P_im, double* Pxx_re, double* Pxx_im, double* sd, double* H_re,
                         double* H_im, double* H_sd_mag)
{
    for (long long j = 0; j < nf; ++j) {
        // c = g_a conj(g_b)
        const double cr = ga_re[j] * gb_re[j] + ga_im[j] * gb_im[j];
        // With g_a = i and g_b = 1 this gives cr = 0 and ci = 1; swapping a and b flips the sign
        // of ci.
        const double ci = ga_im[j] * gb_re[j] - ga_re[j] * gb_im[j];
        const double ma = std::hypot(ga_re[j], ga_im[j]);
        const double mb = std::hypot(gb_re[j], gb_im[j]);
        if (P_re && P_im) {
            // Both parts are computed from the old values before either is stored.
            const double r = P_re[j] * cr - P_im[j] * ci;
            const double i = P_re[j] * ci + P_im[j] * cr;
            P_re[j] = r;
            // A channel's spectrum with itself is real, so its imaginary part is set to exactly 0.
            P_im[j] = diagonal ? 0.0 : i;
        }
        if (Pxx_re && Pxx_im) {
            const double r = Pxx_re[j] * cr - Pxx_im[j] * ci;
            const double i = Pxx_re[j] * ci + Pxx_im[j] * cr;
            Pxx_re[j] = r;
            Pxx_im[j] = diagonal ? 0.0 : i;
        }
        if (sd)
            sd[j] *= ma * mb;
        // Only the transfer function is skipped on the diagonal; the spectra and sd above are
        // already scaled.
        if (diagonal)
            continue;
        if (H_re && H_im) {
            // g_a must not be 0 here. Gains of 2 for a and 6 for b turn H = 1 into 3.
            const std::complex<double> q =
                std::complex<double>(gb_re[j], gb_im[j]) / std::complex<double>(ga_re[j], ga_im[j]);
            const double r = H_re[j] * q.real() - H_im[j] * q.imag();
            const double i = H_re[j] * q.imag() + H_im[j] * q.real();
            H_re[j] = r;
            H_im[j] = i;
        }
        if (H_sd_mag)
            H_sd_mag[j] *= mb / ma;
    }
}

void lpsd_calibrate_spectra(const lpsd_cross_input* in, const double* g_re, const double* g_im,
                            int scaling, lpsd_spectra* r)
{
    const long long nf = in->nf;
    const int C = in->channels;
    if (!in->all_pairs) {
        for (int c = 0; c < C; ++c) {
            const long long o = nf * c;
            // Null arrays are passed on as null, since adding the offset first would defeat the
            // callee's null tests.
            lpsd_calibrate_auto(nf, g_re + o, g_im + o, scaling, r->P_re ? r->P_re + o : nullptr,
                                r->Pxx_re ? r->Pxx_re + o : nullptr,
                                r->asd ? r->asd + o : nullptr, r->sd ? r->sd + o : nullptr);
        }
        return;
    }
    auto at = [](double* v, long long o) { return v ? v + o : nullptr; };
    for (int b = 0; b < C; ++b)
        for (int a = 0; a < C; ++a) {
            // Frequency runs fastest, then a, then b: with nf = 100 and C = 3 the pair a = 1, b =
            // 2 starts at 700. The cast keeps the product out of int.
            const long long o = nf * (a + static_cast<long long>(C) * b);
            lpsd_calibrate_pair(nf, g_re + nf * a, g_im + nf * a, g_re + nf * b, g_im + nf * b,
                                a == b, at(r->P_re, o), at(r->P_im, o), at(r->Pxx_re, o),
                                at(r->Pxx_im, o), at(r->sd, o), at(r->H_re, o), at(r->H_im, o),
                                at(r->H_sd_mag, o));
        }
}

double lpsd_band_rms(const double* f, const double* Pxx, long long nf, double f1, double f2)
{
    // NaN band limits fail the comparison and end here too.
    if (nf < 2 || !(f1 < f2))
        return std::nan("");
    const double lo = std::fmax(f1, f[0]);
    const double hi = std::fmin(f2, f[nf - 1]);
    if (!(lo < hi))
        return std::nan("");
    double acc = 0.0;
    for (long long j = 0; j + 1 < nf; ++j) {
        // Clips each stretch to the band; those outside it come out empty and are skipped.
        const double a = std::fmax(lo, f[j]);
        const double b = std::fmin(hi, f[j + 1]);
        if (!(a < b))
            continue;
        const double w = f[j + 1] - f[j];
        // For f = 0, 10 with densities 0, 10 and the band [5, 10], pa = 5 and pb = 10 add 37.5.
        const double pa = Pxx[j] + (Pxx[j + 1] - Pxx[j]) * ((a - f[j]) / w);
        const double pb = Pxx[j] + (Pxx[j + 1] - Pxx[j]) * ((b - f[j]) / w);
        acc += 0.5 * (pa + pb) * (b - a);
    }
    return std::sqrt(acc);
}

void lpsd_cumulative_rms(const double* f, const double* Pxx, long long nf, double* out)
{
    double acc = 0.0;
    if (nf > 0)
        out[nf - 1] = 0.0;
    // Running downwards lets one sum serve every start: f = 0, 1, 2 with density 2 gives 2, 1.414,
    // 0. out must not be Pxx itself, because the next step reads Pxx[j + 1] after out[j + 1] is
    // written.
    for (long long j = nf - 2; j >= 0; --j) {
        acc += 0.5 * (Pxx[j] + Pxx[j + 1]) * (f[j + 1] - f[j]);
        out[j] = std::sqrt(acc);
    }
}
