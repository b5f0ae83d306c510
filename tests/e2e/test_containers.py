"""Samples in thin containers: NumPy's .npy, SigMF archives and SDRangel's .sdriq, read with the
layout their headers give and written for NumPy's, tar's and SDRangel's own readers.

SigMF archives are made here by Python's tarfile (ustar, GNU and pax headers) and what --unwrap
writes is read back by it, listed by tar(1) and its metadata checked against the SigMF schema.

NumPy (python3-numpy, in whichever Python has it) makes the arrays and loads what is written;
the .sdriq headers are built and checked here from the layout SDRangel's source gives
(sdrbase/dsp/filerecord.h: a packed little-endian struct of rate u32, centre frequency u64,
start u64 in milliseconds, sample size u32, filler u32, then the CRC-32 of those 28 bytes,
as zlib computes it)."""

import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import zlib

from common import (ToolTest, auxi_fields, chunks, main, samples, skip_missing, system_time,
                    wav_form, wav_form_name, wav_header)
from test_iq import SCHEMA


def numpy_python():
    """A Python with NumPy: this one, or Debian's, which python3-numpy installs into."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import numpy"], capture_output=True).returncode == 0:
            return python
    return None


NUMPY = numpy_python()

# NumPy's type, its shape's channels, and the wavwrap layout the array is: -f and -c.
ARRAYS = [
    ("'u1'", 1, "u8", 1), ("'i1'", 2, "s8", 2), ("'<i2'", 2, "s16le", 2), ("'>i2'", 0, "s16be", 1),
    ("'<u2'", 1, "u16le", 1), ("'>u2'", 3, "u16be", 3), ("'<i4'", 0, "s32le", 1),
    ("'>i4'", 2, "s32be", 2), ("'<u4'", 0, "u32le", 1), ("'>u4'", 0, "u32be", 1),
    ("'<f4'", 2, "f32le", 2), ("'>f4'", 0, "f32be", 1), ("'<f8'", 0, "f64le", 1),
    ("'>f8'", 6, "f64be", 6), ("'<c8'", 0, "cf32le", 1), ("'>c8'", 2, "cf32be", 2),
    ("'<c16'", 0, "cf64le", 1), ("'>c16'", 0, "cf64be", 1),
    ("[('re', '<i2'), ('im', '<i2')]", 0, "cs16le", 1), ("[('i', 'u1'), ('q', 'u1')]", 2, "cu8", 2),
    ("[('re', '>i4'), ('im', '>i4')]", 0, "cs32be", 1),
]


def sdriq_header(rate, frequency, start_ms, size=16, crc=None):
    fields = struct.pack("<IQQII", rate, frequency, start_ms, size, 0)
    return fields + struct.pack("<I", zlib.crc32(fields) if crc is None else crc)


class Containers(ToolTest):
    def numpy(self, script):
        if NUMPY is None:
            skip_missing("NumPy (python3-numpy)")
        result = subprocess.run([NUMPY, "-c", "import numpy as np\n" + script], cwd=self.dir,
                                capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result.stdout.decode()

    def test_every_numpy_type_is_wrapped_as_its_raw_samples_are(self):
        # Each array saved by numpy.save (and in format versions 2 and 3), and its bytes alone:
        # the .npy wraps to the same file as its samples with the layout given by hand.
        self.numpy(f"""
arrays = {[(dtype, ch) for dtype, ch, _, _ in ARRAYS]!r}
rng = np.random.default_rng(5)
for i, (dtype, channels) in enumerate(arrays):
    dt = np.dtype(eval(dtype))
    shape = (60,) if channels == 0 else (60, channels)
    raw = rng.integers(0, 256, size=np.prod(shape) * dt.itemsize, dtype=np.uint8).tobytes()
    a = np.frombuffer(raw, dtype=dt).reshape(shape)
    if dt.kind in 'fc':  # finite values, as samples are
        a = (rng.standard_normal(np.prod(shape) * (2 if dt.kind == 'c' else 1)) / 3).view(
            np.complex128 if dt.kind == 'c' else np.float64).astype(dt).reshape(shape)
    np.save(f'{{i}}.npy', a)
    open(f'{{i}}.raw', 'wb').write(a.tobytes())
    with open(f'v{{i}}.npy', 'wb') as f:
        np.lib.format.write_array(f, a, version=(2, 0) if i % 2 else (3, 0))
