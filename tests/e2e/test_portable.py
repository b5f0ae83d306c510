"""The portable build uses POSIX calls only, in every mode: none of Linux's
copy paths, unnamed files, renameat2, fallocate or /proc. Traced with strace;
exits 77 (skipped) without it.
"""

import os
import re
import subprocess

from common import WAVWRAP, ToolTest, aligned_header, main, require, riff_header, samples, \
    streaming_header, wav_form, wav_header

LINUX_ONLY = ("copy_file_range", "sendfile", "sendfile64", "splice", "fallocate", "renameat2",
              "memfd_create")


class PortableCalls(ToolTest):
    def traced(self, args, input_bytes=None):
        log = self.path("trace")
        result = subprocess.run(["strace", "-f", "-qq", "-o", log, WAVWRAP, *args], cwd=self.dir,
                                input=input_bytes, capture_output=True,
                                stdin=None if input_bytes is not None else subprocess.DEVNULL)
        with open(log) as f:
            lines = f.read().splitlines()
        os.unlink(log)
        return result, lines

    def assertPortable(self, lines):
        for line in lines:
            call = re.match(r"(?:\d+\s+)?(\w+)\(", line)
            if not call:
                continue
            self.assertNotIn(call.group(1), LINUX_ONLY, line)
            self.assertNotIn("O_TMPFILE", line)
            self.assertNotIn("BLKGETSIZE64", line)
            # Static glibc looks up its own path at start-up, before the tool runs.
            if not line.split(None, 1)[-1].startswith('readlink("/proc/self/exe"'):
                self.assertNotIn("/proc/", line)

    def test_every_mode_keeps_to_posix_calls(self):
        data = samples(3 * 4096 + 6)
        self.write("in.raw", data)
        self.write("old.wav", b"old")
        cases = [
            # (arguments, standard input, file to check, its expected bytes, status)
            (["in.raw", "new.wav", "8000"], None, "new.wav", riff_header(8000, len(data)) + data),
            (["--fsync", "in.raw", "old.wav", "8000"], None, "old.wav",
             riff_header(8000, len(data)) + data),
            (["-f", "s16be", "in.raw", "be.wav", "8000"], None, "be.wav",
             wav_header(8000, len(data), "s16be") + wav_form("s16be", data)),
            (["-p", "-", "stream.wav", "8000"], data, "stream.wav",
             riff_header(8000, len(data)) + data),
            (["-a", "in.raw", "aligned.wav", "8000"], None, "aligned.wav",
             aligned_header(8000, len(data)) + data),
            (["-a", "-", "aligned-stream.wav", "8000"], data, "aligned-stream.wav",
             aligned_header(8000, len(data)) + data),
        ]
        for args, stdin, name, expected in cases:
            with self.subTest(args=args):
                result, lines = self.traced(args, stdin)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(self.read(name), expected)
                self.assertPortable(lines)
        with self.subTest("standard output"):
            result, lines = self.traced(["-", "-", "8000"], data)
            self.assertEqual((result.returncode, result.stdout), (0, streaming_header(8000) + data))
            self.assertPortable(lines)

    def test_in_place_is_refused_as_a_file_system_without_inserts(self):
        data = samples(4096)
        self.write("rec.raw", data)
        result, lines = self.traced(["--in-place", "rec.raw", "8000"])
        self.assertEqual((result.returncode, result.stdout),
                         (1, b"Can't convert in place: this file system can't insert blocks into "
                             b"a file (ext4 and XFS can)\nWrite a new file instead: with --align, "
                             b"XFS and Btrfs share the samples rather than copy them\n"))
        self.assertEqual(self.read("rec.raw"), data)
        self.assertPortable(lines)


if __name__ == "__main__":
    require("strace")
    main()
