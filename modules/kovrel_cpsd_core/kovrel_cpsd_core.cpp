// kovrel_cpsd_core: LPSD cross spectra of the columns of a data matrix on a
// list of frequencies, with overlap, detrending, mean or median averaging,
// coherence, transfer functions and the error estimates of each frequency.
#include "host/host.h"
#include "host/lpsd_args.h"
#include "host/window_struct.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_tables.h"
#include "system/system_resources.h"
#include "windows/window.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

struct options {
    double olap = 0.0;
    int order = LPSD_DETREND_NONE;
    int average = LPSD_AVERAGE_MEAN;
    int all_pairs = 0;
    bool progress = true;
    bool verbose = false;
};

static const double* real_vector(const mxArray* a, const char* what, int* count)
{
    char msg[200];
    if (!host_is_real_double(a)) {
        std::snprintf(msg, sizeof msg, "### %s must be a real, non-sparse double array", what);
        host_fail(msg);
    }
    *count = host_numel(a, what);
    if (*count > 0 && mxGetM(a) != 1 && mxGetN(a) != 1) {
        std::snprintf(msg, sizeof msg, "### %s must be a vector", what);
        host_fail(msg);
    }
    return mxGetPr(a);
}

// Value of option field `name` (null when absent or 0 x 0).
static const mxArray* option(const mxArray* opts, const char* name)
{
    if (!opts)
        return nullptr;
    const mxArray* v = mxGetField(opts, 0, name);
    return host_has_value(v) ? v : nullptr;
}

static double option_scalar(const mxArray* v, const char* name)
{
    char msg[200];
    if (!(mxIsDouble(v) || mxIsLogical(v)) || mxIsComplex(v) || mxIsSparse(v) ||
        mxGetNumberOfElements(v) != 1) {
        std::snprintf(msg, sizeof msg, "### opts.%s must be a real scalar", name);
        host_fail(msg);
    }
    return mxGetScalar(v);
}

// The text of a char option into buf; false when it is not a char row that fits.
static bool option_text(const mxArray* v, char* buf, size_t room)
{
    if (!host_is_char(v) || mxGetM(v) != 1 || mxGetN(v) >= room)
        return false;
    return mxGetString(v, buf, room) == 0;
}

static bool option_flag(const mxArray* v, const char* name)
{
    const double f = option_scalar(v, name);
    if (!(f == 0.0 || f == 1.0)) {
        char msg[200];
        std::snprintf(msg, sizeof msg, "### opts.%s must be true or false", name);
        host_fail(msg);
    }
    return f != 0.0;
}

static options read_options(const mxArray* opts)
{
    options o;
    // A 0 x 0 value ([]) is no value: the defaults.
    if (!host_has_value(opts))
        return o;
    if (!mxIsStruct(opts) || mxGetNumberOfElements(opts) != 1)
        host_fail("### opts must be a 1 x 1 structure");
    static const char* const known[] = {"olap", "order", "average", "pairs", "progress",
                                        "verbose"};
    for (int f = 0; f < mxGetNumberOfFields(opts); ++f) {
        const char* name = mxGetFieldNameByNumber(opts, f);
        bool ok = false;
        for (const char* k : known)
            ok = ok || std::strcmp(name, k) == 0;
        if (!ok) {
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          "### opts has an unknown field '%.60s' (known: olap, order, "
                          "average, pairs, progress, verbose)",
                          name);
            host_fail(msg);
        }
    }
    if (const mxArray* v = option(opts, "olap")) {
        o.olap = option_scalar(v, "olap");
        if (!(o.olap >= 0.0 && o.olap < 1.0))
            host_fail("### opts.olap must be an overlap fraction in [0, 1)");
    }
    if (const mxArray* v = option(opts, "order")) {
        const double d = option_scalar(v, "order");
        if (!(d == -1.0 || d == 0.0 || d == 1.0 || d == 2.0))
            host_fail("### opts.order must be -1 (none), 0 (mean), 1 (line) or 2 (parabola)");
        o.order = static_cast<int>(d);
    }
    char text[16];
    if (const mxArray* v = option(opts, "average")) {
        if (option_text(v, text, sizeof text) && std::strcmp(text, "mean") == 0)
            o.average = LPSD_AVERAGE_MEAN;
        else if (option_text(v, text, sizeof text) && std::strcmp(text, "median") == 0)
            o.average = LPSD_AVERAGE_MEDIAN;
        else
            host_fail("### opts.average must be 'mean' or 'median'");
    }
    if (const mxArray* v = option(opts, "pairs")) {
        if (option_text(v, text, sizeof text) && std::strcmp(text, "auto") == 0)
            o.all_pairs = 0;
        else if (option_text(v, text, sizeof text) && std::strcmp(text, "all") == 0)
            o.all_pairs = 1;
        else
            host_fail("### opts.pairs must be 'auto' (auto spectra) or 'all' (every pair)");
    }
    if (const mxArray* v = option(opts, "progress"))
        o.progress = option_flag(v, "progress");
    if (const mxArray* v = option(opts, "verbose"))
        o.verbose = option_flag(v, "verbose");
    return o;
}

