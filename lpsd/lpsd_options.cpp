/*
 * Checks and defaults option values against one constant table. A name is looked up to give a
 * row's index, and the index with a value goes to the check, which branches on the row's kind. It
 * then either fills a setting (a number, a word's index or a text) or writes a refusal and returns
 * a status. The index is used directly as the row's position, so the rows must stay in the order
 * of the enum. A text setting keeps the caller's pointer, so that text must outlive the setting.
 */
#include "lpsd/lpsd_options.h"

#include "lpsd/lpsd_cross.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The largest 32-bit int, so that an accepted whole number converts to int without overflow.
constexpr double whole_most = 2147483647.0;

// Refusals of a number of the wrong size, worded as the m-functions have
// always worded them.
constexpr const char* not_number = "'%s' must be a finite real number";
// Takes two arguments, the name and the number, so it cannot serve as a row's refusal: refuse
// fills in the name alone.
constexpr const char* not_positive = "'%s' must be positive (got %g)";

// A new option needs its row at the same position as its enum value. With too few rows the array
// still compiles and ends in zeroed entries, whose null names lpsd_option_find would pass on to be
// read. A default word of -1 marks a default that is a number, and the bounds stay 0 for kinds
// whose check does not read them.
const lpsd_option_row rows[LPSD_OPTION_COUNT] = {
    {"window", LPSD_KIND_NAME, true, 0, -1, 0, 0, {nullptr}, "NAME",
     "'%s' must be a window name", "kovrel:lpsd:window",
     "window name as in kovrel_specwin (any case), or Kaiser or Flattop with psll; default "
     "HFT116D"},
    {"psll", LPSD_KIND_REAL, false, 0, -1, 0, 0, {nullptr}, "DB", not_number,
     "kovrel:lpsd:psll",
     "peak side-lobe level in dB for Kaiser (25 to 250) and Flattop; default 120"},
    {"Jdes", LPSD_KIND_WHOLE, true, 1000, -1, 2, whole_most, {nullptr}, "J", not_number,
     "kovrel:lpsd:Jdes", "number of frequencies, a whole number of at least 2; default 1000"},
    {"Kdes", LPSD_KIND_POSITIVE, true, 100, -1, 0, 0, {nullptr}, "K", not_number,
     "kovrel:lpsd:Kdes", "desired number of averages, above 0; default 100"},
    {"Kmin", LPSD_KIND_POSITIVE, true, 2, -1, 0, 0, {nullptr}, "K", not_number,
     "kovrel:lpsd:Kmin", "least number of averages, above 0; default 2"},
    {"fmin", LPSD_KIND_POSITIVE, false, 0, -1, 0, 0, {nullptr}, "HZ", not_number,
     "kovrel:lpsd:fmin", "lowest frequency; default: from the window's main lobe"},
    {"fmax", LPSD_KIND_POSITIVE, false, 0, -1, 0, 0, {nullptr}, "HZ", not_number,
     "kovrel:lpsd:fmax", "highest frequency, at most fs/2; default: just below it"},
    {"olap", LPSD_KIND_FRACTION, true, 0, -1, 0, 1, {"rov", nullptr}, "X|rov",
     "'%s' must be a fraction from 0 up to (not including) 1, or 'rov'", "kovrel:lpsd:olap",
     "overlap of the segments, a fraction from 0 up to 1, or rov (the window's recommended "
     "one); default 0"},
    {"order", LPSD_KIND_CHOICE, true, LPSD_DETREND_NONE, -1, LPSD_DETREND_NONE,
     LPSD_DETREND_MAX, {nullptr}, "-1..2",
     "'%s' must be -1 (no detrending), 0 (mean), 1 (line) or 2 (parabola)", "kovrel:lpsd:order",
     "detrending of each segment: -1 none, 0 mean, 1 line, 2 parabola; default -1"},
    {"average", LPSD_KIND_WORD, true, 0, LPSD_AVERAGE_MEAN, 0, 0, {"mean", "median", nullptr},
     "mean|median", "'%s' must be 'mean' or 'median'", "kovrel:lpsd:average",
     "averaging of the segments' powers, mean or median; default mean"},
    {"scaling", LPSD_KIND_WORD, true, 0, LPSD_SCALING_DENSITY, 0, 0,
     {"density", "spectrum", "asd", nullptr}, "KIND",
     "'%s' must be 'density' or 'spectrum' (power), or 'asd' (amplitude spectral density)",
     "kovrel:lpsd:scaling",
     "density (power per Hz), spectrum (power) or asd (amplitude per root Hz, auto "
     "spectra only); default "
     "density"},
    {"stretch", LPSD_KIND_POSITIVE, false, 0, -1, 0, 0, {nullptr}, "SECONDS", not_number,
     "kovrel:lpsd:stretch",
     "spectra over time: the length of each stretch of the record in seconds, each "
     "estimated alone on a plan made for it; default none (one spectrum of the whole record)"},
    {"step", LPSD_KIND_POSITIVE, false, 0, -1, 0, 0, {nullptr}, "SECONDS", not_number,
     "kovrel:lpsd:step",
     "seconds from one stretch's start to the next (below stretch: overlapping); default "
     "the stretch"},
    {"percentiles", LPSD_KIND_PERCENT, false, 0, -1, 0, 100, {nullptr}, "Q,...",
     "'%s' must be percentages from 0 to 100", "kovrel:lpsd:percentiles",
     "percentiles over the stretches of each frequency, from 0 to 100 (linear interpolation, "
     "as numpy.percentile); default 5, 50, 95"},
    {"level", LPSD_KIND_REAL, false, 0, -1, 0, 0, {nullptr}, "VALUE", not_number,
     "kovrel:lpsd:level",
     "a level in the estimate's units: the fraction of stretches above it per frequency; "
     "default none"},
    {"gaps", LPSD_KIND_WORD, true, 0, LPSD_GAPS_PROPAGATE, 0, 0, {"propagate", "skip", nullptr},
     "propagate|skip", "'%s' must be 'propagate' or 'skip'", "kovrel:lpsd:gaps",
     "segments holding a NaN or infinite sample: propagate (into every average) or skip "
     "(left out; K, Keff and sd count the segments kept, NaN below Kmin); default propagate"},
    {"scale", LPSD_KIND_POSITIVE, true, 1, -1, 0, 0, {nullptr}, "X", not_number,
     "kovrel:lpsd:scale",
     "calibration: the unit per count the samples are multiplied by (spectra by its square); "
     "default 1"},
    {"unit", LPSD_KIND_UNIT, true, 0, -1, 0, 0, {nullptr}, "NAME",
     "'%s' must be a unit name: printable ASCII without commas or double quotes, at most 64 "
     "characters",
     "kovrel:lpsd:unit",
     "name of the calibrated unit, carried into results, headers and plot labels; default "
     "none (counts)"},
    {"conf", LPSD_KIND_LEVEL, true, 0.95, -1, 0, 1, {nullptr}, "P",
     "'%s' must be a probability between 0 and 1 (not including either)", "kovrel:lpsd:conf",
     "level of the confidence limits beside each estimate (of the spectra, coherence and "
     "transfer functions), above 0 and below 1; default 0.95"},
};

