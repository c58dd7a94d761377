// The multi-channel LPSD driver: cross spectra of C channels on a list of
// frequencies, with overlapping segments, per-segment detrending, mean or
// median averaging and the error estimates of each frequency (the spectra,
// coherence and transfer functions formed from those averages are
// lpsd_spectra.h's). Host-free: memory from the caller's allocator,
// failures as status codes, no printing; the caller's poll function is
// called from the calling thread only.
#ifndef KOVREL_LPSD_CROSS_H
#define KOVREL_LPSD_CROSS_H

#include "lpsd/lpsd_status.h"
#include "lpsd/lpsd_window_choice.h"

#include <cstddef>

// Averaging over segments.
constexpr int LPSD_AVERAGE_MEAN = 0;
constexpr int LPSD_AVERAGE_MEDIAN = 1;

// Segments holding a non-finite sample: their NaN or infinite sums go into
// the average (the default), or the segment is left out of it.
constexpr int LPSD_GAPS_PROPAGATE = 0;
constexpr int LPSD_GAPS_SKIP = 1;

// Detrend orders: none, mean, line, parabola.
constexpr int LPSD_DETREND_NONE = -1;
constexpr int LPSD_DETREND_MAX = 2;

// Calloc- and free-shaped allocator; called from worker threads, so it must
// be thread-safe (never the host's own allocator).
struct lpsd_allocator {
    void* (*get)(std::size_t count, std::size_t size);
    void (*put)(void* p);
};

// Called from the calling thread about every `poll_seconds` while the
// workers run, with the fraction of the work done; nonzero stops the run.
using lpsd_poll_fn = int (*)(void* context, double done);

struct lpsd_cross_input {
    const double* x;   // nx x channels, column-major (channel c at x + c nx)
    const double* const* columns;  // null, or channel c at columns[c] (x unused):
                                   // channels held in separate arrays, not copied
    long long nx;      // samples per channel, 0 .. 2^31-1
    int channels;      // >= 1
    const double* m;   // bin numbers, nf (fractional allowed)
    const double* L;   // segment lengths, nf (fractional allowed)
    int nf;            // >= 0
    double fs;         // sampling rate, positive and finite
    int request;       // window request for set_window
    double level;      // its side-lobe level, dB, used as given
    double olap;       // overlap xi, 0 <= xi < 1
    int order;         // LPSD_DETREND_NONE .. LPSD_DETREND_MAX
    int average;       // LPSD_AVERAGE_MEAN or LPSD_AVERAGE_MEDIAN
    int all_pairs;     // 0: auto powers only; 1: the full C x C matrix
    int threads;       // workers; 0 or less: the CPUs this process may use
    long long budget;  // doubles of scratch in use at once (0: the default)
    long long table_piece;  // 0: default; else tables longer than 4 x this
                            // are made in pieces of it (a multiple of 32)
    int totals;        // mean only: 1 leaves each slot's sum over the segments
                       // in S, not divided by K (for results that divide
                       // later, in an order of their own)
    int all_figures;   // 1: the window figures of a frequency without a whole
                       // segment at every length, not NaN beyond
                       // LPSD_NO_SEGMENT_FIGURES_MAX (for a module whose enbw
                       // has always been exact there); such a frequency whose
                       // whole window memory could not hold is LPSD_STATUS_TOO_LARGE
    const lpsd_window_choice* window;  // null: set_window on request and
                                       // level; else this selection, as made
    int geometry_given;  // nonzero: lpsd_cross_run takes n, hop and K from
                         // out (the estimator's, worked out once) and
                         // checks only that the segments lie in the data
    int gaps;            // LPSD_GAPS_PROPAGATE or LPSD_GAPS_SKIP: a segment
                         // whose sums are not finite in some channel (a NaN
                         // or infinite sample in it) is left out of every
                         // average of its frequency; K, keff and sd then
                         // count the segments kept
    double gap_kmin;     // skip only: a frequency keeping fewer segments
                         // than this has NaN averages (its K still reported)
};

// Per frequency j (nf doubles each) and the averaged powers. Auto powers:
// S_re[j + nf c]; full matrix: S_re/S_im[j + nf (a + C b)] = mean (or
// median) over k of X_ak conj(X_bk), X = sum w y (cos - i sin); S_im is not
// used for auto powers (may be null). Frequencies with no whole segment
// (nx < n) have K = 0 and NaN powers.
struct lpsd_cross_output {
    double* n;      // segment length
    double* hop;    // segment hop D
    double* K;      // segments
    double* keff;   // effective number of averages (Welch)
    double* ws;     // sum of the window samples
    double* ws2;    // sum of their squares
    double* sd;     // relative standard deviation of a spectrum estimate
    double* S_re;
    double* S_im;
};

