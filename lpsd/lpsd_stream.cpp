#include "lpsd/lpsd_stream.h"

#include "lpsd/lpsd_offset.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_sums.h"
#include "lpsd/lpsd_tables.h"
#include "system/system_resources.h"
#include "windows/window.h"
#include "windows/window_range.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// The record passes through a buffer of B samples per channel. A frequency
// whose segments fit an eighth of it ("held" frequencies) takes its segments
// whole from the buffer, with the in-memory driver's own code, whenever the
// buffer is full: every segment complete by then is summed and reduced,
// and the buffer keeps only what the next incomplete segments need (an
// eighth of it at most). A longer frequency sums each open segment piece by
// piece as the data pass, its tables generated for the stretch at hand,
// and reduces the segment when its last sample has come. Either way every
// segment's sums run in index order and the segments are reduced in
// order, so the results are those of one in-memory run.
//
// A record given whole at its first feed, each channel contiguous, needs no
// buffer at all: every frequency is held whole and runs on the caller's
// arrays at once (lpsd_cross_run), as fast as an in-memory run because it is
// one. The buffer and the per-frequency state of the rounds are therefore
// made only when a first feed does not cover the record.

namespace {

constexpr int MAX_WORKERS = 256;

struct stream_freq {
    long long n;
    long long hop;
    long long K;
    bool held;          // segments taken whole from the buffer
    bool seen;          // held: its window figures have been made
    long long next;     // first segment not yet reduced
    double* totals;     // lpsd_cross_slots doubles
    double* values;     // median: K per slot
    // Frequencies summed piece by piece.
    bool prepared;      // window figures, tables or projections made
    double omega;
    double tc[3];
    double ts[3];
    double* cosine;     // whole tables (short segments only), else null
    double* sine;
    double* open;       // ring of R open segments: re of C channels, then im
    long long R;
};

}  // namespace

struct lpsd_stream {
    lpsd_stream_input in;
    lpsd_cross_input view;  // nf, channels, fs, options of the stream
    lpsd_allocator alloc;
    double* m;
    double* L;
    stream_freq* f;
    int* held_list;
    int held_count;
    int* long_list;
    int long_count;
    lpsd_cross_span* spans;
    // n, hop, K, keff, ws, ws2, sd of every frequency.
    double* geo;
    lpsd_cross_output out;
    lpsd_window_choice choice;  // resolved once, here or by the plan
    window_record proto;        // choice.proto, the record each window starts from
    int id;                     // choice.id
    double* buffer;        // B per channel, channel c at buffer + c B
    double* offset;        // per channel: taken off every sample as it enters
                           // the buffer (lpsd_offset.h), set at the first feed
    const double** columns;
    long long B;
    long long lo;          // record sample at buffer[0]
    long long hi;          // one past the last sample held
    long long long_done;   // samples the long frequencies have summed
    bool long_prepared;    // every long frequency's figures and tables made
    int workers;
    // Work in sample-frequency-channels, in doubles: K n C of a long record
    // and a high overlap is past 64-bit integers.
    double total_work;
    double done_work;
    double long_rate;      // work of the long frequencies per sample
    bool broken;
    bool finished;
    bool holding;          // buffer and per-frequency state made
    bool in_place;         // run whole on the caller's arrays at the first feed
    double* whole;         // in place: S_re, then S_im (all pairs), nf x slots each
    int failed;            // lowest failing frequency of the last failure, or -1
};

