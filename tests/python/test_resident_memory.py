"""Repeated calls of every function, successful and refused, leave the
process's resident memory where it was: nothing the extension takes from
the system (arrays, engine scratch, window samples, plan columns) is kept
after a call, whether it returns or raises."""

import gc
import os
import warnings

import numpy as np
import pytest

import kovrel
from kovrel._stream import _opened

PAGE = os.sysconf("SC_PAGE_SIZE")

# AddressSanitizer holds freed blocks in quarantine, so resident memory
# says nothing about leaks under it.
pytestmark = pytest.mark.skipif(bool(os.environ.get("KOVREL_SANITIZED")),
                                reason="resident memory is not measurable under AddressSanitizer")


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def refused(call, *exceptions):
    def run():
        try:
            call()
        except exceptions:
            return
        raise AssertionError("the call was not refused")

    return run


rng = np.random.default_rng(7)
x = rng.standard_normal(4096)
y = 0.5 * x + rng.standard_normal(4096)
X3 = rng.standard_normal((3, 4096))
filt = kovrel.IIRFilter.from_scipy([0.2, 0.3, 0.2], [1.0, -0.6, 0.3])
sections = kovrel.SOSFilter.from_sos(
    [[0.1, 0.2, 0.1, 1.0, -1.2, 0.5], [1.0, -2.0, 1.0, 1.0, -1.5, 0.6],
     [1.0, 1.0, 0.0, 1.0, -0.5, 0.0]], gain=0.3)
big_sections = kovrel.SOSFilter.from_sos(np.tile(sections.sos, (1000, 1)))
with_nan = x.copy()
with_nan[100] = np.nan

# (name, call); each allocates tens of kilobytes or more per call, so a
# block kept per call shows as megabytes over the repetitions.
CASES = [
    ("window", lambda: kovrel.window("HFT116D", 20000)),
    ("window Kaiser", lambda: kovrel.window("Kaiser", 20000, psll=150)),
    ("window refused", refused(lambda: kovrel.window("hanning", 20000), ValueError)),
    ("plan", lambda: kovrel.lpsd_plan(10**6, 1000.0, jdes=500)),
    ("plan refused", refused(lambda: kovrel.lpsd_plan(4096, 1.0, kdes=1e6), ValueError)),
    ("lpsd", lambda: kovrel.lpsd(x, 10.0, jdes=60)),
    ("lpsd rov median detrended",
     lambda: kovrel.lpsd(x, 10.0, jdes=60, olap="rov", average="median", order=2)),
    ("lpsd NaN data", lambda: kovrel.lpsd(with_nan, 10.0, jdes=60)),
    ("lpsd refused", refused(lambda: kovrel.lpsd(x, 10.0, jdes=1), ValueError)),
    ("lpsd complex refused", refused(lambda: kovrel.lpsd(x + 1j, 10.0), TypeError)),
    ("cpsd", lambda: kovrel.cpsd(x, y, 10.0, jdes=60)),
    ("cpsd matrix", lambda: kovrel.cpsd(X3, None, 10.0, jdes=60, axis=-1)),
    ("coherence", lambda: kovrel.coherence(x, y, 10.0, jdes=60, olap=0.5)),
    ("tfestimate", lambda: kovrel.tfestimate(x, y, 10.0, jdes=60)),
    ("cpsd refused", refused(lambda: kovrel.cpsd(x, y[:100], 10.0), ValueError)),
    ("lpsd_stream chunks", lambda: kovrel.lpsd_stream(iter(np.array_split(x, 7)), 10.0,
                                                      n_samples=4096, jdes=60)),
    ("cpsd_stream matrix", lambda: kovrel.cpsd_stream(X3, 10.0, chunk=1000, jdes=60)),
    ("tfestimate_stream pair", lambda: kovrel.tfestimate_stream(x, 10.0, y=y, chunk=999,
                                                                 jdes=60, order=1)),
    ("lpsd_stream refused", refused(lambda: kovrel.lpsd_stream(iter([x, x]), 10.0,
                                                              n_samples=4096, jdes=60),
                                    ValueError)),
    ("spectrogram overlapping", lambda: kovrel.spectrogram(x, 10.0, stretch=200, step=70,
                                                           jdes=60)),
    ("spectrogram cross chunks", lambda: kovrel.spectrogram(
        iter(np.array_split(X3, 5, axis=1)), 10.0, stretch=150, n_samples=4096, axis=-1,
        estimate="coherence", jdes=60, level=0.5)),
    ("spectrogram refused", refused(lambda: kovrel.spectrogram(x, 10.0, stretch=500, jdes=60),
                                    ValueError)),
    ("filter", lambda: filt.filter(x)),
    ("filter long block", lambda: filt.filter(np.tile(x, 4))),
    ("filter refused", refused(lambda: filt.filter(x.astype(complex)), TypeError)),
    ("state", lambda: setattr(filt, "state", filt.state)),
    ("filtfilt", lambda: kovrel.filtfilt(filt, x)),
    ("make filter", lambda: kovrel.IIRFilter.from_scipy(np.ones(40) / 40, [1.0])),
    ("sections filter", lambda: sections.filter(x)),
    ("sections long block", lambda: sections.filter(np.tile(x, 4))),
    ("sections refused", refused(lambda: sections.filter(x.astype(complex)), TypeError)),
    ("sections state", lambda: setattr(sections, "state", sections.steady_state(x[0]))),
    ("sections state refused", refused(lambda: setattr(sections, "state", np.zeros((2, 2))),
                                       ValueError)),
    ("sosfiltfilt", lambda: kovrel.sosfiltfilt(sections, x)),
    ("sosfiltfilt long pad", lambda: kovrel.sosfiltfilt(sections, x, padlen=4095)),
    ("sosfiltfilt refused", refused(lambda: kovrel.sosfiltfilt(sections, x, padlen=4096),
                                    ValueError)),
    ("make sections", lambda: kovrel.SOSFilter.from_sos(np.tile(sections.sos, (100, 1)))),
    ("copy sections", lambda: big_sections.copy()),
]


