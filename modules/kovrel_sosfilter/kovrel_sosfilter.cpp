// kovrel_sosfilter: one block of samples through a cascade of second-order
// sections whose state travels in the cascade structure.
//
//   [filt, y] = kovrel_sosfilter(filt, x)
#include "host/host.h"
#include "host/sos_struct.h"
#include "iir/sos_cascade.h"

namespace {

enum argument { ARG_FILT, ARG_X, ARG_COUNT };
enum result { RES_FILT, RES_Y, RES_COUNT };

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != ARG_COUNT)
        host_fail("### Incorrect number of input arguments");
    if (nlhs > RES_COUNT)
        host_fail("### Incorrect number of output arguments");

    // check arguments
    sos_host_filter f;
    read_sos_struct(prhs[ARG_FILT], true, &f);
    std::ptrdiff_t n = 0;
    const double* x = read_sos_samples(prhs[ARG_X], &n);

    // evaluate: straight into the result, which the pass writes in full
    mxArray* y = sos_result_like(prhs[ARG_X]);
    if (sos_cascade_pass(&f.c, x, mxGetPr(y), n) != SOS_OK) {
        mxDestroyArray(y);
        free_sos_filter(&f);
        host_fail("### the cascade is outside the engine's limits");
    }

    // make results: the caller's structure with the state moved on, every
    // other field carried as it came
    mxArray* out = mxDuplicateArray(prhs[ARG_FILT]);
    mxArray* old = mxGetField(out, 0, "state");
    if (old)
        mxDestroyArray(old);
    mxSetField(out, 0, "state", sos_state_matrix(&f));
    free_sos_filter(&f);
    plhs[RES_FILT] = out;
    if (nlhs >= 2)
        plhs[RES_Y] = y;
    else
        mxDestroyArray(y);
}
