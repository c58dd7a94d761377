/*
 * Estimates how input channels jointly explain one output channel, frequency by frequency, from
 * averaged cross spectra: transfer functions, multiple and partial coherence, contributions and
 * the residual, with their standard deviations. lpsd_mimo_form first runs lpsd_mimo_check and
 * returns its status on a refusal. With one input it takes the pair results already held in M;
 * with several it scales the input spectra to a coherence matrix, factors it and solves, forward
 * before back because both pass through the factor's work vector. A frequency that cannot be
 * estimated gets NaN figures and flag bits instead of stopping the run, and lpsd_mimo_flagged
 * finds such frequencies by mask.
 */
#include "lpsd/lpsd_mimo.h"

#include "lpsd/lpsd_cross.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

namespace {

using cplx = std::complex<double>;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The averages the first-order figures count: a median's are those of the
// mean whose auto power scatters as much (as the pair results take them).
double averages(const lpsd_mimo_matrix* M, long long j)
{
    // A mean has sd = 1 / sqrt(keff), so inverting that turns a median's sd into an equivalent
    // count: sd 0.2 gives 25 averages. A NaN sd gives a NaN count, which the callers' negated
    // comparisons treat as too few.
    return M->average == LPSD_AVERAGE_MEDIAN ? 1.0 / (M->sd[j] * M->sd[j]) : M->keff[j];
}

long long at(const lpsd_mimo_matrix* M, long long j, int a, int b)
{
    // Frequency runs fastest, then channel a, then b: with nf = 100 and 3 channels, j = 5, a = 1,
    // b = 2 is element 5 + 100 (1 + 6) = 705. The order of a and b matters, since swapping them
    // conjugates a cross spectrum.
    return j + M->nf * (a + static_cast<long long>(M->channels) * b);
}

// A power v with sd `s` into the results, as power or amplitude: the
// amplitude's sd is s / (2 sqrt(v)), and sqrt(s) for a power of 0 (whose
// amplitude is known to within that).
void publish(double v, double s, int amplitude, double* value, double* sd)
{
    // First-order propagation through the square root: power 4 with sd 0.4 becomes amplitude 2
    // with sd 0.1.
    if (amplitude) {
        const double a = std::sqrt(v);
        *value = a;
        *sd = a > 0 ? s / (2 * a) : std::sqrt(s);
    } else {
        *value = v;
        *sd = s;
    }
}

// One frequency's input matrix, factored: the inputs' coherence matrix A
// (unit diagonal) = P^T L D L^H P by diagonal pivoting, which orders the
// inputs by what each adds to those before it and so reveals the rank.
struct factored {
    int q;
    // Number of pivots accepted by factor(); entries of d from this index on are stale or unset.
    int rank;
    std::vector<cplx> A;     // q x q, L below the diagonal (column-major)
    std::vector<double> d;   // D
    std::vector<int> perm;   // row k of P A P^T is row perm[k] of A
    std::vector<cplx> work;  // q

    explicit factored(int n)
        : q(n), rank(0), A(static_cast<std::size_t>(n) * n), d(n), perm(n), work(n)
    {
    }

    cplx& a(int i, int k) { return A[i + static_cast<std::size_t>(q) * k]; }

    // Factors A in place. With a unit diagonal, each pivot is the share of an input's power that
    // the inputs chosen before it do not explain: two inputs of squared coherence 0.99 give pivots
    // 1 and 0.01. Once the largest remaining pivot is not above tol, the rest add nothing usable
    // and the rank is fixed there.
    void factor(double tol)
    {
        for (int k = 0; k < q; ++k)
            perm[k] = k;
        rank = q;
        for (int k = 0; k < q; ++k) {
            int p = k;
            for (int i = k + 1; i < q; ++i)
                if (a(i, i).real() > a(p, p).real())
                    p = i;
            if (!(a(p, p).real() > tol)) {
                rank = k;
                return;
            }
            if (p != k) {
                // Whole rows are swapped, so the multipliers already stored in columns before k
                // move with their input. Swapping the columns as well keeps the trailing block
                // Hermitian.
                for (int c = 0; c < q; ++c)
                    std::swap(a(k, c), a(p, c));
                for (int r = 0; r < q; ++r)
                    std::swap(a(r, k), a(r, p));
                std::swap(perm[k], perm[p]);
            }
            const double dk = a(k, k).real();
            d[k] = dk;
            for (int i = k + 1; i < q; ++i)
                a(i, k) /= dk;
            // Both halves of the trailing block are updated, not just the lower one, so that later
            // swaps can exchange full rows and columns without conjugating anything.
            for (int l = k + 1; l < q; ++l) {
                const cplx s = dk * std::conj(a(l, k));
                for (int i = k + 1; i < q; ++i)
                    a(i, l) -= a(i, k) * s;
            }
        }
    }

