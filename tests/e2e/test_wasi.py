"""The WebAssembly build as the command line (wavwrap.mjs under Node's WASI): what WASI cannot
do is refused in words that say so, with the file as it was; paths as the shell gives them; the
names of the standard streams. Its outputs against the Linux build's are test_cross.py's."""

import os

from common import SYSTEM, ToolTest, main, riff_header, samples


class Wasi(ToolTest):
    def setUp(self):
        super().setUp()
        if SYSTEM != "wasi":
            self.fail("WAVWRAP_SYSTEM must be wasi: this tests the WebAssembly build")

    def test_what_needs_inserting_blocks_is_refused_and_the_file_kept(self):
        data = samples(8192)
        self.write("take.raw", data)
        self.write("aligned.raw", data)
        self.assertEqual(self.run_tool("--align", "aligned.raw", "aligned.wav", "8000").returncode, 0)
        aligned = self.read("aligned.wav")
        for args, name, message in [
                (["--in-place", "take.raw", "8000"], "take.raw",
                 b"Can't convert in place: WebAssembly can't insert blocks into a file (wavwrap "
                 b"built for Linux can, on ext4 and XFS)\nWrite a new file instead\n"),
                (["--unwrap", "--in-place", "aligned.wav"], "aligned.wav",
                 b"WebAssembly can't take blocks out of a file (wavwrap built for Linux can, on "
                 b"ext4 and XFS); aligned.wav is as it was; write a new file instead: wavwrap "
                 b"--unwrap aligned.wav NEW")]:
            with self.subTest(args=args):
                before = self.read(name)
                listing = self.listing()
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stdout + result.stderr)
                self.assertEqual(self.read(name), before)
                self.assertEqual(self.listing(), listing)
        self.assertEqual(self.read("aligned.wav"), aligned)

    def test_paths_as_the_shell_gives_them(self):
        data = samples(1000)
        os.makedirs(self.path("in/deeper"))
        os.makedirs(self.path("out"))
        self.write("in/deeper/take.raw", data)
        for source, target in [("in/deeper/take.raw", "out/a.wav"),
                               ("in/deeper/../deeper/take.raw", "./out/b.wav"),
                               (self.path("in/deeper/take.raw"), self.path("out/c.wav"))]:
            with self.subTest(source=source, target=target):
                result = self.run_tool(source, target, "8000")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(self.read(os.path.join(self.dir, target)),
                                 riff_header(8000, len(data)) + data)
        missing = self.run_tool("in/missing.raw", "out/d.wav", "8000")
        self.assertEqual(missing.returncode, 1)
        self.assertIn(b"in/missing.raw", missing.stdout + missing.stderr)

    def test_the_standard_streams_by_name(self):
        data = samples(5000)
        result = self.run_tool("/dev/stdin", "/dev/stdout", "8000", input_bytes=data)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout[44:], data)
        self.assertEqual(result.stdout[:4], b"RIFF")


if __name__ == "__main__":
    main()
