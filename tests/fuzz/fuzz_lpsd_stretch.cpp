// Spectra over time on arbitrary records, stretches, steps, options and
// chunks. Besides what the sanitizers catch:
//   - every call ends with a status of the documented set, and a failed
//     run refuses further calls;
//   - the layout's count and dropped samples add up to the record, and the
//     sink sees each stretch once, in order, at its start;
//   - each stretch's results are bit for bit the in-memory driver's on
//     that slice alone;
//   - percentiles over any values are ordered as their percentages, lie
//     between the column's least and greatest value, and the fraction above
//     a level is a count over the stretches.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_stretch.h"
#include "tests/fuzz/fuzz_check.h"
#include "windows/window.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* target = "fuzz_lpsd_stretch";

// The two numbers a and b are handed on to the failure report, so a caller passes the values that
// disagreed; both are 0 where none help.
void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

// Statuses that create and feed may return. CLOSED and BAD_VALUE are left out on purpose: the
// first is expected only from finish after a failure, the second only from the layout, and each is
// tested where it may occur.
bool documented(int st)
{
    return st == LPSD_STATUS_OK || st == LPSD_STATUS_BAD_WINDOW || st == LPSD_STATUS_BAD_LENGTH ||
           st == LPSD_STATUS_BAD_INPUT || st == LPSD_STATUS_OVERFED ||
           st == LPSD_STATUS_UNDERFED || st == LPSD_STATUS_BAD_GEOMETRY;
}

// What the sink has collected, one entry in per, re and im for each stretch. The sink receives
// bare pointers without lengths, so nf, cells and step must be set before the first feed.
struct Seen {
    int nf = 0;
    long long cells = 0;
    long long step = 1;
    // Index the next call must carry; it rises by one per call, so a skipped or repeated stretch
    // shows at once.
    long long next = 0;
    std::vector<std::vector<double>> per, re, im;
};

// Copies the results out, because they are compared only after the run has been destroyed.
int sink(void* context, long long k, long long start, const lpsd_cross_output* o)
{
    Seen* s = static_cast<Seen*>(context);
    check(k == s->next, "stretches out of order", k, s->next);
    // With a step of 100, for example, stretch 2 must start at sample 200.
    check(start == k * s->step, "a stretch's start", start, k * s->step);
    ++s->next;
    std::vector<double> per;
    // The seven per-frequency arrays are laid end to end in the order of the comparison's own
    // block, so one compare of 7 * nf values covers them all.
    for (const double* a : {o->n, o->hop, o->K, o->keff, o->ws, o->ws2, o->sd})
        per.insert(per.end(), a, a + s->nf);
    s->per.push_back(per);
    s->re.emplace_back(o->S_re, o->S_re + s->cells);
    s->im.emplace_back(o->S_im, o->S_im + s->cells);
    return 0;
}

// Tests percentiles and fractions on a table of count rows and width columns stored row by row;
// the percentiles come back as nq rows of the same width. A width of 0 is drawn too and leaves
// nothing to compare.
void statistics(FuzzedDataProvider& fdp)
{
    const int count = fdp.ConsumeIntegralInRange(1, 12);
    const int width = fdp.ConsumeIntegralInRange(0, 5);
    std::vector<double> v(static_cast<std::size_t>(count) * width);
    for (double& e : v)
        e = fdp.ConsumeIntegralInRange(0, 5) == 0 ? double_from_bits(fdp.ConsumeIntegral<std::uint64_t>())
                                                 : fdp.ConsumeFloatingPointInRange<double>(-1e3, 1e3);
    const int nq = fdp.ConsumeIntegralInRange(1, 6);
    std::vector<double> q(nq);
    for (double& e : q)
        e = fdp.ConsumeIntegralInRange(0, 9) == 0 ? double_from_bits(fdp.ConsumeIntegral<std::uint64_t>())
                                                 : fdp.ConsumeFloatingPointInRange<double>(0.0, 100.0);
    std::vector<double> p(static_cast<std::size_t>(nq) * width + 1), scratch(count);
    // A NaN fails both comparisons and so counts as out of range. A single bad percentage must
    // make the whole call refuse.
    const bool in_range = std::all_of(q.begin(), q.end(), [](double e) { return e >= 0 && e <= 100; });
    const bool ok = lpsd_stretch_percentiles(v.data(), count, width, q.data(), nq, p.data(), scratch.data());
    check(ok == in_range, "percentages refused or taken wrongly");
    if (!ok)
        return;
    for (int i = 0; i < width; ++i) {
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        bool nan = false;
        for (int k = 0; k < count; ++k) {
            const double e = v[static_cast<std::size_t>(k) * width + i];
            nan = nan || std::isnan(e);
            // A NaN never replaces lo or hi here, since comparisons with it are false; the nan
            // flag alone records it, and such a column is handled before the bounds are used.
            lo = std::min(lo, e);
            hi = std::max(hi, e);
        }
        for (int t = 0; t < nq; ++t) {
            const double e = p[static_cast<std::size_t>(t) * width + i];
            if (nan) {
                check(std::isnan(e), "a column with NaN has a number");
                continue;
            }
            // Infinite values may make the interpolation NaN (inf - inf).
            if (std::isfinite(lo) && std::isfinite(hi)) {
                check(e >= lo && e <= hi, "a percentile outside its column");
                // The percentages are drawn unsorted, so each pair is compared rather than
                // neighbours only.
                for (int u = 0; u < nq; ++u)
                    if (q[u] < q[t])
                        check(p[static_cast<std::size_t>(u) * width + i] <= e,
                              "percentiles out of order");
            }
        }
    }
    const double level = fdp.ConsumeFloatingPointInRange<double>(-1e3, 1e3);
    std::vector<double> f(static_cast<std::size_t>(width) + 1);
    lpsd_stretch_above(v.data(), count, width, level, f.data());
    for (int i = 0; i < width; ++i) {
        int n = 0;
        for (int k = 0; k < count; ++k)
            n += v[static_cast<std::size_t>(k) * width + i] > level;
        check(f[i] == static_cast<double>(n) / count, "the fraction above a level");
    }
}

}  // namespace

