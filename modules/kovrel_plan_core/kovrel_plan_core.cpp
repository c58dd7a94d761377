// kovrel_plan_core: the frequency plan of an LPSD spectrum for N samples at
// a sampling rate fs, with the window, range, averaging and overlap options
// of the spectral functions, as one structure of columns and scalars.
#include "host/host.h"
#include "host/window_struct.h"
#include "lpsd/lpsd_calibration.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_plan_file.h"
#include "system/system_resources.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Arguments and result; the options are optional.
enum argument { ARG_N, ARG_FS, ARG_OPTS, ARG_COUNT };
enum result { RES_PLAN, RES_COUNT };

// Room for a window name: longer names name no window and are cut.
constexpr int name_room = 200;

[[noreturn]] void usage()
{
    mexPrintf("kovrel_plan_core version %s\n", "1.0");
    mexPrintf("  usage:    plan = kovrel_plan_core(N, fs, opts);\n");
    host_fail("### incorrect usage");
}

[[noreturn]] void fail_with_id(const char* id, const char* text)
{
    char msg[sizeof(lpsd_plan_message::text) + 8];
    std::snprintf(msg, sizeof msg, "### %s", text);
    mexErrMsgIdAndTxt(id, "%s", msg);
    host_fail(msg);
}

// A real numeric scalar (any numeric class; logical, complex, sparse and
// other sizes refused).
bool real_scalar(const mxArray* a, double* v)
{
    if (!a || !mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1)
        return false;
    *v = mxGetScalar(a);
    return true;
}

// An option's value, or null for an absent or 0 x 0 field (no value).
const mxArray* option(const mxArray* opts, const char* name)
{
    if (!opts)
        return nullptr;
    const mxArray* v = mxGetField(opts, 0, name);
    return host_has_value(v) ? v : nullptr;
}

// A character row as a zero-terminated string in buf (cut to the room). A
// NUL inside it ends the string early: a '?' marks the rest, so that the
// name matches no window and its message shows where it stopped.
bool char_row(const mxArray* a, char* buf, int room)
{
    if (!a || !mxIsChar(a) || mxGetM(a) != 1 || mxGetNumberOfDimensions(a) != 2)
        return false;
    char* s = mxArrayToString(a);
    if (!s)
        return false;
    const std::size_t len = std::strlen(s);
    const bool whole = len == mxGetN(a);
    const std::size_t kept = len < static_cast<std::size_t>(room) - 1 ? len : room - 2;
    std::memcpy(buf, s, kept);
    buf[kept] = '\0';
    mxFree(s);
    if (!whole) {
        buf[kept] = '?';
        buf[kept + 1] = '\0';
    }
    return true;
}

// The options' one check (lpsd_options) of field `option` of opts. A field
// that is absent is no value; so is a 0 x 0 one where `empty_is_unset` or
// the plan chooses the option's default (psll, fmin, fmax). True when given.
bool read_option(const mxArray* opts, int option, bool empty_is_unset, char* text_room,
                 lpsd_option_setting* out)
{
    const lpsd_option_row& row = lpsd_option_table()[option];
    const mxArray* a = opts ? mxGetField(opts, 0, row.name) : nullptr;
    if (!a || (!host_has_value(a) && (empty_is_unset || !row.has_default)))
        return false;
    lpsd_option_value v = {LPSD_VALUE_OTHER, 0.0, nullptr};
    if (mxIsChar(a) && mxIsEmpty(a)) {
        // '' is the empty word, as the other front ends' empty text.
        text_room[0] = '\0';
        v.type = LPSD_VALUE_TEXT;
        v.text = text_room;
    } else if (char_row(a, text_room, name_room)) {
        v.type = LPSD_VALUE_TEXT;
        v.text = text_room;
    } else if (row.kind == LPSD_KIND_PERCENT && mxIsDouble(a) && !mxIsComplex(a) &&
               !mxIsSparse(a) && mxGetNumberOfElements(a) > 1 &&
               mxGetNumberOfDimensions(a) == 2 && (mxGetM(a) == 1 || mxGetN(a) == 1)) {
        // A list of percentages: each checked by the table (the first
        // refused is named), the list itself handed on.
        const double* q = mxGetPr(a);
        char why[600];
        for (std::size_t i = 0; i < mxGetNumberOfElements(a); ++i) {
            const lpsd_option_value e = {LPSD_VALUE_NUMBER, q[i], nullptr};
            if (lpsd_option_check(option, &e, row.name, out, why, sizeof why) != LPSD_STATUS_OK)
                fail_with_id(row.identifier, why);
        }
        return true;
    } else if (real_scalar(a, &v.number)) {
        v.type = LPSD_VALUE_NUMBER;
    }
    char why[600];
    if (lpsd_option_check(option, &v, row.name, out, why, sizeof why) != LPSD_STATUS_OK)
        fail_with_id(row.identifier, why);
    return true;
}

