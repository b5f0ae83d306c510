// Runs wavwrap.wasm for the page, off its main thread, where the user's files
// can be read in slices as the program asks for them (FileReaderSync).
//
// {id, run: {args, files: {name: Blob | Uint8Array}, want: [names], withoutSamples}}
//   -> {id, status, stdout (bytes), stderr (text), named: [{kind, text}] (its faults and
//       warnings), place: where the samples go and come from (withoutSamples), files: {name:
//       Uint8Array}, changed: {name: {patches: [{at, bytes}], length}}: what it wrote into the
//       user's files}
// {id, convert: {format, bytes: ArrayBuffer}} -> {id, bytes: ArrayBuffer}, converted in place
// {id, call: {name, input}} -> {id, value}: a typed call (wavwrap_formats, wavwrap_outputs,
//   wavwrap_group, wavwrap_recording, wavwrap_quantities) and its JSON answer; see docs/web.md
// {id, whole: {length, channels}} -> {id, length}: cut to whole samples (channels 0) or frames
// {id, spectrogram: {format, channels, iq, frame, fft, hop, average, bytes: ArrayBuffer}}
//   -> {id, rows, bins, power: Float32Array, axes}: see wavwrap_spectrogram, wavwrap_axes
import { BlobFile, Exit, MemoryFile, wasiImports } from './wasi.js';

const compiled = WebAssembly.compileStreaming(fetch(new URL('./wavwrap.wasm', import.meta.url)));

// Each command runs in an instance of its own, as a process would.
async function run({ args, files, want = [], withoutSamples = false }) {
  const table = new Map();
  for (const [name, content] of Object.entries(files)) {
    table.set(name, content instanceof Blob ? new BlobFile(content) : new MemoryFile(content));
  }
  let memory;
  const wasi = wasiImports(['wavwrap', ...args], table, () => memory);
  const instance = await WebAssembly.instantiate(await compiled, wasi.imports);
  memory = instance.exports.memory;
  let status;
  let exited = false;
  try {
    status = withoutSamples ? instance.exports.wavwrap_without_samples()
      : instance.exports.wavwrap_command();
  } catch (e) {
    if (!(e instanceof Exit)) throw e;
    status = e.code;
    exited = true;
  }
  // What the run recorded, from the module's own typed calls (none after an exit).
  const read = (length) => (length === 0 ? null : JSON.parse(new TextDecoder().decode(
    new Uint8Array(instance.exports.memory.buffer, instance.exports.wavwrap_exchange(), length))));
  const named = exited ? [] : read(instance.exports.wavwrap_named()) ?? [];
  const place = withoutSamples && !exited ? read(instance.exports.wavwrap_place()) : null;
  const written = {};
  const changed = {};
  for (const name of want) {
    const file = table.get(name);
    if (file instanceof MemoryFile) written[name] = file.bytes();
  }
  for (const [name, file] of table) {
    if (file instanceof BlobFile && file.patches.length + (file.length !== file.blob.size) > 0) {
      changed[name] = file.changes();
    }
  }
  return { status, stdout: wasi.output(), stderr: wasi.errors(), named, place, files: written,
           changed };
}

// One instance answers the typed calls: it converts every block of a file.
let converter = null;
async function typed() {
  if (!converter) {
    let memory;
    const wasi = wasiImports(['wavwrap'], new Map(), () => memory);
    const instance = await WebAssembly.instantiate(await compiled, wasi.imports);
    memory = instance.exports.memory;
    converter = instance.exports;
  }
  return converter;
}

// A typed call of the module: its input (text, where it takes one) into the
// window, its JSON answer out of it.
const CALLS = new Set(['wavwrap_formats', 'wavwrap_outputs', 'wavwrap_group', 'wavwrap_recording',
  'wavwrap_quantities']);
