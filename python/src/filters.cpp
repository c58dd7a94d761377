// The filters for Python: the IIR filter record of kovrel_iirfilter and
// kovrel_filtfilt, and the cascade of second-order sections of
// kovrel_sosfilter and kovrel_sosfiltfilt, each a handle that keeps its
// state between blocks.
#include "iir/filter_record.h"
#include "iir/sos_cascade.h"
#include "arrays.h"
#include "raise.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace py = pybind11;

using kovrel_python::busy_claim;
using kovrel_python::check_memory;
using kovrel_python::engine_array;
using kovrel_python::new_real;
using kovrel_python::real_array;

namespace {

// Filtering needs no lock for a block this long; shorter blocks keep it,
// since releasing and taking it back costs more than they take.
constexpr long long filter_unlocked_from = 8192;
// The filter engine counts samples in int: longer blocks go through in
// pieces, which carry the history as separate calls do.
constexpr long long filter_piece = 1LL << 30;

// A filter record and the length of its numerator as given: a numerator
// of na <= ntaps values weighs only the na-1 latest inputs, and, as the
// filter structure keeps only those, the older entries stay zero between
// calls.
// `busy` as busy_claim says.
struct filter_handle {
    filter_record rec;
    int na;
    bool busy;
};

struct filter_claim : busy_claim {
    explicit filter_claim(filter_handle* h)
        : busy_claim(&h->busy, "filter", "give each thread a filter of its own (IIRFilter.copy)")
    {
    }
};

void clear_unweighed_inputs(filter_handle* f)
{
    for (int k = 0; k < f->rec.ntaps - f->na; ++k)
        f->rec.histin[k] = 0.0;
}

// A filter from the layer's checked coefficients: a numerator (na values),
// b denominator (ntaps values, b[0] not read), gain, and histories of na-1
// inputs and ntaps-1 outputs.
filter_handle filter_make(const std::string& name, int fs, py::handle numerator,
                          py::handle denominator, double gain, py::handle inputs,
                          py::handle outputs)
{
    const real_array a = engine_array(numerator, "numerator");
    const real_array b = engine_array(denominator, "denominator");
    const real_array histin = engine_array(inputs, "state.inputs");
    const real_array histout = engine_array(outputs, "state.outputs");
    filter_handle f{};
    const py::ssize_t ntaps = b.size();
    const py::ssize_t na = a.size();
    if (ntaps < 1 || ntaps > FILTER_MAX_TAPS || na < 1 || na > ntaps)
        throw py::value_error("a filter takes 1 to 40 denominator coefficients and at most as "
                              "many numerator coefficients");
    if (histin.size() != na - 1 || histout.size() != ntaps - 1)
        throw py::value_error("the histories must hold len(numerator) - 1 inputs and "
                              "len(denominator) - 1 outputs");
    if (name.size() >= sizeof f.rec.name)
        throw py::value_error("the filter name takes at most 51 bytes");
    std::memcpy(f.rec.name, name.c_str(), name.size() + 1);
    f.rec.fs = fs;
    f.rec.ntaps = static_cast<int>(ntaps);
    f.na = static_cast<int>(na);
    std::memcpy(f.rec.a, a.data(), sizeof(double) * na);
    std::memcpy(f.rec.b, b.data(), sizeof(double) * ntaps);
    f.rec.gain = gain;
    std::memcpy(f.rec.histin + (ntaps - na), histin.data(), sizeof(double) * (na - 1));
    std::memcpy(f.rec.histout, histout.data(), sizeof(double) * (ntaps - 1));
    return f;
}

real_array copy_of(const double* v, int n)
{
    real_array r = new_real(n);
    if (n > 0)
        std::memcpy(r.mutable_data(), v, sizeof(double) * n);
    return r;
}

py::tuple filter_state(filter_handle& f)
{
    filter_claim claim(&f);
    return py::make_tuple(copy_of(f.rec.histin + (f.rec.ntaps - f.na), f.na - 1),
                          copy_of(f.rec.histout, f.rec.ntaps - 1));
}

void filter_set_state(filter_handle& f, py::handle inputs, py::handle outputs)
{
    const real_array histin = engine_array(inputs, "state.inputs");
    const real_array histout = engine_array(outputs, "state.outputs");
    filter_claim claim(&f);
    if (histin.ndim() != 1 || histin.size() != f.na - 1 || histout.ndim() != 1 ||
        histout.size() != f.rec.ntaps - 1)
        throw py::value_error("the state must hold len(numerator) - 1 inputs and "
                              "len(denominator) - 1 outputs");
    std::memcpy(f.rec.histin + (f.rec.ntaps - f.na), histin.data(), sizeof(double) * (f.na - 1));
    std::memcpy(f.rec.histout, histout.data(), sizeof(double) * (f.rec.ntaps - 1));
}

void filter_reset(filter_handle& f)
{
    filter_claim claim(&f);
    for (int k = 0; k < FILTER_MAX_TAPS; ++k)
        f.rec.histin[k] = f.rec.histout[k] = 0.0;
}

// The samples x of a block, 1-D, as engine_array makes them.
real_array block_samples(py::handle x)
{
    real_array a = engine_array(x, "x");
    if (a.ndim() != 1)
        throw py::value_error("the samples x must be a 1-D array (got " +
                              std::to_string(a.ndim()) + " dimensions)");
    return a;
}

real_array filter_pass(filter_handle& f, py::handle x)
{
    real_array in = block_samples(x);
    filter_claim claim(&f);
    const long long n = in.shape(0);
    real_array out = new_real(static_cast<py::ssize_t>(n));
    const double* src = in.data();
    double* dst = out.mutable_data();
    int st = 0;
    auto run = [&]() {
        for (long long i = 0; i < n && st == 0; i += filter_piece) {
            const long long piece = n - i < filter_piece ? n - i : filter_piece;
            st = iir_filter_pass(&f.rec, src + i, dst + i, static_cast<int>(piece));
            clear_unweighed_inputs(&f);
        }
        if (n == 0)
            clear_unweighed_inputs(&f);
    };
    if (n >= filter_unlocked_from) {
        py::gil_scoped_release unlocked;
        run();
    } else {
        run();
    }
    if (st != 0)
        throw py::value_error("the filter record is outside the engine's limits");
    return out;
}

real_array filtfilt(filter_handle& f, py::handle x)
{
    real_array in = block_samples(x);
    filter_claim claim(&f);
    const long long n = in.shape(0);
    if (n > INT_MAX)
        raise_kovrel("kovrel:filtfilt:data",
                     "the zero-phase filter takes at most 2147483647 samples at once");
    check_memory(3.0 * sizeof(double) * static_cast<double>(n), "zero-phase filtering");
    real_array out = new_real(static_cast<py::ssize_t>(n));
    int cause = FILTFILT_OK;
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = mIIRfiltfilt_cause(&f.rec, in.data(), out.mutable_data(), static_cast<int>(n),
                                std::calloc, std::free, &cause);
        clear_unweighed_inputs(&f);
    }
    if (st != 0) {
        if (cause == FILTFILT_OUTSIDE_LIMITS)
            throw py::value_error("the filter record is outside the engine's limits");
        raise_memory("not enough memory for the scratch vectors of the zero-phase filter");
    }
    return out;
}