// opts = kovrel_plan_core('options', opts): every option of the table,
// checked and defaulted, words in the table's spelling, [] for the options
// the plan chooses when not given.
void options_call(int nlhs, mxArray* plhs[], const mxArray* opts)
{
    if (nlhs > 1)
        usage();
    if (host_has_value(opts) && !(mxIsStruct(opts) && mxGetNumberOfElements(opts) == 1))
        fail_with_id("kovrel:lpsd:option", "opts must be a 1 x 1 structure of options");
    if (!host_has_value(opts))
        opts = nullptr;
    const lpsd_option_row* t = lpsd_option_table();
    const char* names[LPSD_OPTION_COUNT];
    for (int k = 0; k < LPSD_OPTION_COUNT; ++k)
        names[k] = t[k].name;
    mxArray* s = mxCreateStructMatrix(1, 1, LPSD_OPTION_COUNT, names);
    char text[LPSD_OPTION_COUNT][name_room];
    for (int k = 0; k < LPSD_OPTION_COUNT; ++k) {
        lpsd_option_setting set;
        const bool given = read_option(opts, k, false, text[k], &set);
        if (!given && !lpsd_option_default(k, &set)) {
            mxSetFieldByNumber(s, 0, k, mxCreateDoubleMatrix(0, 0, mxREAL));
            continue;
        }
        if (given && t[k].kind == LPSD_KIND_PERCENT) {
            mxArray* q = mxDuplicateArray(mxGetField(opts, 0, t[k].name));
            mxSetFieldByNumber(s, 0, k, q);
            continue;
        }
        mxArray* v = set.text      ? mxCreateString(set.text)
                     : set.is_word ? mxCreateString(t[k].words[set.word])
                                   : mxCreateDoubleScalar(set.number);
        mxSetFieldByNumber(s, 0, k, v);
    }
    plhs[0] = s;
}

mxArray* scalar(double v)
{
    return mxCreateDoubleScalar(v);
}

// kovrel_plan_core('fits', plan_N, plan_fs, N, fs): nothing when a plan of
// plan_N samples at plan_fs applies to N samples at fs, else its refusal.
void fits_call(int nlhs, const mxArray* prhs[])
{
    if (nlhs > 0)
        usage();
    double v[4];
    for (int k = 0; k < 4; ++k)
        if (!real_scalar(prhs[k + 1], &v[k]))
            fail_with_id(LPSD_PLAN_ID, k < 2 ? "the plan's N and fs must be real scalars (a "
                                               "plan of kovrel_lpsd_plan)"
                                             : "N and fs must be real scalars");
    lpsd_plan_message m;
    if (lpsd_plan_fits(v[0], v[1], v[2], v[3], &m) != LPSD_STATUS_OK)
        fail_with_id(m.id, m.text);
}

// kovrel_plan_core('shapes', name): nothing for an option that combines
// with a plan, the refusal of one that shapes the plan.
void shapes_call(int nlhs, const mxArray* name)
{
    char text[name_room];
    if (nlhs > 0 || !char_row(name, text, name_room))
        usage();
    const int k = lpsd_option_find(text);
    if (k < 0 || !lpsd_plan_shaped_by(k))
        return;
    lpsd_plan_message m;
    lpsd_plan_conflict(k, lpsd_option_table()[k].name, &m);
    fail_with_id(m.id, m.text);
}

}  // namespace

