#!/usr/bin/python3
"""kovrel-lpsd's result files: what --out may name, the permissions a
result gets, and writing on a full disk.

  test_cli_outputs.py BIN special    links, directories, devices, FIFOs and
                                     sockets refused and left as they were;
                                     modes, owner and group of results
  test_cli_outputs.py BIN full-disk  a full tmpfs (in a mount namespace of
                                     its own): exit 1, the previous result
                                     intact bit for bit, no temporary file

Exit status 77 (a skip) when the full-disk part finds no way to mount a
tmpfs. Needs no NumPy: Debian's /usr/bin/python3 runs it as it is.
"""
import glob
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile

SKIP = 77
# Generous: a refused output must come back at once, a hang is a failure.
TIMEOUT = 120
HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"


def make_record(path, n=6000):
    # A deterministic float32 record (no NumPy needed).
    x, values = 12345, []
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2**31
        values.append(x / 2**31 - 0.5)
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % n, *values))


class Runner:
    def __init__(self, binary, record):
        self.binary = binary
        self.source = [record, "--format", "float32", "--fs", "10", "--quiet"]

    def run(self, *args, umask=None, source=None):
        cmd = [self.binary] + (self.source if source is None else source) + list(args)
        proc = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        return proc.returncode, proc.stderr.decode(errors="replace")


def status_of(path):
    st = os.lstat(path)
    return (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_ino, st.st_rdev,
            st.st_size, st.st_mtime_ns, st.st_uid, st.st_gid)


def leftovers(root):
    return [p for p in glob.glob(os.path.join(root, "**", "*.part-*"), recursive=True)]


# Every failed check is reported, not only the first: one run shows the
# whole picture of a broken program.
failures = []


def check(cond, text):
    if not cond:
        print("FAIL:", text)
        failures.append(text)
    return cond


def expect_refused(r, out, kind, force, *, source=None):
    args = ["--out", out] + (["--force"] if force else [])
    code, err = r.run(*args, source=source)
    check(code == 1, f"--out {out} ({kind}){' --force' if force else ''}: exit {code}, "
                     f"expected 1: {err}")
    check(err.startswith("### ") and out in err and kind in err,
          f"--out {out}: the message should name it and say '{kind}': {err!r}")


# ---- special outputs ----

