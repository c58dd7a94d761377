// The published spectra against their formulas: a long-double reference of
// what each array means (catches a wrong factor, pair, conjugate, layout or
// scaling), and the documented order of operations written out in double
// (the numbers every front end has always returned, bit for bit).
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using cld = std::complex<long double>;
// Stands for "no estimate" in the fixture and for a refused rate below. It compares unequal even
// to itself, so near and same test for it with isnan before they compare values.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A run's output for nf frequencies of C channels: the powers are means of
// X_a conj(X_b) over a few random segments (a Hermitian, positive matrix
// per frequency, coherences well below 1), window sums and error figures
// of plausible sizes; the last frequency has no segment (NaN powers and sd,
// keff 0) as the driver leaves it.
struct fixture {
    int nf;
    int C;
    bool all_pairs;
    int average;
    // These vectors own the storage that out points into. After construction they must not be
    // resized, and a copied fixture would still point at the first one's data, so the tests build
    // each fixture in place.
    std::vector<double> n, hop, K, keff, ws, ws2, sd, S_re, S_im;
    lpsd_cross_input in;
    lpsd_cross_output out;

    fixture(int nf_, int C_, bool pairs, int average_, unsigned seed)
        : nf(nf_), C(C_), all_pairs(pairs), average(average_)
    {
        // The expected values are computed from the fixture at run time, never written as
        // literals, so a seed only has to give the same data within one run.
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> g;
        std::uniform_real_distribution<double> u(0.5, 2.0);
        const long long slots = pairs ? static_cast<long long>(C) * C : C;
        // The reference formulas use neither n nor hop, so zeros do for both. K is 5 because each
        // average below is taken over five segments.
        n.assign(nf, 0);
        hop.assign(nf, 0);
        K.assign(nf, 5);
        keff.resize(nf);
        ws.resize(nf);
        ws2.resize(nf);
        sd.resize(nf);
        S_re.assign(nf * slots, 0.0);
        S_im.assign(pairs ? nf * slots : 0, 0.0);
        for (int j = 0; j < nf; ++j) {
            const double len = 100.0 * (j + 1) + 0.3;
            ws[j] = len * 0.5 * u(rng);
            ws2[j] = len * 0.375 * u(rng);
            // keff falls between 2.5 and 10, above the limit of 2 under which the sd of H is
            // infinite. With the mean estimate only the median's 1 / sd^2 can therefore not be
            // mistaken for it.
            keff[j] = 5.0 * u(rng);
            // The extra random factor keeps sd from being exactly 1 / sqrt(keff), so a result
            // built on keff differs from one built on 1 / sd^2. With keff 4 and a factor of 1.5,
            // sd is 0.75 and 1 / sd^2 is about 1.78.
            sd[j] = 1.0 / std::sqrt(keff[j]) * u(rng);
            std::vector<std::vector<std::complex<double>>> X(5);
            for (auto& seg : X) {
                // Every channel gets half of this common signal plus unit noise of its own, so the
                // cross powers are not zero. The underlying coherence is (0.25 / 1.25)^2 = 0.04;
                // averages of five segments scatter around and above that. The factor 2^(-3c)
                // makes each channel's power 64 times smaller than the one before, so a swapped
                // channel index shows at once.
                std::complex<double> common(g(rng), g(rng));
                for (int c = 0; c < C; ++c)
                    seg.push_back(std::ldexp(1.0, -3 * c) *
                                  (0.5 * common + std::complex<double>(g(rng), g(rng))) * 1e3);
            }
            for (int b = 0; b < C; ++b)
                for (int a = 0; a < C; ++a) {
                    // Without pairs there is one slot per channel, so only a == b is stored, at
                    // slot a.
                    if (!pairs && a != b)
                        continue;
                    std::complex<double> s = 0;
                    for (const auto& seg : X)
                        s += seg[a] * std::conj(seg[b]);
                    s /= 5.0;
                    // Frequency runs fastest, then the first channel a, then the second channel b.
                    // With nf 7 and C 3, the pair a = 1, b = 2 starts at 7 * (1 + 3 * 2) = 49, and
                    // its mirror a = 2, b = 1 at 35.
                    const long long e = pairs ? j + nf * (a + static_cast<long long>(C) * b)
                                              : j + static_cast<long long>(nf) * a;
                    S_re[e] = s.real();
                    // A channel's power with itself is real, so the diagonal gets an exact zero
                    // whatever rounding left in the sum.
                    if (pairs)
                        S_im[e] = a == b ? 0.0 : s.imag();
                }
        }
        // No whole segment at the last frequency.
        const int j = nf - 1;
        // ws and ws2 keep their ordinary values here, so enbw stays finite at this frequency and
        // is checked like the others. Needs nf of at least 1.
        K[j] = 0;
        keff[j] = 0;
        sd[j] = NaN;
        for (long long s = 0; s < slots; ++s) {
            // The diagonal's imaginary part becomes NaN too, unlike the zero stored at the other
            // frequencies, so a result that copies it into P_im is caught.
            S_re[j + nf * s] = NaN;
            if (pairs)
                S_im[j + nf * s] = NaN;
        }
        in = {};
        in.nf = nf;
        in.channels = C;
        // The rate under test is passed to lpsd_spectra_form as its own argument, and the expected
        // values use that one.
        in.fs = 1.0;
        in.all_pairs = pairs ? 1 : 0;
        in.average = average;
        // The initializer is positional and must follow the member order of lpsd_cross_output.
        // Without pairs S_im is null, since there is no imaginary part to store.
        out = {n.data(), hop.data(), K.data(), keff.data(), ws.data(), ws2.data(),
               sd.data(), S_re.data(), pairs ? S_im.data() : nullptr};
    }
    // Length of each result array except enbw, which has one entry per frequency.
    long long cells() const { return all_pairs ? static_cast<long long>(nf) * C * C : nf * C; }
};

