// Argument checks shared by the LPSD gateways (kovrel_lpsd_core,
// kovrel_cpsd_core and kovrel_stream_core), so that they refuse the same
// inputs in the same words and read their options and window structure
// one way.
#ifndef KOVREL_HOST_LPSD_ARGS_H
#define KOVREL_HOST_LPSD_ARGS_H

#include "host/host.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_spectra.h"
#include "windows/window.h"

#include "lpsd/lpsd_progress.h"

#include <chrono>
#include <cstddef>
#include <vector>

// Ends the call with a "### " error naming the first of the nf segment
// lengths L that does not round to a whole segment the engines can index
// (1 .. 2^31 - 1).
void host_check_segment_lengths(const double* L, int nf);

// The same for the streaming driver, whose segments may be up to 2^53
// samples long.
void host_check_long_segment_lengths(const double* L, int nf);

// The gateways name a failing frequency after their argument L, counted
// from 1: the detail of lpsd_status_text for frequency `failed` (0-based,
// -1 when not known) of the segment lengths L, of a driver that takes
// segments of up to `longest` samples.
lpsd_status_detail host_status_at(const double* L, int failed, long long longest);

// Ends the call with the engine's text of status `st` of an in-memory run
// (segments up to 2^31 - 1) failing at frequency `failed` of L.
[[noreturn]] void host_fail_status(int st, const double* L, int failed);

// A run refused its window (st is LPSD_STATUS_BAD_WINDOW): the selection's
// cause on the standard error stream, where the LPSD gateways have always
// shown it before their error. Other statuses: nothing.
void host_say_window_cause(int st, int request, double level);

// The opts structure of the cross-spectral gateways; olap, order and
// average as the options' table defaults them.
struct host_cross_options {
    double olap;
    int order;
    int average;
    int all_pairs = 0;
    bool progress = true;
    // Who the progress line names: the gateway, or the function the user
    // called when opts.progress gives its name instead of true.
    char progress_name[64] = "";
    bool verbose = false;
    // LPSD_SCALING_*: the spectra published at fs (lpsd_spectra_form);
    // -1 (not asked): the results at fs as kovrel_lpsd_core makes them.
    int scaling = -1;
    // LPSD_GAPS_*, and the plan's Kmin below which a frequency that kept
    // fewer segments has no estimate (gaps skip).
    int gaps = 0;
    double kmin = 0.0;
    // The level of the confidence limits (0 < conf < 1) formed beside the
    // published spectra; -1 (not asked): none.
    double conf = -1;
};

// Reads opts (null or 0 x 0 for the defaults): olap, order, average, pairs,
// progress, verbose, scaling, gaps, Kmin, plus the `nextra` field names `extra` that the caller
// reads itself (host_option); any other field is refused, naming them all.
host_cross_options host_read_cross_options(const mxArray* opts, const char* const* extra,
                                           int nextra);

// The plan's segment geometry from opts.n, opts.hop and opts.navg (all
// three or none; nf whole numbers each, in doubles as kovrel_plan_core
// gives them), for the estimator to hold to its rule and use as it is
// (lpsd_stream_input's seg_n, seg_hop, seg_K). All null when opts gives
// none. The arrays are the host's (freed when the call ends).
struct host_geometry {
    const long long* n = nullptr;
    const long long* hop = nullptr;
    const long long* K = nullptr;
};

// The field names host_read_geometry reads, for host_read_cross_options'
// `extra`.
extern const char* const HOST_GEOMETRY_FIELDS[3];

// Reads the geometry; a field that is not a real vector of nf finite whole
// numbers from 0 to 2^53, or one given without the others, ends the call
// with a "### " error naming it.
host_geometry host_read_geometry(const mxArray* opts, int nf);

// Value of option field `name` of opts (null when opts or the field is
// absent or 0 x 0).
const mxArray* host_option(const mxArray* opts, const char* name);

// A real (or logical) scalar option's value; "### opts.<name> must be a
// real scalar" otherwise.
double host_option_scalar(const mxArray* v, const char* name);

// A real double vector argument (any orientation) and its element count.
const double* host_real_vector(const mxArray* a, const char* what, int* count);

// Ends the call naming the first element of v that is NaN or infinite.
void host_check_finite(const double* v, int count, const char* what);

