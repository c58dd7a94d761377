// The per-frequency pieces of the LPSD estimator: segment length, tables,
// segment sums in vector lanes against the scalar reference, results.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_geometry.h"
#include "tests/lpsd/lpsd_kernel_oracle.h"
#include "tests/lpsd/lpsd_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Checks the per-frequency steps of the estimator one at a time: a requested length becomes a
// segment count, an angle step feeds cosine and sine tables, the tables weight the samples into a
// total of segment powers, and that total becomes the published results. Faster routes
// (recurrence, vector lanes, frequency pairs, instalments) are held to a plain reference, mostly
// by bit pattern, so a change in rounding or in the order of additions fails. Output arguments are
// preset to impossible values to show whether a call wrote them. Apart from the two constants
// below, the tests share no state and can run in any order.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(LpsdSegmentLength, RoundsHalfUpAndRejectsUnusableLengths)
{
    struct Case {
        double L;
        bool ok;
        // Compared only when ok is true; the rejected rows hold 0 as a filler.
        int n;
    };
    // The result is the whole part of L + 0.5 and must fit a positive int. 2147483646.5 gives
    // 2147483647, the largest int, while 2147483647.5 gives 2147483648 and is refused. Infinities
    // and NaN are refused as well.
    const Case cases[] = {
        {10.5, true, 11},
        {std::nextafter(10.5, 0.0), true, 10},
        {0.5, true, 1},
        {1, true, 1},
        // L + 0.5 is formed in double: the largest double below one half
        // still rounds to 1, as the formula has it.
        {std::nextafter(0.5, 0.0), true, 1},
        {0.4999, false, 0},
        {0, false, 0},
        {-3, false, 0},
        {2147483646.5, true, 2147483647},
        {std::nextafter(2147483647.5, 0.0), true, 2147483647},
        {2147483647.5, false, 0},
        {1e300, false, 0},
        {inf, false, 0},
        {-inf, false, 0},
        {nan, false, 0},
    };
    for (const Case& c : cases) {
        // A refusal must leave the output alone, so -7, which no valid length can be, has to
        // survive it.
        int n = -7;
        EXPECT_EQ(lpsd_segment_length(c.L, &n), c.ok) << c.L;
        EXPECT_EQ(n, c.ok ? c.n : -7) << c.L;
    }
}