// ---- sections -------------------------------------------------------------

// A cascade of second-order sections with its state, the record that
// kovrel_sosfilter reads from and writes back to the section structure.
// `coef` holds b0 b1 b2 a1 a2 per section (a0 = 1), `state` z1 z2 per
// section. `busy` as busy_claim says.
struct sos_handle {
    std::vector<double> coef;
    std::vector<double> state;
    int nsections;
    double gain;
    bool busy;
};

struct sos_claim : busy_claim {
    explicit sos_claim(sos_handle* h)
        : busy_claim(&h->busy, "filter", "give each thread a filter of its own (SOSFilter.copy)")
    {
    }
};

// The most sections a structure may have, as the Octave side reads them.
constexpr long long sos_max_sections = INT_MAX / SOS_COEFS;

bool all_finite(const double* v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// The record's engine view; the state pointer may be another array of
// SOS_STATES * S values (the zero-phase run works on its own).
sos_cascade sos_view(sos_handle& f)
{
    return sos_cascade{f.nsections, f.gain, f.coef.data(), f.state.data()};
}

// Every state value finite, or the refusal kovrel_sosfilter gives.
void sos_check_state(const double* z, std::size_t n)
{
    if (!all_finite(z, n))
        raise_kovrel("kovrel:sos:state",
                     "the state holds NaN or Inf (the filter saw a non-finite sample or "
                     "diverged); reset() puts it back to rest");
}

// The state as an (S, 2) array: row s is section s's z1 z2.
real_array sos_state_array(const sos_handle& f)
{
    real_array z(std::vector<py::ssize_t>{f.nsections, SOS_STATES});
    std::memcpy(z.mutable_data(), f.state.data(), sizeof(double) * f.state.size());
    return z;
}

// A cascade at rest from S x 6 rows [b0 b1 b2 1 a1 a2] (C order) and a gain,
// as the layer's from_sos has normalised them.
sos_handle sos_make(py::handle rows, double gain)
{
    const real_array sos = engine_array(rows, "sos");
    if (sos.ndim() != 2 || sos.shape(1) != 6 || sos.shape(0) < 1)
        raise_kovrel("kovrel:sos:sections", "sos must be an array of S >= 1 rows and 6 columns");
    if (sos.shape(0) > sos_max_sections)
        raise_kovrel("kovrel:sos:sections", "sos has too many rows");
    const py::ssize_t S = sos.shape(0);
    const double* m = sos.data();
    if (!all_finite(m, static_cast<std::size_t>(S) * 6))
        raise_kovrel("kovrel:sos:sections", "sos must hold finite values only");
    for (py::ssize_t s = 0; s < S; ++s)
        if (m[6 * s + 3] != 1.0)
            raise_kovrel("kovrel:sos:sections", "every row of sos must have a0 = 1");
    if (!std::isfinite(gain))
        raise_kovrel("kovrel:sos:gain", "the gain must be a finite real number");
    sos_handle f{};
    f.nsections = static_cast<int>(S);
    f.gain = gain;
    f.coef.resize(static_cast<std::size_t>(SOS_COEFS) * S);
    f.state.assign(static_cast<std::size_t>(SOS_STATES) * S, 0.0);
    for (py::ssize_t s = 0; s < S; ++s) {
        const double* row = m + 6 * s;
        double* c = f.coef.data() + SOS_COEFS * s;
        c[0] = row[0];
        c[1] = row[1];
        c[2] = row[2];
        c[3] = row[4];
        c[4] = row[5];
    }
    return f;
}

real_array sos_rows(const sos_handle& f)
{
    real_array r(std::vector<py::ssize_t>{f.nsections, 6});
    double* v = r.mutable_data();
    for (int s = 0; s < f.nsections; ++s) {
        const double* c = f.coef.data() + SOS_COEFS * s;
        double* row = v + 6 * s;
        row[0] = c[0];
        row[1] = c[1];
        row[2] = c[2];
        row[3] = 1.0;
        row[4] = c[3];
        row[5] = c[4];
    }
    return r;
}

real_array sos_get_state(sos_handle& f)
{
    sos_claim claim(&f);
    return sos_state_array(f);
}

void sos_set_state(sos_handle& f, py::handle state)
{
    const real_array z = engine_array(state, "state");
    sos_claim claim(&f);
    if (z.ndim() != 2 || z.shape(0) != f.nsections || z.shape(1) != SOS_STATES) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the state must be an array of %d rows (one per section) and 2 columns",
                      f.nsections);
        raise_kovrel("kovrel:sos:state", text);
    }
    sos_check_state(z.data(), f.state.size());
    std::memcpy(f.state.data(), z.data(), sizeof(double) * f.state.size());
}

