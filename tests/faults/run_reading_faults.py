"""Runs the modes that read WAV files with one system call failing at a time
(first, second, third, middle, last but one and last of each call a clean run
makes; EIO, ENOSPC, EINTR and short counts) and checks what each run leaves:

- --unwrap, to a file and into a pipe, from a file and from a pipe, stored and
  converted: exit 0 with exactly the samples, or exit 1 with a message and no
  output file; the input unchanged;
- --repair in place: exit 0 with the file mended exactly, or exit 1 with the
  file byte for byte as it was;
- --repair to a copy: exit 0 with the exact copy, or exit 1 and no copy; the
  input unchanged;
- --repair of a file past 4 GiB with no room for ds64 (a block inserted in
  front) and --unwrap --in-place (an aligned header taken out): exit 0 and the
  file as it should become, or exit 1 and the file as it was, or, where the
  failure came after the header was out, a message that says exactly what the
  file holds;
- interruptions and short counts end in an exact success; nothing else is
  ever left in the folder.

The in-place cases need a file system that inserts and collapses blocks
(ext4, XFS) under the temporary folder; elsewhere they are left out with a
line that says so. WAVWRAP names a dynamically linked build, FAULT_SHIM the
shim (shim.cpp).
"""

import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from common import SKIP, aligned_header, samples, wav_header  # noqa: E402
from run_faults import FAULTS as COPY_FAULTS  # noqa: E402
from run_faults import SHIM, WAVWRAP, shim_env, until_fired  # noqa: E402

WANTED = ["EIO", "ENOSPC", "EINTR", "short"]
# The calls that only the in-place paths make, and what they can fail with.
IN_PLACE_FAULTS = {"fallocate": ["EIO", "ENOSPC", "EINTR"], "flock": ["EIO", "EINTR"],
                   "lease": ["EIO", "EINTR"]}
MUST_SUCCEED = ("EINTR", "short")
FAST = ("copy_file_range", "sendfile", "splice", "pipe2")
GIB = 1 << 30


def swapped16(data):
    return b"".join(data[i:i + 2][::-1] for i in range(0, len(data), 2))


class Case:
    """One way of running the tool: the files it starts from and what success leaves."""

    def __init__(self, name, args, files, expected, stdin=None, to_pipe=False, changes=None):
        self.name, self.args, self.files, self.expected = name, args, files, expected
        self.stdin, self.to_pipe = stdin, to_pipe
        # The file the run changes where it lies, and what it may hold after a failure
        # besides its old bytes (a list of (bytes, message prefix)).
        self.changes = changes


