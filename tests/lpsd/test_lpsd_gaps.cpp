// Records with gaps: segments holding a NaN or infinite sample left out of
// the averages (gaps skip). Held to a per-segment oracle (the plain
// estimator run on each kept segment alone), to the in-memory run when
// streamed in any chunks, and to today's results where nothing is missing.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_stream.h"
#include "tests/lpsd/lpsd_cross_plain.h"
#include "tests/lpsd/lpsd_test_util.h"
#include "windows/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs one synthetic record through the in-memory and the streamed estimator and compares the
// results with each other or with averages rebuilt from single segments. A GapSetup describes a
// run, input_of turns it into library input, and whole and streamed return a GapRun with the
// status and the figures. Records are column-major, one channel after another, and punch puts the
// gaps into them. The figures of frequency j and slot q lie at j + nf * q. The library input only
// borrows the vectors of its GapSetup, so the setup must outlive the run.
void* get(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void put(void* p) { std::free(p); }
const lpsd_allocator heap = {get, put};

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();

// Owns the output arrays of one run. After an early failure in streamed the vectors are still
// empty, so status has to be checked before any element is read.
struct GapRun {
    int status = -99;
    int failed = -1;
    std::vector<double> n, hop, K, keff, ws, ws2, sd, Sre, Sim;
    // Sizes the arrays and returns raw pointers into them, valid only until the vectors are
    // resized or destroyed. At least one element is allocated even for nf 0, and the -7 fill makes
    // an entry that was never written stand out.
    lpsd_cross_output out(int nf, long long slots)
    {
        for (auto* v : {&n, &hop, &K, &keff, &ws, &ws2, &sd})
            v->assign(std::max(1, nf), -7.0);
        Sre.assign(std::max<long long>(1, nf * slots), -7.0);
        Sim.assign(std::max<long long>(1, nf * slots), -7.0);
        return {n.data(), hop.data(), K.data(), keff.data(), ws.data(),
                ws2.data(), sd.data(), Sre.data(), Sim.data()};
    }
};

// The tests fill this by position in braces, so reordering or inserting fields silently shifts
// their values. m and L run in parallel, one entry per frequency.
struct GapSetup {
    int nx;
    int C;
    int all;
    double olap;
    int order;
    int average;
    int gaps;
    double kmin;
    std::vector<double> m, L;
};

lpsd_stream_input input_of(const GapSetup& s)
{
    lpsd_stream_input in = {};
    in.nx = s.nx;
    in.channels = s.C;
    in.m = s.m.data();
    in.L = s.L.data();
    in.nf = static_cast<int>(s.L.size());
    in.fs = 1.0;
    in.request = 3;
    in.olap = s.olap;
    // The frequency count comes from L alone, so m must have at least as many entries.
    in.order = s.order;
    in.average = s.average;
    in.all_pairs = s.all;
    in.threads = 3;
    in.gaps = s.gaps;
    in.gap_kmin = s.kmin;
    return in;
}

// x: nx x C column-major.
GapRun whole(const GapSetup& s, const std::vector<double>& x)
{
    const lpsd_stream_input in = input_of(s);
    const lpsd_cross_input view = lpsd_stream_view(&in);
    std::vector<const double*> cols(s.C);
    for (int c = 0; c < s.C; ++c)
        cols[c] = x.data() + static_cast<size_t>(c) * s.nx;
    GapRun r;
    lpsd_cross_output out = r.out(in.nf, lpsd_cross_slots(&view));
    r.status = lpsd_stream_whole(&in, cols.data(), &heap, nullptr, nullptr, 0.01, &out, &r.failed);
    return r;
}

// Feeds the record in pieces of `chunk` samples per channel, the last one shorter: 6000 samples in
// chunks of 4999 go in as 4999 and 1001. Once created, the stream is destroyed on every way out,
// including a failed feed.
GapRun streamed(const GapSetup& s, const std::vector<double>& x, long long chunk, long long buffer)
{
    lpsd_stream_input in = input_of(s);
    in.buffer = buffer;
    GapRun r;
    lpsd_stream* st = nullptr;
    r.status = lpsd_stream_create(&in, &heap, &st, &r.failed);
    if (r.status != LPSD_STATUS_OK)
        return r;
    std::vector<const double*> cols(s.C);
    for (long long at = 0; at < s.nx; at += chunk) {
        const long long take = std::min<long long>(chunk, s.nx - at);
        // Each channel's pointer moves on by `at` within its own column; the cast comes first so
        // that the product is formed in size_t.
        for (int c = 0; c < s.C; ++c)
            cols[c] = x.data() + static_cast<size_t>(c) * s.nx + at;
        r.status = lpsd_stream_feed(st, cols.data(), 1, take, nullptr, nullptr, 0.01);
        if (r.status != LPSD_STATUS_OK) {
            lpsd_stream_destroy(st);
            return r;
        }
    }
    const lpsd_cross_input view = lpsd_stream_view(&in);
    lpsd_cross_output out = r.out(in.nf, lpsd_cross_slots(&view));
    r.status = lpsd_stream_finish(st, nullptr, nullptr, 0.01, &out, &r.failed);
    lpsd_stream_destroy(st);
    return r;
}

// Compares bit patterns because a NaN never equals itself, and some of the compared frequencies
// are NaN. A failed assertion leaves only this helper, so the calling test carries on. Both runs
// need the same setup, since the loop takes its lengths from `a`.
void expect_bits(const GapRun& a, const GapRun& b, const std::string& what)
{
    ASSERT_EQ(a.status, LPSD_STATUS_OK) << what;
    ASSERT_EQ(b.status, LPSD_STATUS_OK) << what;
    // The order must match names below, and the loop bound 9 must follow both when a field is
    // added.
    const std::vector<double> GapRun::*fields[] = {&GapRun::n,  &GapRun::hop, &GapRun::K,  &GapRun::keff,
                                                &GapRun::ws, &GapRun::ws2, &GapRun::sd, &GapRun::Sre,
                                                &GapRun::Sim};
    const char* names[] = {"n", "hop", "K", "keff", "ws", "ws2", "sd", "S_re", "S_im"};
    for (int f = 0; f < 9; ++f)
        for (size_t i = 0; i < (a.*fields[f]).size(); ++i)
            ASSERT_EQ(bits((a.*fields[f])[i]), bits((b.*fields[f])[i]))
                << what << ": " << names[f] << "[" << i << "]";
}

// Each channel gets its own seed and its own level, 1 + c, so swapped channels or slots change the
// result.
std::vector<double> record(int nx, int C, unsigned seed)
{
    std::vector<double> x;
    for (int c = 0; c < C; ++c) {
        const std::vector<double> v = white_noise(nx, 1.0 + c, seed + c);
        x.insert(x.end(), v.begin(), v.end());
    }
    return x;
}

// Gaps of several kinds: a lone NaN, an infinity in another channel, a
// stretch of NaN and one at the very last sample.
void punch(std::vector<double>* x, int nx, int C)
{
    (*x)[1234] = nan_;
    (*x)[static_cast<size_t>(C - 1) * nx + 4000] = -inf_;
    // The positions are fixed, so nx must be at least 5100. With one channel all the gaps land in
    // the same column.
    for (int i = 5000; i < 5100; ++i)
        (*x)[i] = nan_;
    (*x)[static_cast<size_t>(C - 1) * nx + nx - 1] = inf_;
}

// One bad sample in any channel rejects the segment for all of them. The caller keeps start + n
// within nx.
bool segment_finite(const std::vector<double>& x, int nx, int C, long long start, long long n)
{
    for (int c = 0; c < C; ++c)
        for (long long i = start; i < start + n; ++i)
            if (!std::isfinite(x[static_cast<size_t>(c) * nx + i]))
                return false;
    return true;
}

// Sorts its own copy. An even count averages the middle two: 1, 2, 3, 10 gives 2.5. The input must
// not be empty, or the index K / 2 - 1 wraps around.
double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t K = v.size();
    return K % 2 ? v[K / 2] : 0.5 * (v[K / 2 - 1] + v[K / 2]);
}

