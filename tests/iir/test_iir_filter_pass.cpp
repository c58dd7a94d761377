// The single pass against worked examples and its edge cases. Every case
// runs through both the fast pass and the plain loop, so a fault in either
// one shows, and so does a plain loop that drifted from the recurrence.
#include "iir/filter_record.h"
#include "tests/iir/record_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using pass_fn = int (*)(filter_record*, const double*, double*, int);

// Pairs one implementation with the label its test instances carry, so a failure report tells
// which of the two broke.
struct pass_variant {
    const char* name;
    pass_fn pass;
};

const pass_variant pass_variants[] = {
    {"fast", iir_filter_pass},
    {"plain", iir_filter_pass_reference},
};

class SinglePass : public ::testing::TestWithParam<pass_variant> {
protected:
    // Runs the implementation under test over the whole of in as one block. The record is updated
    // in place, so a second call with the same record carries on from the histories the first one
    // left.
    int run(filter_record* f, const std::vector<double>& in, std::vector<double>* out)
    {
        // The 777 fill makes a sample the pass failed to write stand out instead of passing as a
        // plausible zero.
        out->assign(in.size(), 777.0);
        return GetParam().pass(f, in.data(), out->data(), static_cast<int>(in.size()));
    }
};

const double inf = std::numeric_limits<double>::infinity();

TEST_P(SinglePass, WorkedExampleGainOne)
{
    // b[0] = 7 must play no part.
    filter_record f = make_record(3, {1, 2, 3}, {7, 0.5, 0.25}, 1.0, {10, 20}, {100, 200});
    std::vector<double> out;
    EXPECT_EQ(run(&f, {1, 2, 3, 4, 5}, &out), 0);
    // Histories are stored oldest first, so 20 and 200 are the latest past values. The first
    // output is 1*1 + 2*20 + 3*10 - 0.5*200 - 0.25*100 = -54, and the second is 2 + 2*1 + 3*20 +
    // 0.5*54 - 0.25*200 = 41. All values are exact in binary, which is why plain equality will do.
    EXPECT_EQ(out, (std::vector<double>{-54, 41, 3, 4.25, 19.125}));
    EXPECT_EQ(f.histin[0], 4);
    EXPECT_EQ(f.histin[1], 5);
    EXPECT_EQ(f.histout[0], 4.25);
    EXPECT_EQ(f.histout[1], 19.125);
    // The pass overwrites the leading 7 with 1 and leaves the other denominator values as they
    // were.
    EXPECT_EQ(f.b[0], 1);
    EXPECT_EQ(f.b[1], 0.5);
    EXPECT_EQ(f.b[2], 0.25);
}

TEST_P(SinglePass, WorkedExampleGainTwo)
{
    filter_record f = make_record(3, {1, 2, 3}, {7, 0.5, 0.25}, 2.0, {10, 20}, {100, 200});
    std::vector<double> out;
    run(&f, {1, 2, 3, 4, 5}, &out);
    // The gain scales the input side only, not the feedback: 2*(1 + 40 + 30) - 100 - 25 = 17.
    // Scaling the whole sum would give -108.
    EXPECT_EQ(out, (std::vector<double>{17, 69.5, -19, 24.125, 36.6875}));
    EXPECT_EQ(f.histin[0], 4);
    EXPECT_EQ(f.histin[1], 5);
    EXPECT_EQ(f.histout[0], 24.125);
    EXPECT_EQ(f.histout[1], 36.6875);
    EXPECT_EQ(f.b[0], 1);
}

TEST_P(SinglePass, OneTapScalesAndTouchesNoHistory)
{
    filter_record f = make_record(1, {0.75}, {3}, -2.0, {}, {});
    const filter_record before = f;
    std::vector<double> out;
    const std::vector<double> in = {1, -2, 0.1, 1e300};
    run(&f, in, &out);
    for (size_t j = 0; j < in.size(); ++j)
        EXPECT_EQ(bits_of(out[j]), bits_of((-2.0 * 0.75) * in[j])) << j;
    EXPECT_EQ(f.b[0], 1);
    // The lead value is the one field allowed to change. Putting the old 3 back lets the rest of
    // the record be compared bit for bit in one go.
    f.b[0] = before.b[0];
    EXPECT_TRUE(records_bit_equal(f, before));
}

TEST_P(SinglePass, EmptyBlockOnlyResetsDenominatorLead)
{
    filter_record f = make_record(3, {1, 2, 3}, {7, 0.5, 0.25}, 1.0, {10, 20}, {100, 200});
    const filter_record before = f;
    double out[2] = {55, 66};
    // With a count of 0 the input pointer may be null, and the call still succeeds and still sets
    // b[0] to 1.
    EXPECT_EQ(GetParam().pass(&f, nullptr, out, 0), 0);
    EXPECT_EQ(out[0], 55);
    EXPECT_EQ(out[1], 66);
    EXPECT_EQ(f.b[0], 1);
    f.b[0] = before.b[0];
    EXPECT_TRUE(records_bit_equal(f, before));
}

