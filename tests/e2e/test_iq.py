"""I/Q recordings: the I/Q formats against their real equivalents; the auxi chunk, read apart
from the tool; the readers of SDRangel and SDR++ (emulated) opening every I/Q output they can
hold; libsndfile, sox, ffmpeg and Python's wave reading the tags after the samples; SigMF to WAV
to SigMF, the metadata written checked against the published SigMF schema.

Exits 77 (skipped) without ffprobe or sox.
"""

import json
import os
import shutil
import struct
import subprocess
import wave

from common import (ToolTest, auxi_fields, chunks, main, need, samples, skip_missing, system_time,
                    wav_form, without_chunk)

# The I/Q formats and the real format of each of I and Q.
IQ = {"cu8": "u8", "cs8": "s8", "cu16le": "u16le", "cu16be": "u16be", "cs16le": "s16le",
      "cs16be": "s16be", "cu32le": "u32le", "cu32be": "u32be", "cs32le": "s32le",
      "cs32be": "s32be", "cf32le": "f32le", "cf32be": "f32be", "cf64le": "f64le",
      "cf64be": "f64be"}
WIDTH = {"8": 1, "16": 2, "32": 4, "64": 8}
SNDFILE_DUMP = os.environ.get("SNDFILE_DUMP", "")
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                      "sigmf-schema.json")
START = "2024-05-01T12:34:56.250Z"


def width_of(fmt):
    return WIDTH[fmt.rstrip("lbe").lstrip("cusf")]


def sdrangel_accepts(wav):
    """SDRangel's WavFileRecord: a fixed RIFF, WAVE and 16-byte PCM fmt chunk, then chunks
    of which it knows auxi and data, reading up to data and refusing anything else."""
    if wav[:4] != b"RIFF" or wav[8:16] != b"WAVE" + b"fmt ":
        return False
    if struct.unpack_from("<IH", wav, 16) != (16, 1):
        return False
    at = 36
    while at + 8 <= len(wav):
        cid, size = wav[at:at + 4], struct.unpack_from("<I", wav, at + 4)[0]
        if cid == b"data":
            return True
        if cid != b"auxi":
            return False
        at += 8 + size
    return False


def sdrpp_accepts(wav):
    """SDR++'s wav reader: the 44-byte header, or the float one with an 18-byte fmt and fact."""
    if wav[:4] != b"RIFF" or wav[8:16] != b"WAVE" + b"fmt ":
        return False
    size = struct.unpack_from("<I", wav, 16)[0]
    if size == 16:
        return wav[36:40] == b"data"
    return size == 18 and wav[38:42] == b"fact" and wav[50:54] == b"data"


