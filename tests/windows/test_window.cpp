// Selection and generation: every request kind, the failure paths with
// their causes and messages (printed by neither), and the sums of makewin.
#include "windows/kaiser.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// No ordered comparison with NaN holds, so this level makes a search for a row above it find
// nothing, and a range check must be written so that NaN fails it.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Gathers what set_window writes through its pointers, so that one memcmp can compare it all. Six
// doubles and 24 characters leave no padding with 8-byte doubles, so the comparison sees only
// bytes that were set.
struct outputs {
    double alpha, psll, rov, nenbw, w3db, flatness;
    char name[24];
};

// set_window on `o`, with what it writes to stdout and stderr captured
// into *printed.
int select(outputs* o, int request, double level, std::string* printed)
{
    // Both captures must start before the call and be read after it. GoogleTest allows one active
    // capture per stream, so callers must not already be capturing when they use this helper.
    CaptureStdout();
    CaptureStderr();
    const int id = set_window(&o->alpha, request, level, o->name, &o->psll, &o->rov,
                              &o->nenbw, &o->w3db, &o->flatness);
    *printed = GetCapturedStderr();
    *printed += GetCapturedStdout();
    return id;
}

// Gives every field a value that no test expects from set_window, so that a missing write shows up
// after a success and a stray write after a refusal.
outputs poisoned()
{
    outputs o;
    o.alpha = o.psll = o.rov = o.nenbw = o.w3db = o.flatness = -77;
    std::memset(o.name, 'x', sizeof o.name);
    // The terminator keeps the filler a valid string, so a failed EXPECT_STREQ can print it
    // instead of reading past the array.
    o.name[23] = '\0';
    return o;
}

// A record for window `id` of length n, vector not yet allocated.
window_record record_for(int request, double level, int n, int* id)
{
    // Zeroing the record first gives the fields that set_window does not receive, such as the
    // sums, a known start. The request must be one that set_window accepts, since the helper does
    // not check *id.
    window_record rec{};
    *id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov, &rec.nenbw,
                     &rec.w3db, &rec.flatness);
    rec.nfft = n;
    // A null vector makes makewin allocate one. The test that called this helper then owns it and
    // releases it with std::free, unless it first points win at its own buffer.
    rec.win = nullptr;
    return rec;
}

}  // namespace

// The index is the catalogue row, or -1 for no match. "Kaiser" and "Flattop" give -1 because they
// are requests handled by set_window, not rows; a changed case, a missing last letter or a
// trailing blank also fails.
TEST(FindWindowByName, ExactMatchOnly)
{
    struct {
        const char* name;
        int index;
    } cases[] = {{"Hanning", 3}, {"hanning", -1}, {"Kaiser", -1}, {"Flattop", -1},
                 {"Rectangular", 0}, {"HFT248D", 30}, {"HFT248", -1}, {"HFT248D ", -1},
                 {"", -1}, {"FTHP", 19}};
    for (const auto& c : cases)
        EXPECT_EQ(find_window_by_name(c.name), c.index) << c.name;
    // Each row's name must lead back to that same row. This also proves the names distinct, since
    // a name shared by two rows could return only one of the indices.
    for (int i = 0; i < window_count(); ++i)
        EXPECT_EQ(find_window_by_name(window_name(i)), i);
}

