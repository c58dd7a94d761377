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
    // The data need no room of their own: they are filtered in `out`.
    (void)n;
    const std::size_t S = c && c->nsections > 0 ? static_cast<std::size_t>(c->nsections) : 0;
    const std::size_t pad = padlen > 0 ? static_cast<std::size_t>(padlen) : 0;
    return 2 * pad + 2 * SOS_STATES * S;
}

int sos_filtfilt(const sos_cascade* c, int padtype, std::ptrdiff_t requested_padlen,
                 const double* in, double* out, std::ptrdiff_t n, double* scratch)
{
    if (!c || c->nsections < 0 || n < 0 || (c->nsections > 0 && !c->coef) ||
        (padtype != SOS_PAD_ODD && padtype != SOS_PAD_NONE))
        return SOS_BAD_ARGUMENT;
    if (n == 0)
        return SOS_OK;
    const int S = c->nsections;
    const bool odd = padtype == SOS_PAD_ODD;
    const std::ptrdiff_t p = odd ? sos_filtfilt_padlen(c, n, requested_padlen) : 0;
    if (!in || !out || (!scratch && sos_filtfilt_scratch(c, n, p) > 0))
        return SOS_BAD_ARGUMENT;
    // The extensions live in the scratch, the forward pass over the data
    // goes straight into `out`, and the backward pass runs over it in place.
    double* left = scratch;
    double* right = left + p;
    double* zi = right + p;
    double* z = zi + SOS_STATES * S;
    if (odd) {
        const int st = sos_steady_state(c, zi);
        if (st != SOS_OK)
            return st;
    }
    const double first = 2.0 * in[0];
    const double last = 2.0 * in[n - 1];
    for (std::ptrdiff_t i = 0; i < p; ++i)
        left[i] = first - in[p - i];
    for (std::ptrdiff_t i = 0; i < p; ++i)
        right[i] = last - in[n - 2 - i];

    const sos_cascade w = {S, c->gain, c->coef, z};
    const double start = p > 0 ? left[0] : in[0];
    for (int k = 0; k < SOS_STATES * S; ++k)
        z[k] = odd ? zi[k] * start : 0.0;
    sos_cascade_pass(&w, left, left, p);
    sos_cascade_pass(&w, in, out, n);
    sos_cascade_pass(&w, right, right, p);

    // Backwards from the forward output's last sample; the backward
    // outputs over the data are the result, those over the left extension
    // are never needed.
    const double end = p > 0 ? right[p - 1] : out[n - 1];
    for (int k = 0; k < SOS_STATES * S; ++k)
        z[k] = odd ? zi[k] * end : 0.0;
    sos_cascade_pass_backward(&w, right, right, p);
    sos_cascade_pass_backward(&w, out, out, n);
    return SOS_OK;
}
