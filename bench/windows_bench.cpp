// makewin speed: every catalogue row and Kaiser (200 dB) at 2^16 and 2^20
// samples, one thread, including the allocation makewin makes. The counter
// per_sample is the figure to read.
#include "windows/window.h"
#include "windows/window_catalogue.h"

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

int register_all()
{
    for (int i = 0; i < window_count(); ++i)
        benchmark::RegisterBenchmark((std::string("makewin/") + window_name(i)).c_str(),
                                     bm_makewin, i, 0.0)
            ->Arg(1 << 16)
            ->Arg(1 << 20)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("makewin/Kaiser200", bm_makewin, WINDOW_REQUEST_KAISER, 200.0)
        ->Arg(1 << 16)
        ->Arg(1 << 20)
        ->Unit(benchmark::kMicrosecond);
    return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
