// Window selection and generation on a window_record. Host-free: reports
// through return codes and short messages on the standard streams.
#ifndef KOVREL_WINDOW_H
#define KOVREL_WINDOW_H

// Field names and order match the host window structure.
struct window_record {
    char name[24];     // catalogue name or "Kaiser", zero-terminated
    double alpha;      // Kaiser parameter; 0 otherwise
    double psll;       // peak side-lobe level, dB
    double rov;        // recommended overlap, percent
    double nenbw;      // after makewin: measured on the samples
    double w3db;       // 3 dB bandwidth, bins
    double flatness;   // flatness, dB
    double ws;         // sum of the samples (makewin)
    double ws2;        // sum of the squared samples (makewin)
    int nfft;          // length, set by the caller before makewin
    double* win;       // samples; null until makewin allocates (calloc)
};

// Request codes (second argument of set_window); 0..30 select a row.
constexpr int WINDOW_REQUEST_FLATTOP = -1;
constexpr int WINDOW_REQUEST_KAISER = -2;

// Window ids (result of set_window, third argument of makewin);
// 0..30 are catalogue rows.
constexpr int WINDOW_ID_KAISER = -1;
constexpr int WINDOW_ID_NONE = -2;
constexpr int SET_WINDOW_FAILED = -10;

// True for a set_window result that selected nothing: every failure code
// lies below -9, the ids above it.
constexpr bool window_selection_failed(int id) { return id < SET_WINDOW_FAILED + 1; }

// Result of find_window_by_name for a name that is no catalogue row. It has
// the value of WINDOW_REQUEST_FLATTOP; window_request_for_name makes the
// consequence (an unknown name searches the flat-top rows) explicit.
constexpr int WINDOW_NAME_NOT_FOUND = -1;

// Result of flattop_row_for_level when no flat-top row qualifies.
constexpr int WINDOW_ROW_NONE = -1;

// Index of the catalogue row named exactly `name`, or WINDOW_NAME_NOT_FOUND.
int find_window_by_name(const char* name);

// The flat-top search: the first flagged row whose psll exceeds `level`
// strictly, or WINDOW_ROW_NONE (always for a NaN level).
int flattop_row_for_level(double level);

// What a window name stands for, as both modules read names.
constexpr int WINDOW_NAME_CATALOGUE = 0;  // a catalogue row, matched exactly
constexpr int WINDOW_NAME_KAISER = 1;     // "Kaiser": designed for the level
constexpr int WINDOW_NAME_FLATTOP = 2;    // "Flattop": flat-top search for the level
constexpr int WINDOW_NAME_UNKNOWN = 3;    // anything else: flat-top search for the level

// A name and level turned into the arguments of set_window.
struct window_request {
    int kind;      // WINDOW_NAME_*
    int request;   // request code for set_window
    double level;  // level for set_window
};

// True for the two names that take a side-lobe level: "Kaiser", "Flattop".
bool window_name_takes_level(const char* name);

// The request for window `name` (zero-terminated, matched case-sensitively)
// with side-lobe level `level`: a catalogue row, a Kaiser design, or a
// flat-top search, which is also what an unknown name asks for.
window_request window_request_for_name(const char* name, double level);

// The window name a user most likely meant by `name`, for a name that
// asks for no window itself: a catalogue name, "Kaiser" or "Flattop" that
// equals it but for case (*case_only set), else the one nearest to it
// within a few edits, case ignored (*case_only cleared); null when no name
// is near.
const char* window_name_suggestion(const char* name, bool* case_only);

// Why a selection fails; every cause makes set_window return
// SET_WINDOW_FAILED, and set_window_text gives its message.
enum set_window_cause {
    SET_WINDOW_OK,             // the request selects a window
    SET_WINDOW_ROW_TOO_LARGE,  // a row of 31 or more
    SET_WINDOW_BAD_TYPE,       // a negative request other than the two codes
    SET_WINDOW_NO_FLATTOP,     // no flat-top row above the level
    SET_WINDOW_KAISER_RANGE,   // a Kaiser level outside 25 .. 250 (or NaN)
};

// The cause with which set_window would answer `request` and `level`;
// writes nothing, so a caller can report which one it was.
int set_window_cause(int request, double level);

// The message of a set_window cause in the window module's own words, no
// line end ("" for SET_WINDOW_OK).
const char* set_window_text(int cause);

// Selects a window and fills the descriptive outputs. Returns the window id,
// or SET_WINDOW_FAILED (outputs untouched), printing nothing: the caller
// reports set_window_cause's cause (set_window_text).
//   request: 0..30 row, WINDOW_REQUEST_FLATTOP, WINDOW_REQUEST_KAISER
//   level:   requested peak side-lobe level, dB (flat-top search, Kaiser)
//   name:    room for 24 bytes
int set_window(double* alpha, int request, double level, char* name,
               double* psll, double* rov, double* nenbw, double* w3db,
               double* flatness);

// Why makewin refused; its text is makewin_text's.
enum makewin_cause {
    MAKEWIN_OK = 0,
    MAKEWIN_NO_MEMORY,     // the vector could not be allocated (or a negative length)
    MAKEWIN_SHORT,         // a length below 1
    MAKEWIN_NOT_SELECTED,  // the id of no selection (WINDOW_ID_NONE)
    MAKEWIN_BAD_ID,        // an id that is no window
    MAKEWIN_ODD_HALF,      // half-window mode for an odd length
};

// Generates rec->nfft samples of window `id` into rec->win (allocated with
// calloc when null), sets ws, ws2 and the measured nenbw. half != 0 computes
// only samples 0..N/2 (N even). Returns MAKEWIN_OK or the cause of the
// refusal, printing nothing: the caller reports it (makewin_text).
int makewin_status(window_record* rec, int half, int id);

// makewin_status as 0 (done) or -1 (refused).
int makewin(window_record* rec, int half, int id);

// makewin_status (rec, 0, id) into rec->win, a vector of rec->nfft doubles
// that the caller provides (not null): for a caller that generates straight
// into its result. Refuses a length below 1, id -2 or an id that is no
// window; makewin_into gives 0 or -1.
int makewin_into_status(window_record* rec, int id);
int makewin_into(window_record* rec, int id);

// The message of a makewin cause as the window module reports it ("" for
// MAKEWIN_OK).
const char* makewin_text(int cause);

#endif
