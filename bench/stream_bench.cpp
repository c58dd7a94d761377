// The streaming driver against the in-memory driver on the same 2^26
// samples and the default plan: from memory, from a raw file in the page
// cache through the record reader, and the file's plain sequential read
// rate (page cache and, with O_DIRECT, the disk's own).
#include "io/record_source.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_stream.h"
#include "system/system_resources.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// 2^26 doubles take 512 MiB. N is a whole multiple of CHUNK, so the chunk loops below make 64
// steps of 1048576 samples, the last starting at 66060288.
constexpr long long N = 1LL << 26;
constexpr long long CHUNK = 1LL << 20;
const lpsd_allocator alloc = {returnable_calloc, returnable_free};

// The structs from raw_spec and stream_input borrow pointers into this object (the path's
// characters, the plan's m and L), so it has to outlive them.
struct Fixture {
    std::vector<double> x;
    lpsd_plan_record plan = {};
    std::string path;
};

Fixture& fixture()
{
    // Built once, on the first call, and kept by pointer without being deleted, so the reference
    // stays valid to the end of the process. Each benchmark calls fixture() ahead of its timing
    // loop, which keeps generating, planning and writing out of the measured time.
    static Fixture* f = [] {
        Fixture* g = new Fixture;
        g->x.resize(N);
        std::mt19937_64 gen(1);
        std::normal_distribution<double> d;
        for (double& v : g->x)
            v = d(gen);
        lpsd_plan_options o = lpsd_plan_defaults(static_cast<double>(N), 1.0);
        if (lpsd_plan_make(&o, &g->plan, std::calloc, std::free) != LPSD_STATUS_OK)
            std::abort();
        const char* dir = std::getenv("KOVREL_BENCH_DIR");
        g->path = std::string(dir ? dir : ".") + "/stream_bench_record.f64";
        FILE* out = std::fopen(g->path.c_str(), "wb");
        // Bare doubles in the machine's own byte order with no header, which is the layout
        // raw_spec declares: raw, float64, one channel.
        if (!out || std::fwrite(g->x.data(), sizeof(double), g->x.size(), out) != g->x.size())
            std::abort();
        // Flushes what stdio still buffers before the benchmarks open the file by its path.
        std::fclose(out);
        return g;
    }();
    return *f;
}

// The fixture's file as the reader takes it.
record_spec raw_spec(const Fixture& f)
{
    record_spec spec = {};
    spec.kind = RECORD_RAW;
    spec.path = f.path.c_str();
    spec.type = RECORD_FLOAT64;
    spec.channels = 1;
    // No length is stated here; BM_StreamFromFile compares the count that record_open reports with
    // N.
    spec.samples = -1;
    spec.time_dim = -1;
    return spec;
}

lpsd_stream_input stream_input(const Fixture& f)
{
    lpsd_stream_input in = {};
    in.nx = N;
    in.channels = 1;
    // Borrowed from the fixture's plan, not copied. The fs set below equals the rate the plan was
    // made with, and the two must stay equal for the plan's columns to fit.
    in.m = f.plan.col.m;
    in.L = f.plan.col.L;
    in.nf = f.plan.J;
    in.fs = 1.0;
    in.request = f.plan.window_request;
    in.level = f.plan.window_level;
    in.olap = f.plan.olap;
    in.order = LPSD_DETREND_NONE;
    in.average = LPSD_AVERAGE_MEAN;
    return in;
}

// One block cut into nine arrays of nf doubles: with nf 1000 it holds 9000, and the last array
// starts at 8000. The pointers in out lead into a, so a copied Out would still point at the
// original's storage.
struct Out {
    std::vector<double> a;
    lpsd_cross_output out;
    explicit Out(int nf) : a(9 * static_cast<size_t>(nf))
    {
        double* p = a.data();
        out = {p, p + nf, p + 2 * nf, p + 3 * nf, p + 4 * nf, p + 5 * nf, p + 6 * nf, p + 7 * nf,
               p + 8 * nf};
    }
};

void BM_InMemory(benchmark::State& state)
{
    Fixture& f = fixture();
    const lpsd_stream_input si = stream_input(f);
    // Deriving the in-memory input from the streaming one gives both drivers the same plan and
    // settings; only the record is attached here.
    lpsd_cross_input in = lpsd_stream_view(&si);
    in.x = f.x.data();
    in.nx = N;
    Out o(f.plan.J);
    for (auto _ : state) {
        int failed = -1;
        if (lpsd_cross_run(&in, &alloc, nullptr, nullptr, 0.1, &o.out, &failed) != LPSD_STATUS_OK)
            state.SkipWithError("run failed");
    }
    state.SetItemsProcessed(state.iterations() * N);
}

