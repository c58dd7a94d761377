// The cascade's block pass, its plain reference loop and its steady state.
//
// One section's recurrence is a chain of a sum, a product and a sum from
// one output to the next, so a section filters at best one sample per
// three dependent operations. The fast pass therefore runs a group of up to
// nine sections side by side with a skew of one sample per section: in
// step t section k takes sample t-k, whose input the section before it
// produced in step t-1. The sections of a group are then independent
// within a step and their chains overlap (groups of four to nine sections
// two to a vector register), while each sees exactly the operations of
// the reference loop. A block is taken in chunks that stay
// in the first-level cache through all groups.
#include "iir/sos_cascade.h"

#include <cmath>

namespace {

constexpr std::ptrdiff_t chunk_samples = 1024;
constexpr int max_group = 9;

bool usable(const sos_cascade* c, const double* in, const double* out, std::ptrdiff_t n)
{
    if (!c || c->nsections < 0 || n < 0)
        return false;
    if (c->nsections > 0 && (!c->coef || !c->state))
        return false;
    return n == 0 || (in && out);
}

// Two sections per vector: the steps t0 .. n-1 in which all 2V + R
// sections of a group have a sample, lane by lane the operations of the
// scalar steps (a vector product or sum is one IEEE operation per lane).
// The inputs of a step are the outputs of the step before shifted by one
// section, the first section's being the new sample; with R = 1 the last
// section runs alone beside the pairs. Returns n.
// GNU vector extensions (GCC 12 and clang): other compilers run every group
// with the scalar loop, which gives the same bits.
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12)
#define KOVREL_SOS_PAIRS 1
using pair = double __attribute__((vector_size(16)));

template <int V, int R, bool Gain, int D>
std::ptrdiff_t run_pairs(const double* b0, const double* b1, const double* b2, const double* a1,
                         const double* a2, double* z1, double* z2, double* c, double g,
                         const double* in, double* out, std::ptrdiff_t t0, std::ptrdiff_t n)
{
    constexpr int K = 2 * V + R;
    constexpr int L = 2 * V;  // the section beside the pairs, when R = 1
    pair B0[V], B1[V], B2[V], A1[V], A2[V], Z1[V], Z2[V], C[V];
    for (int q = 0; q < V; ++q) {
        B0[q] = pair{b0[2 * q], b0[2 * q + 1]};
        B1[q] = pair{b1[2 * q], b1[2 * q + 1]};
        B2[q] = pair{b2[2 * q], b2[2 * q + 1]};
        A1[q] = pair{a1[2 * q], a1[2 * q + 1]};
        A2[q] = pair{a2[2 * q], a2[2 * q + 1]};
        Z1[q] = pair{z1[2 * q], z1[2 * q + 1]};
        Z2[q] = pair{z2[2 * q], z2[2 * q + 1]};
        C[q] = pair{c[2 * q], c[2 * q + 1]};
    }
    double lb0 = 0, lb1 = 0, lb2 = 0, la1 = 0, la2 = 0, lz1 = 0, lz2 = 0, lc = 0;
    if constexpr (R == 1) {
        lb0 = b0[L];
        lb1 = b1[L];
        lb2 = b2[L];
        la1 = a1[L];
        la2 = a2[L];
        lz1 = z1[L];
        lz2 = z2[L];
        lc = c[L];
    }
    std::ptrdiff_t t = t0;
    for (; t < n; ++t) {
        if constexpr (R == 1) {
            const double v = C[V - 1][1];
            const double y = lb0 * v + lz1;
            lz1 = (lb1 * v + lz2) - la1 * y;
            lz2 = lb2 * v - la2 * y;
            lc = y;
        }
        const double x = Gain ? g * in[D * t] : in[D * t];
        // shuffles within registers: built through memory, the two halves
        // would wait for a store to forward into a wider load
        pair v[V];
        v[0] = __builtin_shufflevector(pair{x, x}, C[0], 0, 2);
#pragma GCC unroll 8
        for (int q = 1; q < V; ++q)
            v[q] = __builtin_shufflevector(C[q - 1], C[q], 1, 2);
#pragma GCC unroll 8
        for (int q = 0; q < V; ++q) {
            const pair y = B0[q] * v[q] + Z1[q];
            Z1[q] = (B1[q] * v[q] + Z2[q]) - A1[q] * y;
            Z2[q] = B2[q] * v[q] - A2[q] * y;
            C[q] = y;
        }
        out[D * (t - (K - 1))] = R == 1 ? lc : C[V - 1][1];
    }
    for (int q = 0; q < V; ++q) {
        z1[2 * q] = Z1[q][0];
        z1[2 * q + 1] = Z1[q][1];
        z2[2 * q] = Z2[q][0];
        z2[2 * q + 1] = Z2[q][1];
        c[2 * q] = C[q][0];
        c[2 * q + 1] = C[q][1];
    }
    if constexpr (R == 1) {
        z1[L] = lz1;
        z2[L] = lz2;
        c[L] = lc;
    }
    return t;
}
#endif

