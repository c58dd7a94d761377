/*
 * Turns the host's LPSD arguments into checked C++ values and builds the arrays and the result
 * structure that go back. Options come first: host_read_cross_options settles scaling, conf and
 * all_pairs, and these decide which arrays host_make_cross_arrays creates. host_cross_output_of
 * then lends the arrays' storage to the engine, host_cross_form turns the raw sums into spectra,
 * calibration and limits in that same storage, and host_cross_result_struct places the arrays in
 * the structure. A rejected argument ends the call through host_fail or a sibling, so code after a
 * check relies on it. Progress and interrupts run beside this through one host_progress.
 */
#include "host/lpsd_args.h"

#include "host/window_struct.h"
#include "lpsd/lpsd_calibration.h"
#include "lpsd/lpsd_confidence.h"
#include "lpsd/lpsd_geometry.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_stream.h"
#include "lpsd/lpsd_tables.h"
#include "windows/window.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// A result of 0 or more from lpsd_check_segment_lengths means a length was refused, with the
// reason already in msg; a negative one means all lengths passed.
void check_lengths(const double* L, int nf, long long longest)
{
    lpsd_status_detail naming;
    naming.label = "L";
    char msg[200];
    if (lpsd_check_segment_lengths(L, nf, longest, &naming, msg, sizeof msg) >= 0)
        host_fail(msg);
}

}  // namespace

// The two public checks differ just in the longest length they admit; this one applies the bound
// for segments held in memory.
void host_check_segment_lengths(const double* L, int nf)
{
    check_lengths(L, nf, LPSD_IN_MEMORY_SEGMENT_MAX);
}

void host_check_long_segment_lengths(const double* L, int nf)
{
    check_lengths(L, nf, LPSD_SEGMENT_MAX);
}

// Collects what lpsd_status_text needs to name the segment at fault. Without L there is nothing to
// point at, so failed becomes -1 and the length 0; a negative failed likewise gives length 0
// rather than reading before the array.
lpsd_status_detail host_status_at(const double* L, int failed, long long longest)
{
    lpsd_status_detail d;
    d.failed = L ? failed : -1;
    d.L = failed >= 0 && L ? L[failed] : 0.0;
    d.label = "L";
    d.first = 1;
    d.longest = longest;
    return d;
}

// Adds the cause of a refused window on stderr before the caller reports the status itself. Any
// other status, or a request that set_window_cause accepts, prints nothing.
void host_say_window_cause(int st, int request, double level)
{
    if (st != LPSD_STATUS_BAD_WINDOW)
        return;
    const int cause = set_window_cause(request, level);
    if (cause != SET_WINDOW_OK)
        std::fprintf(stderr, "%s", set_window_text(cause));
}

// Does not return. The text is built with the in-memory segment bound, so it suits a status from
// work that was checked by host_check_segment_lengths.
void host_fail_status(int st, const double* L, int failed)
{
    const lpsd_status_detail d = host_status_at(L, failed, LPSD_IN_MEMORY_SEGMENT_MAX);
    char msg[300];
    lpsd_status_text(st, &d, msg, sizeof msg);
    host_fail_id(LPSD_ENGINE_ERROR_ID, msg);
}

// Null stands for a missing field as well as for one set to [], so opts.x = [] selects the default
// just as leaving x out does. A 1 x 0 value still counts as given.
const mxArray* host_option(const mxArray* opts, const char* name)
{
    // An empty structure array ([] as a struct) has no element 0 to read.
    if (!opts || !mxIsStruct(opts) || mxGetNumberOfElements(opts) < 1)
        return nullptr;
    const mxArray* v = mxGetField(opts, 0, name);
    return host_has_value(v) ? v : nullptr;
}

const char* const HOST_GEOMETRY_FIELDS[3] = {"n", "hop", "navg"};

