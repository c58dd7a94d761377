// The frequency plan engine without a host: the main lobe against a direct
// evaluation of the padded spectrum, both margins of the default range over
// a sweep of records, Jdes, windows and overlaps, and every allocation
// failure released cleanly.
#include "lpsd/lpsd_plan.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The response at k / pad bins with every angle from std::cos and std::sin
// of its own argument: the plain reference for the table the engine uses.
double direct_mainlobe(const std::vector<double>& w, int pad)
{
    const int n = static_cast<int>(w.size());
    const double size = static_cast<double>(pad) * n;
    auto amplitude = [&](int k) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            const double a = 6.283185307179586 * std::fmod(static_cast<double>(k) * i, size) / size;
            re += w[i] * std::cos(a);
            im -= w[i] * std::sin(a);
        }
        return std::hypot(re, im);
    };
    const double half = amplitude(0) / 2;
    for (int k = 0; k < pad * n / 2; ++k)
        if (amplitude(k) < half && amplitude(k + 1) > amplitude(k))
            return static_cast<double>(k) / pad;
    return n / 2.0;
}

std::vector<double> window_samples(int request, double level, int n)
{
    window_record rec{};
    const int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    EXPECT_FALSE(window_selection_failed(id));
    rec.nfft = n;
    rec.win = nullptr;
    EXPECT_EQ(makewin(&rec, 0, id), 0);
    std::vector<double> w(rec.win, rec.win + n);
    std::free(rec.win);
    return w;
}

TEST(LpsdPlan, MainLobeOfEveryWindowMatchesTheDirectSpectrum)
{
    for (int row = 0; row < window_count(); ++row) {
        const std::vector<double> w = window_samples(row, 0, LPSD_PLAN_WINDOW_LENGTH);
        EXPECT_EQ(lpsd_plan_mainlobe(w.data(), LPSD_PLAN_WINDOW_LENGTH, LPSD_PLAN_PAD),
                  direct_mainlobe(w, LPSD_PLAN_PAD))
            << window_name(row);
    }
    for (double level : {25.0, 60.0, 120.0, 200.0, 250.0}) {
        const std::vector<double> w = window_samples(WINDOW_REQUEST_KAISER, level, 256);
        EXPECT_EQ(lpsd_plan_mainlobe(w.data(), 256, 32), direct_mainlobe(w, 32)) << level;
    }
    // The exact nulls of two windows: the rectangle at 1 bin, Hanning at 2.
    std::vector<double> w = window_samples(0, 0, 256);
    EXPECT_EQ(lpsd_plan_mainlobe(w.data(), 256, 32), 1.0);
    w = window_samples(3, 0, 256);
    EXPECT_EQ(lpsd_plan_mainlobe(w.data(), 256, 32), 2.0);
    // No minimum on the grid: a single sample has a flat response.
    const double one = 1;
    EXPECT_EQ(lpsd_plan_mainlobe(&one, 1, 32), 0.5);
}

void* plain_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void plain_free(void* p) { std::free(p); }

