// The page's spectrogram in Debian's Chromium, headless: read back from the
// canvas's pixels. A tone at a known offset, written as cu8, cs16le and
// cf32le, is the brightest column at that offset under its own layout and
// no clear column under a wrong one; a chirp draws a diagonal; an audio
// tone its column at its frequency; a SigMF recording's annotations sit at
// their place; a 5 GiB file's overview reads a bounded number of bytes, and
// a zoom the stretch it shows. The page's console stays free of errors.
//
//   node spectrogram_test.mjs BUILD_DIR [SCREENSHOT_DIR]
// With SCREENSHOT_DIR, it keeps the pictures docs/web.md shows (docs/images/).
// Exits 77 (skipped) where Chromium or playwright-core is missing.
import { existsSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { openPage, root } from './browser.mjs';

const site = resolve(process.argv[2] ?? join(root, 'build', 'web'));
const shots = process.argv[3] ?? null;
const opened = await openPage(site);
if (opened.missing) {
  console.log(`skipped: ${opened.missing}`);
  process.exit(77);
}
const { page, origin } = opened;
let failures = 0;
// What a check needs and this machine lacks: the program ends skipped.
const missing = [];
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}
const errors = [];
page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
page.on('pageerror', (e) => errors.push(e.message));
const work = mkdtempSync(join(tmpdir(), 'wavwrap-spectrogram-'));

// Deterministic noise, uniform in [-1, 1).
function noise(seed) {
  let x = seed >>> 0;
  return () => {
    x = (x * 1664525 + 1013904223) >>> 0;
    return x / 2 ** 31 - 1;
  };
}

// Complex samples as a format stores them.
function iq(samples, format) {
  const n = samples.length / 2;
  if (format === 'cu8') return Buffer.from(samples.map((v) => Math.round(v * 127 + 127.5)));
  if (format === 'cs16le') {
    const out = Buffer.alloc(n * 4);
    samples.forEach((v, i) => out.writeInt16LE(Math.round(v * 32767), i * 2));
    return out;
  }
  const out = Buffer.alloc(n * 8);
  samples.forEach((v, i) => out.writeFloatLE(v, i * 4));
  return out;
}

// I, Q, I, Q...: a tone at `cycles` of the rate per sample (a chirp where
// `sweep` moves it, in cycles per sample per sample), under noise.
function signal(n, cycles, { sweep = 0, level = 0.5, hiss = 0.05, seed = 1 } = {}) {
  const next = noise(seed);
  const out = new Array(2 * n);
  let phase = 0;
  for (let i = 0; i < n; i++) {
    phase += 2 * Math.PI * (cycles + sweep * i);
    out[2 * i] = level * Math.cos(phase) + hiss * next();
    out[2 * i + 1] = level * Math.sin(phase) + hiss * next();
  }
  return out;
}

await page.goto(`${origin}/index.html`);
await page.evaluate(() => window.wavwrapPage.ready);

// Opens files and waits for every card's spectrogram to be drawn.
async function open(paths, cards = paths.length) {
  await page.evaluate(() => {
    document.getElementById('files').replaceChildren();
  });
  await page.setInputFiles('#pick', paths);
  await page.waitForFunction((count) => {
    const cards = [...document.querySelectorAll('.card')];
    return cards.length >= count && cards.every((c) => c.spectrogram?.power);
  }, cards, { timeout: 60000 });
  await settle();
}

// Waits for every drawing under way.
const settle = () => page.evaluate(() => Promise.all(
  [...document.querySelectorAll('.card')].map((c) => c.spectrogram?.drawn)));

// The card's layout set as a user sets it, and the spectrogram redrawn.
async function choose(index, format, channels) {
  await page.evaluate(([i, f, c]) => {
    const card = document.querySelectorAll('.card')[i];
    card.querySelector('.format').value = f;
    card.querySelector('.channels').value = String(c);
    card.querySelector('.format').dispatchEvent(new Event('change'));
  }, [index, format, channels]);
  await settle();
}

