"""Runs wavwrap --in-place with its system calls failing, one at a time and
in pairs, and checks what each run leaves:

- exit 0, nothing printed, and the file is the header followed by every
  byte it had;
- or exit 1 and the file exactly as it was, with a message that says so;
- or, only where the header was written but could not be flushed, exit 1
  with a message that says the file has its header;
- or, only where both the header's write and the taking out of the inserted
  blocks failed, exit 1 with a message that says how many zero bytes lead the
  samples and how to take them out, and every sample byte still after them.

Then what the lock and the lease are for: another run holding the lock, and
a file that grows during the insert where no lease could be had. The file
that grew keeps every byte it had and every byte that was added.

The failures come from the LD_PRELOAD shim (shim.cpp); WAVWRAP names a
dynamically linked build and FAULT_SHIM the shim. The file is made in a
temporary folder, which must be on a file system that inserts blocks (ext4,
XFS); elsewhere the test reports itself skipped.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from common import SKIP, USAGE, aligned_header, samples  # noqa: E402
from run_faults import SHIM, WAVWRAP, fired, shim_env  # noqa: E402
FAULTS = ["EIO", "ENOSPC"]
# Calls a signal can interrupt: the tool must ride that out.
INTERRUPTIBLE = ("pread", "pwrite", "fallocate", "close", "flock", "lease")


class Bench:
    def __init__(self, folder):
        self.dir = folder
        self.file = os.path.join(folder, "rec.raw")
        self.data = samples(3 * 4096 + 7)
        self.block = os.statvfs(folder).f_bsize

    def run(self, fault=None, counts=None, sync=False, data=None):
        """The status, the message and the file left; None for the message where a failure
        was not named on standard error as well. Every fault given must have fired."""
        with open(self.file, "wb") as f:
            f.write(self.data if data is None else data)
        record = os.path.join(self.dir, "fired")
        result = subprocess.run([WAVWRAP, "--in-place", *(["--fsync"] if sync else []),
                                 "rec.raw", "8000"], cwd=self.dir,
                                env=shim_env(fault, counts, record if fault else None),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.fired = sorted(fired(record))
        self.all_fired = not fault or self.fired == sorted(fault.split(","))
        message = result.stdout
        # A refusal before any change is followed by the usage text.
        said = message[:-len(USAGE)] if message.endswith(USAGE) else message
        if result.returncode != 0 and result.stderr != b"wavwrap: " + said:
            message = None
        elif result.returncode == 0 and result.stderr:
            message = result.stdout + result.stderr
        with open(self.file, "rb") as f:
            return result.returncode, message, f.read()

    def judge(self, status, message, left):
        """What happened, and whether it breaks the promise."""
        header = aligned_header(8000, len(self.data), aligned_to=self.block)
        if message is None:
            return "failure not named on standard error", True
        if status == 0:
            if message == b"" and left == header + self.data:
                return "ok", False
            return "success with a message or a wrong file", True
        if status != 1:
            return f"exit status {status}", True
        if left == self.data:
            if message.startswith((b"Can't insert the header: ", b"Can't convert in place: ",
                                   b"Can't open the file: ", b"Can't read the file: ",
                                   b"Can't lock the file: ")) or \
                    (message.startswith((b"Can't write the header: ",
                                         b"Can't check the file after the insert: ")) and
                     message.endswith(b"; the file is as it was\n")):
                return "failed, file as it was", False
            return "file as it was, message wrong", True
        if left == header + self.data:
            if message.startswith(b"Can't flush the file: ") and message.endswith(
                    b"; it has its header, but the disk may not have it yet\n"):
                return "header written, flush failure said", False
            return "header written, yet a failure", True
        if left == bytes(self.block) + self.data:
            gap = b"the file now starts with %d zero bytes before its samples, which are " \
                  b"unchanged (fallocate --collapse-range --length %d takes them out)\n" % (
                      self.block, self.block)
            if message.startswith(b"Can't write the header: ") and message.endswith(gap):
                return "gap left and said", False
            return "gap left, message wrong", True
        return "file changed", True


def check_exclusion(bench):
    """Another run's lock, and a file that grows during the insert without a lease."""
    broken = 0
    name = b"rec.raw"
    cases = [
        # (fault, data the file holds afterwards, the message)
        ("flock:EAGAIN:1", bench.data,
         b"Can't convert in place: another run is converting " + name + b"\n"),
        # Not the owner: no lease, so only the length read again tells.
        ("lease:EACCES:1,fstat:grow:2", bench.data + bytes(100),
         b"Can't convert in place: " + name + b" changed while its header went in, which was "
         b"taken out again; if it is still being recorded, convert it once the recording has "
         b"finished\n"),
        # Leases off: the run goes on and checks the length instead.
        ("lease:EINVAL:1", None, b""),
    ]
    header = aligned_header(8000, len(bench.data), aligned_to=bench.block)
    for fault, kept, message in cases:
        expected = (1, message, kept) if kept is not None else (0, b"", header + bench.data)
        status, said, left = bench.run(fault=fault)
        if not bench.all_fired:
            print(f"BROKEN {fault}: the fault never fired ({bench.fired})")
            broken += 1
        elif (status, said, left) != expected:
            print(f"BROKEN {fault}: status {status}, {said!r}, {len(left)} bytes left")
            broken += 1
    return broken


