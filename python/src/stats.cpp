// The statistics the confidence limits rest on (lpsd_confidence), element
// by element over NumPy arrays: what kovrel.stats offers its users and what
// the tests hold to scipy.stats.
#include "arrays.h"

#include "lpsd/lpsd_confidence.h"
#include "lpsd/lpsd_options.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;
using kovrel_python::real_array;

namespace {

// f applied to the broadcast arguments.
template <class F>
py::object apply3(py::object a, py::object b, py::object c, F f)
{
    // The kinds are checked on the arguments as they came, before engine_array sees them. asarray
    // lets lists and scalars through too: [1, 2.5] has kind "f" and passes, while booleans ("b"),
    // complex numbers ("c") and objects ("O") are refused with a TypeError.
    py::object np = py::module_::import("numpy");
    for (py::handle v : {a, b, c}) {
        const std::string kind =
            np.attr("asarray")(v).attr("dtype").attr("kind").cast<std::string>();
        if (kind != "f" && kind != "i" && kind != "u")
            throw py::type_error("the arguments must be real numbers (float or integer arrays)");
    }
    // After this the three have one shape, so a single index serves them all: shapes (3, 1), (4,)
    // and a scalar become (3, 4), 12 elements each. Shapes that do not fit together raise NumPy's
    // own ValueError.
    py::tuple arrays = np.attr("broadcast_arrays")(a, b, c);
    real_array x = kovrel_python::engine_array(arrays[0], "the first argument");
    real_array y = kovrel_python::engine_array(arrays[1], "the second argument");
    real_array z = kovrel_python::engine_array(arrays[2], "the third argument");
    // The result takes its shape and memory layout from x. The loop below walks all four buffers
    // by one flat index, so it relies on their elements lying in the same order without gaps.
    real_array out = np.attr("empty_like")(x);
    const py::ssize_t n = x.size();
    const double* px = x.data();
    const double* py_ = y.data();
    const double* pz = z.data();
    double* po = out.mutable_data();
    {
        // f runs without the interpreter's lock and so must not touch a Python object; it sees
        // plain doubles only. The buffers stay alive because x, y, z and out hold their arrays
        // until the function returns.
        py::gil_scoped_release unlocked;
        for (py::ssize_t k = 0; k < n; ++k)
            po[k] = f(px[k], py_[k], pz[k]);
    }
    // out is a real_array and the function returns a py::object: the move hands its reference over
    // instead of taking a second one.
    return std::move(out);
}

// The confidence limits of a result dictionary of the estimator (its
// arrays as result_dict made them) at `level`: lo and hi of the scaling's
// spectrum, and for every pair coh_lo, coh_hi, H_mag_lo, H_mag_hi,
// H_phase_lo and H_phase_hi, in the dictionary's shapes.
py::dict limits(py::dict R, int scaling, int average, bool all_pairs, double level)
{
    real_array K = kovrel_python::engine_array(R["K"], "K");
    real_array keff = kovrel_python::engine_array(R["Keff"], "Keff");
    real_array sd = kovrel_python::engine_array(R["sd"], "sd");
    // K sets the number of frequencies that every later size is held against.
    const py::ssize_t nf = K.size();
    if (keff.size() != nf || sd.size() != nf)
        throw py::value_error("K, Keff and sd must have one value per frequency");
    py::object np = py::module_::import("numpy");
    const char* name = all_pairs ? (scaling == LPSD_SCALING_SPECTRUM ? "P" : "Pxx")
                                 : (scaling == LPSD_SCALING_SPECTRUM ? "P"
                                    : scaling == LPSD_SCALING_ASD    ? "ASD"
                                                                     : "Pxx");
    // Only the real part of the spectrum goes into the limits; for a real array np.real changes
    // nothing.
    real_array Q = kovrel_python::engine_array(np.attr("real")(R[name]), name);
    const py::ssize_t cells = Q.size();
    // Values per frequency; the test keeps an empty result from dividing by zero.
    const py::ssize_t C = nf > 0 ? cells / nf : 0;
    std::vector<py::ssize_t> shape(Q.shape(), Q.shape() + Q.ndim());
    lpsd_cross_input in = {};
    in.nf = static_cast<int>(nf);
    in.average = average;
    in.all_pairs = all_pairs ? 1 : 0;
    // With all pairs the slots form a square matrix, so the channel count is the root of C: 9
    // values per frequency give 3 channels. Rounding to the nearest whole number, not cutting,
    // keeps a root that falls just short from losing a channel.
    in.channels = static_cast<int>(all_pairs ? static_cast<py::ssize_t>(std::llround(
                                                   std::sqrt(static_cast<double>(C))))
                                             : C);
    const py::ssize_t slots = all_pairs ? static_cast<py::ssize_t>(in.channels) * in.channels
                                        : in.channels;
    // This catches what the division and the rounding above hide. With all pairs, C = 10 gives 3
    // channels and 9 slots, and 9 * nf is not 10 * nf. Without them, 10 cells over 3 frequencies
    // give C = 3, and 9 is not 10.
    if (slots * nf != cells)
        throw py::value_error("the spectra do not hold one value per frequency and slot");
    lpsd_cross_output out = {};
    out.K = K.mutable_data();
    out.keff = keff.mutable_data();
    out.sd = sd.mutable_data();
    lpsd_spectra sp = {};
    // Declared outside the branch because sp keeps bare pointers into them: they must live until
    // lpsd_limits_form has returned.
    real_array coh, H_re, H_im;
    if (all_pairs) {
        coh = kovrel_python::engine_array(R["coh"], "coh");
        H_re = kovrel_python::engine_array(np.attr("real")(R["H"]), "H");
        H_im = kovrel_python::engine_array(np.attr("imag")(R["H"]), "H");
        // H_im needs no check of its own, since it comes from the same H as H_re.
        if (coh.size() != cells || H_re.size() != cells)
            throw py::value_error("coh and H must be of the spectra's shape");
        sp.coh = coh.mutable_data();
        sp.H_re = H_re.mutable_data();
        sp.H_im = H_im.mutable_data();
    }
    if (scaling == LPSD_SCALING_SPECTRUM)
        sp.P_re = Q.mutable_data();
    else if (scaling == LPSD_SCALING_ASD)
        sp.asd = Q.mutable_data();
    else
        sp.Pxx_re = Q.mutable_data();
    const char* const names[] = {"lo", "hi", "coh_lo", "coh_hi",
                                 "H_mag_lo", "H_mag_hi", "H_phase_lo", "H_phase_hi"};
    // Without all pairs only the first two entries are used, so lo and hi must stay at the head of
    // both `names` and `slot`.
    const int count = all_pairs ? 8 : 2;
    std::vector<real_array> arrays;
    for (int k = 0; k < count; ++k)
        arrays.push_back(real_array(shape));
    // The fields that get no array below stay null: without all pairs, the six for coherence and
    // transfer function.
    lpsd_limits r = {};
    // Same order as `names`: entry k links the array returned under names[k] with the field it is
    // filled through, so k = 2 is coh_lo in both. A new limit needs its place in both lists and in
    // `count`.
    double** slot[] = {&r.lo, &r.hi, &r.coh_lo, &r.coh_hi,
                       &r.H_mag_lo, &r.H_mag_hi, &r.H_phase_lo, &r.H_phase_hi};
    for (int k = 0; k < count; ++k)
        *slot[k] = arrays[k].mutable_data();
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = lpsd_limits_form(&in, &out, &sp, scaling, level, &r);
    }
    // The throw drops the new arrays, so no partly filled result reaches the caller.
    if (!ok)
        throw py::value_error("the confidence level must lie between 0 and 1");
    py::dict d;
    for (int k = 0; k < count; ++k)
        d[names[k]] = arrays[k];
    return d;
}

}  // namespace

