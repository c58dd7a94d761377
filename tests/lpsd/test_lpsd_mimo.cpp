// Many inputs, one output, against references built from the segment
// transforms themselves in long double (a plain Gaussian elimination of the
// normal equations, the partial coherences from the inverse of the whole
// (q + 1) x (q + 1) matrix, which the engine never forms); one input against
// the published pair results, bit for bit; refusals and flags on fixtures
// that show each case.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_mimo.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using cld = std::complex<long double>;
using cd = std::complex<double>;

// Per frequency, K segment transforms of C channels; the run's output and
// the published matrix formed from their means (density at fs).
struct fixture {
    int nf, C, K;
    double fs = 250.0;
    std::vector<std::vector<std::vector<cd>>> X;  // [j][k][c]
    std::vector<double> n, hop, Kv, keff, ws, ws2, sd, S_re, S_im;
    std::vector<double> enbw, P_re, P_im, Pxx_re, Pxx_im, coh, coh_sd, H_re, H_im, H_sd, sd_est,
        H_sd_mag;
    lpsd_cross_input in{};
    lpsd_cross_output out{};

    // mix(j, k, rng) gives segment k's C transforms at frequency j.
    template <class Mix>
    fixture(int nf_, int C_, int K_, unsigned seed, Mix mix) : nf(nf_), C(C_), K(K_)
    {
        std::mt19937_64 rng(seed);
        const long long cells = static_cast<long long>(nf) * C * C;
        n.assign(nf, 64);
        hop.assign(nf, 64);
        Kv.assign(nf, K);
        keff.assign(nf, K);
        ws.assign(nf, 30.0);
        ws2.assign(nf, 22.5);
        sd.assign(nf, 1 / std::sqrt(static_cast<double>(K)));
        S_re.assign(cells, 0);
        S_im.assign(cells, 0);
        X.resize(nf);
        for (int j = 0; j < nf; ++j) {
            for (int k = 0; k < K; ++k)
                X[j].push_back(mix(j, k, rng));
            for (int b = 0; b < C; ++b)
                for (int a = 0; a < C; ++a) {
                    cd s = 0;
                    for (int k = 0; k < K; ++k)
                        s += X[j][k][a] * std::conj(X[j][k][b]);
                    s /= static_cast<double>(K);
                    const long long e = j + static_cast<long long>(nf) * (a + C * b);
                    S_re[e] = s.real();
                    S_im[e] = a == b ? 0.0 : s.imag();
                }
        }
        for (auto* v : {&enbw}) v->assign(nf, 0);
        for (auto* v : {&P_re, &P_im, &Pxx_re, &Pxx_im, &coh, &coh_sd, &H_re, &H_im, &H_sd,
                        &sd_est, &H_sd_mag})
            v->assign(cells, 0);
        in.nf = nf;
        in.channels = C;
        in.fs = fs;
        in.all_pairs = 1;
        in.average = LPSD_AVERAGE_MEAN;
        out = {n.data(), hop.data(), Kv.data(), keff.data(), ws.data(), ws2.data(), sd.data(),
               S_re.data(), S_im.data()};
        lpsd_spectra sp = {enbw.data(),  P_re.data(),   P_im.data(), Pxx_re.data(),
                           Pxx_im.data(), nullptr,      sd_est.data(), coh.data(),
                           coh_sd.data(), H_re.data(),  H_im.data(), H_sd.data(),
                           H_sd_mag.data()};
        EXPECT_TRUE(lpsd_spectra_form(&in, &out, fs, LPSD_SCALING_DENSITY, &sp));
    }

    lpsd_mimo_matrix matrix() const
    {
        return {nf,           C,           Pxx_re.data(), Pxx_im.data(), coh.data(),
                coh_sd.data(), H_re.data(), H_im.data(),   H_sd.data(),   H_sd_mag.data(),
                Kv.data(),    keff.data(), sd.data(),     LPSD_AVERAGE_MEAN};
    }
};

