#include "tests/lpsd/lpsd_kernel_oracle.h"

#include "system/system_resources.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

void lpsd_results(double total, int navg, double fs, double ws, double ws2, double* P,
                  double* Pxx, double* enbw)
{
    const double Q = 2.0 * total / static_cast<double>(navg);
    *enbw = fs * ws2 / (ws * ws);
    *P = Q / (ws * ws);
    *Pxx = (Q / fs) / ws2;
}

// Whole segments of length n in the data: the count every result divides by.
static int segments_of(const lpsd_input* in, int n)
{
    return in->nx / n;
}

// Window of length n for the selected id into rec->win, in place of any
// window held before; false (and no vector held) when makewin fails.
static bool make_window(window_record* rec, int n, int id)
{
    std::free(rec->win);
    rec->nfft = n;
    rec->win = nullptr;
    if (makewin(rec, 0, id) == 0 && rec->win)
        return true;
    std::free(rec->win);
    rec->win = nullptr;
    return false;
}

// Results of frequency j (segment length n) from its segment total.
static void store_results(const lpsd_input* in, int j, int n, const window_record* rec,
                          double total, lpsd_output* out)
{
    lpsd_results(total, segments_of(in, n), static_cast<double>(in->fs), rec->ws, rec->ws2,
                 &out->P[j], &out->Pxx[j], &out->enbw[j]);
}

// Tables, segment total and results of frequency j from the window of
// length n in rec (cosine may be rec->win itself).
static void finish_frequency(const lpsd_input* in, int j, int n, const window_record* rec,
                             double* cosine, double* sine, lpsd_output* out)
{
    const int navg = segments_of(in, n);
    double total = 0.0;
    if (navg > 0) {
        lpsd_tables(rec->win, n, lpsd_angle_step(in->m[j], in->L[j]), cosine, sine);
        total = lpsd_segment_total(in->x, n, navg, cosine, sine);
    }
    store_results(in, j, n, rec, total, out);
}

// Frequencies j and j+1, both of length n, on the window in rec: their
// tables side by side in `tables` (4 n doubles), one pass over the data.
static void finish_pair(const lpsd_input* in, int j, int n, const window_record* rec,
                        double* tables, lpsd_output* out)
{
    const int navg = segments_of(in, n);
    double total1 = 0.0;
    double total2 = 0.0;
    if (navg > 0) {
        double* c1 = tables;
        double* s1 = tables + n;
        double* c2 = tables + 2 * static_cast<std::ptrdiff_t>(n);
        double* s2 = tables + 3 * static_cast<std::ptrdiff_t>(n);
        lpsd_tables(rec->win, n, lpsd_angle_step(in->m[j], in->L[j]), c1, s1);
        lpsd_tables(rec->win, n, lpsd_angle_step(in->m[j + 1], in->L[j + 1]), c2, s2);
        lpsd_segment_total_pair(in->x, n, navg, c1, s1, c2, s2, &total1, &total2);
    }
    store_results(in, j, n, rec, total1, out);
    store_results(in, j + 1, n, rec, total2, out);
}

int lpsd_frequency(const lpsd_input* in, int j, window_record* rec, int id, double* sine,
                   lpsd_output* out)
{
    int n = 0;
    if (!lpsd_segment_length(in->L[j], &n))
        return LPSD_STATUS_BAD_LENGTH;
    if (!make_window(rec, n, id))
        return LPSD_STATUS_WINDOW_FAILED;
    // The cosine table takes the window's place: the window is not needed
    // once both tables hold it, and this keeps one vector of length n per
    // frequency in flight instead of two.
    finish_frequency(in, j, n, rec, rec->win, sine, out);
    std::free(rec->win);
    rec->win = nullptr;
    return LPSD_STATUS_OK;
}

// Upper bound on workers; the hardware count is clamped to it.
constexpr int LPSD_MAX_THREADS = 256;

// Work a worker should at least get before another one pays off, in
// multiply-add pairs (about a millisecond).
constexpr long long LPSD_WORK_PER_THREAD = 1LL << 21;

