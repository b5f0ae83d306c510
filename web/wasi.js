// The WASI calls wavwrap.wasm makes, answered in the page's worker from files
// the page holds: the user's own (a File, read in slices as the program asks,
// never whole) and what the run writes (bytes in memory). One flat folder,
// "/", which is also the working folder; standard input is empty, standard
// output and error are collected. Nothing here decides anything about WAV
// files: the program does, as on the command line.

const ERRNO = {
  SUCCESS: 0, ACCES: 2, BADF: 8, EXIST: 20, INVAL: 28, IO: 29, ISDIR: 31, NOENT: 44,
  NOSYS: 52, NOTDIR: 54, NOTSUP: 58, SPIPE: 70,
};
const FILETYPE = { CHARACTER_DEVICE: 2, DIRECTORY: 3, REGULAR_FILE: 4, SOCKET_STREAM: 6 };
const OFLAGS = { CREAT: 1, DIRECTORY: 2, EXCL: 4, TRUNC: 8 };
const FDFLAGS_APPEND = 1;
const ALL_RIGHTS = 0xffffffffffffffffn;
const ROOT_FD = 3;

// Thrown by proc_exit to end the run with its status.
export class Exit {
  constructor(code) { this.code = code; }
}

// A file of the run: the user's (a Blob, read only) or bytes written here.
export class MemoryFile {
  constructor(bytes = new Uint8Array(0), modified = Date.now()) {
    this.data = bytes;
    this.length = bytes.length;
    this.modified = modified;
    this.id = MemoryFile.next++;
  }
  get size() { return this.length; }
  read(at, into) {
    const n = Math.max(0, Math.min(into.length, this.length - at));
    into.set(this.data.subarray(at, at + n));
    return n;
  }
  write(at, bytes) {
    const end = at + bytes.length;
    if (end > this.data.length) {
      const grown = new Uint8Array(Math.max(end, this.data.length * 2, 4096));
      grown.set(this.data.subarray(0, this.length));
      this.data = grown;
    }
    if (at > this.length) this.data.fill(0, this.length, at);
    this.data.set(bytes, at);
    this.length = Math.max(this.length, end);
    this.modified = Date.now();
  }
  truncate(length) {
    if (length > this.length) this.write(this.length, new Uint8Array(length - this.length));
    this.length = length;
  }
  bytes() { return this.data.slice(0, this.length); }
}
MemoryFile.next = 1;

// The user's file: read in slices, never whole. What a run writes into it
// (a repair in place) is kept apart, over it, for the page to apply to the
// file itself or to build a mended copy from, without copying the rest.
export class BlobFile {
  constructor(blob) {
    this.blob = blob;
    this.modified = blob.lastModified ?? Date.now();
    this.id = MemoryFile.next++;
    this.reader = new FileReaderSync();
    this.patches = []; // {at, bytes}, in the order written
    this.length = blob.size;
  }
  get size() { return this.length; }
  read(at, into) {
    const end = Math.min(this.length, at + into.length);
    if (end <= at) return 0;
    const stored = Math.min(end, this.blob.size);
    if (stored > at) into.set(new Uint8Array(this.reader.readAsArrayBuffer(this.blob.slice(at, stored))));
    if (end > stored) into.fill(0, Math.max(0, stored - at), end - at);
    for (const { at: from, bytes } of this.patches) {
      const lo = Math.max(at, from);
      const hi = Math.min(end, from + bytes.length);
      if (lo < hi) into.set(bytes.subarray(lo - from, hi - from), lo - at);
    }
    return end - at;
  }
  write(at, bytes) {
    this.patches.push({ at, bytes });
    this.length = Math.max(this.length, at + bytes.length);
    this.modified = Date.now();
  }
  truncate(length) {
    this.patches = this.patches
      .filter(({ at }) => at < length)
      .map(({ at, bytes }) => ({ at, bytes: bytes.subarray(0, Math.max(0, length - at)) }));
    this.length = length;
  }
  // The file as the run left it: slices of the original between the patches.
  changes() { return { patches: this.patches, length: this.length }; }
}

