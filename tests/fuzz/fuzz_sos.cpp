// The cascade engine on arbitrary cascades (0 .. 24 sections) with
// arbitrary coefficient, gain, state and sample bits. Besides what the
// sanitizers catch (every buffer is allocated to its exact size, the
// scratch of the zero-phase run to what sos_filtfilt_scratch asks):
//   - the fast pass, in place or not, and the backward pass equal the plain
//     loop (over the reversed samples), outputs and state bit for bit (NaN
//     matching NaN);
//   - the signal cut into up to four blocks gives the same outputs and state;
//   - the zero-phase run equals its definition assembled from the plain
//     loop, or reports no steady state exactly when sos_steady_state does,
//     with the output untouched; its padlen lies in 0 .. n-1;
//   - bad arguments are refused with nothing written.
#include "iir/sos_cascade.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

namespace {

constexpr const char* target = "fuzz_sos";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

bool same(const std::vector<double>& x, const std::vector<double>& y)
{
    return x.size() == y.size() && same_bits(x.data(), y.data(), static_cast<int>(x.size()));
}

double consume_value(FuzzedDataProvider& fdp, int mode)
{
    switch (mode) {
    case 0:
        return fdp.ConsumeFloatingPointInRange(-1.0, 1.0);
    case 1:
        return fdp.ConsumeFloatingPointInRange(-2.0, 2.0);
    case 2:
        return double_from_bits(fdp.ConsumeIntegral<std::uint64_t>());
    default:
        return fdp.ConsumeFloatingPoint<double>();
    }
}

std::vector<double> zero_phase_plain(const sos_cascade& c, int padtype, std::ptrdiff_t requested,
                                     const std::vector<double>& x)
{
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
    const int S = c.nsections;
    const bool odd = padtype == SOS_PAD_ODD;
    const std::ptrdiff_t p = odd ? sos_filtfilt_padlen(&c, n, requested) : 0;
    std::vector<double> e;
    for (std::ptrdiff_t i = p; i >= 1; --i)
        e.push_back(2.0 * x[0] - x[i]);
    e.insert(e.end(), x.begin(), x.end());
    for (std::ptrdiff_t i = n - 2; i >= n - 1 - p; --i)
        e.push_back(2.0 * x[n - 1] - x[i]);
    std::vector<double> zi(SOS_STATES * S, 0.0), z(zi.size()), y(e.size());
    if (odd)
        sos_steady_state(&c, zi.data());
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 0; k < z.size(); ++k)
            z[k] = odd ? zi[k] * e[0] : 0.0;
        const sos_cascade w = {S, c.gain, c.coef, z.data()};
        sos_cascade_pass_reference(&w, e.data(), y.data(), static_cast<std::ptrdiff_t>(e.size()));
        e.assign(y.rbegin(), y.rend());
    }
    return std::vector<double>(e.begin() + p, e.begin() + p + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const int S = fdp.ConsumeIntegralInRange(0, 24);
    const int mode = fdp.ConsumeIntegralInRange(0, 3);
    std::vector<double> coef(SOS_COEFS * S), z0(SOS_STATES * S);
    for (double& c : coef)
        c = consume_value(fdp, mode);
    for (double& z : z0)
        z = fdp.ConsumeBool() ? 0.0 : consume_value(fdp, mode);
    const double gain = fdp.ConsumeBool() ? 1.0 : consume_value(fdp, mode);
    const std::ptrdiff_t n = fdp.ConsumeIntegralInRange(0, 700);
    std::ptrdiff_t cuts[3];
    for (std::ptrdiff_t& c : cuts)
        c = fdp.ConsumeIntegralInRange<std::ptrdiff_t>(0, n);
    std::sort(cuts, cuts + 3);
    const int padtype = fdp.ConsumeIntegralInRange(0, 2);
    const std::ptrdiff_t requested =
        fdp.ConsumeBool() ? -1 : fdp.ConsumeIntegralInRange<std::ptrdiff_t>(0, 2000);
    const int imode = fdp.ConsumeIntegralInRange(0, 3);
    std::vector<double> x(n);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        x[i] = fdp.remaining_bytes() ? consume_value(fdp, imode) : 0.001 * static_cast<double>(i);

    // One pass: fast, fast in place, plain.
    std::vector<double> zf = z0, zi_place = z0, zp = z0;
    std::vector<double> yf(n), yp(n), yi = x;
    const sos_cascade cf = {S, gain, coef.data(), zf.data()};
    const sos_cascade ci = {S, gain, coef.data(), zi_place.data()};
    const sos_cascade cp = {S, gain, coef.data(), zp.data()};
    check(sos_cascade_pass(&cf, x.data(), yf.data(), n) == SOS_OK, "pass failed", S, n);
    check(sos_cascade_pass(&ci, yi.data(), yi.data(), n) == SOS_OK, "in-place pass failed", S, n);
    check(sos_cascade_pass_reference(&cp, x.data(), yp.data(), n) == SOS_OK, "plain failed", S, n);
    check(same(yf, yp), "fast pass differs from plain loop", S, n);
    check(same(zf, zp), "fast state differs from plain loop", S, n);
    check(same(yi, yp), "in-place pass differs from plain loop", S, n);
    check(same(zi_place, zp), "in-place state differs from plain loop", S, n);

    // Backwards in time: the plain loop over the reversed samples.
    std::vector<double> xr(x.rbegin(), x.rend()), yr(n), zr0 = z0, zbk = z0, ybk(n);
    const sos_cascade crev = {S, gain, coef.data(), zr0.data()};
    const sos_cascade cbk = {S, gain, coef.data(), zbk.data()};
    sos_cascade_pass_reference(&crev, xr.data(), yr.data(), n);
    std::reverse(yr.begin(), yr.end());
    check(sos_cascade_pass_backward(&cbk, x.data(), ybk.data(), n) == SOS_OK, "backward failed");
    check(same(ybk, yr), "backward pass differs from plain loop over reversed samples", S, n);
    check(same(zbk, zr0), "backward state differs", S, n);

    // Four blocks carry on as one.
    std::vector<double> zb = z0, yb(n);
    const sos_cascade cb = {S, gain, coef.data(), zb.data()};
    std::ptrdiff_t at = 0;
    for (std::ptrdiff_t c : cuts) {
        sos_cascade_pass(&cb, x.data() + at, yb.data() + at, c - at);
        at = c;
    }
    sos_cascade_pass(&cb, x.data() + at, yb.data() + at, n - at);
    check(same(yb, yp), "blocks differ from one call", cuts[0], n);
    check(same(zb, zp), "state after blocks differs", cuts[0], n);

    // Zero phase, or its refusal.
    const sos_cascade cz = {S, gain, coef.data(), nullptr};
    if (padtype > SOS_PAD_NONE) {
        std::vector<double> y(n, 7.0), scratch(64);
        check(sos_filtfilt(&cz, padtype, requested, x.data(), y.data(), n, scratch.data()) ==
                  SOS_BAD_ARGUMENT,
              "unknown padtype accepted", padtype);
        check(std::all_of(y.begin(), y.end(), [](double v) { return v == 7.0; }),
              "output written for an unknown padtype");
        return 0;
    }
    const std::ptrdiff_t p = padtype == SOS_PAD_ODD ? sos_filtfilt_padlen(&cz, n, requested) : 0;
    check(p >= 0 && (n == 0 ? p == 0 : p <= n - 1), "padlen out of range", p, n);
    std::vector<double> scratch(sos_filtfilt_scratch(&cz, n, p));
    std::vector<double> y(n, 7.0);
    const int st = sos_filtfilt(&cz, padtype, requested, x.data(), y.data(), n,
                                scratch.empty() ? nullptr : scratch.data());
    std::vector<double> zi(SOS_STATES * S);
    const bool steady = sos_steady_state(&cz, zi.data()) == SOS_OK;
    if (padtype == SOS_PAD_ODD && n > 0 && !steady) {
        check(st == SOS_NO_STEADY_STATE, "missing steady state not reported", S, st);
        check(std::all_of(y.begin(), y.end(), [](double v) { return v == 7.0; }),
              "output written without a steady state");
        return 0;
    }
    check(st == SOS_OK, "zero-phase run failed", S, st);
    if (n > 0)
        check(same(y, zero_phase_plain(cz, padtype, requested, x)),
              "zero-phase run differs from its definition", p, n);

    // Refusals leave everything alone.
    std::vector<double> zr = z0, probe(4, 7.0);
    const sos_cascade cr = {S, gain, coef.data(), zr.data()};
    check(sos_cascade_pass(&cr, x.data(), probe.data(), -1 - n) == SOS_BAD_ARGUMENT,
          "negative count accepted");
    const sos_cascade neg = {-1 - S, gain, coef.data(), zr.data()};
    check(sos_cascade_pass(&neg, x.data(), probe.data(), 1) == SOS_BAD_ARGUMENT,
          "negative section count accepted");
    check(same(zr, z0) && probe[0] == 7.0, "refused pass changed something");
    return 0;
}
