"""What bench/paths and bench/engine share: a folder on each file system, and paired rounds."""

import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNITS = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


def size_bytes(text):
    return int(text[:-1]) * UNITS[text[-1]]


def mounted(kind, size, holder):
    """A folder on a file system of `kind` (ext4: the repository's own disk; tmpfs; xfs and
    btrfs: fresh loop images), and how to take it down; None where that needs root."""
    if kind == "ext4":
        folder = tempfile.mkdtemp(dir=os.path.join(ROOT, "build"))
        return folder, lambda: shutil.rmtree(folder)
    if kind == "tmpfs":
        folder = tempfile.mkdtemp(dir="/dev/shm")
        return folder, lambda: shutil.rmtree(folder)
    if os.geteuid() != 0 or not shutil.which(f"mkfs.{kind}"):
        return None
    image = os.path.join(holder, f"{kind}.img")
    with open(image, "wb") as f:
        f.truncate(5 * size + (1 << 30))  # inputs, the output and the old one, and room
    options = ["-q", "-f", "-m", "reflink=1"] if kind == "xfs" else ["-q", "-f"]
    subprocess.run([f"mkfs.{kind}", *options, image], check=True, stdout=subprocess.DEVNULL)
    folder = tempfile.mkdtemp(dir=holder)
    subprocess.run(["mount", "-o", "loop", image, folder], check=True)

    def down():
        subprocess.run(["umount", folder], check=True)
        os.rmdir(folder)
        os.unlink(image)
    return folder, down


def write_input(path, size):
    """`size` bytes of noise, page-cached."""
    with open(path, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(size >> 20):
            f.write(chunk)
    subprocess.run(["cat", path], check=True, stdout=subprocess.DEVNULL)


def timed(command):
    start = time.perf_counter()
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise SystemExit(f"{' '.join(command)}: exit {run.returncode}: {run.stderr.decode()}")
    return elapsed


def paired(commands, prepare, rounds, reference):
    """{name: (median of its time / the reference's in the same round, median time)}: each
    round runs every command once, in a new order, each after prepare(name) and a sync."""
    times = {name: [] for name in commands}
    for _ in range(rounds):
        order = list(commands)
        random.shuffle(order)
        for name in order:
            prepare(name)
            subprocess.run(["sync"], check=True)
            times[name].append(timed(commands[name]))
    base = times[reference]
    return {name: (statistics.median(t / b for t, b in zip(times[name], base)),
                   statistics.median(times[name])) for name in commands}
