// kovrel_cpsd_core: LPSD cross spectra of the columns of a data matrix on a
// list of frequencies, with overlap, detrending, mean or median averaging,
// coherence, transfer functions and the error estimates of each frequency.
#include "host/host.h"
#include "host/lpsd_args.h"
#include "host/window_struct.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_stream.h"
#include "lpsd/lpsd_stretch.h"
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
// RES_COUNT is also the largest nlhs mexFunction takes. ARG_OPTS, as the last input, equals the
// number of required ones, so nrhs may be 5 (no opts) or 6.
enum result { RES_R, RES_COUNT };

}  // namespace

// Handed to lpsd_stream_whole together with the progress callback, in seconds.
constexpr double POLL_SECONDS = 0.1;

// Ends in host_fail, so a caller needs no return after it.
[[noreturn]] static void usage()
{
    mexPrintf("usage:  R = kovrel_cpsd_core (X, fs, m, L, win, opts)\n");
    host_fail("### incorrect usage: R = kovrel_cpsd_core (X, fs, m, L, win[, opts])");
}


// ---- spectra over time: the engine's layout of stretches and its
// statistics over them, for the m-functions ----

[[noreturn]] static void fail_id(const char* id, const char* text)
{
    // Larger than the longest text built for it (1400 bytes in stretch_mode) plus the prefix, so
    // no refusal is cut here.
    char msg[1600];
    std::snprintf(msg, sizeof msg, "### %s", text);
    // The text goes in as an argument of "%s", not as the format: a percent sign in it would
    // otherwise be read as a conversion.
    mexErrMsgIdAndTxt(id, "%s", msg);
    // mexErrMsgIdAndTxt does not come back; this call keeps the noreturn promise visible to the
    // compiler.
    host_fail(msg);
}

// Leaves *v untouched on false. NaN and Inf pass, so a caller that needs a finite value tests for
// it itself.
static bool real_scalar_of(const mxArray* a, double* v)
{
    if (!a || !mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1)
        return false;
    *v = mxGetScalar(a);
    return true;
}

// A real double matrix W x count (a column per stretch), as the engine's
// count x W rows.
static const double* stretch_values(const mxArray* a, long long* width, long long* count)
{
    // At least one stretch is required, but zero rows pass and give results with no rows. No copy
    // is made: a column of W values is contiguous in the host's storage, so the same memory reads
    // as count rows of W.
    if (!host_is_real_double(a) || mxGetNumberOfDimensions(a) != 2 || mxGetN(a) < 1)
        fail_id("kovrel:lpsd:data",
                "the values must be a real double matrix, a column per stretch");
    *width = static_cast<long long>(mxGetM(a));
    *count = static_cast<long long>(mxGetN(a));
    return mxGetPr(a);
}