// Window request and level from the window structure, read as
// kovrel_lpsd_core reads it except that the level is used as given, not
// truncated.
static window_request read_window(const mxArray* win, char* name)
{
    window_struct_request r;
    read_window_struct(win, &r);
    const double level = mxGetPr(mxGetFieldByNumber(win, 0, WINDOW_FIELD_PSLL))[0];
    r.req = window_request_for_name(r.name, level);
    if (r.req.kind == WINDOW_NAME_UNKNOWN)
        warn_unknown_window_struct_name(&r);
    std::memcpy(name, r.name, sizeof r.name);
    return r.req;
}

static void check_finite(const double* v, int count, const char* what)
{
    for (int j = 0; j < count; ++j) {
        if (std::isfinite(v[j]))
            continue;
        char msg[200];
        std::snprintf(msg, sizeof msg, "### %s(%d) is not finite", what, j + 1);
        host_fail(msg);
    }
}

// What the poll keeps between calls (calling thread only).
struct progress_state {
    bool show;
    std::chrono::steady_clock::time_point start;
    double last;  // seconds at the last line
    bool interrupted;
};

static int poll_host(void* context, double done)
{
    progress_state* p = static_cast<progress_state*>(context);
    if (host_interrupt_pending()) {
        p->interrupted = true;
        return 1;
    }
    if (!p->show)
        return 0;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - p->start).count();
    double left = 0.0;
    if (!lpsd_progress_due(&p->last, t, done, &left))
        return 0;
    mexPrintf("kovrel_cpsd_core: %3.0f %% done after %.0f s, about %.0f s to go\n",
              100.0 * done, t, left);
    host_flush_output();
    return 0;
}

