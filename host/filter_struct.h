// The filter structure: the host's eight-field structure that carries an IIR
// filter and its history between calls of kovrel_iirfilter and
// kovrel_filtfilt, and its conversion to and from a filter_record. Shared by
// both filter gateways so that both read and return it alike.
//
// Fields: name, fs, ntaps, a (numerator), b (monic denominator), gain,
// histin, histout. A structure that carries these eight names is read by
// name, in whatever order they stand; any other structure by position.
// `na`, the number of numerator values, travels beside the record within a
// call.
#ifndef KOVREL_HOST_FILTER_STRUCT_H
#define KOVREL_HOST_FILTER_STRUCT_H

#include "host/host.h"
#include "iir/filter_record.h"

// Identifier of the warning that b(1) is not 1 (users may switch it off).
constexpr const char* filter_warning_non_monic = "kovrel:filter:nonMonicDenominator";

// Validates `filter` and fills *f from its first element; returns na
// (1 <= na <= ntaps <= 40). On any fault prints what the structure should
// look like where that helps, names the field at fault by name and number,
// and ends the call with the host's error. Warns once (identifier above)
// when b(1) is not 1.
int read_filter_struct(const mxArray* filter, filter_record* f);

// A new 1 x 1 filter structure holding *f, with `a` of na values and
// histin of na-1 values (the most recent inputs). Requires 1 <= na <= ntaps.
mxArray* write_filter_struct(const filter_record* f, int na);

// The samples and their count, as both filter gateways take them: `datain`
// a real double array, `ndata` a real scalar whose value, truncated toward
// zero, lies from 0 to the number of values in datain. Ends the call with a
// "### " error otherwise. Returns the values (null when ndata is 0 and
// datain holds none) and the count in *ndata_out.
const double* read_filter_samples(const mxArray* datain, const mxArray* ndata, int* ndata_out);

#endif