// The flat-top search against a plain scan of the catalogue's flags and
// levels, across every level that changes its answer and the ones around.
TEST(FlattopRowForLevel, FirstFlaggedRowAboveTheLevel)
{
    std::vector<double> levels = {-1e300, 0, 248.4, 1e300, not_a_number};
    for (int i = 0; i < window_count(); ++i) {
        const double p = window_row(i)->psll;
        // Uses each row's level and the nearest doubles on either side of it. A flagged row must
        // not answer at exactly its own level but may one step below, so these three points expose
        // a >= in place of >.
        levels.insert(levels.end(), {p, std::nextafter(p, -1e9), std::nextafter(p, 1e9)});
    }
    for (double level : levels) {
        int want = WINDOW_ROW_NONE;
        // Scanning from the last row down lets each later hit overwrite the earlier one, so want
        // ends as the lowest matching index. With NaN or 1e300 no row matches and want stays
        // WINDOW_ROW_NONE.
        for (int i = window_count() - 1; i >= 0; --i)
            if (window_row(i)->flattop && window_row(i)->psll > level)
                want = i;
        EXPECT_EQ(flattop_row_for_level(level), want) << level;
    }
    // Fixed answers guard against the scan and the search sharing one wrong catalogue. For 120,
    // row 25 at 116.8 is too low, so row 26 at 144.1 is the first above it.
    EXPECT_EQ(flattop_row_for_level(0), 23);
    EXPECT_EQ(flattop_row_for_level(120), 26);
}

// An unknown name carries the same request value as "Flattop", so a caller has to look at kind
// before using request. Passing the request straight to set_window would turn a misspelt name into
// a flat-top search.
TEST(WindowRequestForName, KindRequestAndLevel)
{
    struct {
        const char* name;
        double level;
        int kind, request;
    } cases[] = {
        {"Hanning", 7, WINDOW_NAME_CATALOGUE, 3},
        {"HFT248D", 0, WINDOW_NAME_CATALOGUE, 30},
        {"Kaiser", 120, WINDOW_NAME_KAISER, WINDOW_REQUEST_KAISER},
        {"Flattop", 90.2, WINDOW_NAME_FLATTOP, WINDOW_REQUEST_FLATTOP},
        {"hanning", 0, WINDOW_NAME_UNKNOWN, WINDOW_REQUEST_FLATTOP},
        {"kaiser", 100, WINDOW_NAME_UNKNOWN, WINDOW_REQUEST_FLATTOP},
        {"", 3, WINDOW_NAME_UNKNOWN, WINDOW_REQUEST_FLATTOP},
    };
    for (const auto& c : cases) {
        const window_request r = window_request_for_name(c.name, c.level);
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.request, c.request) << c.name;
        // The level comes back unchanged for every kind, even for a catalogue row such as
        // "Hanning" with 7, where set_window later ignores it.
        EXPECT_EQ(r.level, c.level) << c.name;
        // The separate query has to agree with kind: only the Kaiser and flat-top names use a
        // level, while rows and unknown names do not.
        EXPECT_EQ(window_name_takes_level(c.name),
                  c.kind == WINDOW_NAME_KAISER || c.kind == WINDOW_NAME_FLATTOP)
            << c.name;
    }
    // Every set_window failure is recognised, and no id is taken for one.
    for (int id : {SET_WINDOW_FAILED, SET_WINDOW_FAILED - 5})
        EXPECT_TRUE(window_selection_failed(id));
    // Kaiser's id is not a row index and is told from rows by its sign in the selection test
    // below, so a plain check for a negative id would wrongly report a valid Kaiser selection as a
    // failure.
    for (int id : {WINDOW_ID_NONE, WINDOW_ID_KAISER, 0, 30})
        EXPECT_FALSE(window_selection_failed(id));
}

