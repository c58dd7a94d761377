// kovrel._kovrel: the Python front end of the engines. It checks what the
// pure-Python layer hands over, runs the engines with the interpreter's
// lock released, and turns their records into NumPy arrays and plain
// dictionaries. Every decision an engine makes stays in the engine; this
// file only converts, so Python results are those of the Octave modules.
#include "iir/filter_record.h"
#include "iir/sos_cascade.h"
#include "lpsd/lpsd_cross.h"
#include "lpsd/lpsd_options.h"
#include "lpsd/lpsd_plan.h"
#include "lpsd/lpsd_plan_file.h"
#include "lpsd/lpsd_spectra.h"
#include "lpsd/lpsd_stream.h"
#include "lpsd/lpsd_tables.h"
#include "system/system_resources.h"
#include "windows/window.h"
#include "windows/window_catalogue.h"
#include "raise.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace {

using real_array = py::array_t<double, py::array::c_style>;

// The level "Kaiser" and "Flattop" take when none is given, as kovrel_specwin.
constexpr double default_psll = 120;
// How often a running engine asks for Ctrl-C and shows progress.
constexpr double poll_seconds = 0.1;
// Filtering needs no lock for a block this long; shorter blocks keep it,
// since releasing and taking it back costs more than they take.
constexpr long long filter_unlocked_from = 8192;
// The filter engine counts samples in int: longer blocks go through in
// pieces, which carry the history as separate calls do.
constexpr long long filter_piece = 1LL << 30;

real_array new_real(py::ssize_t n)
{
    return real_array(std::vector<py::ssize_t>{n});
}

// Every array argument becomes what the engines read: doubles in C order,
// in the machine's byte order and aligned to 8 bytes. Integers and
// floating-point numbers of every width are converted as NumPy casts them
// (long double rounds to the nearest double), the rule of the layer's
// checks; an array that needs nothing is read in place. A view at an odd
// offset into a buffer is copied once: the engines load doubles from their
// input directly, and such a load is undefined (and traps on some
// machines). Anything else is a TypeError naming `what`.
real_array engine_array(py::handle x, const char* what)
{
    if (py::isinstance<real_array>(x)) {
        real_array a = py::reinterpret_borrow<real_array>(x);
        if (reinterpret_cast<std::uintptr_t>(static_cast<const py::array&>(a).data()) %
                alignof(double) == 0)
            return a;
    }
    py::array a = py::array::ensure(x);
    if (!a)
        throw py::type_error(std::string(what) + " must be an array of real numbers");
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(std::string(what) +
                             " must be real numbers (an integer or floating dtype), not dtype " +
                             std::string(py::str(a.dtype())));
    // A failure (memory) comes through as numpy's own exception.
    py::object c = py::module_::import("numpy").attr("require")(a, "float64", "CA");
    return py::reinterpret_borrow<real_array>(c);
}

// Refuses an allocation of `bytes` that the machine cannot give now: an
// overcommitting system would give it and kill the interpreter later.
void check_memory(double bytes, const char* what)
{
    const unsigned long long room = available_memory_bytes();
    if (room != SYSTEM_MEMORY_UNKNOWN && bytes > static_cast<double>(room)) {
        char text[240];
        std::snprintf(text, sizeof text,
                      "%s needs %.3g GB, more than the %.3g GB of memory this machine can give "
                      "now",
                      what, bytes / 1e9, static_cast<double>(room) / 1e9);
        raise_memory(text);
    }
}

py::dict window_dict(const window_record& w, py::object samples)
{
    py::dict d;
    d["name"] = std::string(w.name);
    d["alpha"] = w.alpha;
    d["psll"] = w.psll;
    d["rov"] = w.rov;
    d["nenbw"] = w.nenbw;
    d["w3db"] = w.w3db;
    d["flatness"] = w.flatness;
    d["ws"] = w.ws;
    d["ws2"] = w.ws2;
    d["nfft"] = w.nfft;
    d["win"] = samples;
    return d;
}

// ---- windows --------------------------------------------------------------

py::list window_names()
{
    py::list names;
    for (int i = 0; i < window_count(); ++i)
        names.append(std::string(window_name(i)));
    return names;
}

// The name a user most likely meant, and whether only the case differs.
py::tuple window_suggestion(const std::string& name)
{
    bool case_only = false;
    const char* meant = window_name_suggestion(name.c_str(), &case_only);
    if (!meant)
        return py::make_tuple(py::none(), false);
    return py::make_tuple(std::string(meant), case_only);
}

