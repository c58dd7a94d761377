#include "windows/kaiser.h"

#include <cmath>
#include <limits>

// The fits are cubics in nested form; the evaluation order is the one the
// fitted constants were published for.

double kaiser_alpha(double psll)
{
    const double x = psll / 100;
    return ((0.0889732 * x - 0.493285) * x + 4.71469) * x - 0.0821377;
}

double kaiser_rov(double alpha)
{
    return 100 - 1 / (((4.42204e-05 * alpha - 0.000925946) * alpha + 0.00912223) * alpha +
                      0.0061076);
}

double kaiser_nenbw(double alpha)
{
    return ((0.000962211 * alpha - 0.0264817) * alpha + 0.411986) * alpha + 0.768049;
}

double kaiser_w3db(double alpha)
{
    return ((0.00086012 * alpha - 0.0238342) * alpha + 0.377847) * alpha + 0.757185;
}

double kaiser_flatness(double alpha)
{
    return -1 / (((-0.000405621 * alpha + 0.00642551) * alpha + 0.262425) * alpha + 0.141273);
}

namespace {

// SPECFUN CALCI0 constants. a: numerator in x^2 below 15, highest power
// first; b: denominator in x^2 - 225; c, d: numerator and denominator in
// 1/x - 1/15 from 15 upwards.
constexpr double i0_a[15] = {
    -5.24878666279457e-18,   -1.5982226675653185e-14, -2.6843448573468484e-11,
    -3.051722645045107e-08,  -2.5172644670688976e-05, -0.01545397779178685,
    -7.093534744921055,      -2412.51958760419,       -595456.2601984789,
    -103130667.08737981,     -11912746104.985237,     -849251012471.1416,
    -32940087627407.75,      -550503696730184.25,     -2233558263947437.5,
};
constexpr double i0_b[5] = {
    -3727.7560179962775, 6515850.641865517, -6562656074.083387,
    3760418870409.2954,  -970879461795940.2,
};
constexpr double i0_c[8] = {
    -0.3984375,           2.920538459633679,      -2.4708469169133953,
    0.47914889422856816,  -0.0037384991926068967, -0.0026801520353328637,
    9.916877767098368e-05, -2.1877128189032725e-06,
};
constexpr double i0_d[7] = {
    -31.44669027513549,  85.53956325801293,   -60.22800206674334,
    13.982595353892851,  -1.1151759188741313, 0.03254769759481962,
    -0.0005519433023100548,
};

constexpr double i0_tiny = 5.55e-17;        // below: I0 is 1 to double precision
constexpr double i0_split = 15;             // small / large range
constexpr double i0_shift = 225;            // i0_split squared
constexpr double i0_inv_split = 0.06666666666666667;
constexpr double i0_xmax = 713.986;         // beyond: kind 1 overflows
constexpr double i0_overflow = 1.79e+308;
constexpr double i0_exp_split = 40;         // exp(x) taken as exp(x - 40) * e^40
constexpr double i0_exp_factor = 2.3538526683702e+17;

}  // namespace

double calc_i0(double x, int kind)
{
    // A NaN lies in none of the ranges below; it has no I0.
    if (std::isnan(x))
        return std::numeric_limits<double>::quiet_NaN();
    const double ax = std::fabs(x);
    const bool scaled = kind == 2;
    if (ax < i0_tiny)
        return 1;
    if (ax < i0_split) {
        const double y = ax * ax;
        double p = i0_a[0];
        for (int i = 1; i < 15; ++i)
            p = p * y + i0_a[i];
        const double ys = y - i0_shift;
        const double q = ((((ys + i0_b[0]) * ys + i0_b[1]) * ys + i0_b[2]) * ys + i0_b[3]) * ys +
                         i0_b[4];
        const double r = p / q;
        return scaled ? r * std::exp(-ax) : r;
    }
    if (!scaled && ax > i0_xmax)
        return i0_overflow;
    const double t = 1 / ax - i0_inv_split;
    const double p =
        ((((((i0_c[0] * t + i0_c[1]) * t + i0_c[2]) * t + i0_c[3]) * t + i0_c[4]) * t + i0_c[5]) *
             t +
         i0_c[6]) *
            t +
        i0_c[7];
    const double q =
        ((((((t + i0_d[0]) * t + i0_d[1]) * t + i0_d[2]) * t + i0_d[3]) * t + i0_d[4]) * t +
         i0_d[5]) *
            t +
        i0_d[6];
    const double r = p / q;
    if (scaled)
        return (r - i0_c[0]) / std::sqrt(ax);
    // Near the overflow limit exp(x) alone would exceed the largest double;
    // taking e^40 out keeps the intermediate finite.
    double a = 0;
    double b = 1;
    if (ax <= i0_xmax - i0_split) {
        a = std::exp(ax);
    } else {
        a = std::exp(ax - i0_exp_split);
        b = i0_exp_factor;
    }
    return ((r * a - i0_c[0] * a) / std::sqrt(ax)) * b;
}

double bessel_i0(double x) { return calc_i0(x, 1); }
