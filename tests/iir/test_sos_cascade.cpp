// The cascade engine: the fast pass against the plain loop and against a
// long-double evaluation of the same recurrence on the designs of the
// signal package, block invariance, the steady state, stability where the
// transfer function fails, and the zero-phase run against its definition
// assembled here from the plain block pass.
#include "iir/sos_cascade.h"
#include "tests/iir/sos_designs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Bit-identical, except that any NaN matches any NaN: which payload comes
// out of an operation on two NaNs depends on the operand order the compiler
// picked, which no source order fixes.
bool same_bits(double x, double y)
{
    if (std::isnan(x) && std::isnan(y))
        return true;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// Index of the first difference, or -1.
std::ptrdiff_t first_difference(const std::vector<double>& x, const std::vector<double>& y)
{
    if (x.size() != y.size())
        return 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!same_bits(x[i], y[i]))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::vector<double> noise(std::size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    std::vector<double> v(n);
    for (double& s : v)
        s = g(rng);
    return v;
}

// A stable cascade of S sections with random poles and zeros.
std::vector<double> random_sections(int S, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> c(SOS_COEFS * S);
    for (int s = 0; s < S; ++s) {
        const double r = 0.5 + 0.49 * std::fabs(u(rng));
        const double w = 3.1 * std::fabs(u(rng));
        double* k = &c[SOS_COEFS * s];
        k[0] = u(rng);
        k[1] = u(rng);
        k[2] = u(rng);
        k[3] = -2.0 * r * std::cos(w);
        k[4] = r * r;
    }
    return c;
}

struct run_result {
    std::vector<double> y;
    std::vector<double> state;
};

using pass_fn = int (*)(const sos_cascade*, const double*, double*, std::ptrdiff_t);

// The cascade over x in the given block lengths (the last block takes the
// rest), from the state z0, with `pass`; in place when asked.
run_result run(pass_fn pass, const std::vector<double>& coef, int S, double g,
               const std::vector<double>& z0, const std::vector<double>& x,
               const std::vector<std::ptrdiff_t>& blocks = {}, bool in_place = false)
{
    run_result r;
    r.state = z0;
    r.y.assign(x.size(), -7.0);
    if (in_place)
        r.y = x;
    sos_cascade c = {S, g, coef.data(), r.state.data()};
    std::ptrdiff_t at = 0;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
    for (std::ptrdiff_t len : blocks) {
        len = std::min(len, n - at);
        const double* src = in_place ? r.y.data() + at : x.data() + at;
        EXPECT_EQ(pass(&c, src, r.y.data() + at, len), SOS_OK);
        at += len;
    }
    const double* src = in_place ? r.y.data() + at : x.data() + at;
    EXPECT_EQ(pass(&c, src, r.y.data() + at, n - at), SOS_OK);
    return r;
}

// The same recurrence, operation for operation, in long double.
std::vector<long double> long_reference(const sos_design& d, const std::vector<double>& x)
{
    std::vector<long double> z(SOS_STATES * d.nsections, 0.0L);
    std::vector<long double> y(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
        long double v = static_cast<long double>(d.gain) * x[j];
        for (int s = 0; s < d.nsections; ++s) {
            const double* b = &d.coef[SOS_COEFS * s];
            long double* zs = &z[SOS_STATES * s];
            const long double out = b[0] * v + zs[0];
            zs[0] = (b[1] * v + zs[1]) - b[3] * out;
            zs[1] = b[2] * v - b[4] * out;
            v = out;
        }
        y[j] = v;
    }
    return y;
}

// The same sections in direct form I, in double: each section
// y = ((b0 v + b1 v1) + b2 v2) - (a1 y1 + a2 y2).
std::vector<double> direct_form_one(const sos_design& d, const std::vector<double>& x)
{
    std::vector<double> h(4 * d.nsections, 0.0);
    std::vector<double> y(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
        double v = d.gain * x[j];
        for (int s = 0; s < d.nsections; ++s) {
            const double* b = &d.coef[SOS_COEFS * s];
            double* m = &h[4 * s];
            const double out = ((b[0] * v + b[1] * m[0]) + b[2] * m[1]) - (b[3] * m[2] + b[4] * m[3]);
            m[1] = m[0];
            m[0] = v;
            m[3] = m[2];
            m[2] = out;
            v = out;
        }
        y[j] = v;
    }
    return y;
}

TEST(SosCascade, DesignsAreThere)
{
    // Every other test reads them; a missing fixture must not pass silently.
    ASSERT_GE(sos_designs().size(), 100u) << "cannot read " << KOVREL_SOS_FIXTURE;
    ASSERT_NE(find_design("butter_lp_10_0.005_tf"), nullptr);
    ASSERT_NE(find_design("ellip_bp_8_tf"), nullptr);
}

// Every group size and group split (0 .. 13 sections), lengths around the
// skew and the chunk, finite data and data with infinities, NaNs and
// values that overflow the sections: the fast pass gives the plain loop's
// outputs and state.
TEST(SosCascade, FastPassEqualsPlainLoop)
{
    const std::ptrdiff_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 1023, 1024, 1025, 2051, 5000};
    for (int S = 0; S <= 13; ++S) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<double> coef = random_sections(S, 100 + S);
            if (kind == 2 && S > 0)
                coef[SOS_COEFS * (S / 2) + 3] = -2.5;  // one unstable section: overflow to inf
            const std::vector<double> z0 = noise(SOS_STATES * S, 7 + S);
            for (std::ptrdiff_t n : lengths) {
                std::vector<double> x = noise(static_cast<std::size_t>(n), 11 + S);
                if (kind == 1 && n > 4) {
                    x[n / 3] = std::numeric_limits<double>::infinity();
                    x[n / 2] = std::numeric_limits<double>::quiet_NaN();
                    x[1] = -0.0;
                }
                const run_result fast = run(sos_cascade_pass, coef, S, 0.75, z0, x);
                const run_result plain = run(sos_cascade_pass_reference, coef, S, 0.75, z0, x);
                EXPECT_EQ(first_difference(fast.y, plain.y), -1)
                    << S << " sections, " << n << " samples, kind " << kind;
                EXPECT_EQ(first_difference(fast.state, plain.state), -1)
                    << S << " sections, " << n << " samples, kind " << kind;
                const run_result inplace = run(sos_cascade_pass, coef, S, 0.75, z0, x, {}, true);
                EXPECT_EQ(first_difference(inplace.y, plain.y), -1) << "in place, " << S;
                EXPECT_EQ(first_difference(inplace.state, plain.state), -1) << "in place, " << S;
            }
        }
    }
}

