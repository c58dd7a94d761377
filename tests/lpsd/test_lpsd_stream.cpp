// The streaming driver: bit identity with the in-memory driver for every
// option whatever the chunks (held and long frequencies, tables whole and
// in pieces), frequency subsets, the failures and the memory a stream
// holds for the longest records.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_stream.h"
#include "tests/lpsd/lpsd_test_util.h"
#include "windows/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds synthetic records, runs each through the in-memory driver whole and through the streaming
// driver in chunks, and compares the two outputs bit by bit. A Case is turned by stream_input into
// the driver's input, from which both in_memory and streamed start, so the two runs differ in the
// way samples arrive and in threads, not in options. A stream goes through create, feed until the
// whole record is in, finish and destroy, in that order. The later tests leave that order or the
// valid ranges on purpose to pin the status codes, stop a feed through its poll, and check the
// footprint reported for very long records.
void* get(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void put(void* p) { std::free(p); }
const lpsd_allocator heap = {get, put};

struct Case {
    const char* what;
    int nx;
    int C;
    // Becomes all_pairs in the driver's input, and so decides how many spectrum slots
    // lpsd_cross_slots reports.
    int all;
    double olap;
    // LPSD_DETREND_NONE, or a polynomial order from 0 (mean) to 2 (parabola); 3 is refused at
    // creation.
    int order;
    int average;
    int request;
    double level;
    long long buffer;  // 0: default
};

// What one run gives back: the status of its last driver call and the arrays that call filled. On
// an early failure the vectors stay empty, so the status has to be looked at before the values.
struct Result {
    int status = 0;
    // Index of the frequency the driver refused, for example 1 when L[1] is bad; it starts at -1,
    // which is no index.
    int failed = -1;
    std::vector<double> n, hop, K, keff, ws, ws2, sd, Sre, Sim;
    // Sizes every array and returns pointers into them. The pointers hold only while this Result
    // lives and its vectors are not resized, so a second call makes the first set stale.
    lpsd_cross_output out(int nf, int slots)
    {
        // The fill of -7 makes an entry that one driver writes and the other skips show up as a
        // difference. At least one element is kept so that data() points at real storage even with
        // no frequency.
        for (auto* v : {&n, &hop, &K, &keff, &ws, &ws2, &sd})
            v->assign(std::max(1, nf), -7.0);
        // One column of nf values per slot: frequency j of slot e lies at j + nf * e.
        Sre.assign(std::max(1, nf * slots), -7.0);
        Sim.assign(std::max(1, nf * slots), -7.0);
        return {n.data(), hop.data(), K.data(), keff.data(), ws.data(),
                ws2.data(), sd.data(), Sre.data(), Sim.data()};
    }
};

// Makes C channels one after another, channel c starting at c * nx. All share one noise, scaled by
// c + 1, so that the cross spectra have something in common to find, and each adds noise from its
// own seed. Offset and slope grow with c to give detrending work: channel 1 at i = 1000 gets 0.3 +
// 0.01, channel 0 gets neither.
std::vector<double> record(int nx, int C, unsigned seed)
{
    const std::vector<double> common = white_noise(nx, 1.0, seed);
    std::vector<double> x(static_cast<size_t>(nx) * C);
    for (int c = 0; c < C; ++c) {
        const std::vector<double> own = white_noise(nx, 0.5, seed + 1 + c);
        for (int i = 0; i < nx; ++i)
            x[static_cast<size_t>(c) * nx + i] =
                (c + 1) * common[i] + own[i] + 0.3 * c + 1e-5 * c * i;
    }
    return x;
}

// The result points into m and L without owning them, so both vectors must outlive every use of
// it. The count nf comes from L alone; m must be at least as long.
lpsd_stream_input stream_input(const Case& k, const std::vector<double>& m,
                               const std::vector<double>& L, int threads)
{
    lpsd_stream_input in = {};
    in.nx = k.nx;
    in.channels = k.C;
    in.m = m.data();
    in.L = L.data();
    in.nf = static_cast<int>(L.size());
    in.fs = 3.5;
    in.request = k.request;
    in.level = k.level;
    in.olap = k.olap;
    in.order = k.order;
    in.average = k.average;
    in.all_pairs = k.all;
    in.threads = threads;
    in.buffer = k.buffer;
    return in;
}

// The reference run. It takes its options through lpsd_stream_view of the same stream input that
// streamed uses, then adds the samples and the length, which a stream receives by feeding instead.
Result in_memory(const Case& k, const std::vector<double>& x, const std::vector<double>& m,
                 const std::vector<double>& L)
{
    lpsd_stream_input si = stream_input(k, m, L, 3);
    lpsd_cross_input in = lpsd_stream_view(&si);
    in.x = x.data();
    in.nx = k.nx;
    Result r;
    // The slot count depends on the channels and pairs in the input, so the arrays can be sized
    // only once the view is filled in.
    lpsd_cross_output out = r.out(in.nf, static_cast<int>(lpsd_cross_slots(&in)));
    r.status = lpsd_cross_run(&in, &heap, nullptr, nullptr, 0.01, &out, &r.failed);
    return r;
}

// Feeds x in chunks whose sizes come from `sizes` (cycled), the channels
// interleaved when `interleave`.
Result streamed(const Case& k, const std::vector<double>& x, const std::vector<double>& m,
                const std::vector<double>& L, const std::vector<long long>& sizes,
                bool interleave, int threads)
{
    const lpsd_stream_input in = stream_input(k, m, L, threads);
    Result r;
    lpsd_stream* s = nullptr;
    r.status = lpsd_stream_create(&in, &heap, &s, &r.failed);
    if (r.status != LPSD_STATUS_OK)
        return r;
    std::vector<double> inter;
    if (interleave) {
        inter.resize(x.size());
        for (int c = 0; c < k.C; ++c)
            for (int i = 0; i < k.nx; ++i)
                inter[static_cast<size_t>(i) * k.C + c] = x[static_cast<size_t>(c) * k.nx + i];
    }
    std::vector<const double*> cols(k.C);
    long long at = 0;
    size_t next = 0;
    while (at < k.nx) {
        const long long take = std::min<long long>(sizes[next++ % sizes.size()], k.nx - at);
        for (int c = 0; c < k.C; ++c)
            cols[c] = interleave ? inter.data() + at * k.C + c
                                 : x.data() + static_cast<size_t>(c) * k.nx + at;
        r.status = lpsd_stream_feed(s, cols.data(), interleave ? k.C : 1, take, nullptr, nullptr,
                                    0.01);
        if (r.status != LPSD_STATUS_OK) {
            lpsd_stream_destroy(s);
            return r;
        }
        at += take;
    }
    EXPECT_EQ(lpsd_stream_fed(s), k.nx);
    lpsd_cross_input view = lpsd_stream_view(&in);
    lpsd_cross_output out = r.out(in.nf, static_cast<int>(lpsd_cross_slots(&view)));
    r.status = lpsd_stream_finish(s, nullptr, nullptr, 0.01, &out, &r.failed);
    lpsd_stream_destroy(s);
    return r;
}

void expect_same(const Result& a, const Result& b, const std::string& what)
{
    ASSERT_EQ(a.status, LPSD_STATUS_OK) << what;
    ASSERT_EQ(b.status, LPSD_STATUS_OK) << what;
    const std::vector<double> Result::*fields[] = {&Result::n,   &Result::hop, &Result::K,
                                                   &Result::keff, &Result::ws, &Result::ws2,
                                                   &Result::sd,  &Result::Sre, &Result::Sim};
    const char* names[] = {"n", "hop", "K", "keff", "ws", "ws2", "sd", "S_re", "S_im"};
    for (int f = 0; f < 9; ++f) {
        const std::vector<double>& u = a.*fields[f];
        const std::vector<double>& v = b.*fields[f];
        ASSERT_EQ(u.size(), v.size());
        for (size_t i = 0; i < u.size(); ++i)
            ASSERT_EQ(bits(u[i]), bits(v[i]))
                << what << ": " << names[f] << "[" << i << "] " << u[i] << " vs " << v[i];
    }
}

// A plan over nx with some frequencies longer than half the buffer.
void plan_for(int nx, int nf, std::vector<double>* m, std::vector<double>* L)
{
    // The extra lengths are appended after the regular plan, so L is not in sorted order. For nx =
    // 40000 they are 40003, 40000, 20000.4, 3000.5 and 1.
    lpsd_test_plan(nx, nf, m, L);
    // Lengths past the record (no segment), at the record, fractional ones.
    const double extra_L[] = {nx + 3.0, static_cast<double>(nx), nx / 2.0 + 0.4, 3000.5, 1.0};
    const double extra_m[] = {4.0, 2.5, 6.25, 11.5, 0.0};
    for (int i = 0; i < 5; ++i) {
        L->push_back(extra_L[i]);
        m->push_back(extra_m[i]);
    }
}

const Case cases[] = {
    // what, nx, C, all, olap, order, average, request, level, buffer
    {"one channel, defaults", 40000, 1, 0, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN, 3, 0, 0},
    {"held and long, overlap", 40000, 2, 1, 0.5, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN, 30, 0,
     4096},
    {"mean detrended, Kaiser", 30000, 3, 1, 0.66, 0, LPSD_AVERAGE_MEAN, WINDOW_REQUEST_KAISER,
     180, 2048},
    {"line, median, auto", 30000, 2, 0, 0.25, 1, LPSD_AVERAGE_MEDIAN, 5, 0, 3000},
    {"parabola, median, pairs", 25000, 2, 1, 0.5, 2, LPSD_AVERAGE_MEDIAN,
     WINDOW_REQUEST_FLATTOP, 90, 1000},
    {"tiny buffer", 9000, 2, 1, 0.1, 1, LPSD_AVERAGE_MEAN, 3, 0, 8},
};

TEST(LpsdStream, AnyChunksGiveTheInMemoryResultsBitForBit)
{
    const std::vector<std::vector<long long>> chunkings = {
        {1},                          // one sample at a time
        {7, 1, 1, 4093, 2, 100000},   // odd sizes and a large one
        {1 << 30},                    // everything at once
    };
    // A fixed seed repeats the same chunk sizes on every run, and one generator shared by the
    // cases gives each case different ones.
    std::mt19937 gen(11);
    for (const Case& k : cases) {
        const std::vector<double> x = record(k.nx, k.C, 3);
        std::vector<double> m, L;
        plan_for(k.nx, 60, &m, &L);
        const Result ref = in_memory(k, x, m, L);
        int pattern = 0;
        for (const auto& sizes : chunkings) {
            const std::string what = std::string(k.what) + ", chunking " + std::to_string(pattern);
            // The pattern number also varies layout and threads: patterns 0, 1 and 2 run with 1, 4
            // and 7 threads, and only pattern 1 is interleaved. The reference used 3 threads, so
            // the result must not depend on the thread count either.
            expect_same(ref, streamed(k, x, m, L, sizes, pattern % 2 == 1, 1 + pattern * 3), what);
            ++pattern;
        }
        // Random sizes, zero-sample chunks among them.
        std::vector<long long> sizes;
        std::uniform_int_distribution<int> d(0, 5000);
        for (int i = 0; i < 50; ++i)
            sizes.push_back(i % 7 == 0 ? 0 : d(gen));
        expect_same(ref, streamed(k, x, m, L, sizes, false, 4), std::string(k.what) + ", random");
    }
}

TEST(LpsdStream, LongSegmentsWithTablesInPiecesMatchToo)
{
    // Segments past 2^18 samples have their tables made in pieces in
    // memory; with a buffer of 2^16 the stream sums them piece by piece.
    const int nx = 700000;
    // The first three lengths exceed 2^18 = 262144; 70000 lies between the buffer of 65536 and
    // that bound, and 2000 fits in the buffer easily.
    std::vector<double> L = {650000.0, 400000.3, 300001.0, 70000.0, 2000.0};
    std::vector<double> m = {5.0, 7.75, 12.0, 30.5, 100.0};
    for (const Case& k : {Case{"pieces, line", nx, 2, 1, 0.5, 1, LPSD_AVERAGE_MEAN, 30, 0,
                               1 << 16},
                          Case{"pieces, median", nx, 1, 0, 0.3, 2, LPSD_AVERAGE_MEDIAN,
                               WINDOW_REQUEST_KAISER, 120, 1 << 16}}) {
        const std::vector<double> x = record(nx, k.C, 9);
        const Result ref = in_memory(k, x, m, L);
        // The large chunk is 196625 samples, about three buffers, so one feed has to pass through
        // the buffer several times; the chunks of 1 and 5 then leave odd positions.
        expect_same(ref, streamed(k, x, m, L, {65536 * 3 + 17, 1, 5}, false, 6), k.what);
    }
}

TEST(LpsdStream, AFrequencySubsetGivesThoseFrequenciesBitForBit)
{
    const Case k = {"subset", 30000, 2, 1, 0.5, 1, LPSD_AVERAGE_MEAN, 30, 0, 4096};
    const std::vector<double> x = record(k.nx, k.C, 21);
    std::vector<double> m, L;
    plan_for(k.nx, 40, &m, &L);
    const Result whole = streamed(k, x, m, L, {10000}, false, 4);
    ASSERT_EQ(whole.status, LPSD_STATUS_OK);
    const int nf = static_cast<int>(L.size());
    const int slots = k.C * k.C;
    for (int j0 : {0, 13, 41}) {
        const int j1 = std::min(nf, j0 + 9);
        std::vector<double> ms(m.begin() + j0, m.begin() + j1);
        std::vector<double> Ls(L.begin() + j0, L.begin() + j1);
        const Result part = streamed(k, x, ms, Ls, {777}, false, 2);
        ASSERT_EQ(part.status, LPSD_STATUS_OK);
        const int count = j1 - j0;
        for (int j = 0; j < count; ++j) {
            ASSERT_EQ(bits(part.keff[j]), bits(whole.keff[j0 + j]));
            ASSERT_EQ(bits(part.ws2[j]), bits(whole.ws2[j0 + j]));
            for (int e = 0; e < slots; ++e) {
                ASSERT_EQ(bits(part.Sre[j + count * e]), bits(whole.Sre[j0 + j + nf * e]));
                ASSERT_EQ(bits(part.Sim[j + count * e]), bits(whole.Sim[j0 + j + nf * e]));
            }
        }
    }
}

// A poll whose nonzero return asks the driver to stop, whatever it is passed.
int stop_now(void*, double) { return 1; }

// An allocator that adds up the bytes it was asked for.
long long requested = 0;
void* get_noted(std::size_t count, std::size_t size)
{
    requested += static_cast<long long>(count * size);
    return std::calloc(count, size);
}
const lpsd_allocator noted = {get_noted, put};

TEST(LpsdStream, TheRecordFedOnceIsReadInPlaceWithTheInMemoryBits)
{
    // Every option set of the table, fed once through lpsd_stream_whole: the
    // in-memory driver's bits, and memory beyond the in-memory driver's own
    // far below the record's size (a buffer would be all of it), while the
    // same record fed in two chunks does ask for it (so the count sees the
    // buffer when there is one). One worker, so that the driver's scratch,
    // kept by its workers from group to group, is asked for alike in both
    // runs.
    for (const Case& k : cases) {
        const std::vector<double> x = record(k.nx, k.C, 5);
        std::vector<double> m, L;
        plan_for(k.nx, 50, &m, &L);
        const lpsd_stream_input in = stream_input(k, m, L, 1);
        Result ref;
        lpsd_cross_input direct = lpsd_stream_view(&in);
        direct.x = x.data();
        direct.nx = k.nx;
        lpsd_cross_output ref_out =
            ref.out(in.nf, static_cast<int>(lpsd_cross_slots(&direct)));
        requested = 0;
        ref.status =
            lpsd_cross_run(&direct, &noted, nullptr, nullptr, 0.01, &ref_out, &ref.failed);
        const long long driver_bytes = requested;
        std::vector<const double*> cols(k.C);
        for (int c = 0; c < k.C; ++c)
            cols[c] = x.data() + static_cast<size_t>(c) * k.nx;
        const long long record_bytes = static_cast<long long>(x.size() * sizeof(double));
        Result whole;
        lpsd_cross_input view = lpsd_stream_view(&in);
        lpsd_cross_output out = whole.out(in.nf, static_cast<int>(lpsd_cross_slots(&view)));
        requested = 0;
        whole.status = lpsd_stream_whole(&in, cols.data(), &noted, nullptr, nullptr, 0.01, &out,
                                         &whole.failed);
        expect_same(ref, whole, std::string(k.what) + ", fed once");
        EXPECT_LT(requested - driver_bytes, record_bytes / 4) << k.what;

        lpsd_stream_input held = in;
        held.buffer = 0;  // the default buffer holds this record whole
        lpsd_stream* s = nullptr;
        int failed = 0;
        ASSERT_EQ(lpsd_stream_create(&held, &noted, &s, &failed), LPSD_STATUS_OK);
        requested = 0;
        ASSERT_EQ(lpsd_stream_feed(s, cols.data(), 1, k.nx - 1, nullptr, nullptr, 0.01),
                  LPSD_STATUS_OK);
        EXPECT_GE(requested, record_bytes) << k.what;
        lpsd_stream_destroy(s);
    }
}

TEST(LpsdStream, AWholeFeedIsDoneWhenItReturns)
{
    // The caller's arrays may go once the feed returns: overwritten before
    // the finish, they change nothing. After the whole record nothing more
    // is taken, and the work reads as done.
    const Case k = cases[2];
    std::vector<double> x = record(k.nx, k.C, 8);
    std::vector<double> m, L;
    plan_for(k.nx, 30, &m, &L);
    const Result ref = in_memory(k, x, m, L);
    const lpsd_stream_input in = stream_input(k, m, L, 2);
    lpsd_stream* s = nullptr;
    Result r;
    ASSERT_EQ(lpsd_stream_create(&in, &heap, &s, &r.failed), LPSD_STATUS_OK);
    std::vector<const double*> cols(k.C);
    for (int c = 0; c < k.C; ++c)
        cols[c] = x.data() + static_cast<size_t>(c) * k.nx;
    EXPECT_EQ(lpsd_stream_feed(s, cols.data(), 1, 0, nullptr, nullptr, 0.01), LPSD_STATUS_OK);
    ASSERT_EQ(lpsd_stream_feed(s, cols.data(), 1, k.nx, nullptr, nullptr, 0.01), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_fed(s), k.nx);
    EXPECT_EQ(lpsd_stream_done(s), 1.0);
    EXPECT_EQ(lpsd_stream_failed(s), -1);
    std::fill(x.begin(), x.end(), NAN);
    EXPECT_EQ(lpsd_stream_feed(s, cols.data(), 1, 0, nullptr, nullptr, 0.01), LPSD_STATUS_OK);
    lpsd_cross_input view = lpsd_stream_view(&in);
    lpsd_cross_output out = r.out(in.nf, static_cast<int>(lpsd_cross_slots(&view)));
    r.status = lpsd_stream_finish(s, nullptr, nullptr, 0.01, &out, &r.failed);
    expect_same(ref, r, "overwritten after the feed");
    EXPECT_EQ(lpsd_stream_finish(s, nullptr, nullptr, 0.01, &out, &r.failed), LPSD_STATUS_CLOSED);
    lpsd_stream_destroy(s);

    // One sample past the record after a whole feed.
    ASSERT_EQ(lpsd_stream_create(&in, &heap, &s, &r.failed), LPSD_STATUS_OK);
    ASSERT_EQ(lpsd_stream_feed(s, cols.data(), 1, k.nx, nullptr, nullptr, 0.01), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_feed(s, cols.data(), 1, 1, nullptr, nullptr, 0.01), LPSD_STATUS_OVERFED);
    lpsd_stream_destroy(s);
}

TEST(LpsdStream, TheCallFedOnceRefusesAsTheInMemoryDriverDoes)
{
    // Failures of the in-memory call: the status and the failing frequency
    // the in-memory driver gives for the same input (its oracle role).
    const Case k = cases[1];
    const std::vector<double> x = record(k.nx, k.C, 4);
    std::vector<double> m, L;
    plan_for(k.nx, 20, &m, &L);
    std::vector<const double*> cols(k.C);
    for (int c = 0; c < k.C; ++c)
        cols[c] = x.data() + static_cast<size_t>(c) * k.nx;
    struct Bad {
        const char* what;
        void (*change)(lpsd_stream_input*, std::vector<double>* L);
        int status;
        int failed;
    };
    const Bad bad[] = {
        {"a length rounding to 0 at frequency 7",
         [](lpsd_stream_input*, std::vector<double>* Lv) { (*Lv)[7] = 0.4; },
         LPSD_STATUS_BAD_LENGTH, 7},
        {"window row 40", [](lpsd_stream_input* i, std::vector<double>*) { i->request = 40; },
         LPSD_STATUS_BAD_WINDOW, -1},
        {"fs 0", [](lpsd_stream_input* i, std::vector<double>*) { i->fs = 0.0; },
         LPSD_STATUS_BAD_INPUT, -1},
    };
    for (const Bad& b : bad) {
        std::vector<double> Lb = L;
        lpsd_stream_input in = stream_input(k, m, Lb, 2);
        b.change(&in, &Lb);
        in.L = Lb.data();
        Result r;
        lpsd_cross_input view = lpsd_stream_view(&in);
        lpsd_cross_output out = r.out(in.nf, static_cast<int>(lpsd_cross_slots(&view)));
        EXPECT_EQ(lpsd_stream_whole(&in, cols.data(), &heap, nullptr, nullptr, 0.01, &out,
                                    &r.failed),
                  b.status)
            << b.what;
        EXPECT_EQ(r.failed, b.failed) << b.what;
        view.x = x.data();
        view.nx = k.nx;
        int failed = -5;
        EXPECT_EQ(lpsd_cross_run(&view, &heap, nullptr, nullptr, 0.01, &out, &failed), b.status)
            << b.what;
        EXPECT_EQ(failed, b.failed) << b.what;
    }
    // Arrays the call cannot write into or read from.
    const lpsd_stream_input in = stream_input(k, m, L, 2);
    Result r;
    lpsd_cross_input view = lpsd_stream_view(&in);
    lpsd_cross_output out = r.out(in.nf, static_cast<int>(lpsd_cross_slots(&view)));
    lpsd_cross_output no_im = out;
    no_im.S_im = nullptr;
    EXPECT_EQ(lpsd_stream_whole(&in, cols.data(), &heap, nullptr, nullptr, 0.01, &no_im,
                                &r.failed),
              LPSD_STATUS_BAD_INPUT);
    EXPECT_EQ(lpsd_stream_whole(&in, nullptr, &heap, nullptr, nullptr, 0.01, &out, &r.failed),
              LPSD_STATUS_BAD_INPUT);
    EXPECT_EQ(lpsd_stream_whole(&in, cols.data(), &heap, nullptr, nullptr, 0.01, nullptr,
                                &r.failed),
              LPSD_STATUS_BAD_INPUT);
}

TEST(LpsdStream, RefusalsAndTheirStates)
{
    const std::vector<double> m = {3.0, 10.0}, L = {100.0, 1000.0};
    Case k = {"", 5000, 2, 0, 0.5, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN, 3, 0, 512};
    const std::vector<double> x = record(k.nx, k.C, 1);
    const double* cols[2] = {x.data(), x.data() + k.nx};
    const lpsd_stream_input good = stream_input(k, m, L, 2);
    lpsd_stream* s = nullptr;
    int failed = 0;

    // Inputs refused at creation.
    struct Bad {
        const char* what;
        void (*change)(lpsd_stream_input*);
        int status;
    };
    const Bad bad[] = {
        {"no channel", [](lpsd_stream_input* i) { i->channels = 0; }, LPSD_STATUS_BAD_INPUT},
        {"negative record", [](lpsd_stream_input* i) { i->nx = -1; }, LPSD_STATUS_BAD_INPUT},
        {"record past 2^53", [](lpsd_stream_input* i) { i->nx = LPSD_STREAM_MAX_N + 1; },
         LPSD_STATUS_BAD_INPUT},
        {"fs NaN", [](lpsd_stream_input* i) { i->fs = NAN; }, LPSD_STATUS_BAD_INPUT},
        {"overlap 1", [](lpsd_stream_input* i) { i->olap = 1.0; }, LPSD_STATUS_BAD_INPUT},
        {"order 3", [](lpsd_stream_input* i) { i->order = 3; }, LPSD_STATUS_BAD_INPUT},
        {"average 2", [](lpsd_stream_input* i) { i->average = 2; }, LPSD_STATUS_BAD_INPUT},
        {"negative buffer", [](lpsd_stream_input* i) { i->buffer = -5; }, LPSD_STATUS_BAD_INPUT},
        {"window row 40", [](lpsd_stream_input* i) { i->request = 40; }, LPSD_STATUS_BAD_WINDOW},
        {"median of 2^50 segments", [](lpsd_stream_input* i) {
             static const double one[] = {1.0, 1.0};
             i->nx = 1LL << 50;
             i->L = one;
             i->average = LPSD_AVERAGE_MEDIAN;
         }, LPSD_STATUS_TOO_LARGE},
        {"median of 2^53 segments of 2048 channels (K C wraps 64 bits)",
         [](lpsd_stream_input* i) {
             static const double one[] = {1.0, 1.0};
             i->nx = LPSD_STREAM_MAX_N;
             i->channels = 2048;
             i->L = one;
             i->average = LPSD_AVERAGE_MEDIAN;
         }, LPSD_STATUS_TOO_LARGE},
    };
    for (const Bad& b : bad) {
        lpsd_stream_input in = good;
        b.change(&in);
        s = reinterpret_cast<lpsd_stream*>(&failed);
        EXPECT_EQ(lpsd_stream_create(&in, &heap, &s, &failed), b.status) << b.what;
        EXPECT_EQ(s, nullptr) << b.what;
    }
    // Lengths that round to nothing, or past both the record and 2^31 - 1.
    for (double badL : {0.4, double(NAN), double(INFINITY), 3e9, 1e17}) {
        const std::vector<double> L2 = {100.0, badL};
        lpsd_stream_input in = stream_input(k, m, L2, 2);
        EXPECT_EQ(lpsd_stream_create(&in, &heap, &s, &failed), LPSD_STATUS_BAD_LENGTH) << badL;
        EXPECT_EQ(failed, 1);
    }

    // More samples than the record has; finishing early; using a failed or
    // finished stream.
    ASSERT_EQ(lpsd_stream_create(&good, &heap, &s, &failed), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_feed(s, cols, 1, k.nx + 1, nullptr, nullptr, 0.01), LPSD_STATUS_OVERFED);
    EXPECT_EQ(lpsd_stream_feed(s, cols, 1, 1, nullptr, nullptr, 0.01), LPSD_STATUS_CLOSED);
    lpsd_stream_destroy(s);

    Result r;
    lpsd_cross_input view = lpsd_stream_view(&good);
    lpsd_cross_output out = r.out(2, static_cast<int>(lpsd_cross_slots(&view)));
    ASSERT_EQ(lpsd_stream_create(&good, &heap, &s, &failed), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_feed(s, cols, 0, 10, nullptr, nullptr, 0.01), LPSD_STATUS_BAD_INPUT);
    lpsd_stream_destroy(s);
    ASSERT_EQ(lpsd_stream_create(&good, &heap, &s, &failed), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_feed(s, cols, 1, 100, nullptr, nullptr, 0.01), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_finish(s, nullptr, nullptr, 0.01, &out, &failed), LPSD_STATUS_UNDERFED);
    EXPECT_EQ(lpsd_stream_finish(s, nullptr, nullptr, 0.01, &out, &failed), LPSD_STATUS_CLOSED);
    lpsd_stream_destroy(s);
    ASSERT_EQ(lpsd_stream_create(&good, &heap, &s, &failed), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_feed(s, cols, 1, k.nx, nullptr, nullptr, 0.01), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_finish(s, nullptr, nullptr, 0.01, &out, &failed), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_stream_finish(s, nullptr, nullptr, 0.01, &out, &failed), LPSD_STATUS_CLOSED);
    EXPECT_EQ(lpsd_stream_feed(s, cols, 1, 0, nullptr, nullptr, 0.01), LPSD_STATUS_CLOSED);
    lpsd_stream_destroy(s);
    lpsd_stream_destroy(nullptr);
}

TEST(LpsdStream, APollThatSaysStopEndsTheStream)
{
    // A buffer far smaller than the record: rounds run inside the feed.
    const int nx = 400000;
    Case k = {"", nx, 1, 0, 0.5, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN, 3, 0, 1 << 14};
    std::vector<double> m, L;
    plan_for(nx, 200, &m, &L);
    const std::vector<double> x = record(nx, 1, 2);
    const lpsd_stream_input in = stream_input(k, m, L, 4);
    lpsd_stream* s = nullptr;
    int failed = 0;
    ASSERT_EQ(lpsd_stream_create(&in, &heap, &s, &failed), LPSD_STATUS_OK);
    const double* cols[1] = {x.data()};
    int status = LPSD_STATUS_OK;
    for (long long at = 0; at < nx && status == LPSD_STATUS_OK; at += 50000) {
        cols[0] = x.data() + at;
        status = lpsd_stream_feed(s, cols, 1, std::min<long long>(50000, nx - at), stop_now,
                                  nullptr, 1e-9);
    }
    EXPECT_EQ(status, LPSD_STATUS_INTERRUPTED);
    EXPECT_EQ(lpsd_stream_feed(s, cols, 1, 1, nullptr, nullptr, 0.01), LPSD_STATUS_CLOSED);
    lpsd_stream_destroy(s);

    // Only frequencies summed piece by piece (every segment past an eighth
    // of the buffer): their rounds stop too.
    k.buffer = 1 << 12;
    const std::vector<double> Llong = {200000.0, 120000.5, 60000.0, 30000.0};
    const std::vector<double> mlong = {3.0, 5.5, 9.0, 20.0};
    const lpsd_stream_input lin = stream_input(k, mlong, Llong, 4);
    ASSERT_EQ(lpsd_stream_create(&lin, &heap, &s, &failed), LPSD_STATUS_OK);
    status = LPSD_STATUS_OK;
    for (long long at = 0; at < nx && status == LPSD_STATUS_OK; at += 50000) {
        cols[0] = x.data() + at;
        status = lpsd_stream_feed(s, cols, 1, std::min<long long>(50000, nx - at), stop_now,
                                  nullptr, 1e-9);
    }
    EXPECT_EQ(status, LPSD_STATUS_INTERRUPTED);
    EXPECT_EQ(lpsd_stream_failed(s), -1);
    lpsd_stream_destroy(s);

    // The whole record fed once, in place.
    Result r;
    lpsd_cross_input view = lpsd_stream_view(&in);
    lpsd_cross_output out = r.out(in.nf, static_cast<int>(lpsd_cross_slots(&view)));
    cols[0] = x.data();
    EXPECT_EQ(lpsd_stream_whole(&in, cols, &heap, stop_now, nullptr, 1e-9, &out, &r.failed),
              LPSD_STATUS_INTERRUPTED);
    EXPECT_EQ(r.failed, -1);
}

TEST(LpsdStream, MemoryStaysBoundedForTheLongestRecords)
{
    // The default plan of records up to 2^40 samples: what a stream holds
    // stays within 1 GB whatever the length.
    for (double N : {1e6, 8589934592.0, 1099511627776.0}) {
        lpsd_plan_options o = lpsd_plan_defaults(N, 16000.0);
        lpsd_plan_record p = {};
        ASSERT_EQ(lpsd_plan_make(&o, &p, std::calloc, std::free), LPSD_STATUS_OK) << N;
        for (int C : {1, 2}) {
            lpsd_stream_input in = {};
            in.nx = static_cast<long long>(N);
            in.channels = C;
            in.m = p.col.m;
            in.L = p.col.L;
            in.nf = p.J;
            in.fs = 16000.0;
            in.request = p.window_request;
            in.level = p.window_level;
            in.olap = p.olap;
            in.order = LPSD_DETREND_NONE;
            in.average = LPSD_AVERAGE_MEAN;
            in.all_pairs = C > 1;
            const long long bytes = lpsd_stream_footprint(&in);
            EXPECT_GT(bytes, 0);
            EXPECT_LE(bytes, 1LL << 30) << N << " samples, " << C << " channels";
        }
        lpsd_plan_release(&p);
    }
}

}  // namespace

