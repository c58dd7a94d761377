// The cascade's block pass, its plain reference loop and its steady state.
//
// One section's recurrence is a chain of a sum, a product and a sum from
// one output to the next, so a section filters at best one sample per
// three dependent operations. The fast pass therefore runs a group of up to
// four sections side by side with a skew of one sample per section: in
// step t section k takes sample t-k, whose input the section before it
// produced in step t-1. The sections of a group are then independent
// within a step and their chains overlap, while each sees exactly the
// operations of the reference loop. A block is taken in chunks that stay
// in the first-level cache through all groups.
#include "iir/sos_cascade.h"

#include <cmath>

namespace {

constexpr std::ptrdiff_t chunk_samples = 1024;
constexpr int max_group = 4;

bool usable(const sos_cascade* c, const double* in, const double* out, std::ptrdiff_t n)
{
    if (!c || c->nsections < 0 || n < 0)
        return false;
    if (c->nsections > 0 && (!c->coef || !c->state))
        return false;
    return n == 0 || (in && out);
}

// Sections k0 .. k0+K-1 over n samples, the first of them fed g*in when
// Gain (the cascade's first group) and in otherwise. out may equal in.
template <int K, bool Gain>
void run_group(const double* coef, double* state, double g, const double* in, double* out,
               std::ptrdiff_t n)
{
    double b0[K], b1[K], b2[K], a1[K], a2[K], z1[K], z2[K], c[K];
    for (int k = 0; k < K; ++k) {
        const double* s = coef + SOS_COEFS * k;
        b0[k] = s[0];
        b1[k] = s[1];
        b2[k] = s[2];
        a1[k] = s[3];
        a2[k] = s[4];
        z1[k] = state[SOS_STATES * k];
        z2[k] = state[SOS_STATES * k + 1];
        c[k] = 0.0;
    }
    // c[k] holds section k's output of the step before, the input of
    // section k+1 in this step; sections are taken from the last one down
    // so that each reads c[k-1] before it moves on.
    auto section = [&](int k, double v) {
        const double y = b0[k] * v + z1[k];
        z1[k] = (b1[k] * v + z2[k]) - a1[k] * y;
        z2[k] = b2[k] * v - a2[k] * y;
        c[k] = y;
    };
    auto input = [&](std::ptrdiff_t j) { return Gain ? g * in[j] : in[j]; };
    // Steps where some section has no sample yet or none left.
    auto partial = [&](std::ptrdiff_t t) {
        for (int k = K - 1; k >= 0; --k) {
            const std::ptrdiff_t j = t - k;
            if (j < 0 || j >= n)
                continue;
            section(k, k == 0 ? input(j) : c[k - 1]);
            if (k == K - 1)
                out[j] = c[k];
        }
    };

    const std::ptrdiff_t steps = n + K - 1;
    std::ptrdiff_t t = 0;
    for (; t < K - 1 && t < steps; ++t)
        partial(t);
    for (; t < n; ++t) {
#pragma GCC unroll 4
        for (int k = K - 1; k >= 1; --k)
            section(k, c[k - 1]);
        section(0, input(t));
        out[t - (K - 1)] = c[K - 1];
    }
    for (; t < steps; ++t)
        partial(t);

    for (int k = 0; k < K; ++k) {
        state[SOS_STATES * k] = z1[k];
        state[SOS_STATES * k + 1] = z2[k];
    }
}

using group_fn = void (*)(const double*, double*, double, const double*, double*, std::ptrdiff_t);

// Indexed by [first group][group size - 1].
constexpr group_fn group_table[2][max_group] = {
    {&run_group<1, false>, &run_group<2, false>, &run_group<3, false>, &run_group<4, false>},
    {&run_group<1, true>, &run_group<2, true>, &run_group<3, true>, &run_group<4, true>},
};

}  // namespace

int sos_cascade_pass(const sos_cascade* c, const double* in, double* out, std::ptrdiff_t n)
{
    if (!usable(c, in, out, n))
        return SOS_BAD_ARGUMENT;
    const int S = c->nsections;
    const double g = c->gain;
    if (S == 0) {
        for (std::ptrdiff_t j = 0; j < n; ++j)
            out[j] = g * in[j];
        return SOS_OK;
    }
    // Groups as even as they come: ten sections run as 4 + 3 + 3, since a
    // group of one or two is bound by its chain, not by the arithmetic.
    const int ngroups = (S + max_group - 1) / max_group;
    for (std::ptrdiff_t at = 0; at < n; at += chunk_samples) {
        const std::ptrdiff_t len = n - at < chunk_samples ? n - at : chunk_samples;
        int first = 0;
        for (int q = 0; q < ngroups; ++q) {
            const int size = S / ngroups + (q < S % ngroups ? 1 : 0);
            const double* src = q == 0 ? in + at : out + at;
            group_table[q == 0][size - 1](c->coef + SOS_COEFS * first,
                                          c->state + SOS_STATES * first, g, src, out + at, len);
            first += size;
        }
    }
    return SOS_OK;
}

int sos_cascade_pass_reference(const sos_cascade* c, const double* in, double* out,
                               std::ptrdiff_t n)
{
    if (!usable(c, in, out, n))
        return SOS_BAD_ARGUMENT;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        double v = c->gain * in[j];
        for (int s = 0; s < c->nsections; ++s) {
            const double* b = c->coef + SOS_COEFS * s;
            double* z = c->state + SOS_STATES * s;
            const double y = b[0] * v + z[0];
            z[0] = (b[1] * v + z[1]) - b[3] * y;
            z[1] = b[2] * v - b[4] * y;
            v = y;
        }
        out[j] = v;
    }
    return SOS_OK;
}

int sos_steady_state(const sos_cascade* c, double* zi)
{
    if (!c || c->nsections < 0 || (c->nsections > 0 && (!c->coef || !zi)))
        return SOS_BAD_ARGUMENT;
    double u = c->gain;
    for (int s = 0; s < c->nsections; ++s) {
        const double* b = c->coef + SOS_COEFS * s;
        const double den = (1.0 + b[3]) + b[4];
        if (den == 0.0)
            return SOS_NO_STEADY_STATE;
        const double y = ((b[0] + b[1]) + b[2]) / den * u;
        const double z2 = b[2] * u - b[4] * y;
        const double z1 = (b[1] * u + z2) - b[3] * y;
        if (!std::isfinite(y) || !std::isfinite(z1) || !std::isfinite(z2))
            return SOS_NO_STEADY_STATE;
        zi[SOS_STATES * s] = z1;
        zi[SOS_STATES * s + 1] = z2;
        u = y;
    }
    return SOS_OK;
}
