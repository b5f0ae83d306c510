"""A real full disk: a 1 MiB tmpfs mounted for the test, filled part-way
through a copy. Exits 77 (skipped) where mounting is not allowed."""

import os
import re
import shutil
import subprocess
import sys
import wave

from common import (FORMATS, SKIP, WAVWRAP, ToolTest, info_chunk, main, need, samples,
                    wav_form, wav_header)

FULL = b"Can't write output: No space left on device\n"


class FullDisk(ToolTest):
    def setUp(self):
        super().setUp()
        self.disk = self.path("disk")
        os.mkdir(self.disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", self.disk], check=True)
        self.data = samples(3 << 20)
        self.write("in.raw", self.data)

    def tearDown(self):
        subprocess.run(["umount", self.disk], check=True)
        super().tearDown()

    def assertDiskEmptyAndInputKept(self):
        self.assertEqual(os.listdir(self.disk), [])
        self.assertEqual(self.read("in.raw"), self.data)

    def test_a_file_into_a_named_file(self):
        self.assertOutcome(self.run_tool("in.raw", "disk/out.wav", "8000"), 1, FULL)
        self.assertDiskEmptyAndInputKept()

    def test_a_recording_keeps_every_whole_frame_with_its_header_mended(self):
        # It cannot be read again: what reached the disk stays, cut to whole frames.
        out = os.path.join(self.disk, "out.wav")
        for fmt, channels, target, tags in (
                ("u8", 1, "disk/out.wav", {}), ("s16le", 2, "disk/out.wav", {}),
                ("s24be", 2, "disk/out.wav", {}), ("s16le", 2, "-", {}),
                ("s16le", 2, "disk/out.wav", {"INAM": "Take 3", "ICMT": "pond"})):
            with self.subTest(fmt=fmt, channels=channels, target=target, tags=tags):
                stdout = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC) \
                    if target == "-" else subprocess.PIPE
                meta = [a for key, value in (("title", tags.get("INAM")),
                                             ("comment", tags.get("ICMT"))) if value
                        for a in ("-m", f"{key}={value}")]
                result = subprocess.run([WAVWRAP, *meta, "-f", fmt, "-c", str(channels), "-",
                                         target, "8000"], cwd=self.dir, input=self.data, stdout=stdout,
                                        stderr=subprocess.PIPE)
                if target == "-":
                    os.close(stdout)
                messages = result.stderr if target == "-" else result.stdout
                if target != "-":
                    self.assertEqual(result.stderr, b"wavwrap: " + result.stdout)
                said = re.fullmatch(rb"Can't write output: No space left on device; kept "
                                    rb"(\d+)\.(\d) s \((\d+) bytes\) of audio in (.*)\n", messages)
                self.assertEqual(result.returncode, 1)
                self.assertIsNotNone(said, messages)
                kept, frame = int(said[3]), FORMATS[fmt][0] * channels
                self.assertEqual(said[4], b"standard output" if target == "-" else b"disk/out.wav")
                per_second = 8000 * frame  # rounded to the nearest tenth
                self.assertEqual(int(said[1]) * 10 + int(said[2]),
                                 (kept * 10 + per_second // 2) // per_second)
                self.assertGreater(kept, 500_000)
                self.assertEqual(kept % frame, 0)
                extra = info_chunk(**tags) if tags else b""
                self.assertEqual(self.read("disk/out.wav"),
                                 wav_header(8000, kept, fmt, channels, extra=extra) +
                                 wav_form(fmt, self.data[:kept]))
                self.assertReadBack(out, kept // frame, channels)
                os.unlink(out)
                self.assertDiskEmptyAndInputKept()

    def assertReadBack(self, path, frames, channels):
        """Python's wave, sox and ffprobe find the frames the message counts."""
        need("sox", "ffprobe")
        try:
            with wave.open(path) as w:
                self.assertEqual((w.getnframes(), w.getnchannels()), (frames, channels))
        except wave.Error:
            pass  # WAVE_FORMAT_EXTENSIBLE, which Python's wave does not read
        if shutil.which("sox"):
            counted = subprocess.run(["sox", "--i", "-s", path], capture_output=True, text=True)
            self.assertEqual(int(counted.stdout), frames)
        if shutil.which("ffprobe"):
            probed = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                     "stream=channels", "-of", "csv=p=0", path],
                                    capture_output=True, text=True)
            self.assertEqual(probed.stdout.strip(), str(channels))

    def test_an_old_output_is_kept_whole(self):
        old = os.path.join(self.disk, "out.wav")
        with open(old, "wb") as f:
            f.write(b"the previous take")
        os.chmod(old, 0o640)
        self.assertOutcome(self.run_tool("in.raw", "disk/out.wav", "8000"), 1, FULL)
        self.assertEqual(os.listdir(self.disk), ["out.wav"])
        with open(old, "rb") as f:
            self.assertEqual(f.read(), b"the previous take")
        self.assertEqual(os.stat(old).st_mode & 0o7777, 0o640)

    def test_through_a_symbolic_link_the_target_is_kept_or_goes(self):
        # An existing target is replaced whole, so a failure keeps it; a dangling link's
        # target is created in place, so a failure removes it. The link stays.
        for existing in (False, True):
            with self.subTest(existing_target=existing):
                if existing:
                    with open(os.path.join(self.disk, "out.wav"), "wb") as f:
                        f.write(b"previous")
                os.symlink("disk/out.wav", self.path("link.wav"))
                self.assertOutcome(self.run_tool("in.raw", "link.wav", "8000"), 1, FULL)
                self.assertEqual(os.listdir(self.disk), ["out.wav"] if existing else [])
                self.assertTrue(os.path.islink(self.path("link.wav")))
                if existing:
                    self.assertEqual(self.read("disk/out.wav"), b"previous")
                    os.unlink(os.path.join(self.disk, "out.wav"))
                os.unlink(self.path("link.wav"))
                self.assertDiskEmptyAndInputKept()

    def test_standard_output_on_a_full_disk_is_cut_back_to_where_it_was(self):
        out = os.path.join(self.disk, "out.wav")
        # As the shell opens "> out.wav" and ">> out.wav": appending leaves the offset at 0.
        # A recording into "> out.wav" keeps what it wrote (above); appended, it cannot
        # mend its header, so it goes like any other failure.
        for source, flags, before in (("in.raw", os.O_TRUNC, b""),
                                      ("in.raw", os.O_APPEND, b"earlier contents"),
                                      ("-", os.O_APPEND, b"earlier contents")):
            if True:
                with self.subTest(source=source, append=flags == os.O_APPEND):
                    with open(out, "wb") as f:
                        f.write(before)
                    stdout = os.open(out, os.O_WRONLY | flags)
                    with open(self.path("in.raw"), "rb") as stdin:
                        result = subprocess.run([WAVWRAP, source, "-", "8000"], cwd=self.dir,
                                                stdin=stdin, stdout=stdout,
                                                stderr=subprocess.PIPE)
                    os.close(stdout)
                    self.assertEqual((result.returncode, result.stderr), (1, FULL))
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), before)
                    os.unlink(out)
                    self.assertDiskEmptyAndInputKept()

    def test_a_conversion_that_fits_still_succeeds(self):
        small = self.data[:500000]
        self.write("small.raw", small)
        result = self.run_tool("small.raw", "disk/out.wav", "8000")
        self.assertOutcome(result, 0, b"")
        self.assertEqual(os.path.getsize(os.path.join(self.disk, "out.wav")), 44 + len(small))


def can_mount():
    probe = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"wavwrap-mount-probe-{os.getpid()}")
    os.makedirs(probe, exist_ok=True)
    try:
        ok = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe],
                            capture_output=True).returncode == 0
        if ok:
            subprocess.run(["umount", probe], check=True)
        return ok
    except FileNotFoundError:
        return False
    finally:
        os.rmdir(probe)


if __name__ == "__main__":
    if not can_mount():
        print("skipped: mounting a tmpfs is not allowed here (the test needs root)")
        sys.exit(SKIP)
    main()