// Both margins of the default range hold wherever a plan is made: the
// lowest frequency B of its bins above 0 Hz, the highest B/2 of its bins
// below fs/2, every segment within the record and longer than B.
TEST(LpsdPlan, DefaultRangeKeepsBothMarginsForEveryJdes)
{
    const double records[] = {64, 1000, 1e5, 1e7, 1e9, 9007199254740992.0};
    const char* windows[] = {"HFT116D", "hanning", "Rectangular", "HFT248D", "Kaiser"};
    int made = 0;
    for (double N : records)
        for (const char* win : windows)
            for (int olap = 0; olap < 3; ++olap)
                for (int J = 2; J <= 100; J += (J < 12 ? 1 : 11)) {
                    lpsd_plan_options o = lpsd_plan_defaults(N, 2.5);
                    o.window = win;
                    o.Jdes = J;
                    o.olap = olap == 1 ? 0.5 : 0;
                    o.olap_rov = olap == 2;
                    lpsd_plan_record p;
                    const int s = lpsd_plan_make(&o, &p, plain_calloc, plain_free);
                    const std::string where = std::string(win) + " N " + std::to_string(N) +
                                              " J " + std::to_string(J) + " olap " +
                                              std::to_string(olap);
                    if (s != LPSD_STATUS_OK) {
                        // Only a record too short for the window, or for the
                        // averages asked, may fail.
                        EXPECT_TRUE(s == LPSD_STATUS_BAD_RANGE ||
                                    (N < o.Kdes && s == LPSD_STATUS_BAD_VALUE))
                            << where << ": " << p.error.text;
                        EXPECT_LE(N, 1000) << where << ": " << p.error.text;
                        continue;
                    }
                    ++made;
                    const double B = p.mainlobe;
                    const lpsd_plan_columns& c = p.col;
                    // To a millionth: where the plan's iteration converges
                    // slowly its 200th step is kept, as it always was.
                    EXPECT_NEAR(c.m[0] / B, 1, 1e-6) << where;
                    EXPECT_NEAR((p.fs - 2 * p.fmax) / c.rpp[J - 1] / B, 1, 1e-6) << where;
                    for (int j = 0; j < J; ++j) {
                        ASSERT_GE(c.m[j], B * (1 - 1e-6)) << where << " j " << j;
                        ASSERT_GE(c.n[j], 3 * B - 1) << where << " j " << j;
                        ASSERT_LE(c.n[j], N) << where << " j " << j;
                        ASSERT_GE(c.navg[j], 1) << where << " j " << j;
                        ASSERT_GE(c.hop[j], 1) << where << " j " << j;
                        // The segment geometry the drivers use, written out
                        // in long double (exact for these sizes).
                        const long double n = std::floor(static_cast<long double>(c.L[j]) + 0.5L);
                        long double D = std::round((1.0L - p.olap) * n);
                        if (p.olap == 0)
                            D = n;
                        D = std::max(1.0L, D);
                        ASSERT_EQ(c.n[j], static_cast<double>(n)) << where << " j " << j;
                        ASSERT_EQ(c.hop[j], static_cast<double>(D)) << where << " j " << j;
                        ASSERT_EQ(c.navg[j], static_cast<double>(std::floor((N - n) / D) + 1))
                            << where << " j " << j;
                    }
                    lpsd_plan_release(&p);
                }
    EXPECT_GT(made, 1400);
}

// Every allocation of the columns may fail: the plan reports it and holds
// nothing afterwards.
int outstanding = 0;
int fail_at = -1;
int calls = 0;

void* counting_calloc(std::size_t count, std::size_t size)
{
    if (calls++ == fail_at)
        return nullptr;
    ++outstanding;
    return std::calloc(count, size);
}

void counting_free(void* p)
{
    --outstanding;
    std::free(p);
}

// Blocks a plan takes: its nine columns.
constexpr int plan_blocks = 9;

TEST(LpsdPlan, AllocationFailuresLeaveNothingHeld)
{
    const lpsd_plan_options o = lpsd_plan_defaults(1e6, 1);
    for (fail_at = 0; fail_at < plan_blocks; ++fail_at) {
        calls = 0;
        outstanding = 0;
        lpsd_plan_record p;
        EXPECT_EQ(lpsd_plan_make(&o, &p, counting_calloc, counting_free), LPSD_STATUS_NO_MEMORY);
        EXPECT_STREQ(p.error.id, "kovrel:lpsd:memory");
        EXPECT_EQ(outstanding, 0) << "failure at allocation " << fail_at;
        EXPECT_EQ(p.col.f, nullptr);
        lpsd_plan_release(&p);
        EXPECT_EQ(outstanding, 0);
    }
    fail_at = -1;
    calls = 0;
    lpsd_plan_record p;
    ASSERT_EQ(lpsd_plan_make(&o, &p, counting_calloc, counting_free), LPSD_STATUS_OK);
    EXPECT_EQ(outstanding, plan_blocks);
    lpsd_plan_release(&p);
    EXPECT_EQ(outstanding, 0);
    // A refused plan takes no memory at all.
    lpsd_plan_options bad = o;
    bad.Jdes = 1;
    EXPECT_EQ(lpsd_plan_make(&bad, &p, counting_calloc, counting_free), LPSD_STATUS_BAD_VALUE);
    EXPECT_EQ(calls, plan_blocks);
}