// Reads the plan's geometry as whole counts. None of the three fields given returns the geometry
// as constructed; one or two given is an error, since a partial geometry could not be matched to
// the rest of the plan.
host_geometry host_read_geometry(const mxArray* opts, int nf)
{
    const mxArray* v[3];
    int given = 0;
    for (int k = 0; k < 3; ++k) {
        v[k] = host_option(opts, HOST_GEOMETRY_FIELDS[k]);
        given += v[k] ? 1 : 0;
    }
    host_geometry g;
    if (given == 0)
        return g;
    char msg[300];
    if (given != 3) {
        host_fail("### opts.n, opts.hop and opts.navg are the plan's segment geometry: give "
                  "all three or none");
    }
    long long* out[3];
    for (int k = 0; k < 3; ++k) {
        const char* field = HOST_GEOMETRY_FIELDS[k];
        // Rows and columns both pass, so for nf = 3 a 1 x 3 and a 3 x 1 are equal. A matrix is
        // refused even when its element count happens to be nf.
        if (!host_is_real_double(v[k]) ||
            (mxGetM(v[k]) != 1 && mxGetN(v[k]) != 1) ||
            mxGetNumberOfElements(v[k]) != static_cast<std::size_t>(nf)) {
            std::snprintf(msg, sizeof msg,
                          "### opts.%s must be a real double vector of one value per "
                          "frequency (%d)",
                          field, nf);
            host_fail(msg);
        }
        const double* d = mxGetPr(v[k]);
        // The extra element keeps the request above zero bytes when nf is 0. The memory comes from
        // the host's allocator, which reclaims it when the call ends, also when a later check
        // fails.
        out[k] = static_cast<long long*>(mxCalloc(static_cast<std::size_t>(nf) + 1,
                                                  sizeof(long long)));
        for (int j = 0; j < nf; ++j) {
            // Converts and tests in one step; the loop ends the call at the first value that is
            // not a whole count, named with the host's 1-based index.
            if (lpsd_whole_count(d[j], &out[k][j]))
                continue;
            std::snprintf(msg, sizeof msg,
                          "### opts.%s(%d) = %g is not a whole number from 0 to 2^53", field,
                          j + 1, d[j]);
            host_fail(msg);
        }
    }
    g.n = out[0];
    g.hop = out[1];
    g.K = out[2];
    return g;
}

// Expects a non-null v, as host_option returns for a given option. It is stricter than
// host_scalar: a double or a logical passes, but an integer class such as int32(1) does not.
double host_option_scalar(const mxArray* v, const char* name)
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
    // The length must stay below room so that the terminator fits: a 64-byte buffer takes at most
    // 63 characters. A 0 x 0 char array fails the one-row test.
    if (!host_is_char(v) || mxGetM(v) != 1 || mxGetN(v) >= room)
        return false;
    return mxGetString(v, buf, room) == 0;
}

static bool option_flag(const mxArray* v, const char* name)
{
    const double f = host_option_scalar(v, name);
    // NaN equals neither value and is refused here, so the final comparison sees just 0 or 1.
    if (!(f == 0.0 || f == 1.0)) {
        char msg[200];
        std::snprintf(msg, sizeof msg, "### opts.%s must be true or false", name);
        host_fail(msg);
    }
    return f != 0.0;
}

// Ends the call with msg under identifier id.
[[noreturn]] static void fail_with_id(const char* id, const char* msg)
{
    mexErrMsgIdAndTxt(id, "%s", msg);
    // Reached only if the host's error call came back; host_fail does not return, which keeps the
    // noreturn promise the callers depend on.
    host_fail(msg);
}

// Option `option` of opts through the options' table; false when absent.
static bool cross_option(const mxArray* opts, int option, lpsd_option_setting* out)
{
    // The table supplies both the field name looked up in opts and the identifier an error is
    // raised under, so option must be a valid index of that table.
    const lpsd_option_row& row = lpsd_option_table()[option];
    const mxArray* v = host_option(opts, row.name);
    if (!v)
        return false;
    char word[64];
    // Starts as LPSD_VALUE_OTHER so that a value that is neither short text nor a real number, for
    // example a matrix or a char array of 64 or more characters, still reaches lpsd_option_check
    // and gets its verdict there.
    lpsd_option_value value = {LPSD_VALUE_OTHER, 0.0, nullptr};
    if (option_text(v, word, sizeof word)) {
        value.type = LPSD_VALUE_TEXT;
        value.text = word;
    } else if (mxIsNumeric(v) && !mxIsComplex(v) && !mxIsSparse(v) &&
               mxGetNumberOfElements(v) == 1) {
        value.type = LPSD_VALUE_NUMBER;
        value.number = mxGetScalar(v);
    }
    char msg[600];
    // Copies the four characters and the terminator. The check writes its text from msg + 4, over
    // that terminator, so prefix and text read as one string.
    std::memcpy(msg, "### ", 5);
    if (lpsd_option_check(option, &value, row.name, out, msg + 4, sizeof msg - 4) !=
        LPSD_STATUS_OK)
        fail_with_id(row.identifier, msg);
    return true;
}