// Where channel c of `in` starts.
inline const double* lpsd_cross_channel(const lpsd_cross_input* in, int c)
{
    return in->columns ? in->columns[c] : in->x + static_cast<long long>(c) * in->nx;
}

// Longest segment without a whole segment in the data (K = 0) whose window
// figures (ws, ws2, and so enbw) are made: its window's sums, a stretch at a
// time, bit for bit makewin's and kovrel_lpsd_core's (about 40 ms of one
// core at this length, no memory). A longer one has NaN figures: nothing of
// its length is generated (a segment of 2^31 - 1 samples over a thousand
// would cost seconds and gigabytes for a frequency without an estimate).
constexpr long long LPSD_NO_SEGMENT_FIGURES_MAX = 1LL << 22;

// lpsd_segment_geometry (lpsd_geometry.h) for a driver that indexes a
// segment with an int: false also when n exceeds 2^31 - 1.
bool lpsd_cross_geometry(double L, double olap, long long nx, int* n, long long* hop,
                         long long* K);

// Median bias of chi-squared with two degrees of freedom over K values:
// 1 + sum_{i=1..(K-1)/2} (1/(2i+1) - 1/(2i)).
double lpsd_median_bias(long long K);

// Median of v[0 .. K-1] (the mean of the two middle values for even K);
// reorders v. K >= 1.
double lpsd_median(double* v, long long K);

// Relative standard deviation of the bias-corrected median of K independent
// exponential powers (the auto power of Gaussian noise per segment). With
// the Renyi representation of exponential order statistics, for K = 2r + 1
// the median is the (r+1)-th smallest and its variance is
// mu^2 sum_{i=r+1..K} 1/i^2; for K = 2r the mean of the r-th and (r+1)-th
// has variance mu^2 (sum_{i=r+1..2r} 1/i^2 + 1/(4 r^2)). Divided by the bias
// b(K) this is sqrt(variance) / (mu b(K)); for large K about
// 1 / (ln 2 sqrt(K)), 1/ln 2 = 1.44 times the mean's 1 / sqrt(K).
double lpsd_median_sd_independent(long long K);

// Correlation of the below-median indicators of two unit exponential
// powers whose complex Gaussian transforms have squared correlation r
// (power correlation r), times 4: g(r) = 4 sum_{k>=1} r^k a_k^2, a_k =
// (L_{k-1}(ln 2) - L_k(ln 2)) / 2 with Laguerre polynomials L_k (the
// bivariate exponential's Laguerre expansion). g(0) = 0, g(1) = 1, about
// 0.48 r for small r: overlapping segments cost the median about half the
// variance they cost the mean.
double lpsd_median_overlap_weight(double r);

// Error figures of a frequency from its window w (n samples, sum of squares
// ws2), hop D and K segments: *keff from 1/keff = (1/K)(1 + 2 sum_{s=1..K-1}
// (1 - s/K) rho(sD)^2), rho(t) = sum_i w_i w_{i+t} / ws2; *sd the relative
// standard deviation of the averaged auto power: 1/sqrt(keff) for the mean;
// for the median lpsd_median_sd_independent(K) times
// sqrt(1 + 2 sum (1 - s/K) g(rho(sD)^2)). K = 0 gives keff 0 and sd NaN.
void lpsd_cross_errors(const double* w, int n, double ws2, long long hop, long long K,
                       int average, double* keff, double* sd);

// Workers a run of `in` starts: in->threads, or when that is 0 or less the
// CPUs this process may run on (affinity mask, CPU quota); at most one per
// frequency and 256.
int lpsd_cross_thread_count(const lpsd_cross_input* in);

// Runs every frequency of `in` on data held whole. Front ends call the
// estimator (lpsd_stream.h), whose whole-record feed runs this; the tests
// hold the stream to it. Results bit-identical for every thread
// count. n, hop and K of every frequency are worked out once, into the
// output, before the workers start (a stop or failure leaves them there).
// *failed: the lowest failing frequency index for BAD_LENGTH, TOO_LARGE,
// WINDOW_FAILED and NO_MEMORY, else -1. Every worker is joined before it
// returns; results of frequencies not computed are left as they were.
// Detrended (order >= 0), each channel's samples enter the sums less its
// first sample (lpsd_offset.h), from a copy of the record (NO_MEMORY when
// none can be had).
int lpsd_cross_run(const lpsd_cross_input* in, const lpsd_allocator* alloc, lpsd_poll_fn poll,
                   void* context, double poll_seconds, lpsd_cross_output* out, int* failed);

