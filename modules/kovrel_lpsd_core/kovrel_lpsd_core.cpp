// kovrel_lpsd_core: LPSD power spectrum, spectral density and equivalent
// noise bandwidth of a data series on a list of frequencies, with the window
// taken from a window structure made by kovrel_specwin.
#include "host/host.h"
#include "host/lpsd_args.h"
#include "host/window_struct.h"
#include "lpsd/lpsd_single.h"
#include "system/system_resources.h"
#include "windows/window.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Arguments and results. Argument r is present for the count only.
enum argument { ARG_X, ARG_FS, ARG_F, ARG_R, ARG_M, ARG_L, ARG_WIN, ARG_COUNT };
enum result { RES_P, RES_PXX, RES_ENBW, RES_COUNT };

}  // namespace

[[noreturn]] static void usage()
{
    mexPrintf("kovrel_lpsd_core version %s\n", "1.0");
    mexPrintf("  usage:    function [P, Pxx, enbw] = kovrel_lpsd_core(x, f, r, m, L); \n");
    host_fail("### incorrect usage");
}

// Data pointer of a real double argument that must hold at least `need`
// elements (need < 0: any count).
static const double* real_doubles(const mxArray* a, const char* what, int need)
{
    char msg[160];
    if (!host_is_real_double(a)) {
        std::snprintf(msg, sizeof msg, "### %s must be a real, non-sparse double array", what);
        host_fail(msg);
    }
    const int count = host_numel(a, what);
    if (need >= 0 && count < need) {
        std::snprintf(msg, sizeof msg,
                      "### %s must have at least %d elements (one per frequency); it has %d",
                      what, need, count);
        host_fail(msg);
    }
    return mxGetPr(a);
}

// How often the calling thread asks the host whether the user pressed
// Ctrl-C while the workers run.
constexpr double POLL_SECONDS = 0.1;

// Power spectrum P, spectral density Pxx and equivalent noise bandwidth
// enbw, nf values each, into the caller's arrays: the run over all
// frequencies and the reports to the host.
//   x:       nx data samples
//   m, L:    nf bin numbers and segment lengths (L rounds to 1 .. 2^31-1)
//   fs:      sampling rate (already truncated to an integer)
//   request: window request for set_window; level: its side-lobe level, dB
// Ends the call through the host on an allocation or window failure, or
// when the user interrupts it.
static void lpsd_core(double* enbw, double* P, double* Pxx, const double* x, const double* m,
                      const double* L, int fs, int nx, int nf, int request, double level)
{
    const lpsd_single_input in = {x, nx, m, L, nf, fs, request, level, 0};
    lpsd_single_output out = {P, Pxx, enbw};
    // The workers never call the host: their memory comes from the
    // thread-safe allocator, and only the calling thread polls for Ctrl-C
    // (this module prints no progress line).
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    host_cross_options quiet{};
    quiet.progress = false;
    host_progress poll = host_progress_for("kovrel_lpsd_core", quiet);
    int failed = -1;
    int st = lpsd_single_run(&in, &alloc, host_poll_progress, &poll, POLL_SECONDS, &out, &failed);
    if (st == LPSD_STATUS_OK) {
        mexPrintf("\n");
        return;
    }
    // This module's own words for memory it cannot have: the tables'
    // memory, or a frequency whose window does not fit.
    if (st == LPSD_STATUS_NO_MEMORY)
        host_fail("### error allocating exponent memory");
    if (st == LPSD_STATUS_TOO_LARGE)
        st = LPSD_STATUS_WINDOW_FAILED;
    host_say_window_cause(st, request, level);
    host_fail_status(st, L, failed);
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != ARG_COUNT || nlhs != RES_COUNT)
        usage();

    // Check arguments.
    const double* x = real_doubles(prhs[ARG_X], "x", -1);
    const int nx = host_numel(prhs[ARG_X], "x");
    int fs = 0;
    if (!host_truncate_int32(host_scalar(prhs[ARG_FS], "fs"), &fs))
        host_fail("### fs must be finite and within the signed 32-bit range");
    const int nf = host_numel(prhs[ARG_F], "f");
    const double* m = real_doubles(prhs[ARG_M], "m", nf);
    const double* L = real_doubles(prhs[ARG_L], "L", nf);
    host_check_segment_lengths(L, nf);
    mexPrintf("*** nx = %d, nf = %d\n", nx, nf);

    window_struct_request win;
    read_window_struct(prhs[ARG_WIN], &win);
    mexPrintf("*** window: %s with psll=%f\n", win.name, win.req.level);
    mexPrintf("*** got window type: %d\n", win.req.request);
    if (win.req.kind == WINDOW_NAME_UNKNOWN)
        warn_unknown_window_struct_name(&win);

    // Evaluate. One element at least, so that nf = 0 is no allocation
    // failure on hosts whose allocator returns null for a zero size.
    const size_t room = nf > 0 ? static_cast<size_t>(nf) : 1;
    double* P = static_cast<double*>(mxCalloc(room, sizeof(double)));
    if (!P)
        host_fail("### error allocating S memory");
    double* Pxx = static_cast<double*>(mxCalloc(room, sizeof(double)));
    if (!Pxx)
        host_fail("### error allocating Sxx memory");
    double* enbw = static_cast<double*>(mxCalloc(room, sizeof(double)));
    if (!enbw)
        host_fail("### error allocating enbw memory");

    mexPrintf("*** starting lpsd_core...\n");
    lpsd_core(enbw, P, Pxx, x, m, L, fs, nx, nf, win.req.request, win.req.level);

    // Make results.
    plhs[RES_P] = host_column(P, nf);
    plhs[RES_PXX] = host_column(Pxx, nf);
    plhs[RES_ENBW] = host_column(enbw, nf);
    mxFree(enbw);
    mxFree(P);
    mxFree(Pxx);
}
