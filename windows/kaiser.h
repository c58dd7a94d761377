// Kaiser window support: the design fits in terms of alpha and the
// modified Bessel function I0. Host-free, stateless.
#ifndef KOVREL_KAISER_H
#define KOVREL_KAISER_H

// Kaiser parameter alpha for a peak side-lobe level psll (dB, 25..250).
double kaiser_alpha(double psll);
// Recommended overlap (percent) as a function of alpha.
double kaiser_rov(double alpha);
// Normalised equivalent noise bandwidth (bins) as a function of alpha.
double kaiser_nenbw(double alpha);
// 3 dB bandwidth (bins) as a function of alpha.
double kaiser_w3db(double alpha);
// Amplitude flatness (dB) as a function of alpha.
double kaiser_flatness(double alpha);

// kind 1: I0(x); kind 2: exp(-|x|) I0(x). NaN for a NaN argument.
double calc_i0(double x, int kind);
// I0(x), that is calc_i0(x, 1).
double bessel_i0(double x);

#endif
