// kovrel_specwin: the names of the catalogued windows, or one generated
// window with its figures of merit as an eleven-field structure.
#include "host/host.h"
#include "host/window_struct.h"
#include "system/system_resources.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* version = "1.0";

// Arguments and results of the window form.
enum argument { ARG_TYPE, ARG_NFFT, ARG_PSLL };
enum result { RES_WIN, RES_COUNT };

// Identifier of the warning for a name that is no window.
constexpr const char* warning_unknown_name = "kovrel:specwin:unknownWindowName";

// Level used by "Kaiser" and "Flattop" unless exactly three arguments give one.
constexpr double default_psll = 120;

[[noreturn]] void usage()
{
    mexPrintf("kovrel_specwin version %s\n", version);
    mexPrintf("function types = kovrel_specwin();\n");
    mexPrintf("           win = kovrel_specwin(type, nfft);\n");
    mexPrintf("           win = kovrel_specwin('Kaiser', nfft, psll);\n");
    mexPrintf("           win = kovrel_specwin('Flattop', nfft, psll);\n");
    mexPrintf("\n");
    mexPrintf("\n");
    mexPrintf("Standard windows:\n");
    for (int i = 0; i < window_count(); ++i)
        mexPrintf("   %s\n", window_name(i));
    mexPrintf("\n");
    mexPrintf("\n");
    host_fail("### incorrect usage");
}

void names_list(mxArray** out)
{
    const int count = window_count();
    char** names = static_cast<char**>(mxCalloc(static_cast<size_t>(count), sizeof(char*)));
    if (names == nullptr)
        host_fail("### unable to allocate string array.");
    for (int i = 0; i < count; ++i) {
        const size_t len = std::strlen(window_name(i));
        names[i] = static_cast<char*>(mxCalloc(len + 10, 1));
        if (names[i] == nullptr)
            host_fail("### unable to allocate string memory.");
        std::memcpy(names[i], window_name(i), len + 1);
    }
    *out = mxCreateCharMatrixFromStrings(static_cast<mwSize>(count),
                                         const_cast<const char**>(names));
    for (int i = 0; i < count; ++i)
        mxFree(names[i]);
    mxFree(names);
}

// The length argument as a window length: truncated toward zero, and at
// least one sample, since sample 0 is always generated.
int read_length(const mxArray* a)
{
    const double v = host_scalar(a, "nfft");
    int n = 0;
    if (!host_truncate_int32(v, &n))
        host_fail("### nfft must be a finite number in the signed 32-bit range");
    if (n < 1)
        host_fail("### nfft must be at least 1");
    return n;
}

double read_level(const mxArray* a)
{
    const double v = host_scalar(a, "psll");
    if (!std::isfinite(v))
        host_fail("### psll must be a finite number");
    return v;
}

// The flat-top result of an unknown name stays as it always was; the
// warning says what was probably meant and how to ask for it.
void warn_unknown_name(const char* name, const char* used, int nfft)
{
    char how[160];
    bool case_only = false;
    const char* meant = window_name_suggestion(name, &case_only);
    if (!meant) {
        std::snprintf(how, sizeof how, "kovrel_specwin () lists the window names");
    } else {
        char call[80];
        std::snprintf(call, sizeof call, "kovrel_specwin ('%s', %d%s)", meant, nfft,
                      window_name_takes_level(meant) ? ", psll" : "");
        std::snprintf(how, sizeof how, "%s %s: call %s",
                      case_only ? "names are case-sensitive; for" : "the nearest name is", meant,
                      call);
    }
    char msg[400];
    std::snprintf(msg, sizeof msg,
                  "unknown window name '%.80s': not in the catalogue, using %s instead; %s", name,
                  used, how);
    host_warn(warning_unknown_name, msg);
}

void window_form(int nrhs, const mxArray* prhs[], mxArray** out)
{
    // check arguments
    const mxArray* type = prhs[ARG_TYPE];
    if (!host_is_char(type))
        host_fail("### window name (type) must be a character array");
    const int nfft = read_length(prhs[ARG_NFFT]);

    const size_t buflen = mxGetM(type) * mxGetN(type) + 1;
    char* name = static_cast<char*>(mxCalloc(buflen, 1));
    if (name == nullptr)
        host_fail("### unable to allocate memory for the window name.");
    if (mxGetString(type, name, static_cast<mwSize>(buflen)) != 0)
        mexWarnMsgTxt("Not enough space. String is truncated.");

    const bool takes_level = window_name_takes_level(name);
    const bool level_given = takes_level && nrhs == ARG_PSLL + 1;
    const double level = level_given ? read_level(prhs[ARG_PSLL]) : default_psll;

    mexPrintf("* window type: %s\n", name);
    mexPrintf("* nfft: %d\n", nfft);

    // evaluate
    if (takes_level) {
        if (level_given)
            mexPrintf("* psll: %g\n", level);
        else
            mexPrintf("* psll: %g [DEFAULT]\n", level);
    }
    // A name that takes no level searches the flat-top rows for level 0
    // when it is unknown (HFT90D); the user is told below which window
    // that gave.
    const window_request req = window_request_for_name(name, takes_level ? level : 0);

    window_record rec{};
    const int id = set_window(&rec.alpha, req.request, req.level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (window_selection_failed(id)) {
        // The module has always given the cause on the standard error
        // stream before its error.
        std::fprintf(stderr, "%s", set_window_text(set_window_cause(req.request, req.level)));
        host_fail("### Error creating window. Call to set_window failed.");
    }
    if (req.kind == WINDOW_NAME_UNKNOWN)
        warn_unknown_name(name, rec.name, nfft);

    // The samples go straight into the result row, the one array of nfft
    // doubles the module holds. With the host's own copy of the result the
    // call needs host_result_copies of them; they are asked for only when
    // the machine can give them, since a system that overcommits would
    // otherwise kill the host's process once the pages are touched.
    const unsigned long long need =
        static_cast<unsigned long long>(nfft) * sizeof(double) * host_result_copies;
    const unsigned long long can = available_memory_bytes();
    if (need > can) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "### a window of %d samples needs %.2f GB, more than the %.2f GB of "
                      "memory this machine can give now",
                      nfft, need / 1e9, can / 1e9);
        host_fail(msg);
    }
    mxArray* samples = host_uninit_row(nfft);
    if (!samples)
        host_fail("### not enough memory for the window samples");
    rec.nfft = nfft;
    rec.win = mxGetPr(samples);
    const int cause = makewin_into_status(&rec, id);
    mexPrintf("* got %d from makewin()\n", cause == MAKEWIN_OK ? 0 : -1);
    if (cause != MAKEWIN_OK) {
        // The module has always reported this on the standard error stream.
        std::fprintf(stderr, "%s", makewin_text(cause));
        mxDestroyArray(samples);
        return;
    }

    // make results
    *out = write_window_struct(&rec, samples);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nlhs == RES_COUNT && nrhs == 0) {
        names_list(&plhs[RES_WIN]);
        return;
    }
    if (nlhs == RES_COUNT && nrhs >= ARG_NFFT + 1) {
        window_form(nrhs, prhs, &plhs[RES_WIN]);
        return;
    }
    usage();
}
