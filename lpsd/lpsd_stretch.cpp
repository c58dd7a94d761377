/*
 * Cuts a record into equal stretches and runs one stream estimator per stretch, then forms
 * statistics over the results. Seconds are first turned into a layout in samples; a stretcher
 * created for it takes the record in chunks, in order, and calls the sink as soon as a stretch
 * completes. Where stretches overlap, the samples pass through a held buffer and each stretch is
 * run from there; otherwise they go straight into one open stream, and gap samples are skipped.
 * All stretches write into the same result arrays, so a sink has to take what it needs before it
 * returns. Any failure or stop closes the run, leaving only destroy.
 */
#include "lpsd/lpsd_stretch.h"

#include "lpsd/lpsd_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Seconds at fs as a whole number of samples, or -1 when it rounds to
// none or beyond what a record holds.
long long samples_of(double seconds, double fs)
{
    // Halves round up: 2.5 samples become 3, and 0.5 becomes 1, so a product just under one sample
    // can still be accepted.
    const double v = std::floor(seconds * fs + 0.5);
    // Written as a negated comparison so that a NaN product is refused too. The range test has to
    // precede the cast, since converting a double that does not fit a long long is undefined.
    if (!(v >= 1.0) || v > static_cast<double>(LPSD_STREAM_MAX_N))
        return -1;
    return static_cast<long long>(v);
}

// The whole-record feed of the in-memory driver takes int counts.
constexpr long long whole_most = 2147483647LL;

// Pieces a held stretch longer than the in-memory driver's counts is fed in.
constexpr long long held_piece = 1LL << 24;

}  // namespace

// Checks run from the values themselves to the sample counts to the fit in the record, so the
// message names the first thing wrong. On a refusal `out` is left untouched and only `text` is
// written.
int lpsd_stretch_layout_of(double stretch_seconds, bool has_step, double step_seconds, double fs,
                           long long N, const char* stretch_name, const char* step_name,
                           lpsd_stretch_layout* out, char* text, std::size_t room)
{
    // !(x > 0) catches NaN as well as zero and negatives. The step is examined only when has_step
    // is set, so its value is otherwise free.
    if (!(fs > 0) || !std::isfinite(fs) || !(stretch_seconds > 0) ||
        !std::isfinite(stretch_seconds) ||
        (has_step && (!(step_seconds > 0) || !std::isfinite(step_seconds))) || N < 0) {
        std::snprintf(text, room, "%s and %s must be positive finite numbers of seconds",
                      stretch_name, step_name);
        return LPSD_STATUS_BAD_VALUE;
    }
    const long long S = samples_of(stretch_seconds, fs);
    if (S < 1) {
        // samples_of fails at just two ends, a product below half a sample or one beyond the
        // record limit, so testing the product against 1 is enough to pick the wording.
        std::snprintf(text, room, "%s of %g s is %s one sample at fs = %g", stretch_name,
                      stretch_seconds, stretch_seconds * fs < 1 ? "less than" : "far more than",
                      fs);
        return LPSD_STATUS_BAD_VALUE;
    }
    // Without a step of its own the layout takes T = S, which puts the stretches side by side.
    const long long T = has_step ? samples_of(step_seconds, fs) : S;
    if (T < 1) {
        std::snprintf(text, room, "%s of %g s is %s one sample at fs = %g", step_name,
                      step_seconds, step_seconds * fs < 1 ? "less than" : "far more than", fs);
        return LPSD_STATUS_BAD_VALUE;
    }
    if (S > N) {
        std::snprintf(text, room,
                      "%s of %g s (%lld samples) is longer than the record (%lld samples, "
                      "%g s at fs = %g)",
                      stretch_name, stretch_seconds, S, N, static_cast<double>(N) / fs, fs);
        return LPSD_STATUS_BAD_VALUE;
    }
    out->stretch = S;
    out->step = T;
    // Integer division counts the further starts that still leave room for a whole stretch. With N
    // = 1000, S = 300 and T = 200, 700 / 200 + 1 gives 4 stretches starting at 0, 200, 400 and
    // 600; the last ends at 900 and 100 samples are dropped. S <= N was checked above, so the
    // count is at least 1.
    out->count = (N - S) / T + 1;
    out->dropped = N - ((out->count - 1) * T + S);
    return LPSD_STATUS_OK;
}

