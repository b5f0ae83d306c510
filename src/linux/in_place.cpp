#include "in_place.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>

#include "format/file_types.hpp"
#include "output_file.hpp"

namespace wavwrap {
namespace {

int change_range(int fd, int mode, std::uint64_t length) {
  for (;;) {
    if (::fallocate(fd, mode, 0, static_cast<off_t>(length)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int lock_exclusively(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// A write lease: granted only while no other process has the file open, and
// from then on anyone who opens it waits until it is given back. Another run
// that has just opened the file to find it locked lets go within
// milliseconds, so a refusal is retried for a moment; a recorder does not
// let go. 0, EAGAIN where others have it open, or why no lease can be had.
int take_lease(int fd) {
  // Whoever opens the file sends us SIGIO, whose default would end the run
  // half-way; they wait for the lease, or are told the file is busy.
  (void)::signal(SIGIO, SIG_IGN);
  constexpr int k_attempts = 25;
  constexpr timespec k_pause{.tv_sec = 0, .tv_nsec = 20'000'000};
  for (int attempt = 1;; ++attempt) {
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN || attempt == k_attempts) return error;
    (void)::nanosleep(&k_pause, nullptr);
  }
}

std::unexpected<InPlaceError> failure(InPlaceProblem problem, int error = 0) {
  return std::unexpected(InPlaceError{problem, error});
}

bool cannot_change_ranges(int error) {
  return error == EOPNOTSUPP || error == EINVAL || error == ENOSYS || error == ENODEV;
}

}  // namespace

std::expected<InPlaceFile, InPlaceError> InPlaceFile::open(const char* path, InPlaceUse use) {
  // Looked at before it is opened: opening a device or a FIFO can block or
  // have effects of its own.
  struct stat named {};
  if (::stat(path, &named) != 0) return failure(InPlaceProblem::cant_open, errno);
  if (!S_ISREG(named.st_mode)) return failure(InPlaceProblem::not_regular);

  InPlaceFile file;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Another run holds a lease on it: it is putting a header in.
  if (fd < 0 && errno == EWOULDBLOCK) return failure(InPlaceProblem::busy);
  if (fd < 0) return failure(InPlaceProblem::cant_open, errno);
  file.fd_ = FileDescriptor(fd);

  // Everything below is looked at under the lock: a run that waited for
  // another may find a WAV file now.
  if (const int error = lock_exclusively(fd); error != 0) {
    return error == EWOULDBLOCK ? failure(InPlaceProblem::busy)
                                : failure(InPlaceProblem::cant_lock, error);
  }
  // Without a lease (not the owner, leases off here) the length is checked
  // after the insert instead.
  const int lease = take_lease(fd);
  if (lease == EAGAIN) return failure(InPlaceProblem::open_elsewhere);
  file.leased_ = lease == 0;

  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return failure(InPlaceProblem::cant_read, errno);
  // Replaced by something else in between: refuse that too.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return failure(InPlaceProblem::not_regular);
  file.length_ = static_cast<std::uint64_t>(opened.st_size);

  std::array<std::byte, k_file_type_probe> head{};
  const auto got = read_at(fd, head, 0);
  if (!got) return failure(InPlaceProblem::cant_read, got.error());
  const bool wav = *got >= 12 && starts_as_wav(std::span(head).first<12>());
  if (use == InPlaceUse::raw_samples && wav) return failure(InPlaceProblem::already_wav);
  if (use == InPlaceUse::raw_samples && says_its_layout(std::span(head).first(*got)))
    return failure(InPlaceProblem::own_header);
  if (use == InPlaceUse::wav_file && !wav) return failure(InPlaceProblem::not_wav);

  file.alignment_ = block_alignment(fd);
  return file;
}

// Leaves the file as it was before insert(): the inserted blocks hold
// nothing of its own, so taking them out again is exact.
bool InPlaceFile::take_out_header() {
  if (length_ == 0) return ::ftruncate(fd_.get(), 0) == 0;
  if (patched_ != 0 &&
      !write_all_at(fd_.get(), std::span(patched_old_).first(patched_), patched_at_))
    return false;
  patched_ = 0;
  return change_range(fd_.get(), FALLOC_FL_COLLAPSE_RANGE, inserted_) == 0;
}

std::expected<void, InPlaceError> InPlaceFile::insert(const HeaderBytes& header, bool sync) {
  const int fd = fd_.get();
  inserted_ = header.bytes().size();
  OutputFile::hold_signals();
  if (length_ == 0) {
    // Nothing to insert in front of: the header is the whole file.
    if (auto written = write_all_at(fd, header.bytes(), 0); !written) {
      (void)take_out_header();
      return failure(InPlaceProblem::header_failed, written.error());
    }
  } else {
    if (const int error = change_range(fd, FALLOC_FL_INSERT_RANGE, inserted_); error != 0) {
      return failure(
          cannot_change_ranges(error) ? InPlaceProblem::unsupported : InPlaceProblem::insert_failed,
          error);
    }
    if (auto written = write_all_at(fd, header.bytes(), 0); !written) {
      return failure(take_out_header() ? InPlaceProblem::header_failed : InPlaceProblem::gap_left,
                     written.error());
    }
  }

  return check_and_finish(length_ == 0 ? inserted_ : inserted_ + length_, sync);
}

std::expected<void, InPlaceError> InPlaceFile::insert_in_front(std::span<const std::byte> front,
                                                               std::uint64_t patch_at,
                                                               std::span<const std::byte> patch,
                                                               bool sync) {
  const int fd = fd_.get();
  inserted_ = front.size();
  OutputFile::hold_signals();
  if (const int error = change_range(fd, FALLOC_FL_INSERT_RANGE, inserted_); error != 0) {
    return failure(
        cannot_change_ranges(error) ? InPlaceProblem::unsupported : InPlaceProblem::insert_failed,
        error);
  }
  // The inserted block first, which holds nothing of the file's own; then
  // the field further on, whose old bytes are kept to put back should its
  // write go part-way.
  const std::span<std::byte> kept =
      std::span(patched_old_).first(std::min(patch.size(), patched_old_.size()));
  auto written = write_all_at(fd, front, 0);
  if (written) {
    const auto got = read_at(fd, kept, patch_at);
    if (!got) {
      written = std::unexpected(got.error());
    } else if (patch.size() > patched_old_.size() || *got != kept.size()) {
      written = std::unexpected(EINVAL);
    } else {
      patched_at_ = patch_at;
      patched_ = kept.size();
      written = write_all_at(fd, patch, patch_at);
    }
  }
  if (!written) {
    return failure(take_out_header() ? InPlaceProblem::header_failed : InPlaceProblem::gap_left,
                   written.error());
  }
  return check_and_finish(inserted_ + length_, sync);
}

std::expected<void, InPlaceError> InPlaceFile::take_out(std::uint64_t header, std::uint64_t keep,
                                                        bool sync) {
  const int fd = fd_.get();
  OutputFile::hold_signals();
  if (header != 0) {
    if (const int error = change_range(fd, FALLOC_FL_COLLAPSE_RANGE, header); error != 0) {
      return failure(
          cannot_change_ranges(error) ? InPlaceProblem::unsupported : InPlaceProblem::insert_failed,
          error);
    }
  }
  if (keep != length_ - header) {
    for (;;) {
      if (::ftruncate(fd, static_cast<off_t>(keep)) == 0) break;
      if (errno != EINTR) return failure(InPlaceProblem::cut_failed, errno);
    }
  }
  inserted_ = 0;
  length_ = keep;
  return check_and_finish(keep, sync);
}

// The header describes the file only if no one else wrote to it meanwhile.
// Under a lease no one could; without one, a file that changed is put back
// where that can be done.
std::expected<void, InPlaceError> InPlaceFile::check_and_finish(std::uint64_t expected, bool sync) {
  const int fd = fd_.get();
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    const int error = errno;
    return failure(
        take_out_header() ? InPlaceProblem::check_failed : InPlaceProblem::check_failed_kept,
        error);
  }
  if (static_cast<std::uint64_t>(now.st_size) != expected) {
    // An empty file that grew holds someone else's bytes now: it stays as it is.
    const bool restored = length_ != 0 && inserted_ != 0 && take_out_header();
    return failure(restored ? InPlaceProblem::changed : InPlaceProblem::changed_gap);
  }

  if (sync && ::fsync(fd) != 0) return failure(InPlaceProblem::flush_failed, errno);
  if (leased_) (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  if (auto closed = fd_.close(); !closed)
    return failure(InPlaceProblem::flush_failed, closed.error());
  return {};
}

}  // namespace wavwrap
