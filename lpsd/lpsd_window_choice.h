// The window of a run, resolved once: what set_window gives for a request
// and level (the window id and the record's descriptive fields). The plan
// makes it when it selects its window; the estimator and its driver take it
// as made instead of selecting again, and resolve a request themselves
// only when they are handed none. Host-free.
#ifndef KOVREL_LPSD_WINDOW_CHOICE_H
#define KOVREL_LPSD_WINDOW_CHOICE_H

#include "windows/window.h"
#include "windows/window_catalogue.h"

struct lpsd_window_choice {
    int id;               // set_window's window id
    window_record proto;  // name, alpha, psll, rov, nenbw, w3db, flatness as
                          // set_window left them; nfft 0, win null
};

// set_window on `request` and `level` into *c. False (and c->id
// SET_WINDOW_FAILED) when it selects nothing.
inline bool lpsd_window_choose(int request, double level, lpsd_window_choice* c)
{
    c->proto = window_record{};
    c->id = set_window(&c->proto.alpha, request, level, c->proto.name, &c->proto.psll,
                       &c->proto.rov, &c->proto.nenbw, &c->proto.w3db, &c->proto.flatness);
    return !window_selection_failed(c->id);
}

// Whether a choice handed to a driver selects a window it can generate: a
// catalogue row or Kaiser, and a record with no samples attached.
inline bool lpsd_window_choice_usable(const lpsd_window_choice* c)
{
    return c && c->id >= WINDOW_ID_KAISER && c->id < WINDOW_CATALOGUE_ROWS &&
           c->proto.win == nullptr;
}

#endif