struct results {
    std::vector<double> H_re, H_im, H_sd_rel, H_sd_mag, coh, coh_sd, coh_bias, pcoh, pcoh_sd,
        Syy, Syy_sd, contrib, contrib_sd, coherent, coherent_sd, residual, residual_sd, cond;
    std::vector<int> flags;
    lpsd_mimo_results r{};

    results(long long nf, int q)
    {
        for (auto* v : {&H_re, &H_im, &H_sd_rel, &H_sd_mag, &pcoh, &pcoh_sd, &contrib,
                        &contrib_sd})
            v->assign(nf * q, -7.0);
        for (auto* v : {&coh, &coh_sd, &coh_bias, &Syy, &Syy_sd, &coherent, &coherent_sd,
                        &residual, &residual_sd, &cond})
            v->assign(nf, -7.0);
        flags.assign(nf, -7);
        r = {H_re.data(),     H_im.data(),        H_sd_rel.data(), H_sd_mag.data(),
             coh.data(),      coh_sd.data(),      coh_bias.data(), pcoh.data(),
             pcoh_sd.data(),  Syy.data(),         Syy_sd.data(),   contrib.data(),
             contrib_sd.data(), coherent.data(), coherent_sd.data(), residual.data(),
             residual_sd.data(), cond.data(),     flags.data()};
    }
};

// Complex Gaussian transforms of independent sources s, inputs mixing them
// (partly coherent), and an output of known responses plus noise.
std::vector<cd> system_segment(int C, std::mt19937_64& rng, const std::vector<cd>& h)
{
    std::normal_distribution<double> g;
    const int q = C - 1;
    std::vector<cd> s(q);
    for (auto& v : s)
        v = cd(g(rng), g(rng));
    std::vector<cd> x(C);
    for (int i = 0; i < q; ++i)
        x[i] = s[i] * std::ldexp(1.0, i) + (i > 0 ? 0.7 * s[i - 1] : 0.0);
    cd y(0.4 * g(rng), 0.4 * g(rng));
    for (int i = 0; i < q; ++i)
        y += h[i] * x[i];
    x[q] = y;
    return x;
}

// Solve A x = b (n x n, row-major) by Gaussian elimination with partial
// pivoting in long double.
std::vector<cld> solve(std::vector<cld> A, std::vector<cld> b, int n)
{
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::abs(A[i * n + k]) > std::abs(A[p * n + k]))
                p = i;
        for (int c = 0; c < n; ++c)
            std::swap(A[k * n + c], A[p * n + c]);
        std::swap(b[k], b[p]);
        for (int i = k + 1; i < n; ++i) {
            const cld f = A[i * n + k] / A[k * n + k];
            for (int c = k; c < n; ++c)
                A[i * n + c] -= f * A[k * n + c];
            b[i] -= f * b[k];
        }
    }
    std::vector<cld> x(n);
    for (int k = n - 1; k >= 0; --k) {
        cld s = b[k];
        for (int c = k + 1; c < n; ++c)
            s -= A[k * n + c] * x[c];
        x[k] = s / A[k * n + k];
    }
    return x;
}