static mxArray* column(int nf) { return mxCreateDoubleMatrix(static_cast<mwSize>(nf), 1, mxREAL); }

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
    if (channels < 1 || channels > 4096)
        host_fail("### X must have 1 to 4096 channels (columns)");
    const double fs = host_scalar(prhs[ARG_FS], "fs");
    if (mxGetNumberOfElements(prhs[ARG_FS]) != 1 || !(fs > 0.0) || !std::isfinite(fs))
        host_fail("### fs must be a positive finite scalar");
    int nf = 0;
    int nL = 0;
    const double* m = real_vector(prhs[ARG_M], "m", &nf);
    const double* L = real_vector(prhs[ARG_L], "L", &nL);
    if (nL != nf)
        host_fail("### m and L must have the same number of elements (one per frequency)");
    check_finite(m, nf, "m");
    host_check_segment_lengths(L, nf);
    char name[WINDOW_STRUCT_NAME_ROOM];
    const window_request window = read_window(prhs[ARG_WIN], name);
    const int request = window.request;
    const double level = window.level;
    const options o = read_options(nrhs > ARG_OPTS ? prhs[ARG_OPTS] : nullptr);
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
    mxArray* n_out = column(nf);
    mxArray* hop_out = column(nf);
    mxArray* K_out = column(nf);
    mxArray* keff_out = column(nf);
    mxArray* ws_out = column(nf);
    mxArray* ws2_out = column(nf);
    mxArray* enbw_out = column(nf);
    mxArray* sd_out = column(nf);
    mxArray* P_out = nullptr;
    mxArray* Pxx_out = nullptr;
    mxArray* coh_out = nullptr;
    mxArray* cohsd_out = nullptr;
    mxArray* H_out = nullptr;
    mxArray* Hsd_out = nullptr;
    if (o.all_pairs) {
        const mwSize dims[3] = {static_cast<mwSize>(nf), static_cast<mwSize>(C),
                                static_cast<mwSize>(C)};
        P_out = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxCOMPLEX);
        Pxx_out = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxCOMPLEX);
        coh_out = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        cohsd_out = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        H_out = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxCOMPLEX);
        Hsd_out = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
    } else {
        P_out = mxCreateDoubleMatrix(static_cast<mwSize>(nf), static_cast<mwSize>(C), mxREAL);
        Pxx_out = mxCreateDoubleMatrix(static_cast<mwSize>(nf), static_cast<mwSize>(C), mxREAL);
    }

    lpsd_cross_input in = {};
    in.x = x;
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
    in.budget = 0;
    lpsd_cross_output out = {};
    out.n = mxGetPr(n_out);
    out.hop = mxGetPr(hop_out);
    out.K = mxGetPr(K_out);
    out.keff = mxGetPr(keff_out);
    out.ws = mxGetPr(ws_out);
    out.ws2 = mxGetPr(ws2_out);
    out.sd = mxGetPr(sd_out);
    out.S_re = mxGetPr(P_out);
    out.S_im = o.all_pairs ? mxGetPi(P_out) : nullptr;
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    progress_state progress = {o.progress, std::chrono::steady_clock::now(), 0.0, false};
    int failed = -1;
    const int st = lpsd_cross_run(&in, &alloc, poll_host, &progress, POLL_SECONDS, &out, &failed);
    if (st != LPSD_CROSS_OK) {
        char msg[200];
        int n = 0;
        if (failed >= 0)
            lpsd_segment_length(L[failed], &n);
        switch (st) {
        case LPSD_CROSS_INTERRUPTED:
            host_fail_interrupted();
        case LPSD_CROSS_WINDOW_FAILED:
            host_fail_makewin(L, failed);
        case LPSD_CROSS_NO_MEMORY:
            std::snprintf(msg, sizeof msg,
                          "### out of memory for the tables of L(%d) (segment length %d)",
                          failed + 1, n);
            host_fail(msg);
        case LPSD_CROSS_TOO_LARGE:
            std::snprintf(msg, sizeof msg,
                          "### L(%d) (segment length %d) needs more memory for its window and "
                          "tables than this machine can give now",
                          failed + 1, n);
            host_fail(msg);
        case LPSD_CROSS_BAD_WINDOW:
            host_fail("### Error creating window. Call to set_window failed.");
        default:
            std::snprintf(msg, sizeof msg, "### the cross-spectral engine failed (status %d)",
                          st);
            host_fail(msg);
        }
    }
    lpsd_cross_results res = {};
    res.enbw = mxGetPr(enbw_out);
    res.P_re = mxGetPr(P_out);
    res.Pxx_re = mxGetPr(Pxx_out);
    if (o.all_pairs) {
        res.P_im = mxGetPi(P_out);
        res.Pxx_im = mxGetPi(Pxx_out);
        res.coh = mxGetPr(coh_out);
        res.coh_sd = mxGetPr(cohsd_out);
        res.H_re = mxGetPr(H_out);
        res.H_im = mxGetPi(H_out);
        res.H_sd = mxGetPr(Hsd_out);
    }
    lpsd_cross_finish(&in, &out, &res);

    // Make results.
    static const char* const auto_fields[] = {"n", "hop", "K", "Keff", "ws", "ws2", "enbw",
                                              "sd", "nonfinite", "P", "Pxx"};
    static const char* const all_fields[] = {"n",  "hop", "K",   "Keff",   "ws",
                                             "ws2", "enbw", "sd", "nonfinite", "P",
                                             "Pxx", "coh", "coh_sd", "H", "H_sd"};
    mxArray* R = o.all_pairs ? mxCreateStructMatrix(1, 1, 15, const_cast<const char**>(all_fields))
                             : mxCreateStructMatrix(1, 1, 11, const_cast<const char**>(auto_fields));
    mxSetField(R, 0, "n", n_out);
    mxSetField(R, 0, "hop", hop_out);
    mxSetField(R, 0, "K", K_out);
    mxSetField(R, 0, "Keff", keff_out);
    mxSetField(R, 0, "ws", ws_out);
    mxSetField(R, 0, "ws2", ws2_out);
    mxSetField(R, 0, "enbw", enbw_out);
    mxSetField(R, 0, "sd", sd_out);
    mxSetField(R, 0, "nonfinite", mxCreateDoubleScalar(static_cast<double>(bad)));
    mxSetField(R, 0, "P", P_out);
    mxSetField(R, 0, "Pxx", Pxx_out);
    if (o.all_pairs) {
        mxSetField(R, 0, "coh", coh_out);
        mxSetField(R, 0, "coh_sd", cohsd_out);
        mxSetField(R, 0, "H", H_out);
        mxSetField(R, 0, "H_sd", Hsd_out);
    }
    plhs[RES_R] = R;
}
