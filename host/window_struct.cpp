/*
 * Packs a finished window record into the host's structure, and takes back from such a structure
 * what a request needs: the name and the level. Both directions find fields by position, so the
 * enum order ties them together. The reader hands the name and truncated level to the window
 * library but does not warn about an unknown name itself; a caller that wants the message passes
 * the filled request to warn_unknown_window_struct_name.
 */
#include "host/window_struct.h"

#include "windows/window_catalogue.h"

#include <cstdio>
#include <cstring>

// The order must match the window_field enum, because write_window_struct stores values by those
// positions under these names.
const char* const window_field_names[WINDOW_FIELD_COUNT] = {
    "name", "alpha", "psll", "rov", "nenbw", "w3db", "flatness", "ws", "ws2", "nfft", "win",
};

namespace {

void set_double(mxArray* s, int field, double v)
{
    mxSetFieldByNumber(s, 0, field, mxCreateDoubleScalar(v));
}

}  // namespace

mxArray* write_window_struct(const window_record* rec, mxArray* samples)
{
    const mwSize dims[2] = {1, 1};
    mxArray* s = mxCreateStructArray(2, dims, WINDOW_FIELD_COUNT,
                                     const_cast<const char**>(window_field_names));
    // The copy takes the full array and then forces a terminator, so a record name that fills it
    // completely loses its last character instead of running on.
    char name[sizeof rec->name];
    std::memcpy(name, rec->name, sizeof name);
    name[sizeof name - 1] = '\0';
    mxSetFieldByNumber(s, 0, WINDOW_FIELD_NAME, mxCreateString(name));
    set_double(s, WINDOW_FIELD_ALPHA, rec->alpha);
    set_double(s, WINDOW_FIELD_PSLL, rec->psll);
    set_double(s, WINDOW_FIELD_ROV, rec->rov);
    set_double(s, WINDOW_FIELD_NENBW, rec->nenbw);
    set_double(s, WINDOW_FIELD_W3DB, rec->w3db);
    set_double(s, WINDOW_FIELD_FLATNESS, rec->flatness);
    set_double(s, WINDOW_FIELD_WS, rec->ws);
    set_double(s, WINDOW_FIELD_WS2, rec->ws2);
    set_double(s, WINDOW_FIELD_NFFT, static_cast<double>(rec->nfft));
    // From here the structure owns samples, so the caller must not destroy it separately.
    mxSetFieldByNumber(s, 0, WINDOW_FIELD_WIN, samples);
    return s;
}

void read_window_struct(const mxArray* win, window_struct_request* out)
{
    if (!mxIsStruct(win))
        host_fail("### win must be a window structure (as made by kovrel_specwin)");
    const int nfields = mxGetNumberOfFields(win);
    if (nfields < WINDOW_FIELD_COUNT) {
        mexPrintf("### there is something wrong with the input window structure.\n");
        mexPrintf("### It should have 11 fields; it has %d fields\n", nfields);
        host_fail("### correct the input window structure.");
    }
    // Has to precede the field reads below, which take element 0; later elements of a larger array
    // are ignored.
    if (mxGetNumberOfElements(win) == 0)
        host_fail("### win is an empty structure array; it needs one window structure");
    const mxArray* name_field = mxGetFieldByNumber(win, 0, WINDOW_FIELD_NAME);
    if (!host_has_value(name_field) || !host_is_char(name_field))
        host_fail("### the first field of the window structure (name) must hold the window "
                  "name as a character array");
    const mxArray* level_field = mxGetFieldByNumber(win, 0, WINDOW_FIELD_PSLL);
    if (!host_has_value(level_field) || !host_is_real_double(level_field) ||
        mxGetNumberOfElements(level_field) == 0)
        host_fail("### the third field of the window structure (psll) must be a non-empty "
                  "real double array");
    int whole_level = 0;
    // Just the first element of psll counts. Its fraction is dropped, so 70.9 becomes 70 and -0.5
    // becomes 0.
    if (!host_truncate_int32(mxGetPr(level_field)[0], &whole_level))
        host_fail("### the third field of the window structure (psll) must be finite and "
                  "within the signed 32-bit range");

    // The converted string is released at once: Octave does not reclaim it
    // when the call ends, so keeping it would leak on every call.
    char* converted = mxArrayToString(name_field);
    if (!converted)
        host_fail("### the window name could not be read");
    const size_t length = std::strlen(converted);
    // A 99-character name is kept whole, with its terminator at index 99; one of 100 characters or
    // more keeps its first 99.
    const size_t kept = length < sizeof out->name ? length : sizeof out->name - 1;
    std::memcpy(out->name, converted, kept);
    out->name[kept] = '\0';
    mxFree(converted);

    // A cut name is longer than every window name, so it stays unknown.
    out->req = window_request_for_name(out->name, static_cast<double>(whole_level));
}

void warn_unknown_window_struct_name(const window_struct_request* r)
{
    char msg[WINDOW_STRUCT_NAME_ROOM + 200];
    // Looks the level up again to learn which window to name; WINDOW_ROW_NONE selects the message
    // that nothing qualifies.
    const int row = flattop_row_for_level(r->req.level);
    if (row != WINDOW_ROW_NONE)
        std::snprintf(msg, sizeof msg,
                      "unknown window name '%s': using the flat-top window %s (the first "
                      "with psll above %g) instead",
                      r->name, window_name(row), r->req.level);
    else
        std::snprintf(msg, sizeof msg,
                      "unknown window name '%s': taken as a flat-top search, and no flat-top "
                      "window has psll above %g",
                      r->name, r->req.level);
    host_warn(window_struct_warning_unknown_name, msg);
}
