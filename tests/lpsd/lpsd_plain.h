// The plain LPSD loop: the estimator's arithmetic written out as directly
// as possible, one thread, no lanes, no recurrence. It is the peer that the
// kernel is tested and benchmarked against.
#ifndef KOVREL_LPSD_PLAIN_H
#define KOVREL_LPSD_PLAIN_H

// Window samples straight from the catalogue's shape function (or the
// Kaiser formula), sums in index order, sin and cos per table entry, each
// segment summed on its own. Selects the window with set_window(request,
// level). Returns 0, or -1 when the selection fails or a length is unusable.
int lpsd_plain(const double* x, int nx, const double* m, const double* L, int nf, int fs,
               int request, double level, double* P, double* Pxx, double* enbw);

#endif
