"""--align and --in-place on the file systems they are for, each made by the
test in a sparse image file and loop-mounted:

- XFS with reflink: aligned samples are shared with the input, and blocks
  can be inserted in front of a file;
- Btrfs: aligned samples are shared; nothing can be inserted;
- ext4: blocks can be inserted; aligned samples are copied.

Usage: test_filesystems.py xfs|btrfs|ext4. Exits 77 (skipped) without root,
the file system's mkfs, or a loop device.
"""

import errno
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from common import SKIP, SYSTEM, USAGE, WAVWRAP, ToolTest, aligned_header, noise, samples

FS = sys.argv.pop(1) if len(sys.argv) > 1 else "xfs"
# mkfs command, image size in MiB, shares blocks, inserts blocks
KINDS = {
    "xfs": (["mkfs.xfs", "-q", "-f", "-m", "reflink=1"], 320, True, True),
    "btrfs": (["mkfs.btrfs", "-q", "-f"], 256, True, False),
    "ext4": (["mkfs.ext4", "-q", "-F", "-b", "4096"], 256, False, True),
}
MKFS, SIZE_MIB, SHARES, INSERTS = KINDS[FS]
if SYSTEM != "linux":
    SHARES = INSERTS = False  # the portable build has neither: it copies, and refuses inserts
UNSUPPORTED = (b"Can't convert in place: this file system can't insert blocks into a file "
               b"(ext4 and XFS can)\nWrite a new file instead: with --align, XFS and Btrfs share "
               b"the samples rather than copy them\n")
MIB = 1 << 20


def mount_image():
    """Makes and mounts the image; the folder it is on, or None with the reason printed."""
    if os.geteuid() != 0:
        print("skipped: mounting a file system image needs root")
        return None
    if shutil.which(MKFS[0]) is None:
        print(f"skipped: {MKFS[0]} is not installed")
        return None
    top = tempfile.mkdtemp(prefix="wavwrap-fs-")
    image, point = os.path.join(top, "image"), os.path.join(top, "mnt")
    os.mkdir(point)
    with open(image, "wb") as f:
        f.truncate(SIZE_MIB * MIB)
    made = subprocess.run([*MKFS, image], capture_output=True, text=True)
    mounted = made.returncode == 0 and subprocess.run(
        ["mount", "-o", "loop", image, point], capture_output=True, text=True)
    if not mounted or mounted.returncode != 0:
        print(f"skipped: can't make or mount {FS}: {made.stderr} "
              f"{mounted.stderr if mounted else ''}")
        shutil.rmtree(top)
        return None
    return top


def unmount_image(top):
    subprocess.run(["umount", os.path.join(top, "mnt")], check=True)
    shutil.rmtree(top)


