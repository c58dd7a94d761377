// kovrel_mimo_core: many inputs, one output, from the cross-spectral matrix
// of a run with every pair: multiple-input transfer functions, multiple and
// partial coherence and the noise projection, per frequency.
#include "host/host.h"
#include "host/lpsd_args.h"
#include "lpsd/lpsd_mimo.h"
#include "lpsd/lpsd_options.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The trailing enumerator of each list is its length, so the call needs exactly two arguments and
// accepts zero or one result.
enum argument { ARG_R, ARG_OPTS, ARG_COUNT };
enum result { RES_M, RES_COUNT };

// These names go to host_read_cross_options with their count, 2, and mexFunction then reads the
// two values itself; a further name needs that count raised.
const char* const extra_fields[] = {"inputs", "output"};

[[noreturn]] void usage()
{
    mexPrintf("usage:  M = kovrel_mimo_core (R, opts)\n");
    host_fail("### incorrect usage: M = kovrel_mimo_core (R, opts)");
}

// R's field `name`, nf x 1 real double.
const double* column(const mxArray* R, const char* name, long long nf)
{
    // An absent field comes back null and ends in the same message as a wrong type or size. The
    // pointer returned looks into R's own storage, so it must not be freed or written through.
    const mxArray* v = mxGetField(R, 0, name);
    char msg[120];
    if (!v || !host_is_real_double(v) || static_cast<long long>(mxGetNumberOfElements(v)) != nf) {
        std::snprintf(msg, sizeof msg, "### R.%s must be a real double column of nf elements",
                      name);
        host_fail(msg);
    }
    return mxGetPr(v);
}

// R's field `name`, nf x C x C double (complex or real), its parts; a real
// array's imaginary part is zeros, kept in `zeros`.
void matrix(const mxArray* R, const char* name, long long nf, int C, const double** re,
            const double** im, std::vector<double>* zeros)
{
    const mxArray* v = mxGetField(R, 0, name);
    char msg[160];
    // nf is 64 bits wide, so the whole product is formed in 64 bits. With nf = 1000 and C = 3 the
    // array must hold 9000 elements.
    const long long cells = nf * C * C;
    // The second dimension is compared only for three-dimensional arrays, because the host drops
    // trailing dimensions of 1: with C = 1 the field arrives as plain nf x 1.
    if (!v || !mxIsDouble(v) || mxIsSparse(v) ||
        static_cast<long long>(mxGetNumberOfElements(v)) != cells ||
        (mxGetNumberOfDimensions(v) == 3 && static_cast<long long>(mxGetDimensions(v)[1]) != C) ||
        static_cast<long long>(mxGetM(v)) != nf) {
        std::snprintf(msg, sizeof msg,
                      "### R.%s must be an nf x C x C double array (a run with every pair)", name);
        host_fail(msg);
    }
    *re = mxGetPr(v);
    // A null im means the caller wants the real part alone; zeros may then be null too, since it
    // is touched only inside this branch.
    if (im) {
        if (mxIsComplex(v)) {
            *im = mxGetPi(v);
        } else {
            // *im points into this vector, so the vector must outlive every use of the matrix and
            // must not be resized or shared with a second field.
            zeros->assign(static_cast<std::size_t>(cells), 0.0);
            *im = zeros->data();
        }
    }
}