const char* set_window_text(int cause)
{
    switch (cause) {
    case SET_WINDOW_NO_FLATTOP:
        return "no flat-top window has a peak side-lobe level above psll";
    case SET_WINDOW_KAISER_RANGE:
        return "the Kaiser window takes psll from 25 to 250 dB";
    default:
        return "the window request selects no window";
    }
}

// n samples of window `name` and its figures, as kovrel_specwin (name, n,
// psll) gives them. The caller has checked that the name is a window.
py::dict window(const std::string& name, long long n, std::optional<double> psll)
{
    if (n < 1 || n > INT_MAX)
        raise_kovrel("kovrel:specwin:nfft", "n must be a whole number from 1 to 2147483647");
    if (name.find('\0') != std::string::npos)
        raise_kovrel("kovrel:specwin:unknownWindowName", "a window name holds no NUL character");
    const bool takes_level = window_name_takes_level(name.c_str());
    const double level = psll ? *psll : default_psll;
    const window_request req = window_request_for_name(name.c_str(), takes_level ? level : 0);
    if (req.kind == WINDOW_NAME_UNKNOWN)
        raise_kovrel("kovrel:specwin:unknownWindowName", "unknown window name");
    const int cause = set_window_cause(req.request, req.level);
    if (cause != SET_WINDOW_OK) {
        char text[200];
        std::snprintf(text, sizeof text, "%s (got %g)", set_window_text(cause), level);
        raise_kovrel("kovrel:specwin:psll", text);
    }
    window_record rec{};
    const int id = set_window(&rec.alpha, req.request, req.level, rec.name, &rec.psll, &rec.rov,
                              &rec.nenbw, &rec.w3db, &rec.flatness);
    if (window_selection_failed(id))
        raise_kovrel("kovrel:specwin:window", "the window request selects no window");
    check_memory(static_cast<double>(n) * sizeof(double), "the window's samples");
    real_array samples = new_real(static_cast<py::ssize_t>(n));
    rec.nfft = static_cast<int>(n);
    rec.win = samples.mutable_data();
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = makewin_into(&rec, id);
    }
    if (st != 0)
        raise_kovrel("kovrel:specwin:window", "the window samples could not be generated");
    return window_dict(rec, samples);
}

// ---- the frequency plan ---------------------------------------------------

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

// ---- cross spectra --------------------------------------------------------

// What the poll keeps between calls; it runs on the calling thread, which
// takes the interpreter's lock for the signal check and the progress line.
struct poll_state {
    std::chrono::steady_clock::time_point start;
    double last;
    py::object progress;  // None, or progress(done, seconds, seconds_left)
    bool raised;          // a Python exception is pending
};

int poll_python(void* context, double done)
{
    poll_state* s = static_cast<poll_state*>(context);
    if (s->raised)
        return 1;
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) {
        s->raised = true;
        return 1;
    }
    if (s->progress.is_none())
        return 0;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s->start).count();
    double left = 0;
    if (!lpsd_progress_due(&s->last, t, done, &left))
        return 0;
    try {
        s->progress(done, t, left);
    } catch (py::error_already_set& e) {
        e.restore();
        s->raised = true;
        return 1;
    }
    return 0;
}

// The channels' data, each 1-D of nx samples as engine_array makes it (the
// layer has converted and checked them; they are checked again here, since
// the engine reads nx samples from each). `kept` holds the arrays the
// pointers point into.
std::vector<const double*> channel_pointers(const py::list& channels, long long* nx,
                                            std::vector<real_array>* kept)
{
    std::vector<const double*> ptr;
    *nx = -1;
    for (py::handle h : channels) {
        real_array a = engine_array(h, "a channel");
        if (a.ndim() != 1)
            throw py::value_error("channels must be 1-D arrays");
        if (*nx >= 0 && a.shape(0) != *nx)
            throw py::value_error("channels must have the same number of samples");
        *nx = a.shape(0);
        ptr.push_back(a.data());
        kept->push_back(std::move(a));
    }
    if (ptr.empty())
        throw py::value_error("no channels");
    return ptr;
}

