"""Runs wavwrap with one system call failing at a time, on every copy path,
and checks the tool's promise after each run:

- exit 0 only with a byte-exact output, and nothing printed;
- otherwise exit 1, a message that names the side that failed, no regular
  output file left behind, or the old output byte for byte as it was;
- but a recording (a stream into a file), which cannot be read again, keeps
  every whole frame that reached the file, its header mended, and the
  message says how much; or, where the mending itself failed, says that the
  audio is left with its header unmended;
- nothing else left in the folder, ever;
- the input unchanged, always;
- interruptions (EINTR, EAGAIN), short counts and any failure of a kernel fast
  path (which hands over to the plain loop) end in a byte-exact success.

Usage: run_faults.py small|rf64 [--doc FILE]
The failures come from an LD_PRELOAD shim (tests/faults/shim.cpp) set by the
environment: WAVWRAP names a dynamically linked build, FAULT_SHIM the shim.
"""

import argparse
import collections
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from common import (FORMATS, SKIP, chunks, info_chunk, samples, wav_form, wav_header,  # noqa: E402
                    without_chunk)

WAVWRAP = os.environ.get("WAVWRAP", "")
SHIM = os.environ.get("FAULT_SHIM", "")
RIFF_LIMIT = 0xFFFFFFFF - 36
# The kernel's paths, the pipe of the tool's own that one of them goes through, and the
# thread a long conversion reads on: any failure hands over to the next path.
FAST = ("copy_file_range", "sendfile", "splice", "pipe2", "pthread_create")
MUST_SUCCEED = ("EINTR", "EAGAIN", "short")

FAULTS = {
    "read": ["EIO", "EINTR", "EAGAIN", "short", "zero"],
    "write": ["EIO", "ENOSPC", "EINTR", "EAGAIN", "short", "zero"],
    "pread": ["EIO", "EINTR", "short", "zero"],
    "pwrite": ["EIO", "ENOSPC", "EINTR", "short", "zero"],
    "copy_file_range": ["EIO", "ENOSPC", "EINTR", "EXDEV", "EINVAL", "ENOSYS", "EOPNOTSUPP",
                        "short", "zero"],
    "sendfile": ["EIO", "ENOSPC", "EINTR", "EAGAIN", "EINVAL", "ENOSYS", "short", "zero"],
    "splice": ["EIO", "ENOSPC", "EINTR", "EAGAIN", "EINVAL", "ENOSYS", "short", "zero"],
    "lseek": ["EIO"],
    "ftruncate": ["EIO", "EINTR"],
    "fstat": ["EIO"],
    "close": ["EIO", "EINTR"],
    "open_tmpfile": ["EOPNOTSUPP", "EACCES", "EIO"],
    "linkat": ["EIO", "ENOSPC", "EEXIST"],
    "renameat2": ["EIO", "EINVAL", "EEXIST"],
    "unlinkat": ["EIO"],
    "fsync": ["EIO"],
    "pipe2": ["EMFILE"],
    "pthread_create": ["EAGAIN"],
}
# The side a failure of each call must be reported on; None: either.
SIDE = {"read": "Can't read input", "write": "Can't write output", "pread": "Can't write output",
        "pwrite": "Can't write output", "ftruncate": "Can't write output",
        "close": "Can't write output", "linkat": "Can't write output",
        "renameat2": "Can't write output", "fsync": "Can't write output"}
OLD = b"the old output, which a failed run must keep"
# A SigMF recording of the same samples: u8 I/Q at 8000 Hz, its description carried as a tag.
SIGMF_META = (b'{"global": {"core:datatype": "cu8", "core:sample_rate": 8000, '
              b'"core:description": "Faults"}, "captures": [], "annotations": []}')
SIGMF_FILES = {"rec.sigmf-data", "rec.sigmf-meta"}


def chunk(cid, body):
    return cid.encode() + struct.pack("<I", len(body)) + body + b"\0" * (len(body) & 1)
TAG = "title=Faults"


