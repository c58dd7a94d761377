#!/usr/bin/python3
"""Random command lines for kovrel-lpsd: options and values good and bad,
inputs good and broken (files cut short, an HDF5 dataset of every layout cut
short, a FIFO without a writer, a device), and outputs of every kind a name can be (a new or an
existing file, a link, a dangling link, a directory, a FIFO, a socket, a
device node of its own, a missing directory, a name too long, a full disk).

Every call must end by itself with status 0, 1 or 2 (never a signal), say
"### " when it fails, never succeed on an input that is no whole record, leave no temporary file, change no special file, and
change an existing result only with --force and then only into a complete
one with the replaced file's mode; a new result gets the umask's.
A plan given by --plan is now and then one saved by --save-plan, now and then
a damaged or foreign file, a FIFO or a directory: a plan that is no plan never
gives status 0; --save-plan goes to a new or an existing file or a FIFO, which
it never changes (an existing file only with --force).

  cli_random.py BIN [--calls N] [--seed S] [--only K]

KOVREL_FUZZ_CALLS and KOVREL_FUZZ_SEED set the defaults (300 calls, seed 1);
a failure prints the call's number for --only. The full-disk outputs need a
mount namespace (root, or a user namespace); without one they are left out,
and the run says so.
"""
import argparse
import glob
import os
import random
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile

from test_cli_outputs import fill

TIMEOUT = 120
HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"
UMASKS = (0o022, 0o077, 0o002, 0o027)

OUTPUT_KINDS = ("stdout", "dash", "new", "new", "existing", "existing", "link", "dangling",
                "link-dir", "dir", "fifo", "socket", "device", "no-dir", "long-name",
                "full", "full", "full-new")

# option: (good values, bad values); None: a flag. A bad value is picked
# now and then, so that most calls get as far as writing a result.
OPTIONS = {
    "--jdes": (["5", "20", "60", "150"], ["1", "0", "-3", "abc", "1e9"]),
    "--kdes": (["10", "100", "1000"], ["0", "nan"]),
    "--kmin": (["1", "2", "5"], ["1e6"]),
    "--fmin": (["0.01", "0.5"], ["4", "-1", "100"]),
    "--fmax": (["1", "4.9", "5"], ["6"]),
    "--olap": (["0", "0.5", "rov", "0.99"], ["1", "-0.1"]),
    "--order": (["-1", "0", "1", "2"], ["3"]),
    "--average": (["mean", "median"], ["mode"]),
    "--window": (["HFT116D", "Hanning", "Kaiser --psll 100", "Flattop --psll 50"], ["nope"]),
    "--estimate": (["psd", "psd", "cpsd", "coherence", "tf"], ["what"]),
    "--pairs": (["first", "all"], ["some"]),
    "--scaling": (["density", "spectrum", "asd"], ["x"]),
    "--threads": (["0", "1", "3"], ["999"]),
    "--chunk": (["1", "77", "5000"], ["0"]),
    "--samples": (["3000", "5999"], ["99999999", "0"]),
    "--stretch": (["100", "250", "299.95", "600"], ["0", "-5", "1e9", "0.01", "x"]),
    "--step": (["50", "100", "0.1 --stretch 120", "400 --stretch 100"], ["0", "-1"]),
    "--percentiles": (["50 --stretch 100", "0,5,50,95,100 --stretch 200"],
                      ["101 --stretch 100", "5,,7 --stretch 100"]),
    "--level": (["1e-3 --stretch 150", "0 --stretch 100"], ["inf --stretch 100"]),
    "--progress": None,
    "--bogus": None,
}
BAD_VALUE = 0.1


def make_files(root):
    rng = random.Random(99)
    f = {}

    def write(name, data):
        path = os.path.join(root, name)
        with open(path, "wb") as fh:
            fh.write(data)
        return path

    n = 6000
    f["f32x2"] = write("two.f32", struct.pack("<%df" % (2 * n),
                                              *[rng.gauss(0, 1) for _ in range(2 * n)]))
    f["i16be"] = write("be.i16", b"HDR" + struct.pack(">%dh" % n,
                                                      *[rng.randint(-3000, 3000) for _ in range(n)]))
    f["short"] = write("short.f32", struct.pack("<50f", *[rng.gauss(0, 1) for _ in range(50)]))
    f["empty"] = write("empty.f32", b"")
    f["partial"] = write("partial.f32", b"\0" * 4001)
    return f