// Draws are taken from the input in sequence, so adding or moving one changes what saved inputs
// mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    if (fdp.ConsumeIntegralInRange(0, 3) == 0) {
        statistics(fdp);
        return 0;
    }
    const int C = fdp.ConsumeIntegralInRange(1, 3);
    const long long N = fdp.ConsumeIntegralInRange(0, 900);
    // The ranges reach past what is possible, with empty stretches, stretches longer than the
    // record and steps of 0 or -1, so that refusals are exercised as well.
    const long long S = fdp.ConsumeIntegralInRange<long long>(0, N + 3);
    const long long T = fdp.ConsumeIntegralInRange<long long>(-1, 400);
    {
        // The layout in seconds at a rate that makes them whole samples.
        lpsd_stretch_layout lay{};
        char text[400];
        const double fs = fdp.ConsumeFloatingPointInRange<double>(0.5, 1e4);
        const int st = lpsd_stretch_layout_of(static_cast<double>(S) / fs, T != 0,
                                              static_cast<double>(T) / fs, fs, N, "stretch",
                                              "step", &lay, text, sizeof text);
        check(st == LPSD_STATUS_OK || st == LPSD_STATUS_BAD_VALUE, "layout status", st);
        if (st == LPSD_STATUS_OK) {
            // For N = 12, a stretch of 4 and a step of 3, the count is 3: the last stretch covers
            // samples 6 to 9 and 2 are dropped, fewer than a step, or another stretch would have
            // fitted.
            check(lay.count >= 1 && lay.dropped >= 0 && lay.dropped < lay.step &&
                      (lay.count - 1) * lay.step + lay.stretch + lay.dropped == N,
                  "count and dropped do not add up", lay.count, lay.dropped);
        } else {
            // The buffer is not initialised above, so a refusal has to have written its message.
            check(text[0] != '\0', "a refusal without words");
        }
    }
    // Channel after channel: sample i of channel c is at c * N + i.
    std::vector<double> x(static_cast<std::size_t>(N) * C);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = fdp.ConsumeIntegralInRange(0, 31) == 0
                   ? double_from_bits(fdp.ConsumeIntegral<std::uint64_t>())
                   : std::sin(0.1 * i * (1 + (i % 5))) + fdp.ConsumeIntegralInRange(-3, 3);
    const int nf = fdp.ConsumeIntegralInRange(0, 6);
    std::vector<double> m(nf), L(nf);
    for (int j = 0; j < nf; ++j) {
        // Up to 20 samples beyond the stretch, so some segment lengths do not fit in it.
        L[j] = fdp.ConsumeFloatingPointInRange<double>(0.5, S + 20.0);
        m[j] = fdp.ConsumeFloatingPointInRange<double>(-2.0, 60.0);
    }
    lpsd_stretch_input in = {};
    // A reference, so the settings below land in the input given to create, and the comparison
    // later reads the same ones.
    lpsd_stream_input& s = in.stream;
    s.nx = S;
    s.channels = C;
    s.m = m.data();
    s.L = L.data();
    s.nf = nf;
    s.fs = 1.0;
    const int requests[] = {3, 30, 0, 12, WINDOW_REQUEST_KAISER, 99};
    s.request = requests[fdp.ConsumeIntegralInRange(0, 5)];
    s.level = fdp.ConsumeFloatingPointInRange<double>(20.0, 260.0);
    s.olap = fdp.ConsumeFloatingPointInRange<double>(0.0, 0.99);
    s.order = fdp.ConsumeIntegralInRange(-1, 2);
    s.average = fdp.ConsumeIntegralInRange(0, 1);
    s.all_pairs = fdp.ConsumeIntegralInRange(0, 1);
    s.threads = fdp.ConsumeIntegralInRange(1, 3);
    s.buffer = fdp.ConsumeIntegralInRange(0, 200);
    in.record = N;
    in.step = T;
    Seen seen;
    const lpsd_cross_input view0 = lpsd_stream_view(&s);
    seen.nf = nf;
    // Taken once the options are set, since the view supplies the number of slots per frequency.
    seen.cells = nf * lpsd_cross_slots(&view0);
    seen.step = T;
    in.sink = sink;
    in.sink_context = &seen;
    const lpsd_allocator alloc = {std::calloc, std::free};
    lpsd_stretcher* st = nullptr;
    int failed = -1;
    int status = lpsd_stretcher_create(&in, &alloc, &st, &failed);
    check(documented(status), "unexpected create status", status);
    if (status != LPSD_STATUS_OK) {
        check(st == nullptr, "a failed create left a run");
        return 0;
    }
    // The count further down divides by T and relies on this.
    check(S >= 1 && T >= 1 && S <= N, "a run of an impossible layout", S, T);
    const bool overfeed = fdp.ConsumeIntegralInRange(0, 15) == 0;
    // The sample too many is the row of zeros at the end of the interleaved copy.
    const long long end = overfeed ? N + 1 : N;
    std::vector<double> inter(static_cast<std::size_t>(N + 1) * C, 0.0);
    for (long long i = 0; i < N; ++i)
        for (int c = 0; c < C; ++c)
            inter[static_cast<std::size_t>(i) * C + c] = x[static_cast<std::size_t>(c) * N + i];
    std::vector<const double*> cols(C);
    long long at = 0;
    while (at < end && status == LPSD_STATUS_OK) {
        // A chunk may be empty, which leaves the position where it was.
        const long long take = std::min<long long>(end - at, fdp.ConsumeIntegralInRange(0, 300));
        for (int c = 0; c < C; ++c)
            cols[c] = inter.data() + at * C + c;
        status = lpsd_stretcher_feed(st, cols.data(), C, take, nullptr, nullptr, 0.01, &failed);
        check(documented(status), "unexpected feed status", status);
        // Only accepted samples count, so the position can be held against the record's length at
        // the end.
        if (status == LPSD_STATUS_OK)
            at += take;
        // Once the input is used up every further chunk would be drawn as 0 and the loop would
        // never end. The record then stays short, which finish must report.
        if (fdp.remaining_bytes() == 0 && at < end)
            break;
    }
    // Called after a failed feed too, where it must answer CLOSED.
    const int fin = lpsd_stretcher_finish(st);
    if (status != LPSD_STATUS_OK) {
        check(fin == LPSD_STATUS_CLOSED, "a failed run finished", fin);
        lpsd_stretcher_destroy(st);
        return 0;
    }
    check((fin == LPSD_STATUS_OK) == (at == N), "finish and the samples fed disagree", fin, at);
    // For N = 900, S = 100 and T = 50 this is 800 / 50 + 1 = 17. It is required only when the
    // whole record went in.
    const long long count = (N - S) / T + 1;
    check(at < N || lpsd_stretcher_done(st) == count, "stretches missing", lpsd_stretcher_done(st),
          count);
    lpsd_stretcher_destroy(st);

    // Each stretch against the in-memory driver on its slice.
    for (long long k = 0; k < static_cast<long long>(seen.re.size()); ++k) {
        // Stretches completed before a record was cut short are compared as well. With N = 10, S =
        // 4 and T = 3, stretch 2 of channel 1 is x[16] to x[19] and goes to slice[4] to slice[7].
        std::vector<double> slice(static_cast<std::size_t>(S) * C);
        for (int c = 0; c < C; ++c)
            std::copy(x.begin() + c * N + k * T, x.begin() + c * N + k * T + S,
                      slice.begin() + c * S);
        lpsd_cross_input ci = lpsd_stream_view(&s);
        ci.x = slice.data();
        ci.nx = S;
        ci.m = m.data();
        ci.L = L.data();
        ci.request = s.request;
        ci.level = s.level;
        ci.olap = s.olap;
        ci.order = s.order;
        // The run drew 1 to 3 threads, so equal bits also show that the thread count does not
        // alter the results.
        ci.threads = 1;
        // The extra element keeps the pointers below valid when nf is 0.
        std::vector<double> per(7 * static_cast<std::size_t>(nf) + 1), re(seen.cells + 1),
            im(seen.cells + 1);
        const std::size_t n = static_cast<std::size_t>(nf);
        lpsd_cross_output o = {&per[0], &per[n], &per[2 * n], &per[3 * n], &per[4 * n],
                               &per[5 * n], &per[6 * n], re.data(), im.data()};
        const int sb = lpsd_cross_run(&ci, &alloc, nullptr, nullptr, 0.01, &o, &failed);
        check(sb == LPSD_STATUS_OK, "in-memory run refused a stretch the run took", sb);
        // The imaginary parts are compared only when all pairs were asked for.
        check(same_bits(seen.re[k].data(), re.data(), static_cast<int>(seen.cells)) &&
                  same_bits(seen.per[k].data(), per.data(), 7 * nf) &&
                  (!s.all_pairs ||
                   same_bits(seen.im[k].data(), im.data(), static_cast<int>(seen.cells))),
              "a stretch differs from its slice", k);
    }
    return 0;
}