void lpsd_stretch_plan_refusal(const char* stretch_name, double stretch_seconds,
                               long long stretch, const char* why, char* text, std::size_t room)
{
    // The plan's message may already carry the "### " frame; it is stripped here so that the mark
    // does not land in the middle of the sentence.
    if (why && std::strncmp(why, "### ", 4) == 0)
        why += 4;
    std::snprintf(text, room, "%s of %g s (%lld samples) is shorter than the plan allows: %s",
                  stretch_name, stretch_seconds, stretch, why ? why : "no plan");
}

// ---- the run -------------------------------------------------------------

struct lpsd_stretcher {
    // A shallow copy: the arrays its stream input points to (m, L and, when given, the window and
    // segment geometry) are read again for every stretch's stream, so they must stay valid and
    // unchanged for as long as the stretcher runs.
    lpsd_stretch_input in;
    lpsd_allocator alloc;
    long long S = 0;       // stretch samples
    long long count = 0;   // stretches in the record
    // Moves on only after a feed call has succeeded in full; during a call the position is this
    // plus a local offset.
    long long fed = 0;     // record samples fed
    // Doubles as the index of the next stretch to complete, so done * step is that stretch's first
    // sample.
    long long done = 0;    // stretches handed to the sink
    bool failed = false;
    // The frequency that the failing feed call reports, or -1 when the failure belongs to no
    // frequency, as when the sink stops the run.
    int failed_at = -1;
    // Stretches side by side or apart: the open stretch's stream.
    lpsd_stream* open = nullptr;
    // Overlapping stretches: the held samples, channel c at held + c S,
    // holding record samples held_from .. held_from + held_len - 1.
    double* held = nullptr;
    long long held_from = 0;
    // Between 0 and S. It reaches S only just before a run and falls back to S - step after it.
    long long held_len = 0;
    // One stretch's results, handed to the sink.
    double* cols = nullptr;
    // Its pointers all lead into `cols`, set once at creation and reused for every stretch.
    lpsd_cross_output out{};
};

