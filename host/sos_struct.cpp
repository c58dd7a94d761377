/*
 * Turns a filter structure from the host into a cascade the engine can run, and carries the state
 * back afterwards. read_sos_struct checks the fields it uses before it writes to the record, then
 * rearranges the host's column-by-column matrices into one run of numbers per section.
 * sos_state_matrix undoes that arrangement for the state, also on behalf of sos_struct_set_state,
 * so free_sos_filter has to come after both. A failed check ends the call in host_fail, and the
 * code behind each check relies on that.
 */
#include "host/sos_struct.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// fmt holds one %s, for the field's name.
[[noreturn]] void fail_text(const char* fmt, const char* name)
{
    char msg[240];
    std::snprintf(msg, sizeof msg, fmt, name);
    host_fail(msg);
}

// The field's value; ends the call when filt has no such field.
const mxArray* field(const mxArray* filt, const char* name)
{
    const int k = mxGetFieldNumber(filt, name);
    if (k < 0)
        fail_text("### filt has no field '%s'", name);
    return mxGetFieldByNumber(filt, 0, k);
}

bool all_finite(const double* v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// A real double scalar that is finite.
double finite_scalar(const mxArray* v, const char* name)
{
    if (!host_is_real_double(v) || mxGetNumberOfElements(v) != 1)
        fail_text("### filt.%s must be a real double scalar", name);
    const double d = mxGetPr(v)[0];
    if (!std::isfinite(d))
        fail_text("### filt.%s must be finite", name);
    return d;
}

}  // namespace

// The name and fs are checked but not stored in f. With with_state true, a missing state field is
// an error, while an empty one means rest.
void read_sos_struct(const mxArray* filt, bool with_state, sos_host_filter* f)
{
    if (!mxIsStruct(filt) || mxGetNumberOfElements(filt) != 1)
        host_fail("### filt must be a 1x1 structure");

    const mxArray* name = field(filt, "name");
    if (!host_is_char(name))
        host_fail("### filt.name must be a character array");
    const double fs = finite_scalar(field(filt, "fs"), "fs");
    if (!(fs > 0.0))
        host_fail("### filt.fs must be positive");

    const mxArray* sos = field(filt, "sos");
    // The host's column count multiplies all dimensions after the first, so a 4 x 2 x 3 array
    // would report 6 columns; testing the dimension count turns it away.
    if (!host_is_real_double(sos) || mxGetNumberOfDimensions(sos) != 2)
        host_fail("### filt.sos must be a real double matrix of S rows and 6 columns");
    const std::size_t rows = mxGetM(sos);
    if (mxGetN(sos) != 6 || rows == 0)
        host_fail("### filt.sos must be a real double matrix of S rows and 6 columns");
    // Keeps both the row count and SOS_COEFS times it within int, so the narrowing to S below
    // loses nothing.
    if (rows > static_cast<std::size_t>(INT_MAX / SOS_COEFS))
        host_fail("### filt.sos has too many rows");
    const double* m = mxGetPr(sos);
    if (!all_finite(m, rows * 6))
        host_fail("### filt.sos must hold finite values only");
    // Normalising here would change the coefficients the caller reads
    // back; the constructors do it once.
    for (std::size_t s = 0; s < rows; ++s) {
        // The a0 column starts at 3 * rows: with 2 rows, the second row's a0 is m[7]. The
        // comparison is exact, which lets the engine's copy leave a0 out.
        if (m[3 * rows + s] != 1.0) {
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          "### filt.sos row %zu has a0 = %.17g; every row must have a0 = 1", s + 1,
                          m[3 * rows + s]);
            host_fail(msg);
        }
    }

    const double gain = finite_scalar(field(filt, "gain"), "gain");

    const int S = static_cast<int>(rows);
    const mxArray* state = with_state ? field(filt, "state") : nullptr;
    const double* zs = nullptr;
    if (state) {
        if (!host_is_real_double(state) || mxGetNumberOfDimensions(state) != 2)
            host_fail("### filt.state must be a real double matrix of S rows and 2 columns, or empty");
        if (!mxIsEmpty(state)) {
            if (mxGetM(state) != rows || mxGetN(state) != 2) {
                char msg[200];
                std::snprintf(msg, sizeof msg,
                              "### filt.state must be %d x 2 (one row per section) or empty, not %d x %d",
                              S, static_cast<int>(mxGetM(state) > INT_MAX ? -1 : mxGetM(state)),
                              static_cast<int>(mxGetN(state) > INT_MAX ? -1 : mxGetN(state)));
                host_fail(msg);
            }
            zs = mxGetPr(state);
            if (!all_finite(zs, rows * 2))
                host_fail("### filt.state holds NaN or Inf (the filter saw a non-finite sample "
                          "or diverged); set it to [] to start from rest");
        }
    }

    // everything checked: take the copies the engine works on
    // A cascade of the usual size lives in the record itself: the host's
    // allocator costs more than filtering a short block.
    const std::size_t need = (SOS_COEFS + SOS_STATES) * rows;
    // Coefficients and states share one block, states last, so a single release covers both.
    double* mem = need <= sizeof f->local / sizeof f->local[0]
                      ? f->local
                      : static_cast<double*>(mxMalloc(sizeof(double) * need));
    f->coef = mem;
    f->state = mem + SOS_COEFS * rows;
    for (std::size_t s = 0; s < rows; ++s) {
        // Gathers one section from five columns, stepping over a0. With 2 rows, s = 1 takes m[1],
        // m[3], m[5], m[9] and m[11].
        double* c = f->coef + SOS_COEFS * s;
        c[0] = m[s];
        c[1] = m[rows + s];
        c[2] = m[2 * rows + s];
        c[3] = m[4 * rows + s];
        c[4] = m[5 * rows + s];
        f->state[SOS_STATES * s] = zs ? zs[s] : 0.0;
        f->state[SOS_STATES * s + 1] = zs ? zs[rows + s] : 0.0;
    }
    f->c.nsections = S;
    f->c.gain = gain;
    // For a short cascade these pointers lead into f itself, so a copied record would still refer
    // to the original's arrays.
    f->c.coef = f->coef;
    f->c.state = f->state;
}

