"""The Python module against independent readers: NumPy (fromfile, load), soundfile
(libsndfile), struct and tarfile, Python's audioop for G.711, and the command line itself
(WAVWRAP: the binary built beside the module).
"""

import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import zlib

import numpy as np
import pytest

import wavwrap

TOOL = os.environ.get("WAVWRAP", "")

# Each format's samples as NumPy reads them from the file: the type of one value, and 2 where
# a frame's channel is an I/Q pair of them. Formats NumPy has no type for are decoded below.
TRUE_TYPES = {
    "u8": "u1", "s8": "i1", "s16le": "<i2", "s16be": ">i2", "u16le": "<u2", "u16be": ">u2",
    "s24_32le": "<i4", "s24_32be": ">i4", "s32le": "<i4", "s32be": ">i4", "u32le": "<u4",
    "u32be": ">u4", "f32le": "<f4", "f32be": ">f4", "f64le": "<f8", "f64be": ">f8",
    "cu8": "u1", "cs8": "i1", "cu16le": "<u2", "cu16be": ">u2", "cs16le": "<i2", "cs16be": ">i2",
    "cu32le": "<u4", "cu32be": ">u4", "cs32le": "<i4", "cs32be": ">i4",
    "cf32le": "<c8", "cf32be": ">c8", "cf64le": "<c16", "cf64be": ">c16",
}


def decoded_24(raw, big, unsigned):
    """24-bit samples as integers, the unsigned ones centred on 0 as WAV stores them."""
    b = np.frombuffer(raw, np.uint8).reshape(-1, 3).astype(np.int32)
    if big:
        b = b[:, ::-1]
    v = b[:, 0] | b[:, 1] << 8 | b[:, 2] << 16
    return v - (1 << 23) if unsigned else (v << 8) >> 8


def g711(raw, law):
    """G.711 as the ITU tables decode it: 13- (A-law) or 14-bit (mu-law) values on the 16-bit
    scale, built here from the bit layout of G.711 itself."""
    out = []
    for byte in raw:
        if law == "alaw":
            a = byte ^ 0x55
            exponent, mantissa = (a >> 4) & 7, a & 15
            value = (mantissa << 4) + 8 if exponent == 0 else ((mantissa << 4) + 0x108) << (exponent - 1)
            out.append(value if a & 0x80 else -value)
        else:
            u = ~byte & 0xFF
            exponent, mantissa = (u >> 4) & 7, u & 15
            value = (((mantissa << 3) + 0x84) << exponent) - 0x84
            out.append(-value if u & 0x80 else value)
    return np.array(out, np.int32)


def samples(count, seed=1):
    return np.random.default_rng(seed).integers(0, 256, count, np.uint8).tobytes()


def cli(*args):
    if not TOOL:
        pytest.skip("WAVWRAP (the command line built beside the module) is not set")
    return subprocess.run([TOOL, *map(str, args)], capture_output=True)


def listing(folder):
    return sorted(os.listdir(folder))


