// The in-memory call through the estimator (lpsd_stream_whole: created, fed
// the whole record once in place, finished) against the in-memory driver
// run directly, on one channel of 2^LOG2N samples and the default plan:
// estimator_whole LOG2N THREADS RUNS alternates the two RUNS times each
// and prints the least CPU time of each, their ratio, and whether the
// results agree bit for bit. A record above LPSD_STREAM_WHOLE_DOUBLES is
// where a buffered stream would pass it in pieces.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_stream.h"
#include "system/system_resources.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// A deterministic pseudo-random record (xorshift, uniform in [-1, 1)).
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

// n, hop, K, keff, ws, ws2, sd and S of nf frequencies.
struct Out {
    std::vector<double> v;
    lpsd_cross_output out{};
    explicit Out(int nf) : v(9 * static_cast<std::size_t>(std::max(1, nf)))
    {
        double* p = v.data();
        const long long n = std::max(1, nf);
        out = {p, p + n, p + 2 * n, p + 3 * n, p + 4 * n, p + 5 * n, p + 6 * n, p + 7 * n,
               p + 8 * n};
    }
};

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
    const long long N = 1LL << log2n;
    std::vector<double> x(static_cast<std::size_t>(N));
    generate(x.data(), N);
    lpsd_plan_options o = lpsd_plan_defaults(static_cast<double>(N), 1.0);
    lpsd_plan_record p = {};
    if (lpsd_plan_make(&o, &p, std::calloc, std::free) != LPSD_STATUS_OK)
        return 1;
    lpsd_stream_input in = {};
    in.nx = N;
    in.channels = 1;
    in.m = p.col.m;
    in.L = p.col.L;
    in.nf = p.J;
    in.fs = 1.0;
    in.request = p.window_request;
    in.level = p.window_level;
    in.olap = p.olap;
    in.order = LPSD_DETREND_NONE;
    in.average = LPSD_AVERAGE_MEAN;
    in.threads = threads;
    lpsd_cross_input direct = lpsd_stream_view(&in);
    direct.x = x.data();
    direct.nx = N;
    const double* columns[1] = {x.data()};
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    Out a(p.J), b(p.J);
    double best_direct = 1e300, best_whole = 1e300;
    for (int r = 0; r < runs; ++r) {
        int failed = -1;
        double t0 = cpu_seconds();
        if (lpsd_cross_run(&direct, &alloc, nullptr, nullptr, 0.1, &a.out, &failed) !=
            LPSD_STATUS_OK)
            return 1;
        best_direct = std::min(best_direct, cpu_seconds() - t0);
        t0 = cpu_seconds();
        if (lpsd_stream_whole(&in, columns, &alloc, nullptr, nullptr, 0.1, &b.out, &failed) !=
            LPSD_STATUS_OK)
            return 1;
        best_whole = std::min(best_whole, cpu_seconds() - t0);
    }
    const bool same = std::memcmp(a.v.data(), b.v.data(), a.v.size() * sizeof(double)) == 0;
    std::printf("2^%d samples, %d threads, %d runs: in-memory driver %.3f s CPU, estimator fed "
                "once %.3f s CPU, ratio %.4f, results %s\n",
                log2n, threads, runs, best_direct, best_whole, best_whole / best_direct,
                same ? "bit for bit the same" : "DIFFERENT");
    lpsd_plan_release(&p);
    return same ? 0 : 1;
}
