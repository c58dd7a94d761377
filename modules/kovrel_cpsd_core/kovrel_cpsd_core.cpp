// kovrel_cpsd_core: LPSD cross spectra of the columns of a data matrix on a
// list of frequencies, with overlap, detrending, mean or median averaging,
// coherence, transfer functions and the error estimates of each frequency.
#include "host/host.h"
#include "host/lpsd_args.h"
#include "host/window_struct.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_stream.h"
#include "lpsd/lpsd_tables.h"
#include "system/system_resources.h"
#include "windows/window.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Arguments (opts is optional) and results.
enum argument { ARG_X, ARG_FS, ARG_M, ARG_L, ARG_WIN, ARG_OPTS, ARG_COUNT };
enum result { RES_R, RES_COUNT };

}  // namespace

constexpr double POLL_SECONDS = 0.1;

[[noreturn]] static void usage()
{
    mexPrintf("usage:  R = kovrel_cpsd_core (X, fs, m, L, win, opts)\n");
    host_fail("### incorrect usage: R = kovrel_cpsd_core (X, fs, m, L, win[, opts])");
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < ARG_OPTS || nrhs > ARG_COUNT || nlhs > RES_COUNT)
        usage();

    // Check arguments.
    const mxArray* X = prhs[ARG_X];
    if (!host_is_real_double(X) || mxGetNumberOfDimensions(X) != 2)
        host_fail("### X must be a real, non-sparse double matrix (samples x channels)");
    long long nx = static_cast<long long>(mxGetM(X));
    long long channels = static_cast<long long>(mxGetN(X));
    if (nx == 1 && channels != 1) {
        nx = channels;  // a row vector is one channel
        channels = 1;
    }
    if (nx > 2147483647LL)
        host_fail("### X has more than 2147483647 samples per channel");
    if (channels < 1 || channels > LPSD_MAX_CHANNELS) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "### X must have 1 to %d channels (columns)",
                      LPSD_MAX_CHANNELS);
        host_fail(msg);
    }
    const double fs = host_scalar(prhs[ARG_FS], "fs");
    if (mxGetNumberOfElements(prhs[ARG_FS]) != 1 || !(fs > 0.0) || !std::isfinite(fs))
        host_fail("### fs must be a positive finite scalar");
    int nf = 0;
    int nL = 0;
    const double* m = host_real_vector(prhs[ARG_M], "m", &nf);
    const double* L = host_real_vector(prhs[ARG_L], "L", &nL);
    if (nL != nf)
        host_fail("### m and L must have the same number of elements (one per frequency)");
    host_check_finite(m, nf, "m");
    host_check_segment_lengths(L, nf);
    char name[WINDOW_STRUCT_NAME_ROOM];
    const window_request window = host_read_lpsd_window(prhs[ARG_WIN], name);
    const int request = window.request;
    const double level = window.level;
    const mxArray* opts = nrhs > ARG_OPTS ? prhs[ARG_OPTS] : nullptr;
    const host_cross_options o = host_read_cross_options(opts, HOST_GEOMETRY_FIELDS, 3);
    const host_geometry geometry = host_read_geometry(opts, nf);
    const int C = static_cast<int>(channels);
    if (o.all_pairs && static_cast<long long>(C) * C * nf > 2147483647LL)
        host_fail("### too many channels for every pair: nf x C x C exceeds 2^31-1 elements");

    const double* x = mxGetPr(X);
    const long long bad = lpsd_count_nonfinite(x, nx * channels);
    if (bad > 0)
        mexWarnMsgIdAndTxt("kovrel:lpsd:nonfinite",
                           "%lld of the %lld samples of X are NaN or Inf: every estimate "
                           "whose segments include them is NaN",
                           bad, nx * channels);
    if (o.verbose)
        mexPrintf("kovrel_cpsd_core: %lld samples x %d channels, %d frequencies, window %s "
                  "(psll %g), olap %g, order %d, %s, %s\n",
                  nx, C, nf, name, level, o.olap, o.order,
                  o.average == LPSD_AVERAGE_MEDIAN ? "median" : "mean",
                  o.all_pairs ? "all pairs" : "auto spectra");

    // Evaluate: the engine writes into the result arrays themselves.
    host_cross_arrays arrays = host_make_cross_arrays(nf, C, o.all_pairs, o.scaling, o.conf);

    lpsd_stream_input in = {};
    in.nx = nx;
    in.channels = C;
    in.m = m;
    in.L = L;
    in.nf = nf;
    in.fs = fs;
    in.request = request;
    in.level = level;
    in.olap = o.olap;
    in.order = o.order;
    in.average = o.average;
    in.all_pairs = o.all_pairs;
    in.threads = 0;
    // The plan's geometry, when given, is held to the rule and run as it is.
    in.seg_n = geometry.n;
    in.seg_hop = geometry.hop;
    in.seg_K = geometry.K;
    lpsd_cross_output out = host_cross_output_of(&arrays);
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    host_progress progress = {"kovrel_cpsd_core", o.progress, std::chrono::steady_clock::now(),
                              0.0, false};
    int failed = -1;
    int st = LPSD_STATUS_OK;
    {
        // Freed before a failure leaves through the host.
        std::vector<const double*> columns(static_cast<std::size_t>(C));
        for (int c = 0; c < C; ++c)
            columns[c] = x + static_cast<long long>(c) * nx;
        st = lpsd_stream_whole(&in, columns.data(), &alloc, host_poll_progress, &progress,
                               POLL_SECONDS, &out, &failed);
    }
    if (st != LPSD_STATUS_OK) {
        host_say_window_cause(st, request, level);
        host_fail_status(st, L, failed);
    }
    const lpsd_cross_input view = lpsd_stream_view(&in);
    host_cross_form(&view, &out, &arrays, fs);

    // Make results.
    plhs[RES_R] = host_cross_result_struct(&arrays, bad);
}
