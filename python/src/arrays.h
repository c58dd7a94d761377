// What the parts of the extension share: the arrays the engines read and
// write, the memory check, the window's dictionary, the claim on a handle
// in use, and the registration of each part, which PYBIND11_MODULE calls.
#ifndef KOVREL_PYTHON_ARRAYS_H
#define KOVREL_PYTHON_ARRAYS_H

#include "windows/window.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

namespace kovrel_python {

namespace py = pybind11;

using real_array = py::array_t<double, py::array::c_style>;

real_array new_real(py::ssize_t n);

// Every array argument as the engines read it: doubles in C order, aligned
// (arrays.cpp says how); a TypeError naming `what` for anything else.
real_array engine_array(py::handle x, const char* what);

// A MemoryError naming `what` when `bytes` are more than the machine can
// give now.
void check_memory(double bytes, const char* what);

// A window's figures and its samples as kovrel_specwin gives them
// (windows.cpp).
py::dict window_dict(const window_record& w, py::object samples);

// Claims a handle (its `busy` flag) for one call, under the interpreter's
// lock: the flag is set while an engine works on the handle without the
// lock, so that another thread's call on the same handle is refused
// instead of racing with it. `what` names the handle in the refusal,
// `remedy` says what a second thread should do instead.
struct busy_claim {
    bool* busy;
    busy_claim(bool* b, const char* what, const char* remedy) : busy(b)
    {
        if (*busy)
            throw py::value_error(std::string("the ") + what +
                                  " is in use by another thread: " + remedy);
        *busy = true;
    }
    ~busy_claim() { *busy = false; }
    busy_claim(const busy_claim&) = delete;
    busy_claim& operator=(const busy_claim&) = delete;
};

}  // namespace kovrel_python

void register_windows(pybind11::module_& m);    // windows.cpp
void register_plan(pybind11::module_& m);       // plan.cpp
void register_estimator(pybind11::module_& m);  // estimator.cpp
void register_filters(pybind11::module_& m);    // filters.cpp
void register_records(pybind11::module_& m);    // records.cpp
void register_mimo(pybind11::module_& m);       // mimo.cpp
void register_stats(pybind11::module_& m);      // stats.cpp

#endif
