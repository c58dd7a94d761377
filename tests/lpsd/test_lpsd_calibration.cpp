// The calibration's gains against a response evaluated term by term in
// long double, its application to spectra against plain products, and the
// RMS of densities whose integrals are known in closed form.
#include "lpsd/lpsd_calibration.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace {

using cld = std::complex<long double>;

// The expected gain is scale / R, with R = k times the product of (x - zero) over the product of
// (x - pole), built one factor at a time in long double so that its own rounding stays well below
// the tolerance.
TEST(LpsdCalibration, ZerosPolesGainMatchAProductInLongDouble)
{
    // A seismometer-like response (poles in rad/s) and a digital one.
    const std::vector<double> zr = {0.0, 0.0}, zi = {0.0, 0.0};
    // With two zeros at 0 and k = 1500 * 222, R is close to 1500 between the pole pair near 0.05
    // rad/s and the pole at 222 rad/s, since there s^2 cancels the pair and s + 222 is about 222.
    const std::vector<double> pr = {-0.037, -0.037, -222.0}, pi = {0.037, -0.037, 0.0};
    const std::vector<double> f = {0.001, 0.01, 0.3, 1.0, 17.0, 100.0, 499.0};
    struct Case {
        int kind;
        double k, scale, fs;
    };
    for (const Case c : {Case{LPSD_RESPONSE_ZPK_S, 1500.0 * 222.0, 1.0, 1000.0},
                         Case{LPSD_RESPONSE_ZPK_S, -3.0, 0.25, 1000.0},
                         Case{LPSD_RESPONSE_ZPK_Z, 0.5, 3.0, 1000.0}}) {
        lpsd_response r = {};
        r.kind = c.kind;
        r.z_re = zr.data();
        r.z_im = zi.data();
        r.nz = 2;
        std::vector<double> ppr = pr, ppi = pi;
        // The comma keeps both assignments under the if; a semicolon between them would give the
        // s-plane cases the digital poles' imaginary parts.
        if (c.kind == LPSD_RESPONSE_ZPK_Z)
            ppr = {0.9, 0.9, -0.5}, ppi = {0.1, -0.1, 0.0};
        // The pointers are taken after the poles may have been replaced, because assigning to a
        // vector may move its storage.
        r.p_re = ppr.data();
        r.p_im = ppi.data();
        r.np = 3;
        r.k = c.k;
        std::vector<double> gr(f.size()), gi(f.size());
        char text[300];
        ASSERT_EQ(lpsd_response_gain(&r, c.scale, f.data(), (long long)f.size(), c.fs, gr.data(),
                                     gi.data(), text, sizeof text),
                  LPSD_STATUS_OK);
        for (size_t j = 0; j < f.size(); ++j) {
            const long double w = 2 * 3.14159265358979323846264338327950288L * f[j];
            // An analogue response is evaluated at s = i w, a digital one on the unit circle at
            // angle w / fs. At 499 Hz and fs 1000 that angle is 3.135, just short of pi.
            const cld x = c.kind == LPSD_RESPONSE_ZPK_S ? cld(0, w)
                                                         : cld(std::cos(w / c.fs), std::sin(w / c.fs));
            cld R = c.k;
            for (int i = 0; i < 2; ++i)
                R *= x - cld(zr[i], zi[i]);
            for (int i = 0; i < 3; ++i)
                R /= x - cld(ppr[i], ppi[i]);
            const cld g = (long double)c.scale / R;
            // The error is measured against |g|, not against the component, as a real or imaginary
            // part may nearly cancel and then has no relative accuracy of its own.
            EXPECT_NEAR(gr[j], (double)g.real(), 1e-13 * (double)std::abs(g)) << j;
            EXPECT_NEAR(gi[j], (double)g.imag(), 1e-13 * (double)std::abs(g)) << j;
        }
    }
}

