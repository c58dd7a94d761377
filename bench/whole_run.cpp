// The whole run against the multiply-add floor, the ratios the estimator's
// speed is stated in, each measured in one process beside its own floor
// probe: one channel of 2^LOG2N samples (white noise), the default plan
// (HFT116D, Kdes 100, no overlap) at Jdes 1000 and 10^4. A run is the
// plan made, the estimator created, fed once and finished (every
// frequency's window, tables and sums) and the spectra formed.
//   floor ratio: (units x the probe's time per complex multiply-add) / the
//     run's CPU time, units = sum over the frequencies of K n (one complex
//     multiply-add each); 1 is every unit at the probe's rate
//   per-unit ratio: the run's CPU time per unit at Jdes 10^4 over that at 1000
//   threads ratio: the run's wall time on one thread over that on THREADS,
//     Jdes 1000
// The probe: a dot product of samples against cos and sin tables held in
// the core's own cache, eight segments side by side, separate multiply and
// add (as the segment sums take them), in the vector width the sums use.
// whole_run LOG2N THREADS RUNS: least time of RUNS runs of each, and the
// spread (largest over least) that says how noisy the machine was.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_stream.h"
#include "system/system_resources.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

void generate(double* x, long long count)
{
    unsigned long long s = 88172645463325252ULL;
    for (long long i = 0; i < count; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        x[i] = static_cast<double>(s >> 11) * 0x1.0p-52 - 1.0;
    }
}

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- the floor probe

constexpr int PROBE_LENGTH = 256;  // two tables and eight segments: 20 kB, in L1
constexpr int PROBE_SEGMENTS = 8;
constexpr long long PROBE_ROUNDS = 100000;

#if defined(__x86_64__)
// Four segments a vector, two vectors: every sample of a table meets eight
// segments, two products (cos, sin) each.
__attribute__((target("avx"))) double probe_core(const double* x, const double* c,
                                                 const double* s)
{
    // Two samples a step into separate accumulators: eight chains, enough
    // to keep the adders busy past their latency.
    __m256d a[8];
    for (__m256d& v : a)
        v = _mm256_setzero_pd();
    for (long long r = 0; r < PROBE_ROUNDS; ++r) {
        for (int i = 0; i < PROBE_LENGTH; i += 2) {
            for (int h = 0; h < 2; ++h) {
                const __m256d cv = _mm256_broadcast_sd(c + i + h);
                const __m256d sv = _mm256_broadcast_sd(s + i + h);
                const __m256d x0 = _mm256_loadu_pd(x + PROBE_SEGMENTS * (i + h));
                const __m256d x1 = _mm256_loadu_pd(x + PROBE_SEGMENTS * (i + h) + 4);
                a[4 * h + 0] = _mm256_add_pd(a[4 * h + 0], _mm256_mul_pd(x0, cv));
                a[4 * h + 1] = _mm256_add_pd(a[4 * h + 1], _mm256_mul_pd(x1, cv));
                a[4 * h + 2] = _mm256_add_pd(a[4 * h + 2], _mm256_mul_pd(x0, sv));
                a[4 * h + 3] = _mm256_add_pd(a[4 * h + 3], _mm256_mul_pd(x1, sv));
            }
        }
    }
    __m256d t = a[0];
    for (int k = 1; k < 8; ++k)
        t = _mm256_add_pd(t, a[k]);
    alignas(32) double out[4];
    _mm256_store_pd(out, t);
    return out[0] + out[1] + out[2] + out[3];
}
#else
double probe_core(const double* x, const double* c, const double* s)
{
    double re[PROBE_SEGMENTS] = {}, im[PROBE_SEGMENTS] = {};
    for (long long r = 0; r < PROBE_ROUNDS; ++r)
        for (int i = 0; i < PROBE_LENGTH; ++i)
            for (int k = 0; k < PROBE_SEGMENTS; ++k) {
                re[k] += x[PROBE_SEGMENTS * i + k] * c[i];
                im[k] += x[PROBE_SEGMENTS * i + k] * s[i];
            }
    double t = 0;
    for (int k = 0; k < PROBE_SEGMENTS; ++k)
        t += re[k] + im[k];
    return t;
}
#endif

// CPU seconds per complex multiply-add at the probe's rate (least of runs).
double probe_seconds_per_unit(int runs)
{
    std::vector<double> x(PROBE_SEGMENTS * PROBE_LENGTH, 1e-3), c(PROBE_LENGTH, 0.5),
        s(PROBE_LENGTH, 0.25);
    double best = 1e300;
    volatile double sink = 0;
    for (int r = 0; r < runs; ++r) {
        const double t0 = cpu_seconds();
        sink = sink + probe_core(x.data(), c.data(), s.data());
        best = std::min(best, cpu_seconds() - t0);
    }
    return best / (static_cast<double>(PROBE_ROUNDS) * PROBE_LENGTH * PROBE_SEGMENTS);
}

// ---- the whole run

struct Timing {
    double cpu = 1e300, cpu_worst = 0, wall = 1e300, wall_worst = 0, units = 0;
    bool ok = true;
};