std::vector<cld> inverse(const std::vector<cld>& A, int n)
{
    std::vector<cld> inv(n * n);
    for (int c = 0; c < n; ++c) {
        std::vector<cld> e(n, 0);
        e[c] = 1;
        const std::vector<cld> x = solve(A, e, n);
        for (int r = 0; r < n; ++r)
            inv[r * n + c] = x[r];
    }
    return inv;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// q = 1 is the ordinary transfer function and coherence, every bit, also
// with the output's channel before the input's.
TEST(LpsdMimo, OneInputIsThePublishedPairEstimate)
{
    const std::vector<cd> h = {cd(0.8, -0.3)};
    fixture fx(7, 3, 12, 11u, [&](int, int, std::mt19937_64& rng) {
        std::vector<cd> x = system_segment(2, rng, h);
        x.push_back(cd(1.0, 0.5) * x[1]);
        return x;
    });
    const lpsd_mimo_matrix M = fx.matrix();
    for (auto io : {std::pair<int, int>{0, 1}, {1, 0}, {2, 0}, {0, 2}}) {
        const int input = io.first;
        results R(fx.nf, 1);
        ASSERT_EQ(lpsd_mimo_form(&M, &input, 1, io.second, 0, &R.r), LPSD_STATUS_OK);
        for (int j = 0; j < fx.nf; ++j) {
            const long long e = j + fx.nf * (input + 3LL * io.second);
            EXPECT_TRUE(same_bits(R.H_re[j], fx.H_re[e])) << j;
            EXPECT_TRUE(same_bits(R.H_im[j], fx.H_im[e])) << j;
            EXPECT_TRUE(same_bits(R.H_sd_rel[j], fx.H_sd[e])) << j;
            EXPECT_TRUE(same_bits(R.H_sd_mag[j], fx.H_sd_mag[e])) << j;
            EXPECT_TRUE(same_bits(R.coh[j], fx.coh[e])) << j;
            EXPECT_TRUE(same_bits(R.coh_sd[j], fx.coh_sd[e])) << j;
            EXPECT_TRUE(same_bits(R.pcoh[j], fx.coh[e])) << j;
            EXPECT_EQ(R.cond[j], 1.0);
            EXPECT_EQ(R.flags[j], 0);
            const double syy = fx.Pxx_re[j + fx.nf * (io.second * 4LL)];
            EXPECT_TRUE(same_bits(R.Syy[j], syy));
            EXPECT_NEAR(R.residual[j] + R.coherent[j], syy, 1e-14 * syy);
        }
    }
}

// Two to four inputs against the long-double normal equations of the
// segments themselves; the partial coherences against the inverse of the
// whole spectral matrix; the projection's units those of the density.
TEST(LpsdMimo, SeveralInputsAgainstTheNormalEquationsOfTheSegments)
{
    for (int q : {2, 3, 4}) {
        std::vector<cd> h;
        for (int i = 0; i < q; ++i)
            h.push_back(std::polar(1.0 / (i + 1), 0.7 * i));
        fixture fx(5, q + 1, 40, 100u + q,
                   [&](int, int, std::mt19937_64& rng) { return system_segment(q + 1, rng, h); });
        const lpsd_mimo_matrix M = fx.matrix();
        std::vector<int> inputs(q);
        for (int i = 0; i < q; ++i)
            inputs[i] = i;
        results R(fx.nf, q);
        for (int amplitude : {0, 1}) {
            ASSERT_EQ(lpsd_mimo_form(&M, inputs.data(), q, q, amplitude, &R.r), LPSD_STATUS_OK);
            for (int j = 0; j < fx.nf; ++j) {
                const int n = q + 1;
                // Z_ab = <conj(Z_a) Z_b> over the segments, output last.
                std::vector<cld> Z(n * n, 0);
                for (const auto& seg : fx.X[j])
                    for (int a = 0; a < n; ++a)
                        for (int b = 0; b < n; ++b)
                            Z[a * n + b] += std::conj(cld(seg[a])) * cld(seg[b]);
                // The density's factor, 2 / (fs ws2 K).
                const long double unit = 2.0L / (fx.fs * fx.ws2[j] * fx.K);
                std::vector<cld> G(q * q), g(q);
                for (int a = 0; a < q; ++a) {
                    g[a] = Z[a * n + q];
                    for (int b = 0; b < q; ++b)
                        G[a * q + b] = Z[a * n + b];
                }
                const std::vector<cld> H = solve(G, g, q);
                cld gh = 0;
                for (int a = 0; a < q; ++a)
                    gh += std::conj(g[a]) * H[a];
                const long double syy = Z[q * n + q].real();
                const long double coh = gh.real() / syy;
                const std::vector<cld> B = inverse(Z, n);
                const std::vector<cld> Gi = inverse(G, q);
                // The 1-norm condition of the inputs' coherence matrix.
                long double na = 0, ni = 0;
                for (int b = 0; b < q; ++b) {
                    long double sa = 0, si = 0;
                    for (int a = 0; a < q; ++a) {
                        const long double da =
                            std::sqrt(G[a * q + a].real() * G[b * q + b].real());
                        sa += std::abs(G[a * q + b]) / da;
                        si += std::abs(Gi[a * q + b]) * da;
                    }
                    na = std::max(na, sa);
                    ni = std::max(ni, si);
                }
                EXPECT_NEAR(R.cond[j], static_cast<double>(na * ni), 1e-11 * na * ni);
                EXPECT_NEAR(R.coh[j], static_cast<double>(coh), 1e-12);
                const double syy_d = static_cast<double>(syy * unit);
                const double res = static_cast<double>((1 - coh) * syy * unit);
                EXPECT_NEAR(R.Syy[j], amplitude ? std::sqrt(syy_d) : syy_d,
                            1e-12 * R.Syy[j]);
                EXPECT_NEAR(R.residual[j], amplitude ? std::sqrt(res) : res,
                            1e-10 * R.residual[j]);
                EXPECT_EQ(R.flags[j], 0);
                for (int i = 0; i < q; ++i) {
                    const long long e = j + fx.nf * i;
                    EXPECT_NEAR(R.H_re[e], static_cast<double>(H[i].real()),
                                1e-12 * std::abs(H[i]))
                        << "q " << q << " j " << j << " i " << i;
                    EXPECT_NEAR(R.H_im[e], static_cast<double>(H[i].imag()),
                                1e-12 * std::abs(H[i]));
                    const long double p =
                        std::norm(B[i * n + q]) / (B[i * n + i].real() * B[q * n + q].real());
                    EXPECT_NEAR(R.pcoh[e], static_cast<double>(p), 1e-11);
                    const double c = static_cast<double>(std::norm(H[i]) *
                                                         G[i * q + i].real() * unit);
                    EXPECT_NEAR(R.contrib[e], amplitude ? std::sqrt(c) : c, 1e-11 * R.contrib[e]);
                    // The formula of the relative sd of |H_i| with q inputs.
                    const double nn = fx.K - (q - 1);
                    const double pd = static_cast<double>(p);
                    EXPECT_NEAR(R.H_sd_rel[e], std::sqrt(1 - pd) / std::sqrt(2 * nn * pd),
                                1e-9 * R.H_sd_rel[e]);
                }
                // The true responses lie within a few sd (40 averages).
                for (int i = 0; i < q; ++i)
                    EXPECT_LT(std::abs(cd(R.H_re[j + fx.nf * i], R.H_im[j + fx.nf * i]) - h[i]),
                              5 * R.H_sd_mag[j + fx.nf * i] + 1e-3);
            }
        }
    }
}

// Selections the estimate refuses, each with its own words.
TEST(LpsdMimo, RefusesSelectionsThatDoNotFit)
{
    fixture fx(3, 4, 3, 5u, [&](int, int, std::mt19937_64& rng) {
        return system_segment(4, rng, {1.0, 0.5, 0.25});
    });
    const lpsd_mimo_matrix M = fx.matrix();
    struct refusal {
        std::vector<int> inputs;
        int output;
        int status;
        const char* words;
    };
    const refusal cases[] = {
        {{}, 3, LPSD_STATUS_BAD_CHANNELS, "at least one input"},
        {{0, 1}, 4, LPSD_STATUS_BAD_CHANNELS, "output channel 5 is not one of the record's 4"},
        {{0, -1}, 3, LPSD_STATUS_BAD_CHANNELS, "input channel 0 is not one"},
        {{0, 7}, 3, LPSD_STATUS_BAD_CHANNELS, "input channel 8 is not one"},
        {{0, 3}, 3, LPSD_STATUS_BAD_CHANNELS, "output channel 4 is also among the inputs"},
        {{1, 1}, 3, LPSD_STATUS_BAD_CHANNELS, "input channel 2 is named twice"},
        // Three segments: three inputs leave no degree of freedom.
        {{0, 1, 2}, 3, LPSD_STATUS_FEW_AVERAGES, "3 inputs need more than 3 effective"},
    };
    for (const refusal& c : cases) {
        char msg[200];
        const int q = static_cast<int>(c.inputs.size());
        EXPECT_EQ(lpsd_mimo_check(&M, c.inputs.data(), q, c.output, 1, msg, sizeof msg),
                  c.status)
            << c.words;
        EXPECT_EQ(std::string(msg).rfind("### ", 0), 0u) << msg;
        EXPECT_NE(std::string(msg).find(c.words), std::string::npos) << msg;
        results R(fx.nf, q > 0 ? q : 1);
        EXPECT_EQ(lpsd_mimo_form(&M, c.inputs.data(), q, c.output, 0, &R.r), c.status);
        EXPECT_EQ(R.coh[0], -7.0) << "a refused selection wrote results";
    }
    const int two[] = {0, 1};
    char msg[200];
    EXPECT_EQ(lpsd_mimo_check(&M, two, 2, 3, 1, msg, sizeof msg), LPSD_STATUS_OK);
}

// Fully coherent inputs, an input without power, few averages and
// non-finite powers: each frequency says which, nothing is silently NaN or
// Inf, and what stays defined is right.
TEST(LpsdMimo, FlagsTheFrequenciesItCannotResolve)
{
    // Channel 1 is twice channel 0 at frequency 1, zero at frequency 2,
    // and nearly equal (1e-9 apart) at frequency 3.
    fixture fx(4, 3, 20, 9u, [&](int j, int, std::mt19937_64& rng) {
        std::vector<cd> x = system_segment(3, rng, {1.0, 0.5});
        std::normal_distribution<double> g;
        if (j == 1)
            x[1] = 2.0 * x[0];
        if (j == 2)
            x[1] = 0;
        if (j == 3)
            x[1] = x[0] + 3e-5 * cd(g(rng), g(rng));
        if (j == 1 || j == 2 || j == 3)
            x[2] = 0.7 * x[0] + cd(0.3 * g(rng), 0.3 * g(rng));
        return x;
    });
    const int inputs[] = {0, 1};
    {
        const lpsd_mimo_matrix M = fx.matrix();
        results R(fx.nf, 2);
        ASSERT_EQ(lpsd_mimo_form(&M, inputs, 2, 2, 0, &R.r), LPSD_STATUS_OK);
        EXPECT_EQ(R.flags[0], 0);
        EXPECT_LT(R.cond[0], 100);
        for (int j : {1, 2}) {
            EXPECT_EQ(R.flags[j], LPSD_MIMO_SINGULAR) << j;
            EXPECT_TRUE(std::isinf(R.cond[j]));
            EXPECT_TRUE(std::isnan(R.H_re[j]) && std::isnan(R.H_re[j + fx.nf]));
            EXPECT_TRUE(std::isnan(R.pcoh[j]) && std::isnan(R.contrib[j + fx.nf]));
            // The output against input 0 alone.
            const double c1 = fx.coh[j + fx.nf * (0 + 3 * 2)];
            EXPECT_NEAR(R.coh[j], c1, 1e-12) << j;
            EXPECT_TRUE(std::isfinite(R.residual[j]));
        }
        EXPECT_EQ(R.flags[3], LPSD_MIMO_ILL);
        EXPECT_GT(R.cond[3], LPSD_MIMO_ILL_CONDITION);
        EXPECT_TRUE(std::isfinite(R.H_re[3]));
        long long which[4];
        EXPECT_EQ(lpsd_mimo_flagged(R.flags.data(), fx.nf, LPSD_MIMO_SINGULAR, which, 4), 2);
        EXPECT_EQ(which[0], 1);
        EXPECT_EQ(which[1], 2);
    }
    // Few averages at frequency 0 (keff 2.5 < q + 1), a NaN at frequency 1.
    fx.keff[0] = 2.5;
    const long long e = 1 + fx.nf * (0 + 3 * 1);
    fx.Pxx_re[e] = std::numeric_limits<double>::quiet_NaN();
    const lpsd_mimo_matrix M = fx.matrix();
    results R(fx.nf, 2);
    ASSERT_EQ(lpsd_mimo_form(&M, inputs, 2, 2, 0, &R.r), LPSD_STATUS_OK);
    EXPECT_EQ(R.flags[0], LPSD_MIMO_FEW);
    EXPECT_TRUE(std::isfinite(R.H_re[0]));
    EXPECT_TRUE(std::isnan(R.H_sd_rel[0]) && std::isnan(R.coh_sd[0]));
    EXPECT_EQ(R.flags[1], LPSD_MIMO_UNDEFINED);
    EXPECT_TRUE(std::isnan(R.coh[1]) && std::isnan(R.residual[1]) && std::isnan(R.cond[1]));
    // One input hands the pair results on: a NaN among them is flagged too.
    fx.H_re[0 + fx.nf * (1 + 3 * 2)] = std::numeric_limits<double>::quiet_NaN();
    const lpsd_mimo_matrix M1 = fx.matrix();
    results R1(fx.nf, 1);
    ASSERT_EQ(lpsd_mimo_form(&M1, inputs + 1, 1, 2, 0, &R1.r), LPSD_STATUS_OK);
    EXPECT_TRUE(std::isnan(R1.H_re[0]) && std::isfinite(R1.coh[0]));
    EXPECT_EQ(R1.flags[0] & LPSD_MIMO_UNDEFINED, LPSD_MIMO_UNDEFINED);
    EXPECT_EQ(R1.flags[3] & LPSD_MIMO_UNDEFINED, 0);
}

// An input that adds nothing (uncorrelated with the other input and with an
// output that the other explains wholly) has H 0, a partial coherence of 0
// and finite error figures, not 0 / 0.
TEST(LpsdMimo, AnInputThatAddsNothingToAWhollyExplainedOutput)
{
    const cd segs[4][3] = {{1.0, 0.0, 2.0}, {0.0, 1.0, 0.0}, {cd(0, 1), 0.0, cd(0, 2)},
                           {0.0, -1.0, 0.0}};
    fixture fx(2, 3, 4, 1u, [&](int, int k, std::mt19937_64&) {
        return std::vector<cd>(segs[k], segs[k] + 3);
    });
    const lpsd_mimo_matrix M = fx.matrix();
    const int inputs[] = {0, 1};
    for (int amplitude : {0, 1}) {
        results R(fx.nf, 2);
        ASSERT_EQ(lpsd_mimo_form(&M, inputs, 2, 2, amplitude, &R.r), LPSD_STATUS_OK);
        for (int j = 0; j < fx.nf; ++j) {
            EXPECT_EQ(R.flags[j], 0);
            EXPECT_NEAR(R.coh[j], 1.0, 1e-15);
            EXPECT_EQ(R.residual[j], 0.0);
            EXPECT_NEAR(R.H_re[j], 2.0, 1e-15);
            EXPECT_EQ(R.H_re[j + fx.nf], 0.0);
            EXPECT_EQ(R.pcoh[j + fx.nf], 0.0);
            EXPECT_EQ(R.contrib[j + fx.nf], 0.0);
            for (const std::vector<double>* v : {&R.H_sd_mag, &R.pcoh_sd, &R.contrib_sd,
                                                 &R.residual_sd, &R.coherent_sd})
                for (double s : *v)
                    EXPECT_TRUE(std::isfinite(s)) << amplitude;
        }
    }
}
