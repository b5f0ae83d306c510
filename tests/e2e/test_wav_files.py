"""Reading WAV files: --unwrap gives the samples back, --repair mends what a crashed recorder
left, --info says what a file holds. Files come from wavwrap itself and from real writers
(sox, ffmpeg, libsndfile, Python's wave); libsndfile, sox, ffmpeg and Python's wave are the
independent readers of what --repair leaves."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave

from common import (FORMATS, SYSTEM, USAGE, ToolTest, main, need, samples, wav_form_name,
                    wav_header)

SNDFILE_DUMP = os.environ.get("SNDFILE_DUMP", "")


def sign_extended_24_in_32(fmt, data):
    """What --unwrap -f s24_32* gives back: the padding byte is the sign's extension."""
    out = bytearray(data)
    le = fmt.endswith("le")
    for at in range(0, len(out) - len(out) % 4, 4):
        top = out[at + (2 if le else 1)]
        out[at + (3 if le else 0)] = 0xFF if top & 0x80 else 0
    return bytes(out)


def info(tool_test, name):
    result = tool_test.run_tool("--info", "--json", name)
    tool_test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    return json.loads(result.stdout)


class Unwrap(ToolTest):
    def test_every_format_comes_back_byte_for_byte_by_file_and_by_pipe(self):
        for fmt in FORMATS:
            for channels in (1, 2, 6):
                with self.subTest(fmt=fmt, channels=channels):
                    frame = FORMATS[fmt][0] * channels
                    data = samples(frame * 301)
                    self.write("in.raw", data)
                    wrapped = self.run_tool("-f", fmt, "-c", str(channels), "in.raw", "in.wav",
                                            "8000")
                    self.assertEqual(wrapped.returncode, 0, wrapped.stdout)
                    expected = sign_extended_24_in_32(fmt, data) if "24_32" in fmt else data
                    self.assertOutcome(self.run_tool("--unwrap", "-f", fmt, "in.wav", "out.raw"),
                                       0, b"")
                    self.assertEqual(self.read("out.raw"), expected)
                    piped = self.run_tool("--unwrap", "-f", fmt, "-", "-",
                                          input_bytes=self.read("in.wav"))
                    self.assertEqual((piped.returncode, piped.stderr), (0, b""))
                    self.assertEqual(piped.stdout, expected)
                    # Without -f: the WAV form, as it lies in the file.
                    self.assertOutcome(self.run_tool("--unwrap", "in.wav", "wav.raw"), 0, b"")
                    self.assertEqual(self.read("wav.raw"), self.read("in.wav")[-len(data):])
                    described = info(self, "in.wav")
                    self.assertEqual((described["format"], described["channels"],
                                      described["frames"], described["problems"]),
                                     (wav_form_name(fmt), channels, 301, []))
                    # An aligned header: the samples start at its block.
                    if channels == 2:
                        self.run_tool("-a", "-f", fmt, "-c", "2", "in.raw", "a.wav", "8000")
                        self.assertEqual(info(self, "a.wav")["data_offset"], 4096)
                        self.assertOutcome(self.run_tool("--unwrap", "-f", fmt, "a.wav", "a.raw"),
                                           0, b"")
                        self.assertEqual(self.read("a.raw"), expected)

    def test_streams_and_chunks_around_the_samples(self):
        data = samples(1001)
        # A stream's header (sizes unknown), read from a pipe to its end.
        streamed = self.run_tool("-", "-", "8000", input_bytes=data)
        piped = self.run_tool("--unwrap", "-", "-", input_bytes=streamed.stdout)
        self.assertEqual((piped.returncode, piped.stdout, piped.stderr), (0, data, b""))
        # Tags and bext before the samples, a pad byte and a LIST chunk after them.
        self.write("in.raw", data)
        self.run_tool("--bwf", "-m", "title=A440", "in.raw", "tagged.wav", "8000")
        tail = b"\0LIST" + struct.pack("<I", 4) + b"INFO"
        tagged = self.read("tagged.wav") + tail
        self.write("tagged.wav", tagged[:4] + struct.pack("<I", len(tagged) - 8) + tagged[8:])
        self.assertOutcome(self.run_tool("--unwrap", "tagged.wav", "out.raw"), 0, b"")
        self.assertEqual(self.read("out.raw"), data)
        described = info(self, "tagged.wav")
        self.assertEqual([c["id"] for c in described["chunks"]],
                         ["fmt ", "bext", "LIST", "data", "LIST"])
        self.assertEqual(described["tags"], {"INAM": "A440"})
        self.assertEqual(described["problems"], [])

    def test_refusals_write_nothing(self):
        self.write("in.raw", samples(100))
        self.run_tool("-f", "s16le", "in.raw", "in.wav", "8000")
        not_wav = (b"Can't read in.raw: not a WAV file (it does not start with RIFF, RF64 or "
                   b"BW64) (at byte 0); to wrap raw samples, leave out --unwrap\n")
        cases = [
            (("--unwrap", "in.raw", "out.raw"), 1, not_wav),
            (("--unwrap", "-f", "s24le", "in.wav", "out.raw"), 2,
             b"Can't unwrap as s24le: the file holds s16le samples, and s24le is stored in WAV "
             b"files as s24le\n" + USAGE),
            (("--unwrap", "in.wav", "in.wav"), 1, b"Input and output are the same file\n" + USAGE),
            (("--unwrap", "in.wav"), 2, USAGE),
            (("--unwrap", "missing.wav", "out.raw"), 1, b"Can't open input\n" + USAGE),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                before = self.read("in.wav")
                # A file that is not WAV is named on standard error too.
                self.assertOutcome(self.run_tool(*args), status, message,
                                   b"wavwrap: " + not_wav if message == not_wav else b"")
                self.assertEqual(self.listing(), ["in.raw", "in.wav"])
                self.assertEqual(self.read("in.wav"), before)

    def test_bits_that_24_in_32_cannot_hold_fail_and_leave_no_output(self):
        self.write("in.raw", b"\x01\x02\x03\x04" * 4)
        self.run_tool("-f", "s32le", "in.raw", "in.wav", "8000")
        self.assertOutcome(
            self.run_tool("--unwrap", "-f", "s24_32le", "in.wav", "out.raw"), 1,
            b"Can't unwrap as s24_32le: the samples have bits below the top 24, which it cannot "
            b"hold; unwrap them as s32le\n")
        self.assertEqual(self.listing(), ["in.raw", "in.wav"])

    def test_a_trailing_partial_frame_is_kept_and_named(self):
        self.write("in.wav", wav_header(8000, 7, "s16le", 2)[:-4] + struct.pack("<I", 7)
                   + samples(7))
        self.assertOutcome(self.run_tool("--unwrap", "in.wav", "out.raw"), 0,
                           b"Warning: the samples end within a frame: the last 3 bytes are less "
                           b"than one 4-byte frame\n")
        self.assertEqual(self.read("out.raw"), samples(7))


class OtherWriters(ToolTest):
    """Files that sox, ffmpeg, libsndfile and Python's wave write: read with the right layout
    and length, and unwrapped to the samples libsndfile reads."""

    def writers(self):
        need("sox", "ffmpeg", "sndfile-convert")
        made = []
        if shutil.which("sox"):
            for name, args in (("sox16.wav", ["-b", "16", "-c", "2"]),
                               ("sox24.wav", ["-b", "24", "-c", "2"]),
                               ("soxf32.wav", ["-e", "floating-point", "-b", "32", "-c", "1"]),
                               ("sox6.wav", ["-b", "16", "-c", "6"])):
                subprocess.run(["sox", "-n", "-r", "22050", *args, self.path(name), "synth",
                                "0.5", "sine", "440"], check=True, capture_output=True)
                made.append(name)
        if shutil.which("ffmpeg"):
            for name, extra in (("ff.wav", []), ("ff_rf64.wav", ["-rf64", "always"]),
                                ("ff_tags.wav", ["-metadata", "title=Sine"])):
                subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=16000:duration=0.5",
                                "-ac", "2", *extra, "-y", self.path(name)],
                               check=True, capture_output=True)
                made.append(name)
        if shutil.which("sndfile-convert") and "sox16.wav" in made:
            for name, args in (("sf_ext.wav", ["-pcm24"]), ("sf_rf64.rf64", ["-pcm16"])):
                subprocess.run(["sndfile-convert", *args, self.path("sox16.wav"), self.path(name)],
                               check=True, capture_output=True)
                made.append(name)
        with wave.open(self.path("pywave.wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(11025)
            w.writeframes(samples(4 * 999))
        made.append("pywave.wav")
        return made

    def test_info_and_unwrap_agree_with_libsndfile(self):
        if not SNDFILE_DUMP or not os.access(SNDFILE_DUMP, os.X_OK):
            self.skipTest("libsndfile's reader was not built")
        for name in self.writers():
            with self.subTest(name=name):
                floats = name.startswith("soxf")
                dump = subprocess.run([SNDFILE_DUMP, self.path(name), self.path("sf.raw"),
                                       "double" if floats else "int"],
                                      capture_output=True, check=True)
                rate, channels, sf_format, frames = dump.stdout.split()
                described = info(self, name)
                self.assertEqual((described["sample_rate"], described["channels"],
                                  described["frames"]),
                                 (int(rate), int(channels), int(frames)))
                self.assertEqual(described["problems"], [])
                self.assertOutcome(self.run_tool("--unwrap", name, "out.raw"), 0, b"")
                raw = self.read("out.raw")
                self.assertEqual(len(raw), described["data_length"])
                # libsndfile hands out 32-bit integers at the top of the int (or floats as
                # doubles): the samples' bytes, widened the same way, must match.
                read = self.read("sf.raw")
                if floats:
                    self.assertEqual(list(struct.unpack("<%df" % (len(raw) // 4), raw)),
                                     list(struct.unpack("<%dd" % (len(read) // 8), read)))
                else:
                    self.assertEqual(widened(raw, described),
                                     list(struct.unpack("<%di" % (len(read) // 4), read)))


def widened(raw, described):
    """Integer samples as libsndfile's int reading gives them: at the top of 32 bits."""
    width = described["bits"] // 8
    out = []
    for at in range(0, len(raw), width):
        value = int.from_bytes(raw[at:at + width], "little", signed=width > 1)
        if width == 1:
            value -= 128
        out.append(value << (32 - 8 * width))
    return out


class Repair(ToolTest):
    def readers_see(self, name, frames, channels):
        """Every reader reads `frames` whole frames."""
        need("soxi", "ffprobe", SNDFILE_DUMP)
        with wave.open(self.path(name), "rb") as w:
            self.assertEqual((w.getnframes(), w.getnchannels()), (frames, channels))
        if shutil.which("soxi"):
            soxi = subprocess.run(["soxi", "-s", self.path(name)], capture_output=True)
            self.assertEqual(soxi.stdout.strip(), str(frames).encode(), soxi.stderr)
        if shutil.which("ffprobe"):
            probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                    "stream=duration_ts", "-of", "csv=p=0", self.path(name)],
                                   capture_output=True)
            self.assertEqual(probe.stdout.strip(), str(frames).encode(), probe.stderr)
        if SNDFILE_DUMP and os.access(SNDFILE_DUMP, os.X_OK):
            dump = subprocess.run([SNDFILE_DUMP, self.path(name)], capture_output=True)
            self.assertEqual(int(dump.stdout.split()[3]), frames, dump.stderr)

    def repaired(self, name, channels, block, expect_said=None, frames=None):
        before = os.path.getsize(self.path(name))
        result = self.run_tool("--repair", name)
        self.assertEqual(result.returncode, 0, result.stdout)
        if expect_said is not None:
            self.assertEqual(result.stdout, expect_said)
        self.assertEqual(os.path.getsize(self.path(name)), before)  # only fields changed
        described = info(self, name)
        # Nothing left to mend; a cut frame after the samples is a note.
        self.assertEqual(described["problems"], [])
        if frames is None:
            frames = (before - described["data_offset"]) // block
        self.readers_see(name, frames, channels)
        # The sizes, against the file's own bytes: the data size is the whole frames, and
        # the RIFF size covers them and their pad byte, or the whole file where a chunk
        # follows them.
        body = self.read(name)
        offset = body.index(b"data") + 8
        size = struct.unpack_from("<I", body, offset - 4)[0]
        self.assertEqual(size, frames * block)
        end = offset + size + (size & 1 if len(body) > offset + size else 0)
        chunk_follows = body[end:end + 4].isalpha() and len(body) >= end + 8
        self.assertEqual(struct.unpack_from("<I", body, 4)[0],
                         len(body) - 8 if chunk_follows else end - 8)
        # A second repair changes nothing, and says so.
        once = self.read(name)
        again = self.run_tool("--repair", name)
        self.assertEqual(again.returncode, 0)
        self.assertIn(b"already right", again.stdout)
        self.assertEqual(self.read(name), once)

    def test_info_proposes_a_repair_exactly_when_repair_changes_the_file(self):
        """The table of broken and odd headers, each through both modes: --info says
        "--repair mends it" exactly when --repair changes the file, and after it, never."""
        data = samples(4 * 250)
        good = wav_header(8000, len(data), "s16le", 2)
        odd = wav_header(8000, 999, "u8")
        floats = wav_header(8000, len(data), "f32le", 1)
        listed = b"LIST" + struct.pack("<I", 4) + b"INFO"

        def with_sizes(header, riff=None, data_size=None):
            out = bytearray(header)
            if riff is not None:
                struct.pack_into("<I", out, 4, riff)
            if data_size is not None:
                struct.pack_into("<I", out, len(out) - 4, data_size)
            return bytes(out)

        fact = floats.index(b"fact") + 8
        cases = {
            "right": good + data,
            "no samples": wav_header(8000, 0, "s16le", 2),
            "no samples, size 0xFFFFFFFF": with_sizes(good, data_size=0xFFFFFFFF),
            "size 0": with_sizes(good, data_size=0) + data,
            "size 0xFFFFFFFF": with_sizes(good, data_size=0xFFFFFFFF) + data,
            "sox's placeholder": with_sizes(good, data_size=0x7FFFF000) + data,
            "cut mid-sample": good + data[:-3],
            "cut at a frame": good + data[:-4],
            "three bytes after": good + data + b"xyz",
            "a frame and a byte after": good + data + b"xyzzy",
            "RIFF size wrong": with_sizes(good, riff=7) + data,
            "a LIST the RIFF size forgot": good + data + listed,
            "a LIST counted": with_sizes(good, riff=len(good) + len(data) + 12 - 8) + data + listed,
            "odd samples, pad byte": odd + samples(999) + b"\0",
            "odd samples, no pad byte": odd + samples(999),
            "fact count wrong": floats[:fact] + struct.pack("<I", 3) + floats[fact + 4:] + data,
            "size short, samples end within a frame": with_sizes(good, data_size=998) + data[:999],
        }
        for case, content in cases.items():
            with self.subTest(case=case):
                self.write("case.wav", content)
                described = info(self, "case.wav")
                proposes = any("--repair" in p for p in described["problems"])
                result = self.run_tool("--repair", "case.wav")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                changed = self.read("case.wav") != content
                self.assertEqual(proposes, changed)
                self.assertEqual(described["repair"], {"changes": changed, "in_header": True})
                self.assertEqual(b"already right" in result.stdout, not changed)
                # One verdict: after either form of --repair, nothing is wrong.
                after = info(self, "case.wav")
                self.assertEqual(after["problems"], [])
                self.assertFalse(after["repair"]["changes"])
                self.write("source.wav", content)
                result = self.run_tool("--repair", "source.wav", "-o", "copy.wav")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(b"nothing to mend; copied as it is" in result.stdout, not changed)
                self.assertEqual((info(self, "copy.wav")["problems"], self.read("source.wav")),
                                 ([], content))
                mended = self.read("case.wav")
                self.assertIn(b"already right", self.run_tool("--repair", "case.wav").stdout)
                self.assertEqual(self.read("case.wav"), mended)

    def test_placeholder_sizes(self):
        data = samples(4 * 2000)
        header = wav_header(8000, len(data), "s16le", 2)
        for field, said in ((0, b"0"), (0xFFFFFFFF, b"0xFFFFFFFF (unfinished)"),
                            (0x7FFFF000, b"0x7FFFF000 (unfinished)"),
                            (9000, b"9000 (past the end of the file)")):
            with self.subTest(field=hex(field)):
                self.write("rec.wav", header[:4] + struct.pack("<I", field) + header[8:40]
                           + struct.pack("<I", field) + data)
                self.repaired("rec.wav", 2, 4,
                              b"rec.wav: data size was " + said + b"; now 8000 bytes (0:00.3 of "
                              b"audio)\n")
                self.assertEqual(self.read("rec.wav"), header + data)

    def test_recorders_killed_part_way(self):
        need("sox", "ffmpeg")
        recorders = []
        if shutil.which("sox"):
            recorders.append(("sox", ["sox", "-q", "-n", "-r", "8000", "-c", "2", "-b", "16",
                                      "rec.wav", "synth", "3600", "sine", "440"], 2, 4))
        if shutil.which("ffmpeg"):
            recorders.append(("ffmpeg", ["ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i",
                                         "sine=sample_rate=8000", "-y", "rec.wav"], 1, 2))
        recorders.append(("python wave", [sys.executable, "-c", PYTHON_RECORDER], 1, 2))
        recorders.append(("wavwrap", ["sh", "-c", 'while :; do head -c 4000 /dev/urandom; '
                                      'sleep 0.05; done | "$0" -f s16le - rec.wav 8000',
                                      os.environ["WAVWRAP"]], 1, 2))
        for name, command, channels, block in recorders:
            with self.subTest(recorder=name):
                if os.path.exists(self.path("rec.wav")):
                    os.unlink(self.path("rec.wav"))
                process = subprocess.Popen(command, cwd=self.dir, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, start_new_session=True)
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline:
                    time.sleep(0.1)
                    if os.path.exists(self.path("rec.wav")) and \
                            os.path.getsize(self.path("rec.wav")) > 20000:
                        break
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                self.repaired("rec.wav", channels, block)

    def test_a_chunk_after_the_samples_stops_them_and_odd_bytes_after_them_do_not(self):
        data = samples(1000)
        self.write("in.raw", data)
        self.run_tool("in.raw", "in.wav", "8000")
        listed = b"LIST" + struct.pack("<I", 4) + b"INFO"
        wav = self.read("in.wav")
        # The RIFF size forgot the LIST chunk: only it is mended.
        self.write("rec.wav", wav + listed)
        self.repaired("rec.wav", 1, 1, frames=1000)
        self.assertEqual(self.read("rec.wav")[44:1044], data)
        self.assertEqual(struct.unpack_from("<I", self.read("rec.wav"), 40)[0], 1000)
        # More samples than the size says, and no chunk after them: the samples run on.
        self.write("rec.wav", wav + samples(333, 9))
        self.repaired("rec.wav", 1, 1)
        self.assertEqual(struct.unpack_from("<I", self.read("rec.wav"), 40)[0], 1333)

    def test_refused_files_are_left_untouched(self):
        self.write("raw.wav", samples(100))
        self.write("adpcm.wav", b"RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x02\0\x01\0\x40\x1f\0\0"
                                b"\x40\x1f\0\0\x01\0\x04\0data\0\0\0\0")
        for name, message in (
                ("raw.wav", b"Can't read raw.wav: not a WAV file (it does not start with RIFF, "
                            b"RF64 or BW64) (at byte 0); left as it was\n"),
                ("adpcm.wav", b"Can't read adpcm.wav: an encoding other than PCM, IEEE float, "
                              b"A-law and mu-law (at byte 20); left as it was\n"),
                ("missing.wav", b"Can't open missing.wav: No such file or directory\n")):
            with self.subTest(name=name):
                before = self.read(name) if name != "missing.wav" else None
                # A run over files: each failure on standard error.
                self.assertOutcome(self.run_tool("--repair", name), 1, b"", message)
                if before is not None:
                    self.assertEqual(self.read(name), before)
        self.assertEqual(self.listing(), ["adpcm.wav", "raw.wav"])

    def test_a_copy_is_written_where_asked(self):
        data = samples(2 * 500)
        header = wav_header(8000, len(data), "s16le")
        self.write("rec.wav", header[:40] + b"\0\0\0\0" + data)
        before = self.read("rec.wav")
        # Run twice: the second time fixed.wav exists, and the command means the same.
        for run in range(2):
            with self.subTest(run=run):
                result = self.run_tool("--repair", "rec.wav", "-o", "fixed.wav")
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(self.read("fixed.wav"), header + data)
                self.assertEqual(self.read("rec.wav"), before)
        # Two names alone could mean either: refused, whether the second exists or not,
        # with both forms shown.
        for exists in (True, False):
            with self.subTest(exists=exists):
                if not exists:
                    os.unlink(self.path("fixed.wav"))
                listing = self.listing()
                self.assertOutcome(
                    self.run_tool("--repair", "rec.wav", "fixed.wav"), 2,
                    b"Two files: for a mended copy of rec.wav, wavwrap --repair rec.wav -o "
                    b"fixed.wav; to mend both where they lie, wavwrap --repair --in-place rec.wav "
                    b"fixed.wav\n" + USAGE)
                self.assertEqual(self.read("rec.wav"), before)
                self.assertEqual(self.listing(), listing)
        self.write("other.wav", header[:40] + b"\0\0\0\0" + data)
        result = self.run_tool("--repair", "--in-place", "rec.wav", "other.wav")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(len(result.stdout.splitlines()), 2)
        self.assertEqual(self.read("rec.wav"), header + data)
        self.assertEqual(self.read("other.wav"), header + data)


PYTHON_RECORDER = """
import os, wave
w = wave.open("rec.wav", "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"")
f = w._file
while True:
    f.write(os.urandom(4000)); f.flush()
"""


class Info(ToolTest):
    def test_text_lists_layout_chunks_tags_and_what_disagrees(self):
        self.write("in.raw", samples(6 * 100))
        self.run_tool("-f", "s16le", "-c", "3", "-m", "title=Three", "in.raw", "in.wav", "8000")
        out = self.run_tool("--info", "in.wav")
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stdout.decode().splitlines(), [
            "in.wav: RIFF/WAVE",
            "  format:   s16le, 3 channels (mask 0x7), 8000 Hz",
            "  length:   100 frames (0:00.0)",
            "  data:     600 bytes at offset %d" % (len(self.read("in.wav")) - 600),
            "  chunks:   fmt  40 LIST 18 data 600",
            "  title (INAM): Three",
        ])

    def test_one_unreadable_file_fails_the_run_and_the_others_are_still_told(self):
        self.write("in.raw", samples(10))
        self.run_tool("in.raw", "a.wav", "8000")
        unfinished = bytearray(self.read("a.wav"))
        unfinished[40:44] = b"\0\0\0\0"
        self.write("b.wav", bytes(unfinished))
        out = self.run_tool("--info", "--json", "a.wav", "in.raw", "missing.wav", "b.wav")
        self.assertEqual(out.returncode, 1)
        # Standard output is JSON alone, an object a line, the failures among them too.
        objects = [json.loads(line) for line in out.stdout.splitlines()]
        self.assertEqual([o["file"] for o in objects], ["a.wav", "in.raw", "missing.wav", "b.wav"])
        self.assertEqual(objects[0]["frames"], 10)
        messages = out.stderr.decode().splitlines()
        self.assertEqual([objects[1]["error"], objects[2]["error"]], messages)
        self.assertTrue(messages[0].startswith("Can't read in.raw: not a WAV file"))
        self.assertEqual(messages[1], "Can't open missing.wav: No such file or directory")
        self.assertEqual(objects[3]["problems"],
                         ["data size 0 (a recording that was not finished): wavwrap --repair "
                          "mends it"])
        # In text, the reports on standard output and the failures on standard error.
        out = self.run_tool("--info", "a.wav", "missing.wav")
        self.assertEqual(out.returncode, 1)
        self.assertTrue(out.stdout.startswith(b"a.wav: RIFF/WAVE\n"))
        self.assertEqual(out.stderr, b"Can't open missing.wav: No such file or directory\n")


if __name__ == "__main__":
    main()