TEST_P(SinglePass, ShortBlockMovesHistories)
{
    // Six taps keep five past values, more than the two samples of the block, so old entries must
    // shift down rather than be replaced outright.
    filter_record f = make_record(6, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, 1.0,
                                  {11, 12, 13, 14, 15}, {21, 22, 23, 24, 25});
    std::vector<double> out;
    run(&f, {-1, -2}, &out);
    // A pure pass-through: out = in, so both histories move the same way.
    EXPECT_EQ(out, (std::vector<double>{-1, -2}));
    // The two oldest values, 11 and 12, drop out, 13 to 15 move to the front and the new samples
    // follow.
    const double want_in[] = {13, 14, 15, -1, -2};
    const double want_out[] = {23, 24, 25, -1, -2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f.histin[i], want_in[i]) << i;
        EXPECT_EQ(f.histout[i], want_out[i]) << i;
    }
    // Only ntaps - 1 history entries are in use, so index 5 must still hold the fixture's filler.
    EXPECT_EQ(f.histin[5], UNUSED_ENTRY);
    EXPECT_EQ(f.histout[5], UNUSED_ENTRY);
}

TEST_P(SinglePass, LeadDenominatorValueIsIgnored)
{
    const std::vector<double> in = {1, -3, 2.5, 0.125, 7, -1};
    filter_record ref = make_record(4, {0.3, -0.2, 0.1, 0.05}, {1, -0.9, 0.2, 0.01}, 1.5,
                                    {0.5, -0.5, 2}, {1, 2, 3});
    std::vector<double> want;
    run(&ref, in, &want);
    // An infinite or NaN lead would poison the outputs if it entered the arithmetic at all, even
    // multiplied by zero.
    for (double lead : {0.0, -0.0, 7.0, -1e308, inf, std::nan("")}) {
        filter_record f = make_record(4, {0.3, -0.2, 0.1, 0.05}, {lead, -0.9, 0.2, 0.01}, 1.5,
                                      {0.5, -0.5, 2}, {1, 2, 3});
        std::vector<double> out;
        run(&f, in, &out);
        EXPECT_EQ(first_bit_difference(out.data(), want.data(), 6), -1) << lead;
        // This holds although the records started with different leads, because both end with b[0]
        // = 1.
        EXPECT_TRUE(records_bit_equal(f, ref)) << lead;
    }
}

TEST_P(SinglePass, PaddedNumeratorActsAsShorterOne)
{
    // ntaps 4 with a two-value numerator padded by zeros: for finite inputs
    // the zero terms add +0 or -0 to a sum that is never -0, so the outputs
    // are those of the recurrence with the numerator taps 2 and 3 left out.
    filter_record f = make_record(4, {0.5, 0.25, 0, 0}, {1, -0.5, 0.1, 0.05}, 1.0,
                                  {-4, 3, 2}, {0.5, 0.25, -1});
    const std::vector<double> in = {1, -2, 3, -4, 5, -6, 7};
    std::vector<double> out;
    run(&f, in, &out);
    std::vector<double> x = {-4, 3, 2}, y = {0.5, 0.25, -1};
    x.insert(x.end(), in.begin(), in.end());
    for (size_t j = 0; j < in.size(); ++j) {
        // The three history values sit in front of the signal in x and y, so sample j is at j + 3
        // and the look-back to i - 3 stays in range from the first sample on.
        const size_t i = j + 3;
        double s = 0.0 + 0.5 * x[i];
        // Mirrors the k = 0 feedback step, which takes zero times the running sum; it changes
        // nothing while the sum is finite.
        s = s - 0.0 * s;
        s = s + 0.25 * x[i - 1];
        s = s - (-0.5) * y[i - 1];
        s = s - 0.1 * y[i - 2];
        s = s - 0.05 * y[i - 3];
        y.push_back(s);
        EXPECT_EQ(bits_of(out[j]), bits_of(s)) << j;
    }
}

