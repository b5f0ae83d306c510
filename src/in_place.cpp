#include "in_place.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "output_file.hpp"

namespace wavwrap {
namespace {

// "RIFF", "RF64" or "BW64", a size, then "WAVE".
bool starts_as_wav(std::span<const std::byte, 12> head) {
  const auto text = [&](std::size_t at) {
    return std::string_view(reinterpret_cast<const char*>(head.data()) + at, 4);
  };
  const std::string_view form = text(0);
  return (form == "RIFF" || form == "RF64" || form == "BW64") && text(8) == "WAVE";
}

int change_range(int fd, int mode, std::size_t length) {
  for (;;) {
    if (::fallocate(fd, mode, 0, static_cast<off_t>(length)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::expected<InPlaceFile, InPlaceError> InPlaceFile::open(const char* path) {
  // Looked at before it is opened: opening a device or a FIFO can block or
  // have effects of its own.
  struct stat named {};
  if (::stat(path, &named) != 0)
    return std::unexpected(InPlaceError{InPlaceProblem::cant_open, errno});
  if (!S_ISREG(named.st_mode)) return std::unexpected(InPlaceError{InPlaceProblem::not_regular});

  InPlaceFile file;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(InPlaceError{InPlaceProblem::cant_open, errno});
  file.fd_ = FileDescriptor(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0)
    return std::unexpected(InPlaceError{InPlaceProblem::cant_read, errno});
  // Replaced by something else in between: refuse that too.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return std::unexpected(InPlaceError{InPlaceProblem::not_regular});
  file.length_ = static_cast<std::uint64_t>(opened.st_size);

  std::array<std::byte, 12> head{};
  const auto got = read_at(fd, head, 0);
  if (!got) return std::unexpected(InPlaceError{InPlaceProblem::cant_read, got.error()});
  if (*got == head.size() && starts_as_wav(head))
    return std::unexpected(InPlaceError{InPlaceProblem::already_wav});

  file.alignment_ = block_alignment(fd);
  return file;
}

std::expected<void, InPlaceError> InPlaceFile::insert(const HeaderBytes& header, bool sync) {
  const int fd = fd_.get();
  OutputFile::hold_signals();
  if (length_ == 0) {
    // Nothing to insert in front of: the header is the whole file.
    if (auto written = write_all_at(fd, header.bytes(), 0); !written) {
      (void)::ftruncate(fd, 0);
      return std::unexpected(InPlaceError{InPlaceProblem::header_failed, written.error()});
    }
  } else {
    if (const int error = change_range(fd, FALLOC_FL_INSERT_RANGE, alignment_); error != 0) {
      const bool unsupported =
          error == EOPNOTSUPP || error == EINVAL || error == ENOSYS || error == ENODEV;
      return std::unexpected(InPlaceError{
          unsupported ? InPlaceProblem::unsupported : InPlaceProblem::insert_failed, error});
    }
    if (auto written = write_all_at(fd, header.bytes(), 0); !written) {
      // The inserted blocks hold nothing yet: taking them out again leaves
      // the file exactly as it was.
      const bool restored = change_range(fd, FALLOC_FL_COLLAPSE_RANGE, alignment_) == 0;
      return std::unexpected(InPlaceError{
          restored ? InPlaceProblem::header_failed : InPlaceProblem::gap_left, written.error()});
    }
  }
  if (sync && ::fsync(fd) != 0)
    return std::unexpected(InPlaceError{InPlaceProblem::flush_failed, errno});
  if (auto closed = fd_.close(); !closed)
    return std::unexpected(InPlaceError{InPlaceProblem::flush_failed, closed.error()});
  return {};
}

}  // namespace wavwrap
