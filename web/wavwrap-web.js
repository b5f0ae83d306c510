// wavwrap for the page: every answer comes from wavwrap.wasm, the command
// line's own rooms, run in a worker on the user's files where they are.
// What the page adds is only how the bytes reach the user: a WAV file is the
// header followed by the user's file itself (a Blob of the parts, so that a
// capture of gigabytes is never read), or, for the formats WAV stores
// otherwise, converted block by block through the same kernels.

export class WavwrapError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

// The blocks a conversion reads (cut to whole samples by the module), which
// the worker takes in pieces its exchange holds.
const BLOCK = 32 * 1024 * 1024;

// A name the command line takes as a file, never as an option.
const operand = (name) => (name.startsWith('-') ? `./${name}` : name);
const text = (bytes) => new TextDecoder().decode(bytes);

export class Wavwrap {
  constructor(workerUrl = new URL('./worker.js', import.meta.url)) {
    this.worker = new Worker(workerUrl, { type: 'module' });
    this.pending = new Map();
    this.next = 1;
    this.worker.onmessage = ({ data }) => {
      const done = this.pending.get(data.id);
      this.pending.delete(data.id);
      if (data.error) done.reject(new Error(data.error));
      else done.resolve(data);
    };
  }

  call(message, transfer = []) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, ...message }, transfer);
    });
  }

  // The command line itself: {status, stdout, stderr, named, place, files, changed}: `named`
  // its faults and warnings as the module records them ({kind, text}). With
  // `withoutSamples`, a wrap, an unwrap or a repaired copy writes all but the samples, and
  // `place` says where they go and where they come from.
  async run(args, files = {}, { want = [], withoutSamples = false } = {}) {
    return this.call({ run: { args, files, want, withoutSamples } });
  }

  // A file a run wrote without its samples, with them put back from `source`
  // (converted on the way where the place says so): the user's own bytes in a
  // Blob, never read unless they are converted. With `into` (a writable
  // stream of a file the user chose, File System Access API) the parts are
  // written there instead, each converted block as it comes, and closed: the
  // browser puts the file in place only then, so a failure leaves no part of
  // it (the caller aborts the stream).
  async withSamples(written, place, source, { onProgress = () => {}, type = '', into = null } = {}) {
    if (!place) {
      if (!into) return new Blob([written], { type });
      await into.write(written);
      await into.close();
      return null;
    }
    const samples = source.slice(place.source_offset, place.source_offset + place.data_length);
    const parts = [written.slice(0, place.data_offset), null, written.slice(place.data_offset)];
    if (into) {
      await into.write(parts[0]);
      if (place.convert) await this.convert(samples, place.format, onProgress, into);
      else await into.write(samples);
      await into.write(parts[2]);
      await into.close();
      onProgress(1);
      return null;
    }
    parts[1] = place.convert ? await this.convert(samples, place.format, onProgress) : samples;
    onProgress(1);
    return new Blob(parts, { type });
  }

  // What a run said: its report, then the warnings it named.
  static note(result) {
    return [text(result.stdout).trim(), ...result.named.map(({ text: line }) => line)]
      .filter(Boolean).join('\n');
  }

  // What a run that failed named as its fault, in the command line's words.
  static failure(result) {
    const faults = result.named.filter(({ kind }) => kind === 'fault').map(({ text: line }) => line);
    return new WavwrapError(faults.join('\n') || `wavwrap ended with status ${result.status}`,
                            result.status);
  }

  // `length` cut to whole samples of every format (channels 0), or to whole frames of
  // `channels` channels of every format, by the module.
  async whole(length, channels = 0) {
    return (await this.call({ whole: { length, channels } })).length;
  }

  // The table of formats, from the module: [{name, description, bytes, iq, stored, wav_form}].
  async formats() {
    return (await this.call({ call: { name: 'wavwrap_formats' } })).value;
  }

  // The names the outputs of a file named `name` take: {wav, raw, sigmf_meta, sigmf_data,
  // mended}.
  async outputs(name) {
    return (await this.call({ call: { name: 'wavwrap_outputs', input: name } })).value;
  }

  // Which of `files` make SigMF recordings: {recordings: [{meta, data}], others: [File]}.
  async group(files) {
    const byName = new Map(files.map((f) => [f.name, f]));
    const { recordings, others } = (await this.call(
      { call: { name: 'wavwrap_group', input: JSON.stringify(files.map((f) => f.name)) } })).value;
    return { recordings: recordings.map(({ meta, data }) => ({ meta: byName.get(meta),
                                                              data: byName.get(data) })),
             others: others.map((name) => byName.get(name)) };
  }

  // --guess --json: the layout of a raw file, its candidates and how sure.
  async guess(file) {
    const result = await this.run(['--guess', '--json', operand(file.name)], { [file.name]: file });
    if (result.status !== 0) throw Wavwrap.failure(result);
    return JSON.parse(text(result.stdout));
  }

  // --info --json: what a WAV file holds.
  async info(file) {
    const result = await this.run(['--info', '--json', operand(file.name)], { [file.name]: file });
    const described = text(result.stdout).trim();
    if (result.status !== 0 && !described) throw Wavwrap.failure(result);
    return JSON.parse(described);
  }

  // The options of a wrap: {format, channels, rate, frequency, start, tags: {key: value}}.
  static options({ format, channels, rate, frequency, start, tags = {} } = {}) {
    const args = [];
    if (format) args.push('-f', format);
    if (channels) args.push('-c', String(channels));
    if (frequency) args.push('--frequency', String(frequency));
    if (start) args.push('--start', start);
    for (const [key, value] of Object.entries(tags)) if (value) args.push('-m', `${key}=${value}`);
    if (rate) args.push('-r', String(rate));
    return args;
  }

  // The name of the WAV file that wraps `data`, or the SigMF recording `meta`.
  async wavName(data, meta = null) {
    return (await this.outputs(meta ? meta.name : data.name)).wav;
  }

  // A WAV file of `data` (a File or Blob) as `options` describe it, and of a
  // SigMF recording where `meta` is its .sigmf-meta file: {blob, name, note};
  // with `into`, written into that stream instead (no blob).
  async wrap(data, options = {}, { meta = null, onProgress = () => {}, into = null } = {}) {
    const files = { [data.name]: data };
    if (meta) files[meta.name] = meta;
    const args = [...Wavwrap.options(options), operand(meta ? meta.name : data.name), 'wrapped.wav'];
    const result = await this.run(args, files, { want: ['wrapped.wav'], withoutSamples: true });
    if (result.status !== 0) throw Wavwrap.failure(result);
    const blob = await this.withSamples(result.files['wrapped.wav'], result.place, data,
                                        { onProgress, type: 'audio/wav', into });
    return { blob, name: await this.wavName(data, meta), note: Wavwrap.note(result) };
  }

  // The samples of `blob` in their WAV form, block by block through the
  // worker's kernels: a Blob of the converted blocks, or nothing where each
  // block went to `into` as it came. Blocks of 32 MiB: the browser reads a
  // file no faster in smaller ones (bench/web).
  async convert(blob, format, onProgress = () => {}, into = null) {
    const parts = [];
    const step = await this.whole(BLOCK);
    for (let at = 0; at < blob.size; at += step) {
      const bytes = await blob.slice(at, at + step).arrayBuffer();
      const block = new Uint8Array((await this.call({ convert: { format, bytes } }, [bytes])).bytes);
      if (into) await into.write(block);
      else parts.push(block);
      onProgress(Math.min(1, (at + step) / blob.size));
    }
    return into ? null : new Blob(parts);
  }

  // The power of `bytes` (an ArrayBuffer of whole frames, handed over) as the
  // layout {format, channels (WAV channels), iq, frame (bytes)} reads them, a
  // transform of `fft` samples every `hop`, `average` of them to a row:
  // {rows, bins, power: Float32Array of rows × bins, in dB against full scale,
  // axes: {first, step, last (bins' frequencies as shares of the rate),
  // advance (frames a row), floor (silence's dB)}}.
  async spectrogram(bytes, layout, { fft, hop = fft, average = 1 }) {
    const { rows, bins, power, axes } = await this.call(
      { spectrogram: { ...layout, fft, hop, average, bytes } }, [bytes]);
    return { rows, bins, power, axes };
  }

  // A rate and a centre frequency as the command line reads them ("48k",
  // "433.92M"): {rate, frequency}, null for a text it does not take.
  async quantities(rate, frequency = '') {
    return (await this.call({ call: { name: 'wavwrap_quantities',
                                      input: `${rate ?? ''}\n${frequency ?? ''}` } })).value;
  }

  // What a SigMF recording's metadata says its picture needs: its layout,
  // captures and annotations (wavwrap_recording).
  async recording(meta) {
    return (await this.call({ call: { name: 'wavwrap_recording', input: await meta.text() } })).value;
  }

  // The first `bytes` of a raw file wrapped as a candidate layout, to hear and see.
  async preview(file, options, bytes = 1 << 20) {
    const length = await this.whole(Math.min(file.size, bytes), options.channels || 1);
    const start = new File([file.slice(0, length)], 'preview.raw');
    const result = await this.run([...Wavwrap.options(options), 'preview.raw', 'preview.wav'],
                                  { 'preview.raw': start }, { want: ['preview.wav'] });
    if (result.status !== 0) throw Wavwrap.failure(result);
    return new Blob([result.files['preview.wav']], { type: 'audio/wav' });
  }

  // --unwrap: the samples of a WAV file as raw bytes, or as a SigMF recording
  // (`sigmf`): {files: [{blob, name}]}. The samples are the user's file's own,
  // never read where they are unwrapped as they are stored.
  async unwrap(file, { format = null, sigmf = false } = {}) {
    const names = await this.outputs(file.name);
    const outputs = sigmf ? [names.sigmf_meta, names.sigmf_data] : [names.raw];
    const args = ['--unwrap', ...(format ? ['-f', format] : []), operand(file.name), outputs[0]];
    const result = await this.run(args, { [file.name]: file }, { want: outputs,
                                                                  withoutSamples: true });
    if (result.status !== 0) throw Wavwrap.failure(result);
    const samples = outputs.at(-1);
    return {
      files: await Promise.all(outputs.map(async (name) => ({
        blob: name === samples ? await this.withSamples(result.files[name], result.place, file)
          : new Blob([result.files[name]]),
        name,
      }))),
      note: Wavwrap.note(result),
    };
  }

  // --repair: the header mended from the file's length. `inPlace`: the run
  // mends the file where it is, and what it wrote comes back as patches over
  // the user's file, which `write(handle, changes)` applies to the file itself
  // (the rest never read); else a mended copy, as --repair -o writes it, its
  // samples the user's file's own. {blob, name, changed, note}; no blob where
  // nothing needed mending.
  async repair(file, { inPlace = false } = {}) {
    // Where the mended header does not fit where the old one is, a block must go in front,
    // which WebAssembly cannot insert: a mended copy instead, as the verdict says.
    if (inPlace && (await this.info(file)).repair?.in_header !== false) {
      const result = await this.run(['--repair', operand(file.name)], { [file.name]: file });
      if (result.status !== 0) throw Wavwrap.failure(result);
      const changes = result.changed[file.name];
      return { blob: changes ? Wavwrap.patched(file, changes) : null, name: file.name,
               changed: changes ?? null, note: Wavwrap.note(result) };
    }
    const name = (await this.outputs(file.name)).mended;
    const copy = await this.run(['--repair', operand(file.name), '-o', name],
                                { [file.name]: file }, { want: [name], withoutSamples: true });
    if (copy.status !== 0) throw Wavwrap.failure(copy);
    return { blob: await this.withSamples(copy.files[name], copy.place, file, { type: 'audio/wav' }),
             name, changed: null, note: Wavwrap.note(copy) };
  }

  // The user's file with a run's patches over it, cut to its new length.
  static patched(file, { patches, length }) {
    const edges = new Set([0, length]);
    for (const { at, bytes } of patches) {
      edges.add(Math.min(at, length));
      edges.add(Math.min(at + bytes.length, length));
    }
    const cuts = [...edges].sort((a, b) => a - b);
    const parts = [];
    for (let i = 0; i + 1 < cuts.length; i++) {
      const [lo, hi] = [cuts[i], cuts[i + 1]];
      // The last patch written over a piece is what the file holds there.
      const over = patches.findLast(({ at, bytes }) => at <= lo && at + bytes.length >= hi);
      if (over) parts.push(over.bytes.slice(lo - over.at, hi - over.at));
      else if (lo < file.size) parts.push(file.slice(lo, Math.min(hi, file.size)));
      if (!over && hi > file.size) parts.push(new Uint8Array(hi - Math.max(lo, file.size)));
    }
    return new Blob(parts, { type: 'audio/wav' });
  }

  // Writes a repair's patches into the file itself (File System Access API).
  static async write(handle, { patches, length }) {
    const writable = await handle.createWritable({ keepExistingData: true });
    for (const { at, bytes } of patches) await writable.write({ type: 'write', position: at, data: bytes });
    await writable.truncate(length);
    await writable.close();
  }
}