const clean = (path) => {
  let name = path;
  while (name.startsWith('./')) name = name.slice(2);
  while (name.startsWith('/')) name = name.slice(1);
  return name === '.' ? '' : name;
};

// The program's memory, as the calls read and write it.
class Memory {
  constructor(getMemory) { this.getMemory = getMemory; }
  view() { return new DataView(this.getMemory().buffer); }
  bytes() { return new Uint8Array(this.getMemory().buffer); }
  text(ptr, len) { return new TextDecoder().decode(this.bytes().subarray(ptr, ptr + len)); }
  // NUL-terminated strings end to end from `buf`, each one's address at `ptrs`.
  putStrings(list, ptrs, buf) {
    const v = this.view();
    let at = buf;
    list.forEach((s, i) => {
      v.setUint32(ptrs + 4 * i, at, true);
      this.bytes().set(s, at);
      at += s.length;
    });
    return ERRNO.SUCCESS;
  }
  sizes(list, countPtr, sizePtr) {
    this.view().setUint32(countPtr, list.length, true);
    this.view().setUint32(sizePtr, list.reduce((n, s) => n + s.length, 0), true);
    return ERRNO.SUCCESS;
  }
  // The buffers of `count` iovecs at `ptr`, as views of the memory.
  iovecs(ptr, count) {
    const v = this.view();
    const list = [];
    for (let i = 0; i < count; i++) {
      const at = v.getUint32(ptr + 8 * i, true);
      list.push(this.bytes().subarray(at, at + v.getUint32(ptr + 8 * i + 4, true)));
    }
    return list;
  }
  putFilestat(ptr, file, type) {
    const v = this.view();
    for (let i = 0; i < 64; i += 8) v.setBigUint64(ptr + i, 0n, true);
    v.setBigUint64(ptr, 1n, true);
    v.setBigUint64(ptr + 8, BigInt(file ? file.id : 0), true);
    v.setUint8(ptr + 16, type);
    v.setBigUint64(ptr + 24, 1n, true);
    v.setBigUint64(ptr + 32, BigInt(file ? file.size : 0), true);
    const ns = BigInt(Math.floor(file ? file.modified : Date.now())) * 1000000n;
    v.setBigUint64(ptr + 40, ns, true);
    v.setBigUint64(ptr + 48, ns, true);
    v.setBigUint64(ptr + 56, ns, true);
  }
}

// A call that throws an errno returns it.
const guard = (f) => (...a) => {
  try {
    return f(...a);
  } catch (e) {
    if (typeof e === 'number') return e;
    throw e;
  }
};

// The open descriptors: standard streams, the folder, and the files opened.
class Descriptors {
  constructor(out, err) {
    this.fds = new Map([
      [0, { stream: 'in' }], [1, { stream: out }], [2, { stream: err }], [ROOT_FD, { dir: true }],
    ]);
    this.next = ROOT_FD + 1;
  }
  entry(fd) {
    const entry = this.fds.get(fd);
    if (!entry) throw ERRNO.BADF;
    return entry;
  }
  add(entry) {
    const fd = this.next++;
    this.fds.set(fd, entry);
    return fd;
  }
  close(fd) {
    this.entry(fd);
    if (fd > ROOT_FD) this.fds.delete(fd);
  }
}

