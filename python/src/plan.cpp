// The frequency plan for Python: the options' table and the check of one
// option, the plan of lpsd_plan_options as kovrel_plan_core makes it, and
// the plan file's image, read and written by the engine.
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_plan_file.h"
#include "arrays.h"
#include "raise.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace py = pybind11;

using kovrel_python::check_memory;
using kovrel_python::new_real;
using kovrel_python::real_array;
using kovrel_python::window_dict;

namespace {

struct plan_columns_arrays {
    real_array f, rdes, rpp, L, m, n, r, navg, hop;
};

// The plan of lpsd_plan_options, as kovrel_plan_core makes it: a dictionary
// of its columns, scalars and window, and the list of its warnings as
// (identifier, text) pairs. The caller has checked every option's type.
// A TypeError that names the option's identifier, as KovrelError does.
[[noreturn]] void raise_kind(const char* id, const std::string& text)
{
    py::object err = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_TypeError, "s", text.c_str()));
    if (!err)
        throw py::error_already_set();
    err.attr("identifier") = id;
    PyErr_SetObject(PyExc_TypeError, err.ptr());
    throw py::error_already_set();
}

// The options' table as Python sees it: a dict per row.
py::list option_table()
{
    py::list rows;
    const lpsd_option_row* t = lpsd_option_table();
    for (int k = 0; k < LPSD_OPTION_COUNT; ++k) {
        const lpsd_option_row& r = t[k];
        py::dict d;
        d["name"] = r.name;
        d["kind"] = r.kind;
        py::list words;
        for (int w = 0; r.words[w]; ++w)
            words.append(r.words[w]);
        d["words"] = words;
        lpsd_option_setting set;
        if (!lpsd_option_default(k, &set))
            d["default"] = py::none();
        else if (set.text)
            d["default"] = set.text;
        else if (set.is_word)
            d["default"] = r.words[set.word];
        else
            d["default"] = set.number;
        d["identifier"] = r.identifier;
        d["help"] = r.help;
        rows.append(d);
    }
    return rows;
}

// Option `name` (any case) with value v, checked by the options' table and
// named `name` in its messages: a float, a word in the table's spelling,
// the window name, or None for an option the plan chooses. KovrelError for
// a value out of range, TypeError (with the identifier) for another kind.
py::object option_check(const std::string& name, py::handle v)
{
    const int k = lpsd_option_find(name.c_str());
    if (k < 0)
        throw py::value_error("no such option: " + name);
    const lpsd_option_row& row = lpsd_option_table()[k];
    if (v.is_none() && !row.has_default)
        return py::none();
    lpsd_option_value value = {LPSD_VALUE_OTHER, 0.0, nullptr};
    std::string text;
    const py::object real = py::module_::import("numbers").attr("Real");
    const py::object numpy_bool = py::module_::import("numpy").attr("bool_");
    if (py::isinstance<py::str>(v)) {
        // A NUL ends the text early: '?' marks the rest, so that it names
        // no window or word and the message shows where it stopped.
        text = v.cast<std::string>();
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text = text.substr(0, nul) + "?";
        value = {LPSD_VALUE_TEXT, 0.0, text.c_str()};
    } else if (!PyBool_Check(v.ptr()) && !py::isinstance(v, numpy_bool)) {
        py::object x = py::reinterpret_borrow<py::object>(v);
        if (py::isinstance<py::array>(x) && x.attr("ndim").cast<int>() == 0 &&
            std::string("fiu").find(x.attr("dtype").attr("kind").cast<std::string>()) !=
                std::string::npos)
            x = x.attr("item")();
        if (!PyBool_Check(x.ptr()) && py::isinstance(x, real)) {
            double d = PyFloat_AsDouble(x.ptr());
            if (d == -1.0 && PyErr_Occurred()) {
                // An integer beyond the doubles: as large as a double gets.
                PyErr_Clear();
                d = x.attr("__gt__")(0).cast<bool>() ? HUGE_VAL : -HUGE_VAL;
            }
            value = {LPSD_VALUE_NUMBER, d, nullptr};
        }
    }
    lpsd_option_setting set;
    char why[600];
    const int st = lpsd_option_check(k, &value, name.c_str(), &set, why, sizeof why);
    if (st == LPSD_STATUS_BAD_KIND)
        raise_kind(row.identifier, why);
    if (st != LPSD_STATUS_OK)
        raise_kovrel(row.identifier, why);
    if (set.text)
        return py::str(set.text);
    if (set.is_word)
        return py::str(row.words[set.word]);
    return py::float_(set.number);
}

py::dict plan_dict(lpsd_plan_record& p, const plan_columns_arrays& a);

