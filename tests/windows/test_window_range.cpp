// Window samples over ranges: bit for bit makewin's whole windows at int
// lengths, whatever the range; at lengths beyond 2^31 the cosine rows against
// the true cosine sum in long double, the others against their formulas.
#include "tests/windows/cosine_reference.h"
#include "windows/kaiser.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"
#include "windows/window_generate.h"
#include "windows/window_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A window as set_window selects it: catalogue rows by index, Kaiser by level.
struct selection {
    window_record rec;
    int id;
    std::string label;
};

selection select_window(int request, double level)
{
    selection s{};
    s.id = set_window(&s.rec.alpha, request, level, s.rec.name, &s.rec.psll, &s.rec.rov,
                      &s.rec.nenbw, &s.rec.w3db, &s.rec.flatness);
    s.label = s.rec.name;
    if (s.id == WINDOW_ID_KAISER)
        s.label += " " + std::to_string(level);
    return s;
}

std::vector<selection> every_window()
{
    std::vector<selection> all;
    for (int i = 0; i < window_count(); ++i)
        all.push_back(select_window(i, 0));
    for (double level : {25.0, 60.0, 120.0, 200.0, 250.0})
        all.push_back(select_window(WINDOW_REQUEST_KAISER, level));
    return all;
}

std::vector<double> makewin_samples(const selection& s, int n)
{
    window_record rec = s.rec;
    rec.nfft = n;
    rec.win = nullptr;
    EXPECT_EQ(makewin(&rec, 0, s.id), 0);
    std::vector<double> w(rec.win, rec.win + n);
    std::free(rec.win);
    return w;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Ranges of a window of n samples: every one for short windows; else the
// whole, the empty, single samples and stretches around the quarters (where
// the bases turn) and the octants' ends, and random ones.
std::vector<std::pair<long long, long long>> ranges_of(long long n, std::mt19937_64& rng)
{
    std::vector<std::pair<long long, long long>> r;
    if (n <= 16) {
        for (long long a = 0; a <= n; ++a)
            for (long long b = a; b <= n; ++b)
                r.emplace_back(a, b);
        return r;
    }
    r.emplace_back(0, n);
    r.emplace_back(n / 3, n / 3);
    r.emplace_back(n - 1, n);
    r.emplace_back(0, 1);
    for (long long num = 1; num < 8; ++num) {
        const long long at = num * n / 8;
        for (long long d : {-5LL, -1LL, 0LL, 1LL}) {
            const long long a = at + d < 0 ? 0 : at + d;
            r.emplace_back(a, std::min(n, a + 1 + (num * 7) % 23));
        }
    }
    std::uniform_int_distribution<long long> pos(0, n);
    for (int i = 0; i < 24; ++i) {
        const long long a = pos(rng);
        const long long len = std::min<long long>(n - a, 1 + static_cast<long long>(rng() % 3000));
        r.emplace_back(a, a + len);
    }
    return r;
}

// Runs window_samples over [j0, j1) into a buffer with guard samples on
// both sides, and checks the guards stayed.
std::vector<double> samples_of(const selection& s, long long n, long long j0, long long j1)
{
    const double guard = -1234.5;
    std::vector<double> buf(static_cast<size_t>(j1 - j0) + 2, guard);
    EXPECT_EQ(window_samples(&s.rec, s.id, n, j0, j1, buf.data() + 1), 0);
    EXPECT_EQ(buf.front(), guard) << s.label << " n=" << n;
    EXPECT_EQ(buf.back(), guard) << s.label << " n=" << n << " [" << j0 << ", " << j1 << ")";
    return std::vector<double>(buf.begin() + 1, buf.end() - 1);
}

}  // namespace