// One segment geometry for every part of the estimator: the 64-bit rule
// and the 32-bit check of the in-memory driver on one table of lengths,
// overlaps and record lengths around each boundary.
TEST(LpsdSegmentGeometry, OneRuleWithA32BitCheckForTheInMemoryDriver)
{
    struct Case {
        double L, olap;
        long long nx;
        // ok is the answer of the 64-bit rule and ok32 that of the in-memory driver. They differ
        // where the segment length is valid but exceeds an int.
        bool ok, ok32;
        long long n, hop, K;
    };
    // Above 2^53 doubles are 2 apart, so the refused row has to use big + 2; big + 1 would round
    // back to big.
    const double big = 9007199254740992.0;  // 2^53
    // K counts the whole segments, 1 + (nx - n) / hop in integer division, or 0 if nx < n. The
    // first row has n = hop = 11, so K = 1 + 89 / 11 = 9; with L = 10 and half overlap the hop is
    // 5 and K = 1 + 90 / 5 = 19.
    const Case cases[] = {
        {10.5, 0, 100, true, true, 11, 11, 9},
        {std::nextafter(10.5, 0.0), 0, 100, true, true, 10, 10, 10},
        {10, 0.5, 100, true, true, 10, 5, 19},
        {10, 0.55, 100, true, true, 10, 5, 19},   // round(4.5) = 5, half away from 0
        {10, 0.999, 100, true, true, 10, 1, 91},  // a hop that rounds to 0 is 1
        {1, 0.5, 3, true, true, 1, 1, 3},         // round(0.5) = 1
        {100, 0, 99, true, true, 100, 100, 0},    // no whole segment
        {100, 0, 100, true, true, 100, 100, 1},
        {0.4999, 0, 10, false, false, 0, 0, 0},
        {nan, 0, 10, false, false, 0, 0, 0},
        {inf, 0, 10, false, false, 0, 0, 0},
        {2147483647, 0, 4294967294LL, true, true, 2147483647, 2147483647, 2},
        {2147483648.0, 0, 4294967296LL, true, false, 2147483648LL, 2147483648LL, 2},
        {big, 0.25, static_cast<long long>(big), true, false, 9007199254740992LL,
         6755399441055744LL, 1},
        {big + 2, 0, 0, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        long long n = -7, hop = -7, K = -7;
        EXPECT_EQ(lpsd_segment_geometry(c.L, c.olap, c.nx, &n, &hop, &K), c.ok) << c.L;
        if (c.ok) {
            EXPECT_EQ(n, c.n) << c.L;
            EXPECT_EQ(hop, c.hop) << c.L << " " << c.olap;
            EXPECT_EQ(K, c.K) << c.L << " " << c.olap;
        } else {
            // Three untouched presets of -7 add up to -21.
            EXPECT_EQ(n + hop + K, -21) << "outputs touched for " << c.L;
        }
        int n32 = -7;
        long long hop32 = -7, K32 = -7;
        EXPECT_EQ(lpsd_cross_geometry(c.L, c.olap, c.nx, &n32, &hop32, &K32), c.ok32) << c.L;
        if (c.ok32) {
            EXPECT_EQ(n32, c.n);
            EXPECT_EQ(hop32, c.hop);
            EXPECT_EQ(K32, c.K);
        } else {
            EXPECT_EQ(n32 + hop32 + K32, -21) << "outputs touched for " << c.L;
        }
        // The plain length function also returns an int, so it must accept the same lengths as the
        // 32-bit check, whatever the overlap or record length.
        int len = -7;
        EXPECT_EQ(lpsd_segment_length(c.L, &len), c.ok32) << c.L;
        EXPECT_EQ(len, c.ok32 ? static_cast<int>(c.n) : -7) << c.L;
    }
}

TEST(LpsdAngleStep, DividesByTheUnroundedLength)
{
    // The product comes first and the division last, by 10.5 and not by the rounded length 11. The
    // bit comparison makes this grouping part of the contract.
    EXPECT_EQ(bits(lpsd_angle_step(3, 10.5)), bits((3 * 6.283185307179586) / 10.5));
    EXPECT_EQ(lpsd_angle_step(0, 7), 0.0);
}

TEST(LpsdTables, RecurrenceMatchesTheDirectFormAtSeedsAndStaysClose)
{
    const int n = 5000;
    const std::vector<double> w = white_noise(n, 1.0, 7);
    const double omegas[] = {0.0, 1e-4, 0.3, 2.0 * 3.141592653589793 * 92.3 / 4000.0, 2.9,
                             3.141592653589793};
    for (double omega : omegas) {
        std::vector<double> cd(n), sd(n), cf(n), sf(n);
        lpsd_tables_direct(w.data(), n, omega, cd.data(), sd.data());
        lpsd_tables(w.data(), n, omega, cf.data(), sf.data());
        for (int i = 0; i < n; ++i) {
            // At multiples of LPSD_RESEED the recurrence restarts from directly computed values,
            // so nothing accumulated may remain there and equality is exact.
            if (i % LPSD_RESEED == 0) {
                ASSERT_EQ(bits(cf[i]), bits(cd[i])) << omega << " " << i;
                ASSERT_EQ(bits(sf[i]), bits(sd[i])) << omega << " " << i;
            }
            // The direct form itself carries the rounding of i * omega.
            const double tol = 1e-15 * std::fabs(w[i]) * (LPSD_RESEED + i * omega);
            // The tolerance scales with the window sample and grows with the angle, which at omega
            // = pi reaches about 15705 by the last sample.
            ASSERT_NEAR(cf[i], cd[i], tol) << omega << " " << i;
            ASSERT_NEAR(sf[i], sd[i], tol) << omega << " " << i;
        }
    }
}

TEST(LpsdTables, CosineMayOverwriteTheWindow)
{
    const int n = 77;
    const std::vector<double> w = white_noise(n, 1.0, 3);
    std::vector<double> c(n), s(n), inplace = w, s2(n);
    lpsd_tables(w.data(), n, 0.77, c.data(), s.data());
    // The window and the cosine output are the same array here. This works only if w[i] is read
    // for both products before c[i] is stored; otherwise the sine table would be built from cosine
    // values.
    lpsd_tables(inplace.data(), n, 0.77, inplace.data(), s2.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(bits(inplace[i]), bits(c[i]));
        EXPECT_EQ(bits(s2[i]), bits(s[i]));
    }
}

// Lanes against the scalar reference, bit for bit, over lengths around the
// vector widths and segment counts around the lane groups.
TEST(LpsdSegmentTotal, LanesAreBitIdenticalToTheScalarLoop)
{
    const int lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 33, 100, 257};
    for (int n : lengths) {
        for (int navg = 0; navg <= 21; ++navg) {
            // Three samples beyond the last whole segment keep the record non-empty at navg = 0
            // and leave a tail that belongs to no segment.
            const int nx = n * navg + 3;
            std::vector<double> x = white_noise(nx, 1.0, 11 + n);
            // Mixed magnitudes make any reassociation visible.
            for (int i = 0; i < nx; i += 5)
                x[i] *= 1e12;
            const std::vector<double> c = white_noise(n, 1.0, 5);
            const std::vector<double> s = white_noise(n, 1.0, 6);
            const double lanes = lpsd_segment_total(x.data(), n, navg, c.data(), s.data());
            const double plain =
                lpsd_segment_total_scalar(x.data(), n, navg, c.data(), s.data());
            ASSERT_EQ(bits(lanes), bits(plain)) << "n=" << n << " navg=" << navg;
        }
    }
}

