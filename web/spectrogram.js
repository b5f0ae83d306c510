// A spectrogram of a file's samples on the page: time down, frequency
// across. The power values come from the module (wavwrap_spectrogram); this
// file reads the bytes, draws them and labels them.
//
// The overview of a file of any size reads ROWS blocks of one transform each,
// spread evenly over it: a bounded number of bytes. A zoom reads the stretch
// it shows and nothing else, at full resolution: every sample is in a
// transform, rows averaging as many transforms as it takes to fit.

const ROWS = 256;
// The longest stretch a zoom reads.
const MOST_ZOOM_BYTES = 64 * 1024 * 1024;

// Perceptually even, dark to bright (after matplotlib's "inferno"): a
// brighter pixel is always more power.
const COLOURS = [
  [0, 0, 4], [31, 12, 72], [85, 15, 109], [136, 34, 106], [186, 54, 85],
  [227, 89, 51], [249, 140, 10], [249, 201, 50], [252, 255, 164],
];
function colour(t) {
  const x = Math.min(1, Math.max(0, t)) * (COLOURS.length - 1);
  const i = Math.min(COLOURS.length - 2, Math.floor(x));
  const f = x - i;
  return COLOURS[i].map((c, k) => Math.round(c + (COLOURS[i + 1][k] - c) * f));
}

export function frequencyText(hz) {
  const size = Math.abs(hz);
  const [unit, scale] = size >= 1e9 ? ['GHz', 1e9] : size >= 1e6 ? ['MHz', 1e6]
    : size >= 1e3 ? ['kHz', 1e3] : ['Hz', 1];
  return `${Number((hz / scale).toPrecision(6))} ${unit}`;
}

const secondsText = (s) => (s < 1 ? `${Number((s * 1000).toPrecision(4))} ms`
  : `${Number(s.toPrecision(5))} s`);

// The overview: one transform of `fft` frames from each of the places
// `starts` spread over the source, end to end.
async function overview(s, starts, fft, frame) {
  const blocks = await Promise.all(starts.map((f) => {
    const at = s.offset + f * frame;
    return s.blob.slice(at, at + fft * frame).arrayBuffer();
  }));
  const joined = new Uint8Array(starts.length * fft * frame);
  blocks.forEach((b, r) => joined.set(new Uint8Array(b), r * fft * frame));
  return joined.buffer;
}

export class Spectrogram {
  // `figure`: the card's .spectrum element; `wavwrap`: the module's front.
  constructor(figure, wavwrap) {
    this.figure = figure;
    this.wavwrap = wavwrap;
    this.canvas = figure.querySelector('.spectrogram');
    this.marks = figure.querySelector('.marks');
    this.axis = figure.querySelector('.frequency-axis');
    this.times = figure.querySelector('.time-axis');
    this.bar = figure.querySelector('.colour-bar');
    this.scale = figure.querySelector('.db-scale');
    this.text = figure.querySelector('.strongest');
    this.fft = figure.querySelector('.fft');
    this.overlap = figure.querySelector('.overlap');
    this.from = figure.querySelector('.zoom-from');
    this.length = figure.querySelector('.zoom-length');
    this.source = null;
    this.view = null;  // {from, count} in frames; null for the overview
    this.drawn = Promise.resolve();
    this.fft.addEventListener('change', () => this.redraw());
    this.overlap.addEventListener('change', () => this.redraw());
    figure.querySelector('.zoom').addEventListener('click', () => this.zoomToInputs());
    figure.querySelector('.whole').addEventListener('click', () => {
      this.view = null;
      this.redraw();
    });
  }

  // `source`: {blob, offset, length (bytes of samples), format (its name),
  // bytes (per sample), channels (WAV channels), iq, rate, centre,
  // annotations, captures}.
  show(source) {
    this.source = source;
    this.view = null;
    this.figure.hidden = false;
    return this.redraw();
  }

  frameBytes() { return this.source.bytes * this.source.channels; }
  frames() { return Math.floor(this.source.length / this.frameBytes()); }

  redraw() {
    this.drawn = this.drawn.catch(() => {}).then(() => this.draw());
    return this.drawn;
  }

  async zoomToInputs() {
    const rate = this.source?.rate || 0;
    const unit = rate || 1;  // seconds where the rate is known, else samples
    const from = Math.max(0, Math.floor(Number(this.from.value) * unit) || 0);
    const count = Math.floor(Number(this.length.value) * unit) || 0;
    return this.zoom(from, count);
  }

  // Shows frames [from, from + count) at full resolution.
  zoom(from, count) {
    const frames = this.frames();
    const start = Math.min(Math.max(0, from), frames);
    this.view = { from: start, count: Math.max(0, Math.min(count, frames - start)) };
    return this.redraw();
  }

  // A rate and centre frequency as typed ({rate, centre} texts): read as
  // the command line reads them, once.
  async readTyped(s) {
    if (!s.typed) return;
    const { rate, frequency } = await this.wavwrap.quantities(s.typed.rate.trim(),
                                                              (s.typed.centre ?? '').trim());
    if ('rate' in s.typed) s.rate = rate ?? 0;
    if ('centre' in s.typed) s.centre = frequency ?? 0;
    s.typed = null;
  }