TEST(WindowSamples, BitForBitMakewinOverAnyRange)
{
    const int lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 16, 31, 1000, 1001, 1002, 1003,
                           4096, 4099, (1 << 20) + 6};
    std::mt19937_64 rng(15);
    for (const selection& s : every_window()) {
        for (int n : lengths) {
            const std::vector<double> whole = makewin_samples(s, n);
            for (const auto& range : ranges_of(n, rng)) {
                const long long j0 = range.first;
                const long long j1 = range.second;
                const std::vector<double> part = samples_of(s, n, j0, j1);
                for (long long j = j0; j < j1; ++j)
                    ASSERT_TRUE(same_bits(part[j - j0], whole[j]))
                        << s.label << " n=" << n << " [" << j0 << ", " << j1 << ") j=" << j
                        << ": " << part[j - j0] << " vs " << whole[j];
            }
        }
    }
}

TEST(WindowSamples, SpanPathAloneIsMakewinsWholeWindow)
{
    // window_samples hands a whole window of int length to makewin's own
    // path; the span path must give the same samples there too.
    std::vector<double> w;
    for (const selection& s : every_window()) {
        if (s.id == WINDOW_ID_KAISER)
            continue;
        for (int n : {1, 2, 3, 4, 6, 8, 10, 11, 12, 64, 98, 99, 100, 101, 65536, 65539}) {
            const std::vector<double> whole = makewin_samples(s, n);
            w.assign(static_cast<size_t>(n), -1);
            generate_row_span(window_row(s.id), n, 0, n, w.data());
            for (int j = 0; j < n; ++j)
                ASSERT_TRUE(same_bits(w[j], whole[j])) << s.label << " n=" << n << " j=" << j;
        }
    }
}

TEST(WindowSamples, RangeSumsOverConsecutiveRangesAreMakewins)
{
    std::mt19937_64 rng(7);
    for (int request : {3, 10, 25, 30, 1, 2}) {
        const selection s = select_window(request, 0);
        for (int n : {1, 5, 1000, 99991}) {
            window_record rec = s.rec;
            rec.nfft = n;
            rec.win = nullptr;
            ASSERT_EQ(makewin(&rec, 0, s.id), 0);
            double ws = 0, ws2 = 0;
            std::vector<double> w;
            for (long long j0 = 0; j0 < n;) {
                const long long j1 = std::min<long long>(n, j0 + 1 + static_cast<long long>(rng() % 777));
                w.assign(static_cast<size_t>(j1 - j0), 0);
                ASSERT_EQ(window_samples(&s.rec, s.id, n, j0, j1, w.data()), 0);
                window_range_sums(w.data(), j1 - j0, &ws, &ws2);
                j0 = j1;
            }
            EXPECT_EQ(ws, rec.ws) << s.label << " n=" << n;
            EXPECT_EQ(ws2, rec.ws2) << s.label << " n=" << n;
            std::free(rec.win);
        }
    }
}

namespace {

// Sample j of n of a cosine row in long double, k j mod n reduced exactly.
long double true_cosine_sample(const window_entry& e, long long n, long long j)
{
    const long double two_pi = 6.283185307179586476925286766559005768L;
    long double w = 0;
    for (int k = 0; k < e.terms; ++k) {
        const long long r = static_cast<long long>((static_cast<__int128>(k) * j) % n);
        const long double t = e.coef[k] * std::cos(two_pi * (static_cast<long double>(r) / n));
        w += (k & 1) ? -t : t;
    }
    return w;
}

}  // namespace