// Window request and level from a window structure, read as
// kovrel_lpsd_core reads it except that the level is used as given, not
// truncated; its name into `name` (WINDOW_STRUCT_NAME_ROOM bytes).
window_request host_read_lpsd_window(const mxArray* win, char* name);

// The progress line and Ctrl-C check of a long run, as an lpsd_poll_fn's
// context (calling thread only). `module` names the line (`o`'s
// progress_name where given); the line is rewritten in place when the
// host's output is a terminal.
struct host_progress {
    const char* module;
    bool show;
    std::chrono::steady_clock::time_point start;
    lpsd_progress_clock clock;
    bool interrupted;
};
host_progress host_progress_for(const char* module, const host_cross_options& o);

// An lpsd_poll_fn: 1 (stop) once Ctrl-C is pending, else prints the
// progress line when lpsd_progress_line says so, `done` the fraction done.
int host_poll_progress(void* context, double done);

// Ends a line left in place, before anything else is printed (the run's
// end, its failure, a warning).
void host_progress_end(host_progress* p);

// The result arrays of a cross-spectral run: nf x 1 columns, and P, Pxx
// (nf x C real for auto powers; nf x C x C complex, with coh, coh_sd, H
// and H_sd, for every pair). The driver writes into them in place.
struct host_cross_arrays {
    int all_pairs;
    int scaling;
    mxArray* n;
    mxArray* hop;
    mxArray* K;
    mxArray* keff;
    mxArray* ws;
    mxArray* ws2;
    mxArray* enbw;
    mxArray* sd;
    mxArray* P;
    mxArray* Pxx;
    mxArray* coh;
    mxArray* coh_sd;
    mxArray* H;
    mxArray* H_sd;
    // With a scaling only: the estimate's sd; ASD (auto spectra) or the sd
    // of |H| (every pair).
    mxArray* sd_est;
    mxArray* ASD;
    mxArray* H_sd_mag;
    // With a scaling and a conf only: the confidence limits at conf
    // (lpsd_limits_form), lo and hi of the spectra and, every pair, of the
    // coherence, |H| and the phase of H.
    double conf;
    mxArray* limits[8];
};

// Creates the arrays for nf frequencies of C channels; scaling as
// host_cross_options.
host_cross_arrays host_make_cross_arrays(int nf, int C, int all_pairs, int scaling,
                                         double conf = -1);

// The driver's output, pointing into the arrays (the driver's S goes into
// P, which host_cross_form then scales).
lpsd_cross_output host_cross_output_of(const host_cross_arrays* a);

// Forms the results of a run of `in` into the arrays: with a scaling the
// published spectra at fs (lpsd_spectra_form), else lpsd_cross_finish's at
// in->fs; calibrated by `cal` (none: null), and then their confidence
// limits, so that the limits are those of the calibrated spectra.
struct host_calibration;
void host_cross_form(const lpsd_cross_input* in, const lpsd_cross_output* out,
                     const host_cross_arrays* a, double fs, const host_calibration* cal);

// The calibration's fields of opts, for host_read_cross_options' `extra`:
// scale (the unit per count, checked by the options' table), response (a
// structure of z, p, k and optionally digital, or of f and R; one, or one
// per channel) and f (the planned frequencies the response is evaluated
// at).
extern const char* const HOST_CALIBRATION_FIELDS[3];

// The gains of the calibration opts gives (none: not active), for nf
// frequencies of C channels in `scaling` (host_cross_options), read and
// checked before the run: a refusal ends the call with the engine's "### "
// text under kovrel:lpsd:scale or kovrel:lpsd:response.
struct host_calibration {
    bool active = false;
    int count = 1;  // responses: 1 for every channel, or one per channel
    std::vector<double> g_re, g_im;
};
host_calibration host_read_calibration(const mxArray* opts, int nf, int scaling, double fs);

// False, with the "### " refusal in msg, when the responses are not one
// or one per channel of the C the run has.
bool host_calibration_fits(const host_calibration* cal, int C, char* msg, std::size_t room);

// Calibrates the published spectra in the arrays (lpsd_calibrate_spectra).
void host_calibrate(const host_calibration* cal, const lpsd_cross_input* in,
                    const host_cross_arrays* a);

// The structure R of kovrel_cpsd_core holding the arrays (taken over) and
// the count of non-finite samples.
mxArray* host_cross_result_struct(const host_cross_arrays* a, long long nonfinite);

#endif
