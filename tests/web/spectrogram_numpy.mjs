// The WebAssembly module's spectrogram, called as the page's worker calls it
// (wavwrap_spectrogram on a block in the module's window), against NumPy's
// FFT of the same bytes decoded by NumPy (tests/readers/numpy_spectrogram.py):
// every value within 0.1 dB, as the native build's is.
//
//   node spectrogram_numpy.mjs BUILD_DIR
// Exits 77 (skipped) where python3 has no NumPy.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { wasiImports } = await import(resolve(here, '../../web/wasi.js'));
const build = resolve(process.argv[2] ?? join(here, '../../build/web'));
const script = resolve(here, '../readers/numpy_spectrogram.py');

// Debian's python3-numpy is for the system's python3, which another python3
// earlier in PATH may hide.
const python = ['/usr/bin/python3', 'python3'].find(
  (p) => spawnSync(p, ['-c', 'import numpy']).status === 0);
if (!python) {
  console.log('skipped: python3 with NumPy (python3-numpy) is not installed');
  process.exit(77);
}

let memory;
const wasi = wasiImports(['wavwrap'], new Map(), () => memory);
const { instance } = await WebAssembly.instantiate(readFileSync(join(build, 'wavwrap.wasm')),
  wasi.imports);
const module = instance.exports;
memory = module.memory;

// Each case as NumPy reads it: dtype, and the offset and scale to full scale.
const cases = [
  { format: 'cs16le', channels: 4, iq: true, dtype: '<i2', offset: 0, scale: 32768, bytes: 2 },
  { format: 's16be', channels: 2, iq: false, dtype: '>i2', offset: 0, scale: 32768, bytes: 2 },
  { format: 'u8', channels: 1, iq: false, dtype: 'u1', offset: 128, scale: 128, bytes: 1 },
  { format: 'cf32le', channels: 2, iq: true, dtype: '<f4', offset: 0, scale: 1, bytes: 4 },
  { format: 's32le', channels: 3, iq: false, dtype: '<i4', offset: 0, scale: 2147483648, bytes: 4 },
];
const settings = { fft: 256, hop: 96, average: 2 };

// A chirp under noise, from a generator of our own: every bin gets power.
function samples({ format, channels, bytes: width }) {
  const frames = 3000;
  const out = Buffer.alloc(frames * channels * width);
  let state = 12345;
  for (let i = 0; i < frames * channels; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const t = Math.floor(i / channels);
    const v = 0.6 * Math.sin((t * t) / 4000 + (i % channels)) + 0.3 * ((state >>> 8) / 2 ** 24 - 0.5);
    if (format === 'cf32le') out.writeFloatLE(v, i * 4);
    else if (format === 'u8') out.writeUInt8(Math.round(v * 127 + 128), i);
    else if (format === 's16be') out.writeInt16BE(Math.round(v * 32767), i * 2);
    else if (width === 2) out.writeInt16LE(Math.round(v * 32767), i * 2);
    else out.writeInt32LE(Math.round(v * 2147483647), i * 4);
  }
  return out;
}

// The module's axes for the settings (wavwrap_axes).
function axes(c) {
  const length = module.wavwrap_axes(c.iq ? 1 : 0, settings.fft, settings.hop, settings.average);
  return JSON.parse(new TextDecoder().decode(new Uint8Array(memory.buffer, module.wavwrap_exchange(), length)));
}

// The module's rows for a block that fits its window in one call.
function spectrogram(c, bytes) {
  const name = new TextEncoder().encode(c.format);
  if (bytes.length > module.wavwrap_block_room()) throw new Error('the block exceeds the window');
  const window = new Uint8Array(memory.buffer);
  window.set(name, module.wavwrap_exchange());
  window.set(bytes, module.wavwrap_block());
  const rows = module.wavwrap_spectrogram(name.length, bytes.length, c.channels, c.iq ? 1 : 0,
    settings.fft, settings.hop, settings.average);
  if (rows < 0) throw new Error(`${c.format}: refused (${rows})`);
  const bins = module.wavwrap_bins(c.iq ? 1 : 0, settings.fft);
  return new Float32Array(memory.buffer, module.wavwrap_power(), rows * bins).slice();
}

const work = mkdtempSync(join(tmpdir(), 'wavwrap-spectrogram-numpy-'));
let failures = 0;
try {
  for (const c of cases) {
    const bytes = samples(c);
    const input = join(work, 'in.raw');
    const output = join(work, 'expected.f64');
    writeFileSync(input, bytes);
    const numpy = spawnSync(python, [script, input, c.dtype, `${c.channels}`, c.iq ? '1' : '0',
      `${c.offset}`, `${c.scale}`, `${settings.fft}`, `${settings.hop}`, `${settings.average}`,
      output], { encoding: 'utf8' });
    if (numpy.status !== 0) throw new Error(`NumPy failed: ${numpy.stderr}`);
    const raw = readFileSync(output);
    const expected = new Float64Array(raw.buffer, raw.byteOffset, raw.length / 8);
    const power = spectrogram(c, bytes);
    let worst = power.length === expected.length && power.length > 0 ? 0 : Infinity;
    for (let i = 0; i < Math.min(power.length, expected.length); i++) {
      worst = Math.max(worst, Math.abs(power[i] - expected[i]));
    }
    // The bins' frequencies against NumPy's fftfreq; a row's advance and silence's floor
    // against the rows NumPy made (average × hop; 1e-20 of full scale).
    const rawAxis = readFileSync(`${output}.axis`);
    const axis = new Float64Array(rawAxis.buffer, rawAxis.byteOffset, rawAxis.length / 8);
    const a = axes(c);
    const bins = module.wavwrap_bins(c.iq ? 1 : 0, settings.fft);
    let axisWorst = axis.length === bins ? 0 : Infinity;
    for (let b = 0; b < axis.length; b++) axisWorst = Math.max(axisWorst, Math.abs(a.first + b * a.step - axis[b]));
    const axisOk = axisWorst < 1e-12 && Math.abs(a.last - 0.5) < 1e-12 &&
      a.advance === settings.average * settings.hop && a.floor === -200;
    const ok = worst < 0.1 && axisOk;
    if (!ok) failures++;
    console.log(`${axisOk ? 'ok  ' : 'FAIL'} ${c.format}: the axes ${JSON.stringify(a)} against NumPy's fftfreq`);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${c.format} (${c.channels} ch): ${power.length} values ` +
      `(NumPy ${expected.length}), the largest difference ${worst.toFixed(4)} dB`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
