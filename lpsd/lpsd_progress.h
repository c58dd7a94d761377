// The progress line of a long run, the same in every front end: when one
// is due and what it says. A front end only writes the text where its host
// shows it (rewritten in place on a terminal, a line at a time elsewhere).
// Host-free.
#ifndef KOVREL_LPSD_PROGRESS_H
#define KOVREL_LPSD_PROGRESS_H

#include <cstddef>

// In place, a line costs nothing to replace and may come often; a line at a
// time, into a log or a captured output, comes seldom, so that an hour's
// run leaves a few dozen lines rather than hundreds.
enum lpsd_progress_mode { LPSD_PROGRESS_LINES = 0, LPSD_PROGRESS_IN_PLACE = 1 };

// The first line once a run has taken AFTER seconds and has at least as
// long again to go, or has taken SURELY seconds whatever it has to go (the
// fraction done can run ahead of the time: frequencies of short segments
// finish faster than their share of the work); then one every
// EVERY_IN_PLACE or EVERY_LINE seconds.
constexpr double LPSD_PROGRESS_AFTER = 2.0;
constexpr double LPSD_PROGRESS_SURELY = 10.0;
constexpr double LPSD_PROGRESS_EVERY_IN_PLACE = 1.0;
constexpr double LPSD_PROGRESS_EVERY_LINE = 30.0;

// The fraction of the work after which the time left is stated: before it,
// a rate taken from the first moments of a run (reading, threads starting)
// misleads by far more than it tells.
constexpr double LPSD_PROGRESS_SURE = 0.02;

struct lpsd_progress_clock {
    int mode = LPSD_PROGRESS_LINES;
    double last = 0.0;  // seconds into the run at the last line, 0 before the first
    int lines = 0;      // lines shown
};

// Whether a line is due `t` seconds into a run that has done the fraction
// `done` of its work (the estimator's work units: each frequency's window
// and tables and its segments' sums); if so, its text into out (room
// bytes, no line end): "<name>: 37 % done after 1 min 5 s, about 1 min 50 s
// to go", and the clock moves on.
bool lpsd_progress_line(lpsd_progress_clock* c, const char* name, double t, double done, char* out,
                        std::size_t room);

// A duration as the line words it: "45 s", "3 min 5 s", "2 h 10 min".
void lpsd_progress_duration(double seconds, char* out, std::size_t room);

#endif