namespace {

// Cells in one of the two matrix parts: with 3 channels and 100 frequencies, 900 for the full
// matrix and 300 for auto powers only.
long long result_cells(const lpsd_stream_input* in)
{
    const long long C = in->channels;
    return (in->all_pairs ? C * C : C) * static_cast<long long>(in->nf);
}

// Decides whether the held buffer is allocated, which feed routine runs and what the footprint
// counts, so these agree. A step equal to the stretch counts as apart and needs no buffer.
bool overlapping(const lpsd_stretch_input* in) { return in->step < in->stream.nx; }

// The stretch is counted before the sink is called, so `done` includes it even if the sink asks to
// stop. A null sink is allowed and simply discards the results.
int hand_over(lpsd_stretcher* s)
{
    const long long k = s->done;
    ++s->done;
    if (s->in.sink && s->in.sink(s->in.sink_context, k, k * s->in.step, &s->out) != 0)
        return LPSD_STATUS_INTERRUPTED;
    return LPSD_STATUS_OK;
}

// Records the failure and passes the status through, so callers can return it in one step. From
// then on feed and finish answer LPSD_STATUS_CLOSED.
int fail(lpsd_stretcher* s, int st, int at)
{
    s->failed = true;
    s->failed_at = at;
    return st;
}

// The held stretch run as a record of its own.
int run_held(lpsd_stretcher* s, lpsd_poll_fn poll, void* context, double poll_seconds)
{
    const int C = s->in.stream.channels;
    const double* col[LPSD_MAX_CHANNELS];
    for (int c = 0; c < C; ++c)
        col[c] = s->held + static_cast<long long>(c) * s->S;
    int failed = -1;
    int st;
    // Up to 2^31 - 1 samples the held arrays are read in place by a single whole feed. Longer
    // stretches go through an ordinary stream in pieces of 2^24 samples, which gives the same
    // results whatever the piece size.
    if (s->S <= whole_most) {
        st = lpsd_stream_whole(&s->in.stream, col, &s->alloc, poll, context, poll_seconds,
                               &s->out, &failed);
    } else {
        lpsd_stream* one = nullptr;
        st = lpsd_stream_create(&s->in.stream, &s->alloc, &one, &failed);
        for (long long at = 0; st == LPSD_STATUS_OK && at < s->S; at += held_piece) {
            const double* piece[LPSD_MAX_CHANNELS];
            for (int c = 0; c < C; ++c)
                piece[c] = col[c] + at;
            st = lpsd_stream_feed(one, piece, 1, std::min(held_piece, s->S - at), poll, context,
                                  poll_seconds);
            // The frequency has to be read from the stream before it is destroyed below.
            if (st != LPSD_STATUS_OK)
                failed = lpsd_stream_failed(one);
        }
        if (st == LPSD_STATUS_OK)
            st = lpsd_stream_finish(one, poll, context, poll_seconds, &s->out, &failed);
        // Reached on every path, including a failed create, which leaves `one` null.
        lpsd_stream_destroy(one);
    }
    if (st != LPSD_STATUS_OK)
        return fail(s, st, failed);
    return hand_over(s);
}

int feed_overlapping(lpsd_stretcher* s, const double* const* columns, long long stride,
                     long long count, lpsd_poll_fn poll, void* context, double poll_seconds)
{
    const int C = s->in.stream.channels;
    const long long T = s->in.step;
    long long i = 0;
    // Once the last whole stretch is done the loop ends, and the samples after it are accepted but
    // not stored.
    while (i < count && s->done < s->count) {
        // The held samples always begin at the next stretch's start and
        // end just before the sample at hand: the data arrive in order.
        const long long take = std::min(count - i, s->S - s->held_len);
        // Takes no more than completes the current stretch. With S = 100 and a step of 25, the
        // first run waits for 100 samples and each later one for 25 more.
        for (int c = 0; c < C; ++c) {
            double* to = s->held + static_cast<long long>(c) * s->S + s->held_len;
            const double* from = columns[c] + i * stride;
            if (stride == 1)
                std::memcpy(to, from, static_cast<std::size_t>(take) * sizeof(double));
            else
                for (long long t = 0; t < take; ++t)
                    to[t] = from[t * stride];
        }
        s->held_len += take;
        i += take;
        // A stretch still short here means the chunk is used up; what is held waits for the next
        // call.
        if (s->held_len < s->S)
            break;
        const int st = run_held(s, poll, context, poll_seconds);
        if (st != LPSD_STATUS_OK)
            return st;
        // Keep what the next stretch shares with this one.
        const long long keep = s->S - T;
        for (int c = 0; c < C; ++c) {
            double* base = s->held + static_cast<long long>(c) * s->S;
            // memmove rather than memcpy, because source and target overlap whenever more than T
            // samples are kept. With S = 100 and T = 25, samples 25 .. 99 move to 0 .. 74.
            std::memmove(base, base + T, static_cast<std::size_t>(keep) * sizeof(double));
        }
        s->held_len = keep;
        s->held_from += T;
    }
    return LPSD_STATUS_OK;
}

// Feeds the caller's samples to the open stream without storing them here. The stream stays open
// across calls, so a stretch may arrive in any number of chunks.
int feed_apart(lpsd_stretcher* s, const double* const* columns, long long stride,
               long long count, lpsd_poll_fn poll, void* context, double poll_seconds)
{
    const int C = s->in.stream.channels;
    const long long T = s->in.step;
    long long i = 0;
    while (i < count && s->done < s->count) {
        // Record index of the sample at hand; `fed` still holds its value from before this call.
        const long long at = s->fed + i;
        const long long start = s->done * T;
        // With S = 100 and T = 150, samples 100 .. 149 belong to no stretch and are passed over
        // before stretch 1 begins at 150. For T = S this never applies.
        if (at < start) {  // a gap between stretches
            i += std::min(count - i, start - at);
            continue;
        }
        int failed = -1;
        int st = LPSD_STATUS_OK;
        // Opened only when a stretch's first sample is at hand, so at most one stream exists at a
        // time and none during a gap.
        if (!s->open) {
            st = lpsd_stream_create(&s->in.stream, &s->alloc, &s->open, &failed);
            if (st != LPSD_STATUS_OK)
                return fail(s, st, failed);
        }
        // Stops at the stretch's end, since the stream was made for exactly S samples; the rest of
        // the chunk goes round the loop again.
        const long long take = std::min(count - i, start + s->S - at);
        const double* piece[LPSD_MAX_CHANNELS];
        for (int c = 0; c < C; ++c)
            piece[c] = columns[c] + i * stride;
        st = lpsd_stream_feed(s->open, piece, stride, take, poll, context, poll_seconds);
        // The stream is left open after a failed feed and is released by lpsd_stretcher_destroy.
        if (st != LPSD_STATUS_OK)
            return fail(s, st, lpsd_stream_failed(s->open));
        i += take;
        if (at + take < start + s->S)
            break;
        st = lpsd_stream_finish(s->open, poll, context, poll_seconds, &s->out, &failed);
        // Destroyed before the status is looked at, and the pointer cleared, so a failed finish
        // cannot lead to a second release and the next stretch starts with a fresh stream.
        lpsd_stream_destroy(s->open);
        s->open = nullptr;
        if (st != LPSD_STATUS_OK)
            return fail(s, st, failed);
        st = hand_over(s);
        if (st != LPSD_STATUS_OK)
            return fail(s, st, -1);
    }
    return LPSD_STATUS_OK;
}

}  // namespace