// The gap positions in punch and the segment counts 6000 / 1000 = 6 and 6000 / 200 = 30 further
// down depend on this length.
const int nx_ = 6000;

}  // namespace

// Every case runs twice, skipping and propagating. The skipping run is under test; the propagating
// one supplies the count of all segments and the unreduced keff.
TEST(LpsdGaps, SkippedSegmentsLeaveTheAverageOfTheKeptOnesAsEachAloneGivesIt)
{
    struct Case {
        const char* what;
        int C, all;
        double olap;
        int order, average;
    };
    const Case cases[] = {
        {"mean, pairs, overlap", 2, 1, 0.5, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN},
        {"mean, auto, line", 2, 0, 0.25, 1, LPSD_AVERAGE_MEAN},
        {"median, pairs, mean removed", 2, 1, 0.5, 0, LPSD_AVERAGE_MEDIAN},
        {"median, one channel", 1, 0, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEDIAN},
    };
    for (const Case& k : cases) {
        GapSetup s{nx_, k.C, k.all, k.olap, k.order, k.average, LPSD_GAPS_SKIP, 0.0, {}, {}};
        lpsd_test_plan(nx_, 10, &s.m, &s.L);
        std::vector<double> x = record(nx_, k.C, 5);
        punch(&x, nx_, k.C);
        const GapRun r = whole(s, x);
        ASSERT_EQ(r.status, LPSD_STATUS_OK) << k.what;
        GapSetup full = s;
        full.gaps = LPSD_GAPS_PROPAGATE;
        const GapRun all = whole(full, x);
        const int nf = static_cast<int>(s.L.size());
        const long long slots = k.all ? k.C * k.C : k.C;
        for (int j = 0; j < nf; ++j) {
            const long long n = static_cast<long long>(r.n[j]);
            const long long hop = static_cast<long long>(r.hop[j]);
            // Taken from the propagating run, because r.K counts the kept segments only and would
            // end the loop below too early.
            const long long K = static_cast<long long>(all.K[j]);
            // Each kept segment alone, through the plain estimator.
            std::vector<std::vector<std::complex<double>>> seg(slots);
            for (long long q = 0; q < K; ++q) {
                if (!segment_finite(x, nx_, k.C, q * hop, n))
                    continue;
                // The channels' pieces are laid back to back, which makes a column-major record of
                // n samples: with two channels and n = 500, channel 1 starts at 500.
                std::vector<double> one;
                for (int c = 0; c < k.C; ++c)
                    one.insert(one.end(), x.begin() + c * nx_ + q * hop,
                               x.begin() + c * nx_ + q * hop + n);
                cross_plain_result p;
                ASSERT_EQ(lpsd_cross_plain(one.data(), static_cast<int>(n), k.C, &s.m[j],
                                           &s.L[j], 1, 3, 0, k.olap, k.order,
                                           k.average == LPSD_AVERAGE_MEDIAN, &p),
                          0);
                // A record exactly one segment long must give one average, otherwise p.S would not
                // be that segment's own value.
                ASSERT_EQ(p.K[0], 1);
                for (int b = 0; b < k.C; ++b)
                    for (int a = 0; a < k.C; ++a) {
                        // With all pairs the slot is a + C * b; otherwise only the diagonal is
                        // kept, under the channel number. For two channels, channel 1's auto value
                        // is read from index 3 and stored in slot 1.
                        if (k.all || a == b)
                            seg[k.all ? a + k.C * b : a].push_back(p.S[0][a + k.C * b]);
                    }
            }
            const long long kept = static_cast<long long>(seg[0].size());
            ASSERT_EQ(r.K[j], static_cast<double>(kept)) << k.what << " j " << j;
            EXPECT_LT(kept, K) << k.what << ": every frequency has a segment with a gap";
            EXPECT_GT(kept, 0) << k.what;
            // keff is expected to shrink in proportion to the segments kept: 7 of 10 leaves 0.7 of
            // it.
            EXPECT_NEAR(r.keff[j], all.keff[j] * kept / static_cast<double>(K),
                        1e-12 * all.keff[j]);
            if (k.average == LPSD_AVERAGE_MEAN) {
                EXPECT_NEAR(r.sd[j], 1.0 / std::sqrt(r.keff[j]), 1e-12);
            }
            // Today's behaviour, kept as the default: the mean is not
            // finite wherever a segment holds a gap.
            bool spoilt = false;
            for (long long q = 0; q < slots; ++q)
                spoilt = spoilt || !std::isfinite(all.Sre[j + nf * q]);
            // Only the mean is held to this; for a median the check passes whatever the values
            // are.
            EXPECT_TRUE(spoilt || k.average == LPSD_AVERAGE_MEDIAN) << k.what << " j " << j;
            for (long long q = 0; q < slots; ++q) {
                std::complex<double> want;
                if (k.average == LPSD_AVERAGE_MEAN) {
                    for (const auto& v : seg[q])
                        want += v;
                    want /= static_cast<double>(kept);
                } else {
                    std::vector<double> re, im;
                    for (const auto& v : seg[q]) {
                        re.push_back(v.real());
                        im.push_back(v.imag());
                    }
                    // The bias belongs to the number of segments kept, not to K, and real and
                    // imaginary parts each get their own median.
                    const double bias = lpsd_median_bias(kept);
                    want = {median_of(re) / bias, median_of(im) / bias};
                }
                const double got_re = r.Sre[j + nf * q];
                // The tolerance scales with the magnitude of the complex value, so a tiny
                // imaginary part beside a large real one is not held to its own size.
                const double tol = 1e-9 * (std::abs(want) + 1e-300) + 1e-12;
                EXPECT_NEAR(got_re, want.real(), tol) << k.what << " j " << j << " slot " << q;
                if (k.all) {
                    EXPECT_NEAR(r.Sim[j + nf * q], want.imag(), tol)
                        << k.what << " j " << j << " slot " << q;
                }
            }
        }
    }
}