namespace {

void* take_doubles(const lpsd_stream* s, long long count)
{
    if (count < 1)
        count = 1;
    return s->alloc.get(static_cast<std::size_t>(count), sizeof(double));
}

void give_back(const lpsd_stream* s, void* p)
{
    if (p)
        s->alloc.put(p);
}

// Segments of a frequency complete once `end` samples have come.
long long complete_by(const stream_freq& f, long long end)
{
    if (end < f.n)
        return 0;
    return std::min(f.K, (end - f.n) / f.hop + 1);
}

double work_of(const lpsd_stream* s, const stream_freq& f)
{
    return static_cast<double>(f.K) * static_cast<double>(f.n) * s->in.channels;
}

// Scratch of a worker on the long frequencies: a window stretch and two
// table pieces.
struct long_scratch {
    double* w;
    double* ctab;
    double* stab;
};

// Window samples j0 .. j1-1 of frequency f into w.
int window_stretch(const lpsd_stream* s, const stream_freq& f, long long j0, long long j1,
                   double* w)
{
    window_record rec = s->proto;
    return window_samples(&rec, s->id, f.n, j0, j1, w);
}

struct lag_context {
    const lpsd_stream* s;
    const stream_freq* f;
    long_scratch* scratch;
    long long piece;
    int status;
};

// sum_i w_i w_{i+t} over the window in index order, a piece at a time.
double stretch_lag(void* context, long long t)
{
    lag_context* c = static_cast<lag_context*>(context);
    const long long n = c->f->n;
    double sum = 0.0;
    for (long long i0 = 0; i0 + t < n; i0 += c->piece) {
        const long long i1 = std::min(n - t, i0 + c->piece);
        if (window_stretch(c->s, *c->f, i0, i1, c->scratch->ctab) != 0 ||
            window_stretch(c->s, *c->f, i0 + t, i1 + t, c->scratch->stab) != 0) {
            c->status = LPSD_STATUS_WINDOW_FAILED;
            return NAN;
        }
        const double* a = c->scratch->ctab;
        const double* b = c->scratch->stab;
        for (long long i = 0; i < i1 - i0; ++i)
            sum += a[i] * b[i];
    }
    return sum;
}

// Window figures and tables (or the tables' detrending projections) of a
// frequency summed piece by piece, exactly as the in-memory driver makes
// them for the same length.
int prepare_long(lpsd_stream* s, int j, long_scratch* scratch)
{
    stream_freq& f = s->f[j];
    const lpsd_cross_input* in = &s->view;
    if (f.K == 0 && f.n > LPSD_NO_SEGMENT_FIGURES_MAX) {
        // No whole segment and too long to sum: NaN figures, as in memory.
        s->geo[4 * in->nf + j] = std::numeric_limits<double>::quiet_NaN();
        s->geo[5 * in->nf + j] = std::numeric_limits<double>::quiet_NaN();
        lpsd_cross_errors(nullptr, 0, s->geo[5 * in->nf + j], f.hop, 0, in->average,
                          &s->geo[3 * in->nf + j], &s->geo[6 * in->nf + j]);
        f.prepared = true;
        return LPSD_STATUS_OK;
    }
    f.omega = lpsd_angle_step(s->m[j], s->L[j]);
    for (int p = 0; p < 3; ++p)
        f.tc[p] = f.ts[p] = 0.0;
    if (!lpsd_cross_tables_in_pieces(in, f.n)) {
        // Short enough to table whole, as the in-memory driver does.
        window_record rec = s->proto;
        rec.nfft = static_cast<int>(f.n);
        rec.win = f.cosine;
        if (makewin_into(&rec, s->id) != 0)
            return LPSD_STATUS_WINDOW_FAILED;
        s->geo[4 * in->nf + j] = rec.ws;
        s->geo[5 * in->nf + j] = rec.ws2;
        lpsd_cross_errors(f.cosine, static_cast<int>(f.n), rec.ws2, f.hop, f.K, in->average,
                          &s->geo[3 * in->nf + j], &s->geo[6 * in->nf + j]);
        if (f.K > 0) {
            lpsd_tables(f.cosine, static_cast<int>(f.n), f.omega, f.cosine, f.sine);
            if (in->order >= 0)
                lpsd_detrend_tables(static_cast<int>(f.n), in->order, f.cosine, f.sine);
        }
        f.prepared = true;
        return LPSD_STATUS_OK;
    }
    const long long piece = lpsd_cross_table_piece(in);
    double ws = 0.0;
    double ws2 = 0.0;
    for (long long i0 = 0; i0 < f.n; i0 += piece) {
        const long long i1 = std::min(f.n, i0 + piece);
        if (window_stretch(s, f, i0, i1, scratch->w) != 0)
            return LPSD_STATUS_WINDOW_FAILED;
        window_range_sums(scratch->w, i1 - i0, &ws, &ws2);
    }
    s->geo[4 * in->nf + j] = ws;
    s->geo[5 * in->nf + j] = ws2;
    lag_context lag{s, &f, scratch, piece, LPSD_STATUS_OK};
    lpsd_cross_errors_of(stretch_lag, &lag, f.n, ws2, f.hop, f.K, in->average,
                         &s->geo[3 * in->nf + j], &s->geo[6 * in->nf + j]);
    if (lag.status != LPSD_STATUS_OK)
        return lag.status;
    if (f.K > 0 && in->order >= 0) {
        // The same pieces as the in-memory driver's, so that the
        // projections add up in the same order.
        for (long long i0 = 0; i0 < f.n; i0 += piece) {
            const long long i1 = std::min(f.n, i0 + piece);
            if (window_stretch(s, f, i0, i1, scratch->w) != 0)
                return LPSD_STATUS_WINDOW_FAILED;
            lpsd_tables_span(scratch->w, i0, i1, f.omega, scratch->ctab, scratch->stab);
            lpsd_detrend_project(f.n, in->order, i0, i1, scratch->ctab, scratch->stab, f.tc,
                                 f.ts);
        }
        lpsd_detrend_coefficients(f.n, in->order, f.tc, f.ts);
    }
    f.prepared = true;
    return LPSD_STATUS_OK;
}

// Adds samples [p0, p1) of the record (in the buffer) to every open segment
// of long frequency j, reducing those it completes.
int advance_long(lpsd_stream* s, int j, long long p0, long long p1, long_scratch* scratch)
{
    stream_freq& f = s->f[j];
    const lpsd_cross_input* in = &s->view;
    const int C = in->channels;
    if (!f.prepared) {
        const int st = prepare_long(s, j, scratch);
        if (st != LPSD_STATUS_OK)
            return st;
    }
    if (f.K == 0 || p1 <= p0)
        return LPSD_STATUS_OK;
    const long long piece = lpsd_cross_table_piece(in);
    // Segments that overlap [p0, p1): from the first not yet reduced on.
    for (long long k = f.next; k < f.K; ++k) {
        const long long start = k * f.hop;
        if (start >= p1)
            break;
        const long long a = std::max(p0, start) - start;
        const long long b = std::min(p1, start + f.n) - start;
        double* re = f.open + (k % f.R) * 2 * C;
        double* im = re + C;
        if (a == 0)
            std::fill(re, re + 2 * C, 0.0);
        if (b <= a)
            continue;
        for (long long i0 = a; i0 < b; i0 += piece) {
            const long long i1 = std::min(b, i0 + piece);
            const double* ctab = nullptr;
            const double* stab = nullptr;
            if (f.cosine) {
                ctab = f.cosine + i0;
                stab = f.sine + i0;
            } else {
                if (window_stretch(s, f, i0, i1, scratch->w) != 0)
                    return LPSD_STATUS_WINDOW_FAILED;
                lpsd_tables_span(scratch->w, i0, i1, f.omega, scratch->ctab, scratch->stab);
                if (in->order >= 0)
                    lpsd_detrend_apply(f.n, in->order, i0, i1, f.tc, f.ts, scratch->ctab,
                                       scratch->stab);
                ctab = scratch->ctab;
                stab = scratch->stab;
            }
            for (int c = 0; c < C; ++c) {
                const double* x = s->columns[c] + (start + i0 - s->lo);
                lpsd_segment_sums_add(x, i1 - i0, 1, 0, 1, ctab, stab, re + c, im + c);
            }
        }
        if (b == f.n) {
            lpsd_cross_reduce(in, re, im, 1, k, 1, f.K, f.totals, f.values);
            f.next = k + 1;
        }
    }
    return LPSD_STATUS_OK;
}

// Workers for a round of `work` sample-frequencies: a small round (a small
// buffer, the last few samples) is not worth a thread per CPU.
constexpr long long WORK_PER_THREAD = 1LL << 18;

int threads_for(const lpsd_stream* s, long long work)
{
    const long long most = 1 + work / WORK_PER_THREAD;
    return static_cast<int>(std::max(1LL, std::min<long long>(s->workers, most)));
}

// Polls of a round, as fractions of the whole record's work.
struct round_poll {
    lpsd_poll_fn poll;
    void* context;
    const lpsd_stream* s;
    double round_work;
};

int poll_round(void* context, double done)
{
    const round_poll* r = static_cast<const round_poll*>(context);
    if (!r->poll)
        return 0;
    const double total = std::max(1.0, r->s->total_work);
    const double at = (r->s->done_work + done * r->round_work) / total;
    return r->poll(r->context, std::min(1.0, at));
}

// A round of the long frequencies on the pool: each worker claims the
// next frequency until none is left or the round stops.
struct long_round {
    lpsd_stream* s;
    long long p0;
    long long p1;
    long long room;
    std::atomic<int> next{0};
    std::atomic<int> stop{0};
    std::mutex lock;
    int status = LPSD_STATUS_OK;  // under lock
    int failed = INT_MAX;
};

void long_work(void* context)
{
    long_round* r = static_cast<long_round*>(context);
    lpsd_stream* s = r->s;
    double* block = static_cast<double*>(take_doubles(s, 3 * r->room));
    if (!block) {
        std::lock_guard<std::mutex> g(r->lock);
        if (r->status == LPSD_STATUS_OK)
            r->status = LPSD_STATUS_NO_MEMORY;
        r->stop.store(1);
        return;
    }
    long_scratch sc{block, block + r->room, block + 2 * r->room};
    for (;;) {
        if (r->stop.load(std::memory_order_relaxed) != 0)
            break;
        const int p = r->next.fetch_add(1);
        if (p >= s->long_count)
            break;
        const int j = s->long_list[p];
        const int st = advance_long(s, j, r->p0, r->p1, &sc);
        if (st != LPSD_STATUS_OK) {
            std::lock_guard<std::mutex> g(r->lock);
            if (r->status == LPSD_STATUS_OK || j < r->failed) {
                r->status = st;
                r->failed = j;
            }
            r->stop.store(1);
        }
    }
    give_back(s, block);
}

double long_progress(void* context)
{
    const long_round* r = static_cast<const long_round*>(context);
    return static_cast<double>(r->next.load()) / r->s->long_count;
}

void long_halt(void* context)
{
    long_round* r = static_cast<long_round*>(context);
    std::lock_guard<std::mutex> g(r->lock);
    if (r->status == LPSD_STATUS_OK)
        r->status = LPSD_STATUS_INTERRUPTED;
    r->stop.store(1);
}

// The long frequencies over samples [long_done, hi), on the workers.
int run_long(lpsd_stream* s, bool last, round_poll* rp, double poll_seconds, int* failed_out)
{
    // The last round prepares every long frequency, data or not.
    if (s->long_count == 0 || (!last && s->long_done >= s->hi))
        return LPSD_STATUS_OK;
    long_round r;
    r.s = s;
    r.p0 = s->long_done;
    r.p1 = s->hi;
    const long long piece = lpsd_cross_table_piece(&s->view);
    const int workers = std::min(threads_for(s, (r.p1 - r.p0) * s->long_count), s->long_count);
    // Preparing a frequency takes whole pieces; after that a round needs no
    // more than its own length (a small buffer makes many short rounds).
    r.room = s->long_prepared ? std::min(piece, r.p1 - r.p0) : piece;
    const lpsd_pool_job job = {long_work, long_progress, long_halt, &r};
    lpsd_pool_run(workers, &job, poll_round, rp, poll_seconds);
    if (r.status != LPSD_STATUS_OK) {
        if (r.status != LPSD_STATUS_INTERRUPTED && r.failed != INT_MAX)
            *failed_out = r.failed;
        return r.status;
    }
    s->long_done = r.p1;
    s->long_prepared = true;
    return LPSD_STATUS_OK;
}

// Every held segment complete in the buffer, then the long frequencies'
// stretch; then the buffer keeps only what incomplete segments need.
int run_round(lpsd_stream* s, bool last, lpsd_poll_fn poll, void* context, double poll_seconds,
          int* failed)
{
    *failed = -1;
    round_poll rp{poll, context, s, 0};
    int listed = 0;
    for (int p = 0; p < s->held_count; ++p) {
        const int j = s->held_list[p];
        stream_freq& f = s->f[j];
        const long long k1 = complete_by(f, s->hi);
        if (k1 > f.next || (last && !f.seen)) {
            lpsd_cross_span& sp = s->spans[j];
            sp.k0 = f.next;
            sp.k1 = k1;
            sp.totals = f.totals;
            sp.values = f.values;
            rp.round_work += static_cast<double>(k1 - f.next) * static_cast<double>(f.n) *
                             s->in.channels;
            ++listed;
        }
    }
    if (listed > 0) {
        int* list = static_cast<int*>(s->alloc.get(static_cast<std::size_t>(listed), sizeof(int)));
        if (!list)
            return LPSD_STATUS_NO_MEMORY;
        int q = 0;
        for (int p = 0; p < s->held_count; ++p) {
            const int j = s->held_list[p];
            const stream_freq& f = s->f[j];
            const long long k1 = complete_by(f, s->hi);
            if (k1 > f.next || (last && !f.seen))
                list[q++] = j;
        }
        lpsd_cross_input v = s->view;
        v.columns = s->columns;
        v.x = nullptr;
        v.nx = s->hi - s->lo;
        v.threads = threads_for(s, (s->hi - s->lo) * listed);
        const int st = lpsd_cross_run_spans(&v, s->lo, list, listed, s->spans, &s->alloc,
                                            poll_round, &rp, poll_seconds, &s->out, failed);
        if (st == LPSD_STATUS_OK) {
            for (int i = 0; i < listed; ++i) {
                stream_freq& f = s->f[list[i]];
                f.next = s->spans[list[i]].k1;
                f.seen = true;
            }
        }
        s->alloc.put(list);
        if (st != LPSD_STATUS_OK)
            return st;
        s->done_work += rp.round_work;
    }
    rp.round_work = static_cast<double>(s->hi - s->long_done) * s->long_rate;
    const int st = run_long(s, last, &rp, poll_seconds, failed);
    if (st != LPSD_STATUS_OK)
        return st;
    s->done_work += rp.round_work;
    // What the incomplete held segments still need stays.
    long long keep = s->hi;
    for (int p = 0; p < s->held_count; ++p) {
        const stream_freq& f = s->f[s->held_list[p]];
        if (f.next < f.K)
            keep = std::min(keep, f.next * f.hop);
    }
    if (keep > s->lo) {
        const long long left = s->hi - keep;
        for (int c = 0; c < s->in.channels; ++c) {
            double* b = s->buffer + c * s->B;
            std::memmove(b, b + (keep - s->lo), static_cast<std::size_t>(left) * sizeof(double));
        }
        s->lo = keep;
    }
    return LPSD_STATUS_OK;
}

void free_freqs(lpsd_stream* s)
{
    if (!s->f)
        return;
    for (int j = 0; j < s->in.nf; ++j) {
        give_back(s, s->f[j].totals);
        give_back(s, s->f[j].cosine);
    }
    give_back(s, s->f);
    s->f = nullptr;
}

}  // namespace