    // Forward half of a solve of A x = b over the first `rank` pivots:
    // work = L^-1 P b; returns b^H A^-1 b restricted to them.
    double forward(const cplx* b)
    {
        // Each term is what pivot k adds to the explained output power after those before it, so
        // stopping at the rank still gives the power explained by the independent inputs.
        double quad = 0;
        for (int k = 0; k < rank; ++k) {
            cplx z = b[perm[k]];
            for (int m = 0; m < k; ++m)
                z -= a(k, m) * work[m];
            work[k] = z;
            quad += std::norm(z) / d[k];
        }
        return quad;
    }

    // Full rank: x = A^-1 b after forward(b).
    void back(cplx* x)
    {
        // Solves D L^H v = work from the last row up, overwriting work, then undoes the pivot
        // order through perm. It needs rank == q, and a new forward() before each call.
        for (int k = q - 1; k >= 0; --k) {
            cplx v = work[k] / d[k];
            for (int m = k + 1; m < q; ++m)
                v -= std::conj(a(m, k)) * work[m];
            work[k] = v;
        }
        for (int k = 0; k < q; ++k)
            x[perm[k]] = work[k];
    }
};

}  // namespace

// Validates the selection before any estimate. Channel indices count from 0; `first` is added only
// to the numbers in the messages, so a caller counting from 1 sees its own numbering. msg must
// have room for at least one character, as success writes an empty string.
int lpsd_mimo_check(const lpsd_mimo_matrix* M, const int* inputs, int q, int output, int first,
                    char* msg, std::size_t room)
{
    const int C = M->channels;
    if (q < 1) {
        std::snprintf(msg, room, "### a multiple-input estimate needs at least one input");
        return LPSD_STATUS_BAD_CHANNELS;
    }
    if (output < 0 || output >= C) {
        std::snprintf(msg, room, "### the output channel %d is not one of the record's %d (%d to %d)",
                      output + first, C, first, C - 1 + first);
        return LPSD_STATUS_BAD_CHANNELS;
    }
    for (int i = 0; i < q; ++i) {
        if (inputs[i] < 0 || inputs[i] >= C) {
            std::snprintf(msg, room,
                          "### the input channel %d is not one of the record's %d (%d to %d)",
                          inputs[i] + first, C, first, C - 1 + first);
            return LPSD_STATUS_BAD_CHANNELS;
        }
        if (inputs[i] == output) {
            std::snprintf(msg, room,
                          "### the output channel %d is also among the inputs: it would explain "
                          "itself",
                          output + first);
            return LPSD_STATUS_BAD_CHANNELS;
        }
        // A repeated input would give two identical rows in the matrix and make it singular at
        // each frequency.
        for (int k = 0; k < i; ++k)
            if (inputs[k] == inputs[i]) {
                std::snprintf(msg, room, "### the input channel %d is named twice",
                              inputs[i] + first);
                return LPSD_STATUS_BAD_CHANNELS;
            }
    }
    if (q >= 2 && M->average == LPSD_AVERAGE_MEDIAN) {
        std::snprintf(msg, room,
                      "### the median's cross-spectral matrix need not be positive definite, "
                      "and its multiple-input figures scatter several times their stated sd: "
                      "%d inputs take the mean (average 'mean')",
                      q);
        return LPSD_STATUS_BAD_CHANNELS;
    }
    // One frequency with enough averages is sufficient to go on; the others are flagged singly by
    // lpsd_mimo_form. NaN counts never win the comparison, and with no frequencies `most` stays 0
    // and the plan is refused.
    double most = 0;
    for (long long j = 0; j < M->nf; ++j) {
        const double k = averages(M, j);
        if (k > most)
            most = k;
    }
    if (!(most >= q + 1)) {
        std::snprintf(msg, room,
                      "### %d inputs need more than %d effective averages at some frequency; "
                      "the plan has at most %.3g: fewer inputs, a longer record or more overlap",
                      q, q, most);
        return LPSD_STATUS_FEW_AVERAGES;
    }
    msg[0] = '\0';
    return LPSD_STATUS_OK;
}

