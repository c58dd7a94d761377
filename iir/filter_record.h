// The in-memory IIR filter and the single-pass and forward-backward
// engines. Host-free.
#ifndef KOVREL_FILTER_RECORD_H
#define KOVREL_FILTER_RECORD_H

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
// history in *f. Requires 1 <= ntaps <= 40 and ndata >= 0. Returns 0.
int iir_filter_pass(filter_record* f, const double* in, double* out, int ndata);

// Zero-phase filtering: forward pass, then a pass over the reversed result,
// reversed into `out`. Returns 0, or -1 (message on stderr, nothing changed)
// when the scratch vectors cannot be allocated.
int mIIRfiltfilt(filter_record* f, const double* in, double* out, int ndata);

#endif
