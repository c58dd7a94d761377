// The estimate in long double: window samples from their closed forms with
// the exact angle (not the catalogue's rounded 2 pi), exponentials from
// the exact angle i omega reduced in wider arithmetic, each segment's
// least-squares polynomial taken off the data, sums, averages and the
// published spectra as lpsd_spectra forms them. The peer that the
// estimator's accuracy is measured against (tests and the accuracy table
// of the benchmark).
#ifndef KOVREL_LPSD_REFERENCE_H
#define KOVREL_LPSD_REFERENCE_H

#include <complex>
#include <string>
#include <vector>

using ref_complex = std::complex<long double>;

// cos and sin of i omega, the product taken exactly and reduced by 2 pi
// in 113-bit arithmetic where the compiler has it (long double otherwise).
void ref_exponent(long long i, double omega, long double* c, long double* s);

// Sample j of window `id` (a catalogue row, or WINDOW_ID_KAISER with
// parameter alpha) of length n, from its closed form in long double.
long double ref_window_sample(int id, double alpha, long long n, long long j);

// The peak of that window's shape (its value at the centre), which table
// errors are measured against.
long double ref_window_peak(int id, double alpha);

// The averages of every pair of a record: S[j][a + C b] = mean (or median,
// bias-corrected) over the segments of X_a conj(X_b), with ws and ws2 of
// each frequency's window. x: nx x C column-major.
struct ref_estimate {
    std::vector<long long> n, hop, K;
    std::vector<long double> ws, ws2;
    std::vector<std::vector<ref_complex>> S;
};
// Returns false when the window cannot be selected or a length is unusable.
bool lpsd_reference(const double* x, long long nx, int C, const double* m, const double* L,
                    int nf, int request, double level, double olap, int order, bool median,
                    ref_estimate* r);

// The largest errors of the estimator (the in-memory stream and its
// published spectra) against the reference, each relative:
// tables: a windowed exponent table entry, to the window's peak; P and Pxx:
// auto spectra; cross: |S_ab - ref| / |ref|; coh: coherence; H: transfer
// function, complex.
struct accuracy_figures {
    double tables = 0;
    double P = 0;
    double Pxx = 0;
    double cross = 0;
    double coh = 0;
    double H = 0;
    bool ran = true;  // false: a run or the reference failed
};

// One window selection of the survey.
struct accuracy_window {
    std::string label;
    int request;
    double level;
};
// Every catalogue row, Kaiser designs and flat-top searches at a few levels.
std::vector<accuracy_window> accuracy_windows();

// The table entries of window w at lengths 1 .. ~1e5 and angles from 0 to
// near Nyquist, against the reference; *figures->tables set.
void accuracy_tables(const accuracy_window& w, accuracy_figures* figures);

// The spectra of two correlated noise channels on a small plan with
// segment lengths 1 .. ~1e5, for one detrend order and averaging; every
// figure but tables set.
void accuracy_spectra(const accuracy_window& w, int order, bool median, accuracy_figures* figures);

#endif