TEST(LpsdCalibration, ATableIsExactAtItsPointsAndLogLinearBetween)
{
    // R = 2 at 1 Hz, 8i at 4 Hz, -32 at 16 Hz: at 2 Hz (the log midpoint)
    // |R| = 4 and the phase pi/4; at 8 Hz |R| = 16, phase 3 pi / 4 (the
    // step from pi/2 to pi taken as the short way).
    const std::vector<double> tf = {1, 4, 16}, tr = {2, 0, -32}, ti = {0, 8, 0};
    lpsd_response r = {};
    r.kind = LPSD_RESPONSE_TABLE;
    r.t_f = tf.data();
    r.t_re = tr.data();
    r.t_im = ti.data();
    r.nt = 3;
    const std::vector<double> f = {1, 2, 4, 8, 16};
    std::vector<double> gr(5), gi(5);
    char text[300];
    // Success is expected with fs = 1 and frequencies up to 16, so a table's frequencies are not
    // held to fs / 2.
    ASSERT_EQ(lpsd_response_gain(&r, 1.0, f.data(), 5, 1.0, gr.data(), gi.data(), text,
                                 sizeof text),
              LPSD_STATUS_OK);
    const double pi = 3.14159265358979323846;
    // The gain is 1 / R, so magnitudes invert and phases change sign: |R| = 4 at phase pi/4
    // becomes 0.25 at -pi/4.
    const std::complex<double> want[] = {0.5, std::polar(0.25, -pi / 4), std::polar(0.125, -pi / 2),
                                         std::polar(1 / 16.0, -3 * pi / 4), std::polar(1 / 32.0, -pi)};
    for (int j = 0; j < 5; ++j) {
        EXPECT_NEAR(gr[j], want[j].real(), 1e-15) << j;
        EXPECT_NEAR(gi[j], want[j].imag(), 1e-15) << j;
    }
}

TEST(LpsdCalibration, RefusesWhatCannotBeDividedOutWritingNothing)
{
    const std::vector<double> one = {1.0}, zero = {0.0}, nan = {std::nan("")};
    const std::vector<double> tf = {1, 10}, tv = {1, 1}, tbad = {10, 1};
    struct Case {
        lpsd_response r;
        double scale;
        double f;
        const char* words;
    };
    // Only the real parts are set. The case with a zero at 0 can reach its expected message only
    // if the null z_im counts as 0.
    auto zpk = [](const double* z, long long nz, double k) {
        lpsd_response r = {};
        r.kind = LPSD_RESPONSE_ZPK_S;
        r.z_re = z;
        r.nz = nz;
        r.k = k;
        return r;
    };
    auto table = [](const double* f, const double* v) {
        lpsd_response r = {};
        r.kind = LPSD_RESPONSE_TABLE;
        r.t_f = f;
        r.t_re = v;
        r.nt = 2;
        return r;
    };
    // A NaN scale has its own row because a plain scale <= 0 test is false for NaN and would let
    // it through. In the row planned at 0 Hz, s = 0 meets a zero at 0, so R is 0 and has no
    // inverse.
    const Case cases[] = {
        {zpk(nullptr, 0, 1.0), 0.0, 1.0, "scale must be positive"},
        {zpk(nullptr, 0, 1.0), std::nan(""), 1.0, "scale must be positive"},
        {zpk(nullptr, 0, 0.0), 1.0, 1.0, "gain k"},
        {zpk(nan.data(), 1, 1.0), 1.0, 1.0, "must be finite"},
        {zpk(zero.data(), 1, 1.0), 1.0, 0.0, "is 0 at the planned frequency 0"},
        {table(tf.data(), tv.data()), 1.0, 20.0, "covers 1 to 10 Hz"},
        {table(tbad.data(), tv.data()), 1.0, 5.0, "increasing"},
        {table(tf.data(), zero.data()), 1.0, 5.0, "values must be finite and not 0"},
    };
    for (const Case& c : cases) {
        // The 7.0 is a marker: finding it unchanged after the call shows that a refusal left the
        // outputs alone.
        double gr = 7.0, gi = 7.0;
        // Starting empty keeps the string searches below on terminated text even if the call
        // writes no message.
        char text[300] = "";
        EXPECT_EQ(lpsd_response_gain(&c.r, c.scale, &c.f, 1, 100.0, &gr, &gi, text, sizeof text),
                  LPSD_STATUS_BAD_VALUE)
            << c.words;
        EXPECT_EQ(std::strncmp(text, "### ", 4), 0) << text;
        EXPECT_NE(std::strstr(text, c.words), nullptr) << text;
        EXPECT_EQ(gr, 7.0);
        EXPECT_EQ(gi, 7.0);
    }
}