// The canvas read back: each column's mean brightness, and each row's brightest column.
async function pixels(index = 0) {
  return page.evaluate((i) => {
    const canvas = document.querySelectorAll('.card')[i].querySelector('.spectrogram');
    const { width, height } = canvas;
    const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const columns = new Array(width).fill(0);
    const brightest = [];
    for (let y = 0; y < height; y++) {
      let best = 0;
      let at = 0;
      for (let x = 0; x < width; x++) {
        const k = (y * width + x) * 4;
        const light = 0.2126 * data[k] + 0.7152 * data[k + 1] + 0.0722 * data[k + 2];
        columns[x] += light / height;
        if (light > best) [best, at] = [light, x];
      }
      brightest.push(at);
    }
    return { width, height, columns, brightest };
  }, index);
}

// The brightest column, and how far it stands above the median column (0 to 255).
function column({ columns }) {
  const top = columns.indexOf(Math.max(...columns));
  const median = [...columns].sort((a, b) => a - b)[columns.length >> 1];
  return { top, median, clear: columns[top] - median };
}

const fft = 1024;
const n = 512 * 1024;  // samples: more than the overview's 256 transforms
// The tone 100 bins above the centre: +100 kHz at 1.024 MHz.
const rate = 1024000;
const offsetBin = fft / 2 + 100;
// Wrong layouts a user meets: the other byte order (noise), or a wider sample (the bytes of
// two samples read as one: a tone no longer at its offset, or a mirrored pair).
const wrongFor = { cu8: 'cs16le', cs16le: 'cs16be', cf32le: 'cf32be' };
const mirror = (bin) => fft - bin;
for (const format of ['cu8', 'cs16le', 'cf32le']) {
  const path = join(work, `tone-${format}.raw`);
  writeFileSync(path, iq(signal(n, 100 / fft), format));
  await open([path]);
  await page.fill('.card .rate', String(rate));
  await choose(0, format, 1);
  const seen = await pixels();
  const right = column(seen);
  const hz = await page.evaluate((b) => document.querySelector('.card').spectrogram.frequencyOf(b, 1024),
                                 right.top);
  check(Math.abs(right.top - offsetBin) <= 1 && right.clear > 60 &&
        seen.columns[mirror(offsetBin)] - right.median < right.clear / 10,
        `${format}: the tone's column at bin ${right.top} (${hz} Hz; expected bin ${offsetBin}, +100 kHz), `
        + `${right.clear.toFixed(0)} above the median, none at its mirror`);
  await choose(0, wrongFor[format], 1);
  const other = await pixels();
  const wrong = column(other);
  const atOffset = other.columns[offsetBin] - wrong.median;
  const mirrored = other.columns[mirror(wrong.top)] - wrong.median > wrong.clear / 2;
  check(atOffset < right.clear / 3 && (wrong.clear < right.clear / 3 || mirrored),
        `${format} read as ${wrongFor[format]}: no clear column at the offset (${atOffset.toFixed(0)}), `
        + `${wrong.clear < right.clear / 3 ? `none anywhere (${wrong.clear.toFixed(0)})`
          : `a mirrored pair at bins ${wrong.top} and ${mirror(wrong.top)}`}`);
}

// A chirp: the brightest column of each row moves across with time, in a line.
{
  const path = join(work, 'chirp.cf32');
  // From -0.4 to +0.4 of the rate over the file.
  writeFileSync(path, iq(signal(n, -0.4, { sweep: 0.8 / n }), 'cf32le'));
  await open([path]);
  await choose(0, 'cf32le', 1);
  const { brightest, width } = await pixels();
  const rows = brightest.length;
  const mean = (v) => v.reduce((a, b) => a + b, 0) / v.length;
  const ys = brightest.map((_, i) => i);
  const [mx, my] = [mean(ys), mean(brightest)];
  const cov = mean(ys.map((y, i) => (y - mx) * (brightest[i] - my)));
  const r = cov / Math.sqrt(mean(ys.map((y) => (y - mx) ** 2)) * mean(brightest.map((x) => (x - my) ** 2)));
  const first = brightest[0] / width;
  const last = brightest[rows - 1] / width;
  check(r > 0.99 && Math.abs(first - 0.1) < 0.02 && Math.abs(last - 0.9) < 0.02,
        `a chirp draws a diagonal (correlation ${r.toFixed(4)}, from ${first.toFixed(3)} to ${last.toFixed(3)} of the width)`);
}