int lpsd_thread_count(const lpsd_input* in)
{
    // The CPUs this process may run on (affinity, CPU quota), not the
    // machine's: under taskset or a container more threads only queue.
    const int hw = std::max(1, usable_cpu_count());
    long long work = 0;
    for (int j = 0; j < in->nf; ++j) {
        int n = 0;
        if (lpsd_segment_length(in->L[j], &n))
            work += n + static_cast<long long>(segments_of(in, n)) * n;
    }
    long long t = std::min<long long>(hw, LPSD_MAX_THREADS);
    t = std::min<long long>(t, std::max(1, in->nf));
    t = std::min<long long>(t, 1 + work / LPSD_WORK_PER_THREAD);
    return static_cast<int>(std::max<long long>(1, t));
}

// Doubles that tables and window vectors of one call may hold at once.
static long long memory_budget(int nx)
{
    return 2LL * nx + 6LL * 1024 * 1024;
}

// A group of frequencies of different lengths runs interleaved through the
// data, so that what one member has just read is still in the core's own
// cache for the others: on many cores the shared cache cannot feed every
// core with the data at the speed of the lanes. Its tables and about
// sixteen segments of its longest member must fit this working set.
constexpr long long LPSD_GROUP_BYTES = 320 * 1024;
constexpr int LPSD_GROUP = 8;

// Consecutive frequencies of equal segment length share one window, up to
// this many at a time (a coarser share would unbalance the workers).
constexpr int LPSD_BATCH = 8;

void lpsd_make_schedule(const lpsd_input* in, int threads, lpsd_schedule* s)
{
    const int t = std::max(1, std::min(threads, LPSD_MAX_THREADS));
    const long long budget = memory_budget(in->nx);
    // First pass: a worker holds a window of length n, kept for the next
    // frequencies of the same length, and the cosine and sine tables of two
    // frequencies: 5 n doubles. Second pass, for the lengths too long for
    // that: the cosine table overwrites the window, 2 n doubles, and fewer
    // workers. Scratch and windows of the first pass take 4/5 and 1/5 of
    // the budget at most, those of the second 1/5 each (the scratch block,
    // sized for the larger pass, stays allocated).
    s->threads = t;
    s->small_limit = std::max(1LL, budget / (5LL * t));
    long long small_n = 0;
    long long big_n = 0;
    long long big_max = 0;
    for (int j = 0; j < in->nf; ++j) {
        int n = 0;
        if (!lpsd_segment_length(in->L[j], &n))
            continue;
        const bool tabled = n <= in->nx;
        if (n <= s->small_limit) {
            if (tabled)
                small_n = std::max<long long>(small_n, n);
        } else {
            big_max = std::max<long long>(big_max, n);
            if (tabled)
                big_n = std::max<long long>(big_n, n);
        }
    }
    // Room for two frequencies' tables, or for a group's (bounded by the
    // group working set and by this pass's share of the budget).
    const long long group_room =
        std::min<long long>(LPSD_GROUP_BYTES / sizeof(double), (4 * budget / 5) / t);
    s->small_cap = std::max(4 * small_n, small_n > 0 ? group_room : 0);
    s->big_cap = big_n;
    s->big_threads = 1;
    if (big_max > 0)
        s->big_threads = static_cast<int>(
            std::max(1LL, std::min<long long>(t, budget / (5LL * big_max))));
    // Behind the workers' tables, one slot per frequency for its segment
    // length, worked out once by the run.
    s->lengths = std::max({1LL, t * s->small_cap, s->big_threads * s->big_cap});
    s->scratch = s->lengths + in->nf;
}

