// kovrel._kovrel: the Python front end of the engines. It checks what the
// pure-Python layer hands over, runs the engines with the interpreter's
// lock released, and turns their records into NumPy arrays and plain
// dictionaries. Every decision an engine makes stays in the engine; this
// file only converts, so Python results are those of the Octave modules.
//
// One file per part: arrays (what the parts share), windows, plan (the
// options' table, the plan and its file), estimator (the in-memory run,
// the stream and their spectra), filters (IIR filter and sections),
// records (the readers of io/), mimo (many inputs, one output) and stats
// (the confidence limits' laws).
#include "arrays.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(_kovrel, m)
{
    m.doc() = "The compiled engines of kovrel; use the functions of the kovrel package.";
    register_windows(m);
    register_plan(m);
    register_estimator(m);
    register_filters(m);
    register_records(m);
    register_mimo(m);
    register_stats(m);
}
