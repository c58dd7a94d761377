// The streaming driver on records larger than memory, generated on the fly
// by a chunk source (no disk): kovrel-stream-scale LOG2N [CHANNELS] prints
// the time, the time per sample and the peak resident memory of a default
// plan run over 2^LOG2N samples.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_stream.h"
#include "system/system_resources.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Chunks of a deterministic pseudo-random record (xorshift, uniform in
// [-1, 1)): cheap beside the spectrum, so the time is the driver's.
void fill(unsigned long long* state, double* x, long long count)
{
    // The state is worked on in a local and stored back at the end, so the next call continues the
    // sequence and the record does not depend on the chunk size. The state must not be zero: the
    // shifts and xors would keep it zero and every sample would be -1.
    unsigned long long s = *state;
    for (long long i = 0; i < count; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // The top 53 bits, 0 to 2^53 - 1, fit a double exactly; scaling by 2^-52 gives [0, 2). For
        // example, 2^52 becomes 1.0 and then 0.0.
        x[i] = static_cast<double>(s >> 11) * 0x1.0p-52 - 1.0;
    }
    *state = s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LOG2N [CHANNELS]\n", argv[0]);
        return 2;
    }
    const int log2n = std::atoi(argv[1]);
    const int C = argc > 2 ? std::atoi(argv[2]) : 1;
    // atoi gives 0 for text that is not a number, so such arguments are refused here too.
    if (log2n < 10 || log2n > 40 || C < 1 || C > 8) {
        std::fprintf(stderr, "LOG2N in 10..40, CHANNELS in 1..8\n");
        return 2;
    }
    const long long N = 1LL << log2n;
    const long long chunk = 1LL << 20;
    lpsd_plan_options o = lpsd_plan_defaults(static_cast<double>(N), 1.0);
    lpsd_plan_record p = {};
    if (lpsd_plan_make(&o, &p, std::calloc, std::free) != LPSD_STATUS_OK)
        return 1;
    lpsd_stream_input in = {};
    in.nx = N;
    in.channels = C;
    // m and L stay owned by p, which is therefore released only after the stream is destroyed.
    in.m = p.col.m;
    in.L = p.col.L;
    in.nf = p.J;
    in.fs = 1.0;
    in.request = p.window_request;
    in.level = p.window_level;
    in.olap = p.olap;
    in.order = LPSD_DETREND_NONE;
    in.average = LPSD_AVERAGE_MEAN;
    in.all_pairs = C > 1;
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    // The clock starts after the plan is made, but the time does include generating the samples.
    const auto t0 = std::chrono::steady_clock::now();
    lpsd_stream* s = nullptr;
    int failed = -1;
    if (lpsd_stream_create(&in, &alloc, &s, &failed) != LPSD_STATUS_OK)
        return 1;
    // One chunk per channel, column after column. The size depends on C and not on N: 8 MiB for
    // one channel, 64 MiB for eight.
    std::vector<double> x(static_cast<size_t>(chunk) * C);
    std::vector<const double*> cols(C);
    std::vector<unsigned long long> seeds(C);
    for (int c = 0; c < C; ++c) {
        // An odd constant times 1 to 8 gives distinct nonzero seeds, so the channels differ and
        // none sticks at zero.
        seeds[c] = 0x9E3779B97F4A7C15ULL * (c + 1);
        cols[c] = x.data() + static_cast<size_t>(c) * chunk;
    }
    for (long long at = 0; at < N; at += chunk) {
        // With LOG2N below 20 the record is shorter than a chunk: 2^10 samples make a single feed
        // of 1024.
        const long long take = chunk < N - at ? chunk : N - at;
        for (int c = 0; c < C; ++c)
            fill(&seeds[c], x.data() + static_cast<size_t>(c) * chunk, take);
        if (lpsd_stream_feed(s, cols.data(), 1, take, nullptr, nullptr, 0.1) != LPSD_STATUS_OK)
            return 1;
    }
    // Seven arrays of nf, then two blocks of C*C arrays. With C = 2 that makes 15: the blocks
    // start at arrays 7 and 11.
    std::vector<double> a(static_cast<size_t>(p.J) * (7 + 2 * C * C));
    double* q = a.data();
    const long long nf = p.J;
    lpsd_cross_output out = {q, q + nf, q + 2 * nf, q + 3 * nf, q + 4 * nf, q + 5 * nf,
                             q + 6 * nf, q + 7 * nf, q + (7 + C * C) * nf};
    if (lpsd_stream_finish(s, nullptr, nullptr, 0.1, &out, &failed) != LPSD_STATUS_OK)
        return 1;
    lpsd_stream_destroy(s);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage ru = {};
    getrusage(RUSAGE_SELF, &ru);
    // The time per sample is divided by N alone, so it covers all C channels together. Linux gives
    // ru_maxrss in KiB, hence the 1024.
    std::printf("stream 2^%d samples x %d ch, default plan (nf %d): %.1f s, %.2f ns/sample, "
                "peak resident %.0f MB\n",
                log2n, C, p.J, t, 1e9 * t / static_cast<double>(N), ru.ru_maxrss / 1024.0);
    lpsd_plan_release(&p);
    return 0;
}
