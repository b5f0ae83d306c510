# NumPy's spectrogram of raw samples, decoded by NumPy from the bytes: a
# reader apart from wavwrap's, for its spectrogram's tests (the native build's
# and the WebAssembly module's).
#
#   numpy_spectrogram.py IN DTYPE CHANNELS IQ OFFSET SCALE FFT HOP AVERAGE OUT
# OUT: the rows' power in dB against full scale, little-endian doubles; OUT.axis: each bin's
# frequency as a share of the rate (NumPy's fftfreq, as the rows lay the bins out).
import sys, numpy as np
path, dtype, channels, iq, offset, scale, fft, hop, average, out = sys.argv[1:]
channels, iq, fft, hop, average = int(channels), iq == '1', int(fft), int(hop), int(average)
x = (np.fromfile(path, dtype=dtype).astype(np.float64) - float(offset)) / float(scale)
x = x.reshape(-1, channels)
signal = x[:, 0] + 1j * x[:, 1] if iq else x[:, 0]
w = np.hanning(fft)
rows = []
r = 0
while r * average * hop + (average - 1) * hop + fft <= len(signal):
    acc = 0
    for a in range(average):
        start = (r * average + a) * hop
        spectrum = np.fft.fft(signal[start:start + fft] * w)
        acc = acc + np.abs(np.fft.fftshift(spectrum) if iq else spectrum[:fft // 2 + 1]) ** 2
    rows.append(10 * np.log10(np.maximum(acc / average / w.sum() ** 2, 1e-20)))
    r += 1
np.array(rows, dtype='<f8').tofile(out)
axis = np.fft.fftshift(np.fft.fftfreq(fft)) if iq else np.fft.rfftfreq(fft)
np.asarray(axis, dtype='<f8').tofile(out + '.axis')
