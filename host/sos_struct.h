// The cascade structure of kovrel_sosfilter and kovrel_sosfiltfilt, read by
// field name: name (char, carried), fs (sampling rate, carried), sos
// (S x 6 sections [b0 b1 b2 a0 a1 a2], a0 = 1), gain (scalar) and state
// (S x 2, per section [z1 z2]; empty means at rest). Other fields are
// carried untouched. Shared by both gateways so that both check it alike.
#ifndef KOVREL_HOST_SOS_STRUCT_H
#define KOVREL_HOST_SOS_STRUCT_H

#include "host/host.h"
#include "iir/sos_cascade.h"

#include <cstddef>

// A checked cascade whose coefficient and state arrays lie in `local` for
// up to 32 sections and come from mxMalloc beyond (the host reclaims them
// should the call end in an error).
struct sos_host_filter {
    sos_cascade c;
    double* coef;   // SOS_COEFS * S values, in the engine's order
    double* state;  // SOS_STATES * S values, zero when not read or empty
    double local[(SOS_COEFS + SOS_STATES) * 32];
};

// Checks `filt` and fills *f; with_state false skips the state field
// entirely (the zero-phase run ignores it). Ends the call with a "### "
// error naming the field on any fault.
void read_sos_struct(const mxArray* filt, bool with_state, sos_host_filter* f);

// Releases the arrays of *f.
void free_sos_filter(sos_host_filter* f);

// Checks that x is a real double vector (row, column or any empty array)
// and returns its values and count in *n (values null when empty).
const double* read_sos_samples(const mxArray* x, std::ptrdiff_t* n);

// A new real double array shaped like x, values left for the caller to
// write in full; ends the call when the host has no memory for it.
mxArray* sos_result_like(const mxArray* x);

// A new S x 2 matrix of the engine's state (z1 in the first column).
mxArray* sos_state_matrix(const sos_host_filter* f);

// Replaces the state field of `out` (a structure that read_sos_struct
// accepted with its state) by the state of *f, releasing the old value.
void sos_struct_set_state(mxArray* out, const sos_host_filter* f);

#endif