// kovrel_plan_core('rms', f, P, f1, f2): the RMS of each column of the
// density P (nf x C) over [f1, f2], 1 x C; kovrel_plan_core('rms', f, P):
// the cumulative RMS from each frequency to the highest, nf x C.
void rms_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nlhs > 1)
        usage();
    if (!host_is_real_double(prhs[1]) || !host_is_real_double(prhs[2]))
        fail_with_id("kovrel:lpsd:rms", "f and the density must be real double arrays");
    const mwSize nf = mxGetNumberOfElements(prhs[1]);
    const mwSize rows = mxGetM(prhs[2]);
    if (nf < 2 || rows != nf || mxGetNumberOfDimensions(prhs[2]) != 2)
        fail_with_id("kovrel:lpsd:rms",
                     "the density must have one row per frequency of f (at least 2)");
    const double* f = mxGetPr(prhs[1]);
    for (mwSize j = 0; j < nf; ++j)
        if (!std::isfinite(f[j]) || (j > 0 && !(f[j] > f[j - 1])))
            fail_with_id("kovrel:lpsd:rms", "f must be finite and increasing");
    const mwSize C = mxGetN(prhs[2]);
    const double* P = mxGetPr(prhs[2]);
    if (nrhs == 3) {
        plhs[0] = mxCreateDoubleMatrix(nf, C, mxREAL);
        for (mwSize c = 0; c < C; ++c)
            lpsd_cumulative_rms(f, P + nf * c, static_cast<long long>(nf),
                                mxGetPr(plhs[0]) + nf * c);
        return;
    }
    double f1 = 0, f2 = 0;
    if (!real_scalar(prhs[3], &f1) || !real_scalar(prhs[4], &f2) || !std::isfinite(f1) ||
        !std::isfinite(f2) || !(f1 < f2))
        fail_with_id("kovrel:lpsd:rms", "the band must be two finite frequencies f1 < f2");
    plhs[0] = mxCreateDoubleMatrix(1, C, mxREAL);
    for (mwSize c = 0; c < C; ++c)
        mxGetPr(plhs[0])[c] = lpsd_band_rms(f, P + nf * c, static_cast<long long>(nf), f1, f2);
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    char mode[16];
    if ((nrhs == 3 || nrhs == 5) && char_row(prhs[0], mode, sizeof mode) &&
        std::strcmp(mode, "rms") == 0) {
        rms_call(nlhs, plhs, nrhs, prhs);
        return;
    }
    if (nrhs == 2 && char_row(prhs[0], mode, sizeof mode) && std::strcmp(mode, "options") == 0) {
        options_call(nlhs, plhs, prhs[1]);
        return;
    }
    if (nrhs == 5 && char_row(prhs[0], mode, sizeof mode) && std::strcmp(mode, "fits") == 0) {
        fits_call(nlhs, prhs);
        return;
    }
    if (nrhs == 2 && char_row(prhs[0], mode, sizeof mode) && std::strcmp(mode, "shapes") == 0) {
        shapes_call(nlhs, prhs[1]);
        return;
    }
    if (nrhs < ARG_OPTS || nrhs > ARG_COUNT || nlhs > RES_COUNT)
        usage();

    // check arguments
    double N = 0, fs = 0;
    if (!real_scalar(prhs[ARG_N], &N) || !(N >= 1 && N <= LPSD_PLAN_MAX_N && N == std::floor(N)))
        fail_with_id("kovrel:lpsd:data",
                     "N must be a positive whole number of samples (at most 2^53)");
    if (!real_scalar(prhs[ARG_FS], &fs) || !(std::isfinite(fs) && fs > 0))
        fail_with_id("kovrel:lpsd:fs",
                     "the sampling rate fs must be a positive finite real number");
    const mxArray* opts = nrhs > ARG_OPTS ? prhs[ARG_OPTS] : nullptr;
    if (opts && !(mxIsStruct(opts) && mxGetNumberOfElements(opts) == 1)) {
        if (!(mxIsDouble(opts) && mxIsEmpty(opts)))
            fail_with_id("kovrel:lpsd:option", "opts must be a 1 x 1 structure of options");
        opts = nullptr;
    }

    lpsd_plan_options o = lpsd_plan_defaults(N, fs);
    char text[LPSD_OPTION_COUNT][name_room];
    lpsd_option_setting set[LPSD_OPTION_COUNT] = {};
    bool given[LPSD_OPTION_COUNT];
    for (int k = 0; k < LPSD_OPTION_COUNT; ++k)
        given[k] = read_option(opts, k, true, text[k], &set[k]);
    if (given[LPSD_OPTION_WINDOW])
        o.window = set[LPSD_OPTION_WINDOW].text;
    o.has_psll = given[LPSD_OPTION_PSLL];
    o.psll = set[LPSD_OPTION_PSLL].number;
    if (given[LPSD_OPTION_JDES])
        o.Jdes = set[LPSD_OPTION_JDES].number;
    if (given[LPSD_OPTION_KDES])
        o.Kdes = set[LPSD_OPTION_KDES].number;
    if (given[LPSD_OPTION_KMIN])
        o.Kmin = set[LPSD_OPTION_KMIN].number;
    o.has_fmin = given[LPSD_OPTION_FMIN];
    o.fmin = set[LPSD_OPTION_FMIN].number;
    o.has_fmax = given[LPSD_OPTION_FMAX];
    o.fmax = set[LPSD_OPTION_FMAX].number;
    if (given[LPSD_OPTION_OLAP]) {
        o.olap_rov = set[LPSD_OPTION_OLAP].is_word;
        o.olap = set[LPSD_OPTION_OLAP].number;
    }
    bool warn = true;
    if (const mxArray* a = option(opts, "warn")) {
        double v = 0;
        if (!(mxIsLogical(a) && mxGetNumberOfElements(a) == 1) && !real_scalar(a, &v))
            fail_with_id("kovrel:lpsd:option", "'warn' must be true or false");
        warn = mxIsLogical(a) ? mxIsLogicalScalarTrue(a) : v != 0;
    }

    // evaluate: the columns are the result's own arrays, written in place.
    lpsd_plan_record p;
    if (lpsd_plan_setup(&o, &p) != LPSD_STATUS_OK)
        fail_with_id(p.error.id, p.error.text);
    constexpr int ncols = 9;
    // A plan the machine cannot hold would page the session to a halt
    // rather than fail: refuse it while nothing is allocated.
    const double need = static_cast<double>(ncols) * sizeof(double) * p.J;
    const unsigned long long room = available_memory_bytes();
    if (room != SYSTEM_MEMORY_UNKNOWN && need > static_cast<double>(room)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "a plan of %d frequencies needs %.3g GB, more than the %.3g GB of memory "
                      "available; lower Jdes",
                      p.J, need / 1e9, static_cast<double>(room) / 1e9);
        fail_with_id("kovrel:lpsd:memory", text);
    }
    mxArray* col_arrays[ncols];
    for (int k = 0; k < ncols; ++k) {
        col_arrays[k] = host_uninit_column(p.J);
        if (!col_arrays[k]) {
            for (int i = 0; i < k; ++i)
                mxDestroyArray(col_arrays[i]);
            fail_with_id("kovrel:lpsd:memory", "no memory for the columns of the plan");
        }
    }
    lpsd_plan_columns cols;
    double** slots[ncols] = {&cols.f, &cols.rdes, &cols.rpp,  &cols.L,  &cols.m,
                             &cols.n, &cols.r,    &cols.navg, &cols.hop};
    for (int k = 0; k < ncols; ++k)
        *slots[k] = mxGetPr(col_arrays[k]);
    if (lpsd_plan_fill(&p, &cols) != LPSD_STATUS_OK) {
        for (mxArray* a : col_arrays)
            mxDestroyArray(a);
        fail_with_id(p.error.id, p.error.text);
    }
    // make results
    static const char* fields[] = {"f",    "rdes", "rpp",  "L",    "m",     "n",
                                   "r",    "navg", "hop",  "ravg", "rmin",  "N",
                                   "fs",   "fmin", "fmax", "Jdes", "Kdes",  "Kmin",
                                   "olap", "mainlobe", "window", "warnings"};
    const int nfields = static_cast<int>(sizeof fields / sizeof fields[0]);
    mxArray* s = mxCreateStructMatrix(1, 1, nfields, fields);
    int field = 0;
    for (mxArray* a : col_arrays)
        mxSetFieldByNumber(s, 0, field++, a);
    const double scalars[] = {p.ravg, p.rmin, p.N,    p.fs,   p.fmin,    p.fmax,
                              p.Jdes, p.Kdes, p.Kmin, p.olap, p.mainlobe};
    for (double v : scalars)
        mxSetFieldByNumber(s, 0, field++, scalar(v));

    mxArray* samples = host_row(p.window_samples, LPSD_PLAN_WINDOW_LENGTH);
    p.window.nfft = LPSD_PLAN_WINDOW_LENGTH;
    mxSetFieldByNumber(s, 0, field++, write_window_struct(&p.window, samples));

    static const char* warning_fields[] = {"identifier", "message"};
    mxArray* w = mxCreateStructMatrix(static_cast<mwSize>(p.nwarn), 1, 2, warning_fields);
    for (int k = 0; k < p.nwarn; ++k) {
        mxSetFieldByNumber(w, k, 0, mxCreateString(p.warning[k].id));
        mxSetFieldByNumber(w, k, 1, mxCreateString(p.warning[k].text));
    }
    mxSetFieldByNumber(s, 0, field++, w);
    plhs[RES_PLAN] = s;

    // Last, since a warning the user turned into an error ends the call.
    if (warn)
        for (int k = 0; k < p.nwarn; ++k)
            mexWarnMsgIdAndTxt(p.warning[k].id, "%s", p.warning[k].text);
}
