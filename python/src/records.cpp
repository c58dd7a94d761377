// The record readers of io/ for Python: kovrel.RawRecord and
// kovrel.HDF5Record are read through them, so that Python, kovrel_file and
// kovrel-lpsd share one implementation of byte orders, partial frames,
// dataset layouts and their messages, and a file cut while it is read is
// a clean error instead of a fault on a memory map.
//
// Threads: a raw source is read with the interpreter's lock released (the
// layer reads the next block in a background thread while the engine works
// on this one). HDF5 sources keep the lock through every call: Debian's
// serial libhdf5 is not thread-safe and h5py, in the same process, calls
// the same library while it holds the lock, so the lock is what serialises
// them. `busy` refuses a second thread's call on a source in use.
#include "io/record_source.h"
#include "raise.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace py = pybind11;

namespace {

struct record_handle {
    record_source* src = nullptr;
    int kind = RECORD_RAW;
    long long samples = 0;
    int channels = 0;
    int rank = 0;
    int time_dim = 0;
    double rate = 0.0;      // a sound file's, else 0
    std::string warning;    // record_warning's, else empty
    std::string path;
    bool busy = false;
    // A close asked for while another thread reads: done by that read.
    bool close_asked = false;
    record_handle() = default;
    record_handle(const record_handle&) = delete;
    record_handle& operator=(const record_handle&) = delete;
    ~record_handle() { record_close(src); }
};

[[noreturn]] void raise_record(int status, const char* message, const std::string& path)
{
    const std::string text = message[0] ? message : "the record could not be read";
    if (status == RECORD_NO_MEMORY)
        raise_memory(text);
    if (status == RECORD_READ_FAILED) {
        PyErr_SetString(PyExc_OSError, text.c_str());
        throw py::error_already_set();
    }
    if (status == RECORD_OPEN_FAILED) {
        // A file the system will not give is an OSError of its kind
        // (FileNotFoundError, PermissionError) as Python's own open says;
        // a file that opens but does not hold the record is a refused input.
        struct stat st;
        int err = 0;
        if (stat(path.c_str(), &st) != 0)
            err = errno;
        else if (access(path.c_str(), R_OK) != 0)
            err = errno;
        if (err != 0) {
            py::object e = py::reinterpret_steal<py::object>(
                PyObject_CallFunction(PyExc_OSError, "is", err, text.c_str()));
            if (!e)
                throw py::error_already_set();
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
            throw py::error_already_set();
        }
    }
    raise_kovrel("kovrel:stream:record", text);
}

struct record_claim {
    record_handle* h;
    explicit record_claim(record_handle* handle) : h(handle)
    {
        if (h->busy)
            throw py::value_error("the record is being read by another thread: give each "
                                  "thread a reader of its own");
        if (!h->src)
            throw py::value_error("the record has been closed");
        h->busy = true;
    }
    ~record_claim()
    {
        h->busy = false;
        if (h->close_asked) {
            record_close(h->src);
            h->src = nullptr;
        }
    }
    record_claim(const record_claim&) = delete;
    record_claim& operator=(const record_claim&) = delete;
};

std::unique_ptr<record_handle> open_record(int kind, const std::string& path, int type,
                                           int big_endian, int channels, long long offset,
                                           long long samples, const std::string& dataset,
                                           int time_dim)
{
    if (path.find('\0') != std::string::npos || dataset.find('\0') != std::string::npos)
        throw py::value_error("a path holds no NUL character");
    auto h = std::make_unique<record_handle>();
    h->kind = kind;
    h->path = path;
    record_spec where{};
    where.kind = kind;
    where.path = h->path.c_str();
    where.type = type;
    where.big_endian = big_endian;
    where.channels = channels;
    where.offset = offset;
    where.samples = samples;
    where.dataset = dataset.c_str();
    where.time_dim = time_dim;
    record_info info{};
    char message[RECORD_MESSAGE] = "";
    int st = 0;
    if (kind == RECORD_HDF5) {
        st = record_open(&where, &h->src, &info, message);
    } else {
        py::gil_scoped_release unlocked;
        st = record_open(&where, &h->src, &info, message);
    }
    if (st != RECORD_OK)
        raise_record(st, message, h->path);
    h->samples = info.samples;
    h->channels = info.channels;
    h->rate = info.rate;
    if (const char* w = record_warning(h->src))
        h->warning = w;
    record_layout(h->src, &h->rank, &h->time_dim);
    return h;
}

// Samples first .. first+count-1 of every channel into the rows of `out`,
// a C-contiguous (channels, width) float64 array with width >= count:
// channel c in row c, as the reader lays columns out.
void read_record(record_handle& h, long long first, long long count, py::array& out)
{
    record_claim claim(&h);
    if (!py::isinstance<py::array_t<double>>(out) || out.ndim() != 2 ||
        !(out.flags() & py::array::c_style) || !out.writeable())
        throw py::type_error("the buffer is a writable C-contiguous 2-D float64 array");
    if (out.shape(0) != h.channels || out.shape(1) < count || count < 0)
        throw py::value_error("the buffer holds one row of at least count samples per channel");
    auto* to = static_cast<double*>(out.mutable_data());
    if (reinterpret_cast<std::uintptr_t>(to) % alignof(double) != 0)
        throw py::value_error("the buffer must be aligned to 8 bytes");
    const long long ld = static_cast<long long>(out.shape(1));
    char message[RECORD_MESSAGE] = "";
    int st = 0;
    if (h.kind == RECORD_HDF5) {
        st = record_read(h.src, first, count, to, ld, message);
    } else {
        py::gil_scoped_release unlocked;
        st = record_read(h.src, first, count, to, ld, message);
    }
    if (st != RECORD_OK)
        raise_record(st, message, h.path);
}

void close_record(record_handle& h)
{
    if (h.busy) {
        h.close_asked = true;
        return;
    }
    record_close(h.src);
    h.src = nullptr;
}

}  // namespace

void register_records(py::module_& m)
{
    m.attr("RECORD_RAW") = RECORD_RAW;
    m.attr("RECORD_HDF5") = RECORD_HDF5;
    m.attr("RECORD_SOUND") = RECORD_SOUND;
    m.attr("RECORD_INT16") = RECORD_INT16;
    m.attr("RECORD_INT32") = RECORD_INT32;
    m.attr("RECORD_FLOAT32") = RECORD_FLOAT32;
    m.attr("RECORD_FLOAT64") = RECORD_FLOAT64;
    py::class_<record_handle>(m, "RecordSource")
        .def_property_readonly("samples", [](const record_handle& h) { return h.samples; })
        .def_property_readonly("channels", [](const record_handle& h) { return h.channels; })
        .def_property_readonly("rank", [](const record_handle& h) { return h.rank; })
        .def_property_readonly("time_dim", [](const record_handle& h) { return h.time_dim; })
        .def_property_readonly("rate", [](const record_handle& h) { return h.rate; })
        .def_property_readonly("warning", [](const record_handle& h) { return h.warning; })
        .def_property_readonly("closed", [](const record_handle& h) {
            return h.src == nullptr || h.close_asked;
        });
    m.def("record_open", &open_record, py::arg("kind"), py::arg("path"), py::arg("type"),
          py::arg("big_endian"), py::arg("channels"), py::arg("offset"), py::arg("samples"),
          py::arg("dataset"), py::arg("time_dim"));
    m.def("record_read", &read_record, py::arg("record"), py::arg("first"), py::arg("count"),
          py::arg("out").noconvert());
    m.def("record_close", &close_record, py::arg("record"));
}