// Every m finite and every L a segment length the engine takes: up to
// 2^31-1 for the in-memory driver, up to 2^53 for the stream (`wide`).
void check_segments(const double* m, const double* L, py::ssize_t nf, bool wide)
{
    for (py::ssize_t j = 0; j < nf; ++j) {
        char text[200];
        if (!std::isfinite(m[j])) {
            std::snprintf(text, sizeof text, "m[%zd] is not finite", static_cast<size_t>(j));
            raise_kovrel("kovrel:lpsd:plan", text);
        }
        int n = 0;
        long long n64 = 0, hop = 0, K = 0;
        const bool ok = wide ? lpsd_segment_geometry(L[j], 0.0, 0, &n64, &hop, &K)
                             : lpsd_segment_length(L[j], &n);
        if (!ok) {
            std::snprintf(text, sizeof text,
                          "L[%zd] = %g does not round to a segment length from 1 to %s",
                          static_cast<size_t>(j), L[j], wide ? "2^53" : "2147483647");
            raise_kovrel("kovrel:lpsd:plan", text);
        }
    }
}

// The options both drivers take, checked as the engines need them; the
// window request of `name` and `level` as kovrel_cpsd_core reads a window
// structure, and the number of result cells per array.
struct engine_options {
    window_request req;
    py::ssize_t nf;
    long long cells;
};

engine_options check_options(long long C, double fs, const real_array& m_arr,
                             const real_array& L_arr, const std::string& name, double level,
                             double olap, int order, int average, bool all_pairs, bool wide)
{
    if (C > LPSD_MAX_CHANNELS)
        raise_kovrel("kovrel:lpsd:data",
                     "at most " + std::to_string(LPSD_MAX_CHANNELS) + " channels");
    if (m_arr.ndim() != 1 || L_arr.ndim() != 1 || m_arr.shape(0) != L_arr.shape(0))
        throw py::value_error("m and L must be 1-D arrays of one value per frequency");
    const py::ssize_t nf = m_arr.shape(0);
    if (nf > INT_MAX)
        raise_kovrel("kovrel:lpsd:plan", "too many frequencies");
    check_segments(m_arr.data(), L_arr.data(), nf, wide);
    if (!(fs > 0) || !std::isfinite(fs))
        raise_kovrel("kovrel:lpsd:fs", "the sampling rate fs must be a positive finite number");
    if (!(olap >= 0 && olap < 1))
        raise_kovrel("kovrel:lpsd:olap", "olap must lie in [0, 1)");
    if (order < LPSD_DETREND_NONE || order > LPSD_DETREND_MAX)
        raise_kovrel("kovrel:lpsd:order", "order must be -1, 0, 1 or 2");
    if (average != LPSD_AVERAGE_MEAN && average != LPSD_AVERAGE_MEDIAN)
        raise_kovrel("kovrel:lpsd:average", "average must be mean or median");
    const window_request req = window_request_for_name(name.c_str(), level);
    if (name.find('\0') != std::string::npos || req.kind == WINDOW_NAME_UNKNOWN || set_window_cause(req.request, req.level) != SET_WINDOW_OK)
        raise_kovrel("kovrel:lpsd:window", "the plan's window selects no window");
    const long long cells = all_pairs ? C * C * nf : C * nf;
    if (cells > INT_MAX)
        raise_kovrel("kovrel:lpsd:data",
                     "too many channels for every pair: C x C x frequencies exceeds 2^31-1");
    // Results: real and imaginary parts apart (the engine's layout) and the
    // arrays made from them, 22 arrays of `cells` at most.
    check_memory(22.0 * sizeof(double) * static_cast<double>(cells), "the results");
    return {req, nf, cells};
}

// What a driver fills: the per-frequency columns, then the averaged powers
// in the engine's layout.
struct engine_results {
    py::ssize_t nf;
    long long cells;
    bool all_pairs;
    real_array n, hop, K, keff, ws, ws2, enbw, sd;
    std::vector<double> S_re, S_im;
    lpsd_cross_output out;
};

void engine_results_init(engine_results* r, py::ssize_t nf, long long cells, bool all_pairs)
{
    r->nf = nf;
    r->cells = cells;
    r->all_pairs = all_pairs;
    real_array* cols[] = {&r->n, &r->hop, &r->K, &r->keff, &r->ws, &r->ws2, &r->enbw, &r->sd};
    for (real_array* c : cols)
        *c = new_real(nf);
    r->S_re.assign(static_cast<size_t>(cells), 0.0);
    r->S_im.assign(all_pairs ? static_cast<size_t>(cells) : 0, 0.0);
    r->out = {};
    r->out.n = r->n.mutable_data();
    r->out.hop = r->hop.mutable_data();
    r->out.K = r->K.mutable_data();
    r->out.keff = r->keff.mutable_data();
    r->out.ws = r->ws.mutable_data();
    r->out.ws2 = r->ws2.mutable_data();
    r->out.sd = r->sd.mutable_data();
    r->out.S_re = r->S_re.data();
    r->out.S_im = all_pairs ? r->S_im.data() : nullptr;
}

