// Exponent tables over spans of a segment at any 64-bit offset: every entry
// is the one-entry-at-a-time form of the recurrence (seed at the multiple of
// LPSD_RESEED below it, then its lane's rotations), bit for bit, wherever a
// span starts or ends; the whole tables and lpsd_tables_range agree with it.
#include "lpsd/lpsd_tables.h"
#include "tests/lpsd/lpsd_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Entry i of the fast tables for window sample wi, computed alone: the
// seed's sin and cos, the steps by omega to the entry's lane, then the
// steps by 4 omega to its group, as the blocked loop applies them.
void plain_entry(double wi, long long i, double omega, double* c_out, double* s_out)
{
    const long long b = i - i % LPSD_RESEED;
    const int lane = static_cast<int>((i - b) % 4);
    const long long groups = (i - b) / 4;
    const double c1 = std::cos(omega), s1 = std::sin(omega);
    const double c4 = std::cos(4 * omega), s4 = std::sin(4 * omega);
    const double t = static_cast<double>(b) * omega;
    double c = std::cos(t), s = std::sin(t);
    for (int l = 0; l < lane; ++l) {
        const double cn = c * c1 - s * s1;
        s = s * c1 + c * s1;
        c = cn;
    }
    for (long long g = 0; g < groups; ++g) {
        const double cn = c * c4 - s * s4;
        s = s * c4 + c * s4;
        c = cn;
    }
    *c_out = wi * c;
    *s_out = wi * s;
}

const double omegas[] = {0.0, 1e-7, 0.3, 2.0 * 3.141592653589793 * 92.3 / 4000.0, 2.9,
                         3.141592653589793};

}  // namespace

TEST(LpsdTablesSpan, WholeTablesAreThePlainEntries)
{
    for (int n : {1, 3, 4, 5, 31, 32, 33, 35, 64, 1001}) {
        const std::vector<double> w = white_noise(n, 1.0, 11);
        for (double omega : omegas) {
            std::vector<double> c(n), s(n);
            lpsd_tables(w.data(), n, omega, c.data(), s.data());
            for (int i = 0; i < n; ++i) {
                double pc, ps;
                plain_entry(w[i], i, omega, &pc, &ps);
                ASSERT_EQ(bits(c[i]), bits(pc)) << n << " " << omega << " " << i;
                ASSERT_EQ(bits(s[i]), bits(ps)) << n << " " << omega << " " << i;
            }
        }
    }
}

TEST(LpsdTablesSpan, AnySpanAtAnyOffsetIsTheWholeTablesEntries)
{
    // Offsets within an int segment, past 2^31 and near 2^53; spans that
    // start and end inside a lane group, inside a reseed block, on their
    // bounds, and that are empty or one entry long.
    const long long bases[] = {0, 1000, (1LL << 31) - 40, (1LL << 33) + 3, (1LL << 52) + 17};
    std::mt19937_64 rng(8);
    const double guard = 99.25;
    for (long long base : bases) {
        for (double omega : omegas) {
            for (int trial = 0; trial < 60; ++trial) {
                const long long i0 = base + static_cast<long long>(rng() % 70);
                const long long len = trial < 6 ? trial : static_cast<long long>(rng() % 150);
                const long long i1 = i0 + len;
                const std::vector<double> w = white_noise(static_cast<int>(len) + 1, 1.0,
                                                          static_cast<unsigned>(trial));
                std::vector<double> c(len + 2, guard), s(len + 2, guard);
                lpsd_tables_span(w.data(), i0, i1, omega, c.data() + 1, s.data() + 1);
                ASSERT_EQ(c.front(), guard);
                ASSERT_EQ(s.front(), guard);
                ASSERT_EQ(c.back(), guard) << i0 << " " << i1;
                ASSERT_EQ(s.back(), guard) << i0 << " " << i1;
                for (long long i = i0; i < i1; ++i) {
                    double pc, ps;
                    plain_entry(w[i - i0], i, omega, &pc, &ps);
                    ASSERT_EQ(bits(c[i - i0 + 1]), bits(pc)) << i0 << " " << i1 << " " << i;
                    ASSERT_EQ(bits(s[i - i0 + 1]), bits(ps)) << i0 << " " << i1 << " " << i;
                }
                // The cosine table may take the window's place.
                std::vector<double> inplace(w.begin(), w.begin() + len), s2(len);
                lpsd_tables_span(inplace.data(), i0, i1, omega, inplace.data(), s2.data());
                for (long long i = 0; i < len; ++i) {
                    ASSERT_EQ(bits(inplace[i]), bits(c[i + 1]));
                    ASSERT_EQ(bits(s2[i]), bits(s[i + 1]));
                }
            }
        }
    }
}

TEST(LpsdTablesSpan, RangeOfTheWholeWindowFromAnyStart)
{
    // lpsd_tables_range reads the whole window; from any start, not only a
    // multiple of LPSD_RESEED, its entries are the whole tables'.
    const int n = 700;
    const std::vector<double> w = white_noise(n, 1.0, 5);
    std::vector<double> c(n), s(n);
    lpsd_tables(w.data(), n, 0.0123, c.data(), s.data());
    for (int i0 : {0, 1, 2, 5, 31, 32, 33, 250, 699}) {
        for (int i1 : {i0, i0 + 1, i0 + 40, n}) {
            if (i1 > n)
                continue;
            std::vector<double> rc(n), rs(n);
            lpsd_tables_range(w.data(), i0, i1, 0.0123, rc.data(), rs.data());
            for (int i = i0; i < i1; ++i) {
                ASSERT_EQ(bits(rc[i - i0]), bits(c[i])) << i0 << " " << i1 << " " << i;
                ASSERT_EQ(bits(rs[i - i0]), bits(s[i])) << i0 << " " << i1 << " " << i;
            }
        }
    }
}