// A signal cut into random blocks, empty and one-sample blocks among them,
// gives one call's outputs and state bit for bit.
TEST(SosCascade, BlockInvariance)
{
    std::mt19937_64 rng(3);
    const char* names[] = {"butter_lp_10_0.005_tf", "ellip_bp_8_tf", "cheby1_lp_12_0.001",
                           "butter_lp_3_0.2"};
    for (const char* name : names) {
        const sos_design* d = find_design(name);
        ASSERT_NE(d, nullptr) << name;
        const std::vector<double> x = noise(20000, 5);
        const std::vector<double> z0(SOS_STATES * d->nsections, 0.0);
        const run_result whole = run(sos_cascade_pass, d->coef, d->nsections, d->gain, z0, x);
        for (int trial = 0; trial < 6; ++trial) {
            std::vector<std::ptrdiff_t> blocks;
            std::ptrdiff_t total = 0;
            while (total < 20000) {
                const int pick = static_cast<int>(rng() % 6);
                const std::ptrdiff_t len = pick == 0   ? 0
                                           : pick == 1 ? 1
                                           : pick == 2 ? 2 + static_cast<std::ptrdiff_t>(rng() % 5)
                                                       : static_cast<std::ptrdiff_t>(rng() % 3000);
                blocks.push_back(len);
                total += len;
            }
            const run_result cut =
                run(sos_cascade_pass, d->coef, d->nsections, d->gain, z0, x, blocks, trial % 2);
            EXPECT_EQ(first_difference(cut.y, whole.y), -1) << name << ", trial " << trial;
            EXPECT_EQ(first_difference(cut.state, whole.state), -1) << name << ", trial " << trial;
        }
    }
}

