// The fast single pass against the plain loop, bit for bit: every filter
// length (so every residue of ntaps mod 4 and every specialised loop), gain
// 1 and other gains, blocks shorter and longer than the history, carried
// from block to block, with inputs that make the order of the arithmetic
// visible: -0, infinities, NaNs with payloads, subnormals, overflow.
//
// NaN payloads: when two different NaNs meet in one addition, which one
// comes out depends on the order of the machine operands, and neither C++
// nor IEEE 754 fixes it (x86 keeps the first operand, and compilers may
// commute an addition). So where one kind of input can make NaNs meet
// (payload NaNs and infinities together) a NaN only has to meet a NaN; where
// a single NaN payload is the only source, its bits must come through too.
#include "iir/filter_record.h"
#include "tests/iir/record_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

enum class sample_kind { finite, negative_zeros, one_infinity, one_payload, mixed_nans, extremes };

const sample_kind sample_kinds[] = {sample_kind::finite,      sample_kind::negative_zeros,
                                    sample_kind::one_infinity, sample_kind::one_payload,
                                    sample_kind::mixed_nans,  sample_kind::extremes};

const std::uint64_t the_payload = 0x1234;

const double gains[] = {1.0, 0.8125, -2.5};

// A NaN whose payload tells it apart from the default NaN that 0*inf makes.
double payload_nan(std::uint64_t payload)
{
    return from_bits(0x7ff8000000000000ull | (payload & 0x0007ffffffffffffull));
}

double special_sample(sample_kind kind, std::mt19937_64& rng, std::uniform_real_distribution<double>& u)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double r = u(rng);
    switch (kind) {
    case sample_kind::negative_zeros:
        return r < 0 ? -0.0 : 0.0;
    case sample_kind::one_payload:
        return payload_nan(the_payload);
    case sample_kind::mixed_nans:
        return r < -0.5 ? payload_nan(rng()) : r < 0 ? -inf : r;
    case sample_kind::extremes:
        return r < -0.3 ? 1e-310 * r : r < 0.3 ? 1.5e308 : -1e308;
    case sample_kind::one_infinity:
        return inf;
    case sample_kind::finite:
        break;
    }
    return r;
}

// A random filter whose denominator has sum |b[k]| < 1, so that finite
// inputs keep it finite; the special kinds then decide where that breaks.
filter_record random_filter(int ntaps, double gain, sample_kind kind, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    filter_record f = make_record(ntaps, {}, {}, gain, {}, {});
    for (int k = 0; k < ntaps; ++k) {
        f.a[k] = u(rng);
        f.b[k] = 0.9 * u(rng) / ntaps;
    }
    f.b[0] = u(rng);
    for (int k = 0; k + 1 < ntaps; ++k) {
        f.histin[k] = u(rng);
        f.histout[k] = u(rng);
    }
    if (kind == sample_kind::negative_zeros) {
        // Zero and negative-zero coefficients and histories, so that many
        // products are -0 and only the order of the sums decides the sign.
        for (int k = 0; k < ntaps; k += 2)
            f.a[k] = k % 4 == 0 ? -0.0 : 0.0;
        for (int k = 0; k + 1 < ntaps; k += 3) {
            f.histin[k] = -0.0;
            f.histout[k] = -0.0;
        }
    }
    if ((kind == sample_kind::one_payload || kind == sample_kind::mixed_nans) && ntaps > 1)
        f.histin[0] = payload_nan(the_payload);
    return f;
}

std::vector<double> random_block(int len, sample_kind kind, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(len);
    for (double& v : x)
        v = u(rng);
    if (kind != sample_kind::finite && len > 0) {
        // One special sample in one_infinity blocks, several otherwise.
        const int count = kind == sample_kind::one_infinity ? 1 : 1 + len / 5;
        for (int i = 0; i < count; ++i)
            x[rng() % len] = special_sample(kind, rng, u);
    }
    return x;
}

// Index of the first entry that differs in its bits, NaNs of any payload
// counting as equal unless `nan_bits` asks for their bits as well; -1 if none.
int first_difference(const double* x, const double* y, int n, bool nan_bits)
{
    for (int i = 0; i < n; ++i) {
        const bool both_nan = std::isnan(x[i]) && std::isnan(y[i]);
        if (bits_of(x[i]) != bits_of(y[i]) && !(both_nan && !nan_bits))
            return i;
    }
    return -1;
}

bool records_match(const filter_record& x, const filter_record& y, bool nan_bits)
{
    return std::memcmp(x.name, y.name, sizeof x.name) == 0 && x.fs == y.fs &&
           x.ntaps == y.ntaps && bits_of(x.gain) == bits_of(y.gain) &&
           first_difference(x.a, y.a, FILTER_MAX_TAPS, true) < 0 &&
           first_difference(x.b, y.b, FILTER_MAX_TAPS, true) < 0 &&
           first_difference(x.histin, y.histin, FILTER_MAX_TAPS, nan_bits) < 0 &&
           first_difference(x.histout, y.histout, FILTER_MAX_TAPS, nan_bits) < 0;
}

TEST(FastPass, MatchesPlainLoopBitForBit)
{
    std::mt19937_64 rng(20240611);
    for (int ntaps = 1; ntaps <= FILTER_MAX_TAPS; ++ntaps) {
        const int n = ntaps - 1;
        // Blocks around the history length and well past it, carried on.
        std::vector<int> blocks = {0, 1, n, n + 1, 2 * n + 3, 0, 100};
        if (n >= 2)
            blocks.insert(blocks.begin() + 2, {n - 1, n / 2});
        for (double gain : gains) {
            for (sample_kind kind : sample_kinds) {
                const bool nan_bits = kind != sample_kind::mixed_nans;
                filter_record fast = random_filter(ntaps, gain, kind, rng);
                filter_record plain = fast;
                for (size_t b = 0; b < blocks.size(); ++b) {
                    const int len = blocks[b];
                    const std::vector<double> in = random_block(len, kind, rng);
                    std::vector<double> out_fast(len + 1, 3.0), out_plain(len + 1, 3.0);
                    ASSERT_EQ(iir_filter_pass(&fast, in.data(), out_fast.data(), len), 0);
                    ASSERT_EQ(iir_filter_pass_reference(&plain, in.data(), out_plain.data(), len), 0);
                    const int at = first_difference(out_fast.data(), out_plain.data(), len + 1, nan_bits);
                    ASSERT_EQ(at, -1) << "ntaps " << ntaps << " gain " << gain << " kind "
                                      << static_cast<int>(kind) << " block " << b << " (" << len
                                      << " samples) output " << at << ": " << out_fast[at]
                                      << " vs " << out_plain[at];
                    ASSERT_TRUE(records_match(fast, plain, nan_bits))
                        << "ntaps " << ntaps << " gain " << gain << " kind "
                        << static_cast<int>(kind) << " block " << b;
                }
            }
        }
    }
}

}  // namespace
