// The frequency plan on 10^6 samples: Jdes 10^3, 10^4 and 10^6 frequencies
// with the default window and range, without and with overlap. The whole
// plan is made in each iteration (window, main lobe, range, columns).
#include "lpsd/lpsd_plan.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void* plan_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void plan_free(void* p) { std::free(p); }

void BM_plan_make(benchmark::State& state)
{
    lpsd_plan_options o = lpsd_plan_defaults(1e6, 1);
    o.Jdes = static_cast<double>(state.range(0));
    o.olap_rov = state.range(1) != 0;
    for (auto _ : state) {
        lpsd_plan_record p;
        if (lpsd_plan_make(&o, &p, plan_calloc, plan_free) != LPSD_STATUS_OK) {
            state.SkipWithError(p.error.text);
            break;
        }
        benchmark::DoNotOptimize(p.col.navg[p.J - 1]);
        lpsd_plan_release(&p);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_plan_make)
    ->ArgsProduct({{1000, 10000, 1000000}, {0, 1}})
    ->ArgNames({"Jdes", "rov"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
