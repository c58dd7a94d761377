// What every function of the LPSD engine (the options' checks, the plan,
// the in-memory and streaming drivers, the single-channel run) reports, and
// the one text of each status that every front end shows: the Octave
// gateways, the Python extension and the command line only frame it (the
// host's error identifier, exception class or exit status). Host-free.
#ifndef KOVREL_LPSD_STATUS_H
#define KOVREL_LPSD_STATUS_H

#include "lpsd/lpsd_geometry.h"

#include <cstddef>

// Values are distinct across the engine, so that a status passed up
// through several layers keeps its meaning.
enum lpsd_status {
    LPSD_STATUS_OK = 0,              // the call did what it was asked
    LPSD_STATUS_BAD_LENGTH = -1,     // a segment length does not round to one the driver takes
    LPSD_STATUS_WINDOW_FAILED = -2,  // makewin could not make a segment's window
    LPSD_STATUS_NO_MEMORY = -3,      // the allocator gave null
    LPSD_STATUS_BAD_INPUT = -4,      // a count, option, rate or pointer out of the driver's range
    LPSD_STATUS_BAD_WINDOW = -5,     // set_window refused the window request (name or level)
    LPSD_STATUS_INTERRUPTED = -6,    // the caller's poll asked to stop
    LPSD_STATUS_TOO_LARGE = -7,      // a frequency needs more memory than the machine can give now
    LPSD_STATUS_OVERFED = -8,        // a stream was fed more samples than its record has
    LPSD_STATUS_UNDERFED = -9,       // a stream was finished before its record's end
    LPSD_STATUS_CLOSED = -10,        // a stream was fed or finished after it finished or failed
    LPSD_STATUS_BAD_KIND = -11,      // an option's value is not of the option's kind
    LPSD_STATUS_BAD_VALUE = -12,     // an option's value is of its kind but out of its range
    LPSD_STATUS_BAD_RANGE = -13,     // the frequency range is empty or reaches above fs/2
    LPSD_STATUS_DATA_SHORT = -14,    // the record is shorter than a segment the plan needs
    LPSD_STATUS_BAD_GEOMETRY = -15,  // a frequency's n, hop or K handed over disagrees with its L
    LPSD_STATUS_BAD_CHANNELS = -16,  // a multiple-input estimate's inputs or output do not fit
    LPSD_STATUS_FEW_AVERAGES = -17,  // no frequency averages more segments than there are inputs
};

// Every status, for tables that walk them.
constexpr lpsd_status LPSD_STATUSES[] = {
    LPSD_STATUS_OK,          LPSD_STATUS_BAD_LENGTH, LPSD_STATUS_WINDOW_FAILED,
    LPSD_STATUS_NO_MEMORY,   LPSD_STATUS_BAD_INPUT,  LPSD_STATUS_BAD_WINDOW,
    LPSD_STATUS_INTERRUPTED, LPSD_STATUS_TOO_LARGE,  LPSD_STATUS_OVERFED,
    LPSD_STATUS_UNDERFED,    LPSD_STATUS_CLOSED,     LPSD_STATUS_BAD_KIND,
    LPSD_STATUS_BAD_VALUE,   LPSD_STATUS_BAD_RANGE,  LPSD_STATUS_DATA_SHORT,
    LPSD_STATUS_BAD_GEOMETRY, LPSD_STATUS_BAD_CHANNELS, LPSD_STATUS_FEW_AVERAGES,
};

// What a message knows of the failure besides its status; a zero value
// (lpsd_status_detail{} with failed = -1) knows nothing.
struct lpsd_status_detail {
    int failed = -1;        // the frequency at fault (0-based), -1 when none
    double L = 0;           // its segment length as the caller gave it
    double f = -1;          // its frequency in Hz, below 0 when the caller has none
    // How the host names a frequency: "L" names it L(j) after the gateways'
    // argument; null names it "frequency j". `first` is j of the first one
    // (1 in Octave and on the command line, 0 in Python).
    const char* label = nullptr;
    int first = 1;
    bool brackets = false;  // label[j] (Python) rather than label(j)
    long long longest = LPSD_IN_MEMORY_SEGMENT_MAX;  // the longest segment the driver takes
    long long samples = 0;           // the record's samples per channel, 0 unknown
    int channels = 0;                // the record's channels, 0 unknown
};

// The first of nf segment lengths L (unrounded, as a plan's L column) that
// does not round to a length from 1 to `longest` (LPSD_IN_MEMORY_SEGMENT_MAX
// or LPSD_SEGMENT_MAX): its index, with its message in msg naming it as
// `naming` does (label, first, brackets: "L(2)", "L[1]"); -1, msg
// untouched, when every length is one.
long long lpsd_check_segment_lengths(const double* L, long long nf, long long longest,
                                     const lpsd_status_detail* naming, char* msg,
                                     std::size_t room);

// The error identifier a front end gives an estimator's failure (what
// lpsd_status_text words), where the host has identifiers: the options and
// the plan name their own (kovrel:lpsd:plan, ...) with their messages.
constexpr const char* LPSD_ENGINE_ERROR_ID = "kovrel:lpsd:engine";

// The message of `status` into msg (room bytes, always terminated): an
// error's begins with "### "; LPSD_STATUS_OK's does not. The options' check
// and the plan write a message of their own that names the value refused;
// this is the text of their status where no such message is at hand.
void lpsd_status_text(int status, const lpsd_status_detail* d, char* msg, std::size_t room);

#endif