TEST(WindowSamples, LongLengthsNearTheTrueWindow)
{
    // Lengths past every int: the split of the angle step changes with the
    // length (21 bits up to 2^32, fewer beyond), the index ranges are 64-bit.
    const long long lengths[] = {(1LL << 31) + 1, (1LL << 32) + 6, (1LL << 40) + 3,
                                 (1LL << 52) + 2, 1LL << 53};
    std::mt19937_64 rng(40);
    double worst = 0;
    for (long long n : lengths) {
        for (const selection& s : every_window()) {
            for (const auto& range : ranges_of(n, rng)) {
                const long long j0 = range.first;
                const long long j1 = std::min(range.second, j0 + 200);
                const std::vector<double> part = samples_of(s, n, j0, j1);
                const window_entry* e = s.id == WINDOW_ID_KAISER ? nullptr : window_row(s.id);
                std::vector<double> ref(static_cast<size_t>(j1 - j0));
                if (e == nullptr) {
                    const double alpha_pi = s.rec.alpha * 3.141592653589793;
                    generate_kaiser_span_direct(alpha_pi, bessel_i0(alpha_pi), n, j0, j1,
                                                ref.data());
                } else {
                    generate_row_span_direct(e, n, j0, j1, ref.data());
                }
                for (long long j = j0; j < j1; ++j) {
                    const double v = part[j - j0];
                    if (e == nullptr || !is_cosine_row(*e) || e->terms < 2) {
                        // Per-sample formulas: the same operations at any length.
                        ASSERT_TRUE(same_bits(v, ref[j - j0])) << s.label << " n=" << n << " j=" << j;
                        continue;
                    }
                    const double tol = 4e-16 * coefficient_magnitude_sum(*e);
                    const double d =
                        static_cast<double>(std::fabs(v - true_cosine_sample(*e, n, j)));
                    worst = std::max(worst, d / tol);
                    ASSERT_LE(d, tol) << s.label << " n=" << n << " j=" << j << " w=" << v;
                }
            }
        }
    }
    std::printf("long lengths: worst |w - true| = %.3f of the tolerance\n", worst);
}

TEST(WindowSamples, CosineRowsSymmetricAtLongLengths)
{
    // w(j) = w(n - j) to the bit: both come from the same base.
    for (long long n : {(1LL << 31) + 1, (1LL << 31) + 2, (1LL << 44) + 4, (1LL << 44) + 7}) {
        for (int request : {3, 4, 19, 25, 30}) {
            const selection s = select_window(request, 0);
            for (long long j : {1LL, 2LL, 3LL, n / 8 + 1, n / 4 - 1, n / 4, n / 4 + 1, n / 2 - 2,
                                n / 2 - 1, n / 3}) {
                const std::vector<double> a = samples_of(s, n, j, j + 3);
                const std::vector<double> b = samples_of(s, n, n - j - 2, n - j + 1);
                for (int l = 0; l < 3; ++l)
                    ASSERT_TRUE(same_bits(a[l], b[2 - l])) << s.label << " n=" << n << " j=" << j + l;
            }
        }
    }
}

TEST(WindowSamples, BadIdsAndRangesFailWithoutWriting)
{
    const selection hann = select_window(3, 0);
    const long long big = WINDOW_RANGE_MAX_LENGTH;
    struct bad {
        int id;
        long long n, j0, j1;
    };
    const bad cases[] = {
        {WINDOW_ID_NONE, 8, 0, 8}, {31, 8, 0, 8},        {-3, 8, 0, 8},      {1000, 8, 0, 8},
        {3, 0, 0, 0},              {3, -4, 0, 1},        {3, big + 1, 0, 1}, {3, 8, -1, 2},
        {3, 8, 3, 2},              {3, 8, 0, 9},         {3, 8, 9, 9},       {3, big, big - 1, big + 1},
        {-1, 8, 0, 9},
    };
    std::vector<double> w(16, 7.0);
    for (const bad& c : cases) {
        EXPECT_EQ(window_samples(&hann.rec, c.id, c.n, c.j0, c.j1, w.data()), -1)
            << c.id << " " << c.n << " " << c.j0 << " " << c.j1;
        for (double v : w)
            ASSERT_EQ(v, 7.0);
    }
    EXPECT_EQ(window_samples(nullptr, 3, 8, 0, 8, w.data()), -1);
    EXPECT_EQ(window_samples(&hann.rec, 3, 8, 0, 8, nullptr), -1);
    // An empty range is a range: nothing to write, and no buffer needed.
    EXPECT_EQ(window_samples(&hann.rec, 3, 8, 4, 4, nullptr), 0);
    EXPECT_EQ(window_samples(&hann.rec, 3, big, big, big, nullptr), 0);
}
