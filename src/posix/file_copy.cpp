// Files on POSIX systems: descriptors, fstat, read and write.
#include "file_copy.hpp"

#include <fcntl.h>
#include <poll.h>
#ifndef __wasi__  // WASI has neither signals nor threads, nor file system sizes
#include <pthread.h>
#include <signal.h>
#include <sys/statvfs.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "posix/variant.hpp"
#include "wav_header.hpp"

namespace wavwrap {

std::string_view error_text(SystemError error) {
  return std::strerror(error);
}

std::expected<void, SystemError> FileDescriptor::close() noexcept {
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close fails, so it is never retried.
  const int result = ::close(std::exchange(fd_, k_no_file));
  if (result != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::span<char*> command_line(int argc, char** argv) {
#ifdef __wasi__
  // WASI starts every program in "/": the host's working folder comes in PWD.
  if (const char* folder = std::getenv("PWD"); folder != nullptr) (void)::chdir(folder);
#endif
  return {argv, static_cast<std::size_t>(argc)};
}

std::expected<std::span<char*>, std::string_view> expand_wildcards(std::span<char*> names) {
  return names;
}

const std::string_view k_path_separators = "/";

namespace {
// Which of 0, 1 and 2 the caller closed: "-" cannot name those.
std::array<bool, 3> g_standard_closed{};
}  // namespace

// A descriptor the caller closed stays free and the next open() would take
// it: our messages could then land in the output file. Keep 0, 1 and 2 taken.
void prepare_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      g_standard_closed[static_cast<std::size_t>(fd)] = true;
      (void)::open("/dev/null", O_RDWR);
    }
  }
}

std::expected<NativeFile, SystemError> standard_stream(StandardStream which) {
  const int fd = which == StandardStream::input    ? STDIN_FILENO
                 : which == StandardStream::output ? STDOUT_FILENO
                                                   : STDERR_FILENO;
  if (g_standard_closed[static_cast<std::size_t>(fd)]) return std::unexpected(EBADF);
  return fd;
}

#ifdef __wasi__
namespace {
// WASI opens files by name through the host, which cannot reach its own
// standard streams that way: their names are read here.
int standard_stream_named(std::string_view path) {
  constexpr std::array<std::string_view, 3> k_names = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (std::size_t fd = 0; fd < k_names.size(); ++fd) {
    if (path == k_names[fd]) return static_cast<int>(fd);
  }
  return -1;
}
}  // namespace
#endif

bool names_standard_output(const char* path) {
#ifdef __wasi__
  if (standard_stream_named(path) == STDOUT_FILENO) return true;
#endif
  struct stat named {};
  struct stat standard {};
  return ::stat(path, &named) == 0 && ::fstat(STDOUT_FILENO, &standard) == 0 &&
         named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

std::expected<FileDescriptor, SystemError> open_for_reading(const char* path) {
#ifdef __wasi__
  if (const int standard = standard_stream_named(path); standard >= 0)
    return FileDescriptor(standard);
#endif
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  return FileDescriptor(fd);
}

std::expected<FileDescriptor, SystemError> open_for_update(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  return FileDescriptor(fd);
}

std::expected<OpenedOutput, SystemError> open_for_writing(const char* path) {
  // Readable too where it may be, so that a stream's samples can be moved
  // on for an RF64 header without opening the file again by name.
#ifdef __wasi__
  if (const int standard = standard_stream_named(path); standard >= 0)
    return OpenedOutput{FileDescriptor(standard), false};
#endif
  int flags = O_RDWR | O_CLOEXEC | O_NOCTTY;
  constexpr mode_t k_mode = 0666;  // narrowed by the umask, as every tool's output is
  for (;;) {
    int fd = ::open(path, flags | O_CREAT | O_EXCL, k_mode);
    if (fd >= 0) return OpenedOutput{FileDescriptor(fd), true};
    if (errno != EEXIST) return std::unexpected(errno);
    fd = ::open(path, flags);
    if (fd >= 0) return OpenedOutput{FileDescriptor(fd), false};
    if (errno == EACCES && (flags & O_ACCMODE) == O_RDWR) {
      flags = (flags & ~O_ACCMODE) | O_WRONLY;  // write-only to us: so be it
      continue;
    }
    if (errno != ENOENT) return std::unexpected(errno);
    // A dangling symbolic link: let the kernel create its target.
    fd = ::open(path, flags | O_CREAT, k_mode);
    if (fd >= 0) return OpenedOutput{FileDescriptor(fd), true};
    if (errno != ENOENT) return std::unexpected(errno);
    // Removed between the calls: start again.
  }
}

namespace {

FileKind kind_of_mode(mode_t mode) {
  // Tests, not a switch: WASI gives pipes and sockets one type.
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISBLK(mode)) return FileKind::block_device;
  if (S_ISFIFO(mode)) return FileKind::pipe;
  if (S_ISSOCK(mode)) return FileKind::socket;
  if (S_ISCHR(mode)) return FileKind::character_device;
  return FileKind::other;
}

}  // namespace