@pytest.mark.parametrize("name,call", CASES, ids=[c[0] for c in CASES])
def test_repeated_calls_keep_no_memory(name, call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for _ in range(50):
            call()
        gc.collect()
        before = resident_bytes()
        for _ in range(1500):
            call()
        gc.collect()
        grown = resident_bytes() - before
    assert grown < 3 * 2**20, f"{name}: resident memory grew by {grown / 2**20:.1f} MB"


def peak_resident_reset():
    # Writing 5 to clear_refs resets the peak (VmHWM) to the current size.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def peak_resident_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM in /proc/self/status")


def test_a_long_stream_holds_memory_independent_of_its_length():
    # 2**25 samples (256 MB of doubles) with short segments through a buffer
    # of 2**16 samples: a stream that keeps only what its open segments
    # need peaks at its blocks and its state, whatever the record's length.
    n = 2 ** 25
    plan = kovrel.lpsd_plan(n, 1.0, jdes=12, fmin=0.02, fmax=0.4, window="Hanning")
    assert plan.n.max() < 2000
    h = kovrel._kovrel.stream_create(n, 1, 1.0, plan.m, plan.L, plan.window.name,
                                     plan.window.psll, 0.0, 1, 0, False, 0, None,
                                     buffer=2 ** 16)
    if h.footprint >= 8 * n:
        kovrel._kovrel.stream_close(h)
        pytest.skip("this build's streaming engine holds the whole record")
    block = 2 ** 18
    data = np.random.default_rng(5).standard_normal(block)
    gc.collect()
    peak_resident_reset()
    before = peak_resident_bytes()
    for _ in range(n // block):
        kovrel._kovrel.stream_feed(h, data[:, None], 0)
    R = kovrel._kovrel.stream_finish(h, 1.0)
    grown = peak_resident_bytes() - before
    assert np.all(R["K"] > 1000)
    assert grown < 64 * 2 ** 20, f"the stream's peak grew by {grown / 2**20:.0f} MB"


def test_a_raw_record_streams_in_memory_independent_of_its_length(tmp_path):
    # A record read through a memory map kept every page of the file it had
    # read resident (867 MB after 872 MB); through the record readers the
    # peak is the blocks', the same for a record 8 times longer. The blocks
    # are drawn as lpsd_stream draws them, without the engine, whose own
    # memory grows with the record up to its buffer's limit.
    peaks = []
    for n in (2 ** 22, 2 ** 25):
        p = tmp_path / f"r{n}.bin"
        with open(p, "wb") as f:
            piece = np.random.default_rng(n).standard_normal(2 ** 20).astype(np.float32)
            for _ in range(n // 2 ** 20):
                piece.tofile(f)
        rec = kovrel.RawRecord(p, "float32")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            gc.collect()
            peak_resident_reset()
            before = peak_resident_bytes()
            with _opened(rec, None, None, None, "source") as reader:
                total = sum(float(b[-1, 0]) for b in reader.blocks(2 ** 20))
            assert np.isfinite(total)
            peaks.append(peak_resident_bytes() - before)
        os.unlink(p)
    grown = peaks[1] - peaks[0]
    assert grown < 48 * 2 ** 20, (f"the stream of a record 8 times longer peaked "
                                  f"{grown / 2**20:.0f} MB higher")


@pytest.mark.parametrize("step", [2 ** 16, 2 ** 14], ids=["side by side", "overlapping"])
def test_a_spectrogram_holds_memory_of_its_stretch_not_its_record(step):
    # 2**24 samples (128 MB of doubles) in stretches of 2**16: the run holds
    # one stretch's stream (and, overlapping, the stretch's samples) and the
    # stretches' spectra, whatever the record's length.
    n, S = 2 ** 24, 2 ** 16
    plan = kovrel.lpsd_plan(S, 1.0, jdes=12, window="Hanning")
    h = kovrel._kovrel.stretch_create(n, S, step, 1, 1.0, plan.m, plan.L, plan.window.name,
                                      plan.window.psll, 0.0, -1, 0, False, 0, None)
    # What the engine may hold does not depend on the record's length.
    short = kovrel._kovrel.stretch_create(2 ** 20, S, step, 1, 1.0, plan.m, plan.L,
                                          plan.window.name, plan.window.psll, 0.0, -1, 0, False,
                                          0, None)
    assert h.footprint == short.footprint < 8 * n // 2
    kovrel._kovrel.stretch_close(short)
    block = 2 ** 18
    data = np.random.default_rng(5).standard_normal(block)
    gc.collect()
    peak_resident_reset()
    before = peak_resident_bytes()
    for _ in range(n // block):
        kovrel._kovrel.stretch_feed(h, data[:, None], 0)
    R = kovrel._kovrel.stretch_finish(h)
    grown = peak_resident_bytes() - before
    assert R["P"].shape == ((n - S) // step + 1, 1, len(plan.f))
    assert grown < 48 * 2 ** 20, f"the spectrogram's peak grew by {grown / 2**20:.0f} MB"
