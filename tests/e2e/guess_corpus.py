"""Raw files of known layout for judging --guess: real recordings (the sounds Debian's
alsa-utils, sound-theme-freedesktop and sound-icons install, decoded by ffmpeg) stored in every
format in 1, 2 and 6 channels, and I/Q recordings from signal models (tones in noise, FM of a
recording, random symbols) in every I/Q format. Pure Python: no numpy."""
import array
import audioop
import cmath
import glob
import math
import os
import random
import shutil
import subprocess
import sys

SOUND_FOLDERS = ["/usr/share/sounds/alsa", "/usr/share/sounds/freedesktop/stereo",
                 "/usr/share/sounds/sound-icons"]
AUDIO_FORMATS = ["u8", "s8", "s16le", "s16be", "u16le", "u16be", "s24le", "s24be", "u24le",
                 "u24be", "s24_32le", "s24_32be", "s32le", "s32be", "u32le", "u32be", "f32le",
                 "f32be", "f64le", "f64be", "alaw", "mulaw"]
IQ_FORMATS = ["cu8", "cs8", "cs16le", "cs16be", "cu16le", "cs32le", "cf32le", "cf32be", "cf64le"]


def sources(limit=None):
    """Real recordings: paths of the sound files found, in a fixed order."""
    found = []
    for folder in SOUND_FOLDERS:
        found += sorted(glob.glob(os.path.join(folder, "*.wav")) +
                        glob.glob(os.path.join(folder, "*.oga")) +
                        glob.glob(os.path.join(folder, "*.ogg")))
    return found[:limit] if limit else found


def decode(path, seconds=1.0):
    """The first seconds of the recording's first channel as floats from -1 to 1, and its rate;
    None where ffmpeg cannot read it or it is mostly silence."""
    if shutil.which("ffmpeg") is None:
        return None
    probe = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-t", str(seconds), "-ac", "1",
                            "-f", "s16le", "-"], capture_output=True)
    if probe.returncode != 0 or len(probe.stdout) < 8000:
        return None
    values = array.array("h", probe.stdout)
    if sys.byteorder == "big":
        values.byteswap()
    loud = sum(1 for v in values if abs(v) > 64)
    if loud < len(values) // 4:
        return None
    return [v / 32768 for v in values]


def channels_of(x, count):
    """`count` channels of one recording, as a multichannel recording holds it: each a little
    later and quieter than the one before."""
    return [[(1 - 0.12 * c) * x[max(0, n - 17 * c)] for n in range(len(x))] for c in range(count)]


def interleave(chans):
    return [chans[c][n] for n in range(len(chans[0])) for c in range(len(chans))]


def encode(values, fmt):
    """Samples from -1 to 1, interleaved, stored as `fmt`: integers of a 16-bit source keep its
    steps, as a conversion by sox or ffmpeg does."""
    base = fmt[1:] if fmt.startswith("c") else fmt
    big = base.endswith("be")
    if base in ("alaw", "mulaw"):
        linear = array.array("h", (max(-32768, min(32767, round(v * 32767))) for v in values))
        pcm = linear.tobytes() if sys.byteorder == "little" else linear.byteswap() or linear.tobytes()
        return audioop.lin2alaw(pcm, 2) if base == "alaw" else audioop.lin2ulaw(pcm, 2)
    if base.startswith("f"):
        out = array.array("f" if base.startswith("f32") else "d", values)
    else:
        bits = {"8": 8, "16": 16, "24": 24, "24_32": 24, "32": 32}[base[1:].rstrip("lbe")]
        top = (1 << (bits - 1)) - 1
        ints = [max(-top - 1, min(top, round(v * (1 << (bits - 1))))) for v in values]
        if base[0] == "u":
            ints = [i + (1 << (bits - 1)) for i in ints]
        if bits == 8:
            return bytes(i & 0xFF for i in ints)
        if bits == 24 and "_32" not in base:
            raw = bytearray()
            for i in ints:
                b = (i & 0xFFFFFF).to_bytes(3, "little")
                raw += b[::-1] if big else b
            return bytes(raw)
        if "_32" in base:
            ints = [i if i >= 0 else i + (1 << 32) for i in ints]  # sign into the top byte
            out = array.array("I", ints)
        else:
            out = array.array({16: "H", 32: "I"}[bits], [i & ((1 << bits) - 1) for i in ints])
    if (sys.byteorder == "big") != big:
        out.byteswap()
    return out.tobytes()


def iq_signal(kind, n, seed, audio=None):
    """n complex baseband samples of a model: tones in noise, FM of a recording, or random
    QPSK symbols, at a level from -20 to -3 dB of full scale."""
    rng = random.Random(seed)
    level = 10 ** (rng.uniform(-20, -3) / 20)
    out = []
    if kind == "tones":
        tones = [(rng.uniform(-0.45, 0.45), rng.uniform(0.2, 1)) for _ in range(rng.randint(1, 4))]
        for t in range(n):
            z = sum(a * cmath.exp(2j * math.pi * f * t) for f, a in tones)
            out.append(z * 0.4 + complex(rng.gauss(0, 0.3), rng.gauss(0, 0.3)))
    elif kind == "fm":
        phase = 0.0
        for t in range(n):
            phase += 0.8 * (audio[t % len(audio)] if audio else math.sin(t / 7))
            out.append(cmath.exp(1j * phase) + complex(rng.gauss(0, 0.1), rng.gauss(0, 0.1)))
    else:
        symbol = 1
        for t in range(n):
            if t % 4 == 0:
                symbol = complex(rng.choice((-1, 1)), rng.choice((-1, 1))) / math.sqrt(2)
            out.append(symbol + complex(rng.gauss(0, 0.2), rng.gauss(0, 0.2)))
    peak = max(max(abs(z.real), abs(z.imag)) for z in out) or 1
    return [v for z in out for v in (z.real * level / peak, z.imag * level / peak)]


def corpus(folder, audio_limit=None, channel_counts=(1, 2, 6), seconds=1.0, iq_count=12):
    """Writes the files; yields (path, truth), truth being (format, channels) as -f and -c
    take them (I/Q pairs for the I/Q formats)."""
    recordings = [x for x in (decode(p, seconds) for p in sources(audio_limit)) if x]
    for i, x in enumerate(recordings):
        for count in channel_counts:
            mixed = interleave(channels_of(x, count))
            for fmt in AUDIO_FORMATS:
                path = os.path.join(folder, f"a{i:02}-{fmt}-{count}.raw")
                with open(path, "wb") as f:
                    f.write(encode(mixed, fmt))
                yield path, (fmt, count)
    for i in range(iq_count):
        kind = ("tones", "fm", "symbols")[i % 3]
        values = iq_signal(kind, 24000, i, recordings[i % len(recordings)] if recordings else None)
        for fmt in IQ_FORMATS:
            path = os.path.join(folder, f"q{i:02}-{fmt}.raw")
            with open(path, "wb") as f:
                f.write(encode(values, fmt))
            yield path, (fmt, 1)
