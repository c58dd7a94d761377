// The catalogue of standard spectral windows: names, figures of merit and
// shape functions. Host-free; shared by the window and LPSD modules.
#ifndef KOVREL_WINDOW_CATALOGUE_H
#define KOVREL_WINDOW_CATALOGUE_H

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
