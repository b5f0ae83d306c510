"""--progress: reports on standard error, never in the audio or among the
messages, a line rewritten in place on a terminal, and a line of totals at
the end of every run that got as far as its work."""

import os
import pty
import re
import subprocess
import threading
import time

from common import (SYSTEM, USAGE, WAVWRAP, ToolTest, aligned_header, main, read_terminal, riff_header, samples,
                    streaming_header)

TOTALS = rb"(Done|Stopped): (\d+) bytes? \(\d+(\.\d)? (B|KiB|MiB|GiB)\), (\d+:\d\d:\d\d) of audio, " \
         rb"in \d+\.\d s\n"


class Progress(ToolTest):
    def assertTotals(self, stderr, how, length, audio):
        m = re.fullmatch(TOTALS, stderr)
        self.assertIsNotNone(m, stderr)
        self.assertEqual((m[1], int(m[2]), m[5]), (how, length, audio))

    def test_every_path_ends_with_its_totals_and_the_audio_is_untouched(self):
        data = samples(48000 * 4 * 3 + 4)  # three seconds of s16le stereo at 48 kHz, and a frame
        self.write("in.raw", data)
        header = riff_header(8000, len(data))
        cases = [
            (["in.raw", "out.wav", "8000"], None, b"0:01:12"),
            (["-", "out.wav", "8000"], data, b"0:01:12"),
            (["in.raw", "-", "8000"], None, b"0:01:12"),
            (["-", "-", "8000"], data, b"0:01:12"),
            (["-f", "s16le", "-c", "2", "in.raw", "out.wav", "48000"], None, b"0:00:03"),
            (["-f", "s16be", "-c", "2", "-", "out.wav", "48000"], data, b"0:00:03"),
            (["--align", "in.raw", "out.wav", "8000"], None, b"0:01:12"),
        ]
        for args, piped, audio in cases:
            with self.subTest(args=args):
                result = self.run_tool("--progress", *args, input_bytes=piped)
                self.assertEqual((result.returncode, result.stdout[:4]),
                                 (0, b"RIFF" if args[-2] == "-" else b""))
                self.assertTotals(result.stderr, b"Done", len(data), audio)
                without = self.run_tool(*args, input_bytes=piped)
                self.assertEqual(without.stderr, b"")
                self.assertEqual(result.stdout, without.stdout)
                if args[-2] != "-":
                    with_progress = self.read("out.wav")
                    self.run_tool(*args, input_bytes=piped)
                    self.assertEqual(with_progress, self.read("out.wav"))
        self.assertEqual(self.run_tool("-p", "-", "-", "8000", input_bytes=data).stdout,
                         streaming_header(8000) + data)
        self.run_tool("-p", "in.raw", "out.wav", "8000")
        self.assertEqual(self.read("out.wav"), header + data)

    def test_a_refusal_reports_nothing_and_a_failure_its_totals_after_the_message(self):
        self.write("in.raw", samples(1001))
        result = self.run_tool("-p", "-f", "s16le", "in.raw", "out.wav", "8000")
        fault = b"Input length 1001 bytes is not a whole number of 2-byte frames\n"
        self.assertOutcome(result, 1, fault + USAGE, b"wavwrap: " + fault)
        result = self.run_tool("-p", "in.raw", "/dev/full", "8000")
        self.assertEqual((result.returncode, result.stdout),
                         (1, b"Can't write output: No space left on device\n"))
        named = b"wavwrap: Can't write output: No space left on device\n"
        self.assertTrue(result.stderr.startswith(named), result.stderr)
        self.assertTotals(result.stderr[len(named):], b"Stopped", 0, b"0:00:00")

    def test_a_reader_of_the_reports_that_goes_away_does_not_end_the_run(self):
        data = samples(1 << 20)
        self.write("in.raw", data)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = subprocess.run([WAVWRAP, "-p", "in.raw", "out.wav", "8000"], cwd=self.dir,
                                    stdout=subprocess.PIPE, stderr=write_end, timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(self.read("out.wav"), riff_header(8000, len(data)) + data)

    def test_on_a_terminal_one_line_is_rewritten_in_place(self):
        # A stream that trickles in over two seconds: several reports, each rewriting the line.
        chunk, count, pause = 1 << 20, 8, 0.25
        parent, child = pty.openpty()
        process = subprocess.Popen([WAVWRAP, "-p", "-", "out.wav", "8000"], cwd=self.dir,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=child)
        os.close(child)

        def feed():
            for i in range(count):
                process.stdin.write(bytes([i]) * chunk)
                process.stdin.flush()
                time.sleep(pause)
            process.stdin.close()

        feeder = threading.Thread(target=feed)
        feeder.start()
        shown = read_terminal(parent)
        feeder.join()
        self.assertEqual(process.wait(timeout=60), 0)
        os.close(parent)
        # The terminal turns "\n" into "\r\n".
        lines = shown.split(b"\r")
        self.assertEqual(lines[0], b"")
        reports, last = lines[1:-2], lines[-2:]
        # How often reports come is a matter of time, measured in bench/progress, not here.
        self.assertGreaterEqual(len(reports), 2, shown)
        for report in reports:
            self.assertRegex(report.rstrip(b" "), rb"^\d+\.\d MiB, 0:\d\d:\d\d of audio$")
        self.assertEqual(last[1], b"\n")
        self.assertTotals(last[0].rstrip(b" ") + b"\n", b"Done", chunk * count, b"0:17:28")
        self.assertEqual(os.path.getsize(self.path("out.wav")), 44 + chunk * count)

    def test_aligned_in_place_conversion_reports_its_one_step(self):
        data = samples(8000 * 5)
        self.write("rec.raw", data)
        result = self.run_tool("-p", "--in-place", "rec.raw", "8000")
        if b"can't insert blocks" in result.stdout:
            # The portable build never inserts; the Linux build only where the folder can't.
            self.assertEqual(result.returncode, 1)
            self.assertEqual(self.read("rec.raw"), data)
            if SYSTEM == "linux":
                self.skipTest("this file system can't insert blocks (set TMPDIR to ext4 or XFS)")
            return
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertTotals(result.stderr, b"Done", len(data), b"0:00:05")
        block = os.statvfs(self.dir).f_bsize
        self.assertEqual(self.read("rec.raw"), aligned_header(8000, len(data), aligned_to=block)
                         + data)


if __name__ == "__main__":
    main()
