// The estimate of kovrel_lpsd_core on the multi-channel driver: one
// channel's auto power on consecutive segments (no overlap, no detrending,
// the mean), its spectra at the module's integer sampling rate. Host-free:
// memory from the caller's allocator, failures as the driver's status
// codes, no printing.
#ifndef KOVREL_LPSD_SINGLE_H
#define KOVREL_LPSD_SINGLE_H

#include "lpsd/lpsd_cross.h"

struct lpsd_single_input {
    const double* x;   // data, nx samples
    int nx;            // >= 0
    const double* m;   // bin numbers, nf of them (fractional allowed)
    const double* L;   // segment lengths, nf of them (fractional allowed)
    int nf;            // >= 0
    int fs;            // sampling rate as the module truncates it: any value,
                       // 0 or negative giving what the formulas give
    int request;       // window request for set_window
    double level;      // its side-lobe level, dB, used as given
    int threads;       // workers; 0 or less: the CPUs this process may use
};

// The three result arrays, nf doubles each, owned by the caller.
struct lpsd_single_output {
    double* P;
    double* Pxx;
    double* enbw;
};

// Every frequency of `in` into `out`, in this order of operations:
// Q = (2 (sum of the K = floor(nx / n) segment powers)) / K, P = Q / ws^2,
// Pxx = (Q / fs) / ws2, enbw = (fs ws2) / ws^2; a frequency without a whole
// segment gets NaN P and Pxx and its usual enbw. Statuses, *failed, threads and polls as lpsd_cross_run
// (the driver's per-frequency figures taken from `alloc` too); after any
// status but LPSD_STATUS_OK the arrays hold nothing to use.
int lpsd_single_run(const lpsd_single_input* in, const lpsd_allocator* alloc, lpsd_poll_fn poll,
                    void* context, double poll_seconds, lpsd_single_output* out, int* failed);

#endif
