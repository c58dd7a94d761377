// The progress line: when it comes in each mode, and what it says, against
// a run whose time and fraction done are given.
#include "lpsd/lpsd_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Poll {
    double t, done;
    const char* line;  // null: no line due
};

void run(int mode, const std::vector<Poll>& polls, const char* what)
{
    lpsd_progress_clock c;
    c.mode = mode;
    for (const Poll& p : polls) {
        char text[200] = "";
        const bool due = lpsd_progress_line(&c, "kovrel_lpsd", p.t, p.done, text, sizeof text);
        EXPECT_EQ(due, p.line != nullptr) << what << " at t " << p.t;
        if (p.line) {
            EXPECT_STREQ(text, p.line) << what << " at t " << p.t;
        }
    }
}

TEST(LpsdProgress, LinesComeAsTheModeAllows)
{
    // Nothing in the first 2 s, nor while the run has less to go than it
    // has taken in its first 10 s; then in place every second, a line at a
    // time every 30 s.
    run(LPSD_PROGRESS_IN_PLACE,
        {{1.0, 0.01, nullptr},
         {2.5, 0.9, nullptr},
         {3.0, 0.1, "kovrel_lpsd: 10 % done after 3 s, about 27 s to go"},
         {3.5, 0.12, nullptr},
         {4.0, 0.133, "kovrel_lpsd: 13 % done after 4 s, about 26 s to go"},
         {4.5, 0.99, nullptr},
         {5.5, 1.0, "kovrel_lpsd: 100 % done after 6 s, about 0 s to go"}},
        "in place");
    run(LPSD_PROGRESS_LINES,
        {{2.0, 0.6, nullptr},
         {9.9, 0.97, nullptr},
         {10.0, 0.97, "kovrel_lpsd: 97 % done after 10 s, about 0 s to go"}},
        "a run that seems almost done");
    run(LPSD_PROGRESS_LINES,
        {{3.0, 0.1, "kovrel_lpsd: 10 % done after 3 s, about 27 s to go"},
         {4.0, 0.133, nullptr},
         {32.9, 0.5, nullptr},
         {33.0, 0.5, "kovrel_lpsd: 50 % done after 33 s, about 33 s to go"},
         {100.0, 0.9, "kovrel_lpsd: 90 % done after 1 min 40 s, about 11 s to go"}},
        "a line at a time");
}

TEST(LpsdProgress, TheTimeLeftWaitsForWorkEnoughToTell)
{
    // A rate from the first per cent of the work is the start's (reading,
    // threads coming up), not the run's: no time left is said before it.
    run(LPSD_PROGRESS_LINES,
        {{5.0, 0.0, nullptr},
         {5.0, 0.001, "kovrel_lpsd: 0 % done after 5 s"},
         {40.0, 0.019, "kovrel_lpsd: 1 % done after 40 s"},
         {80.0, 0.02, "kovrel_lpsd: 2 % done after 1 min 20 s, about 1 h 5 min to go"}},
        "early");
}

TEST(LpsdProgress, DurationsAreWordedForPeople)
{
    const struct {
        double s;
        const char* text;
    } cases[] = {{0, "0 s"},          {0.4, "0 s"},         {59.4, "59 s"},
                 {59.6, "1 min 0 s"}, {185, "3 min 5 s"},   {3599, "59 min 59 s"},
                 {3600, "1 h 0 min"}, {7830, "2 h 10 min"}, {-3, "0 s"},
                 {1e12, "more than 30 years"}};
    for (const auto& c : cases) {
        char text[40];
        lpsd_progress_duration(c.s, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.s;
    }
}

}  // namespace