int lpsd_stretcher_create(const lpsd_stretch_input* in, const lpsd_allocator* alloc,
                          lpsd_stretcher** s, int* failed)
{
    if (s)
        *s = nullptr;
    if (failed)
        *failed = -1;
    if (!in || !alloc || !s || in->step < 1 || in->stream.nx < 1 ||
        in->record < in->stream.nx || in->record > LPSD_STREAM_MAX_N ||
        in->stream.channels < 1 || in->stream.channels > LPSD_MAX_CHANNELS || in->stream.nf < 0)
        return LPSD_STATUS_BAD_INPUT;
    // The stream's own checks, once, on a stream that is dropped at once.
    lpsd_stream* probe = nullptr;
    int at = -1;
    const int st = lpsd_stream_create(&in->stream, alloc, &probe, &at);
    // The probe's memory is given back before the run's own arrays are requested, so the two are
    // not held together.
    lpsd_stream_destroy(probe);
    if (st != LPSD_STATUS_OK) {
        if (failed)
            *failed = at;
        return st;
    }
    void* mem = alloc->get(1, sizeof(lpsd_stretcher));
    if (!mem)
        return LPSD_STATUS_NO_MEMORY;
    // Placement new is needed for the member initialisers to run; they make the pointers null, on
    // which the cleanup after a failed allocation relies.
    lpsd_stretcher* r = new (mem) lpsd_stretcher;
    r->in = *in;
    r->alloc = *alloc;
    r->S = in->stream.nx;
    r->count = (in->record - r->S) / in->step + 1;
    const long long nf = in->stream.nf;
    const long long cells = result_cells(&in->stream);
    // Seven arrays of one value per frequency, then the real and imaginary matrix parts.
    // lpsd_stretcher_footprint repeats this sum and has to change with it.
    const long long total = 7 * nf + 2 * cells;
    // At least one double is requested, so that nf = 0 is not a request for zero elements.
    r->cols = static_cast<double*>(alloc->get(static_cast<std::size_t>(std::max(1LL, total)),
                                              sizeof(double)));
    if (overlapping(in))
        r->held = static_cast<double*>(alloc->get(
            static_cast<std::size_t>(r->S) * static_cast<std::size_t>(in->stream.channels),
            sizeof(double)));
    if (!r->cols || (overlapping(in) && !r->held)) {
        lpsd_stretcher_destroy(r);
        return LPSD_STATUS_NO_MEMORY;
    }
    double* p = r->cols;
    double** per[] = {&r->out.n,  &r->out.hop, &r->out.K, &r->out.keff,
                      &r->out.ws, &r->out.ws2, &r->out.sd};
    // Lays the arrays end to end in one block: with nf = 10 they start at 0, 10, .. 60, S_re at 70
    // and S_im at 70 + cells.
    for (double** q : per) {
        *q = p;
        p += nf;
    }
    r->out.S_re = p;
    r->out.S_im = p + cells;
    *s = r;
    return LPSD_STATUS_OK;
}

