"""Inputs that are not raw samples: a WAV file is refused in a plain wrap unless --force; encoded
audio (FLAC, Ogg, MP3, MP4, .au) is refused unless -f names a layout or --force is given; other
containers, archives and text are wrapped as asked with a warning naming what they are."""
import os

from common import USAGE, ToolTest, main, noise, samples, wav_header

WAV = wav_header(8000, 8, "s16le", 2) + samples(8)
READ_HERE = (b"--info describes it, --unwrap takes its samples out, --repair mends its header "
             b"(--force wraps its bytes all the same)\n")
# The first bytes of each kind, and the words that name it: encoded audio, which a decoder reads.
ENCODED = [
    ("flac", b"fLaC\0\0\0\x22" + samples(56), b"a FLAC file"),
    ("ogg", b"OggS\0\x02" + bytes(22) + b"\x01vorbis" + samples(33), b"an Ogg Vorbis file"),
    ("mp3", b"ID3\x04\0\0\0\0\0\0" + samples(54), b"an MP3 file"),
    ("m4a", b"\0\0\0\x20ftypM4A " + samples(52), b"an MP4 or M4A file"),
    ("au", b".snd\0\0\0\x18\xff\xff\xff\xff\0\0\0\x03\0\0\x1f\x40\0\0\0\x01" + samples(40),
     b"a Sun/NeXT audio (.au) file"),
]
DECODER = b"a decoder such as ffmpeg or sox turns it into samples"
# Archives, text, a SoundFont: wrapped as asked, with a warning.
OTHERS = [
    ("gz", b"\x1f\x8b\x08\0" + samples(60), b"a gzip file"),
    ("txt", b"Not samples at all, just a line of text.\n", b"text"),
    ("sf2", b"RIFF\x40\0\0\0sfbkLIST" + samples(48), b"a SoundFont file"),
]


class NotRaw(ToolTest):
    def test_a_wav_file_is_refused_in_a_plain_wrap_and_nothing_is_replaced(self):
        self.write("stereo.wav", WAV)
        self.write("stereo.s16", samples(400))  # the two names swapped by mistake
        for args in (["stereo.wav", "stereo.s16", "48000"],
                     ["-f", "s16le", "-c", "2", "stereo.wav", "new.wav", "48000"]):
            with self.subTest(args=args):
                self.assertOutcome(self.run_tool(*args), 2,
                                   b"Can't wrap stereo.wav: it is a WAV file already; "
                                   + READ_HERE + USAGE)
                self.assertEqual(self.read("stereo.s16"), samples(400))
                self.assertEqual(self.listing(), ["stereo.s16", "stereo.wav"])
        # RF64 and BW64 are the same kind.
        for magic in (b"RF64", b"BW64"):
            self.write("big.wav", magic + WAV[4:])
            self.assertEqual(self.run_tool("big.wav", "out.wav", "8000").returncode, 2)
            self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_force_wraps_a_wav_file_byte_for_byte(self):
        self.write("stereo.wav", WAV)
        result = self.run_tool("--force", "stereo.wav", "again.wav", "8000")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(self.read("again.wav"), wav_header(8000, len(WAV)) + WAV)
        self.assertTrue(result.stderr.startswith(b"wavwrap: Warning: stereo.wav is a WAV file"))
        # Where it does nothing, it is refused.
        self.assertEqual(self.run_tool("--unwrap", "--force", "stereo.wav", "x.raw").returncode, 2)

    def test_info_and_unwrap_name_what_a_file_is_instead_of_wav(self):
        self.write("song.flac", ENCODED[0][1])
        for mode in ("--info", "--unwrap"):
            with self.subTest(mode=mode):
                args = [mode, "song.flac"] + (["x.raw"] if mode == "--unwrap" else [])
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(b"Can't read song.flac: a FLAC file, not WAV; a decoder such as "
                              b"ffmpeg or sox turns it into samples\n", result.stderr)
                self.assertFalse(os.path.exists(self.path("x.raw")))

    def test_encoded_audio_is_refused_unless_a_layout_is_named(self):
        self.write("old.wav", b"the old output")
        for suffix, data, described in ENCODED:
            with self.subTest(suffix=suffix):
                name = "song." + suffix
                self.write(name, data)
                before = self.listing()
                result = self.run_tool(name, "old.wav", "44100")
                self.assertOutcome(result, 1, b"Can't wrap " + name.encode() + b": it is "
                                   + described + b", not raw samples; " + DECODER
                                   + b" (-f FORMAT or --force wraps its bytes all the same)\n"
                                   + USAGE)
                self.assertEqual(self.listing(), before)
                self.assertEqual(self.read("old.wav"), b"the old output")
                # A layout named, or --force: wrapped as asked, with the warning.
                for args in (["-f", "s16le"], ["--force"]):
                    fmt = args[1] if args[0] == "-f" else "u8"
                    result = self.run_tool(*args, name, "out.wav", "44100")
                    self.assertEqual((result.returncode, result.stdout), (0, b""))
                    self.assertEqual(self.read("out.wav"),
                                     wav_header(44100, len(data), fmt) + data)
                    self.assertTrue(result.stderr.startswith(
                        b"wavwrap: Warning: " + name.encode() + b" is " + described), result.stderr)
        # One of many fails alone.
        os.mkdir(self.path("out"))
        self.write("a.raw", samples(10))
        result = self.run_tool("-t", "out", "-r", "8000", "a.raw", "song.flac")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"song.flac: Can't wrap song.flac: it is a FLAC file", result.stderr)
        self.assertEqual(os.listdir(self.path("out")), ["a.wav"])

    def test_other_containers_are_wrapped_as_asked_with_a_warning(self):
        for suffix, data, described in OTHERS:
            with self.subTest(suffix=suffix):
                name = "file." + suffix
                self.write(name, data)
                result = self.run_tool(name, "out.wav", "8000")
                self.assertEqual((result.returncode, result.stdout), (0, b""))
                self.assertEqual(self.read("out.wav"), wav_header(8000, len(data)) + data)
                self.assertEqual(result.stderr.count(b"\n"), 1)
                self.assertTrue(result.stderr.startswith(
                    b"wavwrap: Warning: " + name.encode() + b" is " + described
                    + b", not raw samples: its bytes are wrapped as they are ("), result.stderr)

    def test_raw_samples_that_begin_like_nothing_known_say_nothing(self):
        self.write("in.raw", bytes(4096) + samples(4096))
        self.write("noise.raw", noise(8192))
        for name in ("in.raw", "noise.raw"):
            result = self.run_tool(name, "out.wav", "8000")
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_many_files_refuse_a_wav_file_and_wrap_the_rest(self):
        os.mkdir(self.path("out"))
        self.write("a.raw", samples(10))
        self.write("b.wav", WAV)
        result = self.run_tool("-t", "out", "-r", "8000", "a.raw", "b.wav")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"b.wav: Can't wrap b.wav: it is a WAV file already", result.stderr)
        self.assertEqual(self.read("out/a.wav"), wav_header(8000, 10) + samples(10))
        self.assertFalse(os.path.exists(self.path("out/b.wav")))


if __name__ == "__main__":
    main()
