// makewin speed: every catalogue row and Kaiser (200 dB) at 2^16 and 2^20
// samples, one thread, including the allocation makewin makes; beside each,
// "plain/": the same work with one shape (or bessel_i0) call per sample, the
// loop makewin replaces. "range/": window_samples over stretches of 2^16
// samples of windows too long to table (2^31 + 1 and 2^40 + 3 samples),
// for Hanning, HFT116D, HFT248D and Kaiser, against makewin's whole-window
// time per sample. The counter per_sample is the figure to read.
#include "windows/kaiser.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"
#include "windows/window_generate.h"
#include "windows/window_range.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

void bm_makewin(benchmark::State& state, int request, double level)
{
    const int n = static_cast<int>(state.range(0));
    window_record rec{};
    const int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (id < -9) {
        state.SkipWithError("set_window failed");
        return;
    }
    for (auto _ : state) {
        rec.nfft = n;
        rec.win = nullptr;
        if (makewin(&rec, 0, id) != 0) {
            state.SkipWithError("makewin failed");
            break;
        }
        benchmark::DoNotOptimize(rec.win);
        benchmark::DoNotOptimize(rec.nenbw);
        std::free(rec.win);
    }
    // Shown as time per sample, e.g. "4.2ns".
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(n),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The plain loop: calloc, one call per sample with the sums in index order,
// the measured nenbw; what makewin did before its vector paths.
void bm_plain(benchmark::State& state, int request, double level)
{
    const int n = static_cast<int>(state.range(0));
    window_record rec{};
    const int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    const double alpha_pi = rec.alpha * 3.141592653589793;
    const double norm = id == WINDOW_ID_KAISER ? bessel_i0(alpha_pi) : 0;
    for (auto _ : state) {
        double* w = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
        double ws = 0, ws2 = 0;
        if (id == WINDOW_ID_KAISER)
            generate_kaiser_direct(alpha_pi, norm, n, 0, n, w, &ws, &ws2);
        else
            generate_row_direct(window_row(id), n, 0, n, w, &ws, &ws2);
        double nenbw = static_cast<double>(n) * ws2 / (ws * ws);
        benchmark::DoNotOptimize(w);
        benchmark::DoNotOptimize(nenbw);
        std::free(w);
    }
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(n),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// window_samples over consecutive stretches of `count` samples from the
// middle third of a window of n samples.
void bm_range(benchmark::State& state, int request, double level, long long n)
{
    const long long count = state.range(0);
    window_record rec{};
    const int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (id < -9) {
        state.SkipWithError("set_window failed");
        return;
    }
    double* w = static_cast<double*>(std::malloc(static_cast<size_t>(count) * sizeof(double)));
    long long j0 = n / 3;
    for (auto _ : state) {
        if (window_samples(&rec, id, n, j0, j0 + count, w) != 0) {
            state.SkipWithError("window_samples failed");
            break;
        }
        benchmark::DoNotOptimize(w);
        benchmark::ClobberMemory();
        j0 += count;
    }
    std::free(w);
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int register_all()
{
    const struct {
        const char* name;
        int request;
        double level;
    } ranged[] = {{"Hanning", 3, 0}, {"HFT116D", 25, 0}, {"HFT248D", 30, 0},
                  {"Kaiser200", WINDOW_REQUEST_KAISER, 200}};
    for (const auto& r : ranged)
        for (long long n : {(1LL << 31) + 1, (1LL << 40) + 3})
            benchmark::RegisterBenchmark(
                ("range/" + std::string(r.name) + "/n:" + std::to_string(n)).c_str(), bm_range,
                r.request, r.level, n)
                ->Arg(1 << 16)
                ->Unit(benchmark::kMicrosecond);
    for (int i = 0; i <= window_count(); ++i) {
        const bool kaiser = i == window_count();
        const std::string name = kaiser ? "Kaiser200" : window_name(i);
        const int request = kaiser ? WINDOW_REQUEST_KAISER : i;
        const double level = kaiser ? 200.0 : 0.0;
        benchmark::RegisterBenchmark(("makewin/" + name).c_str(), bm_makewin, request, level)
            ->Arg(1 << 16)
            ->Arg(1 << 20)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("plain/" + name).c_str(), bm_plain, request, level)
            ->Arg(1 << 16)
            ->Arg(1 << 20)
            ->Unit(benchmark::kMicrosecond);
    }
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
