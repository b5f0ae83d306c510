"""The command line, end to end: statuses, messages, bytes and files left."""

import os
import re
import stat

from common import FORMATS, USAGE, ToolTest, main, riff_header, samples, wav_header

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MANUAL = os.path.join(ROOT, "man", "wavwrap.1")
GUIDE = os.path.join(ROOT, "docs", "usage.md")
INVALID_RATE = b"Invalid rate: expected a whole number from 1 to 2147483647\n"


class Arguments(ToolTest):
    def test_wrong_counts_print_usage_alone_and_touch_nothing(self):
        self.write("in.raw", b"abc")
        for args in ([], ["in.raw"], ["in.raw", "out.wav"],
                     ["in.raw", "out.wav", "8000", "x"], ["a", "b", "c", "d", "e"]):
            with self.subTest(args=args):
                self.assertOutcome(self.run_tool(*args), 2, USAGE)
                self.assertEqual(self.listing(), ["in.raw"])

    def test_help_and_version(self):
        for args in (["--help"], ["-h"], ["-c", "2", "--help", "in.raw"]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertTrue(result.stdout.startswith(USAGE))
                for word in [b"--channels", b"--format", b"--version"] + \
                        [name.encode() for name in FORMATS]:
                    self.assertIn(word, result.stdout)
        result = self.run_tool("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, rb"^wavwrap \d+\.\d+\.\d+\n$")

    def test_help_and_the_manual_page_list_the_same_forms(self):
        """Each form of the command line: its mode's options and its operands, the parts in
        brackets left out, as --help lists them and as the manual page's synopsis does."""
        def skeleton(form):
            form = re.sub(r"\[[^][]*\]", " ", form.lower())
            return " ".join(form.replace("...", " ...").split())

        shown = self.run_tool("--help").stdout.decode()
        helped = {skeleton(line) for line in shown.splitlines() if line.startswith("  wavwrap ")}
        with open(MANUAL, encoding="utf-8") as f:
            page = f.read()
        synopsis = page.split(".SH SYNOPSIS\n")[1].split("\n.SH ")[0]
        listed = set()
        for form in synopsis.split("\n.br\n"):
            words = []
            for line in form.splitlines():  # a macro's words, its fonts and escapes dropped
                text = re.sub(r"^\.[A-Z]+ ?", "", line).replace("\\-", "-")
                text = re.sub(r"\\f[RBI]|\\\||\\ ", "", text).replace("\\&", "")
                words.append(text.replace(" ", "") if line.startswith((".IB", ".BI", ".RB", ".RI",
                                                                      ".BR", ".IR"))
                             and not line.startswith((".RB [", ".RI [")) else text)
            listed.add(skeleton(" ".join(words)))
        listed.discard("wavwrap")  # --help and --version
        self.assertEqual(helped, listed)
        # And the guide's list of forms.
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read().split("## The command line\n\n```\n")[1].split("```")[0]
        self.assertEqual(helped, {skeleton(line) for line in guide.splitlines()
                                  if line.startswith("wavwrap ")})

    def test_invalid_rates_are_refused_before_any_file_is_touched(self):
        self.write("in.raw", b"abc")
        for rate in ("abc", "", "300Hz", "44.1", "8K", "2.4m", "2.4000001M", "0x10", "0", "-5",
                     "2147483648", "99999999999", " 8000 "):
            with self.subTest(rate=rate):
                self.assertOutcome(self.run_tool("in.raw", "out.wav", rate), 2,
                                   INVALID_RATE + USAGE)
                self.assertEqual(self.listing(), ["in.raw"])
        # The rate is judged before the input is even opened.
        self.assertOutcome(self.run_tool("missing.raw", "out.wav", "abc"), 2,
                           INVALID_RATE + USAGE)

    def test_accepted_rate_forms_land_in_the_header(self):
        self.write("in.raw", b"\x80")
        for rate, value in (("  +300", 300), ("1", 1), ("2147483647", 2147483647),
                            ("044100", 44100)):
            with self.subTest(rate=rate):
                self.assertOutcome(self.run_tool("in.raw", "out.wav", rate), 0, b"")
                self.assertEqual(self.read("out.wav"), riff_header(value, 1) + b"\x80")


class WrongCommands(ToolTest):
    def test_every_wrong_command_names_its_fault_on_standard_error(self):
        """Standard output keeps the texts it always had (the usage text, "Can't open input",
        ...), with the statuses; standard error names the fault in one line."""
        self.write("in.raw", b"abcd")
        self.write("a.wav", wav_header(8000, 4, "u8") + b"abcd")
        os.mkdir(self.path("folder"))
        rate_forms = (b" (RATE is frames per second: a whole number from 1 to 2147483647, or with "
                      b"k, M or G such as 44.1k or 2.4M)")
        cases = [  # (arguments, status, standard output, the fault)
            ([], 2, USAGE, b"Missing INPUT, OUTPUT and RATE"),
            (["in.raw"], 2, USAGE, b"Missing OUTPUT and RATE after in.raw"),
            (["in.raw", "out.wav"], 2, USAGE,
             b"Missing RATE after out.wav (frames per second, such as 48000 or 44.1k)"),
            (["in.raw", "out.wav", "8000", "x"], 2, USAGE, b"Unexpected argument after RATE: x"),
            (["-r", "48000", "in.raw", "out.wav", "48000"], 2, USAGE,
             b"Unexpected argument after OUTPUT: 48000 (-r gives the rate)"),
            (["-r", "48k", "in.raw"], 2, USAGE, b"Missing OUTPUT after in.raw"),
            (["--in-place"], 2, USAGE, b"Missing FILE and RATE"),
            (["--in-place", "in.raw", "8000", "x"], 2, USAGE,
             b"Unexpected argument after RATE: x"),
            (["rec.sigmf-meta"], 2, USAGE, b"Missing OUTPUT after rec.sigmf-meta"),
            (["--unwrap", "a.wav"], 2, USAGE, b"Missing OUTPUT after a.wav"),
            (["--unwrap", "a.wav", "b.raw", "c.raw"], 2, USAGE,
             b"Unexpected argument after OUTPUT: c.raw"),
            (["--unwrap", "--in-place"], 2, USAGE, b"Missing FILE.wav"),
            (["--info"], 2, USAGE, b"Missing FILE.wav (the WAV files to describe)"),
            (["--repair"], 2, USAGE, b"Missing FILE.wav (the WAV files to mend where they lie)"),
            (["--repair", "-o", "b.wav"], 2, USAGE,
             b"Missing INPUT.wav (-o writes the mended copy of one file)"),
            (["--repair", "-o", "b.wav", "a.wav", "c.wav"], 2, USAGE,
             b"Unexpected argument after INPUT.wav: c.wav (-o writes the mended copy of one "
             b"file)"),
            (["-r", "8k", "-t", "folder"], 2, USAGE,
             b"Missing INPUT (the files to write into DIR)"),
            (["in.raw", "out.wav", "48kHz"], 2, INVALID_RATE + USAGE,
             b"Invalid rate: 48kHz" + rate_forms),
            (["in.raw", "out.wav", "-5"], 2, INVALID_RATE + USAGE, b"Invalid rate: -5" + rate_forms),
            (["-r", "fast", "in.raw", "out.wav"], 2, INVALID_RATE + USAGE,
             b"Invalid rate: fast" + rate_forms),
            (["missing.raw", "out.wav", "8000"], 1, b"Can't open input\n" + USAGE,
             b"missing.raw: No such file or directory"),
            (["folder", "out.wav", "8000"], 1, b"Can't open input\n" + USAGE,
             b"folder: Is a directory"),
            (["in.raw", "no/such/dir/out.wav", "8000"], 1, b"Can't open output\n" + USAGE,
             b"no/such/dir/out.wav: No such file or directory"),
            (["in.raw", "folder", "8000"], 1, b"Can't open output\n" + USAGE,
             b"folder: Is a directory"),
            (["--unwrap", "missing.wav", "out.raw"], 1, b"Can't open input\n" + USAGE,
             b"missing.wav: No such file or directory"),
            # An option that would do nothing in the mode given: the option and the mode.
            (["--json", "in.raw", "out.wav", "8000"], 2, None, b"--json applies to --info and --guess only"),
            (["--sigmf", "-r", "8k", "-t", "folder", "in.raw"], 2, None,
             b"--sigmf applies to --unwrap only"),
            (["-o", "x.wav", "in.raw", "out.wav", "8000"], 2, None,
             b"--output applies to --repair only"),
            (["--info", "-f", "s16le", "a.wav"], 2, None, b"--format does not apply to --info"),
            (["--info", "--fsync", "a.wav"], 2, None, b"--fsync does not apply to --info"),
            (["--unwrap", "-r", "8k", "a.wav", "out.raw"], 2, None,
             b"--rate does not apply to --unwrap"),
            (["--unwrap", "-m", "title=x", "a.wav", "out.raw"], 2, None,
             b"--meta does not apply to --unwrap"),
            (["--unwrap", "-i", "--sigmf", "a.wav"], 2, None,
             b"--sigmf does not apply to --unwrap --in-place"),
            (["--repair", "-c", "2", "a.wav"], 2, None, b"--channels does not apply to --repair"),
            (["--repair", "-t", "folder", "a.wav"], 2, None,
             b"--target-directory does not apply to --repair"),
            (["-i", "-r", "8k", "-t", "folder", "in.raw"], 2, None,
             b"--in-place does not apply to -t"),
            (["-a", "--in-place", "in.raw", "8000"], 2, None,
             b"--align does not apply to --in-place"),
            (["--repair", "-i", "-o", "b.wav", "a.wav"], 2, None,
             b"--output does not apply to --repair --in-place: a copy is not in place"),
            (["--unwrap", "--sigmf", "a.wav", "out.raw"], 2, None,
             b"--sigmf writes a SigMF recording: name the output NAME.sigmf-meta, not out.raw "
             b"(or leave out --sigmf for raw samples)"),
        ]
        before = {name: self.read(name) for name in ("in.raw", "a.wav")}
        for args, status, stdout, fault in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.stderr, b"wavwrap: " + fault + b"\n")
                self.assertOutcome(result, status, fault + b"\n" + USAGE if stdout is None
                                   else stdout, result.stderr)
                self.assertEqual(self.listing(), ["a.wav", "folder", "in.raw"])
                self.assertEqual({name: self.read(name) for name in before}, before)


class Options(ToolTest):
    def test_refused_options_name_the_problem_and_touch_nothing(self):
        self.write("in.raw", b"abcd")
        cases = [
            (["-x"], b"Unknown option: -x\n"),
            (["--bogus"], b"Unknown option: --bogus\n"),
            (["--help=yes"], b"Option --help takes no value\n"),
            (["-f", "s17le"], b"Unknown format: s17le (nearest: s16le, s16be, u16le; "
                              b"wavwrap --help lists the formats)\n"),
            (["-f", "mp3"], b"Unknown format: mp3 (wavwrap --help lists the formats)\n"),
            (["-c", "0"], b"Invalid channel count: expected a whole number from 1 to 65535\n"),
            (["-c", "65536"], b"Invalid channel count: expected a whole number from 1 to 65535\n"),
            (["-c", "2.5"], b"Invalid channel count: expected a whole number from 1 to 65535\n"),
            (["-c", "8192", "-f", "f64le"],
             b"Frames too large: 65536 bytes (a WAV header holds at most 65535)\n"),
            (["-c", "2", "-f", "s32le", "--", "in.raw", "out.wav", "536870912"],
             b"Byte rate too high: 4294967296 bytes per second "
             b"(a WAV header holds at most 4294967295)\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                if "--" not in args:
                    args = args + ["in.raw", "out.wav", "8000"]
                self.assertOutcome(self.run_tool(*args), 2, message + USAGE)
                self.assertEqual(self.listing(), ["in.raw"])
        self.assertOutcome(self.run_tool("-c"), 2, b"Missing value for -c\n" + USAGE)
        # Audio bound for standard output keeps the messages out of it.
        self.assertOutcome(self.run_tool("-f", "mp3", "in.raw", "-", "8000"), 2, b"",
                           b"Unknown format: mp3 (wavwrap --help lists the formats)\n" + USAGE)

    def test_options_stand_anywhere_and_end_at_double_dash(self):
        self.write("-c.raw", b"\x01\x02")
        self.assertOutcome(self.run_tool("-f", "s16le", "--", "-c.raw", "out.wav", "8000"), 0, b"")
        self.assertEqual(self.read("out.wav"), wav_header(8000, 2, "s16le") + b"\x01\x02")
        # Options may follow the arguments, as GNU tools allow; "-5" is still a rate.
        self.assertOutcome(self.run_tool("./-c.raw", "out.wav", "8000", "-f", "s16le"), 0, b"")
        self.assertEqual(self.read("out.wav"), wav_header(8000, 2, "s16le") + b"\x01\x02")
        self.assertOutcome(self.run_tool("./-c.raw", "out.wav", "-5"), 2, INVALID_RATE + USAGE)
        self.assertOutcome(self.run_tool("./-c.raw", "out.wav", "8000", "-f"), 2,
                           b"Missing value for -f\n" + USAGE)

    def test_lengths_that_are_not_whole_frames_are_refused(self):
        for fmt, channels, n in (("s16le", 1, 3), ("u8", 2, 5), ("s24be", 2, 14), ("f64le", 1, 9)):
            with self.subTest(fmt=fmt, channels=channels, n=n):
                self.write("in.raw", samples(n))
                frame = FORMATS[fmt][0] * channels
                self.assertOutcome(
                    self.run_tool("-f", fmt, "-c", str(channels), "in.raw", "out.wav", "8000"), 1,
                    b"Input length %d bytes is not a whole number of %d-byte frames\n"
                    % (n, frame) + USAGE)
                self.assertEqual(self.listing(), ["in.raw"])


class Conversion(ToolTest):
    def test_reference_bytes(self):
        self.write("in.raw", b"\x01\x02\x03")
        self.assertOutcome(self.run_tool("in.raw", "out.wav", "200"), 0, b"")
        self.assertEqual(self.read("out.wav").hex(" ").upper(),
                         "52 49 46 46 27 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 "
                         "C8 00 00 00 C8 00 00 00 01 00 08 00 64 61 74 61 03 00 00 00 01 02 03")

    def test_output_is_header_then_every_input_byte(self):
        # Odd and even lengths, and lengths around and well past any buffer size.
        for n in (0, 1, 2, 5, 4096, 65537, 131072, 131073, 1048576 + 3):
            with self.subTest(n=n):
                data = samples(n, seed=n)
                self.write("in.raw", data)
                self.assertOutcome(self.run_tool("in.raw", "out.wav", "8000"), 0, b"")
                self.assertEqual(self.read("out.wav"), riff_header(8000, n) + data)
                self.assertEqual(self.read("in.raw"), data)

    def test_existing_output_is_replaced_whole(self):
        self.write("in.raw", b"xyz")
        self.write("out.wav", b"old contents, longer than the new file will be" * 10)
        self.assertOutcome(self.run_tool("in.raw", "out.wav", "8000"), 0, b"")
        self.assertEqual(self.read("out.wav"), riff_header(8000, 3) + b"xyz")

    def test_output_to_a_device_is_written_and_left_in_place(self):
        self.write("in.raw", b"xyz")
        self.assertOutcome(self.run_tool("in.raw", "/dev/null", "8000"), 0, b"")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))


class OpenFailures(ToolTest):
    def test_unusable_inputs_and_outputs(self):
        self.write("in.raw", b"abc")
        os.mkdir(self.path("folder"))
        cases = [
            (["missing.raw", "out.wav"], b"Can't open input\n"),
            (["folder", "out.wav"], b"Can't open input\n"),
            (["in.raw", "no/such/dir/out.wav"], b"Can't open output\n"),
            (["in.raw", "folder"], b"Can't open output\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertOutcome(self.run_tool(*args, "8000"), 1, message + USAGE)
                self.assertEqual(self.listing(), ["folder", "in.raw"])
                self.assertEqual(os.listdir(self.path("folder")), [])
                self.assertEqual(self.read("in.raw"), b"abc")

    def test_unreadable_input(self):
        self.write("in.raw", b"abc")
        os.chmod(self.path("in.raw"), 0)
        self.assertOutcome(self.run_tool("in.raw", "out.wav", "8000", as_unprivileged=True), 1,
                           b"Can't open input\n" + USAGE)
        self.assertEqual(self.listing(), ["in.raw"])


class SameFile(ToolTest):
    def test_every_way_of_naming_the_input_is_refused_and_the_input_kept(self):
        data = samples(1000)
        self.write("in.raw", data)
        os.link(self.path("in.raw"), self.path("hard.raw"))
        os.symlink("in.raw", self.path("soft.raw"))
        os.mkdir(self.path("sub"))
        for output in ("in.raw", "./in.raw", "sub/../in.raw", "hard.raw", "soft.raw",
                       os.path.join(self.dir, "in.raw")):
            with self.subTest(output=output):
                self.assertOutcome(self.run_tool("in.raw", output, "8000"), 1,
                                   b"Input and output are the same file\n" + USAGE)
                self.assertEqual(self.read("in.raw"), data)
        self.assertEqual(self.listing(), ["hard.raw", "in.raw", "soft.raw", "sub"])


class FailuresDuringTheCopy(ToolTest):
    def test_full_disk_reports_the_write_error(self):
        self.write("in.raw", samples(100000))
        self.assertOutcome(self.run_tool("in.raw", "/dev/full", "8000"), 1,
                           b"Can't write output: No space left on device\n")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))

    def test_input_shorter_than_its_size_fails_and_keeps_the_old_output(self):
        # sysfs files claim a size of a page and hold a few bytes.
        short = next((p for p in ("/sys/kernel/mm/transparent_hugepage/enabled",
                                  "/sys/kernel/profiling", "/sys/kernel/uevent_seqnum")
                      if os.path.exists(p)), None)
        if short is None:
            self.skipTest("no sysfs file whose content is shorter than its size")
        for existing in (False, True):
            with self.subTest(existing_output=existing):
                if existing:
                    self.write("out.wav", b"previous")
                result = self.run_tool(short, "out.wav", "8000")
                # What the file holds is text, which a warning names first.
                warning = (b"wavwrap: Warning: " + short.encode() + b" is text, not raw samples: "
                           b"its bytes are wrapped as they are (it holds no samples)\n")
                self.assertEqual(
                    (result.returncode, result.stdout, result.stderr.replace(warning, b"")),
                    (1, b"Can't read input: input ended early\n",
                     b"wavwrap: Can't read input: input ended early\n"))
                # An old output is kept as it was; nothing else is left.
                self.assertEqual(self.listing(), ["out.wav"] if existing else [])
                if existing:
                    self.assertEqual(self.read("out.wav"), b"previous")
                    os.unlink(self.path("out.wav"))


if __name__ == "__main__":
    main()
