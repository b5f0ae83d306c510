"""--guess: real recordings and I/Q models in every layout against the truth; files that are
no raw samples, silence and noise; the JSON objects; a file that cannot be read. -f auto: the
same bytes as the layout given; the name's layout and rate; refusals that write nothing; -t."""
import collections
import json
import math
import os
import shutil
import struct
import subprocess

from common import TOOL, ToolTest, main, noise, samples, wav_header
import guess_corpus


class GuessTest(ToolTest):
    def guess(self, *names):
        # Each file costs a few hundred readings of it: slow under the sanitizers.
        result = self.run_tool("--guess", "--json", *names, timeout=1500)
        return result.returncode, [json.loads(line) for line in result.stdout.splitlines()]

    def stereo(self, name, fmt):
        """A smooth stereo recording stored as `fmt`."""
        x = [0.5 * math.sin(i / 9) * math.sin(i / 700) for i in range(20000)]
        data = guess_corpus.encode(guess_corpus.interleave(guess_corpus.channels_of(x, 2)), fmt)
        self.write(name, data)
        return data


class Guess(GuessTest):
    def test_layouts_of_real_recordings_and_iq_captures(self):
        # The checking set: recordings and captures from other sources than those the method
        # was tuned on, stereo as recorded, mono ones as two equal channels too.
        items = list(guess_corpus.checking_corpus(self.dir, audio_limit=5, seconds=0.5,
                                                  iq_count=5))
        audio = [truth for _, truth in items if truth[0] in guess_corpus.AUDIO_FORMATS]
        if not any(channels == 2 for _, channels in audio):
            self.skipTest("no recordings to judge: ffmpeg, oxygen-sounds, yaru-theme-sound or "
                          "gnome-audio is missing")
        results = {}
        for start in range(0, len(items), 50):
            status, objects = self.guess(*(path for path, _ in items[start:start + 50]))
            self.assertEqual(status, 0)
            results.update((o["file"], o) for o in objects)
        tally = collections.defaultdict(collections.Counter)
        for path, (fmt, channels) in items:
            o = results[path]
            family = "I/Q" if fmt in guess_corpus.IQ_FORMATS else "audio"
            right = (o["format"], o["channels"]) == (fmt, channels)
            tally[family]["files"] += 1
            tally[family]["right"] += right
            tally[family]["sure and wrong"] += o["sure"] and not right
            # Sure is the paired test's verdict, said with its figures.
            self.assertEqual(o["sure"], o["confidence"] >= 5, o)
            self.assertTrue(all("margin" in c for c in o["candidates"]), o)
            if not right:
                print(f"{os.path.basename(path)}: {o['format']} {o['channels']}, {o['reason']}")
        for family, counts in tally.items():
            with self.subTest(family=family):
                print(family, dict(counts))
                self.assertGreaterEqual(counts["right"], 0.95 * counts["files"])
                self.assertLessEqual(counts["sure and wrong"], 0.01 * counts["files"])

    def test_what_cannot_be_told_says_why(self):
        self.write("silence.raw", bytes(65536))
        self.write("noise.raw", noise(65536))
        self.write("song.flac", b"fLaC\0\0\0\x22" + samples(5000))
        self.write("take.wav", b"RIFF\x24\0\0\0WAVEfmt " + samples(5000))
        status, objects = self.guess("silence.raw", "noise.raw", "song.flac", "take.wav")
        self.assertEqual(status, 0)
        by_name = {o["file"]: o for o in objects}
        for name, container, wav, decoded, reason in [
                ("silence.raw", None, False, False, "cannot tell: every byte is the same"),
                ("noise.raw", None, False, False, "cannot tell: the bytes look like noise"),
                ("song.flac", "flac", False, True, "a FLAC file, not raw samples"),
                ("take.wav", "wav", True, False,
                 "a WAV file, not raw samples; --info describes it")]:
            with self.subTest(name=name):
                o = by_name[name]
                self.assertEqual((o["sure"], o["format"], o["channels"], o["container"], o["wav"],
                                  o["decoded"]), (False, None, None, container, wav, decoded))
                self.assertTrue(o["reason"].startswith(reason), o["reason"])
                self.assertEqual(set(o), {"file", "sure", "confidence", "format", "channels", "iq", "rate",
                                          "frequency", "container", "wav", "decoded", "candidates",
                                          "reason", "note"})

    def test_a_file_that_cannot_be_read_fails_and_the_others_are_reported(self):
        self.stereo("take.s16", "s16le")
        result = self.run_tool("--guess", "missing.raw", "take.s16")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"missing.raw: No such file or directory\n")
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0], "take.s16: s16le, 2 channels, sure")
        self.assertEqual(lines[-1], "  wavwrap -f s16le -c 2 take.s16 take.wav RATE")
        # -c fixes the channels and guesses the rest.
        status, objects = self.guess("-c", "4", "take.s16")
        self.assertEqual(status, 0)
        self.assertEqual({c["channels"] for c in objects[0]["candidates"]}, {4})


    def test_names_say_a_format_and_never_outvote_the_bytes(self):
        # Equal channels under a sox suffix: the format from the name, two channels from the
        # bytes; cs8 bytes under rtl_433's cu8 name: the bytes' layout, not sure, both said.
        x = [0.5 * math.sin(i / 9) * math.sin(i / 700) for i in range(20000)]
        self.write("applause.s16", guess_corpus.encode(guess_corpus.interleave([x, x]), "s16le"))
        iq = guess_corpus.iq_signal("tones", 20000, 3)
        self.write("g002_433.92M_250k.cu8", guess_corpus.encode(iq, "cs8"))
        status, objects = self.guess("applause.s16", "g002_433.92M_250k.cu8")
        self.assertEqual(status, 0)
        equal, wrong = objects
        self.assertEqual((equal["format"], equal["channels"]), ("s16le", 2))
        self.assertEqual((wrong["sure"], wrong["format"], wrong["channels"]), (False, "cs8", 1))
        self.assertTrue(wrong["reason"].startswith("the name says cu8 (rtl_433, SDR tools), which "
                                                   "these bytes cannot be; they read as cs8"),
                        wrong["reason"])
        text = self.run_tool("--guess", "g002_433.92M_250k.cu8").stdout.decode().splitlines()
        self.assertIn("  wavwrap -f cs8 --frequency 433920000 g002_433.92M_250k.cu8 "
                      "g002_433.92M_250k.wav 250000", text)
        self.assertIn(", not sure", text[0])

    def test_test_tones_as_sox_makes_them_read_in_their_own_layout(self):
        # A sine at an exact fraction of the rate repeats its bytes, and reads alike in every
        # layout whose frame divides the period: the layout it was made in comes first (each
        # channel a sinusoid), named or not, never sure.
        if shutil.which("sox") is None:
            self.skipTest("sox is missing")
        one, two = ["sine", "1000"], ["sine", "1000", "sine", "1500"]
        cases = [("tone.raw", ["-b", "16", "-e", "signed"], 1, one, ("s16le", 1)),
                 ("tone.s16", ["-b", "16", "-e", "signed"], 1, one, ("s16le", 1)),
                 ("stereo.raw", ["-b", "16", "-e", "signed"], 2, one, ("s16le", 2)),
                 ("stereo.s16", ["-b", "16", "-e", "signed"], 2, one, ("s16le", 2)),
                 ("float.raw", ["-b", "32", "-e", "float"], 1, one, ("f32le", 1)),
                 ("byte.raw", ["-b", "8", "-e", "unsigned"], 1, one, ("u8", 1)),
                 # Wide samples, and two pitches whose period holds several cycles of each (a
                 # float's half period differs in its sign bits alone; 24-bit tones of 1000 and
                 # 1500 Hz are barely predicted from the last samples, yet are no noise).
                 ("wide.s24", ["-b", "24", "-e", "signed"], 1, one, ("s24le", 1)),
                 ("word.raw", ["-b", "32", "-e", "signed"], 1, one, ("s32le", 1)),
                 ("pitches.s16", ["-b", "16", "-e", "signed"], 2, two, ("s16le", 2)),
                 ("pitches.raw", ["-b", "32", "-e", "float"], 2, two, ("f32le", 2)),
                 ("wide.raw", ["-b", "24", "-e", "signed"], 2, two, ("s24le", 2)),
                 ("eight.raw", ["-b", "8", "-e", "signed"], 2, two, ("s8", 2)),
                 # An eighth of the rate is barely predicted from the last samples in any reading,
                 # its own among them.
                 ("low.raw", ["-b", "24", "-e", "signed"], 1, one, ("s24le", 1)),
                 ("words.raw", ["-b", "32", "-e", "signed"], 2, two, ("s32le", 2)),
                 ("unsigned.raw", ["-b", "16", "-e", "unsigned"], 2, two, ("u16le", 2))]
        for name, encoding, channels, synth, _ in cases:
            # -R: the same dither every run.
            subprocess.run(["sox", "-R", "-n", "-r", "8000", *encoding, "-c", str(channels), "-t", "raw",
                            self.path(name), "synth", "1", *synth], check=True,
                           capture_output=True)
        status, objects = self.guess(*[name for name, _, _, _, _ in cases])
        self.assertEqual(status, 0)
        for (name, _, _, _, layout), o in zip(cases, objects):
            with self.subTest(name=name):
                self.assertEqual((o["format"], o["channels"]), layout, o["reason"])
                self.assertFalse(o["sure"])
        # Two tones of different pitch are stereo, never an I/Q pair: I's and Q's spectra are
        # alike.
        for bits, encoding, layout in (("16", "signed", ("s16le", 2)), ("8", "signed", ("s8", 2)),
                                       ("32", "float", ("f32le", 2))):
            with self.subTest(bits=bits, encoding=encoding):
                subprocess.run(["sox", "-R", "-n", "-r", "8000", "-b", bits, "-e", encoding, "-c", "2",
                                "-t", "raw", self.path("two.raw"), "synth", "1", "sine", "440",
                                "sine", "660"], check=True, capture_output=True)
                _, (o,) = self.guess("two.raw")
                self.assertEqual((o["format"], o["channels"], o["iq"]), layout + (False,), o["reason"])
        # At exact fractions of the rate, 8-bit stereo tones repeat every 32 bytes; a wide reading
        # whose frame does not divide that sees each tone folded to a lower pitch, and is never
        # sure.
        for encoding in ("signed", "unsigned"):
            with self.subTest(encoding=encoding):
                subprocess.run(["sox", "-R", "-n", "-r", "8000", "-b", "8", "-e", encoding, "-c", "2",
                                "-t", "raw", self.path("folded.raw"), "synth", "1", "sine", "1000",
                                "sine", "1500"], check=True, capture_output=True)
                _, (o,) = self.guess("folded.raw")
                self.assertFalse(o["sure"] and (o["format"], o["channels"]) != (
                    "s8" if encoding == "signed" else "u8", 2), o["reason"])

    def test_standard_input_is_named_as_the_command_takes_it(self):
        data = self.stereo("take.raw", "s16le")
        result = self.run_tool("--guess", "-", input_bytes=data)
        self.assertEqual(result.stdout.decode().splitlines()[-1],
                         "  wavwrap -f s16le -c 2 - out.wav RATE")