// Works in four steps: load the table's defaults, refuse unknown fields, override the defaults
// with the options given, then test the combination of pairs and scaling. The name test comes
// before any value is read, so a misspelt option is reported instead of silently leaving its
// default in force.
host_cross_options host_read_cross_options(const mxArray* opts, const char* const* extra,
                                           int nextra)
{
    host_cross_options o;
    const lpsd_option_row* t = lpsd_option_table();
    o.olap = t[LPSD_OPTION_OLAP].number;
    o.order = static_cast<int>(t[LPSD_OPTION_ORDER].number);
    o.average = t[LPSD_OPTION_AVERAGE].word;
    o.gaps = t[LPSD_OPTION_GAPS].word;
    o.kmin = t[LPSD_OPTION_KMIN].number;
    // A 0 x 0 value ([]) is no value: the defaults.
    if (!host_has_value(opts))
        return o;
    // An empty 0 x 0 structure has already returned the defaults above; what is refused here is a
    // non-structure or a structure array of other than one element.
    if (!mxIsStruct(opts) || mxGetNumberOfElements(opts) != 1)
        host_fail("### opts must be a 1 x 1 structure");
    // Fields read by other functions, such as n, hop and navg or scale, response and f, are not in
    // this list, so a caller that supports them must name them in extra. A new option here also
    // belongs in the text of the message below.
    static const char* const known[] = {"olap", "order", "average", "pairs", "progress",
                                        "verbose", "scaling", "gaps", "Kmin", "conf"};
    // Names are compared with case, so 'Kmin' is known and 'kmin' is not.
    for (int f = 0; f < mxGetNumberOfFields(opts); ++f) {
        const char* name = mxGetFieldNameByNumber(opts, f);
        bool ok = false;
        for (const char* k : known)
            ok = ok || std::strcmp(name, k) == 0;
        for (int e = 0; e < nextra; ++e)
            ok = ok || std::strcmp(name, extra[e]) == 0;
        if (ok)
            continue;
        char list[200] = "olap, order, average, pairs, progress, verbose, scaling, gaps, Kmin, conf";
        for (int e = 0; e < nextra; ++e) {
            // strncat's bound excludes the terminator, hence the -1. The fixed names take 73
            // characters, which leaves 126 for the extra ones; beyond that the list is cut short,
            // not overrun.
            std::strncat(list, ", ", sizeof list - std::strlen(list) - 1);
            std::strncat(list, extra[e], sizeof list - std::strlen(list) - 1);
        }
        char msg[400];
        std::snprintf(msg, sizeof msg, "### opts has an unknown field '%.60s' (known: %s)", name,
                      list);
        host_fail(msg);
    }
    // One setting is reused for all options, and is read only after cross_option has returned true
    // for the option at hand; an absent option leaves o as it was.
    lpsd_option_setting set;
    if (cross_option(opts, LPSD_OPTION_OLAP, &set)) {
        // The plan resolves 'rov' into the fraction these modules take.
        if (set.is_word)
            fail_with_id(lpsd_option_table()[LPSD_OPTION_OLAP].identifier,
                         "### 'olap' must be the plan's overlap fraction from 0 up to (not "
                         "including) 1 (got 'rov')");
        o.olap = set.number;
    }
    if (cross_option(opts, LPSD_OPTION_ORDER, &set))
        o.order = static_cast<int>(set.number);
    if (cross_option(opts, LPSD_OPTION_AVERAGE, &set))
        o.average = set.word;
    char text[16];
    // Text longer than 15 characters does not fit the buffer, so it fails both comparisons and
    // ends in the same error as a wrong word.
    if (const mxArray* v = host_option(opts, "pairs")) {
        if (option_text(v, text, sizeof text) && std::strcmp(text, "auto") == 0)
            o.all_pairs = 0;
        else if (option_text(v, text, sizeof text) && std::strcmp(text, "all") == 0)
            o.all_pairs = 1;
        else
            host_fail("### opts.pairs must be 'auto' (auto spectra) or 'all' (every pair)");
    }
    // A name both switches the line on and replaces the module's name in it. An empty name is
    // refused because host_progress_for takes an empty progress_name to mean that none was given.
    if (const mxArray* v = host_option(opts, "progress")) {
        if (mxIsChar(v)) {
            if (!option_text(v, o.progress_name, sizeof o.progress_name) ||
                o.progress_name[0] == '\0')
                host_fail("### opts.progress must be true, false or the name the line shows "
                          "(at most 63 characters)");
            o.progress = true;
        } else {
            o.progress = option_flag(v, "progress");
        }
    }
    if (const mxArray* v = host_option(opts, "verbose"))
        o.verbose = option_flag(v, "verbose");
    if (cross_option(opts, LPSD_OPTION_SCALING, &set))
        o.scaling = set.word;
    if (cross_option(opts, LPSD_OPTION_GAPS, &set))
        o.gaps = set.word;
    if (cross_option(opts, LPSD_OPTION_KMIN, &set))
        o.kmin = set.number;
    if (cross_option(opts, LPSD_OPTION_CONF, &set))
        o.conf = set.number;
    // Must follow the reading of both options, since either may come from opts. No amplitude
    // density array is created for all pairs, so the combination could not be returned.
    if (o.all_pairs && o.scaling == LPSD_SCALING_ASD)
        fail_with_id(lpsd_option_table()[LPSD_OPTION_SCALING].identifier,
                     "### 'scaling' 'asd' applies to auto spectra (opts.pairs 'auto'); choose "
                     "'density' or 'spectrum'");
    return o;
}