lpsd_cross_input lpsd_stream_view(const lpsd_stream_input* in)
{
    lpsd_cross_input v{};
    v.nx = 0;
    v.channels = in->channels;
    v.m = in->m;
    v.L = in->L;
    v.nf = in->nf;
    v.fs = in->fs;
    v.request = in->request;
    v.level = in->level;
    v.olap = in->olap;
    v.window = in->window;
    v.order = in->order;
    v.average = in->average;
    v.all_pairs = in->all_pairs;
    v.threads = in->threads;
    v.gaps = in->gaps;
    v.gap_kmin = in->gap_kmin;
    return v;
}

namespace {

long long buffer_of(const lpsd_stream_input* in)
{
    long long B = in->buffer;
    if (B <= 0) {
        // A record that fits the larger buffer is held whole and worked in
        // one round, as in memory; a longer one passes through the smaller
        // buffer, which leaves room for the rounds' scratch within the
        // memory the stream promises.
        const long long C = in->channels;
        B = in->nx <= LPSD_STREAM_WHOLE_DOUBLES / C ? in->nx : LPSD_STREAM_BUFFER_DOUBLES / C;
    }
    B = std::max(1LL, std::min<long long>(B, INT_MAX));
    return std::min(B, std::max(1LL, in->nx));
}

// Segments of up to an eighth of the buffer are taken whole from it: every
// round then gives each of them at least seven segments per window it
// makes, and several of them fit the rounds' scratch at once. Longer ones
// are summed piece by piece. A record the buffer holds whole is one round.
constexpr long long HELD_FRACTION = 8;

bool held_frequency(const lpsd_stream_input* in, long long B, long long n)
{
    return n <= INT_MAX && (HELD_FRACTION * n <= B || in->nx <= B);
}

bool valid(const lpsd_stream_input* in)
{
    return in && in->channels >= 1 && in->channels <= LPSD_MAX_CHANNELS && in->nx >= 0 &&
           in->nx <= LPSD_STREAM_MAX_N && in->nf >= 0 && (in->nf == 0 || (in->m && in->L)) &&
           in->fs > 0.0 && std::isfinite(in->fs) && lpsd_option_valid_olap(in->olap) &&
           lpsd_option_valid_order(in->order) &&
           (in->average == LPSD_AVERAGE_MEAN || in->average == LPSD_AVERAGE_MEDIAN) &&
           (in->gaps == LPSD_GAPS_PROPAGATE || in->gaps == LPSD_GAPS_SKIP) &&
           !std::isnan(in->gap_kmin) && in->buffer >= 0 && (in->window == nullptr || lpsd_window_choice_usable(in->window)) &&
           (in->seg_n == nullptr) == (in->seg_hop == nullptr) &&
           (in->seg_n == nullptr) == (in->seg_K == nullptr) &&
           (in->nf == 0 || in->seg_n == nullptr || (in->seg_n && in->seg_hop && in->seg_K));
}

// Frequency j's geometry: the caller's when it hands one over, held to the
// rule of its L (LPSD_STATUS_BAD_GEOMETRY when it differs), else the rule's.
// LPSD_STATUS_BAD_LENGTH when L rounds to no segment.
int geometry_of(const lpsd_stream_input* in, int j, long long* n, long long* hop, long long* K)
{
    long long rn = 0, rhop = 0, rK = 0;
    if (!lpsd_segment_geometry(in->L[j], in->olap, in->nx, &rn, &rhop, &rK))
        return LPSD_STATUS_BAD_LENGTH;
    if (in->seg_n) {
        if (in->seg_n[j] != rn || in->seg_hop[j] != rhop || in->seg_K[j] != rK)
            return LPSD_STATUS_BAD_GEOMETRY;
        rn = in->seg_n[j];
        rhop = in->seg_hop[j];
        rK = in->seg_K[j];
    }
    *n = rn;
    *hop = rhop;
    *K = rK;
    return LPSD_STATUS_OK;
}

// Doubles of frequency j's own state, in a double: the median's K values
// per slot of a long record are past 64-bit integers.
double state_of(const lpsd_stream_input* in, const lpsd_cross_input* view, long long B,
                long long n, long long hop, long long K)
{
    const double slots = static_cast<double>(lpsd_cross_slots(view));
    double d = static_cast<double>(lpsd_cross_total_slots(view));
    if (in->average == LPSD_AVERAGE_MEDIAN)
        d += static_cast<double>(K) * slots;
    if (!held_frequency(in, B, n)) {
        d += static_cast<double>((n + hop - 1) / hop + 1) * 2.0 * in->channels;
        if (!lpsd_cross_tables_in_pieces(view, n))
            d += 2.0 * static_cast<double>(n);
    }
    return d;
}

// Bytes no machine gives: what a stream's state must stay below even when
// the memory available cannot be told.
constexpr double UNREASONABLE_BYTES = 0x1.0p60;

}  // namespace