def shim_env(fault=None, counts=None, fired=None):
    """The environment that preloads the shim, with a fault to inject, a file to count in
    and one that records the faults that fired."""
    env = dict(os.environ, LD_PRELOAD=SHIM)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    if fault:
        env["WAVWRAP_FAULT"] = fault
    if counts:
        env["WAVWRAP_FAULT_COUNTS"] = counts
    if fired:
        env["WAVWRAP_FAULT_FIRED"] = fired
    return env


def same_bytes(path, offset, reference, n):
    """Whether `path` holds the first n bytes of `reference` from `offset` on; in blocks of
    16 MiB, twice as fast as cmp on gigabytes."""
    block = 16 << 20
    with open(path, "rb") as f, open(reference, "rb") as r:
        f.seek(offset)
        while n > 0:
            want = min(block, n)
            got = f.read(want)
            if len(got) != want or got != r.read(want):
                return False
            n -= want
    return True


def read_counts(counts_file):
    """The calls a run made, and the file removed; none where the run ended before its exit."""
    if not os.path.exists(counts_file):
        return {}
    with open(counts_file) as f:
        counts = {name: int(n) for name, n in (line.split() for line in f)}
    os.unlink(counts_file)
    return counts


def fired(fired_file):
    """The faults the shim injected in a run, and the record removed."""
    if not os.path.exists(fired_file):
        return []
    with open(fired_file) as f:
        lines = f.read().split()
    os.unlink(fired_file)
    return lines


class Path:
    def __init__(self, name, source, sink, plain=False, rf64=False, fmt="u8", channels=1,
                 old=False, sync=False, tags=False, sigmf=False, iq=False, fs_type=None,
                 big=False):
        self.name, self.source, self.sink, self.plain, self.rf64 = name, source, sink, plain, rf64
        # The file system the output seems to be on (fstatfs's magic number, through the
        # shim), which chooses the copy's first path; None: the one it is on.
        self.fs_type = fs_type
        self.tags = tags  # with a LIST/INFO chunk in the header
        self.sigmf = sigmf  # from rec.sigmf-meta: its metadata read, then its data copied
        self.iq = iq  # one I/Q pair (-f cs16le for s16le stereo): tags after the samples
        self.old, self.sync = old, sync
        # From big.raw, long enough that a conversion reads on a second thread.
        self.big = big
        self.fmt, self.channels = fmt, channels
        self.frame = FORMATS[fmt][0] * channels


# Which path a file takes to a file depends on the file system: a pipe of the tool's own first
# on ext4 and tmpfs (where the suites run), copy_file_range first on one the table does not
# know, as on XFS and Btrfs where the bytes keep their place within a page.
UNKNOWN_FS = "12345678"
BIG_LENGTH = 9 * 2**20 + 4000  # whole s16be stereo frames
SMALL = [Path("file to file", "file", "file"),
         Path("file to file, copy_file_range first", "file", "file", fs_type=UNKNOWN_FS),
         Path("file over an old output, --fsync", "file", "file", old=True, sync=True), Path("file to pipe", "file", "pipe"),
         Path("pipe to file", "pipe", "file"), Path("pipe to pipe", "pipe", "pipe"),
         Path("plain loop, file to file", "file", "file", plain=True),
         Path("plain loop, pipe to file", "pipe", "file", plain=True),
         Path("plain loop, pipe to pipe", "pipe", "pipe", plain=True),
         # A converted format (the plain loop with a transform) and a stored one whose
         # header has the extensible fmt chunk and a fact chunk.
         Path("s24be stereo, file to file", "file", "file", fmt="s24be", channels=2),
         Path("s24be stereo, pipe to file", "pipe", "file", fmt="s24be", channels=2),
         Path("s16be stereo, pipe to pipe", "pipe", "pipe", fmt="s16be", channels=2),
         Path("s16be stereo, 9 MiB file to file (two threads)", "file", "file", fmt="s16be",
              channels=2, big=True),
         Path("f32le 3 channels, file to file", "file", "file", fmt="f32le", channels=3),
         Path("with tags, file to file", "file", "file", tags=True),
         Path("with tags, pipe to file", "pipe", "file", tags=True),
         Path("SigMF recording, file to file", "file", "file", channels=2, sigmf=True),
         Path("I/Q with tags, pipe to file", "pipe", "file", fmt="s16le", channels=2, tags=True,
              iq=True)]
