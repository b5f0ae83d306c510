// The page in Debian's Chromium, headless, driven by playwright-core: what it
// saves is byte for byte what the Linux build writes for the same input, for
// every format in 1, 2 and 6 channels; a guessed file; --info, unwrap and
// repair of broken WAV files, a copy and in place; a SigMF recording; a
// candidate heard; "Save WAV as…"; a 5 GiB file wrapped, unwrapped and mended
// without being read; by keyboard alone; and no request leaves for anywhere
// but the page's own server.
//
//   node page_test.mjs BUILD_DIR      (WAVWRAP_REFERENCE: the Linux build)
// Exits 77 (skipped) where Chromium, playwright-core or the reference is missing.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { openPage, root } from './browser.mjs';

const SKIP = 77;
const site = resolve(process.argv[2] ?? join(root, 'build', 'web'));
const reference = process.env.WAVWRAP_REFERENCE ?? join(root, 'build', 'dev', 'wavwrap');
if (!existsSync(reference)) {
  console.log(`skipped: the reference build is missing (${reference})`);
  process.exit(SKIP);
}
const opened = await openPage(site);
if (opened.missing) {
  console.log(`skipped: ${opened.missing}`);
  process.exit(SKIP);
}
const { page, origin, requests } = opened;

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}
const same = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

const work = mkdtempSync(join(tmpdir(), 'wavwrap-page-'));
const native = (args, cwd = work) => {
  try {
    return { status: 0, out: execFileSync(reference, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] }) };
  } catch (e) {
    return { status: e.status, out: e.stdout, err: String(e.stderr) };
  }
};
// The canonical 44-byte WAV file of big-endian 16-bit samples, built here apart from the tool:
// the samples turned little-endian behind a PCM header.
function canonicalWav(bigEndian, channels, rate) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + bigEndian.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(bigEndian.length, 40);
  return Buffer.concat([header, Buffer.from(bigEndian).swap16()]);
}
// Deterministic bytes: a smooth signal would do for the guess; any bytes do for the rest.
function bytes(n, seed = 1) {
  const out = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

page.on('pageerror', (e) => check(false, `no error on the page: ${e.message}`));
const started = Date.now();
await page.goto(`${origin}/index.html`);
await page.evaluate(() => window.wavwrapPage.ready);
console.log(`page ready in ${Date.now() - started} ms`);

// Runs `call` in the page on files given as {name: Buffer}; returns what it gives back,
// with every Blob turned into bytes.
async function inPage(files, call, ...extra) {
  const encoded = Object.fromEntries(Object.entries(files).map(([k, v]) => [k, v.toString('base64')]));
  const result = await page.evaluate(async ([encodedFiles, source, rest]) => {
    const decode = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const made = Object.fromEntries(Object.entries(encodedFiles).map(
      ([name, b64]) => [name, new File([decode(b64)], name, { lastModified: 1700000000000 })]));
    // eslint-disable-next-line no-new-func
    const f = new Function('wavwrap', 'files', 'rest', `return (${source})(wavwrap, files, rest);`);
    const toBase64 = async (blob) => {
      const all = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      for (let i = 0; i < all.length; i += 0x8000) s += String.fromCharCode(...all.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const walk = async (v) => {
      if (v instanceof Blob) return { blob: await toBase64(v) };
      if (Array.isArray(v)) return Promise.all(v.map(walk));
      if (v && typeof v === 'object') {
        return Object.fromEntries(await Promise.all(Object.entries(v).map(async ([k, x]) => [k, await walk(x)])));
      }
      return v;
    };
    try {
      return { value: await walk(await f(window.wavwrap, made, rest)) };
    } catch (e) {
      return { error: e.message, status: e.status };
    }
  }, [encoded, call.toString(), extra]);
  const unwrap = (v) => {
    if (v && typeof v === 'object' && typeof v.blob === 'string' && Object.keys(v).length === 1) {
      return Buffer.from(v.blob, 'base64');
    }
    if (Array.isArray(v)) return v.map(unwrap);
    if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, unwrap(x)]));
    return v;
  };
  return result.error !== undefined ? result : { value: unwrap(result.value) };
}

