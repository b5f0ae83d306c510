"""--align on every path and layout, and the refusals of --in-place that come
before the file is touched. The file systems that share and insert blocks
have their own test (test_filesystems.py); these cases hold on any."""

import os
import stat
import subprocess

from common import (FORMATS, SYSTEM, USAGE, ToolTest, aligned_header, main, samples, streaming_header,
                    wav_form)

# Stored and converted formats, plain and extensible fmt chunks, with and without fact.
LAYOUTS = [("u8", 1), ("s16be", 2), ("s24le", 2), ("f32le", 3), ("alaw", 1), ("f64be", 1)]


def alignment_of(folder):
    """What the tool aligns to on the file system of `folder`."""
    block = os.statvfs(folder).f_bsize
    return block if 4096 <= block <= 65536 and block & (block - 1) == 0 else 4096


class Align(ToolTest):
    def test_every_path_and_layout_starts_the_samples_on_a_block(self):
        to_file = alignment_of(self.dir)
        for fmt, channels in LAYOUTS:
            frame = FORMATS[fmt][0] * channels
            data = samples(frame * 1001, seed=channels)
            self.write("in.raw", data)
            wav = wav_form(fmt, data)
            for source in ("in.raw", "-"):
                for sink in ("out.wav", "-"):
                    with self.subTest(fmt=fmt, channels=channels, source=source, sink=sink):
                        result = self.run_tool("-a", "-f", fmt, "-c", str(channels), source,
                                               sink, "8000",
                                               input_bytes=data if source == "-" else None)
                        if sink == "-":
                            # A pipe has no block of its own; a stream's length is not known.
                            length = len(data) if source == "in.raw" else None
                            self.assertOutcome(result, 0,
                                               aligned_header(8000, length, fmt, channels) + wav)
                        else:
                            self.assertOutcome(result, 0, b"")
                            self.assertEqual(self.read("out.wav"), aligned_header(
                                8000, len(data), fmt, channels, to_file) + wav)
                            self.assertEqual(os.path.getsize(self.path("out.wav")) % to_file,
                                             len(data) % to_file)

    def test_an_empty_input_is_a_header_alone(self):
        self.write("in.raw", b"")
        self.assertOutcome(self.run_tool("--align", "in.raw", "out.wav", "44100"), 0, b"")
        self.assertEqual(self.read("out.wav"),
                         aligned_header(44100, 0, aligned_to=alignment_of(self.dir)))

    def test_without_align_the_header_is_unchanged(self):
        data = samples(4097)
        self.write("in.raw", data)
        self.assertOutcome(self.run_tool("-", "-", "8000", input_bytes=data), 0,
                           streaming_header(8000) + data)


class InPlaceRefusals(ToolTest):
    """Each refusal leaves FILE as it was: the same bytes, the same times."""

    def assertRefused(self, args, status, message, kept=(), as_unprivileged=False):
        before = {name: (self.read(name), os.stat(self.path(name)).st_mtime_ns) for name in kept}
        listing = self.listing()
        result = self.run_tool("--in-place", *args, as_unprivileged=as_unprivileged)
        self.assertOutcome(result, status, message)
        for name, (data, mtime) in before.items():
            self.assertEqual((self.read(name), os.stat(self.path(name)).st_mtime_ns),
                             (data, mtime))
        self.assertEqual(self.listing(), listing)

    def test_what_cannot_take_a_header_in_front(self):
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("folder"))
        self.write("odd.raw", samples(1001))
        self.write("song.wav", aligned_header(8000, 4) + b"abcd")
        self.write("rf64.wav", b"RF64\xff\xff\xff\xffWAVEds64" + bytes(100))
        not_regular = b"Can't convert in place: not a regular file\n" + USAGE
        already = b"Can't convert in place: the file already starts with a WAV header\n" + USAGE
        cases = [
            (["-", "8000"], 1, not_regular, ()),
            (["fifo", "8000"], 1, not_regular, ()),
            (["folder", "8000"], 1, not_regular, ()),
            (["missing.raw", "8000"], 1,
             b"Can't open the file: No such file or directory\n" + USAGE, ()),
            (["song.wav", "8000"], 1, already, ("song.wav",)),
            (["rf64.wav", "8000"], 1, already, ("rf64.wav",)),
            (["-f", "s16le", "odd.raw", "8000"], 1,
             b"Input length 1001 bytes is not a whole number of 2-byte frames\n" + USAGE,
             ("odd.raw",)),
            (["-c", "2", "odd.raw", "8000"], 1,
             b"Input length 1001 bytes is not a whole number of 2-byte frames\n" + USAGE,
             ("odd.raw",)),
            (["-f", "s16be", "odd.raw", "8000"], 2,
             b"Can't convert in place: s16be samples are converted to s16le; write a new file "
             b"instead\n" + USAGE, ("odd.raw",)),
            (["odd.raw", "out.wav", "8000"], 2, USAGE, ("odd.raw",)),
            (["odd.raw"], 2, USAGE, ("odd.raw",)),
            (["odd.raw", "0"], 2,
             b"Invalid rate: expected a whole number from 1 to 2147483647\n" + USAGE,
             ("odd.raw",)),
        ]
        for args, status, message, kept in cases:
            with self.subTest(args=args):
                self.assertRefused(args, status, message, kept)
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("fifo")).st_mode))

    def test_a_file_it_may_not_write_is_refused(self):
        path = self.write("ro.raw", samples(100))
        os.chmod(path, 0o444)
        # The portable build inserts nowhere, and says so first.
        message = (b"Can't open the file: Permission denied\n" + USAGE if SYSTEM == "linux" else
                   b"Can't convert in place: this file system can't insert blocks into a file "
                   b"(ext4 and XFS can)\nWrite a new file instead: with --align, XFS and Btrfs "
                   b"share the samples rather than copy them\n")
        self.assertRefused(["ro.raw", "8000"], 1, message, ("ro.raw",), as_unprivileged=True)


if __name__ == "__main__":
    main()