long long lpsd_stream_footprint(const lpsd_stream_input* in)
{
    if (!valid(in))
        return -1;
    const lpsd_cross_input view = lpsd_stream_view(in);
    const long long B = buffer_of(in);
    const long long C = in->channels;
    double doubles = static_cast<double>(B) * C;
    // The in-memory driver's scratch over the buffer, the long frequencies'
    // pieces, the per-frequency arrays.
    doubles += static_cast<double>(B) * C / 4 + 4.0 * 1024 * 1024;
    doubles += 3.0 * lpsd_cross_table_piece(&view) * std::min(MAX_WORKERS, usable_cpu_count());
    doubles += 16.0 * in->nf;
    for (int j = 0; j < in->nf; ++j) {
        long long n = 0, hop = 0, K = 0;
        if (geometry_of(in, j, &n, &hop, &K) != LPSD_STATUS_OK)
            continue;
        doubles += state_of(in, &view, B, n, hop, K);
    }
    const double bytes = doubles * sizeof(double);
    return bytes < 9.0e18 ? static_cast<long long>(bytes) : LLONG_MAX;
}

int lpsd_stream_create(const lpsd_stream_input* in, const lpsd_allocator* alloc,
                       lpsd_stream** out, int* failed)
{
    *out = nullptr;
    *failed = -1;
    if (!valid(in) || !alloc)
        return LPSD_STATUS_BAD_INPUT;
    lpsd_stream* s = new (std::nothrow) lpsd_stream{};
    if (!s)
        return LPSD_STATUS_NO_MEMORY;
    s->in = *in;
    s->alloc = *alloc;
    const int nf = in->nf;
    s->m = static_cast<double*>(take_doubles(s, nf));
    s->L = static_cast<double*>(take_doubles(s, nf));
    s->geo = static_cast<double*>(take_doubles(s, 7LL * nf));
    s->f = static_cast<stream_freq*>(alloc->get(static_cast<std::size_t>(nf) + 1, sizeof(stream_freq)));
    s->held_list = static_cast<int*>(alloc->get(static_cast<std::size_t>(nf) + 1, sizeof(int)));
    s->long_list = static_cast<int*>(alloc->get(static_cast<std::size_t>(nf) + 1, sizeof(int)));
    s->spans = static_cast<lpsd_cross_span*>(
        alloc->get(static_cast<std::size_t>(nf) + 1, sizeof(lpsd_cross_span)));
    s->columns = static_cast<const double**>(
        alloc->get(static_cast<std::size_t>(in->channels), sizeof(double*)));
    s->offset = static_cast<double*>(take_doubles(s, in->channels));
    auto fail = [&](int status) {
        lpsd_stream_destroy(s);
        return status;
    };
    if (!s->m || !s->L || !s->geo || !s->f || !s->held_list || !s->long_list || !s->spans ||
        !s->columns || !s->offset)
        return fail(LPSD_STATUS_NO_MEMORY);
    std::copy(in->m, in->m + nf, s->m);
    std::copy(in->L, in->L + nf, s->L);
    s->in.m = s->m;
    s->in.L = s->L;
    s->view = lpsd_stream_view(&s->in);
    if (in->window)
        s->choice = *in->window;
    else if (!lpsd_window_choose(in->request, in->level, &s->choice))
        return fail(LPSD_STATUS_BAD_WINDOW);
    s->proto = s->choice.proto;
    s->id = s->choice.id;
    // The driver runs this selection and the geometry below as they are.
    s->in.window = &s->choice;
    s->in.seg_n = s->in.seg_hop = s->in.seg_K = nullptr;
    s->view.window = &s->choice;
    s->B = buffer_of(in);
    const unsigned long long available = available_memory_bytes();
    s->out.n = s->geo;
    s->out.hop = s->geo + nf;
    s->out.K = s->geo + 2LL * nf;
    s->out.keff = s->geo + 3LL * nf;
    s->out.ws = s->geo + 4LL * nf;
    s->out.ws2 = s->geo + 5LL * nf;
    s->out.sd = s->geo + 6LL * nf;
    s->failed = -1;
    s->total_work = 1.0;
    for (int j = 0; j < nf; ++j) {
        stream_freq& f = s->f[j];
        f = stream_freq{};
        // A segment longer than the record has no whole segment; its window
        // figures are made as in memory (NaN beyond
        // LPSD_NO_SEGMENT_FIGURES_MAX), at the lengths memory takes.
        const int geo = geometry_of(in, j, &f.n, &f.hop, &f.K);
        if (geo != LPSD_STATUS_OK) {
            *failed = j;
            return fail(geo);
        }
        if (f.n > std::max<long long>(in->nx, INT_MAX)) {
            *failed = j;
            return fail(LPSD_STATUS_BAD_LENGTH);
        }
        s->out.n[j] = static_cast<double>(f.n);
        s->out.hop[j] = static_cast<double>(f.hop);
        s->out.K[j] = static_cast<double>(f.K);
        const double bytes = state_of(in, &s->view, s->B, f.n, f.hop, f.K) * sizeof(double);
        if (bytes >= UNREASONABLE_BYTES ||
            (available != SYSTEM_MEMORY_UNKNOWN && bytes > static_cast<double>(available))) {
            *failed = j;
            return fail(LPSD_STATUS_TOO_LARGE);
        }
        f.held = held_frequency(in, s->B, f.n);
        if (f.held)
            s->held_list[s->held_count++] = j;
        else
            s->long_list[s->long_count++] = j;
        s->total_work += work_of(s, f);
        if (!f.held)
            s->long_rate += static_cast<double>(f.n) / static_cast<double>(f.hop) *
                            in->channels;
    }
    lpsd_cross_input counting = s->view;
    counting.nf = std::max(1, nf);
    s->workers = lpsd_cross_thread_count(&counting);
    *out = s;
    return LPSD_STATUS_OK;
}

