// Spectra over time: every stretch's results bit for bit the in-memory
// driver's on that slice alone, whatever the chunks, for stretches side by
// side, overlapping and apart; the layout and its refusals; the statistics
// over stretches against plain figures.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_stretch.h"
#include "tests/lpsd/lpsd_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Feeds one synthetic record to the stretcher in chunks and checks that each stretch it hands over
// equals a separate run of the in-memory driver. plan_for builds a plan for the stretch length,
// stretch_input ties that plan and a Seen record to the stretcher, and collect copies each result
// into Seen during the feed calls. slice_run then recomputes each collected stretch from the same
// settings, so the plan has to stay alive until the last comparison. A second test drives the run
// into its stopped, underfed and overfed states. The last two call the layout, option and
// statistics functions directly, with hand-worked figures.
void* get(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void put(void* p) { std::free(p); }
// Zeroed memory from calloc, released with free; both the stretcher and the oracle are given this
// same allocator.
const lpsd_allocator heap = {get, put};

// N is the record length in samples, C the channel count, S the stretch length and T the distance
// between stretch starts. T equal to S puts stretches side by side, a smaller T overlaps them and
// a larger one leaves gaps.
struct StretchCase {
    const char* what;
    int N;
    int C;
    long long S;
    long long T;
    double olap;
    int order;
    int average;
    // The third case sets 300 against a stretch of 1000 samples, so the buffer asked for is
    // shorter than the stretch.
    long long buffer;       // the stretch's stream buffer (0: default)
    long long chunk;        // samples per feed
    bool interleaved;       // stride C rather than columns
};

// By (N - S) / T + 1 in whole numbers these give 4, 8, 3, 1 and 101 stretches. The tails left over
// are 200, 0, 600, 0 and 0 samples.
const StretchCase cases[] = {
    {"side by side, a partial stretch dropped", 5000, 1, 1200, 1200, 0.0, LPSD_DETREND_NONE,
     LPSD_AVERAGE_MEAN, 0, 333, false},
    {"overlapping, median, pairs", 5000, 2, 1500, 500, 0.5, LPSD_DETREND_NONE,
     LPSD_AVERAGE_MEDIAN, 0, 777, false},
    {"apart, detrended, stream in pieces", 5000, 2, 1000, 1700, 0.25, 1, LPSD_AVERAGE_MEAN,
     300, 97, true},
    {"one stretch, the whole record at once", 4000, 1, 4000, 1, 0.0, 0, LPSD_AVERAGE_MEAN, 0,
     4000, false},
    {"overlapping by all but one sample", 1300, 3, 1200, 1, 0.0, 2, LPSD_AVERAGE_MEAN, 0, 64,
     true},
};

// Owns the arrays that an lpsd_cross_output only points into, so results can be kept and compared
// after a run.
struct Out {
    std::vector<double> n, hop, K, keff, ws, ws2, sd, Sre, Sim;
    // Sizes the arrays and returns pointers into them; the pointers hold only while this Out lives
    // and its vectors are not resized. Each array gets at least one element, even for a count of
    // zero, and starts at -7.0, so a value that was never written stands out in a comparison.
    lpsd_cross_output view(int nf, long long cells)
    {
        for (auto* v : {&n, &hop, &K, &keff, &ws, &ws2, &sd})
            v->assign(std::max(1, nf), -7.0);
        Sre.assign(static_cast<size_t>(std::max(1LL, cells)), -7.0);
        Sim.assign(static_cast<size_t>(std::max(1LL, cells)), -7.0);
        return {n.data(), hop.data(), K.data(), keff.data(), ws.data(),
                ws2.data(), sd.data(), Sre.data(), Sim.data()};
    }
};

// What the sink saw of each stretch.
struct Seen {
    // The sink is not told the array sizes, so the test must set nf and cells before the first
    // feed; collect copies exactly that many values.
    int nf = 0;
    long long cells = 0;
    std::vector<long long> k, start;
    std::vector<Out> out;
    // Number of stretches to accept before asking for a stop: 1 lets the first pass and stops at
    // the second. Negative never stops.
    int stop_after = -1;
};

// The stretcher's sink. It copies everything it is shown, so the later checks do not depend on how
// long the arrays behind o stay valid. A nonzero return asks the run to stop, and the stretch that
// triggers it is still recorded.
int collect(void* context, long long k, long long start, const lpsd_cross_output* o)
{
    Seen* s = static_cast<Seen*>(context);
    s->k.push_back(k);
    s->start.push_back(start);
    Out copy;
    copy.view(s->nf, s->cells);
    const double* from[] = {o->n, o->hop, o->K, o->keff, o->ws, o->ws2, o->sd};
    std::vector<double>* to[] = {&copy.n, &copy.hop, &copy.K, &copy.keff,
                                 &copy.ws, &copy.ws2, &copy.sd};
    for (int t = 0; t < 7; ++t)
        std::copy(from[t], from[t] + s->nf, to[t]->begin());
    std::copy(o->S_re, o->S_re + s->cells, copy.Sre.begin());
    // S_im may be null; the copy then keeps its -7.0 fill.
    if (o->S_im && s->cells > 0)
        std::copy(o->S_im, o->S_im + s->cells, copy.Sim.begin());
    s->out.push_back(std::move(copy));
    return s->stop_after >= 0 && static_cast<int>(s->k.size()) > s->stop_after ? 1 : 0;
}

// A plan for S samples at fs = 2.
void plan_for(long long S, lpsd_plan_record* p)
{
    lpsd_plan_options o = lpsd_plan_defaults(static_cast<double>(S), 2.0);
    o.Jdes = 40;
    o.Kdes = 10;
    ASSERT_EQ(lpsd_plan_make(&o, p, std::calloc, std::free), LPSD_STATUS_OK) << p->error.text;
}

// The result borrows m, L and the window from p and keeps the address of seen, so both must
// outlive every use of it. The stream's nx is the length of one stretch, while the whole record's
// length goes in record.
lpsd_stretch_input stretch_input(const StretchCase& k, const lpsd_plan_record& p, Seen* seen)
{
    lpsd_stretch_input in = {};
    lpsd_stream_input& s = in.stream;
    s.nx = k.S;
    s.channels = k.C;
    s.m = p.col.m;
    s.L = p.col.L;
    s.nf = p.J;
    s.fs = 1.0;
    s.window = &p.window_choice;
    s.olap = k.olap;
    s.order = k.order;
    s.average = k.average;
    s.all_pairs = k.C > 1 ? 1 : 0;
    // Two threads here against one in slice_run, so equal bits also show that the thread count
    // does not change the results.
    s.threads = 2;
    s.buffer = k.buffer;
    in.record = k.N;
    in.step = k.T;
    in.sink = collect;
    in.sink_context = seen;
    return in;
}

// The oracle: the in-memory driver on samples start .. start + S - 1 alone.
Out slice_run(const lpsd_stretch_input& in, const std::vector<double>& x, long long N,
              long long start)
{
    const lpsd_stream_input& s = in.stream;
    std::vector<double> slice(static_cast<size_t>(s.nx * s.channels));
    // Channels lie one after another: channel c starts at c * N in the record but at c * nx in the
    // slice, so each is cut out separately.
    for (int c = 0; c < s.channels; ++c)
        std::copy(x.begin() + c * N + start, x.begin() + c * N + start + s.nx,
                  slice.begin() + c * s.nx);
    lpsd_cross_input ci = {};
    ci.x = slice.data();
    ci.nx = s.nx;
    ci.channels = s.channels;
    ci.m = s.m;
    ci.L = s.L;
    ci.nf = s.nf;
    ci.fs = 1.0;
    ci.olap = s.olap;
    ci.order = s.order;
    ci.average = s.average;
    ci.all_pairs = s.all_pairs;
    ci.threads = 1;
    ci.window = s.window;
    Out o;
    lpsd_cross_output view = o.view(s.nf, s.nf * lpsd_cross_slots(&ci));
    int failed = -1;
    EXPECT_EQ(lpsd_cross_run(&ci, &heap, nullptr, nullptr, 0.1, &view, &failed), LPSD_STATUS_OK);
    return o;
}

// Compares bit patterns rather than values, so 0.0 and -0.0 differ and a rounding difference in
// the last place fails. The first mismatch ends this call only, and the caller goes on to the next
// array.
void expect_same(const std::vector<double>& a, const std::vector<double>& b, long long count,
                 const std::string& what)
{
    for (long long i = 0; i < count; ++i)
        ASSERT_EQ(bits(a[i]), bits(b[i])) << what << " [" << i << "]: " << a[i] << " vs " << b[i];
}

TEST(LpsdStretch, EveryStretchIsTheEstimateOfItsSliceAlone)
{
    for (const StretchCase& k : cases) {
        SCOPED_TRACE(k.what);
        lpsd_plan_record p;
        plan_for(k.S, &p);
        std::vector<double> x(static_cast<size_t>(k.N) * k.C);
        for (int c = 0; c < k.C; ++c) {
            const std::vector<double> own = white_noise(k.N, 1.0, 11 + c);
            const std::vector<double> common = white_noise(k.N, 1.0, 3);
            // The part common to all channels makes them correlated, which gives the cross terms
            // something to measure, and the slow ramp gives the detrending a trend to remove.
            for (int i = 0; i < k.N; ++i)
                x[static_cast<size_t>(c) * k.N + i] = own[i] + 0.7 * common[i] + 0.001 * i;
        }
        // A burst of loud noise, so that stretches differ beyond their
        // scatter.
        const std::vector<double> burst = white_noise(300, 30.0, 99);
        // Lands on the middle 300 samples: 2350 to 2649 for a record of 5000. In the case with
        // stretches apart, only the second, samples 1700 to 2699, holds it.
        for (int c = 0; c < k.C; ++c)
            for (int i = 0; i < 300; ++i)
                x[static_cast<size_t>(c) * k.N + k.N / 2 - 150 + i] += burst[i];
        Seen seen;
        lpsd_stretch_input in = stretch_input(k, p, &seen);
        // The driver's view of the same settings, used to count the cells per frequency and to
        // tell whether there are imaginary parts to compare.
        const lpsd_cross_input view = lpsd_stream_view(&in.stream);
        seen.nf = p.J;
        seen.cells = p.J * lpsd_cross_slots(&view);
        lpsd_stretcher* st = nullptr;
        int failed = -1;
        ASSERT_EQ(lpsd_stretcher_create(&in, &heap, &st, &failed), LPSD_STATUS_OK);
        std::vector<double> inter;
        // Sample i of channel c moves to i * C + c. With two channels and chunks of 97, the second
        // feed starts channel 1 at 97 * 2 + 1 = 195 and steps by 2.
        if (k.interleaved) {
            inter.resize(x.size());
            for (int c = 0; c < k.C; ++c)
                for (int i = 0; i < k.N; ++i)
                    inter[static_cast<size_t>(i) * k.C + c] = x[static_cast<size_t>(c) * k.N + i];
        }
        for (long long at = 0; at < k.N; at += k.chunk) {
            // The last chunk may be short: 5000 samples in chunks of 333 end with one of 5.
            // Samples past the last whole stretch are fed as well, since the run expects the full
            // record.
            const long long count = std::min<long long>(k.chunk, k.N - at);
            std::vector<const double*> cols(k.C);
            for (int c = 0; c < k.C; ++c)
                cols[c] = k.interleaved ? inter.data() + at * k.C + c
                                        : x.data() + c * static_cast<long long>(k.N) + at;
            ASSERT_EQ(lpsd_stretcher_feed(st, cols.data(), k.interleaved ? k.C : 1, count,
                                          nullptr, nullptr, 0.1, &failed),
                      LPSD_STATUS_OK);
        }
        EXPECT_EQ(lpsd_stretcher_finish(st), LPSD_STATUS_OK);
        lpsd_stretch_layout lay;
        char text[300];
        // The layout takes seconds, so the sample counts are halved for its rate of 2. Its count,
        // worked out independently of the stretcher, must match the number of sink calls.
        ASSERT_EQ(lpsd_stretch_layout_of(k.S / 2.0, true, k.T / 2.0, 2.0, k.N, "stretch", "step",
                                         &lay, text, sizeof text),
                  LPSD_STATUS_OK)
            << text;
        EXPECT_EQ(lay.count, (k.N - k.S) / k.T + 1);
        EXPECT_EQ(lay.dropped, k.N - ((lay.count - 1) * k.T + k.S));
        ASSERT_EQ(static_cast<long long>(seen.k.size()), lay.count);
        EXPECT_EQ(lpsd_stretcher_done(st), lay.count);
        lpsd_stretcher_destroy(st);
        for (size_t t = 0; t < seen.k.size(); ++t) {
            EXPECT_EQ(seen.k[t], static_cast<long long>(t));
            EXPECT_EQ(seen.start[t], static_cast<long long>(t) * k.T);
            // Reads the plan's arrays through in, which is why the plan is released only after
            // this loop.
            const Out want = slice_run(in, x, k.N, seen.start[t]);
            const Out& got = seen.out[t];
            const std::string at = "stretch " + std::to_string(t);
            expect_same(got.n, want.n, p.J, at + " n");
            expect_same(got.K, want.K, p.J, at + " K");
            expect_same(got.keff, want.keff, p.J, at + " Keff");
            expect_same(got.sd, want.sd, p.J, at + " sd");
            expect_same(got.ws2, want.ws2, p.J, at + " ws2");
            expect_same(got.Sre, want.Sre, seen.cells, at + " S_re");
            if (view.all_pairs)
                expect_same(got.Sim, want.Sim, seen.cells, at + " S_im");
        }
        // The burst shows in the stretches that hold it only (the median
        // is made to pass over it).
        if (seen.out.size() > 1 && k.average == LPSD_AVERAGE_MEAN) {
            const int j = p.J - 1;
            double lo = 1e300, hi = 0;
            for (const Out& o : seen.out) {
                lo = std::min(lo, o.Sre[j]);
                hi = std::max(hi, o.Sre[j]);
            }
            EXPECT_GT(hi, 2 * lo);
        }
        lpsd_plan_release(&p);
    }
}

TEST(LpsdStretch, AStopFromTheSinkAndAFeedPastTheRecordFailTheRun)
{
    const StretchCase& k = cases[0];
    lpsd_plan_record p;
    plan_for(k.S, &p);
    Seen seen;
    seen.stop_after = 1;
    lpsd_stretch_input in = stretch_input(k, p, &seen);
    seen.nf = p.J;
    // One channel has a single cell per frequency.
    seen.cells = p.J;
    const std::vector<double> x = white_noise(k.N, 1.0, 5);
    const double* col = x.data();
    lpsd_stretcher* st = nullptr;
    ASSERT_EQ(lpsd_stretcher_create(&in, &heap, &st, nullptr), LPSD_STATUS_OK);
    // The whole record goes in at once, so the stop arrives in the middle of a feed. That feed
    // reports the interruption, and later calls find the run closed.
    EXPECT_EQ(lpsd_stretcher_feed(st, &col, 1, k.N, nullptr, nullptr, 0.1, nullptr),
              LPSD_STATUS_INTERRUPTED);
    EXPECT_EQ(seen.k.size(), 2u);
    EXPECT_EQ(lpsd_stretcher_feed(st, &col, 1, 1, nullptr, nullptr, 0.1, nullptr),
              LPSD_STATUS_CLOSED);
    EXPECT_EQ(lpsd_stretcher_finish(st), LPSD_STATUS_CLOSED);
    lpsd_stretcher_destroy(st);

    // Reset in place, because in still holds this object's address; it also clears stop_after.
    seen = Seen{};
    seen.nf = p.J;
    seen.cells = p.J;
    ASSERT_EQ(lpsd_stretcher_create(&in, &heap, &st, nullptr), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stretcher_feed(st, &col, 1, 100, nullptr, nullptr, 0.1, nullptr),
              LPSD_STATUS_OK);
    // Finishing early is refused but does not close the run: the next feed is judged by its
    // length, 100 + 5000 against 5000, and gets OVERFED rather than CLOSED.
    EXPECT_EQ(lpsd_stretcher_finish(st), LPSD_STATUS_UNDERFED);
    EXPECT_EQ(lpsd_stretcher_feed(st, &col, 1, k.N, nullptr, nullptr, 0.1, nullptr),
              LPSD_STATUS_OVERFED);
    // The refused feed leaves the run failed: it can no longer finish.
    EXPECT_EQ(lpsd_stretcher_finish(st), LPSD_STATUS_CLOSED);
    EXPECT_EQ(lpsd_stretcher_feed(st, &col, 1, 1, nullptr, nullptr, 0.1, nullptr),
              LPSD_STATUS_CLOSED);
    lpsd_stretcher_destroy(st);

    // A record shorter than the stretch, a step of none: refused up front.
    lpsd_stretch_input bad = in;
    bad.record = k.S - 1;
    EXPECT_EQ(lpsd_stretcher_create(&bad, &heap, &st, nullptr), LPSD_STATUS_BAD_INPUT);
    // st still held the destroyed handle from above, so null here means that create clears it when
    // it refuses.
    EXPECT_EQ(st, nullptr);
    bad = in;
    bad.step = 0;
    EXPECT_EQ(lpsd_stretcher_create(&bad, &heap, &st, nullptr), LPSD_STATUS_BAD_INPUT);
    lpsd_plan_release(&p);
}

TEST(LpsdStretch, TheLayoutAndItsRefusalsNameTheOption)
{
    struct Row {
        double stretch, step;
        // False means no step was given, and the step then equals the stretch. A step of 0 is
        // therefore fine in the first row but refused where this is true.
        bool has_step;
        double fs;
        long long N;
        // For 10 s every 2.5 s at fs = 100: (5000 - 1000) / 250 + 1 = 17 stretches with nothing
        // dropped. With a step of 30 s there are 2, ending at sample 4000, so 1000 are dropped.
        long long count, stretch_n, step_n, dropped;  // count -1: refused
        const char* words;
    } rows[] = {
        {10, 0, false, 100, 5000, 5, 1000, 1000, 0, nullptr},
        {10, 0, false, 100, 5999, 5, 1000, 1000, 999, nullptr},
        {10, 2.5, true, 100, 5000, 17, 1000, 250, 0, nullptr},
        {10, 30, true, 100, 5000, 2, 1000, 3000, 1000, nullptr},
        {0.0149, 0, false, 100, 10, 10, 1, 1, 0, nullptr},  // 1.49 samples: one
        {50.01, 0, false, 100, 5000, -1, 0, 0, 0, "'stretch' of 50.01 s (5001 samples) is longer "
                                                   "than the record (5000 samples, 50 s at fs = 100)"},
        {0.004, 0, false, 100, 5000, -1, 0, 0, 0, "'stretch' of 0.004 s is less than one sample"},
        {10, 0.001, true, 100, 5000, -1, 0, 0, 0, "'step' of 0.001 s is less than one sample"},
        {10, 0, true, 100, 5000, -1, 0, 0, 0, "must be positive finite"},
        {10, -1, true, 100, 5000, -1, 0, 0, 0, "must be positive finite"},
        {1e300, 0, false, 100, 5000, -1, 0, 0, 0, "far more than one sample"},
    };
    for (const Row& r : rows) {
        lpsd_stretch_layout lay{};
        char text[300] = "";
        const int st = lpsd_stretch_layout_of(r.stretch, r.has_step, r.step, r.fs, r.N,
                                              "'stretch'", "'step'", &lay, text, sizeof text);
        SCOPED_TRACE(std::to_string(r.stretch) + " / " + std::to_string(r.step));
        if (r.count < 0) {
            EXPECT_EQ(st, LPSD_STATUS_BAD_VALUE);
            // Only part of the message is matched, so the rows need not spell out its full
            // wording.
            EXPECT_NE(std::string(text).find(r.words), std::string::npos) << text;
            continue;
        }
        ASSERT_EQ(st, LPSD_STATUS_OK) << text;
        EXPECT_EQ(lay.count, r.count);
        EXPECT_EQ(lay.stretch, r.stretch_n);
        EXPECT_EQ(lay.step, r.step_n);
        EXPECT_EQ(lay.dropped, r.dropped);
    }
    char text[400];
    // The plan's own message is woven into the sentence without its leading "### ".
    lpsd_stretch_plan_refusal("'stretch'", 0.5, 50, "### Kdes 100 is above N", text, sizeof text);
    EXPECT_EQ(std::string(text),
              "'stretch' of 0.5 s (50 samples) is shorter than the plan allows: Kdes 100 is "
              "above N");
    // The options' table refuses a stretch or step of 0 or below by name,
    // and a percentage outside 0 .. 100.
    struct Refusal {
        int option;
        const char* name;
        double value;
        const char* text;
    } refusals[] = {
        {LPSD_OPTION_STEP, "step", 0.0, "'step' must be positive (got 0)"},
        {LPSD_OPTION_STEP, "--step", -2.0, "'--step' must be positive (got -2)"},
        {LPSD_OPTION_STRETCH, "stretch", 0.0, "'stretch' must be positive (got 0)"},
        {LPSD_OPTION_PERCENTILES, "percentiles", 100.5,
         "'percentiles' must be percentages from 0 to 100 (got 100.5)"},
        {LPSD_OPTION_PERCENTILES, "percentiles", -0.5,
         "'percentiles' must be percentages from 0 to 100 (got -0.5)"},
        {LPSD_OPTION_LEVEL, "level", std::nan(""), "'level' must be a finite real number"},
    };
    for (const Refusal& r : refusals) {
        lpsd_option_setting set;
        const lpsd_option_value v = {LPSD_VALUE_NUMBER, r.value, nullptr};
        EXPECT_EQ(lpsd_option_check(r.option, &v, r.name, &set, text, sizeof text),
                  LPSD_STATUS_BAD_VALUE);
        EXPECT_EQ(std::string(text), r.text);
    }
    // Both ends of the range are allowed, and the value must be stored unchanged.
    const double edges[] = {0.0, 100.0};
    for (double e : edges) {
        lpsd_option_setting set;
        const lpsd_option_value v = {LPSD_VALUE_NUMBER, e, nullptr};
        EXPECT_EQ(lpsd_option_check(LPSD_OPTION_PERCENTILES, &v, "percentiles", &set, text,
                                    sizeof text),
                  LPSD_STATUS_OK);
        EXPECT_EQ(set.number, e);
    }
}

TEST(LpsdStretch, PercentilesInterpolateLinearlyAndLevelsCountStretchesAbove)
{
    // Three columns over five stretches: a permutation of 1..5, a constant,
    // and one holding NaN.
    const double nan = std::nan("");
    // One row per stretch, one column per quantity: the first column reads 3, 1, 2, 5, 4 and the
    // third 1, 2, NaN, 4, 5.
    const double v[] = {3, 7, 1, 1, 7, 2, 2, 7, nan, 5, 7, 4, 4, 7, 5};
    const double q[] = {0, 25, 50, 90, 100, 12.5};
    double p[6 * 3];
    double scratch[5];
    ASSERT_TRUE(lpsd_stretch_percentiles(v, 5, 3, q, 6, p, scratch));
    // The position among the sorted values is q / 100 * (5 - 1). For 90 that is 3.6, giving 4 +
    // 0.6 * (5 - 4) = 4.6; for 12.5 it is 0.5, halfway between 1 and 2.
    const double want[] = {1, 2, 3, 4.6, 5, 1.5};
    for (int t = 0; t < 6; ++t) {
        EXPECT_DOUBLE_EQ(p[t * 3], want[t]) << q[t];
        EXPECT_EQ(p[t * 3 + 1], 7.0);
        // A single NaN makes every percentile of its column NaN; it is not skipped.
        EXPECT_TRUE(std::isnan(p[t * 3 + 2]));
    }
    // Even counts take the mean of the middle two at 50.
    const double even[] = {4, 1, 3, 2};
    const double half = 50;
    double m = 0;
    ASSERT_TRUE(lpsd_stretch_percentiles(even, 4, 1, &half, 1, &m, scratch));
    EXPECT_EQ(m, 2.5);
    // NaN is refused like a percentage out of range.
    const double outside[] = {-1, 100.1, nan};
    for (double o : outside)
        EXPECT_FALSE(lpsd_stretch_percentiles(v, 5, 3, &o, 1, p, scratch)) << o;
    double f[3];
    // The first column has 3, 5 and 4 above 2.5. In the third the NaN still counts in the divisor,
    // so the share is 2 of 5, not 2 of 4.
    lpsd_stretch_above(v, 5, 3, 2.5, f);
    EXPECT_EQ(f[0], 3.0 / 5);
    EXPECT_EQ(f[1], 1.0);
    EXPECT_EQ(f[2], 2.0 / 5);  // NaN is never above
}

}  // namespace
