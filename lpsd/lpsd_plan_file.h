// Reuse of a frequency plan: the one check that a plan fits the data it is
// applied to, the one refusal of an option that would reshape a given plan,
// and the plan's image as bytes (a file the command line writes and reads
// back, any front end may load). Host-free; the messages are data, the
// caller prints them with its own prefix.
#ifndef KOVREL_LPSD_PLAN_FILE_H
#define KOVREL_LPSD_PLAN_FILE_H

#include "lpsd/lpsd_plan.h"

#include <cstddef>

// Status of the functions below (the plan's own codes otherwise).
constexpr int LPSD_PLAN_MISFIT = -6;    // the plan is for other data
constexpr int LPSD_PLAN_BAD_IMAGE = -7; // not a plan image, or a damaged one

// The identifier of every refusal here, and the option's name in the
// table's spelling ("plan"; --plan, plan= in the front ends).
#define LPSD_PLAN_ID "kovrel:lpsd:plan"
#define LPSD_PLAN_OPTION "plan"

// Whether a plan made for plan_N samples at plan_fs applies to N samples
// at fs: both equal, bit for bit. LPSD_STATUS_OK, or LPSD_PLAN_MISFIT with
// the message naming what differs in *msg.
int lpsd_plan_fits(double plan_N, double plan_fs, double N, double fs, lpsd_plan_message* msg);

// The options that shape a plan (window, psll, Jdes, Kdes, Kmin, fmin,
// fmax, olap): given together with a plan they are refused, the plan's
// own settings hold. order, average and scaling act on the run and
// combine with a plan.
bool lpsd_plan_shaped_by(int option);

// The refusal of option `option` (spelled `spelling`, the table's name for
// null) given together with a plan; always LPSD_STATUS_BAD_VALUE.
int lpsd_plan_conflict(int option, const char* spelling, lpsd_plan_message* msg);

// Bytes of the image of a plan of J frequencies.
std::size_t lpsd_plan_image_size(int J);

// The image of plan p (made by lpsd_plan_make or read by lpsd_plan_read)
// into out, lpsd_plan_image_size(p->J) bytes: a tag, the plan's scalars,
// its window's name and level, the nine columns as little-endian doubles,
// and a 64-bit check sum of all that.
void lpsd_plan_image(const lpsd_plan_record* p, unsigned char* out);

// A plan from the image `bytes` (`size` of them): the columns from `get`
// (released by lpsd_plan_release with `put`), the window selected and
// measured again as the plan does. LPSD_STATUS_OK; LPSD_PLAN_BAD_IMAGE with
// p->error naming the fault (not an image, cut short or too long, damaged,
// values no plan holds, a window the image does not describe);
// LPSD_STATUS_NO_MEMORY. No columns are held after a failure.
int lpsd_plan_read(const unsigned char* bytes, std::size_t size, lpsd_plan_record* p,
                   lpsd_plan_calloc_fn get, lpsd_plan_free_fn put);

#endif