@pytest.mark.parametrize("fmt", wavwrap.formats())
def test_every_format_opens_as_numpy_reads_it(tmp_path, fmt):
    layout = wavwrap.Layout(fmt, 2)
    raw = samples(layout.frame_bytes * 50, seed=len(fmt)) + b"x"  # and a cut frame, left out
    path = tmp_path / "in.raw"
    path.write_bytes(raw)
    rec = wavwrap.open(path, format=fmt, channels=2)
    assert (rec.layout, rec.frames, rec.offset, rec.container) == (layout, 50, 0, "raw")
    whole = raw[:-1]
    if fmt in TRUE_TYPES:
        expected = np.fromfile(path, TRUE_TYPES[fmt], count=len(whole) // np.dtype(TRUE_TYPES[fmt]).itemsize)
        if fmt.startswith("c") and not fmt.startswith("cf"):
            expected = expected.reshape(50, 2, 2)
        else:
            expected = expected.reshape(50, 2)
        assert isinstance(rec.samples, np.memmap)  # mapped, not copied
        assert rec.samples.dtype == expected.dtype
        np.testing.assert_array_equal(rec.samples, expected)
    else:
        if fmt in ("alaw", "mulaw"):
            expected = g711(whole, fmt)
        else:
            expected = decoded_24(whole, fmt.endswith("be"), fmt.startswith("u"))
        expected = expected.reshape(50, 2)
        np.testing.assert_array_equal(np.asarray(rec.samples), expected)
        # Decoded as asked: a slice, a frame, from the end, a step.
        np.testing.assert_array_equal(rec.samples[10:13], expected[10:13])
        np.testing.assert_array_equal(rec.samples[-1], expected[-1])
        np.testing.assert_array_equal(rec.samples[40::-3, 1], expected[40::-3, 1])
        assert rec.samples.shape == expected.shape


def rf64(data, fmt_chunk):
    """An RF64 file as EBU Tech 3306 lays it out, built here: RF64, ds64, fmt, data."""
    chunks = (b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk
              + b"data" + b"\xff\xff\xff\xff" + data)
    ds64 = struct.pack("<QQQI", 4 + 8 + 28 + len(chunks), len(data), 0, 0)
    return b"RF64\xff\xff\xff\xffWAVEds64" + struct.pack("<I", len(ds64)) + ds64 + chunks


def test_wav_and_rf64_as_soundfile_reads_them(tmp_path):
    sf = pytest.importorskip("soundfile")
    raw = samples(4 * 300, seed=5)
    (tmp_path / "in.raw").write_bytes(raw)
    for fmt, channels, read_as in (("s16le", 2, "int16"), ("f32le", 1, "float32"),
                                   ("s32be", 1, "int32"), ("cs16le", 1, "int16")):
        wav = tmp_path / f"{fmt}.wav"
        wavwrap.wrap(tmp_path / "in.raw", wav, 8000, format=fmt, channels=channels)
        rec = wavwrap.open(wav)
        expected, rate = sf.read(wav, dtype=read_as, always_2d=True)
        got = np.asarray(rec.samples)
        if fmt.startswith("c"):
            got = got.reshape(len(got), -1)
        if fmt == "f32le":
            expected = np.where(np.isfinite(got), expected, got)  # NaNs compare as NaNs
            np.testing.assert_array_equal(got.view(np.uint32), expected.astype("<f4").view(np.uint32))
        else:
            np.testing.assert_array_equal(got, expected)
        assert (rec.rate, rate, rec.container) == (8000, 8000, "riff")
    # RF64, built here: 16-bit stereo.
    data = samples(4 * 100, seed=6)
    (tmp_path / "b.wav").write_bytes(rf64(data, struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)))
    rec = wavwrap.open(tmp_path / "b.wav")
    expected, _ = sf.read(tmp_path / "b.wav", dtype="int16", always_2d=True)
    np.testing.assert_array_equal(rec.samples, expected)
    assert (rec.container, rec.layout, rec.rate) == ("rf64", wavwrap.Layout("s16le", 2), 48000)