// The index of the matched word is itself the setting, 'skip' giving 1, so reordering the words or
// the constants alone would silently select the other mode.
static_assert(LPSD_GAPS_PROPAGATE == 0 && LPSD_GAPS_SKIP == 1,
              "gaps' words are listed in the drivers' order");
static_assert(LPSD_AVERAGE_MEAN == 0 && LPSD_AVERAGE_MEDIAN == 1,
              "average's words are listed in the drivers' order");
// The order's row takes its range from these constants while lpsd_option_valid_order spells out -1
// and 2, so a change to one alone would make the two checks disagree.
static_assert(LPSD_DETREND_NONE == -1 && LPSD_DETREND_MAX == 2,
              "lpsd_option_valid_order holds the drivers' range");

// Gives the position of the first matching word, or -1. The search ends at the null entry, which
// is why the array has one slot more than the most words a row may have.
int word_index(const lpsd_option_row& r, const char* text)
{
    for (int k = 0; r.words[k]; ++k)
        if (lpsd_same_word(text, r.words[k]))
            return k;
    return -1;
}

// The text as a refusal shows it: cut, with bytes that do not print as '?'.
void shown_text(const char* text, char* out, std::size_t room)
{
    // Stopping at k + 4 < room keeps space for three dots and the terminator. With a room of 10 a
    // long text stops at k = 6, the dots take 6 to 8 and the terminator 9. With the 80 bytes
    // refuse gives, the limit of 60 acts first: a text of 70 bytes shows 60 and the dots, one of
    // exactly 60 is shown whole.
    std::size_t k = 0;
    for (; text[k] != '\0' && k + 4 < room && k < 60; ++k) {
        // Works byte by byte, so a character of two bytes in UTF-8 shows as two question marks.
        const unsigned char c = static_cast<unsigned char>(text[k]);
        out[k] = c >= 32 && c <= 126 ? static_cast<char>(c) : '?';
    }
    if (text[k] != '\0' && k + 4 <= room)
        for (int d = 0; d < 3; ++d)
            out[k++] = '.';
    out[k] = '\0';
}

