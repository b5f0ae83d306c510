// An LD_PRELOAD library that makes one chosen system call fail, for the
// fault-injection tests. Settings come from the environment:
//
//   WAVWRAP_FAULT=CALL:FAULT:N   the Nth call of CALL gets FAULT. CALL is one of
//       read, write, pread, pwrite, copy_file_range, sendfile, splice, lseek,
//       ftruncate, fstat, close, open_tmpfile (openat with O_TMPFILE), linkat,
//       renameat2, unlinkat, fsync, fallocate, flock, lease (fcntl with
//       F_SETLEASE), pipe2, pthread_create. FAULT is an errno name (EIO, ENOSPC, EINTR, EAGAIN,
//       EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EACCES, EEXIST, EMFILE), "short" (the real call,
//       asked for half the bytes), "zero" (answers 0 and does nothing) or, for
//       fstat, "grow" (another writer appends 100 bytes to the file just
//       before the real call). Up to four such faults, separated by commas.
//   WAVWRAP_FAULT_NOFAST=1       copy_file_range, sendfile and splice always
//       answer ENOSYS, which leaves only the plain read/write loop.
//   WAVWRAP_FAULT_COUNTS=FILE    at exit, writes "CALL COUNT" for every call.
//   WAVWRAP_FAULT_FIRED=FILE     the moment a fault is injected, appends its
//       setting (CALL:FAULT:N) as a line: the proof that it fired.
//   WAVWRAP_FAULT_FSTYPE=HEX     fstatfs reports this file system type (its
//       magic number), so that the copy takes the path it takes there.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Call {
  k_read,
  k_write,
  k_pread,
  k_pwrite,
  k_copy_file_range,
  k_sendfile,
  k_splice,
  k_lseek,
  k_ftruncate,
  k_fstat,
  k_close,
  k_open_tmpfile,
  k_linkat,
  k_renameat2,
  k_unlinkat,
  k_fsync,
  k_fallocate,
  k_flock,
  k_lease,
  k_pipe2,
  k_pthread_create,
  k_calls
};
constexpr const char* k_names[k_calls] = {
    "read",   "write",     "pread",         "pwrite", "copy_file_range", "sendfile",
    "splice", "lseek",     "ftruncate",     "fstat",  "close",           "open_tmpfile",
    "linkat", "renameat2", "unlinkat",      "fsync",  "fallocate",       "flock",
    "lease",  "pipe2",     "pthread_create"};

struct Errno {
  const char* name;
  int value;
};
constexpr Errno k_errnos[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC},         {"EINTR", EINTR},
                              {"EAGAIN", EAGAIN}, {"EXDEV", EXDEV},           {"EINVAL", EINVAL},
                              {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EACCES", EACCES},
                              {"EEXIST", EEXIST}, {"EMFILE", EMFILE}};

enum class Kind { none, error, short_count, zero, grow };
enum class Action { proceed, fail, zero, grow };

struct Fault {
  int call = -1;
  long nth = 0;
  Kind kind = Kind::none;
  int error = 0;
  char setting[80] = {};  // as given, for the record of faults fired
};

constexpr int k_max_faults = 4;

struct Settings {
  Fault faults[k_max_faults];
  int fault_count = 0;
  bool no_fast_paths = false;
  const char* counts_file = nullptr;
  const char* fired_file = nullptr;
  unsigned long fs_type = 0;  // 0: fstatfs as it is
};

Settings g_settings;
// Atomic: a conversion reads on one thread while it writes on another.
std::atomic<long> g_counts[k_calls];

Fault parse_fault(const char* setting) {
  Fault fault;
  char call[32] = {}, kind[32] = {};
  if (std::sscanf(setting, "%31[^:]:%31[^:]:%ld", call, kind, &fault.nth) != 3) {
    std::fprintf(stderr, "shim: bad WAVWRAP_FAULT %s\n", setting);
    std::abort();
  }
  for (int c = 0; c < k_calls; ++c) {
    if (std::strcmp(call, k_names[c]) == 0) fault.call = c;
  }
  if (std::strcmp(kind, "short") == 0) fault.kind = Kind::short_count;
  if (std::strcmp(kind, "zero") == 0) fault.kind = Kind::zero;
  if (std::strcmp(kind, "grow") == 0) fault.kind = Kind::grow;
  for (const Errno& e : k_errnos) {
    if (std::strcmp(kind, e.name) == 0) {
      fault.kind = Kind::error;
      fault.error = e.value;
    }
  }
  if (fault.call < 0 || fault.kind == Kind::none) {
    std::fprintf(stderr, "shim: unknown call or fault in %s\n", setting);
    std::abort();
  }
  std::snprintf(fault.setting, sizeof fault.setting, "%s:%s:%ld", call, kind, fault.nth);
  return fault;
}