// What an unknown name probably meant: a name equal but for case, else
// the nearest within two edits (and under half its length), else none.
TEST(WindowNameSuggestion, CaseThenNearestThenNone)
{
    struct {
        const char* name;
        const char* meant;  // null: none
        bool case_only;
    } cases[] = {
        {"hanning", "Hanning", true},     {"HFT90d", "HFT90D", true},
        {"kaiser", "Kaiser", true},       {"FLATTOP", "Flattop", true},
        {"Haning", "Hanning", false},     {"HFT248", "HFT248D", false},
        {"Kaiser ", "Kaiser", false},     {"Nutall4", "Nuttall4", false},
        {"flat top", "Flattop", false},   {"bh92", "BH92", true},
        {"", nullptr, false},             {"zzz", nullptr, false},
        {"Hx", nullptr, false},           {"Rectangularxxxxxxxxxxxxxxxxxxxxxxxxxxx", nullptr, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so the check below passes only if the
        // function writes the flag itself. For "hanning" it starts false and must become true.
        bool case_only = !c.case_only;
        const char* got = window_name_suggestion(c.name, &case_only);
        if (c.meant == nullptr) {
            // The message is built only when the check fails, and then got is not null, so
            // streaming it as a string is valid.
            EXPECT_EQ(got, nullptr) << c.name << " -> " << got;
            // Without a suggestion there is no name to compare, and the test places no demand on
            // the flag.
            continue;
        }
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_STREQ(got, c.meant) << c.name;
        EXPECT_EQ(case_only, c.case_only) << c.name;
    }
}

// One accepted request with the selection it must give. For a row or a flat-top search psll is the
// catalogue's figure; for Kaiser it is the requested level itself.
struct selection_case {
    // Either a row index from 0 up or one of the WINDOW_REQUEST_ constants.
    int request;
    double level;
    int id;
    const char* name;
    double psll;
};

TEST(SetWindow, SelectsRowsSearchesAndKaiser)
{
    // The flat-top cases step around the strict comparison: 90.1 still selects row 23 at 90.2,
    // while 90.2 moves on to row 25 at 116.8. The Kaiser cases include 25 and 250, as both ends of
    // the range are accepted.
    const selection_case cases[] = {
        {0, 0, 0, "Rectangular", 13.3},
        {3, 999, 3, "Hanning", 31.5},  // the level is ignored for a row
        {30, 0, 30, "HFT248D", 248.4},
        {WINDOW_REQUEST_FLATTOP, 0, 23, "HFT90D", 90.2},
        {WINDOW_REQUEST_FLATTOP, -1e300, 23, "HFT90D", 90.2},
        {WINDOW_REQUEST_FLATTOP, 90.1, 23, "HFT90D", 90.2},
        {WINDOW_REQUEST_FLATTOP, 90.2, 25, "HFT116D", 116.8},  // must exceed
        {WINDOW_REQUEST_FLATTOP, 95, 25, "HFT116D", 116.8},    // HFT95 carries no flag
        {WINDOW_REQUEST_FLATTOP, 120, 26, "HFT144D", 144.1},
        {WINDOW_REQUEST_FLATTOP, 248.3, 30, "HFT248D", 248.4},
        {WINDOW_REQUEST_KAISER, 25, WINDOW_ID_KAISER, "Kaiser", 25},
        {WINDOW_REQUEST_KAISER, 120, WINDOW_ID_KAISER, "Kaiser", 120},
        {WINDOW_REQUEST_KAISER, 137.5, WINDOW_ID_KAISER, "Kaiser", 137.5},
        {WINDOW_REQUEST_KAISER, 250, WINDOW_ID_KAISER, "Kaiser", 250},
    };
    for (const selection_case& c : cases) {
        // A fresh poisoned struct for each case keeps values written by an earlier selection from
        // passing as this one's.
        outputs o = poisoned();
        std::string err;
        EXPECT_EQ(select(&o, c.request, c.level, &err), c.id) << c.request << " " << c.level;
        EXPECT_EQ(err, "");
        EXPECT_STREQ(o.name, c.name);
        EXPECT_EQ(o.psll, c.psll);
        // Row ids are 0 and up, so the sign decides whether the expected figures come from the
        // catalogue or from the Kaiser fits.
        if (c.id >= 0) {
            const window_entry* e = window_row(c.id);
            // Alpha belongs to Kaiser alone; a row must set it to 0 rather than leave the old
            // value, here -77.
            EXPECT_EQ(o.alpha, 0.0);
            EXPECT_EQ(o.rov, e->rov);
            EXPECT_EQ(o.nenbw, e->nenbw);
            EXPECT_EQ(o.w3db, e->w3db);
            EXPECT_EQ(o.flatness, e->flatness);
        } else {
            // The figures must equal the fits bit for bit, which holds only if set_window derives
            // alpha from the level and passes that same unrounded alpha to the other four.
            const double a = kaiser_alpha(c.level);
            EXPECT_EQ(o.alpha, a);
            EXPECT_EQ(o.rov, kaiser_rov(a));
            EXPECT_EQ(o.nenbw, kaiser_nenbw(a));
            EXPECT_EQ(o.w3db, kaiser_w3db(a));
            EXPECT_EQ(o.flatness, kaiser_flatness(a));
        }
    }
}

// One refused request, the cause that set_window_cause must name for it and the exact text for
// that cause.
struct failure_case {
    int request;
    double level;
    int cause;
    const char* message;
};

TEST(SetWindow, FailuresLeaveOutputsUntouched)
{
    // The words the window module has always used for each cause.
    const char* number = "### set_window: illegal window number requested.";
    // The two blanks after the colon belong to the message in this text and the next two, and
    // EXPECT_STREQ compares every character.
    const char* type = "### set_window:  illegal window type";
    const char* flattop = "### set_window:  no matching flat-top window found.";
    const char* range = "### set_window:  Kaiser window requested PSLL outside range 25..250";
    const int row = SET_WINDOW_ROW_TOO_LARGE;
    const int bad_type = SET_WINDOW_BAD_TYPE;
    const int no_flattop = SET_WINDOW_NO_FLATTOP;
    const int kaiser = SET_WINDOW_KAISER_RANGE;
    // The cases sit just outside each limit: 31 follows the last row, 30; 248.4 equals the highest
    // flat-top level and so is not exceeded; and the Kaiser levels are the nearest doubles below
    // 25 and above 250. NaN is neither below 25 nor above 250, so a check made only of those two
    // comparisons would let it through.
    const failure_case cases[] = {
        {31, 0, row, number},
        {1000000, 0, row, number},
        {std::numeric_limits<int>::max(), 0, row, number},
        {-3, 0, bad_type, type},
        {-10, 0, bad_type, type},
        {std::numeric_limits<int>::min(), 0, bad_type, type},
        {WINDOW_REQUEST_FLATTOP, 248.4, no_flattop, flattop},
        {WINDOW_REQUEST_FLATTOP, 1e300, no_flattop, flattop},
        {WINDOW_REQUEST_FLATTOP, not_a_number, no_flattop, flattop},
        {WINDOW_REQUEST_KAISER, std::nextafter(25.0, 0.0), kaiser, range},
        {WINDOW_REQUEST_KAISER, std::nextafter(250.0, 300.0), kaiser, range},
        {WINDOW_REQUEST_KAISER, 300, kaiser, range},
        {WINDOW_REQUEST_KAISER, -std::numeric_limits<double>::infinity(), kaiser, range},
        {WINDOW_REQUEST_KAISER, not_a_number, kaiser, range},
    };
    // Refused without a word on either stream: the cause is the caller's to
    // report, and its text is what the selection used to print.
    for (const failure_case& c : cases) {
        outputs o = poisoned();
        // The copy is taken before the call, so the memcmp below catches a change to any byte,
        // including a name or figure written before the refusal was decided.
        const outputs before = o;
        std::string printed;
        EXPECT_EQ(select(&o, c.request, c.level, &printed), SET_WINDOW_FAILED) << c.request;
        EXPECT_EQ(printed, "") << c.request << " " << c.level;
        EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0) << c.request;
        // set_window returns the same code for every refusal, so the cause is worked out again
        // from the same request and level.
        const int cause = set_window_cause(c.request, c.level);
        EXPECT_EQ(cause, c.cause) << c.request << " " << c.level;
        EXPECT_STREQ(set_window_text(cause), c.message) << c.request << " " << c.level;
    }
    // A level of 120 suits all four requests: the rows ignore it, the flat-top search finds row
    // 26, and it lies within Kaiser's 25 to 250.
    for (int request : {0, 30, WINDOW_REQUEST_FLATTOP, WINDOW_REQUEST_KAISER})
        EXPECT_EQ(set_window_cause(request, 120), SET_WINDOW_OK) << request;
    EXPECT_STREQ(set_window_text(SET_WINDOW_OK), "");
    // A number that is no cause still gets a message, never a stray pointer.
    for (int cause : {-1, SET_WINDOW_KAISER_RANGE + 1, std::numeric_limits<int>::min()})
        EXPECT_STREQ(set_window_text(cause), "### set_window: failed.") << cause;
}

