"""Shared helpers for the tests that run the real wavwrap binary."""

import atexit
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

WAVWRAP = os.environ.get("WAVWRAP", "")
# Which build WAVWRAP is: linux, portable (POSIX calls only) or windows.
SYSTEM = os.environ.get("WAVWRAP_SYSTEM", "linux")
# What runs a cross build's binary here: wine, or qemu-ARCH-static; nothing
# for a native build. TOOL is the command that runs the tool.
RUNNER = shlex.split(os.environ.get("WAVWRAP_RUNNER", ""))
TOOL = [*RUNNER, WAVWRAP]
# The Linux build of the same sources, where it has been built: what every
# other build's outputs are compared with.
REFERENCE = os.environ.get("WAVWRAP_REFERENCE", "")
os.environ.setdefault("WINEDEBUG", "-all")  # Wine's own chatter would mix with the tool's
USAGE = b"Usage: .exe input output rate\n\n"
# The refusals whose words on standard output say less than the fault, which
# standard error names in a line of its own.
GENERAL_MESSAGES = (b"Can't open input\n", b"Can't open output\n",
                    b"Invalid rate: expected a whole number from 1 to 2147483647\n")


def warm_wine():
    """Starts Wine's server and its system processes apart from the runs, their output on
    /dev/null, kept a minute after the last run. A run that has to start them hands them its
    output pipes, which then stay open three seconds after the run has ended: four seconds a
    run where a warm one takes a tenth of a second."""
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL}
    subprocess.run(["wineserver", "-p60"], **quiet)
    subprocess.run([*TOOL, "--version"], **quiet)


if RUNNER and os.path.basename(RUNNER[0]) == "wine" and shutil.which("wineserver"):
    warm_wine()


def run_captured(command, **kwargs):
    """subprocess.run with the output captured. Under Wine, a run that ends in failure with
    no word on either stream is Wine failing to start the program (the tool never fails in
    silence; Wine's own messages are off): it is said on the test's log and run once more."""
    result = subprocess.run(command, capture_output=True, **kwargs)
    if (RUNNER and os.path.basename(RUNNER[0]) == "wine" and command[:len(RUNNER)] == RUNNER
            and result.returncode != 0
            and not result.stdout and not result.stderr):
        print(f"Wine ended {command[len(RUNNER):]} with status {result.returncode} and no "
              "output; running it again", file=sys.stderr, flush=True)
        result = subprocess.run(command, capture_output=True, **kwargs)
    return result


SKIP = 77  # CTest's SKIP_RETURN_CODE for a test that lacks what it needs


# name: (bytes per sample, WAV format code, stored as it is)
FORMATS = {
    "u8": (1, 1, True), "s8": (1, 1, False),
    "s16le": (2, 1, True), "s16be": (2, 1, False), "u16le": (2, 1, False), "u16be": (2, 1, False),
    "s24le": (3, 1, True), "s24be": (3, 1, False), "u24le": (3, 1, False), "u24be": (3, 1, False),
    "s24_32le": (4, 1, False), "s24_32be": (4, 1, False),
    "s32le": (4, 1, True), "s32be": (4, 1, False), "u32le": (4, 1, False), "u32be": (4, 1, False),
    "f32le": (4, 3, True), "f32be": (4, 3, False),
    "f64le": (8, 3, True), "f64be": (8, 3, False),
    "alaw": (1, 6, True), "mulaw": (1, 7, True),
}
UNKNOWN = 0xFFFFFFFF


def wav_form(fmt, data):
    """The bytes a WAV file holds for `data` stored as `fmt`, written apart from the tool:
    big-endian samples reversed, unsigned ones (offset binary) and signed 8-bit with the top
    bit flipped, 24 bits in the low bytes of 32 moved to the top. Bytes after the last whole
    sample are kept as they are."""
    width = FORMATS[fmt][0]
    out = bytearray(data)
    for at in range(0, len(out) - len(out) % width, width):
        sample = out[at:at + width]
        if fmt.endswith("be"):
            sample.reverse()
        if fmt == "s8" or (fmt[0] == "u" and width > 1):
            sample[-1] ^= 0x80
        if fmt.startswith("s24_32"):
            sample = bytearray(1) + sample[:3]
        out[at:at + width] = sample
    return bytes(out)


def wav_form_name(fmt):
    """The stored format a WAV file holds for `fmt`."""
    width, code, stored = FORMATS[fmt]
    if stored:
        return fmt
    if code == 3:
        return fmt[:-2] + "le"
    return {1: "u8", 2: "s16le", 3: "s24le", 4: "s32le"}[width]


def info_chunk(**tags):
    """A LIST/INFO chunk of the tags given by their IDs: info_chunk(INAM="A440")."""
    body = b"INFO"
    for cid, value in tags.items():
        text = value.encode() + b"\0"
        body += cid.encode() + struct.pack("<I", len(text)) + text + b"\0" * (len(text) & 1)
    return b"LIST" + struct.pack("<I", len(body)) + body


