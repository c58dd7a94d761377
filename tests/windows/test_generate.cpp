// The fast sample generator: every sample of every cosine row within 4e-16
// times the row's sum of coefficient magnitudes of the true cosine sum, at
// lengths that include 2^16, 2^20, odd ones and every residue mod 8; the
// other rows bit for bit their shape functions.
#include "tests/windows/cosine_reference.h"
#include "windows/window_catalogue.h"
#include "windows/kaiser.h"
#include "windows/window_generate.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The sums a generator reports are the samples' own, added in index order.
void expect_index_order_sums(const std::vector<double>& w, int n, double s, double s2,
                             const char* what)
{
    double e = 0, e2 = 0;
    for (int j = 0; j < n; ++j) {
        e += w[j];
        e2 += w[j] * w[j];
    }
    EXPECT_EQ(s, e) << what << " n=" << n;
    EXPECT_EQ(s2, e2) << what << " n=" << n;
}

}  // namespace

TEST(FastGenerator, EverySampleWithinTolerance)
{
    const int lengths[] = {1,     2,     3,      4,       5,      6,       7,
                           8,     9,     10,     11,      12,     13,      31,
                           1000,  1001,  1002,   1003,    4096,   64779,   65535,
                           65536, 99991, 393223, 524287,  1 << 20, (1 << 20) + 1, 1234567};
    std::vector<double> fast;
    std::vector<double> worst(static_cast<size_t>(window_count()), 0.0);
    for (int n : lengths) {
        const std::vector<long double> cosines = reference_cosines(n);
        for (int i = 0; i < window_count(); ++i) {
            const window_entry& e = *window_row(i);
            fast.assign(static_cast<size_t>(n), -99);
            double fs = 0, fs2 = 0;
            generate_row(&e, n, 0, n, fast.data(), &fs, &fs2);
            expect_index_order_sums(fast, n, fs, fs2, e.name);
            int bad = 0;
            if (!is_cosine_row(e)) {
                // Rows that are no cosine sum repeat the shape's operations exactly.
                for (int j = 0; j < n; ++j)
                    if (fast[j] != e.shape(j / static_cast<double>(n)) && bad++ < 3)
                        ADD_FAILURE() << e.name << " n=" << n << " j=" << j << " not bit for bit";
                continue;
            }
            const double tol = 4e-16 * coefficient_magnitude_sum(e);
            for (int j = 0; j < n; ++j) {
                const long double ref = reference_sample(e, cosines, n, j);
                const double d = static_cast<double>(std::fabs(fast[j] - ref));
                worst[i] = std::max(worst[i], d / tol);
                if (!(d <= tol) && bad++ < 3)
                    ADD_FAILURE() << e.name << " n=" << n << " j=" << j << " fast=" << fast[j]
                                  << " ref=" << static_cast<double>(ref) << " diff/tol=" << d / tol;
            }
        }
    }
    for (int i = 0; i < window_count(); ++i)
        if (is_cosine_row(*window_row(i)))
            std::printf("%-12s worst |fast - true| = %.3f of the tolerance\n", window_name(i),
                        worst[i]);
}

TEST(FastGenerator, RunsWriteOnlyTheirRange)
{
    // Blocks start anywhere and end anywhere: the samples do not depend on
    // where a run starts, and nothing outside [j0, j1) is touched.
    const int n = 1037;
    for (int row : {1, 2, 3, 19, 30}) {
        const window_entry& e = *window_row(row);
        std::vector<double> whole(n);
        double s = 0, s2 = 0;
        generate_row(&e, n, 0, n, whole.data(), &s, &s2);
        for (int j0 : {0, 1, 3, 500, 1030}) {
            for (int j1 : {j0, j0 + 1, j0 + 2, j0 + 5, n}) {
                if (j1 > n)
                    continue;
                std::vector<double> part(n + 1, -5);
                double ps = 1.5, ps2 = 2.5;  // runs add to what the sums hold
                generate_row(&e, n, j0, j1, part.data(), &ps, &ps2);
                double es = 1.5, es2 = 2.5;
                for (int j = j0; j < j1; ++j) {
                    es += whole[j];
                    es2 += whole[j] * whole[j];
                }
                ASSERT_EQ(ps, es);
                ASSERT_EQ(ps2, es2);
                for (int j = 0; j <= n; ++j) {
                    if (j >= j0 && j < j1)
                        ASSERT_EQ(part[j], whole[j]) << e.name << " " << j0 << " " << j1;
                    else
                        ASSERT_EQ(part[j], -5.0) << e.name << " " << j0 << " " << j1 << " " << j;
                }
            }
        }
    }
}

