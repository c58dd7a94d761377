#include "windows/kaiser.h"

#include "windows/kaiser_i0.h"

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
