// kovrel_iirfilter: one block of samples through an IIR filter whose
// coefficients and history travel in the filter structure.
//
//   [filter, dataout] = kovrel_iirfilter(filter, datain, ndata)
#include "host/filter_struct.h"
#include "host/host.h"
#include "iir/filter_record.h"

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
    mexPrintf("*** input data size: %d\n", ndata);

    // evaluate: straight into the result column, which the pass writes in
    // full, so no second buffer, no zero-fill and no copy
    mxArray* dataout = host_uninit_column(ndata);
    if (!dataout)
        host_fail("### not enough memory for dataout");
    if (iir_filter_pass(&f, datain, mxGetPr(dataout), ndata) != 0) {
        mxDestroyArray(dataout);
        host_fail("### the filter record is outside the engine's limits");
    }

    // make results
    plhs[RES_FILTER] = write_filter_struct(&f, na);
    plhs[RES_DATAOUT] = dataout;
}