namespace {

// The buffer and every frequency's state for rounds over the buffer; on
// failure s->failed is the frequency that could not be had (or -1).
int hold_state(lpsd_stream* s)
{
    if (s->holding)
        return LPSD_STATUS_OK;
    const lpsd_stream_input* in = &s->in;
    const int nf = in->nf;
    const long long slots = lpsd_cross_slots(&s->view);
    const unsigned long long available = available_memory_bytes();
    const long long footprint = lpsd_stream_footprint(in);
    if (available != SYSTEM_MEMORY_UNKNOWN && footprint >= 0 &&
        static_cast<unsigned long long>(footprint) > available)
        return LPSD_STATUS_TOO_LARGE;
    for (int j = 0; j < nf; ++j) {
        stream_freq& f = s->f[j];
        long long own = lpsd_cross_total_slots(&s->view) +
                        (in->average == LPSD_AVERAGE_MEDIAN ? f.K * slots : 0);
        if (!f.held) {
            f.R = (f.n + f.hop - 1) / f.hop + 1;
            own += f.R * 2 * in->channels;
        }
        f.totals = static_cast<double*>(take_doubles(s, own));
        if (!f.totals) {
            s->failed = j;
            return LPSD_STATUS_NO_MEMORY;
        }
        f.values = f.totals + lpsd_cross_total_slots(&s->view);
        if (!f.held) {
            f.open = f.values + (in->average == LPSD_AVERAGE_MEDIAN ? f.K * slots : 0);
            if (!lpsd_cross_tables_in_pieces(&s->view, f.n)) {
                f.cosine = static_cast<double*>(take_doubles(s, 2 * f.n));
                if (!f.cosine) {
                    s->failed = j;
                    return LPSD_STATUS_NO_MEMORY;
                }
                f.sine = f.cosine + f.n;
            }
        }
    }
    s->buffer = static_cast<double*>(take_doubles(s, s->B * in->channels));
    if (!s->buffer)
        return LPSD_STATUS_NO_MEMORY;
    for (int c = 0; c < in->channels; ++c)
        s->columns[c] = s->buffer + c * s->B;
    s->holding = true;
    return LPSD_STATUS_OK;
}

// Whether a feed is the whole record at once, channels contiguous, in
// lengths the in-memory driver indexes: then it runs in place. A detrended
// record whose offsets come off (lpsd_offset.h) is read from a copy less
// them, which is no larger than the whole-record buffer of a stream; a
// longer one goes through the buffer instead, where they come off as the
// samples enter (a copy would be more than lpsd_stream_footprint counts).
bool whole_in_place(const lpsd_stream* s, const double* const* columns, long long stride,
                    long long count)
{
    if (s->holding || s->hi != 0 || count != s->in.nx || count <= 0 || count > INT_MAX ||
        stride != 1)
        return false;
    if (count * s->in.channels <= LPSD_STREAM_WHOLE_DOUBLES)
        return true;
    for (int c = 0; c < s->in.channels; ++c)
        if (lpsd_record_offset(s->in.order, columns[c][0]) != 0.0)
            return false;
    return true;
}

// Every frequency whole on the caller's arrays; the averages wait in
// s->whole for lpsd_stream_finish.
int run_in_place(lpsd_stream* s, const double* const* columns, lpsd_poll_fn poll, void* context,
                 double poll_seconds)
{
    const long long cells = lpsd_cross_slots(&s->view) * s->in.nf;
    s->whole = static_cast<double*>(take_doubles(s, (s->in.all_pairs ? 2 : 1) * cells));
    if (!s->whole)
        return LPSD_STATUS_NO_MEMORY;
    lpsd_cross_input v = s->view;
    v.x = columns[0];
    v.columns = columns;
    v.nx = s->in.nx;
    v.geometry_given = 1;
    lpsd_cross_output o = s->out;
    o.S_re = s->whole;
    o.S_im = s->in.all_pairs ? s->whole + cells : nullptr;
    const int st = lpsd_cross_run(&v, &s->alloc, poll, context, poll_seconds, &o, &s->failed);
    if (st != LPSD_STATUS_OK)
        return st;
    s->hi = s->in.nx;
    s->lo = s->in.nx;
    s->in_place = true;
    s->done_work = s->total_work;
    return LPSD_STATUS_OK;
}

}  // namespace