py::tuple plan(double N, double fs, const std::string& window_name, std::optional<double> psll,
               double jdes, double kdes, double kmin, std::optional<double> fmin,
               std::optional<double> fmax, std::variant<double, std::string> olap)
{
    // The plan checks its options itself (the options' table); only the
    // olap word is the extension's to read.
    if (!(N >= 1 && N <= LPSD_PLAN_MAX_N && N == std::floor(N)))
        raise_kovrel("kovrel:lpsd:data",
                     "N must be a positive whole number of samples (at most 2^53)");
    if (!(fs > 0) || !std::isfinite(fs))
        raise_kovrel("kovrel:lpsd:fs", "the sampling rate fs must be a positive finite number");
    const bool rov = std::holds_alternative<std::string>(olap);
    if (rov) {
        const std::string& w = std::get<std::string>(olap);
        const lpsd_option_value v = {LPSD_VALUE_TEXT, 0.0, w.c_str()};
        lpsd_option_setting set;
        char why[600];
        if (w.find('\0') != std::string::npos ||
            lpsd_option_check(LPSD_OPTION_OLAP, &v, "olap", &set, why, sizeof why) !=
                LPSD_STATUS_OK)
            raise_kovrel(lpsd_option_table()[LPSD_OPTION_OLAP].identifier,
                         "'olap' must be a fraction from 0 up to (not including) 1, or 'rov'");
    }

    if (window_name.find('\0') != std::string::npos)
        raise_kovrel("kovrel:lpsd:window", "a window name holds no NUL character");

    lpsd_plan_options o = lpsd_plan_defaults(N, fs);
    o.window = window_name.c_str();
    if (psll) {
        o.has_psll = true;
        o.psll = *psll;
    }
    o.Jdes = jdes;
    o.Kdes = kdes;
    o.Kmin = kmin;
    if (fmin) {
        o.has_fmin = true;
        o.fmin = *fmin;
    }
    if (fmax) {
        o.has_fmax = true;
        o.fmax = *fmax;
    }
    if (rov)
        o.olap_rov = true;
    else
        o.olap = std::get<double>(olap);

    lpsd_plan_record p;
    if (lpsd_plan_setup(&o, &p) != LPSD_STATUS_OK)
        raise_kovrel(p.error.id, p.error.text);
    check_memory(9.0 * sizeof(double) * p.J, "a plan of this many frequencies");
    plan_columns_arrays a;
    real_array* arrays[] = {&a.f, &a.rdes, &a.rpp, &a.L, &a.m, &a.n, &a.r, &a.navg, &a.hop};
    for (real_array* x : arrays)
        *x = new_real(p.J);
    lpsd_plan_columns cols;
    cols.f = a.f.mutable_data();
    cols.rdes = a.rdes.mutable_data();
    cols.rpp = a.rpp.mutable_data();
    cols.L = a.L.mutable_data();
    cols.m = a.m.mutable_data();
    cols.n = a.n.mutable_data();
    cols.r = a.r.mutable_data();
    cols.navg = a.navg.mutable_data();
    cols.hop = a.hop.mutable_data();
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = lpsd_plan_fill(&p, &cols);
    }
    if (st != LPSD_STATUS_OK)
        raise_kovrel(p.error.id, p.error.text);
    py::list warnings;
    for (int k = 0; k < p.nwarn; ++k)
        warnings.append(py::make_tuple(std::string(p.warning[k].id),
                                       std::string(p.warning[k].text)));
    return py::make_tuple(plan_dict(p, a), warnings);
}

py::dict plan_dict(lpsd_plan_record& p, const plan_columns_arrays& a)
{
    py::dict d;
    d["f"] = a.f;
    d["rdes"] = a.rdes;
    d["rpp"] = a.rpp;
    d["L"] = a.L;
    d["m"] = a.m;
    d["n"] = a.n;
    d["r"] = a.r;
    d["navg"] = a.navg;
    d["hop"] = a.hop;
    d["ravg"] = p.ravg;
    d["rmin"] = p.rmin;
    d["n_samples"] = p.N;
    d["fs"] = p.fs;
    d["fmin"] = p.fmin;
    d["fmax"] = p.fmax;
    d["jdes"] = p.Jdes;
    d["kdes"] = p.Kdes;
    d["kmin"] = p.Kmin;
    d["olap"] = p.olap;
    d["mainlobe"] = p.mainlobe;
    real_array samples = new_real(LPSD_PLAN_WINDOW_LENGTH);
    std::memcpy(samples.mutable_data(), p.window_samples, sizeof p.window_samples);
    p.window.nfft = LPSD_PLAN_WINDOW_LENGTH;
    d["window"] = window_dict(p.window, samples);
    d["level"] = p.window_level;
    return d;
}

