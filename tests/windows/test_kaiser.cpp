// Kaiser fits and the I0 approximation across its ranges.
#include "windows/kaiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// I0 by its power series sum (x/2)^2k / (k!)^2 in long double, for checking
// the rational approximations where they are meant to hold.
long double i0_series(long double x)
{
    const long double q = x * x / 4;
    long double term = 1;
    long double sum = 1;
    for (int k = 1; k < 500; ++k) {
        term *= q / (static_cast<long double>(k) * k);
        sum += term;
        if (term < sum * 1e-22L)
            break;
    }
    return sum;
}

}  // namespace

struct fit_case {
    double psll;
    double alpha, rov, nenbw, w3db, flatness;
};

TEST(Kaiser, FitsAtTheRangeEndsAndTheDefault)
{
    const fit_case cases[] = {
        {25, 1.07, 32.6, 1.18, 1.13, -2.34},
        {120, 5.02, 70.7, 2.29, 2.16, -0.64},
        {250, 10.0, 79.6, 3.20, 3.01, -0.33},
    };
    for (const fit_case& c : cases) {
        const double a = kaiser_alpha(c.psll);
        EXPECT_NEAR(a, c.alpha, 0.02) << c.psll;
        EXPECT_NEAR(kaiser_rov(a), c.rov, 0.05) << c.psll;
        EXPECT_NEAR(kaiser_nenbw(a), c.nenbw, 0.005) << c.psll;
        EXPECT_NEAR(kaiser_w3db(a), c.w3db, 0.005) << c.psll;
        EXPECT_NEAR(kaiser_flatness(a), c.flatness, 0.005) << c.psll;
    }
    // The nested form, operation for operation.
    const double x = 1.2;
    EXPECT_EQ(kaiser_alpha(120), ((0.0889732 * x - 0.493285) * x + 4.71469) * x - 0.0821377);
}

TEST(Kaiser, AlphaRisesOverTheAcceptedRange)
{
    double last = -1;
    for (double p = 25; p <= 250; p += 0.5) {
        const double a = kaiser_alpha(p);
        EXPECT_GT(a, last) << p;
        last = a;
    }
}

TEST(BesselI0, ExactOneBelowTheSmallLimit)
{
    for (double x : {0.0, -0.0, 1e-17, -1e-17, 5.5e-17, std::nextafter(5.55e-17, 0.0)}) {
        EXPECT_EQ(bessel_i0(x), 1.0) << x;
        EXPECT_EQ(calc_i0(x, 2), 1.0) << x;
    }
    // The limit itself is in the small range: computed, 1 within rounding.
    EXPECT_NEAR(bessel_i0(5.55e-17), 1.0, 1e-15);
}

TEST(BesselI0, AgreesWithTheSeries)
{
    for (double x : {1e-8, 0.5, 1.0, 3.0, 5.0, 9.75, 14.999, 15.0, 20.0, 31.5, 50.0, 100.0}) {
        const double ref = static_cast<double>(i0_series(x));
        EXPECT_NEAR(bessel_i0(x), ref, 4e-15 * ref) << x;
        EXPECT_EQ(bessel_i0(-x), bessel_i0(x)) << x;
        EXPECT_NEAR(calc_i0(x, 2), ref * std::exp(-x), 4e-15 * ref * std::exp(-x)) << x;
    }
    EXPECT_NEAR(bessel_i0(1), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(bessel_i0(5), 27.239871823604442, 1e-13);
}

TEST(BesselI0, RangeSplitAtFifteen)
{
    // Just below 15 uses the approximation in x^2, 15 the one in 1/x; they
    // meet to about one part in 10^15.
    const double below = bessel_i0(std::nextafter(15.0, 0.0));
    const double at = bessel_i0(15.0);
    EXPECT_NEAR(below, at, 3e-15 * at);
    EXPECT_NE(below, at);
}

TEST(BesselI0, TopOfTheRange)
{
    const double limit = 713.986;
    const double direct = limit - 15;  // the last argument with exp(x) alone
    const double vmax = std::numeric_limits<double>::max();
    const double at_limit = bessel_i0(limit);
    EXPECT_TRUE(std::isfinite(bessel_i0(direct)));
    EXPECT_TRUE(std::isfinite(bessel_i0(699)));
    EXPECT_TRUE(std::isfinite(at_limit));
    EXPECT_GT(at_limit, 1.79e+308);
    EXPECT_LE(at_limit, vmax);
    for (double x : {std::nextafter(limit, 1000.0), 714.0, 800.0, 1e300,
                     std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(bessel_i0(x), 1.79e+308) << x;
        EXPECT_EQ(bessel_i0(-x), 1.79e+308) << x;
    }
    EXPECT_LT(bessel_i0(714), at_limit);
    // Both sides of the exponent split follow I0 (ratio of neighbours).
    const double r_direct = bessel_i0(direct) / bessel_i0(direct - 1);
    const double r_split = bessel_i0(direct + 1) / bessel_i0(direct);
    EXPECT_NEAR(r_direct, std::exp(1.0), 1e-2);
    EXPECT_NEAR(r_split, std::exp(1.0), 1e-2);
    EXPECT_NEAR(bessel_i0(699) / bessel_i0(698.986), std::exp(0.014), 1e-4);
}

TEST(BesselI0, ScaledKind)
{
    EXPECT_NEAR(calc_i0(1, 2), 0.46575960759364043, 1e-15);
    EXPECT_NEAR(calc_i0(20, 2), 0.0897803118848, 1e-12);
    const double big = calc_i0(1000, 2);
    EXPECT_TRUE(std::isfinite(big));
    // Asymptotically exp(-x) I0(x) = (1 + 1/(8x) + 9/(128x^2)) / sqrt(2 pi x).
    EXPECT_NEAR(big, (1 + 1 / 8000.0 + 9 / 128e6) / std::sqrt(2 * 3.141592653589793 * 1000),
                1e-12);
    EXPECT_EQ(calc_i0(-20, 2), calc_i0(20, 2));
    EXPECT_TRUE(std::isfinite(calc_i0(1e6, 2)));
}

TEST(BesselI0, NanGivesNan)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(bessel_i0(nan)));
    EXPECT_TRUE(std::isnan(calc_i0(nan, 1)));
    EXPECT_TRUE(std::isnan(calc_i0(nan, 2)));
}
