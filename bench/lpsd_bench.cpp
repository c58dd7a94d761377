// LPSD speed on the benchmark plan: x = 2^20 samples of white noise, fs = 1,
// 1000 log-spaced frequencies from 10/nx to 0.45 with resolution
// max(f g, 100/nx), L = 1/r, m = f/r. Peers in the same run: the plain loop
// (tests/lpsd/lpsd_plain.cpp), kovrel_lpsd_core's path (lpsd_single_run on
// the multi-channel driver; "lpsd/...") and the single-channel kernel it
// once ran (tests/lpsd/lpsd_kernel_oracle.cpp; "kernel/..."), each on one
// thread and more, for Hanning, HFT248D and Kaiser 200 dB, with the thread
// scaling. A first entry measures the peak memory of one call of the
// module's path at nx = 2^24.
// The multi-channel driver ("cross/...") on the same plan: one channel's auto
// spectrum, two and four channels with every pair, overlap, detrending and
// the median, each on one thread and on every core; a multiply-add probe
// ("peak/...") measures what one core and all cores can do, and every case
// is also printed as a fraction of it. "jdes/..." gives the module's path's
// cost per unit of work (sample x frequency) at 1000 and 10^4 frequencies
// on 10^6 samples, on the toolbox's plan.
// After the table, lines with "ratio_median" give the ratios of the medians.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_single.h"
#include "system/system_resources.h"
#include "tests/lpsd/lpsd_kernel_oracle.h"
#include "tests/lpsd/lpsd_plain.h"
#include "windows/window.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Plan {
    std::vector<double> x, m, L;
};

Plan make_plan(int nx)
{
    Plan p;
    p.x.resize(nx);
    std::mt19937_64 gen(1234);
    std::normal_distribution<double> d(0.0, 1.0);
    for (double& v : p.x)
        v = d(gen);
    const int nf = 1000;
    const double fmin = 10.0 / nx;
    const double fmax = 0.45;
    const double g = std::pow(fmax * nx / 10.0, 1.0 / (nf - 1)) - 1;
    for (int j = 0; j < nf; ++j) {
        const double f = fmin * std::pow(fmax / fmin, static_cast<double>(j) / (nf - 1));
        const double r = std::max(f * g, 100.0 / nx);
        p.L.push_back(1 / r);
        p.m.push_back(f / r);
    }
    return p;
}

const Plan& plan20()
{
    static const Plan p = make_plan(1 << 20);
    return p;
}

struct Window {
    const char* name;
    int request;
    double level;
};

const Window windows[] = {
    {"Hanning", 3, 0},
    {"HFT248D", 30, 0},
    {"Kaiser200", WINDOW_REQUEST_KAISER, 200},
};

int hardware_threads()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One call of kovrel_lpsd_core's path as the module makes it (its
// allocator, every CPU unless `threads` says otherwise); false on failure.
bool run_core(const Plan& p, const Window& w, int threads, std::vector<double>* out)
{
    const int nf = static_cast<int>(p.L.size());
    out->resize(3 * static_cast<size_t>(nf));
    const lpsd_single_input in = {p.x.data(), static_cast<int>(p.x.size()), p.m.data(),
                                  p.L.data(), nf, 1, w.request, w.level, threads};
    lpsd_single_output o = {out->data(), out->data() + nf, out->data() + 2 * nf};
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    int failed = 0;
    return lpsd_single_run(&in, &alloc, nullptr, nullptr, 0.1, &o, &failed) == LPSD_STATUS_OK;
}