namespace {

struct PlanCase {
    const char* what;
    const char* window;
    bool has_psll;
    double psll;
    bool rov;
    double olap;
    int order;
    int average;
    int C;
    long long buffer;  // 0: the record whole, read in place
};

const PlanCase plan_cases[] = {
    // what, window, has_psll, psll, rov, olap, order, average, C, buffer
    {"default window, no overlap", nullptr, false, 0, false, 0.0, LPSD_DETREND_NONE,
     LPSD_AVERAGE_MEAN, 1, 0},
    {"Kaiser, recommended overlap", "kaiser", true, 180.4, true, 0, 1, LPSD_AVERAGE_MEAN, 2, 0},
    {"Flattop by level, pairs", "Flattop", true, 90, false, 0.5, 0, LPSD_AVERAGE_MEDIAN, 2,
     2048},
    {"a row by name, small buffer", "hanning", false, 0, false, 0.25, 2, LPSD_AVERAGE_MEAN, 3, 500},
};

// A plan's whole-number geometry as the estimator takes it.
struct PlanGeometry {
    std::vector<long long> n, hop, K;
};

// The plan and a stream input that runs it whole: its selection and its
// 64-bit geometry (held in g), and a request and level nothing may read.
lpsd_stream_input plan_input(const PlanCase& k, lpsd_plan_record* p, PlanGeometry* g,
                             long long nx)
{
    lpsd_plan_options o = lpsd_plan_defaults(static_cast<double>(nx), 2.0);
    o.window = k.window;
    o.has_psll = k.has_psll;
    o.psll = k.psll;
    o.olap_rov = k.rov;
    o.olap = k.olap;
    o.Jdes = 60;
    o.Kdes = 20;
    EXPECT_EQ(lpsd_plan_make(&o, p, std::calloc, std::free), LPSD_STATUS_OK)
        << k.what << ": " << p->error.text;
    lpsd_stream_input in = {};
    in.nx = nx;
    in.channels = k.C;
    in.m = p->col.m;
    in.L = p->col.L;
    in.nf = p->J;
    in.fs = 1.0;
    in.request = 12345;
    in.level = std::nan("");
    in.window = &p->window_choice;
    g->n.resize(p->J);
    g->hop.resize(p->J);
    g->K.resize(p->J);
    const lpsd_plan_segments out = {g->n.data(), g->hop.data(), g->K.data()};
    EXPECT_EQ(lpsd_plan_geometry(p, &out), LPSD_STATUS_OK) << k.what;
    in.seg_n = g->n.data();
    in.seg_hop = g->hop.data();
    in.seg_K = g->K.data();
    in.olap = p->olap;
    in.order = k.order;
    in.average = k.average;
    in.all_pairs = k.C > 1 ? 1 : 0;
    in.threads = 3;
    in.buffer = k.buffer;
    return in;
}

Result run_whole(const lpsd_stream_input& in, const std::vector<double>& x)
{
    std::vector<const double*> cols(in.channels);
    for (int c = 0; c < in.channels; ++c)
        cols[c] = x.data() + static_cast<size_t>(c) * in.nx;
    Result r;
    lpsd_cross_input view = lpsd_stream_view(&in);
    lpsd_cross_output out = r.out(in.nf, static_cast<int>(lpsd_cross_slots(&view)));
    if (in.buffer == 0) {
        r.status = lpsd_stream_whole(&in, cols.data(), &heap, nullptr, nullptr, 0.01, &out,
                                     &r.failed);
        return r;
    }
    // Fed in uneven chunks, so that the buffer's rounds run the plan too.
    lpsd_stream* s = nullptr;
    r.status = lpsd_stream_create(&in, &heap, &s, &r.failed);
    if (r.status != LPSD_STATUS_OK)
        return r;
    std::vector<const double*> at(in.channels);
    for (long long i = 0, step = 1; i < in.nx && r.status == LPSD_STATUS_OK; i += step) {
        step = std::min(in.nx - i, 1 + (i * 7919) % 1700);
        for (int c = 0; c < in.channels; ++c)
            at[c] = cols[c] + i;
        r.status = lpsd_stream_feed(s, at.data(), 1, step, nullptr, nullptr, 0.01);
    }
    if (r.status == LPSD_STATUS_OK)
        r.status = lpsd_stream_finish(s, nullptr, nullptr, 0.01, &out, &r.failed);
    lpsd_stream_destroy(s);
    return r;
}

}  // namespace

