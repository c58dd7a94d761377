/*
 * Words the engine's failures for every front end. lpsd_status_text maps a status and its detail
 * to one message, while lpsd_check_segment_lengths looks for the first unusable length and words
 * that itself. Both name the frequency at fault through frequency_name, so index base and bracket
 * style follow the host. Details that are not known lead to a more general sentence, and text
 * longer than the buffer is cut but still terminated.
 */
#include "lpsd/lpsd_status.h"

#include <cmath>
#include <cstdio>

namespace {

// The frequency at fault as the host names it ("L(3)", "frequency 3"); false
// when the detail names none.
bool frequency_name(const lpsd_status_detail& d, char* out, std::size_t room)
{
    // out is left unwritten here, so a caller may read it only after a true return.
    if (d.failed < 0)
        return false;
    // With failed = 2, first = 1 and label "L" this gives "L(3)"; with first = 0 and brackets set,
    // "L[2]". Widening before the addition keeps the largest int index from overflowing.
    const long long j = static_cast<long long>(d.failed) + d.first;
    if (d.label)
        std::snprintf(out, room, d.brackets ? "%s[%lld]" : "%s(%lld)", d.label, j);
    else
        std::snprintf(out, room, "frequency %lld", j);
    return true;
}

// The frequency with what is known of it: "L(3) (segment length 400)",
// "frequency 3 (12.5 Hz, segment length 400)".
bool frequency_described(const lpsd_status_detail& d, long long n, char* out, std::size_t room)
{
    char name[64];
    if (!frequency_name(d, name, sizeof name))
        return false;
    // The frequency in Hz is added only when no label is set and f is known: the default of -1,
    // NaN and infinities leave it out.
    if (!d.label && d.f >= 0 && std::isfinite(d.f))
        std::snprintf(out, room, "%s (%.6g Hz, segment length %lld)", name, d.f, n);
    else
        std::snprintf(out, room, "%s (segment length %lld)", name, n);
    return true;
}

}  // namespace

// Stops at the first length refused, so later ones are not reported. The index is returned even
// when there is no buffer for a message.
long long lpsd_check_segment_lengths(const double* L, long long nf, long long longest,
                                     const lpsd_status_detail* naming, char* msg,
                                     std::size_t room)
{
    for (long long j = 0; j < nf; ++j) {
        long long n = 0, hop = 0, K = 0;
        // Only n matters here. The overlap of 0 and the empty record are placeholders, and the hop
        // and K that come back are ignored.
        if (lpsd_segment_geometry(L[j], 0.0, 0, &n, &hop, &K) && n <= longest)
            continue;
        if (!msg || room == 0)
            return j;
        // Works on a copy, so the caller's detail keeps its own failed index. Without naming, the
        // defaults apply and index 0 reads "frequency 1".
        lpsd_status_detail d = naming ? *naming : lpsd_status_detail{};
        // The detail holds an int, so an index beyond its range is capped for the message alone;
        // the value returned is the full index.
        d.failed = static_cast<int>(j < 2147483647 ? j : 2147483647);
        char name[64];
        if (!frequency_name(d, name, sizeof name))
            std::snprintf(name, sizeof name, "L(%lld)", j + 1);
        // True for finite lengths under 0.5, negative ones included: 0.4 + 0.5 = 0.9 is below 1.
        // NaN, infinities and lengths above the limit go on to the texts below, which differ only
        // in how they state the limit.
        if (std::isfinite(L[j]) && L[j] + 0.5 < 1.0)
            std::snprintf(msg, room, "### %s = %g rounds to a segment length below 1", name, L[j]);
        else if (longest == LPSD_IN_MEMORY_SEGMENT_MAX)
            std::snprintf(msg, room,
                          "### %s = %g is not a finite segment length within the signed 32-bit "
                          "range",
                          name, L[j]);
        else if (longest == LPSD_SEGMENT_MAX)
            std::snprintf(msg, room, "### %s = %g is not a finite segment length of at most 2^53",
                          name, L[j]);
        else
            std::snprintf(msg, room, "### %s = %g is not a finite segment length of at most %lld",
                          name, L[j], longest);
        return j;
    }
    return -1;
}