// What the descriptors are: their kind, flags, sizes, positions.
function descriptorCalls(mem, fds) {
  return {
    fd_close: guard((fd) => {
      fds.close(fd);
      return ERRNO.SUCCESS;
    }),
    fd_fdstat_get: guard((fd, ptr) => {
      const entry = fds.entry(fd);
      const v = mem.view();
      const type = entry.dir ? FILETYPE.DIRECTORY
        : entry.stream ? FILETYPE.SOCKET_STREAM : FILETYPE.REGULAR_FILE;
      v.setUint8(ptr, type);
      v.setUint16(ptr + 2, entry.append ? FDFLAGS_APPEND : 0, true);
      v.setBigUint64(ptr + 8, ALL_RIGHTS, true);
      v.setBigUint64(ptr + 16, ALL_RIGHTS, true);
      return ERRNO.SUCCESS;
    }),
    fd_fdstat_set_flags: () => ERRNO.SUCCESS,
    fd_filestat_get: guard((fd, ptr) => {
      const entry = fds.entry(fd);
      if (entry.dir) mem.putFilestat(ptr, null, FILETYPE.DIRECTORY);
      else if (entry.stream) mem.putFilestat(ptr, null, FILETYPE.SOCKET_STREAM);
      else mem.putFilestat(ptr, entry.file, FILETYPE.REGULAR_FILE);
      return ERRNO.SUCCESS;
    }),
    fd_filestat_set_size: guard((fd, size) => {
      const entry = fds.entry(fd);
      if (!entry.file) return ERRNO.INVAL;
      entry.file.truncate(Number(size));
      return ERRNO.SUCCESS;
    }),
    fd_seek: guard((fd, offset, whence, result) => {
      const entry = fds.entry(fd);
      if (!entry.file) return ERRNO.SPIPE;
      const base = [0, entry.position, entry.file.size][whence];
      const to = base + Number(offset);
      if (base === undefined || to < 0) return ERRNO.INVAL;
      entry.position = to;
      mem.view().setBigUint64(result, BigInt(to), true);
      return ERRNO.SUCCESS;
    }),
    fd_sync: () => ERRNO.SUCCESS,
    fd_prestat_get: (fd, ptr) => {
      if (fd !== ROOT_FD) return ERRNO.BADF;
      mem.view().setUint8(ptr, 0);
      mem.view().setUint32(ptr + 4, 1, true);
      return ERRNO.SUCCESS;
    },
    fd_prestat_dir_name: (fd, ptr, len) => {
      if (fd !== ROOT_FD || len < 1) return ERRNO.BADF;
      mem.bytes()[ptr] = 0x2f; // "/"
      return ERRNO.SUCCESS;
    },
  };
}

// The bytes read through the descriptors.
function readCalls(mem, fds) {
  return {
    fd_pread: guard((fd, iovs, count, offset, nread) => {
      const entry = fds.entry(fd);
      if (!entry.file) return ERRNO.SPIPE;
      let at = Number(offset);
      let total = 0;
      for (const into of mem.iovecs(iovs, count)) {
        const n = entry.file.read(at, into);
        at += n;
        total += n;
        if (n < into.length) break;
      }
      mem.view().setUint32(nread, total, true);
      return ERRNO.SUCCESS;
    }),
    fd_read: guard((fd, iovs, count, nread) => {
      const entry = fds.entry(fd);
      let total = 0;
      if (entry.file) {
        for (const into of mem.iovecs(iovs, count)) {
          const n = entry.file.read(entry.position, into);
          entry.position += n;
          total += n;
          if (n < into.length) break;
        }
      } else if (entry.dir) {
        return ERRNO.ISDIR;
      }
      mem.view().setUint32(nread, total, true);
      return ERRNO.SUCCESS;
    }),
  };
}

// The bytes written through the descriptors.
function writeCalls(mem, fds) {
  return {
    fd_pwrite: guard((fd, iovs, count, offset, nwritten) => {
      const entry = fds.entry(fd);
      if (!entry.file) return ERRNO.SPIPE;
      let at = Number(offset);
      let total = 0;
      for (const from of mem.iovecs(iovs, count)) {
        entry.file.write(at, from.slice());
        at += from.length;
        total += from.length;
      }
      mem.view().setUint32(nwritten, total, true);
      return ERRNO.SUCCESS;
    }),
    fd_write: guard((fd, iovs, count, nwritten) => {
      const entry = fds.entry(fd);
      let total = 0;
      for (const from of mem.iovecs(iovs, count)) {
        if (entry.file) {
          const at = entry.append ? entry.file.size : entry.position;
          entry.file.write(at, from.slice());
          entry.position = at + from.length;
        } else if (Array.isArray(entry.stream)) {
          entry.stream.push(from.slice());
        } else {
          return ERRNO.BADF;
        }
        total += from.length;
      }
      mem.view().setUint32(nwritten, total, true);
      return ERRNO.SUCCESS;
    }),
  };
}

