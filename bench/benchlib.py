"""What bench/paths and bench/engine share: a folder on each file system, and paired rounds."""

import contextlib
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


# From this size a run leaves more dirty pages than the kernel lets wait
# (dirty_background_ratio, 10% of memory here), so writeback starts during some
# rounds and not others: such runs are timed until their writes are on the disk.
FLUSH_FROM = size_bytes(os.environ.get("BENCH_FLUSH_FROM", "2G"))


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


def timed(command, flush=False):
    """Seconds the command takes; with `flush`, until its writes are on the disk too."""
    start = time.perf_counter()
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if flush and run.returncode == 0:
        subprocess.run(["sync"], check=True)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        raise SystemExit(f"{' '.join(command)}: exit {run.returncode}: {run.stderr.decode()}")
    return elapsed


# A virtual machine's balloon may hand the guest's free pages back to the host
# ("free page reporting"). Every page a run then takes for the page cache is
# faulted in again on the host, which shows as system time in whichever
# command comes first after a pause: on this machine a copy of a gigabyte took
# 0.17 s or 1.1 s by that alone. No desktop does this, so while paired rounds
# run the guest keeps its free pages (as root; the setting is put back after).
REPORTING = "/sys/module/page_reporting/parameters/page_reporting_order"
HELD_ORDER = "11"  # past the largest block the buddy allocator keeps: nothing is reported


@contextlib.contextmanager
def steady_memory():
    """Holds free page reporting off while in use, where there is any and root may."""
    try:
        with open(REPORTING) as f:
            before = f.read().strip()
        with open(REPORTING, "w") as f:
            f.write(HELD_ORDER)
    except OSError:
        before = None
    try:
        yield
    finally:
        if before is not None:
            with open(REPORTING, "w") as f:
                f.write(before)


def memory_note():
    """A sentence for a table's heading on what steady_memory finds on this machine."""
    try:
        with open(REPORTING) as f:
            order = f.read().strip()
    except OSError:
        return "No free page reporting to a host here."
    held = "held off during the rounds" if os.geteuid() == 0 else "left on (not root)"
    return (f"This virtual machine reports free pages to its host (order {order}): "
            f"{held}, as on a machine of one's own.")


def paired(commands, prepare, rounds, reference, flush=False):
    """{name: (median of its time / the reference's in the same round, median time)}: each
    round runs every command once, in a new order, each after prepare(name) and a sync; with
    `flush`, each time runs until the writes are on the disk. A first round warms the caches
    and is not counted."""
    times = {name: [] for name in commands}
    with steady_memory():
        for counted in [False] + [True] * rounds:
            order = list(commands)
            random.shuffle(order)
            for name in order:
                prepare(name)
                subprocess.run(["sync"], check=True)
                elapsed = timed(commands[name], flush)
                if counted:
                    times[name].append(elapsed)
    base = times[reference]
    return {name: (statistics.median(t / b for t, b in zip(times[name], base)),
                   statistics.median(times[name])) for name in commands}