// The whole-number segments of a plan against the rule counted out here
// (segment starts 0, D, 2D, ... while a whole segment fits), on records up
// to 2^53 samples, and against the plan's own columns of doubles.
TEST(LpsdPlan, WholeNumberSegmentsFollowTheRuleUpToTheLongestRecord)
{
    const struct {
        double N, fs, olap;
        bool rov;
    } cases[] = {{1e6, 1, 0, false}, {12345, 10, 0.5, false}, {50000, 3, 0, true},
                 {9007199254740992.0, 1e9, 0, false}, {9007199254740992.0, 1e9, 0.75, false},
                 {4503599627370497.0, 7, 0.999, false}};
    for (const auto& c : cases) {
        lpsd_plan_options o = lpsd_plan_defaults(c.N, c.fs);
        o.Jdes = 60;
        o.olap = c.olap;
        o.olap_rov = c.rov;
        lpsd_plan_record p;
        ASSERT_EQ(lpsd_plan_make(&o, &p, std::calloc, std::free), LPSD_STATUS_OK) << p.error.text;
        std::vector<long long> gn(p.J), ghop(p.J), gK(p.J);
        const lpsd_plan_segments g = {gn.data(), ghop.data(), gK.data()};
        ASSERT_EQ(lpsd_plan_geometry(&p, &g), LPSD_STATUS_OK);
        const long long N = static_cast<long long>(c.N);
        for (int j = 0; j < p.J; ++j) {
            const long long n = static_cast<long long>(std::floor(p.col.L[j] + 0.5));
            long long D = std::llround((1 - p.olap) * static_cast<double>(n));
            if (D < 1)
                D = 1;
            // Starts counted in strides of a power of two times D, so that
            // records of 2^53 samples take a few steps, not 2^50.
            long long K = 0, next = 0;
            for (long long stride = 1LL << 60; stride >= 1; stride /= 2)
                while (stride <= (N - n) / D && next + stride * D <= N - n) {
                    next += stride * D;
                    K += stride;
                }
            K += n <= N ? 1 : 0;
            EXPECT_EQ(gn[j], n) << c.N << " " << j;
            EXPECT_EQ(ghop[j], D) << c.N << " " << j;
            EXPECT_EQ(gK[j], K) << c.N << " " << j;
        }
        // A column edited to a count no segment has is refused.
        p.col.hop[p.J / 2] += 0.5;
        EXPECT_EQ(lpsd_plan_geometry(&p, &g), LPSD_STATUS_BAD_GEOMETRY);
        lpsd_plan_release(&p);
    }
}

}  // namespace

