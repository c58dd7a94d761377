// Window selection and generation under arbitrary requests, levels, lengths
// and half flags. Besides what the sanitizers catch, every outcome is held
// to the selection rules and to a plain evaluation of the samples and sums:
//   - set_window returns the id the rules give (catalogue index, first
//     flagged flat-top row above the level, Kaiser for 25..250, else -10),
//     fills the figures from the row or the Kaiser fits, and leaves the
//     record untouched on failure, whose cause has its own message;
//   - makewin refuses a length below 1, id -2 and an odd length in half
//     mode; otherwise every computed sample is the row's shape at j/N (the
//     true cosine sum to 4e-16 times the coefficients' magnitudes for the
//     cosine rows, the Kaiser formula to rounding), samples above N/2 in
//     half mode stay unwritten, and ws, ws2 are the sums in the stated order;
//   - window_samples over any range of a full window gives makewin's samples
//     bit for bit, and at arbitrary 64-bit lengths and ranges it returns -1
//     for exactly the ranges out of bounds, writing nothing then and
//     nothing past the range otherwise.
#include "tests/fuzz/fuzz_check.h"
#include "tests/windows/cosine_reference.h"
#include "windows/kaiser.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"
#include "windows/window_range.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

namespace {

constexpr const char* target = "fuzz_window";
constexpr double pi = 3.141592653589793;
constexpr double sentinel = -12345.678;

void check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok)
        fuzz_fail(target, what, a, b);
}

int expected_id(int request, double level)
{
    if (request >= WINDOW_CATALOGUE_ROWS)
        return SET_WINDOW_FAILED;
    if (request >= 0)
        return request;
    if (request == WINDOW_REQUEST_FLATTOP) {
        for (int i = 0; i < WINDOW_CATALOGUE_ROWS; ++i)
            if (window_catalogue[i].flattop != 0 && window_catalogue[i].psll > level)
                return i;
        return SET_WINDOW_FAILED;
    }
    if (request == WINDOW_REQUEST_KAISER)
        return level >= 25 && level <= 250 ? WINDOW_ID_KAISER : SET_WINDOW_FAILED;
    return SET_WINDOW_FAILED;
}

double consume_level(FuzzedDataProvider& fdp)
{
    switch (fdp.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return fdp.ConsumeFloatingPointInRange(-10.0, 300.0);
    case 1: {
        static const double edges[] = {0, 24.999999, 25, 250, 250.000001, 90.2, 116.8,
                                       144.1, 248.39999, 248.4, 1e300, -1e300};
        return edges[fdp.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)];
    }
    case 2:
        return double_from_bits(fdp.ConsumeIntegral<std::uint64_t>());
    default:
        return fdp.ConsumeFloatingPoint<double>();
    }
}

int consume_length(FuzzedDataProvider& fdp)
{
    switch (fdp.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return fdp.ConsumeIntegralInRange(-3, 0);
    case 1:
        return fdp.ConsumeIntegralInRange(1, 1 << 16);
    case 2:
        return fdp.ConsumeIntegralInRange(-(1 << 20), -1);
    default:
        return fdp.ConsumeIntegralInRange(1, 300);
    }
}

void check_selection(const window_record& rec, int id, double level)
{
    check(std::memchr(rec.name, '\0', sizeof rec.name) != nullptr, "name not terminated");
    if (id >= 0) {
        const window_entry& e = window_catalogue[id];
        check(std::strcmp(rec.name, e.name) == 0, "catalogue name", id);
        check(rec.alpha == 0 && same_bits(rec.psll, e.psll) && same_bits(rec.rov, e.rov) &&
                  same_bits(rec.nenbw, e.nenbw) && same_bits(rec.w3db, e.w3db) &&
                  same_bits(rec.flatness, e.flatness),
              "catalogue figures", id);
        return;
    }
    const double alpha = kaiser_alpha(level);
    check(std::strcmp(rec.name, "Kaiser") == 0, "Kaiser name");
    check(same_bits(rec.alpha, alpha) && same_bits(rec.psll, level) &&
              same_bits(rec.rov, kaiser_rov(alpha)) &&
              same_bits(rec.nenbw, kaiser_nenbw(alpha)) &&
              same_bits(rec.w3db, kaiser_w3db(alpha)) &&
              same_bits(rec.flatness, kaiser_flatness(alpha)),
          "Kaiser figures");
}

