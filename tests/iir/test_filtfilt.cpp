// Forward-backward filtering: the worked examples, the history hand-over
// between the two passes against a composition of plain passes, and the
// allocation failures with an allocator that refuses on request.
#include "iir/filter_record.h"
#include "tests/iir/record_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(FiltFilt, FirImpulseIsSymmetricWithoutShift)
{
    // The forward pass turns the impulse into 0 0 1 1 0. Reversed, that is 0 1 1 0 0, which
    // filters to 0 1 2 1 0 and reads the same after the final reversal, so the peak stays at index
    // 2.
    filter_record f = make_record(2, {1, 1}, {1, 0}, 1.0, {0}, {0});
    const double in[5] = {0, 0, 1, 0, 0};
    double out[5];
    EXPECT_EQ(mIIRfiltfilt(&f, in, out, 5), 0);
    const double want[5] = {0, 1, 2, 1, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_EQ(f.histin[0], 0);
    EXPECT_EQ(f.histout[0], 0);
    EXPECT_EQ(f.b[0], 1);
}

TEST(FiltFilt, WorkedExampleHandsHistoriesOver)
{
    // Histories run oldest first, so histin[1] = 2 and histout[1] = 4 are the latest samples. The
    // lead of b is already 1, so it does not affect the numbers.
    const filter_record start =
        make_record(3, {0.5, 0.3, 0.2}, {1, -0.4, 0.1}, 2.0, {1, 2}, {3, 4});
    const double in[6] = {1, 2, 3, 4, 5, 6};

    // The forward pass alone, as the first half of the call runs it.
    filter_record fwd = start;
    double f[6];
    iir_filter_pass(&fwd, in, f, 6);
    // First value: 2 * (0.5*1 + 0.3*2 + 0.2*1) = 2.6 from the inputs, plus 0.4*4 - 0.1*3 = 1.3
    // from the past outputs, giving 3.9.
    const double want_f[6] = {3.9, 4.56, 6.034, 8.5576, 11.41964, 14.312096};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(f[i], want_f[i], 1e-14 * want_f[i]) << i;
    EXPECT_EQ(fwd.histin[0], 5);
    EXPECT_EQ(fwd.histin[1], 6);
    EXPECT_EQ(bits_of(fwd.histout[0]), bits_of(f[4]));
    EXPECT_EQ(bits_of(fwd.histout[1]), bits_of(f[5]));

    filter_record g = start;
    double out[6];
    EXPECT_EQ(mIIRfiltfilt(&g, in, out, 6), 0);
    // The second pass reads f backwards, so its last two inputs are f[1] and then f[0], and its
    // last two outputs land in out[1] and out[0]. The record therefore ends up holding the start
    // of the block, not its end.
    EXPECT_EQ(bits_of(g.histin[0]), bits_of(f[1]));
    EXPECT_EQ(bits_of(g.histin[1]), bits_of(f[0]));
    EXPECT_EQ(bits_of(g.histout[0]), bits_of(out[1]));
    EXPECT_EQ(bits_of(g.histout[1]), bits_of(out[0]));
    EXPECT_EQ(g.b[0], 1);
}

TEST(FiltFilt, OneTapAppliesTheGainTwice)
{
    // With one tap there is no history, and the lead of 5 must not scale the output; it is only
    // overwritten with 1.
    filter_record f = make_record(1, {0.3}, {5}, 1.7, {}, {});
    const double in[4] = {1, -2, 1e-3, 123.456};
    double out[4];
    mIIRfiltfilt(&f, in, out, 4);
    // The gain and the tap are multiplied first, then applied once per pass. The grouping matters
    // because the comparison is by bits, and c * c * x could round differently.
    const double c = 1.7 * 0.3;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bits_of(out[i]), bits_of(c * (c * in[i]))) << i;
    EXPECT_EQ(f.b[0], 1);
}

