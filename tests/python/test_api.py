"""What help() shows: every public name documented in NumPy's style, with
type hints on the functions' parameters."""

import inspect

import pytest

import kovrel

FUNCTIONS = [kovrel.window_names, kovrel.window, kovrel.lpsd_plan, kovrel.lpsd, kovrel.cpsd,
             kovrel.coherence, kovrel.tfestimate, kovrel.filtfilt,
             kovrel.IIRFilter.from_scipy, kovrel.IIRFilter.from_kovrel, kovrel.IIRFilter.filter,
             kovrel.SOSFilter.from_sos, kovrel.SOSFilter.from_zpk, kovrel.SOSFilter.filter,
             kovrel.SOSFilter.steady_state,
             kovrel.sosfiltfilt, kovrel.lpsd_stream, kovrel.cpsd_stream,
             kovrel.coherence_stream, kovrel.tfestimate_stream, kovrel.raw_file,
             kovrel.distributed.lpsd, kovrel.distributed.cpsd, kovrel.distributed.coherence,
             kovrel.distributed.tfestimate, kovrel.distributed.split_work]


def test_every_public_name_exists_and_is_documented():
    for name in kovrel.__all__:
        obj = getattr(kovrel, name)
        assert inspect.getdoc(obj), name


@pytest.mark.parametrize("func", FUNCTIONS, ids=lambda f: f.__qualname__)
def test_functions_have_numpy_docstrings_and_hints(func):
    doc = inspect.getdoc(func)
    sig = inspect.signature(func)
    params = [p for p in sig.parameters.values() if p.name not in ("self", "cls")]
    if params:
        assert "Parameters\n----------" in doc
        for p in params:
            assert p.annotation is not inspect.Parameter.empty, p.name
    assert "Returns\n-------" in doc


def test_spectra_take_their_options_by_keyword_only():
    for func, positional in ((kovrel.lpsd, 2), (kovrel.cpsd, 3), (kovrel.coherence, 3),
                             (kovrel.tfestimate, 3), (kovrel.lpsd_plan, 2),
                             (kovrel.lpsd_stream, 2), (kovrel.cpsd_stream, 2),
                             (kovrel.coherence_stream, 2), (kovrel.tfestimate_stream, 2),
                             (kovrel.distributed.lpsd, 2), (kovrel.distributed.cpsd, 2)):
        kinds = [p.kind for p in inspect.signature(func).parameters.values()]
        assert all(k == inspect.Parameter.POSITIONAL_OR_KEYWORD for k in kinds[:positional])
        assert all(k == inspect.Parameter.KEYWORD_ONLY for k in kinds[positional:]), func


# Examples that make everything they use, so that a reader can paste them
# as they stand (the others continue from a record or arrays the reader has).
SELF_CONTAINED = [kovrel.window, kovrel.lpsd_plan, kovrel.lpsd]


@pytest.mark.parametrize("func", SELF_CONTAINED, ids=lambda f: f.__qualname__)
def test_self_contained_examples_run_as_written(func):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    doc = inspect.getdoc(func)
    lines = [ln.strip()[4:] for ln in doc[doc.index("Examples\n--------"):].splitlines()
             if ln.strip().startswith(">>> ")]
    assert lines, func
    exec("\n".join(lines), {"np": np, "kovrel": kovrel})
    plt.close("all")
