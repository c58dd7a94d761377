// Zero-phase filtering of one block: the record's filter forwards, then
// over the time-reversed result, reversed back. No samples are added at
// either end; the only starting conditions are the record's histories, and
// the second pass starts from what the first one left in them.
#include "iir/filter_record.h"

#include <cstdio>
#include <cstdlib>

namespace {

// dst[i] = src[n-1-i], four per step and then the rest.
void reverse_copy4(double* dst, const double* src, int n)
{
    if (n <= 0)
        return;
    const double* s = src + n - 1;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = s[-i];
        dst[i + 1] = s[-i - 1];
        dst[i + 2] = s[-i - 2];
        dst[i + 3] = s[-i - 3];
    }
    for (; i < n; ++i)
        dst[i] = s[-i];
}

}  // namespace

int mIIRfiltfilt_cause(filter_record* f, const double* in, double* out, int ndata,
                       scratch_calloc_fn get, scratch_free_fn put, int* cause)
{
    *cause = FILTFILT_OUTSIDE_LIMITS;
    if (!f || f->ntaps < 1 || f->ntaps > FILTER_MAX_TAPS || ndata < 0)
        return -1;
    // A block of no samples still takes its (empty) vectors; asking for one
    // element keeps an allocator that answers 0 bytes with null from
    // turning an empty block into a failure.
    const std::size_t count = ndata > 0 ? static_cast<std::size_t>(ndata) : 1;
    double* tmp1 = static_cast<double*>(get(count, sizeof(double)));
    if (!tmp1) {
        *cause = FILTFILT_NO_TMP1;
        std::fputs("### mIIRfiltfilt: error allocating tmp1 vector.\n", stderr);
        return -1;
    }
    double* tmp2 = static_cast<double*>(get(count, sizeof(double)));
    if (!tmp2) {
        put(tmp1);
        *cause = FILTFILT_NO_TMP2;
        std::fputs("### mIIRfiltfilt: error allocating tmp2 vector.\n", stderr);
        return -1;
    }

    iir_filter_pass(f, in, tmp1, ndata);
    reverse_copy4(tmp2, tmp1, ndata);
    // Same record, histories as the forward pass left them: the last raw
    // inputs and the last forward outputs precede the reversed block.
    iir_filter_pass(f, tmp2, tmp1, ndata);
    reverse_copy4(out, tmp1, ndata);

    put(tmp1);
    put(tmp2);
    *cause = FILTFILT_OK;
    return 0;
}

int mIIRfiltfilt_alloc(filter_record* f, const double* in, double* out, int ndata,
                       scratch_calloc_fn get, scratch_free_fn put)
{
    int cause = FILTFILT_OK;
    return mIIRfiltfilt_cause(f, in, out, ndata, get, put, &cause);
}

int mIIRfiltfilt(filter_record* f, const double* in, double* out, int ndata)
{
    return mIIRfiltfilt_alloc(f, in, out, ndata, std::calloc, std::free);
}