// Returns a pointer into the host's own array, not a copy, so it lasts no longer than a does. A
// null a is refused by the first test; an empty array of any shape, such as 0 x 5, passes with a
// count of 0.
const double* host_real_vector(const mxArray* a, const char* what, int* count)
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

// Infinities and NaN are both refused, and the message gives the 1-based index of the first one.
void host_check_finite(const double* v, int count, const char* what)
{
    for (int j = 0; j < count; ++j) {
        if (std::isfinite(v[j]))
            continue;
        char msg[200];
        std::snprintf(msg, sizeof msg, "### %s(%d) is not finite", what, j + 1);
        host_fail(msg);
    }
}

// Requires name to have room for all of r.name, since the whole array is copied whatever the
// length of the text in it.
window_request host_read_lpsd_window(const mxArray* win, char* name)
{
    window_struct_request r;
    read_window_struct(win, &r);
    // Read by position without a check of its own, so read_window_struct has to come first. The
    // level is needed before the request can be made from the name.
    const double level = mxGetPr(mxGetFieldByNumber(win, 0, WINDOW_FIELD_PSLL))[0];
    r.req = window_request_for_name(r.name, level);
    // An unknown name draws a warning but does not end the call; the request goes back with kind
    // WINDOW_NAME_UNKNOWN for the caller to deal with.
    if (r.req.kind == WINDOW_NAME_UNKNOWN)
        warn_unknown_window_struct_name(&r);
    std::memcpy(name, r.name, sizeof r.name);
    return r.req;
}

// When a name was given, module points into o.progress_name, so o must outlive the returned
// host_progress. The elapsed time shown later counts from this call.
host_progress host_progress_for(const char* module, const host_cross_options& o)
{
    host_progress p;
    p.module = o.progress_name[0] ? o.progress_name : module;
    p.show = o.progress;
    p.start = std::chrono::steady_clock::now();
    // A terminal can redraw one line in place; output sent to a file or pipe gets whole lines
    // instead.
    p.clock.mode = isatty(STDOUT_FILENO) ? LPSD_PROGRESS_IN_PLACE : LPSD_PROGRESS_LINES;
    p.interrupted = false;
    return p;
}

// Callback for a running computation: 1 asks it to stop, 0 to go on. The context must be a
// host_progress.
int host_poll_progress(void* context, double done)
{
    host_progress* p = static_cast<host_progress*>(context);
    // Tested before show, so that Ctrl-C works with the progress line switched off. The flag lets
    // the caller tell an interrupt from another reason for stopping.
    if (host_interrupt_pending()) {
        p->interrupted = true;
        return 1;
    }
    if (!p->show)
        return 0;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - p->start).count();
    char line[200];
    if (!lpsd_progress_line(&p->clock, p->module, t, done, line, sizeof line))
        return 0;
    // The in-place line carries no newline, so the next one can overwrite it; host_progress_end
    // supplies the newline at the end.
    if (p->clock.mode == LPSD_PROGRESS_IN_PLACE)
        mexPrintf("\r%s\033[K", line);  // the rest of a longer line before it cleared
    else
        mexPrintf("%s\n", line);
    host_flush_output();
    return 0;
}

// Closes an in-place line so that later output starts on a fresh one. With nothing printed it does
// nothing, and resetting lines to 0 makes a second call harmless.
void host_progress_end(host_progress* p)
{
    if (p->clock.mode == LPSD_PROGRESS_IN_PLACE && p->clock.lines > 0) {
        mexPrintf("\n");
        host_flush_output();
        p->clock.lines = 0;
    }
}

static mxArray* column(int nf) { return mxCreateDoubleMatrix(static_cast<mwSize>(nf), 1, mxREAL); }