def main():
    if not (WAVWRAP and SHIM and os.path.exists(SHIM)):
        print("skipped: WAVWRAP and FAULT_SHIM must name the dynamic build and the shim")
        return SKIP
    runs = breaks = 0
    seen = {}
    with tempfile.TemporaryDirectory(prefix="wavwrap-faults-") as folder:
        bench = Bench(folder)
        counts_file = os.path.join(folder, "counts")
        for sync in (False, True):
            status, message, left = bench.run(counts=counts_file, sync=sync)
            if bench.judge(status, message, left) != ("ok", False):
                if b"can't insert blocks" in message:
                    print(f"skipped: {folder}'s file system can't insert blocks")
                    return SKIP
                print(f"the clean run fails: status {status}: {message!r}")
                return 1
            with open(counts_file) as f:
                counts = {name: int(n) for name, n in (line.split() for line in f)}
            os.unlink(counts_file)
            single = [f"{call}:{fault}:{nth}" for call, count in counts.items()
                      for fault in FAULTS + (["EINTR"] if call in INTERRUPTIBLE else [])
                      for nth in range(1, count + 1)]
            # The header's write fails, and so does taking the inserted blocks out again.
            pairs = [f"pwrite:{fault}:1,fallocate:EIO:2" for fault in ("EIO", "ENOSPC")]
            for fault in single + pairs:
                status, message, left = bench.run(fault=fault, sync=sync)
                if not bench.all_fired:
                    # The run took another road: this fault proves nothing of it.
                    seen["fault never fired"] = seen.get("fault never fired", 0) + 1
                    continue
                outcome, broken = bench.judge(status, message, left)
                if fault.split(":")[1] == "EINTR" and outcome != "ok":
                    outcome, broken = "an interruption not ridden out", True
                runs += 1
                seen[outcome] = seen.get(outcome, 0) + 1
                if broken:
                    breaks += 1
                    print(f"BROKEN{' --fsync' if sync else ''} {fault}: {outcome}; "
                          f"status {status}, {message!r}")
        breaks += check_exclusion(bench)
    # A fault that never fires proves nothing; a few may miss (a road the counting run did not
    # take), but where many do, the faults no longer reach the code they were made for.
    unfired = seen.get("fault never fired", 0)
    if unfired > (runs + unfired) // 10:
        print(f"{unfired} of {runs + unfired} faults never fired (at most a tenth may)")
        breaks += 1
    # Each way out must have been taken, or the faults did not reach it.
    for outcome in ("ok", "failed, file as it was", "header written, flush failure said",
                    "gap left and said"):
        if outcome not in seen:
            print(f"no run ended in: {outcome}")
            breaks += 1
    print(f"{runs} runs: " + ", ".join(f"{o} x{n}" for o, n in sorted(seen.items())) +
          f"; {breaks} broken promises")
    return 1 if breaks else 0


if __name__ == "__main__":
    sys.exit(main())