// An audio tone: 1 kHz in 16-bit mono at 44.1 kHz, on the real spectrum from 0 to 22.05 kHz.
{
  const path = join(work, 'tone.s16');
  const samples = Buffer.alloc(44100 * 8 * 2);
  const next = noise(3);
  for (let i = 0; i < samples.length / 2; i++) {
    samples.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 1000 * i) / 44100) + 300 * next()), i * 2);
  }
  writeFileSync(path, samples);
  await open([path]);
  await page.fill('.card .rate', '44100');
  await choose(0, 's16le', 1);
  const seen = column(await pixels());
  const width = await page.evaluate(() => document.querySelector('.card .spectrogram').width);
  const hz = (seen.top * 44100) / fft;
  check(width === fft / 2 + 1 && Math.abs(hz - 1000) <= 44100 / fft,
        `an audio tone of 1 kHz: its column at ${hz.toFixed(0)} Hz (within a bin of ${(44100 / fft).toFixed(1)} Hz), `
        + `${width} columns from 0 to 22.05 kHz`);
  const said = await page.textContent('.card .strongest');
  check(/Strongest in this view: 1\.0\d* kHz|Strongest in this view: 99\d\.\d* Hz/.test(said),
        `the strongest frequency said as text (${said})`);
}

// A real recording, as a WAV card shows it: alsa-utils' "Front Center", a voice.
{
  const voice = '/usr/share/sounds/alsa/Front_Center.wav';
  if (!existsSync(voice)) {
    // Reported skipped at the end, never passed.
    missing.push(`${voice} (alsa-utils installs it)`);
  } else {
    await open([voice]);
    const drawn = await page.evaluate(() => {
      const view = document.querySelector('.card').spectrogram;
      return { bins: view.power.bins, rows: view.power.rows, rate: view.source.rate,
               label: view.canvas.getAttribute('aria-label') };
    });
    check(drawn.bins === fft / 2 + 1 && drawn.rows > 0 && drawn.rate === 48000,
          `a WAV file's samples drawn from its header's layout (${JSON.stringify(drawn)})`);
    if (shots) await page.locator('.card .spectrum').screenshot({ path: join(shots, 'spectrogram-voice.jpg'), quality: 85 });
  }
}

