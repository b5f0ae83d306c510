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

// `files`: name to MemoryFile or BlobFile; new files land there too.
export function wasiImports(args, files, getMemory) {
  const out = [];
  const err = [];
  const fds = new Map([
    [0, { stream: 'in' }], [1, { stream: out }], [2, { stream: err }], [ROOT_FD, { dir: true }],
  ]);
  let nextFd = ROOT_FD + 1;
  const view = () => new DataView(getMemory().buffer);
  const bytes = () => new Uint8Array(getMemory().buffer);
  const text = (ptr, len) => new TextDecoder().decode(bytes().subarray(ptr, ptr + len));
  const encodedArgs = args.map((a) => new TextEncoder().encode(`${a}\0`));
  const encodedEnv = [new TextEncoder().encode('PWD=/\0')];
  const putStrings = (list, ptrs, buf) => {
    const v = view();
    let at = buf;
    list.forEach((s, i) => {
      v.setUint32(ptrs + 4 * i, at, true);
      bytes().set(s, at);
      at += s.length;
    });
    return ERRNO.SUCCESS;
  };
  const sizes = (list, countPtr, sizePtr) => {
    view().setUint32(countPtr, list.length, true);
    view().setUint32(sizePtr, list.reduce((n, s) => n + s.length, 0), true);
    return ERRNO.SUCCESS;
  };
  const iovecs = (ptr, count) => {
    const v = view();
    const list = [];
    for (let i = 0; i < count; i++) {
      list.push(bytes().subarray(v.getUint32(ptr + 8 * i, true),
                                 v.getUint32(ptr + 8 * i, true) + v.getUint32(ptr + 8 * i + 4, true)));
    }
    return list;
  };
  const fileOf = (fd) => {
    const entry = fds.get(fd);
    if (!entry) throw ERRNO.BADF;
    return entry;
  };
  const guard = (f) => (...a) => {
    try {
      return f(...a);
    } catch (e) {
      if (typeof e === 'number') return e;
      throw e;
    }
  };
  const putFilestat = (ptr, file, type) => {
    const v = view();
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
  };
  const imports = {
    args_get: (argv, buf) => putStrings(encodedArgs, argv, buf),
    args_sizes_get: (count, size) => sizes(encodedArgs, count, size),
    environ_get: (env, buf) => putStrings(encodedEnv, env, buf),
    environ_sizes_get: (count, size) => sizes(encodedEnv, count, size),
    clock_time_get: (id, precision, ptr) => {
      view().setBigUint64(ptr, BigInt(Date.now()) * 1000000n, true);
      return ERRNO.SUCCESS;
    },
    fd_close: guard((fd) => {
      fileOf(fd);
      if (fd > ROOT_FD) fds.delete(fd);
      return ERRNO.SUCCESS;
    }),
    fd_fdstat_get: guard((fd, ptr) => {
      const entry = fileOf(fd);
      const v = view();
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
      const entry = fileOf(fd);
      if (entry.dir) putFilestat(ptr, null, FILETYPE.DIRECTORY);
      else if (entry.stream) putFilestat(ptr, null, FILETYPE.SOCKET_STREAM);
      else putFilestat(ptr, entry.file, FILETYPE.REGULAR_FILE);
      return ERRNO.SUCCESS;
    }),
    fd_filestat_set_size: guard((fd, size) => {
      const entry = fileOf(fd);
      if (!entry.file) return ERRNO.INVAL;
      entry.file.truncate(Number(size));
      return ERRNO.SUCCESS;
    }),
    fd_pread: guard((fd, iovs, count, offset, nread) => {
      const entry = fileOf(fd);
      if (!entry.file) return ERRNO.SPIPE;
      let at = Number(offset);
      let total = 0;
      for (const into of iovecs(iovs, count)) {
        const n = entry.file.read(at, into);
        at += n;
        total += n;
        if (n < into.length) break;
      }
      view().setUint32(nread, total, true);
      return ERRNO.SUCCESS;
    }),
    fd_pwrite: guard((fd, iovs, count, offset, nwritten) => {
      const entry = fileOf(fd);
      if (!entry.file) return ERRNO.SPIPE;
      let at = Number(offset);
      let total = 0;
      for (const from of iovecs(iovs, count)) {
        entry.file.write(at, from.slice());
        at += from.length;
        total += from.length;
      }
      view().setUint32(nwritten, total, true);
      return ERRNO.SUCCESS;
    }),
    fd_read: guard((fd, iovs, count, nread) => {
      const entry = fileOf(fd);
      let total = 0;
      if (entry.file) {
        for (const into of iovecs(iovs, count)) {
          const n = entry.file.read(entry.position, into);
          entry.position += n;
          total += n;
          if (n < into.length) break;
        }
      } else if (entry.dir) {
        return ERRNO.ISDIR;
      }
      view().setUint32(nread, total, true);
      return ERRNO.SUCCESS;
    }),
    fd_write: guard((fd, iovs, count, nwritten) => {
      const entry = fileOf(fd);
      let total = 0;
      for (const from of iovecs(iovs, count)) {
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
      view().setUint32(nwritten, total, true);
      return ERRNO.SUCCESS;
    }),
    fd_seek: guard((fd, offset, whence, result) => {
      const entry = fileOf(fd);
      if (!entry.file) return ERRNO.SPIPE;
      const base = [0, entry.position, entry.file.size][whence];
      const to = base + Number(offset);
      if (base === undefined || to < 0) return ERRNO.INVAL;
      entry.position = to;
      view().setBigUint64(result, BigInt(to), true);
      return ERRNO.SUCCESS;
    }),
    fd_sync: () => ERRNO.SUCCESS,
    fd_prestat_get: (fd, ptr) => {
      if (fd !== ROOT_FD) return ERRNO.BADF;
      view().setUint8(ptr, 0);
      view().setUint32(ptr + 4, 1, true);
      return ERRNO.SUCCESS;
    },
    fd_prestat_dir_name: (fd, ptr, len) => {
      if (fd !== ROOT_FD || len < 1) return ERRNO.BADF;
      bytes()[ptr] = 0x2f; // "/"
      return ERRNO.SUCCESS;
    },
    path_filestat_get: guard((fd, flags, pathPtr, pathLen, ptr) => {
      if (!fileOf(fd).dir) return ERRNO.NOTDIR;
      const name = clean(text(pathPtr, pathLen));
      if (name === '') putFilestat(ptr, null, FILETYPE.DIRECTORY);
      else if (files.has(name)) putFilestat(ptr, files.get(name), FILETYPE.REGULAR_FILE);
      else return ERRNO.NOENT;
      return ERRNO.SUCCESS;
    }),
    path_open: guard((fd, dirflags, pathPtr, pathLen, oflags, base, inheriting, fdflags, fdPtr) => {
      if (!fileOf(fd).dir) return ERRNO.NOTDIR;
      const name = clean(text(pathPtr, pathLen));
      let entry;
      if (name === '') {
        if (oflags & OFLAGS.CREAT) return ERRNO.ISDIR;
        entry = { dir: true };
      } else if (name.includes('/')) {
        return ERRNO.NOENT; // one flat folder
      } else {
        if (oflags & OFLAGS.DIRECTORY) return files.has(name) ? ERRNO.NOTDIR : ERRNO.NOENT;
        if (files.has(name)) {
          if ((oflags & OFLAGS.CREAT) && (oflags & OFLAGS.EXCL)) return ERRNO.EXIST;
        } else {
          if (!(oflags & OFLAGS.CREAT)) return ERRNO.NOENT;
          files.set(name, new MemoryFile());
        }
        const file = files.get(name);
        if (oflags & OFLAGS.TRUNC) file.truncate(0);
        entry = { file, position: 0, append: (fdflags & FDFLAGS_APPEND) !== 0 };
      }
      const opened = nextFd++;
      fds.set(opened, entry);
      view().setUint32(fdPtr, opened, true);
      return ERRNO.SUCCESS;
    }),
    path_create_directory: () => ERRNO.NOTSUP,  // one flat folder
    path_remove_directory: () => ERRNO.NOTSUP,
    path_rename: guard((fd, oldPtr, oldLen, newFd, newPtr, newLen) => {
      const from = clean(text(oldPtr, oldLen));
      const to = clean(text(newPtr, newLen));
      if (!files.has(from)) return ERRNO.NOENT;
      files.set(to, files.get(from));
      files.delete(from);
      return ERRNO.SUCCESS;
    }),
    path_unlink_file: guard((fd, pathPtr, pathLen) => {
      const name = clean(text(pathPtr, pathLen));
      if (!files.delete(name)) return ERRNO.NOENT;
      return ERRNO.SUCCESS;
    }),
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