// Result arrays, filled with a sentinel so that a write shows.
struct arrays {
    std::vector<double> enbw, P_re, P_im, Pxx_re, Pxx_im, asd, sd, coh, coh_sd, H_re, H_im,
        H_sd, H_sd_mag;
    lpsd_spectra r;
    explicit arrays(const fixture& f)
    {
        // No power or bandwidth can be negative, so this value cannot be mistaken for a result.
        const double mark = -12345.0;
        std::vector<double>* all[] = {&P_re, &P_im, &Pxx_re, &Pxx_im, &asd, &sd,
                                      &coh,  &coh_sd, &H_re, &H_im, &H_sd, &H_sd_mag};
        enbw.assign(f.nf, mark);
        for (auto* v : all)
            v->assign(f.cells(), mark);
        // Positional as well, in the member order of lpsd_spectra. All arrays are supplied even
        // without pairs, where the tests read only enbw, P_re, Pxx_re, asd and sd.
        r = {enbw.data(),   P_re.data(), P_im.data(), Pxx_re.data(), Pxx_im.data(),
             asd.data(),    sd.data(),   coh.data(),  coh_sd.data(), H_re.data(),
             H_im.data(),   H_sd.data(), H_sd_mag.data()};
    }
};

// Both NaN, or within `rel` of the reference (relative, with an absolute
// floor for zeros).
::testing::AssertionResult near(const char* what, long long e, double got, long double want,
                                double rel = 1e-13)
{
    // If just one side is NaN, the error below is NaN, its comparison is false and the check
    // fails.
    if (std::isnan(got) && std::isnan(static_cast<double>(want)))
        return ::testing::AssertionSuccess();
    // The difference of two equal infinities is NaN, so a matching infinity has to be accepted
    // before the error is formed. H_sd needs this when there are too few averages.
    if (std::isinf(got) && got == static_cast<double>(want))
        return ::testing::AssertionSuccess();
    const long double err = std::fabs(static_cast<long double>(got) - want);
    if (err <= rel * std::fabs(want) + 1e-300L)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << "[" << e << "] = " << got << ", expected "
                                         << static_cast<double>(want);
}

