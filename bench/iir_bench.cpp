// The single pass against the plain loop, per filter length, and the
// forward-backward pass: samples per second over 2^20 samples with the
// history carried from one iteration to the next (as in block filtering).
#include "iir/filter_record.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Input length, output length and the item count in run_pass come from this one value, 1048576.
const int samples = 1 << 20;

// Seeding with ntaps makes the coefficients repeatable: the fast and the plain pass at one length
// get the same filter, so their times compare like with like.
filter_record bench_filter(int ntaps, double gain)
{
    filter_record f;
    // Fields not set below, the history among them, start at zero.
    std::memset(&f, 0, sizeof f);
    f.ntaps = ntaps;
    f.gain = gain;
    std::mt19937_64 rng(ntaps);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < ntaps; ++k) {
        f.a[k] = u(rng);
        // Each |b| is at most 0.9 / ntaps, so the sum is at most 0.9 at every length: with 3 taps
        // 0.3 each, with 40 taps 0.0225 each.
        f.b[k] = 0.9 * u(rng) / ntaps;  // sum |b| < 1: stays finite
    }
    return f;
}

// Built on the first call and then shared; callers fetch it before their timing loop, so the
// random draws are not measured.
const std::vector<double>& bench_input()
{
    static const std::vector<double> x = [] {
        std::vector<double> v(samples);
        std::mt19937_64 rng(1);
        std::normal_distribution<double> g;
        for (double& s : v)
            s = g(rng);
        return v;
    }();
    return x;
}

template <int (*Pass)(filter_record*, const double*, double*, int)>
void run_pass(benchmark::State& state)
{
    filter_record f = bench_filter(static_cast<int>(state.range(0)), state.range(1) ? 0.75 : 1.0);
    const std::vector<double>& x = bench_input();
    std::vector<double> y(samples);
    for (auto _ : state) {
        Pass(&f, x.data(), y.data(), samples);
        benchmark::DoNotOptimize(y.data());
        // Together with DoNotOptimize on the pointer, this makes the compiler treat y as read, so
        // the stores of the pass cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}

void BM_pass_fast(benchmark::State& state) { run_pass<iir_filter_pass>(state); }
void BM_pass_plain(benchmark::State& state) { run_pass<iir_filter_pass_reference>(state); }
void BM_filtfilt(benchmark::State& state) { run_pass<mIIRfiltfilt>(state); }

// Many short blocks: the per-call part of a pass (coefficient table,
// history copies) against the plain loop.
template <int (*Pass)(filter_record*, const double*, double*, int)>
void run_blocks(benchmark::State& state)
{
    filter_record f = bench_filter(static_cast<int>(state.range(0)), 1.0);
    const std::vector<double>& x = bench_input();
    std::vector<double> y(samples);
    const int block = 100;
    for (auto _ : state) {
        // Only whole blocks are filtered: 2^20 samples give 10485 blocks, and the last 76 samples
        // are left out.
        for (int at = 0; at + block <= samples; at += block)
            Pass(&f, x.data() + at, y.data() + at, block);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    // The integer division comes first, so this counts the 1048500 samples really filtered per
    // iteration.
    state.SetItemsProcessed(state.iterations() * (samples / block) * block);
}

void BM_blocks100_fast(benchmark::State& state) { run_blocks<iir_filter_pass>(state); }
void BM_blocks100_plain(benchmark::State& state) { run_blocks<iir_filter_pass_reference>(state); }

// Nine lengths times two gains give 18 runs; other_gain 0 means gain 1.0, 1 means 0.75.
void tap_args(benchmark::internal::Benchmark* b)
{
    for (int ntaps : {1, 2, 3, 4, 5, 8, 11, 20, 40})
        for (int other_gain : {0, 1})
            b->Args({ntaps, other_gain});
    b->ArgNames({"ntaps", "gain_not_1"});
    b->Unit(benchmark::kMillisecond);
}

void block_args(benchmark::internal::Benchmark* b)
{
    for (int ntaps : {3, 11})
        b->Args({ntaps});
    b->ArgNames({"ntaps"});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_pass_fast)->Apply(tap_args);
BENCHMARK(BM_pass_plain)->Apply(tap_args);
BENCHMARK(BM_filtfilt)->Apply(block_args);
BENCHMARK(BM_blocks100_fast)->Apply(block_args);
BENCHMARK(BM_blocks100_plain)->Apply(block_args);

BENCHMARK_MAIN();