// lpsd_cross_errors with the window's lag products c(t) = sum_i w_i w_{i+t}
// (index order) from lag(context, t), for windows not held whole.
using lpsd_lag_fn = double (*)(void* context, long long t);
void lpsd_cross_errors_of(lpsd_lag_fn lag, void* context, long long n, double ws2, long long hop,
                          long long K, int average, double* keff, double* sd);

// The one worker pool of the drivers: `workers` threads (at most 256) each
// run work(context) to its end, while the calling thread calls poll every
// `poll_seconds` with progress(context) and, each time it says stop,
// halt(context) (which the work must heed). With no thread to be had the
// calling thread does the work, without polls. Every thread is joined
// before it returns.
struct lpsd_pool_job {
    void (*work)(void* context);
    double (*progress)(void* context);
    void (*halt)(void* context);
    void* context;
};
void lpsd_pool_run(int workers, const lpsd_pool_job* job, lpsd_poll_fn poll, void* context,
                   double poll_seconds);

// Values kept per segment: C auto powers, or C x C for the full matrix.
inline long long lpsd_cross_slots(const lpsd_cross_input* in)
{
    const long long C = in->channels;
    return in->all_pairs ? C * C : C;
}

// Doubles of a frequency's running totals: one per slot, and with gaps
// skipped one more, the count of segments kept.
inline long long lpsd_cross_total_slots(const lpsd_cross_input* in)
{
    return lpsd_cross_slots(in) + (in->gaps == LPSD_GAPS_SKIP ? 1 : 0);
}

// Whether a frequency of segment length n has its tables made a piece of
// lpsd_cross_table_piece entries at a time (its window kept whole) rather
// than whole, and with them the detrending arithmetic of pieces.
bool lpsd_cross_tables_in_pieces(const lpsd_cross_input* in, long long n);
long long lpsd_cross_table_piece(const lpsd_cross_input* in);

// Part of a record at a time, for the streaming driver (lpsd_stream.h).
// A frequency's segments k0 .. k1-1 and where their reductions go: totals
// (lpsd_cross_slots doubles, the mean's running sums) and values (K per
// slot, the median's), both kept by the caller from run to run.
struct lpsd_cross_span {
    long long k0;
    long long k1;
    double* totals;
    double* values;
};

// The frequencies list[0 .. count-1], each over its span's segments, on
// data (in->x or in->columns, in->nx samples per channel) that are samples
// base .. base + nx - 1 of the record; out's n, hop and K must hold the
// whole record's geometry already (in->nf frequencies). ws, ws2, keff and
// sd of the listed frequencies are written, their totals and values
// continued; averages are left to lpsd_cross_store. Statuses and threads
// as lpsd_cross_run.
int lpsd_cross_run_spans(const lpsd_cross_input* in, long long base, const int* list, int count,
                         const lpsd_cross_span* spans, const lpsd_allocator* alloc,
                         lpsd_poll_fn poll, void* context, double poll_seconds,
                         lpsd_cross_output* out, int* failed);

// Reduces the sums of segments kb .. kb+count-1 (channel c's at re + c
// stride, im + c stride) into totals or values in segment order, as every
// run does. With gaps skipped a segment whose sums are not finite is not
// added (mean; the count of those kept is totals[slots]) or its values are
// NaN (median), left out when the frequency is stored.
void lpsd_cross_reduce(const lpsd_cross_input* in, const double* re, const double* im,
                       long long stride, long long kb, long long count, long long K,
                       double* totals, double* values);

// Frequency j's averages over its K segments into out, from the totals or
// (median; reorders them) the values. With gaps skipped, K, keff and sd of
// out (already the whole run's) become those of the segments kept: K the
// count, keff scaled by the share kept (the whole run's overlap
// correlation, which the gaps can only lessen: keff errs low, sd high),
// sd from that keff (mean) or the median's figure for the count kept.
void lpsd_cross_store(const lpsd_cross_input* in, int j, long long K, double* totals,
                      double* values, lpsd_cross_output* out);

// Number of samples of x[0 .. count-1] that are NaN or infinite.
long long lpsd_count_nonfinite(const double* x, long long count);

#endif