// A plan read from its image (a file's bytes): the dictionary of plan().
py::dict plan_read(const py::bytes& image)
{
    const std::string_view b = image;
    lpsd_plan_record p;
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = lpsd_plan_read(reinterpret_cast<const unsigned char*>(b.data()), b.size(), &p,
                            std::calloc, std::free);
    }
    if (st == LPSD_STATUS_NO_MEMORY)
        throw std::bad_alloc();
    if (st != LPSD_STATUS_OK)
        raise_kovrel(p.error.id, p.error.text);
    plan_columns_arrays a;
    real_array* arrays[] = {&a.f, &a.rdes, &a.rpp, &a.L, &a.m, &a.n, &a.r, &a.navg, &a.hop};
    const double* cols[] = {p.col.f, p.col.rdes, p.col.rpp, p.col.L,  p.col.m,
                            p.col.n, p.col.r,    p.col.navg, p.col.hop};
    for (int k = 0; k < 9; ++k) {
        *arrays[k] = new_real(p.J);
        std::memcpy(arrays[k]->mutable_data(), cols[k], sizeof(double) * static_cast<std::size_t>(p.J));
    }
    lpsd_plan_release(&p);
    return plan_dict(p, a);
}

// The image of a plan as plan() or plan_read() described it.
py::bytes plan_image(double N, double fs, double fmin, double fmax, double jdes, double kdes,
                     double kmin, double olap, double ravg, double rmin, double mainlobe,
                     double level, const std::string& window,
                     const std::vector<py::array_t<double, py::array::c_style | py::array::forcecast>>& columns)
{
    lpsd_plan_record p{};
    p.N = N;
    p.fs = fs;
    p.fmin = fmin;
    p.fmax = fmax;
    p.Jdes = jdes;
    p.Kdes = kdes;
    p.Kmin = kmin;
    p.olap = olap;
    p.ravg = ravg;
    p.rmin = rmin;
    p.mainlobe = mainlobe;
    p.window_level = level;
    std::snprintf(p.window.name, sizeof p.window.name, "%s", window.c_str());
    if (columns.size() != 9)
        throw py::value_error("a plan has nine columns");
    const py::ssize_t J = columns[0].size();
    if (!(J >= 2 && J <= static_cast<py::ssize_t>(LPSD_PLAN_MAX_JDES)))
        throw py::value_error("a plan has 2 or more frequencies");
    for (const auto& c : columns)
        if (c.ndim() != 1 || c.size() != J)
            throw py::value_error("the columns of a plan are vectors of one length");
    p.J = static_cast<int>(J);
    p.col.f = const_cast<double*>(columns[0].data());
    p.col.rdes = const_cast<double*>(columns[1].data());
    p.col.rpp = const_cast<double*>(columns[2].data());
    p.col.L = const_cast<double*>(columns[3].data());
    p.col.m = const_cast<double*>(columns[4].data());
    p.col.n = const_cast<double*>(columns[5].data());
    p.col.r = const_cast<double*>(columns[6].data());
    p.col.navg = const_cast<double*>(columns[7].data());
    p.col.hop = const_cast<double*>(columns[8].data());
    std::string out(lpsd_plan_image_size(p.J), '\0');
    lpsd_plan_image(&p, reinterpret_cast<unsigned char*>(&out[0]));
    return py::bytes(out);
}

// The engine's check that a plan fits the data, raised as its refusal.
void plan_fits(double plan_N, double plan_fs, double N, double fs)
{
    lpsd_plan_message m;
    if (lpsd_plan_fits(plan_N, plan_fs, N, fs, &m) != LPSD_STATUS_OK)
        raise_kovrel(m.id, m.text);
}

// The refusal of an option that shapes the plan given beside one.
void plan_conflict(const std::string& name)
{
    const int k = lpsd_option_find(name.c_str());
    lpsd_plan_message m;
    lpsd_plan_conflict(k, name.c_str(), &m);
    raise_kovrel(m.id, m.text);
}

bool plan_shaped_by(const std::string& name)
{
    const int k = lpsd_option_find(name.c_str());
    return k >= 0 && lpsd_plan_shaped_by(k);
}

}  // namespace

void register_plan(py::module_& m)
{
    m.def("plan", &plan, py::arg("n_samples"), py::arg("fs"), py::arg("window"), py::arg("psll"),
          py::arg("jdes"), py::arg("kdes"), py::arg("kmin"), py::arg("fmin"), py::arg("fmax"),
          py::arg("olap"));
    m.def("plan_read", &plan_read, py::arg("image"));
    m.def("plan_image", &plan_image, py::arg("n_samples"), py::arg("fs"), py::arg("fmin"),
          py::arg("fmax"), py::arg("jdes"), py::arg("kdes"), py::arg("kmin"), py::arg("olap"),
          py::arg("ravg"), py::arg("rmin"), py::arg("mainlobe"), py::arg("level"),
          py::arg("window"), py::arg("columns"));
    m.def("plan_fits", &plan_fits, py::arg("plan_n_samples"), py::arg("plan_fs"),
          py::arg("n_samples"), py::arg("fs"));
    m.def("plan_conflict", &plan_conflict, py::arg("name"));
    m.def("plan_shaped_by", &plan_shaped_by, py::arg("name"));
    m.def("option_table", &option_table);
    m.def("option", &option_check, py::arg("name"), py::arg("value"));
}
