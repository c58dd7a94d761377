// The one place that includes the host's MEX interface. Gateways and the
// host-facing part of the LPSD core reach the host only through this header:
// the mx*/mex* operations themselves, plus checked conversions so that every
// count crossing the interface is a signed 32-bit integer.
#ifndef KOVREL_HOST_H
#define KOVREL_HOST_H

#include "mex.h"

#include <cstddef>

// How many times a result array is held when the call returns: Octave 7
// converts every result into an array of its own, a copy, before it frees
// the module's; MATLAB takes the module's array over.
#if defined(HAVE_OCTAVE)
constexpr int host_result_copies = 2;
#else
constexpr int host_result_copies = 1;
#endif

// Ends the call with `msg` (never returns); host_fail_id under the error
// identifier `id` besides.
[[noreturn]] void host_fail(const char* msg);
[[noreturn]] void host_fail_id(const char* id, const char* msg);

// Issues the warning `msg` (taken as plain text) under the identifier `id`,
// which users can switch off with warning ('off', id).
void host_warn(const char* id, const char* msg);

// Number of elements of `a` as a signed 32-bit count; ends the call with
// "### <what> has more than 2147483647 elements" when it does not fit.
int host_numel(const mxArray* a, const char* what);

// True for a real, non-sparse double array.
bool host_is_real_double(const mxArray* a);

// True for a character array.
bool host_is_char(const mxArray* a);

// True when `a` holds a value: not null and not 0 x 0. A 1 x 0 row is a value.
bool host_has_value(const mxArray* a);

// Truncates `v` toward zero into *out. False (and *out untouched) when v is
// NaN, infinite or outside the signed 32-bit range.
bool host_truncate_int32(double v, int* out);

// The value of a real numeric (or logical) scalar as a double; ends the
// call with "### <what> must be a real numeric scalar" when `a` does not
// hold exactly one value, or is complex, sparse or not numeric.
double host_scalar(const mxArray* a, const char* what);

// New real double matrices filled from v (n values), n >= 0.
mxArray* host_column(const double* v, int n);
mxArray* host_row(const double* v, int n);

// A new n x 1 real double column (n >= 0) whose values are left for the
// caller to write in full before the call returns; null if the host has no
// memory for it. Large columns are backed by huge pages where the system
// offers them, which saves most page faults while they are filled.
mxArray* host_uninit_column(int n);

// The same as a 1 x n row.
mxArray* host_uninit_row(int n);

// std::calloc with the same huge-page advice, for large scratch vectors
// that a gateway hands to an engine; released with std::free.
void* host_calloc_huge(std::size_t count, std::size_t size);

// True when the user has asked the host to interrupt the call (Ctrl-C):
// Octave's interrupt flags, MATLAB's interrupt query where the build
// defines KOVREL_MATLAB_INTERRUPT; false on a host with neither. For the
// calling thread only.
bool host_interrupt_pending();

// Lets the host show what mexPrintf has written so far (a progress line).
void host_flush_output();

#endif
