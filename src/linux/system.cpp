// What Linux adds to the POSIX family: the kernel's own copy paths
// (copy_file_range, sendfile, splice), unnamed files (O_TMPFILE), and
// renameat2's exchange; /proc names the file behind a descriptor.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>  // renameat2
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "posix/variant.hpp"

namespace wavwrap {
namespace {

// The most one fast-path call is asked to move; sendfile caps itself near 2 GiB anyway.
constexpr std::uint64_t k_max_chunk = 1u << 30;
// When watched: a tenth of a second of a fast disk per call, and few enough
// calls that they cost nothing measurable.
constexpr std::uint64_t k_watched_chunk = 64u << 20;

constexpr int k_pipe_size = 1 << 20;

using FastTransfer = ssize_t (*)(int in, int out, std::size_t length);

ssize_t by_copy_file_range(int in, int out, std::size_t length) {
  return ::copy_file_range(in, nullptr, out, nullptr, length, 0);
}
ssize_t by_sendfile(int in, int out, std::size_t length) {
  return ::sendfile(out, in, nullptr, length);
}
ssize_t by_splice(int in, int out, std::size_t length) {
  return ::splice(in, nullptr, out, nullptr, length, SPLICE_F_MOVE);
}

// Moves up to `count` bytes with one fast path and returns how many it moved.
// It stops at the first error or zero-length answer and leaves the rest to
// the next path.
std::uint64_t pump(FastTransfer transfer, int in, int out, std::uint64_t count,
                   CopyWatcher* watcher) {
  const std::uint64_t chunk = watcher != nullptr ? k_watched_chunk : k_max_chunk;
  std::uint64_t moved = 0;
  while (moved < count) {
    const ssize_t n = transfer(in, out, static_cast<std::size_t>(std::min(count - moved, chunk)));
    if (n > 0) {
      moved += static_cast<std::uint64_t>(n);
      if (watcher != nullptr) watcher->moved(static_cast<std::uint64_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return moved;
}

// A pipe's default 64 KiB caps every splice at 64 KiB; a wider one lets each
// call move more. Only a hint: on anything but a pipe, or past the
// system's limit for an unprivileged user, the call fails and nothing changes.
void widen_pipe(int fd) {
  (void)::fcntl(fd, F_SETPIPE_SZ, k_pipe_size);
}

// "/proc/self/fd/N": a link to the file behind `fd`, wherever it is.
std::array<char, 32> descriptor_path(int fd) {
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  return path;
}

}  // namespace

std::uint64_t system_copy::copy_in_kernel(NativeFile in, NativeFile out, std::uint64_t count,
                                          CopyWatcher* watcher) {
  widen_pipe(in);
  widen_pipe(out);
  std::uint64_t moved = 0;
  for (FastTransfer transfer : {by_copy_file_range, by_sendfile, by_splice}) {
    moved += pump(transfer, in, out, count - moved, watcher);
  }
  return moved;
}

namespace posix {

std::expected<std::uint64_t, int> device_size(int fd) {
  std::uint64_t size = 0;
  if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return std::unexpected(errno);
  return size;
}

std::expected<FileDescriptor, int> reopen_by_name(int fd) {
  return open_for_reading(descriptor_path(fd).data());
}

bool resolved_path(int fd, const char* given, std::array<char, 4096>& path) {
  // The kernel knows where the file really is, symbolic links resolved.
  const ssize_t n = ::readlink(descriptor_path(fd).data(), path.data(), path.size() - 1);
  if (n > 0) {
    path[static_cast<std::size_t>(n)] = '\0';
    return true;
  }
  return ::realpath(given, path.data()) != nullptr;
}

std::expected<FileDescriptor, int> open_unnamed(int folder) {
  constexpr mode_t k_mode = 0666;  // narrowed by the umask, as every tool's output is
  const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, k_mode);
  if (fd < 0) return std::unexpected(errno);
  return FileDescriptor(fd);
}

int name_unnamed(int fd, int folder, const char* name) {
  return ::linkat(AT_FDCWD, descriptor_path(fd).data(), folder, name, AT_SYMLINK_FOLLOW) == 0
             ? 0
             : errno;
}

std::expected<int, int> swap_in(int folder, const char* temporary, const char* name) {
  if (::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST && ::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0)
    return ::unlinkat(folder, temporary, 0) == 0 ? 0 : errno;
  if (errno != EINVAL) return std::unexpected(errno);
  // A file system without the flags: a plain rename replaces as atomically.
  if (::renameat(folder, temporary, folder, name) != 0) return std::unexpected(errno);
  return 0;
}

int flush(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace posix
}  // namespace wavwrap