def extents(path):
    """(first byte, last byte, flags) of each extent of `path`, from FIEMAP."""
    out = subprocess.run(["filefrag", "-v", "-b1", path], check=True, capture_output=True,
                         text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*\d+:\s+(\d+)\.\.\s*(\d+):\s+\d+\.\.\s*\d+:\s+\d+:\s*(.*)$", line)
        if m:
            found.append((int(m[1]), int(m[2]), m[3]))
    return found


def free_bytes(folder):
    os.sync()
    st = os.statvfs(folder)
    return st.f_bfree * st.f_frsize


class FileSystem(ToolTest):
    """Each test gets a fresh folder on the mounted image."""
    top = None

    def setUp(self):
        self.dir = os.path.join(self.top, "mnt", "t")
        os.mkdir(self.dir)
        self.block = os.statvfs(self.dir).f_bsize

    def tearDown(self):
        shutil.rmtree(self.dir)

    def assertOutcome(self, result, status, messages=b""):
        if messages.endswith(USAGE):
            # A refusal: its message and the usage text, and the fault on standard error.
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (status, messages, b"wavwrap: " + messages[:-len(USAGE)]))
            return
        # A failure is named on standard error too; a success says nothing there.
        named = b"wavwrap: " + messages if status != 0 and messages else b""
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (status, messages, named))

    def assert_shared(self, name, start, length):
        """The bytes of `name` from `start`, `length` of them, lie in shared extents, bar the
        last block (partly filled, it may be copied): counted, so that a file of one unshared
        extent, or of none inside the samples, fails."""
        shared = 0
        for first, last, flags in extents(self.path(name)):
            low, high = max(first, start), min(last + 1, start + length)
            if high > low and "shared" in flags:
                shared += high - low
        self.assertGreaterEqual(shared, length - self.block,
                                f"{name}: {shared} of the {length} bytes from {start} shared")

    # --align

    def test_aligned_samples_are_shared_where_the_file_system_can(self):
        data = noise(32 * MIB + 4097)  # the last block partly filled
        self.write("in.raw", data)
        before = free_bytes(self.dir)
        self.assertOutcome(self.run_tool("--align", "in.raw", "out.wav", "48000"), 0)
        used = before - free_bytes(self.dir)
        self.assertEqual(self.read("out.wav"), aligned_header(48000, len(data)) + data)
        self.assertEqual(self.read("in.raw"), data)
        samples_extents = [e for e in extents(self.path("out.wav")) if e[1] >= 4096]
        self.assertTrue(samples_extents)
        if SHARES:
            # Every extent of samples is the input's own; the header takes a block or so.
            for first, last, flags in samples_extents:
                self.assertIn("shared", flags, f"bytes {first}..{last} are not shared")
            self.assertLess(used, 1 * MIB)
        else:
            self.assertGreater(used, 32 * MIB)

    def test_without_align_the_samples_are_copied(self):
        data = noise(4 * MIB)
        self.write("in.raw", data)
        self.assertOutcome(self.run_tool("in.raw", "out.wav", "48000"), 0)
        for first, last, flags in extents(self.path("out.wav")):
            self.assertNotIn("shared", flags)

    def test_an_aligned_stream_is_finished_in_place(self):
        data = samples(3 * MIB + 5)
        self.assertOutcome(self.run_tool("-a", "-", "out.wav", "8000", input_bytes=data), 0)
        self.assertEqual(self.read("out.wav"), aligned_header(8000, len(data)) + data)

    # --in-place

    def test_in_place_puts_the_header_in_front_of_every_byte(self):
        for fmt, channels, length in (("u8", 1, 1), ("u8", 1, 3 * MIB + 1), ("s16le", 2, 4 * 999),
                                      ("f32le", 3, 12 * 4096), ("u8", 1, 0)):
            with self.subTest(fmt=fmt, channels=channels, length=length):
                data = noise(length)
                self.write("rec.raw", data)
                inode = os.stat(self.path("rec.raw")).st_ino
                result = self.run_tool("--in-place", "-f", fmt, "-c", str(channels), "rec.raw",
                                       "22050")
                # Linux writes the header alone into an empty file, wherever it is.
                if not INSERTS and (length > 0 or SYSTEM != "linux"):
                    self.assertOutcome(result, 1, UNSUPPORTED)
                    self.assertEqual(self.read("rec.raw"), data)
                    continue
                self.assertOutcome(result, 0)
                self.assertEqual(self.read("rec.raw"),
                                 aligned_header(22050, length, fmt, channels, self.block) + data)
                self.assertEqual(os.stat(self.path("rec.raw")).st_ino, inode)
                # A second run would bury this header in the audio.
                self.assertOutcome(self.run_tool("-i", "-f", fmt, "-c", str(channels),
                                                 "rec.raw", "22050"), 1,
                                   b"Can't convert in place: the file already starts with a "
                                   b"WAV header\n" + USAGE)

    def test_in_place_past_four_gigabytes_is_rf64(self):
        # Sparse: only the marks at either end take space.
        length = (5 << 30) + 3
        self.write_sparse("big.raw", length)
        result = self.run_tool("--in-place", "big.raw", "8000")
        if not INSERTS:
            self.assertOutcome(result, 1, UNSUPPORTED)
            self.assertEqual(os.path.getsize(self.path("big.raw")), length)
            return
        self.assertOutcome(result, 0)
        header = aligned_header(8000, length, aligned_to=self.block)
        self.assertEqual(header[:4], b"RF64")
        self.assertEqual(os.path.getsize(self.path("big.raw")), self.block + length)
        with open(self.path("big.raw"), "rb") as f:
            self.assertEqual(f.read(self.block + 5), header + b"first")
            f.seek(self.block + length - 4)
            self.assertEqual(f.read(), b"last")

    def test_in_place_sigmf_data_takes_as_many_blocks_as_its_metadata_needs(self):
        # Sparse past 4 GiB: RF64, ds64 first, then fmt, auxi, bext, LIST, the recording's
        # metadata as it stood (sgmf), and the padding: a description of a block makes the
        # tags and the metadata a block each.
        length = (5 << 30) + 4
        self.write_sparse("rec.sigmf-data", length)
        meta = (b'{"global": {"core:datatype": "ci16_le", "core:sample_rate": 2000000, '
                b'"core:description": "' + b"d" * self.block + b'"}, "captures": [{'
                b'"core:datetime": "2024-05-01T12:00:00Z", "core:frequency": 137100000}]}')
        self.write("rec.sigmf-meta", meta)
        result = self.run_tool("--in-place", "--bwf", "rec.sigmf-meta")
        if not INSERTS:
            self.assertOutcome(result, 1, UNSUPPORTED)
            self.assertEqual(os.path.getsize(self.path("rec.sigmf-data")), length)
            return
        self.assertOutcome(result, 0, b"")
        self.assertEqual(self.read("rec.sigmf-meta"), meta)
        header_length = os.path.getsize(self.path("rec.sigmf-data")) - length
        self.assertEqual(header_length, 3 * self.block)
        with open(self.path("rec.sigmf-data"), "rb") as f:
            header = f.read(header_length + 5)
        self.assertEqual(header[-5:], b"first")
        ids, at = [], 12
        while at < header_length:
            ids.append(header[at:at + 4])
            size = int.from_bytes(header[at + 4:at + 8], "little")
            # A pad byte after an odd size (data's says "see ds64" and is last).
            at += 8 + size + (size & 1 if ids[-1] != b"data" else 0)
        self.assertEqual(header[:4], b"RF64")
        self.assertEqual(ids, [b"ds64", b"fmt ", b"auxi", b"bext", b"LIST", b"sgmf", b"JUNK",
                               b"data"])
        auxi = header.index(b"auxi") + 8
        # 2024-05-01 12:00:00, and the frames' 671 s later; the centre frequency; the rate.
        self.assertEqual(struct.unpack_from("<8H8H3I", header, auxi),
                         (2024, 5, 3, 1, 12, 0, 0, 0, 2024, 5, 3, 1, 12, 11, 11, 88,
                          137100000, 2000000, 0))
        self.assertEqual(at, header_length + 0xFFFFFFFF)  # data's own size says "see ds64"

    def assert_inserts_refused(self):
        """Where blocks can't be inserted, --in-place says so and leaves the file as it was."""
        data = samples(3 * 4096 + 7)
        self.write("rec.raw", data)
        self.assertOutcome(self.run_tool("--in-place", "rec.raw", "8000"), 1, UNSUPPORTED)
        self.assertEqual(self.read("rec.raw"), data)

    def test_concurrent_in_place_runs_put_in_one_header(self):
        if not INSERTS:
            return self.assert_inserts_refused()
        started = b"Can't convert in place: the file already starts with a WAV header\n"
        # Both streams into one pipe: each line once.
        refusals = (b"Can't convert in place: another run is converting rec.raw\n",
                    started + USAGE)
        for pair in range(100):
            data = samples((1, 4096, 1 << 20, 3 * 4096 + 7)[pair % 4], seed=pair)
            self.write("rec.raw", data)
            runs = [subprocess.Popen([WAVWRAP, "--in-place", "rec.raw", "8000"], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT) for _ in range(2)]
            outcomes = sorted((run.wait(timeout=60), run.stdout.read()) for run in runs)
            for run in runs:
                run.stdout.close()
            with self.subTest(pair=pair, length=len(data)):
                self.assertEqual(outcomes[0], (0, b""))
                self.assertEqual(outcomes[1][0], 1)
                self.assertIn(outcomes[1][1], refusals)
                self.assertEqual(self.read("rec.raw"),
                                 aligned_header(8000, len(data), aligned_to=self.block) + data)

    def test_a_guessed_layout_goes_in_place_as_the_layout_given(self):
        # -f auto --in-place does what -f s16le -c 2 --in-place does: the header in front where
        # the file system inserts blocks, both refused alike where it cannot.
        data = b"".join(struct.pack("<hh", round(8000 * math.sin(i / 9) * math.sin(i / 700)),
                                    round(6000 * math.sin(i / 13 + 1) * math.sin(i / 900 + 2)))
                        for i in range(20000))
        self.write("auto.raw", data)
        self.write("given.raw", data)
        auto = self.run_tool("-f", "auto", "--in-place", "auto.raw", "8000")
        given = self.run_tool("-f", "s16le", "-c", "2", "--in-place", "given.raw", "8000")
        self.assertEqual((auto.returncode, given.returncode), (0, 0) if INSERTS else (1, 1),
                         (auto, given))
        self.assertEqual(auto.stdout.replace(b"auto.raw", b"given.raw"), given.stdout)
        self.assertTrue(auto.stderr.startswith(b"wavwrap: -f auto: s16le, 2 channels"), auto.stderr)
        expected = aligned_header(8000, len(data), "s16le", 2, aligned_to=self.block) + data
        self.assertEqual(self.read("auto.raw"), expected if INSERTS else data)
        self.assertEqual(self.read("given.raw"), self.read("auto.raw"))

    def test_a_file_still_being_written_is_refused_until_it_is_closed(self):
        if not INSERTS:
            return self.assert_inserts_refused()
        refusal = (b"Can't convert in place: another program has rec.raw open; if it is still "
                   b"being recorded, convert it once the recording has finished\n")
        chunk = bytes((i * 7) & 0xFF for i in range(8000))
        # A recorder appending 8000 bytes every 50 ms, and a program that holds
        # the file open for writing without writing; both until "stop" exists.
        # Each says it holds the file by making "ready".
        recorder = ("import os, time\n"
                    "fd = os.open('rec.raw', os.O_WRONLY | os.O_APPEND)\n"
                    f"os.write(fd, {chunk!r}); open('ready', 'w').close()\n"
                    "while not os.path.exists('stop'):\n"
                    f"    time.sleep(0.05); os.write(fd, {chunk!r})\n")
        holder = ("import os, time\nfd = os.open('rec.raw', os.O_WRONLY)\n"
                  "open('ready', 'w').close()\n"
                  "while not os.path.exists('stop'): time.sleep(0.01)\n")
        first = samples(4000)
        for name, script in (("recorder", recorder), ("holder", holder)):
            with self.subTest(name):
                self.write("rec.raw", first)
                writer = subprocess.Popen([sys.executable, "-c", script], cwd=self.dir)
                try:
                    # The recorder has written twice, the holder holds the file.
                    deadline = time.monotonic() + 60
                    while not os.path.exists(self.path("ready")) or (
                            name == "recorder" and len(self.read("rec.raw")) < len(first) + 16000):
                        self.assertLess(time.monotonic(), deadline, f"the {name} never started")
                        time.sleep(0.01)
                    for _ in range(3):
                        self.assertOutcome(self.run_tool("--in-place", "rec.raw", "8000"), 1,
                                           refusal)
                        now = self.read("rec.raw")
                        self.assertEqual(now[:len(first)], first)
                        self.assertEqual(now[len(first):], chunk * ((len(now) - 4000) // 8000))
                finally:
                    self.write("stop", b"")
                    self.assertEqual(writer.wait(timeout=60), 0)
                    os.unlink(self.path("stop"))
                    os.unlink(self.path("ready"))
                recorded = self.read("rec.raw")
                if name == "recorder":
                    self.assertGreater(len(recorded), len(first) + 8000)
                self.assertOutcome(self.run_tool("--in-place", "rec.raw", "8000"), 0)
                self.assertEqual(self.read("rec.raw"), aligned_header(
                    8000, len(recorded), aligned_to=self.block) + recorded)

    def test_a_full_file_system_refuses_the_insert_and_keeps_the_file(self):
        if not INSERTS:
            return self.assert_inserts_refused()
        data = noise(64 * 1024 + 1)
        self.write("rec.raw", data)
        last = os.open(self.path("last"), os.O_WRONLY | os.O_CREAT)
        # Take every free block, largest pieces first.
        with open(self.path("filler"), "wb") as filler:
            piece, at = 64 * MIB, 0
            while piece >= 4096:
                try:
                    os.posix_fallocate(filler.fileno(), at, piece)
                    at += piece
                except OSError as e:
                    self.assertEqual(e.errno, errno.ENOSPC)
                    piece //= 2
        # And what the file system keeps back for writes into blocks it has not allocated.
        try:
            while os.write(last, bytes(4096)) > 0:
                pass
        except OSError as e:
            self.assertEqual(e.errno, errno.ENOSPC)
        finally:
            os.close(last)
        result = self.run_tool("--in-place", "rec.raw", "8000")
        # The insert itself may need a block, or only the header's write.
        self.assertEqual(result.returncode, 1)
        self.assertIn(result.stdout, (
            b"Can't insert the header: No space left on device\n",
            b"Can't write the header: No space left on device; the file is as it was\n"))
        self.assertEqual(result.stderr, b"wavwrap: " + result.stdout)
        self.assertEqual(self.read("rec.raw"), data)

    def test_a_sigmf_archive_shares_its_samples_both_ways(self):
        # Its data starts on a 4096-byte boundary: unwrapped from an aligned file and wrapped
        # again with --align, a sharing file system shares the samples each way.
        data = noise(8 * MIB)
        self.write("in.raw", data)
        self.assertOutcome(self.run_tool("--align", "-f", "cs16le", "in.raw", "a.wav", "48000"), 0)
        self.assertOutcome(self.run_tool("--unwrap", "a.wav", "a.sigmf"), 0)
        self.assertOutcome(self.run_tool("--align", "a.sigmf", "b.wav"), 0)
        archive, wav = self.read("a.sigmf"), self.read("b.wav")
        at = archive.find(data[:4096])
        self.assertEqual((at % 4096, archive[at:at + len(data)]), (0, data))
        self.assertEqual(wav[-len(data):], data)
        if SHARES:
            self.assert_shared("a.sigmf", at, len(data))
            self.assert_shared("b.wav", len(wav) - len(data), len(data))

    # Reading WAV files in place

    def test_unwrap_of_an_aligned_output_shares_or_takes_out_the_header(self):
        data = noise(8 * MIB + 3)
        self.write("in.raw", data)
        self.assertOutcome(self.run_tool("--align", "in.raw", "a.wav", "48000"), 0)
        # To a new file: the samples start on a block, so a sharing file system shares them.
        self.assertOutcome(self.run_tool("--unwrap", "a.wav", "out.raw"), 0)
        self.assertEqual(self.read("out.raw"), data)
        if SHARES:
            self.assert_shared("out.raw", 0, len(data))
        # In place: the header's blocks are taken out, and a chunk after the samples cut.
        with open(self.path("a.wav"), "ab") as f:
            f.write(b"\0LIST\x04\0\0\0INFO")
        inode = os.stat(self.path("a.wav")).st_ino
        result = self.run_tool("--unwrap", "--in-place", "a.wav")
        if not INSERTS:
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"Can't unwrap in place: this file system can't take blocks out",
                          result.stdout)
            self.assertEqual(self.read("a.wav")[-len(data) - 13:-13], data)
            return
        self.assertOutcome(result, 0)
        self.assertEqual(self.read("a.wav"), data)
        self.assertEqual(os.stat(self.path("a.wav")).st_ino, inode)
        # A header that is not whole blocks is refused, the file untouched.
        self.write("in.raw", data[:1000])
        self.assertOutcome(self.run_tool("in.raw", "plain.wav", "8000"), 0)
        before = self.read("plain.wav")
        result = self.run_tool("--unwrap", "-i", "plain.wav")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"the samples start at byte 44, not at a block boundary", result.stdout)
        self.assertEqual(self.read("plain.wav"), before)

    def test_repair_past_four_gigabytes_makes_rf64_in_place_or_through_a_copy(self):
        length = (5 << 30) + 2
        self.write_sparse("big.wav", length + 44)
        header = bytearray(b"RIFF" + struct.pack("<I", (length + 36) & 0xFFFFFFFF) + b"WAVEfmt "
                           + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16) + b"data"
                           + struct.pack("<I", length & 0xFFFFFFFF))
        with open(self.path("big.wav"), "r+b") as f:
            f.write(header)
        result = self.run_tool("--repair", "big.wav")
        if not INSERTS:
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"write a mended copy: wavwrap --repair big.wav -o COPY.wav", result.stderr)
            self.assertEqual(self.read("big.wav")[:44], bytes(header))
            return
        self.assertOutcome(result, 0, b"big.wav: data size was %d; now %d bytes (93:12:24.3 of "
                           b"audio) in an RF64 header, in a block inserted in front\n"
                           % (length & 0xFFFFFFFF, length))
        self.assertEqual(os.path.getsize(self.path("big.wav")), self.block + 44 + length)
        with open(self.path("big.wav"), "rb") as f:
            head = f.read(self.block + 44)
            f.seek(self.block + 44 + length - 4)
            self.assertEqual(f.read(), b"last")
        self.assertEqual(head[:4], b"RF64")
        self.assertEqual(struct.unpack_from("<QQQ", head, 20),
                         (self.block + 36 + length, length, length // 2))
        described = subprocess.run([WAVWRAP, "--info", "--json", self.path("big.wav")],
                                   capture_output=True, check=True).stdout
        self.assertIn(b'"data_length":%d' % length, described)
        self.assertIn(b'"problems":[]', described)
        again = self.run_tool("--repair", "big.wav")
        self.assertEqual(again.returncode, 0)
        self.assertIn(b"already right", again.stdout)


if __name__ == "__main__":
    if not WAVWRAP or not os.access(WAVWRAP, os.X_OK):
        sys.exit("WAVWRAP must name the built binary")
    if FS not in KINDS:
        sys.exit(f"unknown file system {FS}")
    top = mount_image()
    if top is None:
        sys.exit(SKIP)
    FileSystem.top = top
    try:
        outcome = unittest.main(module="__main__", verbosity=2, exit=False)
    finally:
        unmount_image(top)
    sys.exit(0 if outcome.result.wasSuccessful() else 1)