def head_and_tail(path, length=64 * 1024):
    """What identifies a sparse file's content here: its size, first and last bytes."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(length)
        f.seek(max(0, size - 16))
        return size, head, f.read()


class Bench:
    def __init__(self, folder):
        self.dir = folder
        self.data = samples(2 * 150001)

    def lay_out(self, case):
        for name in os.listdir(self.dir):
            if name not in ("counts", "fired"):
                os.unlink(os.path.join(self.dir, name))
        for name, make in case.files.items():
            make(os.path.join(self.dir, name))

    def run(self, case, fault=None, counts=None, fired=None):
        self.lay_out(case)
        before = {name: self.snapshot(name) for name in case.files}
        result = subprocess.run([WAVWRAP, *case.args], cwd=self.dir,
                                env=shim_env(fault, counts, fired),
                                input=case.stdin, stdin=None if case.stdin else subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        return result, before

    def snapshot(self, name):
        path = os.path.join(self.dir, name)
        return head_and_tail(path) if os.path.exists(path) else None

    def judge(self, case, fault, result, before):
        call = fault.split(":")[0] if fault else None
        kind = fault.split(":")[1] if fault else None
        messages = result.stderr if case.to_pipe else result.stdout + result.stderr
        left = set(os.listdir(self.dir)) - {"counts"}
        for name in case.files:
            if name != case.changes and self.snapshot(name) != before[name]:
                return "an input changed", True
        expected_files = set(case.files) | set(case.expected) - {"after failure", "-"}
        if left - expected_files:
            return "files left: " + ", ".join(sorted(left - expected_files)), True
        outputs = {name: want for name, want in case.expected.items() if name != "after failure"}
        exact = all(self.snapshot(name) == want for name, want in outputs.items()
                    if not case.to_pipe)
        if case.to_pipe:
            exact = result.stdout == case.expected["-"]
        if result.returncode == 0:
            if not exact:
                return "success with a wrong output", True
            return "ok", False
        if result.returncode != 1:
            return f"exit status {result.returncode}", True
        if kind in MUST_SUCCEED or call in FAST:
            return "failure where a retry or fallback was due", True
        if not messages.startswith(b"Can't"):
            return "failure without a message", True
        if case.changes:
            now = self.snapshot(case.changes)
            if now == before[case.changes]:
                return "failed, file as it was", False
            for allowed, prefix in case.expected.get("after failure", []):
                if now == allowed and messages.startswith(prefix):
                    return "failed, file's state said", False
            return "failed, file changed", True
        for name in outputs:
            if name not in case.files and not case.to_pipe and os.path.exists(
                    os.path.join(self.dir, name)):
                return "failure left an output", True
        return "failed, no output", False


def writer(data):
    def make(path):
        with open(path, "wb") as f:
            f.write(data)
    return make


def sparse_writer(head, size, tail):
    def make(path):
        with open(path, "wb") as f:
            f.write(head)
            f.truncate(size)
            f.seek(size - len(tail))
            f.write(tail)
    return make


def snapshot_of(make, folder, name="expected"):
    path = os.path.join(folder, name)
    make(path)
    shot = head_and_tail(path)
    os.unlink(path)
    return shot


def cases(folder, inserts):
    data = samples(2 * 150001)
    wav = wav_header(8000, len(data), "s16le") + data
    unfinished = wav[:4] + b"\0\0\0\0" + wav[8:40] + b"\0\0\0\0" + data
    made = []
    expect = lambda content: snapshot_of(writer(content), folder)  # noqa: E731
    made.append(Case("unwrap, file to file", ["--unwrap", "in.wav", "out.raw"],
                     {"in.wav": writer(wav)}, {"out.raw": expect(data)}))
    made.append(Case("unwrap -f s16be, file to file", ["--unwrap", "-f", "s16be", "in.wav",
                                                       "out.raw"],
                     {"in.wav": writer(wav)}, {"out.raw": expect(swapped16(data))}))
    made.append(Case("unwrap, pipe to file", ["--unwrap", "-", "out.raw"], {},
                     {"out.raw": expect(data)}, stdin=wav))
    made.append(Case("unwrap, file to pipe", ["--unwrap", "in.wav", "-"],
                     {"in.wav": writer(wav)}, {"-": data}, to_pipe=True))
    made.append(Case("repair in place", ["--repair", "rec.wav"], {"rec.wav": writer(unfinished)},
                     {"rec.wav": expect(wav)}, changes="rec.wav"))
    made.append(Case("repair to a copy", ["--repair", "rec.wav", "-o", "fixed.wav"],
                     {"rec.wav": writer(unfinished)}, {"fixed.wav": expect(wav)}))
    if not inserts:
        return made
    block = os.statvfs(folder).f_bsize
    # Past 4 GiB, sizes wrapped, no JUNK: a block goes in front for the RF64 header.
    length = 4 * GIB + 2
    wrapped = wav_header(8000, length & 0xFFFFFFFF, "s16le")
    front = (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"ds64"
             + struct.pack("<IQQQI", 28, block + 36 + length, length, length // 2, 0)
             + b"JUNK" + struct.pack("<I", block - 44))
    front += bytes(block - len(front))
    mended = front + wrapped[:40] + struct.pack("<I", 0xFFFFFFFF)
    mended_file = snapshot_of(sparse_writer(mended + b"first", block + 44 + length, b"last"),
                              folder)
    made.append(Case("repair past 4 GiB, a block inserted", ["--repair", "big.wav"],
                     {"big.wav": sparse_writer(wrapped + b"first", 44 + length, b"last")},
                     {"big.wav": mended_file,
                      "after failure": [(mended_file, b"Can't flush the file: ")]},
                     changes="big.wav"))
    # An aligned header taken out, and a LIST chunk after the samples cut off.
    aligned = aligned_header(8000, len(data), "s16le", aligned_to=block) + data + \
        b"LIST" + struct.pack("<I", 4) + b"INFO"
    made.append(Case("unwrap in place", ["--unwrap", "--in-place", "a.wav"],
                     {"a.wav": writer(aligned)},
                     {"a.wav": expect(data),
                      # After the header is out: what failed, and that the file is changed.
                      "after failure": [(expect(data + aligned[-12:]),
                                         b"Can't cut what followed the samples: "),
                                        (expect(data), b"Can't check the file after the change: "),
                                        (expect(data), b"Can't flush the file: ")]},
                     changes="a.wav"))
    return made


def can_change_ranges(folder):
    probe = os.path.join(folder, "probe")
    with open(probe, "wb") as f:
        f.write(bytes(3 * 65536))
    try:
        fd = os.open(probe, os.O_RDWR)
        try:
            os.posix_fallocate(fd, 0, 1)  # any file system
            import ctypes
            libc = ctypes.CDLL(None, use_errno=True)
            insert = 0x20  # FALLOC_FL_INSERT_RANGE
            block = os.statvfs(folder).f_bsize
            return libc.fallocate(fd, insert, ctypes.c_long(0), ctypes.c_long(block)) == 0
        finally:
            os.close(fd)
    finally:
        os.unlink(probe)


def main():
    if not (WAVWRAP and SHIM and os.path.exists(SHIM)):
        print("skipped: WAVWRAP and FAULT_SHIM must name the dynamic build and the shim")
        return SKIP
    runs = breaks = 0
    seen = {}
    with tempfile.TemporaryDirectory(prefix="wavwrap-faults-") as folder:
        # The portable and Windows builds refuse to change ranges wherever they run: the
        # in-place cases are not theirs. The Linux build leaves them out only where the
        # folder's file system cannot, and then the run reports itself skipped.
        linux = os.environ.get("WAVWRAP_SYSTEM", "linux") == "linux"
        inserts = linux and can_change_ranges(folder)
        left_out = linux and not inserts
        if left_out:
            print(f"{folder} can't insert blocks: the in-place cases are left out")
        bench = Bench(folder)
        counts_file = os.path.join(folder, "counts")
        for case in cases(folder, inserts):
            result, before = bench.run(case, counts=counts_file)
            outcome, broken = bench.judge(case, None, result, before)
            if outcome != "ok":
                print(f"{case.name}: the clean run fails: {outcome}: {result.returncode} "
                      f"{(result.stdout + result.stderr)[:300]!r}")
                return 1
            with open(counts_file) as f:
                counts = {name: int(n) for name, n in (line.split() for line in f)}
            os.unlink(counts_file)
            for call, count in counts.items():
                faults = COPY_FAULTS.get(call) or IN_PLACE_FAULTS.get(call, [])
                for fault in (f for f in WANTED if f in faults):
                    wanted = {1, 2, 3, count // 2, count - 1, count}
                    for nth in sorted(n for n in wanted if 1 <= n <= count):
                        (result, before), injected, _ = until_fired(
                            lambda setting, counts, fired: bench.run(
                                case, fault=setting, counts=counts, fired=fired),
                            call, fault, nth, folder)
                        if injected is None:
                            outcome, broken = "the fault never fired", True
                        else:
                            outcome, broken = bench.judge(case, injected, result, before)
                        runs += 1
                        seen[outcome] = seen.get(outcome, 0) + 1
                        if broken:
                            breaks += 1
                            print(f"BROKEN {case.name}: {injected} of {count}: {outcome}; status "
                                  f"{result.returncode}, {(result.stdout + result.stderr)[:300]!r}")
            print(f"{case.name}: done, {sum(counts.values())} calls in a clean run", flush=True)
    print(f"{runs} runs: " + ", ".join(f"{o} x{n}" for o, n in sorted(seen.items())) +
          f"; {breaks} broken promises")
    if breaks:
        return 1
    if left_out:
        print("skipped: the in-place cases (set TMPDIR to a folder on ext4 or XFS)")
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
