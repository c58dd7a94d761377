// The windows of kovrel_specwin for Python: their names, the name a user
// most likely meant, and a window's samples and figures.
#include "windows/window.h"
#include "windows/window_catalogue.h"
#include "arrays.h"
#include "raise.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>

namespace py = pybind11;

using kovrel_python::check_memory;
using kovrel_python::new_real;
using kovrel_python::real_array;
using kovrel_python::window_dict;

namespace {

// The level "Kaiser" and "Flattop" take when none is given, as kovrel_specwin.
constexpr double default_psll = 120;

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

// The Python words for a level the selection refuses.
const char* psll_refusal_text(int cause)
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
        std::snprintf(text, sizeof text, "%s (got %g)", psll_refusal_text(cause), level);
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

}  // namespace

py::dict kovrel_python::window_dict(const window_record& w, py::object samples)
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

void register_windows(py::module_& m)
{
    m.def("window_names", &window_names);
    m.def("window_suggestion", &window_suggestion, py::arg("name"));
    m.def("window", &window, py::arg("name"), py::arg("n"), py::arg("psll"));
}
