"""wavwrap: raw audio and I/Q samples as WAV files, and any capture as a NumPy array.

The command line's engine, from Python, with its results as values:

    >>> import wavwrap
    >>> rec = wavwrap.open("capture.cs16", rate=2_400_000)  # raw: the layout guessed, where sure
    >>> rec.layout, rec.rate
    (Layout(format='cs16le', channels=1), 2400000)
    >>> rec.samples[:4]                              # a memory map: nothing copied
    >>> wavwrap.wrap("capture.cs16", "capture.wav", 2_400_000, format="cs16le")
    >>> wavwrap.spectrogram(rec, fft=1024, rows=256).power.shape

- guess(path): the layout of a raw file as its bytes show it (what `wavwrap --guess --json`
  says, by the same code).
- open(path, format=None, channels=None, rate=None): a Recording; WAV, RF64, .npy, .sdriq,
  SigMF pairs and archives are read by their headers, raw files by the layout given or a sure
  guess.
- wrap, unwrap, repair: the command line's runs (the same fast paths, the same atomic replace:
  nothing half-written), returning what they wrote; info(path): `--info --json` as a dict.
- spectrogram(recording, ...): power in dB with its frequency and time axes.

Failures raise Error (UsageError where the call was refused before anything was written,
NotSure where a guess is not sure) with the tool's own message; its warnings are Python
warnings of the class Warning. The runs are the tool's own program (_ENGINE), started beside
the interpreter: they release the GIL, and threads run them side by side.
"""

from __future__ import annotations

import ast
import builtins
import dataclasses
import json
import os
import warnings as _warnings
from typing import Any, Mapping, Sequence

from . import _engine, _wavwrap

__all__ = ["Error", "UsageError", "NotSure", "Warning", "Layout", "Candidate", "Guess",
           "Recording", "Written", "Spectrogram", "guess", "open", "info", "wrap", "unwrap",
           "repair", "spectrogram", "formats"]

__version__: str = _wavwrap.version

# The tool's own program, which runs the commands: where the build or the
# installation put it beside the module.
_ENGINE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        _engine.ENGINE))

class Error(Exception):
    """A run that failed. `message` is the tool's own text, `status` its exit status (1: a file
    could not be used; 2: the call was refused before anything was written), `path` the file
    it was about, where one."""

    def __init__(self, message: str, status: int = 1, path: str | None = None):
        super().__init__(message)
        self.message = message
        self.status = status
        self.path = path


class UsageError(Error, ValueError):
    """A call refused before anything was written: a bad argument or layout."""


class NotSure(Error):
    """The guess of a raw file's layout is not sure: give format= (and channels=). `guess`
    holds the whole answer, `candidates` its layouts, best first."""

    def __init__(self, message: str, guess: "Guess"):
        super().__init__(message, 2, guess.path)
        self.guess = guess
        self.candidates = guess.candidates


class Warning(UserWarning):  # noqa: A001 - the module's own, as wavwrap.Warning
    """What the tool warns of (a rate that differs from the name's, a cut frame, ...)."""


@dataclasses.dataclass(frozen=True)
class Layout:
    """How samples are stored: a format of the table (`-f`: s16le, cf32le, ...) and channels,
    which for the I/Q formats are I/Q pairs."""

    format: str
    channels: int = 1

    @property
    def iq(self) -> bool:
        return bool(_wavwrap.format_row(self.format)["iq"])

    @property
    def sample_bytes(self) -> int:
        """The bytes of one stored value (an I/Q pair is two)."""
        return int(_wavwrap.format_row(self.format)["bytes"])

    @property
    def frame_bytes(self) -> int:
        return self.sample_bytes * self.channels * (2 if self.iq else 1)

    def __str__(self) -> str:
        unit = "pair" if self.iq else "channel"
        return f"{self.format}, {self.channels} {unit}{'s' if self.channels != 1 else ''}"


@dataclasses.dataclass(frozen=True)
class Candidate:
    """One layout the guess weighed: its score, and its margin over the best rival."""

    layout: Layout
    score: float
    margin: float


@dataclasses.dataclass(frozen=True)
class Guess:
    """What `wavwrap --guess --json` says of a file (`json` holds it as it stands)."""

    path: str
    layout: Layout | None
    sure: bool
    confidence: float
    reason: str
    note: str | None
    candidates: tuple[Candidate, ...]
    rate: int | None
    frequency: float | None
    container: str | None
    json: Mapping[str, Any] = dataclasses.field(repr=False, compare=False)


