// I0 over every double: calc_i0 of both kinds and bessel_i0. Checked
// against the function's properties (NaN in, NaN out; even; kind 1 at least
// 1 and finite, 1.79e+308 beyond 713.986; kind 2 within [0, 1]) and against
// an independent evaluation, the standard library's cyl_bessel_i, where
// that is finite.
#include "tests/fuzz/fuzz_check.h"
#include "windows/kaiser.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Each input becomes one double, drawn by consume_x from plain ranges, hand-picked edges or raw
// bit patterns. The entry point evaluates both kinds once, compares them bit for bit with
// bessel_i0 and with the values at -x, then applies range checks and an accuracy check chosen by
// magnitude. A failed check aborts the run, so later checks can rely on earlier ones.
constexpr const char* target = "fuzz_i0";

void check(bool ok, const char* what, double x)
{
    if (!ok) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "%s: %s at x = %.17g", target, what, x);
        fuzz_report(msg);
    }
}

double consume_x(FuzzedDataProvider& fdp)
{
    switch (fdp.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return fdp.ConsumeFloatingPointInRange(-20.0, 20.0);
    case 1:
        return fdp.ConsumeFloatingPointInRange(-800.0, 800.0);
    case 2: {
        // The range boundaries and their neighbours.
        static const double edges[] = {5.55e-17, 15, 713.986 - 15, 713.986, 714, 0, 1e-17};
        const double e = edges[fdp.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)];
        const int steps = fdp.ConsumeIntegralInRange(-3, 3);
        double x = e;
        // At most one of the two loops runs: steps = 2 moves two representable doubles up, steps =
        // -2 two down, and 0 keeps the edge itself.
        for (int i = 0; i < steps; ++i)
            x = std::nextafter(x, 1e308);
        for (int i = 0; i > steps; --i)
            x = std::nextafter(x, -1e308);
        return fdp.ConsumeBool() ? x : -x;
    }
    case 3:
        return double_from_bits(fdp.ConsumeIntegral<std::uint64_t>());
    default:
        return fdp.ConsumeFloatingPoint<double>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const double x = consume_x(fdp);
    const double X = std::fabs(x);
    const double i1 = calc_i0(x, 1);
    const double i2 = calc_i0(x, 2);
    check(same_bits(bessel_i0(x), i1), "bessel_i0 differs from calc_i0 kind 1", x);
    check(same_bits(calc_i0(-x, 1), i1) && same_bits(calc_i0(-x, 2), i2), "not even", x);
    // Every ordered comparison with NaN is false, so NaN must leave here, before the range checks.
    if (std::isnan(x)) {
        check(std::isnan(i1) && std::isnan(i2), "NaN argument gave a number", x);
        return 0;
    }
    check(i1 >= 1 && std::isfinite(i1), "kind 1 below 1 or not finite", x);
    check(i2 >= 0 && i2 <= 1, "kind 2 outside [0, 1]", x);
    if (X < 5.55e-17)
        check(i1 == 1 && i2 == 1, "small argument is not exactly 1", x);
    if (X > 713.986)
        check(i1 == 1.79e+308, "kind 1 beyond 713.986 is not 1.79e+308", x);
    // At 1e-8 the x^2/4 term is 2.5e-17, too small to move 1, whose upper neighbour is 2.2e-16
    // away. Kind 2 carries the factor exp(-X), so that is its reference.
    if (X < 1e-8) {
        // I0 = 1 + x^2/4 + ...: 1 to double precision.
        check(std::fabs(i1 - 1) <= 2.3e-16 && std::fabs(i2 - std::exp(-X)) <= 2.3e-16,
              "tiny argument is not 1", x);
    } else if (X <= 700) {
        // Both tolerances are relative because I0 grows roughly like exp(X). Between 700 and
        // 713.986 only the range and symmetry checks apply.
        const double ref = std::cyl_bessel_i(0.0, X);
        check(std::fabs(i1 - ref) <= 1e-13 * ref, "kind 1 differs from cyl_bessel_i", x);
        const double ref2 = std::exp(-X) * ref;
        check(std::fabs(i2 - ref2) <= 1e-13 * ref2, "kind 2 differs from exp(-x) cyl_bessel_i", x);
    }
    return 0;
}
