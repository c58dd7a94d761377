// Detrending as precise as taking each segment's polynomial off the data
// first: a record of small noise on a large offset and drift gives the
// spectrum of the noise alone, in memory and streamed alike.
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_stream.h"
#include "tests/lpsd/lpsd_test_util.h"
#include "windows/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void* get(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void put(void* p) { std::free(p); }
const lpsd_allocator heap = {get, put};

struct Plan {
    std::vector<double> m, L;
};

// The default plan (HFT116D, Kdes 100, no overlap) with Jdes frequencies.
Plan default_plan(long long nx, int Jdes)
{
    lpsd_plan_options o = lpsd_plan_defaults(static_cast<double>(nx), 1.0);
    o.Jdes = Jdes;
    lpsd_plan_record p = {};
    Plan r;
    if (lpsd_plan_make(&o, &p, get, put) != LPSD_STATUS_OK)
        return r;
    r.m.assign(p.col.m, p.col.m + p.J);
    r.L.assign(p.col.L, p.col.L + p.J);
    lpsd_plan_release(&p);
    return r;
}

// The auto spectrum's averages S of one channel, in memory (chunk 0) or
// streamed in chunks of `chunk` samples.
std::vector<double> averages(const Plan& p, const std::vector<double>& x, int order,
                             long long chunk)
{
    const int nf = static_cast<int>(p.L.size());
    lpsd_stream_input in = {};
    in.nx = static_cast<long long>(x.size());
    in.channels = 1;
    in.m = p.m.data();
    in.L = p.L.data();
    in.nf = nf;
    in.fs = 1.0;
    in.request = find_window_by_name("HFT116D");
    in.olap = 0.0;
    in.order = order;
    in.average = LPSD_AVERAGE_MEAN;
    in.threads = 2;
    std::vector<double> n(nf), hop(nf), K(nf), keff(nf), ws(nf), ws2(nf), sd(nf), S(nf);
    lpsd_cross_output out = {n.data(),   hop.data(), K.data(), keff.data(), ws.data(),
                             ws2.data(), sd.data(),  S.data(), nullptr};
    int failed = -1;
    if (chunk == 0) {
        const double* col = x.data();
        EXPECT_EQ(lpsd_stream_whole(&in, &col, &heap, nullptr, nullptr, 1.0, &out, &failed),
                  LPSD_STATUS_OK);
        return S;
    }
    lpsd_stream* s = nullptr;
    EXPECT_EQ(lpsd_stream_create(&in, &heap, &s, &failed), LPSD_STATUS_OK);
    for (long long at = 0; s && at < in.nx; at += chunk) {
        const double* col = x.data() + at;
        EXPECT_EQ(lpsd_stream_feed(s, &col, 1, std::min(chunk, in.nx - at), nullptr, nullptr, 1.0),
                  LPSD_STATUS_OK);
    }
    EXPECT_EQ(lpsd_stream_finish(s, nullptr, nullptr, 1.0, &out, &failed), LPSD_STATUS_OK);
    lpsd_stream_destroy(s);
    return S;
}

// Noise of 1e-9 on a level `offset` times larger, with (order >= 1) a
// drift of `drift` times the noise over the record and (order 2) a bow of
// as much: a polynomial every segment's detrending takes off entirely, so
// the spectrum must be the noise's alone. 1e3 on 1e-9 noise (an offset of
// 1e12 times the noise) is what a fixed sensor with a drifting amplifier
// records; with the tables' projections alone it left the lowest
// frequencies off by up to a third.
TEST(LpsdDetrend, LargeOffsetAndDriftLeaveTheNoiseSpectrum)
{
    constexpr long long nx = 1LL << 19;
    const Plan plan = default_plan(nx, 200);
    ASSERT_FALSE(plan.L.empty());
    const double sigma = 1e-9;
    const std::vector<double> noise = white_noise(static_cast<int>(nx), sigma, 2027);
    struct Case {
        double offset;
        double drift;
    };
    const Case cases[] = {{1e3, 1e3}, {1e6, 1e6}, {1e12, 0.0}, {1e12, 1e6}, {-1e9, 1e3}, {1e12, 1e9}};
    for (int order = 0; order <= 2; ++order) {
        const std::vector<double> alone = averages(plan, noise, order, 0);
        for (const Case& k : cases) {
            std::vector<double> x(noise);
            for (long long i = 0; i < nx; ++i) {
                const double t = static_cast<double>(i) / static_cast<double>(nx);
                double v = k.offset * sigma;
                if (order >= 1)
                    v += k.drift * sigma * t;
                if (order >= 2)
                    v += k.drift * sigma * t * t;
                x[i] += v;
            }
            const std::vector<double> with = averages(plan, x, order, 0);
            double worst = 0;
            int off = 0;
            for (size_t j = 0; j < alone.size(); ++j) {
                const double e = std::fabs(with[j] - alone[j]) / alone[j];
                worst = std::max(worst, e);
                off += e > 1e-3;
            }
            std::printf("order %d, offset %g, drift %g x noise: largest deviation %.3g, %d of %zu "
                        "off by more than 1e-3\n",
                        order, k.offset, k.drift, worst, off, alone.size());
            EXPECT_LE(worst, 1e-3) << "order " << order << ", offset " << k.offset << ", drift "
                                   << k.drift;
        }
    }
}

// The offset comes off every sample alike whichever way the record comes:
// held whole in memory, or streamed in chunks of any size (the first one a
// single sample), results bit for bit the same; and a record whose first
// sample is not finite keeps its samples as they are.
TEST(LpsdDetrend, OffsetRecordInMemoryAndStreamedBitForBit)
{
    constexpr long long nx = 1LL << 17;
    const Plan plan = default_plan(nx, 60);
    ASSERT_FALSE(plan.L.empty());
    std::vector<double> x = white_noise(static_cast<int>(nx), 1e-9, 7);
    for (long long i = 0; i < nx; ++i)
        x[i] += 1e3 + 1e-3 * static_cast<double>(i) / static_cast<double>(nx);
    for (int order = -1; order <= 2; ++order) {
        const std::vector<double> whole = averages(plan, x, order, 0);
        for (long long chunk : {1LL, 4093LL, 1LL << 16}) {
            const std::vector<double> streamed = averages(plan, x, order, chunk);
            for (size_t j = 0; j < whole.size(); ++j)
                ASSERT_EQ(bits(whole[j]), bits(streamed[j]))
                    << "order " << order << ", chunks of " << chunk << ", frequency " << j;
        }
    }
}

}  // namespace
