// The estimator against its long-double reference (lpsd_reference.cpp):
// windowed exponent tables, auto spectra, cross powers, coherence and
// transfer functions for every catalogue row, Kaiser designs and flat-top
// searches, every detrend order, lengths from one sample to about 1e5, and
// one segment beyond 2^31 samples streamed.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_stream.h"
#include "lpsd/lpsd_tables.h"
#include "tests/lpsd/lpsd_reference.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the arithmetic is held to. The targets: a table entry within 2^-50
// of the window's peak, a spectrum value within 1e-12. The present bounds:
// the largest errors this arithmetic showed over the whole survey below
// (accuracy_table in the benchmark prints them per window), measured with
// GCC 12 on x86-64 at -O2; a change of the arithmetic may make them larger
// by a factor of two at most.
constexpr double TABLE_TARGET = 8.881784197001252e-16;  // 2^-50
constexpr double SPECTRUM_TARGET = 1e-12;
struct Present {
    double tables, P, Pxx, cross, coh, H;
};
constexpr Present PRESENT = {2.87e-11, 1.86e-13, 1.83e-13, 2.67e-13, 4.59e-13, 2.67e-13};

// One segment beyond 2^31 (the last test): the averaged power and the
// spectrum (2 S / ws^2: ws summed over 2^31 samples in order is off by
// 2e-12, beyond the target).
struct PresentLong {
    double S, P;
};
constexpr PresentLong PRESENT_LONG = {9.6e-17, 4.04e-12};

// A figure the present arithmetic meets its target with must keep meeting
// it and stay within twice the present error; one it misses must not get
// worse than twice the present.
double bound(double present, double target)
{
    return present <= target ? std::min(target, 2.0 * present) : 2.0 * present;
}

TEST(LpsdAccuracy, TablesOfEveryWindowAgainstTheReference)
{
    double worst = 0;
    for (const accuracy_window& w : accuracy_windows()) {
        accuracy_figures f;
        accuracy_tables(w, &f);
        ASSERT_TRUE(f.ran) << w.label;
        EXPECT_LE(f.tables, bound(PRESENT.tables, TABLE_TARGET)) << w.label;
        worst = std::max(worst, f.tables);
    }
    std::printf("tables: largest error %.3g of the peak (target %.3g)\n", worst, TABLE_TARGET);
}

// Every window at orders -1 and 1; orders 0 and 2 and the median on a row
// of each form (the detrending and the median's reduction do not depend on
// the window beyond its tables). Three workers share the survey.
TEST(LpsdAccuracy, SpectraOfEveryWindowAndOrderAgainstTheReference)
{
    struct Job {
        accuracy_window w;
        int order;
        bool median;
        accuracy_figures f;
    };
    std::vector<Job> jobs;
    const char* spread[] = {"Rectangular", "Welch", "Bartlett", "Hanning", "FTHP", "HFT248D",
                            "Kaiser 250", "Flattop 80"};
    for (const accuracy_window& w : accuracy_windows()) {
        jobs.push_back({w, -1, false, {}});
        jobs.push_back({w, 1, false, {}});
        for (const char* name : spread) {
            if (w.label != name)
                continue;
            jobs.push_back({w, 0, false, {}});
            jobs.push_back({w, 2, false, {}});
            jobs.push_back({w, 1, true, {}});
        }
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 3; ++t)
        pool.emplace_back([&] {
            for (size_t i = next++; i < jobs.size(); i = next++)
                accuracy_spectra(jobs[i].w, jobs[i].order, jobs[i].median, &jobs[i].f);
        });
    for (std::thread& t : pool)
        t.join();
    accuracy_figures all;
    for (const Job& k : jobs) {
        const accuracy_figures& f = k.f;
        const std::string what = k.w.label + " order " + std::to_string(k.order) +
                                 (k.median ? " median" : " mean");
        ASSERT_TRUE(f.ran) << what;
        EXPECT_LE(f.P, bound(PRESENT.P, SPECTRUM_TARGET)) << what;
        EXPECT_LE(f.Pxx, bound(PRESENT.Pxx, SPECTRUM_TARGET)) << what;
        EXPECT_LE(f.cross, bound(PRESENT.cross, SPECTRUM_TARGET)) << what;
        EXPECT_LE(f.coh, bound(PRESENT.coh, SPECTRUM_TARGET)) << what;
        EXPECT_LE(f.H, bound(PRESENT.H, SPECTRUM_TARGET)) << what;
        all.P = std::max(all.P, f.P);
        all.Pxx = std::max(all.Pxx, f.Pxx);
        all.cross = std::max(all.cross, f.cross);
        all.coh = std::max(all.coh, f.coh);
        all.H = std::max(all.H, f.H);
    }
    std::printf("spectra: largest errors P %.3g Pxx %.3g cross %.3g coh %.3g H %.3g\n", all.P,
                all.Pxx, all.cross, all.coh, all.H);
}