namespace {

// The order must match the slot table in host_cross_form, because limits[k] is filled through one
// and named through the other. Auto spectra use the first two names.
const char* const limit_fields[8] = {"lo",       "hi",       "coh_lo",     "coh_hi",
                                     "H_mag_lo", "H_mag_hi", "H_phase_lo", "H_phase_hi"};

// The number of limit arrays, used alike when they are created, filled and returned. It is 0
// unless scaling is published and conf is above 0; otherwise 8 for all pairs and 2 for auto
// spectra.
int limit_count(const host_cross_arrays* a)
{
    return a->scaling >= 0 && a->conf > 0 ? (a->all_pairs ? 8 : 2) : 0;
}

}  // namespace

host_cross_arrays host_make_cross_arrays(int nf, int C, int all_pairs, int scaling, double conf)
{
    // Zeroing first leaves null every array that the chosen mode does not create. The mode itself
    // is stored too, so later functions know which pointers they may use.
    host_cross_arrays a = {};
    a.all_pairs = all_pairs;
    a.scaling = scaling;
    a.conf = conf;
    a.n = column(nf);
    a.hop = column(nf);
    a.K = column(nf);
    a.keff = column(nf);
    a.ws = column(nf);
    a.ws2 = column(nf);
    a.enbw = column(nf);
    a.sd = column(nf);
    const bool published = scaling >= 0;
    if (all_pairs) {
        // All pairs need one nf x C x C block per quantity: nf = 1000 and C = 3 give 9000 values
        // each. Auto spectra need nf x C, here 3000, and are real.
        const mwSize dims[3] = {static_cast<mwSize>(nf), static_cast<mwSize>(C),
                                static_cast<mwSize>(C)};
        a.P = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxCOMPLEX);
        a.Pxx = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxCOMPLEX);
        a.coh = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        a.coh_sd = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        a.H = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxCOMPLEX);
        a.H_sd = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        if (published) {
            a.sd_est = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
            a.H_sd_mag = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        }
    } else {
        const mwSize m = static_cast<mwSize>(nf), c = static_cast<mwSize>(C);
        a.P = mxCreateDoubleMatrix(m, c, mxREAL);
        a.Pxx = mxCreateDoubleMatrix(m, c, mxREAL);
        if (published) {
            a.sd_est = mxCreateDoubleMatrix(m, c, mxREAL);
            a.ASD = mxCreateDoubleMatrix(m, c, mxREAL);
        }
    }
    // Relies on all_pairs, scaling and conf having been stored in a above, as limit_count reads
    // them from there.
    for (int k = 0; k < limit_count(&a); ++k) {
        const mwSize dims[3] = {static_cast<mwSize>(nf), static_cast<mwSize>(C),
                                static_cast<mwSize>(C)};
        a.limits[k] = all_pairs ? mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL)
                                : mxCreateDoubleMatrix(dims[0], dims[1], mxREAL);
    }
    return a;
}

// The engine's raw S is written into the storage of P, which saves a second array of that size;
// host_cross_form later replaces it in place. Auto spectra are real, so S_im is null for them.
lpsd_cross_output host_cross_output_of(const host_cross_arrays* a)
{
    lpsd_cross_output out = {};
    out.n = mxGetPr(a->n);
    out.hop = mxGetPr(a->hop);
    out.K = mxGetPr(a->K);
    out.keff = mxGetPr(a->keff);
    out.ws = mxGetPr(a->ws);
    out.ws2 = mxGetPr(a->ws2);
    out.sd = mxGetPr(a->sd);
    out.S_re = mxGetPr(a->P);
    out.S_im = a->all_pairs ? mxGetPi(a->P) : nullptr;
    return out;
}