// The one flat folder: its files by name.
function pathCalls(mem, fds, files) {
  const nameAt = (ptr, len) => clean(mem.text(ptr, len));
  return {
    path_filestat_get: guard((fd, flags, pathPtr, pathLen, ptr) => {
      if (!fds.entry(fd).dir) return ERRNO.NOTDIR;
      const name = nameAt(pathPtr, pathLen);
      if (name === '') mem.putFilestat(ptr, null, FILETYPE.DIRECTORY);
      else if (files.has(name)) mem.putFilestat(ptr, files.get(name), FILETYPE.REGULAR_FILE);
      else return ERRNO.NOENT;
      return ERRNO.SUCCESS;
    }),
    path_open: guard((fd, dirflags, pathPtr, pathLen, oflags, base, inheriting, fdflags, fdPtr) => {
      if (!fds.entry(fd).dir) return ERRNO.NOTDIR;
      const entry = openEntry(files, nameAt(pathPtr, pathLen), oflags, fdflags);
      if (typeof entry === 'number') return entry;
      mem.view().setUint32(fdPtr, fds.add(entry), true);
      return ERRNO.SUCCESS;
    }),
    path_create_directory: () => ERRNO.NOTSUP,  // one flat folder
    path_remove_directory: () => ERRNO.NOTSUP,
    path_rename: guard((fd, oldPtr, oldLen, newFd, newPtr, newLen) => {
      const from = nameAt(oldPtr, oldLen);
      const to = nameAt(newPtr, newLen);
      if (!files.has(from)) return ERRNO.NOENT;
      files.set(to, files.get(from));
      files.delete(from);
      return ERRNO.SUCCESS;
    }),
    path_unlink_file: guard((fd, pathPtr, pathLen) => {
      if (!files.delete(nameAt(pathPtr, pathLen))) return ERRNO.NOENT;
      return ERRNO.SUCCESS;
    }),
  };
}

// What opening `name` in the folder gives: a descriptor's entry, or an errno.
function openEntry(files, name, oflags, fdflags) {
  if (name === '') return (oflags & OFLAGS.CREAT) ? ERRNO.ISDIR : { dir: true };
  if (name.includes('/')) return ERRNO.NOENT; // one flat folder
  if (oflags & OFLAGS.DIRECTORY) return files.has(name) ? ERRNO.NOTDIR : ERRNO.NOENT;
  if (files.has(name)) {
    if ((oflags & OFLAGS.CREAT) && (oflags & OFLAGS.EXCL)) return ERRNO.EXIST;
  } else {
    if (!(oflags & OFLAGS.CREAT)) return ERRNO.NOENT;
    files.set(name, new MemoryFile());
  }
  const file = files.get(name);
  if (oflags & OFLAGS.TRUNC) file.truncate(0);
  return { file, position: 0, append: (fdflags & FDFLAGS_APPEND) !== 0 };
}

// `files`: name to MemoryFile or BlobFile; new files land there too.
export function wasiImports(args, files, getMemory) {
  const out = [];
  const err = [];
  const mem = new Memory(getMemory);
  const fds = new Descriptors(out, err);
  const encodedArgs = args.map((a) => new TextEncoder().encode(`${a}\0`));
  const encodedEnv = [new TextEncoder().encode('PWD=/\0')];
  const imports = {
    args_get: (argv, buf) => mem.putStrings(encodedArgs, argv, buf),
    args_sizes_get: (count, size) => mem.sizes(encodedArgs, count, size),
    environ_get: (env, buf) => mem.putStrings(encodedEnv, env, buf),
    environ_sizes_get: (count, size) => mem.sizes(encodedEnv, count, size),
    clock_time_get: (id, precision, ptr) => {
      mem.view().setBigUint64(ptr, BigInt(Date.now()) * 1000000n, true);
      return ERRNO.SUCCESS;
    },
    ...descriptorCalls(mem, fds),
    ...readCalls(mem, fds),
    ...writeCalls(mem, fds),
    ...pathCalls(mem, fds, files),
    poll_oneoff: () => ERRNO.NOSYS,
    proc_exit: (code) => { throw new Exit(code); },
  };
  return {
    imports: { wasi_snapshot_preview1: imports },
    output: () => concat(out),
    errors: () => new TextDecoder().decode(concat(err)),
  };
}

export function concat(parts) {
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}