TEST(LpsdGaps, StreamedInAnyChunksGivesTheInMemoryBits)
{
    struct Case {
        const char* what;
        int C, all;
        double olap;
        int order, average;
        long long buffer;
    };
    const Case cases[] = {
        {"mean, pairs", 2, 1, 0.5, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN, 0},
        {"mean, small buffer", 3, 1, 0.66, 1, LPSD_AVERAGE_MEAN, 700},
        {"median, pairs, small buffer", 2, 1, 0.5, 2, LPSD_AVERAGE_MEDIAN, 900},
        {"median, auto", 2, 0, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEDIAN, 0},
    };
    for (const Case& k : cases) {
        GapSetup s{nx_, k.C, k.all, k.olap, k.order, k.average, LPSD_GAPS_SKIP, 2.0, {}, {}};
        lpsd_test_plan(nx_, 14, &s.m, &s.L);
        s.L.push_back(nx_ + 5.0);  // no whole segment: NaN either way
        // m must grow together with L, as nf is taken from L's length.
        s.m.push_back(3.0);
        std::vector<double> x = record(nx_, k.C, 8);
        punch(&x, nx_, k.C);
        const GapRun ref = whole(s, x);
        // The chunks run from single samples to one feed that holds the whole record.
        for (long long chunk : {1LL, 333LL, 4999LL, 100000LL})
            expect_bits(ref, streamed(s, x, chunk, k.buffer),
                        std::string(k.what) + ", chunk " + std::to_string(chunk));
    }
}

