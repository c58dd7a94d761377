// The accuracy table: the estimator's largest errors against its
// long-double reference (tests/lpsd/lpsd_reference.cpp) per window, over
// the survey of the accuracy test: windowed exponent tables (relative to
// the window's peak) at lengths 1 .. 1e5, and the spectra of two
// correlated channels at orders -1 .. 2 (mean) and 1 (median): auto spectra
// P and Pxx, cross power, coherence and transfer function, each relative.
// Last, the largest of each column beside its target. Not a timing: the
// figures are the same on every run.
#include "tests/lpsd/lpsd_reference.h"

#include <algorithm>
#include <cstdio>

int main()
{
    const double table_target = 8.881784197001252e-16;  // 2^-50
    const double spectrum_target = 1e-12;
    std::printf("%-12s | %9s | %9s %9s %9s %9s %9s\n", "window", "tables", "P", "Pxx", "cross",
                "coh", "H");
    accuracy_figures all;
    int status = 0;
    for (const accuracy_window& w : accuracy_windows()) {
        accuracy_figures f;
        accuracy_tables(w, &f);
        for (int order = -1; order <= 2; ++order)
            accuracy_spectra(w, order, false, &f);
        accuracy_spectra(w, 1, true, &f);
        if (!f.ran) {
            std::printf("%-12s | failed\n", w.label.c_str());
            status = 1;
            continue;
        }
        std::printf("%-12s | %9.3g | %9.3g %9.3g %9.3g %9.3g %9.3g\n", w.label.c_str(), f.tables,
                    f.P, f.Pxx, f.cross, f.coh, f.H);
        all.tables = std::max(all.tables, f.tables);
        all.P = std::max(all.P, f.P);
        all.Pxx = std::max(all.Pxx, f.Pxx);
        all.cross = std::max(all.cross, f.cross);
        all.coh = std::max(all.coh, f.coh);
        all.H = std::max(all.H, f.H);
    }
    std::printf("%-12s | %9.3g | %9.3g %9.3g %9.3g %9.3g %9.3g\n", "largest", all.tables, all.P,
                all.Pxx, all.cross, all.coh, all.H);
    std::printf("%-12s | %9.3g | %9.3g %9.3g %9.3g %9.3g %9.3g\n", "target", table_target,
                spectrum_target, spectrum_target, spectrum_target, spectrum_target,
                spectrum_target);
    return status;
}