namespace {

// What the workers of one pass share.
struct pass_state {
    const lpsd_input* in;
    const window_record* proto;
    int id;
    lpsd_output* out;
    double* scratch;
    const double* lengths;  // segment length of every frequency
    long long cap;          // scratch doubles per worker
    bool big;               // which frequencies this pass takes
    long long small_limit;
    int workers;            // workers of this pass
    std::atomic<int> next;
    std::atomic<int> failed;   // lowest failing index, or INT_MAX
    std::atomic<int> status;
};

int length_of(const pass_state* ps, int j)
{
    return static_cast<int>(ps->lengths[j]);
}

bool in_pass(const pass_state* ps, int j)
{
    return (length_of(ps, j) > ps->small_limit) == ps->big;
}

bool group_fits(const pass_state* ps, long long sum_n, long long max_n)
{
    return 16 * sum_n + 128 * max_n <= LPSD_GROUP_BYTES && 2 * sum_n <= ps->cap;
}

bool tabled(const pass_state* ps, int j)
{
    return length_of(ps, j) <= ps->in->nx;
}

// What a claim holds.
constexpr int CLAIM_BATCH = 0;  // frequencies of one length on one window
constexpr int CLAIM_GROUP = 1;  // short frequencies of different lengths, interleaved

// Claims the next frequencies: in the first pass up to LPSD_BATCH
// consecutive ones of equal length, or a group of up to LPSD_GROUP short
// ones; otherwise one. Returns the first index (the end in *end, the kind in
// *kind), or -1 when none is left.
int claim(pass_state* ps, int* end, int* kind)
{
    const int nf = ps->in->nf;
    int j0 = ps->next.load(std::memory_order_relaxed);
    for (;;) {
        if (j0 >= nf)
            return -1;
        int j1 = j0 + 1;
        int k = CLAIM_BATCH;
        // Claims shrink towards the end of the list, so that the workers
        // run out of work at about the same time.
        const int share = std::max(1, (nf - j0) / (2 * ps->workers));
        if (!ps->big && in_pass(ps, j0)) {
            const int n0 = length_of(ps, j0);
            const bool run = j1 < nf && length_of(ps, j1) == n0;
            if (run) {
                const int most = std::min(LPSD_BATCH, share);
                while (j1 < nf && j1 - j0 < most && length_of(ps, j1) == n0)
                    ++j1;
            } else if (tabled(ps, j0) && group_fits(ps, n0, n0)) {
                k = CLAIM_GROUP;
                long long sum_n = n0;
                long long max_n = n0;
                const int most = std::min(LPSD_GROUP, share);
                while (j1 < nf && j1 - j0 < most) {
                    const int n1 = length_of(ps, j1);
                    // Runs of equal length are left to their own batches.
                    const bool starts_run = j1 + 1 < nf && length_of(ps, j1 + 1) == n1;
                    if (!in_pass(ps, j1) || !tabled(ps, j1) || starts_run ||
                        !group_fits(ps, sum_n + n1, std::max<long long>(max_n, n1)))
                        break;
                    sum_n += n1;
                    max_n = std::max<long long>(max_n, n1);
                    ++j1;
                }
            }
        }
        if (ps->next.compare_exchange_weak(j0, j1, std::memory_order_relaxed)) {
            *end = j1;
            *kind = k;
            return j0;
        }
    }
}

// Frequencies j0 .. j1-1, each with a whole segment, tables side by side in
// `tables`: the members advance through the data in turns of up to eight
// segments, always the one furthest behind, so that they read the same
// stretch of data close together in time. Each member's segments and
// powers are taken in order, as lpsd_segment_total takes them.
int run_group(pass_state* ps, int j0, int j1, window_record* rec, double* tables)
{
    struct member {
        int n;
        int navg;
        int k;  // next segment
        const double* cosine;
        const double* sine;
        double ws;
        double ws2;
        double total;
    };
    member g[LPSD_GROUP];
    const lpsd_input* in = ps->in;
    const int count = j1 - j0;
    double* slot = tables;
    for (int f = 0; f < count; ++f) {
        const int j = j0 + f;
        member& e = g[f];
        e.n = length_of(ps, j);
        if (!make_window(rec, e.n, ps->id))
            return LPSD_STATUS_WINDOW_FAILED;
        double* cosine = slot;
        double* sine = slot + e.n;
        slot += 2 * static_cast<std::ptrdiff_t>(e.n);
        lpsd_tables(rec->win, e.n, lpsd_angle_step(in->m[j], in->L[j]), cosine, sine);
        std::free(rec->win);
        rec->win = nullptr;
        e.navg = segments_of(in, e.n);
        e.k = 0;
        e.cosine = cosine;
        e.sine = sine;
        e.ws = rec->ws;
        e.ws2 = rec->ws2;
        e.total = 0.0;
    }
    for (;;) {
        int next = -1;
        long long behind = 0;
        for (int f = 0; f < count; ++f) {
            const long long at = static_cast<long long>(g[f].k) * g[f].n;
            if (g[f].k < g[f].navg && (next < 0 || at < behind)) {
                next = f;
                behind = at;
            }
        }
        if (next < 0)
            break;
        member& e = g[next];
        const int k1 = std::min(e.navg, e.k + 8);
        lpsd_segment_powers(in->x, e.n, e.k, k1, e.cosine, e.sine, &e.total);
        e.k = k1;
    }
    for (int f = 0; f < count; ++f) {
        const int j = j0 + f;
        lpsd_results(g[f].total, g[f].navg, static_cast<double>(in->fs), g[f].ws, g[f].ws2,
                     &ps->out->P[j], &ps->out->Pxx[j], &ps->out->enbw[j]);
    }
    return LPSD_STATUS_OK;
}

// Frequencies j0 .. j1-1, all of one length, on one window, two at a time.
// The window stays with the worker: its next batch is most often of the
// same length (a long run of equal lengths comes in several batches), and
// makewin gives the same window every time, so it is made once per run.
int run_batch(pass_state* ps, int j0, int j1, window_record* rec, double* tables)
{
    const int n = length_of(ps, j0);
    if (!(rec->win && rec->nfft == n) && !make_window(rec, n, ps->id))
        return LPSD_STATUS_WINDOW_FAILED;
    int j = j0;
    for (; j + 2 <= j1; j += 2)
        finish_pair(ps->in, j, n, rec, tables, ps->out);
    if (j < j1)
        finish_frequency(ps->in, j, n, rec, tables, tables + n, ps->out);
    return LPSD_STATUS_OK;
}

void pass_worker(pass_state* ps, int w)
{
    window_record rec = *ps->proto;
    rec.win = nullptr;
    double* tables = ps->scratch + static_cast<std::ptrdiff_t>(w) * ps->cap;
    for (;;) {
        if (ps->status.load(std::memory_order_relaxed) != LPSD_STATUS_OK)
            break;
        int j1 = 0;
        int kind = CLAIM_BATCH;
        const int j0 = claim(ps, &j1, &kind);
        if (j0 < 0)
            break;
        if (!in_pass(ps, j0))
            continue;
        int st = LPSD_STATUS_OK;
        if (ps->big)
            st = lpsd_frequency(ps->in, j0, &rec, ps->id, tables, ps->out);
        else if (kind == CLAIM_GROUP)
            st = run_group(ps, j0, j1, &rec, tables);
        else
            st = run_batch(ps, j0, j1, &rec, tables);
        if (st != LPSD_STATUS_OK) {
            int seen = ps->failed.load();
            while (j0 < seen && !ps->failed.compare_exchange_weak(seen, j0)) {
            }
            ps->status.store(st);
        }
    }
    std::free(rec.win);
}

// One pass with up to `workers` workers. The calling thread waits for them,
// asking `poll` every `seconds` whether to stop (a stop takes effect at each
// worker's next claim); when no thread can be started it does the work
// itself. A thread that cannot be started leaves its share to the others.
int run_pass(pass_state* ps, int workers, const lpsd_stop* stop, int* failed)
{
    std::thread pool[LPSD_MAX_THREADS];
    std::mutex lock;
    std::condition_variable finished;
    int running = 0;
    auto body = [&](int w) {
        pass_worker(ps, w);
        std::lock_guard<std::mutex> g(lock);
        --running;
        finished.notify_all();
    };
    int started = 0;
    for (int w = 0; w < workers; ++w) {
        {
            std::lock_guard<std::mutex> g(lock);
            ++running;
        }
        try {
            pool[started] = std::thread(body, w);
            ++started;
        } catch (...) {
            std::lock_guard<std::mutex> g(lock);
            --running;
            break;
        }
    }
    if (started == 0) {
        pass_worker(ps, 0);
    } else {
        const double seconds = stop && stop->seconds > 0 ? stop->seconds : 0.1;
        std::unique_lock<std::mutex> g(lock);
        while (!finished.wait_for(g, std::chrono::duration<double>(seconds),
                                  [&] { return running == 0; })) {
            if (stop && stop->poll) {
                g.unlock();
                const int halt = stop->poll(stop->context);
                g.lock();
                if (halt != 0) {
                    int expected = LPSD_STATUS_OK;
                    ps->status.compare_exchange_strong(expected, LPSD_STATUS_INTERRUPTED);
                }
            }
        }
    }
    for (int w = 0; w < started; ++w)
        pool[w].join();
    const int st = ps->status.load();
    if (st != LPSD_STATUS_OK && st != LPSD_STATUS_INTERRUPTED)
        *failed = ps->failed.load();
    return st;
}

}  // namespace

