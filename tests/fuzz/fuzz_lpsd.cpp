// kovrel_lpsd_core's path (lpsd_single_run: the multi-channel driver with
// one channel) on arbitrary data, frequency lists, windows, integer rates,
// thread counts and allocators that run dry (valid segment lengths only, as
// the gateway hands them over). Besides what the sanitizers catch:
//   - its P, Pxx and enbw are the oracle kernel's (tests/lpsd, the kernel
//     the module once ran) bit for bit, and the oracle's threaded run is
//     its own frequencies one by one with lpsd_frequency;
//   - memory refused ends the run with LPSD_STATUS_NO_MEMORY and nothing held;
//   - the lane sums equal the scalar sums bit for bit, the pair form equals
//     two single sums;
//   - the recurrence tables equal the direct tables at every re-seed entry
//     and stay within rounding of them elsewhere.
#include "lpsd/lpsd_single.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/lpsd/lpsd_kernel_oracle.h"
#include "windows/window.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

// One input supplies a signal, a list of frequencies with their segment lengths, a window choice
// and a thread count. The whole list first goes through a schedule and lpsd_run, then each
// frequency is repeated alone through lpsd_frequency and compared by bits. Last, the window of the
// final frequency is rebuilt to compare the table builders and the segment sums directly. The
// schedule has to exist before the scratch is allocated, since it gives the size.
constexpr const char* target = "fuzz_lpsd";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

// Blocks the rationed allocator still gives out. The workers call it: it
// carries no coverage counters, which libFuzzer updates without
// synchronisation (ThreadSanitizer would report them).
std::atomic<int> ration{0};
__attribute__((no_sanitize("coverage"))) void* rationed_get(std::size_t count, std::size_t size)
{
    return ration.fetch_sub(1) > 0 ? std::calloc(count, size) : nullptr;
}

