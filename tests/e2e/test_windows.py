"""What wavwrap.exe does in Windows' own terms, run under Wine: UTF-16 names
of any script and length, the same-file check by volume and file ID, the
console refused as a terminal is, a new file put in place whole, console
events, in place refused, RF64 past 4 GiB. test_cross.py compares every
ordinary output with the Linux build's.
"""

import glob
import json
import os
import pty
import re
import signal
import subprocess
import time

from common import (REFERENCE, SYSTEM, TOOL, USAGE, ToolTest, main, require, rf64_header,
                    riff_header, samples, skip_missing, streaming_header, wav_header)

UNSUPPORTED = (b"Can't convert in place: this file system can't insert blocks into a file "
               b"(ext4 and XFS can)\nWrite a new file instead: with --align, XFS and Btrfs share "
               b"the samples rather than copy them\n")
INTERRUPTED = 0xC000013A & 0xFF  # STATUS_CONTROL_C_EXIT, as Wine passes it on


class Windows(ToolTest):
    def start(self, *args, **kwargs):
        return subprocess.Popen([*TOOL, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True, **kwargs)

    def test_names_in_any_script_and_past_260_characters(self):
        data = samples(1001)
        deep = os.path.join(*(["folder with a long name, ünïcödé, 長い名前"] * 8))
        os.makedirs(self.path(deep))
        self.assertGreater(len(self.path(deep)), 260)
        for source, target in (("naïve 日本語 ♪.raw", "ñandú 出力 🎵.wav"),
                               (os.path.join(deep, "in.raw"), os.path.join(deep, "出力.wav"))):
            with self.subTest(target=target[-20:]):
                self.write(source, data)
                self.assertOutcome(self.run_tool(source, target, "8000"), 0, b"")
                self.assertEqual(self.read(target), riff_header(8000, len(data)) + data)
                folder = os.path.dirname(self.path(target))
                self.assertEqual(sorted(n for n in os.listdir(folder)
                                        if os.path.isfile(os.path.join(folder, n))),
                                 sorted({os.path.basename(source), os.path.basename(target)}))

    def test_wildcards_are_expanded_by_the_exe(self):
        os.mkdir(self.path("out"))
        os.mkdir(self.path("in"))
        names = ["a.raw", "b.raw", "naïve 日本語.raw", "odd.raw", "skip.bin"]
        for name in names:
            self.write(os.path.join("in", name), samples(5 if name == "odd.raw" else 400))
        result = self.run_tool("-f", "s16le", "-r", "8k", "-t", "out", "in/*.raw")
        self.assertOutcome(result, 1, b"", b"in/odd.raw: Input length 5 bytes is not a whole "
                           b"number of 2-byte frames\n3 files wrapped, 1 failed\n")
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         ["a.wav", "b.wav", "naïve 日本語.wav"])
        for name in ("a", "b", "naïve 日本語"):
            self.assertEqual(self.read(f"out/{name}.wav")[44:], self.read(f"in/{name}.raw"))
        # ? stands for one character; a pattern that matches nothing is refused, naming it.
        self.assertOutcome(self.run_tool("--info", "out/?.wav"), 0, self.run_tool(
            "--info", "out/a.wav", "out/b.wav").stdout)
        self.assertOutcome(self.run_tool("-r", "8k", "-t", "out", "in/*.flac"), 2,
                           b"No file matches in/*.flac\n" + USAGE)

    def test_a_folder_of_mixed_inputs_by_wildcard_matches_the_linux_build(self):
        if not (REFERENCE and os.access(REFERENCE, os.X_OK)):
            skip_missing(f"the Linux build to compare with ({REFERENCE or 'WAVWRAP_REFERENCE'})")
        os.mkdir(self.path("in"))
        for i in range(1000):
            odd = i % 97 == 5  # not whole frames
            self.write(f"in/{i:04}.raw", samples(4 * (i + 1) + (3 if odd else 0), seed=i))
        for name, meta in (("rec8k", {"core:datatype": "ci16_le", "core:sample_rate": 8000}),
                           ("rec2M", {"core:datatype": "cf32_le", "core:sample_rate": 2e6}),
                           ("refused", {"core:datatype": "ci12_le"})):
            self.write(f"in/{name}.sigmf-data", samples(800, seed=len(name)))
            self.write(f"in/{name}.sigmf-meta", json.dumps({"global": meta}).encode())
        options = ["-f", "s16le", "-c", "2", "-r", "48k"]
        outcomes = {}
        for build, runner, folder, inputs in (
                ("exe", TOOL, "out-exe", ["in/*.raw", "in/*.sigmf-meta"]),
                ("linux", [REFERENCE], "out-linux",
                 sorted(glob.glob("in/*.raw", root_dir=self.dir)) +
                 sorted(glob.glob("in/*.sigmf-meta", root_dir=self.dir)))):
            os.mkdir(self.path(folder))
            result = subprocess.run([*runner, *options, "-t", folder, *inputs], cwd=self.dir,
                                    capture_output=True, timeout=600)
            files = {n: self.read(os.path.join(folder, n)) for n in os.listdir(self.path(folder))}
            # Each file's failure, in the order the names came, then the summary.
            said = result.stderr.splitlines()
            outcomes[build] = (result.returncode, result.stdout, sorted(said[:-1]), said[-1:],
                               files)
        self.assertEqual(outcomes["exe"][:4], outcomes["linux"][:4])
        self.assertEqual(outcomes["exe"][0], 1)
        self.assertEqual(outcomes["exe"][3], [b"991 files wrapped, 12 failed"])
        self.assertEqual(outcomes["exe"][4].keys(), outcomes["linux"][4].keys())
        for name, data in outcomes["linux"][4].items():
            self.assertEqual(outcomes["exe"][4][name], data, name)

    def test_names_that_differ_in_case_are_one_output(self):
        for folder in ("out", "in1", "in2"):
            os.mkdir(self.path(folder))
        self.write("in1/take.raw", samples(400))
        self.write("in2/Take.raw", samples(200))
        result = self.run_tool("-r", "8k", "-t", "out", "in1/take.raw", "in2/Take.raw")
        self.assertOutcome(result, 1, b"", b"in2/Take.raw: Can't write out/Take.wav: it is the "
                           b"same file as out/take.wav, written from in1/take.raw in this run\n"
                           b"1 file wrapped, 1 failed\n")
        self.assertEqual(os.listdir(self.path("out")), ["take.wav"])
        self.assertEqual(self.read("out/take.wav")[44:], samples(400))

    def test_the_same_file_by_any_name_is_refused(self):
        data = samples(4000)
        self.write("in.raw", data)
        os.link(self.path("in.raw"), self.path("link.raw"))
        for output in ("in.raw", "link.raw", "./in.raw", self.path("in.raw").upper()):
            with self.subTest(output=output):
                self.assertOutcome(self.run_tool("in.raw", output, "8000"), 1,
                                   b"Input and output are the same file\n" + USAGE)
                self.assertEqual(self.read("in.raw"), data)

    def test_audio_never_goes_to_a_console(self):
        self.write("in.raw", samples(100))
        parent, child = pty.openpty()
        try:
            result = subprocess.run([*TOOL, "in.raw", "-", "8000"], cwd=self.dir, stdout=child,
                                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        finally:
            os.close(child)
            os.close(parent)
        self.assertEqual((result.returncode, result.stderr),
                         (1, b"Refusing to write audio to a terminal\n" + USAGE))

    def test_in_place_is_refused_and_the_file_kept(self):
        data = samples(8192)
        self.write("rec.raw", data)
        self.assertOutcome(self.run_tool("--in-place", "rec.raw", "8000"), 1, UNSUPPORTED)
        self.assertEqual(self.read("rec.raw"), data)

    def test_a_full_disk_keeps_the_old_output_and_a_recording(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        disk = self.path("disk")
        os.mkdir(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], check=True)
        try:
            self.write("in.raw", samples(3 << 20))
            self.write("disk/out.wav", b"the previous take")
            result = self.run_tool("in.raw", "disk/out.wav", "8000")
            # A full disk in the words every build gives it.
            self.assertOutcome(result, 1, b"Can't write output: No space left on device\n")
            self.assertEqual(os.listdir(disk), ["out.wav"])
            self.assertEqual(self.read("disk/out.wav"), b"the previous take")
            # A recording cannot be read again: its whole frames stay, the header mended.
            data = samples(3 << 20)
            result = self.run_tool("-f", "s16le", "-c", "2", "-", "disk/rec.wav", "8000",
                                   input_bytes=data)
            said = re.fullmatch(rb"Can't write output: [^;]+; kept \d+\.\d s \((\d+) bytes\) of "
                                rb"audio in disk/rec.wav\n", result.stdout)
            self.assertEqual(result.returncode, 1)
            self.assertIsNotNone(said, result.stdout)
            kept = int(said[1])
            self.assertEqual(kept % 4, 0)
            self.assertEqual(self.read("disk/rec.wav"),
                             wav_header(8000, kept, "s16le", 2) + data[:kept])
        finally:
            subprocess.run(["umount", disk], check=True)

    def test_ctrl_c_ends_a_recording_and_the_file_is_finished(self):
        recorder = self.start("-", "rec.wav", "8000", stdin=subprocess.PIPE)
        data = samples(50_000)
        recorder.stdin.write(data)
        recorder.stdin.flush()
        # Every byte in the file means the run is waiting for more, its handler set.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (
                not os.path.exists(self.path("rec.wav"))
                or os.path.getsize(self.path("rec.wav")) < 44 + len(data)):
            time.sleep(0.05)
        time.sleep(1)  # and Wine's own threads settled
        os.killpg(recorder.pid, signal.SIGINT)
        out, err = recorder.communicate(timeout=60)
        # Wine itself may note a client error as the event arrives; the tool says nothing.
        err = b"".join(line for line in err.splitlines(keepends=True)
                       if not line.startswith(b"wine client error"))
        self.assertEqual((recorder.returncode, out, err), (0, b"", b""))
        self.assertEqual(self.read("rec.wav"), riff_header(8000, len(data)) + data)

    def test_ctrl_c_abandons_a_file_and_keeps_the_old_output(self):
        with open(self.path("big.raw"), "wb") as f:
            f.truncate(64 << 30)  # long enough to be interrupted; sparse
        self.write("out.wav", b"the previous take")
        run = self.start("big.raw", "out.wav", "8000")
        # Once the new file beside the old one has bytes, the run is under way.
        def writing():
            return any(name.startswith(".out.wav.") and os.path.getsize(self.path(name)) > 0
                       for name in os.listdir(self.dir))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not writing():
            time.sleep(0.01)
        os.killpg(run.pid, signal.SIGINT)
        run.communicate(timeout=60)
        self.assertEqual(run.returncode, INTERRUPTED)
        self.assertEqual(self.read("out.wav"), b"the previous take")
        self.assertEqual(self.listing(), ["big.raw", "out.wav"])

    def test_past_four_gigabytes_rf64_from_a_file_and_a_stream(self):
        length = (4 << 30) + 6
        self.write_sparse("big.raw", length)
        for source, stdin in (("big.raw", subprocess.DEVNULL), ("-", "big.raw")):
            with self.subTest(source=source):
                feed = open(self.path(stdin), "rb") if stdin != subprocess.DEVNULL else stdin
                # From a pipe, not the file itself: a stream whose length is not known.
                cat = subprocess.Popen(["cat"], stdin=feed, stdout=subprocess.PIPE) \
                    if source == "-" else None
                result = subprocess.run([*TOOL, source, "out.wav", "8000"], cwd=self.dir,
                                        stdin=cat.stdout if cat else feed, capture_output=True,
                                        timeout=1800)
                if cat:
                    cat.stdout.close()
                    cat.wait()
                    feed.close()
                self.assertEqual((result.returncode, result.stdout), (0, b""))
                header = rf64_header(8000, length)
                with open(self.path("out.wav"), "rb") as f:
                    self.assertEqual(f.read(len(header) + 5), header + b"first")
                    f.seek(len(header) + length - 4)
                    self.assertEqual(f.read(), b"last")
                os.unlink(self.path("out.wav"))

    def test_progress_and_fsync(self):
        data = samples(300_000)
        self.write("in.raw", data)
        result = self.run_tool("--progress", "--fsync", "in.raw", "out.wav", "8000")
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertTrue(result.stderr.startswith(b"Done: 300000 bytes"), result.stderr)
        self.assertEqual(self.read("out.wav"), riff_header(8000, len(data)) + data)
        result = self.run_tool("-", "-", "8000", input_bytes=data)
        self.assertEqual((result.returncode, result.stdout), (0, streaming_header(8000) + data))


if __name__ == "__main__":
    if SYSTEM != "windows":
        raise SystemExit("WAVWRAP must be the Windows build")
    require("wine")
    main()
