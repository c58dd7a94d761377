// The frequency plan of an LPSD spectrum: the window and the half-width of
// its main lobe, the frequency range (with its default ends), and per
// frequency the resolution, segment length, bin number, hop and number of
// averages of the closed form, with or without overlapping segments.
// Host-free: failures come back as status codes with their message as data
// (an identifier and a text), and so do the warnings; the caller prints.
#ifndef KOVREL_LPSD_PLAN_H
#define KOVREL_LPSD_PLAN_H

#include "lpsd/lpsd_status.h"
#include "lpsd/lpsd_window_choice.h"
#include "windows/window.h"

#include <cstddef>

// The plan functions return an lpsd_status; each failure also leaves its
// identifier and text in the record's `error`.

// Samples of the window that the plan measures and reports; the spectra
// generate it again at each segment length.
constexpr int LPSD_PLAN_WINDOW_LENGTH = 256;
// Zero padding of the transform on which the main lobe is measured.
constexpr int LPSD_PLAN_PAD = 32;

// Largest record and largest number of frequencies a plan takes: whole
// numbers stay exact in a double up to 2^53; columns are counted in int.
constexpr double LPSD_PLAN_MAX_N = 9007199254740992.0;
constexpr double LPSD_PLAN_MAX_JDES = 2147483647.0;

// What the caller asks for. The has_* flags tell a default from a value.
struct lpsd_plan_options {
    double N;              // samples, a whole number 1 .. 2^53
    double fs;             // sampling rate, positive and finite
    const char* window;    // window name, any case; "Kaiser", "Flattop"
    bool has_psll;
    double psll;           // level of Kaiser (25..250, truncated) and Flattop
    double Jdes;           // frequencies, a whole number >= 2
    double Kdes;           // desired averages, > 0
    double Kmin;           // least averages, > 0
    bool has_fmin;
    double fmin;           // > 0
    bool has_fmax;
    double fmax;           // > 0
    bool olap_rov;         // overlap: the window's recommended one
    double olap;           // otherwise this fraction, 0 <= olap < 1
};

// Defaults: HFT116D, Jdes 1000, Kdes 100, Kmin 2, no overlap, default range.
lpsd_plan_options lpsd_plan_defaults(double N, double fs);

// A message for the caller to print: identifier (kovrel:lpsd:...) and text.
struct lpsd_plan_message {
    char id[32];
    char text[1024];
};

constexpr int LPSD_PLAN_MAX_WARNINGS = 4;

// The per-frequency columns, Jdes doubles each.
struct lpsd_plan_columns {
    double* f;     // frequencies, fmin * exp(j g / (Jdes - 1)), g = ln(fmax / fmin)
    double* rdes;  // r', resolution of the log spacing, f * expm1(g / (Jdes - 1))
    double* rpp;   // r'', resolution planned
    double* L;     // fs / r'', unrounded segment length
    double* m;     // f / r'', bin number
    double* n;     // floor(L + 0.5), segment length used
    double* r;     // fs / n, resolution obtained
    double* navg;  // K, segments averaged
    double* hop;   // D, samples from one segment's start to the next
};

// The segment geometry of every frequency in whole numbers (n, hop D,
// count K), as lpsd_segment_geometry gives it: what the estimator takes
// (lpsd_stream_input's seg_n, seg_hop, seg_K). The plan's n, hop and navg
// columns hold these exactly (whole numbers up to 2^53, the longest
// segment), so the plan keeps no second copy; lpsd_plan_geometry writes
// them out for a caller that hands the plan to the estimator.
struct lpsd_plan_segments {
    long long* n;
    long long* hop;
    long long* K;
};

// Allocator for the columns, shaped like calloc and free.
using lpsd_plan_calloc_fn = void* (*)(std::size_t count, std::size_t size);
using lpsd_plan_free_fn = void (*)(void* block);

struct lpsd_plan_record {
    // The window: the record as set_window and makewin left it for
    // LPSD_PLAN_WINDOW_LENGTH samples (win null), its samples, and the
    // request that selects it again.
    window_record window;
    double window_samples[LPSD_PLAN_WINDOW_LENGTH];
    int window_request;
    double window_level;
    lpsd_window_choice window_choice;  // the selection itself, for the estimator
    double mainlobe;       // B, bins from the centre to the first null

    double N, fs;
    double fmin, fmax;
    double Jdes, Kdes, Kmin;
    double olap;           // xi, resolved
    double ravg, rmin;     // fs/N (1 + (1 - xi)(K - 1)) for Kdes and Kmin
    bool default_lo, default_hi;  // which end the plan chose
    bool narrowed;         // the log step narrowed the default range