__attribute__((constructor)) void read_settings() {
  g_settings.no_fast_paths = std::getenv("WAVWRAP_FAULT_NOFAST") != nullptr;
  g_settings.counts_file = std::getenv("WAVWRAP_FAULT_COUNTS");
  g_settings.fired_file = std::getenv("WAVWRAP_FAULT_FIRED");
  if (const char* type = std::getenv("WAVWRAP_FAULT_FSTYPE"))
    g_settings.fs_type = std::strtoul(type, nullptr, 16);
  const char* setting = std::getenv("WAVWRAP_FAULT");
  while (setting != nullptr && *setting != '\0') {
    if (g_settings.fault_count == k_max_faults) {
      std::fprintf(stderr, "shim: more than %d faults\n", k_max_faults);
      std::abort();
    }
    g_settings.faults[g_settings.fault_count++] = parse_fault(setting);
    setting = std::strchr(setting, ',');
    if (setting != nullptr) ++setting;
  }
}

__attribute__((destructor)) void write_counts() {
  if (g_settings.counts_file == nullptr) return;
  if (FILE* f = std::fopen(g_settings.counts_file, "w")) {
    for (int c = 0; c < k_calls; ++c) std::fprintf(f, "%s %ld\n", k_names[c], g_counts[c].load());
    std::fclose(f);
  }
}