TEST(FiltFilt, EmptyBlockSucceedsAndChangesOnlyTheLead)
{
    // The lead is 9 here so that its change to 1 shows. The null input is allowed because no
    // sample is read, and the 42 in out reveals a stray write.
    filter_record f = make_record(3, {0.5, 0.3, 0.2}, {9, -0.4, 0.1}, 2.0, {1, 2}, {3, 4});
    const filter_record before = f;
    double out[1] = {42};
    EXPECT_EQ(mIIRfiltfilt(&f, nullptr, out, 0), 0);
    EXPECT_EQ(out[0], 42);
    EXPECT_EQ(f.b[0], 1);
    // Putting the old lead back lets one whole-record comparison prove that nothing else changed,
    // histories included.
    f.b[0] = before.b[0];
    EXPECT_TRUE(records_bit_equal(f, before));
}

// The whole routine is a forward pass, a reversal, a second pass on the
// same record and a reversal back. Built here from plain passes for every
// length of the history against blocks shorter and longer than it, from
// histories that are not at rest.
TEST(FiltFilt, EqualsTwoPlainPassesWithHistoriesCarried)
{
    // The fixed seed makes a failing combination repeat from run to run.
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int ntaps : {1, 2, 3, 4, 5, 8, 11, 17, 40}) {
        // For 17 taps these are 1, 2, 8, 16, 17, 52 and 203 samples. For one tap, ntaps / 2 and
        // ntaps - 1 are both 0, which the check below skips.
        for (int len : {1, 2, ntaps / 2, ntaps - 1, ntaps, 3 * ntaps + 1, 203}) {
            if (len < 1)
                continue;
            filter_record start = make_record(ntaps, {}, {}, 0.75, {}, {});
            for (int k = 0; k < ntaps; ++k) {
                // Dividing by ntaps keeps the sum of the feedback magnitudes below 0.9, so the
                // outputs stay bounded over the longest block.
                start.a[k] = u(rng);
                start.b[k] = 0.9 * u(rng) / ntaps;
            }
            for (int k = 0; k + 1 < ntaps; ++k) {
                start.histin[k] = u(rng);
                start.histout[k] = u(rng);
            }
            std::vector<double> in(len), fwd(len), rev(len), back(len), want(len), out(len);
            for (double& v : in)
                v = u(rng);

            filter_record plain = start;
            iir_filter_pass_reference(&plain, in.data(), fwd.data(), len);
            for (int i = 0; i < len; ++i)
                rev[i] = fwd[len - 1 - i];
            // This runs on the same record without clearing it, so the backward pass starts from
            // the histories the forward pass left. Starting from zeros would give a different
            // expected result.
            iir_filter_pass_reference(&plain, rev.data(), back.data(), len);
            for (int i = 0; i < len; ++i)
                want[i] = back[len - 1 - i];

            filter_record g = start;
            ASSERT_EQ(mIIRfiltfilt(&g, in.data(), out.data(), len), 0);
            EXPECT_EQ(first_bit_difference(out.data(), want.data(), len), -1)
                << "ntaps " << ntaps << " len " << len;
            EXPECT_TRUE(records_bit_equal(g, plain)) << "ntaps " << ntaps << " len " << len;

            // The same call again gives the same bits.
            filter_record h = start;
            std::vector<double> again(len);
            mIIRfiltfilt(&h, in.data(), again.data(), len);
            EXPECT_EQ(first_bit_difference(again.data(), out.data(), len), -1);
        }
    }
}

// An allocator that refuses its n-th request and counts what it hands out
// and takes back.
struct scratch_ledger {
    int refuse_at = 0;  // 1-based request number to refuse, 0 = none
    int requests = 0;
    int live = 0;
};
// The allocator callbacks take no context argument, so their state has to be global. Each test
// that uses them resets it first, or counts from an earlier test would carry over.
scratch_ledger ledger;

void* ledger_calloc(std::size_t count, std::size_t size)
{
    // A refused request is still counted, but it does not raise live, since nothing was handed
    // out.
    ++ledger.requests;
    if (ledger.requests == ledger.refuse_at)
        return nullptr;
    ++ledger.live;
    return std::calloc(count, size);
}