TEST(Makewin, RectangularOfAnyLength)
{
    for (int n : {1, 2, 3, 7, 64, 1001}) {
        int id = 0;
        window_record rec = record_for(0, 0, n, &id);
        ASSERT_EQ(makewin(&rec, 0, id), 0);
        for (int j = 0; j < n; ++j)
            ASSERT_EQ(rec.win[j], 1.0) << n << " " << j;
        // Exact equality is justified because a sum of ones this small has no rounding. The noise
        // bandwidth is then n * n / (n * n), exactly 1.
        EXPECT_EQ(rec.ws, n);
        EXPECT_EQ(rec.ws2, n);
        EXPECT_EQ(rec.nenbw, 1.0);
        std::free(rec.win);
    }
}

TEST(Makewin, HanningOfEight)
{
    int id = 0;
    window_record rec = record_for(3, 0, 8, &id);
    ASSERT_EQ(makewin(&rec, 0, id), 0);
    EXPECT_EQ(rec.win[0], 0.0);
    EXPECT_EQ(rec.win[4], 1.0);
    // The eight samples are 0, 0.146, 0.5, 0.854, 1, 0.854, 0.5 and 0.146, which sum to 4, and
    // their squares to 3. That gives a bandwidth of 8 * 3 / 4^2 = 1.5, within rounding.
    EXPECT_NEAR(rec.ws, 4, 1e-15);
    EXPECT_NEAR(rec.ws2, 3, 1e-15);
    EXPECT_NEAR(rec.nenbw, 1.5, 1e-15);
    // Only nenbw changes among the descriptive fields.
    EXPECT_STREQ(rec.name, "Hanning");
    EXPECT_EQ(rec.psll, 31.5);
    EXPECT_EQ(rec.w3db, 1.4382);
    std::free(rec.win);
}