  async draw() {
    const s = this.source;
    if (!s) return;
    await this.readTyped(s);
    this.figure.querySelectorAll('.unit').forEach((u) => { u.textContent = s.rate ? 's' : 'samples'; });
    this.length.placeholder = s.rate ? '0.1' : '4096';
    const fft = Number(this.fft.value);
    const frame = this.frameBytes();
    const frames = this.frames();
    const say = (text) => {
      this.text.textContent = text;
    };
    if (frames < fft) {
      this.clear();
      say(`Too few samples for a transform of ${fft}.`);
      return;
    }
    let bytes;
    let hop = fft;
    let average = 1;
    let rowStarts;  // the first frame of each row
    const zoomed = this.view && this.view.count >= fft;
    if (zoomed || frames <= ROWS * fft) {
      // Every sample, in transforms that overlap as asked.
      const from = zoomed ? this.view.from : 0;
      const count = zoomed ? this.view.count : frames;
      if (count * frame > MOST_ZOOM_BYTES) {
        say(`A zoom reads at most ${MOST_ZOOM_BYTES >> 20} MiB: choose a shorter stretch.`);
        return;
      }
      hop = Math.max(1, Math.round(fft * (1 - Number(this.overlap.value))));
      const transforms = Math.floor((count - fft) / hop) + 1;
      average = Math.max(1, Math.ceil(transforms / ROWS));
      const at = s.offset + from * frame;
      bytes = await s.blob.slice(at, at + count * frame).arrayBuffer();
      rowStarts = (rows) => Array.from({ length: rows }, (_, r) => from + r * this.axes.advance);
    } else {
      const starts = Array.from({ length: ROWS },
                                (_, r) => Math.floor((r * (frames - fft)) / (ROWS - 1)));
      bytes = await overview(s, starts, fft, frame);
      rowStarts = () => starts;
    }
    const { rows, bins, power, axes } = await this.wavwrap.spectrogram(bytes, {
      format: s.format, channels: s.channels, iq: s.iq, frame }, { fft, hop, average });
    // The module's axes: each bin's share of the rate, the frames a row
    // advances, the decibels of silence.
    this.axes = axes;
    this.paint(rows, bins, power);
    this.label(bins, rowStarts(rows), zoomed ? this.view : { from: 0, count: frames },
               axes.advance);
  }

  clear() {
    this.canvas.getContext('2d').clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.marks.replaceChildren();
  }

  paint(rows, bins, power) {
    // The scale from the data's own range: its strongest value down to the
    // level most of it lies above (the 5th percentile), the noise floor.
    // Digital silence (the module's floor) is left out of it, so that a
    // gap in a recording does not flatten the rest.
    const sorted = Float32Array.from(power).sort();
    const top = sorted[sorted.length - 1];
    const sound = sorted.subarray(sorted.findIndex((v) => v > this.axes.floor));
    const floor = Math.min(sound.length ? sound[Math.floor(sound.length * 0.05)] : top, top - 1);
    this.range = { floor, top };
    this.canvas.width = bins;
    this.canvas.height = rows;
    const context = this.canvas.getContext('2d');
    const image = context.createImageData(bins, rows);
    for (let i = 0; i < rows * bins; i++) {
      const [r, g, b] = colour((power[i] - floor) / (top - floor));
      image.data.set([r, g, b, 255], i * 4);
    }
    context.putImageData(image, 0, 0);
    const bar = this.bar.getContext('2d');
    for (let x = 0; x < this.bar.width; x++) {
      const [r, g, b] = colour(x / (this.bar.width - 1));
      bar.fillStyle = `rgb(${r},${g},${b})`;
      bar.fillRect(x, 0, 1, this.bar.height);
    }
    this.scale.textContent = `${floor.toFixed(1)} dB to ${top.toFixed(1)} dB (full scale 0 dB)`;
    this.power = { rows, bins, power };
  }

  // The frequency of a bin (or a share of the width, in bins), where the
  // rate is known; else its share of the rate.
  frequencyOf(bin) {
    const s = this.source;
    const share = this.axes.first + bin * this.axes.step;
    return s.rate ? (s.iq ? (s.centre || 0) : 0) + share * s.rate : share;
  }

  frequencyLabel(hz) {
    return this.source.rate ? frequencyText(hz) : `${Number(hz.toFixed(4))} × rate`;
  }

  // The bin a frequency falls in, as a share of the width; null without a rate.
  placeOf(hz, bins) {
    const s = this.source;
    if (!s.rate) return null;
    const share = (hz - (s.iq ? (s.centre || 0) : 0)) / s.rate;
    const bin = (share - this.axes.first) / this.axes.step;
    return (bin + 0.5) / bins;
  }