void ledger_free(void* block)
{
    // Freeing null is legal and must not lower the count, or a cleanup path that frees an
    // unallocated vector would look unbalanced.
    if (block)
        --ledger.live;
    std::free(block);
}

TEST(FiltFilt, AllocationFailuresLeaveEverythingAsGiven)
{
    struct failure_case {
        int refuse_at;
        const char* message;
        int cause;
    };
    // Refusing the second request is the case where tmp1 has already been granted, so the call
    // must give it back before it returns.
    const failure_case cases[] = {
        {1, "### mIIRfiltfilt: error allocating tmp1 vector.\n", FILTFILT_NO_TMP1},
        {2, "### mIIRfiltfilt: error allocating tmp2 vector.\n", FILTFILT_NO_TMP2},
    };
    for (const failure_case& c : cases) {
        ledger = scratch_ledger{};
        ledger.refuse_at = c.refuse_at;
        // The lead of 9 must survive a failure: unlike the empty block, a failed call may not even
        // set it to 1.
        filter_record f = make_record(3, {0.5, 0.3, 0.2}, {9, -0.4, 0.1}, 2.0, {1, 2}, {3, 4});
        const filter_record before = f;
        const double in[4] = {1, 2, 3, 4};
        double out[4] = {-1, -2, -3, -4};
        ::testing::internal::CaptureStderr();
        // Starting from the success value means the check below passes only if the call reports
        // the failure itself.
        int cause = FILTFILT_OK;
        const int status = mIIRfiltfilt_cause(&f, in, out, 4, ledger_calloc, ledger_free, &cause);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, -1);
        EXPECT_EQ(cause, c.cause);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(ledger.live, 0) << "scratch memory left allocated";
        EXPECT_TRUE(records_bit_equal(f, before));
        EXPECT_EQ(out[0], -1);
        EXPECT_EQ(out[3], -4);
    }

    // And when nothing is refused, both vectors go back.
    ledger = scratch_ledger{};
    filter_record f = make_record(2, {1, 1}, {1, 0}, 1.0, {0}, {0});
    const double in[3] = {1, 2, 3};
    double out[3];
    int cause = -1;
    EXPECT_EQ(mIIRfiltfilt_cause(&f, in, out, 3, ledger_calloc, ledger_free, &cause), 0);
    EXPECT_EQ(cause, FILTFILT_OK);
    // One request each for tmp1 and tmp2, which is why the cases above refuse numbers 1 and 2.
    EXPECT_EQ(ledger.requests, 2);
    EXPECT_EQ(ledger.live, 0);
}

TEST(FiltFilt, RecordOutsideItsLimitsAllocatesNothing)
{
    ledger = scratch_ledger{};
    filter_record f = make_record(2, {1, 1}, {1, 0}, 1.0, {0}, {0});
    // The record is built with a legal size first and only then pushed one past the limit, so
    // make_record itself stays within its arrays.
    f.ntaps = FILTER_MAX_TAPS + 1;
    double in[2] = {1, 2}, out[2] = {0, 0};
    EXPECT_EQ(mIIRfiltfilt_alloc(&f, in, out, 2, ledger_calloc, ledger_free), -1);
    // With the tap count legal again, the negative length is the only reason left to refuse.
    f.ntaps = 2;
    EXPECT_EQ(mIIRfiltfilt_alloc(&f, in, out, -5, ledger_calloc, ledger_free), -1);
    int cause = FILTFILT_OK;
    EXPECT_EQ(mIIRfiltfilt_cause(&f, in, out, -5, ledger_calloc, ledger_free, &cause), -1);
    EXPECT_EQ(cause, FILTFILT_OUTSIDE_LIMITS);
    // The ledger was reset once at the top, so this covers all three calls: the limits are checked
    // before any memory is requested.
    EXPECT_EQ(ledger.requests, 0);
}

}  // namespace