TEST(Makewin, SumsInIndexOrderAndMeasuredNenbw)
{
    // The sums are plain double sums in index order: first pass 0..N/2, then
    // the rest; in half mode 1..N/2-1 a second time.
    const int requests[] = {2, 3, 19, 30, WINDOW_REQUEST_KAISER};
    for (int request : requests) {
        for (int n : {1, 2, 5, 8, 777, 4096, 5000}) {
            for (int half : {0, 1}) {
                // Half mode accepts even lengths only; the refusal of odd ones is tested with the
                // other failures.
                if (half && n % 2)
                    continue;
                int id = 0;
                // The level of 200 matters only to Kaiser, where it lies within the accepted
                // range; the row requests ignore it.
                window_record rec = record_for(request, 200, n, &id);
                ASSERT_EQ(makewin(&rec, half, id), 0);
                const int h = n / 2;
                // Floating-point addition depends on its order, so the exact comparisons below
                // hold only while makewin adds in the same sequence as these loops. A change that
                // splits or regroups its sums would fail here even if the samples stayed the same.
                double ws = 0, ws2 = 0;
                for (int j = 0; j <= h; ++j) {
                    ws += rec.win[j];
                    ws2 += rec.win[j] * rec.win[j];
                }
                if (!half) {
                    for (int j = h + 1; j < n; ++j) {
                        ws += rec.win[j];
                        ws2 += rec.win[j] * rec.win[j];
                    }
                } else {
                    // Stands in for the mirrored upper samples. For n = 8, h is 4: the first pass
                    // adds 0..4 and this one adds 1..3 again for 7..5, making eight terms. Samples
                    // 0 and h have no mirror partner and count once.
                    for (int j = 1; j < h; ++j) {
                        ws += rec.win[j];
                        ws2 += rec.win[j] * rec.win[j];
                    }
                    // The vector still has n elements in half mode, and those above the middle
                    // must read as zero.
                    for (int j = h + 1; j < n; ++j)
                        ASSERT_EQ(rec.win[j], 0.0);
                }
                EXPECT_EQ(rec.ws, ws) << request << " " << n << " " << half;
                EXPECT_EQ(rec.ws2, ws2) << request << " " << n << " " << half;
                const double nenbw = static_cast<double>(n) * ws2 / (ws * ws);
                // A window whose only sample is 0 gives 0 / 0. NaN is not equal to itself, so
                // EXPECT_EQ could not confirm it.
                if (std::isnan(nenbw))
                    EXPECT_TRUE(std::isnan(rec.nenbw));  // length 1 of a window 0 at z = 0
                else
                    EXPECT_EQ(rec.nenbw, nenbw);
                std::free(rec.win);
            }
        }
    }
}