@dataclasses.dataclass(frozen=True)
class Written:
    """What a wrap, an unwrap or a repair wrote: the file, and the tool's messages."""

    path: str
    messages: tuple[str, ...] = ()
    warnings: tuple[str, ...] = ()

    def info(self) -> dict[str, Any]:
        """`--info --json` of what was written (a WAV file)."""
        return info(self.path)


@dataclasses.dataclass(frozen=True)
class Spectrogram:
    """Rows of power in dB against full scale (`power[row, bin]`), the frequency of each bin
    in hertz (the centre frequency added for I/Q) and the time of each row's start in
    seconds (in frames where the rate is not known)."""

    power: Any
    frequencies: Any
    times: Any
    floor: float


def formats() -> list[str]:
    """The names of every format, in the order `wavwrap --help` lists them."""
    return list(_wavwrap.format_names())


# Running the command line ------------------------------------------------------------------

def _path(path: "str | os.PathLike[str]") -> str:
    text = os.fspath(path)
    if not isinstance(text, str):
        text = os.fsdecode(text)
    # "-" is standard input or output to the tool: a file of that name is ./-.
    return os.path.join(".", text) if text == "-" else text


def _lines(data: bytes) -> list[str]:
    return data.decode("utf-8", "replace").splitlines()


def _run(arguments: Sequence[str], path: str | None = None) -> tuple[list[str], list[str]]:
    """Runs a command line; returns (standard output's lines, the named lines of standard
    error without "wavwrap: "), raising Error where it failed and warning of its warnings."""
    status, out, err = _wavwrap.run(_ENGINE, list(arguments))
    said = _lines(out)
    named = [line[len("wavwrap: "):] if line.startswith("wavwrap: ") else line
             for line in _lines(err)]
    for line in named + said:
        if line.startswith("Warning: "):
            _warnings.warn(Warning(line[len("Warning: "):]), stacklevel=3)
    if status != 0:
        faults = [line for line in named if not line.startswith("Warning: ")]
        # The fault as standard error names it; else the message said (without the usage).
        message = "; ".join(faults) or next(
            (line for line in said if line and not line.startswith("Usage:")), "")
        if not message:
            message = f"wavwrap stopped with status {status}"
        kind = UsageError if status == 2 else Error
        raise kind(message, status, path)
    return said, named


def _json_run(arguments: Sequence[str], path: str) -> dict[str, Any]:
    status, out, err = _wavwrap.run(_ENGINE, list(arguments))
    text = out.decode("utf-8", "replace").strip()
    if not text:
        named = [line[len("wavwrap: "):] if line.startswith("wavwrap: ") else line
                 for line in _lines(err)]
        raise (UsageError if status == 2 else Error)(
            "; ".join(named) or f"wavwrap stopped with status {status}", status, path)
    found = json.loads(text.splitlines()[0])
    if found.get("error") and set(found) == {"file", "error"}:
        raise Error(found["error"], status or 1, path)
    return found


# What a file holds -------------------------------------------------------------------------

def _guess_of(found: Mapping[str, Any], path: str) -> Guess:
    def layout(entry: Mapping[str, Any]) -> Layout:
        return Layout(entry["format"], entry["channels"])

    candidates = tuple(Candidate(layout(c), c["score"], c["margin"])
                       for c in found.get("candidates", []))
    best = layout(found) if found.get("format") else None
    return Guess(path=path, layout=best, sure=bool(found["sure"]),
                 confidence=float(found.get("confidence", 0.0)), reason=found["reason"],
                 note=found.get("note"), candidates=candidates, rate=found.get("rate"),
                 frequency=found.get("frequency"), container=found.get("container"), json=found)


def guess(path: "str | os.PathLike[str]", channels: int | None = None) -> Guess:
    """The layout of a raw file as its bytes show it, as `wavwrap --guess --json` gives it
    (`channels` as `-c`). A file that is no raw samples (a WAV file, an .npy array, ...) is
    named in `container` and `reason`, with no layout."""
    name = _path(path)
    args = ["--guess", "--json"] + (["-c", str(channels)] if channels else []) + ["--", name]
    return _guess_of(_json_run(args, name), name)


def info(path: "str | os.PathLike[str]") -> dict[str, Any]:
    """What a WAV (or RF64) file holds, as `wavwrap --info --json` says it: its layout,
    chunks, tags, `auxi`, the picture of its samples, and its problems."""
    name = _path(path)
    return _json_run(["--info", "--json", "--", name], name)


