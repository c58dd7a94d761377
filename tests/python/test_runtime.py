"""How the package behaves around a long engine run: quiet on the process's
standard streams, progress through logging.getLogger("kovrel"), the
interpreter free while the engine works, Ctrl-C ending a run with
KeyboardInterrupt, and memory refused before it is taken."""

import logging
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest
from scipy import signal as sps

import kovrel


def test_calls_write_nothing_to_stdout_or_stderr(capfd):
    x = np.random.default_rng(0).standard_normal(50000)
    b, a = sps.butter(2, 0.1)
    kovrel.window_names()
    kovrel.window("HFT116D", 1000)
    kovrel.window("Kaiser", 100, psll=150)
    kovrel.lpsd_plan(10 ** 6, 100.0)
    kovrel.lpsd(x, 100.0, olap="rov", order=1)
    kovrel.cpsd(x, x[::-1].copy(), 100.0, jdes=100)
    kovrel.coherence(np.stack([x, x ** 2]), None, 100.0, jdes=100)
    kovrel.tfestimate(x, x, 100.0, jdes=100)
    filt = kovrel.IIRFilter.from_scipy(b, a)
    filt.filter(x)
    kovrel.filtfilt(filt, x)
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_the_kovrel_logger_is_silent_unless_asked(capfd, caplog):
    assert not logging.getLogger("kovrel").isEnabledFor(logging.INFO)
    x = np.random.default_rng(1).standard_normal(20000)
    with caplog.at_level(logging.DEBUG, logger="kovrel"):
        kovrel.lpsd(x, 10.0, jdes=200)
        kovrel.IIRFilter.from_scipy([1.0], [1.0, -0.5]).filter(x)
    # Whatever the package logs goes to its own logger, nowhere else.
    assert all(r.name == "kovrel" or r.name.startswith("kovrel.") for r in caplog.records)
    out, err = capfd.readouterr()
    assert out == "" and err == ""


@pytest.mark.parametrize("spectrum", [
    lambda x: kovrel.lpsd(x, 1.0, olap="rov"),
    # One block: the whole run is the engine's feed and finish.
    lambda x: kovrel.lpsd_stream(x, 1.0, olap="rov", chunk=x.size),
], ids=["lpsd", "lpsd_stream"])
def test_the_interpreter_runs_other_threads_while_an_engine_works(spectrum):
    x = np.random.default_rng(2).standard_normal(2 ** 21)
    done = threading.Event()
    ticks = []

    def run():
        spectrum(x)
        done.set()

    worker = threading.Thread(target=run)
    worker.start()
    # Count how often this thread gets the interpreter while the run goes
    # on: with the lock held through the engine it would get it hardly at
    # all until the run ends.
    while not done.is_set():
        ticks.append(1)
        time.sleep(0.001)
    worker.join()
    assert len(ticks) > 50


CHILD = textwrap.dedent("""
    import logging, os, sys
    sys.path[:0] = [p for p in os.environ.get("KOVREL_PYTHONPATH", "").split(os.pathsep) if p]
    import numpy as np
    import kovrel

    class Lines(logging.Handler):
        def emit(self, record):
            print("LOG", record.name, record.getMessage(), flush=True)

    log = logging.getLogger("kovrel")
    log.addHandler(Lines())
    log.setLevel(logging.INFO)
    x = np.random.default_rng(0).standard_normal(2 ** 25)
    print("start", flush=True)
    try:
        kovrel.lpsd(x, 1.0, olap="rov", progress=os.environ.get("KOVREL_TEST_PROGRESS") == "1")
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    # The package stays usable after the interrupt.
    r = kovrel.lpsd(x[:10000], 1.0, jdes=50)
    print("after", len(r.f), flush=True)
""")


def _child(**extra):
    env = dict(os.environ, **extra)
    env.setdefault("KOVREL_PYTHONPATH", os.pathsep.join(
        p for p in sys.path if os.path.isdir(os.path.join(p, "kovrel"))))
    return subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)


def _read_until(proc, want, limit):
    """Lines of the child's stdout up to the first starting with `want`."""
    lines = []
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if line.startswith(want):
            return lines
    proc.kill()
    proc.wait()
    pytest.fail(f"the child never printed {want!r}; it printed {lines}, stderr "
                f"{proc.stderr.read()[-2000:]!r}")