// A refusal in the row's words, with what was given after it.
int refuse(const lpsd_option_row& r, const lpsd_option_value* v, const char* name, int status,
           char* text, std::size_t room)
{
    char head[400];
    // The row's wording is the format here, so it must hold exactly one %s and write any literal
    // percent sign doubled.
    std::snprintf(head, sizeof head, r.refusal, name);
    // A value of the wrong kind may have neither a usable number nor a text, so nothing is quoted
    // from it. The comparison with not_number is of pointers: a row must use that constant itself,
    // not a copy of its words, to be refused without the value.
    if (r.refusal == not_number || status == LPSD_STATUS_BAD_KIND) {
        std::snprintf(text, room, "%s", head);
    } else if (v->type == LPSD_VALUE_TEXT) {
        char shown[80];
        shown_text(v->text, shown, sizeof shown);
        std::snprintf(text, room, "%s (got '%s')", head, shown);
    } else {
        // For an olap of 1.5 the message ends in "or 'rov' (got 1.5)".
        std::snprintf(text, room, "%s (got %g)", head, v->number);
    }
    return status;
}

}  // namespace

bool lpsd_unit_valid(const char* unit)
{
    if (!unit)
        return false;
    std::size_t n = 0;
    for (; unit[n] != '\0'; ++n) {
        const unsigned char c = static_cast<unsigned char>(unit[n]);
        // The length is tested on a byte that is present, so 64 bytes pass and a 65th, at n = 64,
        // is refused without reading further. Spaces are allowed.
        if (c < 32 || c > 126 || c == ',' || c == '"' || n >= LPSD_UNIT_MAX)
            return false;
    }
    return true;
}

const lpsd_option_row* lpsd_option_table() { return rows; }

// Folds A to Z by hand, so the result does not depend on the locale. Neither text may be null.
bool lpsd_same_word(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const unsigned char ca = static_cast<unsigned char>(*a);
        const unsigned char cb = static_cast<unsigned char>(*b);
        if ((ca >= 'A' && ca <= 'Z' ? ca + 32 : ca) != (cb >= 'A' && cb <= 'Z' ? cb + 32 : cb))
            return false;
    }
    // Both texts must end together, otherwise "med" would match "median".
    return *a == '\0' && *b == '\0';
}

// The result doubles as the lpsd_option value: "JDES" gives 2, which is LPSD_OPTION_JDES.
int lpsd_option_find(const char* name)
{
    if (!name)
        return -1;
    for (int k = 0; k < LPSD_OPTION_COUNT; ++k)
        if (lpsd_same_word(name, rows[k].name))
            return k;
    return -1;
}

// The option must be a valid index, as the row is read straight away. The setting is filled in
// even when the result is false: the number is then 0 and the word -1.
bool lpsd_option_default(int option, lpsd_option_setting* out)
{
    const lpsd_option_row& r = rows[option];
    *out = lpsd_option_setting{};
    // Zero would name the row's first word, so no word has to be -1.
    out->word = -1;
    if (r.kind == LPSD_KIND_NAME)
        out->text = LPSD_DEFAULT_WINDOW;
    if (r.kind == LPSD_KIND_UNIT)
        out->text = "";
    if (!r.has_default)
        return false;
    // The default word decides, not whether the row has words: olap accepts 'rov' but defaults to
    // the number 0, while gaps defaults to word 0.
    out->is_word = r.word >= 0;
    out->word = r.word;
    out->number = r.number;
    return true;
}