// A SigMF recording's annotations and captures where they belong.
{
  const meta = {
    global: { 'core:datatype': 'cf32_le', 'core:sample_rate': 1000000, 'core:version': '1.0.0' },
    captures: [{ 'core:sample_start': 0, 'core:frequency': 100000000 },
               { 'core:sample_start': 300000, 'core:frequency': 100000000 }],
    annotations: [{ 'core:sample_start': 100000, 'core:sample_count': 50000,
                    'core:freq_lower_edge': 100100000, 'core:freq_upper_edge': 100200000,
                    'core:label': 'burst', 'core:comment': 'a test burst' }],
  };
  const count = 400000;
  // The burst itself: a tone at +150 kHz within the annotation's samples.
  const samples = signal(count, 0, { level: 0, hiss: 0.01 });
  for (let i = 100000; i < 150000; i++) {
    samples[2 * i] += 0.5 * Math.cos((2 * Math.PI * 0.15 * i));
    samples[2 * i + 1] += 0.5 * Math.sin((2 * Math.PI * 0.15 * i));
  }
  writeFileSync(join(work, 'marked.sigmf-meta'), JSON.stringify(meta));
  writeFileSync(join(work, 'marked.sigmf-data'), iq(samples, 'cf32le'));
  await open([join(work, 'marked.sigmf-meta'), join(work, 'marked.sigmf-data')], 1);
  const marks = await page.evaluate(() => {
    const card = document.querySelector('.card');
    const box = card.querySelector('.annotation');
    const line = card.querySelector('.capture');
    const pct = (v) => Number.parseFloat(v) / 100;
    return box && { top: pct(box.style.top), height: pct(box.style.height), left: pct(box.style.left),
                    width: pct(box.style.width), label: box.textContent, title: box.title,
                    capture: line && pct(line.style.top), bins: card.querySelector('.spectrogram').width };
  });
  // Rows spread evenly: sample s is at s / count of the height; 100.1 MHz is bin 512 + 102.4.
  const at = (hz) => ((hz - 100e6) / 1e6 * fft + fft / 2 + 0.5) / fft;
  check(marks && Math.abs(marks.top - 100000 / count) < 0.01 && Math.abs(marks.height - 50000 / count) < 0.01
        && Math.abs(marks.left - at(100.1e6)) < 0.002 && Math.abs(marks.width - (at(100.2e6) - at(100.1e6))) < 0.002,
        `the annotation's box at its samples and frequencies (${JSON.stringify(marks)})`);
  check(marks?.label === 'burst' && /a test burst/.test(marks.title),
        'the annotation labelled, its fields shown on hover');
  check(marks && Math.abs(marks.capture - 300000 / count) < 0.01, 'the second capture marked where it starts');
  // The burst is bright inside its box.
  const { columns } = await pixels();
  const inside = columns.indexOf(Math.max(...columns)) / marks.bins;
  check(inside > marks.left && inside < marks.left + marks.width,
        `the burst's brightest column inside its box (${inside.toFixed(3)})`);
  if (shots) await page.locator('.card .spectrum').screenshot({ path: join(shots, 'spectrogram-sigmf.jpg'), quality: 85 });
}

// 5 GiB: the overview reads a bounded number of bytes; a zoom reads its stretch and no more.
{
  const big = join(work, 'big.cs16');
  writeFileSync(big, '');
  truncateSync(big, 5 * 2 ** 30);
  await open([big]);
  await choose(0, 'cs16le', 1);
  const counted = await page.evaluate(async () => {
    const view = document.querySelector('.card').spectrogram;
    let read = 0;
    const original = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function count() {
      read += this.size;
      return original.call(this);
    };
    try {
      const start = performance.now();
      await view.redraw();
      const overview = { bytes: read, ms: performance.now() - start };
      read = 0;
      await view.zoom(1e9, 300000);
      return { overview, zoom: read };
    } finally {
      Blob.prototype.arrayBuffer = original;
    }
  });
  console.log(`5 GiB overview in ${counted.overview.ms.toFixed(0)} ms`);
  check(counted.overview.bytes === 256 * 1024 * 4,
        `the overview of 5 GiB reads ${counted.overview.bytes} bytes (256 transforms of 1024 pairs)`);
  check(counted.zoom === 300000 * 4, `a zoom of 300000 pairs reads ${counted.zoom} bytes`);
}

// Keyboard: the FFT size and the zoom are fields and buttons in the tab order.
{
  const reachable = await page.evaluate(() => ['.fft', '.overlap', '.zoom-from', '.zoom-length', '.zoom', '.whole']
    .every((s) => { const e = document.querySelector(`.card ${s}`); return e && e.tabIndex >= 0 && !e.disabled; }));
  check(reachable, 'the FFT size, the overlap and the zoom are reached by keyboard');
}

check(errors.length === 0, `no error in the page's console (${errors.join('; ')})`);
await opened.close();
rmSync(work, { recursive: true, force: true });
if (failures) {
  console.log(`${failures} failed`);
  process.exit(1);
}
if (missing.length) {
  console.log(`skipped: ${missing.join('; ')} missing; every other check passed`);
  process.exit(77);
}
console.log('all passed');
process.exit(0);