// A case that returns has written its message; one that breaks falls through to the general text
// with the status number at the end. A new status therefore needs its own case to get a sentence
// of its own.
void lpsd_status_text(int status, const lpsd_status_detail* given, char* msg, std::size_t room)
{
    if (!msg || room == 0)
        return;
    const lpsd_status_detail d = given ? *given : lpsd_status_detail{};
    long long n = 0, hop = 0, K = 0;
    // L is looked at only when a frequency is named; otherwise n stays 0 and rounds is false.
    const bool rounds = d.failed >= 0 && lpsd_segment_geometry(d.L, 0.0, 0, &n, &hop, &K);
    char name[64];
    char where[128];
    const bool named = frequency_name(d, name, sizeof name);
    // where holds text only if described is true. A length that does not round is shown as 0 in
    // it.
    const bool described = frequency_described(d, rounds ? n : 0, where, sizeof where);
    switch (status) {
    case LPSD_STATUS_OK:
        std::snprintf(msg, room, "the LPSD engine finished");
        return;
    case LPSD_STATUS_BAD_LENGTH:
        if (!named)
            break;
        // The tests go from the length itself to the record. With longest = 5000, a length of 6000
        // gets the range text. With samples = 1000, a length of 2000 gets the record text; if
        // samples is 0, meaning unknown, it gets the last one.
        if (!rounds || n > d.longest) {
            // A label such as "L(3)" already stands for a length, while "frequency 3" needs the
            // words "the segment length of" before it.
            if (d.label)
                std::snprintf(msg, room, "### segment length %s does not round to 1 .. %lld",
                              name, d.longest);
            else
                std::snprintf(msg, room,
                              "### the segment length of %s does not round to 1 .. %lld", name,
                              d.longest);
        } else if (d.samples > 0 && n > d.samples) {
            // Such a segment has no whole segment in the record, and its
            // window figures are made only at lengths memory takes.
            std::snprintf(msg, room,
                          "### %s is longer than the record (%lld samples); a segment longer "
                          "than %lld samples must fit in it",
                          where, d.samples, LPSD_IN_MEMORY_SEGMENT_MAX);
        } else {
            std::snprintf(msg, room, "### %s is longer than the engine can take", where);
        }
        return;
    case LPSD_STATUS_WINDOW_FAILED:
        if (described)
            std::snprintf(msg, room, "### Error creating window. Call to makewin failed for %s.",
                          where);
        else
            std::snprintf(msg, room, "### Error creating window. Call to makewin failed.");
        return;
    case LPSD_STATUS_NO_MEMORY:
        if (described)
            std::snprintf(msg, room, "### out of memory for the tables of %s", where);
        else
            std::snprintf(msg, room, "### out of memory for the run");
        return;
    case LPSD_STATUS_BAD_INPUT:
        // Both figures must be known for the text about the record's size; a caller that leaves
        // either at 0 gets the general one.
        if (d.samples > 0 && d.channels > 0)
            std::snprintf(msg, room,
                          "### the streaming driver cannot take a record of %lld samples x %d "
                          "channels",
                          d.samples, d.channels);
        else
            std::snprintf(msg, room,
                          "### the driver was given a count, option or rate out of its range");
        return;
    case LPSD_STATUS_BAD_WINDOW:
        std::snprintf(msg, room, "### Error creating window. Call to set_window failed.");
        return;
    case LPSD_STATUS_INTERRUPTED:
        std::snprintf(msg, room,
                      "### interrupted: the call was stopped by the user before it finished");
        return;
    case LPSD_STATUS_TOO_LARGE:
        if (described)
            std::snprintf(msg, room,
                          "### %s needs more memory for its window and tables than this machine "
                          "can give now",
                          where);
        else
            std::snprintf(msg, room,
                          "### a frequency needs more memory for its window and tables than this "
                          "machine can give now");
        return;
    case LPSD_STATUS_OVERFED:
        std::snprintf(msg, room, "### the stream was fed more samples than its record holds");
        return;
    case LPSD_STATUS_UNDERFED:
        std::snprintf(msg, room, "### the stream was finished before its record's end");
        return;
    case LPSD_STATUS_CLOSED:
        std::snprintf(msg, room, "### the stream was fed or finished after it had finished");
        return;
    case LPSD_STATUS_BAD_KIND:
        std::snprintf(msg, room, "### an option's value is not of the option's kind");
        return;
    case LPSD_STATUS_BAD_VALUE:
        std::snprintf(msg, room, "### an option's value is out of its range");
        return;
    case LPSD_STATUS_BAD_RANGE:
        std::snprintf(msg, room, "### the frequency range is empty or reaches above fs/2");
        return;
    case LPSD_STATUS_DATA_SHORT:
        std::snprintf(msg, room, "### the record is shorter than a segment of the plan");
        return;
    case LPSD_STATUS_BAD_GEOMETRY:
        // Uses the bare name, not where: the length in where is worked out afresh from L, and so
        // is not the one that disagreed.
        if (named)
            std::snprintf(msg, room,
                          "### the segment length, hop or count of %s does not follow from its "
                          "L and the plan's olap: the plan was changed after it was made; make "
                          "it again",
                          name);
        else
            std::snprintf(msg, room,
                          "### a segment length, hop or count does not follow from its L and "
                          "the plan's olap: the plan was changed after it was made; make it "
                          "again");
        return;
    case LPSD_STATUS_BAD_CHANNELS:
        std::snprintf(msg, room,
                      "### the inputs and the output must be distinct channels of the record");
        return;
    case LPSD_STATUS_FEW_AVERAGES:
        std::snprintf(msg, room,
                      "### no frequency averages more segments than there are inputs: fewer "
                      "inputs, a longer record or more overlap");
        return;
    default:
        break;
    }
    // Reached by a status with no case above and by a bad length with no frequency named, which
    // reads "### the LPSD engine failed (status -1)".
    std::snprintf(msg, room, "### the LPSD engine failed (status %d)", status);
}