// Raises the engine's text of a driver's failure with Python's framing:
// Ctrl-C as KeyboardInterrupt, memory as MemoryError, the rest as
// KovrelError; a frequency is named by its index from 0. `L` gives the
// failing frequency's segment length, `longest` the longest segment the
// driver takes; `samples` and `channels` the record's, where known.
[[noreturn]] void raise_engine(int st, int failed, const double* L, long long longest,
                               long long samples = 0, int channels = 0)
{
    if (st == LPSD_STATUS_INTERRUPTED) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    lpsd_status_detail d;
    d.failed = failed;
    d.L = failed >= 0 ? L[failed] : 0.0;
    d.first = 0;
    d.longest = longest;
    d.samples = samples;
    d.channels = channels;
    char text[300];
    lpsd_status_text(st, &d, text, sizeof text);
    const char* body = std::strncmp(text, "### ", 4) == 0 ? text + 4 : text;
    if (st == LPSD_STATUS_NO_MEMORY || st == LPSD_STATUS_TOO_LARGE)
        raise_memory(body);
    raise_kovrel("kovrel:lpsd:engine", body);
}

// The scaling word of the options' table as the engine's LPSD_SCALING_*.
int scaling_of(const std::string& word)
{
    const bool nul = word.find('\0') != std::string::npos;
    const lpsd_option_value v = {LPSD_VALUE_TEXT, 0.0, word.c_str()};
    lpsd_option_setting set = {};
    char text[300] = "'scaling' must be a word";
    if (nul || lpsd_option_check(LPSD_OPTION_SCALING, &v, "scaling", &set, text, sizeof text) !=
                   LPSD_STATUS_OK)
        raise_kovrel(lpsd_option_table()[LPSD_OPTION_SCALING].identifier, text);
    return set.word;
}

// Refuses a scaling that a run of every pair has no spectrum for.
void check_pairs_scaling(bool all_pairs, int scaling)
{
    if (all_pairs && scaling == LPSD_SCALING_ASD)
        raise_kovrel(lpsd_option_table()[LPSD_OPTION_SCALING].identifier,
                     "'scaling' 'asd' applies to auto spectra; choose 'density' or 'spectrum'");
}