// Bit for bit, NaN equal to NaN.
::testing::AssertionResult same(const char* what, long long e, double got, double want)
{
    // Values are compared with no tolerance; a zero matches a zero of either sign.
    if ((std::isnan(got) && std::isnan(want)) || got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << "[" << e << "] = " << got
                                         << " differs from the written-out " << want;
}

struct spectra_case {
    const char* name;
    bool all_pairs;
    int scaling;
    int average;
    double fs;
};

// No pairs case uses the amplitude density, because lpsd_spectra_form refuses that combination, as
// a later test checks. Rates such as 44100.7 and 0.37 are not powers of two, so dividing by them
// rounds and the order of the operations can matter.
const spectra_case CASES[] = {
    {"auto density", false, LPSD_SCALING_DENSITY, LPSD_AVERAGE_MEAN, 1000.0},
    {"auto spectrum", false, LPSD_SCALING_SPECTRUM, LPSD_AVERAGE_MEAN, 44100.7},
    {"auto asd", false, LPSD_SCALING_ASD, LPSD_AVERAGE_MEAN, 0.37},
    {"auto asd median", false, LPSD_SCALING_ASD, LPSD_AVERAGE_MEDIAN, 1.0},
    {"auto density median", false, LPSD_SCALING_DENSITY, LPSD_AVERAGE_MEDIAN, 3.0},
    {"pairs density", true, LPSD_SCALING_DENSITY, LPSD_AVERAGE_MEAN, 44100.7},
    {"pairs spectrum", true, LPSD_SCALING_SPECTRUM, LPSD_AVERAGE_MEAN, 0.37},
    {"pairs density median", true, LPSD_SCALING_DENSITY, LPSD_AVERAGE_MEDIAN, 1000.0},
    {"pairs spectrum median", true, LPSD_SCALING_SPECTRUM, LPSD_AVERAGE_MEDIAN, 1.0},
};

TEST(LpsdSpectra, EveryArrayIsItsFormulaForEveryScalingAndEstimate)
{
    unsigned seed = 1;
    for (const spectra_case& c : CASES) {
        SCOPED_TRACE(c.name);
        const fixture f(7, 3, c.all_pairs, c.average, seed++);
        arrays a(f);
        ASSERT_TRUE(lpsd_spectra_form(&f.in, &f.out, c.fs, c.scaling, &a.r));
        const int nf = f.nf, C = f.C;
        const long double fs = c.fs;
        for (int j = 0; j < nf; ++j) {
            const long double ws = f.ws[j], ws2 = f.ws2[j];
            EXPECT_TRUE(near("enbw", j, a.enbw[j], fs * ws2 / (ws * ws)));
        }
        // Twice the average; the auto powers (the diagonal) are real.
        auto twice = [&](long long e) {
            // Slot a + C * b with a == b is a * (C + 1), so for C = 3 the diagonal slots are 0, 4
            // and 8. Without pairs the test stops at its first half and S_im, which is empty then,
            // is not read. The zero also holds at the last frequency, where the stored imaginary
            // part is NaN.
            const bool diagonal = !c.all_pairs || (e / nf) % (C + 1) == 0;
            return cld(2.0L * f.S_re[e], diagonal ? 0.0L : 2.0L * f.S_im[e]);
        };
        auto P_of = [&](long long e, int j) {
            const long double ws = f.ws[j];
            return twice(e) / (ws * ws);
        };
        auto Pxx_of = [&](long long e, int j) {
            return twice(e) / (fs * static_cast<long double>(f.ws2[j]));
        };
        if (!c.all_pairs) {
            for (int ch = 0; ch < C; ++ch)
                for (int j = 0; j < nf; ++j) {
                    const long long e = j + static_cast<long long>(nf) * ch;
                    const long double P = P_of(e, j).real(), Pxx = Pxx_of(e, j).real();
                    const long double asd = std::sqrt(Pxx);
                    // The sd array belongs to the scaling the caller asked for, while P, Pxx and
                    // asd are checked in full for every scaling.
                    const long double est = c.scaling == LPSD_SCALING_SPECTRUM ? P
                                            : c.scaling == LPSD_SCALING_ASD    ? asd
                                                                               : Pxx;
                    // The sd of a power is sd_rel times it; of its root, half that.
                    const long double sd = est * f.sd[j] /
                                           (c.scaling == LPSD_SCALING_ASD ? 2.0L : 1.0L);
                    EXPECT_TRUE(near("P", e, a.P_re[e], P));
                    EXPECT_TRUE(near("Pxx", e, a.Pxx_re[e], Pxx));
                    EXPECT_TRUE(near("asd", e, a.asd[e], asd));
                    EXPECT_TRUE(near("sd", e, a.sd[e], sd));
                }
            continue;
        }
        for (int b = 0; b < C; ++b)
            for (int a_ = 0; a_ < C; ++a_)
                for (int j = 0; j < nf; ++j) {
                    // Index of pair (p, q) at frequency j, in the fixture's layout; at(a_, a_) is
                    // the auto power that normalizes the pair.
                    auto at = [&](int p, int q) {
                        return j + static_cast<long long>(nf) * (p + static_cast<long long>(C) * q);
                    };
                    const long long e = at(a_, b);
                    const cld P = P_of(e, j), Pxx = Pxx_of(e, j);
                    const cld Q = c.scaling == LPSD_SCALING_SPECTRUM ? P : Pxx;
                    auto Q_of = [&](long long i) {
                        return c.scaling == LPSD_SCALING_SPECTRUM ? P_of(i, j) : Pxx_of(i, j);
                    };
                    const long double Qaa = Q_of(at(a_, a_)).real(), Qbb = Q_of(at(b, b)).real();
                    // On the diagonal Q equals Qaa, so the root is Qaa and the sd reduces to
                    // sd_rel times the power, as for a single channel. For a pair with no cross
                    // power it is sd_rel * sqrt(Qaa * Qbb / 2).
                    const long double sd = f.sd[j] * std::sqrt((Qaa * Qbb + std::norm(Q)) / 2);
                    EXPECT_TRUE(near("P_re", e, a.P_re[e], P.real()));
                    EXPECT_TRUE(near("P_im", e, a.P_im[e], P.imag()));
                    EXPECT_TRUE(near("Pxx_re", e, a.Pxx_re[e], Pxx.real()));
                    EXPECT_TRUE(near("Pxx_im", e, a.Pxx_im[e], Pxx.imag()));
                    EXPECT_TRUE(near("sd", e, a.sd[e], sd));
                    // Coherence and transfer function from the averages; H
                    // from a to b is S_ba / S_aa, S_ba = conj(S_ab).
                    const cld S(f.S_re[e], f.S_im[e]);
                    const long double Saa = f.S_re[at(a_, a_)], Sbb = f.S_re[at(b, b)];
                    // For the median the effective count is taken back from the relative sd: an sd
                    // of 0.5 means 4 averages. This can fall below 2 in the fixture, so the median
                    // cases are the ones that can reach the infinite H_sd.
                    const long double keff = c.average == LPSD_AVERAGE_MEDIAN
                                                 ? 1.0L / (static_cast<long double>(f.sd[j]) * f.sd[j])
                                                 : f.keff[j];
                    // Worked example: with coh 0.5 and keff 4, coh_sd is sqrt(2) * 0.5 * sqrt(0.5)
                    // / 2 = 0.25 and H_sd is sqrt(0.5) / sqrt(2 * 0.5 * 2) = 0.5.
                    long double coh = std::norm(S) / (Saa * Sbb);
                    cld H = std::conj(S) / Saa;
                    long double coh_sd = std::sqrt(2.0L) * (1 - coh) * std::sqrt(coh) /
                                         std::sqrt(keff);
                    // The F(2, 2 keff - 2) law's mean: no finite sd at 2
                    // averages or fewer.
                    long double H_sd =
                        std::isnan(coh) ? coh
                        : keff > 2      ? std::sqrt(std::max(0.0L, 1 - coh)) /
                                         std::sqrt(2 * coh * (keff - 2))
                                        : std::numeric_limits<long double>::infinity();
                    // A channel against itself is exact by definition, even at the last frequency,
                    // where the formulas above give NaN. The off-diagonal entries there stay NaN.
                    if (a_ == b) {
                        coh = 1;
                        H = 1;
                        coh_sd = 0;
                        H_sd = 0;
                    }
                    // The tolerance is ten times the default, since 1 - coh cancels leading digits
                    // and magnifies the relative rounding error.
                    EXPECT_TRUE(near("coh", e, a.coh[e], coh, 1e-12));
                    EXPECT_TRUE(near("coh_sd", e, a.coh_sd[e], coh_sd, 1e-12));
                    EXPECT_TRUE(near("H_re", e, a.H_re[e], H.real(), 1e-12));
                    EXPECT_TRUE(near("H_im", e, a.H_im[e], H.imag(), 1e-12));
                    EXPECT_TRUE(near("H_sd", e, a.H_sd[e], H_sd, 1e-12));
                    EXPECT_TRUE(near("H_sd_mag", e, a.H_sd_mag[e], std::abs(H) * H_sd, 1e-12));
                }
    }
}

TEST(LpsdSpectra, TheArithmeticIsTheOneTheFrontEndsAlwaysUsed)
{
    // The run's results at a rate of 1, then divided by fs (not the rate
    // inside the division: kovrel_lpsd_core's order, which differs in the
    // last bit now and then); the sds as the m-functions wrote them.
    unsigned seed = 100;
    for (const spectra_case& c : CASES) {
        SCOPED_TRACE(c.name);
        const fixture f(40, 2, c.all_pairs, c.average, seed++);
        arrays a(f);
        ASSERT_TRUE(lpsd_spectra_form(&f.in, &f.out, c.fs, c.scaling, &a.r));
        const int nf = f.nf, C = f.C;
        const double fs = c.fs;
        for (int j = 0; j < nf; ++j)
            EXPECT_TRUE(same("enbw", j, a.enbw[j], (f.ws2[j] / (f.ws[j] * f.ws[j])) * fs));
        long long orders_differ = 0;
        for (long long e = 0; e < f.cells(); ++e) {
            // Frequency is the fastest index, so the remainder recovers it: with nf 40, entry 85
            // is frequency 5 of slot 2. The window sums and sd are per frequency and are shared by
            // all slots.
            const int j = static_cast<int>(e % nf);
            const double Qr = 2.0 * f.S_re[e];
            const double Pxx = (Qr / f.ws2[j]) / fs;
            EXPECT_TRUE(same("Pxx", e, a.Pxx_re[e], Pxx));
            EXPECT_TRUE(same("P", e, a.P_re[e], Qr / (f.ws[j] * f.ws[j])));
            orders_differ += (Qr / fs) / f.ws2[j] != Pxx;
            if (!c.all_pairs) {
                const double asd = std::sqrt(Pxx);
                // a.P_re has just been compared with its written-out value, so using it here adds
                // no freedom. The products run left to right, with the halving last.
                const double sd = c.scaling == LPSD_SCALING_SPECTRUM ? a.P_re[e] * f.sd[j]
                                  : c.scaling == LPSD_SCALING_ASD    ? asd * f.sd[j] / 2
                                                                     : Pxx * f.sd[j];
                EXPECT_TRUE(same("asd", e, a.asd[e], asd));
                EXPECT_TRUE(same("sd", e, a.sd[e], sd));
            }
        }
        // The fixture tells the two orders apart (at a rate of 1 they agree).
        if (fs != 1.0) {
            EXPECT_GT(orders_differ, 0);
        }
        if (!c.all_pairs)
            continue;
        // From here on the inputs are the published arrays, because the sds are formed from the
        // rounded powers; recomputing them at higher precision could change the last bit.
        const double* Qre = c.scaling == LPSD_SCALING_SPECTRUM ? a.P_re.data() : a.Pxx_re.data();
        const double* Qim = c.scaling == LPSD_SCALING_SPECTRUM ? a.P_im.data() : a.Pxx_im.data();
        for (int b = 0; b < C; ++b)
            for (int p = 0; p < C; ++p)
                for (int j = 0; j < nf; ++j) {
                    auto at = [&](int x, int y) { return j + (long long)nf * (x + (long long)C * y); };
                    const long long e = at(p, b);
                    // The magnitude is taken with hypot and then squared; summing the squares
                    // directly may round differently.
                    const double mag = std::hypot(Qre[e], Qim[e]);
                    const double sx = Qre[at(p, p)], sy = Qre[at(b, b)];
                    EXPECT_TRUE(same("sd", e, a.sd[e], f.sd[j] * std::sqrt((sx * sy + mag * mag) / 2)));
                    EXPECT_TRUE(same("H_sd_mag", e, a.H_sd_mag[e],
                                     std::hypot(a.H_re[e], a.H_im[e]) * a.H_sd[e]));
                }
    }
}

TEST(LpsdSpectra, PowersMayOverwriteTheAveragesAndRefusalsWriteNothing)
{
    // The gateways let P take the place of S: the same numbers.
    for (const bool pairs : {false, true}) {
        // Not const, unlike the fixtures above, because its averages are overwritten below.
        fixture f(9, 2, pairs, LPSD_AVERAGE_MEAN, 7);
        arrays a(f);
        ASSERT_TRUE(lpsd_spectra_form(&f.in, &f.out, 250.0, LPSD_SCALING_SPECTRUM, &a.r));
        arrays b(f);
        // P now shares storage with the S that out still points at. Whatever needs the averages,
        // such as coh and H, must come out the same although they are replaced during the call.
        // The run into separate arrays has to come first, as the averages are gone afterwards.
        b.r.P_re = f.S_re.data();
        b.r.P_im = pairs ? f.S_im.data() : nullptr;
        ASSERT_TRUE(lpsd_spectra_form(&f.in, &f.out, 250.0, LPSD_SCALING_SPECTRUM, &b.r));
        for (long long e = 0; e < f.cells(); ++e) {
            EXPECT_TRUE(same("P_re", e, f.S_re[e], a.P_re[e]));
            EXPECT_TRUE(same("sd", e, b.sd[e], a.sd[e]));
            if (pairs) {
                EXPECT_TRUE(same("P_im", e, f.S_im[e], a.P_im[e]));
                EXPECT_TRUE(same("H_re", e, b.H_re[e], a.H_re[e]));
                EXPECT_TRUE(same("coh", e, b.coh[e], a.coh[e]));
            }
        }
    }
    // No amplitude density of a cross spectrum; no scaling outside the
    // table's words; no rate that is not positive and finite.
    const struct {
        bool pairs;
        int scaling;
        double fs;
    } refused[] = {{true, LPSD_SCALING_ASD, 10.0}, {false, -1, 10.0}, {false, 3, 10.0},
                   {true, 7, 10.0}, {false, LPSD_SCALING_DENSITY, 0.0},
                   {true, LPSD_SCALING_SPECTRUM, -5.0}, {false, LPSD_SCALING_ASD, NaN},
                   {true, LPSD_SCALING_DENSITY, HUGE_VAL}};
    // The fixture itself is well formed, so only the scaling or the rate can be the reason for the
    // refusal.
    for (const auto& r : refused) {
        const fixture f(5, 2, r.pairs, LPSD_AVERAGE_MEAN, 3);
        arrays a(f);
        EXPECT_FALSE(lpsd_spectra_form(&f.in, &f.out, r.fs, r.scaling, &a.r))
            << r.scaling << " " << r.fs;
        // enbw and P_re stand for the outputs here. A NaN written for the last frequency would
        // also differ from the sentinel.
        for (double v : a.enbw)
            EXPECT_EQ(v, -12345.0);
        for (double v : a.P_re)
            EXPECT_EQ(v, -12345.0);
    }
}

TEST(LpsdSpectra, NoFrequenciesIsNoWork)
{
    for (const bool pairs : {false, true}) {
        // Every pointer in out and r is null, so the call has to succeed without touching an
        // array.
        lpsd_cross_input in = {};
        in.nf = 0;
        in.channels = 3;
        in.fs = 1.0;
        in.all_pairs = pairs;
        lpsd_cross_output out = {};
        lpsd_spectra r = {};
        EXPECT_TRUE(lpsd_spectra_form(&in, &out, 5.0, LPSD_SCALING_DENSITY, &r));
    }
}

}  // namespace