// Call it once the engine has filled out. The order inside matters: the limits are formed last,
// from arrays that host_calibrate has already changed, so they belong to the calibrated spectra.
void host_cross_form(const lpsd_cross_input* in, const lpsd_cross_output* out,
                     const host_cross_arrays* a, double fs, const host_calibration* cal)
{
    // P_re and P_im name the same memory as out's S_re and S_im when out comes from
    // host_cross_output_of, so the raw values are gone after the forming step.
    lpsd_spectra r = {};
    r.enbw = mxGetPr(a->enbw);
    r.P_re = mxGetPr(a->P);
    r.Pxx_re = mxGetPr(a->Pxx);
    if (a->all_pairs) {
        r.P_im = mxGetPi(a->P);
        r.Pxx_im = mxGetPi(a->Pxx);
        r.coh = mxGetPr(a->coh);
        r.coh_sd = mxGetPr(a->coh_sd);
        r.H_re = mxGetPr(a->H);
        r.H_im = mxGetPi(a->H);
        r.H_sd = mxGetPr(a->H_sd);
    }
    // Without a published scaling sd_est is null. A calibration read with the same scaling is
    // inactive here, since host_read_calibration refuses one, and host_calibrate returns before
    // touching that array.
    if (a->scaling < 0) {
        lpsd_cross_results res = {r.enbw,   r.P_re,   r.P_im, r.Pxx_re, r.Pxx_im,
                                  r.coh,    r.coh_sd, r.H_re, r.H_im,   r.H_sd};
        lpsd_cross_finish(in, out, &res);
        if (cal)
            host_calibrate(cal, in, a);
        return;
    }
    r.sd = mxGetPr(a->sd_est);
    if (a->all_pairs)
        r.H_sd_mag = mxGetPr(a->H_sd_mag);
    else
        r.asd = mxGetPr(a->ASD);
    // host_read_cross_options let through only what the engine takes.
    if (!lpsd_spectra_form(in, out, fs, a->scaling, &r))
        host_fail("### the spectra could not be formed (a scaling the engine does not take)");
    if (cal)
        host_calibrate(cal, in, a);
    if (limit_count(a) == 0)
        return;
    lpsd_limits lim = {};
    // Same order as limit_fields. For auto spectra the loop fills just lo and hi and leaves the
    // other six pointers null.
    double** slot[8] = {&lim.lo,       &lim.hi,       &lim.coh_lo,     &lim.coh_hi,
                        &lim.H_mag_lo, &lim.H_mag_hi, &lim.H_phase_lo, &lim.H_phase_hi};
    for (int k = 0; k < limit_count(a); ++k)
        *slot[k] = mxGetPr(a->limits[k]);
    // host_read_cross_options let through only a level the engine takes.
    if (!lpsd_limits_form(in, out, &r, a->scaling, a->conf, &lim))
        host_fail("### the confidence limits could not be formed (a level outside 0 to 1)");
}

// The arrays are handed to the structure, not copied, so it owns them afterwards and a must not be
// used to build a second one.
mxArray* host_cross_result_struct(const host_cross_arrays* a, long long nonfinite)
{
    static const char* const auto_fields[] = {"n",  "hop", "K",         "Keff", "ws",
                                              "ws2", "enbw", "sd",      "nonfinite", "P",
                                              "Pxx", "ASD",  "sd_est"};
    static const char* const all_fields[] = {"n",   "hop",  "K",      "Keff", "ws",
                                             "ws2", "enbw", "sd",     "nonfinite", "P",
                                             "Pxx", "coh",  "coh_sd", "H",    "H_sd",
                                             "sd_est", "H_sd_mag"};
    // The published spectra's fields come after those that were always there.
    const int extra = a->scaling >= 0 ? 2 : 0;
    // The counts 11 and 15 cover the fields present in every result of their kind; adding 2 takes
    // in the last two names of the list. Changing a list means changing its count as well.
    mxArray* R = a->all_pairs
                     ? mxCreateStructMatrix(1, 1, 15 + extra, const_cast<const char**>(all_fields))
                     : mxCreateStructMatrix(1, 1, 11 + extra, const_cast<const char**>(auto_fields));
    mxSetField(R, 0, "n", a->n);
    mxSetField(R, 0, "hop", a->hop);
    mxSetField(R, 0, "K", a->K);
    mxSetField(R, 0, "Keff", a->keff);
    mxSetField(R, 0, "ws", a->ws);
    mxSetField(R, 0, "ws2", a->ws2);
    mxSetField(R, 0, "enbw", a->enbw);
    mxSetField(R, 0, "sd", a->sd);
    mxSetField(R, 0, "nonfinite", mxCreateDoubleScalar(static_cast<double>(nonfinite)));
    mxSetField(R, 0, "P", a->P);
    mxSetField(R, 0, "Pxx", a->Pxx);
    if (a->all_pairs) {
        mxSetField(R, 0, "coh", a->coh);
        mxSetField(R, 0, "coh_sd", a->coh_sd);
        mxSetField(R, 0, "H", a->H);
        mxSetField(R, 0, "H_sd", a->H_sd);
    }
    if (extra) {
        mxSetField(R, 0, "sd_est", a->sd_est);
        if (a->all_pairs)
            mxSetField(R, 0, "H_sd_mag", a->H_sd_mag);
        else
            mxSetField(R, 0, "ASD", a->ASD);
    }
    // The limits' fields come after all of those.
    for (int k = 0; k < limit_count(a); ++k) {
        // Appends at the end, so earlier fields keep their positions. With published scaling and
        // limits, auto spectra return 11 + 2 + 2 = 15 fields and all pairs 15 + 2 + 8 = 25.
        mxAddField(R, limit_fields[k]);
        mxSetField(R, 0, limit_fields[k], a->limits[k]);
    }
    return R;
}