TEST(LpsdCalibration, SpectraScaleByThePowerOfTwoSquaredBitForBit)
{
    // Two channels, three frequencies, every pair; scale 4 on both, then
    // complex gains checked against complex products.
    const long long nf = 3;
    const int C = 2;
    lpsd_cross_input in = {};
    in.nf = nf;
    in.channels = C;
    in.all_pairs = 1;
    std::vector<double> base(nf * C * C);
    // The twelve values all differ and none is 0, so a value taken from the wrong slot shows up.
    for (size_t e = 0; e < base.size(); ++e)
        base[e] = 0.1 + 0.37 * (double)e;
    std::vector<double> P_re = base, P_im = base, Pxx_re = base, Pxx_im = base, sd = base,
                        H_re = base, H_im = base, Hm = base;
    // A channel's power with itself is real, so the imaginary parts of slots a + C * a are
    // cleared: entries 0 to 2 and 9 to 11 here.
    for (int a = 0; a < C; ++a)
        for (long long j = 0; j < nf; ++j)
            P_im[j + nf * (a + C * a)] = Pxx_im[j + nf * (a + C * a)] = 0.0;
    lpsd_spectra r = {};
    r.P_re = P_re.data();
    r.P_im = P_im.data();
    r.Pxx_re = Pxx_re.data();
    r.Pxx_im = Pxx_im.data();
    r.sd = sd.data();
    r.H_re = H_re.data();
    r.H_im = H_im.data();
    r.H_sd_mag = Hm.data();
    std::vector<double> gr(nf * C, 4.0), gi(nf * C, 0.0);
    // Powers grow by 4 * 4 = 16, which only shifts the exponent, so exact equality is fair. H
    // takes the ratio 4 / 4 and must stay as it was.
    lpsd_calibrate_spectra(&in, gr.data(), gi.data(), LPSD_SCALING_DENSITY, &r);
    for (size_t e = 0; e < base.size(); ++e) {
        EXPECT_EQ(P_re[e], base[e] * 16);
        EXPECT_EQ(Pxx_re[e], base[e] * 16);
        EXPECT_EQ(sd[e], base[e] * 16);
        EXPECT_EQ(H_re[e], base[e]);
        EXPECT_EQ(Hm[e], base[e]);
    }

    // Channel gains 1 + 2i and 3 - i: P_ab times g_a conj(g_b), H_ab times
    // g_b / g_a.
    const std::complex<double> g[2] = {{1, 2}, {3, -1}};
    std::vector<double> g2r(nf * C), g2i(nf * C);
    for (int c = 0; c < C; ++c)
        for (long long j = 0; j < nf; ++j)
            g2r[j + nf * c] = g[c].real(), g2i[j + nf * c] = g[c].imag();
    // Here the diagonal imaginary parts are left nonzero on purpose; the call has to set them to 0
    // itself.
    std::vector<double> Q_re = base, Q_im = base, W_re = base, W_im = base;
    // The Pxx, sd and H_sd_mag pointers stay null, so this also covers a caller that wants only
    // some of the results.
    lpsd_spectra q = {};
    q.P_re = Q_re.data();
    q.P_im = Q_im.data();
    q.H_re = W_re.data();
    q.H_im = W_im.data();
    lpsd_calibrate_spectra(&in, g2r.data(), g2i.data(), LPSD_SCALING_DENSITY, &q);
    for (int b = 0; b < C; ++b)
        for (int a = 0; a < C; ++a)
            for (long long j = 0; j < nf; ++j) {
                const long long e = j + nf * (a + C * b);
                // For a = 0, b = 1 the factor is (1 + 2i)(3 + i) = 1 + 7i, which turns base (1 +
                // i) into base (-6 + 8i). Conjugating the wrong channel would flip the sign of the
                // 7i.
                const std::complex<double> p = std::complex<double>(base[e], base[e]) *
                                               (g[a] * std::conj(g[b]));
                EXPECT_NEAR(Q_re[e], p.real(), 1e-13 * std::abs(p));
                if (a != b) {
                    EXPECT_NEAR(Q_im[e], p.imag(), 1e-13 * std::abs(p));
                    // For the same pair g_b / g_a = 0.2 - 1.4i, giving base (1.6 - 1.2i).
                    const std::complex<double> h =
                        std::complex<double>(base[e], base[e]) * (g[b] / g[a]);
                    EXPECT_NEAR(W_re[e], h.real(), 1e-13 * std::abs(h));
                    EXPECT_NEAR(W_im[e], h.imag(), 1e-13 * std::abs(h));
                } else {
                    // On the diagonal g_a conj(g_a) is real and g_a / g_a is 1, so both results
                    // are required exactly rather than to rounding.
                    EXPECT_EQ(Q_im[e], 0.0);
                    EXPECT_EQ(W_re[e], base[e]);
                }
            }
}