def make_refused_inputs(root, h5_input):
    """Inputs that are no whole record, each a command line's input part:
    a FIFO without a writer and a device (refused before they are opened,
    they hung the program once), the program's own HDF5 result cut short,
    and, where h5py is installed, a dataset of each layout HDF5 stores one
    in with its last bytes cut (HDF5 read what was missing as zeros)."""
    fifo = os.path.join(root, "input.fifo")
    os.mkfifo(fifo)
    refused = {"fifo": [fifo, "--format", "float32"],
               "fifo-h5": [fifo, "--dataset", "/f"],
               "device": ["/dev/zero", "--format", "int16"]}
    cut = os.path.join(root, "cut-result.h5")
    shutil.copyfile(h5_input, cut)
    os.truncate(cut, os.path.getsize(cut) // 2)
    refused["cut-result"] = [cut, "--dataset", "/Pxx_1"]
    try:
        import h5py
        import numpy
    except ImportError:
        return refused
    x = numpy.random.default_rng(7).standard_normal((6000, 2)) + 2.0
    for layout, how in (("contiguous", {}), ("chunked", {"chunks": (500, 2)}),
                        ("compressed", {"chunks": (500, 2), "compression": "gzip"}),
                        ("external", None)):
        path = os.path.join(root, f"cut-{layout}.h5")
        victim = path
        if how is None:
            victim = os.path.join(root, "cut-external.bin")
            how = {"external": [(victim, 0, x.nbytes)]}
        with h5py.File(path, "w") as f:
            f.create_dataset("x", data=x, **how)
        os.truncate(victim, os.path.getsize(victim) - 3000)
        refused["cut-" + layout] = [path, "--dataset", "/x"]
    return refused


PLAN_TAG = b"kvlplan\n"


def make_plans(binary, files, root):
    """Plan files for --plan: saved ones (True) for the two-channel input
    read as one or as two channels, and files that are no plan (False)."""
    plans = {}
    for ch in ("1", "2"):
        path = os.path.join(root, f"saved-{ch}.plan")
        proc = subprocess.run([binary, files["f32x2"], "--format", "float32", "--channels", ch,
                               "--fs", "10", "--jdes", "30", "--olap", "rov", "--quiet",
                               "--save-plan", path, "--out", os.path.join(root, f"saved-{ch}.csv")],
                              capture_output=True)
        if proc.returncode != 0:
            raise SystemExit("cli_random: a plan could not be saved: " + proc.stderr.decode())
        plans[f"saved-{ch}"] = (path, True)
    with open(plans["saved-2"][0], "rb") as fh:
        good = fh.read()
    rng = random.Random(5)

    def bad(name, data):
        path = os.path.join(root, name)
        with open(path, "wb") as fh:
            fh.write(data)
        plans[name] = (path, False)

    bad("cut.plan", good[:rng.randint(1, len(good) - 1)])
    bad("head.plan", good[:40])
    flipped = bytearray(good)
    flipped[rng.randint(16, len(good) - 1)] ^= 0x04
    bad("flipped.plan", bytes(flipped))
    bad("longer.plan", good + b"\0")
    bad("empty.plan", b"")
    bad("text.plan", b"f,Pxx_1\n1,2\n")
    bad("tag-only.plan", PLAN_TAG + bytes(rng.randrange(256) for _ in range(300)))
    fifo = os.path.join(root, "plan.fifo")
    os.mkfifo(fifo)
    plans["fifo"] = (fifo, False)
    directory = os.path.join(root, "plan.dir")
    os.mkdir(directory)
    plans["dir"] = (directory, False)
    plans["missing"] = (os.path.join(root, "missing.plan"), False)
    return plans


def input_args(rng, files, root, h5_input, refused):
    choice = rng.choice(("f32x2",) * 6 + ("i16be",) * 2 + ("h5",) * 2 +
                        ("short", "empty", "partial", "missing", "refused", "refused"))
    if choice == "refused":
        return list(refused[rng.choice(sorted(refused))]), True
    return input_of(choice, rng, files, root, h5_input), False


def input_of(choice, rng, files, root, h5_input):
    if choice == "f32x2":
        return [files["f32x2"], "--format", "float32", "--channels", rng.choice(["1", "2", "2"])]
    if choice == "i16be":
        return [files["i16be"], "--format", "int16", "--byte-order", "big", "--offset", "3"]
    if choice in ("short", "empty", "partial"):
        return [files[choice], "--format", "float32"]
    if choice == "missing":
        return [os.path.join(root, "missing.f32"), "--format", "float32"]
    return [h5_input, "--dataset", rng.choice(["/f", "/Pxx_1", "/Pxx_1", "/none"])]


class Output:
    """One --out target made fresh for a call, and what must hold after it."""

    def __init__(self, kind, area, full, rng, sockets):
        self.kind = kind
        self.path = None
        self.before = None
        self.link = None
        self.previous = None
        self.mode = None
        suffix = rng.choice((".csv", ".h5"))
        self.suffix = suffix
        if kind == "stdout":
            return
        if kind == "dash":
            self.path = "-"
            return
        base = full if kind.startswith("full") else area
        self.path = os.path.join(base, "out" + suffix)
        if kind == "existing" or kind == "full":
            with open(self.path, "wb") as fh:
                fh.write(b"previous result\n" * rng.randint(1, 50))
            self.mode = rng.choice((0o644, 0o600, 0o640, 0o444))
            os.chmod(self.path, self.mode)
            with open(self.path, "rb") as fh:
                self.previous = fh.read()
        elif kind == "link":
            target = os.path.join(area, "target" + suffix)
            with open(target, "w") as fh:
                fh.write("the link's target\n")
            os.symlink(target, self.path)
        elif kind == "dangling":
            os.symlink(os.path.join(area, "nowhere" + suffix), self.path)
        elif kind == "link-dir":
            os.mkdir(os.path.join(area, "sub"))
            os.symlink(os.path.join(area, "sub"), self.path)
        elif kind == "dir":
            os.mkdir(self.path)
        elif kind == "fifo":
            os.mkfifo(self.path)
        elif kind == "socket":
            s = socket.socket(socket.AF_UNIX)
            s.bind(self.path)
            sockets.append(s)
        elif kind == "device":
            os.mknod(self.path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        elif kind == "no-dir":
            self.path = os.path.join(area, "no", "such", "out" + suffix)
        elif kind == "long-name":
            self.path = os.path.join(area, "x" * rng.choice((240, 250, 255)) + suffix)
        if kind.startswith("full"):
            fill(os.path.join(full, "filler"), rng.choice((0, 4096, 16384, 65536)))
        if os.path.lexists(self.path):
            self.before = status_of(self.path)
            if os.path.islink(self.path):
                self.link = os.readlink(self.path)

    def special(self):
        return self.kind in ("link", "dangling", "link-dir", "dir", "fifo", "socket", "device")


def status_of(path):
    st = os.lstat(path)
    return (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_ino, st.st_rdev,
            st.st_size, st.st_mtime_ns)


def clear(directory):
    for p in glob.glob(os.path.join(directory, "*")) + glob.glob(os.path.join(directory, ".*")):
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.unlink(p)


def one_call(k, seed, binary, files, root, area, full, h5_input, refused, can_device, plans):
    rng = random.Random(seed * 1000003 + k)
    # The plan's choices from a generator of their own, so that the other
    # choices of a call stay those of its seed.
    prng = random.Random(seed * 7919 + k)
    plan = plans[prng.choice(sorted(plans))] if prng.random() < 0.25 else None
    save = prng.choice(("new", "existing", "fifo")) if prng.random() < 0.15 else None
    kinds = [x for x in OUTPUT_KINDS
             if (full or not x.startswith("full")) and (can_device or x != "device")]
    clear(area)
    if full:
        clear(full)
    sockets = []
    out = Output(rng.choice(kinds), area, full, rng, sockets)
    args, no_record = input_args(rng, files, root, h5_input, refused)
    args += ["--fs", rng.choice(["0", "-1", "x"]) if rng.random() < BAD_VALUE else "10"]
    names = [n for n in sorted(OPTIONS) if n != "--bogus" or rng.random() < BAD_VALUE]
    for name in rng.sample(names, rng.randint(0, 4)):
        values = OPTIONS[name]
        if values is None:
            args += [name]
            continue
        value = rng.choice(values[1] if rng.random() < BAD_VALUE else values[0])
        args += [name] + value.split()
    # The multiple-input estimates from a generator of their own too: one
    # output over the other channels, or a channel that is none.
    mrng = random.Random(seed * 104729 + k)
    if mrng.random() < 0.2:
        args += ["--estimate", mrng.choice(["mimo-tf", "multiple-coherence", "projection"])]
        if mrng.random() < 0.85:
            args += ["--output-channel", mrng.choice(["1", "2", "2", "3", "0", "x"])]
    if "--jdes" not in args and plan is None:
        args += ["--jdes", "30"]
    if plan is not None:
        args += ["--plan", plan[0]]
    save_path = save_before = None
    if save is not None:
        save_path = os.path.join(area, "saved.plan")
        if save == "existing":
            with open(save_path, "wb") as fh:
                fh.write(b"an older plan\n")
        elif save == "fifo":
            os.mkfifo(save_path)
        if save != "new":
            save_before = status_of(save_path)
        args += ["--save-plan", save_path]
    force = rng.random() < 0.6
    if out.path is not None:
        args += ["--out", out.path]
    if force:
        args += ["--force"]
    if rng.random() < 0.8:
        args += ["--quiet"]
    umask = rng.choice(UMASKS)
    cmd = [binary] + args
    problems = []
    try:
        proc = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT,
                              preexec_fn=lambda: os.umask(umask))
        code, err, text = proc.returncode, proc.stderr.decode(errors="replace"), proc.stdout
    except subprocess.TimeoutExpired:
        code, err, text = None, "", b""
        problems.append(f"no end within {TIMEOUT} s")
    for s in sockets:
        s.close()
    if code is not None and code not in (0, 1, 2):
        problems.append(f"exit status {code}")
    if code not in (0, None) and not any(line.startswith("### ") for line in err.splitlines()):
        problems.append("a failure without a '### ' message")
    if code == 0 and no_record:
        problems.append("status 0 on an input that is no whole record")
    if code == 0 and plan is not None and not plan[1]:
        problems.append("status 0 with a plan file that is no plan")
    if save == "fifo" and status_of(save_path) != save_before:
        problems.append("--save-plan changed a FIFO")
    # A plan is saved before the run: with --force a run that fails later
    # may still have replaced it.
    if save == "existing" and not force and status_of(save_path) != save_before:
        problems.append("--save-plan replaced a file without --force")
    if save is not None and code == 0 and save != "fifo":
        with open(save_path, "rb") as fh:
            if not fh.read().startswith(PLAN_TAG):
                problems.append("status 0 and no plan in the --save-plan file")
    if code == 0 and out.special():
        problems.append(f"a {out.kind} accepted as the result file")
    left = glob.glob(os.path.join(root, "**", "*.part-*"), recursive=True)
    if left:
        problems.append(f"temporary files left: {left}")
        for p in left:
            os.unlink(p)
    if out.before is not None and out.special():
        now = status_of(out.path) if os.path.lexists(out.path) else None
        if now != out.before:
            problems.append(f"the {out.kind} changed: {out.before} -> {now}")
        if out.link is not None and (not os.path.islink(out.path)
                                     or os.readlink(out.path) != out.link):
            problems.append("the link changed")
    if out.kind == "dangling" and os.path.lexists(os.path.join(area, "nowhere" + out.suffix)):
        problems.append("a dangling link's target was created")
    if out.kind == "link":
        with open(os.path.join(area, "target" + out.suffix)) as fh:
            if fh.read() != "the link's target\n":
                problems.append("the file behind a link changed")
    if out.previous is not None:
        with open(out.path, "rb") as fh:
            now = fh.read()
        if code == 0 and force:
            mode = stat.S_IMODE(os.lstat(out.path).st_mode)
            if mode != out.mode:
                problems.append(f"a replaced {out.mode:04o} file became {mode:04o}")
            check_result(now, out.suffix, problems)
        elif now != out.previous:
            problems.append("an existing result changed (status %s, --force %s)" % (code, force))
    elif code == 0 and out.path not in (None, "-") and not out.special():
        if not os.path.isfile(out.path) or os.path.islink(out.path):
            problems.append("status 0 and no result file")
        else:
            mode = stat.S_IMODE(os.stat(out.path).st_mode)
            if mode != 0o666 & ~umask:
                problems.append(f"a new result has mode {mode:04o} under umask {umask:03o}")
            with open(out.path, "rb") as fh:
                check_result(fh.read(), out.suffix, problems)
    elif code == 0 and out.path in (None, "-"):
        check_result(text, ".csv", problems)
    elif out.path not in (None, "-") and out.previous is None and not out.special() \
            and os.path.lexists(out.path):
        problems.append(f"status {code} and a result file {out.path}")
    return cmd, umask, code, err, problems


def check_result(data, suffix, problems):
    if suffix == ".h5":
        if not data.startswith(HDF5_SIGNATURE):
            problems.append("the HDF5 result does not start with HDF5's signature")
    elif not (data.startswith(b"f,") or data.startswith(b"stretch,t,f,")) or \
            not data.endswith(b"\n"):
        problems.append("the CSV result is not whole")


def namespace_flags():
    if shutil.which("unshare") is None:
        return None, "unshare is not installed"
    flags = ["-m"] if os.geteuid() == 0 else ["-r", "-m"]
    probe = subprocess.run(["unshare"] + flags + ["true"], capture_output=True)
    if probe.returncode != 0:
        return None, "unshare %s: %s" % (" ".join(flags),
                                         probe.stderr.decode(errors="replace").strip())
    return flags, ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--calls", type=int, default=int(os.environ.get("KOVREL_FUZZ_CALLS", 300)))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("KOVREL_FUZZ_SEED", 1)))
    ap.add_argument("--only", type=int, default=None)
    ap.add_argument("--root", default=None)  # inside the mount namespace
    a = ap.parse_args()
    binary = os.path.abspath(a.binary)

    if a.root is None:
        root = tempfile.mkdtemp(prefix="kovrel-cli-random-")
        try:
            flags, why = namespace_flags()
            if flags is None:
                print(f"cli_random: no full-disk outputs here ({why})")
                return run(a, binary, root, None)
            # The same driver in a mount namespace of its own, where a small
            # tmpfs can be mounted and goes away with it.
            cmd = ["unshare"] + flags + [sys.executable, os.path.abspath(__file__), binary,
                                         "--calls", str(a.calls), "--seed", str(a.seed),
                                         "--root", root]
            if a.only is not None:
                cmd += ["--only", str(a.only)]
            return subprocess.run(cmd).returncode
        finally:
            shutil.rmtree(root, ignore_errors=True)
    root = a.root
    full = os.path.join(root, "full")
    os.mkdir(full)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", full],
                             capture_output=True)
    if mounted.returncode != 0:
        print("cli_random: no full-disk outputs here (mount: %s)"
              % mounted.stderr.decode(errors="replace").strip())
        os.rmdir(full)
        full = None
    return run(a, binary, root, full)