int lpsd_stream_feed(lpsd_stream* s, const double* const* columns, long long stride,
                     long long count, lpsd_poll_fn poll, void* context, double poll_seconds)
{
    if (!s || s->broken || s->finished)
        return LPSD_STATUS_CLOSED;
    if (count < 0 || (count > 0 && (stride < 1 || !columns))) {
        s->broken = true;
        return LPSD_STATUS_BAD_INPUT;
    }
    if (count > s->in.nx - s->hi) {
        s->broken = true;
        return LPSD_STATUS_OVERFED;
    }
    if (count == 0)
        return LPSD_STATUS_OK;
    s->failed = -1;
    if (whole_in_place(s, columns, stride, count)) {
        const int st = run_in_place(s, columns, poll, context, poll_seconds);
        if (st != LPSD_STATUS_OK)
            s->broken = true;
        return st;
    }
    const int held = hold_state(s);
    if (held != LPSD_STATUS_OK) {
        s->broken = true;
        return held;
    }
    const int C = s->in.channels;
    long long at = 0;
    while (at < count) {
        if (s->hi - s->lo == s->B) {
            const int st = run_round(s, false, poll, context, poll_seconds, &s->failed);
            if (st != LPSD_STATUS_OK) {
                s->broken = true;
                return st;
            }
            if (s->hi - s->lo == s->B) {
                // Nothing could be let go: cannot happen with held
                // segments of at most an eighth of the buffer.
                s->broken = true;
                return LPSD_STATUS_BAD_INPUT;
            }
        }
        const long long take = std::min(count - at, s->B - (s->hi - s->lo));
        if (s->hi == 0)
            for (int c = 0; c < C; ++c)
                s->offset[c] = lpsd_record_offset(s->in.order, columns[c][0]);
        for (int c = 0; c < C; ++c) {
            double* d = s->buffer + c * s->B + (s->hi - s->lo);
            const double* x = columns[c] + at * stride;
            if (s->offset[c] != 0.0) {
                lpsd_offset_copy(x, stride, take, s->offset[c], d);
            } else if (stride == 1) {
                std::memcpy(d, x, static_cast<std::size_t>(take) * sizeof(double));
            } else {
                for (long long i = 0; i < take; ++i)
                    d[i] = x[i * stride];
            }
        }
        s->hi += take;
        at += take;
    }
    return LPSD_STATUS_OK;
}