int lpsd_run(const lpsd_input* in, const window_record* proto, int id, const lpsd_schedule* s,
             double* scratch, lpsd_output* out, int* failed, const lpsd_stop* stop)
{
    *failed = -1;
    double* lengths = scratch + s->lengths;
    for (int j = 0; j < in->nf; ++j) {
        int n = 0;
        if (!lpsd_segment_length(in->L[j], &n)) {
            *failed = j;
            return LPSD_STATUS_BAD_LENGTH;
        }
        lengths[j] = n;
    }
    for (int pass = 0; pass < 2; ++pass) {
        pass_state ps;
        ps.in = in;
        ps.proto = proto;
        ps.id = id;
        ps.out = out;
        ps.scratch = scratch;
        ps.lengths = scratch + s->lengths;
        ps.big = pass == 1;
        ps.cap = ps.big ? s->big_cap : s->small_cap;
        ps.small_limit = s->small_limit;
        ps.next.store(0);
        ps.failed.store(INT_MAX);
        ps.status.store(LPSD_STATUS_OK);
        int count = 0;
        for (int j = 0; j < in->nf; ++j)
            count += in_pass(&ps, j) ? 1 : 0;
        if (count == 0)
            continue;
        ps.workers = std::min(count, ps.big ? s->big_threads : s->threads);
        const int st = run_pass(&ps, ps.workers, stop, failed);
        if (st != LPSD_STATUS_OK)
            return st;
    }
    return LPSD_STATUS_OK;
}

