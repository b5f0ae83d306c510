#include "in_place.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>

#include "output_file.hpp"

namespace wavwrap {
namespace {

int change_range(int fd, int mode, std::size_t length) {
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

}  // namespace

std::expected<InPlaceFile, InPlaceError> InPlaceFile::open(const char* path) {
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

  std::array<std::byte, 12> head{};
  const auto got = read_at(fd, head, 0);
  if (!got) return failure(InPlaceProblem::cant_read, got.error());
  if (*got == head.size() && starts_as_wav(head)) return failure(InPlaceProblem::already_wav);

  file.alignment_ = block_alignment(fd);
  return file;
}

// Leaves the file as it was before insert(): the inserted blocks hold
// nothing of its own, so taking them out again is exact.
bool InPlaceFile::take_out_header() {
  if (length_ == 0) return ::ftruncate(fd_.get(), 0) == 0;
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
      const bool unsupported =
          error == EOPNOTSUPP || error == EINVAL || error == ENOSYS || error == ENODEV;
      return failure(unsupported ? InPlaceProblem::unsupported : InPlaceProblem::insert_failed,
                     error);
    }
    if (auto written = write_all_at(fd, header.bytes(), 0); !written) {
      return failure(take_out_header() ? InPlaceProblem::header_failed : InPlaceProblem::gap_left,
                     written.error());
    }
  }

  // The header describes the file only if no one else wrote to it meanwhile.
  // Under a lease no one could; without one, a file that changed is put back.
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    const int error = errno;
    return failure(
        take_out_header() ? InPlaceProblem::check_failed : InPlaceProblem::check_failed_kept,
        error);
  }
  const std::uint64_t expected = length_ == 0 ? inserted_ : inserted_ + length_;
  if (static_cast<std::uint64_t>(now.st_size) != expected) {
    // An empty file that grew holds someone else's bytes now: it stays as it is.
    const bool restored = length_ != 0 && take_out_header();
    return failure(restored ? InPlaceProblem::changed : InPlaceProblem::changed_gap);
  }

  if (sync && ::fsync(fd) != 0) return failure(InPlaceProblem::flush_failed, errno);
  if (leased_) (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
  if (auto closed = fd_.close(); !closed)
    return failure(InPlaceProblem::flush_failed, closed.error());
  return {};
}

}  // namespace wavwrap