class DefaultLayout(GuessTest):
    def test_a_word_where_the_bytes_plainly_read_as_another_layout(self):
        x = [0.5 * math.sin(i / 9) * math.sin(i / 700) for i in range(20000)]
        self.stereo("stereo.raw", "s16le")
        self.write("voice.raw", guess_corpus.encode(x, "u8"))
        for name, args, warning in [
                ("stereo.raw", [], b"wavwrap: Warning: stereo.raw reads as s16le, 2 channels, not "
                                   b"as the default it is wrapped as (u8, 1 channel); -f s16le -c 2 "
                                   b"or -f auto wraps it as that\n"),
                ("stereo.raw", ["-f", "u8"], b""),
                ("voice.raw", [], b"")]:
            with self.subTest(name=name, args=args):
                result = self.run_tool(*args, name, "out.wav", "8000")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"", warning))
                data = self.read(name)
                self.assertEqual(self.read("out.wav"), wav_header(8000, len(data)) + data)


class Auto(GuessTest):
    def test_a_sure_guess_wraps_exactly_as_the_layout_given(self):
        for fmt in ("s24be", "u16le", "f32be", "mulaw"):
            with self.subTest(fmt=fmt):
                self.stereo("take.raw", fmt)
                auto = self.run_tool("-f", "auto", "take.raw", "auto.wav", "48000")
                self.assertEqual((auto.returncode, auto.stdout), (0, b""))
                self.assertEqual(auto.stderr.decode().split(" (")[0],
                                 f"wavwrap: -f auto: {fmt}, 2 channels")
                given = self.run_tool("-f", fmt, "-c", "2", "take.raw", "given.wav", "48000")
                self.assertEqual(given.returncode, 0)
                self.assertEqual(self.read("auto.wav"), self.read("given.wav"))

    def test_the_name_gives_the_layout_and_the_rate(self):
        self.stereo("g001_433.92M_250k.cs16", "s16le")
        result = self.run_tool("-f", "auto", "g001_433.92M_250k.cs16", "auto.wav")
        self.assertEqual(result.returncode, 0, result)
        given = self.run_tool("-f", "cs16", "--frequency", "433.92M", "g001_433.92M_250k.cs16",
                              "given.wav", "250k")
        self.assertEqual(given.returncode, 0)
        self.assertEqual(self.read("auto.wav"), self.read("given.wav"))

    def test_the_names_rate_in_a_folder_run_and_a_rate_that_contradicts_it(self):
        name = "g001_433.92M_250k.cs16"
        self.stereo(name, "s16le")
        os.mkdir(self.path("wav"))
        result = self.run_tool("-f", "auto", "-t", "wav", name)
        self.assertEqual(result.returncode, 0, result)
        given = self.run_tool("-f", "cs16", "--frequency", "433.92M", name, "given.wav", "250k")
        self.assertEqual(self.read("wav/g001_433.92M_250k.wav"), self.read("given.wav"))
        # Done as asked, and said; the same for the layout given.
        for args in (["-f", "auto"], ["-f", "cs16"]):
            with self.subTest(args=args):
                result = self.run_tool(*args, name, "other.wav", "48000")
                self.assertEqual(result.returncode, 0, result)
                self.assertIn(b"wavwrap: Warning: " + name.encode() + b" is wrapped at 48000 Hz "
                              b"as asked, but its name says 250000 Hz", result.stderr)
                self.assertEqual(struct.unpack_from("<I", self.read("other.wav"), 24)[0], 48000)

    def test_what_is_not_sure_is_refused_and_nothing_is_written(self):
        self.write("noise.raw", noise(65536))
        self.write("song.flac", b"fLaC\0\0\0\x22" + samples(5000))
        self.write("out.wav", b"the old output")
        for name, message in [("noise.raw", b"Can't guess the layout of noise.raw surely: cannot "
                                             b"tell: the bytes look like noise"),
                              ("song.flac", b"Can't guess the layout of song.flac: it is a FLAC "
                                            b"file, not raw samples")]:
            with self.subTest(name=name):
                result = self.run_tool("-f", "auto", name, "out.wav", "8000")
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stdout.startswith(message), result.stdout)
                self.assertEqual(self.read("out.wav"), b"the old output")
        # From a stream too: the bytes read to guess are not written.
        result = self.run_tool("-f", "auto", "-", "new.wav", "8000",
                               input_bytes=noise(65536))
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stdout.startswith(b"Can't guess the layout of standard input "
                                                 b"surely"), result.stdout)
        self.assertFalse(os.path.exists(self.path("new.wav")))

    def test_standard_input_redirected_from_a_file(self):
        self.stereo("take.raw", "f32be")
        given = self.run_tool("-f", "f32be", "-c", "2", "take.raw", "given.wav", "48000")
        with open(self.path("take.raw"), "rb") as stdin:
            auto = self.run_tool("-f", "auto", "-", "auto.wav", "48000", stdin=stdin)
        self.assertEqual((auto.returncode, given.returncode), (0, 0), auto.stderr)
        self.assertEqual(self.read("auto.wav"), self.read("given.wav"))

    def test_a_stream_is_guessed_from_its_first_bytes_and_wrapped_whole(self):
        # Longer than what is held to guess, and in 3-byte samples, which a
        # mebibyte does not hold whole.
        x = [0.5 * math.sin(i / 9) * math.sin(i / 7000) for i in range(300000)]
        for fmt, output in (("s24be", "auto.wav"), ("f32le", "-"), ("s16le", "-")):
            with self.subTest(fmt=fmt, output=output):
                data = guess_corpus.encode(guess_corpus.interleave(guess_corpus.channels_of(x, 2)),
                                           fmt)
                self.assertGreater(len(data), 1 << 20)
                auto = self.run_tool("-f", "auto", "-", output, "48000", input_bytes=data)
                self.assertEqual(auto.returncode, 0, auto.stderr)
                self.assertTrue(auto.stderr.startswith(
                    f"wavwrap: -f auto: {fmt}, 2 channels".encode()), auto.stderr)
                given = self.run_tool("-f", fmt, "-c", "2", "-", output.replace("auto", "given"),
                                      "48000", input_bytes=data)
                self.assertEqual(given.returncode, 0)
                if output == "-":
                    self.assertEqual(auto.stdout, given.stdout)
                else:
                    self.assertEqual(self.read("auto.wav"), self.read("given.wav"))
        # A named pipe, shorter than what is held: its end decides.
        os.mkfifo(self.path("take.fifo"))
        short = self.stereo("short.raw", "s16be")
        with subprocess.Popen(["sh", "-c", "cat short.raw > take.fifo"], cwd=self.dir) as writer:
            auto = self.run_tool("-f", "auto", "take.fifo", "fifo.wav", "8000")
            writer.wait(timeout=60)
        self.assertEqual(auto.returncode, 0, auto.stderr)
        self.run_tool("-f", "s16be", "-c", "2", "short.raw", "given.wav", "8000")
        self.assertEqual(self.read("fifo.wav"), self.read("given.wav"))

    def test_in_place_as_with_the_layout_given(self):
        # The header goes in front where the file system inserts blocks, and both runs are
        # refused alike where it cannot: either way -f auto does what -f s16le -c 2 does.
        data = self.stereo("auto.raw", "s16le")
        self.write("given.raw", data)
        auto = self.run_tool("-f", "auto", "--in-place", "auto.raw", "8000")
        given = self.run_tool("-f", "s16le", "-c", "2", "--in-place", "given.raw", "8000")
        self.assertEqual(auto.returncode, given.returncode, (auto, given))
        self.assertEqual(auto.stdout.replace(b"auto.raw", b"given.raw"), given.stdout)
        self.assertTrue(auto.stderr.startswith(b"wavwrap: -f auto: s16le, 2 channels"), auto.stderr)
        self.assertEqual(self.read("auto.raw"), self.read("given.raw"))

    def test_many_files_each_guessed_on_its_own(self):
        os.mkdir(self.path("out"))
        self.stereo("a.raw", "s16be")
        self.stereo("b.raw", "f64le")
        result = self.run_tool("-f", "auto", "-r", "8000", "-t", "out", "a.raw", "b.raw")
        self.assertEqual(result.returncode, 0, result)
        for name, fmt in (("a", "s16be"), ("b", "f64le")):
            self.run_tool("-f", fmt, "-c", "2", f"{name}.raw", f"{name}.wav", "8000")
            self.assertEqual(self.read(f"out/{name}.wav"), self.read(f"{name}.wav"))


if __name__ == "__main__":
    main()
