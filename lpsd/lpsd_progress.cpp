/*
 * Decides when a long run should report its progress and words the report. The caller's clock is
 * the only state kept between calls, so one clock must serve one run from its start.
 */
#include "lpsd/lpsd_progress.h"

#include <cmath>
#include <cstdio>

void lpsd_progress_duration(double seconds, char* out, std::size_t room)
{
    if (!out || room == 0)
        return;
    // Rounded before it is split into units, so 59.6 becomes "1 min 0 s" and not "60 s"; negative
    // or non-finite input counts as 0.
    const double s = std::isfinite(seconds) && seconds > 0 ? std::floor(seconds + 0.5) : 0.0;
    if (s < 60)
        std::snprintf(out, room, "%.0f s", s);
    else if (s < 3600)
        std::snprintf(out, room, "%.0f min %.0f s", std::floor(s / 60), std::fmod(s, 60));
    else if (s < 1e9)
        std::snprintf(out, room, "%.0f h %.0f min", std::floor(s / 3600),
                      std::floor(std::fmod(s, 3600) / 60));
    else
        std::snprintf(out, room, "more than 30 years");
}

bool lpsd_progress_line(lpsd_progress_clock* c, const char* name, double t, double done, char* out,
                        std::size_t room)
{
    if (!c || !(done > 0.0) || !(t >= 0.0))
        return false;
    if (done > 1.0)
        done = 1.0;
    const double every =
        c->mode == LPSD_PROGRESS_IN_PLACE ? LPSD_PROGRESS_EVERY_IN_PLACE : LPSD_PROGRESS_EVERY_LINE;
    // Assumes a steady rate: 30 s at 0.25 done leaves 90 s. The guard above keeps done from being
    // zero.
    const double left = t / done - t;
    if (c->lines == 0 ? (t < LPSD_PROGRESS_AFTER || (left < t && t < LPSD_PROGRESS_SURELY))
                      : t - c->last < every)
        return false;
    // The clock moves even when there is no buffer for the text, so the line counts as shown.
    c->last = t;
    ++c->lines;
    if (!out || room == 0)
        return true;
    char after[40];
    lpsd_progress_duration(t, after, sizeof after);
    const char* who = name ? name : "kovrel";
    if (done < LPSD_PROGRESS_SURE) {
        std::snprintf(out, room, "%s: %.0f %% done after %s", who, std::floor(100.0 * done), after);
    } else {
        char to_go[40];
        lpsd_progress_duration(left, to_go, sizeof to_go);
        std::snprintf(out, room, "%s: %.0f %% done after %s, about %s to go", who,
                      std::floor(100.0 * done), after, to_go);
    }
    return true;
}