// The spectra of a run (`view` as the run's input) as the engine publishes
// them at `fs` in `scaling` (lpsd_spectra_form). Auto spectra: P, Pxx, ASD
// and sd_est are (C, nf); every pair: (C, C, nf), P, Pxx and H complex,
// [a, b] the average of X_a conj(X_b), with coh, coh_sd, H (from a to b),
// H_sd, sd_est (of |P| or |Pxx|, as the scaling says) and H_sd_mag (of |H|).
py::dict result_dict(const lpsd_cross_input& view, engine_results& r, double fs, int scaling,
                     long long bad)
{
    const int C = view.channels;
    const py::ssize_t nf = r.nf;
    const long long cells = r.cells;
    const bool all_pairs = r.all_pairs;
    std::vector<double>& S_re = r.S_re;
    std::vector<double>& S_im = r.S_im;
    std::vector<double> Pxx_re(static_cast<size_t>(cells)), Pxx_im(all_pairs ? cells : 0),
        coh(all_pairs ? cells : 0), coh_sd(all_pairs ? cells : 0), H_re(all_pairs ? cells : 0),
        H_im(all_pairs ? cells : 0), H_sd(all_pairs ? cells : 0),
        sd_est(static_cast<size_t>(cells)), asd(all_pairs ? 0 : cells),
        H_sd_mag(all_pairs ? cells : 0);
    lpsd_spectra res = {};
    res.enbw = r.enbw.mutable_data();
    res.P_re = S_re.data();
    res.Pxx_re = Pxx_re.data();
    res.sd = sd_est.data();
    if (all_pairs) {
        res.P_im = S_im.data();
        res.Pxx_im = Pxx_im.data();
        res.coh = coh.data();
        res.coh_sd = coh_sd.data();
        res.H_re = H_re.data();
        res.H_im = H_im.data();
        res.H_sd = H_sd.data();
        res.H_sd_mag = H_sd_mag.data();
    } else {
        res.asd = asd.data();
    }
    // The scaling was checked before the run.
    lpsd_spectra_form(&view, &r.out, fs, scaling, &res);

    py::dict d;
    d["n"] = r.n;
    d["hop"] = r.hop;
    d["K"] = r.K;
    d["Keff"] = r.keff;
    d["ws"] = r.ws;
    d["ws2"] = r.ws2;
    d["enbw"] = r.enbw;
    d["sd"] = r.sd;
    d["nonfinite"] = bad;
    if (!all_pairs) {
        const std::vector<double>* from[] = {&S_re, &Pxx_re, &asd, &sd_est};
        const char* const names[] = {"P", "Pxx", "ASD", "sd_est"};
        for (int k = 0; k < 4; ++k) {
            real_array a = real_array(std::vector<py::ssize_t>{C, nf});
            // No frequencies: empty vectors, whose data may be null.
            if (cells > 0)
                std::memcpy(a.mutable_data(), from[k]->data(), sizeof(double) * cells);
            d[names[k]] = a;
        }
        return d;
    }
    // The engine's element (j, a, b) sits at j + nf (a + C b); the arrays
    // here are [a, b, j].
    using complex_array = py::array_t<std::complex<double>, py::array::c_style>;
    const std::vector<py::ssize_t> shape = {C, C, nf};
    complex_array P(shape), Pxx(shape), H(shape);
    real_array coh_a(shape), coh_sd_a(shape), H_sd_a(shape), sd_a(shape), H_sd_mag_a(shape);
    std::complex<double>* p = P.mutable_data();
    std::complex<double>* pxx = Pxx.mutable_data();
    std::complex<double>* h = H.mutable_data();
    double* c = coh_a.mutable_data();
    double* cs = coh_sd_a.mutable_data();
    double* hs = H_sd_a.mutable_data();
    double* es = sd_a.mutable_data();
    double* hm = H_sd_mag_a.mutable_data();
    for (int a = 0; a < C; ++a)
        for (int b = 0; b < C; ++b)
            for (py::ssize_t j = 0; j < nf; ++j) {
                const long long e = j + nf * (a + static_cast<long long>(C) * b);
                const long long o = (static_cast<long long>(a) * C + b) * nf + j;
                p[o] = {S_re[e], S_im[e]};
                pxx[o] = {Pxx_re[e], Pxx_im[e]};
                h[o] = {H_re[e], H_im[e]};
                c[o] = coh[e];
                cs[o] = coh_sd[e];
                hs[o] = H_sd[e];
                es[o] = sd_est[e];
                hm[o] = H_sd_mag[e];
            }
    d["P"] = P;
    d["Pxx"] = Pxx;
    d["coh"] = coh_a;
    d["coh_sd"] = coh_sd_a;
    d["H"] = H;
    d["H_sd"] = H_sd_a;
    d["sd_est"] = sd_a;
    d["H_sd_mag"] = H_sd_mag_a;
    return d;
}

// The engines' input for checked options, at a sampling rate of 1 (the
// spectra are formed at fs afterwards, lpsd_spectra_form).
lpsd_stream_input engine_input(const engine_options& o, const double* m, const double* L,
                               long long nx, int channels, double olap, int order, int average,
                               bool all_pairs, int threads)
{
    lpsd_stream_input in = {};
    in.nx = nx;
    in.channels = channels;
    in.m = m;
    in.L = L;
    in.nf = static_cast<int>(o.nf);
    in.fs = 1.0;
    in.request = o.req.request;
    in.level = o.req.level;
    in.olap = olap;
    in.order = order;
    in.average = average;
    in.all_pairs = all_pairs ? 1 : 0;
    in.threads = threads;
    return in;
}

// The cross-spectral engine over `channels` on the frequencies of bin
// numbers m and segment lengths L, its spectra published at `fs` in
// `scaling` (result_dict), with the window of `name` and `level`: the
// estimator fed once, reading the channels in place.
py::dict cross(const py::list& channels, double fs, py::handle m, py::handle L,
               const std::string& name, double level, double olap, int order, int average,
               bool all_pairs, int threads, py::object progress, const std::string& scaling)
{
    const int sc = scaling_of(scaling);
    check_pairs_scaling(all_pairs, sc);
    long long nx = 0;
    std::vector<real_array> kept;
    std::vector<const double*> ptr = channel_pointers(channels, &nx, &kept);
    const real_array m_arr = engine_array(m, "m");
    const real_array L_arr = engine_array(L, "L");
    const int C = static_cast<int>(ptr.size());
    if (nx > INT_MAX)
        raise_kovrel("kovrel:lpsd:data",
                     "the data have more than 2147483647 samples per channel");
    const engine_options o = check_options(static_cast<long long>(ptr.size()), fs, m_arr, L_arr,
                                           name, level, olap, order, average, all_pairs, false);

    const lpsd_stream_input si = engine_input(o, m_arr.data(), L_arr.data(), nx, C, olap, order,
                                              average, all_pairs, threads);
    engine_results r;
    engine_results_init(&r, o.nf, o.cells, all_pairs);

    long long bad = 0;
    for (const double* p : ptr)
        bad += lpsd_count_nonfinite(p, nx);
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    poll_state state = {std::chrono::steady_clock::now(), 0.0, progress, false};
    int failed = -1;
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = lpsd_stream_whole(&si, ptr.data(), &alloc, poll_python, &state, poll_seconds, &r.out,
                               &failed);
    }
    if (state.raised)
        throw py::error_already_set();
    if (st != LPSD_STATUS_OK)
        raise_engine(st, failed, si.L, LPSD_IN_MEMORY_SEGMENT_MAX);
    return result_dict(lpsd_stream_view(&si), r, fs, sc, bad);
}