void sos_reset(sos_handle& f)
{
    sos_claim claim(&f);
    std::fill(f.state.begin(), f.state.end(), 0.0);
}

real_array sos_pass(sos_handle& f, py::handle x)
{
    real_array in = block_samples(x);
    sos_claim claim(&f);
    sos_check_state(f.state.data(), f.state.size());
    const py::ssize_t n = in.shape(0);
    real_array out = new_real(n);
    const sos_cascade c = sos_view(f);
    int st = 0;
    if (n >= filter_unlocked_from) {
        py::gil_scoped_release unlocked;
        st = sos_cascade_pass(&c, in.data(), out.mutable_data(), n);
    } else {
        st = sos_cascade_pass(&c, in.data(), out.mutable_data(), n);
    }
    if (st != SOS_OK)
        throw py::value_error("the cascade is outside the engine's limits");
    return out;
}

// The state the cascade keeps under the constant input x0, as an (S, 2)
// array: each value sos_steady_state's times x0, the product the zero-phase
// run starts from.
real_array sos_steady(sos_handle& f, double x0)
{
    sos_claim claim(&f);
    if (!std::isfinite(x0))
        raise_kovrel("kovrel:sos:steady", "x0 must be a finite real number");
    std::vector<double> zi(f.state.size());
    const sos_cascade c = sos_view(f);
    if (sos_steady_state(&c, zi.data()) != SOS_OK)
        raise_kovrel("kovrel:sos:steady",
                     "the cascade has no steady state (a section with 1 + a1 + a2 = 0, a pole "
                     "at z = 1, or one that overflows)");
    real_array z(std::vector<py::ssize_t>{f.nsections, SOS_STATES});
    double* v = z.mutable_data();
    for (std::size_t k = 0; k < zi.size(); ++k)
        v[k] = zi[k] * x0;
    return z;
}