TEST(LpsdGaps, WithNothingMissingSkipGivesTodaysBits)
{
    for (int average : {LPSD_AVERAGE_MEAN, LPSD_AVERAGE_MEDIAN}) {
        GapSetup s{nx_, 2, 1, 0.5, 1, average, LPSD_GAPS_SKIP, 2.0, {}, {}};
        lpsd_test_plan(nx_, 12, &s.m, &s.L);
        const std::vector<double> x = record(nx_, 2, 3);
        GapSetup p = s;
        p.gaps = LPSD_GAPS_PROPAGATE;
        expect_bits(whole(p, x), whole(s, x), "average " + std::to_string(average));
        // The streamed skipping run is held directly to the in-memory propagating one, so mode and
        // path change at once.
        expect_bits(whole(p, x), streamed(s, x, 777, 1000), "streamed");
    }
}

TEST(LpsdGaps, FrequenciesKeepingFewerThanKminAreNaNWithTheirCount)
{
    // Segments of 1000 without overlap: K = 6. Gaps in four of them leave 2.
    GapSetup s{nx_, 1, 0, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN, LPSD_GAPS_SKIP, 0.0,
            {10.0, 40.0}, {1000.0, 200.0}};
    std::vector<double> x = record(nx_, 1, 4);
    // The gaps at 500, 2500, 3500 and 5500 also fall into four different segments of 200, numbers
    // 2, 12, 17 and 27, hence 30 - 4 below.
    for (int q : {0, 2, 3, 5})
        x[q * 1000 + 500] = nan_;
    for (double kmin : {2.0, 3.0}) {
        for (int average : {LPSD_AVERAGE_MEAN, LPSD_AVERAGE_MEDIAN}) {
            s.kmin = kmin;
            s.average = average;
            const GapRun r = whole(s, x);
            ASSERT_EQ(r.status, LPSD_STATUS_OK);
            EXPECT_EQ(r.K[0], 2.0);
            EXPECT_EQ(r.K[1], 30.0 - 4.0);
            // Reaching kmin exactly is enough: 2 kept segments pass kmin 2 and fail kmin 3. The
            // count and sd stay filled in either way.
            EXPECT_EQ(std::isnan(r.Sre[0]), kmin > 2.0) << kmin << " " << average;
            EXPECT_TRUE(std::isfinite(r.Sre[1]));
            EXPECT_TRUE(std::isfinite(r.sd[0]));
            expect_bits(r, streamed(s, x, 123, 0), "streamed");
        }
    }
    // Nothing kept: K 0, keff 0, NaN figures.
    std::vector<double> holes(nx_, nan_);
    // With no minimum set, the NaN must come from having nothing to average. The average mode is
    // still the median left by the loop.
    s.kmin = 0.0;
    const GapRun r = whole(s, holes);
    ASSERT_EQ(r.status, LPSD_STATUS_OK);
    EXPECT_EQ(r.K[0], 0.0);
    EXPECT_EQ(r.keff[0], 0.0);
    EXPECT_TRUE(std::isnan(r.sd[0]));
    EXPECT_TRUE(std::isnan(r.Sre[0]));
}

TEST(LpsdGaps, AnUnknownGapsModeIsRefused)
{
    GapSetup s{nx_, 1, 0, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN, 2, 2.0, {10.0}, {1000.0}};
    const std::vector<double> x = record(nx_, 1, 4);
    EXPECT_EQ(whole(s, x).status, LPSD_STATUS_BAD_INPUT);
    // Back to a valid mode, so that only the NaN kmin can cause the second refusal.
    s.gaps = LPSD_GAPS_SKIP;
    s.kmin = nan_;
    EXPECT_EQ(whole(s, x).status, LPSD_STATUS_BAD_INPUT);
}