RF64 = [Path("RF64, file to file", "file", "file", rf64=True),
        Path("RF64, pipe to file (data moved)", "pipe", "file", rf64=True)]


class Bench:
    """One folder with the input; runs the tool and judges each run."""

    def __init__(self, folder, rf64):
        self.dir = folder
        self.input = os.path.join(folder, "in.raw")
        self.output = os.path.join(folder, "out.wav")
        self.converted = {}
        if rf64:
            self.length = RIFF_LIMIT + 1001
            with open(self.input, "wb") as f:
                f.write(b"head")
                f.truncate(self.length - 4)
                f.seek(self.length - 4)
                f.write(b"tail")
            self.data = None
        else:
            # An odd length for the default layout; whole frames of every other one.
            self.data = samples(300001)
            self.length = len(self.data)
            with open(self.input, "wb") as f:
                f.write(self.data)
            with open(os.path.join(folder, "frames.raw"), "wb") as f:
                f.write(self.data[:-1])
            with open(os.path.join(folder, "rec.sigmf-data"), "wb") as f:
                f.write(self.data[:-1])
            with open(os.path.join(folder, "rec.sigmf-meta"), "wb") as f:
                f.write(SIGMF_META)
            self.big = (self.data[:-1] * 32)[:BIG_LENGTH]
            with open(os.path.join(folder, "big.raw"), "wb") as f:
                f.write(self.big)
        st = os.stat(self.input)
        self.input_stamp = (st.st_size, st.st_mtime_ns)

    def data_for(self, path):
        if path.big:
            return self.big
        return self.data if path.frame == 1 else self.data[:-1]

    def run(self, path, fault=None, counts=None, fired=None):
        env = shim_env(fault, counts, fired)
        if path.plain:
            env["WAVWRAP_FAULT_NOFAST"] = "1"
        if path.fs_type:
            env["WAVWRAP_FAULT_FSTYPE"] = path.fs_type
        source = "big.raw" if path.big else "in.raw" if path.frame == 1 else "frames.raw"
        args = [WAVWRAP, *(["--fsync"] if path.sync else []), *(["-m", TAG] if path.tags else []),
                *(["-f", "cs16le"] if path.iq else ["-f", path.fmt, "-c", str(path.channels)]),
                source if path.source == "file" else "-",
                "out.wav" if path.sink == "file" else "-", "8000"]
        if path.sigmf:
            args = [WAVWRAP, "rec.sigmf-meta", "out.wav" if path.sink == "file" else "-"]
        if os.path.exists(self.output):
            os.unlink(self.output)
        if path.old:
            with open(self.output, "wb") as f:
                f.write(OLD)
        feeder = None
        stdin, data_in = subprocess.DEVNULL, None
        if path.source == "pipe":
            if self.data is not None:
                stdin, data_in = subprocess.PIPE, self.data_for(path)
            else:
                feeder = subprocess.Popen(["cat", self.input], stdout=subprocess.PIPE)
                stdin = feeder.stdout
        proc = subprocess.Popen(args, cwd=self.dir, env=env, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if feeder:
            feeder.stdout.close()
        out, err = proc.communicate(data_in, timeout=1800 if path.rf64 else 60)
        if feeder:
            feeder.kill()
            feeder.wait()
        return proc.returncode, out, err

    @staticmethod
    def trailer(path):
        """The chunks after the samples: one I/Q pair's tags, into a file."""
        if path.sink != "file":
            return b""
        if path.sigmf:  # the tags, then the recording's metadata as it stood
            return info_chunk(ICMT="Faults") + chunk("sgmf", SIGMF_META)
        return info_chunk(INAM=TAG[6:]) if path.iq and path.tags else b""

    def expected_header(self, path, n):
        streaming = path.source == "pipe" and path.sink == "pipe"
        extra = b""
        if self.trailer(path):
            pass
        elif path.tags:
            extra = info_chunk(INAM=TAG[6:])
        elif path.sigmf:
            extra = info_chunk(ICMT="Faults") + chunk("sgmf", SIGMF_META)
        header = wav_header(8000, None if streaming else n, path.fmt, path.channels, extra=extra)
        riff_size = struct.unpack_from("<I", header, 4)[0] + len(self.trailer(path))
        return header[:4] + struct.pack("<I", riff_size) + header[8:]

    def output_is(self, path, stdout, n):
        """True when the output is the exact conversion of the input's first n bytes."""
        header = self.expected_header(path, n)
        if path.sink == "pipe":
            return stdout == header + self.stored(path, n)
        if not os.path.exists(self.output):
            return False
        if self.data is not None:
            with open(self.output, "rb") as f:
                out = f.read()
            # I/Q (cs16le, a cu8 recording): an auxi chunk that says so follows the samples.
            if path.iq or path.sigmf:
                if [c for c, _, _ in chunks(out)].count("auxi") != 1:
                    return False
                out = without_chunk(out, "auxi")
            return out == header + self.stored(path, n) + self.trailer(path)
        if os.path.getsize(self.output) != len(header) + n:
            return False
        with open(self.output, "rb") as f:
            if f.read(len(header)) != header:
                return False
        return same_bytes(self.output, len(header), self.input, n)

    def stored(self, path, n):
        """The first n bytes of the path's input as the WAV file stores them; converted once
        per input and format."""
        width = FORMATS[path.fmt][0]
        if n % width:
            return wav_form(path.fmt, self.data_for(path)[:n])
        key = (path.big, path.frame == 1, path.fmt)
        if key not in self.converted:
            self.converted[key] = wav_form(path.fmt, self.data_for(path))
        return self.converted[key][:n]

    def judge(self, path, call, fault, result):
        """Returns (outcome, broken): a short name of what happened, and whether it breaks the promise."""
        status, stdout, stderr = result
        st = os.stat(self.input)
        if (st.st_size, st.st_mtime_ns) != self.input_stamp or (
                self.data is not None and open(self.input, "rb").read() != self.data):
            return "input changed", True
        if path.sigmf:
            with open(os.path.join(self.dir, "rec.sigmf-meta"), "rb") as f:
                if f.read() != SIGMF_META:
                    return "metadata changed", True
        length = len(self.data_for(path)) if self.data is not None else self.length
        left = set(os.listdir(self.dir)) - {"in.raw", "frames.raw", "big.raw", "out.wav", "counts",
                                            "fired"} - SIGMF_FILES
        if call == "unlinkat" and status == 0 and len(left) == 1:
            # The replaced file could not be removed: the run says where it is.
            hidden = left.pop()
            with open(os.path.join(self.dir, hidden), "rb") as f:
                kept = f.read() == OLD
            os.unlink(os.path.join(self.dir, hidden))
            warned = stdout.startswith(b"Warning: the replaced output is left as " +
                                       hidden.encode())
            if kept and warned and self.output_is(path, b"", length):
                return "ok, the old file left with a warning", False
            return "the old file left without a warning", True
        if left:
            return "files left in the folder: " + ", ".join(sorted(left)), True
        messages = stderr if path.sink == "pipe" else stdout
        if path.sink != "pipe" and status != 0:
            # Said where the messages go, and named on standard error as well.
            named = [b"wavwrap: " + line for line in stdout.splitlines(keepends=True)]
            if stderr not in named:
                return "failure not named on standard error", True
        must_succeed = fault in MUST_SUCCEED or call in FAST
        if status == 0:
            # A stream that reads zero bytes has ended: a shorter, exact conversion, with a
            # warning if it ended within a frame.
            if call == "read" and fault == "zero" and path.source == "pipe":
                # I/Q into a file: the auxi chunk that says so follows the samples too.
                auxi = 8 + 164 if (path.iq or path.sigmf) and path.sink == "file" else 0
                produced = (len(stdout) if path.sink == "pipe" else os.path.getsize(
                    self.output)) - len(self.expected_header(path, 0)) - len(
                    self.trailer(path)) - auxi
                warning = (b"Warning: input ended within a frame: the last %d bytes are less "
                           b"than one %d-byte frame\n" % (produced % path.frame, path.frame)
                           if produced % path.frame else b"")
                if (0 <= produced < length and messages == warning
                        and self.output_is(path, stdout, produced)):
                    return "exact success, stream ended", False
            if messages:
                return "success with a message", True
            if self.output_is(path, stdout, length):
                return "exact success", False
            return "success with a wrong output", True
        if status != 1:
            return f"exit status {status}", True
        if call == "fsync" and messages.startswith(b"Can't flush the folder of the new output"):
            # --fsync's last step, after the swap: the new file is in place, and the run
            # says it could not make that durable.
            if self.output_is(path, stdout, length):
                return "new output in place, its folder's flush reported", False
            return "folder's flush reported, output wrong", True
        recording = path.source == "pipe" and path.sink == "file"
        if recording and os.path.exists(self.output):
            kept = re.fullmatch(rb"(Can't write output|Can't read input): [^;]*; kept \d+\.\d s "
                                rb"\((\d+) bytes\) of audio in out.wav\n", messages)
            if kept:
                n = int(kept[2])
                if 0 < n <= length and n % path.frame == 0 and self.output_is(path, b"", n):
                    return "recording kept, header mended", False
                return "recording kept, but not the frames it says", True
            if re.fullmatch(rb"Can't (write output|read input): [^;]*; the audio so far is left "
                            rb"in out.wav with its header unmended( \(.*\))?\n", messages):
                return "recording kept, its header unmended", False
            return "recording kept without saying so", True
        if path.sink == "file" and path.old:
            with open(self.output, "rb") as f:
                if f.read() != OLD:
                    return "failure lost the old output", True
        elif path.sink == "file" and os.path.exists(self.output):
            return "failure left an output file", True
        side = SIDE.get(call)
        named = messages.startswith(side.encode()) if side else messages.startswith(b"Can't")
        # A SigMF run reads its metadata first: a failure there names that file.
        if path.sigmf and messages.startswith((b"Can't read rec.sigmf-meta: ",
                                               b"Can't use rec.sigmf-meta: ")):
            named = True
        if not named:
            return "failure without the right message", True
        if must_succeed:
            return "failure where a retry or fallback was due", True
        return "failure reported, no output", False


def until_fired(run, call, fault, nth, folder):
    """Runs run(setting, counts, fired) with the fault at the nth call until the fault fires:
    a run the fault never reached proves nothing. A pipe's calls are not the same number in
    every run; where a run made fewer, the fault goes at the last call it made, and failing
    that at the first, which every run that makes the call reaches. Returns the last run's
    result, the setting that fired (None if none did) and whether the fault had to move."""
    counts_file, fired_file = (os.path.join(folder, name) for name in ("counts", "fired"))
    for attempt in range(6):
        setting = f"{call}:{fault}:{nth}"
        result = run(setting, counts_file, fired_file)
        made = read_counts(counts_file).get(call, 0)
        if fired(fired_file) == [setting]:
            return result, setting, attempt > 0
        nth = 1 if attempt == 4 or made == 0 else min(nth, made)
    return result, None, True


def inject(bench, path, call, fault, nth):
    """One run with the fault at the nth call, judged, and whether the fault had to move."""
    result, setting, moved = until_fired(
        lambda setting, counts, fired_file: bench.run(path, fault=setting, counts=counts,
                                                      fired=fired_file),
        call, fault, nth, bench.dir)
    if setting is None:
        return (result, "the fault never fired", True), moved
    return (result, *bench.judge(path, call, fault, result)), moved


POSITIONS = {"small": "first, second, third, middle, last but one, last",
             "rf64": "first and last, each run taking seconds"}


def positions(count, rf64):
    wanted = {1, count} if rf64 else {1, 2, 3, count // 2, count - 1, count}
    return sorted(p for p in wanted if 1 <= p <= count)


def faults_for(call, rf64):
    if not rf64:
        return FAULTS[call]
    return [f for f in ("EIO", "ENOSPC", "EINTR", "short") if f in FAULTS[call]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["small", "rf64"])
    parser.add_argument("--doc", help="write the results as a Markdown table to this file")
    options = parser.parse_args()
    if not (WAVWRAP and SHIM and os.path.exists(SHIM)):
        print("skipped: WAVWRAP and FAULT_SHIM must name the dynamic build and the shim")
        return SKIP
    rf64 = options.group == "rf64"
    paths = RF64 if rf64 else SMALL
    # The calls that RF64 adds; the rest is the same as on the small paths.
    rf64_calls = {"RF64, file to file": ("write", "copy_file_range", "splice"),
                  "RF64, pipe to file (data moved)": ("pread", "pwrite", "close")}

    table = collections.OrderedDict()
    runs = breaks = moved = 0
    with tempfile.TemporaryDirectory(prefix="wavwrap-faults-") as folder:
        bench = Bench(folder, rf64)
        for path in paths:
            counts_file = os.path.join(folder, "counts")
            clean = bench.run(path, counts=counts_file)
            outcome, broken = bench.judge(path, None, None, clean)
            if broken:
                print(f"{path.name}: the clean run fails: {outcome}: status {clean[0]}, "
                      f"stderr {clean[2][:200]!r}")
                return 1
            counts = read_counts(counts_file)
            for call, count in counts.items():
                if count == 0 or (rf64 and call not in rf64_calls[path.name]):
                    continue
                if path.plain and call in FAST:
                    continue  # the shim already fails every one of them
                for fault in faults_for(call, rf64):
                    for nth in positions(count, rf64):
                        (result, outcome, broken), was_moved = inject(bench, path, call,
                                                                      fault, nth)
                        runs += 1
                        moved += was_moved
                        cell = table.setdefault((call, fault), {}).setdefault(
                            path.name, collections.Counter())
                        cell[outcome] += 1
                        if broken:
                            breaks += 1
                            print(f"BROKEN {path.name}: {call}:{fault}:{nth} of {count}: "
                                  f"{outcome}; status {result[0]}, "
                                  f"stderr {result[2][:200]!r}")
            print(f"{path.name}: done, {sum(counts.values())} calls in a clean run", flush=True)

    faults = len(table)
    summary = (f"{runs} runs, {faults} kinds of fault (call and failure), "
               f"{breaks} broken promises; {moved} runs with the fault moved to an earlier call "
               "than planned, where a pipe's calls were fewer in that run")
    print(summary)
    if options.doc:
        write_doc(options.doc, options.group, paths, table, summary)
    return 1 if breaks else 0


SHORT = {"exact success": "ok", "exact success, stream ended": "ok (ended)",
         "failure reported, no output": "failed safely",
         "recording kept, header mended": "kept (mended)"}


def write_doc(doc, group, paths, table, summary):
    names = [p.name for p in paths]
    lines = [f"# Fault injection: {'RF64 paths' if group == 'rf64' else 'every copy path'}", "",
             f"Written by `tests/faults/run_faults.py {group} --doc FILE`; see reliability.md.",
             "", summary + ".", "",
             "Each cell: what the runs with that fault at that call ended in, and how many runs "
             f"(one per position of the failing call: {POSITIONS[group]}). "
             "\"ok\": exit 0 with a byte-exact output. \"failed safely\": exit 1, the "
             "message names the side, no output file left, input unchanged. \"ok (ended)\": a "
             "stream read that returns 0 is the end of the stream; the output is the exact "
             "conversion of what came before. \"kept (mended)\": a recording into a file, exit "
             "1, every whole frame that reached the file kept with its header mended, and the "
             "message says how much. An empty cell: that path makes no such call.", "",
             "| call | fault | " + " | ".join(names) + " |",
             "|---|---|" + "---|" * len(names)]
    for (call, fault), cells in table.items():
        row = []
        for name in names:
            counter = cells.get(name)
            if not counter:
                row.append("")
                continue
            row.append(", ".join(f"{SHORT.get(o, o)} ×{n}" for o, n in counter.items()))
        lines.append(f"| {call} | {fault} | " + " | ".join(row) + " |")
    with open(doc, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
