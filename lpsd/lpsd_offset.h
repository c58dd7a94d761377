// The record's offset taken off every sample before anything else when
// segments are detrended. Detrending takes a polynomial off each segment
// through the tables (lpsd_tables.h), which is exact in arithmetic but not
// in rounding: a small signal on a large level loses its digits to the
// cancellation between the level's products with the tables and the
// projections that remove them. A constant taken off first changes nothing
// mathematically (every order removes constants) and shrinks that
// cancellation by the ratio of the level to what is left. The constant is
// the record's first sample of each channel, which every feed of a stream
// sees first whatever the chunks, so that in memory and streamed stay bit
// for bit alike. Host-free.
#ifndef KOVREL_LPSD_OFFSET_H
#define KOVREL_LPSD_OFFSET_H

#include "lpsd/lpsd_cross.h"

// The constant of a channel whose first sample is `first`: that sample
// when segments are detrended (order >= 0) and it is finite, else 0
// (nothing is taken off).
double lpsd_record_offset(int order, double first);

// out[i] = x[i stride] - offset for i in [0, count): the samples as the
// sums take them.
void lpsd_offset_copy(const double* x, long long stride, long long count, double offset,
                      double* out);

// For a run of `in` on a record held whole: when some channel's offset is
// not 0, *copy gets the channels less their offsets (nx x channels doubles
// from alloc, for the caller to put back) and *moved `in` reading them;
// else *copy is null and *moved is `in` as it is. LPSD_STATUS_NO_MEMORY
// when the copy cannot be had; an input the run would refuse is passed on
// untouched, for the run to refuse.
int lpsd_offset_record(const lpsd_cross_input* in, const lpsd_allocator* alloc,
                       lpsd_cross_input* moved, double** copy);

#endif
