#include "windows/window.h"

#include "windows/kaiser.h"
#include "windows/window_catalogue.h"
#include "windows/window_generate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

int find_window_by_name(const char* name)
{
    int found = WINDOW_NAME_NOT_FOUND;
    for (int i = 0; i < window_count(); ++i)
        if (std::strcmp(name, window_name(i)) == 0)
            found = i;
    return found;
}

int flattop_row_for_level(double level)
{
    // The flagged rows rise strictly in psll, so the first one above the
    // level is the narrowest that meets it.
    for (int i = 0; i < window_count(); ++i) {
        const window_entry* e = window_row(i);
        if (e->flattop != 0 && e->psll > level)
            return i;
    }
    return WINDOW_ROW_NONE;
}

namespace {

// The names a user can ask for: the catalogue's, then the two that take a
// level.
constexpr int level_names = 2;
const char* const level_name[level_names] = {"Kaiser", "Flattop"};

const char* askable_name(int i)
{
    return i < window_count() ? window_name(i) : level_name[i - window_count()];
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits (insert, delete, replace; case ignored) between a and the name b
// of at most 15 characters; stops counting at `cap`. Names longer than
// b by more than cap are never near, so only their first characters matter.
int edit_distance(const char* a, const char* b, int cap)
{
    const int lb = static_cast<int>(std::strlen(b));
    int la = 0;
    while (a[la] != '\0' && la <= lb + cap)
        ++la;
    if (la > lb + cap)
        return cap + 1;
    int row[24];
    for (int j = 0; j <= lb; ++j)
        row[j] = j;
    for (int i = 1; i <= la; ++i) {
        int diag = row[0];
        row[0] = i;
        for (int j = 1; j <= lb; ++j) {
            const int up = row[j];
            const int change = diag + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            int best = up + 1 < row[j - 1] + 1 ? up + 1 : row[j - 1] + 1;
            row[j] = change < best ? change : best;
            diag = up;
        }
    }
    return row[lb] < cap + 1 ? row[lb] : cap + 1;
}

}  // namespace

const char* window_name_suggestion(const char* name, bool* case_only)
{
    *case_only = false;
    const int count = window_count() + level_names;
    for (int i = 0; i < count; ++i)
        if (edit_distance(name, askable_name(i), 0) == 0) {
            *case_only = true;
            return askable_name(i);
        }
    // Near: at most two edits, and fewer than half the name's length, so
    // that a short name is not "near" everything of its size.
    const char* best = nullptr;
    int best_d = 3;
    for (int i = 0; i < count; ++i) {
        const char* c = askable_name(i);
        const int d = edit_distance(name, c, 2);
        if (d < best_d && 2 * d < static_cast<int>(std::strlen(c))) {
            best = c;
            best_d = d;
        }
    }
    return best;
}

bool window_name_takes_level(const char* name)
{
    return std::strcmp(name, "Kaiser") == 0 || std::strcmp(name, "Flattop") == 0;
}

window_request window_request_for_name(const char* name, double level)
{
    if (std::strcmp(name, "Kaiser") == 0)
        return {WINDOW_NAME_KAISER, WINDOW_REQUEST_KAISER, level};
    if (std::strcmp(name, "Flattop") == 0)
        return {WINDOW_NAME_FLATTOP, WINDOW_REQUEST_FLATTOP, level};
    const int row = find_window_by_name(name);
    if (row == WINDOW_NAME_NOT_FOUND)
        return {WINDOW_NAME_UNKNOWN, WINDOW_REQUEST_FLATTOP, level};
    return {WINDOW_NAME_CATALOGUE, row, level};
}

namespace {

constexpr double pi = 3.141592653589793;

// Kaiser requests outside this side-lobe range lie beyond the fits.
constexpr double kaiser_psll_min = 25;
constexpr double kaiser_psll_max = 250;

// Names are at most 15 characters; the record's buffer holds 24.
void copy_name(char* dst, const char* src)
{
    std::memcpy(dst, src, std::strlen(src) + 1);
}

int fill_from_row(int row, double* alpha, char* name, double* psll, double* rov,
                  double* nenbw, double* w3db, double* flatness)
{
    const window_entry* e = window_row(row);
    copy_name(name, e->name);
    *alpha = 0;
    *psll = e->psll;
    *rov = e->rov;
    *nenbw = e->nenbw;
    *w3db = e->w3db;
    *flatness = e->flatness;
    return row;
}

}  // namespace

int set_window_cause(int request, double level)
{
    if (request >= window_count())
        return SET_WINDOW_ROW_TOO_LARGE;
    if (request >= 0)
        return SET_WINDOW_OK;
    if (request == WINDOW_REQUEST_FLATTOP)
        return flattop_row_for_level(level) == WINDOW_ROW_NONE ? SET_WINDOW_NO_FLATTOP
                                                               : SET_WINDOW_OK;
    if (request == WINDOW_REQUEST_KAISER)
        // Written so that a NaN level fails too: no window from a NaN alpha.
        return level >= kaiser_psll_min && level <= kaiser_psll_max ? SET_WINDOW_OK
                                                                    : SET_WINDOW_KAISER_RANGE;
    return SET_WINDOW_BAD_TYPE;
}

namespace {

// The message of each failing cause, in the order of set_window_cause.
const char* const set_window_messages[] = {
    "",
    "### set_window: illegal window number requested.",
    "### set_window:  illegal window type",
    "### set_window:  no matching flat-top window found.",
    "### set_window:  Kaiser window requested PSLL outside range 25..250",
};
static_assert(sizeof set_window_messages / sizeof set_window_messages[0] ==
                  SET_WINDOW_KAISER_RANGE + 1,
              "one message per cause");

}  // namespace

const char* set_window_text(int cause)
{
    if (cause < SET_WINDOW_OK || cause > SET_WINDOW_KAISER_RANGE)
        return "### set_window: failed.";
    return set_window_messages[cause];
}

int set_window(double* alpha, int request, double level, char* name, double* psll,
               double* rov, double* nenbw, double* w3db, double* flatness)
{
    const int cause = set_window_cause(request, level);
    if (cause != SET_WINDOW_OK)
        return SET_WINDOW_FAILED;
    if (request >= 0)
        return fill_from_row(request, alpha, name, psll, rov, nenbw, w3db, flatness);
    if (request == WINDOW_REQUEST_FLATTOP)
        return fill_from_row(flattop_row_for_level(level), alpha, name, psll, rov, nenbw, w3db,
                             flatness);
    *alpha = kaiser_alpha(level);
    copy_name(name, "Kaiser");
    *psll = level;
    *rov = kaiser_rov(*alpha);
    *nenbw = kaiser_nenbw(*alpha);
    *w3db = kaiser_w3db(*alpha);
    *flatness = kaiser_flatness(*alpha);
    return WINDOW_ID_KAISER;
}

namespace {

// Generates samples [j0, j1) into rec->win and adds them to the sums in
// index order.
void generate_and_sum(const window_record* rec, int id, double kaiser_norm, int j0, int j1,
                      double* ws, double* ws2)
{
    if (id == WINDOW_ID_KAISER)
        generate_kaiser(rec->alpha * pi, kaiser_norm, rec->nfft, j0, j1, rec->win, ws, ws2);
    else
        generate_row(window_row(id), rec->nfft, j0, j1, rec->win, ws, ws2);
}

}  // namespace

namespace {

// makewin from step 2 on: rec->win holds room for rec->nfft >= 1 samples.
int fill_window(window_record* rec, int half, int id)
{
    const int n = rec->nfft;
    if (id == WINDOW_ID_NONE)
        return MAKEWIN_NOT_SELECTED;
    // Ids come from set_window; anything else would index past the catalogue.
    if (id < WINDOW_ID_KAISER || id >= window_count())
        return MAKEWIN_BAD_ID;
    if (half != 0 && n % 2 != 0)
        return MAKEWIN_ODD_HALF;

    const double kaiser_norm = id == WINDOW_ID_KAISER ? bessel_i0(rec->alpha * pi) : 0;
    const int h = n / 2;
    double ws = 0;
    double ws2 = 0;
    // First pass 0..h, then the rest in order. In full mode that is one pass
    // over 0..n-1, taken as one run.
    if (half == 0) {
        generate_and_sum(rec, id, kaiser_norm, 0, n, &ws, &ws2);
    } else {
        generate_and_sum(rec, id, kaiser_norm, 0, h + 1, &ws, &ws2);
        add_run_sums(rec->win, 1, h, &ws, &ws2);
    }
    rec->nenbw = static_cast<double>(n) * ws2 / (ws * ws);
    rec->ws = ws;
    rec->ws2 = ws2;
    return MAKEWIN_OK;
}

}  // namespace

int makewin_status(window_record* rec, int half, int id)
{
    const int n = rec->nfft;
    if (rec->win != nullptr) {
        if (n < 1)
            return MAKEWIN_SHORT;
    } else {
        // A negative length is an allocation that cannot succeed; it never
        // reaches calloc, where it would turn into a huge unsigned size.
        if (n < 0)
            return MAKEWIN_NO_MEMORY;
        // Sample 0 is always computed, so a window needs room for one.
        if (n == 0)
            return MAKEWIN_SHORT;
        rec->win = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
        if (rec->win == nullptr)
            return MAKEWIN_NO_MEMORY;
    }
    return fill_window(rec, half, id);
}

int makewin(window_record* rec, int half, int id)
{
    return makewin_status(rec, half, id) == MAKEWIN_OK ? 0 : -1;
}

int makewin_into_status(window_record* rec, int id)
{
    if (rec->win == nullptr || rec->nfft < 1)
        return MAKEWIN_SHORT;
    return fill_window(rec, 0, id);
}

int makewin_into(window_record* rec, int id)
{
    return makewin_into_status(rec, id) == MAKEWIN_OK ? 0 : -1;
}

const char* makewin_text(int cause)
{
    switch (cause) {
    case MAKEWIN_OK:
        return "";
    case MAKEWIN_NO_MEMORY:
        return "### makewin: error allocating window vector.\n";
    case MAKEWIN_SHORT:
        return "### makewin: window length must be at least 1.\n";
    case MAKEWIN_NOT_SELECTED:
        return "### makewin: set_window has not been called.";
    case MAKEWIN_BAD_ID:
        return "### makewin: illegal window id.";
    case MAKEWIN_ODD_HALF:
        return "### makewin: 'half=YES' can only be used for even NFFT..";
    default:
        return "### makewin: failed.";
    }
}