TEST(LpsdStream, ThePlanHandedOverWholeGivesTheBitsOfTheRunThatSelectsAndDerives)
{
    // The run given the plan's selection and geometry (its request and
    // level set to values that select nothing) against the run that selects
    // the window by the plan's name and level and derives n, hop and K from
    // L and olap, as the front ends did: the same bits, and the plan's
    // geometry is the geometry reported.
    const long long nx = 24000;
    for (const PlanCase& k : plan_cases) {
        lpsd_plan_record p;
        PlanGeometry geometry;
        const lpsd_stream_input given = plan_input(k, &p, &geometry, nx);
        if (p.J == 0)
            continue;
        lpsd_stream_input derived = given;
        const window_request req = window_request_for_name(p.window.name, p.window.psll);
        derived.request = req.request;
        derived.level = req.level;
        derived.window = nullptr;
        derived.seg_n = derived.seg_hop = derived.seg_K = nullptr;
        const std::vector<double> x = record(static_cast<int>(nx), k.C, 17);
        const Result a = run_whole(given, x);
        const Result b = run_whole(derived, x);
        expect_same(a, b, k.what);
        for (int j = 0; j < p.J; ++j) {
            ASSERT_EQ(a.n[j], static_cast<double>(geometry.n[j])) << k.what << " j " << j;
            ASSERT_EQ(a.hop[j], static_cast<double>(geometry.hop[j])) << k.what << " j " << j;
            ASSERT_EQ(a.K[j], static_cast<double>(geometry.K[j])) << k.what << " j " << j;
        }
        lpsd_plan_release(&p);
    }
}