namespace {

// The two steps with the caller's own columns give lpsd_plan_make's plan;
// a refused fill keeps no pointer to them.
// The work of a plan counted the way the driver does it: every sample of
// every segment, every window sample with its tables, and every product of
// the overlap correlation's loop over lags, taken one by one.
double work_by_loops(const lpsd_plan_record& p, int channels)
{
    long double work = 0;
    for (int j = 0; j < p.J; ++j) {
        const long long n = static_cast<long long>(p.col.n[j]);
        const long long K = static_cast<long long>(p.col.navg[j]);
        const long long D = static_cast<long long>(p.col.hop[j]);
        work += static_cast<long double>(K) * n * channels + LPSD_PLAN_SETUP_COST * n;
        for (long long s = 1; s < K && s * D < n; ++s)
            work += n - s * D;
    }
    return static_cast<double>(work);
}

const lpsd_plan_message* warning_of(const lpsd_plan_record& p, const char* id)
{
    for (int k = 0; k < p.nwarn; ++k)
        if (std::strcmp(p.warning[k].id, id) == 0)
            return &p.warning[k];
    return nullptr;
}

TEST(LpsdPlan, WorkFarBeyondWhatTheRecordSupportsIsSaidBeforeTheRun)
{
    struct Case {
        double N;
        double Jdes;
        bool rov;
        double olap;
        bool warns;
    };
    // Hop 1 over 20000 samples and 10^6 frequencies of 20000 samples (the
    // calls that ran for minutes), 0.999 over 10^5; against the defaults
    // and the window's own overlap up to 10^10 samples, and heavy but
    // sensible plans: a 0.99 overlap, 10^5 frequencies of 10^6 samples.
    const Case cases[] = {
        {20000, 1000, false, 0.999999, true}, {20000, 1e6, false, 0, true},
        {1e5, 1000, false, 0.999, true},      {1e6, 1e6, false, 0, true},
        {20000, 1000, false, 0, false},       {1048576, 1000, false, 0, false},
        {1048576, 1000, true, 0, false},      {1e10, 1000, false, 0, false},
        {1e10, 1000, true, 0, false},         {1e6, 1000, false, 0.99, false},
        {1e6, 1e5, false, 0, false},          {1e4, 1e4, false, 0.9, false},
    };
    for (const Case& c : cases) {
        lpsd_plan_options o = lpsd_plan_defaults(c.N, 1000);
        o.Jdes = c.Jdes;
        o.olap_rov = c.rov;
        o.olap = c.olap;
        lpsd_plan_record p;
        ASSERT_EQ(lpsd_plan_make(&o, &p, plain_calloc, plain_free), LPSD_STATUS_OK);
        const std::string what = "N " + std::to_string(c.N) + " Jdes " + std::to_string(c.Jdes) +
                                 " olap " + std::to_string(c.olap) + (c.rov ? " rov" : "");
        for (int C : {1, 3}) {
            const double want = work_by_loops(p, C);
            EXPECT_NEAR(lpsd_plan_work(&p, C), want, 1e-9 * want) << what;
        }
        const lpsd_plan_message* w = warning_of(p, "kovrel:lpsd:cost");
        EXPECT_EQ(w != nullptr, c.warns) << what << (w ? w->text : "");
        if (w) {
            char figure[32];
            std::snprintf(figure, sizeof figure, "%.2g multiply-adds", lpsd_plan_work(&p, 1));
            EXPECT_NE(std::strstr(w->text, figure), nullptr) << w->text;
            EXPECT_NE(std::strstr(w->text, "on one core"), nullptr) << w->text;
        }
        lpsd_plan_release(&p);
    }
}

TEST(LpsdPlan, CallerOwnedColumnsGiveTheSamePlan)
{
    lpsd_plan_options o = lpsd_plan_defaults(3e6, 2500.0 / 3);
    o.olap_rov = true;
    o.Jdes = 777;
    lpsd_plan_record made;
    ASSERT_EQ(lpsd_plan_make(&o, &made, plain_calloc, plain_free), LPSD_STATUS_OK);
    lpsd_plan_record p;
    ASSERT_EQ(lpsd_plan_setup(&o, &p), LPSD_STATUS_OK);
    ASSERT_EQ(p.J, 777);
    std::vector<double> store(9 * static_cast<std::size_t>(p.J), -1);
    lpsd_plan_columns c{};
    double** slots[] = {&c.f, &c.rdes, &c.rpp, &c.L, &c.m, &c.n, &c.r, &c.navg, &c.hop};
    for (int k = 0; k < 9; ++k)
        *slots[k] = store.data() + k * p.J;
    ASSERT_EQ(lpsd_plan_fill(&p, &c), LPSD_STATUS_OK);
    const double* want[] = {made.col.f, made.col.rdes, made.col.rpp, made.col.L,  made.col.m,
                            made.col.n, made.col.r,    made.col.navg, made.col.hop};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(std::memcmp(*slots[k], want[k], p.J * sizeof(double)), 0) << "column " << k;
    EXPECT_EQ(p.fmin, made.fmin);
    EXPECT_EQ(p.fmax, made.fmax);
    lpsd_plan_release(&p);  // the caller's columns: nothing to free
    lpsd_plan_release(&made);

    lpsd_plan_options shorter = lpsd_plan_defaults(4096, 1);
    shorter.has_fmin = true;
    shorter.fmin = 1e-4;
    shorter.Kmin = 0.5;
    shorter.Jdes = 777;  // the rows the columns have
    ASSERT_EQ(lpsd_plan_setup(&shorter, &p), LPSD_STATUS_OK);
    EXPECT_EQ(lpsd_plan_fill(&p, &c), LPSD_STATUS_DATA_SHORT);
    EXPECT_STREQ(p.error.id, "kovrel:lpsd:short");
    EXPECT_EQ(p.col.f, nullptr);
}

}  // namespace