std::expected<FileInfo, SystemError> describe(NativeFile fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  FileInfo info;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.file_id = static_cast<std::uint64_t>(st.st_ino);
  info.kind = kind_of_mode(st.st_mode);
  info.modified = static_cast<std::int64_t>(st.st_mtime);
  std::uint64_t size = 0;
  if (info.kind == FileKind::regular) {
    size = static_cast<std::uint64_t>(st.st_size);
  } else if (info.kind == FileKind::block_device) {
    const auto device = posix::device_size(fd);
    if (!device) return std::unexpected(device.error());
    size = *device;
  } else {
    if (info.kind == FileKind::character_device && ::isatty(fd)) info.kind = FileKind::terminal;
    return info;
  }
  // Standard input may have been read from already: what is left starts here.
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) return std::unexpected(errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return std::unexpected(errno);
  info.position = static_cast<std::uint64_t>(position);
  info.length = size > info.position ? size - info.position : 0;
  info.appends = (flags & O_APPEND) != 0;
  return info;
}

std::expected<FileKind, SystemError> kind_of(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::unexpected(errno);
  return kind_of_mode(st.st_mode);
}

bool names_nothing(SystemError error) {
  return error == ENOENT;
}

std::expected<void, SystemError> make_folders(const char* path) {
  std::string folder(path);
  // Each leading folder in turn, then the whole: "a/b/c" makes a, a/b, a/b/c.
  for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const bool last = at == std::string::npos;
    if (!last) folder[at] = '\0';
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    if (last) break;
    folder[at] = '/';
  }
  if (const auto kind = kind_of(path); !kind || *kind != FileKind::directory)
    return std::unexpected(kind ? ENOTDIR : kind.error());
  return {};
}

bool is_terminal(NativeFile fd) {
  return ::isatty(fd) == 1;
}

std::expected<void, SystemError> truncate_to(NativeFile fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

namespace {

// Waits until a non-blocking descriptor that answered EAGAIN is ready again.
bool wait_until_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::expected<std::size_t, SystemError> system_copy::read_some(NativeFile fd, std::byte* into,
                                                               std::size_t length) {
  for (;;) {
    const ssize_t n = ::read(fd, into, length);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN && wait_until_ready(fd, POLLIN)) continue;
    return std::unexpected(errno);
  }
}

#ifdef __wasi__
bool system_copy::run_beside(void (*)(void*), void (*)(void*), void*) {
  return false;
}
#else
namespace {

struct Helper {
  void (*work)(void*);
  void* context;
};

extern "C" void* start_helper(void* helper) {
  const auto* h = static_cast<const Helper*>(helper);
  h->work(h->context);
  return nullptr;
}

}  // namespace

bool system_copy::run_beside(void (*helper)(void*), void (*own)(void*), void* context) {
  // Every signal blocked while the thread starts, so that it starts with
  // them blocked: their handlers run on this thread, which holds the output.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  if (::pthread_sigmask(SIG_BLOCK, &all, &before) != 0) return false;
  Helper start{helper, context};
  pthread_t thread{};
  const bool started = ::pthread_create(&thread, nullptr, start_helper, &start) == 0;
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) return false;
  own(context);
  (void)::pthread_join(thread, nullptr);
  return true;
}
#endif

std::optional<std::uint64_t> system_copy::position(NativeFile fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

SystemError system_copy::no_space() {
  return ENOSPC;
}

SystemError system_copy::io_error() {
  return EIO;
}

std::expected<void, SystemError> write_all(NativeFile fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return std::unexpected(ENOSPC);  // a device that takes nothing is full
    } else if (errno == EINTR || (errno == EAGAIN && wait_until_ready(fd, POLLOUT))) {
      continue;
    } else {
      return std::unexpected(errno);
    }
  }
  return {};
}

bool write_text(NativeFile fd, std::string_view text) {
#ifdef __wasi__
  const auto written = write_all(fd, std::as_bytes(std::span(text)));
  return written || written.error() != EPIPE;
#else
  // A reader that went away must not end the run: SIGPIPE is held for the
  // write, and taken back if the write raised it.
  sigset_t pipe_signal{};
  sigset_t before{};
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  (void)::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const auto written = write_all(fd, std::as_bytes(std::span(text)));
  const bool gone = !written && written.error() == EPIPE;
  if (gone && sigismember(&before, SIGPIPE) == 0) {
    const timespec no_wait{};
    (void)::sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return !gone;
#endif
}

std::expected<void, SystemError> write_all_at(NativeFile fd, std::span<const std::byte> bytes,
                                              std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      return std::unexpected(ENOSPC);
    } else if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
  return {};
}

std::expected<std::size_t, SystemError> read_at(NativeFile fd, std::span<std::byte> into,
                                                std::uint64_t offset) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n =
        ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
  return got;
}

std::expected<void, SystemError> seek_to(NativeFile fd, std::uint64_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(errno);
  return {};
}

std::expected<void, SystemError> flush_to_disk(NativeFile fd) {
  if (const int error = posix::flush(fd); error != 0) return std::unexpected(error);
  return {};
}

std::size_t block_alignment(NativeFile fd) {
#ifdef __wasi__
  (void)fd;
  return k_min_alignment;
#else
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return k_min_alignment;
  return alignment_for(static_cast<std::uint64_t>(fs.f_bsize));
#endif
}

std::expected<FileDescriptor, SystemError> reopen_for_reading(NativeFile fd) {
#ifndef __wasi__  // WASI has no second descriptor for a file
  // Opened for reading already: a second descriptor will do.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    return FileDescriptor(copy);
  }
#endif
  return posix::reopen_by_name(fd);
}

}  // namespace wavwrap