// The single-channel reducers: sums of consecutive segments (hop = n), their
// powers added in segment order, a block of sums at a time.
namespace {
constexpr int POWER_BLOCK = 64;
}

double lpsd_segment_total_scalar(const double* x, int n, int navg, const double* cosine,
                                 const double* sine)
{
    double total = 0.0;
    for (int k = 0; k < navg; ++k) {
        double re = 0.0;
        double im = 0.0;
        lpsd_segment_sums_scalar(x, n, n, k, k + 1, cosine, sine, &re, &im);
        total += lpsd_power(re, im);
    }
    return total;
}

void lpsd_segment_powers(const double* x, int n, int k0, int k1, const double* cosine,
                         const double* sine, double* total)
{
    double re[POWER_BLOCK];
    double im[POWER_BLOCK];
    for (long long k = k0; k < k1; k += POWER_BLOCK) {
        const long long e = std::min<long long>(k1, k + POWER_BLOCK);
        lpsd_segment_sums(x, n, n, k, e, cosine, sine, re, im);
        for (long long i = 0; i < e - k; ++i)
            *total += lpsd_power(re[i], im[i]);
    }
}

double lpsd_segment_total(const double* x, int n, int navg, const double* cosine,
                          const double* sine)
{
    double total = 0.0;
    lpsd_segment_powers(x, n, 0, navg, cosine, sine, &total);
    return total;
}

void lpsd_segment_total_pair(const double* x, int n, int navg, const double* cosine1,
                             const double* sine1, const double* cosine2, const double* sine2,
                             double* total1, double* total2)
{
    double re1[POWER_BLOCK], im1[POWER_BLOCK], re2[POWER_BLOCK], im2[POWER_BLOCK];
    double t1 = 0.0;
    double t2 = 0.0;
    for (long long k = 0; k < navg; k += POWER_BLOCK) {
        const long long e = std::min<long long>(navg, k + POWER_BLOCK);
        lpsd_segment_sums_pair(x, n, n, k, e, cosine1, sine1, cosine2, sine2, re1, im1, re2,
                               im2);
        for (long long i = 0; i < e - k; ++i) {
            t1 += lpsd_power(re1[i], im1[i]);
            t2 += lpsd_power(re2[i], im2[i]);
        }
    }
    *total1 = t1;
    *total2 = t2;
}
