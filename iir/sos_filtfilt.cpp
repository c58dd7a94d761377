// Zero-phase run of a cascade with odd reflection at both ends.
//
// Starting a pass from rest makes the filter see a step from 0 to the
// first sample, whose transient lies on the data for as long as the
// slowest pole takes to forget it. The extension moves that start away
// from the data, and starting from the steady state of the extension's
// first value removes most of the step itself; what is left is the
// mismatch between the reflected samples and a constant, which decays
// through the extension. Hence a default length of a few time constants
// of the slowest pole, and never less than the count the usual
// forward-backward filters use for a cascade of this order.
#include "iir/sos_cascade.h"

#include <cmath>

namespace {

// Largest pole radius of z^2 + a1 z + a2; NaN stays NaN.
double pole_radius(double a1, double a2)
{
    const double disc = a1 * a1 - 4.0 * a2;
    if (disc < 0.0)
        return std::sqrt(a2);
    return 0.5 * (std::fabs(a1) + std::sqrt(disc));
}

void reverse_in_place(double* v, std::ptrdiff_t n)
{
    for (std::ptrdiff_t i = 0, j = n - 1; i < j; ++i, --j) {
        const double t = v[i];
        v[i] = v[j];
        v[j] = t;
    }
}

}  // namespace

double sos_default_padlen(const sos_cascade* c)
{
    if (!c || c->nsections < 0 || (c->nsections > 0 && !c->coef))
        return 0.0;
    const double count = 3.0 * (2.0 * c->nsections + 1.0);
    double r = 0.0;
    for (int s = 0; s < c->nsections; ++s) {
        const double* b = c->coef + SOS_COEFS * s;
        const double rs = pole_radius(b[3], b[4]);
        if (!(rs == rs))
            return count;
        if (rs > r)
            r = rs;
    }
    if (!(r > 0.0 && r < 1.0))
        return count;
    const double settle = std::ceil(5.0 / -std::log(r));
    return settle > count ? settle : count;
}

std::ptrdiff_t sos_filtfilt_padlen(const sos_cascade* c, std::ptrdiff_t n,
                                   std::ptrdiff_t requested)
{
    if (n <= 1)
        return 0;
    const std::ptrdiff_t cap = n - 1;
    if (requested >= 0)
        return requested < cap ? requested : cap;
    const double p = sos_default_padlen(c);
    // Compared as doubles: the default of a pole next to the unit circle
    // may lie beyond every integer type.
    return p < static_cast<double>(cap) ? static_cast<std::ptrdiff_t>(p) : cap;
}

std::size_t sos_filtfilt_scratch(const sos_cascade* c, std::ptrdiff_t n, std::ptrdiff_t padlen)
{
    const std::size_t S = c && c->nsections > 0 ? static_cast<std::size_t>(c->nsections) : 0;
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t pad = padlen > 0 ? static_cast<std::size_t>(padlen) : 0;
    return len + 2 * pad + 2 * SOS_STATES * S;
}

int sos_filtfilt(const sos_cascade* c, int padtype, std::ptrdiff_t requested_padlen,
                 const double* in, double* out, std::ptrdiff_t n, double* scratch)
{
    if (!c || c->nsections < 0 || n < 0 || (c->nsections > 0 && !c->coef) ||
        (padtype != SOS_PAD_ODD && padtype != SOS_PAD_NONE))
        return SOS_BAD_ARGUMENT;
    if (n == 0)
        return SOS_OK;
    if (!in || !out || !scratch)
        return SOS_BAD_ARGUMENT;
    const int S = c->nsections;
    const bool odd = padtype == SOS_PAD_ODD;
    const std::ptrdiff_t p = odd ? sos_filtfilt_padlen(c, n, requested_padlen) : 0;
    const std::ptrdiff_t N = n + 2 * p;
    double* e = scratch;
    double* zi = e + N;
    double* z = zi + SOS_STATES * S;
    if (odd) {
        const int st = sos_steady_state(c, zi);
        if (st != SOS_OK)
            return st;
    }

    const double first = 2.0 * in[0];
    const double last = 2.0 * in[n - 1];
    for (std::ptrdiff_t i = 0; i < p; ++i)
        e[i] = first - in[p - i];
    for (std::ptrdiff_t i = 0; i < n; ++i)
        e[p + i] = in[i];
    for (std::ptrdiff_t i = 0; i < p; ++i)
        e[p + n + i] = last - in[n - 2 - i];

    const sos_cascade w = {S, c->gain, c->coef, z};
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < SOS_STATES * S; ++k)
            z[k] = odd ? zi[k] * e[0] : 0.0;
        sos_cascade_pass(&w, e, e, N);
        if (pass == 0)
            reverse_in_place(e, N);
    }
    // e holds the backward pass in reversed time; its middle, read from
    // the end, is the result.
    const double* r = e + (N - 1 - p);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        out[i] = r[-i];
    return SOS_OK;
}
