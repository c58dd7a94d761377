// LPSD speed on the benchmark plan: x = 2^20 samples of white noise, fs = 1,
// 1000 log-spaced frequencies from 10/nx to 0.45 with resolution
// max(f g, 100/nx), L = 1/r, m = f/r. Peers in the same run: the plain loop
// (tests/lpsd/lpsd_plain.cpp), the kernel on one thread and on every core,
// for Hanning, HFT248D and Kaiser 200 dB, with the thread scaling. A first
// entry measures the peak memory of one call at nx = 2^24.
// After the table, lines with "ratio_median" give the ratios of the medians.
#include "lpsd/lpsd_kernel.h"
#include "tests/lpsd/lpsd_plain.h"
#include "windows/window.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// One call of the kernel as lpsd_core makes it; false on failure.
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
    const bool ok = lpsd_run(&in, &rec, id, &s, scratch, &o, &failed) == LPSD_OK;
    std::free(scratch);
    return ok;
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
        if (!run_kernel(p, windows[0], hardware_threads(), &out)) {
            state.SkipWithError("kernel failed");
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
                                         bm_kernel, w, t)
                ->Iterations(std::max(1, t / 2))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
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
        print_ratio(rep, std::string(w.name) + ": plain / kernel 1 thread", base + "/plain",
                    base + "/threads:1", "");
        print_ratio(rep, std::string(w.name) + ": plain / kernel " + std::to_string(hw) +
                             " threads",
                    base + "/plain", base + "/threads:" + std::to_string(hw), "");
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
    if (memory_extra_mb >= 0)
        std::printf("ratio_median  %-44s %8.2f   (%.1f MB of %.0f MB: 2 x 8 x nx + 64 MB)\n",
                    "memory of one call at nx=2^24 / limit", memory_extra_mb / memory_limit_mb,
                    memory_extra_mb, memory_limit_mb);
    benchmark::Shutdown();
    return 0;
}
