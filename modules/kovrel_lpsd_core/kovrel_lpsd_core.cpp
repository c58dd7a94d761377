// kovrel_lpsd_core: LPSD power spectrum, spectral density and equivalent
// noise bandwidth of a data series on a list of frequencies, with the window
// taken from a window structure made by kovrel_specwin.
#include "host/host.h"
#include "host/window_struct.h"
#include "lpsd/lpsd_core.h"
#include "lpsd/lpsd_kernel.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Arguments.
constexpr int IN_X = 0;
constexpr int IN_FS = 1;
constexpr int IN_F = 2;
constexpr int IN_M = 4;   // argument 3 (r) is present for the count only
constexpr int IN_L = 5;
constexpr int IN_WIN = 6;
constexpr int IN_COUNT = 7;

// Results.
constexpr int OUT_P = 0;
constexpr int OUT_PXX = 1;
constexpr int OUT_ENBW = 2;
constexpr int OUT_COUNT = 3;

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

// Every segment length must round to a whole segment the core can index.
static void check_lengths(const double* L, int nf)
{
    for (int j = 0; j < nf; ++j) {
        int n = 0;
        if (lpsd_segment_length(L[j], &n))
            continue;
        char msg[160];
        if (std::isfinite(L[j]) && L[j] + 0.5 < 1.0)
            std::snprintf(msg, sizeof msg, "### L(%d) = %g rounds to a segment length below 1",
                          j + 1, L[j]);
        else
            std::snprintf(msg, sizeof msg,
                          "### L(%d) = %g is not a finite segment length within the signed "
                          "32-bit range",
                          j + 1, L[j]);
        host_fail(msg);
    }
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != IN_COUNT || nlhs != OUT_COUNT)
        usage();

    // Check arguments.
    const double* x = real_doubles(prhs[IN_X], "x", -1);
    const int nx = host_numel(prhs[IN_X], "x");
    int fs = 0;
    if (!host_truncate_int32(host_scalar(prhs[IN_FS], "fs"), &fs))
        host_fail("### fs must be finite and within the signed 32-bit range");
    const int nf = host_numel(prhs[IN_F], "f");
    const double* m = real_doubles(prhs[IN_M], "m", nf);
    const double* L = real_doubles(prhs[IN_L], "L", nf);
    check_lengths(L, nf);
    mexPrintf("*** nx = %d, nf = %d\n", nx, nf);

    window_struct_request win;
    read_window_struct(prhs[IN_WIN], &win);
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
    lpsd_core(&enbw, &P, &Pxx, x, m, L, fs, nx, nf, win.req.request, win.req.level);

    // Make results.
    plhs[OUT_P] = host_column(P, nf);
    plhs[OUT_PXX] = host_column(Pxx, nf);
    plhs[OUT_ENBW] = host_column(enbw, nf);
    mxFree(enbw);
    mxFree(P);
    mxFree(Pxx);
}
