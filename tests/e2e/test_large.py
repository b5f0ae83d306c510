"""Inputs of gigabytes, made sparse so they cost no disk until copied."""

import os
import pty
import re
import shutil
import struct
import sys
import signal
import subprocess
import time

from common import (RUNNER, SKIP, TOOL, WAVWRAP, ToolTest, aligned_header, main, read_terminal, rf64_header,
                    info_chunk, riff_header, wav_header)

SNDFILE_DUMP = os.environ.get("SNDFILE_DUMP", "")

RIFF_LIMIT = 0xFFFFFFFF - 36


class Large(ToolTest):
    def sparse(self, name, size, head=b"", tail=b"\x01\x02\x03"):
        with open(self.path(name), "wb") as f:
            f.write(head)
            f.truncate(size - len(tail))
            f.seek(size - len(tail))
            f.write(tail)
        return name

    def test_longest_riff_data_is_written_exactly(self):
        self.sparse("in.raw", RIFF_LIMIT)
        self.assertOutcome(self.run_tool("in.raw", "out.wav", "8000"), 0, b"")
        self.assertEqual(os.path.getsize(self.path("out.wav")), 44 + RIFF_LIMIT)
        with open(self.path("out.wav"), "rb") as f:
            self.assertEqual(f.read(44), riff_header(8000, RIFF_LIMIT))
            f.seek(-4, os.SEEK_END)
            self.assertEqual(f.read(), b"\x00\x01\x02\x03")

    def check_rf64(self, name, length, rate, head, tail):
        """The 80-byte RF64 header, built independently, then the data's ends."""
        expected = rf64_header(rate, length)
        self.assertEqual(os.path.getsize(self.path(name)), 80 + length)
        with open(self.path(name), "rb") as f:
            self.assertEqual(f.read(80 + len(head)), expected + head)
            f.seek(-len(tail), os.SEEK_END)
            self.assertEqual(f.read(), tail)
        info = subprocess.run([SNDFILE_DUMP, self.path(name)], check=True,
                              capture_output=True, text=True).stdout.split()
        self.assertEqual((int(info[0]), int(info[1]), int(info[3])), (rate, 1, length))

    def test_past_the_riff_limit_a_file_becomes_rf64(self):
        length = RIFF_LIMIT + 1001
        self.sparse("in.raw", length, head=b"head", tail=b"tail")
        self.assertOutcome(self.run_tool("in.raw", "out.wav", "2400000"), 0, b"")
        self.check_rf64("out.wav", length, 2400000, b"head", b"tail")

    def test_rf64_comes_back_whole_by_unwrap_by_file_and_by_pipe(self):
        length = RIFF_LIMIT + 1001
        self.sparse("in.raw", length, head=b"head", tail=b"tail")
        self.assertOutcome(self.run_tool("in.raw", "big.wav", "8000"), 0, b"")
        self.assertOutcome(self.run_tool("--unwrap", "big.wav", "out.raw"), 0, b"")
        self.assertEqual(os.path.getsize(self.path("out.raw")), length)
        with open(self.path("out.raw"), "rb") as f:
            self.assertEqual(f.read(4), b"head")
            f.seek(-4, os.SEEK_END)
            self.assertEqual(f.read(), b"tail")
        # From a pipe: ds64 read from the stream, the samples counted to the byte.
        feeder = subprocess.Popen(["cat", "big.wav"], cwd=self.dir, stdout=subprocess.PIPE)
        counter = subprocess.Popen([*TOOL, "--unwrap", "-", "-"], cwd=self.dir,
                                   stdin=feeder.stdout, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        feeder.stdout.close()
        counted, last = 0, b""
        while part := counter.stdout.read(1 << 20):
            counted += len(part)
            last = (last + part)[-4:]
        counter.stdout.close()
        self.assertEqual((counter.wait(), feeder.wait()), (0, 0))
        self.assertEqual((counted, last), (length, b"tail"))

    def test_sizes_that_wrapped_past_four_gigabytes_are_repaired_as_rf64(self):
        import struct
        length = RIFF_LIMIT + 1001
        wrapped = riff_header(2400000, length & 0xFFFFFFFF)
        # Where a JUNK chunk reserved the room, in place: JUNK becomes ds64.
        junk = b"JUNK" + struct.pack("<I", 28) + bytes(28)
        head = wrapped[:12] + junk + wrapped[12:]
        head = head[:4] + struct.pack("<I", (length + len(head) - 8) & 0xFFFFFFFF) + head[8:]
        self.sparse("junk.wav", len(head) + length, head=head + b"head", tail=b"tail")
        result = self.run_tool("--repair", "junk.wav")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"in an RF64 header\n", result.stdout)
        with open(self.path("junk.wav"), "rb") as f:
            mended = f.read(len(head))
        self.assertEqual(mended[:4] + mended[12:16], b"RF64ds64")
        self.assertEqual(struct.unpack_from("<QQQ", mended, 20),
                         (len(head) + length - 8, length, length))
        if SNDFILE_DUMP:
            frames = subprocess.run([SNDFILE_DUMP, self.path("junk.wav")], check=True,
                                    capture_output=True, text=True).stdout.split()[3]
            self.assertEqual(int(frames), length)
        os.unlink(self.path("junk.wav"))
        # Without that room, a mended copy: the header rebuilt as RF64.
        self.sparse("big.wav", 44 + length, head=wrapped + b"head", tail=b"tail")
        result = self.run_tool("--repair", "big.wav", "-o", "fixed.wav")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.check_rf64("fixed.wav", length, 2400000, b"head", b"tail")
        with open(self.path("big.wav"), "rb") as f:
            self.assertEqual(f.read(44), wrapped)

    def test_past_the_riff_limit_a_stream_is_finished_as_rf64(self):
        length = RIFF_LIMIT + 1001
        self.sparse("in.raw", length, head=b"head", tail=b"tail")
        # cat keeps it a pipe: the length is unknown until the end.
        feeder = subprocess.Popen(["cat", "in.raw"], cwd=self.dir, stdout=subprocess.PIPE)
        result = self.run_tool("-", "out.wav", "2400000", stdin=feeder.stdout, timeout=900)
        feeder.stdout.close()
        self.assertEqual(feeder.wait(), 0)
        self.assertOutcome(result, 0, b"")
        os.unlink(self.path("in.raw"))
        self.check_rf64("out.wav", length, 2400000, b"head", b"tail")

    def test_progress_shows_the_move_to_rf64_and_ends_with_the_totals(self):
        length = RIFF_LIMIT + 1001
        self.sparse("in.raw", length, head=b"head", tail=b"tail")
        # On a terminal reports come four times a second: the move of 4 GiB shows.
        parent, child = pty.openpty()
        feeder = subprocess.Popen(["cat", "in.raw"], cwd=self.dir, stdout=subprocess.PIPE)
        process = subprocess.Popen([*TOOL, "-p", "-", "out.wav", "2400000"], cwd=self.dir,
                                   stdin=feeder.stdout, stdout=subprocess.DEVNULL, stderr=child)
        os.close(child)
        feeder.stdout.close()
        shown = read_terminal(parent)
        os.close(parent)
        self.assertEqual((process.wait(timeout=900), feeder.wait()), (0, 0))
        self.assertIn(b"Making room for RF64", shown)
        self.assertRegex(shown.split(b"\r")[-2],
                         rb"^Done: %d bytes \(4\.0 GiB\), 0:29:49 of audio, in " % length)
        os.unlink(self.path("in.raw"))
        self.check_rf64("out.wav", length, 2400000, b"head", b"tail")

    def test_an_aligned_stream_past_the_riff_limit_takes_ds64_into_its_padding(self):
        length = RIFF_LIMIT + 1001
        self.sparse("in.raw", length, head=b"head", tail=b"tail")
        feeder = subprocess.Popen(["cat", "in.raw"], cwd=self.dir, stdout=subprocess.PIPE)
        # Traced where strace is at hand: moving the data would read it back. An
        # emulator's own calls would mix with the tool's.
        traced = shutil.which("strace") is not None and not RUNNER
        trace = ["strace", "-f", "-e", "trace=pread64", "-o", "trace"] if traced else []
        # LeakSanitizer cannot run under ptrace.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        result = subprocess.run([*trace, *TOOL, "--align", "-", "out.wav", "8000"],
                                cwd=self.dir, stdin=feeder.stdout, capture_output=True,
                                timeout=900, env=env)
        feeder.stdout.close()
        self.assertEqual(feeder.wait(), 0)
        self.assertOutcome(result, 0, b"")
        os.unlink(self.path("in.raw"))
        block = os.statvfs(self.dir).f_bsize
        block = block if 4096 <= block <= 65536 and block & (block - 1) == 0 else 4096
        header = aligned_header(8000, length, aligned_to=block)
        self.assertEqual(header[:4], b"RF64")
        self.assertEqual(os.path.getsize(self.path("out.wav")), block + length)
        with open(self.path("out.wav"), "rb") as f:
            self.assertEqual(f.read(block + 4), header + b"head")
            f.seek(-4, os.SEEK_END)
            self.assertEqual(f.read(), b"tail")
        info = subprocess.run([SNDFILE_DUMP, self.path("out.wav")], check=True,
                              capture_output=True, text=True).stdout.split()
        self.assertEqual((int(info[0]), int(info[1]), int(info[3])), (8000, 1, length))
        if traced:
            # The dynamic loader reads a few bytes of each library; moving 4 GiB reads 4 GiB.
            with open(self.path("trace")) as f:
                read_back = sum(int(n) for n in re.findall(r"pread64\(.*\) = (\d+)$", f.read(),
                                                           re.MULTILINE))
            self.assertLess(read_back, 1 << 20)

    def test_other_layouts_carry_their_fmt_and_fact_chunks_into_rf64(self):
        # 64-bit float I/Q and a converted format with a tag, each from a file and from a
        # stream: ds64 first, the tag between fmt and data.
        length = (1 << 32) + 32  # whole frames of 16 and of 6 bytes
        self.sparse("in.raw", length, head=b"\x00" * 8, tail=b"\x01\x02\x03\x04\x05\x06")
        for fmt, channels, tail in (("f64le", 2, b"\x01\x02\x03\x04\x05\x06"),
                                    ("s24be", 2, b"\x03\x02\x01\x06\x05\x04")):
            for source in ("file", "pipe"):
                with self.subTest(fmt=fmt, source=source):
                    tags = {"INAM": "Big"} if fmt == "s24be" else {}
                    args = ["-f", fmt, "-c", str(channels), *(["-m", "title=Big"] if tags else []),
                            "in.raw", "out.wav", "96000"]
                    feeder = None
                    if source == "pipe":
                        feeder = subprocess.Popen(["cat", "in.raw"], cwd=self.dir,
                                                  stdout=subprocess.PIPE)
                        args[args.index("in.raw")] = "-"
                    result = self.run_tool(*args, stdin=feeder.stdout if feeder else None,
                                           timeout=900)
                    if feeder:
                        feeder.stdout.close()
                        self.assertEqual(feeder.wait(), 0)
                    self.assertOutcome(result, 0, b"")
                    header = wav_header(96000, length, fmt, channels,
                                        extra=info_chunk(**tags) if tags else b"")
                    self.assertEqual(header[:4], b"RF64")
                    self.assertEqual(os.path.getsize(self.path("out.wav")), len(header) + length)
                    with open(self.path("out.wav"), "rb") as f:
                        self.assertEqual(f.read(len(header) + 8), header + b"\x00" * 8)
                        f.seek(-len(tail), os.SEEK_END)
                        self.assertEqual(f.read(), tail)
                    info = subprocess.run([SNDFILE_DUMP, self.path("out.wav")], check=True,
                                          capture_output=True, text=True).stdout.split()
                    self.assertEqual((int(info[0]), int(info[1]), int(info[3])),
                                     (96000, channels, length // (channels * 8 if fmt == "f64le"
                                                                  else channels * 3)))
                    os.unlink(self.path("out.wav"))

    def test_an_iq_stream_past_the_riff_limit_keeps_auxi_in_front_and_the_tags_after(self):
        length = (1 << 32) + 32
        self.sparse("in.raw", length, head=b"\x00" * 8, tail=b"\x01\x02\x03\x04")
        feeder = subprocess.Popen(["cat", "in.raw"], cwd=self.dir, stdout=subprocess.PIPE)
        result = self.run_tool("-f", "cs16", "--frequency", "137.1M", "--start",
                               "2024-05-01T12:00:00Z", "-m", "title=Big", "-", "out.wav", "2.4M",
                               stdin=feeder.stdout, timeout=900)
        feeder.stdout.close()
        self.assertEqual(feeder.wait(), 0)
        self.assertOutcome(result, 0, b"")
        size = os.path.getsize(self.path("out.wav"))
        trailer = info_chunk(INAM="Big", ICRD="2024-05-01T12:00:00Z")
        with open(self.path("out.wav"), "rb") as f:
            head = f.read(4096)
            f.seek(-len(trailer) - 4, os.SEEK_END)
            end = f.read()
        self.assertEqual(head[:4], b"RF64")
        riff_size, data_size, frames = struct.unpack_from("<QQQ", head, 20)
        self.assertEqual((riff_size, data_size, frames), (size - 8, length, length // 4))
        ids, at = [], 12
        while not ids or ids[-1] != b"data":
            ids.append(head[at:at + 4])
            at += 8 + (struct.unpack_from("<I", head, at + 4)[0] if ids[-1] != b"data" else 0)
        self.assertEqual(ids, [b"ds64", b"fmt ", b"auxi", b"data"])
        self.assertEqual(at + length + len(trailer), size)
        self.assertEqual(end, b"\x01\x02\x03\x04" + trailer)
        # The stop time mended at the end: 447.392 s after the start.
        auxi = head.index(b"auxi") + 8
        self.assertEqual(struct.unpack_from("<8H8HI", head, auxi),
                         (2024, 5, 3, 1, 12, 0, 0, 0, 2024, 5, 3, 1, 12, 7, 27, 392, 137100000))
        info = subprocess.run([SNDFILE_DUMP, self.path("out.wav")], check=True,
                              capture_output=True, text=True).stdout.split()
        self.assertEqual((int(info[0]), int(info[1]), int(info[3])), (2400000, 2, length // 4))

    def test_interrupted_run_keeps_the_old_output_and_leaves_nothing(self):
        self.sparse("in.raw", 3 << 30)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for old in (None, b"the previous take"):
                with self.subTest(signal=sig.name, old_output=old is not None):
                    if old is not None:
                        self.write("out.wav", old)
                    proc = subprocess.Popen([*TOOL, "in.raw", "out.wav", "8000"],
                                            cwd=self.dir)
                    # Wait until the copy is under way, into the unnamed new file.
                    deadline = time.monotonic() + 120
                    while self.unnamed_size(proc.pid) <= 44:
                        if proc.poll() is not None or time.monotonic() > deadline:
                            proc.kill()
                            self.fail(f"the copy never got under way (status {proc.wait()})")
                        time.sleep(0.001)
                    proc.send_signal(sig)
                    self.assertEqual(proc.wait(), -sig)
                    self.assertEqual(self.listing(), ["in.raw"] + (["out.wav"] if old else []))
                    if old is not None:
                        self.assertEqual(self.read("out.wav"), old)
                        os.unlink(self.path("out.wav"))

    @staticmethod
    def unnamed_size(pid):
        """The size of the file a process writes with no name yet, or 0."""
        folder = f"/proc/{pid}/fd"
        try:
            for fd in os.listdir(folder):
                target = os.readlink(os.path.join(folder, fd))
                if target.endswith("(deleted)") or "/.out.wav.wavwrap-" in target:
                    return os.stat(os.path.join(folder, fd)).st_size
        except FileNotFoundError:
            pass
        return 0

if __name__ == "__main__":
    if not SNDFILE_DUMP:
        print("skipped: libsndfile, which reads the RF64 files back, was not found")
        sys.exit(SKIP)
    main()