void whole_run(const std::vector<double>& x, double Jdes, int threads, Timing* t)
{
    const long long N = static_cast<long long>(x.size());
    const double w0 = wall_seconds();
    const double c0 = cpu_seconds();
    lpsd_plan_options o = lpsd_plan_defaults(static_cast<double>(N), 1.0);
    o.Jdes = Jdes;
    lpsd_plan_record p = {};
    if (lpsd_plan_make(&o, &p, std::calloc, std::free) != LPSD_STATUS_OK) {
        t->ok = false;
        return;
    }
    const int nf = p.J;
    lpsd_stream_input in = {};
    in.nx = N;
    in.channels = 1;
    in.m = p.col.m;
    in.L = p.col.L;
    in.nf = nf;
    in.fs = 1.0;
    in.request = p.window_request;
    in.level = p.window_level;
    in.olap = p.olap;
    in.order = LPSD_DETREND_NONE;
    in.average = LPSD_AVERAGE_MEAN;
    in.threads = threads;
    in.window = &p.window_choice;
    in.seg_n = p.seg.n;
    in.seg_hop = p.seg.hop;
    in.seg_K = p.seg.K;
    std::vector<double> v(9 * static_cast<size_t>(nf));
    double* q = v.data();
    lpsd_cross_output out = {q,          q + nf,     q + 2 * nf, q + 3 * nf, q + 4 * nf,
                             q + 5 * nf, q + 6 * nf, q + 7 * nf, nullptr};
    const double* columns[1] = {x.data()};
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    int failed = -1;
    if (lpsd_stream_whole(&in, columns, &alloc, nullptr, nullptr, 0.1, &out, &failed) !=
        LPSD_STATUS_OK) {
        t->ok = false;
        lpsd_plan_release(&p);
        return;
    }
    std::vector<double> enbw(nf), Pxx(nf), asd(nf), sd(nf);
    lpsd_spectra sp = {enbw.data(), q + 7 * nf, nullptr, Pxx.data(), nullptr, asd.data(),
                       sd.data(),   nullptr,    nullptr, nullptr,    nullptr, nullptr,
                       nullptr};
    const lpsd_cross_input view = lpsd_stream_view(&in);
    if (!lpsd_spectra_form(&view, &out, 1.0, LPSD_SCALING_DENSITY, &sp))
        t->ok = false;
    const double cpu = cpu_seconds() - c0;
    const double wall = wall_seconds() - w0;
    double units = 0;
    for (int j = 0; j < nf; ++j)
        units += static_cast<double>(p.seg.n[j]) * static_cast<double>(p.seg.K[j]);
    lpsd_plan_release(&p);
    t->units = units;
    t->cpu = std::min(t->cpu, cpu);
    t->cpu_worst = std::max(t->cpu_worst, cpu);
    t->wall = std::min(t->wall, wall);
    t->wall_worst = std::max(t->wall_worst, wall);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LOG2N THREADS RUNS\n", argv[0]);
        return 2;
    }
    const int log2n = std::atoi(argv[1]);
    const int threads = std::atoi(argv[2]);
    const int runs = std::atoi(argv[3]);
    if (log2n < 10 || log2n > 30 || threads < 1 || threads > 256 || runs < 1 || runs > 100) {
        std::fprintf(stderr, "LOG2N in 10..30, THREADS in 1..256, RUNS in 1..100\n");
        return 2;
    }
    std::vector<double> x(static_cast<size_t>(1LL << log2n));
    generate(x.data(), static_cast<long long>(x.size()));
    Timing one[2], many;
    double probe = 1e300, probe_worst = 0;
    // Probe and runs alternate, so that a load that comes and goes meets both.
    for (int r = 0; r < runs; ++r) {
        const double u = probe_seconds_per_unit(3);
        probe = std::min(probe, u);
        probe_worst = std::max(probe_worst, u);
        whole_run(x, 1000, 1, &one[0]);
        whole_run(x, 10000, 1, &one[1]);
        if (threads > 1)
            whole_run(x, 1000, threads, &many);
    }
    if (!one[0].ok || !one[1].ok || !many.ok) {
        std::fprintf(stderr, "### a run failed\n");
        return 1;
    }
    std::printf("2^%d samples, default plan, %d runs; floor probe %.4f ns per complex "
                "multiply-add (spread %.2f)\n",
                log2n, runs, 1e9 * probe, probe_worst / probe);
    const double jdes[2] = {1000, 10000};
    double per_unit[2];
    for (int k = 0; k < 2; ++k) {
        per_unit[k] = one[k].cpu / one[k].units;
        std::printf("  Jdes %-6.0f 1 thread: %.3f s CPU (spread %.2f), %.4g units, %.4f ns per "
                    "unit; floor ratio %.3f (target %s)\n",
                    jdes[k], one[k].cpu, one[k].cpu_worst / one[k].cpu, one[k].units,
                    1e9 * per_unit[k], probe * one[k].units / one[k].cpu,
                    k == 0 ? "0.5" : "0.4");
    }
    std::printf("  per-unit ratio Jdes 10^4 / 1000: %.3f (target at most 1.2)\n",
                per_unit[1] / per_unit[0]);
    if (threads > 1)
        std::printf("  Jdes 1000, %d threads: %.3f s wall (spread %.2f) against 1 thread %.3f s "
                    "wall: %.2fx (target at least 12x at 15)\n",
                    threads, many.wall, many.wall_worst / many.wall, one[0].wall,
                    one[0].wall / many.wall);
    return 0;
}
