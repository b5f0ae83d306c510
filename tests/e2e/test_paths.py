"""Which system calls move the bytes: kernel copy paths, never a call per byte. From a file
into a file the kernel's copy is copy_file_range, or splice through a pipe of the tool's own,
whichever is faster on the file system the test runs on.

Traced with strace; exits 77 (skipped) without it.
"""

import collections
import io
import os
import re
import struct
import subprocess
import tarfile
import zlib

from common import (WAVWRAP, ToolTest, chunks, main, require, riff_header, samples, wav_form,
                    wav_header)

TRACED = "read,write,copy_file_range,sendfile,splice"


class CopyPaths(ToolTest):
    def traced(self, args, **kwargs):
        """Runs the tool under strace; returns (result, {syscall: [return values]})."""
        log = self.path("trace")
        # LeakSanitizer, in the sanitizer build, cannot run under a tracer.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        result = subprocess.run(["strace", "-f", "-qq", "-e", "trace=" + TRACED, "-o", log,
                                 WAVWRAP, *args], cwd=self.dir, capture_output=True, env=env,
                                **kwargs)
        calls = collections.defaultdict(list)
        with open(log) as f:
            for line in f:
                m = re.match(r"(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)", line)
                if m:
                    calls[m.group(1)].append(int(m.group(3)))
                    # Out of a pipe (no offset to read at) into the output.
                    if m.group(1) == "splice" and m.group(2).split(", ")[1] == "NULL":
                        calls["splice out"].append(int(m.group(3)))
        return result, calls

    @staticmethod
    def read_in(calls):
        """The bytes read into the tool (the start it looks at, its libraries, a header)."""
        return sum(n for n in calls["read"] if n > 0)

    @staticmethod
    def in_kernel(calls):
        """The bytes the kernel's copy put into the output, by either path."""
        return sum(n for n in calls["copy_file_range"] + calls["splice out"] if n > 0)

    def test_file_to_file_moves_in_the_kernel(self):
        data = samples(1 << 20)
        self.write("in.raw", data)
        result, calls = self.traced(["in.raw", "out.wav", "8000"])
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.read("out.wav"), riff_header(8000, len(data)) + data)
        self.assertEqual(self.in_kernel(calls), len(data))
        self.assertEqual(calls["write"], [44])  # the header, in one call
        self.assertLess(self.read_in(calls), 65536)  # the samples never pass through the tool
        # --unwrap: the samples from offset 44 to offset 0, the same way.
        result, calls = self.traced(["--unwrap", "out.wav", "back.raw"])
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.read("back.raw"), data)
        self.assertEqual(self.in_kernel(calls), len(data))
        self.assertLess(self.read_in(calls), 65536)

    def test_stored_formats_move_in_the_kernel_and_converted_ones_in_the_plain_loop(self):
        data = samples(6 << 18)
        self.write("in.raw", data)
        for fmt, channels, kernel in (("s24le", 2, True), ("f32le", 6, True),
                                      ("s16be", 2, False), ("f64be", 1, False)):
            with self.subTest(fmt=fmt, channels=channels):
                header = wav_header(8000, len(data), fmt, channels)
                result, calls = self.traced(["-f", fmt, "-c", str(channels), "in.raw",
                                             "out.wav", "8000"])
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(self.read("out.wav"), header + wav_form(fmt, data))
                self.assertEqual(self.in_kernel(calls), len(data) if kernel else 0)
                if kernel:
                    self.assertEqual(calls["write"], [len(header)])
                    self.assertLess(self.read_in(calls), 65536)
                else:
                    self.assertEqual(sum(calls["write"]), len(header) + len(data))
                    self.assertLess(len(calls["write"]), len(data) // 65536 + 3)
                    # Read in large blocks, each byte once (and the start it looks at).
                    self.assertGreaterEqual(self.read_in(calls), len(data))
                    self.assertLess(self.read_in(calls), len(data) + 65536)
                    self.assertLess(len(calls["read"]), len(data) // 65536 + 20)

    def test_metadata_and_sigmf_take_the_same_paths(self):
        data = samples(6 << 18)
        self.write("rec.sigmf-data", data)
        for order, kernel in (("le", True), ("be", False)):
            self.write("rec.sigmf-meta", b'{"global": {"core:datatype": "ci16_%s", '
                       b'"core:sample_rate": 8000, "core:description": "d"}}' % order.encode())
            for args in (["--bwf", "-m", "title=t", "-f", f"s16{order}", "-c", "2",
                          "rec.sigmf-data", "out.wav", "8000"],
                         ["--bwf", "rec.sigmf-meta", "out.wav"]):
                with self.subTest(args=args):
                    result, calls = self.traced(args)
                    self.assertEqual(result.returncode, 0, result.stdout)
                    metadata_length = len(self.read("out.wav")) - len(data)
                    self.assertEqual(self.in_kernel(calls), len(data) if kernel else 0)
                    if kernel:
                        # One I/Q pair: the header, then the tags after the samples.
                        self.assertEqual(len(calls["write"]), 2)
                        self.assertEqual(sum(calls["write"]), metadata_length)
                    else:
                        self.assertLess(len(calls["write"]), len(data) // 65536 + 3)

    def test_containers_take_the_plain_wraps_path(self):
        # A NumPy array, an SDRangel recording and a SigMF archive, their headers built here:
        # the samples behind each move in the kernel as a raw file's do.
        data = samples(6 << 18)
        npy_text = b"{'descr': '<i2', 'fortran_order': False, 'shape': (%d, 2), }" % (len(data) // 4)
        npy_text += b" " * (-(10 + len(npy_text) + 1) % 64) + b"\n"
        npy = b"\x93NUMPY\x01\x00" + struct.pack("<H", len(npy_text)) + npy_text
        sdriq_fields = struct.pack("<IQQII", 48000, 433920000, 1714566896000, 16, 0)
        sdriq = sdriq_fields + struct.pack("<I", zlib.crc32(sdriq_fields))
        meta = b'{"global": {"core:datatype": "ci16_le", "core:sample_rate": 48000}}'
        tar = io.BytesIO()
        with tarfile.open(fileobj=tar, mode="w", format=tarfile.PAX_FORMAT) as t:
            for name, body in (("rec/rec.sigmf-meta", meta), ("rec/rec.sigmf-data", data)):
                info = tarfile.TarInfo(name)
                info.size = len(body)
                t.addfile(info, io.BytesIO(body))
        for name, content in (("in.npy", npy + data), ("in.sdriq", sdriq + data),
                              ("in.sigmf", tar.getvalue())):
            with self.subTest(name=name):
                self.write(name, content)
                args = [name, "out.wav"] + (["48000"] if name == "in.npy" else [])
                result, calls = self.traced(args)
                self.assertEqual(result.returncode, 0, result.stdout)
                out = self.read("out.wav")
                header = len(out) - len(data)  # and what follows the samples (auxi)
                self.assertEqual([b for c, _, b in chunks(out) if c == "data"], [data])
                self.assertEqual(self.in_kernel(calls), len(data))
                self.assertLess(self.read_in(calls), 65536)
                self.assertLess(sum(calls["write"]), header + 1)

    def test_file_to_pipe_uses_sendfile(self):
        data = samples(1 << 20)
        self.write("in.raw", data)
        result, calls = self.traced(["in.raw", "/dev/stdout", "8000"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, riff_header(8000, len(data)) + data)
        self.assertEqual(sum(n for n in calls["sendfile"] if n > 0), len(data))
        self.assertEqual(calls["write"], [44])


if __name__ == "__main__":
    require("strace")
    main()
