// kovrel_sosfiltfilt: zero-phase run of a cascade of second-order sections
// over one signal, with odd reflection at both ends (or none).
//
//   y = kovrel_sosfiltfilt(filt, x)
//   y = kovrel_sosfiltfilt(filt, x, opts)
#include "host/host.h"
#include "host/sos_struct.h"
#include "iir/sos_cascade.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ARG_OPTS doubles as the smallest accepted argument count, 2, and ARG_COUNT as the largest, 3, so
// an optional argument has to stay last.
enum argument { ARG_FILT, ARG_X, ARG_OPTS, ARG_COUNT };
enum result { RES_Y, RES_COUNT };

// The padtype names, by engine value.
struct padtype_row {
    const char* name;
    int value;
};
// A name added here is accepted by read_options at once, but the error texts there spell out the
// names by hand and the padlen check singles out SOS_PAD_NONE.
constexpr padtype_row padtypes[] = {{"odd", SOS_PAD_ODD}, {"none", SOS_PAD_NONE}};

// Field names are matched with strcmp, so case matters for them, unlike for the value of padtype.
const char* const option_names[] = {"padtype", "padlen"};

bool same_name(const char* a, const char* b)
{
    // The casts are needed because tolower is undefined for negative char values other than EOF.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // At least one string has ended here, so equality means both have: "od" against "odd" compares
    // a NUL with 'd' and fails.
    return *a == *b;
}

// Reads opts into *padtype and *padlen (-1: the default length).
void read_options(const mxArray* opts, int* padtype, double* padlen)
{
    *padtype = SOS_PAD_ODD;
    *padlen = -1.0;
    // An empty double array counts as no options, and the defaults set above stand.
    if (!opts || (mxIsDouble(opts) && mxIsEmpty(opts)))
        return;
    if (!mxIsStruct(opts) || mxGetNumberOfElements(opts) != 1)
        host_fail("### opts must be a 1x1 structure with fields padtype and padlen");
    const int nfields = mxGetNumberOfFields(opts);
    // Every field name is checked before a value is read, so a misspelt option stops the call
    // instead of silently leaving its default in force.
    for (int i = 0; i < nfields; ++i) {
        const char* name = mxGetFieldNameByNumber(opts, i);
        bool known = false;
        for (const char* o : option_names)
            known = known || std::strcmp(name, o) == 0;
        if (!known) {
            char msg[200];
            std::snprintf(msg, sizeof msg, "### opts has an unknown field '%.60s' (padtype, padlen)",
                          name);
            host_fail(msg);
        }
    }

    const mxArray* pt = mxGetField(opts, 0, "padtype");
    if (host_has_value(pt)) {
        char text[16];
        // At most 15 characters pass, leaving room for the closing NUL in text.
        if (!host_is_char(pt) || mxGetM(pt) != 1 || mxGetN(pt) >= sizeof text ||
            mxGetString(pt, text, sizeof text) != 0)
            host_fail("### opts.padtype must be 'odd' or 'none'");
        bool found = false;
        for (const padtype_row& r : padtypes) {
            if (same_name(text, r.name)) {
                *padtype = r.value;
                found = true;
            }
        }
        if (!found)
            host_fail("### opts.padtype must be 'odd' or 'none'");
    }

    const mxArray* pl = mxGetField(opts, 0, "padlen");
    if (host_has_value(pl)) {
        if (!host_is_real_double(pl) || mxGetNumberOfElements(pl) != 1)
            host_fail("### opts.padlen must be a whole number >= 0, or []");
        const double v = mxGetPr(pl)[0];
        // NaN and infinity are refused here, but a whole value of any size passes; mexFunction
        // limits it once n is known.
        if (!std::isfinite(v) || v < 0.0 || v != std::floor(v))
            host_fail("### opts.padlen must be a whole number >= 0, or []");
        // Relies on padtype having been read first. A padlen of 0 is accepted with 'none', since
        // it asks for no padding either way.
        if (*padtype == SOS_PAD_NONE && v > 0.0)
            host_fail("### opts.padlen applies to padtype 'odd' only");
        *padlen = v;
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < ARG_OPTS || nrhs > ARG_COUNT)
        host_fail("### Incorrect number of input arguments");
    if (nlhs > RES_COUNT)
        host_fail("### Incorrect number of output arguments");

    // check arguments
    std::ptrdiff_t n = 0;
    int padtype = SOS_PAD_ODD;
    double padlen = -1.0;
    // The options are read before the cascade, so a refused option ends the call while f holds
    // nothing to release.
    read_options(nrhs > ARG_OPTS ? prhs[ARG_OPTS] : nullptr, &padtype, &padlen);
    sos_host_filter f;
    read_sos_struct(prhs[ARG_FILT], false, &f);
    const double* x = read_sos_samples(prhs[ARG_X], &n);

    // evaluate: the requested length is capped at n - 1 before it becomes
    // an integer, so that any whole double is a valid request
    std::ptrdiff_t requested = -1;
    // Comparing as doubles keeps the cast in range: with n = 1000, a padlen of 50 gives 50 and
    // 1e300 gives 1000. A negative padlen leaves -1, the request for the default length.
    if (padlen >= 0.0)
        requested = padlen < static_cast<double>(n) ? static_cast<std::ptrdiff_t>(padlen) : n;
    const std::ptrdiff_t p = padtype == SOS_PAD_ODD ? sos_filtfilt_padlen(&f.c, n, requested) : 0;
    mxArray* y = sos_result_like(prhs[ARG_X]);
    double* scratch = nullptr;
    // An empty signal needs no scratch, so the pointer stays null and is not mistaken for a failed
    // allocation.
    if (n > 0) {
        scratch = static_cast<double*>(
            host_calloc_huge(sos_filtfilt_scratch(&f.c, n, p), sizeof(double)));
        if (!scratch) {
            mxDestroyArray(y);
            free_sos_filter(&f);
            host_fail("### not enough memory for the extended signal of the zero-phase run");
        }
    }
    // The scratch size was computed from this same p, so the two calls must keep using one value.
    const int status = sos_filtfilt(&f.c, padtype, p, x, mxGetPr(y), n, scratch);
    // Scratch and cascade are released before the status is looked at, because host_fail does not
    // return. That leaves only y to destroy on the failure path.
    std::free(scratch);
    free_sos_filter(&f);
    if (status != SOS_OK) {
        mxDestroyArray(y);
        if (status == SOS_NO_STEADY_STATE)
            host_fail("### the cascade has no steady state (a section with 1 + a1 + a2 = 0, a "
                      "pole at z = 1, or one that overflows): padtype 'odd' needs it; use "
                      "padtype 'none'");
        host_fail("### the cascade is outside the engine's limits");
    }

    // make results
    plhs[RES_Y] = y;
}