// The setting is cleared before the value is looked at, so after a refused value it holds no part
// of it; for an unknown option or a null value it is left as it was. The message buffer is written
// only on a refusal.
int lpsd_option_check(int option, const lpsd_option_value* v, const char* spelling,
                      lpsd_option_setting* out, char* text, std::size_t room)
{
    if (option < 0 || option >= LPSD_OPTION_COUNT || !v) {
        std::snprintf(text, room, "no such option");
        return LPSD_STATUS_BAD_KIND;
    }
    const lpsd_option_row& r = rows[option];
    const char* name = spelling ? spelling : r.name;
    *out = lpsd_option_setting{};
    out->word = -1;
    // A text value with a null pointer counts as neither text nor number and is refused as the
    // wrong kind, so the pointer is not read.
    const bool is_text = v->type == LPSD_VALUE_TEXT && v->text;
    const bool is_number = v->type == LPSD_VALUE_NUMBER;
    const double x = v->number;
    switch (r.kind) {
    case LPSD_KIND_NAME:
        if (!is_text)
            return refuse(r, v, name, LPSD_STATUS_BAD_KIND, text, room);
        // Only an empty name is refused here; whether the window exists is not checked.
        if (v->text[0] == '\0')
            return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
        out->text = v->text;
        return LPSD_STATUS_OK;
    case LPSD_KIND_UNIT:
        if (!is_text)
            return refuse(r, v, name, LPSD_STATUS_BAD_KIND, text, room);
        if (!lpsd_unit_valid(v->text))
            return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
        out->text = v->text;
        return LPSD_STATUS_OK;
    case LPSD_KIND_REAL:
    case LPSD_KIND_POSITIVE:
    case LPSD_KIND_WHOLE:
        if (!is_number)
            return refuse(r, v, name, LPSD_STATUS_BAD_KIND, text, room);
        // Tested before the ranges, so that NaN and the infinities are told they are not finite
        // rather than too small or too large.
        if (!std::isfinite(x))
            return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
        if (r.kind == LPSD_KIND_POSITIVE && !(x > 0)) {
            std::snprintf(text, room, not_positive, name, x);
            return LPSD_STATUS_BAD_VALUE;
        }
        if (r.kind == LPSD_KIND_WHOLE) {
            const bool whole = x == std::floor(x);
            // The lower bound comes before wholeness, so that the more useful message wins. For
            // Jdes, 1.5 is told "at least 2", 2.5 "a whole number" and 3e9 "at most 2147483647".
            if (x < r.lo || (whole && x > r.hi)) {
                std::snprintf(text, room, "%s must be at %s %.0f (got %g)", name,
                              x < r.lo ? "least" : "most", x < r.lo ? r.lo : r.hi, x);
                return LPSD_STATUS_BAD_VALUE;
            }
            if (!whole) {
                std::snprintf(text, room, "%s must be a whole number (got %g)", name, x);
                return LPSD_STATUS_BAD_VALUE;
            }
        }
        out->number = x;
        return LPSD_STATUS_OK;
    case LPSD_KIND_FRACTION:
        // Text is matched against the words only and not parsed as a number, so "0.5" given as
        // text is refused.
        if (is_text) {
            out->word = word_index(r, v->text);
            if (out->word < 0)
                return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
            out->is_word = true;
            return LPSD_STATUS_OK;
        }
        if (!is_number)
            return refuse(r, v, name, LPSD_STATUS_BAD_KIND, text, room);
        // Written as a negated acceptance so that NaN, which fails every comparison, is refused;
        // testing x < lo or x >= hi would let it through. 0 passes and 1 does not.
        if (!(x >= r.lo && x < r.hi))
            return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
        out->number = x;
        return LPSD_STATUS_OK;
    case LPSD_KIND_PERCENT:
        if (!is_number)
            return refuse(r, v, name, LPSD_STATUS_BAD_KIND, text, room);
        // Both ends are accepted, so 0 and 100 are valid percentiles.
        if (!(x >= r.lo && x <= r.hi))
            return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
        out->number = x;
        return LPSD_STATUS_OK;
    case LPSD_KIND_CHOICE:
        if (!is_number)
            return refuse(r, v, name, LPSD_STATUS_BAD_KIND, text, room);
        // One message covers range and wholeness: 3 is out of range, and -0.5 is in range but its
        // floor is -1.
        if (!(x >= r.lo && x <= r.hi && x == std::floor(x)))
            return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
        out->number = x;
        return LPSD_STATUS_OK;
    case LPSD_KIND_LEVEL:
        if (!is_number)
            return refuse(r, v, name, LPSD_STATUS_BAD_KIND, text, room);
        // Both ends are excluded: a level of exactly 0 or 1 is refused, as is NaN.
        if (!(x > r.lo && x < r.hi))
            return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
        out->number = x;
        return LPSD_STATUS_OK;
    case LPSD_KIND_WORD:
    // A kind without a case of its own is treated as a word, so in a row without words every value
    // is refused.
    default:
        if (!is_text)
            return refuse(r, v, name, LPSD_STATUS_BAD_KIND, text, room);
        out->word = word_index(r, v->text);
        if (out->word < 0)
            return refuse(r, v, name, LPSD_STATUS_BAD_VALUE, text, room);
        out->is_word = true;
        return LPSD_STATUS_OK;
    }
}
