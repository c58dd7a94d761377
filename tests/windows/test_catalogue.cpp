// The catalogue: names, shapes at their landmarks, and the tabled noise
// bandwidth against the bandwidth measured on generated samples.
#include "windows/window.h"
#include "windows/window_catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Checks the window table from several sides: order and names, shape values at known points,
// shapes against their own coefficients, and noise bandwidth against generated samples. Tests that
// care about one window look it up by name here, so they do not depend on row numbers; the others
// walk the table by index and rely on its order. No state passes between tests, and the table is
// only read.
const window_entry& row_named(const char* name)
{
    const int i = find_window_by_name(name);
    EXPECT_GE(i, 0) << name;
    // A missing name is reported above and row 0 stands in for it, so the caller still gets a
    // valid reference and the test can go on.
    return *window_row(i < 0 ? 0 : i);
}

// Adds the coefficients as stored, without fabs, which gives the sum of magnitudes as long as none
// is stored negative.
double coefficient_magnitudes(const window_entry& e)
{
    double s = 0;
    for (int k = 0; k < e.terms; ++k)
        s += e.coef[k];
    return s;
}

}  // namespace

TEST(Catalogue, CountAndNames)
{
    EXPECT_EQ(window_count(), 31);
    EXPECT_STREQ(window_name(0), "Rectangular");
    EXPECT_STREQ(window_name(3), "Hanning");
    EXPECT_STREQ(window_name(30), "HFT248D");
    size_t longest = 0;
    for (int i = 0; i < window_count(); ++i) {
        // Compares addresses, not contents: the accessors must hand out the table's own entries.
        EXPECT_EQ(window_row(i), &window_catalogue[i]);
        EXPECT_EQ(window_name(i), window_catalogue[i].name);
        EXPECT_EQ(window_catalogue[i].alpha, 0.0);
        EXPECT_NE(window_catalogue[i].shape, nullptr);
        longest = std::max(longest, std::strlen(window_name(i)));
    }
    EXPECT_EQ(longest, 11u);
}

TEST(Catalogue, GroupsAscendInPsll)
{
    // Two groups, rows 0 to 12 and 13 to 30, are each checked for order. The step from row 12 to
    // row 13 is left out, since psll may fall there.
    for (int i = 1; i <= 12; ++i)
        EXPECT_LE(window_catalogue[i - 1].psll, window_catalogue[i].psll) << i;
    for (int i = 14; i <= 30; ++i)
        EXPECT_LE(window_catalogue[i - 1].psll, window_catalogue[i].psll) << i;
}

TEST(Catalogue, FlaggedRowsInOrderWithRisingPsll)
{
    const char* expected[] = {"HFT90D", "HFT116D", "HFT144D", "HFT169D",
                              "HFT196D", "HFT223D", "HFT248D"};
    int n = 0;
    double last = 0;
    for (int i = 0; i < window_count(); ++i) {
        if (!window_catalogue[i].flattop)
            continue;
        // Stops before expected[n] is read past its end when there are more than seven flagged
        // rows; the count after the loop catches fewer.
        ASSERT_LT(n, 7);
        EXPECT_STREQ(window_name(i), expected[n]);
        EXPECT_GT(window_catalogue[i].psll, last);
        last = window_catalogue[i].psll;
        ++n;
    }
    EXPECT_EQ(n, 7);
}

// A window's value w at position z, where z runs from 0 to 1 across the window. A tol of 0 asks
// for exact equality.
struct shape_point {
    const char* name;
    double z;
    double w;
    double tol;
};

TEST(Catalogue, ShapeLandmarks)
{
    // Values follow from the formulas: Hamming at the edge is 0.54 - 0.46 = 0.08, Welch at 0.25 is
    // 1 - 0.5^2 = 0.75, and FTHP at the centre is the plain sum of its coefficients, about 4.175.
    const shape_point cases[] = {
        {"Rectangular", 0, 1, 0},        {"Rectangular", 0.37, 1, 0},
        {"Rectangular", 0.999, 1, 0},    {"Bartlett", 0, 0, 0},
        {"Bartlett", 0.25, 0.5, 0},      {"Bartlett", 0.5, 1, 0},
        {"Bartlett", 0.75, 0.5, 0},      {"Welch", 0, 0, 0},
        {"Welch", 0.5, 1, 0},            {"Welch", 0.25, 0.75, 0},
        {"Hanning", 0, 0, 0},            {"Hanning", 0.5, 1, 0},
        {"Hamming", 0, 0.08, 1e-15},     {"Hamming", 0.5, 1, 1e-15},
        {"FTHP", 0.5, 1 + 1.912510941 + 1.079173272 + 0.1832630879, 1e-14},
    };
    for (const shape_point& c : cases)
        EXPECT_NEAR(row_named(c.name).shape(c.z), c.w, c.tol) << c.name << " at " << c.z;
}

