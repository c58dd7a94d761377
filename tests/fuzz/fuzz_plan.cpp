// The frequency plan on arbitrary options: records from 1 sample to 2^53,
// any sampling rate, window name, level, Jdes (kept below 2^16 so that a
// run stays quick), Kdes, Kmin, range and overlap, doubles of any value
// including NaN and infinities. Besides what the sanitizers catch:
//   - a plan either fails with an identifier and a text, holding nothing,
//     or holds Jdes finite rows of whole segments within the record, each
//     with at least one segment and a hop from 1 to its length;
//   - a default range keeps both margins of the main lobe;
//   - every message prints (bytes 32 to 126);
//   - the two steps with the caller's own columns give the same plan.
#include "lpsd/lpsd_plan.h"
#include "tests/fuzz/fuzz_check.h"
#include "windows/window_catalogue.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* target = "fuzz_plan";

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

void check_text(const char* s)
{
    for (const char* c = s; *c; ++c)
        check(*c >= 32 && *c <= 126, "message byte does not print", *c);
}

double any_double(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.ConsumeFloatingPoint<double>();
    case 1:
        return in.ConsumeFloatingPointInRange(-10.0, 1e7);
    case 2:
        return static_cast<double>(in.ConsumeIntegralInRange<long long>(-5, 1LL << 54));
    default:
        return in.ConsumeProbability<double>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    lpsd_plan_options o = lpsd_plan_defaults(1e6, 1);
    o.N = in.ConsumeBool() ? static_cast<double>(in.ConsumeIntegralInRange<long long>(1, 1LL << 53))
                           : any_double(in);
    o.fs = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(1e-6, 1e9) : any_double(in);
    std::string name;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        name = window_name(in.ConsumeIntegralInRange(0, window_count() - 1));
        break;
    case 1:
        name = in.ConsumeBool() ? "kaiser" : "FLATTOP";
        break;
    case 2:
        name = in.ConsumeRandomLengthString(200);
        break;
    default:
        name = "HFT116D";
    }
    o.window = name.c_str();
    o.has_psll = in.ConsumeBool();
    o.psll = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 260.0) : any_double(in);
    o.Jdes = in.ConsumeBool() ? static_cast<double>(in.ConsumeIntegralInRange(0, 1 << 16))
                              : in.ConsumeFloatingPointInRange(-3.0, 70000.0);
    o.Kdes = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 1e4) : any_double(in);
    o.Kmin = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(0.0, 100.0) : any_double(in);
    o.has_fmin = in.ConsumeBool();
    o.fmin = any_double(in);
    o.has_fmax = in.ConsumeBool();
    o.fmax = in.ConsumeBool() ? o.fs * in.ConsumeProbability<double>() : any_double(in);
    o.olap_rov = in.ConsumeBool();
    o.olap = in.ConsumeBool() ? in.ConsumeProbability<double>() : any_double(in);

    lpsd_plan_record p;
    fuzz_held = 0;
    const int s = lpsd_plan_make(&o, &p, fuzz_counted_calloc, fuzz_counted_free);
    if (s != LPSD_STATUS_OK) {
        check(fuzz_held == 0 && p.col.f == nullptr, "a failed plan holds columns", fuzz_held);
        check(std::strncmp(p.error.id, "kovrel:lpsd:", 12) == 0 && p.error.text[0] != '\0',
              "a failure without identifier or text", s);
        check_text(p.error.text);
        return 0;
    }
    // The nine columns.
    check(fuzz_held == 9, "columns fuzz_held", fuzz_held);
    check(p.J == static_cast<int>(o.Jdes) && p.J >= 2, "rows", p.J);
    const lpsd_plan_columns& c = p.col;
    for (int j = 0; j < p.J; ++j) {
        const double v[] = {c.f[j], c.rdes[j], c.rpp[j], c.L[j], c.m[j], c.r[j]};
        for (double e : v)
            check(std::isfinite(e), "a column value is not finite", j);
        check(c.n[j] >= 1 && c.n[j] <= p.N && c.n[j] == std::floor(c.n[j]), "segment length", j,
              static_cast<long long>(c.n[j]));
        check(c.hop[j] >= 1 && c.hop[j] <= c.n[j], "hop", j, static_cast<long long>(c.hop[j]));
        check(c.navg[j] >= 1 &&
                  c.navg[j] == std::floor((p.N - c.n[j]) / c.hop[j]) + 1,
              "segment count", j, static_cast<long long>(c.navg[j]));
    }
    {
        std::vector<long long> gn(p.J), ghop(p.J), gK(p.J);
        const lpsd_plan_segments g = {gn.data(), ghop.data(), gK.data()};
        check(lpsd_plan_geometry(&p, &g) == LPSD_STATUS_OK, "whole-number segments", p.J);
    }
    check(p.fmin < p.fmax && p.fmax <= p.fs / 2, "range");
    if (p.default_lo)
        check(std::fabs(c.m[0] / p.mainlobe - 1) < 1e-6, "lowest frequency's margin");
    if (p.default_hi)
        check(std::fabs((p.fs - 2 * p.fmax) / c.rpp[p.J - 1] / p.mainlobe - 1) < 1e-6,
              "highest frequency's margin");
    for (int k = 0; k < p.nwarn; ++k)
        check_text(p.warning[k].text);
    // The work is at least the segment sums and the window setup, and the
    // cost warning names it only above its floor.
    double sums = 0;
    for (int j = 0; j < p.J; ++j)
        sums += c.navg[j] * c.n[j] + LPSD_PLAN_SETUP_COST * c.n[j];
    const double work = lpsd_plan_work(&p, 1);
    check(std::isfinite(work) && work >= sums * (1 - 1e-12) && lpsd_plan_work(&p, 2) >= work,
          "plan work");
    for (int k = 0; k < p.nwarn; ++k)
        if (std::strcmp(p.warning[k].id, "kovrel:lpsd:cost") == 0)
            check(work > 1e10, "a cost warning below its floor");

    lpsd_plan_record q;
    check(lpsd_plan_setup(&o, &q) == LPSD_STATUS_OK && q.J == p.J, "setup of a plan made");
    std::vector<double> store(9 * static_cast<std::size_t>(q.J));
    lpsd_plan_columns own{};
    double** slots[] = {&own.f, &own.rdes, &own.rpp, &own.L, &own.m, &own.n, &own.r, &own.navg,
                        &own.hop};
    const double* made[] = {c.f, c.rdes, c.rpp, c.L, c.m, c.n, c.r, c.navg, c.hop};
    for (int k = 0; k < 9; ++k)
        *slots[k] = store.data() + static_cast<std::size_t>(k) * q.J;
    check(lpsd_plan_fill(&q, &own) == LPSD_STATUS_OK, "fill of a plan made");
    for (int k = 0; k < 9; ++k)
        check(std::memcmp(*slots[k], made[k], sizeof(double) * q.J) == 0,
              "caller's columns differ", k);
    check(q.nwarn == p.nwarn && q.fmin == p.fmin && q.fmax == p.fmax, "two-step plan differs");
    lpsd_plan_release(&p);
    check(fuzz_held == 0, "columns left after release", fuzz_held);
    return 0;
}
