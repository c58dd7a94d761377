// Constants of the I0 approximation (SPECFUN CALCI0), shared by the scalar
// calc_i0 and the vector Kaiser generator so that both evaluate the very same
// expressions. Internal to the window library.
#ifndef KOVREL_KAISER_I0_H
#define KOVREL_KAISER_I0_H

// SPECFUN CALCI0 constants. a: numerator in x^2 below 15, highest power
// first; b: denominator in x^2 - 225; c, d: numerator and denominator in
// 1/x - 1/15 from 15 upwards.
inline constexpr double i0_a[15] = {
    -5.24878666279457e-18,   -1.5982226675653185e-14, -2.6843448573468484e-11,
    -3.051722645045107e-08,  -2.5172644670688976e-05, -0.01545397779178685,
    -7.093534744921055,      -2412.51958760419,       -595456.2601984789,
    -103130667.08737981,     -11912746104.985237,     -849251012471.1416,
    -32940087627407.75,      -550503696730184.25,     -2233558263947437.5,
};
inline constexpr double i0_b[5] = {
    -3727.7560179962775, 6515850.641865517, -6562656074.083387,
    3760418870409.2954,  -970879461795940.2,
};
inline constexpr double i0_c[8] = {
    -0.3984375,           2.920538459633679,      -2.4708469169133953,
    0.47914889422856816,  -0.0037384991926068967, -0.0026801520353328637,
    9.916877767098368e-05, -2.1877128189032725e-06,
};
inline constexpr double i0_d[7] = {
    -31.44669027513549,  85.53956325801293,   -60.22800206674334,
    13.982595353892851,  -1.1151759188741313, 0.03254769759481962,
    -0.0005519433023100548,
};

inline constexpr double i0_tiny = 5.55e-17;        // below: I0 is 1 to double precision
inline constexpr double i0_split = 15;             // small / large range
inline constexpr double i0_shift = 225;            // i0_split squared
inline constexpr double i0_inv_split = 0.06666666666666667;
inline constexpr double i0_xmax = 713.986;         // beyond: kind 1 overflows
inline constexpr double i0_overflow = 1.79e+308;
inline constexpr double i0_exp_split = 40;         // exp(x) taken as exp(x - 40) * e^40
inline constexpr double i0_exp_factor = 2.3538526683702e+17;


#endif