TEST(Catalogue, AlternatingSumAtZeroKeepsItsSign)
{
    // Near-zero values at the window's edge are returned as computed, with
    // the sign of c0 - c1 + c2 - ...
    const char* negative[] = {"SFT3M", "FTNI", "HFT70", "FTHP", "SFT4M", "HFT95", "SFT5M"};
    const char* positive[] = {"Nuttall3b", "Nuttall4c", "BH92"};
    // The margin of 1e-9 keeps a zero or a mere rounding residue from passing as a signed value.
    for (const char* name : negative)
        EXPECT_LT(row_named(name).shape(0), -1e-9) << name;
    for (const char* name : positive)
        EXPECT_GT(row_named(name).shape(0), 1e-9) << name;
    const char* zero[] = {"Hanning", "Nuttall3", "Nuttall4", "Nuttall3a", "Nuttall4a",
                          "Nuttall4b", "SFT3F", "SFT4F", "SFT5F", "FTSRS", "HFT90D",
                          "HFT116D", "HFT144D", "HFT169D", "HFT196D", "HFT223D", "HFT248D"};
    for (const char* name : zero)
        EXPECT_NEAR(row_named(name).shape(0), 0, 1e-6) << name;
}

TEST(Catalogue, CentreIsSumOfMagnitudesAndShapesAreSymmetric)
{
    for (int i = 0; i < window_count(); ++i) {
        const window_entry& e = window_catalogue[i];
        if (e.form == WINDOW_FORM_THETA || e.form == WINDOW_FORM_PHI) {
            // At z = 0.5 the cosine of term k is (-1)^k, which cancels the alternating sign, so
            // all terms add up. The tolerance scales with the sum because the rounding error does.
            const double s = coefficient_magnitudes(e);
            EXPECT_NEAR(e.shape(0.5), s, 4e-15 * s) << e.name;
            // Rows 0..18 and SFT5M peak at 1, the rest at their sum.
            if (i <= 18 || i == 22)
                EXPECT_NEAR(s, 1, 1.0001e-5) << e.name;
            else
                EXPECT_GT(s, 4) << e.name;
        }
        // Apart from 0.3125, these points and their mirrors are not exact in binary, so the two
        // sides may differ by rounding.
        for (double z : {0.1, 0.23, 0.3125, 0.4}) {
            const double a = e.shape(z);
            const double b = e.shape(1 - z);
            EXPECT_NEAR(a, b, 1e-14) << e.name << " at " << z;
        }
    }
}

TEST(Catalogue, ShapesFollowTheirCoefficients)
{
    // Each cosine-sum shape against its coefficients evaluated separately in
    // long double: a shape bound to the wrong row shows here.
    const long double two_pi = 6.283185307179586L;
    for (int i = 0; i < window_count(); ++i) {
        const window_entry& e = window_catalogue[i];
        if (e.form != WINDOW_FORM_THETA && e.form != WINDOW_FORM_PHI)
            continue;
        // Edge, centre and points on both sides, none the mirror of another, so each tests a new
        // value.
        for (double z : {0.0, 0.05, 0.21, 0.5, 0.77, 0.93}) {
            long double w = e.coef[0];
            for (int k = 1; k < e.terms; ++k) {
                const long double t = e.coef[k] * std::cos(k * z * two_pi);
                w += (e.form == WINDOW_FORM_PHI || k % 2 == 0) ? t : -t;
            }
            // The PHI row is stated in (2z - 1) pi: cos k(t - pi) = (-1)^k cos kt.
            if (e.form == WINDOW_FORM_PHI) {
                // Starts again from the first coefficient, because this form has plus signs
                // throughout and an angle that is 0 at the centre.
                w = e.coef[0];
                for (int k = 1; k < e.terms; ++k)
                    w += e.coef[k] * std::cos(k * (2 * z - 1) * 3.141592653589793L);
            }
            EXPECT_NEAR(e.shape(z), static_cast<double>(w), 1e-14) << e.name << " at " << z;
        }
    }
}

TEST(Catalogue, TabledNenbwMatchesMeasuredOnLongWindow)
{
    // An independent check of every coefficient: the noise bandwidth
    // measured on 4096 samples agrees with the table to its four decimals.
    for (int i = 0; i < window_count(); ++i) {
        window_record rec{};
        // Fills the record's descriptive fields, nenbw among them, and returns the row it chose.
        ASSERT_EQ(set_window(&rec.alpha, i, 0, rec.name, &rec.psll, &rec.rov, &rec.nenbw,
                             &rec.w3db, &rec.flatness),
                  i);
        rec.nfft = 4096;
        rec.win = nullptr;
        ASSERT_EQ(makewin(&rec, 0, i), 0);
        // Must be read after makewin, which replaces the value set_window put in the same field.
        // Half a unit of the fourth decimal is allowed: a tabled 1.5000 accepts 1.49995 to
        // 1.50005.
        EXPECT_NEAR(rec.nenbw, window_catalogue[i].nenbw, 0.5e-4) << window_name(i);
        // The samples belong to the caller once makewin returns, so each row's block is released
        // before the next.
        std::free(rec.win);
    }
}
