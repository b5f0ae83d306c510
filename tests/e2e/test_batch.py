"""Many files in one run (-t DIR): a folder of mixed inputs gives exactly the output built
apart for each good one, and the single form's output, a message naming each bad one, the summary and the exit status;
the refusals that come before any work.
"""

import array
import fcntl
import json
import math
import os
import shutil
import signal
import subprocess
import termios
import time

from common import (TOOL, USAGE, ToolTest, chunks, main, samples, wav_form, wav_header,
                    without_chunk)

LAYOUTS = [("s16le", 2, 4), ("f32be", 1, 4), ("u8", 1, 1), ("cs16", 1, 4)]
# What each layout's files hold in a WAV file: one I/Q pair is two 16-bit channels.
STORED = {"cs16": ("s16le", 2)}



def unread(pipe):
    """The bytes in a pipe that its reader has not read yet."""
    count = array.array("i", [0])
    fcntl.ioctl(pipe.fileno(), termios.FIONREAD, count)
    return count[0]

class Batch(ToolTest):
    def single(self, args, input_name, output_name):
        result = self.run_tool(*args, input_name, output_name)
        return result.returncode, self.read(output_name) if result.returncode == 0 else None

    def test_a_folder_of_mixed_inputs(self):
        os.mkdir(self.path("out"))
        for fmt, channels, frame in LAYOUTS:
            with self.subTest(fmt=fmt):
                args = ["-f", fmt, "-c", str(channels), "-r", "48k"]
                names, bad, written = [], set(), {}
                for i in range(250):
                    name = f"{fmt}-{i:03}.raw"
                    data = samples(frame * (i + 1), seed=i)
                    if i % 50 == 7 and frame > 1:
                        data += b"x"  # not whole frames
                        bad.add(name)
                    self.write(name, data)
                    names.append(name)
                    written[name] = data
                # SigMF recordings, each with its own rate, and a refused one.
                for i, rate in enumerate((8000, 2400000)):
                    self.write(f"rec{i}.sigmf-data", samples(400, seed=rate))
                    self.write(f"rec{i}.sigmf-meta", json.dumps(
                        {"global": {"core:datatype": "ci16_le", "core:sample_rate": rate}}).encode())
                    names.append(f"rec{i}.sigmf-meta")
                self.write("refused.sigmf-data", samples(8))
                self.write("refused.sigmf-meta", b'{"global": {"core:datatype": "ci12_le"}}')
                # Unreadable as samples: a name that is gone, and a folder.
                os.makedirs(self.path("folder.raw"), exist_ok=True)
                names += ["refused.sigmf-meta", "missing.raw", "folder.raw"]
                bad |= {"refused.sigmf-meta", "missing.raw", "folder.raw"}
                result = self.run_tool(*args, "-t", "out", *names)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                good = len(names) - len(bad)
                # Each file's failure on standard error, then the summary.
                said = result.stderr.decode().splitlines()
                self.assertEqual(said.pop(), f"{good} files wrapped, {len(bad)} failed")
                self.assertEqual(sorted(line.split(":")[0] for line in said), sorted(bad))
                for name in names:
                    stem = name.rsplit(".", 1)[0]
                    out = os.path.join("out", stem + ".wav")
                    if name in bad:
                        self.assertFalse(os.path.exists(self.path(out)), name)
                        continue
                    sigmf = name.endswith(".sigmf-meta")
                    if not sigmf:
                        # Built apart from the tool, and for a spread of them the single
                        # form's output as well.
                        stored, count = STORED.get(fmt, (fmt, channels))
                        data = written[name]
                        # One I/Q pair: an auxi chunk after the samples says I/Q.
                        wav = self.read(out)
                        if fmt in STORED:
                            self.assertEqual(chunks(wav)[-1][0], "auxi")
                            wav = without_chunk(wav, "auxi")
                        self.assertEqual(wav, wav_header(48000, len(data), stored, count)
                                         + wav_form(stored, data), name)
                    if sigmf or int(name[-7:-4]) % 25 in (0, 1, 24):
                        status, expected = self.single([] if sigmf else args, name, "single.wav")
                        self.assertEqual(status, 0)
                        self.assertEqual(self.read(out), expected, name)
                    os.unlink(self.path(out))

    def test_unwrap_many_files_to_raw_and_sigmf(self):
        os.mkdir(self.path("out"))
        for i in range(3):
            self.write(f"{i}.raw", samples(400, seed=i))
            self.assertOutcome(self.run_tool("-f", "cs16", "--frequency", "1M", "-r", "8k",
                                             f"{i}.raw", f"w{i}.wav"), 0, b"")
        result = self.run_tool("--unwrap", "-t", "out", "w0.wav", "w1.wav", "w2.wav")
        self.assertEqual((result.returncode, result.stderr), (0, b"3 files unwrapped\n"))
        for i in range(3):
            self.assertEqual(self.read(f"out/w{i}.raw"), self.read(f"{i}.raw"))
        result = self.run_tool("--unwrap", "--sigmf", "-t", "out", "w0.wav", "w1.wav")
        self.assertEqual((result.returncode, result.stderr), (0, b"2 files unwrapped\n"))
        self.assertEqual(self.read("out/w1.sigmf-data"), self.read("1.raw"))
        meta = json.loads(self.read("out/w1.sigmf-meta"))
        self.assertEqual(meta["global"]["core:datatype"], "ci16_le")

    def test_progress_counts_the_files_and_the_bytes_of_them_all(self):
        os.mkdir(self.path("out"))
        for name in ("a.raw", "b.raw", "c.raw"):
            self.write(name, samples(1000))
        result = self.run_tool("-p", "-r", "8k", "-t", "out", "a.raw", "b.raw", "c.raw")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stderr, rb"^Done: 3 files, 3000 bytes \(2\.9 KiB\), in "
                                        rb"\d+\.\d s\n3 files wrapped\n$")

    def wait_until(self, condition, seconds=60):
        deadline = time.monotonic() + seconds
        while not condition():
            self.assertLess(time.monotonic(), deadline, "the run never got there")
            time.sleep(0.01)

    def start(self, *args):
        return subprocess.Popen([*TOOL, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def test_ctrl_c_keeps_the_finished_outputs_and_starts_no_new_file(self):
        os.mkdir(self.path("out"))
        for name in ("a.raw", "b.raw", "d.raw"):
            self.write(name, samples(4000))
        os.mkfifo(self.path("c.raw"))
        # While the run waits for the third input (a FIFO with no writer yet).
        run = self.start("-r", "8k", "-t", "out", "a.raw", "b.raw", "c.raw", "d.raw")
        # The two files before it are in place: the run is at the FIFO, or about to be.
        self.wait_until(lambda: sorted(os.listdir(self.path("out"))) == ["a.wav", "b.wav"])
        run.send_signal(signal.SIGINT)
        run.communicate(timeout=60)
        self.assertEqual(run.returncode, -signal.SIGINT)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.wav", "b.wav"])
        for name in ("a", "b"):
            self.assertEqual(self.read(f"out/{name}.wav")[44:], self.read(f"{name}.raw"))
        # While a stream is read: that recording is finished, and no file after it begun.
        shutil.rmtree(self.path("out"))
        os.mkdir(self.path("out"))
        run = self.start("-r", "8k", "-t", "out", "a.raw", "c.raw", "d.raw")
        with open(self.path("c.raw"), "wb") as writer:
            writer.write(samples(1000))
            writer.flush()
            # Every byte written has been read: the run waits for more.
            self.wait_until(lambda: unread(writer) == 0)
            run.send_signal(signal.SIGINT)
            _, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(err, b"2 files wrapped, 1 not begun: interrupted\n")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.wav", "c.wav"])
        self.assertEqual(self.read("out/c.wav")[44:], samples(1000))

    def test_a_folder_that_is_not_there_is_made_as_mkdir_p_makes_it(self):
        self.write("a.raw", samples(4))
        result = self.run_tool("-r", "8000", "-t", "wav/deeper/", "a.raw")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.read("wav/deeper/a.wav")[44:], samples(4))
        # Made once, it is used as it is.
        result = self.run_tool("--unwrap", "-t", "wav/deeper", "wav/deeper/a.wav")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(self.read("wav/deeper/a.raw"), samples(4))

    def test_auto_takes_each_rate_from_its_name_and_fails_a_file_whose_name_gives_none(self):
        # -f auto without -r: a name that gives no rate fails that file alone, as the
        # single form would; the others are wrapped as the single form wraps them.
        named = ["g001_433.92M_250k.cu8", "g002_868M_1024k.cu8"]
        # A carrier off the centre, as an 8-bit radio gives it: I then Q.
        tone = bytes(round(128 + 60 * math.cos(2 * math.pi * 0.05 * (n // 2) - (n % 2) * math.pi / 2)
                           + 5 * math.sin(n * 0.37)) for n in range(16000))
        for name in named + ["noname.raw"]:
            self.write(name, tone)
        result = self.run_tool("-f", "auto", "-t", "out", *named, "noname.raw")
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        said = result.stderr.decode().splitlines()
        self.assertEqual(said[-1], "2 files wrapped, 1 failed")
        self.assertIn("noname.raw: No rate for noname.raw: give -r RATE (only a SigMF recording, "
                      "an .sdriq, or with -f auto a name that says it, has its own)", said)
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         ["g001_433.92M_250k.wav", "g002_868M_1024k.wav"])
        for name in named:
            status, expected = self.single(["-f", "auto"], name, "single.wav")
            self.assertEqual(status, 0)
            self.assertEqual(self.read(os.path.join("out", name[:-4] + ".wav")), expected, name)

    def test_refusals_before_any_work(self):
        os.mkdir(self.path("out"))
        self.write("a.raw", samples(4))
        self.write("a.bin", samples(4))
        self.write("b.raw", samples(4))
        self.write("b.wav", samples(4))
        cases = [
            (["-r", "8000", "-t", "out", "a.raw", "a.bin"],
             b"a.raw and a.bin would both be written to out/a.wav\n"),
            (["-r", "8000", "-t", ".", "b.raw", "b.wav"],
             b"b.raw and b.wav would both be written to ./b.wav\n"),
            (["-r", "8000", "-t", "a.raw/under", "a.raw"],
             b"Can't use a.raw/under: Not a directory\n"),
            # A folder to be made is not made for a command line that is refused.
            (["-t", "new", "a.raw"],
             b"No rate for a.raw: give -r RATE (only a SigMF recording, an .sdriq, or with -f "
             b"auto a name that says it, has its own)\n"),
            (["-r", "8000", "-t", "a.raw", "b.raw"], b"Can't use a.raw: not a folder\n"),
            (["-r", "8000", "-t", "out", "a.raw", "-"],
             b"Can't take - (standard input) with -t: it has no name to give its output\n"),
            (["-t", "out", "a.raw"],
             b"No rate for a.raw: give -r RATE (only a SigMF recording, an .sdriq, or with -f "
             b"auto a name that says it, has its own)\n"),
            # The single form's trailing RATE.
            (["-t", "out", "a.raw", "48000"],
             b"Can't take 48000 as a file: with -t the rate is given as -r 48000\n"),
            (["-t", "out", "a.raw", "b.raw", "44.1k"],
             b"Can't take 44.1k as a file: with -t the rate is given as -r 44.1k\n"),
        ]
        before = self.listing()
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertOutcome(result, 2, message + USAGE)
                self.assertEqual(self.listing(), before)
                self.assertEqual(os.listdir(self.path("out")), [])
        # An output over an input of another name: b.raw into . would replace b.wav.
        os.mkdir(self.path("in"))
        self.write("in/c.raw", samples(4))
        os.link(self.path("in/c.raw"), self.path("out/c.wav"))
        result = self.run_tool("-r", "8000", "-t", "out", "in/c.raw")
        self.assertOutcome(result, 2, b"in/c.raw would be written to out/c.wav, which is the "
                           b"input itself\n" + USAGE)

    def test_two_names_of_one_output_file_never_replace_an_output_of_the_run(self):
        # A link stands in for a file system that does not tell letter case apart.
        os.mkdir(self.path("out"))
        for name, length in (("a.raw", 400), ("b.raw", 200), ("c.raw", 100)):
            self.write(name, samples(length))
        os.symlink("a.wav", self.path("out/b.wav"))
        result = self.run_tool("-r", "8k", "-t", "out", "a.raw", "b.raw", "c.raw")
        self.assertOutcome(result, 1, b"", b"b.raw: Can't write out/b.wav: it is the same file "
                           b"as out/a.wav, written from a.raw in this run\n"
                           b"2 files wrapped, 1 failed\n")
        self.assertEqual(self.read("out/a.wav")[44:], samples(400))
        self.assertEqual(self.read("out/c.wav")[44:], samples(100))


if __name__ == "__main__":
    main()