TEST(Makewin, HalfModeMatchesTheFullWindowsSums)
{
    for (int request : {3, 23, 30, WINDOW_REQUEST_KAISER}) {
        int id = 0;
        window_record full = record_for(request, 150, 1024, &id);
        window_record half = record_for(request, 150, 1024, &id);
        ASSERT_EQ(makewin(&full, 0, id), 0);
        ASSERT_EQ(makewin(&half, 1, id), 0);
        // The lower half including the middle sample must be identical in both modes, so the mode
        // may change which samples are written but not their values.
        for (int j = 0; j <= 512; ++j)
            ASSERT_EQ(half.win[j], full.win[j]) << j;
        // The sums are compared with a tolerance because half mode adds the samples in another
        // order, and adds the lower ones in place of the upper ones, so the last bits may differ.
        EXPECT_NEAR(half.ws, full.ws, 1e-12 * full.ws);
        EXPECT_NEAR(half.ws2, full.ws2, 1e-12 * full.ws2);
        EXPECT_NEAR(half.nenbw, full.nenbw, 1e-12);
        std::free(full.win);
        std::free(half.win);
    }
}

TEST(Makewin, KaiserEndpointsAndCentre)
{
    for (double level : {25.0, 120.0, 250.0}) {
        int id = 0;
        window_record rec = record_for(WINDOW_REQUEST_KAISER, level, 256, &id);
        ASSERT_EQ(id, WINDOW_ID_KAISER);
        ASSERT_EQ(makewin(&rec, 0, id), 0);
        // At index 0 the numerator is I0(0) = 1, so the sample is the reciprocal of the
        // normalising value. Exact equality needs alpha multiplied by this same double for pi.
        EXPECT_EQ(rec.win[0], 1 / bessel_i0(rec.alpha * 3.141592653589793)) << level;
        // At the centre, 128 of 256, the numerator has the same argument as the normalising value,
        // so the quotient is exactly 1.
        EXPECT_EQ(rec.win[128], 1.0) << level;
        // The fitted nenbw is close to the measured one.
        EXPECT_NEAR(rec.nenbw, kaiser_nenbw(rec.alpha), 0.02) << level;
        std::free(rec.win);
    }
}

TEST(Makewin, LengthOneHanningHasNanNenbw)
{
    int id = 0;
    window_record rec = record_for(3, 0, 1, &id);
    // The call succeeds although the bandwidth is undefined: the only sample is 0, both sums are
    // 0, and 1 * 0 / 0^2 gives NaN. Callers have to expect this from a return value of 0.
    ASSERT_EQ(makewin(&rec, 0, id), 0);
    EXPECT_EQ(rec.win[0], 0.0);
    EXPECT_EQ(rec.ws, 0.0);
    EXPECT_TRUE(std::isnan(rec.nenbw));
    std::free(rec.win);
}

