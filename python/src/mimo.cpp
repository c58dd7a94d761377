// Many inputs, one output, for Python: the published cross-spectral matrix
// of a run with every pair (the dictionary `cross` or `stream_finish`
// gives, arrays of shape (C, C, nf)) handed to the engine in its layout,
// and its results back as arrays of shape (nf,) and (q, nf).
#include "arrays.h"
#include "raise.h"

#include "lpsd/lpsd_mimo.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace kovrel_python;

namespace {

using complex_array = py::array_t<std::complex<double>, py::array::c_style>;

// (C, C, nf) in C order into the engine's j + nf (a + C b).
void engine_layout(const py::array& src, long long C, long long nf, std::vector<double>* re,
                   std::vector<double>* im, const char* what)
{
    // The number of axes is tested first because shape(1) and shape(2) exist only on an array with
    // three. The loops below index raw memory from C and nf, so a smaller array that got past this
    // test would be read beyond its end.
    if (src.ndim() != 3 || src.shape(0) != C || src.shape(1) != C || src.shape(2) != nf)
        throw py::value_error(std::string("### ") + what + " must have shape (C, C, nf)");
    // re is sized before im, which copies its length; a null im marks a real quantity and selects
    // the second branch.
    re->assign(static_cast<std::size_t>(C * C * nf), 0.0);
    if (im)
        im->assign(re->size(), 0.0);
    if (im) {
        // The cast gives a contiguous C-order array whatever the strides of src, which the flat
        // index into p relies on; a must stay in scope as long as p is used.
        const complex_array a = py::cast<complex_array>(src);
        const std::complex<double>* p = a.data();
        for (long long x = 0; x < C; ++x)
            for (long long b = 0; b < C; ++b)
                for (long long j = 0; j < nf; ++j) {
                    // Frequency stays the fastest index while the two channel strides trade
                    // places. With C = 2 and nf = 3, the element (x, b, j) = (1, 0, 2) is read at
                    // (1*2 + 0)*3 + 2 = 8 and stored at 2 + 3*(1 + 2*0) = 5.
                    const std::complex<double> v = p[(x * C + b) * nf + j];
                    (*re)[j + nf * (x + C * b)] = v.real();
                    (*im)[j + nf * (x + C * b)] = v.imag();
                }
    } else {
        const real_array a = py::cast<real_array>(src);
        const double* p = a.data();
        for (long long x = 0; x < C; ++x)
            for (long long b = 0; b < C; ++b)
                for (long long j = 0; j < nf; ++j)
                    (*re)[j + nf * (x + C * b)] = p[(x * C + b) * nf + j];
    }
}

// The engine's results for `inputs` (0-based channels) and `output` from
// the run's dictionary R, whose Q is R["Pxx"] or R["P"] (`spectrum`); with
// `amplitude` the spectra are amplitudes.
py::dict mimo(const py::dict& R, const std::vector<int>& inputs, int output, bool spectrum,
              bool amplitude, int average)
{
    const real_array K = engine_array(R["K"], "K");
    const real_array keff = engine_array(R["Keff"], "Keff");
    const real_array sd = engine_array(R["sd"], "sd");
    // K sets the number of frequencies that every other array is held to; M carries this one nf
    // beside bare pointers, so lengths must agree before it is built.
    const long long nf = K.size();
    if (keff.size() != nf || sd.size() != nf)
        throw py::value_error("### K, Keff and sd of the run must hold one value per frequency");
    const py::array Q = R[spectrum ? "P" : "Pxx"];
    if (Q.ndim() != 3)
        throw py::value_error("### the run must have every pair of channels");
    // C comes from the spectra alone; engine_layout then refuses any array whose first two axes
    // differ from it, Q's own second axis included.
    const long long C = Q.shape(0);
    std::vector<double> Q_re, Q_im, coh, coh_sd, H_re, H_im, H_sd, H_sd_mag, unused;
    engine_layout(Q, C, nf, &Q_re, &Q_im, "P");
    engine_layout(R["coh"], C, nf, &coh, nullptr, "coh");
    engine_layout(R["coh_sd"], C, nf, &coh_sd, nullptr, "coh_sd");
    engine_layout(R["H"], C, nf, &H_re, &H_im, "H");
    engine_layout(R["H_sd"], C, nf, &H_sd, nullptr, "H_sd");
    engine_layout(R["H_sd_mag"], C, nf, &H_sd_mag, nullptr, "H_sd_mag");
    // M only points into the vectors above and into K, keff and sd, so these must stay alive and
    // unresized until lpsd_mimo_form returns. The values go by position and must follow the
    // struct's field order.
    const lpsd_mimo_matrix M = {nf,          static_cast<int>(C), Q_re.data(),  Q_im.data(),
                                coh.data(),  coh_sd.data(),       H_re.data(),  H_im.data(),
                                H_sd.data(), H_sd_mag.data(),     K.data(),     keff.data(),
                                sd.data(),   average};
    const int q = static_cast<int>(inputs.size());
    char msg[256];
    // Channels and averages are checked before any result is allocated, and msg carries the
    // engine's text into the exception.
    int st = lpsd_mimo_check(&M, inputs.data(), q, output, 0, msg, sizeof msg);
    if (st != LPSD_STATUS_OK)
        raise_kovrel(st == LPSD_STATUS_FEW_AVERAGES ? "kovrel:lpsd:averages"
                                                    : "kovrel:lpsd:channels",
                     msg);

    // Results per input are filled as flat arrays of nf*q values and given their two axes at the
    // end.
    const long long per = nf * q;
    std::vector<double> Hr(per), Hi(per);
    real_array H_rel(per), H_mag(per), pcoh(per), pcoh_sd(per), contrib(per), contrib_sd(per);
    real_array c(nf), c_sd(nf), c_bias(nf), Syy(nf), Syy_sd(nf), coherent(nf), coherent_sd(nf),
        residual(nf), residual_sd(nf), cond(nf);
    py::array_t<int> flags(nf);
    // Also by position: two swapped double pointers would compile and silently exchange results.
    lpsd_mimo_results r = {Hr.data(),
                           Hi.data(),
                           H_rel.mutable_data(),
                           H_mag.mutable_data(),
                           c.mutable_data(),
                           c_sd.mutable_data(),
                           c_bias.mutable_data(),
                           pcoh.mutable_data(),
                           pcoh_sd.mutable_data(),
                           Syy.mutable_data(),
                           Syy_sd.mutable_data(),
                           contrib.mutable_data(),
                           contrib_sd.mutable_data(),
                           coherent.mutable_data(),
                           coherent_sd.mutable_data(),
                           residual.mutable_data(),
                           residual_sd.mutable_data(),
                           cond.mutable_data(),
                           flags.mutable_data()};
    {
        // Every pointer was taken beforehand, so no Python object is touched without the lock. The
        // block ends before the status is examined, because raising needs the lock again.
        py::gil_scoped_release unlocked;
        st = lpsd_mimo_form(&M, inputs.data(), q, output, amplitude ? 1 : 0, &r);
    }
    if (st == LPSD_STATUS_NO_MEMORY)
        raise_memory("no memory for the multiple-input estimate's scratch");
    if (st != LPSD_STATUS_OK)
        raise_kovrel("kovrel:lpsd:channels", "### the multiple-input estimate failed");
    complex_array H(per);
    std::complex<double>* h = H.mutable_data();
    // The engine writes real and imaginary parts apart; numpy wants them interleaved.
    for (long long e = 0; e < per; ++e)
        h[e] = {Hr[e], Hi[e]};
    // Flat element j + nf*i becomes [i, j]: with nf = 4, element 6 lands at [1, 2], the second
    // input's third frequency.
    const std::vector<py::ssize_t> shape = {q, static_cast<py::ssize_t>(nf)};
    py::dict d;
    d["H"] = H.reshape(shape);
    d["H_sd_rel"] = H_rel.reshape(shape);
    d["H_sd_mag"] = H_mag.reshape(shape);
    d["pcoh"] = pcoh.reshape(shape);
    d["pcoh_sd"] = pcoh_sd.reshape(shape);
    d["contrib"] = contrib.reshape(shape);
    d["contrib_sd"] = contrib_sd.reshape(shape);
    // One value per frequency, unlike the run's own "coh", which has one per pair of channels.
    d["coh"] = c;
    d["coh_sd"] = c_sd;
    d["coh_bias"] = c_bias;
    d["Syy"] = Syy;
    d["Syy_sd"] = Syy_sd;
    d["coherent"] = coherent;
    d["coherent_sd"] = coherent_sd;
    d["residual"] = residual;
    d["residual_sd"] = residual_sd;
    d["cond"] = cond;
    d["flags"] = flags;
    return d;
}

}  // namespace

void register_mimo(py::module_& m)
{
    // No argument has a default, so the Python caller must give all six.
    m.def("mimo", &mimo, py::arg("R"), py::arg("inputs"), py::arg("output"),
          py::arg("spectrum"), py::arg("amplitude"), py::arg("average"));
    // Exported from the engine's header, so that Python code need not repeat the values.
    m.attr("MIMO_ILL") = LPSD_MIMO_ILL;
    m.attr("MIMO_SINGULAR") = LPSD_MIMO_SINGULAR;
    m.attr("MIMO_FEW") = LPSD_MIMO_FEW;
    m.attr("MIMO_UNDEFINED") = LPSD_MIMO_UNDEFINED;
    m.attr("MIMO_INDEFINITE") = LPSD_MIMO_INDEFINITE;
    m.attr("MIMO_ILL_CONDITION") = LPSD_MIMO_ILL_CONDITION;
}