def chunks(wav):
    """The chunks after RIFF/RF64 ... WAVE, as (id, offset of the body, body)."""
    out, at = [], 12
    while at + 8 <= len(wav):
        cid = wav[at:at + 4].decode("latin-1")
        size = struct.unpack_from("<I", wav, at + 4)[0]
        if cid == "data" and size == 0xFFFFFFFF:
            size = len(wav) - at - 8
        out.append((cid, at + 8, wav[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return out


def without_chunk(wav, cid):
    """The file as it would be without its `cid` chunks, the RIFF size mended."""
    out = bytearray(wav[:12])
    for c, at, body in chunks(wav):
        if c != cid:
            out += wav[at - 8:at + len(body) + (len(body) & 1)]
    if wav[:4] == b"RIFF":
        struct.pack_into("<I", out, 4, len(out) - 8)
    return bytes(out)


def auxi_fields(body):
    """The auxi chunk as SpectraVue's layout has it: two SYSTEMTIMEs, then centre, A/D, IF
    frequency, bandwidth and IQ offset, four unused fields and the next file's name."""
    self_check = struct.calcsize("<8H8H5I4I96s")
    assert len(body) == self_check == 164, len(body)
    f = struct.unpack("<8H8H5I4I96s", body)
    return {"start": f[0:8], "stop": f[8:16], "centre": f[16], "ad": f[17], "if": f[18],
            "bandwidth": f[19], "iq_offset": f[20], "unused": f[21:25], "next": f[25]}


def system_time(text):
    """A SYSTEMTIME's fields for an ISO 8601 UTC time with milliseconds."""
    import datetime
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
    return (t.year, t.month, (t.weekday() + 1) % 7, t.day, t.hour, t.minute, t.second,
            t.microsecond // 1000)


def wav_header(rate, length=None, fmt="u8", channels=1, rf64=None, mask=None, extra=b""):
    """The header for a layout, as Microsoft's WAVE rules and EBU Tech 3306 have it.
    length None: the streaming header. rf64 None: RF64 exactly when RIFF cannot hold it.
    mask: the speaker positions given (extensible then), None for the usual ones.
    extra: metadata chunks, which go just before data."""
    width, code, _ = FORMATS[fmt]
    block = width * channels
    pcm = code == 1
    extensible = channels > 2 or (pcm and width > 2) or mask is not None
    fmt_chunk = struct.pack("<HHIIHH", 0xFFFE if extensible else code, channels, rate,
                            rate * block, block, 8 * width)
    if extensible:
        masks = [0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F]
        if mask is None:
            mask = masks[channels] if channels <= 8 else 0
        fmt_chunk += struct.pack("<HHI", 22, 8 * width, mask)
        fmt_chunk += struct.pack("<H", code) + bytes.fromhex("000000001000800000aa00389b71")
    elif not pcm:
        fmt_chunk += struct.pack("<H", 0)
    size = 12 + 8 + len(fmt_chunk) + (0 if pcm else 12) + len(extra) + 8
    if rf64 is None:
        rf64 = length is not None and length > UNKNOWN - (size - 8)
    frames = UNKNOWN if length is None else length // block
    chunks = b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk
    if not pcm:
        chunks += b"fact" + struct.pack("<II", 4, min(frames, UNKNOWN))
    chunks += extra
    if length is None:
        return b"RIFF" + struct.pack("<I", UNKNOWN) + b"WAVE" + chunks + b"data" + \
            struct.pack("<I", UNKNOWN)
    if not rf64:
        return (b"RIFF" + struct.pack("<I", length + size - 8) + b"WAVE" + chunks
                + b"data" + struct.pack("<I", length))
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, length + size + 36 - 8, length, frames, 0)
    return (b"RF64" + struct.pack("<I", UNKNOWN) + b"WAVE" + ds64 + chunks
            + b"data" + struct.pack("<I", UNKNOWN))


def aligned_header(rate, length=None, fmt="u8", channels=1, aligned_to=4096):
    """The header padded by a JUNK chunk before "data" to `aligned_to` bytes, where the
    samples start. Both forms are that long, so RF64 begins where RIFF's sizes run out."""
    rf64 = length is not None and length > UNKNOWN - (aligned_to - 8)
    header = bytearray(wav_header(rate, length, fmt, channels, rf64=rf64))
    if length is not None:
        struct.pack_into("<Q" if rf64 else "<I", header, 20 if rf64 else 4,
                         length + aligned_to - 8)
    junk = aligned_to - len(header) - 8
    return bytes(header[:-8]) + b"JUNK" + struct.pack("<I", junk) + bytes(junk) + header[-8:]


def riff_header(rate, length):
    """The canonical 44-byte header."""
    return wav_header(rate, length, rf64=False)


def rf64_header(rate, length):
    """The 80-byte RF64 header: sizes in the ds64 chunk, 0xFFFFFFFF in their 32-bit places."""
    return wav_header(rate, length, rf64=True)


def streaming_header(rate):
    """The 44-byte header for data of unknown length: both sizes 0xFFFFFFFF."""
    return wav_header(rate)


def samples(n, seed=1):
    """n bytes covering every byte value, in an order that catches shifts."""
    return bytes((i * 7 + seed + (i >> 8)) & 0xFF for i in range(n))


def noise(n, seed=1):
    """n bytes of noise, the same every run: no run draws a file that happens to begin with a
    container's magic number."""
    return random.Random(seed).randbytes(n)


def require(*tools):
    """Ends the whole test program as skipped when a tool is missing."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        sys.exit(SKIP)


def read_terminal(parent):
    """All a program wrote to the other end of a pty, until it closed it."""
    shown = b""
    while True:
        try:
            part = os.read(parent, 4096)
        except OSError:
            break  # the terminal's other end is closed
        if not part:
            break
        shown += part
    return shown


class ToolTest(unittest.TestCase):
    """Each test gets a fresh folder and runs the binary inside it."""

    def setUp(self):
        if not WAVWRAP or not os.access(WAVWRAP, os.X_OK):
            self.fail("WAVWRAP must name the built binary")
        self._dir = tempfile.TemporaryDirectory(prefix="wavwrap-test-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def write_sparse(self, name, length):
        """A file of `length` bytes that takes no space but for "first" and "last" at its ends."""
        with open(self.path(name), "wb") as f:
            f.write(b"first")
            f.seek(length - 4)
            f.write(b"last")

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, *args, stdin=subprocess.DEVNULL, input_bytes=None, timeout=120,
                 as_unprivileged=False):
        """Runs the tool in the test's folder; `as_unprivileged`: as a user who may read and
        write only what the file modes allow (root may read and write any file)."""
        if input_bytes is not None:
            stdin = None  # a pipe that subprocess feeds
        tool = unprivileged(self.dir) if as_unprivileged else TOOL
        return run_captured([*tool, *args], cwd=self.dir, stdin=stdin, input=input_bytes,
                            timeout=timeout)

    def listing(self):
        return sorted(os.listdir(self.dir))

    def assertOutcome(self, result, status, stdout, stderr=b""):
        """The status and both streams. A refusal on standard output (its text, then the usage
        text) names its fault on standard error too, where `stderr` is left out: the message
        itself, or the fault a bare or general text leaves unsaid."""
        if stderr == b"" and stdout.endswith(USAGE):
            self.assertFault(result, stdout[:-len(USAGE)])
            stderr = result.stderr
        elif stderr == b"" and status != 0 and stdout:
            # A failure said on standard output is named on standard error as well: its
            # line, without the warnings said before it.
            fault = b"".join(line for line in stdout.splitlines(keepends=True)
                             if not line.startswith(b"Warning: "))
            stderr = b"wavwrap: " + fault if fault else b""
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (status, stdout, stderr))

    def assertFault(self, result, message):
        """Standard error names the fault in one line: `message` itself, or for a message that
        says less (none, "Can't open input", the rate's), a line of its own."""
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertTrue(result.stderr.startswith(b"wavwrap: "), result.stderr)
        if message and message not in GENERAL_MESSAGES:
            self.assertEqual(result.stderr, b"wavwrap: " + message)


def need(*tools):
    """Each tool, a program on the path or a built reader's path: skips the case (the program
    then reports itself skipped, not passed) where one is missing."""
    for tool in tools:
        found = os.access(tool, os.X_OK) if os.sep in tool else shutil.which(tool)
        if not tool or not found:
            skip_missing(tool or "a reader that was not built")


def skip_missing(what):
    """Skips the case that needs `what`; the program then reports itself skipped, not passed."""
    raise unittest.SkipTest(f"{what} is missing")


UNPRIVILEGED = 65534  # nobody


def unprivileged(folder):
    """The command that runs the tool as a user without privileges, where the tests run as
    root (who may read and write any file), with `folder` made that user's. The user runs a
    copy of the tool in a folder of its own, as the build's folder may be closed to others."""
    if os.geteuid() != 0:
        return TOOL
    os.chown(folder, UNPRIVILEGED, UNPRIVILEGED)
    global _UNPRIVILEGED_TOOL
    if _UNPRIVILEGED_TOOL is None:
        bin_folder = tempfile.mkdtemp(prefix="wavwrap-bin-")
        atexit.register(shutil.rmtree, bin_folder, True)
        os.chmod(bin_folder, 0o755)
        _UNPRIVILEGED_TOOL = shutil.copy(WAVWRAP, bin_folder)
        os.chmod(_UNPRIVILEGED_TOOL, 0o755)
    return ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups",
            "--", *RUNNER, _UNPRIVILEGED_TOOL]


_UNPRIVILEGED_TOOL = None


def main():
    """Runs the cases; a program with a skipped case reports itself skipped, never passed."""
    result = unittest.main(module="__main__", verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        reasons = sorted({reason for _, reason in result.skipped})
        print("skipped: " + "; ".join(reasons) + "; every other case passed")
        sys.exit(SKIP)