    int J;                 // rows of the columns
    lpsd_plan_columns col; // from lpsd_plan_make's allocator or lpsd_plan_fill's caller
    lpsd_plan_free_fn put; // releases the columns (lpsd_plan_release)

    int nwarn;
    lpsd_plan_message warning[LPSD_PLAN_MAX_WARNINGS];
    lpsd_plan_message error;
};

// Half-width of a window's main lobe in bins: the first point of the
// amplitude response, on a grid of 1/pad bins, that lies more than 6 dB
// below the peak and below its successor. n/2 when there is none.
//   w: n >= 1 samples; pad >= 1
double lpsd_plan_mainlobe(const double* w, int n, int pad);

// The closed form for frequencies j0 .. j0+count-1 of a plan of J
// frequencies from lo to hi at sampling rate fs: f, rdes, rpp, L, m into
// the given arrays (any of them may be null). ravg and rmin as in the record.
void lpsd_plan_closed(double lo, double hi, int J, double fs, double ravg, double rmin, int j0,
                      int count, double* f, double* rdes, double* rpp, double* L, double* m);

// Fills in the default ends of the range of p (window, N, fs, Jdes, ravg,
// rmin and the user's ends set): the lowest frequency B of its own bins
// above 0 Hz, the highest B/2 of its bins below fs/2. Returns LPSD_STATUS_OK;
// LPSD_STATUS_BAD_RANGE when no such range exists (p->fmin and p->fmax then
// hold the ends where the search stopped); LPSD_STATUS_BAD_VALUE (p->error
// set) when the iteration runs away with a Kdes above N. Where the fixed-point
// iteration the plan has always used converges, its ends are kept bit for
// bit; otherwise (a log step as coarse as the main lobe, or a diverging
// iteration) both margins are solved for by bisection.
int lpsd_plan_range(lpsd_plan_record* p);

// Makes the whole plan: checks the options, selects and measures the
// window, finds the range, and fills the columns from `get` (released by
// lpsd_plan_release with `put`). Returns LPSD_STATUS_OK (warnings, if any, in
// p->warning) or a failure code with p->error set and no columns held.
int lpsd_plan_make(const lpsd_plan_options* o, lpsd_plan_record* p, lpsd_plan_calloc_fn get,
                   lpsd_plan_free_fn put);

// The two steps of lpsd_plan_make for a caller that owns the columns (a
// front end that hands its own arrays over). lpsd_plan_setup does all but
// the columns and leaves p->J, the rows they need; lpsd_plan_fill writes
// the columns `cols` (p->J doubles each, the caller's), checks the
// segments and adds the warnings. Each returns LPSD_STATUS_OK or a failure
// code with p->error set; after a failed fill the record keeps no column.
int lpsd_plan_setup(const lpsd_plan_options* o, lpsd_plan_record* p);
int lpsd_plan_fill(lpsd_plan_record* p, const lpsd_plan_columns* cols);

// The whole-number geometry of every frequency of a plan with columns into
// out's arrays (p->J entries each, the caller's). LPSD_STATUS_OK, or
// LPSD_STATUS_BAD_GEOMETRY (p untouched, out partly written) when a column
// holds no whole count: a plan made here always converts.
int lpsd_plan_geometry(const lpsd_plan_record* p, const lpsd_plan_segments* out);

// Work of running a plan made for `channels` channels, in multiply-adds:
// per frequency K n per channel for the segment sums, LPSD_PLAN_SETUP_COST n
// for its window and tables (none for K = 0 beyond summing the window,
// counted alike), and the lag products of its overlap correlation,
// sum over s < min(K, n / D) of (n - s D). A rough figure of time and
// effort: the plan warns (kovrel:lpsd:cost) when it is far beyond what the
// record supports (see lpsd_plan.cpp), and a front end that knows its
// channel count may say more.
double lpsd_plan_work(const lpsd_plan_record* p, int channels);

// Multiply-adds one window sample and its table entries cost, and the rate
// at which one core runs them (both measured on the default plans and on
// plans of many short frequencies, within a factor of two).
constexpr double LPSD_PLAN_SETUP_COST = 10;
constexpr double LPSD_PLAN_WORK_RATE = 2e9;

// Releases the columns of a plan made by lpsd_plan_make (a no-op when none
// are held, or when the caller owns them).
void lpsd_plan_release(lpsd_plan_record* p);

#endif