TEST(FastGenerator, KaiserBitForBitThePlainLoop)
{
    // Side-lobe levels whose alpha*pi lies wholly below 15, across it, and
    // far above it; lengths with a partial last vector.
    const double levels[] = {25, 60, 113, 120, 200, 250};
    const int lengths[] = {1, 2, 3, 5, 8, 1001, 4096, 65536, (1 << 20) + 3};
    std::vector<double> fast;
    std::vector<double> ref;
    for (double level : levels) {
        const double alpha_pi = kaiser_alpha(level) * 3.141592653589793;
        const double norm = bessel_i0(alpha_pi);
        for (int n : lengths) {
            fast.assign(static_cast<size_t>(n) + 1, -7);
            ref.assign(static_cast<size_t>(n) + 1, -7);
            double fs = 0, fs2 = 0, rs = 0, rs2 = 0;
            generate_kaiser(alpha_pi, norm, n, 0, n, fast.data(), &fs, &fs2);
            generate_kaiser_direct(alpha_pi, norm, n, 0, n, ref.data(), &rs, &rs2);
            ASSERT_EQ(fs, rs);
            ASSERT_EQ(fs2, rs2);
            ASSERT_EQ(fast[n], -7.0);
            for (int j = 0; j < n; ++j)
                ASSERT_EQ(fast[j], ref[j]) << level << " n=" << n << " j=" << j;
        }
    }
    // Arguments at the I0 range ends go through the same branches as calc_i0.
    for (double alpha_pi : {14.999999999999998, 15.0, 700.0, 713.986, 714.0}) {
        std::vector<double> a(9), b(9);
        double s = 0, s2 = 0;
        generate_kaiser(alpha_pi, 1.0, 8, 0, 8, a.data(), &s, &s2);
        generate_kaiser_direct(alpha_pi, 1.0, 8, 0, 8, b.data(), &s, &s2);
        for (int j = 0; j < 8; ++j)
            ASSERT_EQ(a[j], b[j]) << alpha_pi << " " << j;
    }
}

// The last samples of windows whose lengths lie within a block of 2^31 - 1,
// generated as a run so that only the touched pages of a reserved 16 GiB
// span need memory: the block loops must step to the end without their
// index passing INT_MAX (undefined, shown by UBSan; without it the run
// wraps and writes below the span). The samples are those of the plain
// loop.
TEST(FastGenerator, RunsAtTheEndOfTheLongestWindows)
{
    const size_t span = (size_t{1} << 31) * sizeof(double);
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        GTEST_SKIP() << "no 16 GiB of address space to reserve";
    double* w = static_cast<double*>(p);
    const int rows[] = {0, 1, 2};  // Rectangular (constant), Welch, Bartlett
    for (const int n : {2147483647, 2147483646, 2147483647 - 255, 2147483647 - 300}) {
        for (const int run : {1, 5, 256, 300}) {
            const int j0 = n - run;
            for (int id = -1; id < 3; ++id) {
                const window_entry* e = id < 0 ? nullptr : window_row(rows[id]);
                if (e) {
                    ASSERT_TRUE(e->form == WINDOW_FORM_WELCH || e->form == WINDOW_FORM_BARTLETT ||
                                (e->form == WINDOW_FORM_THETA && e->terms == 1))
                        << e->name;
                }
                double s = 0, s2 = 0, rs = 0, rs2 = 0;
                const double alpha_pi = 3.141592653589793 * 6;
                const double norm = bessel_i0(alpha_pi);
                if (e)
                    generate_row(e, n, j0, n, w, &s, &s2);
                else
                    generate_kaiser(alpha_pi, norm, n, j0, n, w, &s, &s2);
                const std::vector<double> fast(w + j0, w + n);
                if (e)
                    generate_row_direct(e, n, j0, n, w, &rs, &rs2);
                else
                    generate_kaiser_direct(alpha_pi, norm, n, j0, n, w, &rs, &rs2);
                const char* what = e ? e->name : "Kaiser";
                for (int j = j0; j < n; ++j)
                    ASSERT_EQ(fast[static_cast<size_t>(j - j0)], w[j]) << what << " n=" << n
                                                                       << " j=" << j;
                EXPECT_EQ(s, rs) << what << " n=" << n << " run=" << run;
                EXPECT_EQ(s2, rs2) << what << " n=" << n << " run=" << run;
            }
        }
    }
    munmap(p, span);
}