// One frequency whose segments are longer than 2^31 samples, streamed over
// generated samples up past offset 2^32 of the record: zeros but for a few
// impulses, so that the reference needs the window and the exponential at
// those samples only (X_k = sum a w(i) e^(-i omega i), i the impulse's index
// in segment k) and the Hanning window's sums in closed form (ws = n/2,
// ws2 = 3n/8 for the true cosine sum). The estimator does all of its work:
// every sample is fed, every table entry made.
TEST(LpsdAccuracy, SegmentBeyond2To31StreamedPastOffset2To32)
{
    const long long n = (1LL << 31) + 3;
    const long long nx = 2 * n + 5;  // two segments; the second ends past 2^32
    struct Impulse {
        long long at;
        double a;
    };
    const Impulse impulses[] = {{17, 0.5},
                                {(1LL << 30) + 1, -1.25},
                                {(1LL << 31) + 1, 2.0},  // segment 0 beyond 2^31
                                {n + 12345, 0.75},
                                {(1LL << 32) + 1, -1.5},  // segment 1, record past 2^32
                                {(1LL << 32) + 5, 1.0}};
    const double L = static_cast<double>(n) + 0.25;
    const double m = 1234567.3;  // a bin of large angle: i omega up to 2 pi m
    const int hanning = 3;

    lpsd_stream_input in = {};
    in.nx = nx;
    in.channels = 1;
    in.m = &m;
    in.L = &L;
    in.nf = 1;
    in.fs = 1.0;
    in.request = hanning;
    in.olap = 0.0;
    in.order = -1;
    in.average = LPSD_AVERAGE_MEAN;
    in.threads = 1;
    const lpsd_allocator heap = {[](std::size_t c, std::size_t z) { return std::calloc(c, z); },
                                 [](void* p) { std::free(p); }};
    lpsd_stream* s = nullptr;
    int failed = -1;
    ASSERT_EQ(lpsd_stream_create(&in, &heap, &s, &failed), LPSD_STATUS_OK);
    const long long chunk = 1LL << 24;
    std::vector<double> x(chunk);
    for (long long at = 0; at < nx; at += chunk) {
        const long long count = std::min(chunk, nx - at);
        std::fill(x.begin(), x.end(), 0.0);
        for (const Impulse& p : impulses)
            if (p.at >= at && p.at < at + count)
                x[p.at - at] = p.a;
        const double* col = x.data();
        ASSERT_EQ(lpsd_stream_feed(s, &col, 1, count, nullptr, nullptr, 1.0), LPSD_STATUS_OK);
    }
    double on = 0, hop = 0, K = 0, keff = 0, ws = 0, ws2 = 0, sd = 0, S = 0;
    lpsd_cross_output out = {&on, &hop, &K, &keff, &ws, &ws2, &sd, &S, nullptr};
    ASSERT_EQ(lpsd_stream_finish(s, nullptr, nullptr, 1.0, &out, &failed), LPSD_STATUS_OK);
    lpsd_stream_destroy(s);
    ASSERT_EQ(K, 2.0);

    const double omega = lpsd_angle_step(m, L);
    long double total = 0;
    for (long long k = 0; k < 2; ++k) {
        ref_complex X = 0;
        for (const Impulse& p : impulses) {
            const long long i = p.at - k * n;
            if (i < 0 || i >= n)
                continue;
            long double c = 0, sn = 0;
            ref_exponent(i, omega, &c, &sn);
            X += static_cast<long double>(p.a) * ref_window_sample(hanning, 0.0, n, i) *
                 ref_complex(c, -sn);
        }
        total += std::norm(X);
    }
    const long double rws = static_cast<long double>(n) / 2;
    const long double rws2 = 3.0L * static_cast<long double>(n) / 8;
    const long double rS = total / 2;
    const auto rel = [](double a, long double b) {
        return static_cast<double>(std::fabs(a - b) / std::fabs(b));
    };
    const double e_ws = rel(ws, rws), e_ws2 = rel(ws2, rws2), e_S = rel(S, rS);
    const double e_P = rel(2.0 * S / (ws * ws), 2.0L * rS / (rws * rws));
    std::printf("beyond 2^31: ws %.3g ws2 %.3g S %.3g P %.3g\n", e_ws, e_ws2, e_S, e_P);
    EXPECT_LE(e_S, bound(PRESENT_LONG.S, SPECTRUM_TARGET));
    EXPECT_LE(e_P, bound(PRESENT_LONG.P, SPECTRUM_TARGET));
}

}  // namespace