int lpsd_stretcher_feed(lpsd_stretcher* s, const double* const* columns, long long stride,
                        long long count, lpsd_poll_fn poll, void* context, double poll_seconds,
                        int* failed)
{
    if (failed)
        *failed = -1;
    if (!s)
        return LPSD_STATUS_BAD_INPUT;
    if (s->failed)
        return LPSD_STATUS_CLOSED;
    // A refused feed leaves the run failed, as the stream's does: the
    // samples it held are no longer the record's.
    if (count < 0 || stride < 1 || (count > 0 && !columns))
        return fail(s, LPSD_STATUS_BAD_INPUT, -1);
    // Compared with what remains rather than as fed + count, which could overflow for a huge
    // count.
    if (count > s->in.record - s->fed)
        return fail(s, LPSD_STATUS_OVERFED, -1);
    const int st = overlapping(&s->in)
                       ? feed_overlapping(s, columns, stride, count, poll, context, poll_seconds)
                       : feed_apart(s, columns, stride, count, poll, context, poll_seconds);
    if (st != LPSD_STATUS_OK) {
        // A stop by the sink in the overlapping path comes back without passing through fail(), so
        // the run is closed here for both paths.
        s->failed = true;
        if (failed)
            *failed = s->failed_at;
        return st;
    }
    // Added last because feed_apart works out record positions from the old value plus its own
    // offset.
    s->fed += count;
    return LPSD_STATUS_OK;
}

long long lpsd_stretcher_fed(const lpsd_stretcher* s) { return s ? s->fed : 0; }
long long lpsd_stretcher_done(const lpsd_stretcher* s) { return s ? s->done : 0; }

// Does no estimating: the last stretch was already run by the feed that completed it. It only
// confirms that the record was fed to its end, dropped samples included, and may be called again
// after more data.
int lpsd_stretcher_finish(lpsd_stretcher* s)
{
    if (!s)
        return LPSD_STATUS_BAD_INPUT;
    if (s->failed)
        return LPSD_STATUS_CLOSED;
    if (s->fed < s->in.record || s->done < s->count)
        return LPSD_STATUS_UNDERFED;
    return LPSD_STATUS_OK;
}

void lpsd_stretcher_destroy(lpsd_stretcher* s)
{
    if (!s)
        return;
    lpsd_stream_destroy(s->open);
    // The allocator is copied out first because it lives inside the object that it is about to
    // free.
    const lpsd_allocator a = s->alloc;
    a.put(s->held);
    a.put(s->cols);
    // Created by placement new, so the destructor is called by hand before the memory goes back.
    s->~lpsd_stretcher();
    a.put(s);
}

long long lpsd_stretcher_footprint(const lpsd_stretch_input* in)
{
    if (!in)
        return 0;
    const long long nf = in->stream.nf;
    long long bytes = lpsd_stream_footprint(&in->stream) +
                      (7 * nf + 2 * result_cells(&in->stream)) * 8;
    if (overlapping(in))
        bytes += in->stream.nx * in->stream.channels * 8;
    return bytes;
}

// ---- results and statistics ------------------------------------------------

