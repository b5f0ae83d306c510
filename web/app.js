// The page: files in, cards out. Every answer (the layout guessed, what a WAV
// file holds, the header, the conversion, the repair) comes from wavwrap
// itself through wavwrap-web.js; this file only shows and saves.
import { Spectrogram } from './spectrogram.js';
import { Wavwrap } from './wavwrap-web.js';

const wavwrap = new Wavwrap();
const formats = wavwrap.formats();
const status = document.getElementById('status');
const list = document.getElementById('files');

// For tests and the curious: the same calls the buttons make.
window.wavwrap = wavwrap;
window.wavwrapPage = { ready: formats.then(() => true), saved: [] };

function say(text, error = false, where = status) {
  where.textContent = text;
  where.classList.toggle('error', error);
  if (where !== status) say(text, error);
}

function save(blob, name) {
  window.wavwrapPage.saved.push({ blob, name });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// Where the browser lets the page write a file the user chooses (File System
// Access API), "Save WAV as…" writes it there block by block: a conversion of
// gigabytes is never held whole. The browser puts the file in place when it
// is closed; a failure aborts it, and nothing is left.
const canSaveAs = 'showSaveFilePicker' in window;
async function saveAs(item, name, write) {
  let handle;
  try {
    handle = await window.showSaveFilePicker({
      suggestedName: name, types: [{ description: 'WAV audio', accept: { 'audio/wav': ['.wav'] } }] });
  } catch (e) {
    if (e.name === 'AbortError') return null;  // the user changed their mind
    throw e;
  }
  const into = await handle.createWritable();
  const bar = item.querySelector('.progress');
  bar.hidden = false;
  try {
    return await write(into, (f) => { bar.value = f; });
  } catch (e) {
    await into.abort().catch(() => {});
    throw e;
  }
}

function offerSaveAs(item, name, write) {
  const button = item.querySelector('.save-as');
  if (!canSaveAs) return;
  button.hidden = false;
  button.addEventListener('click', () => busy(item, async (result) => {
    const done = await saveAs(item, name(), write);
    if (done) say(`Saved ${done.name}.${done.note ? ` ${done.note}` : ''}`, false, result);
  }));
}

// "Save WAV" and "Save WAV as…" on a card whose samples are `data`, wrapped
// with `options()` (and as the SigMF recording `meta`, where there is one).
async function offerSaves(item, data, options, meta = null) {
  item.querySelector('.save').addEventListener('click', () => busy(item, async (result) => {
    const bar = item.querySelector('.progress');
    bar.hidden = false;
    const done = await wavwrap.wrap(data, options(), { meta, onProgress: (f) => { bar.value = f; } });
    save(done.blob, done.name);
    say(`Saved ${done.name} (${sizeText(done.blob.size)}).${done.note ? ` ${done.note}` : ''}`, false, result);
  }));
  const wavName = await wavwrap.wavName(data, meta);
  offerSaveAs(item, () => wavName,
              (into, onProgress) => wavwrap.wrap(data, options(), { meta, onProgress, into }));
}

const sizeText = (n) => (n < 1024 ? `${n} bytes` : n < 1 << 20 ? `${(n / 1024).toFixed(1)} KiB`
  : n < 1 << 30 ? `${(n / (1 << 20)).toFixed(1)} MiB` : `${(n / (1 << 30)).toFixed(2)} GiB`);

function card(template, name) {
  const item = document.getElementById(template).content.firstElementChild.cloneNode(true);
  item.querySelector('.name').textContent = name;
  document.getElementById('empty').hidden = true;
  list.append(item);
  return item;
}

// The card's spectrogram: its figure put in the card's slot, and a view
// that draws the samples `source()` describes (null: none to draw).
function spectrogramOf(item) {
  const figure = document.getElementById('spectrum').content.firstElementChild.cloneNode(true);
  item.querySelector('.spectrum-slot').replaceWith(figure);
  const view = new Spectrogram(figure, wavwrap);
  item.spectrogram = view;
  return view;
}

// What the view draws, from a picture as the core gives it ({offset,
// length, format, channels (WAV channels), iq, rate, frequency}) of the
// samples in `blob`; `extra`: what the view takes besides (a rate to read
// from a field, a recording's marks). Null where the picture has no format
// the page knows.
async function sourceOf(blob, picture, extra = {}) {
  const format = picture?.format && (await formats).find((f) => f.name === picture.format);
  if (!format) return null;
  return {
    blob, name: blob.name, offset: picture.offset, length: picture.length ?? blob.size - picture.offset,
    format: format.name, bytes: format.bytes, channels: picture.channels, iq: picture.iq,
    rate: picture.rate ?? 0, centre: picture.frequency ?? 0, ...extra,
  };
}

function showSpectrogram(view, source) {
  if (!source) {
    view.figure.hidden = true;
    return Promise.resolve();
  }
  return view.show(source).catch((e) => {
    view.text.textContent = `No spectrogram: ${e.message}`;
  });
}


// Runs `work` with the card's buttons held, saying how it ended.
async function busy(item, work) {
  const buttons = [...item.querySelectorAll('button')];
  buttons.forEach((b) => { b.disabled = true; });
  const result = item.querySelector('.result');
  try {
    await work(result);
  } catch (e) {
    say(e.message, true, result);
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
}

function drawWave(canvas, buffer) {
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  context.strokeStyle = getComputedStyle(document.body).color;
  const data = buffer.getChannelData(0);
  const step = Math.max(1, Math.floor(data.length / width));
  context.beginPath();
  for (let x = 0; x < width; x++) {
    let lo = 1;
    let hi = -1;
    for (let i = x * step; i < Math.min(data.length, (x + 1) * step); i++) {
      lo = Math.min(lo, data[i]);
      hi = Math.max(hi, data[i]);
    }
    context.moveTo(x + 0.5, ((1 - hi) / 2) * height);
    context.lineTo(x + 0.5, ((1 - lo) / 2) * height);
  }
  context.stroke();
}

let audio = null;
async function listen(item, file, options) {
  const wav = await wavwrap.preview(file, options);
  audio ??= new AudioContext();
  const buffer = await audio.decodeAudioData(await wav.arrayBuffer());
  drawWave(item.querySelector('.wave'), buffer);
  const source = audio.createBufferSource();
  source.buffer = buffer;
  source.connect(audio.destination);
  source.start();
  return buffer.duration;
}

// The formats the core knows, each with what WAV makes of it.
function fillFormats(select, known) {
  for (const { name, description, stored } of known) {
    const option = new Option(`${name}: ${description}`, name);
    option.title = `${description}; ${stored ? 'stored as it is' : 'converted to its WAV form'}`;
    select.append(option);
  }
}

// What the chosen format is, and the fields its layout takes (I/Q pairs
// and a centre frequency, or channels).
function explainFormat(item, format) {
  const kept = format?.stored
    ? 'which WAV stores as it is: the file is not copied, it follows the header'
    : 'which WAV stores otherwise: converted on the way';
  item.querySelector('.format-help').textContent =
    format ? `${format.name}: ${format.description}, ${kept}.` : '';
  const iq = format?.iq;
  item.querySelector('.iq-only').hidden = !iq;
  item.querySelector('.channels').previousSibling.textContent = iq ? 'I/Q pairs ' : 'Channels ';
}

// The picture's source for a raw file read in `format` as the card's
// fields give it (nothing without a format).
function rawSource(file, item, format) {
  if (!format) return null;
  const count = Number(item.querySelector('.channels').value) || 1;
  const rate = item.querySelector('.rate').value;
  return {
    blob: file, name: file.name, offset: 0, length: file.size, format: format.name,
    bytes: format.bytes, channels: format.iq ? 2 * count : count, iq: format.iq, centre: 0,
    typed: format.iq ? { rate, centre: item.querySelector('.frequency').value } : { rate },
  };
}

// The layout and tags a raw file's card gives, as the wrap takes them.
function rawOptions(item) {
  const field = (name) => item.querySelector(`.${name}`).value.trim();
  return {
    format: item.querySelector('.format').value,
    channels: Number(item.querySelector('.channels').value) || 1,
    rate: field('rate'),
    frequency: item.querySelector('.iq-only').hidden ? '' : field('frequency'),
    tags: Object.fromEntries(['title', 'artist', 'comment'].map((key) => [key, field(key)])),
  };
}

// The card of a file that is not raw samples, where the core's guess says
// so: a container, a SigMF archive, a WAV file, or encoded audio.
function cardOtherThanRaw(file, guess) {
  if (guess.picture) return () => containerCard(file, guess);
  if (guess.recordings) return () => archiveCards(file, guess);
  if (guess.wav) return () => wavCard(file);
  if (guess.decoded) return () => otherCard(file, guess);
  return null;
}

// The guess's first candidates as a choice of layouts, the first chosen;
// `pick` takes the one chosen.
function listChoices(item, file, candidates, known, pick) {
  const choices = item.querySelector('.choices');
  candidates.slice(0, 6).forEach((c, i) => {
    const li = document.createElement('li');
    const label = document.createElement('label');
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = `layout-${file.name}-${list.children.length}`;
    radio.checked = i === 0;
    radio.addEventListener('change', () => pick(c));
    label.append(radio, ` ${c.format}, ${c.channels} ${known.find((f) => f.name === c.format)
      ?.iq ? 'pair' : 'channel'}${c.channels === 1 ? '' : 's'} (score ${c.score.toFixed(3)})`);
    li.append(label);
    choices.append(li);
  });
}

async function rawCard(file) {
  const item = card('raw-card', file.name);
  const known = await formats;
  const select = item.querySelector('.format');
  fillFormats(select, known);
  const channels = item.querySelector('.channels');
  const rate = item.querySelector('.rate');
  const frequency = item.querySelector('.frequency');
  const explain = () => explainFormat(item, known.find((f) => f.name === select.value));
  const view = spectrogramOf(item);
  // The picture follows the layout the card shows: each candidate's own.
  // The view takes the source at once, so that a drawing under way is the
  // one the card shows; the rate and frequency as typed, which it reads as
  // the command line does.
  const picture = () =>
    showSpectrogram(view, rawSource(file, item, known.find((f) => f.name === select.value)));
  select.addEventListener('change', () => {
    explain();
    picture();
  });
  for (const field of [channels, rate, frequency]) field.addEventListener('change', picture);
  const options = () => rawOptions(item);
  item.querySelector('.summary').textContent = `${sizeText(file.size)}; reading its layout…`;
  try {
    const guess = await wavwrap.guess(file);
    // What the core says the file is decides the card.
    const other = cardOtherThanRaw(file, guess);
    if (other) {
      item.remove();
      return other();
    }
    // The reason says "not sure" itself where it is not.
    item.querySelector('.summary').textContent = `${sizeText(file.size)}; ${guess.sure ? 'sure: '
      : ''}${guess.reason}${guess.note ? `; ${guess.note}` : ''}`;
    listChoices(item, file, guess.candidates, known, (c) => {
      select.value = c.format;
      channels.value = c.channels;
      explain();
      picture();
    });
    if (guess.candidates.length) {
      select.value = guess.candidates[0].format;
      channels.value = guess.candidates[0].channels;
    }
    if (guess.rate) rate.value = guess.rate;
    if (guess.frequency) frequency.value = guess.frequency;
  } catch (e) {
    item.querySelector('.summary').textContent = `${sizeText(file.size)}; ${e.message}`;
  }
  explain();
  picture();
  item.querySelector('.listen').addEventListener('click', () => busy(item, async (result) => {
    const seconds = await listen(item, file, { ...options(), rate: options().rate || '48000' });
    say(`Playing the first ${seconds.toFixed(1)} s of ${file.name} as ${select.value}.`, false, result);
  }));
  document.getElementById('save-all').hidden = false;
  await offerSaves(item, file, options);
}

// A file that is no samples wavwrap can wrap (encoded audio): what it is,
// and what reads it; nothing offered.
function otherCard(file, guess) {
  const item = card('other-card', file.name);
  item.querySelector('.summary').textContent = `${sizeText(file.size)}; ${guess.reason}`;
}

async function wavCard(file, handle = null) {
  const item = card('wav-card', file.name);
  const facts = item.querySelector('.facts');
  const fact = (term, value) => {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    facts.append(dt, dd);
  };
  const view = spectrogramOf(item);
  try {
    const info = await wavwrap.info(file);
    // The samples as the core pictures them (I/Q where --unwrap reads I/Q).
    showSpectrogram(view, info.data_length ? await sourceOf(file, info.picture) : null);
    fact('Container', info.container ?? '?');
    fact('Layout', `${info.format ?? info.encoding}, ${info.channels} channel${info.channels === 1 ? '' : 's'}, ${info.sample_rate} Hz`);
    fact('Length', `${info.duration_text ?? 'to the end of the stream'}, ${info.frames} frames, ${sizeText(info.data_length ?? 0)} of samples at byte ${info.data_offset}`);
    fact('Chunks', (info.chunks ?? []).map((c) => `${c.id.trim()} (${c.size} bytes)`).join(', '));
    // Each tag once, as --info names it: by the key -m takes, and its ID.
    const keys = Object.entries(info.meta ?? {});
    const tags = Object.entries(info.tags ?? {}).map(([id, v]) => {
      const key = keys.find(([, value]) => value === v)?.[0];
      return `${key ? `${key} (${id})` : id}: ${v}`;
    });
    if (tags.length) fact('Tags', tags.join('; '));
    fact('Problems', (info.problems ?? []).length ? info.problems.join('; ') : 'none');
    for (const note of info.notes ?? []) fact('Note', note);
    // Nothing to mend: no copy offered as a mend.
    item.querySelector('.repair').hidden = info.repair?.changes === false;
  } catch (e) {
    fact('Problem', e.message);
  }
  item.querySelector('.unwrap').addEventListener('click', () => busy(item, async (result) => {
    const done = await wavwrap.unwrap(file);
    done.files.forEach(({ blob, name }) => save(blob, name));
    say(`Saved ${done.files.map((f) => f.name).join(' and ')}.${done.note ? ` ${done.note}` : ''}`, false, result);
  }));
  item.querySelector('.unwrap-sigmf').addEventListener('click', () => busy(item, async (result) => {
    const done = await wavwrap.unwrap(file, { sigmf: true });
    done.files.forEach(({ blob, name }) => save(blob, name));
    say(`Saved ${done.files.map((f) => f.name).join(' and ')}.`, false, result);
  }));
  item.querySelector('.repair').addEventListener('click', () => busy(item, async (result) => {
    const done = await wavwrap.repair(file, { inPlace: handle !== null });
    if (!done.blob) {
      say(done.note || `${file.name} needs no mending.`, false, result);
    } else if (handle && done.changed) {
      await Wavwrap.write(handle, done.changed);
      say(`Mended ${file.name} where it is. ${done.note}`, false, result);
    } else {
      save(done.blob, done.name);
      say(`Saved a mended copy, ${done.name}. ${done.note}`, false, result);
    }
  }));
}

async function sigmfCard(meta, data, title = `${meta.name} with ${data.name}`) {
  const item = card('sigmf-card', title);
  item.querySelector('.summary').textContent = `A SigMF recording: ${sizeText(data.size)} of samples.`;
  const view = spectrogramOf(item);
  const recording = await wavwrap.recording(meta).catch((e) => ({ error: e.message }));
  const source = recording.error ? null : await sourceOf(data, recording.picture, {
    annotations: recording.annotations, captures: recording.captures });
  if (!source) {
    item.querySelector('.summary').textContent += ` No spectrogram: ${recording.error ?? 'no format'}.`;
  } else {
    // A recording without a global frequency is centred where its first capture is.
    if (!source.centre) source.centre = recording.captures[0]?.frequency ?? 0;
    showSpectrogram(view, source);
  }
  await offerSaves(item, data, () => ({}), meta);
}

// A NumPy array or an SDRangel recording: its header gives the layout (and
// an .sdriq's the rate), which the module reads when it wraps it.
async function containerCard(file, guess) {
  const item = card('sigmf-card', file.name);
  item.querySelector('.summary').textContent = `${sizeText(file.size)}; ${guess.reason}.`;
  const rate = item.querySelector('.rate');
  // A header that gives the rate leaves no field for it.
  item.querySelector('.rate-field').hidden = guess.picture.rate != null;
  const options = () => (rate.value.trim() ? { rate: rate.value.trim() } : {});
  const view = spectrogramOf(item);
  const source = await sourceOf(file, guess.picture);
  // The picture of the samples behind the header, at the rate given where it has none.
  const picture = () => showSpectrogram(view, source && {
    ...source, typed: guess.picture.rate == null ? { rate: rate.value } : null });
  rate.addEventListener('change', picture);
  picture();
  await offerSaves(item, file, options);
}

// A SigMF archive: a card for each recording in it, its two files read
// from their place in the archive (slices of it, not copies).
async function archiveCards(file, guess) {
  const whole = (guess.recordings ?? []).filter((r) => r.data);
  if (guess.error || whole.length === 0) {
    const item = card('sigmf-card', file.name);
    item.querySelector('.summary').textContent = `A SigMF archive that cannot be wrapped: ${
      guess.error ?? 'it holds no recording with its .sigmf-data'}.`;
    item.querySelector('.spectrum-slot').remove();
    item.querySelector('.actions').remove();
    return;
  }
  await Promise.all(whole.map((r) => {
    // Each member under its own name in the archive, as the core lists it.
    const part = ({ name, offset, length }) => new File([file.slice(offset, offset + length)],
      name.slice(name.lastIndexOf('/') + 1), { lastModified: file.lastModified });
    return sigmfCard(part(r.meta), part(r.data),
                     whole.length === 1 ? file.name : `${file.name}: ${r.name}`);
  }));
}

async function open(files) {
  say(`Opening ${files.length} file${files.length === 1 ? '' : 's'}…`);
  // The module says which files make SigMF recordings.
  const { recordings } = await wavwrap.group(files);
  const dataOf = new Map(recordings.map(({ meta, data }) => [meta, data]));
  const paired = new Set(recordings.map(({ data }) => data));
  const work = [];
  for (const file of files) {
    if (dataOf.has(file)) work.push(sigmfCard(file, dataOf.get(file)));
    else if (!paired.has(file)) work.push(rawCard(file));
  }
  await Promise.all(work);
  say(`Opened ${files.length} file${files.length === 1 ? '' : 's'}.`);
}
window.wavwrapPage.open = open;

// Every raw file with the layout its card shows, one after another.
document.getElementById('save-all').addEventListener('click', async () => {
  for (const button of list.querySelectorAll('.card .save')) {
    if (button.disabled) continue;
    button.click();
    await new Promise((done) => {
      const card = button.closest('.card');
      const watch = new MutationObserver(() => {
        if (!button.disabled) {
          watch.disconnect();
          done();
        }
      });
      watch.observe(card, { subtree: true, attributes: true, attributeFilter: ['disabled'] });
    });
  }
  say('Saved every raw file that could be wrapped; each card says how it went.');
});

const pick = document.getElementById('pick');
pick.addEventListener('change', () => open([...pick.files]));
const drop = document.getElementById('drop');
drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  open([...e.dataTransfer.files]);
});
// Where the browser lets the page write to a file it opens, a header is mended in place.
if ('showOpenFilePicker' in window) {
  const writable = document.getElementById('pick-writable');
  writable.hidden = false;
  writable.addEventListener('click', async () => {
    const [handle] = await window.showOpenFilePicker({ multiple: false });
    if ((await handle.requestPermission({ mode: 'readwrite' })) !== 'granted') return;
    wavCard(await handle.getFile(), handle);
  });
}
