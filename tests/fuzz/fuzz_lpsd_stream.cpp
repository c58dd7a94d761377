// The streaming LPSD driver on arbitrary data, plans, options, buffers and
// chunk sizes. Besides what the sanitizers catch:
//   - every call ends with a status of the documented set, and a failed or
//     finished stream refuses further calls;
//   - a stream that succeeds gives bit for bit the in-memory driver's
//     results on the same data.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_stream.h"
#include "tests/fuzz/fuzz_check.h"
#include "windows/window.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* target = "fuzz_lpsd_stream";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

// Result buffers for one run, filled with -1 so that an element written by only one of the two
// drivers shows up in the final comparison. The pointers in out refer to the vectors beside them,
// so a copied Arrays would still point into the original.
struct Arrays {
    std::vector<double> per, re, im;
    lpsd_cross_output out;
    Arrays(int nf, int slots)
        : per(7 * static_cast<std::size_t>(nf) + 1, -1.0),
          re(static_cast<std::size_t>(nf) * slots + 1, -1.0),
          im(static_cast<std::size_t>(nf) * slots + 1, -1.0)
    {
        // The seven columns lie back to back in per: with nf = 8 they start at 0, 8, ... 48. The
        // one spare element keeps these addresses valid when nf is 0.
        const std::size_t n = static_cast<std::size_t>(nf);
        out = {&per[0], &per[n], &per[2 * n], &per[3 * n], &per[4 * n], &per[5 * n], &per[6 * n],
               re.data(), im.data()};
    }
};