def _read_start(path: str, length: int) -> bytes:
    with builtins.open(path, "rb") as f:
        return f.read(length)


def _read_at(path: str, offset: int, length: int) -> bytes:
    with builtins.open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


def _sigmf_picture(text: str, where: str) -> dict[str, Any]:
    found = json.loads(_wavwrap.sigmf_picture(text))
    if "error" in found:
        raise Error(f"Can't read {where}: {found['error']}", 1, where)
    return found


def _sigmf_pair(path: str) -> tuple[str, str] | None:
    """A SigMF recording's metadata and data files, where `path` names either."""
    for suffix in (".sigmf-meta", ".sigmf-data"):
        if path.endswith(suffix):
            stem = path[: -len(suffix)]
            meta, data = stem + ".sigmf-meta", stem + ".sigmf-data"
            if os.path.exists(meta) and os.path.exists(data):
                return meta, data
            if suffix == ".sigmf-meta":
                raise Error(f"Can't open {data}: the SigMF recording's samples are missing",
                            1, path)
    return None


@dataclasses.dataclass
class Recording:
    """A capture's samples and what is known of them.

    `layout` is as `-f` and `-c` name it; `offset` and `length` place the samples in `file`
    (a SigMF pair's .sigmf-data, or the archive); `metadata` holds what the file says besides
    (WAV: tags, bext, auxi, and `sigmf`, the recording it was wrapped from; SigMF: the whole
    metadata, captures and annotations).
    """

    path: str
    file: str
    container: str
    layout: Layout
    rate: int | None
    frequency: float | None
    start: str | None
    offset: int
    length: int
    metadata: dict[str, Any]
    picture: dict[str, Any] = dataclasses.field(repr=False)
    _samples: Any = dataclasses.field(default=None, repr=False, compare=False)

    @property
    def frames(self) -> int:
        return self.length // self._frame_bytes

    @property
    def _stored_channels(self) -> int:
        return int(self.picture["channels"])

    @property
    def _frame_bytes(self) -> int:
        return int(_wavwrap.format_row(self.picture["format"])["bytes"]) * self._stored_channels

    @property
    def samples(self) -> Any:
        """The stored samples as NumPy sees them: a read-only `numpy.memmap` where NumPy has
        their type (`complex64`/`complex128` of shape (frames, pairs) for float I/Q, a
        (frames, pairs, 2) integer view for integer I/Q, (frames, channels) for the rest),
        else samples decoded block by block as they are asked for (24-bit, G.711, ...)."""
        if self._samples is None:
            self._samples = _samples_of(self)
        return self._samples

    def read(self, start: int = 0, frames: int | None = None) -> Any:
        """Frames [start, start + frames) as an array in memory."""
        import numpy as np

        stop = self.frames if frames is None else min(self.frames, start + frames)
        return np.array(self.samples[start:stop])


def _samples_of(rec: Recording) -> Any:
    import numpy as np

    fmt, iq, channels = rec.picture["format"], bool(rec.picture["iq"]), rec._stored_channels
    frames = rec.frames
    descr = _wavwrap.numpy_descr(fmt, iq)
    if descr is None:
        return Decoded(rec)
    dtype = np.dtype(ast.literal_eval(descr))
    columns = channels // 2 if iq else channels
    if dtype.names:  # integer pairs: a record of re and im, viewed as (frames, pairs, 2)
        base, shape = dtype["re"], (frames, columns, 2)
    else:
        base, shape = dtype, (frames, columns)
    if frames == 0:
        return np.empty(shape, base)
    return np.memmap(rec.file, dtype=base, mode="r", offset=rec.offset, shape=shape)