def run(a, binary, root, full):
    files = make_files(root)
    area = os.path.join(root, "area")
    os.mkdir(area)
    # An HDF5 input: a result of the program itself (its columns are
    # datasets), so no HDF5 writer is needed here.
    h5_input = os.path.join(root, "input.h5")
    proc = subprocess.run([binary, files["f32x2"], "--format", "float32", "--fs", "10",
                           "--jdes", "400", "--quiet", "--out", h5_input], capture_output=True)
    if proc.returncode != 0:
        print("cli_random: the HDF5 input could not be made:", proc.stderr.decode())
        return 1
    refused = make_refused_inputs(root, h5_input)
    plans = make_plans(binary, files, root)
    try:
        probe = os.path.join(root, "probe-device")
        os.mknod(probe, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.unlink(probe)
        can_device = True
    except OSError:
        can_device = False
    calls = [a.only] if a.only is not None else range(a.calls)
    failed = 0
    statuses = {}
    for k in calls:
        cmd, umask, code, err, problems = one_call(k, a.seed, binary, files, root, area, full,
                                                   h5_input, refused, can_device, plans)
        statuses[code] = statuses.get(code, 0) + 1
        if problems:
            failed += 1
            print(f"FAIL call {k} (replay: cli_random.py BIN --seed {a.seed} --only {k}), "
                  f"umask {umask:03o}:")
            print("  " + " ".join(cmd))
            for p in problems:
                print("  - " + p)
            print("  stderr: " + err.strip().replace("\n", "\n          "))
    print("cli_random: %d calls, seed %d, exit statuses %s%s%s: %s"
          % (len(calls), a.seed, dict(sorted(statuses.items(), key=lambda kv: str(kv[0]))),
             "" if full else ", no full disk", "" if can_device else ", no device node",
             f"{failed} FAILED" if failed else "all sound"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
