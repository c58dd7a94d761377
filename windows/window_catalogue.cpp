#include "windows/window_catalogue.h"

#include <cmath>

namespace {

// 2*pi and pi rounded to doubles; the shapes are defined on these values.
constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

double rectangular(double) { return 1.0; }

double welch(double z)
{
    const double u = 2.0 * z - 1.0;
    return 1.0 - u * u;
}

double bartlett(double z)
{
    const double u = 2.0 * z;
    return u <= 1.0 ? u : 2.0 - u;
}

double hanning(double z)
{
    return (1.0 - std::cos(z * two_pi)) * 0.5;
}

// w = c0 - c1 cos t + c2 cos 2t - ..., terms added in increasing k, each
// cosine taken of k*t. The coefficients come from the row itself, so the
// catalogue holds every constant once.
template <int Row>
double cosine_theta(double z)
{
    const window_entry& e = window_catalogue[Row];
    const double theta = z * two_pi;
    double w = e.coef[0];
    for (int k = 1; k < e.terms; ++k) {
        const double t = e.coef[k] * std::cos(static_cast<double>(k) * theta);
        w = (k & 1) ? w - t : w + t;
    }
    return w;
}

// FTHP is stated in the angle (2z - 1)*pi with every term added.
template <int Row>
double cosine_phi(double z)
{
    const window_entry& e = window_catalogue[Row];
    const double phi = (2.0 * z - 1.0) * pi;
    double w = e.coef[0];
    for (int k = 1; k < e.terms; ++k)
        w = w + e.coef[k] * std::cos(static_cast<double>(k) * phi);
    return w;
}

constexpr int T = WINDOW_FORM_THETA;
constexpr int P = WINDOW_FORM_PHI;
constexpr int W = WINDOW_FORM_WELCH;
constexpr int B = WINDOW_FORM_BARTLETT;

}  // namespace

