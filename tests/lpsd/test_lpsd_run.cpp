// kovrel_lpsd_core's run over a frequency list (lpsd_single_run on the
// multi-channel driver): bit identity with the scalar loop whatever the
// thread count, agreement with the plain loop for every window, the edge
// cases of the estimator and its failures; and the oracle kernel's own
// memory schedule.
#include "lpsd/lpsd_single.h"
#include "system/system_resources.h"
#include "tests/lpsd/lpsd_kernel_oracle.h"
#include "tests/lpsd/lpsd_plain.h"
#include "tests/lpsd/lpsd_test_util.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Spectrum {
    std::vector<double> P, Pxx, enbw;
    int status = LPSD_STATUS_OK;
    int failed = -1;
    lpsd_schedule schedule = {};
};

struct Window {
    int request;
    double level;
};

window_record select(Window win, int* id)
{
    window_record rec = {};
    *id = set_window(&rec.alpha, win.request, win.level, rec.name, &rec.psll, &rec.rov,
                     &rec.nenbw, &rec.w3db, &rec.flatness);
    return rec;
}

void* heap_get(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void heap_put(void* p) { std::free(p); }
const lpsd_allocator heap = {heap_get, heap_put};

// kovrel_lpsd_core's path with a given thread count (status and failed
// index as the driver gives them).
Spectrum run_core(const std::vector<double>& x, const std::vector<double>& m,
                  const std::vector<double>& L, int fs, Window win, int threads,
                  const lpsd_allocator* alloc = &heap, lpsd_poll_fn poll = nullptr,
                  void* context = nullptr)
{
    Spectrum s;
    const int nf = static_cast<int>(L.size());
    s.P.assign(nf, -1.0);
    s.Pxx.assign(nf, -1.0);
    s.enbw.assign(nf, -1.0);
    const lpsd_single_input in = {x.data(), static_cast<int>(x.size()), m.data(), L.data(),
                                  nf,       fs,  win.request, win.level, threads};
    lpsd_single_output out = {s.P.data(), s.Pxx.data(), s.enbw.data()};
    s.status = lpsd_single_run(&in, alloc, poll, context, 0.01, &out, &s.failed);
    return s;
}

// The oracle kernel as the core once drove it, with a given thread count.
Spectrum run_kernel(const std::vector<double>& x, const std::vector<double>& m,
                    const std::vector<double>& L, int fs, Window win, int threads,
                    int force_id = 0, bool use_force = false)
{
    Spectrum s;
    const int nf = static_cast<int>(L.size());
    s.P.assign(nf, -1.0);
    s.Pxx.assign(nf, -1.0);
    s.enbw.assign(nf, -1.0);
    int id = 0;
    const window_record rec = select(win, &id);
    EXPECT_GE(id, -9);
    if (use_force)
        id = force_id;
    const lpsd_input in = {x.data(), static_cast<int>(x.size()), m.data(), L.data(), nf, fs};
    lpsd_make_schedule(&in, threads, &s.schedule);
    std::vector<double> scratch(static_cast<size_t>(s.schedule.scratch));
    lpsd_output out = {s.P.data(), s.Pxx.data(), s.enbw.data()};
    s.status = lpsd_run(&in, &rec, id, &s.schedule, scratch.data(), &out, &s.failed);
    return s;
}

// The single-threaded scalar loop on the same window and the same tables.
Spectrum run_scalar(const std::vector<double>& x, const std::vector<double>& m,
                    const std::vector<double>& L, int fs, Window win)
{
    Spectrum s;
    const int nf = static_cast<int>(L.size());
    const int nx = static_cast<int>(x.size());
    s.P.resize(nf);
    s.Pxx.resize(nf);
    s.enbw.resize(nf);
    int id = 0;
    window_record rec = select(win, &id);
    for (int j = 0; j < nf; ++j) {
        int n = 0;
        EXPECT_TRUE(lpsd_segment_length(L[j], &n));
        rec.nfft = n;
        rec.win = nullptr;
        EXPECT_EQ(makewin(&rec, 0, id), 0);
        const int navg = nx / n;
        double total = 0;
        if (navg > 0) {
            std::vector<double> c(n), sn(n);
            lpsd_tables(rec.win, n, lpsd_angle_step(m[j], L[j]), c.data(), sn.data());
            total = lpsd_segment_total_scalar(x.data(), n, navg, c.data(), sn.data());
        }
        lpsd_results(total, navg, fs, rec.ws, rec.ws2, &s.P[j], &s.Pxx[j], &s.enbw[j]);
        std::free(rec.win);
    }
    return s;
}

void expect_bit_identical(const Spectrum& a, const Spectrum& b, const std::string& what)
{
    ASSERT_EQ(a.P.size(), b.P.size());
    for (size_t j = 0; j < a.P.size(); ++j) {
        ASSERT_EQ(bits(a.P[j]), bits(b.P[j])) << what << " P " << j;
        ASSERT_EQ(bits(a.Pxx[j]), bits(b.Pxx[j])) << what << " Pxx " << j;
        ASSERT_EQ(bits(a.enbw[j]), bits(b.enbw[j])) << what << " enbw " << j;
    }
}

const Window hanning = {3, 0};
const Window hft248d = {30, 0};
const Window kaiser200 = {WINDOW_REQUEST_KAISER, 200};

TEST(LpsdRun, BitIdenticalToTheScalarLoopWhateverTheThreadCount)
{
    const int nx = 1 << 15;
    const std::vector<double> x = white_noise(nx, 1.0, 42);
    std::vector<double> m, L;
    lpsd_test_plan(nx, 40, &m, &L);
    // Fractional and awkward lengths: half rounding, one sample, a segment
    // of exactly nx, one longer than the data, odd lane remainders.
    const double extra_L[] = {10.5, 1, 1.4, nx, nx + 1.0, 30, 4099.7, 7.49};
    const double extra_m[] = {2.25, 0, 0.3, 17.5, 3, 0.5, 33.3, 1.1};
    for (int i = 0; i < 8; ++i) {
        L.push_back(extra_L[i]);
        m.push_back(extra_m[i]);
    }
    // Runs of equal lengths longer than one batch, broken by other lengths
    // and resumed: a worker keeps its window from batch to batch and must
    // replace it whenever the length changes.
    const double run_L[] = {512, 512.3, 100, 37.6, 512, 300, 512};
    const int run_count[] = {20, 5, 1, 1, 12, 10, 3};
    for (int r = 0; r < 7; ++r) {
        for (int i = 0; i < run_count[r]; ++i) {
            L.push_back(run_L[r]);
            m.push_back(1.5 + 0.37 * i + r);
        }
    }
    for (Window win : {hanning, hft248d, kaiser200}) {
        const Spectrum ref = run_scalar(x, m, L, 3, win);
        for (int threads : {1, 2, 3, 8, 15}) {
            const Spectrum got = run_core(x, m, L, 3, win, threads);
            ASSERT_EQ(got.status, LPSD_STATUS_OK);
            expect_bit_identical(got, ref, "threads " + std::to_string(threads));
            const Spectrum oracle = run_kernel(x, m, L, 3, win, threads);
            ASSERT_EQ(oracle.status, LPSD_STATUS_OK);
            expect_bit_identical(oracle, ref, "oracle, threads " + std::to_string(threads));
        }
    }
}

TEST(LpsdRun, LongSegmentsRunInASecondPassWithTheSameResults)
{
    // With many workers the long segments exceed a worker's share of the
    // memory budget and are done with fewer workers.
    const int nx = 40000;
    const std::vector<double> x = white_noise(nx, 1.0, 9);
    const std::vector<double> L = {30000, 100, 20000.4, 39999.6, 50000, 3000, 17};
    const std::vector<double> m = {5.5, 3, 2, 1.25, 4, 7, 2};
    const Spectrum ref = run_scalar(x, m, L, 1, kaiser200);
    const Spectrum many = run_kernel(x, m, L, 1, kaiser200, 200);
    ASSERT_EQ(many.status, LPSD_STATUS_OK);
    EXPECT_LT(many.schedule.small_limit, 20000);
    EXPECT_GE(many.schedule.small_limit, 100);
    EXPECT_LT(many.schedule.big_threads, 200);
    expect_bit_identical(many, ref, "two passes");
}

// Relative agreement of the fast path with the plain loop (direct window,
// sin and cos per table entry, one segment at a time) for every window.
TEST(LpsdRun, AgreesWithThePlainLoopForEveryWindow)
{
    const int nx = 1 << 15;
    const std::vector<double> x = white_noise(nx, 2.0, 5);
    std::vector<double> m, L;
    lpsd_test_plan(nx, 50, &m, &L);
    const int nf = static_cast<int>(L.size());
    std::vector<Window> windows;
    for (int row = 0; row < window_count(); ++row)
        windows.push_back({row, 0});
    for (double level : {25.0, 120.0, 120.7, 200.0, 250.0})
        windows.push_back({WINDOW_REQUEST_KAISER, level});
    for (Window win : windows) {
        const Spectrum fast = run_core(x, m, L, 2, win, 4);
        ASSERT_EQ(fast.status, LPSD_STATUS_OK);
        std::vector<double> P(nf), Pxx(nf), enbw(nf);
        ASSERT_EQ(lpsd_plain(x.data(), nx, m.data(), L.data(), nf, 2, win.request, win.level,
                             P.data(), Pxx.data(), enbw.data()),
                  0);
        for (int j = 0; j < nf; ++j) {
            const std::string what = "request " + std::to_string(win.request) + " level " +
                                     std::to_string(win.level) + " j " + std::to_string(j);
            ASSERT_NEAR(fast.P[j], P[j], 1e-12 * std::fabs(P[j])) << what;
            ASSERT_NEAR(fast.Pxx[j], Pxx[j], 1e-12 * std::fabs(Pxx[j])) << what;
            ASSERT_NEAR(fast.enbw[j], enbw[j], 1e-12 * std::fabs(enbw[j])) << what;
        }
    }
}

TEST(LpsdRun, EdgeCasesOfTheEstimator)
{
    const Window rect = {0, 0};
    const int nx = 1000;
    // Constant data with m = 0: every segment gives re = c ws, im = 0.
    const std::vector<double> c(nx, 1.75);
    for (Window win : {hanning, hft248d, kaiser200}) {
        const Spectrum s = run_core(c, {0, 0, 0}, {10, 33.3, 100}, 1, win, 2);
        for (double P : s.P)
            EXPECT_NEAR(P, 2 * 1.75 * 1.75, 1e-12);
    }
    // Rectangular: enbw = fs / n; 10.5 rounds up, just below rounds down;
    // a segment longer than the data gives NaN P and Pxx, usual enbw.
    const std::vector<double> x = white_noise(nx, 1.0, 3);
    const std::vector<double> L = {10.5, std::nextafter(10.5, 0.0), 1001, 1000};
    const Spectrum s = run_core(x, {1, 1, 1, 1}, L, 7, rect, 3);
    EXPECT_EQ(s.enbw[0], 7.0 / 11);
    EXPECT_EQ(s.enbw[1], 7.0 / 10);
    EXPECT_TRUE(std::isnan(s.P[2]));
    EXPECT_TRUE(std::isnan(s.Pxx[2]));
    EXPECT_EQ(s.enbw[2], 7.0 / 1001);
    // A segment as long as the data: one segment, Q = 2 |X|^2.
    double re = 0, im = 0;
    const double omega = 6.283185307179586 / 1000;
    for (int i = 0; i < nx; ++i) {
        re += x[i] * std::cos(i * omega);
        im += x[i] * std::sin(i * omega);
    }
    EXPECT_NEAR(s.P[3], 2 * (re * re + im * im) / (1000.0 * 1000.0), 1e-12 * s.P[3]);
    // ws and the tables of 10.5 and 11 agree, the angle step does not.
    const Spectrum t = run_core(x, {2, 2}, {10.5, 11}, 1, hanning, 1);
    EXPECT_EQ(t.enbw[0], t.enbw[1]);
    EXPECT_NE(t.P[0], t.P[1]);
    // No frequency at all.
    const Spectrum none = run_core(x, {}, {}, 1, hanning, 4);
    EXPECT_EQ(none.status, LPSD_STATUS_OK);
    // No data: no segment anywhere.
    const Spectrum empty = run_core({}, {1}, {10}, 1, hanning, 4);
    EXPECT_EQ(empty.status, LPSD_STATUS_OK);
    EXPECT_TRUE(std::isnan(empty.P[0]));
}

TEST(LpsdRun, FailuresComeBackAfterTheWorkersAreJoined)
{
    const int nx = 5000;
    const std::vector<double> x = white_noise(nx, 1.0, 3);
    std::vector<double> m(30, 1.0), L(30, 100.0);
    // A window that makewin refuses: every frequency fails, none leaks.
    for (int threads : {1, 4}) {
        const Spectrum s = run_kernel(x, m, L, 1, hanning, threads, WINDOW_ID_NONE, true);
        EXPECT_EQ(s.status, LPSD_STATUS_WINDOW_FAILED);
        EXPECT_GE(s.failed, 0);
        EXPECT_LT(s.failed, 30);
        if (threads == 1) {
            EXPECT_EQ(s.failed, 0);
        }
    }
    // An unusable length is found before any work starts.
    L[17] = 0.2;
    const Spectrum bad = run_kernel(x, m, L, 1, hanning, 4);
    EXPECT_EQ(bad.status, LPSD_STATUS_BAD_LENGTH);
    EXPECT_EQ(bad.failed, 17);
    EXPECT_EQ(bad.P[0], -1.0);
}

// An allocator that gives out `left` blocks, then none.
struct Rationed {
    static std::atomic<int> left;
    static void* get(std::size_t count, std::size_t size)
    {
        return left.fetch_sub(1) > 0 ? std::calloc(count, size) : nullptr;
    }
};
std::atomic<int> Rationed::left{0};
const lpsd_allocator rationed = {Rationed::get, heap_put};

int stop_at_once(void*, double) { return 1; }

// What the module turns into its messages: every status comes back after
// the workers are joined, with the lowest failing frequency where there is
// one, and nothing is left allocated (the sanitizer builds see to that).
TEST(LpsdRun, TheModulesPathFailsCleanly)
{
    const int nx = 5000;
    const std::vector<double> x = white_noise(nx, 1.0, 3);
    std::vector<double> m(30, 1.0), L(30, 100.0);
    // A length the gateway would have refused is still found before work.
    L[17] = 0.2;
    const Spectrum bad = run_core(x, m, L, 1, hanning, 4);
    EXPECT_EQ(bad.status, LPSD_STATUS_BAD_LENGTH);
    EXPECT_EQ(bad.failed, 17);
    EXPECT_EQ(bad.P[0], -1.0);
    L[17] = 100.0;
    // A Kaiser level the selection refuses, with frequencies and without.
    for (int nf : {30, 0}) {
        const Spectrum s = run_core(x, std::vector<double>(m.begin(), m.begin() + nf),
                                    std::vector<double>(L.begin(), L.begin() + nf), 1,
                                    {WINDOW_REQUEST_KAISER, 300}, 4);
        EXPECT_EQ(s.status, LPSD_STATUS_BAD_WINDOW) << nf;
    }
    // Memory refused for the per-frequency figures, or for a frequency's
    // tables (the lowest failing frequency is named). A worker keeps its
    // scratch from group to group: the longer lengths of the second half
    // need more, asked for after the first group ran (the figures, the
    // first group's scratch, then that).
    std::vector<double> Lr(L);
    std::fill(Lr.begin() + 15, Lr.end(), 2000.0);
    for (int blocks : {0, 1, 2}) {
        for (int threads : {1, 4}) {
            Rationed::left = blocks;
            const Spectrum s = run_core(x, m, Lr, 1, hanning, threads, &rationed);
            EXPECT_EQ(s.status, LPSD_STATUS_NO_MEMORY) << blocks << " " << threads;
            if (blocks > 0) {
                EXPECT_GE(s.failed, 0);
                EXPECT_LT(s.failed, 30);
            }
        }
    }
    // Ctrl-C at the first poll of a run that outlasts it.
    const std::vector<double> big = white_noise(1 << 22, 1.0, 4);
    std::vector<double> mb, Lb;
    lpsd_test_plan(1 << 22, 3000, &mb, &Lb);
    const Spectrum stopped = run_core(big, mb, Lb, 1, hanning, 2, &heap, stop_at_once);
    EXPECT_EQ(stopped.status, LPSD_STATUS_INTERRUPTED);
    EXPECT_EQ(stopped.failed, -1);
}

// Tables and window vectors held at once stay within 2 nx + 6 Mi doubles,
// and every worker's scratch holds the longest tables of its pass.
TEST(LpsdSchedule, KeepsTablesAndWindowsWithinTheBudget)
{
    struct Case {
        int nx;
        std::vector<double> L;
    };
    std::vector<Case> cases;
    for (int nx : {1 << 10, 1 << 20, 1 << 24}) {
        std::vector<double> m, L;
        lpsd_test_plan(nx, 1000, &m, &L);
        cases.push_back({nx, L});
        L.push_back(nx);
        L.push_back(nx / 2.0);
        L.push_back(nx * 3.0);
        cases.push_back({nx, L});
    }
    cases.push_back({0, {5, 1e6}});
    for (const Case& c : cases) {
        const std::vector<double> m(c.L.size(), 1.0);
        const lpsd_input in = {nullptr, c.nx, m.data(), c.L.data(),
                               static_cast<int>(c.L.size()), 1};
        const long long budget = 2LL * c.nx + 6LL * 1024 * 1024;
        for (int threads : {1, 4, 15, 64}) {
            lpsd_schedule s;
            lpsd_make_schedule(&in, threads, &s);
            long long small_n = 0, big_n = 0;
            for (double Lj : c.L) {
                int n = 0;
                ASSERT_TRUE(lpsd_segment_length(Lj, &n));
                const bool tabled = n <= c.nx;
                if (n <= s.small_limit) {
                    small_n = std::max<long long>(small_n, n);
                    ASSERT_TRUE(!tabled || s.small_cap >= 4LL * n) << n;
                } else {
                    big_n = std::max<long long>(big_n, n);
                    ASSERT_TRUE(!tabled || s.big_cap >= n) << n;
                }
            }
            ASSERT_GE(s.scratch, s.threads * s.small_cap);
            ASSERT_GE(s.scratch, s.big_threads * s.big_cap);
            // Scratch block plus the windows of either pass.
            ASSERT_LE(s.scratch, std::max(1LL, 4 * budget / 5));
            ASSERT_LE(s.scratch + s.threads * small_n, budget);
            ASSERT_TRUE(s.big_threads == 1 || s.scratch + s.big_threads * big_n <= budget);
            ASSERT_LE(s.threads, threads);
        }
    }
}

}  // namespace
