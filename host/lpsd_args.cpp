#include "host/lpsd_args.h"

#include "host/host.h"
#include "lpsd/lpsd_tables.h"

#include <cmath>
#include <cstdio>

void host_check_segment_lengths(const double* L, int nf)
{
    for (int j = 0; j < nf; ++j) {
        int n = 0;
        if (lpsd_segment_length(L[j], &n))
            continue;
        char msg[200];
        if (std::isfinite(L[j]) && L[j] + 0.5 < 1.0)
            std::snprintf(msg, sizeof msg, "### L(%d) = %g rounds to a segment length below 1",
                          j + 1, L[j]);
        else
            std::snprintf(msg, sizeof msg,
                          "### L(%d) = %g is not a finite segment length within the signed "
                          "32-bit range",
                          j + 1, L[j]);
        host_fail(msg);
    }
}

void host_fail_interrupted()
{
    host_fail("### interrupted: the call was stopped by the user before it finished");
}

void host_fail_makewin(const double* L, int j)
{
    int n = 0;
    lpsd_segment_length(L[j], &n);
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "### Error creating window. Call to makewin failed for L(%d) "
                  "(segment length %d).",
                  j + 1, n);
    host_fail(msg);
}
