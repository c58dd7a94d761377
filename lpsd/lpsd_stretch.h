// Spectra over time: a record cut into stretches of S samples, one every T
// samples (T = S: side by side; T < S: overlapping; T > S: with gaps), and
// the estimator run on each stretch alone. One plan, made for S samples,
// serves every stretch, so all stretches share their frequencies and
// segment geometry; a stretch's results are, bit for bit, those of the
// estimator on that slice of the record (the stream fed it, or
// lpsd_stream_whole on it). A stretch is thus an independent task: stretch
// k is samples k T .. k T + S - 1, and anyone holding them can run it. Only
// whole stretches are estimated: samples after the last one that fits are
// dropped, and their number is reported.
//
// Over a stream (chunks fed in order) the memory is bounded by the
// stretch, never by the record: one stretch's stream at a time when the
// stretches do not overlap, else the last S samples of every channel and
// one run on them. Host-free: the caller's allocator, status codes, no
// printing.
//
// The statistics over stretches (percentiles and the fraction of stretches
// above a level, per frequency and channel or pair) are formed here too,
// so that every front end gives the same numbers.
#ifndef KOVREL_LPSD_STRETCH_H
#define KOVREL_LPSD_STRETCH_H

#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_stream.h"

#include <cstddef>

// The percentiles the front ends give when none are asked for.
constexpr int LPSD_STRETCH_DEFAULT_PERCENTILES = 3;
constexpr double LPSD_STRETCH_PERCENTILES[LPSD_STRETCH_DEFAULT_PERCENTILES] = {5.0, 50.0, 95.0};
// Most percentiles one call takes.
constexpr int LPSD_STRETCH_MAX_PERCENTILES = 101;

// How a record of N samples is cut: stretches of `stretch` samples every
// `step`, `count` of them, the last one ending `dropped` samples before the
// record's end (a partial stretch, not estimated).
struct lpsd_stretch_layout {
    long long stretch;
    long long step;
    long long count;
    long long dropped;
};

// The layout for a stretch and a step in seconds at the rate fs over N
// samples; a step of 0 seconds given as `has_step` false means the
// stretch (side by side). Seconds become samples rounded to the nearest
// whole number. The values themselves (positive, finite) are the options'
// table's to check first (LPSD_OPTION_STRETCH, LPSD_OPTION_STEP); this
// refuses, naming the option as spelt by the caller (`stretch_name`,
// `step_name`), a stretch or step of less than one sample and a stretch
// longer than the record. LPSD_STATUS_OK, or LPSD_STATUS_BAD_VALUE with the
// message in text (room bytes; no "### ", the front end frames it).
int lpsd_stretch_layout_of(double stretch_seconds, bool has_step, double step_seconds, double fs,
                           long long N, const char* stretch_name, const char* step_name,
                           lpsd_stretch_layout* out, char* text, std::size_t room);

// The refusal of a stretch for which no plan can be made (the plan's own
// message `why` made for N = stretch samples): "the stretch of ... is
// shorter than the plan allows: <why>", into text.
void lpsd_stretch_plan_refusal(const char* stretch_name, double stretch_seconds,
                               long long stretch, const char* why, char* text, std::size_t room);

// Called each time stretch k (starting at record sample `start`) is done,
// with its results laid out as lpsd_stream_finish lays them out (valid
// during the call only). Nonzero stops the run (LPSD_STATUS_INTERRUPTED).
using lpsd_stretch_sink = int (*)(void* context, long long k, long long start,
                                  const lpsd_cross_output* out);

struct lpsd_stretch_input {
    lpsd_stream_input stream;  // one stretch's estimator: nx = the stretch's samples,
                               // the geometry of the plan made for it
    long long record;          // samples per channel of the whole record
    long long step;            // samples from one stretch's start to the next, >= 1
    lpsd_stretch_sink sink;
    void* sink_context;
};

struct lpsd_stretcher;

// Checks `in` (the stream's input as lpsd_stream_create does, the record
// holding at least one stretch) and sets up the run. *failed as for
// lpsd_stream_create.
int lpsd_stretcher_create(const lpsd_stretch_input* in, const lpsd_allocator* alloc,
                          lpsd_stretcher** s, int* failed);

// The next `count` samples of every channel of the record, as
// lpsd_stream_feed takes them. Each stretch the data complete is run and
// handed to the sink before the call returns. A failure leaves the run
// failed; *failed (may be null) the stream's lowest failing frequency.
int lpsd_stretcher_feed(lpsd_stretcher* s, const double* const* columns, long long stride,
                        long long count, lpsd_poll_fn poll, void* context, double poll_seconds,
                        int* failed);

// Samples fed so far, and stretches done.
long long lpsd_stretcher_fed(const lpsd_stretcher* s);
long long lpsd_stretcher_done(const lpsd_stretcher* s);

// Once the whole record is fed: LPSD_STATUS_OK when every stretch was
// done, LPSD_STATUS_UNDERFED before the record's end.
int lpsd_stretcher_finish(lpsd_stretcher* s);

void lpsd_stretcher_destroy(lpsd_stretcher* s);

// Bytes the run holds at most (the stream of a stretch, and the held
// samples when stretches overlap).
long long lpsd_stretcher_footprint(const lpsd_stretch_input* in);

// Where a front end keeps the stretches' published spectra: the arrays of
// lpsd_spectra, each holding `count` blocks, stretch k's block at k times
// the block's size (nf for enbw, the spectra's nf per channel or pair for
// the rest); and per stretch its start in seconds and, per frequency, K,
// Keff and the relative sd (null: not kept).
struct lpsd_stretch_rows {
    lpsd_spectra spectra;
    double* start;
    double* K;
    double* keff;
    double* sd;
};

// Stretch k's results `out` (of a run whose input lpsd_stream_view gives as
// `view`) formed by lpsd_spectra_form at fs in `scaling` into block k of
// `rows`, its start sample given. False as lpsd_spectra_form.
bool lpsd_stretch_form(const lpsd_cross_input* view, const lpsd_cross_output* out, double fs,
                       int scaling, long long k, long long start, lpsd_stretch_rows* rows);

// Percentiles over stretches: for each of `width` columns, the values
// v[k width + i], k = 0 .. count-1 (count >= 1), at the percentiles
// q[0 .. nq-1] (0 to 100) into p[t width + i]. The definition is NumPy's
// default (linear): with the column sorted, h = (count - 1) q / 100,
// x[floor h] + (h - floor h) (x[floor h + 1] - x[floor h]), evaluated as
// numpy.percentile evaluates it (from the upper value when the fraction is
// 0.5 or more), so the numbers agree bit for bit. A column holding NaN has
// NaN percentiles. `scratch` holds count doubles. False for a q outside
// 0 .. 100 or NaN (nothing written).
bool lpsd_stretch_percentiles(const double* v, long long count, long long width, const double* q,
                              int nq, double* p, double* scratch);

// The fraction of stretches whose value lies above `level`, per column:
// (number of k with v[k width + i] > level) / count into f[i] (NaN values
// are never above).
void lpsd_stretch_above(const double* v, long long count, long long width, double level,
                        double* f);

#endif