// Fills r for all nf frequencies. Per-input results are at j + nf i, where i is the position in
// `inputs`, not the channel number. Apart from a refusal, the run can end early only for lack of
// memory, before anything is written to r.
int lpsd_mimo_form(const lpsd_mimo_matrix* M, const int* inputs, int q, int output,
                   int amplitude, lpsd_mimo_results* r)
{
    {
        char msg[200];
        const int st = lpsd_mimo_check(M, inputs, q, output, 0, msg, sizeof msg);
        if (st != LPSD_STATUS_OK)
            return st;
    }
    const long long nf = M->nf;
    const int y = output;

    if (q == 1) {
        // The ordinary estimates, as every front end publishes them.
        const int x = inputs[0];
        for (long long j = 0; j < nf; ++j) {
            const long long xy = at(M, j, x, y);
            const double syy = M->Q_re[at(M, j, y, y)];
            const double sxx = M->Q_re[at(M, j, x, x)];
            const double keff = averages(M, j);
            const double c = M->coh[xy];
            // In this branch the flags only mark the frequency; the figures are still written, not
            // replaced by NaN.
            int flags = 0;
            if (!std::isfinite(syy) || !std::isfinite(sxx) || !std::isfinite(c) || !(syy > 0) ||
                !std::isfinite(M->H_re[xy]) || !std::isfinite(M->H_im[xy]))
                flags |= LPSD_MIMO_UNDEFINED;
            if (!(keff >= 2))
                flags |= LPSD_MIMO_FEW;
            if (c > 1 + LPSD_MIMO_COHERENCE_SLACK)
                flags |= LPSD_MIMO_INDEFINITE;
            r->H_re[j] = M->H_re[xy];
            r->H_im[j] = M->H_im[xy];
            r->H_sd_rel[j] = M->H_sd[xy];
            r->H_sd_mag[j] = M->H_sd_mag[xy];
            r->coh[j] = c;
            r->coh_sd[j] = M->coh_sd[xy];
            r->coh_bias[j] = (1 - c) * (1 - c) / keff;
            r->pcoh[j] = c;
            r->pcoh_sd[j] = M->coh_sd[xy];
            const double hh = M->H_re[xy] * M->H_re[xy] + M->H_im[xy] * M->H_im[xy];
            const double sd = M->sd[j];
            publish(syy, syy * sd, amplitude, &r->Syy[j], &r->Syy_sd[j]);
            // Squaring the magnitude doubles its relative sd, hence the 4, and the input power's
            // own scatter is added in quadrature: relative sds 0.03 and 0.08 give sqrt(0.0036 +
            // 0.0064) = 0.1.
            publish(hh * sxx, hh * sxx * std::sqrt(4 * M->H_sd[xy] * M->H_sd[xy] + sd * sd),
                    amplitude, &r->contrib[j], &r->contrib_sd[j]);
            publish(c * syy, syy * std::sqrt(std::max(0.0, c * (2 - c)) / keff), amplitude,
                    &r->coherent[j], &r->coherent_sd[j]);
            const double gnn = std::max(0.0, 1 - c) * syy;
            publish(gnn, gnn / std::sqrt(keff - 1), amplitude, &r->residual[j],
                    &r->residual_sd[j]);
            r->cond[j] = 1;
            r->flags[j] = flags;
        }
        return LPSD_STATUS_OK;
    }

    std::vector<cplx> A0, inv, b, x;
    std::vector<double> scale;
    // Built empty here and sized inside the try block, so that a failed allocation becomes a
    // status code.
    factored F(0);
    try {
        const std::size_t qq = static_cast<std::size_t>(q) * q;
        A0.resize(qq);
        inv.resize(qq);
        b.resize(q);
        x.resize(q);
        scale.resize(q);
        F = factored(q);
    } catch (const std::bad_alloc&) {
        return LPSD_STATUS_NO_MEMORY;
    }
    const double tol = LPSD_MIMO_PIVOT_TOLERANCE * q;

    for (long long j = 0; j < nf; ++j) {
        const double keff = averages(M, j);
        const double syy = M->Q_re[at(M, j, y, y)];
        int flags = 0;
        if (!(keff >= q + 1))
            flags |= LPSD_MIMO_FEW;
        // The inputs' coherence matrix and the output's normalised cross
        // spectra; anything non-finite or an output without power leaves
        // nothing to estimate.
        // An input without power has a zero row: a zero pivot, singular.
        bool finite = std::isfinite(syy) && syy > 0;
        for (int i = 0; i < q && finite; ++i) {
            const double sii = M->Q_re[at(M, j, inputs[i], inputs[i])];
            finite = std::isfinite(sii);
            scale[i] = sii > 0 ? 1 / std::sqrt(sii) : 0;
        }
        for (int k = 0; k < q && finite; ++k) {
            for (int i = 0; i < q; ++i) {
                const long long e = at(M, j, inputs[i], inputs[k]);
                // Conjugated because, with Q(a, b) the average of X_a conj(X_b), the least-squares
                // equations are sum_k conj(Q(i, k)) H_k = Q(y, i).
                const cplx g(M->Q_re[e], -M->Q_im[e]);
                finite = finite && std::isfinite(g.real()) && std::isfinite(g.imag());
                // The diagonal is set to exactly 1 instead of being computed, so rounding in the
                // scaling cannot disturb the pivots.
                A0[i + static_cast<std::size_t>(q) * k] =
                    i == k ? cplx(scale[i] > 0 ? 1.0 : 0.0, 0.0) : scale[i] * scale[k] * g;
            }
            const long long e = at(M, j, y, inputs[k]);
            b[k] = scale[k] * cplx(M->Q_re[e], M->Q_im[e]);
            finite = finite && std::isfinite(b[k].real()) && std::isfinite(b[k].imag());
        }
        if (!finite) {
            flags |= LPSD_MIMO_UNDEFINED;
            for (int i = 0; i < q; ++i) {
                const long long e = j + nf * i;
                r->H_re[e] = r->H_im[e] = r->H_sd_rel[e] = r->H_sd_mag[e] = not_a_number;
                r->pcoh[e] = r->pcoh_sd[e] = r->contrib[e] = r->contrib_sd[e] = not_a_number;
            }
            r->coh[j] = r->coh_sd[j] = r->coh_bias[j] = not_a_number;
            r->Syy[j] = r->Syy_sd[j] = r->coherent[j] = r->coherent_sd[j] = not_a_number;
            r->residual[j] = r->residual_sd[j] = r->cond[j] = not_a_number;
            r->flags[j] = flags;
            continue;
        }
        // Factoring overwrites its matrix, while A0 is needed again for the norm below.
        F.A = A0;
        F.factor(tol);
        const double quad = F.forward(b.data());
        // b is scaled by the inputs but not by the output, so quad is a power in the output's
        // units and needs dividing by syy.
        const double c = quad / syy;
        if (c > 1 + LPSD_MIMO_COHERENCE_SLACK)
            flags |= LPSD_MIMO_INDEFINITE;
        // Each input beyond the first uses up one average: 3 inputs with keff = 12 leave n = 10,
        // and the residual below has 12 - 3 = 9.
        const double n = keff - (q - 1);
        const bool few = (flags & LPSD_MIMO_FEW) != 0;
        const double sd = M->sd[j];
        r->coh[j] = c;
        r->coh_sd[j] = few ? not_a_number : std::sqrt(2.0) * (1 - c) * std::sqrt(c) / std::sqrt(n);
        // With unrelated channels (c = 0) this is q / keff: 3 inputs and 12 averages show a
        // coherence of about 0.25 by chance.
        r->coh_bias[j] = few ? not_a_number : (1 - c) * (q - c) / keff;
        publish(syy, syy * sd, amplitude, &r->Syy[j], &r->Syy_sd[j]);
        publish(c * syy, few ? not_a_number : syy * std::sqrt(std::max(0.0, c * (2 - c)) / n),
                amplitude, &r->coherent[j],
                &r->coherent_sd[j]);
        const double gnn = std::max(0.0, 1 - c) * syy;
        publish(gnn, few ? not_a_number : gnn / std::sqrt(keff - q), amplitude, &r->residual[j],
                &r->residual_sd[j]);

        // The multiple coherence, coherent power and residual above stay valid from the accepted
        // pivots, but the split among dependent inputs is not unique, so the per-input figures
        // become NaN.
        if (F.rank < q) {
            flags |= LPSD_MIMO_SINGULAR;
            for (int i = 0; i < q; ++i) {
                const long long e = j + nf * i;
                r->H_re[e] = r->H_im[e] = r->H_sd_rel[e] = r->H_sd_mag[e] = not_a_number;
                r->pcoh[e] = r->pcoh_sd[e] = r->contrib[e] = r->contrib_sd[e] = not_a_number;
            }
            r->cond[j] = inf;
            r->flags[j] = flags;
            continue;
        }
        // This must come before the inverse is formed: it uses the work vector left by forward(b),
        // and `unit` below reuses b's storage.
        F.back(x.data());
        // The inverse, a column at a time, for its diagonal (the inputs'
        // conditioned spectra) and the condition number.
        std::vector<cplx>& unit = b;
        double norm = 0, norm_inv = 0;
        for (int k = 0; k < q; ++k) {
            std::fill(unit.begin(), unit.end(), cplx(0, 0));
            unit[k] = 1;
            F.forward(unit.data());
            F.back(&inv[static_cast<std::size_t>(q) * k]);
            double s = 0, s_inv = 0;
            for (int i = 0; i < q; ++i) {
                s += std::abs(A0[i + static_cast<std::size_t>(q) * k]);
                s_inv += std::abs(inv[i + static_cast<std::size_t>(q) * k]);
            }
            norm = std::max(norm, s);
            norm_inv = std::max(norm_inv, s_inv);
        }
        // Condition number in the 1-norm (largest column sum). Two inputs with coherence magnitude
        // 0.9 give 1.9 for the matrix and 1.9 / 0.19 = 10 for its inverse, so 19.
        const double cond = norm * norm_inv;
        if (!(cond <= LPSD_MIMO_ILL_CONDITION))
            flags |= LPSD_MIMO_ILL;
        r->cond[j] = cond;
        for (int i = 0; i < q; ++i) {
            const long long e = j + nf * i;
            const cplx h = x[i] * scale[i];
            // |H_i|^2 G_ii and |H_i|^2 / (G^-1)_ii in the normalised terms.
            // An input that adds nothing (u = 0) has a partial coherence of
            // 0, also where the others explain the output wholly.
            const double contrib = std::norm(x[i]);
            const double inv_ii = inv[i + static_cast<std::size_t>(q) * i].real();
            // u is the output power lost if input i were dropped and the others refitted. For
            // uncorrelated inputs with x = 0.6 each and syy = 1, gnn is 0.28, u is 0.36 and the
            // partial coherence 0.36 / 0.64 = 0.5625.
            const double u = contrib / inv_ii;
            const double p = u > 0 ? u / (u + gnn) : 0.0;
            // Infinite for a partial coherence of 0, where a relative error has no meaning;
            // H_sd_mag remains usable there.
            const double rel = std::sqrt(std::max(0.0, 1 - p)) / (std::sqrt(p) * std::sqrt(2 * n));
            // sd of |H_i| in the normalised terms, sqrt(Gnn (G^-1)_ii / (2 n)):
            // |Hn_i| rel, and finite where H_i is 0.
            const double sd_h = std::sqrt(gnn * inv_ii / (2 * n));
            r->H_re[e] = h.real();
            r->H_im[e] = h.imag();
            r->H_sd_rel[e] = few ? not_a_number : rel;
            r->H_sd_mag[e] = few ? not_a_number : sd_h * scale[i];
            r->pcoh[e] = p;
            r->pcoh_sd[e] =
                few ? not_a_number : std::sqrt(2.0) * (1 - p) * std::sqrt(p) / std::sqrt(n);
            // Written with sd_h rather than rel, so an input with x = 0 gives 0 instead of 0 times
            // infinity.
            publish(contrib,
                    few ? not_a_number
                        : std::sqrt(4 * contrib * sd_h * sd_h + contrib * contrib * sd * sd),
                    amplitude, &r->contrib[e], &r->contrib_sd[e]);
        }
        r->flags[j] = flags;
    }
    return LPSD_STATUS_OK;
}

// Counts the frequencies having at least one bit of mask set. The indices go to `which`, if not
// null, up to `room` of them, but the return value is the full count: 5 matches with room 3 store
// the first 3 and return 5.
long long lpsd_mimo_flagged(const int* flags, long long nf, int mask, long long* which,
                            long long room)
{
    long long count = 0;
    for (long long j = 0; j < nf; ++j)
        if (flags[j] & mask) {
            if (which && count < room)
                which[count] = j;
            ++count;
        }
    return count;
}
