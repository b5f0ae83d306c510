// Changing a file's header where it lies, without moving a sample: blocks
// for a header are inserted in front of raw samples (FALLOC_FL_INSERT_RANGE)
// and the header written into them; a WAV file whose header outgrew RIFF
// gets a block in front for its RF64 header; and a WAV file whose header is
// whole blocks has them taken out (FALLOC_FL_COLLAPSE_RANGE), leaving the
// raw samples. The time and space taken do not grow with the file.
//
// Where the file system cannot insert blocks nothing is changed: moving the
// samples up inside the file would put the only copy at the mercy of a crash
// half-way.
//
// The file must be the run's alone while its header goes in: an exclusive
// lock keeps a second run out (it refuses at once), and a lease, which the
// kernel grants only while no other process has the file open, refuses a
// file that a recorder is still writing and makes any later opener wait
// until the header is in. Where no lease can be had (not the file's owner,
// a file system without them), the length is read again after the insert,
// and a file that changed on the way has the insert taken out again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "file_copy.hpp"
#include "format/wav_header.hpp"

namespace wavwrap {

enum class InPlaceProblem {
  cant_open,          // `error` says why
  not_regular,        // only a regular file can take a header in front
  busy,               // another run holds the lock, or the lease, on the file
  cant_lock,          // the lock could not be taken (`error`); nothing changed
  open_elsewhere,     // another process has the file open, a recorder perhaps
  changed,            // it changed during the insert, which was taken out again
  changed_gap,        // it changed during the insert, which could not be taken out
  check_failed,       // its length could not be read again (`error`); the insert was taken out
  check_failed_kept,  // the same, and the insert could not be taken out
  cant_read,          // its first bytes could not be read
  already_wav,        // it starts with a RIFF, RF64 or BW64 WAVE header
  own_header,         // its own header says its samples' layout (.npy, .sdriq, a SigMF archive)
  not_wav,            // a WAV file was wanted, and it does not start as one
  cut_failed,         // the header was taken out, but what followed the samples not cut
  unsupported,        // the file system cannot insert blocks; nothing changed
  insert_failed,      // the insert failed (`error`); nothing changed
  header_failed,      // the header could not be written (`error`); the blocks were taken out again
  gap_left,           // neither the header written nor the blocks taken out: they lead the file
  flush_failed,       // --fsync: the file is a WAV file, but may not be on the disk yet
};

// Who cannot insert blocks into a file on this system, and who can, in the
// messages' words: the file system decides, or nothing here can.
struct InsertWords {
  std::string_view cannot;   // "this file system can't"
  std::string_view who_can;  // "ext4 and XFS can"
  std::string_view instead;  // what to do instead, after a colon, or empty
};
inline constexpr InsertWords k_file_systems_insert = {
    .cannot = "this file system can't",
    .who_can = "ext4 and XFS can",
    .instead = ": with --align, XFS and Btrfs share the samples rather than copy them"};
[[nodiscard]] InsertWords insert_words();

struct InPlaceError {
  InPlaceProblem problem;
  int error = 0;
};

// What the file is to be: raw samples that get a header, or a WAV file
// whose header changes.
enum class InPlaceUse { raw_samples, wav_file };

class InPlaceFile {
 public:
  // Opens `path` to change it where it lies, and checks that it is the
  // kind of file `use` wants.
  [[nodiscard]] static std::expected<InPlaceFile, InPlaceError> open(
      const char* path, InPlaceUse use = InPlaceUse::raw_samples);

  [[nodiscard]] std::uint64_t length() const { return length_; }
  [[nodiscard]] NativeFile fd() const { return fd_.get(); }
  // What the header's length is to be a multiple of: the file system's
  // block, or a page.
  [[nodiscard]] std::size_t alignment() const { return alignment_; }

  // Puts `header`, a multiple of alignment() long, in front of the samples. From
  // here to the end of the run the terminating signals are held, so that the
  // file is never left with an inserted gap but no header.
  [[nodiscard]] std::expected<void, InPlaceError> insert(const HeaderBytes& header, bool sync);

  // A WAV file's new header start: `front`, alignment() bytes, inserted in
  // front of the file, and `patch` written at `patch_at` (an offset in the
  // file as it is after the insert). Where either write fails, the insert
  // is taken out again and the file is as it was.
  [[nodiscard]] std::expected<void, InPlaceError> insert_in_front(std::span<const std::byte> front,
                                                                  std::uint64_t patch_at,
                                                                  std::span<const std::byte> patch,
                                                                  bool sync);

  // Takes out the first `header` bytes, a multiple of alignment(), and cuts
  // the file `keep` bytes after them: a WAV file's header and whatever
  // followed its samples go, the samples stay where they are.
  [[nodiscard]] std::expected<void, InPlaceError> take_out(std::uint64_t header, std::uint64_t keep,
                                                           bool sync);

 private:
  [[nodiscard]] std::expected<void, InPlaceError> check_and_finish(std::uint64_t expected,
                                                                   bool sync);
  InPlaceFile() = default;
  bool take_out_header();

  FileDescriptor fd_;
  std::uint64_t length_ = 0;
  std::size_t alignment_ = k_min_alignment;
  // What only the systems that insert use (clang says where they are unused).
  [[maybe_unused]] std::size_t inserted_ = 0;  // the header's length, once it goes in
  // A field written past the insert, and its old bytes, put back before
  // the insert is taken out.
  [[maybe_unused]] std::uint64_t patched_at_ = 0;
  [[maybe_unused]] std::array<std::byte, 8> patched_old_{};
  [[maybe_unused]] std::size_t patched_ = 0;
  [[maybe_unused]] bool leased_ = false;  // the kernel promises that no one else has it open
};

}  // namespace wavwrap