def test_npy_sdriq_and_archives_by_their_headers(tmp_path):
    raw = samples(4 * 500, seed=7)
    (tmp_path / "in.raw").write_bytes(raw)
    for fmt, channels in (("s16le", 2), ("cs16le", 1), ("cf32le", 1), ("u8", 4)):
        wav, npy = tmp_path / f"{fmt}.wav", tmp_path / f"{fmt}.npy"
        wavwrap.wrap(tmp_path / "in.raw", wav, 8000, format=fmt, channels=channels)
        wavwrap.unwrap(wav, npy)
        loaded = np.load(npy)
        rec = wavwrap.open(npy)
        assert rec.container == "npy" and rec.layout == wavwrap.Layout(fmt, channels)
        if loaded.dtype.names:
            loaded = np.stack([loaded["re"], loaded["im"]], axis=-1)
        np.testing.assert_array_equal(np.asarray(rec.samples).reshape(loaded.shape), loaded)
    # .sdriq: SDRangel's 32-byte header, built with struct, its CRC by zlib.
    fields = struct.pack("<IQQII", 96000, 433920000, 1714566896000, 16, 0)
    (tmp_path / "a.sdriq").write_bytes(fields + struct.pack("<I", zlib.crc32(fields)) + raw)
    rec = wavwrap.open(tmp_path / "a.sdriq")
    assert (rec.layout, rec.rate, rec.frequency, rec.offset) == (
        wavwrap.Layout("cs16le", 1), 96000, 433920000, 32)
    np.testing.assert_array_equal(rec.samples, np.frombuffer(raw, "<i2").reshape(-1, 1, 2))
    # A SigMF archive made by tarfile: the member's samples where tarfile says they are.
    meta = {"global": {"core:datatype": "cf32_le", "core:sample_rate": 1000000,
                       "core:version": "1.0.0"},
            "captures": [{"core:sample_start": 0, "core:frequency": 100e6,
                          "core:datetime": "2024-05-01T12:00:00Z"}],
            "annotations": [{"core:sample_start": 10, "core:sample_count": 20,
                             "core:label": "burst"}]}
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, body in (("r/r.sigmf-meta", json.dumps(meta).encode()), ("r/r.sigmf-data", raw)):
            info = tarfile.TarInfo(name)
            info.size = len(body)
            t.addfile(info, io.BytesIO(body))
    (tmp_path / "a.sigmf").write_bytes(buffer.getvalue())
    with tarfile.open(tmp_path / "a.sigmf") as t:
        offset = t.getmember("r/r.sigmf-data").offset_data
    # Of two recordings, the one named or placed.
    with tarfile.open(tmp_path / "two.sigmf", "w", format=tarfile.USTAR_FORMAT) as t:
        for stem, body in (("a", raw[:800]), ("b", raw)):
            for suffix, content in ((".sigmf-meta", json.dumps(meta).encode()), (".sigmf-data", body)):
                info = tarfile.TarInfo(f"{stem}/{stem}{suffix}")
                info.size = len(content)
                t.addfile(info, io.BytesIO(content))
    assert wavwrap.open(tmp_path / "two.sigmf").frames == 100
    assert wavwrap.open(tmp_path / "two.sigmf", recording="b/b").frames == 250
    assert wavwrap.open(tmp_path / "two.sigmf", recording=-1).frames == 250
    with pytest.raises(wavwrap.UsageError, match="holds no recording 'c'"):
        wavwrap.open(tmp_path / "two.sigmf", recording="c")
    rec = wavwrap.open(tmp_path / "a.sigmf")
    assert (rec.offset, rec.layout, rec.rate, rec.frequency, rec.start) == (
        offset, wavwrap.Layout("cf32le", 1), 1000000, 100e6, "2024-05-01T12:00:00Z")
    assert rec.metadata["annotations"][0]["core:label"] == "burst"
    np.testing.assert_array_equal(rec.samples, np.frombuffer(raw, "<c8").reshape(-1, 1))
    # The same recording as a pair, opened by either name.
    (tmp_path / "p.sigmf-meta").write_text(json.dumps(meta))
    (tmp_path / "p.sigmf-data").write_bytes(raw)
    for name in ("p.sigmf-meta", "p.sigmf-data"):
        rec = wavwrap.open(tmp_path / name)
        assert (rec.container, rec.file, rec.offset) == ("sigmf", str(tmp_path / "p.sigmf-data"), 0)
        np.testing.assert_array_equal(rec.samples, np.frombuffer(raw, "<c8").reshape(-1, 1))


def corpus(folder):
    """Files of many layouts and kinds of signal, 60 in all."""
    t = np.arange(6000)
    rng = np.random.default_rng(3)
    signals = {
        "tone": np.sin(2 * np.pi * 440 * t / 8000),
        "chirp": np.sin(2 * np.pi * (100 + 0.4 * t) * t / 8000),
        "noise": rng.normal(0, 0.3, t.size),
        "pink": np.cumsum(rng.normal(0, 0.02, t.size)) % 1.6 - 0.8,
        "quiet": 0.01 * np.sin(2 * np.pi * 50 * t / 8000),
    }
    kinds = {"u8": lambda x: (x * 120 + 128).astype("u1"), "s8": lambda x: (x * 120).astype("i1"),
             "s16le": lambda x: (x * 30000).astype("<i2"), "s16be": lambda x: (x * 30000).astype(">i2"),
             "s32le": lambda x: (x * 2e9).astype("<i4"), "f32le": lambda x: x.astype("<f4")}
    paths = []
    for name, signal in signals.items():
        for fmt, convert in kinds.items():
            for channels in (1, 2):
                values = signal if channels == 1 else np.stack([signal, np.roll(signal, 7)], 1)
                path = os.path.join(folder, f"{name}-{fmt}-{channels}.raw")
                convert(values).tofile(path)
                paths.append(path)
    return paths


def test_guess_is_the_command_lines_answer(tmp_path):
    paths = corpus(tmp_path)
    assert len(paths) >= 50
    for path in paths:
        said = cli("--guess", "--json", path)
        assert said.returncode == 0, said.stderr
        assert wavwrap.guess(path).json == json.loads(said.stdout), path
    g = wavwrap.guess(paths[0])
    assert g.layout == wavwrap.Layout(g.json["format"], g.json["channels"])
    assert [c.score for c in g.candidates] == [c["score"] for c in g.json["candidates"]]