TEST(LpsdCalibration, RmsOfDensitiesWithKnownIntegrals)
{
    // Pxx = 2 f on f = 1, 2, 4, ..., 64: trapezoids are exact for a line,
    // so the integral from a to b is b^2 - a^2.
    std::vector<double> f, P;
    for (double x = 1; x <= 64; x *= 2)
        f.push_back(x), P.push_back(2 * x);
    const long long nf = (long long)f.size();
    struct Case {
        double f1, f2, want;
    };
    // Band edges between grid points need the density interpolated there: from 3 to 10 the
    // trapezoids are 7 + 48 + 36 = 91. Edges beyond the grid are clipped, so 0 to 5 gives 25 - 1 =
    // 24 and 50 to 1e9 stops at 64. A band off the grid or of zero width gives NaN.
    for (const Case c : {Case{1, 64, std::sqrt(64.0 * 64 - 1)}, Case{3, 10, std::sqrt(91.0)},
                         Case{0, 5, std::sqrt(24.0)}, Case{50, 1e9, std::sqrt(64.0 * 64 - 2500)},
                         Case{100, 200, std::nan("")}, Case{5, 5, std::nan("")}}) {
        const double got = lpsd_band_rms(f.data(), P.data(), nf, c.f1, c.f2);
        // NaN fails every near comparison, so it needs its own check.
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.f1;
        else
            EXPECT_NEAR(got, c.want, 1e-13 * c.want) << c.f1 << " " << c.f2;
    }
    std::vector<double> cum(nf);
    // The sum runs down from the highest frequency: cum[j] covers f[j] to 64, so at 32 Hz it is
    // sqrt(4096 - 1024), about 55.4.
    lpsd_cumulative_rms(f.data(), P.data(), nf, cum.data());
    for (long long j = 0; j < nf; ++j)
        EXPECT_NEAR(cum[j], std::sqrt(64.0 * 64 - f[j] * f[j]), 1e-13 * 64) << j;
    // The top entry covers no width and is exactly 0, unlike lpsd_band_rms, which answers NaN for
    // an empty band.
    EXPECT_EQ(cum[nf - 1], 0.0);
}

}  // namespace