// The option names host_read_calibration looks up. They are absent from the known list of
// host_read_cross_options, so a caller that takes a calibration passes them there as extra.
const char* const HOST_CALIBRATION_FIELDS[3] = {"scale", "response", "f"};

namespace {

constexpr const char* response_id = "kovrel:lpsd:response";

// A real or complex double vector field of a response structure element,
// split into real and imaginary parts kept in `keep`; false when absent.
bool response_part(const mxArray* s, int e, const char* field, std::vector<std::vector<double>>& keep,
                   const double** re, const double** im, long long* n)
{
    // Looked up with mxGetField rather than host_option, so a field set to [] counts as present
    // with 0 values: z = [] describes a response without zeros.
    const mxArray* v = mxGetField(s, e, field);
    if (!v)
        return false;
    if (!mxIsDouble(v) || mxIsSparse(v) ||
        (mxGetNumberOfElements(v) > 0 && mxGetM(v) != 1 && mxGetN(v) != 1)) {
        char msg[200];
        std::snprintf(msg, sizeof msg, "### opts.response.%s must be a vector of numbers", field);
        fail_with_id(response_id, msg);
    }
    const long long count = static_cast<long long>(mxGetNumberOfElements(v));
    // The imaginary part starts at zero, so a real vector yields a full pair of arrays and users
    // of im need no null test.
    std::vector<double> r(static_cast<size_t>(count)), i(static_cast<size_t>(count), 0.0);
    const double* pr = mxGetPr(v);
    const double* pi = mxIsComplex(v) ? mxGetPi(v) : nullptr;
    for (long long k = 0; k < count; ++k) {
        r[k] = pr[k];
        if (pi)
            i[k] = pi[k];
    }
    // Moving a vector keeps its heap buffer, so pointers handed out for earlier fields stay valid
    // even when keep itself grows and relocates its elements. They last as long as keep.
    keep.push_back(std::move(r));
    keep.push_back(std::move(i));
    *re = keep[keep.size() - 2].data();
    *im = keep.back().data();
    *n = count;
    return true;
}

}  // namespace

// Turns opts.scale and opts.response into complex gains, nf per response, one response after
// another. With neither option the result is inactive and host_calibrate does nothing.
host_calibration host_read_calibration(const mxArray* opts, int nf, int scaling, double fs)
{
    host_calibration cal;
    const mxArray* sv = host_option(opts, "scale");
    const mxArray* rv = host_option(opts, "response");
    if (!sv && !rv)
        return cal;
    if (scaling < 0)
        host_fail("### opts.scale and opts.response calibrate the published spectra: give "
                  "opts.scaling too");
    double scale = lpsd_option_table()[LPSD_OPTION_SCALE].number;
    lpsd_option_setting set;
    if (cross_option(opts, LPSD_OPTION_SCALE, &set))
        scale = set.number;
    // Stays all zero when only opts.scale is given; opts.f is required just beside a response,
    // which has to be evaluated at the planned frequencies.
    std::vector<double> f(static_cast<size_t>(nf), 0.0);
    if (rv) {
        int count = 0;
        const double* fv = host_real_vector(host_option(opts, "f"), "opts.f", &count);
        if (count != nf || nf == 0)
            fail_with_id(response_id, "### opts.f must hold the planned frequencies, one per m");
        std::copy(fv, fv + nf, f.begin());
        if (!mxIsStruct(rv) || mxGetNumberOfElements(rv) < 1 ||
            mxGetNumberOfElements(rv) > static_cast<size_t>(LPSD_MAX_CHANNELS))
            fail_with_id(response_id, "### opts.response must be a structure (z, p, k or f, R), "
                                      "one or one per channel");
    }
    // A scale alone counts as one response shared by all channels. With two responses and nf =
    // 1000, the second one's gains occupy elements 1000 to 1999.
    const int C = rv ? static_cast<int>(mxGetNumberOfElements(rv)) : 1;
    cal.count = C;
    std::vector<double>& g_re = cal.g_re;
    std::vector<double>& g_im = cal.g_im;
    g_re.resize(static_cast<size_t>(nf) * C);
    g_im.resize(static_cast<size_t>(nf) * C);
    for (int c = 0; c < C; ++c) {
        lpsd_response r = {};
        // Owns the values r points to, so it must live until lpsd_response_gain has returned; each
        // response starts with a fresh one.
        std::vector<std::vector<double>> keep;
        if (rv) {
            const int e = c;
            const double* im = nullptr;
            long long n = 0;
            // The first field found decides the form: z selects zeros and poles even if f is
            // present too, and f selects a table otherwise.
            if (response_part(rv, e, "z", keep, &r.z_re, &r.z_im, &r.nz)) {
                if (!response_part(rv, e, "p", keep, &r.p_re, &r.p_im, &r.np))
                    fail_with_id(response_id, "### opts.response needs p beside z");
                const mxArray* k = mxGetField(rv, e, "k");
                if (!k || !mxIsDouble(k) || mxIsComplex(k) || mxGetNumberOfElements(k) != 1)
                    fail_with_id(response_id, "### opts.response.k must be a real scalar");
                r.k = mxGetScalar(k);
                const mxArray* d = mxGetField(rv, e, "digital");
                // A missing, empty or zero digital field selects the ZPK_S kind.
                const bool digital = d && host_has_value(d) && mxGetScalar(d) != 0;
                r.kind = digital ? LPSD_RESPONSE_ZPK_Z : LPSD_RESPONSE_ZPK_S;
            } else if (response_part(rv, e, "f", keep, &r.t_f, &im, &n)) {
                long long nv = 0;
                if (!response_part(rv, e, "R", keep, &r.t_re, &r.t_im, &nv) || nv != n)
                    fail_with_id(response_id,
                                 "### opts.response needs R beside f, one value per frequency");
                r.kind = LPSD_RESPONSE_TABLE;
                r.nt = n;
                // response_part accepts complex vectors, so a frequency with an imaginary part has
                // to be caught here; for a real vector im holds zeros and the loop passes.
                for (long long k = 0; k < n; ++k)
                    if (im[k] != 0.0)
                        fail_with_id(response_id,
                                     "### opts.response.f must hold real frequencies");
            } else {
                fail_with_id(response_id,
                             "### opts.response must hold z, p and k, or f and R");
            }
        }
        char text[400];
        if (lpsd_response_gain(rv ? &r : nullptr, scale, f.data(), nf, fs, g_re.data() + nf * c,
                               g_im.data() + nf * c, text, sizeof text) != LPSD_STATUS_OK)
            fail_with_id(response_id, text);
    }
    cal.active = true;
    return cal;
}