// ---- filters --------------------------------------------------------------

// A filter record and the length of its numerator as given: a numerator
// of na <= ntaps values weighs only the na-1 latest inputs, and, as the
// filter structure keeps only those, the older entries stay zero between
// calls.
// `busy` is set, with the interpreter's lock held, while an engine works on
// the record without the lock, so that another thread's call on the same
// filter is refused instead of racing with it.
struct filter_handle {
    filter_record rec;
    int na;
    bool busy;
};

// Claims a filter (its `busy` flag) for one call, under the interpreter's
// lock; `kind` names the class whose copy a second thread should use.
struct busy_claim {
    bool* busy;
    busy_claim(bool* b, const char* kind) : busy(b)
    {
        if (*busy)
            throw py::value_error(std::string("the filter is in use by another thread: give "
                                              "each thread a filter of its own (") +
                                  kind + ".copy)");
        *busy = true;
    }
    ~busy_claim() { *busy = false; }
    busy_claim(const busy_claim&) = delete;
    busy_claim& operator=(const busy_claim&) = delete;
};

struct filter_claim : busy_claim {
    explicit filter_claim(filter_handle* h) : busy_claim(&h->busy, "IIRFilter") {}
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
// section. `busy` as in filter_handle.
struct sos_handle {
    std::vector<double> coef;
    std::vector<double> state;
    int nsections;
    double gain;
    bool busy;
};

struct sos_claim : busy_claim {
    explicit sos_claim(sos_handle* h) : busy_claim(&h->busy, "SOSFilter") {}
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


// ---- streams --------------------------------------------------------------

// A streaming run of the cross-spectral engine: the record arrives in
// blocks (stream_feed), the results come at the end (stream_finish). The
// handle keeps the poll's clock from its creation, so progress and the
// time left cover the reading of the record as well as the work. `busy`
// as in filter_handle.
struct stream_handle {
    lpsd_stream* s = nullptr;
    lpsd_stream_input in{};
    std::vector<double> m, L;  // what in.m and in.L point to
    long long nonfinite = 0;
    poll_state poll{};
    bool busy = false;
    bool finished = false;
    stream_handle() = default;
    stream_handle(const stream_handle&) = delete;
    stream_handle& operator=(const stream_handle&) = delete;
    ~stream_handle() { lpsd_stream_destroy(s); }
};

struct stream_claim : busy_claim {
    explicit stream_claim(stream_handle* h) : busy_claim(&h->busy, "stream") {}
};

std::unique_ptr<stream_handle> stream_create(long long nx, long long channels, double fs,
                                             py::handle m, py::handle L,
                                             const std::string& name, double level, double olap,
                                             int order, int average, bool all_pairs, int threads,
                                             py::object progress, long long buffer)
{
    const real_array m_arr = engine_array(m, "m");
    const real_array L_arr = engine_array(L, "L");
    if (nx < 1 || nx > LPSD_STREAM_MAX_N)
        raise_kovrel("kovrel:lpsd:data", "a record holds 1 to 2^53 samples per channel");
    if (channels < 1)
        raise_kovrel("kovrel:lpsd:data", "a record holds at least one channel");
    const engine_options o = check_options(channels, fs, m_arr, L_arr, name, level, olap, order,
                                           average, all_pairs, true);
    auto h = std::make_unique<stream_handle>();
    h->m.assign(m_arr.data(), m_arr.data() + o.nf);
    h->L.assign(L_arr.data(), L_arr.data() + o.nf);
    lpsd_stream_input& in = h->in;
    in = engine_input(o, h->m.data(), h->L.data(), nx, static_cast<int>(channels), olap, order,
                      average, all_pairs, threads);
    if (buffer < 0)
        throw py::value_error("buffer must be 0 (the engine's default) or positive");
    in.buffer = buffer;
    check_memory(static_cast<double>(lpsd_stream_footprint(&in)), "the stream");
    const lpsd_allocator alloc = {returnable_calloc, returnable_free};
    int failed = -1;
    const int st = lpsd_stream_create(&in, &alloc, &h->s, &failed);
    if (st != LPSD_STATUS_OK)
        raise_engine(st, failed, in.L, LPSD_STREAM_MAX_N, nx, static_cast<int>(channels));
    h->poll = {std::chrono::steady_clock::now(), 0.0, progress, false};
    return h;
}

// Non-finite samples among count samples of `channels` columns, sample i of
// column c at col[c][i * stride].
long long count_nonfinite(const double* const* col, int channels, long long stride,
                          long long count)
{
    long long bad = 0;
    for (int c = 0; c < channels; ++c) {
        if (stride == 1) {
            bad += lpsd_count_nonfinite(col[c], count);
            continue;
        }
        const double* v = col[c];
        for (long long i = 0; i < count; ++i)
            bad += std::isfinite(v[i * stride]) ? 0 : 1;
    }
    return bad;
}

// The next block of the record: a 2-D float64 array with time along
// `time_axis` and the stream's channels along the other axis, in any
// layout of positive strides (a memory map's slice is read in place).
void stream_feed(stream_handle& h, const py::array& block, int time_axis)
{
    stream_claim claim(&h);
    if (!h.s || h.finished)
        raise_kovrel("kovrel:lpsd:stream", "the stream has finished");
    if (!py::isinstance<py::array_t<double>>(block) || block.ndim() != 2 ||
        (time_axis != 0 && time_axis != 1))
        throw py::type_error("a block is a 2-D float64 array with time along axis 0 or 1");
    const int C = h.in.channels;
    const long long count = block.shape(time_axis);
    if (block.shape(1 - time_axis) != C) {
        char text[160];
        std::snprintf(text, sizeof text, "a block of this stream holds %d channels (got %lld)",
                      C, static_cast<long long>(block.shape(1 - time_axis)));
        raise_kovrel("kovrel:lpsd:data", text);
    }
    if (count == 0)
        return;
    const py::ssize_t size = sizeof(double);
    const py::ssize_t st_t = block.strides(time_axis), st_c = block.strides(1 - time_axis);
    if ((count > 1 && (st_t <= 0 || st_t % size != 0)) ||
        (C > 1 && (st_c < 0 || st_c % size != 0)))
        throw py::value_error("a block's strides must be positive multiples of 8 bytes");
    if (count > h.in.nx - lpsd_stream_fed(h.s)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the record has %lld samples; %lld more after %lld is too many",
                      h.in.nx, count, lpsd_stream_fed(h.s));
        raise_kovrel("kovrel:lpsd:data", text);
    }
    const double* base = static_cast<const double*>(block.data());
    if (reinterpret_cast<std::uintptr_t>(base) % alignof(double) != 0)
        throw py::value_error("a block's samples must be aligned to 8 bytes");
    const long long stride = count > 1 ? st_t / size : 1;
    std::vector<const double*> col(static_cast<size_t>(C));
    for (int c = 0; c < C; ++c)
        col[c] = base + static_cast<long long>(c) * (st_c / size);
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        h.nonfinite += count_nonfinite(col.data(), C, stride, count);
        status = lpsd_stream_feed(h.s, col.data(), stride, count, poll_python, &h.poll,
                                  poll_seconds);
    }
    if (h.poll.raised)
        throw py::error_already_set();
    if (status != LPSD_STATUS_OK)
        raise_engine(status, -1, h.in.L, LPSD_STREAM_MAX_N);
    // Progress between blocks too: a block may end before the first poll.
    if (poll_python(&h.poll, lpsd_stream_done(h.s)) != 0)
        throw py::error_already_set();
}

