// kovrel_specwin: the names of the catalogued windows, or one generated
// window with its figures of merit as an eleven-field structure.
#include "host/host.h"
#include "host/window_struct.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* version = "1.0";

// Arguments and results of the window form.
constexpr int arg_type = 0;
constexpr int arg_nfft = 1;
constexpr int arg_psll = 2;
constexpr int res_out = 0;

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

void window_form(int nrhs, const mxArray* prhs[], mxArray** out)
{
    // check arguments
    const mxArray* type = prhs[arg_type];
    if (!host_is_char(type))
        host_fail("### window name (type) must be a character array");
    const int nfft = read_length(prhs[arg_nfft]);

    const size_t buflen = mxGetM(type) * mxGetN(type) + 1;
    char* name = static_cast<char*>(mxCalloc(buflen, 1));
    if (name == nullptr)
        host_fail("### unable to allocate memory for the window name.");
    if (mxGetString(type, name, static_cast<mwSize>(buflen)) != 0)
        mexWarnMsgTxt("Not enough space. String is truncated.");

    const bool takes_level = window_name_takes_level(name);
    const bool level_given = takes_level && nrhs == 3;
    const double level = level_given ? read_level(prhs[arg_psll]) : default_psll;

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
    if (window_selection_failed(id))
        host_fail("### Error creating window. Call to set_window failed.");
    if (req.kind == WINDOW_NAME_UNKNOWN) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "unknown window name '%.80s': not in the catalogue, using %s instead",
                      name, rec.name);
        mexWarnMsgTxt(msg);
    }

    // The result row comes from the host before makewin, so that the vector
    // makewin allocates is never held across a host call that can fail.
    mxArray* samples = mxCreateDoubleMatrix(1, static_cast<mwSize>(nfft), mxREAL);
    rec.nfft = nfft;
    rec.win = nullptr;
    const int status = makewin(&rec, 0, id);
    mexPrintf("* got %d from makewin()\n", status);
    if (status != 0) {
        // makewin has reported on the standard error stream.
        std::free(rec.win);
        return;
    }
    std::memcpy(mxGetData(samples), rec.win, static_cast<size_t>(nfft) * sizeof(double));
    std::free(rec.win);
    rec.win = nullptr;

    // make results
    *out = write_window_struct(&rec, samples);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nlhs == 1 && nrhs == 0) {
        names_list(&plhs[res_out]);
        return;
    }
    if (nlhs == 1 && nrhs >= 2) {
        window_form(nrhs, prhs, &plhs[res_out]);
        return;
    }
    usage();
}