// Most entries hand their arguments to apply3, which always takes three: functions of fewer get
// 0.0 as a filler that their lambda ignores, and being a scalar it leaves the result's shape
// alone. The stats_ entries name no py::arg, so Python must pass their arguments by position.
void register_stats(py::module_& m)
{
    m.def("limits", &limits, py::arg("R"), py::arg("scaling"), py::arg("average"),
          py::arg("all_pairs"), py::arg("level"),
          "Confidence limits at `level` of an estimator result dictionary.");
    m.def(
        "stats_gamma_p",
        [](py::object a, py::object x) {
            return apply3(a, x, py::float_(0.0),
                          [](double u, double v, double) { return lpsd_gamma_p(u, v); });
        },
        "Regularised lower incomplete gamma function P(a, x).");
    m.def(
        "stats_chi2_quantile",
        [](py::object p, py::object nu) {
            return apply3(p, nu, py::float_(0.0),
                          [](double u, double v, double) { return lpsd_chi2_quantile(u, v); });
        },
        "Quantile p of the chi-squared law with nu degrees of freedom.");
    m.def(
        "stats_f2_quantile",
        [](py::object p, py::object dof) {
            return apply3(p, dof, py::float_(0.0),
                          [](double u, double v, double) { return lpsd_f2_quantile(u, v); });
        },
        "Quantile p of the F law with 2 and m degrees of freedom.");
    // Takes three doubles in the order of the arguments, so it goes to apply3 without a lambda.
    m.def(
        "stats_coherence_cdf",
        [](py::object x, py::object g2, py::object n) {
            return apply3(x, g2, n, lpsd_coherence_cdf);
        },
        "P(sample coherence <= x) for n averages at true coherence g2.");
    m.def(
        "stats_coherence_moments",
        [](py::object g2, py::object n) {
            // apply3 fills one array per call, so the moments are worked out twice for each
            // element, once keeping the mean and once the sd.
            auto mean = apply3(g2, n, py::float_(0.0), [](double u, double v, double) {
                double m1, s;
                lpsd_coherence_moments(u, v, &m1, &s);
                return m1;
            });
            auto sd = apply3(g2, n, py::float_(0.0), [](double u, double v, double) {
                double m1, s;
                lpsd_coherence_moments(u, v, &m1, &s);
                return s;
            });
            return py::make_tuple(mean, sd);
        },
        "Mean and sd of the sample coherence of n averages at true coherence g2.");
    m.def(
        "stats_coherence_limits",
        [](py::object c, py::object n, double level) {
            // `level` is one number for the whole call; as a scalar it is broadcast and reaches
            // the lambda as l for every element. As with the moments, each pass keeps one of the
            // two results.
            auto lo = apply3(c, n, py::float_(level), [](double u, double v, double l) {
                double a, b;
                lpsd_coherence_limits(u, v, l, &a, &b);
                return a;
            });
            auto hi = apply3(c, n, py::float_(level), [](double u, double v, double l) {
                double a, b;
                lpsd_coherence_limits(u, v, l, &a, &b);
                return b;
            });
            return py::make_tuple(lo, hi);
        },
        "Limits of the true coherence at `level` given a sample coherence c of n averages.");
    m.def(
        "stats_coherence_sd",
        [](py::object c, py::object n) {
            return apply3(c, n, py::float_(0.0),
                          [](double u, double v, double) { return lpsd_coherence_sd(u, v); });
        },
        "Exact small-sample sd of a sample coherence c of n averages.");
    m.def(
        "stats_transfer_sd",
        [](py::object c, py::object n) {
            return apply3(c, n, py::float_(0.0),
                          [](double u, double v, double) { return lpsd_transfer_sd(u, v); });
        },
        "Relative sd of |H| (and sd of its phase) given a sample coherence c of n averages.");
    m.def(
        "stats_median_alias_factor",
        [](py::object rho) {
            return apply3(rho, py::float_(0.0), py::float_(0.0), [](double u, double, double) {
                return lpsd_median_alias_factor(u);
            });
        },
        "Median over mean ln 2 of a power whose two parts' variances are (1 +- rho) / 2.");
    m.def(
        "stats_power_imbalance",
        [](py::object w, double omega) {
            // Not element by element: the whole of w gives one number, and an array of more
            // dimensions is taken as its flat run of samples.
            real_array a = kovrel_python::engine_array(w, "w");
            // The length is passed on as an int, and this is the largest value it holds; a longer
            // array would arrive with a wrong length.
            if (a.size() > 2147483647)
                throw py::value_error("w is too long");
            return lpsd_power_imbalance(a.data(), static_cast<int>(a.size()), omega);
        },
        "rho of window samples w at the angle step omega (radians per sample).");
    m.def(
        "stats_transfer_radius",
        [](py::object c, py::object n, double level) {
            return apply3(c, n, py::float_(level), lpsd_transfer_radius);
        },
        "Radius of a transfer function's confidence circle, relative to |H|.");
}
