#include "lpsd/lpsd_core.h"

#include "host/host.h"
#include "lpsd/lpsd_kernel.h"
#include "windows/window.h"

#include <cstdio>

void lpsd_core(double** enbw, double** P, double** Pxx, const double* x, const double* m,
               const double* L, int fs, int nx, int nf, int request, double level)
{
    const lpsd_input in = {x, nx, m, L, nf, fs};

    // The workers never call the host, so every piece of host memory they
    // use is taken here, before they start: one block holds every worker's
    // exponent tables. Tables are sized by the segment lengths in use, not
    // by the data length, so that many workers fit in the memory that two
    // tables of the data length would take.
    lpsd_schedule plan;
    lpsd_plan(&in, lpsd_thread_count(&in), &plan);
    double* tables = static_cast<double*>(
        mxCalloc(static_cast<size_t>(plan.scratch), sizeof(double)));
    if (!tables)
        host_fail("### error allocating exponent memory");

    window_record rec = {};
    const int id = set_window(&rec.alpha, request, level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (window_selection_failed(id)) {
        mxFree(tables);
        host_fail("### Error creating window. Call to set_window failed.");
    }

    lpsd_output out = {*P, *Pxx, *enbw};
    int failed = -1;
    const int st = lpsd_run(&in, &rec, id, &plan, tables, &out, &failed);
    if (st != LPSD_OK) {
        mxFree(tables);
        char msg[160];
        int n = 0;
        lpsd_segment_length(L[failed], &n);
        if (st == LPSD_BAD_LENGTH)
            std::snprintf(msg, sizeof msg,
                          "### segment length L(%d) does not round to 1 .. 2147483647",
                          failed + 1);
        else
            std::snprintf(msg, sizeof msg,
                          "### Error creating window. Call to makewin failed for L(%d) "
                          "(segment length %d).",
                          failed + 1, n);
        host_fail(msg);
    }
    mexPrintf("\n");
    mxFree(tables);
}