// Rows 0..12: general-purpose windows, 13..30: flat-top windows, each group
// in ascending psll. The flagged rows' psll rise strictly, which the flat-top
// search relies on.
constexpr window_entry window_catalogue[WINDOW_CATALOGUE_ROWS] = {
    // name, alpha, psll, rov, nenbw, w3db, flatness, flattop, shape, form, terms, coef
    {"Rectangular", 0, 13.3, 0, 1, 0.8845, -3.9224, 0, rectangular, T, 1, {1}},
    {"Welch", 0, 21.3, 29.3, 1.2, 1.1535, -2.2248, 0, welch, W, 0, {}},
    {"Bartlett", 0, 26.5, 50, 1.3333, 1.2736, -1.8242, 0, bartlett, B, 0, {}},
    {"Hanning", 0, 31.5, 50, 1.5, 1.4382, -1.4236, 0, hanning, T, 2, {0.5, 0.5}},
    {"Hamming", 0, 42.7, 50, 1.3628, 1.3008, -1.7514, 0, cosine_theta<4>, T, 2,
     {0.54, 0.46}},
    {"Nuttall3", 0, 46.7, 64.7, 1.9444, 1.8496, -0.863, 0, cosine_theta<5>, T, 3,
     {0.375, 0.5, 0.125}},
    {"Nuttall4", 0, 60.9, 70.5, 2.31, 2.1884, -0.6184, 0, cosine_theta<6>, T, 4,
     {0.3125, 0.46875, 0.1875, 0.03125}},
    {"Nuttall3a", 0, 64.2, 61.2, 1.7721, 1.6828, -1.0453, 0, cosine_theta<7>, T, 3,
     {0.40897, 0.5, 0.09103}},
    {"Nuttall3b", 0, 71.5, 59.8, 1.7037, 1.6162, -1.1352, 0, cosine_theta<8>, T, 3,
     {0.4243801, 0.4973406, 0.0782793}},
    {"Nuttall4a", 0, 82.6, 68, 2.1253, 2.0123, -0.7321, 0, cosine_theta<9>, T, 4,
     {0.338946, 0.481973, 0.161054, 0.018027}},
    {"BH92", 0, 92, 66.1, 2.0044, 1.8962, -0.8256, 0, cosine_theta<10>, T, 4,
     {0.35875, 0.48829, 0.14128, 0.01168}},
    {"Nuttall4b", 0, 93.3, 66.3, 2.0212, 1.9122, -0.8118, 0, cosine_theta<11>, T, 4,
     {0.355768, 0.487396, 0.144232, 0.012604}},
    {"Nuttall4c", 0, 98.1, 65.6, 1.9761, 1.8687, -0.8506, 0, cosine_theta<12>, T, 4,
     {0.3635819, 0.4891775, 0.1365995, 0.0106411}},
    {"SFT3F", 0, 31.7, 66.7, 3.1681, 3.1502, 0.0082, 0, cosine_theta<13>, T, 3,
     {0.26526, 0.5, 0.23474}},
    {"SFT3M", 0, 44.2, 65.5, 2.9452, 2.9183, -0.0115, 0, cosine_theta<14>, T, 3,
     {0.28235, 0.52105, 0.19659}},
    {"FTNI", 0, 44.4, 65.6, 2.9656, 2.9355, 0.0169, 0, cosine_theta<15>, T, 3,
     {0.2810639, 0.5208972, 0.1980399}},
    {"SFT4F", 0, 44.7, 75, 3.797, 3.7618, 0.0041, 0, cosine_theta<16>, T, 4,
     {0.21706, 0.42103, 0.28294, 0.07897}},
    {"SFT5F", 0, 57.3, 78.5, 4.3412, 4.291, -0.0025, 0, cosine_theta<17>, T, 5,
     {0.1881, 0.36923, 0.28702, 0.13077, 0.02488}},
    {"SFT4M", 0, 66.5, 72.1, 3.3868, 3.3451, -0.0067, 0, cosine_theta<18>, T, 4,
     {0.241906, 0.460841, 0.255381, 0.041872}},
    {"FTHP", 0, 70.4, 72.3, 3.4279, 3.3846, 0.0096, 0, cosine_phi<19>, P, 4,
     {1, 1.912510941, 1.079173272, 0.1832630879}},
    {"HFT70", 0, 70.4, 72.2, 3.4129, 3.372, -0.0065, 0, cosine_theta<20>, T, 4,
     {1, 1.90796, 1.07349, 0.18199}},
    {"FTSRS", 0, 76.6, 75.4, 3.7702, 3.7274, -0.0156, 0, cosine_theta<21>, T, 5,
     {1, 1.93, 1.29, 0.388, 0.028}},
    {"SFT5M", 0, 89.9, 76, 3.8852, 3.834, 0.0039, 0, cosine_theta<22>, T, 5,
     {0.209671, 0.407331, 0.281225, 0.092669, 0.0091036}},
    {"HFT90D", 0, 90.2, 76, 3.8832, 3.832, -0.0039, 1, cosine_theta<23>, T, 5,
     {1, 1.942604, 1.340318, 0.440811, 0.043097}},
    {"HFT95", 0, 95, 75.6, 3.8112, 3.759, 0.0044, 0, cosine_theta<24>, T, 5,
     {1, 1.9383379, 1.3045202, 0.402827, 0.0350665}},
    {"HFT116D", 0, 116.8, 78.2, 4.2186, 4.1579, -0.0028, 1, cosine_theta<25>, T, 6,
     {1, 1.9575375, 1.4780705, 0.6367431, 0.1228389, 0.0066288}},
    {"HFT144D", 0, 144.1, 79.9, 4.5386, 4.4697, 0.0021, 1, cosine_theta<26>, T, 7,
     {1, 1.96760033, 1.57983607, 0.81123644, 0.22583558, 0.02773848, 0.0009036}},
    {"HFT169D", 0, 169.5, 81.2, 4.8347, 4.7588, 0.0017, 1, cosine_theta<27>, T, 8,
     {1, 1.97441843, 1.65409889, 0.95788187, 0.3367342, 0.06364622, 0.00521942,
      0.00010599}},
    {"HFT196D", 0, 196.2, 82.3, 5.1134, 5.0308, 0.0013, 1, cosine_theta<28>, T, 9,
     {1, 1.97928042, 1.710288951, 1.081629853, 0.448734314, 0.112376628, 0.015122992,
      0.000871252, 1.1896e-05}},
    {"HFT223D", 0, 223, 83.3, 5.3888, 5.3, -0.0011, 1, cosine_theta<29>, T, 10,
     {1, 1.98298997309, 1.75556083063, 1.19037717712, 0.56155440797, 0.17296769663,
      0.03233247087, 0.00324954578, 0.0001380104, 1.32725e-06}},
    {"HFT248D", 0, 248.4, 84.1, 5.6512, 5.5567, 0.0009, 1, cosine_theta<30>, T, 11,
     {1, 1.985844164102, 1.791176438506, 1.282075284005, 0.667777530266,
      0.240160796576, 0.056656381764, 0.008134974479, 0.00062454465, 1.9808998e-05,
      1.32974e-07}},
};

namespace {

// A row left out would be zero-filled silently by the bound above; every one
// of the 31 rows must carry a name, and a cosine sum its coefficients.
constexpr bool every_row_filled()
{
    for (const window_entry& e : window_catalogue)
        if (e.name[0] == '\0' ||
            ((e.form == WINDOW_FORM_THETA || e.form == WINDOW_FORM_PHI) && e.terms < 1))
            return false;
    return true;
}

}  // namespace

static_assert(WINDOW_CATALOGUE_ROWS == 31, "the catalogue has 31 rows");
static_assert(every_row_filled(), "every catalogue row is entered");

int window_count() { return WINDOW_CATALOGUE_ROWS; }

const char* window_name(int i) { return window_catalogue[i].name; }

const window_entry* window_row(int i) { return &window_catalogue[i]; }
