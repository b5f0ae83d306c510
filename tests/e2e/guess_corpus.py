"""Raw files of known layout for judging --guess, in two sets from different sources.

The tuning set, which the method was shaped on: real recordings (the sounds Debian's alsa-utils,
sound-theme-freedesktop and sound-icons install, decoded by ffmpeg) stored in every format in
1, 2 and 6 channels made from their first channel, and I/Q recordings from three signal models
(tones in noise, FM of a recording, random symbols) in every I/Q format; and captures whose
readings tie or nearly so (noisy FM-demodulated audio, a GNSS front end's 2-bit samples,
noise-only I/Q of 8- and 16-bit radios, clipped captures, 8-bit samples widened to 16 bits).

The checking set, which it was not: other recordings (the sounds Debian's oxygen-sounds,
yaru-theme-sound and gnome-audio install) in their own channels, stereo as recorded (equal and
nearly equal channels among them), in every format; and I/Q from radio-like models the method
never saw (a strong carrier near the centre with the DC offset of an 8-bit radio, on-off keyed
bursts in noise, a narrow oversampled FM signal, a chirp, a capture with gain and phase
imbalance), each quantized as the radio's converter would, in every I/Q format, 8-bit ones
stored as floats too.

Files are named by number only: a name says nothing of the answer. Pure Python: no numpy, and
G.711 by its own table, so that it runs on Python 3.11 and 3.13 alike."""
import array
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
# The checking set's recordings: oxygen-sounds and gnome-audio put theirs in the top folder.
CHECK_FOLDERS = ["/usr/share/sounds", "/usr/share/sounds/Yaru/stereo"]
AUDIO_FORMATS = ["u8", "s8", "s16le", "s16be", "u16le", "u16be", "s24le", "s24be", "u24le",
                 "u24be", "s24_32le", "s24_32be", "s32le", "s32be", "u32le", "u32be", "f32le",
                 "f32be", "f64le", "f64be", "alaw", "mulaw"]
IQ_FORMATS = ["cu8", "cs8", "cs16le", "cs16be", "cu16le", "cs32le", "cf32le", "cf32be", "cf64le"]


def sources(limit=None, folders=SOUND_FOLDERS):
    """Real recordings: paths of the sound files found, in a fixed order."""
    found = []
    for folder in folders:
        found += sorted(glob.glob(os.path.join(folder, "*.wav")) +
                        glob.glob(os.path.join(folder, "*.oga")) +
                        glob.glob(os.path.join(folder, "*.ogg")))
    return found[:limit] if limit else found


def decode(path, seconds=1.0, channels=1):
    """The first seconds of the recording in `channels` channels, interleaved, as floats from -1
    to 1; None where ffmpeg cannot read it or it is mostly silence."""
    if shutil.which("ffmpeg") is None:
        return None
    probe = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-t", str(seconds), "-ac",
                            str(channels), "-f", "s16le", "-"], capture_output=True)
    if probe.returncode != 0 or len(probe.stdout) < 8000 * channels:
        return None
    values = array.array("h", probe.stdout)
    if sys.byteorder == "big":
        values.byteswap()
    loud = sum(1 for v in values if abs(v) > 64)
    if loud < len(values) // 4:
        return None
    return [v / 32768 for v in values]


def channel_count(path):
    """The recording's own channels, as ffprobe reads them; 0 where it cannot."""
    if shutil.which("ffprobe") is None:
        return 0
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=channels", "-of", "csv=p=0", path], capture_output=True)
    try:
        return int(probe.stdout.split()[0])
    except (IndexError, ValueError):
        return 0


def ulaw(sample):
    """A 16-bit sample as G.711 mu-law (ITU-T G.711 on its 14 top bits, as Sun's reference coder
    does it)."""
    top = sample >> 2
    mask = 0x7F if top < 0 else 0xFF
    magnitude = min(-top if top < 0 else top, 8159) + 0x21
    exponent = max(magnitude.bit_length() - 6, 0)
    if exponent > 7:  # past the last segment: its largest code
        return 0x7F ^ mask
    mantissa = (magnitude >> (exponent + 1)) & 0x0F
    return (exponent << 4 | mantissa) ^ mask


def alaw(sample):
    """A 16-bit sample as G.711 A-law (ITU-T G.711): even bits inverted, sign set for >= 0."""
    sign = 0x80 if sample >= 0 else 0
    magnitude = min(-sample - 1 if sample < 0 else sample, 32767)
    exponent = min(max(magnitude.bit_length() - 8, 0), 7)
    mantissa = (magnitude >> (exponent + 3 if exponent else 4)) & 0x0F
    return (sign | exponent << 4 | mantissa) ^ 0x55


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
        code = alaw if base == "alaw" else ulaw
        return bytes(code(max(-32768, min(32767, round(v * 32767)))) for v in values)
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