// The rest of the work once the whole record is in, and the results as
// `cross` gives them. The stream's memory is given back.
py::dict stream_finish(stream_handle& h, double fs, const std::string& scaling)
{
    stream_claim claim(&h);
    if (!h.s || h.finished)
        raise_kovrel("kovrel:lpsd:stream", "the stream has finished");
    if (!(fs > 0) || !std::isfinite(fs))
        raise_kovrel("kovrel:lpsd:fs", "the sampling rate fs must be a positive finite number");
    const int sc = scaling_of(scaling);
    check_pairs_scaling(h.in.all_pairs != 0, sc);
    const long long fed = lpsd_stream_fed(h.s);
    if (fed != h.in.nx) {
        char text[200];
        std::snprintf(text, sizeof text, "the record has %lld samples; only %lld were given",
                      h.in.nx, fed);
        raise_kovrel("kovrel:lpsd:data", text);
    }
    const long long cells = h.in.all_pairs ? static_cast<long long>(h.in.channels) *
                                                 h.in.channels * h.in.nf
                                           : static_cast<long long>(h.in.channels) * h.in.nf;
    engine_results r;
    engine_results_init(&r, h.in.nf, cells, h.in.all_pairs != 0);
    int failed = -1;
    int st = 0;
    {
        py::gil_scoped_release unlocked;
        st = lpsd_stream_finish(h.s, poll_python, &h.poll, poll_seconds, &r.out, &failed);
    }
    h.finished = true;
    lpsd_stream_destroy(h.s);
    h.s = nullptr;
    if (h.poll.raised)
        throw py::error_already_set();
    if (st != LPSD_STATUS_OK)
        raise_engine(st, failed, h.in.L, LPSD_STREAM_MAX_N);
    return result_dict(lpsd_stream_view(&h.in), r, fs, sc, h.nonfinite);
}