TEST_P(SinglePass, EntriesBeyondTheFilterStayUntouched)
{
    filter_record f = make_record(3, {1, 2, 3}, {1, 0.5, 0.25}, 1.0, {10, 20}, {100, 200});
    std::vector<double> out;
    run(&f, {1, 2, 3, 4, 5, 6, 7, 8}, &out);
    for (int k = 3; k < FILTER_MAX_TAPS; ++k) {
        EXPECT_EQ(f.a[k], UNUSED_ENTRY) << k;
        EXPECT_EQ(f.b[k], UNUSED_ENTRY) << k;
    }
    // Histories hold one value fewer than there are taps, so their unused part starts at 2, not 3.
    for (int k = 2; k < FILTER_MAX_TAPS; ++k) {
        EXPECT_EQ(f.histin[k], UNUSED_ENTRY) << k;
        EXPECT_EQ(f.histout[k], UNUSED_ENTRY) << k;
    }
    EXPECT_STREQ(f.name, "test");
    EXPECT_EQ(f.fs, 16384);
    EXPECT_EQ(f.gain, 1.0);
}

TEST_P(SinglePass, InfiniteFirstTermGivesNaN)
{
    // 0 + inf is inf, and the k = 0 feedback step takes inf - 0*inf.
    filter_record f = make_record(2, {1, 0}, {1, 0}, 1.0, {0}, {0});
    std::vector<double> out;
    run(&f, {inf, 1}, &out);
    EXPECT_TRUE(std::isnan(out[0]));
    // A finite first term with an infinite later one stays infinite.
    filter_record g = make_record(2, {1, 1}, {1, 0}, 1.0, {inf}, {0});
    run(&g, {1}, &out);
    EXPECT_EQ(out[0], inf);
}

TEST_P(SinglePass, NegativeZeroProductBecomesPositiveZero)
{
    // Each output starts from +0, and +0 + -0 is +0.
    filter_record f = make_record(1, {1}, {1}, 1.0, {}, {});
    std::vector<double> out;
    run(&f, {-0.0, -0.0}, &out);
    EXPECT_EQ(bits_of(out[0]), bits_of(0.0));
    EXPECT_EQ(bits_of(out[1]), bits_of(0.0));
}

TEST_P(SinglePass, BlockCutsDoNotChangeTheSignal)
{
    std::vector<double> in(23);
    for (int i = 0; i < 23; ++i)
        in[i] = std::sin(0.7 * i) + 0.01 * i * i;
    const filter_record start = make_record(5, {0.2, 0.3, -0.1, 0.05, 0.4}, {1, -1.1, 0.5, -0.1, 0.02},
                                            0.9, {1, -1, 2, -2}, {0.5, 0.25, -0.5, 0.75});
    filter_record whole = start;
    std::vector<double> want;
    run(&whole, in, &want);
    // Each list adds up to 23. With four history values per side, the blocks include empty ones,
    // ones shorter than the history and ones longer.
    const std::vector<std::vector<int>> cuts = {{7, 5, 11}, {1, 0, 3, 19}, {2, 2, 2, 2, 2, 13}};
    for (const auto& blocks : cuts) {
        filter_record f = start;
        std::vector<double> got(23, 0.0);
        int at = 0;
        for (int len : blocks) {
            // The histories in f are all that links one block to the next.
            GetParam().pass(&f, in.data() + at, got.data() + at, len);
            at += len;
        }
        ASSERT_EQ(at, 23);
        EXPECT_EQ(first_bit_difference(got.data(), want.data(), 23), -1) << blocks.size();
        EXPECT_TRUE(records_bit_equal(f, whole)) << blocks.size();
    }
}

TEST_P(SinglePass, RecordOutsideItsLimitsIsLeftAlone)
{
    for (int ntaps : {0, -1, FILTER_MAX_TAPS + 1}) {
        filter_record f = make_record(3, {1, 2, 3}, {7, 0.5, 0.25}, 1.0, {10, 20}, {100, 200});
        // Set after the record is built, so everything but the tap count is valid.
        f.ntaps = ntaps;
        const filter_record before = f;
        double in[3] = {1, 2, 3};
        double out[3] = {4, 5, 6};
        EXPECT_EQ(GetParam().pass(&f, in, out, 3), -1);
        // The lead is still 7 here: a refused call must not even do the reset that an empty block
        // gets.
        EXPECT_TRUE(records_bit_equal(f, before));
        EXPECT_EQ(out[0], 4);
    }
    filter_record f = make_record(3, {1, 2, 3}, {7, 0.5, 0.25}, 1.0, {10, 20}, {100, 200});
    const filter_record before = f;
    double in[1] = {1};
    double out[1] = {2};
    // A negative count is refused even when the record itself is valid.
    EXPECT_EQ(GetParam().pass(&f, in, out, -1), -1);
    EXPECT_TRUE(records_bit_equal(f, before));
}

// Creates every case above once per table entry, with the entry's label as the suffix of the test
// name; the labels must therefore be distinct and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothLoops, SinglePass, ::testing::ValuesIn(pass_variants),
                         [](const ::testing::TestParamInfo<pass_variant>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
