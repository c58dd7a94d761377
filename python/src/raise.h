// The Python exceptions the extension's files raise with kovrel's texts.
#ifndef KOVREL_PYTHON_RAISE_H
#define KOVREL_PYTHON_RAISE_H

#include <pybind11/pybind11.h>

#include <string>

// kovrel.KovrelError (a ValueError) with an identifier.
[[noreturn]] inline void raise_kovrel(const char* id, const std::string& text)
{
    namespace py = pybind11;
    py::object cls = py::module_::import("kovrel._errors").attr("KovrelError");
    py::object err = cls(text, id);
    PyErr_SetObject(cls.ptr(), err.ptr());
    throw py::error_already_set();
}

[[noreturn]] inline void raise_memory(const std::string& text)
{
    PyErr_SetString(PyExc_MemoryError, text.c_str());
    throw pybind11::error_already_set();
}

#endif