// Every design against the same recurrence in long double, on noise and on
// a step (which drives narrow low-passes to their full DC gain): within
// 1e-12 of the largest output. Narrow low-passes amplify the rounding of
// any double evaluation far beyond that; where the same sections in direct
// form I (in double) miss the reference by more, the cascade may miss it
// by as much as 32 times that peer's error, which shows how far double
// arithmetic can follow that design at all.
TEST(SosCascade, DesignsWithinLongDoubleReference)
{
    std::vector<double> x = noise(30000, 9);
    for (std::size_t i = 20000; i < x.size(); ++i)
        x[i] = 1.0;
    for (const sos_design& d : sos_designs()) {
        const std::vector<double> z0(SOS_STATES * d.nsections, 0.0);
        const run_result r = run(sos_cascade_pass, d.coef, d.nsections, d.gain, z0, x);
        const std::vector<long double> ref = long_reference(d, x);
        long double top = 0, err = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            top = std::max(top, std::fabs(ref[i]));
            err = std::max(err, std::fabs(ref[i] - static_cast<long double>(r.y[i])));
        }
        ASSERT_GT(top, 0.0L) << d.name;
        const std::vector<double> df1 = direct_form_one(d, x);
        long double err1 = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            err1 = std::max(err1, std::fabs(ref[i] - static_cast<long double>(df1[i])));
        const double bound = std::max(1e-12, 32.0 * static_cast<double>(err1 / top));
        EXPECT_LE(static_cast<double>(err / top), bound) << d.name;
        // The peer itself stays close, so that it cannot widen the bound
        // by a fault of its own.
        EXPECT_LT(static_cast<double>(err1 / top), 1e-9) << d.name;
    }
}

// butter(10, 0.01) and a narrow 8th-order elliptic band-pass: as sections
// the step response settles to the DC gain and the impulse response dies
// away; the transfer function the design function returns, run through the
// same kind of recurrence, does neither.
TEST(SosCascade, StableWhereTransferFunctionIsNot)
{
    for (const char* name : {"butter_lp_10_0.005_tf", "ellip_bp_8_tf"}) {
        const sos_design* d = find_design(name);
        ASSERT_NE(d, nullptr);
        const std::size_t n = 200000;
        std::vector<double> step(n, 1.0), impulse(n, 0.0);
        impulse[0] = 1.0;
        const std::vector<double> z0(SOS_STATES * d->nsections, 0.0);
        const run_result s = run(sos_cascade_pass, d->coef, d->nsections, d->gain, z0, step);
        const run_result h = run(sos_cascade_pass, d->coef, d->nsections, d->gain, z0, impulse);
        // DC gain of the sections, evaluated directly
        double dc = d->gain;
        for (int k = 0; k < d->nsections; ++k) {
            const double* c = &d->coef[SOS_COEFS * k];
            dc *= (c[0] + c[1] + c[2]) / (1.0 + c[3] + c[4]);
        }
        EXPECT_NEAR(s.y[n - 1], dc, 1e-9 * std::max(1.0, std::fabs(dc))) << name;
        double peak = 0, tail = 0;
        for (std::size_t i = 0; i < n / 2; ++i)
            peak = std::max(peak, std::fabs(h.y[i]));
        for (std::size_t i = n / 2; i < n; ++i)
            tail = std::max(tail, std::fabs(h.y[i]));
        EXPECT_LT(tail, 1e-12 * peak) << name;

        // Direct form of the transfer function: y = sum b x - sum a y.
        const std::size_t m = d->a.size();
        std::vector<double> y(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            double acc = 0;
            for (std::size_t k = 0; k < m && k <= j; ++k) {
                acc += d->b[k] * step[j - k];
                if (k > 0)
                    acc -= d->a[k] * y[j - k];
            }
            y[j] = acc;
        }
        EXPECT_FALSE(std::fabs(y[n - 1] - dc) < 1e-3 * std::max(1.0, std::fabs(dc)))
            << name << ": the transfer function settles after all";
    }
}