// The samples makewin must have computed, and the sums in the stated order.
void check_generation(const window_record& rec, int id, int half, bool preset)
{
    const int n = rec.nfft;
    const int h = n / 2;
    const int top = half ? h : n - 1;
    const double* w = rec.win;
    if (id >= 0) {
        // A cosine row keeps within 4e-16 times the sum of its coefficients'
        // magnitudes of the true cosine sum; the other rows are the shape
        // function itself, bit for bit.
        const window_entry& e = window_catalogue[id];
        const bool cosine = is_cosine_row(e);
        const double tol = cosine ? 4e-16 * coefficient_magnitude_sum(e) : 0;
        const std::vector<long double> cosines =
            cosine ? reference_cosines(n) : std::vector<long double>();
        for (int j = 0; j <= top; ++j) {
            const long double ref = cosine ? reference_sample(e, cosines, n, j)
                                           : e.shape(j / static_cast<double>(n));
            const double d = static_cast<double>(std::fabs(w[j] - ref));
            if (!(w[j] == ref || d <= tol)) {
                char msg[256];
                std::snprintf(msg, sizeof msg,
                              "%s: row %d (%s), N %d, half %d: sample %d is %.17g, reference "
                              "%.17g, beyond %.3g",
                              target, id, e.name, n, half, j, w[j], static_cast<double>(ref),
                              tol);
                fuzz_report(msg);
            }
        }
    } else {
        const double g = bessel_i0(rec.alpha * pi);
        for (int j = 0; j <= top; ++j) {
            const double x = 2.0 * j / n - 1;
            const double ref = bessel_i0((rec.alpha * pi) * std::sqrt(1 - x * x)) / g;
            check(same_bits(w[j], ref), "Kaiser sample differs from the formula", j, n);
            check(w[j] > 0 && w[j] <= 1 + 1e-15, "Kaiser sample outside (0, 1]", j);
        }
        if (n % 2 == 0)
            check(w[h] == 1, "Kaiser centre sample is not 1", n);
    }
    for (int j = top + 1; j < n; ++j)
        check(preset ? w[j] == sentinel : w[j] == 0, "sample above N/2 written in half mode", j);
    double ws = 0, ws2 = 0;
    for (int j = 0; j <= h && j < n; ++j) {
        ws += w[j];
        ws2 += w[j] * w[j];
    }
    if (half) {
        for (int k = 1; k <= h - 1; ++k) {
            ws += w[k];
            ws2 += w[k] * w[k];
        }
    } else {
        for (int j = h + 1; j < n; ++j) {
            ws += w[j];
            ws2 += w[j] * w[j];
        }
    }
    check(same_bits(rec.ws, ws) && same_bits(rec.ws2, ws2), "ws or ws2 not the ordered sums");
    const double nenbw = n * ws2 / (ws * ws);
    check((std::isnan(nenbw) && std::isnan(rec.nenbw)) ||
              std::fabs(rec.nenbw - nenbw) <= 4e-16 * std::fabs(nenbw) ||
              (std::isinf(nenbw) && rec.nenbw == nenbw),
          "nenbw is not N ws2 / ws^2");
}

// A range of the full window makewin made: the same samples, bit for bit.
void check_range_of_window(FuzzedDataProvider& fdp, const window_record& rec, int id)
{
    const int n = rec.nfft;
    const long long j0 = fdp.ConsumeIntegralInRange<long long>(0, n);
    const long long j1 = fdp.ConsumeIntegralInRange<long long>(j0, n);
    std::vector<double> part(static_cast<size_t>(j1 - j0) + 1, sentinel);
    check(window_samples(&rec, id, n, j0, j1, part.data()) == 0, "window_samples failed", j0, j1);
    for (long long j = j0; j < j1; ++j)
        check(same_bits(part[j - j0], rec.win[j]), "window_samples differs from makewin", j, n);
    check(part.back() == sentinel, "window_samples wrote past its range", j0, j1);
}