bool documented(int st)
{
    return st == LPSD_STATUS_OK || st == LPSD_STATUS_BAD_WINDOW || st == LPSD_STATUS_BAD_LENGTH ||
           st == LPSD_STATUS_BAD_INPUT || st == LPSD_STATUS_OVERFED || st == LPSD_STATUS_UNDERFED ||
           st == LPSD_STATUS_BAD_GEOMETRY;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const int C = fdp.ConsumeIntegralInRange(1, 3);
    const int nx = fdp.ConsumeIntegralInRange(0, 700);
    std::vector<double> x(static_cast<std::size_t>(nx) * C);
    const bool raw = fdp.ConsumeIntegralInRange(0, 7) == 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = raw ? double_from_bits(fdp.ConsumeIntegral<std::uint64_t>())
                   : std::sin(0.1 * i * (1 + (i % 7))) + fdp.ConsumeIntegralInRange(-3, 3);
    const int nf = fdp.ConsumeIntegralInRange(0, 8);
    std::vector<double> m(nf), L(nf);
    for (int j = 0; j < nf; ++j) {
        L[j] = fdp.ConsumeFloatingPointInRange<double>(0.5, nx + 40.0);
        if (fdp.ConsumeIntegralInRange(0, 15) == 0) {
            // Lengths the stream must refuse; a valid length far past the
            // record would only ask for a window of that size.
            const double v = double_from_bits(fdp.ConsumeIntegral<std::uint64_t>());
            if (!(v >= 0.5 && v < 2147483648.0))
                L[j] = v;
        }
        m[j] = fdp.ConsumeIntegralInRange(0, 3) == 0
                   ? double_from_bits(fdp.ConsumeIntegral<std::uint64_t>())
                   : fdp.ConsumeFloatingPointInRange<double>(-2.0, 100.0);
    }
    lpsd_stream_input in = {};
    in.nx = nx;
    in.channels = C;
    in.m = m.data();
    in.L = L.data();
    in.nf = nf;
    in.fs = fdp.ConsumeFloatingPointInRange<double>(1e-3, 1e5);
    const int requests[] = {3, 30, 0, 12, WINDOW_REQUEST_KAISER, WINDOW_REQUEST_FLATTOP, 99};
    in.request = requests[fdp.ConsumeIntegralInRange(0, 6)];
    in.level = fdp.ConsumeFloatingPointInRange<double>(20.0, 260.0);
    in.olap = fdp.ConsumeFloatingPointInRange<double>(0.0, 0.999);
    in.order = fdp.ConsumeIntegralInRange(-1, 2);
    in.average = fdp.ConsumeIntegralInRange(0, 1);
    in.all_pairs = fdp.ConsumeIntegralInRange(0, 1);
    in.threads = fdp.ConsumeIntegralInRange(1, 4);
    in.buffer = fdp.ConsumeIntegralInRange(0, 300);
    // Gaps skipped in a third of the runs, chosen from what is already
    // drawn so that the inputs found before keep their meaning; raw samples
    // bring NaN and infinities, and now and then the record gets a gap.
    in.gaps = (in.threads + in.buffer) % 3 == 0 ? LPSD_GAPS_SKIP : LPSD_GAPS_PROPAGATE;
    in.gap_kmin = in.olap * 4.0;
    if (in.gaps == LPSD_GAPS_SKIP && nx > 0 && in.buffer % 2 == 0)
        x[static_cast<std::size_t>(in.buffer) % x.size()] = NAN;
    const lpsd_allocator alloc = {std::calloc, std::free};

    // Sometimes the selection and geometry handed over as a plan holds
    // them, now and then with one entry changed as a plan edited by hand
    // would be: that one must be refused, the rest give the same bits.
    lpsd_window_choice choice;
    if (fdp.ConsumeIntegralInRange(0, 2) == 0 && lpsd_window_choose(in.request, in.level, &choice))
        in.window = &choice;
    std::vector<long long> gn(nf + 1), ghop(nf + 1), gK(nf + 1);
    bool changed = false;
    int first_bad_L = nf;
    if (fdp.ConsumeIntegralInRange(0, 2) == 0) {
        for (int j = 0; j < nf; ++j)
            if (!lpsd_segment_geometry(L[j], in.olap, nx, &gn[j], &ghop[j], &gK[j]) &&
                first_bad_L == nf)
                first_bad_L = j;
        if (nf > 0 && fdp.ConsumeIntegralInRange(0, 3) == 0) {
            const int j = fdp.ConsumeIntegralInRange(0, nf - 1);
            long long* which[] = {&gn[j], &ghop[j], &gK[j]};
            const long long by = fdp.ConsumeIntegralInRange<long long>(-3, 3);
            *which[fdp.ConsumeIntegralInRange(0, 2)] += by == 0 ? 1 : by;
            changed = j < first_bad_L;
        }
        in.seg_n = gn.data();
        in.seg_hop = ghop.data();
        in.seg_K = gK.data();
    }

    lpsd_stream* s = nullptr;
    int failed = 0;
    int st = lpsd_stream_create(&in, &alloc, &s, &failed);
    check(documented(st), "unexpected create status", st);
    // A request that selects nothing is refused first.
    if (changed)
        check(st == LPSD_STATUS_BAD_GEOMETRY || st == LPSD_STATUS_BAD_INPUT ||
                  (st == LPSD_STATUS_BAD_WINDOW && in.window == nullptr),
              "changed geometry not refused", st);
    if (st != LPSD_STATUS_OK) {
        check(s == nullptr, "failed create left a stream");
        return 0;
    }
    // Chunks in order, sometimes one too many samples, sometimes stopping
    // short.
    const bool overfeed = fdp.ConsumeIntegralInRange(0, 15) == 0;
    const bool short_finish = fdp.ConsumeIntegralInRange(0, 15) == 0;
    const long long end = overfeed ? nx + 1 : (short_finish && nx > 0 ? nx - 1 : nx);
    std::vector<double> extra(static_cast<std::size_t>(nx + 1) * C + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        extra[(i % nx) * C + i / nx] = x[i];  // interleaved copy
    const bool interleaved = fdp.ConsumeBool();
    // Sometimes everything at once: the whole record is then read in place.
    const bool whole = fdp.ConsumeIntegralInRange(0, 3) == 0;
    std::vector<const double*> cols(C);
    long long at = 0;
    while (at < end && st == LPSD_STATUS_OK) {
        const long long take =
            whole && at == 0 ? end : std::min<long long>(end - at, fdp.ConsumeIntegralInRange(0, 90));
        for (int c = 0; c < C; ++c)
            cols[c] = interleaved || at + take > nx ? extra.data() + at * C + c
                                                    : x.data() + static_cast<std::size_t>(c) * nx + at;
        const long long stride = interleaved || at + take > nx ? C : 1;
        st = lpsd_stream_feed(s, cols.data(), stride, take, nullptr, nullptr, 0.01);
        check(documented(st), "unexpected feed status", st);
        at += take;
        if (fdp.remaining_bytes() == 0 && at < end)
            break;
    }
    lpsd_cross_input view = lpsd_stream_view(&in);
    Arrays a(nf, static_cast<int>(lpsd_cross_slots(&view)));
    if (st == LPSD_STATUS_OK)
        st = lpsd_stream_finish(s, nullptr, nullptr, 0.01, &a.out, &failed);
    check(documented(st), "unexpected finish status", st);
    if (st != LPSD_STATUS_OK) {
        check(lpsd_stream_finish(s, nullptr, nullptr, 0.01, &a.out, &failed) == LPSD_STATUS_CLOSED,
              "a failed stream finished");
        lpsd_stream_destroy(s);
        return 0;
    }
    check(at == nx, "finished with the wrong count", at, nx);
    check(lpsd_stream_feed(s, cols.data(), 1, 0, nullptr, nullptr, 0.01) == LPSD_STATUS_CLOSED,
          "a finished stream took data");
    lpsd_stream_destroy(s);

    // The in-memory driver on the same data and options, selecting and
    // deriving for itself.
    view.window = nullptr;
    view.x = x.data();
    view.nx = nx;
    Arrays b(nf, static_cast<int>(lpsd_cross_slots(&view)));
    const int sb = lpsd_cross_run(&view, &alloc, nullptr, nullptr, 0.01, &b.out, &failed);
    check(sb == LPSD_STATUS_OK, "in-memory run refused what the stream took", sb);
    check(same_bits(a.re.data(), b.re.data(), static_cast<int>(a.re.size())) &&
              same_bits(a.im.data(), b.im.data(), static_cast<int>(a.im.size())) &&
              same_bits(a.per.data(), b.per.data(), static_cast<int>(a.per.size())),
          "stream and in-memory results differ");
    return 0;
}
