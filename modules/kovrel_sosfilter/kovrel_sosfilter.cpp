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
    // The result is the caller's structure duplicated before any field is
    // read, and read through the duplicate: under Octave the duplicate
    // shares the caller's values until one is replaced, which makes it the
    // cheapest result there is (a new structure built field by field costs
    // more than filtering a block of 1000 samples), and duplicating an
    // input array after its data were read would leak on every call.
    mxArray* out = mxDuplicateArray(prhs[ARG_FILT]);
    if (!out)
        host_fail("### not enough memory for filt");
    sos_host_filter f;
    read_sos_struct(out, true, &f);
    std::ptrdiff_t n = 0;
    const double* x = read_sos_samples(prhs[ARG_X], &n);

    // evaluate: straight into the result, which the pass writes in full
    mxArray* y = sos_result_like(prhs[ARG_X]);
    if (sos_cascade_pass(&f.c, x, mxGetPr(y), n) != SOS_OK) {
        mxDestroyArray(y);
        mxDestroyArray(out);
        free_sos_filter(&f);
        host_fail("### the cascade is outside the engine's limits");
    }

    // make results: the caller's structure with the state moved on, every
    // other field carried as it came
    sos_struct_set_state(out, &f);
    free_sos_filter(&f);
    plhs[RES_FILT] = out;
    if (nlhs >= 2)
        plhs[RES_Y] = y;
    else
        mxDestroyArray(y);
}