// One call of the oracle kernel as the module once made it; false on
// failure.
bool run_kernel(const Plan& p, const Window& w, int threads, std::vector<double>* out)
{
    window_record rec = {};
    const int id = set_window(&rec.alpha, w.request, w.level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (id < -9)
        return false;
    const int nf = static_cast<int>(p.L.size());
    const lpsd_input in = {p.x.data(), static_cast<int>(p.x.size()), p.m.data(), p.L.data(),
                           nf, 1};
    lpsd_schedule s;
    lpsd_make_schedule(&in, threads, &s);
    // calloc like the core's mxCalloc: fresh zero pages, touched first by
    // the workers, not zeroed up front on one thread.
    double* scratch = static_cast<double*>(std::calloc(static_cast<size_t>(s.scratch), sizeof(double)));
    if (!scratch)
        return false;
    out->resize(3 * static_cast<size_t>(nf));
    lpsd_output o = {out->data(), out->data() + nf, out->data() + 2 * nf};
    int failed = 0;
    const bool ok = lpsd_run(&in, &rec, id, &s, scratch, &o, &failed) == LPSD_STATUS_OK;
    std::free(scratch);
    return ok;
}

void bm_core(benchmark::State& state, Window w, int threads)
{
    const Plan& p = plan20();
    std::vector<double> out;
    for (auto _ : state) {
        if (!run_core(p, w, threads, &out)) {
            state.SkipWithError("module's path failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void bm_kernel(benchmark::State& state, Window w, int threads)
{
    const Plan& p = plan20();
    std::vector<double> out;
    for (auto _ : state) {
        if (!run_kernel(p, w, threads, &out)) {
            state.SkipWithError("kernel failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void bm_plain(benchmark::State& state, Window w)
{
    const Plan& p = plan20();
    const int nf = static_cast<int>(p.L.size());
    std::vector<double> P(nf), Pxx(nf), enbw(nf);
    for (auto _ : state) {
        if (lpsd_plain(p.x.data(), static_cast<int>(p.x.size()), p.m.data(), p.L.data(), nf, 1,
                       w.request, w.level, P.data(), Pxx.data(), enbw.data()) != 0) {
            state.SkipWithError("plain loop failed");
            break;
        }
        benchmark::DoNotOptimize(P.data());
    }
}

long long resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Filled by bm_memory for the summary lines: MB measured, MB allowed.
double memory_extra_mb = -1;
double memory_limit_mb = -1;

// Peak memory of one call beyond its arguments and results, nx = 2^24, all
// threads: the process's high-water mark after the call less its resident
// size before it (arguments and results already in place). Registered first
// so that no earlier benchmark has raised the high-water mark.
void bm_memory(benchmark::State& state)
{
    const int nx = 1 << 24;
    const Plan p = make_plan(nx);
    std::vector<double> out(3 * p.L.size(), 1.0);
    const long long before = resident_bytes();
    for (auto _ : state) {
        if (!run_core(p, windows[0], 0, &out)) {
            state.SkipWithError("module's path failed");
            break;
        }
    }
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    const double extra = ru.ru_maxrss * 1024.0 - before;
    memory_extra_mb = extra / 1048576.0;
    memory_limit_mb = (2.0 * 8 * nx) / 1048576.0 + 64;
    state.counters["extra_MB"] = memory_extra_mb;
    state.counters["limit_MB"] = memory_limit_mb;
}

// Keeps the medians (or single runs) by benchmark name for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.aggregate_name == "median" || r.run_type == Run::RT_Iteration) {
                const double t = r.GetAdjustedRealTime();
                const std::string& name = r.run_name.function_name;
                if (r.aggregate_name == "median" || !seconds.count(name))
                    seconds[name] = t * 1e-3;  // unit: milliseconds
            }
        }
    }
};

void print_ratio(const RatioReporter& rep, const std::string& what, const std::string& slow,
                 const std::string& fast, const char* note)
{
    const auto a = rep.seconds.find(slow);
    const auto b = rep.seconds.find(fast);
    if (a == rep.seconds.end() || b == rep.seconds.end())
        return;
    std::printf("ratio_median  %-44s %8.2fx  (%.3f s / %.3f s)%s\n", what.c_str(),
                a->second / b->second, a->second, b->second, note);
}


// ---- the multi-channel driver

// Data of C channels (the plan's noise and shifted copies of it).
const std::vector<double>& channels4()
{
    static const std::vector<double> x = [] {
        const Plan& p = plan20();
        const size_t nx = p.x.size();
        std::vector<double> v(4 * nx);
        for (size_t c = 0; c < 4; ++c)
            for (size_t i = 0; i < nx; ++i)
                v[c * nx + i] = p.x[(i + 7919 * c) % nx] + 0.1 * c;
        return v;
    }();
    return x;
}

struct CrossCase {
    const char* name;
    int channels;
    int all;
    double olap;
    int order;
    int average;
};

const CrossCase cross_cases[] = {
    {"auto1", 1, 0, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN},
    {"all2", 2, 1, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN},
    {"all4", 4, 1, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN},
    {"olap0.5", 1, 0, 0.5, LPSD_DETREND_NONE, LPSD_AVERAGE_MEAN},
    {"detrend0", 1, 0, 0.0, 0, LPSD_AVERAGE_MEAN},
    {"detrend1", 1, 0, 0.0, 1, LPSD_AVERAGE_MEAN},
    {"median", 1, 0, 0.0, LPSD_DETREND_NONE, LPSD_AVERAGE_MEDIAN},
};

void* cross_get(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void cross_put(void* q) { std::free(q); }

// Multiply-adds of a case: two per sample of every segment of every channel.
std::map<std::string, double> case_work;

double cross_work(const Plan& p, const CrossCase& c)
{
    double work = 0;
    for (size_t j = 0; j < p.L.size(); ++j) {
        int n = 0;
        long long hop = 0, K = 0;
        lpsd_cross_geometry(p.L[j], c.olap, static_cast<long long>(p.x.size()), &n, &hop, &K);
        work += 2.0 * n * static_cast<double>(K) * c.channels;
    }
    return work;
}

void bm_cross(benchmark::State& state, CrossCase c, int threads)
{
    const Plan& p = plan20();
    const int nf = static_cast<int>(p.L.size());
    lpsd_cross_input in = {};
    in.x = channels4().data();
    in.nx = static_cast<long long>(p.x.size());
    in.channels = c.channels;
    in.m = p.m.data();
    in.L = p.L.data();
    in.nf = nf;
    in.fs = 1.0;
    in.request = 3;
    in.olap = c.olap;
    in.order = c.order;
    in.average = c.average;
    in.all_pairs = c.all;
    in.threads = threads;
    const size_t slots = static_cast<size_t>(nf) * (c.all ? c.channels * c.channels : c.channels);
    std::vector<double> per(7 * static_cast<size_t>(nf)), re(slots), im(slots);
    lpsd_cross_output out = {&per[0],      &per[nf],     &per[2 * nf], &per[3 * nf],
                             &per[4 * nf], &per[5 * nf], &per[6 * nf], re.data(),
                             im.data()};
    const lpsd_allocator alloc = {cross_get, cross_put};
    for (auto _ : state) {
        int failed = 0;
        if (lpsd_cross_run(&in, &alloc, nullptr, nullptr, 0.1, &out, &failed) != LPSD_STATUS_OK) {
            state.SkipWithError("driver failed");
            break;
        }
        benchmark::DoNotOptimize(re.data());
    }
}

// Peak memory of one call of the driver beyond its data and results: 2 x 2^24
// samples, every pair, overlap 0.5, the benchmark plan with two segments of
// half and a third of the data in front; the high-water mark is reset
// before the call (/proc/self/clear_refs), scratch from the allocator the
// modules use.

long long high_water_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kb = -1;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kb;
            break;
        }
    }
    return kb * 1024;
}

double cross_memory_extra_mb = -1;
double cross_memory_limit_mb = -1;

void bm_cross_memory(benchmark::State& state)
{
    const int nx = 1 << 24;
    const int C = 2;
    Plan p = make_plan(nx);
    p.L.insert(p.L.begin(), {nx / 2.0, nx / 3.0});
    p.m.insert(p.m.begin(), {2.5, 3.5});
    std::vector<double> x(static_cast<size_t>(nx) * C);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = p.x[i % nx] + 1e-3 * static_cast<double>(i / nx);
    const int nf = static_cast<int>(p.L.size());
    std::vector<double> per(7 * static_cast<size_t>(nf), 1.0);
    std::vector<double> re(static_cast<size_t>(nf) * C * C, 1.0), im(re.size(), 1.0);
    lpsd_cross_input in = {};
    in.x = x.data();
    in.nx = nx;
    in.channels = C;
    in.m = p.m.data();
    in.L = p.L.data();
    in.nf = nf;
    in.fs = 1.0;
    in.request = 3;
    in.olap = 0.5;
    in.order = LPSD_DETREND_NONE;
    in.average = LPSD_AVERAGE_MEAN;
    in.all_pairs = 1;
    lpsd_cross_output out = {&per[0],      &per[nf],     &per[2 * nf], &per[3 * nf],
                             &per[4 * nf], &per[5 * nf], &per[6 * nf], re.data(),
                             im.data()};
    // The allocator the modules and the Python package hand the driver.
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    const long long before = resident_bytes();
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    for (auto _ : state) {
        int failed = 0;
        if (lpsd_cross_run(&in, &alloc, nullptr, nullptr, 0.1, &out, &failed) != LPSD_STATUS_OK) {
            state.SkipWithError("driver failed");
            break;
        }
    }
    const double extra = static_cast<double>(high_water_bytes() - before);
    const double data = 8.0 * nx * C;
    cross_memory_extra_mb = extra / 1048576.0;
    cross_memory_limit_mb = 0.5 * data / 1048576.0 + 64;
    state.counters["extra_MB"] = cross_memory_extra_mb;
    state.counters["limit_MB"] = cross_memory_limit_mb;
}

// ---- the multiply-add probe

// Separate multiply and add (no FMA: the LPSD sums use none), eight
// independent AVX accumulators over two arrays held in the core's own
// cache, two vector loads per four products: the most multiply-add pairs
// one core can retire in the form the segment sums take.
constexpr int PROBE_LENGTH = 1024;
constexpr long long PROBE_ROUNDS = 200000;
constexpr double PROBE_PAIRS = 4.0 * PROBE_LENGTH * PROBE_ROUNDS;

#if defined(__x86_64__)
__attribute__((target("avx"))) double probe_core(const double* x, const double* c)
{
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0,
            a7 = a0;
    for (long long r = 0; r < PROBE_ROUNDS; ++r) {
        for (int i = 0; i < PROBE_LENGTH; i += 8) {
            const __m256d v0 = _mm256_loadu_pd(x + i);
            const __m256d v1 = _mm256_loadu_pd(x + i + 4);
            const __m256d c0 = _mm256_loadu_pd(c + i);
            const __m256d c1 = _mm256_loadu_pd(c + i + 4);
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(v0, c0));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(v1, c1));
            a2 = _mm256_add_pd(a2, _mm256_mul_pd(v0, c1));
            a3 = _mm256_add_pd(a3, _mm256_mul_pd(v1, c0));
            a4 = _mm256_add_pd(a4, _mm256_mul_pd(v0, v1));
            a5 = _mm256_add_pd(a5, _mm256_mul_pd(c0, c1));
            a6 = _mm256_add_pd(a6, _mm256_mul_pd(v0, v0));
            a7 = _mm256_add_pd(a7, _mm256_mul_pd(c1, c1));
        }
    }
    const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)),
                                    _mm256_add_pd(_mm256_add_pd(a4, a5), _mm256_add_pd(a6, a7)));
    alignas(32) double out[4];
    _mm256_store_pd(out, s);
    return out[0] + out[1] + out[2] + out[3];
}
#else
double probe_core(const double* x, const double* c)
{
    double a[8] = {};
    for (long long r = 0; r < PROBE_ROUNDS; ++r)
        for (int i = 0; i < PROBE_LENGTH; i += 2) {
            a[0] += x[i] * c[i];
            a[1] += x[i + 1] * c[i + 1];
        }
    return a[0] + a[1];
}
#endif