TEST(Makewin, PreallocatedVectorIsUsedSilently)
{
    // One element longer than the window, so the ninth can show a write past the end.
    double buf[9];
    for (double& v : buf)
        v = -5;
    int id = 0;
    window_record rec = record_for(3, 0, 8, &id);
    // Set after record_for, which clears win. The buffer is on the stack, so this test must not
    // free it.
    rec.win = buf;
    CaptureStdout();
    CaptureStderr();
    const int r = makewin(&rec, 0, id);
    // The captures are read before the checks run, because GoogleTest prints failures to stdout
    // and they would otherwise be swallowed.
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(rec.win, buf);
    EXPECT_EQ(buf[0], 0.0);
    EXPECT_EQ(buf[4], 1.0);
    EXPECT_EQ(buf[8], -5.0);  // nothing past the length
}

// Into the caller's vector without the notice: the samples and figures of
// makewin itself, for a catalogue row, a flat-top search and Kaiser; and
// makewin's refusals.
TEST(MakewinInto, MakewinsResultsWithoutTheNotice)
{
    const struct {
        int request;
        double level;
        int n;
    } cases[] = {{3, 0, 1000}, {WINDOW_REQUEST_FLATTOP, 0, 777}, {WINDOW_REQUEST_KAISER, 120, 64}, {0, 0, 1}};
    for (const auto& c : cases) {
        int id = 0;
        window_record ref = record_for(c.request, c.level, c.n, &id);
        // The reference vector is allocated by makewin, so it is freed at the end of each pass,
        // while buf belongs to the std::vector.
        ASSERT_EQ(makewin(&ref, 0, id), 0);
        window_record rec = record_for(c.request, c.level, c.n, &id);
        std::vector<double> buf(static_cast<size_t>(c.n) + 1, -5.0);
        rec.win = buf.data();
        CaptureStdout();
        const int r = makewin_into(&rec, id);
        EXPECT_EQ(GetCapturedStdout(), "") << c.request;
        EXPECT_EQ(r, 0);
        for (int j = 0; j < c.n; ++j)
            ASSERT_EQ(buf[static_cast<size_t>(j)], ref.win[j]) << c.request << " j=" << j;
        EXPECT_EQ(buf[static_cast<size_t>(c.n)], -5.0);
        EXPECT_EQ(rec.ws, ref.ws);
        EXPECT_EQ(rec.ws2, ref.ws2);
        // Two NaN figures count as agreement, which a plain equality would reject.
        EXPECT_TRUE(rec.nenbw == ref.nenbw || (std::isnan(rec.nenbw) && std::isnan(ref.nenbw)));
        std::free(ref.win);
    }
    double one[4] = {0, 0, 0, 0};
    // A null vector is refused under the length cause even though the length is 4, since this
    // function does not allocate as makewin does. The other cases pass a real buffer and so reach
    // the checks on length and id.
    const struct {
        int n, id;
        double* win;
        int cause;
        const char* err;
    } refusals[] = {
        {4, 3, nullptr, MAKEWIN_SHORT, "### makewin: window length must be at least 1.\n"},
        {0, 3, one, MAKEWIN_SHORT, "### makewin: window length must be at least 1.\n"},
        {4, WINDOW_ID_NONE, one, MAKEWIN_NOT_SELECTED,
         "### makewin: set_window has not been called."},
        {4, SET_WINDOW_FAILED, one, MAKEWIN_BAD_ID, "### makewin: illegal window id."},
    };
    // Refused without a word on either stream: the message is the caller's
    // to give, in the words the window module has always used.
    for (const auto& f : refusals) {
        window_record rec{};
        rec.nfft = f.n;
        rec.win = f.win;
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(makewin_into(&rec, f.id), -1);
        // makewin_into reports every refusal as -1, while the status form tells the causes apart.
        // The same record goes into both calls, so the first refusal must leave it able to give
        // the same answer again.
        EXPECT_EQ(makewin_into_status(&rec, f.id), f.cause);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_STREQ(makewin_text(f.cause), f.err);
    }
}

// One refused call. The preset flag and the allocated flag together tell what win must hold
// afterwards, and so whether the caller has something to free.
struct makewin_failure {
    int n;
    int half;
    int id;
    // True when win points at the test's own buffer on entry, false when it is null.
    bool preset;
    int cause;
    const char* err;
    bool allocated;  // win holds a fresh vector afterwards
};

