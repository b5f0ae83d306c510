// Runs wavwrap.wasm for the page, off its main thread, where the user's files
// can be read in slices as the program asks for them (FileReaderSync).
//
// {id, run: {args, files: {name: Blob | Uint8Array}, want: [names], withoutSamples}}
//   -> {id, status, stdout (bytes), stderr (text), files: {name: Uint8Array},
//       changed: {name: {patches: [{at, bytes}], length}}: what it wrote into the user's files}
// {id, convert: {format, bytes: ArrayBuffer}} -> {id, bytes: ArrayBuffer}, converted in place
// {id, formats: true} -> {id, formats: [{name, description, bytes, iq, stored, wav_form}]}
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
  try {
    status = withoutSamples ? instance.exports.wavwrap_without_samples()
      : (instance.exports._start(), 0);
  } catch (e) {
    if (!(e instanceof Exit)) throw e;
    status = e.code;
  }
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
  return { status, stdout: wasi.output(), stderr: wasi.errors(), files: written, changed };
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

// The table of formats, as the module gives it.
async function formats() {
  const module = await typed();
  const length = module.wavwrap_formats();
  if (length === 0) throw new Error('the table of formats does not fit the exchange');
  const text = new Uint8Array(module.memory.buffer, module.wavwrap_exchange(), length);
  return JSON.parse(new TextDecoder().decode(text));
}

async function convert({ format, bytes }) {
  await typed();
  const name = new TextEncoder().encode(format);
  // Whole samples of every size (1, 2, 3, 4 and 8 bytes) in each piece.
  const room = converter.wavwrap_block_room() - (converter.wavwrap_block_room() % 24);
  const block = new Uint8Array(bytes);
  for (let at = 0; at < block.length; at += room) {
    const part = block.subarray(at, Math.min(block.length, at + room));
    const exchange = converter.wavwrap_exchange();
    const memory = new Uint8Array(converter.memory.buffer);
    memory.set(name, exchange);
    memory.set(part, exchange + 64);
    if (converter.wavwrap_convert(name.length, part.length) !== 0) {
      throw new Error(`${format}: no such format`);
    }
    part.set(new Uint8Array(converter.memory.buffer, exchange + 64, part.length));
  }
  return block.buffer;
}

self.onmessage = async ({ data }) => {
  try {
    if (data.run) {
      self.postMessage({ id: data.id, ...(await run(data.run)) });
    } else if (data.formats) {
      self.postMessage({ id: data.id, formats: await formats() });
    } else if (data.convert) {
      const bytes = await convert(data.convert);
      self.postMessage({ id: data.id, bytes }, [bytes]);
    }
  } catch (e) {
    self.postMessage({ id: data.id, error: String(e?.stack ?? e) });
  }
};