int lpsd_stream_failed(const lpsd_stream* s)
{
    return s ? s->failed : -1;
}

long long lpsd_stream_fed(const lpsd_stream* s)
{
    return s ? s->hi : 0;
}

double lpsd_stream_done(const lpsd_stream* s)
{
    if (!s || !(s->total_work > 0.0))
        return 0.0;
    return std::min(1.0, s->done_work / s->total_work);
}

namespace {

// Frequency j's geometry and window figures, as the stream worked them
// out, into the caller's output.
void copy_figures(const lpsd_stream* s, int j, lpsd_cross_output* out)
{
    out->n[j] = s->out.n[j];
    out->hop[j] = s->out.hop[j];
    out->K[j] = s->out.K[j];
    out->keff[j] = s->out.keff[j];
    out->ws[j] = s->out.ws[j];
    out->ws2[j] = s->out.ws2[j];
    out->sd[j] = s->out.sd[j];
}

}  // namespace

int lpsd_stream_finish(lpsd_stream* s, lpsd_poll_fn poll, void* context, double poll_seconds,
                       lpsd_cross_output* out, int* failed)
{
    *failed = -1;
    if (!s || s->broken || s->finished)
        return LPSD_STATUS_CLOSED;
    if (!out || (s->in.all_pairs && !out->S_im)) {
        s->broken = true;
        return LPSD_STATUS_BAD_INPUT;
    }
    if (s->hi != s->in.nx) {
        s->broken = true;
        return LPSD_STATUS_UNDERFED;
    }
    const int nf = s->in.nf;
    if (s->in_place) {
        const long long cells = lpsd_cross_slots(&s->view) * nf;
        for (int j = 0; j < nf; ++j)
            copy_figures(s, j, out);
        std::copy(s->whole, s->whole + cells, out->S_re);
        if (s->in.all_pairs)
            std::copy(s->whole + cells, s->whole + 2 * cells, out->S_im);
        s->finished = true;
        return LPSD_STATUS_OK;
    }
    int st = hold_state(s);
    if (st != LPSD_STATUS_OK)
        *failed = s->failed;
    else
        st = run_round(s, true, poll, context, poll_seconds, failed);
    if (st != LPSD_STATUS_OK) {
        s->broken = true;
        return st;
    }
    for (int j = 0; j < nf; ++j) {
        copy_figures(s, j, out);
        lpsd_cross_store(&s->view, j, s->f[j].K, s->f[j].totals, s->f[j].values, out);
    }
    s->finished = true;
    return LPSD_STATUS_OK;
}

