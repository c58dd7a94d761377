// The cascade's block pass against its plain loop, per number of sections,
// in one call and in blocks of 1000 with the state carried, and the
// zero-phase run; 2^20 samples per iteration. Each row reports the time
// per sample per section (per_sample_section) and, for comparison, the
// latency of the dependent chain one section forms from one output to the
// next (a product and two sums), measured by BM_dependent_chain: a section
// run alone can go no faster than that chain, and the skewed groups exist
// to overlap several such chains.
#include "iir/sos_cascade.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

const int samples = 1 << 20;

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

// Stable sections with poles at radius 0.9 spread in angle.
std::vector<double> bench_sections(int S)
{
    std::vector<double> c(SOS_COEFS * S);
    for (int s = 0; s < S; ++s) {
        const double w = 0.1 + 2.9 * s / (S > 1 ? S - 1 : 1);
        double* k = &c[SOS_COEFS * s];
        k[0] = 1.0;
        k[1] = 2.0;
        k[2] = 1.0;
        k[3] = -1.8 * std::cos(w);
        k[4] = 0.81;
    }
    return c;
}

void per_section(benchmark::State& state, int S, std::int64_t n)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["per_sample_section"] = benchmark::Counter(
        static_cast<double>(S) * static_cast<double>(n),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// y = (y*c + d) - e: the product and two sums between one output of a
// section and the next, each waiting for the one before.
void BM_dependent_chain(benchmark::State& state)
{
    double y = 0.5;
    const double c = 0.999, d = 0.25, e = 0.2495;
    const int steps = 1 << 20;
    for (auto _ : state) {
        for (int i = 0; i < steps; ++i) {
            y = (y * c + d) - e;
            // keeps y in its register (DoNotOptimize would send it through
            // memory and add a store-to-load round trip to the chain)
            asm volatile("" : "+x"(y));
        }
    }
    benchmark::DoNotOptimize(y);
    state.counters["per_chain_step"] = benchmark::Counter(
        steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <int (*Pass)(const sos_cascade*, const double*, double*, std::ptrdiff_t)>
void run_pass(benchmark::State& state)
{
    const int S = static_cast<int>(state.range(0));
    const std::vector<double> coef = bench_sections(S);
    std::vector<double> z(SOS_STATES * S, 0.0);
    const sos_cascade c = {S, 0.01, coef.data(), z.data()};
    const std::vector<double>& x = bench_input();
    std::vector<double> y(samples);
    for (auto _ : state) {
        Pass(&c, x.data(), y.data(), samples);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    per_section(state, S, samples);
}

void BM_cascade_fast(benchmark::State& state) { run_pass<sos_cascade_pass>(state); }
void BM_cascade_plain(benchmark::State& state) { run_pass<sos_cascade_pass_reference>(state); }

// Blocks of 1000 samples with the state carried: what a block loop at the
// prompt asks of the engine.
void BM_cascade_blocks1000(benchmark::State& state)
{
    const int S = static_cast<int>(state.range(0));
    const std::vector<double> coef = bench_sections(S);
    std::vector<double> z(SOS_STATES * S, 0.0);
    const sos_cascade c = {S, 0.01, coef.data(), z.data()};
    const std::vector<double>& x = bench_input();
    std::vector<double> y(samples);
    const int block = 1000;
    for (auto _ : state) {
        for (int at = 0; at + block <= samples; at += block)
            sos_cascade_pass(&c, x.data() + at, y.data() + at, block);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    per_section(state, S, (samples / block) * block);
}

void BM_sos_filtfilt(benchmark::State& state)
{
    const int S = static_cast<int>(state.range(0));
    const std::vector<double> coef = bench_sections(S);
    const sos_cascade c = {S, 0.01, coef.data(), nullptr};
    const std::vector<double>& x = bench_input();
    const std::ptrdiff_t p = sos_filtfilt_padlen(&c, samples, -1);
    std::vector<double> scratch(sos_filtfilt_scratch(&c, samples, p));
    std::vector<double> y(samples);
    for (auto _ : state) {
        sos_filtfilt(&c, SOS_PAD_ODD, -1, x.data(), y.data(), samples, scratch.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    // two passes over every sample
    per_section(state, 2 * S, samples);
}

void section_args(benchmark::internal::Benchmark* b)
{
    for (int S : {1, 2, 3, 4, 5, 8, 10, 20})
        b->Args({S});
    b->ArgNames({"sections"});
    b->Unit(benchmark::kMillisecond);
}

void few_section_args(benchmark::internal::Benchmark* b)
{
    for (int S : {2, 5, 10})
        b->Args({S});
    b->ArgNames({"sections"});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_dependent_chain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cascade_fast)->Apply(section_args)->Arg(6)->Arg(7)->Arg(9)->Arg(11)->Arg(12)->Arg(13)->Arg(15)->Arg(16);
BENCHMARK(BM_cascade_plain)->Apply(section_args);
BENCHMARK(BM_cascade_blocks1000)->Apply(few_section_args);
BENCHMARK(BM_sos_filtfilt)->Apply(few_section_args);

BENCHMARK_MAIN();