// Arbitrary lengths and ranges: -1 exactly for those out of bounds.
void check_range_bounds(FuzzedDataProvider& fdp, const window_record& rec, int id)
{
    const long long n = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<long long>(-2, 1LL << 54)
                                          : fdp.ConsumeIntegral<long long>();
    const long long j0 = fdp.ConsumeBool() && n > 0 ? fdp.ConsumeIntegralInRange<long long>(0, n)
                                                    : fdp.ConsumeIntegral<long long>();
    const long long j1 = fdp.ConsumeBool() && j0 >= 0 && j0 < (1LL << 62)
                             ? j0 + fdp.ConsumeIntegralInRange<long long>(-1, 40)
                             : fdp.ConsumeIntegral<long long>();
    const bool valid_id = id == WINDOW_ID_KAISER || (id >= 0 && id < WINDOW_CATALOGUE_ROWS);
    const bool valid = valid_id && n >= 1 && n <= WINDOW_RANGE_MAX_LENGTH && j0 >= 0 &&
                       j0 <= j1 && j1 <= n;
    std::vector<double> buf(41, sentinel);
    if (valid && j1 - j0 > 40)
        return;
    const int r = window_samples(&rec, id, n, j0, j1, buf.data());
    check(r == (valid ? 0 : -1), "window_samples result", n, j0);
    const long long written = valid ? j1 - j0 : 0;
    for (long long i = written; i < 41; ++i)
        check(buf[i] == sentinel, "window_samples wrote outside its range", n, j0);
    for (long long i = 0; i < written; ++i)
        check(std::isfinite(buf[i]), "window_samples gave a sample that is not finite", n, j0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);

    // Name lookup: the last exact match, or -1.
    const std::string name = fdp.ConsumeRandomLengthString(20);
    int want = -1;
    for (int i = 0; i < window_count(); ++i)
        if (std::strcmp(name.c_str(), window_name(i)) == 0)
            want = i;
    check(find_window_by_name(name.c_str()) == want, "find_window_by_name", want);

    const int request = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(-4, 33)
                                          : fdp.ConsumeIntegral<int>();
    const double level = consume_level(fdp);
    const int nfft = consume_length(fdp);
    const int half = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegral<int>();
    const bool preset = fdp.ConsumeIntegralInRange(0, 3) == 0;
    const bool unselected = fdp.ConsumeIntegralInRange(0, 15) == 0;

    window_record rec;
    std::memset(&rec, 0x5a, sizeof rec);
    const window_record before = rec;
    int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov, &rec.nenbw,
                        &rec.w3db, &rec.flatness);
    check(id == expected_id(request, level), "set_window id", id, request);
    // A refusal has a cause with the module's own words; a selection none.
    const int cause = set_window_cause(request, level);
    const char* text = set_window_text(cause);
    check((cause == SET_WINDOW_OK) == (id != SET_WINDOW_FAILED), "set_window cause", cause,
          request);
    check(cause == SET_WINDOW_OK ? text[0] == '\0'
                                 : std::strncmp(text, "### set_window: ", 16) == 0 &&
                                       std::strcmp(text, "### set_window: failed.") != 0,
          "set_window text", cause, request);
    if (id == SET_WINDOW_FAILED) {
        check(std::memcmp(&rec, &before, sizeof rec) == 0, "failed set_window wrote the record");
        if (!unselected)
            return 0;
        std::memset(&rec, 0, sizeof rec);
    } else {
        check_selection(rec, id, level);
    }
    if (unselected)
        id = WINDOW_ID_NONE;

    rec.nfft = nfft;
    std::vector<double> mine;
    if (preset) {
        mine.assign(nfft > 0 ? nfft : 1, sentinel);
        rec.win = mine.data();
    } else {
        rec.win = nullptr;
    }
    const window_record selected = rec;
    const int r = makewin(&rec, half, id);

    int expect = 0;
    if (nfft < 1 || id == WINDOW_ID_NONE || (half != 0 && nfft % 2 != 0))
        expect = -1;
    check(r == expect, "makewin result", r, nfft);
    if (preset)
        check(rec.win == mine.data(), "preset vector replaced");
    if (nfft < 1) {
        check(preset || rec.win == nullptr, "vector allocated for a length below 1", nfft);
        if (preset)
            check(mine[0] == sentinel, "vector written for a length below 1", nfft);
    } else if (r != 0) {
        check(rec.win != nullptr, "vector not allocated before a later failure", nfft);
    } else {
        check(std::strcmp(rec.name, selected.name) == 0 && same_bits(rec.alpha, selected.alpha) &&
                  same_bits(rec.psll, selected.psll) && same_bits(rec.rov, selected.rov) &&
                  same_bits(rec.w3db, selected.w3db) &&
                  same_bits(rec.flatness, selected.flatness) && rec.nfft == nfft,
              "makewin changed a selection field");
        check_generation(rec, id, half, preset);
        if (half == 0)
            check_range_of_window(fdp, rec, id);
    }
    check_range_bounds(fdp, selected, id);
    if (!preset)
        std::free(rec.win);
    return 0;
}