// Applies the gains in place to the published spectra. An active calibration needs count to be 1
// or the channel count, which host_calibration_fits tests, and in->nf to equal the nf it was read
// with; otherwise the copies below would read past the stored gains.
void host_calibrate(const host_calibration* cal, const lpsd_cross_input* in,
                    const host_cross_arrays* a)
{
    if (!cal->active)
        return;
    const long long nf = in->nf;
    const int C = in->channels;
    std::vector<double> g_re(static_cast<size_t>(nf) * C), g_im(static_cast<size_t>(nf) * C);
    for (int c = 0; c < C; ++c) {
        // A single response is repeated for each channel. For nf = 1000 and c = 2 the copy starts
        // at 0 when shared, and at 2000 when each channel has its own.
        const long long from = nf * (cal->count == 1 ? 0 : c);
        std::copy(cal->g_re.begin() + from, cal->g_re.begin() + from + nf, g_re.begin() + nf * c);
        std::copy(cal->g_im.begin() + from, cal->g_im.begin() + from + nf, g_im.begin() + nf * c);
    }
    // The coherence arrays and H_sd are not passed on, so they keep the values they were formed
    // with.
    lpsd_spectra r = {};
    r.P_re = mxGetPr(a->P);
    r.Pxx_re = mxGetPr(a->Pxx);
    r.sd = mxGetPr(a->sd_est);
    if (a->all_pairs) {
        r.P_im = mxGetPi(a->P);
        r.Pxx_im = mxGetPi(a->Pxx);
        r.H_re = mxGetPr(a->H);
        r.H_im = mxGetPi(a->H);
        r.H_sd_mag = mxGetPr(a->H_sd_mag);
    } else {
        r.asd = mxGetPr(a->ASD);
    }
    lpsd_calibrate_spectra(in, g_re.data(), g_im.data(), a->scaling, &r);
}

// Writes msg just when it returns false: 2 responses for 3 channels fail, while 1 or 3 pass.
bool host_calibration_fits(const host_calibration* cal, int C, char* msg, std::size_t room)
{
    if (!cal->active || cal->count == 1 || cal->count == C)
        return true;
    std::snprintf(msg, room,
                  "### opts.response holds %d responses for %d channels; give one, or one per "
                  "channel",
                  cal->count, C);
    return false;
}
