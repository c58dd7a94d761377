// The multi-channel LPSD driver on arbitrary data, plans and options (valid
// segment lengths, as the gateway hands them over). Besides what the
// sanitizers catch (results allocated to their sizes exactly):
//   - every run ends with a status of the documented set;
//   - results are bit-identical for another thread count and budget, and,
//     without detrending, whether long tables are made whole or in pieces;
//   - n, hop and K are those of lpsd_cross_geometry, the full matrix is
//     Hermitian with a real diagonal;
//   - the published spectra of a run are formed for exactly the scalings
//     and rates the engine takes, with real diagonals, coherence 1 and H 1
//     on them, and standard deviations of the estimate and of H that are
//     not negative;
//   - the confidence limits of those spectra are formed for exactly the
//     levels inside (0, 1), with lo <= hi wherever both are numbers.
#include "lpsd/lpsd_confidence.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_spectra.h"
#include "tests/fuzz/fuzz_check.h"
#include "windows/window.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* target = "fuzz_lpsd_cross";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

struct Result {
    std::vector<double> per, re, im;
    int status = 0;
};

// The run's published spectra at fs in `scaling`, checked.
void form(const lpsd_cross_input& in, Result r, double fs, int scaling, double level)
{
    const std::size_t nf = static_cast<std::size_t>(in.nf);
    const int C = in.channels;
    const std::size_t cells =
        nf * static_cast<std::size_t>(in.all_pairs ? C * C : C);
    lpsd_cross_output out = {&r.per[0],      &r.per[nf],     &r.per[2 * nf], &r.per[3 * nf],
                             &r.per[4 * nf], &r.per[5 * nf], &r.per[6 * nf], r.re.data(),
                             r.im.data()};
    // Exactly the sizes the engine may write: the sanitizers see a step past.
    std::vector<double> enbw(nf), v[12];
    for (auto& a : v)
        a.assign(cells, -7.0);
    lpsd_spectra sp = {enbw.data(), v[0].data(), v[1].data(), v[2].data(),  v[3].data(),
                       v[4].data(), v[5].data(), v[6].data(), v[7].data(),  v[8].data(),
                       v[9].data(), v[10].data(), v[11].data()};
    const bool known = scaling == LPSD_SCALING_DENSITY || scaling == LPSD_SCALING_SPECTRUM ||
                       scaling == LPSD_SCALING_ASD;
    const bool ok = lpsd_spectra_form(&in, &out, fs, scaling, &sp);
    const bool rate = fs > 0.0 && std::isfinite(fs);
    check(ok == (known && rate && !(in.all_pairs && scaling == LPSD_SCALING_ASD)),
          "spectra formed for a scaling or rate the engine does not take, or refused", scaling);
    if (!ok) {
        for (const auto& a : v)
            for (double e : a)
                check(e == -7.0, "a refused scaling wrote results", scaling);
        return;
    }
    for (std::size_t e = 0; e < cells; ++e)
        check(!(v[5][e] < 0.0), "negative standard deviation", static_cast<long long>(e));
    std::vector<double> lim[8];
    for (auto& a : lim)
        a.assign(cells, -7.0);
    lpsd_limits L = {lim[0].data(), lim[1].data(), lim[2].data(), lim[3].data(),
                     lim[4].data(), lim[5].data(), lim[6].data(), lim[7].data()};
    const bool formed = lpsd_limits_form(&in, &out, &sp, scaling, level, &L);
    check(formed == (level > 0 && level < 1), "limits formed for a level outside (0, 1)");
    for (int k = 0; formed && k < (in.all_pairs ? 8 : 2); k += 2)
        for (std::size_t e = 0; e < cells; ++e)
            check(!(lim[k][e] > lim[k + 1][e]), "a lower limit above the upper one", k,
                  static_cast<long long>(e));
    if (!in.all_pairs)
        return;
    for (int a = 0; a < C; ++a)
        for (std::size_t j = 0; j < nf; ++j) {
            const std::size_t aa = j + nf * (a + static_cast<std::size_t>(C) * a);
            check(v[1][aa] == 0.0 && v[3][aa] == 0.0 && v[6][aa] == 1.0 && v[8][aa] == 1.0 &&
                      v[9][aa] == 0.0,
                  "diagonal not real, or its coherence or H not 1", static_cast<long long>(j), a);
        }
    for (std::size_t e = 0; e < cells; ++e)
        check(!(v[10][e] < 0.0) && !(v[11][e] < 0.0), "negative standard deviation of H",
              static_cast<long long>(e));
}