TEST(Makewin, FailuresWithTheirMessages)
{
    const char* alloc = "### makewin: error allocating window vector.\n";
    const char* length = "### makewin: window length must be at least 1.\n";
    const char* none = "### makewin: set_window has not been called.";
    const char* odd = "### makewin: 'half=YES' can only be used for even NFFT..";
    const char* bad_id = "### makewin: illegal window id.";
    // The table fixes the order of the checks. With a null vector a negative length fails as an
    // allocation, even if the id and half mode are wrong too, as in the -8 case; with a preset
    // vector nothing is allocated, so -4 is reported as too short. An unselected window, an odd
    // half length and a bad id are found only after allocation, so those cases leave a new vector
    // behind.
    const makewin_failure cases[] = {
        {-1, 0, 3, false, MAKEWIN_NO_MEMORY, alloc, false},
        {-2147483647 - 1, 0, 3, false, MAKEWIN_NO_MEMORY, alloc, false},
        {-8, 1, WINDOW_ID_NONE, false, MAKEWIN_NO_MEMORY, alloc, false},
        {0, 0, 3, false, MAKEWIN_SHORT, length, false},
        {0, 1, WINDOW_ID_KAISER, false, MAKEWIN_SHORT, length, false},
        {0, 0, 3, true, MAKEWIN_SHORT, length, false},
        {-4, 0, 3, true, MAKEWIN_SHORT, length, false},
        {16, 0, WINDOW_ID_NONE, false, MAKEWIN_NOT_SELECTED, none, true},
        {16, 0, WINDOW_ID_NONE, true, MAKEWIN_NOT_SELECTED, none, false},
        {15, 1, 3, false, MAKEWIN_ODD_HALF, odd, true},
        {1, 1, WINDOW_ID_KAISER, false, MAKEWIN_ODD_HALF, odd, true},
        {16, 0, SET_WINDOW_FAILED, false, MAKEWIN_BAD_ID, bad_id, true},
        {16, 0, 31, false, MAKEWIN_BAD_ID, bad_id, true},
    };
    for (const makewin_failure& c : cases) {
        // Sixteen elements cover the longest length used with a preset vector.
        double buf[16];
        for (double& v : buf)
            v = -5;
        window_record rec{};
        rec.alpha = kaiser_alpha(100);
        rec.nfft = c.n;
        rec.win = c.preset ? buf : nullptr;
        // Marker values that no calculation here would give, so the checks below can tell that a
        // refused call left the figures alone.
        rec.ws = rec.ws2 = rec.nenbw = 42;
        CaptureStdout();
        CaptureStderr();
        const int r = makewin_status(&rec, c.half, c.id);
        const std::string out = GetCapturedStdout();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(r, c.cause) << c.n << " " << c.id;
        EXPECT_EQ(out, "") << c.n << " " << c.id;
        EXPECT_EQ(err, "") << c.n << " " << c.id;
        EXPECT_STREQ(makewin_text(r), c.err) << c.n << " " << c.id;
        EXPECT_EQ(rec.ws, 42.0);
        EXPECT_EQ(rec.nenbw, 42.0);
        // Checked for every case: a refusal must not write samples into the caller's buffer, even
        // when the length would have fitted.
        for (double v : buf)
            EXPECT_EQ(v, -5.0);
        if (c.preset) {
            EXPECT_EQ(rec.win, buf);
        } else if (c.allocated) {
            // Stops the test before the loop below could read through a null pointer.
            ASSERT_NE(rec.win, nullptr);
            // The new vector is all zeros, since the refusal comes before any sample is written.
            // It still belongs to the caller, who has to free it despite the failure.
            for (int j = 0; j < c.n; ++j)
                EXPECT_EQ(rec.win[j], 0.0);
            std::free(rec.win);
        } else {
            EXPECT_EQ(rec.win, nullptr) << c.n;
        }
    }
}