TEST(LpsdStream, HandedGeometryThatDisagreesWithItsLengthIsRefusedNeverRun)
{
    // A plan changed after it was made, one entry at a time: a segment
    // longer or shorter than its L gives, a hop that is not the overlap's,
    // a count past the record (which would read beyond the data) or short
    // of it, and values no segment has. Each is refused at its frequency,
    // with a message that names it.
    const long long nx = 9000;
    struct Edit {
        const char* what;
        int field;  // 0 n, 1 hop, 2 K
        long long by;
        bool set;   // set to `by` rather than add it
    };
    const Edit edits[] = {
        {"n one longer", 0, 1, false},   {"n one shorter", 0, -1, false},
        {"n zero", 0, 0, true},          {"n negative", 0, -5, true},
        {"hop one more", 1, 1, false},   {"hop zero", 1, 0, true},
        {"K one past the record", 2, 1, false}, {"K far past", 2, 1LL << 40, true},
        {"K one short", 2, -1, false},   {"K negative", 2, -1, true},
    };
    for (const PlanCase& k : plan_cases) {
        lpsd_plan_record p;
        PlanGeometry geometry;
        const lpsd_stream_input in = plan_input(k, &p, &geometry, nx);
        ASSERT_GT(p.J, 3) << k.what;
        const std::vector<double> x = record(static_cast<int>(nx), k.C, 3);
        for (const Edit& e : edits) {
            for (int j : {0, p.J / 2, p.J - 1}) {
                std::vector<long long> g[3] = {geometry.n, geometry.hop, geometry.K};
                long long& v = g[e.field][j];
                v = e.set ? e.by : v + e.by;
                lpsd_stream_input bad = in;
                bad.seg_n = g[0].data();
                bad.seg_hop = g[1].data();
                bad.seg_K = g[2].data();
                const Result r = run_whole(bad, x);
                ASSERT_EQ(r.status, LPSD_STATUS_BAD_GEOMETRY) << k.what << ", " << e.what;
                EXPECT_EQ(r.failed, j) << k.what << ", " << e.what;
                lpsd_status_detail d;
                d.failed = r.failed;
                char text[512];
                lpsd_status_text(r.status, &d, text, sizeof text);
                const std::string msg = text;
                EXPECT_EQ(msg.rfind("### ", 0), 0u) << msg;
                EXPECT_NE(msg.find("frequency " + std::to_string(j + 1)), std::string::npos)
                    << msg;
            }
        }
        // Some of the geometry but not all of it, or a selection no window
        // has, is no plan at all.
        lpsd_stream_input part = in;
        part.seg_K = nullptr;
        EXPECT_EQ(run_whole(part, x).status, LPSD_STATUS_BAD_INPUT) << k.what;
        for (int id : {SET_WINDOW_FAILED, WINDOW_ID_NONE, 31, 1000}) {
            lpsd_window_choice wrong = p.window_choice;
            wrong.id = id;
            lpsd_stream_input w = in;
            w.window = &wrong;
            EXPECT_EQ(run_whole(w, x).status, LPSD_STATUS_BAD_INPUT) << k.what << " id " << id;
        }
        lpsd_plan_release(&p);
    }
}

