// The options of the LPSD estimates, in one table: a row per option with
// its name, kind, default, accepted range or words, identifier and a line
// of help. Every front end (the Octave modules, the Python extension, the
// command line) and the plan check a value through lpsd_option_check, so
// that an option is defaulted and refused one way, in one set of words;
// each front end only names the option in its own spelling (Jdes, jdes,
// --jdes). Words match in any case. Host-free.
#ifndef KOVREL_LPSD_OPTIONS_H
#define KOVREL_LPSD_OPTIONS_H

#include "lpsd/lpsd_status.h"

#include <cstddef>

// The options, in the order the table lists them (and the m-functions and
// the command line's usage present them).
enum lpsd_option {
    LPSD_OPTION_WINDOW,
    LPSD_OPTION_PSLL,
    LPSD_OPTION_JDES,
    LPSD_OPTION_KDES,
    LPSD_OPTION_KMIN,
    LPSD_OPTION_FMIN,
    LPSD_OPTION_FMAX,
    LPSD_OPTION_OLAP,
    LPSD_OPTION_ORDER,
    LPSD_OPTION_AVERAGE,
    LPSD_OPTION_SCALING,
    LPSD_OPTION_STRETCH,
    LPSD_OPTION_STEP,
    LPSD_OPTION_PERCENTILES,
    LPSD_OPTION_LEVEL,
    LPSD_OPTION_GAPS,
    LPSD_OPTION_SCALE,
    LPSD_OPTION_UNIT,
    LPSD_OPTION_CONF,
    LPSD_OPTION_COUNT
};

enum lpsd_option_kind {
    LPSD_KIND_NAME,      // a window name (text); the plan resolves it
    LPSD_KIND_REAL,      // a finite real number
    LPSD_KIND_WHOLE,     // a whole number from lo to hi
    LPSD_KIND_POSITIVE,  // a finite number above 0
    LPSD_KIND_FRACTION,  // a fraction lo <= x < hi, or one of the words
    LPSD_KIND_CHOICE,    // a whole number from lo to hi
    LPSD_KIND_WORD,      // one of the words
    LPSD_KIND_PERCENT,   // a number from lo to hi, both included (each of a list)
    LPSD_KIND_UNIT,      // a unit name (lpsd_unit_valid); default empty
    LPSD_KIND_LEVEL,     // a probability lo < x < hi (both excluded)
};

// Words of scaling, as the table lists them; average's words are listed in
// the order of the drivers' LPSD_AVERAGE_* (mean, median).
constexpr int LPSD_SCALING_DENSITY = 0;
constexpr int LPSD_SCALING_SPECTRUM = 1;
constexpr int LPSD_SCALING_ASD = 2;

// The window the estimates take without one.
#define LPSD_DEFAULT_WINDOW "HFT116D"

// Channels one estimate takes: every front end and driver refuses more.
constexpr int LPSD_MAX_CHANNELS = 4096;

constexpr int LPSD_OPTION_MAX_WORDS = 3;

struct lpsd_option_row {
    const char* name;        // as the m-functions spell it ("Jdes")
    int kind;                // lpsd_option_kind
    bool has_default;        // false: the plan chooses (psll, fmin, fmax)
    double number;           // default of a number
    int word;                // default word (index), -1 for a number
    double lo, hi;           // range of WHOLE, FRACTION (hi excluded), CHOICE
    const char* words[LPSD_OPTION_MAX_WORDS + 1];  // accepted words, null-ended
    const char* value;       // what the value is, for a usage ("J", "X|rov")
    const char* refusal;     // "'%s' must be ...", the name's place %s
    const char* identifier;  // kovrel:lpsd:<name>
    const char* help;        // one line, for the usage and the docstrings
};

// The table, LPSD_OPTION_COUNT rows in lpsd_option order.
const lpsd_option_row* lpsd_option_table();

// Row of an option by name in any case ("jdes", "--jdes" without the
// dashes is the caller's), or -1.
int lpsd_option_find(const char* name);

// What a front end hands over: a number, a text, or anything else (a
// value of the wrong kind: a logical, an array, a complex number, ...).
enum lpsd_value_type { LPSD_VALUE_NUMBER, LPSD_VALUE_TEXT, LPSD_VALUE_OTHER };
struct lpsd_option_value {
    int type;
    double number;
    const char* text;  // zero-terminated; bytes past a NUL the caller cut
};

// The checked value: a number (the option's number, the olap fraction,
// the order) or the index of a word in the row's words. A window name is
// handed on as given (text).
struct lpsd_option_setting {
    bool is_word;
    double number;
    int word;
    const char* text;
};

// Checks value v of option `option`. On a refusal, the message naming the
// option as `spelling` (the row's name for null) into text (room bytes) and
// the row's identifier is the caller's to use.
int lpsd_option_check(int option, const lpsd_option_value* v, const char* spelling,
                      lpsd_option_setting* out, char* text, std::size_t room);

// The default of an option as a setting (false when the plan chooses it).
bool lpsd_option_default(int option, lpsd_option_setting* out);

// The predicates the drivers' own input checks share with the table.
inline bool lpsd_option_valid_olap(double xi) { return xi >= 0.0 && xi < 1.0; }
inline bool lpsd_option_valid_order(int order) { return order >= -1 && order <= 2; }

// Longest unit name, in bytes.
constexpr int LPSD_UNIT_MAX = 64;

// A unit name is printable ASCII without a comma or a double quote (it goes
// into CSV headers and plot labels), at most LPSD_UNIT_MAX bytes. Empty:
// the spectra are of the samples as they are (counts).
bool lpsd_unit_valid(const char* unit);

// Case-insensitive equality of two zero-terminated texts (ASCII letters).
bool lpsd_same_word(const char* a, const char* b);

#endif