class Decoded:
    """Samples NumPy has no type for, decoded as they are asked for: `samples[a:b]` reads
    and decodes those frames alone. Integers as int32 (24-bit as they are, G.711 on the 16-bit
    scale), floats as float64; shaped as a memory map would be."""

    _block = 1 << 20  # frames decoded at a time by numpy.asarray

    def __init__(self, rec: Recording):
        self._rec = rec
        iq = bool(rec.picture["iq"])
        channels = rec._stored_channels
        self._format = rec.picture["format"]
        self._tail = (channels // 2, 2) if iq else (channels,)
        row = _wavwrap.format_row(self._format)
        self.dtype = "float64" if row["wav_form"].startswith("f") else "int32"
        self.shape = (rec.frames, *self._tail)
        self.ndim = len(self.shape)

    def __len__(self) -> int:
        return self.shape[0]

    def _frames(self, start: int, stop: int) -> Any:
        import numpy as np

        rec = self._rec
        size = rec._frame_bytes
        data = _read_at(rec.file, rec.offset + start * size, (stop - start) * size)
        values = _wavwrap.decode(data, self._format)
        return np.asarray(values).reshape((len(data) // size, *self._tail))

    def __getitem__(self, key: Any) -> Any:
        import numpy as np

        rest: tuple[Any, ...] = ()
        if isinstance(key, tuple):
            key, rest = key[0], key[1:]
        n = self.shape[0]
        if isinstance(key, (int, np.integer)):
            index = int(key) + (n if key < 0 else 0)
            if not 0 <= index < n:
                raise IndexError(f"frame {int(key)} of {n}")
            block = self._frames(index, index + 1)[0]
        elif isinstance(key, slice):
            start, stop, step = key.indices(n)
            if step > 0:
                block = self._frames(start, max(start, stop))[::step]
            else:  # from start down to stop (not included)
                block = self._frames(stop + 1, start + 1)[::-1][::-step]
        else:
            return np.asarray(self)[(key, *rest)]
        if not rest:
            return block
        # The frame axis stays where a slice chose the frames; an index took it away.
        return block[rest] if isinstance(key, (int, np.integer)) else block[(slice(None), *rest)]

    def __array__(self, dtype: Any = None, copy: Any = None) -> Any:
        import numpy as np

        parts = [self._frames(at, min(at + self._block, self.shape[0]))
                 for at in range(0, self.shape[0], self._block)]
        whole = np.concatenate(parts) if parts else np.empty(self.shape, self.dtype)
        return whole.astype(dtype) if dtype is not None else whole

    def __repr__(self) -> str:
        return f"Decoded({self._format}, shape={self.shape}, dtype={self.dtype})"


def _layout_of(picture: Mapping[str, Any]) -> Layout:
    fmt, channels = picture["format"], int(picture["channels"])
    row = _wavwrap.format_row(fmt)
    if row["iq"]:
        return Layout(row["name"], channels // 2)
    if picture["iq"]:
        twin = _wavwrap.iq_twin(fmt)
        if twin is not None:
            return Layout(twin, channels // 2)
    return Layout(row["name"], channels)


def _picture_of_layout(layout: Layout, length: int) -> dict[str, Any]:
    row = _wavwrap.format_row(layout.format)
    stored = layout.channels * (2 if row["iq"] else 1)
    frame = row["bytes"] * stored
    return {"offset": 0, "length": length // frame * frame, "format": row["name"],
            "channels": stored, "iq": bool(row["iq"]), "rate": None, "frequency": None}


def _wav_start(found: Mapping[str, Any]) -> str | None:
    auxi = found.get("auxi") or {}
    bext = found.get("bext") or {}
    return auxi.get("start") or bext.get("origination") or None


def open(path: "str | os.PathLike[str]", format: str | None = None,  # noqa: A001
         channels: int | None = None, rate: int | None = None,
         recording: "int | str" = 0) -> Recording:
    """A capture, its samples mapped where they lie. WAV, RF64, .npy, .sdriq, SigMF pairs
    (either file's name) and archives are read by their headers; a raw file takes the
    `format` and `channels` given (`-f`, `-c`: pairs for the I/Q formats), or the guess of
    its bytes where that is sure (NotSure is raised where it is not). `rate` stands in for
    one the file does not give. Of an archive's recordings, `recording` picks one: by its
    place (the first by default) or its name ("NAME/NAME")."""
    name = _path(path)
    if os.path.isdir(name):
        raise Error(f"{name}: a folder", 1, name)
    try:
        size = os.path.getsize(name)
        start = _read_start(name, _wavwrap.file_type_probe)
    except OSError as e:
        raise Error(f"Can't open {name}: {e.strerror}", 1, name) from e
    pair = _sigmf_pair(name)
    if pair is not None:
        return _open_sigmf_pair(name, pair, rate)
    kind = _wavwrap.file_type(start)
    if kind is not None and kind["wav"]:
        found = info(name)
        picture = found["picture"]
        meta = {k: found[k] for k in ("tags", "meta", "auxi", "bext", "sigmf") if k in found}
        return Recording(path=name, file=name, container=found.get("container", "RIFF").lower(),
                         layout=_layout_of(picture), rate=picture["rate"] or rate,
                         frequency=picture["frequency"], start=_wav_start(found),
                         offset=picture["offset"], length=picture["length"] or 0,
                         metadata=meta, picture=picture)
    if kind is not None and kind["name"] == "sigmf-archive":
        return _open_archive(name, rate, recording)
    if kind is not None and kind["container"]:
        found = _wavwrap.read_container(start, size)
        if found is not None and "refusal" in found:
            raise Error(f"Can't read {name} as {found['called']}: {found['refusal']}", 1, name)
        if found is not None:
            picture = found["picture"]
            return Recording(path=name, file=name, container=found["name"],
                             layout=_layout_of(picture), rate=picture["rate"] or rate,
                             frequency=picture["frequency"], start=found["start"],
                             offset=picture["offset"], length=picture["length"], metadata={},
                             picture=picture)
    if kind is not None and format is None:
        raise Error(f"Can't open {name}: it is {kind['described']}, not raw samples; "
                    f"{kind['advice']} (format= reads its bytes all the same)", 1, name)
    frequency = None
    if format is None:
        g = guess(name, channels)
        if not g.sure or g.layout is None:
            options = " or ".join(f"format={c.layout.format!r}, channels={c.layout.channels}"
                                  for c in g.candidates[:2])
            raise NotSure(f"Can't guess the layout of {name} surely: {g.reason}"
                          + (f"; choose with {options}" if options else ""), g)
        layout = g.layout
        rate = rate or g.rate
        frequency = g.frequency if layout.iq else None
    else:
        try:
            layout = Layout(_wavwrap.format_row(format)["name"], channels or 1)
        except ValueError:
            raise UsageError(f"Unknown format: {format} (wavwrap.formats() lists them)", 2,
                             name) from None
    picture = _picture_of_layout(layout, size)
    picture.update(rate=rate, frequency=frequency)
    return Recording(path=name, file=name, container="raw", layout=layout, rate=rate,
                     frequency=frequency, start=None, offset=0, length=picture["length"],
                     metadata={}, picture=picture)


def _sigmf_recording(path: str, data: str, text: str, offset: int, length: int,
                     rate: int | None, container: str) -> Recording:
    found = _sigmf_picture(text, path)
    picture = dict(found["picture"])
    row = _wavwrap.format_row(picture["format"])
    frame = row["bytes"] * int(picture["channels"])
    picture.update(offset=offset, length=length // frame * frame)
    metadata = json.loads(text)
    captures = metadata.get("captures") or [{}]
    return Recording(path=path, file=data, container=container, layout=_layout_of(picture),
                     rate=picture["rate"] or rate, frequency=picture["frequency"],
                     start=captures[0].get("core:datetime"), offset=offset,
                     length=picture["length"], metadata=metadata, picture=picture)


def _open_sigmf_pair(path: str, pair: tuple[str, str], rate: int | None) -> Recording:
    meta, data = pair
    with builtins.open(meta, "rb") as f:
        text = f.read(1 << 24).decode("utf-8", "replace")
    return _sigmf_recording(path, data, text, 0, os.path.getsize(data), rate, "sigmf")


def _open_archive(path: str, rate: int | None, recording: "int | str") -> Recording:
    found = _json_run(["--guess", "--json", "--", path], path)
    if found.get("error"):
        raise Error(f"Can't read {path} as a SigMF archive: {found['error']}", 1, path)
    recordings = [r for r in found.get("recordings") or [] if r.get("data")]
    names = [r["name"] for r in recordings]
    if not recordings:
        raise Error(f"Can't read {path}: the archive holds no recording with samples", 1, path)
    if isinstance(recording, str):
        if recording not in names:
            raise UsageError(f"{path} holds no recording {recording!r}; it holds "
                             + ", ".join(names), 2, path)
        chosen = recordings[names.index(recording)]
    elif -len(recordings) <= recording < len(recordings):
        chosen = recordings[recording]
    else:
        raise UsageError(f"{path} holds {len(recordings)} recordings, not {recording + 1}", 2,
                         path)
    meta = chosen["meta"]
    text = _read_at(path, meta["offset"], meta["length"]).decode("utf-8", "replace")
    return _sigmf_recording(path, path, text, chosen["data"]["offset"],
                            chosen["data"]["length"], rate, "sigmf-archive")


# The runs that write -----------------------------------------------------------------------

def _written(path: str, said: list[str], named: list[str]) -> Written:
    warned = tuple(line[len("Warning: "):] for line in named + said
                   if line.startswith("Warning: "))
    return Written(path=path, messages=tuple(line for line in said if line), warnings=warned)


def wrap(src: "str | os.PathLike[str]", dst: "str | os.PathLike[str]", rate: int | str | None = None,
         format: str | None = None, channels: int | None = None,  # noqa: A002
         frequency: int | str | None = None, tags: Mapping[str, str] | None = None,
         start: str | None = None, bwf: bool = False, align: bool = False,
         force: bool = False) -> Written:
    """Wraps raw samples (or a .npy, .sdriq, SigMF recording) as a WAV file, as `wavwrap
    [OPTIONS] SRC DST RATE` does: `format` as `-f` (default u8; "auto" for a sure guess),
    `channels` as `-c`, `frequency` as `--frequency`, `tags` as `-m KEY=VALUE`, `start` as
    `--start`. DST appears whole or not at all."""
    s, d = _path(src), _path(dst)
    args: list[str] = []
    if format is not None:
        args += ["-f", format]
    if channels is not None:
        args += ["-c", str(channels)]
    if frequency is not None:
        args += ["--frequency", str(frequency)]
    for key, value in (tags or {}).items():
        args += ["-m", f"{key}={value}"]
    if start is not None:
        args += ["--start", start]
    args += ["--bwf"] * bwf + ["--align"] * align + ["--force"] * force
    if rate is not None:
        args += ["-r", str(rate)]
    said, named = _run(args + ["--", s, d], s)
    return _written(d, said, named)


def unwrap(src: "str | os.PathLike[str]", dst: "str | os.PathLike[str]",
           format: str | None = None) -> Written:  # noqa: A002
    """Takes the samples out of a WAV file, as `wavwrap --unwrap [-f FORMAT] SRC DST`: raw, or
    an .npy array, an .sdriq or a SigMF recording by DST's name."""
    s, d = _path(src), _path(dst)
    args = ["--unwrap"] + (["-f", format] if format is not None else [])
    said, named = _run(args + ["--", s, d], s)
    return _written(d, said, named)


def repair(path: "str | os.PathLike[str]",
           output: "str | os.PathLike[str] | None" = None) -> Written:
    """Mends the sizes in a WAV file's header: in place (`--repair FILE`), or into `output`
    (`--repair FILE -o OUTPUT`), the file itself untouched."""
    p = _path(path)
    args = ["--repair"] + (["-o", _path(output)] if output is not None else [])
    said, named = _run(args + ["--", p], p)
    return _written(_path(output) if output is not None else p, said, named)


# The picture -------------------------------------------------------------------------------

def spectrogram(recording: "Recording | str | os.PathLike[str]", fft: int = 1024,
                rows: int = 256, start: int = 0, length: int | None = None) -> Spectrogram:
    """The spectrogram of frames [start, start + length) in at most `rows` rows, by the same
    code as the page's: a Hann window, I/Q as the complex spectrum centred on the capture's
    frequency, other samples as the first channel's real spectrum. Where the stretch holds
    more than `rows` transforms, each row averages several."""
    import numpy as np

    rec = recording if isinstance(recording, Recording) else open(recording)
    total = rec.frames
    start = max(0, min(start, total))
    length = total - start if length is None else max(0, min(length, total - start))
    rows = max(1, rows)
    if length >= rows * fft:
        # Every sample in a transform, `average` transforms to a row: at most `rows` rows.
        hop, average = fft, -(-length // (rows * fft))
    else:
        # Transforms that overlap (or one), spread over the stretch.
        hop, average = (-(-(length - fft) // max(1, rows - 1)) if length > fft else fft), 1
    size = rec._frame_bytes
    data = _read_at(rec.file, rec.offset + start * size, length * size)
    iq = bool(rec.picture["iq"])
    power = _wavwrap.spectrogram(data, rec.picture["format"], rec._stored_channels, iq, fft,
                                 hop, average)
    axes = _wavwrap.axes(iq, fft, hop, average)
    shares = axes["first"] + axes["step"] * np.arange(axes["bins"])
    if rec.rate:
        frequencies = shares * rec.rate + (rec.frequency or 0.0 if iq else 0.0)
        times = (start + axes["advance"] * np.arange(power.shape[0])) / rec.rate
    else:
        frequencies = shares
        times = start + axes["advance"] * np.arange(power.shape[0]).astype(float)
    return Spectrogram(power=power, frequencies=frequencies, times=times, floor=axes["floor"])