""")
        for i, (dtype, _, fmt, channels) in enumerate(ARRAYS):
            with self.subTest(dtype=dtype, channels=channels):
                self.assertOutcome(self.run_tool("-f", fmt, "-c", str(channels), f"{i}.raw",
                                                 "ref.wav", "8000"), 0, b"")
                # The WAV file built apart (struct), from the bytes NumPy wrote (I/Q headers,
                # their own rules, are built apart in test_iq.py).
                raw = self.read(f"{i}.raw")
                if not fmt.startswith("c"):
                    self.assertEqual(self.read("ref.wav"), wav_header(
                        8000, len(raw), wav_form_name(fmt), channels) + wav_form(fmt, raw))
                for name in (f"{i}.npy", f"v{i}.npy"):
                    self.assertOutcome(self.run_tool(name, "out.wav", "8000"), 0, b"")
                    self.assertEqual(self.read("out.wav"), self.read("ref.wav"), name)

    def test_the_layout_the_command_line_gives_must_agree(self):
        self.numpy("np.save('a.npy', np.zeros((10, 2), '<i2'))")
        self.assertOutcome(self.run_tool("-f", "s16le", "-c", "2", "a.npy", "a.wav", "8000"), 0, b"")
        before = self.listing()
        result = self.run_tool("-c", "1", "a.npy", "b.wav", "8000")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"a.npy holds s16le in 2 channels, but -c gives 1", result.stdout)
        self.assertEqual(self.listing(), before)  # nothing written, nothing left behind
        # -t takes them too.
        self.assertOutcome(self.run_tool("-r", "8000", "-t", "into", "a.npy"), 0, b"",
                           b"1 file wrapped\n")
        self.assertEqual(self.read("into/a.wav"), self.read("a.wav"))

    def test_unwrap_writes_arrays_numpy_loads_as_the_signal(self):
        data = samples(4 * 500, seed=3)
        self.write("in.raw", data)
        cases = [  # wrapped as, unwrapped with, what numpy.load must give
            (["-f", "s16le", "-c", "2"], [], "np.frombuffer(raw, '<i2').reshape(-1, 2)"),
            # An I/Q layout stated once is kept: the unwrap needs no -f to give pairs back.
            (["-f", "cf32le"], [], "np.frombuffer(raw, '<c8')"),
            (["-f", "cs16le"], [], "np.frombuffer(raw, [('re', '<i2'), ('im', '<i2')])"),
            (["-f", "cu8"], [], "np.frombuffer(raw, [('re', 'u1'), ('im', 'u1')])"),
            (["-f", "s16le"], ["-f", "s16be"], "np.frombuffer(raw, '<i2').astype('>i2')"),
            (["-f", "u8", "-c", "4"], [], "np.frombuffer(raw, 'u1').reshape(-1, 4)"),
        ]
        checks = []
        for i, (wrap, unwrap, expected) in enumerate(cases):
            self.assertOutcome(self.run_tool(*wrap, "in.raw", f"{i}.wav", "8000"), 0, b"")
            self.assertOutcome(self.run_tool("--unwrap", *unwrap, f"{i}.wav", f"{i}.npy"), 0, b"")
            if expected:
                checks.append(f"""
a = np.load('{i}.npy')
e = {expected}
assert a.dtype == e.dtype and a.shape == e.shape and a.tobytes() == e.tobytes(), ({i}, a.dtype, a.shape)
""")
        # 24-bit samples: NumPy has no such type. 24 bits in 32 are int32 as they are.
        self.write("in24.raw", samples(3 * 500, seed=6))
        self.assertOutcome(self.run_tool("-f", "s24le", "in24.raw", "24.wav", "8000"), 0, b"")
        before = self.listing()
        result = self.run_tool("--unwrap", "24.wav", "24.npy")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"NumPy has no type for s24le samples (NumPy has no 24-bit integers)",
                      result.stdout)
        self.assertEqual(self.listing(), before)  # nothing written, nothing left behind
        self.write("in2432.raw", b"".join(bytes(samples(3, seed=i)) + b"\0" for i in range(500)))
        self.assertOutcome(self.run_tool("-f", "s24_32le", "in2432.raw", "2432.wav", "8000"), 0, b"")
        self.assertOutcome(self.run_tool("--unwrap", "-f", "s24_32le", "2432.wav", "24.npy"), 0, b"")
        self.numpy("raw = open('in.raw', 'rb').read()\n" + "".join(checks) + """
