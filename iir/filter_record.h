// The in-memory IIR filter and the single-pass and forward-backward
// engines. Host-free.
#ifndef KOVREL_FILTER_RECORD_H
#define KOVREL_FILTER_RECORD_H

#include <cstddef>

// Room for filters of up to this many taps.
constexpr int FILTER_MAX_TAPS = 40;

// Note the naming: a is the numerator, b the (monic) denominator.
struct filter_record {
    char name[52];                    // carried only, at most 51 characters
    int fs;                           // carried only
    int ntaps;                        // 1 .. FILTER_MAX_TAPS
    double a[FILTER_MAX_TAPS];        // numerator, a[k] weighs x[j-k]
    double b[FILTER_MAX_TAPS];        // denominator, b[0] not used
    double gain;                      // applied to every a[k]
    double histin[FILTER_MAX_TAPS];   // ntaps-1 latest inputs, oldest first
    double histout[FILTER_MAX_TAPS];  // ntaps-1 latest outputs, oldest first
};

// Filters ndata samples of `in` into `out` (distinct buffers), carrying the
// history in *f. Requires 1 <= ntaps <= 40 and ndata >= 0. Returns 0; a
// record or count outside those limits is left alone and gives -1.
int iir_filter_pass(filter_record* f, const double* in, double* out, int ndata);

// Zero-phase filtering: forward pass, then a pass over the reversed result,
// reversed into `out`. Returns 0, or -1 (message on stderr, nothing changed)
// when the scratch vectors cannot be allocated; also -1, silently, for a
// record or count outside the limits of iir_filter_pass.
int mIIRfiltfilt(filter_record* f, const double* in, double* out, int ndata);

// The filter recurrence written out term by term, one output and one tap at a
// time, exactly in the order that fixes every rounding. iir_filter_pass must
// agree with it bit for bit; tests and benchmarks hold the two side by side.
// Same contract as iir_filter_pass.
int iir_filter_pass_reference(filter_record* f, const double* in, double* out, int ndata);

// The allocator mIIRfiltfilt takes its two scratch vectors from: shaped like
// calloc and free. mIIRfiltfilt itself uses std::calloc and std::free; a
// test hands in one that fails to see the failure paths.
using scratch_calloc_fn = void* (*)(std::size_t count, std::size_t size);
using scratch_free_fn = void (*)(void* block);

// mIIRfiltfilt with its scratch vectors from `get` and back to `put`.
int mIIRfiltfilt_alloc(filter_record* f, const double* in, double* out, int ndata,
                       scratch_calloc_fn get, scratch_free_fn put);

// Why mIIRfiltfilt returned -1, so that a caller can say which.
enum filtfilt_cause {
    FILTFILT_OK,             // filtered
    FILTFILT_OUTSIDE_LIMITS, // record or count outside the limits of iir_filter_pass
    FILTFILT_NO_TMP1,        // the first scratch vector could not be allocated
    FILTFILT_NO_TMP2,        // the second one could not (the first is released)
};

// mIIRfiltfilt_alloc that also stores its cause in *cause (not null).
int mIIRfiltfilt_cause(filter_record* f, const double* in, double* out, int ndata,
                       scratch_calloc_fn get, scratch_free_fn put, int* cause);

#endif