// Gives the stream's memory back now (a stream dropped unfinished).
void stream_close(stream_handle& h)
{
    stream_claim claim(&h);
    lpsd_stream_destroy(h.s);
    h.s = nullptr;
    h.finished = true;
}

}  // namespace

// The record readers of io/ (records.cpp).
void register_records(py::module_& m);

PYBIND11_MODULE(_kovrel, m)
{
    m.doc() = "The compiled engines of kovrel; use the functions of the kovrel package.";
    m.def("window_names", &window_names);
    m.def("window_suggestion", &window_suggestion, py::arg("name"));
    m.def("window", &window, py::arg("name"), py::arg("n"), py::arg("psll"));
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
    m.def("cross", &cross, py::arg("channels"), py::arg("fs"), py::arg("m"),
          py::arg("L"), py::arg("window"), py::arg("level"), py::arg("olap"),
          py::arg("order"), py::arg("average"), py::arg("all_pairs"), py::arg("threads"),
          py::arg("progress"), py::arg("scaling") = "density");
    m.attr("FILTER_MAX_TAPS") = FILTER_MAX_TAPS;
    m.attr("AVERAGE_MEAN") = LPSD_AVERAGE_MEAN;
    m.attr("MAX_CHANNELS") = LPSD_MAX_CHANNELS;
    m.def("option_table", &option_table);
    m.def("option", &option_check, py::arg("name"), py::arg("value"));
    m.attr("AVERAGE_MEDIAN") = LPSD_AVERAGE_MEDIAN;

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
    py::class_<stream_handle>(m, "StreamRecord")
        .def_property_readonly("fed",
                               [](const stream_handle& h) {
                                   return h.s ? lpsd_stream_fed(h.s) : (h.finished ? h.in.nx : 0);
                               })
        .def_property_readonly("n_samples", [](const stream_handle& h) { return h.in.nx; })
        .def_property_readonly("channels", [](const stream_handle& h) { return h.in.channels; })
        .def_property_readonly("nonfinite", [](const stream_handle& h) { return h.nonfinite; })
        .def_property_readonly("footprint",
                               [](const stream_handle& h) { return lpsd_stream_footprint(&h.in); })
        .def_property_readonly("done", [](const stream_handle& h) {
            return h.s ? lpsd_stream_done(h.s) : (h.finished ? 1.0 : 0.0);
        });
    m.def("stream_create", &stream_create, py::arg("n_samples"), py::arg("channels"),
          py::arg("fs"), py::arg("m"), py::arg("L"), py::arg("window"),
          py::arg("level"), py::arg("olap"), py::arg("order"), py::arg("average"),
          py::arg("all_pairs"), py::arg("threads"), py::arg("progress"), py::arg("buffer") = 0);
    m.def("stream_feed", &stream_feed, py::arg("stream"), py::arg("block").noconvert(),
          py::arg("time_axis"));
    m.def("stream_finish", &stream_finish, py::arg("stream"), py::arg("fs"),
          py::arg("scaling") = "density");
    m.def("stream_close", &stream_close, py::arg("stream"));
    register_records(m);
}
