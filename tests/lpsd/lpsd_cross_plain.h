// The multi-channel estimator written out directly: one thread, explicit
// least-squares detrending of every segment, sin and cos per sample,
// complex products, medians by sorting. The peer the driver is tested
// against.
#ifndef KOVREL_LPSD_CROSS_PLAIN_H
#define KOVREL_LPSD_CROSS_PLAIN_H

#include <complex>
#include <vector>

struct cross_plain_result {
    std::vector<int> n;
    std::vector<long long> hop, K;
    std::vector<double> keff, ws, ws2;
    // S[j][a + C b]: the averaged X_a conj(X_b).
    std::vector<std::vector<std::complex<double>>> S;
};

// x: nx x C column-major. median: false mean, true median. Returns 0, or -1
// when the window cannot be selected or a length is unusable.
int lpsd_cross_plain(const double* x, int nx, int C, const double* m, const double* L, int nf,
                     int request, double level, double olap, int order, bool median,
                     cross_plain_result* r);

#endif
