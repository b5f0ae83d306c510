// The POSIX family on any POSIX.1-2008 system, macOS and the BSDs among them,
// and WebAssembly under WASI: no kernel copy paths and no unnamed files; a
// plain rename puts a file in place, as atomically as Linux's exchange.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/process.hpp"
#include "posix/variant.hpp"

namespace wavwrap {

std::expected<std::uint64_t, CopyError> system_copy::copy_in_kernel(NativeFile, NativeFile,
                                                                    std::uint64_t, CopyWatcher*) {
  return 0;
}

namespace posix {

std::expected<std::uint64_t, int> device_size(int fd) {
  // The end is where the size is; the position goes back where it was.
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  const off_t end = position < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
  if (end < 0 || ::lseek(fd, position, SEEK_SET) < 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(end);
}

std::expected<FileDescriptor, int> reopen_by_name(int) {
  return std::unexpected(EBADF);
}

bool resolved_path(int, const char* given, std::array<char, 4096>& path) {
  return resolve_links(given, path);
}

std::expected<FileDescriptor, int> open_unnamed(int) {
  return std::unexpected(EOPNOTSUPP);
}

int name_unnamed(int, int, const char*) {
  return EOPNOTSUPP;
}

std::expected<int, int> swap_in(int folder, const char* temporary, const char* name) {
  if (::renameat(folder, temporary, folder, name) != 0) return std::unexpected(errno);
  return 0;
}

int flush(int fd) {
#ifdef F_FULLFSYNC
  // macOS: fsync leaves the data in the drive's cache; this reaches the disk.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace posix
}  // namespace wavwrap