bool lpsd_stretch_form(const lpsd_cross_input* view, const lpsd_cross_output* out, double fs,
                       int scaling, long long k, long long start, lpsd_stretch_rows* rows)
{
    const long long nf = view->nf;
    const long long cells = nf * lpsd_cross_slots(view);
    // Moves a base pointer to block k, leaving null as null so that arrays the caller does not
    // keep stay skipped.
    auto at = [k](double* base, long long size) { return base ? base + k * size : nullptr; };
    // Works on a copy: the caller's pointers keep pointing at block 0 and the same `rows` serves
    // every k.
    lpsd_spectra r = rows->spectra;
    r.enbw = at(r.enbw, nf);
    double** per_cell[] = {&r.P_re, &r.P_im,  &r.Pxx_re, &r.Pxx_im, &r.asd, &r.sd,
                           &r.coh,  &r.coh_sd, &r.H_re,  &r.H_im,   &r.H_sd, &r.H_sd_mag};
    for (double** q : per_cell)
        *q = at(*q, cells);
    // Formed before the rest, so a refusal leaves the start, K, keff and sd rows of this stretch
    // unwritten.
    if (!lpsd_spectra_form(view, out, fs, scaling, &r))
        return false;
    if (rows->start)
        rows->start[k] = static_cast<double>(start) / fs;
    double* per_freq[] = {rows->K, rows->keff, rows->sd};
    const double* from[] = {out->K, out->keff, out->sd};
    for (int t = 0; t < 3; ++t)
        if (per_freq[t] && nf > 0)
            std::memcpy(per_freq[t] + k * nf, from[t], static_cast<std::size_t>(nf) * 8);
    return true;
}

bool lpsd_stretch_percentiles(const double* v, long long count, long long width, const double* q,
                              int nq, double* p, double* scratch)
{
    // All percentiles are checked before any output, and the negated range test turns NaN away as
    // well.
    for (int t = 0; t < nq; ++t)
        if (!(q[t] >= 0.0 && q[t] <= 100.0))
            return false;
    if (count < 1)
        return false;
    for (long long i = 0; i < width; ++i) {
        bool nan = false;
        for (long long k = 0; k < count; ++k) {
            scratch[k] = v[k * width + i];
            nan = nan || std::isnan(scratch[k]);
        }
        // NaN breaks the ordering std::sort requires, so a column holding one is not sorted and
        // gets NaN for every percentile.
        if (!nan)
            std::sort(scratch, scratch + count);
        for (int t = 0; t < nq; ++t) {
            if (nan) {
                p[t * width + i] = std::nan("");
                continue;
            }
            // As numpy.percentile's linear method: the index (n - 1) q,
            // q = q% / 100, and its lerp from the nearer end.
            const double h = static_cast<double>(count - 1) * (q[t] / 100.0);
            const double lo = std::floor(h);
            // Both indices are held to the last value: at 100 % a and b coincide and the fraction
            // is 0, and with a single stretch every percentile is that value.
            const long long a = std::min(static_cast<long long>(lo), count - 1);
            const long long b = std::min(a + 1, count - 1);
            const double g = h - lo;
            const double x0 = scratch[a], x1 = scratch[b];
            const double d = x1 - x0;
            // For 5 stretches at 95 %, h = 3.8, so a = 3, b = 4 and g = 0.8, giving x1 - d * 0.2.
            p[t * width + i] = g >= 0.5 ? x1 - d * (1.0 - g) : x0 + d * g;
        }
    }
    return true;
}

void lpsd_stretch_above(const double* v, long long count, long long width, double level,
                        double* f)
{
    for (long long i = 0; i < width; ++i) {
        long long n = 0;
        for (long long k = 0; k < count; ++k)
            n += v[k * width + i] > level ? 1 : 0;
        // NaN values still count in the divisor: of 4 stretches with one above and one NaN the
        // result is 0.25. With no stretches there is no fraction, hence NaN.
        f[i] = count > 0 ? static_cast<double>(n) / static_cast<double>(count) : std::nan("");
    }
}