def special(binary):
    root = tempfile.mkdtemp(prefix="kovrel-cli-out-")
    try:
        return special_in(binary, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def special_in(binary, root):
    record = os.path.join(root, "rec.f32")
    make_record(record)
    r = Runner(binary, record)
    kept = os.path.join(root, "kept.csv")
    with open(kept, "w") as f:
        f.write("keep me\n")
    os.chmod(kept, 0o640)
    subdir = os.path.join(root, "dir")
    os.mkdir(subdir)

    # name, how it is made (None: cannot be made here), the word of the message
    def make_link(target):
        return lambda p: os.symlink(target, p)

    def make_socket(p):
        s = socket.socket(socket.AF_UNIX)
        s.bind(p)
        sockets.append(s)

    def make_device(p):
        # /dev/null's numbers, but a node of our own: the system's is
        # never touched, even when the program is wrong.
        os.mknod(p, 0o666 | stat.S_IFCHR, os.makedev(1, 3))

    sockets = []
    table = [
        ("link-to-file.csv", make_link(kept), "symbolic link"),
        ("link-to-file.h5", make_link(kept), "symbolic link"),
        ("dangling.csv", make_link(os.path.join(root, "nowhere.csv")), "symbolic link"),
        ("dangling.h5", make_link(os.path.join(root, "nowhere.h5")), "symbolic link"),
        ("link-to-dir", make_link(subdir), "symbolic link"),
        ("dir.csv", os.mkdir, "directory"),
        ("fifo.csv", os.mkfifo, "FIFO"),
        ("fifo.h5", os.mkfifo, "FIFO"),
        ("socket.csv", make_socket, "socket"),
        ("null.csv", make_device, "character device"),
    ]
    kept_status = status_of(kept)
    for name, make, kind in table:
        path = os.path.join(root, name)
        try:
            make(path)
        except PermissionError as e:
            print(f"  {name}: not made here ({e}); its row is skipped")
            continue
        before = status_of(path)
        link = os.readlink(path) if os.path.islink(path) else None
        for force in (False, True):
            expect_refused(r, path, kind, force)
            check(status_of(path) == before, f"{name} changed: {before} -> {status_of(path)}")
            if link is not None:
                check(os.path.islink(path) and os.readlink(path) == link,
                      f"{name} is no longer the same link")
            check(status_of(kept) == kept_status and open(kept).read() == "keep me\n",
                  "the file behind a link changed")
            check(not leftovers(root), f"{name}: temporary files left: {leftovers(root)}")
        if not failures:
            print(f"  --out {name}: refused ({kind}), left as it was")
    check(not os.path.exists(os.path.join(root, "nowhere.csv")),
          "a dangling link's target was created")
    check(os.listdir(subdir) == [], "a file appeared in the directory a link points to")
    # Refused before the run, not after hours of it: with an input that
    # would fail at once the output is what is reported.
    missing = [os.path.join(root, "none.f32"), "--format", "float32", "--fs", "10"]
    # ".part-" and 6 random characters follow the result's name.
    longest = os.pathconf(root, "PC_NAME_MAX") - len(".part-") - 6
    for out, word in ((os.path.join(root, "fifo.csv"), "FIFO"),
                      (os.path.join(root, "dangling.h5"), "symbolic link"),
                      (os.path.join(root, "x" * (longest - 3) + ".csv"), "name is longer"),
                      (os.path.join(root, "no", "dir.csv"), "cannot create a file beside")):
        for force in (False, True):
            expect_refused(r, out, word, force, source=missing)
    # A name just short enough for its temporary name is written.
    code, err = r.run("--out", os.path.join(root, "x" * (longest - 4) + ".csv"))
    check(code == 0, f"a name of {longest} characters: exit {code}: {err}")
    for s in sockets:
        s.close()

    # Permissions: a new result gets the umask's; a replaced one keeps its own.
    for umask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664), (0o000, 0o666)):
        for suffix in ("csv", "h5"):
            out = os.path.join(root, f"new-{umask:03o}.{suffix}")
            code, err = r.run("--out", out, umask=umask)
            check(code == 0, f"umask {umask:03o}: exit {code}: {err}")
            got = stat.S_IMODE(os.stat(out).st_mode)
            check(got == mode, f"umask {umask:03o}: {out} has mode {got:04o}, not {mode:04o}")
    for suffix in ("csv", "h5"):
        for umask, old_mode in ((0o022, 0o640), (0o077, 0o604), (0o022, 0o444)):
            out = os.path.join(root, f"old.{suffix}")
            with open(out, "w") as f:
                f.write("previous result\n")
            os.chmod(out, old_mode)
            ino = os.stat(out).st_ino
            code, err = r.run("--out", out, "--force", umask=umask)
            check(code == 0, f"--force over a {old_mode:04o} file: exit {code}: {err}")
            st = os.stat(out)
            check(stat.S_IMODE(st.st_mode) == old_mode,
                  f"a replaced {old_mode:04o} file became {stat.S_IMODE(st.st_mode):04o}")
            with open(out, "rb") as f:
                head = f.read(8)
            check(head == (HDF5_SIGNATURE if suffix == "h5" else b"f,Pxx_1,"),
                  f"{out} does not hold the result: {head!r}")
            check(st.st_ino != ino, "the result should be a new file renamed in place")
            os.unlink(out)
    print("  modes: new results as the umask says, replaced ones keep theirs")
    if os.geteuid() == 0:
        out = os.path.join(root, "owned.csv")
        with open(out, "w") as f:
            f.write("someone else's\n")
        os.chown(out, 65534, 65534)
        code, err = r.run("--out", out, "--force")
        check(code == 0, f"--force over another user's file: exit {code}: {err}")
        st = os.stat(out)
        check((st.st_uid, st.st_gid) == (65534, 65534),
              f"the replaced file's owner and group went: {st.st_uid}:{st.st_gid}")
        print("  a replaced result keeps its owner and group (run as root)")
    else:
        print("  owner and group kept: needs root, skipped")
    check(not leftovers(root), f"temporary files left: {leftovers(root)}")
    return 0