// Every format in 1, 2 and 6 channels, as the native build wraps the same bytes.
const formats = await page.evaluate(() => window.wavwrap.formats());
check(formats.length >= 30, `the page lists the formats (${formats.length})`);
// The module's table against the native build's --help, name by name; the I/Q formats are
// the complex ones (c, then the real format of I and Q), and each sample's width is its name's.
const listed = String(native(['--help']).out).split('\nFormats')[1].match(/^ {2}\S+/gm)
  .map((line) => line.trim());
check(JSON.stringify(formats.map((f) => f.name)) === JSON.stringify(listed),
      'the module lists the formats --help lists, in its order');
// A sample's bytes from its name: G.711 is one byte, s24_32 four, the rest their bits.
const width = (name) => (/24_32/.test(name) ? 4
  : ({ 8: 1, 16: 2, 24: 3, 32: 4, 64: 8 })[name.match(/\d+/)?.[0] ?? 8]);
const wrongFacts = formats.filter((f) => f.iq !== /^c[usf]\d/.test(f.name) || f.bytes !== width(f.name));
check(wrongFacts.length === 0, `each format's facts (${wrongFacts.map((f) => f.name)})`);
const input = bytes(48 * 6 * 40);
writeFileSync(join(work, 'take.raw'), input);
const mtime = new Date(1700000000000);
execFileSync('touch', ['-d', mtime.toISOString(), join(work, 'take.raw')]);
let mismatches = [];
for (const { name } of formats) {
  for (const channels of [1, 2, 6]) {
    const expected = native(['-f', name, '-c', String(channels), 'take.raw', 'out.wav', '8000']);
    const got = await inPage({ 'take.raw': input },
      (ww, files, [format, ch]) => ww.wrap(files['take.raw'], { format, channels: ch, rate: 8000 }),
      name, channels);
    const expectedBytes = expected.status === 0 ? readFileSync(join(work, 'out.wav')) : null;
    if (expected.status === 0 ? !(got.value && same(got.value.blob, expectedBytes))
        : got.error === undefined) {
      mismatches.push(`${name} ${channels}`);
    }
  }
}
check(mismatches.length === 0, `every format in 1, 2 and 6 channels as the native build writes it${
  mismatches.length ? `: differ: ${mismatches.join(', ')}` : ''}`);

// The outputs' names and the SigMF recordings among files, from the module.
{
  const named = await page.evaluate(async () => ({
    sigmf: await window.wavwrap.outputs('pass.sigmf-meta'),
    hidden: await window.wavwrap.outputs('.hidden'),
    two: await window.wavwrap.outputs('x.tar.gz'),
    group: await window.wavwrap.group(['a.sigmf-meta', 'c.raw', 'a.sigmf-data', 'b.sigmf-data']
      .map((name) => new File([], name))).then(({ recordings, others }) => ({
      recordings: recordings.map(({ meta, data }) => [meta.name, data.name]),
      others: others.map((f) => f.name),
    })),
  }));
  check(named.sigmf.wav === 'pass.wav' && named.sigmf.sigmf_data === 'pass.sigmf-data' &&
        named.hidden.wav === '.hidden.wav' && named.two.raw === 'x.tar.raw' &&
        named.two.mended === 'x.tar-mended.wav', 'the outputs\' names');
  check(JSON.stringify(named.group) === JSON.stringify({
    recordings: [['a.sigmf-meta', 'a.sigmf-data']], others: ['c.raw', 'b.sigmf-data'] }),
  `the SigMF recordings among the files (${JSON.stringify(named.group)})`);
}

// A preview (the start of a file, to hear) of every format in 1 and 3 channels: cut to whole
// frames, so that it wraps; an I/Q pair of cf64 is 16 bytes, which 24 bytes a channel would split.
{
  const failed = [];
  for (const { name } of formats) {
    for (const ch of [1, 3]) {
      const got = await inPage({ 'take.raw': bytes(100000) }, (ww, files, [format, c]) =>
        ww.preview(files['take.raw'], { format, channels: c, rate: 8000 }, 1000), name, ch);
      if (got.error !== undefined || got.value.length <= 44) failed.push(`${name} ${ch}`);
    }
  }
  check(failed.length === 0, `a preview of every format in 1 and 3 channels (${failed})`);
}