// kovrel_cpsd_core ('stretch_layout', stretch, step, fs, N): the stretches
// of `stretch` seconds every `step` seconds ([]: the stretch) over N
// samples at fs, as struct (stretch, step, count, dropped) in samples;
// kovrel_cpsd_core ('stretch_refusal', stretch, S, why): the refusal of a
// stretch the plan refused; kovrel_cpsd_core ('percentiles', V, q) and
// ('above', V, level): per row of V (W x count) its percentiles at q
// (W x nq) and the fraction of its values above level (W x 1).
static bool stretch_mode(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // False hands the call back to mexFunction, which then treats the arguments as a numeric call;
    // a misspelt mode or a wrong argument count therefore ends in the refusals there.
    if (nrhs < 1 || !mxIsChar(prhs[0]))
        return false;
    char mode[32] = "";
    // Nonzero also when the text does not fit the buffer; the longest mode name has 15 characters,
    // so a longer text cannot be a mode.
    if (mxGetString(prhs[0], mode, sizeof mode) != 0)
        return false;
    double v[4] = {0, 0, 0, 0};
    if (std::strcmp(mode, "stretch_layout") == 0 && nrhs == 5 && nlhs <= 1) {
        // With [] for the step, v[1] stays 0 and has_step alone tells the layout that none was
        // given.
        const bool has_step = !mxIsEmpty(prhs[2]);
        if (!real_scalar_of(prhs[1], &v[0]) || (has_step && !real_scalar_of(prhs[2], &v[1])) ||
            !real_scalar_of(prhs[3], &v[2]) || !real_scalar_of(prhs[4], &v[3]))
            fail_id("kovrel:lpsd:stretch", "stretch, step, fs and N must be real scalars");
        lpsd_stretch_layout lay{};
        char text[400];
        // N is cast only within 0 .. 2^53, where a double holds whole numbers exactly; NaN,
        // negative or larger values go in as -1, since casting them could be undefined. A fraction
        // is dropped: 1000.7 becomes 1000. On refusal the text's first four letters pick the error
        // id: "step" differs from the "stre" of "stretch".
        if (lpsd_stretch_layout_of(v[0], has_step, v[1], v[2],
                                   v[3] >= 0 && v[3] <= 9007199254740992.0
                                       ? static_cast<long long>(v[3])
                                       : -1,
                                   "stretch", "step", &lay, text, sizeof text) != LPSD_STATUS_OK)
            fail_id(std::strncmp(text, "step", 4) == 0 ? "kovrel:lpsd:step"
                                                        : "kovrel:lpsd:stretch",
                    text);
        const char* names[] = {"stretch", "step", "count", "dropped"};
        mxArray* r = mxCreateStructMatrix(1, 1, 4, names);
        // Same order as names, because the fields are set by number.
        const long long got[] = {lay.stretch, lay.step, lay.count, lay.dropped};
        for (int k = 0; k < 4; ++k)
            mxSetFieldByNumber(r, 0, k, mxCreateDoubleScalar(static_cast<double>(got[k])));
        plhs[0] = r;
        return true;
    }
    // Both ways through this branch end in fail_id, so it returns nothing and accepts no output.
    if (std::strcmp(mode, "stretch_refusal") == 0 && nrhs == 4 && nlhs == 0) {
        char why[1100] = "";
        if (!real_scalar_of(prhs[1], &v[0]) || !real_scalar_of(prhs[2], &v[1]) ||
            !mxIsChar(prhs[3]))
            fail_id("kovrel:lpsd:stretch", "stretch, S and why");
        mxGetString(prhs[3], why, sizeof why);
        char text[1400];
        lpsd_stretch_plan_refusal("stretch", v[0], static_cast<long long>(v[1]), why, text,
                                  sizeof text);
        fail_id("kovrel:lpsd:stretch", text);
    }
    if ((std::strcmp(mode, "percentiles") == 0 || std::strcmp(mode, "above") == 0) &&
        nrhs == 3 && nlhs <= 1) {
        long long width = 0, count = 0;
        const double* x = stretch_values(prhs[1], &width, &count);
        // The condition above lets only two modes in, so the first letter tells them apart.
        if (mode[0] == 'a') {
            if (!real_scalar_of(prhs[2], &v[0]) || !std::isfinite(v[0]))
                fail_id("kovrel:lpsd:level", "'level' must be a finite real number");
            plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(width), 1, mxREAL);
            lpsd_stretch_above(x, count, width, v[0], mxGetPr(plhs[0]));
            return true;
        }
        const mxArray* q = prhs[2];
        // The count is bounded before it is narrowed to int. The message spells the bound out, so
        // it has to change with the constant.
        if (!host_is_real_double(q) || mxGetNumberOfElements(q) < 1 ||
            mxGetNumberOfElements(q) > static_cast<std::size_t>(LPSD_STRETCH_MAX_PERCENTILES))
            fail_id("kovrel:lpsd:percentiles", "'percentiles' must be 1 to 101 percentages");
        const int nq = static_cast<int>(mxGetNumberOfElements(q));
        plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(width), static_cast<mwSize>(nq),
                                       mxREAL);
        // Working room for one value per stretch, reused by the engine from row to row.
        std::vector<double> scratch(static_cast<std::size_t>(count));
        if (!lpsd_stretch_percentiles(x, count, width, mxGetPr(q), nq, mxGetPr(plhs[0]),
                                      scratch.data()))
            fail_id("kovrel:lpsd:percentiles",
                    "'percentiles' must be percentages from 0 to 100");
        return true;
    }
    return false;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // Must come before the numeric checks: a mode name as first argument would be refused as X.
    if (stretch_mode(nlhs, plhs, nrhs, prhs))
        return;
    if (nrhs < ARG_OPTS || nrhs > ARG_COUNT || nlhs > RES_COUNT)
        usage();

    // Check arguments.
    const mxArray* X = prhs[ARG_X];
    if (!host_is_real_double(X) || mxGetNumberOfDimensions(X) != 2)
        host_fail("### X must be a real, non-sparse double matrix (samples x channels)");
    long long nx = static_cast<long long>(mxGetM(X));
    long long channels = static_cast<long long>(mxGetN(X));
    // A 1 x 1000 matrix becomes 1000 samples of one channel, with no copy since the values are
    // contiguous. One sample of several channels therefore cannot be expressed.
    if (nx == 1 && channels != 1) {
        nx = channels;  // a row vector is one channel
        channels = 1;
    }
    // Tested after the swap, so a long row vector is measured by its length and not by its single
    // row.
    if (nx > 2147483647LL)
        host_fail("### X has more than 2147483647 samples per channel");
    // This bound also makes the later narrowing of channels to int exact.
    if (channels < 1 || channels > LPSD_MAX_CHANNELS) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "### X must have 1 to %d channels (columns)",
                      LPSD_MAX_CHANNELS);
        host_fail(msg);
    }
    const double fs = host_scalar(prhs[ARG_FS], "fs");
    // Written as !(fs > 0.0) so that NaN is refused too.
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
    // The same opts struct carries these fields for host_read_geometry and host_read_calibration,
    // so they are named to the options reader as well; the count passed with them must match the
    // list.
    static const char* const extra[] = {HOST_GEOMETRY_FIELDS[0], HOST_GEOMETRY_FIELDS[1],
                                        HOST_GEOMETRY_FIELDS[2], HOST_CALIBRATION_FIELDS[0],
                                        HOST_CALIBRATION_FIELDS[1], HOST_CALIBRATION_FIELDS[2]};
    const host_cross_options o = host_read_cross_options(opts, extra, 6);
    const host_geometry geometry = host_read_geometry(opts, nf);
    const int C = static_cast<int>(channels);
    const host_calibration calibration = host_read_calibration(opts, nf, o.scaling, fs);
    {
        char msg[200];
        if (!host_calibration_fits(&calibration, C, msg, sizeof msg))
            host_fail(msg);
    }
    // The cast makes the whole product 64-bit. Two channels at 536870912 frequencies give 2^31
    // elements, one too many.
    if (o.all_pairs && static_cast<long long>(C) * C * nf > 2147483647LL)
        host_fail("### too many channels for every pair: nf x C x C exceeds 2^31-1 elements");

    const double* x = mxGetPr(X);
    // Non-finite samples only warn and the run goes on; the count also goes into the result
    // struct.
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

    // Zeroed first, so a field not set below is zero or null.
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
    in.gaps = o.gaps;
    in.gap_kmin = o.kmin;
    in.all_pairs = o.all_pairs;
    in.threads = 0;
    // The plan's geometry, when given, is held to the rule and run as it is.
    in.seg_n = geometry.n;
    in.seg_hop = geometry.hop;
    in.seg_K = geometry.K;
    lpsd_cross_output out = host_cross_output_of(&arrays);
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    host_progress progress = host_progress_for("kovrel_cpsd_core", o);
    // Stays -1, which is no index into L, unless the engine reports a frequency.
    int failed = -1;
    int st = LPSD_STATUS_OK;
    {
        // Freed before a failure leaves through the host.
        std::vector<const double*> columns(static_cast<std::size_t>(C));
        // Column c starts c * nx samples in: with nx = 1000, channel 2 begins at x + 2000.
        for (int c = 0; c < C; ++c)
            columns[c] = x + static_cast<long long>(c) * nx;
        st = lpsd_stream_whole(&in, columns.data(), &alloc, host_poll_progress, &progress,
                               POLL_SECONDS, &out, &failed);
    }
    // Closed before the status is looked at, since the failure path does not come back here.
    host_progress_end(&progress);
    if (st != LPSD_STATUS_OK) {
        // Has to precede host_fail_status, which leaves the function.
        host_say_window_cause(st, request, level);
        host_fail_status(st, L, failed);
    }
    const lpsd_cross_input view = lpsd_stream_view(&in);
    // Works on the arrays the engine has just filled, through out, and must run before the result
    // struct is built from them.
    host_cross_form(&view, &out, &arrays, fs, &calibration);

    // Make results.
    plhs[RES_R] = host_cross_result_struct(&arrays, bad);
}
