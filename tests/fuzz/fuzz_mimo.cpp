// The multiple-input estimates on any matrix and any selection: a matrix
// averaged from segment transforms of any sizes (positive semidefinite,
// coherent inputs and zero channels included) or entries of any bits, with
// any K, Keff and sd. Besides what the sanitizers catch:
//   - the form refuses exactly what the check refuses, with the same status,
//     writes nothing then, and the check's message begins "### ";
//   - every flag is one of the documented bits;
//   - on an averaged matrix of moderate magnitudes, a frequency without the
//     SINGULAR or UNDEFINED flag has finite H, coherences, contributions and
//     residual, and coherences within [0, 1] up to rounding (no silent Inf
//     or NaN); a SINGULAR one has NaN H and an infinite condition number;
//   - one input hands on the pair results bit for bit.
#include "lpsd/lpsd_mimo.h"
#include "lpsd/lpsd_cross.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr const char* target = "fuzz_mimo";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int C = in.ConsumeIntegralInRange(1, 7);
    const int nf = in.ConsumeIntegralInRange(0, 4);
    const bool averaged = in.ConsumeProbability<double>() < 0.8;
    const long long cells = static_cast<long long>(nf) * C * C;
    std::vector<double> Q_re(cells), Q_im(cells), coh(cells), coh_sd(cells), H_re(cells),
        H_im(cells), H_sd(cells), H_sd_mag(cells), K(nf), keff(nf), sd(nf);
    auto at = [&](int j, int a, int b) { return j + static_cast<long long>(nf) * (a + C * b); };
    for (int j = 0; j < nf; ++j) {
        const int segs = in.ConsumeIntegralInRange(1, 12);
        K[j] = segs;
        keff[j] = averaged ? segs * in.ConsumeFloatingPointInRange(0.5, 1.0)
                           : in.ConsumeFloatingPoint<double>();
        sd[j] = averaged ? 1 / std::sqrt(keff[j]) : in.ConsumeFloatingPoint<double>();
        if (averaged) {
            std::vector<std::complex<double>> X(static_cast<std::size_t>(segs) * C);
            for (auto& v : X) {
                const int kind = in.ConsumeIntegralInRange(0, 5);
                v = kind == 0 ? 0.0
                              : std::complex<double>(in.ConsumeFloatingPointInRange(-1.0, 1.0),
                                                     in.ConsumeFloatingPointInRange(-1.0, 1.0)) *
                                    std::pow(10.0, in.ConsumeIntegralInRange(-40, 40));
            }
            // Now and then a channel a multiple of another: coherent inputs.
            if (C > 1 && in.ConsumeBool()) {
                const int a = in.ConsumeIntegralInRange(0, C - 1);
                const int b = in.ConsumeIntegralInRange(0, C - 1);
                const double g = in.ConsumeFloatingPointInRange(-3.0, 3.0);
                for (int k = 0; k < segs; ++k)
                    X[k * C + b] = g * X[k * C + a];
            }
            for (int a = 0; a < C; ++a)
                for (int b = 0; b < C; ++b) {
                    std::complex<double> s = 0;
                    for (int k = 0; k < segs; ++k)
                        s += X[k * C + a] * std::conj(X[k * C + b]);
                    s /= static_cast<double>(segs);
                    Q_re[at(j, a, b)] = s.real();
                    Q_im[at(j, a, b)] = a == b ? 0.0 : s.imag();
                }
        } else {
            for (int a = 0; a < C; ++a)
                for (int b = 0; b < C; ++b) {
                    Q_re[at(j, a, b)] = in.ConsumeFloatingPoint<double>();
                    Q_im[at(j, a, b)] = in.ConsumeFloatingPoint<double>();
                }
        }
        // The pair results as lpsd_spectra forms them, in outline.
        for (int a = 0; a < C; ++a)
            for (int b = 0; b < C; ++b) {
                const long long e = at(j, a, b);
                const double saa = Q_re[at(j, a, a)], sbb = Q_re[at(j, b, b)];
                coh[e] = (Q_re[e] * Q_re[e] + Q_im[e] * Q_im[e]) / (saa * sbb);
                coh_sd[e] = in.ConsumeFloatingPoint<double>();
                H_re[e] = Q_re[e] / saa;
                H_im[e] = -Q_im[e] / saa;
                H_sd[e] = in.ConsumeFloatingPoint<double>();
                H_sd_mag[e] = in.ConsumeFloatingPoint<double>();
            }
    }
    const lpsd_mimo_matrix M = {nf,          C,
                                Q_re.data(), Q_im.data(),
                                coh.data(),  coh_sd.data(),
                                H_re.data(), H_im.data(),
                                H_sd.data(), H_sd_mag.data(),
                                K.data(),    keff.data(),
                                sd.data(),   in.ConsumeBool() ? LPSD_AVERAGE_MEDIAN : LPSD_AVERAGE_MEAN};
    const int q = in.ConsumeIntegralInRange(0, C + 1);
    std::vector<int> inputs(static_cast<std::size_t>(q) + 1);
    for (int i = 0; i < q; ++i)
        inputs[i] = in.ConsumeIntegralInRange(-1, C);
    const int output = in.ConsumeIntegralInRange(-1, C);
    const int amplitude = in.ConsumeBool() ? 1 : 0;

    char msg[300];
    const int st = lpsd_mimo_check(&M, inputs.data(), q, output, 1, msg, sizeof msg);
    const long long per = static_cast<long long>(nf) * (q > 0 ? q : 1);
    const double mark = -12345.0;
    std::vector<double> v[18];
    for (int k = 0; k < 18; ++k)
        v[k].assign(static_cast<std::size_t>(k < 8 ? per : nf) + 1, mark);
    std::vector<int> flags(static_cast<std::size_t>(nf) + 1, -1);
    lpsd_mimo_results r = {v[0].data(),  v[1].data(),  v[2].data(),  v[3].data(),
                           v[8].data(),  v[9].data(),  v[10].data(), v[4].data(),
                           v[5].data(),  v[11].data(), v[12].data(), v[6].data(),
                           v[7].data(),  v[13].data(), v[14].data(), v[15].data(),
                           v[16].data(), v[17].data(), flags.data()};
    const int sf = lpsd_mimo_form(&M, inputs.data(), q, output, amplitude, &r);
    check(sf == st || sf == LPSD_STATUS_NO_MEMORY, "form and check disagree", sf, st);
    if (st != LPSD_STATUS_OK) {
        check(st == LPSD_STATUS_BAD_CHANNELS || st == LPSD_STATUS_FEW_AVERAGES, "status", st);
        check(msg[0] == '#' && msg[1] == '#' && msg[2] == '#' && msg[3] == ' ', "message");
        for (int k = 0; k < 18; ++k)
            for (double x : v[k])
                check(x == mark, "a refused form wrote", k);
        return 0;
    }
    constexpr int all = LPSD_MIMO_ILL | LPSD_MIMO_SINGULAR | LPSD_MIMO_FEW |
                        LPSD_MIMO_UNDEFINED | LPSD_MIMO_INDEFINITE;
    for (int j = 0; j < nf; ++j) {
        check(flags[j] >= 0 && (flags[j] & ~all) == 0, "flag bits", j, flags[j]);
        if (q == 1) {
            const long long e = at(j, inputs[0], output);
            check(same_bits(v[0][j], H_re[e]) && same_bits(v[1][j], H_im[e]) &&
                      same_bits(v[8][j], coh[e]),
                  "one input is not the pair estimate", j);
            continue;
        }
        if (flags[j] & LPSD_MIMO_UNDEFINED)
            continue;
        if (flags[j] & LPSD_MIMO_SINGULAR) {
            check(std::isnan(v[0][j]) && std::isinf(v[17][j]), "singular but H or cond", j);
            continue;
        }
        if (!averaged)
            continue;
        for (int i = 0; i < q; ++i) {
            const long long e = j + static_cast<long long>(nf) * i;
            check(std::isfinite(v[0][e]) && std::isfinite(v[1][e]) && std::isfinite(v[4][e]) &&
                      std::isfinite(v[6][e]),
                  "silent non-finite H, pcoh or contribution", j, i);
            if (!(flags[j] & (LPSD_MIMO_ILL | LPSD_MIMO_INDEFINITE)))
                check(v[4][e] >= -1e-9 && v[4][e] <= 1 + 1e-6, "partial coherence range", j, i);
        }
        check(std::isfinite(v[8][j]) && std::isfinite(v[15][j]), "silent non-finite coh", j);
        check(v[8][j] >= -1e-9, "negative multiple coherence", j);
        check(v[17][j] >= 1 - 1e-9, "condition number below 1", j);
    }
    return 0;
}