TEST(LpsdSegmentTotal, PairsAreBitIdenticalToSingleFrequencies)
{
    const int lengths[] = {1, 2, 3, 5, 8, 33, 100};
    for (int n : lengths) {
        for (int navg = 0; navg <= 13; ++navg) {
            std::vector<double> x = white_noise(n * navg + 1, 1.0, 21 + n);
            for (size_t i = 0; i < x.size(); i += 3)
                x[i] *= -1e9;
            const std::vector<double> c1 = white_noise(n, 1.0, 1);
            const std::vector<double> s1 = white_noise(n, 1.0, 2);
            const std::vector<double> c2 = white_noise(n, 1.0, 3);
            const std::vector<double> s2 = white_noise(n, 1.0, 4);
            // A sum of powers cannot be negative, so a total left unwritten, for instance at navg
            // = 0, shows up as -1.
            double t1 = -1, t2 = -1;
            lpsd_segment_total_pair(x.data(), n, navg, c1.data(), s1.data(), c2.data(),
                                    s2.data(), &t1, &t2);
            // The two frequencies get four different tables, so a mix-up between them would change
            // a total.
            const double r1 = lpsd_segment_total_scalar(x.data(), n, navg, c1.data(), s1.data());
            const double r2 = lpsd_segment_total_scalar(x.data(), n, navg, c2.data(), s2.data());
            ASSERT_EQ(bits(t1), bits(r1)) << "n=" << n << " navg=" << navg;
            ASSERT_EQ(bits(t2), bits(r2)) << "n=" << n << " navg=" << navg;
        }
    }
}

TEST(LpsdSegmentTotal, InstalmentsAddUpToTheSameTotal)
{
    const int n = 37;
    const int navg = 45;
    const std::vector<double> x = white_noise(n * navg, 1.0, 8);
    const std::vector<double> c = white_noise(n, 1.0, 9);
    const std::vector<double> s = white_noise(n, 1.0, 10);
    const double whole = lpsd_segment_total_scalar(x.data(), n, navg, c.data(), s.data());
    for (int step : {1, 3, 4, 8, 11, 45}) {
        double total = 0;
        // Each call adds segments k up to but not including its end to the running total. With
        // step 11 the calls start at 0, 11, 22, 33 and 44, and the last covers a single segment.
        // Segments must be added in order, or the bits would differ from the single pass.
        for (int k = 0; k < navg; k += step)
            lpsd_segment_powers(x.data(), n, k, std::min(navg, k + step), c.data(), s.data(),
                                &total);
        ASSERT_EQ(bits(total), bits(whole)) << step;
    }
}

TEST(LpsdSegmentTotal, UsesWholeSegmentsFromTheFirstSample)
{
    // nx = 100, n = 30: three segments, samples 90..99 unused.
    std::vector<double> x = white_noise(100, 1.0, 1);
    const std::vector<double> c = white_noise(30, 1.0, 2);
    const std::vector<double> s = white_noise(30, 1.0, 3);
    const double total = lpsd_segment_total(x.data(), 30, 100 / 30, c.data(), s.data());
    double expect = 0;
    for (int k = 0; k < 3; ++k) {
        double re = 0, im = 0;
        for (int i = 0; i < 30; ++i) {
            re += x[30 * k + i] * c[i];
            im += x[30 * k + i] * s[i];
        }
        // The root is taken and squared again on purpose: this rounding can change the last bit
        // against re * re + im * im, and the total is compared bit for bit.
        const double a = std::sqrt(re * re + im * im);
        expect += a * a;
    }
    EXPECT_EQ(bits(total), bits(expect));
    // With the tail at 1e300, a single unused sample entering a sum would swamp or overflow the
    // total.
    for (int i = 90; i < 100; ++i)
        x[i] = 1e300;
    EXPECT_EQ(bits(lpsd_segment_total(x.data(), 30, 3, c.data(), s.data())), bits(expect));
}

TEST(LpsdResults, FollowTheFormulas)
{
    double P, Pxx, enbw;
    lpsd_results(12.0, 3, 10.0, 4.0, 3.0, &P, &Pxx, &enbw);
    // Q = 2 * 12 / 3 = 8 is twice the mean segment power. It gives P = 8 / 16 = 0.5 and Pxx = 8 /
    // 10 / 3, about 0.267, while enbw = 10 * 3 / 16 = 1.875 does not depend on Q. The divisions
    // are written in the order the bit comparison requires.
    const double Q = 2 * 12.0 / 3;
    EXPECT_EQ(bits(enbw), bits(10.0 * 3.0 / 16.0));
    EXPECT_EQ(bits(P), bits(Q / 16.0));
    EXPECT_EQ(bits(Pxx), bits((Q / 10.0) / 3.0));

    // No whole segment: P and Pxx are 0/0, enbw as usual.
    lpsd_results(0.0, 0, 10.0, 4.0, 3.0, &P, &Pxx, &enbw);
    EXPECT_TRUE(std::isnan(P));
    EXPECT_TRUE(std::isnan(Pxx));
    EXPECT_EQ(enbw, 10.0 * 3.0 / 16.0);

    // A sampling rate truncated to 0.
    lpsd_results(12.0, 3, 0.0, 4.0, 3.0, &P, &Pxx, &enbw);
    // A zero rate makes enbw exactly 0, while Pxx divides a positive Q by 0 and becomes infinite
    // instead of being refused.
    EXPECT_EQ(enbw, 0.0);
    EXPECT_TRUE(std::isinf(Pxx));
}

}  // namespace