void bm_peak(benchmark::State& state, int threads)
{
    for (auto _ : state) {
        std::vector<std::thread> pool;
        std::atomic<double> sink{0};
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                std::vector<double> x(PROBE_LENGTH, 1e-3), c(PROBE_LENGTH, 0.5);
                const double v = probe_core(x.data(), c.data());
                double seen = sink.load();
                while (!sink.compare_exchange_weak(seen, seen + v)) {
                }
            });
        for (std::thread& t : pool)
            t.join();
        benchmark::DoNotOptimize(sink.load());
    }
}

// ---- cost per unit of work against the number of frequencies

// The toolbox's closed-form plan (Kdes 100, Kmin 2) from 4 bins to 0.45:
// r' = f (e^(g / (nf - 1)) - 1) where it gives Kdes averages or more, else
// the geometric mean with r_avg while that stays above r_min, else r_min.
Plan make_plan_nf(int nx, int nf)
{
    Plan p = make_plan(nx);
    p.m.clear();
    p.L.clear();
    const double fmin = 4.0 / nx;
    const double fmax = 0.45;
    const double g = std::log(fmax / fmin);
    const double ravg = 100.0 / nx;
    const double rmin = 2.0 / nx;
    for (int j = 0; j < nf; ++j) {
        const double f = fmin * std::exp(j * g / (nf - 1));
        const double rdes = f * std::expm1(g / (nf - 1));
        double r = rdes;
        if (rdes < ravg) {
            const double geo = std::sqrt(ravg * rdes);
            r = geo > rmin ? geo : rmin;
        }
        p.L.push_back(1 / r);
        p.m.push_back(f / r);
    }
    return p;
}