// Started from its steady state scaled by a constant input, every design
// stays there: the output is the DC gain times the input throughout, and
// the state does not move beyond rounding.
TEST(SosCascade, SteadyStateHoldsUnderConstantInput)
{
    for (const sos_design& d : sos_designs()) {
        sos_cascade c = {d.nsections, d.gain, d.coef.data(), nullptr};
        std::vector<double> zi(SOS_STATES * d.nsections);
        ASSERT_EQ(sos_steady_state(&c, zi.data()), SOS_OK) << d.name;
        const double x0 = -3.25;
        std::vector<double> z0(zi.size());
        for (std::size_t k = 0; k < zi.size(); ++k)
            z0[k] = zi[k] * x0;
        const std::vector<double> x(500, x0);
        const run_result r = run(sos_cascade_pass, d.coef, d.nsections, d.gain, z0, x);
        double dc = d.gain;
        for (int k = 0; k < d.nsections; ++k) {
            const double* b = &d.coef[SOS_COEFS * k];
            dc *= ((b[0] + b[1]) + b[2]) / ((1.0 + b[3]) + b[4]);
        }
        // Rounding relative to the largest value inside the cascade (a
        // band-pass holds large states for an output of 0).
        double scale = std::fabs(d.gain * x0);
        for (double v : z0)
            scale = std::max(scale, std::fabs(v));
        for (std::size_t i = 0; i < x.size(); i += 99)
            EXPECT_NEAR(r.y[i], dc * x0, 1e-10 * scale) << d.name << " at " << i;
    }

    // A pole at z = 1 has no steady state; neither has one that overflows.
    const double integrator[SOS_COEFS] = {1, 0, 0, -1, 0};
    double zi[SOS_STATES];
    sos_cascade c = {1, 1.0, integrator, nullptr};
    EXPECT_EQ(sos_steady_state(&c, zi), SOS_NO_STEADY_STATE);
    const double tiny_margin[SOS_COEFS] = {1e300, 1e300, 0, -2, 1 + 1e-15};
    c.coef = tiny_margin;
    EXPECT_EQ(sos_steady_state(&c, zi), SOS_NO_STEADY_STATE);
}

// The zero-phase run, assembled from its documented steps with the plain
// block pass.
std::vector<double> zero_phase_by_definition(const std::vector<double>& coef, int S, double g,
                                             int padtype, std::ptrdiff_t requested,
                                             const std::vector<double>& x)
{
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.size());
    if (n == 0)
        return {};
    sos_cascade c = {S, g, coef.data(), nullptr};
    const bool odd = padtype == SOS_PAD_ODD;
    const std::ptrdiff_t p = odd ? sos_filtfilt_padlen(&c, n, requested) : 0;
    std::vector<double> e;
    for (std::ptrdiff_t i = p; i >= 1; --i)
        e.push_back(2.0 * x[0] - x[i]);
    e.insert(e.end(), x.begin(), x.end());
    for (std::ptrdiff_t i = n - 2; i >= n - 1 - p; --i)
        e.push_back(2.0 * x[n - 1] - x[i]);
    std::vector<double> zi(SOS_STATES * S, 0.0);
    if (odd) {
        EXPECT_EQ(sos_steady_state(&c, zi.data()), SOS_OK);
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> z0(zi.size());
        for (std::size_t k = 0; k < zi.size(); ++k)
            z0[k] = odd ? zi[k] * e[0] : 0.0;
        e = run(sos_cascade_pass_reference, coef, S, g, z0, e).y;
        std::reverse(e.begin(), e.end());
    }
    return std::vector<double>(e.begin() + p, e.begin() + p + n);
}