def test_a_guess_not_sure_raises_with_its_candidates(tmp_path):
    path = tmp_path / "noise.raw"
    path.write_bytes(samples(1 << 16, seed=9))
    g = wavwrap.guess(path)
    assert not g.sure
    with pytest.raises(wavwrap.NotSure) as raised:
        wavwrap.open(path)
    assert raised.value.candidates == g.candidates and "surely" in raised.value.message
    wav = tmp_path / "a.wav"
    shutil.copy(path, tmp_path / "b.raw")
    with pytest.raises(wavwrap.UsageError):
        wavwrap.wrap(tmp_path / "b.raw", wav, 8000, format="auto")
    assert not wav.exists()


HOSTILE = [
    ("lies.npy", b"\x93NUMPY\x01\x00\x76\x00" + b"{'descr': '<i2', 'fortran_order': False, "
     b"'shape': (1000,), }".ljust(117) + b"\n" + b"ab"),
    ("bad.sdriq", struct.pack("<IQQII", 48000, 1, 1, 16, 0) + b"\0\0\0\0" + samples(64)),
    ("cube.npy", b"\x93NUMPY\x01\x00\x76\x00" + b"{'descr': '<i2', 'fortran_order': False, "
     b"'shape': (2, 2, 2), }".ljust(117) + b"\n" + b"x" * 16),
    ("short.wav", b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00"),
    ("zero.wav", b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00" + struct.pack(
        "<HHIIHH", 1, 0, 8000, 0, 0, 16) + b"data\x00\x00\x00\x00"),
    ("a.sigmf-meta", b'{"global": {"core:datatype": "ci12_le"}}'),
]


