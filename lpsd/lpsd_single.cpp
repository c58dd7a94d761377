#include "lpsd/lpsd_single.h"

#include "lpsd/lpsd_spectra.h"

#include <algorithm>
#include <cstddef>

int lpsd_single_run(const lpsd_single_input* in, const lpsd_allocator* alloc, lpsd_poll_fn poll,
                    void* context, double poll_seconds, lpsd_single_output* out, int* failed)
{
    *failed = -1;
    if (!in || !alloc || !out || in->nf < 0)
        return LPSD_STATUS_BAD_INPUT;
    lpsd_cross_input c = {};
    c.x = in->x;
    c.nx = in->nx;
    c.channels = 1;
    c.m = in->m;
    c.L = in->L;
    c.nf = in->nf;
    // The run checks the rate and uses it nowhere else; the results below
    // take the module's own, whatever it is.
    c.fs = 1.0;
    c.request = in->request;
    c.level = in->level;
    c.olap = 0.0;
    c.order = LPSD_DETREND_NONE;
    c.average = LPSD_AVERAGE_MEAN;
    c.all_pairs = 0;
    c.threads = in->threads;
    // The segment totals, not their mean: the results divide by K in the
    // order this module has always taken (2 total / K, then by the window
    // sums), which a mean rounded first would not give for subnormal or
    // near-overflow totals.
    c.totals = 1;
    // This module's enbw is exact also for frequencies without a whole
    // segment whatever their length, as it always was.
    c.all_figures = 1;

    // The driver's figures per frequency: n, hop, K, keff, ws, ws2, sd.
    constexpr int FIGURES = 7;
    const std::size_t nf = static_cast<std::size_t>(in->nf);
    double* figures = static_cast<double*>(
        alloc->get(std::max<std::size_t>(1, FIGURES * nf), sizeof(double)));
    if (!figures)
        return LPSD_STATUS_NO_MEMORY;
    // The totals go straight into P, which the results then overwrite.
    lpsd_cross_output o = {figures,          figures + nf,     figures + 2 * nf,
                           figures + 3 * nf, figures + 4 * nf, figures + 5 * nf,
                           figures + 6 * nf, out->P,           nullptr};
    const int st = lpsd_cross_run(&c, alloc, poll, context, poll_seconds, &o, failed);
    if (st == LPSD_STATUS_OK)
        lpsd_spectra_of_totals(&o, out->P, in->nf, static_cast<double>(in->fs), out->P, out->Pxx,
                               out->enbw);
    alloc->put(figures);
    return st;
}
