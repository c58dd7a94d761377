#include "lpsd/lpsd_cross.h"

#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_sums.h"
#include "lpsd/lpsd_offset.h"
#include "lpsd/lpsd_tables.h"
#include "system/system_resources.h"
#include "windows/window.h"
#include "windows/window_range.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

bool lpsd_cross_geometry(double L, double olap, long long nx, int* n, long long* hop,
                         long long* K)
{
    long long len = 0, D = 0, count = 0;
    if (!lpsd_segment_geometry(L, olap, nx, &len, &D, &count) || len > INT_MAX)
        return false;
    *n = static_cast<int>(len);
    *hop = D;
    *K = count;
    return true;
}

double lpsd_median_bias(long long K)
{
    double b = 1.0;
    for (long long i = 1; i <= (K - 1) / 2; ++i)
        b += 1.0 / static_cast<double>(2 * i + 1) - 1.0 / static_cast<double>(2 * i);
    return b;
}

double lpsd_median(double* v, long long K)
{
    const long long h = K / 2;
    std::nth_element(v, v + h, v + K);
    const double upper = v[h];
    if (K % 2 != 0)
        return upper;
    const double lower = *std::max_element(v, v + h);
    return (lower + upper) / 2.0;
}

double lpsd_median_sd_independent(long long K)
{
    if (K < 1)
        return NAN;
    const long long r = K / 2;
    double v = 0.0;
    // Smallest terms first: the sum of many squares stays exact to the end.
    for (long long i = K; i >= r + 1; --i)
        v += 1.0 / (static_cast<double>(i) * static_cast<double>(i));
    if (K % 2 == 0)
        v += 1.0 / (4.0 * static_cast<double>(r) * static_cast<double>(r));
    return std::sqrt(v) / lpsd_median_bias(K);
}

double lpsd_median_overlap_weight(double r)
{
    if (!(r > 0.0))
        return 0.0;
    if (r >= 1.0)
        return 1.0;
    const double x = std::log(2.0);
    // a_k^2 summed to 1/4 over all k (Parseval): the tail beyond the last
    // term taken is bounded by r^k times what is left of that quarter.
    double lprev = 1.0;     // L_0
    double lk = 1.0 - x;    // L_1
    double rk = r;
    double g = 0.0;
    double left = 0.25;
    for (int k = 1; k <= 4000; ++k) {
        const double a = 0.5 * (lprev - lk);
        g += rk * a * a;
        left -= a * a;
        if (rk * std::max(left, 0.0) < 1e-12)
            break;
        const double next = ((2.0 * k + 1.0 - x) * lk - k * lprev) / (k + 1.0);
        lprev = lk;
        lk = next;
        rk *= r;
    }
    return std::min(1.0, 4.0 * g);
}

namespace {

// Lag products of a window held whole: sum_i w_i w_{i+t}, in index order.
struct whole_window {
    const double* w;
    long long n;
};

double whole_window_lag(void* context, long long t)
{
    const whole_window* v = static_cast<const whole_window*>(context);
    double c = 0.0;
    for (long long i = 0; i + t < v->n; ++i)
        c += v->w[i] * v->w[i + t];
    return c;
}

}  // namespace

void lpsd_cross_errors(const double* w, int n, double ws2, long long hop, long long K,
                       int average, double* keff, double* sd)
{
    whole_window v{w, n};
    lpsd_cross_errors_of(whole_window_lag, &v, n, ws2, hop, K, average, keff, sd);
}

void lpsd_cross_errors_of(lpsd_lag_fn lag, void* context, long long n, double ws2, long long hop,
                          long long K, int average, double* keff, double* sd)
{
    if (K < 1) {
        *keff = 0.0;
        *sd = NAN;
        return;
    }
    double mean_sum = 0.0;
    double median_sum = 0.0;
    const double Kd = static_cast<double>(K);
    for (long long s = 1; s < K && s * hop < n; ++s) {
        const double rho = lag(context, s * hop) / ws2;
        const double weight = 1.0 - static_cast<double>(s) / Kd;
        mean_sum += weight * rho * rho;
        if (average == LPSD_AVERAGE_MEDIAN)
            median_sum += weight * lpsd_median_overlap_weight(rho * rho);
    }
    *keff = Kd / (1.0 + 2.0 * mean_sum);
    if (average == LPSD_AVERAGE_MEDIAN)
        *sd = lpsd_median_sd_independent(K) * std::sqrt(1.0 + 2.0 * median_sum);
    else
        *sd = 1.0 / std::sqrt(*keff);
}

long long lpsd_count_nonfinite(const double* x, long long count)
{
    long long bad = 0;
    for (long long i = 0; i < count; ++i)
        bad += std::isfinite(x[i]) ? 0 : 1;
    return bad;
}

namespace {
// Tables longer than this are made a piece at a time, so that a frequency
// whose segment spans most of the data needs its window and two pieces, not
// two tables of the data's length. A multiple of LPSD_RESEED, so that the
// pieces are the whole tables' entries bit for bit.
constexpr long long TABLE_PIECE = 1LL << 16;
constexpr long long PIECES_FROM = 1LL << 18;
}  // namespace

long long lpsd_cross_table_piece(const lpsd_cross_input* in)
{
    return in->table_piece > 0 ? in->table_piece : TABLE_PIECE;
}

bool lpsd_cross_tables_in_pieces(const lpsd_cross_input* in, long long n)
{
    return n > (in->table_piece > 0 ? 4 * in->table_piece : PIECES_FROM);
}

namespace {

// Segments whose sums are taken together before they are reduced.
constexpr long long BLOCK = 64;

constexpr int MAX_WORKERS = 256;

// Scratch in use at once by default: a quarter of the data, plus 4 Mi
// doubles, so that a call stays well within half the data plus 64 MB.
long long default_budget(const lpsd_cross_input* in)
{
    return in->nx * in->channels / 4 + 4LL * 1024 * 1024;
}

struct run_state {
    const lpsd_cross_input* in;
    const lpsd_allocator* alloc;
    lpsd_cross_output* out;
    window_record proto;
    int id;
    long long budget;
    long long total_work;
    int workers;
    // A run over part of a record: the data start at sample `base`, the
    // frequencies are list[0 .. listed-1] with their segments in spans.
    long long base = 0;
    const int* list = nullptr;
    int listed = 0;
    const lpsd_cross_span* spans = nullptr;

