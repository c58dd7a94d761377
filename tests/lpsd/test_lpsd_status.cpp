// The engine's status codes and their texts: every status its own value and
// its own message, the messages the front ends have always shown for the
// failures the drivers report, and the driver's status reaching them.
#include "lpsd/lpsd_status.h"
#include "lpsd/lpsd_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

std::string text_of(int status, const lpsd_status_detail* d)
{
    char msg[400];
    std::memset(msg, 'x', sizeof msg);
    lpsd_status_text(status, d, msg, sizeof msg);
    EXPECT_NE(std::memchr(msg, '\0', sizeof msg), nullptr) << status;
    return msg;
}

lpsd_status_detail octave_at(int failed, double L)
{
    lpsd_status_detail d;
    d.failed = failed;
    d.L = L;
    d.label = "L";
    return d;
}

// With nothing known, with a frequency named as Octave names it and as
// Python names it: each status has one value, and a text of its own that
// starts with "### " exactly when it is a failure.
TEST(LpsdStatus, EveryStatusHasItsOwnValueAndText)
{
    lpsd_status_detail python;
    python.failed = 2;
    python.L = 400;
    python.first = 0;
    const lpsd_status_detail octave = octave_at(2, 400);
    const lpsd_status_detail none;
    const lpsd_status_detail* details[] = {&none, &octave, &python};
    for (const lpsd_status_detail* d : details) {
        std::set<int> values;
        std::set<std::string> texts;
        for (lpsd_status st : LPSD_STATUSES) {
            EXPECT_TRUE(values.insert(st).second) << "value " << st << " twice";
            const std::string t = text_of(st, d);
            EXPECT_GT(t.size(), 4u) << st;
            EXPECT_EQ(t.compare(0, 4, "### ") == 0, st != LPSD_STATUS_OK) << st << ": " << t;
            EXPECT_TRUE(texts.insert(t).second) << st << " shares its text: " << t;
        }
    }
    // A status from outside the engine is named by its number.
    EXPECT_EQ(text_of(-99, &none), "### the LPSD engine failed (status -99)");
    EXPECT_EQ(text_of(LPSD_STATUS_BAD_LENGTH, nullptr), text_of(LPSD_STATUS_BAD_LENGTH, &none));
}

// The texts the gateways (frequencies named L(j) from 1), Python (frequency
// j from 0) and the command line (frequency j from 1 with its Hz) show.
TEST(LpsdStatus, TheFrontEndsMessagesOfTheDriversFailures)
{
    lpsd_status_detail stream = octave_at(0, 3e9);
    stream.longest = LPSD_STREAM_MAX_N;
    stream.samples = 1000;
    stream.channels = 2;
    lpsd_status_detail whole_record = stream;
    whole_record.failed = -1;
    lpsd_status_detail python;
    python.failed = 4;
    python.L = 1234.4;
    python.first = 0;
    lpsd_status_detail cli = python;
    cli.first = 1;
    cli.f = 12.5;
    lpsd_status_detail too_long_for_memory = octave_at(1, 3e9);
    lpsd_status_detail long_stream = octave_at(1, 3e9);
    long_stream.longest = LPSD_STREAM_MAX_N;
    long_stream.samples = 4000000000LL;
    lpsd_status_detail beyond_2_53 = long_stream;
    beyond_2_53.L = 1e17;
    const struct {
        int status;
        lpsd_status_detail d;
        const char* text;
    } cases[] = {
        {LPSD_STATUS_BAD_LENGTH, octave_at(2, 0.4),
         "### segment length L(3) does not round to 1 .. 2147483647"},
        {LPSD_STATUS_BAD_LENGTH, too_long_for_memory,
         "### segment length L(2) does not round to 1 .. 2147483647"},
        {LPSD_STATUS_BAD_LENGTH, stream,
         "### L(1) (segment length 3000000000) is longer than the record (1000 samples); a "
         "segment longer than 2147483647 samples must fit in it"},
        {LPSD_STATUS_BAD_LENGTH, long_stream,
         "### L(2) (segment length 3000000000) is longer than the engine can take"},
        {LPSD_STATUS_BAD_LENGTH, beyond_2_53,
         "### segment length L(2) does not round to 1 .. 9007199254740992"},
        {LPSD_STATUS_BAD_LENGTH, python,
         "### frequency 4 (segment length 1234) is longer than the engine can take"},
        {LPSD_STATUS_WINDOW_FAILED, octave_at(1, 399.6),
         "### Error creating window. Call to makewin failed for L(2) (segment length 400)."},
        {LPSD_STATUS_WINDOW_FAILED, lpsd_status_detail{},
         "### Error creating window. Call to makewin failed."},
        {LPSD_STATUS_INTERRUPTED, octave_at(1, 400),
         "### interrupted: the call was stopped by the user before it finished"},
        {LPSD_STATUS_BAD_WINDOW, lpsd_status_detail{},
         "### Error creating window. Call to set_window failed."},
        {LPSD_STATUS_NO_MEMORY, octave_at(0, 64),
         "### out of memory for the tables of L(1) (segment length 64)"},
        {LPSD_STATUS_NO_MEMORY, lpsd_status_detail{}, "### out of memory for the run"},
        {LPSD_STATUS_TOO_LARGE, python,
         "### frequency 4 (segment length 1234) needs more memory for its window and tables "
         "than this machine can give now"},
        {LPSD_STATUS_TOO_LARGE, cli,
         "### frequency 5 (12.5 Hz, segment length 1234) needs more memory for its window and "
         "tables than this machine can give now"},
        {LPSD_STATUS_TOO_LARGE, lpsd_status_detail{},
         "### a frequency needs more memory for its window and tables than this machine can "
         "give now"},
        {LPSD_STATUS_BAD_INPUT, whole_record,
         "### the streaming driver cannot take a record of 1000 samples x 2 channels"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.status, &c.d), c.text);
    }
}

