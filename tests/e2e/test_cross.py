"""Another build of the same sources (wavwrap.exe under Wine, an ARM or
big-endian build under qemu) against the Linux build, the reference: for the
same command line and input, the same exit status, the same messages and the
same bytes in every output. The reference is WAVWRAP_REFERENCE; the test
reports itself skipped where it has not been built.
"""

import os
import subprocess
import sys
import tempfile

from common import (FORMATS, REFERENCE, SKIP, TOOL, ToolTest, info_chunk, main, run_captured,
                    samples, wav_header)

RATES = ["abc", "300Hz", "  +300", "0x10", "-5", "99999999999", "0", "2147483647", "200"]


class SameAsReference(ToolTest):
    def outcome(self, tool, args, files, stdin, outputs):
        """What a run leaves: status, messages, the outputs' bytes, the folder's names."""
        folder = tempfile.mkdtemp(dir=self.dir)
        for name, data in files.items():
            os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        result = run_captured([*tool, *args], cwd=folder, input=stdin,
                              stdin=subprocess.DEVNULL if stdin is None else None, timeout=300)
        written = {}
        for name in outputs:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    written[name] = f.read()
        return result.returncode, result.stdout, result.stderr, written, sorted(os.listdir(folder))

    def assertSame(self, args, files=None, stdin=None, outputs=("out.wav",)):
        files = {"in.raw": samples(4096)} if files is None else files
        with self.subTest(args=args, stdin=stdin is not None):
            got = self.outcome(TOOL, args, files, stdin, outputs)
            expected = self.outcome([REFERENCE], args, files, stdin, outputs)
            self.assertEqual(got[:3], expected[:3])
            self.assertEqual(got[3:], expected[3:])

    def test_the_design_cases(self):
        for args in ([], ["in.raw"], ["in.raw", "out.wav"], ["in.raw", "out.wav", "8000", "x"],
                     ["missing.raw", "out.wav", "8000"], ["in.raw", "nodir/out.wav", "8000"],
                     ["empty.raw", "out.wav", "8000"], ["five.raw", "out.wav", "8000"]):
            self.assertSame(args, {"in.raw": samples(3), "empty.raw": b"", "five.raw": samples(5)})
        for rate in RATES:
            self.assertSame(["in.raw", "out.wav", rate], {"in.raw": samples(3)})

    def test_options_and_refusals(self):
        for args in (["--help"], ["--version"], ["-f", "bogus", "in.raw", "out.wav", "8000"],
                     ["-c", "0", "in.raw", "out.wav", "8000"], ["-x", "in.raw", "out.wav", "8000"],
                     ["--help=yes"], ["-f", "s16le", "in.raw", "out.wav", "8000"],
                     ["-f", "f64le", "-c", "65535", "in.raw", "out.wav", "8000"],
                     ["in.raw", "in.raw", "8000"], ["-a", "in.raw", "out.wav", "48000"],
                     ["-f", "s16be", "-c", "3", "in.raw", "out.wav", "2147483647"]):
            self.assertSame(args, {"in.raw": samples(4095)}, outputs=("out.wav", "in.raw"))

    def test_every_format_and_channel_count(self):
        for fmt, (width, _, _) in FORMATS.items():
            for channels in (1, 2, 6):
                data = samples(width * channels * 301, seed=width + channels)
                args = ["-f", fmt, "-c", str(channels)]
                self.assertSame([*args, "in.raw", "out.wav", "44100"], {"in.raw": data})
                if channels == 2:
                    self.assertSame([*args, "-", "out.wav", "44100"], {}, stdin=data)
                    self.assertSame([*args, "-", "-", "44100"], {}, stdin=data)

    def test_reading_wav_files(self):
        data = samples(4 * 1001)
        wav = wav_header(8000, len(data), "s16le", 2) + data
        unfinished = wav[:4] + bytes(4) + wav[8:40] + bytes(4) + data
        ext = wav_header(48000, 6 * 333, "s24le", 2, extra=info_chunk(INAM="x")) + samples(6 * 333)
        files = {"a.wav": wav, "rec.wav": unfinished, "ext.wav": ext, "raw.wav": data,
                 "adpcm.wav": wav[:20] + b"\x02" + wav[21:]}
        outputs = ("out.raw", "rec.wav", "fixed.wav")
        for args in (["--unwrap", "a.wav", "out.raw"], ["--unwrap", "-f", "s16be", "a.wav", "out.raw"],
                     ["--unwrap", "-f", "s24be", "ext.wav", "out.raw"],
                     ["--unwrap", "-f", "u8", "a.wav", "out.raw"], ["--unwrap", "raw.wav", "out.raw"],
                     ["--unwrap", "adpcm.wav", "out.raw"], ["--unwrap", "a.wav", "a.wav"],
                     ["--repair", "rec.wav"], ["--repair", "a.wav", "rec.wav"],
                     ["--repair", "rec.wav", "fixed.wav"], ["--repair", "raw.wav"],
                     ["--repair", "rec.wav", "-o", "fixed.wav"],
                     ["--repair", "--in-place", "a.wav", "rec.wav"],
                     ["--info", "a.wav", "rec.wav", "ext.wav", "raw.wav", "adpcm.wav"],
                     ["--info", "--json", "a.wav", "rec.wav", "ext.wav", "missing.wav", "raw.wav"],
                     ["in.raw", "out.wav"], ["--info", "-f", "s16le", "a.wav"],
                     ["a.wav", "out.raw", "8000", "--unwrap", "--info"]):
            self.assertSame(args, files, outputs=outputs)
        self.assertSame(["--unwrap", "-", "-"], {}, stdin=wav)
        self.assertSame(["--unwrap", "-f", "s16be", "-", "out.raw"], {}, stdin=unfinished,
                        outputs=outputs)

    def test_metadata_and_sigmf_recordings(self):
        meta = ["-m", "title=Dawn \u00e9t\u00e9", "-m", "comment=" + "c" * 301, "--bwf",
                "--start", "2024-05-01T06:30:00.5+02:00"]
        data = samples(6000)
        self.assertSame([*meta, "-f", "s16be", "-c", "2", "in.raw", "out.wav", "8000"],
                        {"in.raw": data})
        self.assertSame([*meta, "-a", "in.raw", "out.wav", "8000"], {"in.raw": data})
        self.assertSame([*meta, "-", "out.wav", "8000"], {}, stdin=data)
        self.assertSame([*meta, "-", "-", "8000"], {}, stdin=data)
        self.assertSame(["-m", "mood=calm", "in.raw", "out.wav", "8000"], {"in.raw": data})
        good = (b'{"global": {"core:datatype": "cu16_be", "core:sample_rate": 48000,'
                b' "core:description": "FM", "core:hw": "USRP"}, "captures": [{'
                b'"core:sample_start": 0, "core:datetime": "2024-05-01T12:00:00Z",'
                b' "core:frequency": 96.5e6}], "annotations": []}')
        for text, args in ((good, ["--bwf", "rec.sigmf-meta", "out.wav"]),
                           (good, ["rec.sigmf-data", "out.wav", "44100"]),
                           (b'{"global": {"core:datatype": "cu8",\n  }}', ["rec.sigmf-meta", "out.wav"]),
                           (good.replace(b'"core:sample_start": 0', b'"core:header_bytes": 8'),
                            ["rec.sigmf-meta", "out.wav"])):
            self.assertSame(args, {"rec.sigmf-meta": text, "rec.sigmf-data": data})

    def test_iq_and_sigmf_both_ways(self):
        data = samples(8 * 1001)
        start = ["--start", "2024-05-01T12:34:56.250Z"]
        for args in (["-f", "cs16", "--frequency", "137.1M", *start, "-m", "title=t", "in.raw",
                      "out.wav", "2.4M"],
                     ["-f", "cf32be", "-c", "2", "--frequency", "5.8G", *start, "in.raw", "out.wav",
                      "250k"],
                     ["-f", "cs32be", "--frequency", "7100k", *start, "--bwf", "-a", "in.raw",
                      "out.wav", "192k"],
                     ["-f", "cs16", "--channel-layout", "5.1", "in.raw", "out.wav", "8000"],
                     ["--frequency", "1.5", "in.raw", "out.wav", "8000"],
                     ["in.raw", "out.wav", "44.1"]):
            self.assertSame(args, {"in.raw": data})
        for out in ("out.wav", "-"):
            self.assertSame(["-f", "cu8", "--frequency", "1G", *start, "-m", "title=t", "-", out,
                             "8k"], {}, stdin=data)
        auxi = b"auxi" + (164).to_bytes(4, "little") + bytes(range(164))
        iq = wav_header(192000, len(data), "s16le", 2, extra=auxi) + data
        outputs = ("back.sigmf-data", "back.sigmf-meta")
        for args in (["--unwrap", "iq.wav", "back.sigmf-meta"],
                     ["--unwrap", "-f", "cs16be", "iq.wav", "back.sigmf-data"],
                     ["--unwrap", "-f", "s24le", "iq.wav", "back.sigmf-meta"]):
            self.assertSame(args, {"iq.wav": iq}, outputs=outputs)
        odd = (b'{"global": {"core:datatype": "ci16_le", "core:sample_rate": 8000, '
               b'"core:extensions": [{"name": "x", "version": "1.0.0", "optional": false}]}, '
               b'"captures": [{"core:sample_start": 0, "core:datetime": 17, '
               b'"core:frequency": 1e6}]}')
        self.assertSame(["rec.sigmf-meta", *start, "out.wav"],
                        {"rec.sigmf-meta": odd, "rec.sigmf-data": data})

    def test_standard_streams(self):
        data = samples(100_003)
        self.assertSame(["in.raw", "-", "8000"], {"in.raw": data})
        self.assertSame(["-", "-", "8000"], {}, stdin=data)
        self.assertSame(["-", "out.wav", "8000"], {}, stdin=data)
        self.assertSame(["-a", "-", "-", "8000"], {}, stdin=data)


if __name__ == "__main__":
    if not (REFERENCE and os.access(REFERENCE, os.X_OK)):
        print(f"skipped: the reference build is missing ({REFERENCE or 'WAVWRAP_REFERENCE'}); "
              "cmake --workflow --preset dev makes it")
        sys.exit(SKIP)
    main()