a = np.load('24.npy')
b = np.frombuffer(open('in2432.raw', 'rb').read(), 'u1').reshape(-1, 4)[:, :3].astype(np.int32)
e = (b[:, 0] | b[:, 1] << 8 | b[:, 2] << 16) << 8 >> 8
assert a.dtype == np.dtype('<i4') and a.shape == (500,), a.dtype
assert np.array_equal(a, e), 'the 24-bit values'
""")
        # And back: the array wrapped again is the WAV file it came from.
        self.assertOutcome(self.run_tool("0.npy", "again.wav", "8000"), 0, b"")
        self.assertEqual(self.read("again.wav"), self.read("0.wav"))

    def test_sdriq_is_read_and_written_as_sdrangel_lays_it_out(self):
        data = samples(4 * 1000, seed=4)
        start_ms = 1_700_000_000_250  # 2023-11-14T22:13:20.25Z
        self.write("rec.sdriq", sdriq_header(2_400_000, 433_920_000, start_ms) + data)
        self.assertOutcome(self.run_tool("rec.sdriq", "rec.wav"), 0, b"")
        # Read back apart from the tool: the chunks by struct, auxi as SpectraVue lays it out.
        found = {cid: body for cid, _, body in chunks(self.read("rec.wav"))}
        tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", found["fmt "])
        self.assertEqual((tag, channels, rate, bits), (1, 2, 2_400_000, 16))
        self.assertEqual(found["data"], data)
        auxi = auxi_fields(found["auxi"])
        self.assertEqual(auxi["centre"], 433_920_000)
        self.assertEqual(auxi["start"][:7], system_time("2023-11-14T22:13:20.250Z")[:7])
        # Back to .sdriq: SDRangel's header, its CRC-32 right, the same samples.
        self.assertOutcome(self.run_tool("--unwrap", "rec.wav", "back.sdriq"), 0, b"")
        back = self.read("back.sdriq")
        rate, frequency, stamp, size, filler, crc = struct.unpack("<IQQIII", back[:32])
        self.assertEqual((rate, frequency, size, filler), (2_400_000, 433_920_000, 16, 0))
        self.assertEqual(crc, zlib.crc32(back[:28]))
        self.assertEqual(stamp // 1000, start_ms // 1000)
        self.assertEqual(back[32:], data)
        # 24-bit samples in 32: stored as they are, 32-bit I/Q.
        self.write("deep.sdriq", sdriq_header(48_000, 0, 0, size=24) + samples(8 * 10))
        self.assertOutcome(self.run_tool("deep.sdriq", "deep.wav"), 0, b"")
        info = json.loads(self.run_tool("--info", "--json", "deep.wav").stdout)
        self.assertEqual((info["format"], info["channels"]), ("s32le", 2))
        # What SDRangel cannot hold is refused: mono audio.
        self.write("mono.raw", samples(200))
        self.assertOutcome(self.run_tool("-f", "s16le", "mono.raw", "mono.wav", "8000"), 0, b"")
        before = self.listing()
        result = self.run_tool("--unwrap", "mono.wav", "mono.sdriq")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"SDRangel's .sdriq holds one I/Q pair of 16-bit", result.stdout)
        self.assertEqual(self.listing(), before)  # nothing written, nothing left behind

    def test_hostile_headers_are_refused_with_nothing_written(self):
        def npy(text, data=b"", version=1):
            body = text.encode()
            body += b" " * (-(10 + len(body) + 1) % 64) + b"\n"
            size = struct.pack("<H" if version == 1 else "<I", len(body))
            return b"\x93NUMPY" + bytes([version, 0]) + size + body + data

        dict_ = "{'descr': '<i2', 'fortran_order': False, 'shape': (%s), }"
        cases = [
            ("lies.npy", npy(dict_ % "1000,", samples(200)), b"its header says 1000 frames of 2 bytes"),
            ("past.npy", b"\x93NUMPY\x01\x00\xff\xff{'descr'", b"its header runs past the end"),
            ("junk.npy", npy("{'descr': '<i2', 'fortran_order': False, 'shape': (4,) "), b"not the dictionary"),
            ("key.npy", npy("{'descr': '<i2', 'fortran_order': False, 'shape': (1,), 'x': 1}", b"ab"),
             b"a key other than"),
            ("object.npy", npy("{'descr': '|O', 'fortran_order': False, 'shape': (1,), }", b"x" * 8),
             b"holds Python objects"),
            ("fortran.npy", npy("{'descr': '<i2', 'fortran_order': True, 'shape': (2, 2), }", b"x" * 8),
             b"Fortran order"),
            ("cube.npy", npy(dict_ % "2, 2, 2", b"x" * 16), b"3 dimensions"),
            ("huge.npy", npy(dict_ % "18446744073709551615, 65535", b"x" * 16), b"its header says"),
            ("half.npy", npy("{'descr': '<f2', 'fortran_order': False, 'shape': (2,), }", b"x" * 4),
             b"16-bit floats"),
            ("version.npy", npy(dict_ % "1,", b"ab", version=9), b"format version, 9"),
            ("crc.sdriq", sdriq_header(48000, 0, 0, crc=1234) + samples(40), b"CRC-32"),
            ("size.sdriq", sdriq_header(48000, 0, 0, size=12) + samples(40), b"sample size, 12"),
            ("rate.sdriq", sdriq_header(0, 0, 0) + samples(40), b"its rate, 0 Hz"),
        ]
        for name, data, words in cases:
            with self.subTest(name=name):
                self.write(name, data)
                before = self.listing()
                result = self.run_tool(name, "out.wav", *(["8000"] if name.endswith(".npy") else []))
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(b"Can't read " + name.encode(), result.stdout)
                self.assertIn(words, result.stdout)
                self.assertIn(b"wavwrap: Can't read " + name.encode(), result.stderr)
                self.assertEqual(self.listing(), before)  # nothing written, nothing left behind

    def test_guess_and_info_name_them_and_the_command_that_reads_them(self):
        self.write("a.npy", b"\x93NUMPY\x01\x00\x76\x00{'descr': '<i2', 'fortran_order': False, "
                   b"'shape': (2,), }" + b" " * 60 + b"\n" + samples(4))
        self.write("b.sdriq", sdriq_header(48000, 0, 0) + samples(40))
        self.write("b.bin", self.read("b.sdriq"))  # told by its CRC, whatever its name
        # The picture of the samples behind each header, as the headers were built here.
        npy_picture = {"offset": 128, "length": 4, "format": "s16le", "channels": 1, "iq": False,
                       "rate": None, "frequency": None}
        sdriq_picture = {"offset": 32, "length": 40, "format": "cs16le", "channels": 2, "iq": True,
                         "rate": 48000, "frequency": None}
        for name, kind, command, picture in (
                ("a.npy", "npy", b"wavwrap ARRAY.npy OUT.wav RATE", npy_picture),
                ("b.sdriq", "sdriq", b"wavwrap RECORDING.sdriq OUT.wav", sdriq_picture),
                ("b.bin", "sdriq", b"wavwrap RECORDING.sdriq OUT.wav", sdriq_picture)):
            with self.subTest(name=name):
                guess = json.loads(self.run_tool("--guess", "--json", name).stdout)
                self.assertEqual(guess["container"], kind)
                self.assertEqual(guess["picture"], picture)
                self.assertIn(command, guess["reason"].encode())
                info = self.run_tool("--info", name)
                self.assertEqual(info.returncode, 1)
                self.assertIn(command, info.stdout + info.stderr)
        # Named otherwise, it takes RATE as a raw file does, which must agree.
        self.assertOutcome(self.run_tool("b.bin", "b.wav", "48000"), 0, b"")
        self.assertEqual(chunks(self.read("b.wav"))[1][2][-40:], samples(40))


def recording_meta(datatype="ci16_le", rate=48000, description="a burst"):
    return json.dumps({
        "global": {"core:datatype": datatype, "core:sample_rate": rate, "core:version": "1.0.0",
                   "core:description": description},
        "captures": [{"core:sample_start": 0, "core:frequency": 433.92e6,
                      "core:datetime": "2024-05-01T12:34:56.250Z"}],
        "annotations": []}).encode()


def archive(members, tar_format=tarfile.PAX_FORMAT, folder=None):
    """A tar of (name, bytes) members, made by Python's tarfile; a folder member first if given."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tar_format) as tar:
        if folder:
            info = tarfile.TarInfo(folder)
            info.type = tarfile.DIRTYPE
            tar.addfile(info)
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class Archives(ToolTest):
    def reference(self, name, meta, data):
        """The WAV file wrapped from the same recording as a pair of files."""
        self.write(f"{name}.sigmf-meta", meta)
        self.write(f"{name}.sigmf-data", data)
        self.assertOutcome(self.run_tool(f"{name}.sigmf-meta", f"{name}-ref.wav"), 0, b"")
        return self.read(f"{name}-ref.wav")

    def test_an_archive_wraps_as_its_recording_does(self):
        data = samples(4 * 700, seed=7)
        expected = self.reference("rec", recording_meta(), data)
        # The pair's WAV file against the one built apart: its samples behind their header.
        found = {cid: body for cid, _, body in chunks(expected)}
        self.assertEqual(found["data"], data)
        long_name = "a-long-capture-name-" * 6
        cases = [  # name, tar format, the recording's path in it, a folder member first
            ("ustar.sigmf", tarfile.USTAR_FORMAT, "rec/rec", "rec/"),
            ("gnu.sigmf", tarfile.GNU_FORMAT, f"{long_name}/{long_name}", None),
            ("pax.sigmf", tarfile.PAX_FORMAT, f"./{long_name}", "./"),
            ("bare.sigmf", tarfile.PAX_FORMAT, "rec", None),
            ("named-otherwise.tar", tarfile.USTAR_FORMAT, "rec/rec", None),
        ]
        for name, tar_format, path, folder in cases:
            with self.subTest(name=name):
                self.write(name, archive([(f"{path}.sigmf-meta", recording_meta()),
                                          (f"{path}.sigmf-data", data)], tar_format, folder))
                rate = ["48000"] if name.endswith(".tar") else []
                self.assertOutcome(self.run_tool(name, "out.wav", *rate), 0, b"")
                self.assertEqual(self.read("out.wav"), expected)
        # -f and RATE given must agree with the recording's metadata.
        before = self.listing()
        result = self.run_tool("-f", "s8", "ustar.sigmf", "no.wav")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"is s16le in 2 channels, but -f gives s8", result.stdout)
        self.assertEqual(self.listing(), before)  # nothing written, nothing left behind

    def test_each_recording_of_several_with_t(self):
        a, b = samples(2 * 300, seed=1), samples(400, seed=2)
        refs = {"a": self.reference("a", recording_meta("ri16_le", 8000), a),
                "b": self.reference("b", recording_meta("cu8", 2000), b)}
        self.write("two.sigmf", archive([("x/a.sigmf-meta", recording_meta("ri16_le", 8000)),
                                         ("x/a.sigmf-data", a),
                                         ("y/b.sigmf-meta", recording_meta("cu8", 2000)),
                                         ("y/b.sigmf-data", b)]))
        before = self.listing()
        result = self.run_tool("two.sigmf", "one.wav")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"two.sigmf holds 2 recordings (x/a, y/b): -t DIR wraps each into DIR",
                      result.stdout)
        self.assertEqual(self.listing(), before)  # nothing written, nothing left behind
        self.assertOutcome(self.run_tool("-t", "into", "two.sigmf"), 0, b"", b"2 files wrapped\n")
        for name, expected in refs.items():
            self.assertEqual(self.read(f"into/{name}.wav"), expected, name)
        guess = json.loads(self.run_tool("--guess", "--json", "two.sigmf").stdout)
        self.assertEqual(guess["container"], "sigmf-archive")
        raw = self.read("two.sigmf")
        for recording, data in zip(guess["recordings"], (a, b)):
            place = recording["data"]
            self.assertEqual(raw[place["offset"]:place["offset"] + place["length"]], data)
        text = self.run_tool("--guess", "two.sigmf").stdout
        self.assertIn(b"  x/a: 600 bytes of samples\n  y/b: 400 bytes of samples\n"
                      b"  wavwrap -t DIR two.sigmf\n", text)

    def test_unwrap_writes_an_archive_tar_and_the_schema_read(self):
        data = samples(4 * 1000, seed=9)
        self.write("in.raw", data)
        self.assertOutcome(self.run_tool("-f", "cs16le", "--frequency", "100000000", "--meta",
                                         "comment=a pass", "in.raw", "in.wav", "250000"), 0, b"")
        self.assertOutcome(self.run_tool("--unwrap", "in.wav", "pass.sigmf"), 0, b"")
        with tarfile.open(self.path("pass.sigmf")) as tar:
            members = {m.name: m for m in tar.getmembers()}
            self.assertEqual(sorted(members), ["pass", "pass/pass.sigmf-data", "pass/pass.sigmf-meta"])
            stored = members["pass/pass.sigmf-data"]
            self.assertEqual(stored.offset_data % 4096, 0)  # where blocks may be shared
            self.assertEqual(tar.extractfile(stored).read(), data)
            meta = json.loads(tar.extractfile(members["pass/pass.sigmf-meta"]).read())
        self.assertEqual(meta["global"]["core:datatype"], "ci16_le")
        self.assertEqual(meta["global"]["core:sample_rate"], 250000)
        self.assertEqual(meta["captures"][0]["core:frequency"], 100000000)
        # Wrapped again, it is the file the pair of files would give.
        self.assertOutcome(self.run_tool("pass.sigmf", "again.wav"), 0, b"")
        self.assertOutcome(self.run_tool("--unwrap", "in.wav", "pair.sigmf-meta"), 0, b"")
        self.assertOutcome(self.run_tool("pair.sigmf-meta", "pair.wav"), 0, b"")
        self.assertEqual(self.read("again.wav"), self.read("pair.wav"))
        # A stream says its length only at its end, which the archive's header needs first.
        before = self.listing()
        result = self.run_tool("--unwrap", "-", "s.sigmf", input_bytes=self.read("in.wav"))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.listing(), before)  # nothing written, nothing left behind
        # Its metadata against the SigMF schema, and GNU tar's listing: last, as each is skipped
        # where its reader is missing.
        try:
            import jsonschema
        except ImportError:
            skip_missing("python3-jsonschema")
        with open(SCHEMA, encoding="utf-8") as f:
            jsonschema.validate(meta, json.load(f))
        if not shutil.which("tar"):
            skip_missing("tar")
        listed = subprocess.run(["tar", "-tvf", self.path("pass.sigmf")], capture_output=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn(b" 4000 ", listed.stdout)
        self.assertIn(b"pass/pass.sigmf-data", listed.stdout)
        # GNU tar's extraction, apart from Python's: the samples and the metadata.
        extracted = [subprocess.run(["tar", "-xOf", self.path("pass.sigmf"), member],
                                    capture_output=True, check=True).stdout
                     for member in ("pass/pass.sigmf-data", "pass/pass.sigmf-meta")]
        self.assertEqual(extracted[0], data)
        self.assertEqual(json.loads(extracted[1]), meta)

    def test_hostile_archives_are_refused_with_nothing_written(self):
        good = archive([("r.sigmf-meta", recording_meta()), ("r.sigmf-data", samples(4000))])
        bad_sum = bytearray(good)
        bad_sum[0] ^= 1
        huge = bytearray(good[:1024] + good[1024:1536])  # the data's header, its size made 8 TiB
        huge[1024 + 124:1024 + 136] = b"77777777777\0"
        huge[1024 + 148:1024 + 156] = b"        "
        huge[1024 + 148:1024 + 155] = b"%06o\0" % sum(huge[1024:1536])
        cases = [
            ("cut.sigmf", good[:3000], b"runs past the end of the file"),
            ("sum.sigmf", bytes(bad_sum), b"its checksum is wrong"),
            ("huge.sigmf", bytes(huge), b"runs past the end of the file"),
            ("lonely.sigmf", archive([("r.sigmf-meta", recording_meta())]), b"no r.sigmf-data"),
            ("none.sigmf", archive([("x.txt", b"hello")]), b"it holds no .sigmf-meta file"),
            ("json.sigmf", archive([("r.sigmf-meta", b"{"), ("r.sigmf-data", b"")]),
             b"line 1, column 2"),
        ]
        for name, data, words in cases:
            with self.subTest(name=name):
                self.write(name, data)
                before = self.listing()
                result = self.run_tool(name, "out.wav")
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(words, result.stdout)
                self.assertEqual(self.listing(), before)  # nothing written, nothing left behind


class InPlace(ToolTest):
    def test_a_file_with_its_own_header_is_not_wrapped_in_place(self):
        # A header in front of theirs would make their header samples: by name or by content.
        npy = (b"\x93NUMPY\x01\x00\x76\x00{'descr': '<i2', 'fortran_order': False, "
               b"'shape': (2,), }" + b" " * 55 + b"\n" + samples(4))
        tar = archive([("r.sigmf-meta", recording_meta()), ("r.sigmf-data", samples(400))])
        for name, data, words in (
                ("a.npy", npy, b"its own header is in front of the samples"),
                ("a.bin", npy, b"its own header is in front of the samples"),
                ("r.sdriq", sdriq_header(48000, 0, 0) + samples(40),
                 b"its own header is in front of the samples"),
                ("r.sigmf", tar, b"a SigMF archive's headers are in front of the samples"),
                ("r.tar", tar, b"its own header is in front of the samples")):
            with self.subTest(name=name):
                self.write(name, data)
                result = self.run_tool("--in-place", name, "48000")
                self.assertEqual(result.returncode, 2, result)
                self.assertIn(b"Can't wrap " + name.encode() + b" in place: " + words, result.stdout)
                self.assertEqual(self.read(name), data)


if __name__ == "__main__":
    main()