// Create, feed, finish and destroy all lie inside the timed loop, so the stream's setup counts as
// part of its cost. The feeds point straight into the fixture's samples, with no copy made by the
// benchmark.
void BM_StreamFromMemory(benchmark::State& state)
{
    Fixture& f = fixture();
    const lpsd_stream_input in = stream_input(f);
    Out o(f.plan.J);
    for (auto _ : state) {
        lpsd_stream* s = nullptr;
        int failed = -1;
        if (lpsd_stream_create(&in, &alloc, &s, &failed) != LPSD_STATUS_OK) {
            state.SkipWithError("create failed");
            break;
        }
        for (long long at = 0; at < N; at += CHUNK) {
            const double* col = f.x.data() + at;
            // The stream takes an array of column pointers; with one channel, the address of col
            // serves as that array. The min would shorten the last chunk if N stopped being a
            // multiple of CHUNK.
            if (lpsd_stream_feed(s, &col, 1, std::min(CHUNK, N - at), nullptr, nullptr, 0.1) !=
                LPSD_STATUS_OK)
                state.SkipWithError("feed failed");
        }
        if (lpsd_stream_finish(s, nullptr, nullptr, 0.1, &o.out, &failed) != LPSD_STATUS_OK)
            state.SkipWithError("finish failed");
        lpsd_stream_destroy(s);
    }
    state.SetItemsProcessed(state.iterations() * N);
}

void BM_StreamFromFile(benchmark::State& state)
{
    Fixture& f = fixture();
    const lpsd_stream_input in = stream_input(f);
    Out o(f.plan.J);
    // One buffer is refilled for every chunk, which relies on lpsd_stream_feed being done with the
    // samples when it returns.
    std::vector<double> chunk(CHUNK);
    const record_spec spec = raw_spec(f);
    char message[RECORD_MESSAGE];
    for (auto _ : state) {
        record_source* src = nullptr;
        record_info info = {};
        if (record_open(&spec, &src, &info, message) != RECORD_OK || info.samples != N) {
            state.SkipWithError(message);
            break;
        }
        lpsd_stream* s = nullptr;
        int failed = -1;
        if (lpsd_stream_create(&in, &alloc, &s, &failed) != LPSD_STATUS_OK) {
            // The break skips the close at the end of the loop body, so the source is closed here.
            record_close(src);
            state.SkipWithError("create failed");
            break;
        }
        for (long long at = 0; at < N; at += CHUNK) {
            const long long take = std::min(CHUNK, N - at);
            const double* col = chunk.data();
            // The read comes first and the || stops on its failure, so a chunk that was not filled
            // is not fed.
            if (record_read(src, at, take, chunk.data(), take, message) != RECORD_OK ||
                lpsd_stream_feed(s, &col, 1, take, nullptr, nullptr, 0.1) != LPSD_STATUS_OK)
                state.SkipWithError("read or feed failed");
        }
        if (lpsd_stream_finish(s, nullptr, nullptr, 0.1, &o.out, &failed) != LPSD_STATUS_OK)
            state.SkipWithError("finish failed");
        lpsd_stream_destroy(s);
        record_close(src);
    }
    state.SetItemsProcessed(state.iterations() * N);
    state.SetBytesProcessed(state.iterations() * N * 8);
}

// The file read through the reader alone (conversion included).
void BM_ReaderOnly(benchmark::State& state)
{
    // Uses the same spec and chunk size as BM_StreamFromFile, so the gap between the two times is
    // roughly what the spectrum adds.
    Fixture& f = fixture();
    std::vector<double> chunk(CHUNK);
    const record_spec spec = raw_spec(f);
    char message[RECORD_MESSAGE];
    for (auto _ : state) {
        record_source* src = nullptr;
        record_info info = {};
        record_open(&spec, &src, &info, message);
        for (long long at = 0; at < N; at += CHUNK)
            record_read(src, at, std::min(CHUNK, N - at), chunk.data(), CHUNK, message);
        record_close(src);
    }
    state.SetBytesProcessed(state.iterations() * N * 8);
}

// A plain sequential read of the file: from the page cache (arg 0) or, with
// O_DIRECT, from the disk itself (arg 1).
void BM_PlainRead(benchmark::State& state)
{
    Fixture& f = fixture();
    const bool direct = state.range(0) != 0;
    const size_t block = 8u << 20;
    void* buf = nullptr;
    // O_DIRECT wants an aligned buffer and whole-block transfers: 4096 aligns the buffer, and the
    // 512 MiB file is exactly 64 blocks of 8 MiB.
    if (posix_memalign(&buf, 4096, block) != 0)
        std::abort();
    long long total = 0;
    for (auto _ : state) {
        const int fd = open(f.path.c_str(), O_RDONLY | (direct ? O_DIRECT : 0));
        if (fd < 0) {
            state.SkipWithError("open failed (O_DIRECT unsupported here?)");
            break;
        }
        ssize_t got = 0;
        // A read may return less than a block, so the bytes are summed as they arrive and the rate
        // rests on that total. Zero at the end of the file, or a negative result, ends the loop.
        while ((got = read(fd, buf, block)) > 0)
            total += got;
        close(fd);
    }
    std::free(buf);
    state.SetBytesProcessed(total);
}

}  // namespace

// Real time is used because CPU time would leave out waits on the disk. The fixed iteration count
// stops the library from choosing its own number of passes over the 2^26 samples.
BENCHMARK(BM_InMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_StreamFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_StreamFromFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReaderOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