// Sections k0 .. k0+K-1 over n samples in[0], in[D], in[2D], ... into
// out[0], out[D], ... (D = 1 forward in time, -1 backward), the first of
// them fed g*in when Gain (the cascade's first group) and in otherwise.
// out may equal in.
template <int K, bool Gain, int D>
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
    auto input = [&](std::ptrdiff_t j) { return Gain ? g * in[D * j] : in[D * j]; };
    // Steps where some section has no sample yet or none left.
    auto partial = [&](std::ptrdiff_t t) {
        for (int k = K - 1; k >= 0; --k) {
            const std::ptrdiff_t j = t - k;
            if (j < 0 || j >= n)
                continue;
            section(k, k == 0 ? input(j) : c[k - 1]);
            if (k == K - 1)
                out[D * j] = c[k];
        }
    };

    const std::ptrdiff_t steps = n + K - 1;
    std::ptrdiff_t t = 0;
    for (; t < K - 1 && t < steps; ++t)
        partial(t);
#ifdef KOVREL_SOS_PAIRS
    if constexpr (K >= 4) {
        if (t < n)
            t = run_pairs<K / 2, K % 2, Gain, D>(b0, b1, b2, a1, a2, z1, z2, c, g, in, out, t, n);
    }
#endif
    for (; t < n; ++t) {
#pragma GCC unroll 4
        for (int k = K - 1; k >= 1; --k)
            section(k, c[k - 1]);
        section(0, input(t));
        out[D * (t - (K - 1))] = c[K - 1];
    }
    for (; t < steps; ++t)
        partial(t);

    for (int k = 0; k < K; ++k) {
        state[SOS_STATES * k] = z1[k];
        state[SOS_STATES * k + 1] = z2[k];
    }
}

using group_fn = void (*)(const double*, double*, double, const double*, double*, std::ptrdiff_t);

// Indexed by [backward][first group][group size - 1].
constexpr group_fn group_table[2][2][max_group] = {
    {
        {&run_group<1, false, 1>, &run_group<2, false, 1>, &run_group<3, false, 1>, &run_group<4, false, 1>, &run_group<5, false, 1>, &run_group<6, false, 1>, &run_group<7, false, 1>, &run_group<8, false, 1>, &run_group<9, false, 1>},
        {&run_group<1, true, 1>, &run_group<2, true, 1>, &run_group<3, true, 1>, &run_group<4, true, 1>, &run_group<5, true, 1>, &run_group<6, true, 1>, &run_group<7, true, 1>, &run_group<8, true, 1>, &run_group<9, true, 1>},
    },
    {
        {&run_group<1, false, -1>, &run_group<2, false, -1>, &run_group<3, false, -1>, &run_group<4, false, -1>, &run_group<5, false, -1>, &run_group<6, false, -1>, &run_group<7, false, -1>, &run_group<8, false, -1>, &run_group<9, false, -1>},
        {&run_group<1, true, -1>, &run_group<2, true, -1>, &run_group<3, true, -1>, &run_group<4, true, -1>, &run_group<5, true, -1>, &run_group<6, true, -1>, &run_group<7, true, -1>, &run_group<8, true, -1>, &run_group<9, true, -1>},
    },
};

// The size of the next group when `left` sections remain. Measured per
// sample (bench/sos_bench.cpp), a group of 1 to 9 sections costs about
// 2.0, 2.2, 2.5, 2.5, 2.9, 2.9, 3.4, 3.6 and 4.3 ns: one or two sections
// wait on their chain, from four on they run in pairs (one beside them
// when odd) and keep the arithmetic units busy. Eights while 16 or more
// remain, then the cheapest split of what is left.
int group_size(int left)
{
    constexpr int first_of[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 6, 6, 6, 8, 8, 6};
    return left >= 16 ? 8 : first_of[left];
}

// in[0], in[D], ... through the cascade into out[0], out[D], ...
template <int D>
int cascade_pass(const sos_cascade* c, const double* in, double* out, std::ptrdiff_t n)
{
    const int S = c->nsections;
    const double g = c->gain;
    if (S == 0) {
        for (std::ptrdiff_t j = 0; j < n; ++j)
            out[D * j] = g * in[D * j];
        return SOS_OK;
    }
    for (std::ptrdiff_t at = 0; at < n; at += chunk_samples) {
        const std::ptrdiff_t len = n - at < chunk_samples ? n - at : chunk_samples;
        for (int first = 0; first < S;) {
            const int size = group_size(S - first);
            const double* src = first == 0 ? in + D * at : out + D * at;
            group_table[D < 0][first == 0][size - 1](c->coef + SOS_COEFS * first,
                                                     c->state + SOS_STATES * first, g, src,
                                                     out + D * at, len);
            first += size;
        }
    }
    return SOS_OK;
}

}  // namespace

int sos_cascade_pass(const sos_cascade* c, const double* in, double* out, std::ptrdiff_t n)
{
    if (!usable(c, in, out, n))
        return SOS_BAD_ARGUMENT;
    return cascade_pass<1>(c, in, out, n);
}

int sos_cascade_pass_backward(const sos_cascade* c, const double* in, double* out,
                              std::ptrdiff_t n)
{
    if (!usable(c, in, out, n))
        return SOS_BAD_ARGUMENT;
    if (n == 0)
        return SOS_OK;
    return cascade_pass<-1>(c, in + (n - 1), out + (n - 1), n);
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
