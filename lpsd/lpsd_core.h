// The LPSD estimator as the module calls it: allocation, window selection,
// the run over all frequencies and the reports to the host. Host-facing
// (compiled into the module); the arithmetic lives in lpsd_kernel.
#ifndef KOVREL_LPSD_CORE_H
#define KOVREL_LPSD_CORE_H

// Power spectrum P, spectral density Pxx and equivalent noise bandwidth
// enbw, nf values each, into the caller's arrays.
//   x:       nx data samples
//   m, L:    nf bin numbers and segment lengths (L rounds to 1 .. 2^31-1)
//   fs:      sampling rate (already truncated to an integer)
//   request: window request for set_window; level: its side-lobe level, dB
// Ends the call through the host on an allocation or window failure.
void lpsd_core(double** enbw, double** P, double** Pxx, const double* x, const double* m,
               const double* L, int fs, int nx, int nf, int request, double level);

#endif