TEST(LpsdCrossGiven, GeometryGivenInTheOutputIsHeldToTheData)
{
    // The in-memory driver told to take n, hop and K from its output, as
    // the estimator hands them, with segments that would reach past the
    // data: refused at that frequency, never read.
    const int nx = 5000;
    const std::vector<double> x = record(nx, 1, 9);
    const double m[] = {3.0, 5.0};
    const double L[] = {400.0, 1000.0};
    struct Given {
        const char* what;
        double n, hop, K;
        int status;
    };
    const Given given[] = {
        {"as the rule gives", 1000, 1000, 5, LPSD_STATUS_OK},
        {"one segment too many", 1000, 1000, 6, LPSD_STATUS_BAD_LENGTH},
        {"longer than the data", 5001, 1, 1, LPSD_STATUS_BAD_LENGTH},
        {"hop zero", 1000, 0, 5, LPSD_STATUS_BAD_LENGTH},
        {"n zero", 0, 1000, 5, LPSD_STATUS_BAD_LENGTH},
        {"NaN count", 1000, 1000, std::nan(""), LPSD_STATUS_BAD_LENGTH},
        {"n past int", 4294967296.0, 1, 0, LPSD_STATUS_BAD_LENGTH},
    };
    for (const Given& g : given) {
        lpsd_cross_input in = {};
        in.x = x.data();
        in.nx = nx;
        in.channels = 1;
        in.m = m;
        in.L = L;
        in.nf = 2;
        in.fs = 1.0;
        in.request = 3;
        in.order = LPSD_DETREND_NONE;
        in.average = LPSD_AVERAGE_MEAN;
        in.threads = 2;
        in.geometry_given = 1;
        Result r;
        lpsd_cross_output out = r.out(2, 1);
        out.n[0] = 400;
        out.hop[0] = 400;
        out.K[0] = 12;
        out.n[1] = g.n;
        out.hop[1] = g.hop;
        out.K[1] = g.K;
        r.status = lpsd_cross_run(&in, &heap, nullptr, nullptr, 0.01, &out, &r.failed);
        EXPECT_EQ(r.status, g.status) << g.what;
        if (g.status != LPSD_STATUS_OK) {
            EXPECT_EQ(r.failed, 1) << g.what;
        }
    }
}