void free_sos_filter(sos_host_filter* f)
{
    // The local array is part of the record and must not reach mxFree. The pointers in f->c are
    // not cleared, so the cascade must not run after this.
    if (f->coef != f->local)
        mxFree(f->coef);
    f->coef = f->state = nullptr;
}

const double* read_sos_samples(const mxArray* x, std::ptrdiff_t* n)
{
    if (!host_is_real_double(x))
        host_fail("### x must be a real double vector");
    const std::size_t count = mxGetNumberOfElements(x);
    // Empty arrays skip the shape test: 0 x 5 passes with count 0, while 2 x 3 is refused.
    if (count > 0 && (mxGetNumberOfDimensions(x) != 2 || (mxGetM(x) != 1 && mxGetN(x) != 1)))
        host_fail("### x must be a vector (one row or one column)");
    if (count > static_cast<std::size_t>(PTRDIFF_MAX / 4))
        host_fail("### x has too many elements");
    *n = static_cast<std::ptrdiff_t>(count);
    return count > 0 ? mxGetPr(x) : nullptr;
}

mxArray* sos_result_like(const mxArray* x)
{
    mxArray* y = mxCreateUninitNumericArray(mxGetNumberOfDimensions(x),
                                            const_cast<mwSize*>(mxGetDimensions(x)),
                                            mxDOUBLE_CLASS, mxREAL);
    if (!y)
        host_fail("### not enough memory for y");
    return y;
}

mxArray* sos_state_matrix(const sos_host_filter* f)
{
    const int S = f->c.nsections;
    mxArray* z = mxCreateDoubleMatrix(static_cast<mwSize>(S), 2, mxREAL);
    double* v = mxGetPr(z);
    // With S = 3, the second state value of s = 1 goes to v[4], behind the whole first column.
    for (int s = 0; s < S; ++s) {
        v[s] = f->state[SOS_STATES * s];
        v[S + s] = f->state[SOS_STATES * s + 1];
    }
    return z;
}

void sos_struct_set_state(mxArray* out, const sos_host_filter* f)
{
    const int k = mxGetFieldNumber(out, "state");
    // Fetched before the replacement, because storing a field does not release what it held and
    // the pointer would be lost.
    mxArray* old = mxGetFieldByNumber(out, 0, k);
    mxSetFieldByNumber(out, 0, k, sos_state_matrix(f));
    if (old)
        mxDestroyArray(old);
}