@pytest.mark.parametrize("name,content", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_headers_raise_and_write_nothing(tmp_path, name, content):
    (tmp_path / name).write_bytes(content)
    if name.endswith(".sigmf-meta"):
        (tmp_path / "a.sigmf-data").write_bytes(samples(16))
    before = listing(tmp_path)
    with pytest.raises(wavwrap.Error) as raised:
        wavwrap.open(tmp_path / name)
    assert raised.value.message
    with pytest.raises(wavwrap.Error) as raised:
        wavwrap.wrap(tmp_path / name, tmp_path / "out.wav", 8000)
    said = cli(tmp_path / name, tmp_path / "out.wav", 8000)
    assert raised.value.status == said.returncode != 0
    assert raised.value.message in (said.stdout + said.stderr).decode()
    assert listing(tmp_path) == before


FAILED_WRAP = """
import os, resource, sys
sys.path.insert(0, sys.argv[2])
import wavwrap
folder = sys.argv[1]
resource.setrlimit(resource.RLIMIT_FSIZE, (16 << 20, 16 << 20))  # the disk "fills" at 16 MiB
try:
    wavwrap.wrap(os.path.join(folder, "big.raw"), os.path.join(folder, "big.wav"), 48000,
                 format="s16le", channels=2)
except wavwrap.Error as e:
    print("raised", e.status, e.message)
"""


def test_a_failed_wrap_of_a_gigabyte_leaves_no_file(tmp_path):
    big = tmp_path / "big.raw"
    with open(big, "wb") as f:
        f.write(b"head")
        f.truncate(1 << 30)
    run = subprocess.run([sys.executable, "-c", FAILED_WRAP, str(tmp_path),
                          os.path.dirname(os.path.dirname(wavwrap.__file__))],
                         capture_output=True, text=True, timeout=600)
    assert run.stdout.startswith("raised 1 "), run.stdout + run.stderr
    assert "File too large" in run.stdout
    assert listing(tmp_path) == ["big.raw"]


def read_bytes_counted(script, folder):
    """The bytes a Python script and its children read, as strace counts them."""
    if not shutil.which("strace"):
        pytest.skip("strace is not installed")
    log = os.path.join(folder, "trace")
    run = subprocess.run(["strace", "-f", "-qq", "-e", "trace=read,pread64,readv,preadv",
                          "-e", "signal=none", "-o", log, sys.executable, "-c", script],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    total = 0
    with open(log) as f:
        for line in f:
            if "= " in line and "/proc" not in line:
                try:
                    total += max(0, int(line.rsplit("= ", 1)[1].split()[0]))
                except ValueError:
                    pass
    return total, run.stdout


def test_a_4_gib_file_opens_without_reading_it(tmp_path):
    data_length = 4 << 30
    wav = tmp_path / "big.wav"
    with open(wav, "wb") as f:
        f.write(rf64(b"", struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)))
    header = wav.read_bytes()
    # The same header, its sizes for 4 GiB of samples, the samples a hole.
    riff = len(header) - 8 + data_length
    header = header[:20] + struct.pack("<QQ", riff, data_length) + header[36:]
    with open(wav, "wb") as f:
        f.write(header)
        f.truncate(len(header) + data_length)
    raw = tmp_path / "big.raw"
    with open(raw, "wb") as f:
        f.truncate(data_length)
    script = f"""
import sys; sys.path.insert(0, {os.path.dirname(os.path.dirname(wavwrap.__file__))!r})
import wavwrap
for path, kw in (({str(wav)!r}, {{}}), ({str(raw)!r}, {{"format": "cs16le"}})):
    rec = wavwrap.open(path, **kw)
    first = rec.samples[:16384].sum()
    print(rec.samples.shape, rec.frames, len(rec.samples))
"""
    read, said = read_bytes_counted(script, tmp_path)
    frames = data_length // 4
    assert said.split("\n")[:2] == [f"({frames}, 2) {frames} {frames}",
                                    f"({frames}, 1, 2) {frames} {frames}"]
    # The interpreter's own start-up reads its modules: a few MiB at most, never the file.
    assert read < 32 << 20, read


@pytest.mark.parametrize("fmt,dtype,datatype", [
    ("cf32le", "complex64", "cf32_le"), ("cs16le", "[('re', '<i2'), ('im', '<i2')]", "ci16_le"),
    ("cu8", "[('re', 'u1'), ('im', 'u1')]", "cu8")])
def test_an_iq_layout_survives_the_round_trip(tmp_path, fmt, dtype, datatype):
    raw = samples(8 * 100, seed=4)
    (tmp_path / "in.raw").write_bytes(raw)
    wavwrap.wrap(tmp_path / "in.raw", tmp_path / "a.wav", 250000, format=fmt)
    assert wavwrap.open(tmp_path / "a.wav").layout == wavwrap.Layout(fmt, 1)
    wavwrap.unwrap(tmp_path / "a.wav", tmp_path / "a.npy")
    loaded = np.load(tmp_path / "a.npy")
    assert str(loaded.dtype) == dtype and loaded.shape == (len(raw) // loaded.itemsize,)
    assert loaded.tobytes() == raw
    wavwrap.unwrap(tmp_path / "a.wav", tmp_path / "b.sigmf-meta")
    meta = json.loads((tmp_path / "b.sigmf-meta").read_text())
    assert meta["global"]["core:datatype"] == datatype
    assert (tmp_path / "b.sigmf-data").read_bytes() == raw


def test_runs_return_values_and_raise_the_tools_messages(tmp_path, monkeypatch):
    raw = samples(2 * 8000, seed=2)
    (tmp_path / "take 1.raw").write_bytes(raw)
    written = wavwrap.wrap(tmp_path / "take 1.raw", tmp_path / "a.wav", "8k", format="s16le",
                           tags={"title": "Take 1"})
    assert written.path == str(tmp_path / "a.wav")
    assert cli("-f", "s16le", "-m", "title=Take 1", tmp_path / "take 1.raw", tmp_path / "b.wav",
               8000).returncode == 0
    assert (tmp_path / "a.wav").read_bytes() == (tmp_path / "b.wav").read_bytes()
    assert written.info()["meta"]["title"] == "Take 1"
    # A name the tool would take for standard input is a file.
    (tmp_path / "-").write_bytes(raw)
    monkeypatch.chdir(tmp_path)
    wavwrap.wrap("-", "c.wav", 8000, format="s16le")
    assert (tmp_path / "c.wav").read_bytes()[44:] == raw
    # Warnings as Python's.
    with pytest.warns(wavwrap.Warning, match="more than an auxi chunk holds"):
        wavwrap.wrap(tmp_path / "take 1.raw", tmp_path / "x.wav", 8000, format="cs16le",
                     frequency="5G")
    # Failures: the tool's status and message, nothing left behind.
    before = listing(tmp_path)
    with pytest.raises(wavwrap.UsageError, match="Invalid rate: fast"):
        wavwrap.wrap(tmp_path / "take 1.raw", tmp_path / "d.wav", "fast")
    with pytest.raises(wavwrap.Error, match="No such file") as raised:
        wavwrap.wrap(tmp_path / "none.raw", tmp_path / "d.wav", 8000)
    assert raised.value.status == 1
    assert listing(tmp_path) == before
    # A repair: a header whose sizes a crash left at 0.
    broken = bytearray((tmp_path / "a.wav").read_bytes())
    struct.pack_into("<I", broken, 4, 0)
    struct.pack_into("<I", broken, broken.index(b"data") + 4, 0)
    (tmp_path / "broken.wav").write_bytes(bytes(broken))
    wavwrap.repair(tmp_path / "broken.wav", tmp_path / "mended.wav")
    assert (tmp_path / "mended.wav").read_bytes() == (tmp_path / "a.wav").read_bytes()
    assert bytes(broken) == (tmp_path / "broken.wav").read_bytes()
    wavwrap.repair(tmp_path / "broken.wav")
    assert (tmp_path / "broken.wav").read_bytes() == (tmp_path / "a.wav").read_bytes()


def test_the_spectrogram_and_its_axes(tmp_path):
    rate, n = 48000, 48000
    t = np.arange(n)
    tone = 0.5 * np.exp(2j * np.pi * 6000 * t / rate)
    (tmp_path / "iq.raw").write_bytes(tone.astype("<c8").tobytes())
    wavwrap.wrap(tmp_path / "iq.raw", tmp_path / "iq.wav", rate, format="cf32le",
                 frequency="100M")
    rec = wavwrap.open(tmp_path / "iq.wav")
    s = wavwrap.spectrogram(rec, fft=1024, rows=16)
    assert s.power.shape[1] == 1024 and 1 <= s.power.shape[0] <= 16
    assert s.frequencies[0] == 100e6 - rate / 2 and s.frequencies[1] - s.frequencies[0] == rate / 1024
    peak = s.frequencies[np.argmax(s.power.mean(axis=0))]
    assert abs(peak - (100e6 + 6000)) <= rate / 1024
    assert s.times[0] == 0 and np.all(np.diff(s.times) > 0) and s.times[-1] < 1
    # Real samples: the first channel's spectrum from 0 to half the rate.
    (tmp_path / "re.raw").write_bytes((np.sin(2 * np.pi * 1000 * t / rate) * 20000).astype("<i2").tobytes())
    s = wavwrap.spectrogram(wavwrap.open(tmp_path / "re.raw", format="s16le", rate=rate),
                            fft=2048, start=4800, length=24000)
    assert s.power.shape[1] == 1025 and s.times[0] == 0.1
    assert abs(s.frequencies[np.argmax(s.power[0])] - 1000) <= rate / 2048


def test_a_sigmf_recording_comes_back_whole(tmp_path):
    meta = {"global": {"core:datatype": "cf32_le", "core:sample_rate": 2000000,
                       "core:version": "1.0.0", "core:description": "key fob",
                       "core:author": "Ann", "my:antenna": "dipole"},
            "captures": [{"core:sample_start": 0, "core:frequency": 433920000,
                          "core:datetime": "2024-05-01T12:00:00.125Z"}],
            "annotations": [{"core:sample_start": 100, "core:sample_count": 200,
                             "core:label": "burst", "core:freq_lower_edge": 433.9e6,
                             "core:freq_upper_edge": 433.95e6}]}
    raw = samples(8 * 1000, seed=8)
    (tmp_path / "rec.sigmf-meta").write_text(json.dumps(meta))
    (tmp_path / "rec.sigmf-data").write_bytes(raw)
    wavwrap.wrap(tmp_path / "rec.sigmf-meta", tmp_path / "rec.wav")
    rec = wavwrap.open(tmp_path / "rec.wav")
    assert rec.metadata["sigmf"] == meta and rec.frequency == 433920000
    wavwrap.unwrap(tmp_path / "rec.wav", tmp_path / "back.sigmf-meta")
    back = json.loads((tmp_path / "back.sigmf-meta").read_text())
    assert back == dict(meta, **{"global": dict(meta["global"], **{"core:recorder": "wavwrap"})})
    assert (tmp_path / "back.sigmf-data").read_bytes() == raw
    with pytest.warns(wavwrap.Warning, match="1 SigMF annotation is left out"):
        wavwrap.unwrap(tmp_path / "rec.wav", tmp_path / "back.npy")