    std::atomic<int> next{0};
    int back = -1;           // one past the last unclaimed position (under
                             // lock; -1 before the first claim: the end)
    std::atomic<int> stop{0};
    std::atomic<long long> done_work{0};

    std::mutex lock;
    std::condition_variable changed;
    long long in_use = 0;   // doubles reserved (under lock)
    int status = LPSD_STATUS_OK;
    int failed = INT_MAX;
};



// Doubles a frequency needs at once: its window (which the cosine table
// overwrites), the sine table, the block sums, the running totals and, for
// the median, every segment's values.
// Totals and values outside (a run over spans) take none of it; a frequency
// without a whole segment none at all (its window is at most summed).
long long need_of(const lpsd_cross_input* in, int n, long long K, bool outside = false)
{
    if (K == 0)
        return 0;
    const long long slots = lpsd_cross_slots(in);
    const long long tables = lpsd_cross_tables_in_pieces(in, n) ? 2 * lpsd_cross_table_piece(in) : n;
    long long need = n + tables + 2 * BLOCK * in->channels;
    if (outside)
        return need;
    need += lpsd_cross_total_slots(in);
    if (in->average == LPSD_AVERAGE_MEDIAN)
        need += K * slots;
    return need;
}

// A frequency's work in the plan's units (its window and tables, then its
// segments' sums), so that the fraction done, and with it the progress
// line's time left, follows the time the frequencies take: a frequency of
// few segments costs mostly its tables.
long long work_of(const lpsd_cross_input* in, int n, long long K)
{
    return static_cast<long long>(n) *
           (static_cast<long long>(LPSD_PLAN_SETUP_COST) + K * in->channels);
}

// Waits until `need` doubles fit the budget (a frequency larger than the
// whole budget runs alone). False when the run is stopping.
bool reserve(run_state* st, long long need)
{
    std::unique_lock<std::mutex> g(st->lock);
    st->changed.wait(g, [&] {
        return st->stop.load() != 0 || st->in_use == 0 || st->in_use + need <= st->budget;
    });
    if (st->stop.load() != 0)
        return false;
    st->in_use += need;
    return true;
}

void unreserve(run_state* st, long long need)
{
    {
        std::lock_guard<std::mutex> g(st->lock);
        st->in_use -= need;
    }
    st->changed.notify_all();
}

void record_failure(run_state* st, int status, int j)
{
    {
        std::lock_guard<std::mutex> g(st->lock);
        if (st->status == LPSD_STATUS_OK || j < st->failed) {
            st->status = status;
            st->failed = j;
        }
    }
    st->stop.store(1);
    st->changed.notify_all();
}

// Whether segment k's sums are finite in every channel.
bool finite_sums(const double* re, const double* im, long long stride, int C, long long k)
{
    for (int c = 0; c < C; ++c)
        if (!std::isfinite(re[c * stride + k]) || !std::isfinite(im[c * stride + k]))
            return false;
    return true;
}

}  // namespace

