// The window structure: the host's eleven-field structure in which a window
// made by kovrel_specwin travels to the spectral modules, and its conversion
// to and from the window library's records. Every gateway that makes or
// reads a window structure goes through here.
//
// Fields, in this order (the order is part of the format: readers take
// fields by position): name, alpha, psll, rov, nenbw, w3db, flatness, ws,
// ws2, nfft, win.
#ifndef KOVREL_HOST_WINDOW_STRUCT_H
#define KOVREL_HOST_WINDOW_STRUCT_H

#include "host/host.h"
#include "windows/window.h"

// Positions of the fields.
enum window_field {
    WINDOW_FIELD_NAME,
    WINDOW_FIELD_ALPHA,
    WINDOW_FIELD_PSLL,
    WINDOW_FIELD_ROV,
    WINDOW_FIELD_NENBW,
    WINDOW_FIELD_W3DB,
    WINDOW_FIELD_FLATNESS,
    WINDOW_FIELD_WS,
    WINDOW_FIELD_WS2,
    WINDOW_FIELD_NFFT,
    WINDOW_FIELD_WIN,
    WINDOW_FIELD_COUNT
};

// The field names, in field order.
extern const char* const window_field_names[WINDOW_FIELD_COUNT];

// A new 1 x 1 window structure holding *rec (after set_window and makewin)
// with `samples`, a 1 x rec->nfft double row the caller has filled, as its
// `win` field; the structure takes `samples` over.
mxArray* write_window_struct(const window_record* rec, mxArray* samples);

// Room for a window name read from a structure: 99 characters and the
// terminator. A longer name is cut; it can name no window either way.
constexpr int WINDOW_STRUCT_NAME_ROOM = 100;

// What a window structure asks for: its name, and the request that the
// name with the whole-number level asks for.
struct window_struct_request {
    char name[WINDOW_STRUCT_NAME_ROOM];
    window_request req;
};

// Reads `name` (field 1) and `psll` (field 3) of the first element of
// `win`; more than eleven fields are accepted, the other fields are not
// read. The level is psll truncated toward zero. Ends the call with a
// "### " error (after the field-count lines for fewer than eleven fields)
// when `win` is not such a structure.
void read_window_struct(const mxArray* win, window_struct_request* out);

// Identifier of that warning.
constexpr const char* window_struct_warning_unknown_name = "kovrel:windowStruct:unknownWindowName";

// Warns that r->name is not a window name and says which flat-top window
// the search for its level takes instead (or that none qualifies). For an
// r of kind WINDOW_NAME_UNKNOWN.
void warn_unknown_window_struct_name(const window_struct_request* r);

#endif
