// The LPSD estimator, the one driver of every front end: created for a
// plan's frequencies, channels and pairs; fed the record in chunks; finished.
// One pass over the data, memory bounded whatever the record's length,
// results bit for bit those of lpsd_cross_run on the same data whatever the
// chunk sizes. A record in memory is the stream fed once (lpsd_stream_whole):
// read in place, no copy, every frequency whole. Sample counts and segment lengths are 64-bit. Host-free: memory
// from the caller's allocator, failures as status codes, no printing; the
// caller's poll is called from the calling thread only.
//
// Frequencies are independent: a stream over a subset of a plan's
// frequencies gives those frequencies' results bit for bit, which is how
// the work is split over several processes or machines.
#ifndef KOVREL_LPSD_STREAM_H
#define KOVREL_LPSD_STREAM_H

#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_geometry.h"

// Largest record: sample indices stay exact in a double, as segment
// lengths do.
constexpr long long LPSD_STREAM_MAX_N = LPSD_SEGMENT_MAX;

struct lpsd_stream_input {
    long long nx;      // samples per channel of the whole record, 0 .. 2^53
    int channels;      // >= 1
    const double* m;   // bin numbers, nf (fractional allowed); copied
    const double* L;   // segment lengths, nf (fractional allowed); copied
    int nf;            // >= 0
    double fs;         // sampling rate, positive and finite
    int request;       // window request for set_window
    double level;      // its side-lobe level, dB
    double olap;       // overlap xi, 0 <= xi < 1
    int order;         // LPSD_DETREND_NONE .. LPSD_DETREND_MAX
    int average;       // LPSD_AVERAGE_MEAN or LPSD_AVERAGE_MEDIAN
    int all_pairs;     // 0: auto powers only; 1: the full C x C matrix
    int threads;       // workers; 0 or less: the CPUs this process may use
    long long buffer;  // samples per channel held for whole segments (0:
                       // the whole record when it has at most
                       // LPSD_STREAM_WHOLE_DOUBLES samples over all
                       // channels, else LPSD_STREAM_BUFFER_DOUBLES / C)
    // The plan's own selection and geometry, when the caller holds them
    // (all null: resolved from request and level, derived from L and olap).
    const lpsd_window_choice* window;  // used as made; request and level unread
    const long long* seg_n;    // nf each: segment length, hop and count of
    const long long* seg_hop;  // every frequency, all three or none. Held to
    const long long* seg_K;    // lpsd_segment_geometry of L, olap and nx (a
                               // few operations per frequency), so that a plan
                               // changed after it was made is refused
                               // (LPSD_STATUS_BAD_GEOMETRY), never run.
    int gaps;          // LPSD_GAPS_PROPAGATE or LPSD_GAPS_SKIP (lpsd_cross.h)
    double gap_kmin;   // skip: least segments kept for an average
};

// Doubles of data the default buffer holds over all channels: a record of
// up to 2^26 (512 MB) whole, a longer one 2^25 (256 MB) at a time. Either
// way a stream over the default plan with mean averaging stays within 1 GB
// (the median keeps K values per frequency and grows with the record).
constexpr long long LPSD_STREAM_WHOLE_DOUBLES = 1LL << 26;
constexpr long long LPSD_STREAM_BUFFER_DOUBLES = 1LL << 25;

// The stream's state; opaque to callers.
struct lpsd_stream;

// Checks `in` and sets up a stream (copies m and L). On failure *s is null
// and *failed the lowest failing frequency for BAD_LENGTH, TOO_LARGE and
// NO_MEMORY (else -1).
int lpsd_stream_create(const lpsd_stream_input* in, const lpsd_allocator* alloc,
                       lpsd_stream** s, int* failed);

// The next `count` samples of every channel: sample i of channel c at
// columns[c][i * stride] (stride >= 1; interleaved data: columns[c] = x + c,
// stride = channels). Works on whatever segments the data completes, the
// poll as in lpsd_cross_run. A first feed of the whole record (count = nx
// <= 2^31-1, stride 1) does all the work at once on the caller's arrays, in
// place: no buffer is made, and the arrays need not outlive the call. A
// failure or stop leaves the stream failed (only lpsd_stream_destroy is then
// of use).
int lpsd_stream_feed(lpsd_stream* s, const double* const* columns, long long stride,
                     long long count, lpsd_poll_fn poll, void* context, double poll_seconds);

// The lowest failing frequency of a failed feed for BAD_LENGTH, TOO_LARGE,
// WINDOW_FAILED and NO_MEMORY (as *failed of lpsd_stream_finish), else -1.
int lpsd_stream_failed(const lpsd_stream* s);

// Samples per channel fed so far.
long long lpsd_stream_fed(const lpsd_stream* s);

// Fraction of the whole record's work done so far, 0 .. 1.
double lpsd_stream_done(const lpsd_stream* s);

// Once the whole record has been fed: the rest of the work, then every
// frequency's results into `out` (nf doubles per array, laid out as by
// lpsd_cross_run). *failed as for lpsd_stream_create.
int lpsd_stream_finish(lpsd_stream* s, lpsd_poll_fn poll, void* context, double poll_seconds,
                       lpsd_cross_output* out, int* failed);

// Frees everything the stream holds (null is fine).
void lpsd_stream_destroy(lpsd_stream* s);

// A record held in memory, channel c's in->nx samples at columns[c]: a
// stream created, fed once in place and finished; statuses and *failed as
// theirs.
int lpsd_stream_whole(const lpsd_stream_input* in, const double* const* columns,
                      const lpsd_allocator* alloc, lpsd_poll_fn poll, void* context,
                      double poll_seconds, lpsd_cross_output* out, int* failed);

// The fields of an lpsd_cross_input that lpsd_cross_finish reads (nf,
// channels, fs, average, all_pairs), for a stream's results.
lpsd_cross_input lpsd_stream_view(const lpsd_stream_input* in);

// Bytes a stream of `in` holds at most (its buffer, scratch, tables and
// per-frequency state), so that a front end can refuse a stream the
// machine cannot hold before it starts.
long long lpsd_stream_footprint(const lpsd_stream_input* in);

#endif