// With gaps skipped: a block whose segments are all finite is reduced as
// any other (false); else each segment on its own, a non-finite one left
// out (mean) or marked NaN in every slot (median). The mean counts the
// segments it keeps in totals[slots].
static bool reduce_kept(const lpsd_cross_input* in, const double* re, const double* im,
                        long long stride, long long kb, long long count, long long K,
                        double* totals, double* values)
{
    const int C = in->channels;
    const long long slots = lpsd_cross_slots(in);
    bool all = true;
    for (long long k = 0; k < count && all; ++k)
        all = finite_sums(re, im, stride, C, k);
    lpsd_cross_input one = *in;
    one.gaps = LPSD_GAPS_PROPAGATE;
    if (all) {
        if (in->average != LPSD_AVERAGE_MEDIAN)
            totals[slots] += static_cast<double>(count);
        return false;
    }
    for (long long k = 0; k < count; ++k) {
        if (finite_sums(re, im, stride, C, k)) {
            lpsd_cross_reduce(&one, re + k, im + k, stride, kb + k, 1, K, totals, values);
            if (in->average != LPSD_AVERAGE_MEDIAN)
                totals[slots] += 1.0;
        } else if (in->average == LPSD_AVERAGE_MEDIAN) {
            for (long long q = 0; q < slots; ++q)
                values[q * K + kb + k] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return true;
}

void lpsd_cross_reduce(const lpsd_cross_input* in, const double* re, const double* im,
                       long long stride, long long kb, long long count, long long K,
                       double* totals, double* values)
{
    const int C = in->channels;
    const bool median = in->average == LPSD_AVERAGE_MEDIAN;
    if (in->gaps == LPSD_GAPS_SKIP && reduce_kept(in, re, im, stride, kb, count, K, totals, values))
        return;
    if (!in->all_pairs) {
        for (int c = 0; c < C; ++c) {
            const double* r = re + c * stride;
            const double* s = im + c * stride;
            if (median) {
                double* v = values + c * K + kb;
                for (long long k = 0; k < count; ++k)
                    v[k] = lpsd_power(r[k], s[k]);
            } else {
                double t = totals[c];
                for (long long k = 0; k < count; ++k)
                    t += lpsd_power(r[k], s[k]);
                totals[c] = t;
            }
        }
        return;
    }
    // Full matrix: value slots a + C b; the diagonal holds the power, a < b
    // the real part of X_a conj(X_b), a > b (slot b + C a mirrored) its
    // imaginary part.
    for (int b = 0; b < C; ++b) {
        for (int a = 0; a <= b; ++a) {
            const double* ra = re + a * stride;
            const double* ia = im + a * stride;
            const double* rb = re + b * stride;
            const double* ib = im + b * stride;
            const long long slot_re = a + static_cast<long long>(C) * b;
            const long long slot_im = b + static_cast<long long>(C) * a;
            if (a == b) {
                if (median) {
                    double* v = values + slot_re * K + kb;
                    for (long long k = 0; k < count; ++k)
                        v[k] = lpsd_power(ra[k], ia[k]);
                } else {
                    double t = totals[slot_re];
                    for (long long k = 0; k < count; ++k)
                        t += lpsd_power(ra[k], ia[k]);
                    totals[slot_re] = t;
                }
                continue;
            }
            // X = re - i im: X_a conj(X_b) = (ra rb + ia ib) + i (ra ib - ia rb).
            if (median) {
                double* vr = values + slot_re * K + kb;
                double* vi = values + slot_im * K + kb;
                for (long long k = 0; k < count; ++k) {
                    vr[k] = ra[k] * rb[k] + ia[k] * ib[k];
                    vi[k] = ra[k] * ib[k] - ia[k] * rb[k];
                }
            } else {
                double tr = totals[slot_re];
                double ti = totals[slot_im];
                for (long long k = 0; k < count; ++k) {
                    tr += ra[k] * rb[k] + ia[k] * ib[k];
                    ti += ra[k] * ib[k] - ia[k] * rb[k];
                }
                totals[slot_re] = tr;
                totals[slot_im] = ti;
            }
        }
    }
}

// The segments frequency j kept of its K: the median's values closed up
// over the NaN marks (the first slot, a power, is NaN only there), K, keff
// and sd of out made those of the kept ones. Returns the count to average,
// 0 (NaN averages) when it is below gap_kmin.
static long long keep_segments(const lpsd_cross_input* in, int j, long long K, double* totals,
                               double* values, lpsd_cross_output* out)
{
    const long long slots = lpsd_cross_slots(in);
    long long kept = 0;
    if (K > 0 && in->average == LPSD_AVERAGE_MEDIAN) {
        for (long long q = slots - 1; q >= 0; --q) {
            long long to = 0;
            for (long long k = 0; k < K; ++k)
                if (!std::isnan(values[k]))
                    values[q * K + to++] = values[q * K + k];
            kept = to;
        }
        // Every slot now holds its kept values at a stride of `kept`.
        for (long long q = 1; q < slots; ++q)
            std::copy(values + q * K, values + q * K + kept, values + q * kept);
    } else if (K > 0) {
        kept = static_cast<long long>(totals[slots]);
    }
    if (kept < K) {
        const double share = static_cast<double>(kept) / static_cast<double>(K);
        const double keff = out->keff[j] * share;
        double sd = std::numeric_limits<double>::quiet_NaN();
        if (kept > 0)
            sd = in->average == LPSD_AVERAGE_MEDIAN
                     ? out->sd[j] * lpsd_median_sd_independent(kept) /
                           lpsd_median_sd_independent(K)
                     : 1.0 / std::sqrt(keff);
        out->K[j] = static_cast<double>(kept);
        out->keff[j] = keff;
        out->sd[j] = sd;
    }
    return static_cast<double>(kept) < in->gap_kmin ? 0 : kept;
}

void lpsd_cross_store(const lpsd_cross_input* in, int j, long long K, double* totals,
                      double* values, lpsd_cross_output* out)
{
    const int C = in->channels;
    const long long nf = in->nf;
    const bool median = in->average == LPSD_AVERAGE_MEDIAN;
    if (in->gaps == LPSD_GAPS_SKIP)
        K = keep_segments(in, j, K, totals, values, out);
    const double Kd = static_cast<double>(K);
    const double bias = median && K > 0 ? lpsd_median_bias(K) : 1.0;
    auto average = [&](long long slot) {
        // K = 0: 0/0, NaN as the core gives; a frequency without segments
        // holds no totals.
        if (K == 0)
            return 0.0 / Kd;
        if (!median)
            return in->totals ? totals[slot] : totals[slot] / Kd;
        return lpsd_median(values + slot * K, K) / bias;
    };
    if (!in->all_pairs) {
        for (int c = 0; c < C; ++c)
            out->S_re[j + nf * c] = average(c);
        return;
    }
    for (int b = 0; b < C; ++b) {
        for (int a = 0; a <= b; ++a) {
            const long long slot_re = a + static_cast<long long>(C) * b;
            const long long slot_im = b + static_cast<long long>(C) * a;
            const double sr = average(slot_re);
            const double si = a == b ? 0.0 : average(slot_im);
            out->S_re[j + nf * slot_re] = sr;
            out->S_im[j + nf * slot_re] = si;
            out->S_re[j + nf * slot_im] = sr;
            out->S_im[j + nf * slot_im] = a == b ? 0.0 : -si;
        }
    }
}

namespace {


// Frequencies run in groups of consecutive ones, interleaved through the
// data: each member takes a turn of up to TURN segments, always the one
// furthest behind, so that what one member has just read is still in the
// core's caches for the others (several channels of long data do not fit
// the shared cache, and every frequency reads all of them). Each member
// still takes its own segments in order: the results do not depend on the
// grouping.
constexpr int GROUP = 32;
// Sum of the members' n: a group's tables within about a core's own cache
// for one channel; more channels, more data to share, larger groups.
constexpr long long GROUP_SAMPLES = 1LL << 15;
constexpr long long GROUP_SAMPLES_MAX = 1LL << 17;

long long group_samples(const lpsd_cross_input* in)
{
    return std::min(GROUP_SAMPLES_MAX, GROUP_SAMPLES * in->channels);
}
constexpr long long TURN = 8;

// One frequency of a group.
struct member {
    int j;
    int n;
    long long hop;
    long long K;
    long long need;
    long long k;      // next segment
    long long kend;   // one past the last segment to take
    window_record rec;
    double* cosine;   // rec.win, overwritten by the cosine table, or beside a
                      // window shared with an earlier member
    double* scratch;  // sine, block sums, totals, values: need doubles of
                      // the worker's scratch (whatever they held before)
    double* sine;
    double* block;
    double* totals;
    double* values;
    bool own_window;  // rec.win allocated for the member and freed with it
                      // (a window in the scratch, or another's, is not)
    bool pieces;      // tables made a piece at a time into ctab/stab
    double* ctab;
    double* stab;
    double omega;
    double tc[3];     // detrending coefficients of tables made in pieces
    double ts[3];
    long long base;   // record sample at which the data handed over start
};

// Channel c's data from the start of segment k on.
const double* segment_data(const lpsd_cross_input* in, const member* e, int c, long long k)
{
    return lpsd_cross_channel(in, c) + (k * e->hop - e->base);
}

// Window samples summed per stretch of this many, on the worker's stack.
constexpr long long SUM_STRETCH = 2048;

// The window figures of a frequency that has no whole segment: its sums
// from stretches of samples generated and dropped, bit for bit those of
// the whole window, up to LPSD_NO_SEGMENT_FIGURES_MAX samples; NaN beyond
// unless the input asks for every length.
// Nothing else of such a segment is ever used: a whole window, its tables
// and its share of the budget would be memory and time for nothing.
int no_segment(run_state* st, member* e)
{
    e->rec.nfft = e->n;
    if (e->n > LPSD_NO_SEGMENT_FIGURES_MAX && !st->in->all_figures) {
        e->rec.ws = std::numeric_limits<double>::quiet_NaN();
        e->rec.ws2 = std::numeric_limits<double>::quiet_NaN();
        return LPSD_STATUS_OK;
    }
    double w[SUM_STRETCH];
    double ws = 0.0;
    double ws2 = 0.0;
    for (long long j0 = 0; j0 < e->n; j0 += SUM_STRETCH) {
        const long long j1 = std::min<long long>(e->n, j0 + SUM_STRETCH);
        if (window_samples(&e->rec, st->id, e->n, j0, j1, w) != 0)
            return LPSD_STATUS_WINDOW_FAILED;
        window_range_sums(w, j1 - j0, &ws, &ws2);
    }
    e->rec.ws = ws;
    e->rec.ws2 = ws2;
    return LPSD_STATUS_OK;
}

// Scratch and window of member e (geometry already set). A member of the
// same length as the one before it reads that one's window, which makewin
// would make again sample for sample: the window is much dearer to make
// than to read, and long runs of equal lengths are common in a plan. Its
// cosine table then goes beside it (tables in pieces need no room of n),
// and the group makes its tables last member first, so that a window is
// overwritten by its own cosine table only after every reader's tables.
int window_member(run_state* st, member* e, const member* before)
{
    const lpsd_cross_input* in = st->in;
    const int C = in->channels;
    const long long slots = lpsd_cross_slots(in);
    const int n = e->n;
    if (e->K == 0)
        return no_segment(st, e);
    const bool share = before && before->n == n && before->rec.win;
    e->pieces = lpsd_cross_tables_in_pieces(in, n);
    const long long tables = e->pieces ? 2 * lpsd_cross_table_piece(in) : n;
    e->sine = e->scratch;
    e->ctab = e->scratch;
    e->stab = e->scratch + lpsd_cross_table_piece(in);
    e->block = e->scratch + tables;
    double* after = nullptr;
    if (st->spans) {
        // Totals and values live with the caller, from run to run.
        const lpsd_cross_span& sp = st->spans[e->j];
        e->totals = sp.totals;
        e->values = sp.values;
        after = e->block + 2 * BLOCK * C;
    } else {
        e->totals = e->block + 2 * BLOCK * C;
        e->values = e->totals + lpsd_cross_total_slots(in);
        std::fill(e->totals, e->values, 0.0);
        after = e->values + (in->average == LPSD_AVERAGE_MEDIAN ? e->K * slots : 0);
    }
    e->rec.nfft = n;
    e->rec.win = nullptr;
    if (share) {
        e->rec = before->rec;
        e->own_window = false;
        e->cosine = after;
        return LPSD_STATUS_OK;
    }
    // Into the member's scratch, which has room for it after everything
    // else: makewin's own allocation would be zeroed (and its pages
    // faulted in) only to be overwritten, for every frequency.
    e->rec.win = after;
    if (makewin_into(&e->rec, st->id) != 0) {
        e->rec.win = nullptr;
        return LPSD_STATUS_WINDOW_FAILED;
    }
    e->own_window = false;
    e->cosine = e->rec.win;
    return LPSD_STATUS_OK;
}

// Window and error figures of member e, from its window.
void figures_member(run_state* st, member* e, const member* before)
{
    const lpsd_cross_input* in = st->in;
    lpsd_cross_output* out = st->out;
    const int j = e->j;
    const int n = e->n;
    out->ws[j] = e->rec.ws;
    out->ws2[j] = e->rec.ws2;
    if (before && before->n == n && before->hop == e->hop && before->K == e->K) {
        out->keff[j] = out->keff[before->j];
        out->sd[j] = out->sd[before->j];
    } else {
        lpsd_cross_errors(e->rec.win, n, e->rec.ws2, e->hop, e->K, in->average, &out->keff[j],
                          &out->sd[j]);
    }
}

// Tables of member e, from its window.
void table_member(run_state* st, member* e)
{
    const lpsd_cross_input* in = st->in;
    const int n = e->n;
    if (e->K == 0)
        return;
    e->omega = lpsd_angle_step(in->m[e->j], in->L[e->j]);
    if (e->pieces) {
        // The window stays; the detrending needs the whole tables'
        // projections before any piece is used.
        for (int p = 0; p < 3; ++p)
            e->tc[p] = e->ts[p] = 0.0;
        if (e->K > 0 && in->order >= 0) {
            const long long piece = lpsd_cross_table_piece(in);
            for (long long i0 = 0; i0 < n; i0 += piece) {
                const int i1 = static_cast<int>(std::min<long long>(n, i0 + piece));
                lpsd_tables_range(e->rec.win, static_cast<int>(i0), i1, e->omega, e->ctab,
                                  e->stab);
                lpsd_detrend_project(n, in->order, static_cast<int>(i0), i1, e->ctab, e->stab,
                                     e->tc, e->ts);
            }
            lpsd_detrend_coefficients(n, in->order, e->tc, e->ts);
        }
        return;
    }
    if (e->K > 0) {
        lpsd_tables(e->rec.win, n, e->omega, e->cosine, e->sine);
        if (in->order >= 0)
            lpsd_detrend_tables(n, in->order, e->cosine, e->sine);
    }
}

// Segments e->k .. k1-1 of every channel, tables made a piece at a time:
// each segment's sums continue from piece to piece in index order.
void advance_in_pieces(const lpsd_cross_input* in, member* e, long long k1)
{
    const int C = in->channels;
    const long long piece = lpsd_cross_table_piece(in);
    double* re = e->block;
    double* im = e->block + BLOCK * C;
    while (e->k < k1) {
        const long long kb = e->k;
        const long long count = std::min(BLOCK, k1 - kb);
        std::fill(e->block, e->block + 2 * BLOCK * C, 0.0);
        for (long long i0 = 0; i0 < e->n; i0 += piece) {
            const int i1 = static_cast<int>(std::min<long long>(e->n, i0 + piece));
            lpsd_tables_range(e->rec.win, static_cast<int>(i0), i1, e->omega, e->ctab, e->stab);
            if (in->order >= 0)
                lpsd_detrend_apply(e->n, in->order, static_cast<int>(i0), i1, e->tc, e->ts,
                                   e->ctab, e->stab);
            for (int c = 0; c < C; ++c)
                lpsd_segment_sums_add(segment_data(in, e, c, kb) + i0, i1 - i0, e->hop, 0, count,
                                      e->ctab, e->stab, re + c * BLOCK, im + c * BLOCK);
        }
        lpsd_cross_reduce(in, re, im, BLOCK, kb, count, e->K, e->totals, e->values);
        e->k = kb + count;
    }
}

// Segments e->k .. k1-1 of every channel, reduced in order.
void advance_member(const lpsd_cross_input* in, member* e, long long k1)
{
    if (e->pieces) {
        advance_in_pieces(in, e, k1);
        return;
    }
    const int C = in->channels;
    double* re = e->block;
    double* im = e->block + BLOCK * C;
    while (e->k < k1) {
        const long long kb = e->k;
        const long long count = std::min(BLOCK, k1 - kb);
        for (int c = 0; c < C; ++c)
            lpsd_segment_sums(segment_data(in, e, c, kb), e->n, e->hop, 0, count, e->cosine,
                              e->sine, re + c * BLOCK, im + c * BLOCK);
        lpsd_cross_reduce(in, re, im, BLOCK, kb, count, e->K, e->totals, e->values);
        e->k = kb + count;
    }
}

// Two members of the same length and hop, at the same segment: one pass
// over the data serves both.
void advance_pair(const lpsd_cross_input* in, member* e, member* d, long long k1)
{
    const int C = in->channels;
    while (e->k < k1) {
        const long long kb = e->k;
        const long long count = std::min(BLOCK, k1 - kb);
        for (int c = 0; c < C; ++c)
            lpsd_segment_sums_pair(segment_data(in, e, c, kb), e->n, e->hop, 0, count, e->cosine,
                                   e->sine, d->cosine, d->sine, e->block + c * BLOCK,
                                   e->block + (BLOCK * C) + c * BLOCK, d->block + c * BLOCK,
                                   d->block + (BLOCK * C) + c * BLOCK);
        lpsd_cross_reduce(in, e->block, e->block + BLOCK * C, BLOCK, kb, count, e->K, e->totals, e->values);
        lpsd_cross_reduce(in, d->block, d->block + BLOCK * C, BLOCK, kb, count, d->K, d->totals, d->values);
        e->k = kb + count;
        d->k = kb + count;
    }
}

void release_member(member* e)
{
    if (e->own_window)
        std::free(e->rec.win);
    e->rec.win = nullptr;
    e->scratch = nullptr;
}

// Frequency at position p of the run's list.
int listed_frequency(const run_state* st, int p)
{
    return st->list ? st->list[p] : p;
}

int listed_count(const run_state* st)
{
    return st->list ? st->listed : st->in->nf;
}

// Whether frequencies a and b go through the data as a pair in a group
// (run_group pairs neighbours of this kind, the first two, the next two...).
bool pairable(const run_state* st, int a, int b)
{
    const lpsd_cross_output* out = st->out;
    if (out->n[a] != out->n[b] || out->hop[a] != out->hop[b] || out->K[a] != out->K[b] ||
        !(out->K[a] > 0) || lpsd_cross_tables_in_pieces(st->in, static_cast<long long>(out->n[a])))
        return false;
    return !st->spans || (st->spans[a].k0 == st->spans[b].k0 && st->spans[a].k1 == st->spans[b].k1);
}

// Claims the next frequencies: a group of consecutive ones whose lengths add
// up to at most group_samples() and whose scratch stays within a worker's
// share of the budget (one frequency at least), smaller towards the end of
// the list so that the workers run out of work together. A frequency that
// would be the partner of the group's last one joins beyond the group's
// length and count (the budget still holds): one pass over the data for two
// costs much less than two, whatever the caches hold, and a run of equal
// lengths split into odd groups would go alone every second time.
// The list runs from the longest segments to the shortest, and the longest
// can need so much scratch that only a few fit the budget at once: a worker
// for which the next group does not fit now (beside the scratch `room` it
// holds) takes a group from the list's end instead, short segments that
// need little, rather than wait while the others run. The results do not
// depend on which worker takes which frequency. Returns the first position
// (the end in *end), or -1 when none is left.
int claim(run_state* st, int* end, long long room)
{
    const lpsd_cross_input* in = st->in;
    const long long share_of_budget = std::max(1LL, st->budget / st->workers);
    std::lock_guard<std::mutex> lk(st->lock);
    if (st->back < 0)
        st->back = listed_count(st);
    const int total = st->back;
    const int j0 = st->next.load(std::memory_order_relaxed);
    if (j0 >= total)
        return -1;
    const int share = std::max(1, (total - j0) / (2 * st->workers));
    const int most = std::min(GROUP, share);
    auto need_at = [&](int p) {
        const int j = listed_frequency(st, p);
        return need_of(in, static_cast<int>(st->out->n[j]),
                       static_cast<long long>(st->out->K[j]), st->spans != nullptr);
    };
    long long sum = 0;
    long long need = 0;
    int j1 = j0;
    int run = 0;  // pairable members at the group's end
    while (j1 < total && j1 - j0 < GROUP) {
        const int j = listed_frequency(st, j1);
        const int n = static_cast<int>(st->out->n[j]);
        const long long more = need_at(j1);
        const bool follows = j1 > j0 && pairable(st, listed_frequency(st, j1 - 1), j);
        const bool partner = follows && run % 2 == 1;
        if (j1 > j0 && (need + more > share_of_budget ||
                        (!partner && (j1 - j0 >= most || sum + n > group_samples(in)))))
            break;
        run = follows ? run + 1 : 1;
        sum += n;
        need += more;
        ++j1;
    }
    const bool fits = need <= room || st->in_use - room + need <= st->budget ||
                      st->in_use <= room;
    if (fits || j1 >= total) {
        st->next.store(j1, std::memory_order_relaxed);
        *end = j1;
        return j0;
    }
    // From the end: positions b0 .. total-1, grown downwards within the same
    // limits (no further than the front group, which stays for later).
    int b0 = total;
    sum = 0;
    need = 0;
    while (b0 > j1 && total - b0 < most) {
        const int n = static_cast<int>(st->out->n[listed_frequency(st, b0 - 1)]);
        const long long more = need_at(b0 - 1);
        if (b0 < total && (need + more > share_of_budget || sum + n > group_samples(in)))
            break;
        sum += n;
        need += more;
        --b0;
    }
    st->back = b0;
    *end = total;
    return b0;
}

// The window a worker keeps from its last group for the next one: runs of
// equal lengths are common in a plan (every frequency below the one where
// the resolution reaches its floor, often thousands of them, each alone in
// its group when long), and makewin gives the same window for the same
// length every time, at many times the cost of a copy (a Kaiser window
// several times the multiply-adds of its segment sums). What a worker
// keeps counts against the budget; a worker gives it up before it waits
// for room, so that waiting workers hold nothing.
struct kept_window {
    member m{};          // n, and rec with rec.win the copy (null: none)
    long long room = 0;  // doubles reserved and allocated for it
};

void drop_window(run_state* st, kept_window* kept)
{
    if (!kept->m.rec.win)
        return;
    st->alloc->put(kept->m.rec.win);
    kept->m.rec.win = nullptr;
    kept->m.n = 0;
    unreserve(st, kept->room);
    kept->room = 0;
}

// The scratch a worker keeps from group to group: one allocation, made
// again only for a group that needs more, so that the allocator neither
// hands out nor zeroes fresh memory for every group. Its room counts
// against the budget while kept; a worker gives it up before it waits for
// room, and after a group when it exceeds the worker's share.
struct kept_scratch {
    double* p = nullptr;
    long long room = 0;  // doubles reserved and allocated
};

void drop_scratch(run_state* st, kept_scratch* ks)
{
    if (!ks->p)
        return;
    st->alloc->put(ks->p);
    ks->p = nullptr;
    unreserve(st, ks->room);
    ks->room = 0;
}

// Reserves `need` doubles if they fit the budget now (no wait).
bool try_reserve(run_state* st, long long need)
{
    std::lock_guard<std::mutex> g(st->lock);
    if (st->stop.load() != 0 || st->in_use + need > st->budget)
        return false;
    st->in_use += need;
    return true;
}

// Keeps e's window in place of the kept one, which goes to *retired: the
// group's first members may still read it until their tables are made.
void keep_window(run_state* st, kept_window* kept, const member& e, kept_window* retired)
{
    if (!e.rec.win || (kept->m.rec.win && kept->m.n == e.n))
        return;
    *retired = *kept;
    kept->m = member{};
    kept->room = 0;
    if (!try_reserve(st, e.n))
        return;
    double* w = static_cast<double*>(st->alloc->get(static_cast<std::size_t>(e.n), sizeof(double)));
    if (!w) {
        unreserve(st, e.n);
        return;
    }
    std::copy(e.rec.win, e.rec.win + e.n, w);
    kept->m.rec = e.rec;
    kept->m.rec.win = w;
    kept->m.n = e.n;
    kept->room = e.n;
}

// The frequencies at positions j0 .. j1-1 of the list as one group.
void run_group(run_state* st, int j0, int j1, kept_window* kept, kept_scratch* pool)
{
    const lpsd_cross_input* in = st->in;
    lpsd_cross_output* out = st->out;
    member g[GROUP];
    const int count = j1 - j0;
    long long need = 0;
    for (int f = 0; f < count; ++f) {
        member& e = g[f];
        e = member{};
        e.j = listed_frequency(st, j0 + f);
        e.rec = st->proto;
        e.rec.win = nullptr;
        e.n = static_cast<int>(out->n[e.j]);
        e.hop = static_cast<long long>(out->hop[e.j]);
        e.K = static_cast<long long>(out->K[e.j]);
        e.k = st->spans ? st->spans[e.j].k0 : 0;
        e.kend = st->spans ? st->spans[e.j].k1 : e.K;
        e.base = st->base;
        e.need = need_of(in, e.n, e.K, st->spans != nullptr);
        need += e.need;
    }
    // The kept window stays only for a group that starts with its length
    // (and fits beside it now, if the kept scratch is too small).
    int status = LPSD_STATUS_OK;
    int failed = j1;
    if (pool->room < need) {
        drop_scratch(st, pool);
        const bool held = kept->m.n == g[0].n && try_reserve(st, need);
        if (!held) {
            drop_window(st, kept);
            if (!reserve(st, need))
                return;
        }
        pool->p = static_cast<double*>(st->alloc->get(static_cast<std::size_t>(need), sizeof(double)));
        pool->room = pool->p ? need : 0;
        if (!pool->p) {
            unreserve(st, need);
            status = LPSD_STATUS_NO_MEMORY;
            for (int f = count - 1; f >= 0; --f)
                failed = g[f].need > 0 ? g[f].j : failed;
        }
    } else if (kept->m.n != g[0].n) {
        drop_window(st, kept);
    }
    long long at = 0;
    for (int f = 0; f < count && status == LPSD_STATUS_OK; ++f) {
        g[f].scratch = g[f].need > 0 ? pool->p + at : nullptr;
        at += g[f].need;
    }
    // Every window first, then the tables, which may overwrite them.
    for (int f = 0; f < count && status == LPSD_STATUS_OK; ++f) {
        status = window_member(st, &g[f], f > 0 ? &g[f - 1] : &kept->m);
        if (status != LPSD_STATUS_OK)
            failed = g[f].j;
    }
    // Kept only when the list goes on with that length: a copy for a
    // length that does not come again would be work for nothing.
    kept_window retired;
    const bool goes_on = j1 < listed_count(st) &&
                         static_cast<int>(out->n[listed_frequency(st, j1)]) == g[count - 1].n;
    if (status == LPSD_STATUS_OK && goes_on)
        keep_window(st, kept, g[count - 1], &retired);
    for (int f = 0; f < count && status == LPSD_STATUS_OK; ++f)
        figures_member(st, &g[f], f > 0 ? &g[f - 1] : nullptr);
    // Last member first: a window read by later members of its length is
    // overwritten by its own cosine table only after theirs are made.
    for (int f = count - 1; f >= 0 && status == LPSD_STATUS_OK; --f)
        table_member(st, &g[f]);
    drop_window(st, &retired);
    // The work is counted as it is done, the tables now and the sums a turn
    // at a time, so that the fraction done moves with a long frequency's
    // time instead of jumping at its end.
    long long credited = 0;
    for (int f = 0; f < count && status == LPSD_STATUS_OK; ++f)
        credited += work_of(in, g[f].n, 0);
    st->done_work.fetch_add(credited, std::memory_order_relaxed);
    // Neighbours of the same length and hop go through the data as a pair
    // (partner[f] = f + 1 for the first of a pair, -1 for the second).
    int partner[GROUP];
    for (int f = 0; f < count; ++f)
        partner[f] = 0;
    for (int f = 0; f + 1 < count; ++f) {
        if (partner[f] == 0 && !g[f].pieces && g[f].n == g[f + 1].n &&
            g[f].hop == g[f + 1].hop && g[f].k == g[f + 1].k && g[f].kend == g[f + 1].kend) {
            partner[f] = f + 1;
            partner[f + 1] = -1;
        }
    }
    while (status == LPSD_STATUS_OK && st->stop.load(std::memory_order_relaxed) == 0) {
        int next = -1;
        long long behind = 0;
        for (int f = 0; f < count; ++f) {
            const long long at = g[f].k * g[f].hop;
            if (partner[f] >= 0 && g[f].k < g[f].kend && (next < 0 || at < behind)) {
                next = f;
                behind = at;
            }
        }
        if (next < 0)
            break;
        // A frequency alone in its group goes a block at a time (tables in
        // pieces are made again for every block).
        const long long turn = count == 1 ? BLOCK : TURN;
        const long long k1 = std::min(g[next].kend, g[next].k + turn);
        const long long sums = (k1 - g[next].k) * g[next].n * in->channels *
                               (partner[next] > 0 ? 2 : 1);
        if (partner[next] > 0)
            advance_pair(in, &g[next], &g[partner[next]], k1);
        else
            advance_member(in, &g[next], k1);
        st->done_work.fetch_add(sums, std::memory_order_relaxed);
        credited += sums;
    }
    if (status == LPSD_STATUS_OK && st->stop.load(std::memory_order_relaxed) == 0 && !st->spans) {
        for (int f = 0; f < count; ++f)
            lpsd_cross_store(in, g[f].j, g[f].K, g[f].totals, g[f].values, out);
    }
    long long work = 0;
    for (int f = 0; f < count; ++f) {
        release_member(&g[f]);
        work += work_of(in, g[f].n, g[f].kend - (st->spans ? st->spans[g[f].j].k0 : 0));
    }
    if (pool->room > std::max(1LL, st->budget / st->workers))
        drop_scratch(st, pool);
    st->done_work.fetch_add(std::max(0LL, work - credited), std::memory_order_relaxed);
    if (status != LPSD_STATUS_OK)
        record_failure(st, status, failed);
}

void worker(run_state* st)
{
    kept_window kept;
    kept_scratch pool;
    for (;;) {
        if (st->stop.load(std::memory_order_relaxed) != 0)
            break;
        int j1 = 0;
        const int j0 = claim(st, &j1, pool.room);
        if (j0 < 0)
            break;
        run_group(st, j0, j1, &kept, &pool);
    }
    drop_window(st, &kept);
    drop_scratch(st, &pool);
}

}  // namespace

int lpsd_cross_thread_count(const lpsd_cross_input* in)
{
    const int usable = std::max(1, std::min(usable_cpu_count(), MAX_WORKERS));
    const int asked = in->threads > 0 ? std::min(in->threads, MAX_WORKERS) : usable;
    return std::max(1, std::min(asked, in->nf));
}

namespace {
int prepare_run(run_state* st, const lpsd_cross_input* in, const lpsd_allocator* alloc,
                lpsd_cross_output* out);
int run_workers(run_state* st, lpsd_poll_fn poll, void* context, double poll_seconds,
                int* failed);
}  // namespace

namespace {
int run_record(const lpsd_cross_input* in, const lpsd_allocator* alloc, lpsd_poll_fn poll,
               void* context, double poll_seconds, lpsd_cross_output* out, int* failed);
}  // namespace

int lpsd_cross_run(const lpsd_cross_input* in, const lpsd_allocator* alloc, lpsd_poll_fn poll,
                   void* context, double poll_seconds, lpsd_cross_output* out, int* failed)
{
    // Detrended segments take their samples less the record's offset
    // (lpsd_offset.h), here as in the stream's buffer.
    *failed = -1;
    lpsd_cross_input moved;
    double* copy = nullptr;
    const int st = lpsd_offset_record(in, alloc, &moved, &copy);
    if (st != LPSD_STATUS_OK)
        return st;
    const int status = run_record(copy ? &moved : in, alloc, poll, context, poll_seconds, out,
                                  failed);
    if (copy)
        alloc->put(copy);
    return status;
}

namespace {
int run_record(const lpsd_cross_input* in, const lpsd_allocator* alloc, lpsd_poll_fn poll,
               void* context, double poll_seconds, lpsd_cross_output* out, int* failed)
{
    *failed = -1;
    if (!in || !alloc || !out || in->channels < 1 || in->nx < 0 || in->nx > INT_MAX ||
        in->nf < 0 || !(in->fs > 0.0) || !std::isfinite(in->fs) || !lpsd_option_valid_olap(in->olap) ||
        !lpsd_option_valid_order(in->order) ||
        (in->average != LPSD_AVERAGE_MEAN && in->average != LPSD_AVERAGE_MEDIAN) ||
        (in->all_pairs && !out->S_im) || in->table_piece < 0 ||
        in->table_piece % LPSD_RESEED != 0)
        return LPSD_STATUS_BAD_INPUT;
    long long total_work = 1;
    const unsigned long long available = in->nf > 0 ? available_memory_bytes() : 0;
    for (int j = 0; j < in->nf; ++j) {
        int n = 0;
        long long hop = 0;
        long long K = 0;
        if (in->geometry_given) {
            // The estimator's, held to the rule already: only what the
            // workers index on is made sure of.
            const double dn = out->n[j], dhop = out->hop[j], dK = out->K[j];
            if (!(dn >= 1 && dn <= INT_MAX && dhop >= 1 && dhop <= LPSD_SEGMENT_MAX &&
                  dK >= 0 && dK <= static_cast<double>(in->nx) &&
                  (dK == 0 || (dK - 1) * dhop + dn <= static_cast<double>(in->nx)))) {
                *failed = j;
                return LPSD_STATUS_BAD_LENGTH;
            }
            n = static_cast<int>(dn);
            hop = static_cast<long long>(dhop);
            K = static_cast<long long>(dK);
        } else if (!lpsd_cross_geometry(in->L[j], in->olap, in->nx, &n, &hop, &K)) {
            *failed = j;
            return LPSD_STATUS_BAD_LENGTH;
        }
        // Worked out here once: the workers read them back.
        out->n[j] = n;
        out->hop[j] = static_cast<double>(hop);
        out->K[j] = static_cast<double>(K);
        total_work += work_of(in, n, K);
        // A frequency that needs more than the machine can give would
        // fail late, or worse, have the process killed while its window
        // is written: refuse it before any work.
        // A module whose window figures are exact at every length is held
        // to the whole window it has always made for them, so that a
        // length that memory cannot take is refused at once as it always
        // was, not summed a stretch at a time for seconds.
        const long long held = K == 0 && in->all_figures ? n : need_of(in, n, K);
        const unsigned long long bytes = static_cast<unsigned long long>(held) * sizeof(double);
        if (available == SYSTEM_MEMORY_UNKNOWN ? false : bytes > available) {
            *failed = j;
            return LPSD_STATUS_TOO_LARGE;
        }
    }
    run_state st;
    const int status = prepare_run(&st, in, alloc, out);
    if (status != LPSD_STATUS_OK || in->nf == 0)
        return status;
    st.total_work = total_work;
    return run_workers(&st, poll, context, poll_seconds, failed);
}
}  // namespace

int lpsd_cross_run_spans(const lpsd_cross_input* in, long long base, const int* list, int count,
                         const lpsd_cross_span* spans, const lpsd_allocator* alloc,
                         lpsd_poll_fn poll, void* context, double poll_seconds,
                         lpsd_cross_output* out, int* failed)
{
    *failed = -1;
    if (!in || !alloc || !out || !spans || !list || count < 0 || in->channels < 1 ||
        in->nx < 0 || in->nx > INT_MAX || base < 0)
        return LPSD_STATUS_BAD_INPUT;
    run_state st;
    const int status = prepare_run(&st, in, alloc, out);
    if (status != LPSD_STATUS_OK || count == 0)
        return status;
    st.base = base;
    st.list = list;
    st.listed = count;
    st.spans = spans;
    long long total_work = 1;
    for (int p = 0; p < count; ++p) {
        const int j = list[p];
        total_work += work_of(in, static_cast<int>(out->n[j]), spans[j].k1 - spans[j].k0);
    }
    st.total_work = total_work;
    return run_workers(&st, poll, context, poll_seconds, failed);
}

namespace {

int prepare_run(run_state* st, const lpsd_cross_input* in, const lpsd_allocator* alloc,
                lpsd_cross_output* out)
{
    st->in = in;
    st->alloc = alloc;
    st->out = out;
    lpsd_window_choice choice;
    if (in->window) {
        if (!lpsd_window_choice_usable(in->window))
            return LPSD_STATUS_BAD_WINDOW;
        choice = *in->window;
    } else if (!lpsd_window_choose(in->request, in->level, &choice)) {
        return LPSD_STATUS_BAD_WINDOW;
    }
    st->proto = choice.proto;
    st->id = choice.id;
    st->budget = in->budget > 0 ? in->budget : default_budget(in);
    return LPSD_STATUS_OK;
}

// The poll's view of a run and its stop.
double run_progress(void* context)
{
    const run_state* st = static_cast<const run_state*>(context);
    return static_cast<double>(st->done_work.load()) / static_cast<double>(st->total_work);
}

void run_halt(void* context)
{
    run_state* st = static_cast<run_state*>(context);
    {
        std::lock_guard<std::mutex> g(st->lock);
        if (st->stop.load() != 0)
            return;  // a failure stopped it first: that is the news
        if (st->status == LPSD_STATUS_OK)
            st->status = LPSD_STATUS_INTERRUPTED;
        st->stop.store(1);
    }
    st->changed.notify_all();
}

void run_work(void* context)
{
    worker(static_cast<run_state*>(context));
}

// Starts the workers, polls while they run, joins them.
int run_workers(run_state* pst, lpsd_poll_fn poll, void* context, double poll_seconds,
                int* failed)
{
    run_state& st = *pst;
    const int workers = std::max(1, std::min(lpsd_cross_thread_count(st.in), listed_count(&st)));
    st.workers = workers;
    const lpsd_pool_job job = {run_work, run_progress, run_halt, &st};
    lpsd_pool_run(workers, &job, poll, context, poll_seconds);
    if (st.status != LPSD_STATUS_OK && st.status != LPSD_STATUS_INTERRUPTED)
        *failed = st.failed;
    return st.status;
}

}  // namespace

void lpsd_pool_run(int workers, const lpsd_pool_job* job, lpsd_poll_fn poll, void* context,
                   double poll_seconds)
{
    workers = std::max(1, std::min(workers, MAX_WORKERS));
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;  // under lock
    auto one = [&]() {
        job->work(job->context);
        {
            std::lock_guard<std::mutex> g(lock);
            --running;
        }
        ended.notify_all();
    };
    std::thread pool[MAX_WORKERS];
    int started = 0;
    for (int w = 0; w < workers; ++w) {
        {
            std::lock_guard<std::mutex> g(lock);
            ++running;
        }
        try {
            pool[started] = std::thread(one);
            ++started;
        } catch (...) {
            std::lock_guard<std::mutex> g(lock);
            --running;
            break;
        }
    }
    if (started == 0) {
        // No thread to be had: the calling thread does the work, without polls.
        job->work(job->context);
        return;
    }
    const auto period = std::chrono::duration<double>(poll_seconds > 0 ? poll_seconds : 0.1);
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        if (ended.wait_for(g, period, [&] { return running == 0; }))
            break;
        if (poll) {
            g.unlock();
            const int halt = poll(context, std::min(1.0, job->progress(job->context)));
            if (halt != 0)
                job->halt(job->context);
            g.lock();
        }
    }
    g.unlock();
    for (int w = 0; w < started; ++w)
        pool[w].join();
}
