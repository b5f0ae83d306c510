"""Every sample format and channel count, from files and from streams: the
exact header and the samples in their WAV form."""

import shutil
import subprocess

from common import (FORMATS, TOOL, ToolTest, main, samples, skip_missing, wav_form,
                    wav_header)

# --channel-layout's names, the masks they stand for, and their channels.
LAYOUTS = {"mono": 0x4, "stereo": 0x3, "2.1": 0xB, "3.0": 0x7, "3.0(back)": 0x103,
           "4.0": 0x107, "quad": 0x33, "quad(side)": 0x603, "3.1": 0xF, "5.0": 0x37,
           "5.0(side)": 0x607, "4.1": 0x10F, "5.1": 0x3F, "5.1(side)": 0x60F, "6.0": 0x707,
           "6.0(front)": 0x6C3, "hexagonal": 0x137, "6.1": 0x70F, "6.1(back)": 0x13F,
           "6.1(front)": 0x6CB, "7.0": 0x637, "7.0(front)": 0x6C7, "7.1": 0x63F,
           "7.1(wide)": 0xFF, "7.1(wide-side)": 0x6CF, "octagonal": 0x737}

CHANNELS = (1, 2, 3, 6)


class Formats(ToolTest):
    def test_channel_layouts_are_the_speakers_ffprobe_names(self):
        probe = shutil.which("ffprobe")
        for name, mask in [*LAYOUTS.items(), ("none", 0), ("0x60F", 0x60F)]:
            channels = bin(mask).count("1") or 4
            with self.subTest(layout=name):
                data = samples(2 * channels * 100)
                args = ["--channel-layout", name, "-f", "s16le"] + \
                    (["-c", "4"] if mask == 0 else [])
                self.write("in.raw", data)
                self.assertOutcome(self.run_tool(*args, "in.raw", "out.wav", "48000"), 0, b"")
                self.assertEqual(self.read("out.wav"),
                                 wav_header(48000, len(data), "s16le", channels, mask=mask) + data)
                if probe and mask:
                    found = subprocess.run([probe, "-v", "error", "-show_entries",
                                            "stream=channel_layout", "-of", "csv=p=0",
                                            self.path("out.wav")], capture_output=True, text=True)
                    self.assertEqual(found.stdout.strip(),
                                     name if not name.startswith("0x") else "5.1(side)")
        if not probe:
            skip_missing("ffprobe (the bytes were checked, not its reading)")

    def test_every_format_and_channel_count_from_a_file_and_a_pipe(self):
        for fmt, (width, _, _) in FORMATS.items():
            for channels in CHANNELS:
                # Odd frame counts, and one that spans several reads.
                for frames in (1, 1001, 70001 if channels == 2 else 0):
                    with self.subTest(fmt=fmt, channels=channels, frames=frames):
                        data = samples(frames * width * channels, seed=frames + channels)
                        expected = (wav_header(44100, len(data), fmt, channels)
                                    + wav_form(fmt, data))
                        args = ["-f", fmt, "-c", str(channels)]
                        self.write("in.raw", data)
                        self.assertOutcome(self.run_tool(*args, "in.raw", "out.wav", "44100"),
                                           0, b"")
                        self.assertEqual(self.read("out.wav"), expected)
                        self.assertEqual(self.read("in.raw"), data)
                        # A pipe into a file: the header is mended to the same bytes.
                        self.assertOutcome(self.run_tool(*args, "-", "piped.wav", "44100",
                                                         input_bytes=data), 0, b"")
                        self.assertEqual(self.read("piped.wav"), expected)

    def test_pipe_to_pipe_keeps_the_streaming_header(self):
        data = samples(24 * 501)  # whole frames for every case below
        for fmt, channels in (("s16be", 3), ("f32le", 1), ("mulaw", 2), ("s24be", 2)):
            with self.subTest(fmt=fmt, channels=channels):
                result = self.run_tool("-f", fmt, "-c", str(channels), "-", "-", "8000",
                                       input_bytes=data)
                self.assertOutcome(result, 0, wav_header(8000, None, fmt, channels)
                                   + wav_form(fmt, data))

    def test_samples_split_between_writes_are_converted_whole(self):
        # A writer that hands over 1, 2, 4, ... bytes at a time splits 24-bit samples everywhere.
        data = samples(3 * 2 * 50000)
        tool = subprocess.Popen([*TOOL, "-f", "s24be", "-c", "2", "-", "out.wav", "48000"],
                                cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        at, piece = 0, 1
        while at < len(data):
            tool.stdin.write(data[at:at + piece])
            tool.stdin.flush()
            at, piece = at + piece, piece % 4093 * 2 + 1
        tool.stdin.close()
        self.assertEqual((tool.wait(timeout=60), tool.stdout.read()), (0, b""))
        self.assertEqual(self.read("out.wav"),
                         wav_header(48000, len(data), "s24be", 2) + wav_form("s24be", data))

    def test_a_stream_that_ends_within_a_frame_keeps_every_byte_and_warns(self):
        for fmt, channels, n, rest in (("s16be", 2, 4 * 10 + 3, 3), ("u8", 6, 6 * 2 + 1, 1),
                                       ("f64be", 1, 8 * 3 + 5, 5)):
            with self.subTest(fmt=fmt, channels=channels, n=n):
                data = samples(n)
                frame = FORMATS[fmt][0] * channels
                warning = (b"Warning: input ended within a frame: the last %d bytes are less "
                           b"than one %d-byte frame\n" % (rest, frame))
                self.assertOutcome(self.run_tool("-f", fmt, "-c", str(channels), "-", "out.wav",
                                                 "8000", input_bytes=data), 0, warning)
                # Whole samples converted, the bytes of a partial one as they came.
                self.assertEqual(self.read("out.wav"),
                                 wav_header(8000, n, fmt, channels) + wav_form(fmt, data))
                # Into a pipe the warning goes to standard error, away from the audio.
                result = self.run_tool("-f", fmt, "-c", str(channels), "-", "-", "8000",
                                       input_bytes=data)
                self.assertOutcome(result, 0, wav_header(8000, None, fmt, channels)
                                   + wav_form(fmt, data), warning)


if __name__ == "__main__":
    main()
