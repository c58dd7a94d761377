// The multi-channel driver: bit identity with the single-channel kernel (the
// oracle kovrel_lpsd_core's results must stay) in its own configuration and
// on the module's path, agreement with the plain loop for every option,
// thread-count independence, the error estimates (the median's by Monte
// Carlo) and the failures.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_single.h"
#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_sums.h"
#include "system/system_resources.h"
#include "tests/lpsd/lpsd_cross_plain.h"
#include "tests/lpsd/lpsd_kernel_oracle.h"
#include "tests/lpsd/lpsd_test_util.h"
#include "windows/window.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

void* get(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void put(void* p) { std::free(p); }
// The members are set by position, allocation first and release second. Blocks come from calloc,
// so they start zeroed, and must go back through free.
const lpsd_allocator heap = {get, put};

// The defaults describe the single-channel kernel's configuration: no overlap, no detrending, a
// mean, auto powers only. A test changes just the fields it is about.
struct Options {
    double olap = 0;
    int order = LPSD_DETREND_NONE;
    int average = LPSD_AVERAGE_MEAN;
    int all = 0;
    int threads = 1;
    long long budget = 0;
    long long piece = 0;
};

// Owns the arrays that the driver fills. Counts such as n, hop and K are held as doubles, like the
// rest of the output, and failed stays -1 unless the driver names a frequency.
struct Cross {
    int status = 0;
    int failed = -1;
    std::vector<double> n, hop, K, keff, ws, ws2, sd, Sre, Sim;
};

// Fills the driver's input without copying: x, m and L are borrowed, so the vectors must outlive
// the returned struct. The samples are channel after channel, which is why nx is the size divided
// by C.
lpsd_cross_input input(const std::vector<double>& x, int C, const std::vector<double>& m,
                       const std::vector<double>& L, double fs, int request, double level,
                       const Options& o)
{
    lpsd_cross_input in = {};
    in.x = x.data();
    in.nx = static_cast<long long>(x.size()) / C;
    in.channels = C;
    in.m = m.data();
    in.L = L.data();
    in.nf = static_cast<int>(L.size());
    in.fs = fs;
    in.request = request;
    in.level = level;
    in.olap = o.olap;
    in.order = o.order;
    in.average = o.average;
    in.all_pairs = o.all;
    in.threads = o.threads;
    in.budget = o.budget;
    in.table_piece = o.piece;
    return in;
}

// Runs the driver on fresh storage and returns everything it wrote. Every slot starts at -7, so an
// entry the driver leaves untouched shows up as a wrong value instead of a plausible zero.
Cross run(const lpsd_cross_input& in, lpsd_poll_fn poll = nullptr, void* ctx = nullptr)
{
    Cross r;
    const size_t nf = static_cast<size_t>(in.nf);
    // With all pairs each frequency has C * C entries, otherwise one per channel: 60 frequencies
    // and 3 channels need 540 slots or 180.
    const size_t slots = nf * (in.all_pairs ? in.channels * in.channels : in.channels);
    for (auto* v : {&r.n, &r.hop, &r.K, &r.keff, &r.ws, &r.ws2, &r.sd})
        v->assign(nf, -7.0);
    // At least one slot is kept, so that data() points at real storage even when there are no
    // frequencies.
    r.Sre.assign(std::max<size_t>(1, slots), -7.0);
    r.Sim.assign(std::max<size_t>(1, slots), -7.0);
    lpsd_cross_output out = {r.n.data(),  r.hop.data(), r.K.data(),   r.keff.data(), r.ws.data(),
                             r.ws2.data(), r.sd.data(), r.Sre.data(), r.Sim.data()};
    r.status = lpsd_cross_run(&in, &heap, poll, ctx, 0.01, &out, &r.failed);
    return r;
}

// Channel c is (c + 1) times the common noise, plus its own noise, plus an offset of 0.3 c. The
// differing gains make swapped channels visible, and the offsets give the detrending something to
// remove.
std::vector<double> channels(int nx, int C, unsigned seed)
{
    // Correlated channels (a common part), so that cross powers are not
    // just noise around zero.
    std::vector<double> common = white_noise(nx, 1.0, seed);
    std::vector<double> x(static_cast<size_t>(nx) * C);
    for (int c = 0; c < C; ++c) {
        // Seed + 1 + c keeps each channel's own noise on a different seed from the common part:
        // seed 11 with three channels uses 11 for the common part and 12, 13 and 14 for the rest.
        const std::vector<double> own = white_noise(nx, 0.5, seed + 1 + c);
        for (int i = 0; i < nx; ++i)
            x[static_cast<size_t>(c) * nx + i] = (c + 1) * common[i] + own[i] + 0.3 * c;
    }
    return x;
}

struct Win {
    const char* what;
    int request;
    double level;
};
// The order matters: the comparison with the plain loop picks entries 0 and 2 by index.
const Win windows_used[] = {{"Hanning", 3, 0},
                            {"HFT248D", 30, 0},
                            {"Kaiser 200 dB", WINDOW_REQUEST_KAISER, 200},
                            {"flat-top search 90 dB", WINDOW_REQUEST_FLATTOP, 90}};

// Frequencies of every kind kovrel_lpsd_core meets: the benchmark plan's,
// half rounding, one sample, a segment of exactly nx and one longer than
// the data (NaN P and Pxx, enbw as usual), equal lengths side by side, a
// bin number that is not finite, a long run of one length.
void core_plan(int nx, std::vector<double>* m, std::vector<double>* L)
{
    lpsd_test_plan(nx, 40, m, L);
    const double extra_L[] = {10.5, 1, 1.4, static_cast<double>(nx), nx + 1.0, 3.0 * nx,
                              4099.7, 7.49, 512, 512, 512, 64};
    const double extra_m[] = {2.25, 0, 0.3, 17.5, 3, 1.5, 33.3, 1.1, 3.5, 3.75, 4, NAN};
    for (int i = 0; i < 12; ++i) {
        L->push_back(extra_L[i]);
        m->push_back(extra_m[i]);
    }
    // A run of equal lengths over many groups (a worker carries its window
    // from one group to the next), broken once and resumed.
    for (int i = 0; i < 60; ++i) {
        L->push_back(i == 30 ? 3999.0 : 4000.2);
        m->push_back(2.0 + 0.7 * i);
    }
    // And one of lengths each alone in its group.
    for (int i = 0; i < 5; ++i) {
        L->push_back(0.9 * nx);
        m->push_back(3.0 + i);
    }
    for (int i = 0; i < 4; ++i) {
        L->push_back(40000);
        m->push_back(1.0 + i);
    }
}

TEST(LpsdCross, OneChannelWithoutOptionsIsTheCoreBitForBit)
{
    const int nx = 1 << 15;
    const int fs = 7;
    const std::vector<double> x = white_noise(nx, 1.0, 5);
    std::vector<double> m, L;
    core_plan(nx, &m, &L);
    const int nf = static_cast<int>(L.size());
    for (const Win& w : windows_used) {
        // The core's own path: its schedule and run.
        window_record rec = {};
        const int id = set_window(&rec.alpha, w.request, w.level, rec.name, &rec.psll, &rec.rov,
                                  &rec.nenbw, &rec.w3db, &rec.flatness);
        ASSERT_NE(id, SET_WINDOW_FAILED);
        const lpsd_input cin = {x.data(), nx, m.data(), L.data(), nf, fs};
        lpsd_schedule sched;
        lpsd_make_schedule(&cin, 4, &sched);
        std::vector<double> scratch(static_cast<size_t>(sched.scratch));
        std::vector<double> P(nf), Pxx(nf), enbw(nf);
        lpsd_output cout = {P.data(), Pxx.data(), enbw.data()};
        int failed = -1;
        ASSERT_EQ(lpsd_run(&cin, &rec, id, &sched, scratch.data(), &cout, &failed), LPSD_STATUS_OK);

        // Tables made whole and, past 4 x 64 entries, in pieces of 64.
        for (int threads : {1, 3, 8}) {
            Options o;
            o.threads = threads;
            o.piece = threads == 3 ? 64 : 0;
            const lpsd_cross_input in = input(x, 1, m, L, fs, w.request, w.level, o);
            Cross r = run(in);
            ASSERT_EQ(r.status, LPSD_STATUS_OK) << w.what;
            std::vector<double> P2(nf), Pxx2(nf), enbw2(nf);
            lpsd_cross_output out = {r.n.data(),  r.hop.data(), r.K.data(),   r.keff.data(),
                                     r.ws.data(), r.ws2.data(), r.sd.data(),  r.Sre.data(),
                                     nullptr};
            lpsd_cross_results res = {};
            res.enbw = enbw2.data();
            res.P_re = P2.data();
            res.Pxx_re = Pxx2.data();
            lpsd_cross_finish(&in, &out, &res);
            for (int j = 0; j < nf; ++j) {
                ASSERT_EQ(bits(P2[j]), bits(P[j])) << w.what << " P " << j;
                ASSERT_EQ(bits(Pxx2[j]), bits(Pxx[j])) << w.what << " Pxx " << j;
                ASSERT_EQ(bits(enbw2[j]), bits(enbw[j])) << w.what << " enbw " << j;
                ASSERT_EQ(r.K[j], r.n[j] <= nx ? std::floor(nx / r.n[j]) : 0.0);
                ASSERT_EQ(r.hop[j], r.n[j]);
                // No overlap: the segments are independent.
                if (r.K[j] > 0) {
                    ASSERT_EQ(r.keff[j], r.K[j]);
                }
            }
        }
    }
}

// kovrel_lpsd_core's own path (lpsd_single_run) gives the oracle kernel's
// P, Pxx and enbw bit for bit: every window kind, every thread count, the
// integer rates the module hands over (0 and negative ones included, where
// only the formulas say what comes out), powers at both ends of the double
// range, data with non-finite samples (NaN where the kernel gives NaN).
TEST(LpsdCross, TheModulesPathIsTheKernelBitForBit)
{
    const int nx = 1 << 14;
    std::vector<double> m, L;
    core_plan(nx, &m, &L);
    const int nf = static_cast<int>(L.size());
    std::vector<double> spoilt = white_noise(nx, 3.0, 8);
    spoilt[100] = NAN;
    spoilt[nx - 5] = INFINITY;
    // Powers so small that their mean is subnormal, or so large that twice
    // their total overflows: the module divides 2 total by K, not total.
    std::vector<double> tiny = white_noise(nx, 1e-157, 9);
    std::vector<double> huge = white_noise(nx, 3e150, 10);
    const std::vector<double> data[] = {white_noise(nx, 1.0, 6), tiny, huge, spoilt};
    for (const std::vector<double>& x : data) {
        // Where a NaN sample and the NaN of Inf x 0 meet in one sum, which
        // of the two comes out depends on the order in which the compiler
        // takes the operands of an addition; any NaN is then the result.
        const bool finite = &x != &data[3];
        auto same = [&](double a, double b) {
            return bits(a) == bits(b) || (!finite && std::isnan(a) && std::isnan(b));
        };
        for (const Win& w : windows_used) {
            for (int fs : {7, 1, 0, -3, 2147483647}) {
                window_record rec = {};
                const int id = set_window(&rec.alpha, w.request, w.level, rec.name, &rec.psll,
                                          &rec.rov, &rec.nenbw, &rec.w3db, &rec.flatness);
                ASSERT_NE(id, SET_WINDOW_FAILED);
                const lpsd_input cin = {x.data(), nx, m.data(), L.data(), nf, fs};
                lpsd_schedule sched;
                lpsd_make_schedule(&cin, 3, &sched);
                std::vector<double> scratch(static_cast<size_t>(sched.scratch));
                std::vector<double> P(nf), Pxx(nf), enbw(nf);
                lpsd_output want = {P.data(), Pxx.data(), enbw.data()};
                int failed = -1;
                ASSERT_EQ(lpsd_run(&cin, &rec, id, &sched, scratch.data(), &want, &failed),
                          LPSD_STATUS_OK);
                for (int threads : {1, 4, 0}) {
                    std::vector<double> P2(nf, -1), Pxx2(nf, -1), enbw2(nf, -1);
                    const lpsd_single_input in = {x.data(), nx,      m.data(), L.data(), nf,
                                                  fs,       w.request, w.level, threads};
                    lpsd_single_output got = {P2.data(), Pxx2.data(), enbw2.data()};
                    ASSERT_EQ(lpsd_single_run(&in, &heap, nullptr, nullptr, 0.1, &got, &failed),
                              LPSD_STATUS_OK);
                    for (int j = 0; j < nf; ++j) {
                        const std::string what = std::string(w.what) + " fs " +
                                                 std::to_string(fs) + " threads " +
                                                 std::to_string(threads) + " j " +
                                                 std::to_string(j);
                        ASSERT_TRUE(same(P2[j], P[j])) << what << " P";
                        ASSERT_TRUE(same(Pxx2[j], Pxx[j])) << what << " Pxx";
                        ASSERT_TRUE(same(enbw2[j], enbw[j])) << what << " enbw";
                    }
                }
            }
        }
    }
}

TEST(LpsdCross, TheModulesPathKeepsItsEnbwForLongSegmentsWithoutData)
{
    // Frequencies without a whole segment longer than the driver's limit
    // for their window figures (NaN there for the multi-channel front ends):
    // the module's enbw stays the kernel's, bit for bit, its P and Pxx NaN.
    const int nx = 3000;
    const std::vector<double> x = white_noise(nx, 1.0, 31);
    const std::vector<double> m = {5, 2.5, 3, 40};
    const std::vector<double> L = {LPSD_NO_SEGMENT_FIGURES_MAX + 1.0, 5.3e6, 2999.5, 300};
    const int nf = static_cast<int>(L.size());
    for (const Win& w : {windows_used[0], windows_used[2]}) {
        window_record rec = {};
        const int id = set_window(&rec.alpha, w.request, w.level, rec.name, &rec.psll, &rec.rov,
                                  &rec.nenbw, &rec.w3db, &rec.flatness);
        ASSERT_NE(id, SET_WINDOW_FAILED);
        const lpsd_input cin = {x.data(), nx, m.data(), L.data(), nf, 9};
        lpsd_schedule sched;
        lpsd_make_schedule(&cin, 2, &sched);
        std::vector<double> scratch(static_cast<size_t>(sched.scratch));
        std::vector<double> P(nf), Pxx(nf), enbw(nf);
        lpsd_output want = {P.data(), Pxx.data(), enbw.data()};
        int failed = -1;
        ASSERT_EQ(lpsd_run(&cin, &rec, id, &sched, scratch.data(), &want, &failed), LPSD_STATUS_OK);
        for (int threads : {1, 3}) {
            std::vector<double> P2(nf, -1), Pxx2(nf, -1), enbw2(nf, -1);
            const lpsd_single_input in = {x.data(), nx,        m.data(), L.data(), nf,
                                          9,        w.request, w.level,  threads};
            lpsd_single_output got = {P2.data(), Pxx2.data(), enbw2.data()};
            ASSERT_EQ(lpsd_single_run(&in, &heap, nullptr, nullptr, 0.1, &got, &failed),
                      LPSD_STATUS_OK);
            for (int j = 0; j < nf; ++j) {
                const std::string what = std::string(w.what) + " j " + std::to_string(j);
                EXPECT_TRUE(std::isfinite(enbw2[j])) << what;
                EXPECT_EQ(bits(enbw2[j]), bits(enbw[j])) << what;
                EXPECT_EQ(bits(P2[j]), bits(P[j])) << what;
                EXPECT_EQ(bits(Pxx2[j]), bits(Pxx[j])) << what;
            }
            EXPECT_TRUE(std::isnan(P2[0]) && std::isnan(P2[1]) && std::isnan(Pxx2[1]));
        }
    }
}

// Checks a driver result against the plain one. Segment layout and window sum must match exactly,
// while keff and the powers may differ by rounding, because the two sides do their arithmetic in a
// different order.
void expect_near_plain(const Cross& r, const cross_plain_result& p, int C, int all, int nf,
                       const std::string& what)
{
    for (int j = 0; j < nf; ++j) {
        ASSERT_EQ(r.n[j], p.n[j]) << what;
        ASSERT_EQ(r.hop[j], p.hop[j]) << what;
        ASSERT_EQ(r.K[j], p.K[j]) << what;
        ASSERT_EQ(bits(r.ws[j]), bits(p.ws[j])) << what;
        if (p.K[j] > 0) {
            ASSERT_NEAR(r.keff[j], p.keff[j], 1e-12 * p.keff[j]) << what << " keff " << j;
        }
        // Scale of the frequency's powers: its largest auto power (a floor
        // for segments that the detrending annuls).
        double scale = 1e-30;
        for (int c = 0; c < C; ++c)
            scale = std::max(scale, std::abs(p.S[j][c + C * c]));
        for (int b = 0; b < C; ++b) {
            for (int a = 0; a < C; ++a) {
                if (!all && a != b)
                    continue;
                const std::complex<double> want = p.S[j][a + C * b];
                // The frequency index runs fastest, then a, then b. With nf = 8, C = 2, j = 3, a =
                // 1 and b = 0 the entry is 3 + 8 * 1 = 11; with a = 0 and b = 1 it is 19. Without
                // all pairs only the channel index remains.
                const size_t at = all ? j + nf * (a + C * b) : j + nf * a;
                const double re = r.Sre[at];
                const double im = all ? r.Sim[at] : 0.0;
                // A frequency with no whole segment has nothing to average, so its power must be
                // NaN and not zero.
                if (p.K[j] == 0) {
                    ASSERT_TRUE(std::isnan(re)) << what;
                    continue;
                }
                // The tolerance follows the largest auto power and not the entry itself: a cross
                // power can cancel to almost nothing while its rounding error keeps the size of
                // the terms that were summed.
                ASSERT_NEAR(re, want.real(), 1e-9 * scale)
                    << what << " j " << j << " a " << a << " b " << b;
                ASSERT_NEAR(im, want.imag(), 1e-9 * scale)
                    << what << " j " << j << " a " << a << " b " << b;
            }
        }
    }
}

// The largest request the driver makes of its allocator, over a run.
std::atomic<std::size_t> largest_request{0};
void* get_counted(std::size_t count, std::size_t size)
{
    std::size_t seen = largest_request.load();
    while (count * size > seen && !largest_request.compare_exchange_weak(seen, count * size)) {
    }
    return std::calloc(count, size);
}
const lpsd_allocator counted = {get_counted, put};

TEST(LpsdCross, FrequenciesWithoutASegmentTakeNoMemoryAndNoWindow)
{
    // Segments of millions of samples (and of 2^31 - 1) over a record of
    // 1000: no whole segment, so no window, table or scratch of their
    // length. Up to LPSD_NO_SEGMENT_FIGURES_MAX samples their window sums
    // are makewin's, bit for bit; beyond, NaN.
    const int nx = 1000;
    const std::vector<double> x = channels(nx, 2, 21);
    const std::vector<double> L = {3.0e6 + 0.3, 100, 2147483647, 4.1e6, 999.6, 1001,
                                   LPSD_NO_SEGMENT_FIGURES_MAX + 1.0};
    const std::vector<double> m = {3, 2.5, 7, 1.5, 4, 4, 9};
    for (const Win& w : {windows_used[1], windows_used[2]}) {
        for (int average : {LPSD_AVERAGE_MEAN, LPSD_AVERAGE_MEDIAN}) {
            Options o;
            o.all = 1;
            o.average = average;
            o.threads = 3;
            o.order = 1;
            const lpsd_cross_input in = input(x, 2, m, L, 1.0, w.request, w.level, o);
            Cross r;
            r.n.assign(L.size(), 0);
            for (auto* v : {&r.hop, &r.K, &r.keff, &r.ws, &r.ws2, &r.sd})
                v->assign(L.size(), -7.0);
            r.Sre.assign(L.size() * 4, -7.0);
            r.Sim.assign(L.size() * 4, -7.0);
            lpsd_cross_output out = {r.n.data(),   r.hop.data(), r.K.data(),
                                     r.keff.data(), r.ws.data(),  r.ws2.data(),
                                     r.sd.data(),   r.Sre.data(), r.Sim.data()};
            largest_request = 0;
            ASSERT_EQ(lpsd_cross_run(&in, &counted, nullptr, nullptr, 0.01, &out, &r.failed),
                      LPSD_STATUS_OK);
            EXPECT_LT(largest_request.load(), 100000u * sizeof(double)) << w.what;
            for (size_t j = 0; j < L.size(); ++j) {
                if (r.n[j] <= LPSD_NO_SEGMENT_FIGURES_MAX) {
                    window_record rec = {};
                    const int id = set_window(&rec.alpha, w.request, w.level, rec.name,
                                              &rec.psll, &rec.rov, &rec.nenbw, &rec.w3db,
                                              &rec.flatness);
                    rec.nfft = static_cast<int>(r.n[j]);
                    ASSERT_EQ(makewin(&rec, 0, id), 0);
                    EXPECT_EQ(bits(r.ws[j]), bits(rec.ws)) << w.what << " ws " << j;
                    EXPECT_EQ(bits(r.ws2[j]), bits(rec.ws2)) << w.what << " ws2 " << j;
                    std::free(rec.win);
                } else {
                    EXPECT_TRUE(std::isnan(r.ws[j]) && std::isnan(r.ws2[j])) << j;
                }
                if (r.n[j] <= nx)
                    continue;
                EXPECT_EQ(r.K[j], 0.0);
                EXPECT_EQ(r.keff[j], 0.0);
                EXPECT_TRUE(std::isnan(r.sd[j])) << j;
                for (int slot = 0; slot < 4; ++slot)
                    EXPECT_TRUE(std::isnan(r.Sre[j + L.size() * slot])) << j << " " << slot;
            }
        }
    }
}

TEST(LpsdCross, AgreesWithThePlainLoopForEveryOption)
{
    const int nx = 3000;
    // Short and long segments, fractional m and L, a two-sample and a
    // one-sample segment (shorter than a parabola), one longer than the data.
    const std::vector<double> L = {1000.4, 333.3, 64, 17.5, 9, 2, 1, 3001};
    const std::vector<double> m = {10.25, 5.5, 3, 2, 1.5, 0.5, 0, 4};
    const int nf = static_cast<int>(L.size());
    struct Case {
        int C;
        double olap;
        int order;
        int average;
        int all;
    };
    const Case cases[] = {
        {1, 0.0, -1, LPSD_AVERAGE_MEAN, 0},   {1, 0.5, 0, LPSD_AVERAGE_MEAN, 0},
        {2, 0.5, 1, LPSD_AVERAGE_MEAN, 1},    {3, 0.75, 2, LPSD_AVERAGE_MEAN, 1},
        {3, 0.3, -1, LPSD_AVERAGE_MEAN, 0},   {1, 0.0, -1, LPSD_AVERAGE_MEDIAN, 0},
        {2, 0.5, 1, LPSD_AVERAGE_MEDIAN, 1},  {3, 0.9, 2, LPSD_AVERAGE_MEDIAN, 1},
        {4, 0.0, 0, LPSD_AVERAGE_MEDIAN, 0},  {2, 0.99, -1, LPSD_AVERAGE_MEAN, 1},
    };
    for (const Case& c : cases) {
        const std::vector<double> x = channels(nx, c.C, 11);
        for (const Win& w : {windows_used[0], windows_used[2]}) {
            Options o;
            o.olap = c.olap;
            o.order = c.order;
            o.average = c.average;
            o.all = c.all;
            o.threads = 3;
            // Every other case with its long tables made in pieces.
            o.piece = (&c - cases) % 2 ? 96 : 0;
            const Cross r = run(input(x, c.C, m, L, 1.0, w.request, w.level, o));
            ASSERT_EQ(r.status, LPSD_STATUS_OK);
            cross_plain_result p;
            ASSERT_EQ(lpsd_cross_plain(x.data(), nx, c.C, m.data(), L.data(), nf, w.request,
                                       w.level, c.olap, c.order,
                                       c.average == LPSD_AVERAGE_MEDIAN, &p),
                      0);
            expect_near_plain(r, p, c.C, c.all, nf,
                              std::string(w.what) + " C " + std::to_string(c.C) + " olap " +
                                  std::to_string(c.olap) + " order " + std::to_string(c.order) +
                                  (c.average ? " median" : " mean"));
        }
    }
}

TEST(LpsdCross, BitIdenticalForEveryThreadCountAndBudget)
{
    const int nx = 20000;
    const int C = 3;
    const std::vector<double> x = channels(nx, C, 3);
    std::vector<double> m, L;
    lpsd_test_plan(nx, 60, &m, &L);
    for (int average : {LPSD_AVERAGE_MEAN, LPSD_AVERAGE_MEDIAN}) {
        Options o;
        o.olap = 0.6;
        o.order = 1;
        o.average = average;
        o.all = 1;
        o.threads = 1;
        const Cross ref = run(input(x, C, m, L, 2.5, 3, 0, o));
        ASSERT_EQ(ref.status, LPSD_STATUS_OK);
        struct Variant {
            int threads;
            long long budget;
        };
        // A budget of one double makes every frequency wait for the others;
        // one that holds a single long frequency sends the other workers
        // to the short ones at the list's end meanwhile.
        for (Variant v : {Variant{2, 0}, Variant{5, 0}, Variant{16, 0}, Variant{8, 1},
                          Variant{4, 30000}, Variant{3, 12000}}) {
            o.threads = v.threads;
            o.budget = v.budget;
            o.piece = 0;
            const Cross got = run(input(x, C, m, L, 2.5, 3, 0, o));
            ASSERT_EQ(got.status, LPSD_STATUS_OK);
            for (size_t e = 0; e < ref.Sre.size(); ++e) {
                ASSERT_EQ(bits(got.Sre[e]), bits(ref.Sre[e])) << v.threads << " " << e;
                ASSERT_EQ(bits(got.Sim[e]), bits(ref.Sim[e])) << v.threads << " " << e;
            }
            for (size_t j = 0; j < ref.sd.size(); ++j) {
                ASSERT_EQ(bits(got.sd[j]), bits(ref.sd[j]));
                ASSERT_EQ(bits(got.keff[j]), bits(ref.keff[j]));
            }
        }
    }
}

// Segment k starts at sample k * hop, and results are stored relative to k0. The vector version
// and the paired version must both give the scalar loop's bits, whatever the hop and the first
// segment.
TEST(LpsdCross, SegmentSumsAtAHopEqualTheScalarLoopSingleAndPaired)
{
    const std::vector<double> x = white_noise(5000, 1.0, 8);
    for (int n : {1, 2, 7, 64, 301}) {
        std::vector<double> c(n), s(n);
        // The tables need not be a windowed sine and cosine: the sums take any coefficients, and
        // uneven ones make a misplaced index show.
        for (int i = 0; i < n; ++i) {
            c[i] = std::cos(0.1 * i) * (1 + i % 3);
            s[i] = std::sin(0.2 * i) - 0.5;
        }
        // Hop 1 is the densest overlap, hop n puts segments end to end, and 2n + 1 leaves gaps
        // between them.
        for (long long hop : {1LL, 3LL, static_cast<long long>(n), 2LL * n + 1}) {
            // Counts the segments that fit completely. For n = 301 and hop 603 it is 4699 / 603 +
            // 1 = 8: the last starts at 4221 and ends before 5000, and a ninth would run past the
            // end.
            const long long K = (5000 - n) / hop + 1;
            // Starting at 5 checks that the offset is applied to the data but not to the output.
            // Every combination has at least 8 segments, so this range is never empty.
            for (long long k0 : {0LL, 5LL}) {
                // At most 27 segments are taken, the size of the output vectors. An odd count also
                // leaves a remainder after any grouping by 4 or 8.
                const long long k1 = std::min(K, k0 + 27);
                std::vector<double> re(27), im(27), re2(27), im2(27);
                lpsd_segment_sums(x.data(), n, hop, k0, k1, c.data(), s.data(), re.data(),
                                  im.data());
                lpsd_segment_sums_scalar(x.data(), n, hop, k0, k1, c.data(), s.data(),
                                         re2.data(), im2.data());
                // Two frequencies in one pass: each as on its own.
                std::vector<double> c2(n), s2(n), pr1(27), pi1(27), pr2(27), pi2(27), r2(27),
                    i2(27);
                for (int i = 0; i < n; ++i) {
                    c2[i] = std::cos(0.31 * i);
                    s2[i] = std::sin(0.47 * i) * 2;
                }
                // The first pair of outputs belongs to c and s, the second to c2 and s2; each must
                // equal the sums made for that frequency alone.
                lpsd_segment_sums_pair(x.data(), n, hop, k0, k1, c.data(), s.data(), c2.data(),
                                       s2.data(), pr1.data(), pi1.data(), pr2.data(),
                                       pi2.data());
                lpsd_segment_sums_scalar(x.data(), n, hop, k0, k1, c2.data(), s2.data(),
                                         r2.data(), i2.data());
                for (long long k = 0; k < k1 - k0; ++k) {
                    ASSERT_EQ(bits(re[k]), bits(re2[k])) << n << " " << hop << " " << k;
                    ASSERT_EQ(bits(im[k]), bits(im2[k])) << n << " " << hop << " " << k;
                    ASSERT_EQ(bits(pr1[k]), bits(re2[k])) << n << " " << hop << " " << k;
                    ASSERT_EQ(bits(pi1[k]), bits(im2[k])) << n << " " << hop << " " << k;
                    ASSERT_EQ(bits(pr2[k]), bits(r2[k])) << n << " " << hop << " " << k;
                    ASSERT_EQ(bits(pi2[k]), bits(i2[k])) << n << " " << hop << " " << k;
                }
            }
        }
    }
}

TEST(LpsdCross, SegmentSumsOfEveryCountEqualTheScalarLoopWithinTheRows)
{
    // The last count mod 8 segments run in spare lanes: every count from 1
    // to past two lane groups, single, paired and continued in two pieces
    // of the index range, on data that end with the last segment (a read
    // beyond it is a fault under the sanitizers).
    for (int n : {1, 5, 64}) {
        std::vector<double> c(n), s(n), c2(n), s2(n);
        for (int i = 0; i < n; ++i) {
            c[i] = std::cos(0.1 * i) * (1 + i % 3);
            s[i] = std::sin(0.2 * i) - 0.5;
            c2[i] = std::cos(0.31 * i);
            s2[i] = std::sin(0.47 * i) * 2;
        }
        for (long long hop : {1LL, static_cast<long long>(n) + 2}) {
            for (long long count = 1; count <= 19; ++count) {
                const std::vector<double> x =
                    white_noise(static_cast<int>((count - 1) * hop + n), 1.0, 9);
                std::vector<double> re(count), im(count), r0(count), i0(count);
                std::vector<double> pr1(count), pi1(count), pr2(count), pi2(count);
                std::vector<double> r2(count), i2(count), ra(count, 0.0), ia(count, 0.0);
                lpsd_segment_sums(x.data(), n, hop, 0, count, c.data(), s.data(), re.data(),
                                  im.data());
                lpsd_segment_sums_scalar(x.data(), n, hop, 0, count, c.data(), s.data(),
                                         r0.data(), i0.data());
                lpsd_segment_sums_pair(x.data(), n, hop, 0, count, c.data(), s.data(), c2.data(),
                                       s2.data(), pr1.data(), pi1.data(), pr2.data(), pi2.data());
                lpsd_segment_sums_scalar(x.data(), n, hop, 0, count, c2.data(), s2.data(),
                                         r2.data(), i2.data());
                const int half = n / 2;
                lpsd_segment_sums_add(x.data(), half, hop, 0, count, c.data(), s.data(),
                                      ra.data(), ia.data());
                lpsd_segment_sums_add(x.data() + half, n - half, hop, 0, count, c.data() + half,
                                      s.data() + half, ra.data(), ia.data());
                for (long long k = 0; k < count; ++k) {
                    const std::string at = std::to_string(n) + " " + std::to_string(hop) + " " +
                                           std::to_string(count) + " " + std::to_string(k);
                    ASSERT_EQ(bits(re[k]), bits(r0[k])) << at;
                    ASSERT_EQ(bits(im[k]), bits(i0[k])) << at;
                    ASSERT_EQ(bits(pr1[k]), bits(r0[k])) << at;
                    ASSERT_EQ(bits(pi1[k]), bits(i0[k])) << at;
                    ASSERT_EQ(bits(pr2[k]), bits(r2[k])) << at;
                    ASSERT_EQ(bits(pi2[k]), bits(i2[k])) << at;
                    ASSERT_EQ(bits(ra[k]), bits(r0[k])) << at;
                    ASSERT_EQ(bits(ia[k]), bits(i0[k])) << at;
                }
            }
        }
    }
}

// Detrending is applied to the tables and not to the data. Removing the fitted polynomial is a
// symmetric projection, so raw samples summed against detrended tables equal detrended samples
// summed against raw ones, and each table needs it once instead of once per segment.
TEST(LpsdCross, DetrendedTablesAnnulPolynomials)
{
    // Sums against the detrended tables of a polynomial of at most the
    // order are rounding noise against those of the raw tables.
    for (int n : {1, 2, 3, 10, 1001, 65536}) {
        std::vector<double> w(n, 1.0), c(n), s(n);
        lpsd_tables(w.data(), n, 0.037, c.data(), s.data());
        for (int order = 0; order <= 2; ++order) {
            // lpsd_detrend_tables works in place, so every order starts from fresh copies of the
            // raw tables.
            std::vector<double> cd = c, sd = s;
            lpsd_detrend_tables(n, order, cd.data(), sd.data());
            std::vector<double> y(n);
            // The polynomial's degree equals the order under test. For n = 1 and order 2 it has
            // more coefficients than there are samples, and the sums must still vanish.
            for (int i = 0; i < n; ++i)
                y[i] = 1e3 + (order >= 1 ? 2.5 * i : 0) + (order >= 2 ? -1e-3 * i * double(i) : 0);
            // The sum of |y| gives the size of the terms that cancel, so the bound stays relative
            // as n grows.
            double re = 0, im = 0, raw = 0;
            for (int i = 0; i < n; ++i) {
                re += y[i] * cd[i];
                im += y[i] * sd[i];
                raw += std::abs(y[i]);
            }
            EXPECT_LE(std::abs(re), 1e-12 * raw + 1e-300) << n << " " << order;
            EXPECT_LE(std::abs(im), 1e-12 * raw + 1e-300) << n << " " << order;
        }
    }
}

// Fixed values for the median's correction, its spread and the overlap weight, at small K where
// they can be worked out by hand and at large K where the limits are known.
TEST(LpsdCross, MedianHelpers)
{
    // b(K) as the alternating harmonic sum: 1, 1, 1 - 1/2 + 1/3, ...
    EXPECT_EQ(lpsd_median_bias(1), 1.0);
    EXPECT_EQ(lpsd_median_bias(2), 1.0);
    EXPECT_DOUBLE_EQ(lpsd_median_bias(3), 1 - 0.5 + 1.0 / 3);
    // An even K has the same bias as the odd K below it, so 3 and 4 both give 1 - 1/2 + 1/3 =
    // 0.8333.
    EXPECT_DOUBLE_EQ(lpsd_median_bias(4), 1 - 0.5 + 1.0 / 3);
    EXPECT_NEAR(lpsd_median_bias(100001), std::log(2.0), 1e-5);
    std::vector<double> v = {5, 1, 4, 2, 3};
    EXPECT_EQ(lpsd_median(v.data(), 5), 3);
    // An even count averages the two middle values: 1, 2, 4, 5 gives (2 + 4) / 2 = 3, which is not
    // itself in the input.
    v = {5, 1, 4, 2};
    EXPECT_EQ(lpsd_median(v.data(), 4), 3);
    v = {-7};
    EXPECT_EQ(lpsd_median(v.data(), 1), -7);
    // The independent factor: K = 1 is one exponential (sd 1), K = 2 the
    // mean of two; large K tends to 1 / (ln 2 sqrt(K)).
    EXPECT_DOUBLE_EQ(lpsd_median_sd_independent(1), 1.0);
    EXPECT_DOUBLE_EQ(lpsd_median_sd_independent(2), std::sqrt(0.5));
    EXPECT_NEAR(lpsd_median_sd_independent(40001) * std::log(2.0) * std::sqrt(40001.0), 1.0,
                1e-3);
    EXPECT_EQ(lpsd_median_overlap_weight(0), 0.0);
    EXPECT_EQ(lpsd_median_overlap_weight(1), 1.0);
    // For small r the weight is linear with slope 4 (ln 2 / 2)^2, about 0.48; dividing by r
    // isolates that slope.
    EXPECT_NEAR(lpsd_median_overlap_weight(1e-3) / 1e-3, 4 * std::pow(std::log(2.0) / 2, 2), 1e-3);
}

TEST(LpsdCross, MedianOverlapWeightMatchesSimulatedIndicators)
{
    // Two unit complex Gaussians with correlation sqrt(r): 4 times the
    // covariance of their powers being below the median ln 2.
    std::mt19937_64 gen(17);
    // Real and imaginary parts have variance 1/2 each, so the power has mean 1 and an exponential
    // distribution, whose median is ln 2.
    std::normal_distribution<double> d(0.0, std::sqrt(0.5));
    for (double r : {0.05, 0.3, 0.7, 0.95}) {
        const int count = 400000;
        // Since a^2 + b^2 = 1, v keeps unit power while its squared correlation with u is r: for r
        // = 0.3 the factors are about 0.548 and 0.837.
        const double a = std::sqrt(r);
        const double b = std::sqrt(1 - r);
        long long both = 0, first = 0, second = 0;
        for (int i = 0; i < count; ++i) {
            const std::complex<double> u(d(gen), d(gen));
            const std::complex<double> e(d(gen), d(gen));
            const std::complex<double> v = a * u + b * e;
            const bool p = std::norm(u) < std::log(2.0);
            const bool q = std::norm(v) < std::log(2.0);
            both += p && q;
            first += p;
            second += q;
        }
        // The probability that both are below the median, less the product of the single ones. At
        // full correlation this is 0.5 - 0.25 = 0.25, so the factor 4 brings the weight to 1. The
        // tolerance below is about four standard errors.
        const double cov = double(both) / count - double(first) / count * double(second) / count;
        // Standard error of 4 cov about 4 * 0.5 / sqrt(count) = 0.003.
        EXPECT_NEAR(4 * cov, lpsd_median_overlap_weight(r), 0.012) << r;
    }
}

// Relative spread of an estimate over realisations.
double relative_spread(const std::vector<double>& v)
{
    double mean = 0;
    for (double e : v)
        mean += e;
    mean /= v.size();
    double var = 0;
    for (double e : v)
        var += (e - mean) * (e - mean);
    // Dividing by the mean cancels any constant scale in the estimates, and size - 1 is the usual
    // divisor for a variance about a mean taken from the same sample.
    return std::sqrt(var / (v.size() - 1)) / mean;
}

TEST(LpsdCross, StatedStandardDeviationsMatchTheSpreadOverRealisations)
{
    // White noise, a few frequencies well inside the band, few and many
    // segments, with and without overlap: the spread of the estimates over
    // 400 realisations within 10 % of the stated sd (the spread's own
    // sampling error is about 3.5 %).
    const int runs = 400;
    const int nx = 4096;
    const std::vector<double> L = {1024, 455.1, 128, 64};
    const std::vector<double> m = {100.3, 50.5, 20, 12};
    struct Case {
        double olap;
        int average;
    };
    for (Case c : {Case{0.0, LPSD_AVERAGE_MEAN}, Case{0.5, LPSD_AVERAGE_MEAN},
                   Case{0.75, LPSD_AVERAGE_MEAN}, Case{0.0, LPSD_AVERAGE_MEDIAN},
                   Case{0.5, LPSD_AVERAGE_MEDIAN}, Case{0.75, LPSD_AVERAGE_MEDIAN}}) {
        std::vector<std::vector<double>> est(L.size());
        Cross last;
        for (int k = 0; k < runs; ++k) {
            const std::vector<double> x = white_noise(nx, 1.0, 1000 + k);
            Options o;
            o.olap = c.olap;
            o.average = c.average;
            o.threads = 2;
            last = run(input(x, 1, m, L, 1.0, 3, 0, o));
            ASSERT_EQ(last.status, LPSD_STATUS_OK);
            for (size_t j = 0; j < L.size(); ++j)
                est[j].push_back(last.Sre[j]);
        }
        for (size_t j = 0; j < L.size(); ++j) {
            const double spread = relative_spread(est[j]);
            EXPECT_NEAR(spread / last.sd[j], 1.0, 0.1)
                << "olap " << c.olap << (c.average ? " median" : " mean") << " K " << last.K[j]
                << " sd " << last.sd[j] << " spread " << spread;
        }
    }
}

// A nonzero return asks the driver to stop.
int stop_at_once(void*, double) { return 1; }

TEST(LpsdCross, FailuresAndStops)
{
    const std::vector<double> x = white_noise(1000, 1.0, 2);
    const std::vector<double> m = {1, 2, 3};
    Options o;
    o.threads = 4;
    {
        const std::vector<double> L = {100, 0.2, NAN};
        const Cross r = run(input(x, 1, m, L, 1.0, 3, 0, o));
        EXPECT_EQ(r.status, LPSD_STATUS_BAD_LENGTH);
        EXPECT_EQ(r.failed, 1);
    }
    const std::vector<double> L = {100, 50, 10};
    struct Bad {
        const char* what;
        double fs;
        double olap;
        int order;
        int average;
    };
    for (Bad b : {Bad{"fs 0", 0, 0, -1, 0}, Bad{"fs NaN", NAN, 0, -1, 0},
                  Bad{"fs Inf", INFINITY, 0, -1, 0}, Bad{"olap 1", 1, 1.0, -1, 0},
                  Bad{"olap < 0", 1, -0.1, -1, 0}, Bad{"olap NaN", 1, NAN, -1, 0},
                  Bad{"order 3", 1, 0, 3, 0}, Bad{"order -2", 1, 0, -2, 0},
                  Bad{"average 2", 1, 0, -1, 2}, Bad{"piece 33", 1, 0, -1, 0}}) {
        Options bo = o;
        bo.olap = b.olap;
        bo.order = b.order;
        bo.average = b.average;
        bo.piece = std::string(b.what) == "piece 33" ? 33 : 0;
        const Cross r = run(input(x, 1, m, L, b.fs, 3, 0, bo));
        EXPECT_EQ(r.status, LPSD_STATUS_BAD_INPUT) << b.what;
    }
    {
        const Cross r = run(input(x, 1, m, L, 1.0, 99, 0, o));
        EXPECT_EQ(r.status, LPSD_STATUS_BAD_WINDOW);
    }
    {
        // A long call stopped by the poll: the workers are joined and the
        // stop is reported.
        const std::vector<double> big = white_noise(1 << 20, 1.0, 4);
        std::vector<double> bm, bL;
        lpsd_test_plan(1 << 20, 300, &bm, &bL);
        const Cross r = run(input(big, 1, bm, bL, 1.0, 3, 0, o), stop_at_once);
        EXPECT_EQ(r.status, LPSD_STATUS_INTERRUPTED);
    }
    {
        // No frequencies and no data are no failure.
        const std::vector<double> none;
        const Cross r = run(input(x, 1, none, none, 1.0, 3, 0, o));
        EXPECT_EQ(r.status, LPSD_STATUS_OK);
        const std::vector<double> empty;
        lpsd_cross_input in = input(x, 1, m, L, 1.0, 3, 0, o);
        in.x = empty.data();
        in.nx = 0;
        const Cross e = run(in);
        EXPECT_EQ(e.status, LPSD_STATUS_OK);
        EXPECT_EQ(e.K[0], 0);
        EXPECT_TRUE(std::isnan(e.Sre[0]));
    }
}

TEST(LpsdCross, ThreadsFollowTheCpusTheProcessMayUse)
{
    // As under taskset: one CPU in the affinity mask gives one worker to
    // both the driver and the single-channel kernel, however many the
    // machine has.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU the process is allowed to use and not simply CPU 0, which the current
    // mask may exclude.
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    }
    const std::vector<double> x = white_noise(1 << 20, 1.0, 1);
    std::vector<double> m, L;
    lpsd_test_plan(1 << 20, 100, &m, &L);
    Options o;
    // Zero threads leaves the count to the driver, which is what this test is about.
    o.threads = 0;
    const lpsd_cross_input in = input(x, 1, m, L, 1.0, 3, 0, o);
    const lpsd_input cin = {x.data(), 1 << 20, m.data(), L.data(), 100, 1};
    // Has to be read before the mask is narrowed, so that it reflects the full set of CPUs.
    const int all_cpus = lpsd_cross_thread_count(&in);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int cross_one = lpsd_cross_thread_count(&in);
    const int kernel_one = lpsd_thread_count(&cin);
    // The mask is restored before the results are checked, so a failed expectation does not leave
    // later tests pinned to one CPU.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(cross_one, 1);
    EXPECT_EQ(kernel_one, 1);
    // The 100 is the number of frequencies: there are never more workers than frequencies to share
    // out.
    EXPECT_EQ(all_cpus, std::min(100, usable_cpu_count()));
}

// NaN and both infinities count alike. One of them sits in the last sample, where a loop that
// drops its remainder would miss it.
TEST(LpsdCross, NonFiniteSamplesAreCounted)
{
    std::vector<double> x = white_noise(100, 1.0, 1);
    EXPECT_EQ(lpsd_count_nonfinite(x.data(), 100), 0);
    x[3] = NAN;
    x[50] = INFINITY;
    x[99] = -INFINITY;
    EXPECT_EQ(lpsd_count_nonfinite(x.data(), 100), 3);
}

}  // namespace