// A message cut to the room it has stays a terminated string.
TEST(LpsdStatus, ShortRoomIsCutAndTerminated)
{
    const lpsd_status_detail d = octave_at(0, 3e9);
    for (std::size_t room : {1u, 2u, 5u, 17u}) {
        std::vector<char> msg(room + 8, 'x');
        lpsd_status_text(LPSD_STATUS_TOO_LARGE, &d, msg.data(), room);
        EXPECT_EQ(std::strlen(msg.data()), room - 1) << room;
        EXPECT_EQ(msg[room], 'x') << room;
    }
    lpsd_status_text(LPSD_STATUS_OK, &d, nullptr, 0);
}

void* take(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void give_back(void* p) { std::free(p); }

// The driver's own status and failing frequency, given to the text, make
// the message the stream gateway has always shown for a segment longer
// than the record.
TEST(LpsdStatus, TheStreamsRefusalReachesItsText)
{
    const std::vector<double> m = {10.0, 1.0};
    const std::vector<double> L = {3e9, 100.0};
    lpsd_stream_input in{};
    in.nx = 1000;
    in.channels = 1;
    in.fs = 1;
    in.m = m.data();
    in.L = L.data();
    in.nf = 2;
    in.request = 3;
    in.level = 0;
    in.olap = 0.5;
    in.order = 0;
    const lpsd_allocator heap = {take, give_back};
    lpsd_stream* s = nullptr;
    int failed = -1;
    const int st = lpsd_stream_create(&in, &heap, &s, &failed);
    ASSERT_EQ(st, LPSD_STATUS_BAD_LENGTH);
    ASSERT_EQ(s, nullptr);
    lpsd_status_detail d = octave_at(failed, L[static_cast<std::size_t>(failed)]);
    d.longest = LPSD_STREAM_MAX_N;
    d.samples = in.nx;
    d.channels = in.channels;
    EXPECT_EQ(text_of(st, &d),
              "### L(1) (segment length 3000000000) is longer than the record (1000 samples); a "
              "segment longer than 2147483647 samples must fit in it");
}

// The check of a caller's segment lengths, named as Octave and Python name
// them: the first length at fault, and every length that is one passes.
TEST(LpsdStatus, SegmentLengthsAreCheckedAndNamedAsTheFrontEndsDo)
{
    lpsd_status_detail octave;
    octave.label = "L";
    lpsd_status_detail python = octave;
    python.first = 0;
    python.brackets = true;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> L;
        long long longest;
        const lpsd_status_detail* naming;
        long long failed;
        const char* text;
    } cases[] = {
        {{100, 0.4, 333}, LPSD_IN_MEMORY_SEGMENT_MAX, &octave, 1,
         "### L(2) = 0.4 rounds to a segment length below 1"},
        {{100, 0.4, 333}, LPSD_SEGMENT_MAX, &python, 1,
         "### L[1] = 0.4 rounds to a segment length below 1"},
        {{-5, 200}, LPSD_IN_MEMORY_SEGMENT_MAX, &python, 0,
         "### L[0] = -5 rounds to a segment length below 1"},
        {{100, std::nan("")}, LPSD_IN_MEMORY_SEGMENT_MAX, &octave, 1,
         "### L(2) = nan is not a finite segment length within the signed 32-bit range"},
        {{100, 100, 2147483648.0}, LPSD_IN_MEMORY_SEGMENT_MAX, &octave, 2,
         "### L(3) = 2.14748e+09 is not a finite segment length within the signed 32-bit range"},
        {{100, 100, 2147483648.0}, LPSD_SEGMENT_MAX, &octave, -1, ""},
        {{-inf}, LPSD_SEGMENT_MAX, &python, 0,
         "### L[0] = -inf is not a finite segment length of at most 2^53"},
        {{1, 2e16}, LPSD_SEGMENT_MAX, &octave, 1,
         "### L(2) = 2e+16 is not a finite segment length of at most 2^53"},
        {{0.5, 9007199254740991.0}, LPSD_SEGMENT_MAX, &python, -1, ""},
        {{}, LPSD_SEGMENT_MAX, &python, -1, ""},
    };
    for (const auto& c : cases) {
        char msg[200] = "";
        EXPECT_EQ(lpsd_check_segment_lengths(c.L.data(), static_cast<long long>(c.L.size()),
                                             c.longest, c.naming, msg, sizeof msg),
                  c.failed)
            << c.text;
        EXPECT_STREQ(msg, c.text);
    }
}

}  // namespace