class Namer:
    """Names the files by number alone: the truth stays with the caller."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def write(self, data):
        path = os.path.join(self.folder, f"{self.count:04}.raw")
        self.count += 1
        with open(path, "wb") as f:
            f.write(data)
        return path


def corpus(folder, audio_limit=None, channel_counts=(1, 2, 6), seconds=1.0, iq_count=12,
           hard_count=28):
    """The tuning set. Writes the files; yields (path, truth), truth being (format, channels) as
    -f and -c take them (I/Q pairs for the I/Q formats)."""
    namer = Namer(folder)
    recordings = [x for x in (decode(p, seconds) for p in sources(audio_limit)) if x]
    for x in recordings:
        for count in channel_counts:
            mixed = interleave(channels_of(x, count))
            for fmt in AUDIO_FORMATS:
                yield namer.write(encode(mixed, fmt)), (fmt, count)
    for i in range(iq_count):
        kind = ("tones", "fm", "symbols")[i % 3]
        values = iq_signal(kind, 24000, i, recordings[i % len(recordings)] if recordings else None)
        for fmt in IQ_FORMATS:
            yield namer.write(encode(values, fmt)), (fmt, 1)
    for i in range(hard_count):
        values, fmt, channels, _ = hard_capture(HARD_KINDS[i % len(HARD_KINDS)], 24000, i)
        yield namer.write(encode(values, fmt)), (fmt, channels)


CAPTURE_KINDS = ("carrier", "ook", "narrow_fm", "chirp", "imbalance")


def capture(kind, n, seed):
    """n complex samples of a radio-like capture, as its converter stores them: on a grid of
    8 bits (an RTL-SDR, a HackRF) for even seeds, of 12 bits (an Airspy, an SDRplay) for odd."""
    rng = random.Random(1000 + seed)
    noise = lambda s: complex(rng.gauss(0, s), rng.gauss(0, s))  # noqa: E731
    out = []
    if kind == "carrier":
        # A strong carrier just off the centre, with the DC offset of an 8-bit radio.
        f, dc = rng.uniform(-0.002, 0.002), complex(rng.uniform(-0.02, 0.02), rng.uniform(-0.02, 0.02))
        out = [0.6 * cmath.exp(2j * math.pi * f * t) + dc + noise(0.03) for t in range(n)]
    elif kind == "ook":
        # On-off keyed bursts of a carrier in quiet noise, as a remote or a sensor sends them.
        f, width = rng.uniform(-0.25, 0.25), rng.randint(40, 200)
        bits = [rng.random() < 0.5 for _ in range(n // width + 1)]
        on = lambda t: (t // 4000) % 3 == 0 and bits[t // width]  # noqa: E731
        out = [(0.7 * cmath.exp(2j * math.pi * f * t) if on(t) else 0) + noise(0.02)
               for t in range(n)]
    elif kind == "narrow_fm":
        # A narrow FM signal, oversampled: far slower than the rate.
        period, phase = rng.uniform(300, 3000), 0.0
        for t in range(n):
            phase += 0.04 * math.sin(2 * math.pi * t / period)
            out.append(0.8 * cmath.exp(1j * phase) + noise(0.005))
    elif kind == "chirp":
        # A sweep over most of the band.
        out = [0.5 * cmath.exp(1j * math.pi * (-0.4 * t + 0.4 * t * t / n)) + noise(0.05)
               for t in range(n)]
    else:
        # A wide-band signal through a front end whose I and Q differ in gain and phase, by as
        # much as a cheap tuner's do (up to 1.5 dB and 8 degrees).
        gain, skew = rng.uniform(0.84, 0.97), math.radians(rng.uniform(2, 8))
        for t in range(n):
            z = noise(0.3)
            out.append(complex(z.real, gain * (z.imag * math.cos(skew) + z.real * math.sin(skew))))
    steps = 128 if seed % 2 == 0 else 2048
    peak = max(max(abs(z.real), abs(z.imag)) for z in out) or 1
    level = rng.uniform(0.3, 0.95) / peak
    grid = [round(v * level * steps) / steps for z in out for v in (z.real, z.imag)]
    return [max(-1.0, min(v, (steps - 1) / steps)) for v in grid]


HARD_KINDS = ("fm_audio", "gnss_real", "gnss_iq", "noise_iq8", "noise_iq16", "clipped",
              "widened")


def hard_capture(kind, n, seed):
    """Captures whose readings tie or nearly so, as radios and their programs store them:
    (values from -1 to 1 interleaved, format, channels as -c takes them, I/Q or not).

    fm_audio: the noisy audio an FM demodulator gives for a weak downlink (the phase's
    steps: noise rising with frequency, a faint tone), s16le mono. gnss_real, gnss_iq: the
    IF or baseband of a GNSS front end, 2-bit values (+-1, +-3) in 8-bit words over noise with
    a weak carrier. noise_iq8, noise_iq16: an 8- or 16-bit radio tuned to an empty band.
    clipped: a strong signal past the converter's full scale. widened: an 8-bit radio's
    samples moved into the top byte of 16-bit words, as converters to cs16 do."""
    rng = random.Random(5000 + seed)
    gauss = rng.gauss
    if kind == "fm_audio":
        phase, last, out = 0.0, 0.0, []
        for t in range(n):
            z = cmath.exp(1j * phase) + complex(gauss(0, 0.45), gauss(0, 0.45))
            step = cmath.phase(z) - last
            last = cmath.phase(z)
            step = (step + math.pi) % (2 * math.pi) - math.pi
            phase += 0.3 * math.sin(2 * math.pi * 440 * t / 48000)
            out.append(step / math.pi * 0.5)
        return out, "s16le", 1, False
    if kind in ("gnss_real", "gnss_iq"):
        f = rng.uniform(0.05, 0.45)
        def two_bits(v):
            return (3 if v > 1 else 1) if v > 0 else (-3 if v < -1 else -1)
        values = []
        for t in range(n):
            carrier = 0.15 * cmath.exp(2j * math.pi * f * t)
            if kind == "gnss_real":
                values.append(two_bits(gauss(0, 1) + carrier.real) / 128)
            else:
                values += [two_bits(gauss(0, 1) + carrier.real) / 128,
                           two_bits(gauss(0, 1) + carrier.imag) / 128]
        return values, "s8" if kind == "gnss_real" else "cs8", 1, kind == "gnss_iq"
    if kind in ("noise_iq8", "noise_iq16"):
        steps = 128 if kind == "noise_iq8" else 32768
        sigma = rng.uniform(0.02, 0.15)
        values = [round(gauss(0, sigma) * steps) / steps for _ in range(2 * n)]
        fmt = rng.choice(["cu8", "cs8"]) if kind == "noise_iq8" else "cs16le"
        return [max(-1.0, min(v, (steps - 1) / steps)) for v in values], fmt, 1, True
    if kind == "clipped":
        f = rng.uniform(-0.3, 0.3)
        values = []
        for t in range(n):
            z = 1.6 * cmath.exp(2j * math.pi * f * t) + complex(gauss(0, 0.2), gauss(0, 0.2))
            values += [max(-1.0, min(z.real, 127 / 128)), max(-1.0, min(z.imag, 127 / 128))]
        values = [round(v * 128) / 128 for v in values]
        return values, rng.choice(["cu8", "cs8", "cs16le"]), 1, True
    values = capture(CAPTURE_KINDS[seed % len(CAPTURE_KINDS)], n, 2 * seed)  # on an 8-bit grid
    return values, "cs16le", 1, True


def check_sources(limit=None):
    """The checking set's recordings, spread evenly over the packages where fewer are asked."""
    found = sources(None, CHECK_FOLDERS)
    if limit and limit < len(found):
        found = [found[i * len(found) // limit] for i in range(limit)]
    return found


def checking_corpus(folder, audio_limit=None, seconds=1.0, iq_count=10):
    """The checking set: recordings in their own channels (and mono ones as two equal
    channels too), and radio-like captures. Yields (path, truth) as corpus() does."""
    namer = Namer(folder)
    for path in check_sources(audio_limit):
        count = min(channel_count(path), 8)
        x = decode(path, seconds, count) if count else None
        if not x:
            continue
        versions = [(x, count)]
        if count == 1:
            versions.append(([v for v in x for _ in range(2)], 2))  # mono kept as stereo
        for values, channels in versions:
            for fmt in AUDIO_FORMATS:
                yield namer.write(encode(values, fmt)), (fmt, channels)
    for i in range(iq_count):
        values = capture(CAPTURE_KINDS[i % len(CAPTURE_KINDS)], 24000, i)
        for fmt in IQ_FORMATS:
            yield namer.write(encode(values, fmt)), (fmt, 1)
