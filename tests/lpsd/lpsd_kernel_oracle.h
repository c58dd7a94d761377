// The single-channel LPSD kernel that kovrel_lpsd_core once ran, kept as
// an oracle beside the plain loop: the module's results now come from the
// multi-channel driver (lpsd/lpsd_single.h) and must stay these, bit for
// bit. The three results of a frequency, the single-channel power totals
// of consecutive segments, and the threaded run over a list of frequencies
// with its own thread and memory schedule (tables in lpsd_tables.h,
// segment sums in lpsd_sums.h).
#ifndef KOVREL_TESTS_LPSD_KERNEL_ORACLE_H
#define KOVREL_TESTS_LPSD_KERNEL_ORACLE_H

#include "lpsd/lpsd_status.h"
#include "lpsd/lpsd_sums.h"
#include "lpsd/lpsd_tables.h"
#include "windows/window.h"

#include <cstddef>

// Sum over the navg segments x[k n .. k n + n - 1] of sqrt(re^2 + im^2)^2,
// re = sum x cosine, im = sum x sine, each sum in index order, the powers
// added in segment order. Segments run side by side in vector lanes; the
// result is bit-identical to lpsd_segment_total_scalar.
double lpsd_segment_total(const double* x, int n, int navg,
                          const double* cosine, const double* sine);

// Adds the powers of segments k0 .. k1-1 (as lpsd_segment_total forms
// them) to *total, in segment order: lpsd_segment_total in instalments.
void lpsd_segment_powers(const double* x, int n, int k0, int k1, const double* cosine,
                         const double* sine, double* total);

// Two frequencies of equal segment length in one pass over the data: the
// totals of lpsd_segment_total for each, bit for bit.
void lpsd_segment_total_pair(const double* x, int n, int navg, const double* cosine1,
                             const double* sine1, const double* cosine2, const double* sine2,
                             double* total1, double* total2);

// The same, one segment after the other: the reference for the lanes.
double lpsd_segment_total_scalar(const double* x, int n, int navg,
                                 const double* cosine, const double* sine);

// How a run asks its caller whether to stop: poll(context) is called from
// the calling thread about every `seconds` while the workers run; nonzero
// stops them at their next frequencies.
struct lpsd_stop {
    int (*poll)(void* context);
    void* context;
    double seconds;
};

// One call's inputs, as the gateway hands them over.
struct lpsd_input {
    const double* x;   // data, nx samples
    int nx;            // >= 0
    const double* m;   // bin numbers, nf of them (fractional allowed)
    const double* L;   // segment lengths, nf of them (fractional allowed)
    int nf;            // >= 0
    int fs;            // sampling rate, already truncated to an integer
};

// The three result arrays, nf doubles each, owned by the caller.
struct lpsd_output {
    double* P;
    double* Pxx;
    double* enbw;
};

// How a call's frequencies are spread over threads and how much scratch
// they need. Frequencies whose segment length is at most `small_limit` run
// first, with `threads` workers that keep one window for consecutive
// frequencies of equal length (two of them per pass over the data) and
// interleave short frequencies of different lengths in groups; the others
// run next, with `big_threads` workers. Each worker owns `small_cap` (first
// pass) or `big_cap` (second pass) doubles of the scratch block.
struct lpsd_schedule {
    int threads;           // >= 1
    int big_threads;       // >= 1
    long long small_limit; // segment length limit of the first pass
    long long small_cap;   // scratch doubles per worker, first pass (4 n, group)
    long long big_cap;     // scratch doubles per worker, second pass (n)
    long long lengths;     // where in the scratch the run keeps each segment length
    long long scratch;     // doubles the caller provides (>= 1)
};

// Results of one frequency from its segment total:
// Q = 2 total / navg, enbw = fs ws2 / ws^2, P = Q / ws^2, Pxx = (Q / fs) / ws2.
void lpsd_results(double total, int navg, double fs, double ws, double ws2,
                  double* P, double* Pxx, double* enbw);

// One frequency end to end on the caller's record (selected window `id`;
// rec->win null, or a malloc'ed window, which is freed first):
// makewin at the rounded length, tables (cosine over the window vector, sine
// into `sine`, room for n doubles when n <= nx), segment total, results into
// out[j]; frees the window vector. Returns LPSD_STATUS_OK, LPSD_STATUS_WINDOW_FAILED, or
// LPSD_STATUS_BAD_LENGTH for a length that lpsd_segment_length refuses.
int lpsd_frequency(const lpsd_input* in, int j, window_record* rec, int id,
                   double* sine, lpsd_output* out);

// Worker threads the hardware offers for this call's amount of work.
int lpsd_thread_count(const lpsd_input* in);

// Splits the call's frequencies over `threads` workers so that tables and
// window vectors in use at once stay within 2 nx + 6 Mi doubles (a single
// window longer than that, for a segment longer than the data, excepted).
// Lengths that lpsd_segment_length refuses are passed over.
void lpsd_make_schedule(const lpsd_input* in, int threads, lpsd_schedule* s);

// Runs every frequency of `in` on the window selected into `proto` (id from
// set_window), with the schedule `s` made for `in` and `scratch`
// (s->scratch doubles);
// the calling thread waits for the workers and polls `stop` (may be null).
// Workers are joined before it returns. Returns LPSD_STATUS_OK, LPSD_STATUS_BAD_LENGTH,
// LPSD_STATUS_WINDOW_FAILED (*failed is then the lowest failing frequency index
// seen) or LPSD_STATUS_INTERRUPTED. Results not computed are left as they were.
int lpsd_run(const lpsd_input* in, const window_record* proto, int id,
             const lpsd_schedule* s, double* scratch, lpsd_output* out,
             int* failed, const lpsd_stop* stop = nullptr);

#endif