def after(text, seconds):
    import datetime
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
    return (t + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


class Iq(ToolTest):
    def wrap(self, *args, stdin=None):
        result = self.run_tool(*args, input_bytes=stdin) if stdin is not None \
            else self.run_tool(*args)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def test_iq_formats_are_their_real_formats_in_pairs(self):
        for iq, real in IQ.items():
            with self.subTest(fmt=iq):
                data = samples(width_of(iq) * 2 * 3 * 41, seed=len(iq))
                self.write("in.raw", data)
                self.wrap("-f", iq, "in.raw", "one.wav", "2.4M")
                self.wrap("-f", real, "-c", "2", "in.raw", "ref.wav", "2400000")
                one, ref = self.read("one.wav"), self.read("ref.wav")
                # Byte for byte the real layout's file, and an auxi chunk that says I/Q
                # (baseband: centre 0) so that every reader takes the pairs back as pairs.
                self.assertEqual(struct.unpack_from("<I", one, 4)[0], len(one) - 8)
                auxi = [auxi_fields(b) for c, _, b in chunks(one) if c == "auxi"]
                self.assertEqual([(a["centre"], a["ad"]) for a in auxi], [(0, 2400000)])
                if width_of(iq) == 4 and not iq.startswith("cf"):
                    # 32-bit PCM in two channels is extensible; one pair keeps fmt of 16.
                    self.assertEqual([(c, len(b)) for c, _, b in chunks(one)],
                                     [("fmt ", 16), ("data", len(data)), ("auxi", 164)])
                    self.assertEqual(struct.unpack_from("<H", one, 20)[0], 1)
                    self.assertEqual(one[22:36], ref[22:36])
                    self.assertEqual(chunks(one)[1][2], ref[-len(data):])
                else:
                    self.assertEqual(without_chunk(one, "auxi"), without_chunk(ref, "auxi"))
                # More pairs: the extensible header without speakers.
                self.wrap("-f", iq, "-c", "3", "in.raw", "three.wav", "250k")
                self.wrap("-f", real, "-c", "6", "--channel-layout", "none", "in.raw",
                          "ref.wav", "250000")
                self.assertEqual(without_chunk(self.read("three.wav"), "auxi"),
                                 without_chunk(self.read("ref.wav"), "auxi"))
        # The names without a byte order are little-endian.
        for alias in ("cu16", "cs16", "cu32", "cs32", "cf32", "cf64"):
            self.wrap("-f", alias, "in.raw", "alias.wav", "8000")
            self.wrap("-f", alias + "le", "in.raw", "le.wav", "8000")
            self.assertEqual(self.read("alias.wav"), self.read("le.wav"))

    def test_an_iq_layout_stated_once_comes_back_from_unwrap(self):
        # Without a centre frequency too: the auxi chunk (baseband) keeps the pairs pairs.
        self.write("in.raw", samples(8 * 100))
        for fmt, datatype in (("cf32le", "cf32_le"), ("cs16le", "ci16_le"), ("cu8", "cu8")):
            with self.subTest(fmt=fmt):
                self.wrap("-f", fmt, "in.raw", "out.wav", "250k")
                self.wrap("--unwrap", "out.wav", "back.sigmf-data")
                self.assertEqual(self.read("back.sigmf-data"), self.read("in.raw"))
                back = json.loads(self.read("back.sigmf-meta"))
                self.assertEqual((back["global"]["core:datatype"],
                                  back["global"].get("core:num_channels", 1)), (datatype, 1))
                self.assertNotIn("core:frequency", back["captures"][0])
                info = json.loads(self.run_tool("--info", "--json", "out.wav").stdout)
                self.assertEqual((info["iq"], info["picture"]["frequency"]), (True, 0))

    def test_info_says_iq_where_unwrap_reads_it(self):
        # An auxi chunk over channels that pair as I and Q is I/Q to --info as to --unwrap; over
        # three channels it is neither.
        self.write("in.raw", samples(4 * 3 * 10))
        for args, iq, said in ((["-f", "cs16le", "-c", "2"], True, b"s16le, 4 channels (2 I/Q pairs)"),
                               (["-f", "s16le", "-c", "2"], True, b"s16le, 2 channels (1 I/Q pair)"),
                               (["-f", "s16le", "-c", "3"], False, b"s16le, 3 channels (mask 0x7), ")):
            with self.subTest(args=args):
                self.wrap(*args, "--frequency", "100M", "in.raw", "out.wav", "8000")
                text = self.run_tool("--info", "out.wav").stdout
                self.assertIn(b"  format:   " + said, text)
                self.assertEqual(b"I/Q" in text, iq)
                described = json.loads(self.run_tool("--info", "--json", "out.wav").stdout)
                self.assertIs(described["iq"], iq)
                self.assertIn("auxi", described)
                # The picture the page draws: the samples' place, layout, rate and centre.
                self.assertEqual(described["picture"], {
                    "offset": described["data_offset"], "length": 120, "format": "s16le",
                    "channels": described["channels"], "iq": iq, "rate": 8000,
                    "frequency": 100e6 if iq else None})
                self.wrap("--unwrap", "out.wav", "out.npy")
                # The array's type: pairs of re and im where I/Q, plain integers where not.
                descr = self.read("out.npy")[:128]
                self.assertEqual(b"[('re', '<i2'), ('im', '<i2')]" in descr, iq, descr)

    def test_refusals(self):
        self.write("in.raw", samples(64))
        cases = [
            (["-f", "cs16", "--channel-layout", "stereo", "in.raw", "o.wav", "8000"],
             b"Invalid channel layout: cs16le holds I/Q pairs, which are not speakers (give -c, "
             b"or --channel-layout none)\n"),
            (["-f", "cs16", "-c", "32768", "in.raw", "o.wav", "8000"],
             b"Invalid channel count: expected a whole number from 1 to 32767 (I/Q pairs of "
             b"cs16le)\n"),
            (["--frequency", "7100.5", "in.raw", "o.wav", "8000"],
             b"Invalid frequency: 7100.5 (expected a whole number of hertz, such as 137100000, "
             b"137.1M, 7100k or 2.4G)\n"),
            (["--frequency", "137.1m", "in.raw", "o.wav", "8000"],
             b"Invalid frequency: 137.1m (expected a whole number of hertz, such as 137100000, "
             b"137.1M, 7100k or 2.4G)\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stdout.startswith(message), result.stdout)
                self.assertEqual(self.listing(), ["in.raw"])

    def test_strict_radio_readers_open_every_iq_output_they_can_hold(self):
        tagged = ["-m", "title=NOAA 19", "--bwf"]
        for iq in IQ:
            data = samples(width_of(iq) * 2 * 2400, seed=3)
            self.write("in.raw", data)
            for extra in ([], ["--frequency", "137.1M"], ["--frequency", "137.1M", *tagged],
                          tagged):
                for stream in (False, True):
                    with self.subTest(fmt=iq, extra=extra, stream=stream):
                        args = ["-f", iq, "--start", START, *extra]
                        if stream:
                            self.wrap(*args, "-", "out.wav", "24k", stdin=data)
                        else:
                            self.wrap(*args, "in.raw", "out.wav", "24k")
                        wav = self.read("out.wav")
                        found = chunks(wav)
                        names = [c for c, _, _ in found]
                        data_at = names.index("data")
                        self.assertEqual(found[data_at][2], wav_form(IQ[iq], data))
                        self.assertEqual(struct.unpack_from("<I", wav, 4)[0], len(wav) - 8)
                        # Nothing but auxi between fmt (and fact) and data; without a
                        # centre frequency, the auxi that says I/Q follows the samples.
                        self.assertEqual(names[:data_at],
                                         ["fmt "] + ["fact"] * iq.startswith("cf")
                                         + ["auxi"] * ("--frequency" in extra))
                        # --start gives the date tag too.
                        self.assertEqual(sorted(names[data_at + 1:]),
                                         ["LIST"] + ["auxi"] * ("--frequency" not in extra)
                                         + ["bext"] * (tagged[0] in extra))
                        pcm = not iq.startswith("cf")
                        self.assertEqual(sdrangel_accepts(wav), pcm)
                        self.assertEqual(sdrpp_accepts(wav), "--frequency" not in extra)
                        if "--frequency" in extra:
                            auxi = auxi_fields(found[names.index("auxi")][2])
                            self.assertEqual(auxi, {
                                "start": system_time(START),
                                "stop": system_time(after(START, 0.1)),
                                "centre": 137100000, "ad": 24000, "if": 0, "bandwidth": 24000,
                                "iq_offset": 0, "unused": (0, 0, 0, 0), "next": bytes(96)})

    def test_readers_take_the_tags_after_the_samples(self):
        need("ffprobe", "soxi", SNDFILE_DUMP)
        for iq in ("cu8", "cs16le", "cs32le", "cf32le", "cf64le"):
            with self.subTest(fmt=iq):
                frames = 3000
                data = samples(width_of(iq) * 2 * frames, seed=7)
                self.write("in.raw", data)
                self.wrap("-f", iq, "--frequency", "433.92M", "-m", "title=Pass", "-m",
                          "comment=A note", "--bwf", "in.raw", "out.wav", "48000")
                probed = json.loads(subprocess.run(
                    ["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                     "format_tags:stream=channels,sample_rate,duration_ts", "-of", "json",
                     self.path("out.wav")], capture_output=True, check=True).stdout)
                self.assertEqual(probed["format"]["tags"]["title"], "Pass")
                self.assertEqual(probed["format"]["tags"]["comment"], "A note")
                stream = probed["streams"][0]
                self.assertEqual((stream["channels"], stream["sample_rate"],
                                  stream["duration_ts"]), (2, "48000", frames))
                soxi = subprocess.run(["soxi", "-s", self.path("out.wav")], capture_output=True)
                self.assertEqual(soxi.stdout.strip(), str(frames).encode(), soxi.stderr)
                dump = subprocess.run([SNDFILE_DUMP, self.path("out.wav")], capture_output=True)
                self.assertEqual(dump.stdout.split()[:2], [b"48000", b"2"])
                self.assertEqual(int(dump.stdout.split()[3]), frames, dump.stderr)
                if not iq.startswith("cf"):
                    with wave.open(self.path("out.wav"), "rb") as w:
                        self.assertEqual((w.getnframes(), w.getnchannels()), (frames, 2))
                        self.assertEqual(w.readframes(frames), data)

    def test_every_mode_places_the_chunks(self):
        data = samples(4 * 5000)
        self.write("in.raw", data)
        args = ["-f", "cs16", "--frequency", "1.2G", "-m", "title=t", "--start", START]
        # Into a pipe the header must hold everything, and says nothing of the end.
        piped = self.wrap(*args, "-", "-", "10k", stdin=data).stdout
        found = chunks(piped)
        self.assertEqual([c for c, _, _ in found], ["fmt ", "auxi", "LIST", "data"])
        auxi = auxi_fields(found[1][2])
        self.assertEqual((auxi["start"], auxi["stop"]), (system_time(START),) * 2)
        # Aligned: every chunk in the header, the padding last, the samples on the block.
        self.wrap("--align", *args, "in.raw", "aligned.wav", "10k")
        wav = self.read("aligned.wav")
        self.assertEqual([c for c, _, _ in chunks(wav)], ["fmt ", "auxi", "LIST", "JUNK", "data"])
        self.assertEqual(wav[4096:], data)
        self.assertEqual(auxi_fields(chunks(wav)[1][2])["stop"], system_time(after(START, 0.5)))
        # Without a start, the stream's first byte and its end; the file's time less its length.
        self.wrap("-f", "cs16", "--frequency", "1.2G", "-", "s.wav", "10k", stdin=data)
        auxi = auxi_fields(chunks(self.read("s.wav"))[1][2])
        self.assertNotEqual(auxi["start"][0], 0)
        self.assertLessEqual(auxi["start"], auxi["stop"])
        os.utime(self.path("in.raw"), (1714566897, 1714566897))
        self.wrap("-f", "cs16", "--frequency", "1.2G", "in.raw", "f.wav", "10k")
        auxi = auxi_fields(chunks(self.read("f.wav"))[1][2])
        self.assertEqual((auxi["start"], auxi["stop"]),
                         (system_time("2024-05-01T12:34:56.500Z"),
                          system_time("2024-05-01T12:34:57.000Z")))

    def test_a_frequency_beyond_32_bits_is_written_as_0_with_a_warning(self):
        self.write("in.raw", samples(400))
        result = self.wrap("-f", "cs16", "--frequency", "5.8G", "in.raw", "out.wav", "8000")
        self.assertEqual(result.stdout, b"Warning: the centre frequency, 5800000000 Hz, is more "
                         b"than an auxi chunk holds (4294967295 Hz): written there as 0\n")
        self.assertEqual(auxi_fields(chunks(self.read("out.wav"))[1][2])["centre"], 0)


SIGMF_FORMATS = {  # a SigMF type and the -f that unwraps to it
    **{f"{rc}{t}_{order}": (("c" if rc == "c" else "") + w + order)
       for rc in "rc" for t, w in (("f64", "f64"), ("f32", "f32"), ("i32", "s32"),
                                   ("i16", "s16"), ("u32", "u32"), ("u16", "u16"))
       for order in ("le", "be")},
    "ri8": "s8", "ci8": "cs8", "ru8": "u8", "cu8": "cu8",
}


class Sigmf(ToolTest):
    def validate(self, meta):
        """Against the published schema, where it and python3-jsonschema are here."""
        try:
            import jsonschema
        except ImportError:
            return False
        if not os.path.exists(SCHEMA):
            return False
        with open(SCHEMA, encoding="utf-8") as f:
            jsonschema.validate(meta, json.load(f))
        return True

    def test_sigmf_to_wav_to_sigmf_keeps_every_field(self):
        validated = False
        for datatype, fmt in SIGMF_FORMATS.items():
            for channels in (1, 2):
                with self.subTest(datatype=datatype, channels=channels):
                    width = width_of(fmt)
                    pairs = 2 if datatype[0] == "c" else 1
                    data = samples(width * pairs * channels * 777, seed=len(datatype) + channels)
                    meta = {"global": {"core:datatype": datatype, "core:version": "1.2.0",
                                       "core:sample_rate": 2048000, "core:num_channels": channels,
                                       "core:description": "NOAA 19", "core:author": "Ann",
                                       "core:hw": "RTL-SDR"},
                            "captures": [{"core:sample_start": 0,
                                          "core:datetime": "2024-05-01T12:34:56.123456Z",
                                          "core:frequency": 137100000}],
                            "annotations": [{"core:sample_start": 100, "core:sample_count": 50,
                                             "core:label": "burst",
                                             "core:freq_lower_edge": 137.09e6,
                                             "core:freq_upper_edge": 137.11e6}]}
                    self.write("rec.sigmf-data", data)
                    self.write("rec.sigmf-meta", json.dumps(meta).encode())
                    self.assertOutcome(self.run_tool("rec.sigmf-meta", "rec.wav"), 0, b"")
                    self.assertOutcome(self.run_tool("--unwrap", "-f", fmt, "rec.wav",
                                                     "back.sigmf-meta"), 0, b"")
                    self.assertEqual(self.read("back.sigmf-data"), data)
                    back = json.loads(self.read("back.sigmf-meta"))
                    # Every field as it stood, the tool's own core:recorder aside.
                    self.assertEqual(back, dict(meta, **{"global": dict(
                        meta["global"], **{"core:recorder": "wavwrap"})}))
                    validated = self.validate(back) or validated
        if not validated:
            skip_missing("the SigMF schema or python3-jsonschema (the metadata was not validated)")

    def test_what_a_conversion_leaves_out_is_said(self):
        data = samples(4 * 1000)
        notes = [{"core:sample_start": i, "core:sample_count": 10, "core:label": "x" * 300}
                 for i in range(250)]
        meta = {"global": {"core:datatype": "ci16_le", "core:sample_rate": 8000,
                           "core:version": "1.0.0"},
                "captures": [{"core:sample_start": 0}], "annotations": notes[:2]}
        self.write("rec.sigmf-data", data)
        self.write("rec.sigmf-meta", json.dumps(meta).encode())
        self.assertOutcome(self.run_tool("rec.sigmf-meta", "rec.wav"), 0, b"")
        self.assertEqual(json.loads(self.run_tool("--info", "--json", "rec.wav").stdout)["sigmf"],
                         meta)
        for output in ("out.raw", "out.npy"):
            with self.subTest(output=output):
                result = self.run_tool("--unwrap", "rec.wav", output)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"wavwrap: Warning: the recording's 2 SigMF "
                                 b"annotations are left out of " + output.encode() + b", which "
                                 b"holds none: unwrap to NAME.sigmf-meta to keep them\n")
        # More than a header holds: the samples are wrapped, the metadata left out, with a word.
        meta["annotations"] = notes
        self.write("rec.sigmf-meta", json.dumps(meta).encode())
        result = self.run_tool("rec.sigmf-meta", "big.wav")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"is more than a header holds (65536): its annotations and the fields no "
                      b"tag holds are left out", result.stderr)
        self.assertNotIn("sgmf", [c for c, _, _ in chunks(self.read("big.wav"))])
        # A chunk of that name that is no JSON object is no recording's: passed over.
        wav = bytearray(self.read("rec.wav"))
        at = wav.index(b"sgmf") + 8
        wav[at:at + 1] = b"["
        self.write("odd.wav", bytes(wav))
        self.assertNotIn("sigmf", json.loads(self.run_tool("--info", "--json", "odd.wav").stdout))
        self.assertOutcome(self.run_tool("--unwrap", "odd.wav", "odd.sigmf-meta"), 0, b"")
        self.assertEqual(json.loads(self.read("odd.sigmf-meta"))["annotations"], [])

    def test_iq_wav_files_from_radio_programs_become_sigmf(self):
        # As SDR# and HDSDR write them: 16-bit I/Q and auxi, no tags.
        data = samples(4 * 1000)
        self.write("in.raw", data)
        self.assertOutcome(self.run_tool("-f", "s16le", "-c", "2", "--frequency", "7100k",
                                         "--start", START, "in.raw", "hdsdr.wav", "192k"), 0, b"")
        self.assertOutcome(self.run_tool("--unwrap", "hdsdr.wav", "hdsdr.sigmf-data"), 0, b"")
        self.assertEqual(self.read("hdsdr.sigmf-data"), data)
        meta = json.loads(self.read("hdsdr.sigmf-meta"))
        self.assertEqual(meta["global"], {"core:datatype": "ci16_le", "core:sample_rate": 192000,
                                          "core:num_channels": 1, "core:version": "1.2.6",
                                          "core:recorder": "wavwrap"})
        self.assertEqual(meta["captures"], [{"core:sample_start": 0, "core:datetime": START,
                                             "core:frequency": 7100000}])
        self.validate(meta)
        # A date tag far from auxi's start (here the other end of what SYSTEMTIME holds)
        # leaves auxi's time.
        self.assertOutcome(self.run_tool("-f", "cs16", "--frequency", "1M", "--start",
                                         "1601-01-01T00:00:00Z", "-m", "date=9999-12-31T23:59:59Z",
                                         "in.raw", "far.wav", "8000"), 0, b"")
        self.assertOutcome(self.run_tool("--unwrap", "far.wav", "far.sigmf-meta"), 0, b"")
        self.assertEqual(json.loads(self.read("far.sigmf-meta"))["captures"][0]["core:datetime"],
                         "1601-01-01T00:00:00Z")
        # Without auxi the samples are real; SigMF has no 24-bit type.
        self.assertOutcome(self.run_tool("--unwrap", "hdsdr.wav", "-f", "s16le", "r.sigmf-meta"),
                           0, b"")
        self.assertEqual(json.loads(self.read("r.sigmf-meta"))["global"]["core:datatype"],
                         "ri16_le")
        self.write("odd.raw", samples(3 * 100))
        self.assertOutcome(self.run_tool("-f", "s24le", "odd.raw", "s24.wav", "8000"), 0, b"")
        result = self.run_tool("--unwrap", "s24.wav", "s24.sigmf-meta")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stdout.startswith(
            b"Can't write a SigMF recording of s24le samples: SigMF has no data type for them; "
            b"unwrap them to a raw file instead\n"))
        self.assertFalse(os.path.exists(self.path("s24.sigmf-data")))
        self.assertFalse(os.path.exists(self.path("s24.sigmf-meta")))

    def test_malformed_metadata_fields_are_left_out_with_a_warning(self):
        data = samples(400)
        self.write("rec.sigmf-data", data)
        cases = [
            ({"global": {"core:datatype": "cu8", "core:sample_rate": 8000},
              "captures": [{"core:sample_start": 0, "core:datetime": 1714566896}]},
             b"Warning: rec.sigmf-meta: captures[0] core:datetime: expected an ISO 8601 time "
             b"such as 2024-05-01T12:00:00Z; left out\n"),
            ({"global": {"core:datatype": "cu8", "core:sample_rate": 8000,
                         "core:description": ["a", "list"]}},
             b"Warning: rec.sigmf-meta: global core:description: expected a string; left out\n"),
            ({"global": {"core:datatype": "cu8", "core:sample_rate": 8000,
                         "core:extensions": [{"name": "capture_details", "version": "1.0.0",
                                              "optional": False}]}},
             b"Warning: rec.sigmf-meta: global core:extensions: the extension "
             b"\"capture_details\" is required by the recording and not read by wavwrap; the "
             b"samples are wrapped as the core fields describe\n"),
        ]
        for meta, warning in cases:
            with self.subTest(warning=warning):
                self.write("rec.sigmf-meta", json.dumps(meta).encode())
                self.assertOutcome(self.run_tool("rec.sigmf-meta", "out.wav"), 0, warning)
                wav = self.read("out.wav")
                # The fields left out of the tags; the auxi chunk that says I/Q and the
                # recording's metadata as it stood after the samples.
                self.assertEqual([c for c, _, _ in chunks(wav)], ["fmt ", "data", "auxi", "sgmf"])
                self.assertEqual(chunks(wav)[1][2], data)
        # Far too long to be metadata: refused as that, not as JSON cut short.
        with open(self.path("rec.sigmf-meta"), "wb") as f:
            f.truncate(64 * 1024 * 1024 + 1)
        result = self.run_tool("rec.sigmf-meta", "out.wav")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(
            b"Can't use rec.sigmf-meta: 67108865 bytes are too many for SigMF metadata (at most "
            b"64 MiB)\n"), result.stdout)

    def test_a_frequency_beyond_32_bits_comes_back_from_the_comment(self):
        self.write("rec.sigmf-data", samples(400))
        self.write("rec.sigmf-meta", json.dumps(
            {"global": {"core:datatype": "ci8", "core:sample_rate": 20000000},
             "captures": [{"core:sample_start": 0, "core:frequency": 5.8e9}]}).encode())
        result = self.run_tool("rec.sigmf-meta", "out.wav")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"5800000000 Hz, is more than an auxi chunk holds", result.stdout)
        self.assertOutcome(self.run_tool("--unwrap", "-f", "cs8", "out.wav", "back.sigmf-meta"),
                           0, b"")
        back = json.loads(self.read("back.sigmf-meta"))
        self.assertEqual(back["captures"][0]["core:frequency"], 5800000000)
        self.assertNotIn("core:description", back["global"])


if __name__ == "__main__":
    main()
