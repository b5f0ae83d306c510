#!/usr/bin/env node
// wavwrap's command line as WebAssembly under Node's WASI: the native build's
// arguments, outputs, messages and exit statuses, from wavwrap.wasm beside it.
//
//   node wavwrap.mjs -f s16le -c 2 take.raw take.wav 48000
//
// Files are reached through the host's root, and the program starts in the
// host's working folder (PWD). Nothing is fetched: the .wasm is read from disk.

// Node announces WASI as experimental on first use; that notice is not ours to print.
const emitWarning = process.emitWarning;
process.emitWarning = (warning, ...rest) => {
  const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
  if (type === 'ExperimentalWarning' && String(warning).includes('WASI')) return;
  emitWarning.call(process, warning, ...rest);
};
const { WASI } = await import('node:wasi');
const { readFile } = await import('node:fs/promises');

const wasm = new URL('wavwrap.wasm', import.meta.url);
const wasi = new WASI({
  version: 'preview1',
  args: ['wavwrap', ...process.argv.slice(2)],
  env: { PWD: process.cwd() },
  preopens: { '/': '/' },
  returnOnExit: true,
});
const module = await WebAssembly.compile(await readFile(wasm));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