mxArray* real_array(long long rows, long long cols)
{
    return mxCreateDoubleMatrix(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
                                mxREAL);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != ARG_COUNT || nlhs > RES_COUNT)
        usage();
    const mxArray* R = prhs[ARG_R];
    if (!mxIsStruct(R) || mxGetNumberOfElements(R) != 1)
        host_fail("### R must be the 1 x 1 structure of kovrel_cpsd_core or kovrel_stream_core");
    const mxArray* opts = prhs[ARG_OPTS];
    const host_cross_options o = host_read_cross_options(opts, extra_fields, 2);
    const mxArray* K = mxGetField(R, 0, "K");
    if (!K || !host_is_real_double(K))
        host_fail("### R.K must be a real double column of nf elements");
    // The length of K sets nf, and every other field is measured against it.
    const long long nf = static_cast<long long>(mxGetNumberOfElements(K));
    const mxArray* P = mxGetField(R, 0, "P");
    if (!P || mxGetNumberOfDimensions(P) > 3 || mxGetM(P) != static_cast<std::size_t>(nf))
        host_fail("### R.P must be an nf x C x C double array (a run with every pair)");
    // A two-dimensional P counts as one channel only when it has a single column. With nf = 500,
    // 500 x 3 x 3 gives C = 3, 500 x 1 gives 1, and 500 x 9 gives 0, which the next test refuses.
    const long long C = mxGetNumberOfDimensions(P) == 3
                            ? static_cast<long long>(mxGetDimensions(P)[1])
                            : static_cast<long long>(mxGetN(P) == 1 ? 1 : 0);
    if (C < 1 || C > LPSD_MAX_CHANNELS)
        host_fail("### R.P must be an nf x C x C double array (a run with every pair)");
    const int Ci = static_cast<int>(C);

    // The inputs and the output, channels counted from 1.
    const mxArray* in_v = host_option(opts, "inputs");
    const mxArray* out_v = host_option(opts, "output");
    if (!in_v || !out_v)
        host_fail("### opts.inputs and opts.output name the channels (from 1)");
    int q = 0;
    const double* in_d = host_real_vector(in_v, "opts.inputs", &q);
    std::vector<int> inputs(static_cast<std::size_t>(q));
    for (int i = 0; i < q; ++i) {
        const double c = in_d[i];
        // NaN fails the first comparison and infinity the second, so the cast below is always
        // defined. 2.5 is refused and 3 becomes index 2, but 0 passes as -1: the number is not
        // compared with C here, and goes on to lpsd_mimo_check as it is.
        if (!(c == std::floor(c)) || !(std::fabs(c) <= LPSD_MAX_CHANNELS + 1.0))
            host_fail("### opts.inputs must be whole channel numbers");
        inputs[i] = static_cast<int>(c) - 1;
    }
    const double out_d = host_option_scalar(out_v, "output");
    if (!(out_d == std::floor(out_d)) || !(std::fabs(out_d) <= LPSD_MAX_CHANNELS + 1.0))
        host_fail("### opts.output must be a whole channel number");
    const int output = static_cast<int>(out_d) - 1;

    // Only spectrum scaling reads P. Every other scaling reads Pxx, amplitude density included,
    // which is told apart later by the flag given to lpsd_mimo_form.
    const bool spectrum = o.scaling == LPSD_SCALING_SPECTRUM;
    // Zero imaginary parts for Q and H, one vector each; they live here because M keeps pointers
    // into them until lpsd_mimo_form has run.
    std::vector<double> zq, z1;
    lpsd_mimo_matrix M = {};
    M.nf = nf;
    M.channels = Ci;
    matrix(R, spectrum ? "P" : "Pxx", nf, Ci, &M.Q_re, &M.Q_im, &zq);
    matrix(R, "coh", nf, Ci, &M.coh, nullptr, nullptr);
    matrix(R, "coh_sd", nf, Ci, &M.coh_sd, nullptr, nullptr);
    matrix(R, "H", nf, Ci, &M.H_re, &M.H_im, &z1);
    matrix(R, "H_sd", nf, Ci, &M.H_sd, nullptr, nullptr);
    matrix(R, "H_sd_mag", nf, Ci, &M.H_sd_mag, nullptr, nullptr);
    M.K = column(R, "K", nf);
    M.keff = column(R, "Keff", nf);
    M.sd = column(R, "sd", nf);
    M.average = o.average;

    char msg[256];
    // This runs before any result array is created, so a refused selection costs no allocation.
    int st = lpsd_mimo_check(&M, inputs.data(), q, output, 1, msg, sizeof msg);
    if (st != LPSD_STATUS_OK) {
        // Too few averages gets its own identifier, so a caller can tell it from a bad channel
        // choice. The text goes through "%s" so that a percent sign in it is not taken as a
        // format.
        mexErrMsgIdAndTxt(st == LPSD_STATUS_FEW_AVERAGES ? "kovrel:lpsd:averages"
                                                         : "kovrel:lpsd:channels",
                          "%s", msg);
        host_fail(msg);
    }

    // The results, nf x q and nf x 1.
    const char* per_input[] = {"H_sd_rel", "H_sd_mag", "pcoh", "pcoh_sd", "contrib",
                               "contrib_sd"};
    // The order here and in per_input fixes what a_f[k] and a_in[k] mean, both in the initializer
    // of r and when the fields are set; change them together.
    const char* per_frequency[] = {"coh",      "coh_sd",      "coh_bias", "Syy",
                                   "Syy_sd",   "coherent",    "coherent_sd", "residual",
                                   "residual_sd", "cond"};
    mxArray* H = mxCreateDoubleMatrix(static_cast<std::size_t>(nf), static_cast<std::size_t>(q),
                                      mxCOMPLEX);
    mxArray* a_in[6];
    mxArray* a_f[10];
    for (int k = 0; k < 6; ++k)
        a_in[k] = real_array(nf, q);
    for (int k = 0; k < 10; ++k)
        a_f[k] = real_array(nf, 1);
    std::vector<int> flags(static_cast<std::size_t>(nf));
    // The initializer is positional and interleaves the two groups: pcoh, for instance, is a_in[2]
    // but follows a_f[2], coh_bias. The engine writes straight into the result arrays, except for
    // the flags.
    lpsd_mimo_results r = {mxGetPr(H),       mxGetPi(H),       mxGetPr(a_in[0]), mxGetPr(a_in[1]),
                           mxGetPr(a_f[0]),  mxGetPr(a_f[1]),  mxGetPr(a_f[2]),  mxGetPr(a_in[2]),
                           mxGetPr(a_in[3]), mxGetPr(a_f[3]),  mxGetPr(a_f[4]),  mxGetPr(a_in[4]),
                           mxGetPr(a_in[5]), mxGetPr(a_f[5]),  mxGetPr(a_f[6]),  mxGetPr(a_f[7]),
                           mxGetPr(a_f[8]),  mxGetPr(a_f[9]),  flags.data()};
    st = lpsd_mimo_form(&M, inputs.data(), q, output,
                        o.scaling == LPSD_SCALING_ASD ? 1 : 0, &r);
    if (st == LPSD_STATUS_NO_MEMORY)
        host_fail("### no memory for the multiple-input estimate's scratch");
    if (st != LPSD_STATUS_OK)
        host_fail("### the multiple-input estimate failed");
    // The engine's flags are ints, so they are copied into a double column for the structure.
    mxArray* fl = real_array(nf, 1);
    double* fp = mxGetPr(fl);
    for (long long j = 0; j < nf; ++j)
        fp[j] = flags[j];

    const char* names[] = {"H",        "H_sd_rel", "H_sd_mag", "pcoh",     "pcoh_sd",
                           "contrib",  "contrib_sd", "coh",    "coh_sd",   "coh_bias",
                           "Syy",      "Syy_sd",   "coherent", "coherent_sd", "residual",
                           "residual_sd", "cond",  "flags"};
    // 18 is H, six per-input fields, ten per-frequency fields and flags. Each name set below must
    // appear in this list, though its position is free because fields are set by name.
    mxArray* S = mxCreateStructMatrix(1, 1, 18, names);
    // From here the structure owns the arrays, so none of them is destroyed separately.
    mxSetField(S, 0, "H", H);
    for (int k = 0; k < 6; ++k)
        mxSetField(S, 0, per_input[k], a_in[k]);
    for (int k = 0; k < 10; ++k)
        mxSetField(S, 0, per_frequency[k], a_f[k]);
    mxSetField(S, 0, "flags", fl);
    plhs[RES_M] = S;
}