TEST(SosFiltfilt, FollowsItsDefinition)
{
    struct cascade_case {
        const char* name;
        int padtype;
        std::ptrdiff_t padlen;  // -1: the default
    };
    const cascade_case cases[] = {
        {"butter_lp_4_0.025", SOS_PAD_ODD, -1}, {"butter_lp_4_0.025", SOS_PAD_ODD, 0},
        {"butter_lp_4_0.025", SOS_PAD_ODD, 7},  {"butter_lp_4_0.025", SOS_PAD_ODD, 1 << 30},
        {"butter_lp_4_0.025", SOS_PAD_NONE, -1}, {"ellip_bp_8_tf", SOS_PAD_ODD, -1},
        {"cheby2_lp_12_0.0001", SOS_PAD_ODD, -1}, {"butter_hp_20_0.01", SOS_PAD_ODD, 33},
        {"cheby1_lp_5_0.1", SOS_PAD_NONE, -1},
    };
    const std::size_t lengths[] = {0, 1, 2, 3, 17, 400, 3000};
    for (const cascade_case& k : cases) {
        const sos_design* d = find_design(k.name);
        ASSERT_NE(d, nullptr) << k.name;
        sos_cascade c = {d->nsections, d->gain, d->coef.data(), nullptr};
        for (std::size_t n : lengths) {
            std::vector<double> x = noise(n, 21);
            for (std::size_t i = 0; i < n; ++i)
                x[i] += 2.0 + std::sin(0.01 * static_cast<double>(i));
            const std::ptrdiff_t nn = static_cast<std::ptrdiff_t>(n);
            const std::ptrdiff_t p = k.padtype == SOS_PAD_ODD
                                         ? sos_filtfilt_padlen(&c, nn, k.padlen)
                                         : 0;
            std::vector<double> scratch(sos_filtfilt_scratch(&c, nn, p) + 1, -9.0);
            std::vector<double> y(n, -7.0);
            ASSERT_EQ(sos_filtfilt(&c, k.padtype, k.padlen, x.data(), y.data(), nn,
                                   scratch.data()),
                      SOS_OK);
            EXPECT_EQ(scratch.back(), -9.0) << "scratch overrun";
            const std::vector<double> want =
                zero_phase_by_definition(d->coef, d->nsections, d->gain, k.padtype, k.padlen, x);
            EXPECT_EQ(first_difference(y, want), -1)
                << k.name << ", padtype " << k.padtype << ", padlen " << k.padlen << ", n " << n;
        }
    }
}

// The measurement: 2 + sin(2 pi 3 t), 1000 samples at 1 kHz,
// through butter(4, 0.05). The default extension keeps both ends within
// 0.02 of the signal (it is in the passband); the extension the signal
// package's filtfilt uses (12) does not at the far end, and neither does a
// run without extension.
TEST(SosFiltfilt, EdgesOfASignalInThePassband)
{
    const sos_design* d = find_design("butter_lp_4_0.025");
    ASSERT_NE(d, nullptr);
    sos_cascade c = {d->nsections, d->gain, d->coef.data(), nullptr};
    const std::ptrdiff_t n = 1000;
    std::vector<double> x(n);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        x[i] = 2.0 + std::sin(2.0 * M_PI * 3.0 * static_cast<double>(i) / 1000.0);
    auto edge_errors = [&](int padtype, std::ptrdiff_t padlen, double* first, double* last) {
        const std::ptrdiff_t p = sos_filtfilt_padlen(&c, n, padlen);
        std::vector<double> scratch(sos_filtfilt_scratch(&c, n, p));
        std::vector<double> y(n);
        ASSERT_EQ(sos_filtfilt(&c, padtype, padlen, x.data(), y.data(), n, scratch.data()), SOS_OK);
        *first = *last = 0;
        for (int i = 0; i < 50; ++i) {
            *first = std::max(*first, std::fabs(y[i] - x[i]));
            *last = std::max(*last, std::fabs(y[n - 1 - i] - x[n - 1 - i]));
        }
    };
    EXPECT_EQ(sos_filtfilt_padlen(&c, n, -1), 84);
    double first, last;
    edge_errors(SOS_PAD_ODD, -1, &first, &last);
    EXPECT_LT(first, 0.02);
    EXPECT_LT(last, 0.02);
    edge_errors(SOS_PAD_ODD, 30, &first, &last);
    EXPECT_LT(first, 0.02);
    EXPECT_LT(last, 0.02);
    edge_errors(SOS_PAD_ODD, 12, &first, &last);
    EXPECT_GT(last, 0.05);
    edge_errors(SOS_PAD_NONE, -1, &first, &last);
    EXPECT_GT(first, 0.5);
}