async function call({ name, input = null }) {
  if (!CALLS.has(name)) throw new Error(`${name}: no such call`);
  const module = await typed();
  let length = 0;
  if (input !== null) {
    const bytes = new TextEncoder().encode(input);
    if (bytes.length > module.wavwrap_block_room()) throw new Error(`${name}: its input is too long`);
    new Uint8Array(module.memory.buffer).set(bytes, module.wavwrap_exchange());
    length = bytes.length;
  }
  const answer = input === null ? module[name]() : module[name](length);
  if (answer === 0) throw new Error(`${name}: the module gave no answer`);
  return JSON.parse(new TextDecoder().decode(
    new Uint8Array(module.memory.buffer, module.wavwrap_exchange(), answer)));
}

async function convert({ format, bytes }) {
  await typed();
  const name = new TextEncoder().encode(format);
  // The module's room holds whole samples of every format.
  const room = converter.wavwrap_block_room();
  const block = new Uint8Array(bytes);
  for (let at = 0; at < block.length; at += room) {
    const part = block.subarray(at, Math.min(block.length, at + room));
    const memory = new Uint8Array(converter.memory.buffer);
    memory.set(name, converter.wavwrap_exchange());
    memory.set(part, converter.wavwrap_block());
    if (converter.wavwrap_convert(name.length, part.length) !== 0) {
      throw new Error(`${format}: no such format`);
    }
    part.set(new Uint8Array(converter.memory.buffer, converter.wavwrap_block(), part.length));
  }
  return block.buffer;
}

// The rows of a block of whole frames, in as many calls as the module's room
// takes: each call's rows start where the last call's ended.
async function spectrogram({ format, channels, iq, frame, fft, hop, average, bytes }) {
  const module = await typed();
  const name = new TextEncoder().encode(format);
  const bins = module.wavwrap_bins(iq ? 1 : 0, fft);
  const axes = JSON.parse(new TextDecoder().decode(new Uint8Array(module.memory.buffer,
    module.wavwrap_exchange(), module.wavwrap_axes(iq ? 1 : 0, fft, hop, average))));
  const room = module.wavwrap_block_room();
  const input = new Uint8Array(bytes);
  const parts = [];
  let rows = 0;
  for (let at = 0; at < input.length;) {
    const part = input.subarray(at, Math.min(input.length, at + room - (room % frame)));
    const memory = new Uint8Array(module.memory.buffer);
    memory.set(name, module.wavwrap_exchange());
    memory.set(part, module.wavwrap_block());
    const made = module.wavwrap_spectrogram(name.length, part.length, channels, iq ? 1 : 0,
                                            fft, hop, average);
    if (made < 0) throw new Error(`${format}: the module refused the spectrogram's settings`);
    if (made === 0) break;
    parts.push(new Float32Array(module.memory.buffer, module.wavwrap_power(), made * bins).slice());
    rows += made;
    at += made * axes.advance * frame;
  }
  const power = new Float32Array(rows * bins);
  parts.reduce((offset, p) => (power.set(p, offset), offset + p.length), 0);
  return { rows, bins, power, axes };
}

// Each kind of message, what it answers and what it hands over: one table,
// dispatched one way.
const HANDLERS = {
  run: async (request) => ({ reply: await run(request) }),
  whole: async ({ length, channels }) => ({
    reply: { length: (await typed()).wavwrap_whole(length, channels) } }),
  call: async (request) => ({ reply: { value: await call(request) } }),
  spectrogram: async (request) => {
    const result = await spectrogram(request);
    return { reply: result, transfer: [result.power.buffer] };
  },
  convert: async (request) => {
    const bytes = await convert(request);
    return { reply: { bytes }, transfer: [bytes] };
  },
};

self.onmessage = async ({ data }) => {
  try {
    const kind = Object.keys(HANDLERS).find((k) => data[k]);
    if (!kind) throw new Error('a message of no kind the worker answers');
    const { reply, transfer = [] } = await HANDLERS[kind](data[kind]);
    self.postMessage({ id: data.id, ...reply }, transfer);
  } catch (e) {
    self.postMessage({ id: data.id, error: String(e?.stack ?? e) });
  }
};