// A refusal in the command line's words.
{
  writeFileSync(join(work, 'odd.raw'), bytes(1001));
  const expected = native(['-f', 's24le', '-c', '2', 'odd.raw', 'out.wav', '8000']);
  const got = await inPage({ 'take.raw': bytes(1001) },
    (ww, files) => ww.wrap(files['take.raw'], { format: 's24le', channels: 2, rate: 8000 }));
  check(got.error && expected.status !== 0 && got.status === expected.status &&
        String(expected.out).includes(got.error.split('\n')[0]),
        `a refusal in the command line's words and status (${got.error})`);
}

// A guessed file: the layout, and the wrap with it, as the native build's.
{
  const signal = Buffer.alloc(4 * 20000);
  for (let i = 0; i < 20000; i++) {
    const v = Math.round(16000 * Math.sin(i / 9) * Math.sin(i / 700));
    signal.writeInt16BE(v, 4 * i);
    signal.writeInt16BE(-v >> 1, 4 * i + 2);
  }
  writeFileSync(join(work, 'guessed.raw'), signal);
  // What the bytes are, as written just above: s16be, two channels of a smooth signal.
  const got = await inPage({ 'guessed.raw': signal }, (ww, files) => ww.guess(files['guessed.raw']));
  check(got.value && got.value.format === 's16be' && got.value.channels === 2 && got.value.sure,
        `the guess is the layout the bytes were written in (${got.value?.format}, ${got.value?.channels})`);
  const nativeGuess = JSON.parse(String(native(['--guess', '--json', 'guessed.raw']).out));
  check(JSON.stringify(got.value) === JSON.stringify(nativeGuess), 'the guess as the native build\'s');
  native(['-f', 'auto', 'guessed.raw', 'auto.wav', '8000']);
  const wrapped = await inPage({ 'guessed.raw': signal }, async (ww, files) => {
    const g = await ww.guess(files['guessed.raw']);
    return ww.wrap(files['guessed.raw'], { format: g.format, channels: g.channels, rate: 8000 });
  });
  check(wrapped.value && same(wrapped.value.blob, readFileSync(join(work, 'auto.wav'))),
        'the guessed layout wraps as -f auto does');
  check(wrapped.value && same(wrapped.value.blob, canonicalWav(signal, 2, 8000)),
        'the guessed layout wraps as a canonical 16-bit WAV file of those samples');
}

// WAV files: --info, unwrap and repair of broken files, as the native build.
{
  native(['-f', 's16le', '-c', '2', '-m', 'title=Page', 'take.raw', 'good.wav', '8000']);
  const good = readFileSync(join(work, 'good.wav'));
  const broken = Buffer.from(good);
  broken.writeUInt32LE(0, 4);
  broken.writeUInt32LE(0xffffffff, broken.indexOf('data') + 4);
  const cut = broken.subarray(0, broken.length - 1001);
  for (const [name, data] of [['good.wav', good], ['crashed.wav', broken], ['cut.wav', cut]]) {
    writeFileSync(join(work, name), data);
    const info = native(['--info', '--json', name]);
    const got = await inPage({ [name]: data }, (ww, files, [n]) => ww.info(files[n]), name);
    const expected = JSON.parse(String(info.out));
    check(got.value && JSON.stringify(got.value) === JSON.stringify(expected), `--info of ${name}`);
    const unwrapped = native(['--unwrap', name, 'samples.raw']);
    const gotRaw = await inPage({ [name]: data }, (ww, files, [n]) => ww.unwrap(files[n]), name);
    check(unwrapped.status === 0 ? gotRaw.value && same(gotRaw.value.files[0].blob,
      readFileSync(join(work, 'samples.raw'))) : gotRaw.error !== undefined, `unwrap of ${name}`);
    const toSigmf = native(['--unwrap', name, 'samples.sigmf-meta']);
    const gotSigmf = await inPage({ [name]: data },
      (ww, files, [n]) => ww.unwrap(files[n], { sigmf: true }), name);
    check(toSigmf.status === 0 ? gotSigmf.value && gotSigmf.value.files.length === 2 &&
      same(gotSigmf.value.files[0].blob, readFileSync(join(work, 'samples.sigmf-meta'))) &&
      same(gotSigmf.value.files[1].blob, readFileSync(join(work, 'samples.sigmf-data')))
      : gotSigmf.error !== undefined, `unwrap of ${name} to a SigMF recording`);
    const repaired = native(['--repair', name, '-o', 'mended.wav']);
    const gotMended = await inPage({ [name]: data }, (ww, files, [n]) => ww.repair(files[n]), name);
    const mended = repaired.status === 0 && existsSync(join(work, 'mended.wav'))
      ? readFileSync(join(work, 'mended.wav')) : null;
    const pageMended = gotMended.value?.blob ?? (gotMended.value ? data : null);
    check(mended ? pageMended && same(pageMended, mended) : gotMended.error !== undefined,
          `repair of ${name}: a mended copy`);
    // In place: the patches the run wrote, over the file, as the native build leaves it.
    writeFileSync(join(work, `in-place-${name}`), data);
    const inPlace = native(['--repair', `in-place-${name}`]);
    const gotInPlace = await inPage({ [name]: data },
      (ww, files, [n]) => ww.repair(files[n], { inPlace: true }), name);
    const pagePatched = gotInPlace.value?.blob ?? (gotInPlace.value ? data : null);
    check(inPlace.status === 0 ? pagePatched && same(pagePatched, readFileSync(join(work, `in-place-${name}`)))
      : gotInPlace.error !== undefined, `repair of ${name}: in place`);
    rmSync(join(work, 'mended.wav'), { force: true });
  }
}

