// The catalogue of standard spectral windows: names, figures of merit and
// shape functions. Host-free; shared by the window and LPSD modules.
#ifndef KOVREL_WINDOW_CATALOGUE_H
#define KOVREL_WINDOW_CATALOGUE_H

// Forms of a row, for the fast generator in makewin (`shape` stays the
// reference for every row).
//   SHAPE:    nothing known beyond `shape`.
//   THETA:    w = c0 - c1 cos t + c2 cos 2t - ..., t = z * 6.283185307179586.
//   PHI:      w = c0 + c1 cos p + c2 cos 2p + ..., p = (2z - 1) * 3.141592653589793.
//   WELCH:    w = 1 - (2z - 1)^2, no coefficients.
//   BARTLETT: w = 2z when 2z <= 1, else 2 - 2z, no coefficients.
constexpr int WINDOW_FORM_SHAPE = 0;
constexpr int WINDOW_FORM_THETA = 1;
constexpr int WINDOW_FORM_PHI = 2;
constexpr int WINDOW_FORM_WELCH = 3;
constexpr int WINDOW_FORM_BARTLETT = 4;
constexpr int WINDOW_MAX_TERMS = 11;

// One catalogue row. Field order is part of the interface.
struct window_entry {
    char name[16];            // as users give it; matched exactly
    double alpha;             // Kaiser parameter: 0 in every row
    double psll;              // peak side-lobe level, dB (positive)
    double rov;               // recommended overlap, percent
    double nenbw;             // normalised equivalent noise bandwidth, bins
    double w3db;              // 3 dB main-lobe width, bins
    double flatness;          // amplitude flatness, dB
    int flattop;              // 1: takes part in the flat-top search
    double (*shape)(double z);  // w = shape(z), z = j/N in [0, 1)
    // The cosine-sum coefficients behind `shape`, for the fast generator in
    // makewin; `shape` itself reads them too, so each constant exists once.
    int form;                 // WINDOW_FORM_*: how `coef` is to be read
    int terms;                // number of coefficients c0 .. c(terms-1)
    double coef[WINDOW_MAX_TERMS];  // c0, c1, ... as positive magnitudes
};

constexpr int WINDOW_CATALOGUE_ROWS = 31;

// The rows, in interface order (selection takes an index).
extern const window_entry window_catalogue[WINDOW_CATALOGUE_ROWS];

// Number of rows: 31.
int window_count();

// Name of row i; i must lie in 0 .. window_count()-1 (not checked).
const char* window_name(int i);

// Row i; i must lie in 0 .. window_count()-1 (not checked).
const window_entry* window_row(int i);

#endif
