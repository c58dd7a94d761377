// The conversions every part of the extension shares (arrays.h).
#include "arrays.h"
#include "system/system_resources.h"
#include "raise.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace py = pybind11;

namespace kovrel_python {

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

}  // namespace kovrel_python