// Mending where the file is: the page's own button, on a file the browser lets it write (here
// one of its private files, as no dialog can be answered headless), as the native build does.
{
  const good = readFileSync(join(work, 'good.wav'));
  const crashed = Buffer.from(good);
  crashed.writeUInt32LE(0, 4);
  crashed.writeUInt32LE(0xffffffff, crashed.indexOf('data') + 4);
  writeFileSync(join(work, 'mend-here.wav'), crashed);
  native(['--repair', 'mend-here.wav']);
  await page.evaluate(async (b64) => {
    const handle = await (await navigator.storage.getDirectory())
      .getFileHandle('mend-here.wav', { create: true });
    const writable = await handle.createWritable();
    await writable.write(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
    await writable.close();
    window.showOpenFilePicker = async () => [handle];
  }, crashed.toString('base64'));
  await page.click('#pick-writable');
  await page.waitForSelector('.card .repair');
  await page.click('.card:last-child .repair');
  await page.waitForFunction(() =>
    /Mended|Saved|Can't|rror/.test(document.querySelector('.card:last-child .result').textContent));
  const mended = await inPage({}, async () =>
    (await (await navigator.storage.getDirectory()).getFileHandle('mend-here.wav')).getFile());
  check(mended.value && same(mended.value, readFileSync(join(work, 'mend-here.wav'))),
        `a crashed WAV file mended where it is, as the native build mends it (${
          await page.textContent('.card:last-child .result')})`);
}

// A SigMF recording: its layout, rate and tags, as the native build wraps it.
{
  const meta = Buffer.from(JSON.stringify({
    global: { 'core:datatype': 'ci16_be', 'core:sample_rate': 250000, 'core:description': 'Page',
              'core:version': '1.0.0' },
    captures: [{ 'core:sample_start': 0, 'core:frequency': 433920000 }], annotations: [] }));
  const data = bytes(4 * 3000, 7);
  writeFileSync(join(work, 'rec.sigmf-meta'), meta);
  writeFileSync(join(work, 'rec.sigmf-data'), data);
  execFileSync('touch', ['-d', mtime.toISOString(), join(work, 'rec.sigmf-data')]);
  const expected = native(['rec.sigmf-meta', 'rec.wav']);
  const got = await inPage({ 'rec.sigmf-meta': meta, 'rec.sigmf-data': data },
    (ww, files) => ww.wrap(files['rec.sigmf-data'], {}, { meta: files['rec.sigmf-meta'] }));
  check(expected.status === 0 && got.value && same(got.value.blob, readFileSync(join(work, 'rec.wav'))),
        `a SigMF recording as the native build wraps it${got.error ? `: ${got.error}` : ''}`);
}

// A NumPy array and an SDRangel recording: the layout from their headers, as the native build
// wraps them; their card offers the wrap.
{
  const text = "{'descr': '<i2', 'fortran_order': False, 'shape': (1500, 2), }";
  const padded = text + ' '.repeat((64 - ((10 + text.length + 1) % 64)) % 64) + '\n';
  const npyHeader = Buffer.alloc(10);
  Buffer.from('\x93NUMPY\x01\x00', 'latin1').copy(npyHeader);
  npyHeader.writeUInt16LE(padded.length, 8);
  const npy = Buffer.concat([npyHeader, Buffer.from(padded, 'latin1'), bytes(6000, 11)]);
  const fields = Buffer.alloc(28);
  fields.writeUInt32LE(250000, 0);
  fields.writeBigUInt64LE(433920000n, 4);
  fields.writeBigUInt64LE(1700000000000n, 12);
  fields.writeUInt32LE(16, 20);
  const crc = (b) => {  // zlib's CRC-32, as SDRangel's header carries it
    let c = 0xFFFFFFFF;
    for (const x of b) {
      c ^= x;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xEDB88320 & -(c & 1));
    }
    return (c ^ 0xFFFFFFFF) >>> 0;
  };
  const check28 = Buffer.alloc(4);
  check28.writeUInt32LE(crc(fields));
  const sdriq = Buffer.concat([fields, check28, bytes(4000, 12)]);
  for (const [name, data, options, args] of [['arr.npy', npy, { rate: 8000 }, ['arr.npy', 'arr.wav', '8000']],
                                              ['rec.sdriq', sdriq, {}, ['rec.sdriq', 'rec.wav']]]) {
    writeFileSync(join(work, name), data);
    execFileSync('touch', ['-d', mtime.toISOString(), join(work, name)]);
    const expected = native(args);
    const got = await inPage({ [name]: data }, (ww, files, [n, o]) => ww.wrap(files[n], o), name, options);
    check(expected.status === 0 && got.value && same(got.value.blob, readFileSync(join(work, args[1]))),
          `${name} wrapped with its header's layout as the native build wraps it${got.error ? `: ${got.error}` : ''}`);
  }
  await page.setInputFiles('#pick', [join(work, 'arr.npy'), join(work, 'rec.sdriq')]);
  await page.waitForFunction(() => document.querySelectorAll('.card .rate-field').length >= 2);
  const cards = await page.evaluate(() => [...document.querySelectorAll('.card')].slice(-2).map((c) => ({
    name: c.querySelector('.name').textContent, summary: c.querySelector('.summary').textContent,
    rate: !c.querySelector('.rate-field').hidden, drawn: !c.querySelector('.spectrum')?.hidden })));
  check(cards.some((c) => c.name === 'arr.npy' && /NumPy array/.test(c.summary) && c.rate && c.drawn) &&
        cards.some((c) => c.name === 'rec.sdriq' && /SDRangel recording/.test(c.summary) && !c.rate && c.drawn),
        `the page names a NumPy array and an SDRangel recording (${JSON.stringify(cards)})`);
}

// Encoded audio: a card that says what the file is and what reads it, and offers nothing, as
// the command line refuses to wrap it. WAV files with an auxi chunk over two and over three
// channels: I/Q in the picture exactly where --unwrap reads I/Q.
{
  const encoded = {
    'song.flac': Buffer.concat([Buffer.from('fLaC\0\0\0\x22', 'latin1'), bytes(4000, 21)]),
    'song.ogg': Buffer.concat([Buffer.from('OggS\0\x02', 'latin1'), Buffer.alloc(22),
      Buffer.from('\x01vorbis', 'latin1'), bytes(4000, 22)]),
    'song.mp3': Buffer.concat([Buffer.from('ID3\x04\0\0\0\0\0\0', 'latin1'), bytes(4000, 23)]),
    'song.au': Buffer.concat([Buffer.from('.snd\0\0\0\x18\xff\xff\xff\xff\0\0\0\x03\0\0\x1f\x40\0\0\0\x01',
      'latin1'), bytes(4000, 24)]),
  };
  for (const [name, data] of Object.entries(encoded)) writeFileSync(join(work, name), data);
  const refused = Object.keys(encoded).map((name) => native([name, 'refused.wav', '44100']));
  check(refused.every((r) => r.status === 1) && !existsSync(join(work, 'refused.wav')),
        'the native build refuses encoded audio, nothing written');
  const before = await page.evaluate(() => document.querySelectorAll('.card').length);
  await page.setInputFiles('#pick', Object.keys(encoded).map((name) => join(work, name)));
  await page.waitForFunction((n) => document.querySelectorAll('.card').length >= n + 4, before);
  await page.waitForFunction(() => [...document.querySelectorAll('.card')].slice(-4)
    .every((c) => !/reading its layout/.test(c.querySelector('.summary')?.textContent ?? '')));
  const cards = await page.evaluate(() => [...document.querySelectorAll('.card')].slice(-4).map((c) => ({
    name: c.querySelector('.name').textContent, summary: c.querySelector('.summary')?.textContent ?? '',
    buttons: c.querySelectorAll('button').length })));
  check(cards.length === 4 && cards.every((c) => c.buttons === 0 && /not raw samples; a decoder/.test(c.summary))
        && cards.some((c) => c.name === 'song.flac' && /a FLAC file/.test(c.summary)),
        `encoded audio: a card that names it and offers nothing (${JSON.stringify(cards)})`);

  const wavs = [];
  for (const channels of [2, 3]) {
    const name = `auxi${channels}.wav`;
    writeFileSync(join(work, `auxi${channels}.raw`), bytes(channels * 2 * 2000, 30 + channels));
    const made = native(['-f', 's16le', '-c', `${channels}`, '--frequency', '100M',
      `auxi${channels}.raw`, name, '8000']);
    const unwrapped = native(['--unwrap', name, `auxi${channels}.npy`]);
    const npyIq = readFileSync(join(work, `auxi${channels}.npy`)).subarray(0, 128).includes("('re', '<i2')");
    wavs.push({ name, npyIq, ok: made.status === 0 && unwrapped.status === 0 });
  }
  await page.setInputFiles('#pick', wavs.map((w) => join(work, w.name)));
  await page.waitForFunction((names) => names.every((n) => [...document.querySelectorAll('.card')]
    .some((c) => c.querySelector('.name').textContent === n && c.spectrogram?.source)), wavs.map((w) => w.name));
  const pictured = await page.evaluate((names) => names.map((n) => [...document.querySelectorAll('.card')]
    .find((c) => c.querySelector('.name').textContent === n).spectrogram.source.iq), wavs.map((w) => w.name));
  check(wavs.every((w, i) => w.ok && pictured[i] === w.npyIq) && wavs[0].npyIq && !wavs[1].npyIq,
        `an auxi chunk over 2 channels is I/Q to the page and to --unwrap, over 3 neither (${JSON.stringify(pictured)})`);
}

// SigMF archives: one the native build wrote, and one of two recordings made by tar: a card for
// each recording, each saved as the native build wraps it from the archive.
{
  native(['--unwrap', 'rec.wav', 'pass.sigmf']);
  execFileSync('tar', ['-cf', 'two.sigmf', 'rec.sigmf-meta', 'rec.sigmf-data', 'arr.npy'], { cwd: work });
  const rename = native(['--unwrap', 'arr.wav', 'second.sigmf-meta']);
  execFileSync('tar', ['-rf', 'two.sigmf', 'second.sigmf-meta', 'second.sigmf-data'], { cwd: work });
  for (const name of ['pass.sigmf', 'two.sigmf']) execFileSync('touch', ['-d', mtime.toISOString(), join(work, name)]);
  const wrapped = [native(['pass.sigmf', 'pass.wav']), native(['-t', 'two', 'two.sigmf'])];
  await page.reload();
  await page.evaluate(() => window.wavwrapPage.ready);
  await page.setInputFiles('#pick', [join(work, 'pass.sigmf'), join(work, 'two.sigmf')]);
  await page.waitForFunction(() => document.querySelectorAll('.card .save').length >= 3);
  const titles = await page.evaluate(() => [...document.querySelectorAll('.card .name')].map((n) => n.textContent));
  check(JSON.stringify(titles.sort()) === JSON.stringify(['pass.sigmf', 'two.sigmf: rec', 'two.sigmf: second']),
        `a card for each recording of the archives (${titles})`);
  for (const button of await page.$$('.card .save')) await button.click();
  await page.waitForFunction(() => window.wavwrapPage.saved.length >= 3);
  const saved = await page.evaluate(async () => Promise.all(window.wavwrapPage.saved.map(
    async ({ name, blob }) => ({ name, bytes: [...new Uint8Array(await blob.arrayBuffer())] }))));
  const expected = { 'pass.wav': 'pass.wav', 'rec.wav': 'two/rec.wav', 'second.wav': 'two/second.wav' };
  check(rename.status === 0 && wrapped.every((w) => w.status === 0) && saved.length === 3 &&
        saved.every((s) => same(Buffer.from(s.bytes), readFileSync(join(work, expected[s.name])))),
        `each recording of an archive saved as the native build wraps it (${saved.map((s) => s.name)})`);
}

// By keyboard alone: choose a file, give the rate, save.
{
  const signal = readFileSync(join(work, 'guessed.raw'));
  writeFileSync(join(work, 'keys.raw'), signal);
  await page.reload();
  await page.evaluate(() => window.wavwrapPage.ready);
  // Tab on to a field, as a user without a mouse does.
  const tabTo = async (selector) => {
    for (let i = 0; i < 12; i++) {
      if (await page.evaluate((sel) => document.activeElement?.matches(sel), selector)) return true;
      await page.keyboard.press('Tab');
    }
    return false;
  };
  // Focus comes to the page with the first Tab; the picker is the first field it reaches.
  check(await tabTo('#pick'), `the file picker is reached by Tab (${
    await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 60))})`);
  // Enter opens the chooser; a busy machine has been seen to drop the first key after a
  // reload, so a chooser that does not come is asked for again (each try said).
  let chooser = null;
  for (let tries = 1; !chooser && tries <= 3; tries++) {
    const opened = page.waitForEvent('filechooser', { timeout: 15000 }).catch(() => null);
    await page.keyboard.press('Enter');
    chooser = await opened;
    if (!chooser) {
      console.log(`no file chooser after Enter (try ${tries}), focus on ${
        await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 60))}`);
      await tabTo('#pick');
    }
  }
  check(chooser !== null, 'Enter on the file picker opens the file chooser');
  await chooser.setFiles(join(work, 'keys.raw'));
  await page.waitForSelector('.card .choices li');
  check(await tabTo('.card .rate'), 'the rate field is reached by Tab');
  await page.keyboard.type('8000');
  check(await tabTo('.card .save'), 'the save button is reached by Tab');
  const download = page.waitForEvent('download');
  await page.keyboard.press('Enter');
  const saved = await download;
  const path = join(work, 'keys-saved.wav');
  await saved.saveAs(path);
  native(['-f', 'auto', 'keys.raw', 'keys.wav', '8000']);
  check(saved.suggestedFilename() === 'keys.wav' && same(readFileSync(path), readFileSync(join(work, 'keys.wav'))),
        'by keyboard alone: the file chosen, the rate typed, the WAV file saved');
  const said = await page.textContent('#status');
  check(said.startsWith('Saved keys.wav'), `the live region says what was done (${said})`);
}

// Many files at once: each card's layout, every file saved.
{
  const signal = readFileSync(join(work, 'guessed.raw'));
  writeFileSync(join(work, 'first.raw'), signal);
  writeFileSync(join(work, 'second.raw'), signal);
  await page.reload();
  await page.evaluate(() => window.wavwrapPage.ready);
  await page.setInputFiles('#pick', [join(work, 'first.raw'), join(work, 'second.raw')]);
  await page.waitForFunction(() => document.querySelectorAll('.card .choices li').length >= 2);
  for (const rate of await page.$$('.card .rate')) await rate.fill('8000');
  const names = [];
  page.on('download', (d) => names.push(d.suggestedFilename()));
  await page.click('#save-all');
  await page.waitForFunction(() => window.wavwrapPage.saved.length >= 2);
  const saved = await page.evaluate(async () => Promise.all(window.wavwrapPage.saved.map(
    async ({ name, blob }) => ({ name, bytes: [...new Uint8Array(await blob.arrayBuffer())] }))));
  saved.sort((a, b) => a.name.localeCompare(b.name));
  check(JSON.stringify(saved.map((s) => s.name)) === JSON.stringify(['first.wav', 'second.wav']) &&
        saved.every((s) => same(Buffer.from(s.bytes), canonicalWav(signal, 2, 8000))),
        `every raw file saved at once, each the WAV file of its samples (${saved.map((s) => s.name)})`);
  // A candidate heard and seen: Web Audio decodes the page's WAV file, the wave is drawn.
  await page.click('.card .listen');
  await page.waitForFunction(() => /Playing|Can't|rror/.test(document.querySelector('.card .result').textContent));
  const heard = await page.evaluate(() => {
    const canvas = document.querySelector('.card .wave');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return { said: document.querySelector('.card .result').textContent,
             drawn: pixels.some((v, i) => i % 4 === 3 && v !== 0) };
  });
  check(heard.said.startsWith('Playing the first') && heard.drawn,
        `a candidate played and its wave drawn (${heard.said})`);
  // "Save WAV as…": the file the user chooses (here one of the page's own private files,
  // as no dialog can be answered headless) written block by block, as the native build's.
  await page.evaluate(() => {
    window.showSaveFilePicker = async ({ suggestedName }) =>
      (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
  });
  await page.click('.card .save-as');
  await page.waitForFunction(() => /Saved|Can't|rror/.test(document.querySelector('.card .result').textContent));
  const chosen = await inPage({}, async () =>
    (await (await navigator.storage.getDirectory()).getFileHandle('first.wav')).getFile());
  native(['-f', 'auto', 'first.raw', 'first-native.wav', '8000']);
  check(chosen.value && same(chosen.value, readFileSync(join(work, 'first-native.wav'))),
        `"Save WAV as…" writes the chosen file as the native build does (${
          await page.textContent('.card .result')})`);
}

// 5 GiB wrapped without being read: the time, and the memory it took.
{
  const big = join(work, 'big.raw');
  writeFileSync(big, '');
  truncateSync(big, 5 * 2 ** 30);
  await page.setInputFiles('#pick', []);
  const handle = await page.$('#pick');
  await handle.setInputFiles(big);
  const result = await page.evaluate(async () => {
    const file = document.getElementById('pick').files[0];
    const before = performance.memory?.usedJSHeapSize ?? 0;
    const start = performance.now();
    const done = await window.wavwrap.wrap(file, { format: 's16le', channels: 2, rate: 48000 });
    const ms = performance.now() - start;
    const head = new Uint8Array(await done.blob.slice(0, 4).arrayBuffer());
    return { ms, size: done.blob.size, head: String.fromCharCode(...head),
             heap: (performance.memory?.usedJSHeapSize ?? 0) - before };
  });
  console.log(`5 GiB wrapped in ${result.ms.toFixed(0)} ms; JS heap grew by ${(result.heap / 2 ** 20).toFixed(1)} MiB`);
  // The time and the memory are measured (bench/web), not asserted; the header and length are.
  check(result.head === 'RF64' && result.size > 5 * 2 ** 30,
        `a 5 GiB capture wrapped as RF64 (${result.size} bytes)`);
  // Its samples back, and a mended copy of it as a crashed recorder leaves it (the ds64
  // chunk's sizes never written): neither fits in the module's 4 GiB of memory, so both
  // must take the user's bytes as they are.
  const back = await page.evaluate(async () => {
    const file = document.getElementById('pick').files[0];
    const { blob } = await window.wavwrap.wrap(file, { format: 's16le', channels: 2, rate: 48000 });
    const wav = new File([blob], 'big.wav');
    const unwrapped = await window.wavwrap.unwrap(wav);
    const header = new Uint8Array(await blob.slice(0, 4096).arrayBuffer());
    const view = new DataView(header.buffer);
    view.setBigUint64(20, 0n, true);  // RIFF size
    view.setBigUint64(28, 0n, true);  // data size
    const crashed = new File([header, blob.slice(4096)], 'crashed.wav');
    const mended = await window.wavwrap.repair(crashed);
    const info = await window.wavwrap.info(new File([mended.blob], 'mended.wav'));
    return { raw: unwrapped.files[0].blob.size, source: file.size, mended: mended.blob.size,
             wrapped: blob.size, info };
  });
  check(back.raw === back.source, `the 5 GiB capture unwrapped without a copy (${back.raw} bytes)`);
  check(back.mended === back.wrapped && back.info.data_length === back.source &&
        (back.info.problems ?? []).length === 0,
        `a crashed 5 GiB recording mended as a copy (${back.mended} bytes, ${JSON.stringify(back.info.problems)})`);
}

const foreign = requests.filter((url) => !url.startsWith(`${origin}/`) && !url.startsWith('blob:') &&
                                         !url.startsWith('data:'));
check(foreign.length === 0, `no request leaves the page's server (${requests.length} made${
  foreign.length ? `; foreign: ${foreign.join(', ')}` : ''})`);

await opened.close();
rmSync(work, { recursive: true, force: true });
console.log(failures ? `${failures} failed` : 'all passed');
process.exit(failures ? 1 : 0);
