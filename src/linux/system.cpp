// What Linux adds to the POSIX family: the kernel's own copy paths
// (copy_file_range, sendfile, splice), unnamed files (O_TMPFILE), and
// renameat2's exchange; /proc names the file behind a descriptor.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>  // renameat2
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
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

// Which of the kernel's copies is fastest, by the output's file system and
// by whether the bytes keep their place within a page, as bench/paths
// measured it (docs/bench/paths.md). copy_file_range on a file system that
// shares blocks shares them where the places match; otherwise it moves the
// bytes through a small pipe of the kernel's own, a few pages a step, where
// our own pipe of 1 MiB moves a megabyte a step: on ext4 a third faster where
// the bytes shift (and a little faster than cp), on XFS and Btrfs faster
// where they cannot be shared; in memory (tmpfs) the two are even. A file
// system not in the table keeps copy_file_range first; every path hands over
// to the next where it is refused, and the plain loop takes what they leave.
enum class FirstPath { copy_file_range, own_pipe };
struct FastestCopy {
  std::uint32_t file_system;  // the magic number; f_type is 32 bits wide on some systems
  FirstPath in_place;  // the bytes keep their place within a page
  FirstPath shifted;   // they move within it: a 44-byte header put in front or taken off
};
constexpr std::array<FastestCopy, 4> k_fastest_copy = {{
    {EXT4_SUPER_MAGIC, FirstPath::own_pipe, FirstPath::own_pipe},
    {XFS_SUPER_MAGIC, FirstPath::copy_file_range, FirstPath::own_pipe},
    {BTRFS_SUPER_MAGIC, FirstPath::copy_file_range, FirstPath::own_pipe},
    {TMPFS_MAGIC, FirstPath::copy_file_range, FirstPath::copy_file_range},
}};
constexpr off_t k_page = 4096;

// The first path from one regular file to another; pipes take the usual order.
FirstPath first_path(int in, int out) {
  const off_t from = ::lseek(in, 0, SEEK_CUR);
  const off_t to = ::lseek(out, 0, SEEK_CUR);
  struct statfs where {};
  if (from < 0 || to < 0 || ::fstatfs(out, &where) != 0) return FirstPath::copy_file_range;
  const bool shifted = (to - from) % k_page != 0;
  for (const FastestCopy& known : k_fastest_copy) {
    if (known.file_system == static_cast<std::uint32_t>(where.f_type))
      return shifted ? known.shifted : known.in_place;
  }
  return FirstPath::copy_file_range;
}

// From a file into a file through a pipe of our own. The input is read at an
// offset of its own and its position moved on only past what reached the
// output, so that wherever a step fails both stand where the next path goes
// on: what was still in the pipe goes with it and is read again.
std::expected<std::uint64_t, CopyError> through_own_pipe(int in, int out, std::uint64_t count,
                                                         CopyWatcher* watcher) {
  const off_t from = ::lseek(in, 0, SEEK_CUR);
  std::array<int, 2> ends{};
  if (from < 0 || ::pipe2(ends.data(), O_CLOEXEC) != 0) return 0;
  widen_pipe(ends[1]);
  std::uint64_t moved = 0;
  bool stuck = false;
  while (moved < count && !stuck) {
    loff_t at = from + static_cast<off_t>(moved);
    const ssize_t got =
        ::splice(in, &at, ends[1], nullptr,
                 static_cast<std::size_t>(std::min<std::uint64_t>(count - moved, k_pipe_size)),
                 SPLICE_F_MOVE);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t left = got; left > 0;) {
      const ssize_t put =
          ::splice(ends[0], nullptr, out, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        stuck = true;
        break;
      }
      left -= put;
      moved += static_cast<std::uint64_t>(put);
      if (watcher != nullptr) watcher->moved(static_cast<std::uint64_t>(put));
    }
  }
  (void)::close(ends[0]);
  (void)::close(ends[1]);
  if (::lseek(in, from + static_cast<off_t>(moved), SEEK_SET) < 0)
    return std::unexpected(CopyError{Side::input, errno});
  return moved;
}

// "/proc/self/fd/N": a link to the file behind `fd`, wherever it is.
std::array<char, 32> descriptor_path(int fd) {
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  return path;
}

}  // namespace

std::expected<std::uint64_t, CopyError> system_copy::copy_in_kernel(NativeFile in,
                                                                    NativeFile out,
                                                                    std::uint64_t count,
                                                                    CopyWatcher* watcher) {
  std::uint64_t moved = 0;
  if (first_path(in, out) == FirstPath::own_pipe) {
    const auto piped = through_own_pipe(in, out, count, watcher);
    if (!piped) return piped;
    moved = *piped;
  }
  widen_pipe(in);
  widen_pipe(out);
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
