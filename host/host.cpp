#include "host/host.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <csignal>

// The host's interrupt state, declared here rather than through the host's
// internal headers: Octave's signal handler raises these flags (both live
// in liboctave, which every Octave session has loaded); MATLAB answers
// through its utility library.
#if defined(HAVE_OCTAVE)
extern "C" {
extern sig_atomic_t octave_interrupt_state;
extern volatile sig_atomic_t octave_signal_caught;
}
#elif defined(KOVREL_MATLAB_INTERRUPT)
extern "C" bool utIsInterruptPending();
#endif

void host_fail(const char* msg)
{
    mexErrMsgTxt(msg);
    // The host's error call unwinds to the prompt, but Octave does not
    // declare it noreturn. Were a host ever to return here, every caller
    // would go on past a failure it takes as final: stop the process
    // instead (an empty endless loop would be undefined behaviour, and an
    // optimiser may remove it and let this function return).
    std::abort();
}

void host_fail_id(const char* id, const char* msg)
{
    mexErrMsgIdAndTxt(id, "%s", msg);
    std::abort();  // as in host_fail
}

void host_warn(const char* id, const char* msg)
{
    mexWarnMsgIdAndTxt(id, "%s", msg);
}

int host_numel(const mxArray* a, const char* what)
{
    size_t n = a ? mxGetNumberOfElements(a) : 0;
    if (n > static_cast<size_t>(INT_MAX)) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "### %s has more than 2147483647 elements", what);
        host_fail(msg);
    }
    return static_cast<int>(n);
}

bool host_is_real_double(const mxArray* a)
{
    return a && mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

bool host_is_char(const mxArray* a)
{
    return a && mxIsChar(a);
}

bool host_has_value(const mxArray* a)
{
    return a && !(mxGetM(a) == 0 && mxGetN(a) == 0);
}

bool host_truncate_int32(double v, int* out)
{
    // Compare before converting: a double outside the int range makes the
    // conversion undefined. NaN fails both comparisons.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return false;
    *out = static_cast<int>(v);
    return true;
}

double host_scalar(const mxArray* a, const char* what)
{
    // One value exactly: a vector's first value would be taken silently.
    if (!a || mxGetNumberOfElements(a) != 1 || mxIsComplex(a) || mxIsSparse(a) ||
        !(mxIsNumeric(a) || mxIsLogical(a))) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "### %s must be a real numeric scalar", what);
        host_fail(msg);
    }
    return mxGetScalar(a);
}

static mxArray* make_filled(const double* v, int n, bool column)
{
    const mwSize len = static_cast<mwSize>(n > 0 ? n : 0);
    mxArray* r = column ? mxCreateDoubleMatrix(len, 1, mxREAL)
                        : mxCreateDoubleMatrix(1, len, mxREAL);
    if (len > 0)
        std::memcpy(mxGetData(r), v, len * sizeof(double));
    return r;
}

mxArray* host_column(const double* v, int n) { return make_filled(v, n, true); }
mxArray* host_row(const double* v, int n) { return make_filled(v, n, false); }

// Huge pages turn the hundreds of thousands of page faults of a fresh
// block of 10^7..10^9 samples into a few hundred. The advice only reaches
// whole 2 MiB pages inside the block and never changes its contents, so it
// is harmless where the block came from an already touched heap.
static void advise_huge_pages(void* p, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t page = std::uintptr_t{1} << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

static mxArray* make_uninit(int n, bool column)
{
    const mwSize len = static_cast<mwSize>(n > 0 ? n : 0);
    mxArray* r = column ? mxCreateUninitNumericMatrix(len, 1, mxDOUBLE_CLASS, mxREAL)
                        : mxCreateUninitNumericMatrix(1, len, mxDOUBLE_CLASS, mxREAL);
    if (r && len > 0)
        advise_huge_pages(mxGetData(r), len * sizeof(double));
    return r;
}

mxArray* host_uninit_column(int n) { return make_uninit(n, true); }
mxArray* host_uninit_row(int n) { return make_uninit(n, false); }

void* host_calloc_huge(std::size_t count, std::size_t size)
{
    void* p = std::calloc(count, size);
    if (p && count > 0 && size <= static_cast<std::size_t>(-1) / count)
        advise_huge_pages(p, count * size);
    return p;
}

bool host_interrupt_pending()
{
#if defined(HAVE_OCTAVE)
    return octave_interrupt_state > 0 || octave_signal_caught != 0;
#elif defined(KOVREL_MATLAB_INTERRUPT)
    return utIsInterruptPending();
#else
    return false;
#endif
}

void host_flush_output()
{
#if defined(HAVE_OCTAVE)
    mexEvalString("fflush (stdout);");
#else
    mexEvalString("drawnow;");
#endif
}