def _finish(proc, lines):
    try:
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail("the run did not stop within 30 s of Ctrl-C")
    lines = lines + out.splitlines()
    assert proc.returncode == 0, (proc.returncode, lines, err[-2000:])
    assert "interrupted" in lines and "finished" not in lines, lines
    assert any(s.startswith("after 50") for s in lines), lines
    # Nothing but the package's log records and the child's own lines.
    stray = [s for s in lines if not (s.startswith("LOG kovrel") or s in (
        "start", "interrupted") or s.startswith("after"))]
    assert not stray and err == "", (stray, err[-2000:])
    return lines


def test_ctrl_c_stops_a_long_run_with_keyboard_interrupt():
    proc = _child()
    lines = _read_until(proc, "start", 60)
    time.sleep(1.0)
    proc.send_signal(signal.SIGINT)
    _finish(proc, lines)


def test_progress_of_a_long_run_reaches_the_logger():
    proc = _child()
    lines = _read_until(proc, "start", 60)
    lines += _read_until(proc, "LOG kovrel", 120)
    assert "% done" in lines[-1]
    proc.send_signal(signal.SIGINT)
    _finish(proc, lines)


def test_progress_true_shows_the_engines_line_on_stderr():
    # Standard error is a pipe here: a line at a time, each whole, naming
    # the function called; the logger hears nothing of it.
    proc = _child(KOVREL_TEST_PROGRESS="1")
    lines = _read_until(proc, "start", 60)
    deadline = time.monotonic() + 120
    line = ""
    while time.monotonic() < deadline and "% done" not in line:
        line = proc.stderr.readline()
        if not line:
            break
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    assert re.match(r"kovrel\.lpsd: \d+ % done after \d+ s(, about .* to go)?\n$", line), line
    assert "\r" not in line + err
    assert not any(s.startswith("LOG") for s in lines + out.splitlines())


def test_progress_takes_true_or_false():
    for bad in ("yes", 1, None):
        with pytest.raises(TypeError, match="'progress' must be True or False"):
            kovrel.lpsd(np.zeros(4096), 1.0, progress=bad)


def test_a_plan_larger_than_memory_is_refused_before_it_is_taken():
    # 10^9 frequencies: the plan's columns alone would take some 72 GB.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kovrel.KovrelWarning)
        with pytest.raises((MemoryError, kovrel.KovrelError)) as info:
            kovrel.lpsd_plan(10 ** 6, 10.0, jdes=10 ** 9)
    assert "GB" in str(info.value)


def _traced_peak(call):
    """Peak of the memory NumPy and Python take during call(), traced."""
    import tracemalloc
    tracemalloc.start()
    try:
        base = tracemalloc.get_traced_memory()[0]
        tracemalloc.reset_peak()
        call()
        return tracemalloc.get_traced_memory()[1] - base
    finally:
        tracemalloc.stop()


def test_float64_data_is_read_in_place_and_other_data_copied_once():
    # NumPy reports its allocations to tracemalloc (the engines' own scratch
    # memory is not traced): a copy of the data shows as its size.
    n = 2 ** 22
    size = 8 * n
    x = np.random.default_rng(3).standard_normal(n)
    rows = x.reshape(2, -1)
    fort = np.asfortranarray(rows)
    x32 = x.astype(np.float32)
    filt = kovrel.IIRFilter.from_scipy([1.0], [1.0, -0.5])
    # call, most of the data size it may take, what
    cases = [
        (lambda: kovrel.lpsd(x, 1.0, jdes=20), 0.05, "1-D float64"),
        (lambda: kovrel.lpsd(rows, 1.0, jdes=20), 0.05, "rows of a C array"),
        (lambda: kovrel.lpsd(rows.T, 1.0, jdes=20, axis=0), 0.05, "columns of its transpose"),
        (lambda: kovrel.cpsd(rows[0], rows[1], 1.0, jdes=20), 0.05, "a pair of rows"),
        (lambda: kovrel.cpsd(rows, None, 1.0, jdes=20), 0.05, "a channel matrix"),
        (lambda: kovrel.lpsd(x32, 1.0, jdes=20), 1.05, "float32: one copy"),
        (lambda: kovrel.lpsd(fort, 1.0, jdes=20), 1.05, "strided rows: one copy"),
        (lambda: filt.filter(x), 1.05, "filter: its output"),
        (lambda: kovrel.filtfilt(filt, x), 1.05, "filtfilt: its output"),
        (lambda: filt.filter(x32), 2.05, "filter of float32: a copy and the output"),
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kovrel.KovrelWarning)   # the narrowed range of jdes=20
        for call, most, what in cases:
            assert _traced_peak(call) < most * size, what