Result run(const lpsd_cross_input& in)
{
    Result r;
    const std::size_t nf = static_cast<std::size_t>(in.nf);
    const std::size_t slots =
        nf * static_cast<std::size_t>(in.all_pairs ? in.channels * in.channels : in.channels);
    r.per.assign(7 * nf + 1, -1.0);
    r.re.assign(slots + 1, -1.0);
    r.im.assign(slots + 1, -1.0);
    lpsd_cross_output out = {&r.per[0],      &r.per[nf],     &r.per[2 * nf], &r.per[3 * nf],
                             &r.per[4 * nf], &r.per[5 * nf], &r.per[6 * nf], r.re.data(),
                             r.im.data()};
    // The C library's own functions: the workers call them, and a function
    // of this file would carry coverage counters that every thread updates.
    const lpsd_allocator alloc = {std::calloc, std::free};
    int failed = 0;
    r.status = lpsd_cross_run(&in, &alloc, nullptr, nullptr, 0.01, &out, &failed);
    return r;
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
        m[j] = fdp.ConsumeIntegralInRange(0, 3) == 0
                   ? double_from_bits(fdp.ConsumeIntegral<std::uint64_t>())
                   : fdp.ConsumeFloatingPointInRange<double>(-2.0, L[j] / 2);
    }
    const double olaps[] = {0.0, 0.5, 0.75, 0.9, 0.999};
    lpsd_cross_input in = {};
    in.x = x.data();
    in.nx = nx;
    in.channels = C;
    in.m = m.data();
    in.L = L.data();
    in.nf = nf;
    in.fs = fdp.ConsumeFloatingPointInRange<double>(1e-3, 1e5);
    const int requests[] = {3, 30, 0, 12, WINDOW_REQUEST_KAISER, WINDOW_REQUEST_FLATTOP};
    in.request = requests[fdp.ConsumeIntegralInRange(0, 5)];
    in.level = fdp.ConsumeFloatingPointInRange<double>(20.0, 260.0);
    in.olap = fdp.ConsumeBool() ? olaps[fdp.ConsumeIntegralInRange(0, 4)]
                                : fdp.ConsumeFloatingPointInRange<double>(0.0, 0.999);
    in.order = fdp.ConsumeIntegralInRange(-1, 2);
    in.average = fdp.ConsumeIntegralInRange(0, 1);
    in.all_pairs = fdp.ConsumeIntegralInRange(0, 1);
    in.threads = fdp.ConsumeIntegralInRange(1, 4);
    in.table_piece = fdp.ConsumeBool() ? 32 : 0;
    in.budget = fdp.ConsumeBool() ? 1 : 0;

    const Result a = run(in);
    check(a.status == LPSD_STATUS_OK || a.status == LPSD_STATUS_BAD_WINDOW ||
              a.status == LPSD_STATUS_BAD_LENGTH,
          "unexpected status", a.status);
    if (a.status != LPSD_STATUS_OK)
        return 0;
    for (int j = 0; j < nf; ++j) {
        int n = 0;
        long long hop = 0, K = 0;
        check(lpsd_cross_geometry(L[j], in.olap, nx, &n, &hop, &K), "geometry refused", j);
        check(a.per[j] == n && a.per[nf + j] == hop && a.per[2 * nf + j] == K,
              "n, hop or K differ from the geometry", j);
    }
    if (in.all_pairs) {
        for (int b = 0; b < C; ++b)
            for (int c = 0; c < C; ++c)
                for (int j = 0; j < nf; ++j) {
                    const std::size_t ab = j + nf * (b + C * c);
                    const std::size_t ba = j + nf * (c + C * b);
                    check(same_bits(a.re[ab], a.re[ba]) &&
                              (b == c ? a.im[ab] == 0.0 : same_bits(a.im[ab], -a.im[ba])),
                          "full matrix not Hermitian", j, b);
                }
    }
    lpsd_cross_input other = in;
    other.threads = in.threads == 1 ? 3 : 1;
    other.budget = in.budget == 0 ? 1 : 0;
    if (in.order < 0)
        other.table_piece = in.table_piece == 0 ? 32 : 0;
    const Result b = run(other);
    check(b.status == LPSD_STATUS_OK, "second run failed", b.status);
    check(same_bits(a.re.data(), b.re.data(), static_cast<int>(a.re.size())) &&
              same_bits(a.im.data(), b.im.data(), static_cast<int>(a.im.size())) &&
              same_bits(a.per.data(), b.per.data(), static_cast<int>(a.per.size())),
          "results depend on threads, budget or table pieces");
    const double fs = fdp.ConsumeBool() ? fdp.ConsumeFloatingPointInRange<double>(1e-6, 1e9)
                                        : double_from_bits(fdp.ConsumeIntegral<std::uint64_t>());
    const int scaling = fdp.ConsumeIntegralInRange(-1, 3);
    const double levels[] = {0.95, 0.5, 1e-9, 0.999999, 0.0, 1.0, -0.5, NAN};
    const double level = fdp.ConsumeBool()
                             ? levels[fdp.ConsumeIntegralInRange(0, 7)]
                             : double_from_bits(fdp.ConsumeIntegral<std::uint64_t>());
    form(in, a, fs, scaling, level);
    return 0;
}