# ---- a full disk ----

def full_disk(binary):
    if os.environ.get("KOVREL_CLI_IN_NAMESPACE") != "1":
        # A mount namespace of our own, as root or (where allowed) as a
        # user in a user namespace; the tmpfs goes with it.
        flags = ["-m"] if os.geteuid() == 0 else ["-r", "-m"]
        if shutil.which("unshare") is None:
            print("SKIP: no mount namespace for a small tmpfs (unshare is not installed)")
            return SKIP
        probe = subprocess.run(["unshare"] + flags + ["true"], capture_output=True)
        if probe.returncode != 0:
            print("SKIP: no mount namespace for a small tmpfs (unshare %s: %s)"
                  % (" ".join(flags), probe.stderr.decode(errors="replace").strip()))
            return SKIP
        root = tempfile.mkdtemp(prefix="kovrel-cli-full-")
        try:
            env = dict(os.environ, KOVREL_CLI_IN_NAMESPACE="1")
            return subprocess.run(["unshare"] + flags + [sys.executable, __file__, binary,
                                  "full-disk", root], env=env).returncode
        finally:
            shutil.rmtree(root, ignore_errors=True)
    root = sys.argv[3]
    full = os.path.join(root, "full")
    os.mkdir(full)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", full],
                             capture_output=True)
    if mounted.returncode != 0:
        print("SKIP: cannot mount a tmpfs: " + mounted.stderr.decode(errors="replace").strip())
        return SKIP
    record = os.path.join(root, "rec.f32")
    make_record(record, 40000)
    r = Runner(binary, record)
    filler = os.path.join(full, "filler")
    # Room left on the disk: none, a page, a few pages, more than an HDF5
    # superblock and some datasets need. The new result (2000 frequencies)
    # needs more than any of them.
    for room in (0, 4096, 12288, 40960):
        failed = len(failures)
        for suffix in ("csv", "h5"):
            out = os.path.join(full, "r." + suffix)
            for p in glob.glob(os.path.join(full, "*")):
                os.unlink(p)
            code, err = r.run("--jdes", "30", "--out", out)
            if not check(code == 0, f"the previous result: exit {code}: {err}"):
                return 1
            with open(out, "rb") as f:
                previous = f.read()
            fill(filler, room)
            code, err = r.run("--jdes", "2000", "--out", out, "--force")
            check(code == 1, f"room {room}, {suffix}: exit {code} (expected 1): {err}")
            check(err.startswith("### writing ") and "No space left on device" in err,
                  f"room {room}, {suffix}: the message: {err!r}")
            with open(out, "rb") as f:
                check(f.read() == previous, f"room {room}, {suffix}: the previous result changed")
            fresh = os.path.join(full, "fresh." + suffix)
            code, err = r.run("--jdes", "2000", "--out", fresh)
            check(code == 1 and "No space left on device" in err,
                  f"room {room}, a new {suffix}: exit {code}: {err}")
            check(not os.path.exists(fresh), f"room {room}: a half-written {fresh}")
            check(not leftovers(full), f"room {room}, {suffix}: left {leftovers(full)}")
            # With the room back the same command succeeds: it was the disk.
            os.unlink(filler)
            code, err = r.run("--jdes", "2000", "--out", out, "--force")
            check(code == 0, f"room {room}, {suffix}, disk freed: exit {code}: {err}")
        if len(failures) == failed:
            print(f"  {room} bytes free: CSV and HDF5 fail with status 1, the previous result "
                  "intact, nothing left behind")
    return 0


def fill(path, room):
    # The tmpfs to the last page, then `room` bytes given back.
    block = b"\0" * 4096
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError:
            pass
        if room:
            f.truncate(max(0, f.seek(0, os.SEEK_END) - room))


def main():
    binary, part = sys.argv[1], sys.argv[2]
    status = special(binary) if part == "special" else full_disk(binary)
    if failures:
        status = 1
    if status == 0 and os.environ.get("KOVREL_CLI_IN_NAMESPACE") != "1":
        print(f"test_cli_outputs {part}: passed")
    return status


if __name__ == "__main__":
    sys.exit(main())