double samples_times_frequencies(const Plan& p)
{
    double u = 0;
    for (double L : p.L) {
        const double n = std::floor(L + 0.5);
        u += n * std::floor(p.x.size() / n);
    }
    return u;
}

std::map<std::string, double> jdes_units;

// What every frequency costs before its first segment: the window and the
// two tables, one thread, over the plan's lengths.
void bm_setup(benchmark::State& state, int nf)
{
    const Plan p = make_plan_nf(1000000, nf);
    window_record rec = {};
    const int id = set_window(&rec.alpha, 3, 0, rec.name, &rec.psll, &rec.rov, &rec.nenbw,
                              &rec.w3db, &rec.flatness);
    for (auto _ : state) {
        for (size_t j = 0; j < p.L.size(); ++j) {
            int n = 0;
            lpsd_segment_length(p.L[j], &n);
            rec.nfft = n;
            rec.win = nullptr;
            makewin(&rec, 0, id);
            std::vector<double> sine(n);
            lpsd_tables(rec.win, n, lpsd_angle_step(p.m[j], p.L[j]), rec.win, sine.data());
            benchmark::DoNotOptimize(sine.data());
            std::free(rec.win);
        }
    }
}

void bm_jdes(benchmark::State& state, int nf, int threads)
{
    static std::map<int, Plan> plans;
    if (!plans.count(nf))
        plans[nf] = make_plan_nf(1000000, nf);
    const Plan& p = plans[nf];
    std::vector<double> out;
    for (auto _ : state) {
        if (!run_core(p, windows[0], threads, &out)) {
            state.SkipWithError("module's path failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int hw = hardware_threads();
    benchmark::RegisterBenchmark("lpsd_memory/nx=2^24/Hanning", bm_memory)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    std::vector<int> scaling = {1, 2, 4, 8};
    if (hw > 8)
        scaling.push_back(hw);
    for (const Window& w : windows) {
        const std::string base = std::string("lpsd/") + w.name;
        benchmark::RegisterBenchmark((base + "/plain").c_str(), bm_plain, w)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (int t : scaling) {
            benchmark::RegisterBenchmark((base + "/threads:" + std::to_string(t)).c_str(),
                                         bm_core, w, t)
                ->Iterations(std::max(1, t / 2))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(
                (std::string("kernel/") + w.name + "/threads:" + std::to_string(t)).c_str(),
                bm_kernel, w, t)
                ->Iterations(std::max(1, t / 2))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("cross_memory/nx=2^24/2 channels/all pairs", bm_cross_memory)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (int t : {1, hw}) {
        benchmark::RegisterBenchmark(("peak/threads:" + std::to_string(t)).c_str(), bm_peak, t)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const CrossCase& c : cross_cases) {
            const std::string name = std::string("cross/") + c.name + "/threads:" + std::to_string(t);
            case_work[name] = cross_work(plan20(), c);
            benchmark::RegisterBenchmark(name.c_str(), bm_cross, c, t)
                ->Iterations(t == 1 ? 1 : 3)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (int nf : {1000, 10000}) {
            const std::string name = "jdes/nf:" + std::to_string(nf) + "/threads:" + std::to_string(t);
            jdes_units[name] = samples_times_frequencies(make_plan_nf(1000000, nf));
            benchmark::RegisterBenchmark(name.c_str(), bm_jdes, nf, t)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        if (t == 1) {
            for (int nf : {1000, 10000}) {
                const std::string name = "jdes/setup/nf:" + std::to_string(nf);
                benchmark::RegisterBenchmark(name.c_str(), bm_setup, nf)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
        const CrossCase kernel_case = cross_cases[0];
        case_work["lpsd/Hanning/threads:" + std::to_string(t)] = cross_work(plan20(), kernel_case);
    }
    benchmark::Initialize(&argc, argv);
    plan20();  // data made before the first timing
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);

    std::printf("\nratio_median  (plain loop and one thread: targets 3x Hanning, 4x HFT248D; "
                "%d threads: speed-up over one thread, per added core)\n",
                hw);
    for (const Window& w : windows) {
        const std::string base = std::string("lpsd/") + w.name;
        print_ratio(rep, std::string(w.name) + ": plain / core 1 thread", base + "/plain",
                    base + "/threads:1", "");
        print_ratio(rep, std::string(w.name) + ": plain / core " + std::to_string(hw) +
                             " threads",
                    base + "/plain", base + "/threads:" + std::to_string(hw), "");
        for (int t : scaling)
            print_ratio(rep, std::string(w.name) + ": core / old kernel " + std::to_string(t) +
                                 " threads",
                        base + "/threads:" + std::to_string(t),
                        std::string("kernel/") + w.name + "/threads:" + std::to_string(t),
                        "  [<= 1.05]");
        for (int t : scaling) {
            if (t == 1)
                continue;
            const auto one = rep.seconds.find(base + "/threads:1");
            const auto many = rep.seconds.find(base + "/threads:" + std::to_string(t));
            if (one == rep.seconds.end() || many == rep.seconds.end())
                continue;
            const double speedup = one->second / many->second;
            char note[80];
            std::snprintf(note, sizeof note, "  per added core %.2f",
                          (speedup - 1) / (t - 1));
            print_ratio(rep, std::string(w.name) + ": 1 thread / " + std::to_string(t) +
                                 " threads",
                        base + "/threads:1", base + "/threads:" + std::to_string(t), note);
        }
    }
    std::printf("\nratio_median  (multi-channel driver against one channel's auto spectrum; "
                "targets in brackets)\n");
    for (int t : {1, hw}) {
        const std::string th = "/threads:" + std::to_string(t);
        struct Pair {
            const char* what;
            const char* slow;
            const char* fast;
            const char* target;
        };
        const Pair pairs[] = {
            {"2 channels every pair / 1 channel auto", "cross/all2", "cross/auto1", "  [<= 2.2]"},
            {"4 channels every pair / 1 channel auto", "cross/all4", "cross/auto1", "  [<= 4.5]"},
            {"overlap 0.5 / overlap 0", "cross/olap0.5", "cross/auto1", "  [<= 2.1]"},
            {"detrend 0 / none", "cross/detrend0", "cross/auto1", "  [<= 1.15]"},
            {"detrend 1 / none", "cross/detrend1", "cross/auto1", "  [<= 1.3]"},
            {"median / mean", "cross/median", "cross/auto1", "  [<= 1.3]"},
            {"driver 1 channel / old kernel", "cross/auto1", "kernel/Hanning", "  [<= 1.1]"},
        };
        for (const Pair& q : pairs)
            print_ratio(rep, std::string(q.what) + th, q.slow + th, q.fast + th, q.target);
        const auto peak = rep.seconds.find("peak" + th);
        if (peak != rep.seconds.end()) {
            const double rate = PROBE_PAIRS * t / peak->second;
            std::printf("ratio_median  %-44s %8.2f G multiply-add pairs/s\n",
                        ("peak" + th).c_str(), rate * 1e-9);
            for (const auto& w : case_work) {
                if (w.first.size() < th.size() ||
                    w.first.compare(w.first.size() - th.size(), th.size(), th) != 0)
                    continue;
                const auto c = rep.seconds.find(w.first);
                if (c == rep.seconds.end())
                    continue;
                std::printf("ratio_median  %-44s %8.2f   of the peak\n",
                            ("fraction " + w.first).c_str(), w.second / c->second / rate);
            }
        }
        const auto a = rep.seconds.find("jdes/nf:10000" + th);
        const auto b = rep.seconds.find("jdes/nf:1000" + th);
        if (a != rep.seconds.end() && b != rep.seconds.end()) {
            const double ua = a->second / jdes_units["jdes/nf:10000" + th] * 1e9;
            const double ub = b->second / jdes_units["jdes/nf:1000" + th] * 1e9;
            std::printf("ratio_median  %-44s %8.2fx  (%.3f / %.3f ns per sample x frequency)  "
                        "[<= 1.5]\n",
                        ("cost per unit nf 10^4 / nf 1000" + th).c_str(), ua / ub, ua, ub);
            for (int nf : {1000, 10000}) {
                const auto su = rep.seconds.find("jdes/setup/nf:" + std::to_string(nf));
                const auto all = rep.seconds.find("jdes/nf:" + std::to_string(nf) + "/threads:1");
                if (t == 1 && su != rep.seconds.end() && all != rep.seconds.end())
                    std::printf("ratio_median  %-44s %8.2f   (%.3f s of %.3f s)\n",
                                ("windows and tables / whole, nf " + std::to_string(nf)).c_str(),
                                su->second / all->second, su->second, all->second);
            }
        }
    }
    if (cross_memory_extra_mb >= 0)
        std::printf("ratio_median  %-44s %8.2f   (%.1f MB of %.0f MB: half the data + 64 MB)\n",
                    "driver memory, 2 x 2^24, all pairs / limit",
                    cross_memory_extra_mb / cross_memory_limit_mb, cross_memory_extra_mb,
                    cross_memory_limit_mb);
    if (memory_extra_mb >= 0)
        std::printf("ratio_median  %-44s %8.2f   (%.1f MB of %.0f MB: 2 x 8 x nx + 64 MB)\n",
                    "memory of one call at nx=2^24 / limit", memory_extra_mb / memory_limit_mb,
                    memory_extra_mb, memory_limit_mb);
    benchmark::Shutdown();
    return 0;
}