  label(bins, starts, view, rowFrames) {
    const s = this.source;
    // Five ticks across, from the lowest frequency shown to the highest: the
    // edges of the band (for I/Q, the centre in the middle).
    this.axis.replaceChildren(...[0, 0.25, 0.5, 0.75, 1].map((t) => {
      const tick = document.createElement('span');
      const { first, last, step } = this.axes;
      tick.textContent = this.frequencyLabel(this.frequencyOf((t * (last - first)) / step));
      tick.style.left = `${t * 100}%`;
      return tick;
    }));
    const at = (frame) => (s.rate ? secondsText(frame / s.rate) : `sample ${frame}`);
    this.times.textContent = `${at(starts[0] ?? view.from)} (top) to ${at(view.from + view.count)}`
      + ` (bottom), ${starts.length} rows`;
    this.canvas.setAttribute('aria-label', `Spectrogram of ${s.name ?? 'the samples'} as ${s.format},`
      + ` ${this.times.textContent}; ${this.axis.firstChild.textContent} to `
      + `${this.axis.lastChild.textContent} across`);
    this.strongest();
    this.drawMarks(bins, view, starts, rowFrames);
  }

  // The numbers behind the picture: the strongest frequencies of the view,
  // by their mean power over its rows.
  strongest() {
    const { rows, bins, power } = this.power;
    const mean = new Float64Array(bins);
    for (let r = 0; r < rows; r++) for (let b = 0; b < bins; b++) mean[b] += 10 ** (power[r * bins + b] / 10) / rows;
    const peaks = [];
    for (let b = 0; b < bins; b++) {
      if ((b === 0 || mean[b] >= mean[b - 1]) && (b === bins - 1 || mean[b] > mean[b + 1])) peaks.push(b);
    }
    peaks.sort((a, b) => mean[b] - mean[a]);
    // Those that stand out: 10 dB over the median bin (the noise), and the strongest always.
    const median = [...mean].sort((a, b) => a - b)[bins >> 1];
    this.peaks = peaks.filter((b, i) => i === 0 || mean[b] > 10 * median).slice(0, 5).map((b) => ({ bin: b, hz: this.frequencyOf(b),
                                                   db: 10 * Math.log10(mean[b] || 1e-20) }));
    this.text.textContent = `Strongest in this view: ${this.peaks.map(
      (p) => `${this.frequencyLabel(p.hz)} (${p.db.toFixed(1)} dB)`).join(', ')}.`;
  }

  // A SigMF recording's annotations as boxes, and where its frequency changes.
  drawMarks(bins, view, starts, rowFrames) {
    const s = this.source;
    this.marks.replaceChildren();
    const rows = starts.length;
    // A frame's place down the picture: within the rows that hold it.
    const down = (frame) => {
      if (rows === 0) return 0;
      let r = 0;
      while (r + 1 < rows && starts[r + 1] <= frame) r++;
      const next = r + 1 < rows ? starts[r + 1] : starts[r] + rowFrames;
      const within = Math.min(1, Math.max(0, (frame - starts[r]) / Math.max(1, next - starts[r])));
      return Math.min(1, Math.max(0, (r + within) / rows));
    };
    const end = view.from + view.count;
    for (const note of s.annotations ?? []) {
      const first = note.sample_start;
      const last = first + (note.sample_count ?? Math.max(0, this.frames() - first));
      if (last < view.from || first > end) continue;
      const lower = note.freq_lower_edge == null ? 0 : this.placeOf(note.freq_lower_edge, bins);
      const upper = note.freq_upper_edge == null ? 1 : this.placeOf(note.freq_upper_edge, bins);
      const box = document.createElement('div');
      box.className = 'annotation';
      box.tabIndex = 0;
      const top = down(first);
      const bottom = down(last);
      const left = Math.max(0, Math.min(lower ?? 0, upper ?? 1));
      const right = Math.min(1, Math.max(lower ?? 0, upper ?? 1));
      Object.assign(box.style, { top: `${top * 100}%`, height: `${Math.max(0.5, (bottom - top) * 100)}%`,
                                 left: `${left * 100}%`, width: `${Math.max(0.3, (right - left) * 100)}%` });
      const label = document.createElement('span');
      label.textContent = note.label || 'annotation';
      box.append(label);
      const fields = JSON.stringify(note.fields, null, 1);
      box.title = fields;
      box.setAttribute('aria-label', `${note.label || 'Annotation'}: samples ${first} to ${last}`
        + `${note.freq_lower_edge != null ? `, ${frequencyText(note.freq_lower_edge)}` : ''}`
        + `${note.freq_upper_edge != null ? ` to ${frequencyText(note.freq_upper_edge)}` : ''}; ${fields}`);
      box.dataset.sampleStart = first;
      this.marks.append(box);
    }
    (s.captures ?? []).forEach((capture, i) => {
      if (i === 0 || capture.sample_start < view.from || capture.sample_start > end) return;
      const line = document.createElement('div');
      line.className = 'capture';
      line.style.top = `${down(capture.sample_start) * 100}%`;
      line.textContent = capture.frequency != null ? frequencyText(capture.frequency) : 'capture';
      line.title = `From sample ${capture.sample_start}`
        + `${capture.frequency != null ? `, centred on ${frequencyText(capture.frequency)}` : ''}`;
      this.marks.append(line);
    });
  }
}