// The zero-phase run of kovrel_sosfiltfilt: padtype odd (true) or none,
// padlen < 0 for the default. The record's state is neither read nor
// written.
real_array sos_zero_phase(sos_handle& f, py::handle x, bool odd, long long padlen)
{
    real_array in = block_samples(x);
    sos_claim claim(&f);
    const py::ssize_t n = in.shape(0);
    if (!odd && padlen > 0)
        raise_kovrel("kovrel:sos:padlen", "padlen applies to padtype 'odd' only");
    if (padlen > 0 && padlen > static_cast<long long>(n) - 1) {
        char text[200];
        std::snprintf(text, sizeof text, "padlen %lld needs at least %lld samples (x has %lld)",
                      padlen, padlen + 1, static_cast<long long>(n));
        raise_kovrel("kovrel:sos:padlen", text);
    }
    const sos_cascade c = sos_view(f);
    const std::ptrdiff_t p =
        odd ? sos_filtfilt_padlen(&c, n, padlen < 0 ? -1 : static_cast<std::ptrdiff_t>(padlen))
            : 0;
    const std::size_t need = n > 0 ? sos_filtfilt_scratch(&c, n, p) : 0;
    check_memory((static_cast<double>(need) + static_cast<double>(n)) * sizeof(double),
                 "zero-phase filtering");
    real_array out = new_real(n);
    double* scratch = nullptr;
    if (need > 0) {
        scratch = static_cast<double*>(std::calloc(need, sizeof(double)));
        if (!scratch)
            raise_memory("not enough memory for the extended signal of the zero-phase run");
    }
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = sos_filtfilt(&c, odd ? SOS_PAD_ODD : SOS_PAD_NONE, p, in.data(), out.mutable_data(),
                          n, scratch);
    }
    std::free(scratch);
    if (st == SOS_NO_STEADY_STATE)
        raise_kovrel("kovrel:sos:steady",
                     "the cascade has no steady state (a section with 1 + a1 + a2 = 0, a pole "
                     "at z = 1, or one that overflows): padtype 'odd' needs it; use padtype "
                     "None");
    if (st != SOS_OK)
        throw py::value_error("the cascade is outside the engine's limits");
    return out;
}

}  // namespace

void register_filters(py::module_& m)
{
    m.attr("FILTER_MAX_TAPS") = FILTER_MAX_TAPS;
    py::class_<filter_handle>(m, "FilterRecord")
        .def_property_readonly("ntaps", [](const filter_handle& f) { return f.rec.ntaps; })
        .def_property_readonly("na", [](const filter_handle& f) { return f.na; })
        .def_property_readonly("fs", [](const filter_handle& f) { return f.rec.fs; })
        .def_property_readonly("gain", [](const filter_handle& f) { return f.rec.gain; })
        .def_property_readonly("name", [](const filter_handle& f) { return std::string(f.rec.name); })
        .def_property_readonly("numerator",
                               [](const filter_handle& f) { return copy_of(f.rec.a, f.na); })
        .def_property_readonly("denominator",
                               [](const filter_handle& f) { return copy_of(f.rec.b, f.rec.ntaps); })
        .def("__copy__", [](filter_handle& f) {
            filter_claim claim(&f);
            filter_handle c = f;
            c.busy = false;
            return c;
        });
    m.def("filter_make", &filter_make, py::arg("name"), py::arg("fs"), py::arg("a"),
          py::arg("b"), py::arg("gain"), py::arg("histin"),
          py::arg("histout"));
    m.def("filter_state", &filter_state);
    m.def("filter_set_state", &filter_set_state, py::arg("record"), py::arg("histin"),
          py::arg("histout"));
    m.def("filter_reset", &filter_reset);
    m.def("filter_pass", &filter_pass);
    m.def("filtfilt", &filtfilt);
    py::class_<sos_handle>(m, "SOSRecord")
        .def_property_readonly("nsections", [](const sos_handle& f) { return f.nsections; })
        .def_property_readonly("gain", [](const sos_handle& f) { return f.gain; })
        .def_property_readonly("sos", &sos_rows)
        .def("__copy__", [](sos_handle& f) {
            sos_claim claim(&f);
            sos_handle c = f;
            c.busy = false;
            return c;
        });
    m.def("sos_make", &sos_make, py::arg("sos"), py::arg("gain"));
    m.def("sos_state", &sos_get_state);
    m.def("sos_set_state", &sos_set_state, py::arg("record"), py::arg("state"));
    m.def("sos_reset", &sos_reset);
    m.def("sos_pass", &sos_pass);
    m.def("sos_steady_state", &sos_steady, py::arg("record"), py::arg("x0"));
    m.def("sos_filtfilt", &sos_zero_phase, py::arg("record"), py::arg("x"), py::arg("odd"),
          py::arg("padlen"));
}
