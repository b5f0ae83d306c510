// Files on POSIX systems: descriptors, fstat, read and write.
#include "file_copy.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "format/wav_header.hpp"
#include "posix/process.hpp"
#include "posix/variant.hpp"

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

bool names_standard_output(const char* path) {
  if (posix::standard_stream_named(path) == STDOUT_FILENO) return true;
  struct stat named {};
  struct stat standard {};
  return ::stat(path, &named) == 0 && ::fstat(STDOUT_FILENO, &standard) == 0 &&
         named.st_dev == standard.st_dev && named.st_ino == standard.st_ino;
}

std::expected<FileDescriptor, SystemError> open_for_reading(const char* path) {
  if (const int standard = posix::standard_stream_named(path); standard >= 0)
    return FileDescriptor(standard);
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
  if (const int standard = posix::standard_stream_named(path); standard >= 0)
    return OpenedOutput{FileDescriptor(standard), false};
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
  const auto block = posix::file_system_block(fd);
  return block ? alignment_for(*block) : k_min_alignment;
}

std::expected<FileDescriptor, SystemError> reopen_for_reading(NativeFile fd) {
  // Opened for reading already: a second descriptor will do.
  if (auto copy = posix::duplicate_readable(fd)) return std::move(*copy);
  return posix::reopen_by_name(fd);
}

}  // namespace wavwrap