// Appends the fault's setting to the record, with raw system calls: neither
// counted nor failed, and written at once, whatever the process does next.
void record_fired(const Fault& fault) {
  if (g_settings.fired_file == nullptr) return;
  const long fd = ::syscall(SYS_openat, AT_FDCWD, g_settings.fired_file,
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%s\n", fault.setting);
  (void)::syscall(SYS_write, fd, line, static_cast<std::size_t>(length));
  (void)::syscall(SYS_close, fd);
}

Action decide(Call call, std::size_t* length = nullptr) {
  const long n = ++g_counts[call];
  const bool fast = call == k_copy_file_range || call == k_sendfile || call == k_splice;
  if (fast && g_settings.no_fast_paths) {
    errno = ENOSYS;
    return Action::fail;
  }
  for (int i = 0; i < g_settings.fault_count; ++i) {
    const Fault& fault = g_settings.faults[i];
    if (call != fault.call || n != fault.nth) continue;
    // A short count fires only where there is something to shorten.
    if (fault.kind == Kind::short_count && (length == nullptr || *length <= 1)) continue;
    record_fired(fault);
    switch (fault.kind) {
      case Kind::error:
        errno = fault.error;
        return Action::fail;
      case Kind::zero:
        return Action::zero;
      case Kind::grow:
        return Action::grow;
      case Kind::short_count:
        *length /= 2;
        return Action::proceed;
      case Kind::none:
        break;
    }
  }
  return Action::proceed;
}

// Another process appending to the file behind `fd`: raw system calls, so
// that they are neither counted nor failed.
void grow(int fd) {
  struct stat st {};
  if (::syscall(SYS_fstat, fd, &st) != 0) return;
  static const char k_appended[100] = {};
  (void)::syscall(SYS_pwrite64, fd, k_appended, sizeof k_appended, st.st_size);
}

// The descriptor a "grow" fault appends to: the call's first argument.
template <typename... Rest>
void grow_target(int fd, Rest...) {
  grow(fd);
}
template <typename... Rest>
void grow_target(const char*, Rest...) {}
template <typename... Rest>
void grow_target(int*, Rest...) {}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Each wrapper: count, maybe fail, else pass on to libc's own function.
#define WAVWRAP_INTERCEPT(ret, name, call, params, length, args) \
  extern "C" ret name params {                                   \
    switch (decide(call, length)) {                              \
      case Action::fail:                                         \
        return -1;                                               \
      case Action::zero:                                         \
        return 0;                                                \
      case Action::grow:                                         \
        grow_target args;                                        \
        break;                                                   \
      case Action::proceed:                                      \
        break;                                                   \
    }                                                            \
    static const auto next = real<ret(*) params>(#name);         \
    return next args;                                            \
  }

WAVWRAP_INTERCEPT(ssize_t, read, k_read, (int fd, void* b, size_t n), &n, (fd, b, n))
WAVWRAP_INTERCEPT(ssize_t, write, k_write, (int fd, const void* b, size_t n), &n, (fd, b, n))
WAVWRAP_INTERCEPT(ssize_t, pread, k_pread, (int fd, void* b, size_t n, off_t o), &n, (fd, b, n, o))
WAVWRAP_INTERCEPT(ssize_t, pread64, k_pread, (int fd, void* b, size_t n, off_t o), &n,
                  (fd, b, n, o))
WAVWRAP_INTERCEPT(ssize_t, pwrite, k_pwrite, (int fd, const void* b, size_t n, off_t o), &n,
                  (fd, b, n, o))
WAVWRAP_INTERCEPT(ssize_t, pwrite64, k_pwrite, (int fd, const void* b, size_t n, off_t o), &n,
                  (fd, b, n, o))
WAVWRAP_INTERCEPT(ssize_t, copy_file_range, k_copy_file_range,
                  (int i, off_t* io, int o, off_t* oo, size_t n, unsigned f), &n,
                  (i, io, o, oo, n, f))
WAVWRAP_INTERCEPT(ssize_t, sendfile, k_sendfile, (int o, int i, off_t* io, size_t n), &n,
                  (o, i, io, n))
WAVWRAP_INTERCEPT(ssize_t, sendfile64, k_sendfile, (int o, int i, off_t* io, size_t n), &n,
                  (o, i, io, n))
WAVWRAP_INTERCEPT(ssize_t, splice, k_splice,
                  (int i, off_t* io, int o, off_t* oo, size_t n, unsigned f), &n,
                  (i, io, o, oo, n, f))
WAVWRAP_INTERCEPT(off_t, lseek, k_lseek, (int fd, off_t o, int w), nullptr, (fd, o, w))
WAVWRAP_INTERCEPT(off_t, lseek64, k_lseek, (int fd, off_t o, int w), nullptr, (fd, o, w))
WAVWRAP_INTERCEPT(int, ftruncate, k_ftruncate, (int fd, off_t l), nullptr, (fd, l))
WAVWRAP_INTERCEPT(int, ftruncate64, k_ftruncate, (int fd, off_t l), nullptr, (fd, l))
WAVWRAP_INTERCEPT(int, fstat, k_fstat, (int fd, struct stat* s), nullptr, (fd, s))
WAVWRAP_INTERCEPT(int, fstat64, k_fstat, (int fd, struct stat64* s), nullptr, (fd, s))
WAVWRAP_INTERCEPT(int, close, k_close, (int fd), nullptr, (fd))
WAVWRAP_INTERCEPT(int, linkat, k_linkat, (int od, const char* op, int nd, const char* np, int f),
                  nullptr, (od, op, nd, np, f))
WAVWRAP_INTERCEPT(int, renameat2, k_renameat2,
                  (int od, const char* op, int nd, const char* np, unsigned f), nullptr,
                  (od, op, nd, np, f))
WAVWRAP_INTERCEPT(int, unlinkat, k_unlinkat, (int d, const char* p, int f), nullptr, (d, p, f))
WAVWRAP_INTERCEPT(int, fsync, k_fsync, (int fd), nullptr, (fd))
WAVWRAP_INTERCEPT(int, fallocate, k_fallocate, (int fd, int m, off_t o, off_t l), nullptr,
                  (fd, m, o, l))
WAVWRAP_INTERCEPT(int, fallocate64, k_fallocate, (int fd, int m, off_t o, off_t l), nullptr,
                  (fd, m, o, l))
WAVWRAP_INTERCEPT(int, flock, k_flock, (int fd, int op), nullptr, (fd, op))
WAVWRAP_INTERCEPT(int, pipe2, k_pipe2, (int* ends, int flags), nullptr, (ends, flags))

// pthread_create answers with the error rather than through errno.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static const auto next =
      real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (decide(k_pthread_create) == Action::fail) return errno;
  return next(thread, attributes, start, argument);
}

namespace {
template <typename Where>
int report_fs_type(const char* name, int fd, Where* where) {
  static const auto next = real<int (*)(int, Where*)>(name);
  const int result = next(fd, where);
  if (result == 0 && g_settings.fs_type != 0)
    where->f_type = static_cast<decltype(where->f_type)>(g_settings.fs_type);
  return result;
}
}  // namespace

extern "C" int fstatfs(int fd, struct statfs* where) {
  return report_fs_type("fstatfs", fd, where);
}
extern "C" int fstatfs64(int fd, struct statfs64* where) {
  return report_fs_type("fstatfs64", fd, where);
}

// fcntl is variadic; only leases are counted, every other command passes.
namespace {
int forward_fcntl(const char* name, int fd, int command, void* argument) {
  using Fcntl = int (*)(int, int, ...);
  static const auto next = real<Fcntl>(name);
  if (command == F_SETLEASE && decide(k_lease) == Action::fail) return -1;
  return next(fd, command, argument);
}
}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* const argument = va_arg(args, void*);
  va_end(args);
  return forward_fcntl("fcntl", fd, command, argument);
}
extern "C" int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* const argument = va_arg(args, void*);
  va_end(args);
  return forward_fcntl("fcntl64", fd, command, argument);
}

// openat is variadic; only the calls that make an unnamed file are counted.
namespace {
int forward_openat(const char* name, int dir, const char* path, int flags, mode_t mode) {
  using Openat = int (*)(int, const char*, int, ...);
  static const auto next = real<Openat>(name);
  if ((flags & O_TMPFILE) == O_TMPFILE && decide(k_open_tmpfile) == Action::fail) return -1;
  return next(dir, path, flags, mode);
}
}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const auto mode = has_mode ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
  va_end(args);
  return forward_openat("openat", dir, path, flags, mode);
}
extern "C" int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const auto mode = has_mode ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
  va_end(args);
  return forward_openat("openat64", dir, path, flags, mode);
}
