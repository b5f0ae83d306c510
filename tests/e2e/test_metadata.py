"""Metadata in the header: SigMF recordings wrapped with the layout their metadata gives,
--meta's LIST/INFO tags, --bwf's bext chunk and --start, in every mode, read back by
ffprobe, libsndfile, sox and Python's wave.

Exits 77 (skipped) without ffprobe, sox or sndfile-metadata-get.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import time
import wave

from common import (FORMATS, SKIP, USAGE, ToolTest, auxi_fields, chunks, main, samples,
                    skip_missing, wav_form, wav_form_name, wav_header)

TYPES = {  # every SigMF core data type: the format and channels per SigMF channel
    **{f"{rc}{t}_{order}": (f"{w}{order}", 1 + (rc == "c"))
       for rc in "rc" for t, w in (("f64", "f64"), ("f32", "f32"), ("i32", "s32"),
                                   ("i16", "s16"), ("u32", "u32"), ("u16", "u16"))
       for order in ("le", "be")},
    "ri8": ("s8", 1), "ci8": ("s8", 2), "ru8": ("u8", 1), "cu8": ("u8", 2),
}


def sigmf_meta(datatype="ci16_le", rate=8000, channels=None, captures=None, **fields):
    meta = {"global": {"core:datatype": datatype, "core:version": "1.0.0"},
            "captures": captures if captures is not None else [{"core:sample_start": 0}],
            "annotations": []}
    if rate is not None:
        meta["global"]["core:sample_rate"] = rate
    if channels is not None:
        meta["global"]["core:num_channels"] = channels
    meta["global"].update({f"core:{k}": v for k, v in fields.items()})
    return json.dumps(meta, indent=2).encode()


def ffprobe_tags(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags:stream",
                          "-of", "json", path], capture_output=True, check=True).stdout
    probed = json.loads(out)
    return probed["format"].get("tags", {}), probed["streams"][0]


class Metadata(ToolTest):
    def wrap_capture(self, data, meta, *args):
        self.write("rec.sigmf-data", data)
        self.write("rec.sigmf-meta", meta)
        return self.run_tool(*args)

    def test_every_sigmf_type_wraps_as_its_options_do(self):
        for datatype, (fmt, per_channel) in TYPES.items():
            with self.subTest(datatype=datatype):
                width = FORMATS[fmt][0]
                data = samples(width * per_channel * 3 * 50, seed=len(datatype))
                meta = sigmf_meta(datatype, rate=2048000, channels=3, description="a pass")
                self.write("rec.raw", data)
                # I/Q pairs have no speaker positions.
                layout = ["--channel-layout", "none"] if per_channel == 2 else []
                self.assertOutcome(self.run_tool("-f", fmt, "-c", str(3 * per_channel), *layout,
                                                 "rec.raw", "ref.wav", "2048000"), 0, b"")
                ref = [(cid, body) for cid, _, body in chunks(self.read("ref.wav"))]
                for name in ("rec.sigmf-meta", "rec.sigmf-data"):
                    self.assertOutcome(self.wrap_capture(data, meta, name, "out.wav"), 0, b"")
                    out = self.read("out.wav")
                    # Byte for byte but the tags, which sit between fmt (and fact) and data,
                    # the auxi chunk that keeps complex samples I/Q (baseband: centre 0), and
                    # the recording's metadata as it stood, in a chunk of its own.
                    self.assertEqual([(cid, body) for cid, _, body in chunks(out)
                                      if cid not in ("LIST", "auxi", "sgmf")], ref)
                    self.assertEqual([body for cid, _, body in chunks(out) if cid == "sgmf"],
                                     [meta])
                    auxi = [body for cid, _, body in chunks(out) if cid == "auxi"]
                    self.assertEqual([auxi_fields(b)["centre"] for b in auxi],
                                     [0] if per_channel == 2 else [])
                    self.assertEqual([c for c, _, _ in chunks(out)][-3:], ["LIST", "sgmf", "data"])
                    self.assertIn(b"ICMT\x07\x00\x00\x00a pass\x00", chunks(out)[-3][2])
                    self.assertEqual(struct.unpack_from("<I", out, 4)[0], len(out) - 8)
                self.assertEqual(self.read("rec.sigmf-meta"), meta)

    def test_sigmf_metadata_becomes_tags_and_the_bext_origination(self):
        meta = sigmf_meta("cu8", rate=1000, description="NOAA 19 pass", author="Ann",
                          hw="RTL-SDR v3", recorder="gqrx",
                          captures=[{"core:sample_start": 0,
                                     "core:datetime": "2024-05-01T12:34:56.250Z",
                                     "core:frequency": 137100000}])
        data = samples(2000)
        self.assertOutcome(self.wrap_capture(data, meta, "--bwf", "-m", "title=Pass",
                                             "rec.sigmf-meta", "out.wav"), 0, b"")
        tags, stream = ffprobe_tags(self.path("out.wav"))
        self.assertEqual((stream["channels"], stream["sample_rate"]), (2, "1000"))
        comment = "NOAA 19 pass\nCentre frequency: 137100000 Hz"
        self.assertEqual({k: tags.get(k) for k in ("comment", "artist", "ISRC", "encoder",
                                                   "date", "title", "time_reference",
                                                   "coding_history")},
                         {"comment": comment, "artist": "Ann", "ISRC": "RTL-SDR v3",
                          "encoder": "gqrx", "date": "2024-05-01T12:34:56.250Z",
                          "title": "Pass", "time_reference": str(45296 * 1000 + 250),
                          "coding_history": "A=PCM,F=1000,W=8,M=stereo,T=wavwrap\r\n"})
        # One I/Q pair: auxi alone between fmt and data, the tags (and the recording's
        # metadata as it stood) after the samples.
        self.assertEqual([(cid, len(body)) for cid, _, body in chunks(self.read("out.wav"))],
                         [("fmt ", 16), ("auxi", 164), ("data", len(data)), ("bext", 640),
                          ("LIST", 150), ("sgmf", len(meta))])
        self.assertEqual(chunks(self.read("out.wav"))[2][2], data)
        # I/Q has no speaker positions: none keeps the recording's channels, and one pair
        # keeps the plain fmt chunk that radio programs read.
        self.assertOutcome(self.wrap_capture(data, meta, "--channel-layout", "none",
                                             "rec.sigmf-meta", "none.wav"), 0, b"")
        self.assertEqual(struct.unpack_from("<IHH", self.read("none.wav"), 16), (16, 1, 2))
        # --start and --meta win over what the recording says.
        self.assertOutcome(self.wrap_capture(data, meta, "--bwf", "--start",
                                             "2025-01-02T03:04:05+01:00", "-m", "comment=mine",
                                             "rec.sigmf-meta", "out.wav", "1000"), 0, b"")
        tags, _ = ffprobe_tags(self.path("out.wav"))
        self.assertEqual((tags["comment"], tags["date"], tags["time_reference"]),
                         ("mine", "2025-01-02T03:04:05+01:00", str((2 * 3600 + 4 * 60 + 5) * 1000)))

    def test_refused_recordings_name_the_file_the_place_and_the_reason(self):
        good = sigmf_meta()
        cases = [
            (b'{"global": {"core:datatype": "cu8",}}', [], 1,
             b"Can't use rec.sigmf-meta: line 1, column 36: invalid JSON: Missing a name for "
             b"object member\n"),
            (b'{"global": {"core:sample_rate": 8000}}', [], 1,
             b"Can't use rec.sigmf-meta: global core:datatype: missing\n"),
            (sigmf_meta("ci12_le"), [], 1,
             b"Can't use rec.sigmf-meta: global core:datatype: unknown data type \"ci12_le\"\n"),
            (sigmf_meta(rate=44100.5), [], 1,
             b"Can't use rec.sigmf-meta: global core:sample_rate: 44100.5 is not a whole number "
             b"of frames per second from 1 to 2147483647, as WAV needs\n"),
            (sigmf_meta(captures=[{"core:sample_start": 0, "core:header_bytes": 512}]), [], 1,
             b"Can't use rec.sigmf-meta: captures[0] core:header_bytes: bytes of header within "
             b"the samples, which a WAV file can't leave out\n"),
            (sigmf_meta(trailing_bytes=16), [], 1,
             b"Can't use rec.sigmf-meta: global core:trailing_bytes: bytes after the samples, "
             b"which a WAV file can't leave out\n"),
            (sigmf_meta(dataset="capture.bin"), [], 1,
             b"Can't use rec.sigmf-meta: global core:dataset: the samples are in a file of "
             b"another name (a non-conforming dataset); wrap that file with -f and -c\n"),
            (sigmf_meta(metadata_only=True), [], 1,
             b"Can't use rec.sigmf-meta: global core:metadata_only: the recording has no "
             b"samples to wrap\n"),
            (sigmf_meta(rate=None), [], 2,
             b"The SigMF recording gives no rate (core:sample_rate): give RATE\n"),
            (good, ["16000"], 2, b"The SigMF recording's rate is 8000, but RATE gives 16000\n"),
            (good, ["-f", "s16be"], 2,
             b"The SigMF recording (ci16_le) is s16le in 2 channels, but -f gives s16be\n"),
            (good, ["-c", "1"], 2,
             b"The SigMF recording (ci16_le) is s16le in 2 channels, but -c gives 1\n"),
            (good, ["--channel-layout", "5.1"], 2,
             b"The SigMF recording (ci16_le) is s16le in 2 channels, but --channel-layout "
             b"gives 6\n"),
            (good, ["-m", "comment=" + "x" * 70000], 2,
             # the tags and the auxi chunk of its I/Q pair
             b"Metadata too long: 70194 bytes (a header holds at most 65536)\n"),
        ]
        for meta, extra, status, message in cases:
            with self.subTest(message=message):
                options = [a for a in extra if a.startswith("-") or not a.isdigit()]
                rate = [a for a in extra if a.isdigit() and a not in options]
                if extra[:1] in (["-c"],):
                    options, rate = extra, []
                result = self.wrap_capture(samples(400), meta, *options, "rec.sigmf-meta",
                                           "out.wav", *rate)
                self.assertOutcome(result, status, message + USAGE)
                self.assertEqual(self.listing(), ["rec.sigmf-data", "rec.sigmf-meta"])
        # The metadata is never replaced, by name or through a link.
        os.symlink("rec.sigmf-meta", self.path("link.wav"))
        for output in ("rec.sigmf-meta", "link.wav"):
            self.assertOutcome(self.wrap_capture(samples(400), good, "rec.sigmf-data", output), 1,
                               b"Input and output are the same file\n" + USAGE)
            self.assertEqual(self.read("rec.sigmf-meta"), good)
        os.unlink(self.path("link.wav"))
        self.write("rec.sigmf", b"x" * 1024)
        self.assertOutcome(self.run_tool("rec.sigmf", "out.wav"), 1,
                           b"Can't read rec.sigmf as a SigMF archive: the header at byte 0 is "
                           b"not a tar header (its checksum is wrong)\n" + USAGE)
        os.remove(self.path("rec.sigmf-meta"))
        self.assertOutcome(self.run_tool("rec.sigmf-data", "out.wav"), 1,
                           b"Can't read rec.sigmf-meta: No such file or directory\n" + USAGE)
        self.assertNotIn("out.wav", self.listing())

    def test_option_refusals(self):
        self.write("in.raw", samples(100))
        for args, message in (
            (["-m", "composer=Bach"], b"Unknown metadata key: composer (--meta takes KEY=VALUE, "
             b"KEY one of title, artist, album, comment, date, genre, copyright, source, "
             b"software, engineer, keywords)\n"),
            (["-m", "title"], b"Unknown metadata key: title (--meta takes KEY=VALUE, KEY one of "
             b"title, artist, album, comment, date, genre, copyright, source, software, "
             b"engineer, keywords)\n"),
            (["--start", "2024-02-30T00:00:00"], b"Invalid start time: 2024-02-30T00:00:00 "
             b"(expected YYYY-MM-DDTHH:MM:SS, in UTC or with an offset such as +02:00)\n"),
        ):
            with self.subTest(args=args):
                self.assertOutcome(self.run_tool(*args, "in.raw", "out.wav", "8000"), 2,
                                   message + USAGE)
                self.assertEqual(self.listing(), ["in.raw"])

    def test_tags_and_bext_read_back_by_ffprobe_libsndfile_sox_and_python(self):
        if not shutil.which("sndfile-metadata-get"):
            skip_missing("sndfile-metadata-get")
        data = samples(4 * 8000)
        self.write("in.raw", data)
        keys = {"title": "Dawn chorus", "artist": "Ann Smith", "album": "Field notes",
                "comment": "Hydrophone, 3 m \u00e9t\u00e9", "date": "2024-05-01",
                "genre": "Nature", "copyright": "CC-BY", "source": "Zoom F3",
                "software": "arecord", "engineer": "Bo", "keywords": "birds; dawn"}
        args = [a for k, v in keys.items() for a in ("-m", f"{k}={v}")]
        self.assertOutcome(self.run_tool(*args, "--bwf", "--start", "2024-05-01T04:30:00Z",
                                         "-f", "s16le", "-c", "2", "in.raw", "out.wav",
                                         "8000"), 0, b"")
        tags, _ = ffprobe_tags(self.path("out.wav"))
        for key, ffprobe_key in (("title", "title"), ("artist", "artist"), ("album", "album"),
                                 ("comment", "comment"), ("date", "date"), ("genre", "genre"),
                                 ("copyright", "copyright"), ("software", "encoder"),
                                 ("source", "ISRC"), ("engineer", "IENG"),
                                 ("keywords", "IKEY")):
            self.assertEqual(tags.get(ffprobe_key), keys[key], key)
        self.assertEqual(tags["time_reference"], str(4.5 * 3600 * 8000).split(".")[0])
        got = subprocess.run(["sndfile-metadata-get", "--bext-description", "--bext-originator",
                              "--bext-orig-date", "--bext-orig-time", "--bext-coding-hist",
                              "--str-title", "--str-artist", "--str-copyright",
                              self.path("out.wav")], capture_output=True, check=True).stdout
        lines = [line.split(b":", 1)[1].strip() for line in got.splitlines() if b" : " in line]
        self.assertEqual(lines, [keys["comment"].encode(), b"Zoom F3", b"2024-05-01",
                                 b"04:30:00", b"A=PCM,F=8000,W=16,M=stereo,T=wavwrap",
                                 b"Dawn chorus", b"Ann Smith", b"CC-BY"])
        with wave.open(self.path("out.wav")) as w:
            self.assertEqual((w.getnchannels(), w.getframerate(), w.readframes(10**6)),
                             (2, 8000, data))
        sox = subprocess.run(["sox", "out.wav", "-t", "raw", "-"], cwd=self.dir,
                             capture_output=True, check=True).stdout
        self.assertEqual(sox, data)
        ffmpeg = subprocess.run(["ffmpeg", "-v", "error", "-i", "out.wav", "-f", "s16le", "-"],
                                cwd=self.dir, capture_output=True, check=True).stdout
        self.assertEqual(ffmpeg, data)

    def test_info_keeps_a_tag_of_several_lines_in_its_column(self):
        self.write("in.raw", samples(16))
        self.assertOutcome(self.run_tool("-m", "comment=first line\nsecond line\nthird", "-m",
                                         "title=T", "in.raw", "out.wav", "8000"), 0, b"")
        text = self.run_tool("--info", "out.wav").stdout
        self.assertIn(b"  comment (ICMT): first line\n"
                      b"            second line\n"
                      b"            third\n"
                      b"  title (INAM): T\n", text)

    def test_every_mode_carries_the_chunks(self):
        data = samples(6 * 1000 + 4)
        self.write("in.raw", data)
        meta = ["-m", "title=T", "--bwf", "--start", "2024-01-01T00:00:01Z", "-f", "s16le",
                "-c", "2"]
        self.assertOutcome(self.run_tool(*meta, "in.raw", "file.wav", "1000"), 0, b"")
        file_wav = self.read("file.wav")
        self.assertEqual([c[0] for c in chunks(file_wav)], ["fmt ", "bext", "LIST", "data"])
        self.assertEqual(file_wav[:4] + file_wav[8:36], wav_header(1000, len(data), "s16le", 2)[:4]
                         + wav_header(1000, len(data), "s16le", 2)[8:36])
        self.assertEqual(struct.unpack_from("<I", file_wav, 4)[0], len(file_wav) - 8)
        # A stream into a file: the mended header has the same chunks.
        self.assertOutcome(self.run_tool(*meta, "-", "stream.wav", "1000", input_bytes=data), 0, b"")
        self.assertEqual(self.read("stream.wav"), file_wav)
        # Into a pipe: the streaming header with them.
        piped = self.run_tool(*meta, "-", "-", "1000", input_bytes=data)
        self.assertEqual(piped.returncode, 0)
        self.assertEqual(piped.stdout[:4] + piped.stdout[8:], file_wav[:4] + file_wav[8:-len(data) - 4]
                         + b"\xff\xff\xff\xff" + data)
        # Aligned: the padding comes after them, and the samples start at a block.
        self.assertOutcome(self.run_tool("-a", *meta, "in.raw", "aligned.wav", "1000"), 0, b"")
        aligned = self.read("aligned.wav")
        self.assertEqual([c[0] for c in chunks(aligned)], ["fmt ", "bext", "LIST", "JUNK", "data"])
        self.assertEqual((len(aligned) - len(data)) % 4096, 0)
        self.assertEqual(aligned[-len(data):], data)
        # Past a block of metadata the aligned header takes two.
        self.assertOutcome(self.run_tool("-a", "-m", "comment=" + "c" * 5000, "in.raw",
                                         "two.wav", "1000"), 0, b"")
        self.assertEqual(len(self.read("two.wav")) - len(data), 8192)

    def test_bext_origination_without_start(self):
        data = samples(16000)
        self.write("in.raw", data)
        # A file: its last change less its duration (two seconds at 8000 Hz).
        os.utime(self.path("in.raw"), (1714566896, 1714566896))
        self.assertOutcome(self.run_tool("--bwf", "in.raw", "file.wav", "8000"), 0, b"")
        tags, _ = ffprobe_tags(self.path("file.wav"))
        self.assertEqual(tags["time_reference"], str((12 * 3600 + 34 * 60 + 54) * 8000))
        # A stream: when its first byte arrived.
        before = time.time()
        writer = subprocess.Popen(["sh", "-c", "sleep 2; cat in.raw"], cwd=self.dir,
                                  stdout=subprocess.PIPE)
        result = self.run_tool("--bwf", "-", "stream.wav", "8000", stdin=writer.stdout)
        after = time.time()
        writer.wait()
        self.assertOutcome(result, 0, b"")
        tags, _ = ffprobe_tags(self.path("stream.wav"))
        # After the writer's pause and before the run's end, however slow the machine, to
        # the sample, counted from midnight (the time of day wraps there).
        seconds_of_day = int(tags["time_reference"]) / 8000
        earliest = before + 2 - 1 / 8000
        self.assertLessEqual((seconds_of_day - earliest) % 86400, after - earliest,
                             (seconds_of_day, before, after))


if __name__ == "__main__":
    for tool in ("ffprobe", "ffmpeg", "sox"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            sys.exit(SKIP)
    main()