int lpsd_stream_whole(const lpsd_stream_input* in, const double* const* columns,
                      const lpsd_allocator* alloc, lpsd_poll_fn poll, void* context,
                      double poll_seconds, lpsd_cross_output* out, int* failed)
{
    *failed = -1;
    // Refused before the work, not after it at the finish.
    if (!in || !out || (in->all_pairs && !out->S_im) || (in->nx > 0 && !columns))
        return LPSD_STATUS_BAD_INPUT;
    lpsd_stream* s = nullptr;
    int st = lpsd_stream_create(in, alloc, &s, failed);
    if (st != LPSD_STATUS_OK)
        return st;
    st = lpsd_stream_feed(s, columns, 1, in->nx, poll, context, poll_seconds);
    if (st != LPSD_STATUS_OK)
        *failed = lpsd_stream_failed(s);
    else
        st = lpsd_stream_finish(s, poll, context, poll_seconds, out, failed);
    lpsd_stream_destroy(s);
    return st;
}

void lpsd_stream_destroy(lpsd_stream* s)
{
    if (!s)
        return;
    free_freqs(s);
    give_back(s, s->m);
    give_back(s, s->L);
    give_back(s, s->geo);
    give_back(s, s->held_list);
    give_back(s, s->long_list);
    give_back(s, s->spans);
    give_back(s, s->columns);
    give_back(s, s->offset);
    give_back(s, s->buffer);
    give_back(s, s->whole);
    delete s;
}
