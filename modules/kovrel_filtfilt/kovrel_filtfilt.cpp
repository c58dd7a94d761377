// kovrel_filtfilt: one block of samples filtered forwards and then, time
// reversed, a second time with the same filter, so that the phase shifts
// cancel. Filter and history travel in the filter structure.
//
//   [filter, dataout] = kovrel_filtfilt(filter, datain, ndata)
#include "host/filter_struct.h"
#include "host/host.h"
#include "iir/filter_record.h"

#include <cstdlib>

namespace {

enum argument { ARG_FILTER, ARG_DATAIN, ARG_NDATA, ARG_COUNT };
enum result { RES_FILTER, RES_DATAOUT, RES_COUNT };

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != ARG_COUNT)
        host_fail("### Incorrect number of input arguments");
    if (nlhs != RES_COUNT)
        host_fail("### Incorrect number of output arguments");

    // check arguments: the structure first, then the samples
    filter_record f;
    const int na = read_filter_struct(prhs[ARG_FILTER], &f);
    int ndata = 0;
    const double* datain = read_filter_samples(prhs[ARG_DATAIN], prhs[ARG_NDATA], &ndata);

    // evaluate: straight into the result column, which the engine writes in
    // full on success. Its two scratch vectors come from calloc as always,
    // with the huge-page advice that makes large blocks cheaper to touch.
    mxArray* dataout = host_uninit_column(ndata);
    if (!dataout)
        host_fail("### not enough memory for dataout");
    // Without its scratch vectors the engine filters nothing; returning
    // the buffer anyway would pass a failure off as a result.
    int cause = FILTFILT_OK;
    if (mIIRfiltfilt_cause(&f, datain, mxGetPr(dataout), ndata, host_calloc_huge, std::free,
                           &cause) != 0) {
        mxDestroyArray(dataout);
        host_fail(cause == FILTFILT_OUTSIDE_LIMITS
                      ? "### the filter record is outside the engine's limits"
                      : "### not enough memory for the scratch vectors of the zero-phase filter");
    }

    // make results
    plhs[RES_FILTER] = write_filter_struct(&f, na);
    plhs[RES_DATAOUT] = dataout;
}
