// The single-pass IIR filter with carried history.
//
// Every output is a running sum whose order of products and sums is fixed:
// for k = 0 .. ntaps-1 the feed-forward term (gain*a[k])*x[j-k] is added and
// then the feedback term b[k]*y[j-k] subtracted, starting from 0. Rounding
// makes that order part of the result, so the fast loops below only remove
// overhead (tests, reloads, per-sample gain products); the arithmetic each
// output sees is the same, step for step, as in iir_filter_pass_reference.
#include "iir/filter_record.h"

#include <array>
#include <utility>

namespace {

bool within_limits(const filter_record* f, int ndata)
{
    return f && f->ntaps >= 1 && f->ntaps <= FILTER_MAX_TAPS && ndata >= 0;
}

void copy4(double* dst, const double* src, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = src[i];
        dst[i + 1] = src[i + 1];
        dst[i + 2] = src[i + 2];
        dst[i + 3] = src[i + 3];
    }
    for (; i < n; ++i)
        dst[i] = src[i];
}

// Outputs y[j0] .. y[j1-1] of a filter of T taps. x[j-k] and y[j-k] must be
// readable for every such j and k < T: the caller runs the outputs that reach
// into the histories over buffers that hold the histories in front.
//
// c holds the feed-forward coefficients with the gain already applied
// (gain*a[k] is the product the recurrence forms first, so forming it once
// per pass gives the same doubles); b the denominator. b[0] is zero during a
// pass, which the k = 0 step writes as the literal 0.0: s - 0*s leaves a
// finite s alone and turns an infinite one into NaN, as the recurrence does.
//
// The coefficients are copied into locals so that the stores into y cannot
// alias them, and the newest output stays in a register: it is the one term
// on the path from one output to the next, and going through memory would
// add a store-to-load round trip to every sample.
template <int T>
void run_taps(const double* cin, const double* bin, const double* x, double* y, int j0, int j1)
{
    double c[T];
    double b[T];
    for (int k = 0; k < T; ++k) {
        c[k] = cin[k];
        b[k] = bin[k];
    }
    double prev = T > 1 && j0 < j1 ? y[j0 - 1] : 0.0;
    for (int j = j0; j < j1; ++j) {
        const double* xj = x + j;
        const double* yj = y + j;
        double s = 0.0 + c[0] * xj[0];
        s = s - 0.0 * s;
        if constexpr (T > 1) {
            s = s + c[1] * xj[-1];
            s = s - b[1] * prev;
        }
        int k = 2;
        for (; k + 4 <= T; k += 4) {
            s = s + c[k] * xj[-k];
            s = s - b[k] * yj[-k];
            s = s + c[k + 1] * xj[-k - 1];
            s = s - b[k + 1] * yj[-k - 1];
            s = s + c[k + 2] * xj[-k - 2];
            s = s - b[k + 2] * yj[-k - 2];
            s = s + c[k + 3] * xj[-k - 3];
            s = s - b[k + 3] * yj[-k - 3];
        }
        for (; k < T; ++k) {
            s = s + c[k] * xj[-k];
            s = s - b[k] * yj[-k];
        }
        y[j] = s;
        prev = s;
    }
}

using taps_fn = void (*)(const double*, const double*, const double*, double*, int, int);

template <std::size_t... I>
constexpr std::array<taps_fn, sizeof...(I)> make_taps_table(std::index_sequence<I...>)
{
    return {{&run_taps<static_cast<int>(I) + 1>...}};
}

// One loop per filter length, so every tap loop has a constant trip count.
constexpr std::array<taps_fn, FILTER_MAX_TAPS> taps_table =
    make_taps_table(std::make_index_sequence<FILTER_MAX_TAPS>{});

}  // namespace

int iir_filter_pass(filter_record* f, const double* in, double* out, int ndata)
{
    if (!within_limits(f, ndata))
        return -1;
    const int ntaps = f->ntaps;
    const int n = ntaps - 1;
    f->b[0] = 0.0;

    // With gain 1 the product is skipped, as the recurrence says; a[k]*1
    // would give the same doubles anyway.
    double c[FILTER_MAX_TAPS];
    if (f->gain == 1.0) {
        for (int k = 0; k < ntaps; ++k)
            c[k] = f->a[k];
    } else {
        for (int k = 0; k < ntaps; ++k)
            c[k] = f->gain * f->a[k];
    }
    const taps_fn run = taps_table[ntaps - 1];

    const int m = n < ndata ? n : ndata;
    if (n == 0) {
        run(c, f->b, in, out, 0, ndata);
    } else if (m > 0) {
        // The first m outputs reach into the histories. They run over local
        // copies that put each history in front of the block's start, so the
        // same loop serves them without deciding per tap where a sample lies.
        double xe[2 * FILTER_MAX_TAPS];
        double ye[2 * FILTER_MAX_TAPS];
        copy4(xe, f->histin, n);
        copy4(xe + n, in, m);
        copy4(ye, f->histout, n);
        run(c, f->b, xe, ye, n, n + m);
        copy4(out, ye + n, m);
        if (ndata > n)
            run(c, f->b, in, out, n, ndata);

        // The histories move on to the last n values of old history followed
        // by the block; for a short block those are the tail of xe and ye.
        if (ndata >= n) {
            copy4(f->histin, in + (ndata - n), n);
            copy4(f->histout, out + (ndata - n), n);
        } else {
            copy4(f->histin, xe + m, n);
            copy4(f->histout, ye + m, n);
        }
    }

    f->b[0] = 1.0;
    return 0;
}

int iir_filter_pass_reference(filter_record* f, const double* in, double* out, int ndata)
{
    if (!within_limits(f, ndata))
        return -1;
    const int n = f->ntaps - 1;
    f->b[0] = 0.0;
    for (int j = 0; j < ndata; ++j) {
        out[j] = 0.0;
        for (int k = 0; k <= n; ++k) {
            const double x = j - k >= 0 ? in[j - k] : f->histin[n + j - k];
            if (f->gain == 1.0)
                out[j] = out[j] + f->a[k] * x;
            else
                out[j] = out[j] + (f->gain * f->a[k]) * x;
            const double y = k == 0 ? out[j] : j - k >= 0 ? out[j - k] : f->histout[n + j - k];
            out[j] = out[j] - f->b[k] * y;
        }
    }
    if (ndata >= n) {
        for (int i = 0; i < n; ++i) {
            f->histin[i] = in[ndata - n + i];
            f->histout[i] = out[ndata - n + i];
        }
    } else {
        for (int i = 0; i < n - ndata; ++i) {
            f->histin[i] = f->histin[i + ndata];
            f->histout[i] = f->histout[i + ndata];
        }
        for (int i = 0; i < ndata; ++i) {
            f->histin[n - ndata + i] = in[i];
            f->histout[n - ndata + i] = out[i];
        }
    }
    f->b[0] = 1.0;
    return 0;
}