// The default extension: the order count where the poles are fast (or
// there are none), five time constants of the slowest pole otherwise,
// capped by the signal.
TEST(SosFiltfilt, DefaultPadlen)
{
    const double fast[2 * SOS_COEFS] = {1, 0, 0, 0, 0, 1, 1, 0, -0.5, 0};
    sos_cascade c = {2, 1.0, fast, nullptr};
    EXPECT_EQ(sos_default_padlen(&c), 15.0);
    const double slow[SOS_COEFS] = {1, 0, 0, -0.99, 0};  // one real pole at 0.99
    c = {1, 1.0, slow, nullptr};
    EXPECT_EQ(sos_default_padlen(&c), std::ceil(5.0 / -std::log(0.99)));
    EXPECT_EQ(sos_filtfilt_padlen(&c, 100, -1), 99);
    EXPECT_EQ(sos_filtfilt_padlen(&c, 1, -1), 0);
    EXPECT_EQ(sos_filtfilt_padlen(&c, 1000, 5000), 999);
    const double edge[SOS_COEFS] = {1, 0, 0, 0, 1 - 0x1p-52};  // radius 1 - 2^-53
    c = {1, 1.0, edge, nullptr};
    EXPECT_EQ(sos_filtfilt_padlen(&c, 1 << 20, -1), (1 << 20) - 1);
    const double unstable[SOS_COEFS] = {1, 0, 0, 0, 4};
    c = {1, 1.0, unstable, nullptr};
    EXPECT_EQ(sos_default_padlen(&c), 9.0);
}

// Null pointers, negative counts and unknown edge treatments are refused
// with nothing written.
TEST(SosCascade, BadArgumentsAreRefused)
{
    const double coef[SOS_COEFS] = {1, 2, 1, -0.5, 0.25};
    double z[SOS_STATES] = {3, 4};
    double x[4] = {1, 2, 3, 4}, y[4] = {9, 9, 9, 9}, scratch[64];
    sos_cascade c = {1, 1.0, coef, z};
    EXPECT_EQ(sos_cascade_pass(nullptr, x, y, 4), SOS_BAD_ARGUMENT);
    EXPECT_EQ(sos_cascade_pass(&c, x, y, -1), SOS_BAD_ARGUMENT);
    EXPECT_EQ(sos_cascade_pass(&c, nullptr, y, 4), SOS_BAD_ARGUMENT);
    EXPECT_EQ(sos_cascade_pass(&c, nullptr, nullptr, 0), SOS_OK);
    sos_cascade bad = {-1, 1.0, coef, z};
    EXPECT_EQ(sos_cascade_pass(&bad, x, y, 4), SOS_BAD_ARGUMENT);
    EXPECT_EQ(sos_cascade_pass_reference(&bad, x, y, 4), SOS_BAD_ARGUMENT);
    bad = {1, 1.0, nullptr, z};
    EXPECT_EQ(sos_cascade_pass(&bad, x, y, 4), SOS_BAD_ARGUMENT);
    EXPECT_EQ(sos_filtfilt(&c, 2, -1, x, y, 4, scratch), SOS_BAD_ARGUMENT);
    EXPECT_EQ(sos_filtfilt(&c, SOS_PAD_ODD, -1, x, y, -4, scratch), SOS_BAD_ARGUMENT);
    EXPECT_EQ(sos_filtfilt(&c, SOS_PAD_ODD, -1, x, y, 4, nullptr), SOS_BAD_ARGUMENT);
    for (double v : y)
        EXPECT_EQ(v, 9.0);
    EXPECT_EQ(z[0], 3.0);
    EXPECT_EQ(z[1], 4.0);
    // No steady state: refused before the output is touched.
    const double integrator[SOS_COEFS] = {1, 0, 0, -1, 0};
    c.coef = integrator;
    EXPECT_EQ(sos_filtfilt(&c, SOS_PAD_ODD, -1, x, y, 4, scratch), SOS_NO_STEADY_STATE);
    for (double v : y)
        EXPECT_EQ(v, 9.0);
    EXPECT_EQ(sos_filtfilt(&c, SOS_PAD_NONE, -1, x, y, 4, scratch), SOS_OK);
}

}  // namespace