// Builds the cosine and sine tables both ways from one window and compares them entry by entry.
// The window must already be made, with rec.nfft entries.
void check_tables(const window_record& rec, double omega)
{
    const int n = rec.nfft;
    std::vector<double> c1(n), s1(n), c2(n), s2(n);
    lpsd_tables_direct(rec.win, n, omega, c1.data(), s1.data());
    lpsd_tables(rec.win, n, omega, c2.data(), s2.data());
    // The largest window magnitude scales the drift tolerance, because a bound relative to each
    // entry would be far too strict where a table passes near zero.
    double top = 0;
    for (int i = 0; i < n; ++i)
        top = std::max(top, std::fabs(rec.win[i]));
    for (int i = 0; i < n; ++i) {
        // Entry 0 and every multiple of LPSD_RESEED must match exactly. The entries between are
        // compared only for a finite step below 1e6 in magnitude; for other steps they go
        // unchecked.
        if (i % LPSD_RESEED == 0)
            check(same_bits(c1[i], c2[i]) && same_bits(s1[i], s2[i]),
                  "recurrence table differs from direct at a re-seed entry", i, n);
        else if (std::isfinite(omega) && std::fabs(omega) < 1e6)
            check(std::fabs(c1[i] - c2[i]) <= 1e-11 * top &&
                      std::fabs(s1[i] - s2[i]) <= 1e-11 * top,
                  "recurrence table drifts from direct", i, n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const int nx = fdp.ConsumeIntegralInRange(0, 2048);
    std::vector<double> x(nx);
    const bool raw = fdp.ConsumeIntegralInRange(0, 7) == 0;
    for (int i = 0; i < nx; ++i)
        x[i] = raw ? double_from_bits(fdp.ConsumeIntegral<std::uint64_t>())
                   : std::sin(0.1 * i * (1 + (i % 7))) + (fdp.remaining_bytes()
                         ? fdp.ConsumeFloatingPointInRange(-1.0, 1.0) : 0.0);
    const int nf = fdp.ConsumeIntegralInRange(0, 40);
    std::vector<double> m(nf), L(nf);
    for (int j = 0; j < nf; ++j) {
        switch (fdp.ConsumeIntegralInRange(0, 3)) {
        case 0:
            L[j] = fdp.ConsumeIntegralInRange(1, std::max(nx, 1));
            break;
        case 1:
            L[j] = fdp.ConsumeFloatingPointInRange(0.5, nx + 40.0);
            break;
        case 2:
            L[j] = j > 0 ? L[j - 1] : 16;  // equal lengths side by side
            break;
        default:
            L[j] = fdp.ConsumeIntegralInRange(1, 64);
        }
        m[j] = fdp.ConsumeBool() ? fdp.ConsumeFloatingPointInRange(0.0, L[j] / 2)
                                 : fdp.ConsumeFloatingPoint<double>();
    }
    const int fs = fdp.ConsumeIntegral<int>();
    const int threads = fdp.ConsumeIntegralInRange(1, 6);
    int request = fdp.ConsumeIntegralInRange(-2, 30);
    const double level = request == WINDOW_REQUEST_KAISER
                             ? fdp.ConsumeFloatingPointInRange(25.0, 250.0)
                             : fdp.ConsumeFloatingPointInRange(0.0, 248.0);

    window_record proto = {};
    const int id = set_window(&proto.alpha, request, level, proto.name, &proto.psll, &proto.rov,
                              &proto.nenbw, &proto.w3db, &proto.flatness);
    check(id > -9, "selection of a valid request failed", request);

    // The module's path, on every thread count the oracle gets and on the
    // CPUs this process may use.
    std::vector<double> Pc(nf, -1), Pxxc(nf, -1), enbwc(nf, -1);
    const lpsd_single_input core = {x.data(), nx, m.data(), L.data(), nf,
                                    fs,       request, level, fdp.ConsumeBool() ? 0 : threads};
    lpsd_single_output core_out = {Pc.data(), Pxxc.data(), enbwc.data()};
    const lpsd_allocator heap = {std::calloc, std::free};
    int core_failed = -1;
    check(lpsd_single_run(&core, &heap, nullptr, nullptr, 0.1, &core_out, &core_failed) ==
              LPSD_STATUS_OK,
          "module's path failed", core_failed);

    const lpsd_input in = {x.data(), nx, m.data(), L.data(), nf, fs};
    for (int j = 0; j < nf; ++j) {
        int n = 0;
        check(lpsd_segment_length(L[j], &n) && n >= 1, "valid length refused", j);
    }
    lpsd_schedule schedule;
    lpsd_make_schedule(&in, threads, &schedule);
    check(schedule.scratch >= 1 && schedule.threads >= 1 && schedule.big_threads >= 1, "bad schedule");
    std::vector<double> scratch(static_cast<std::size_t>(schedule.scratch));
    std::vector<double> P(nf, -1), Pxx(nf, -1), enbw(nf, -1);
    lpsd_output out = {P.data(), Pxx.data(), enbw.data()};
    int failed = -1;
    check(lpsd_run(&in, &proto, id, &schedule, scratch.data(), &out, &failed) == LPSD_STATUS_OK,
          "run failed", failed);

    std::vector<double> P1(nf, -1), Pxx1(nf, -1), enbw1(nf, -1);
    lpsd_output one = {P1.data(), Pxx1.data(), enbw1.data()};
    for (int j = 0; j < nf; ++j) {
        int n = 0;
        lpsd_segment_length(L[j], &n);
        std::vector<double> sine(n <= nx ? n : 1);
        window_record rec = proto;
        rec.win = nullptr;
        check(lpsd_frequency(&in, j, &rec, id, sine.data(), &one) == LPSD_STATUS_OK, "frequency failed",
              j);
        check(same_bits(P[j], P1[j]) && same_bits(Pxx[j], Pxx1[j]) &&
                  same_bits(enbw[j], enbw1[j]),
              "threaded run differs from one frequency at a time", j, threads);
        check(same_bits(Pc[j], P[j]) && same_bits(Pxxc[j], Pxx[j]) &&
                  same_bits(enbwc[j], enbw[j]),
              "module's path differs from the oracle kernel", j, threads);
    }

    // An allocator that runs dry after a few blocks: a clean failure, or
    // the same results when the blocks sufficed.
    const int blocks = fdp.ConsumeIntegralInRange(0, 8);
    if (blocks < 4) {
        ration.store(blocks);
        const lpsd_allocator dry = {rationed_get, std::free};
        std::vector<double> Pd(nf, -1), Pxxd(nf, -1), enbwd(nf, -1);
        lpsd_single_output dry_out = {Pd.data(), Pxxd.data(), enbwd.data()};
        int dry_failed = -1;
        const int st = lpsd_single_run(&core, &dry, nullptr, nullptr, 0.1, &dry_out, &dry_failed);
        check(st == LPSD_STATUS_OK || st == LPSD_STATUS_NO_MEMORY, "dry allocator: bad status", st);
        check(st == LPSD_STATUS_OK || blocks == 0 || (dry_failed >= 0 && dry_failed < nf),
              "dry allocator: no failing frequency named", dry_failed);
        for (int j = 0; st == LPSD_STATUS_OK && j < nf; ++j)
            check(same_bits(Pd[j], P[j]) && same_bits(Pxxd[j], Pxx[j]) &&
                      same_bits(enbwd[j], enbw[j]),
                  "run on enough blocks differs", j);
    }

    // Kernel pieces on the last frequency's window.
    if (nf > 0) {
        int n = 0;
        lpsd_segment_length(L[nf - 1], &n);
        window_record rec = proto;
        rec.nfft = n;
        rec.win = nullptr;
        check(makewin(&rec, 0, id) == 0, "makewin failed", n);
        const double omega = lpsd_angle_step(m[nf - 1], L[nf - 1]);
        check_tables(rec, omega);
        if (n <= nx) {
            std::vector<double> c(n), s(n);
            lpsd_tables(rec.win, n, omega, c.data(), s.data());
            const int navg = nx / n;
            const double lanes = lpsd_segment_total(x.data(), n, navg, c.data(), s.data());
            const double scalar = lpsd_segment_total_scalar(x.data(), n, navg, c.data(), s.data());
            check(same_bits(lanes, scalar), "lane sums differ from scalar sums", n, navg);
            double t1 = 0, t2 = 0;
            lpsd_segment_total_pair(x.data(), n, navg, c.data(), s.data(), s.data(), c.data(), &t1,
                                    &t2);
            check(same_bits(t1, scalar) &&
                      same_bits(t2, lpsd_segment_total_scalar(x.data(), n, navg, s.data(),
                                                              c.data())),
                  "pair sums differ from single sums", n, navg);
        }
        std::free(rec.win);
    }
    return 0;
}
