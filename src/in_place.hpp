// Turning a file of raw samples into a WAV file where it lies: blocks for
// the header are inserted in front of the samples (FALLOC_FL_INSERT_RANGE)
// and the header is written into them. No sample is moved or copied, so the
// time and space taken do not grow with the file.
//
// Where the file system cannot insert blocks nothing is changed: moving the
// samples up inside the file would put the only copy at the mercy of a crash
// half-way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "file_copy.hpp"
#include "wav_header.hpp"

namespace wavwrap {

enum class InPlaceProblem {
  cant_open,      // `error` says why
  not_regular,    // only a regular file can take a header in front
  cant_read,      // its first bytes could not be read
  already_wav,    // it starts with a RIFF, RF64 or BW64 WAVE header
  unsupported,    // the file system cannot insert blocks; nothing changed
  insert_failed,  // the insert failed (`error`); nothing changed
  header_failed,  // the header could not be written (`error`); the blocks were taken out again
  gap_left,       // neither the header written nor the blocks taken out: they lead the file
  flush_failed,   // --fsync: the file is a WAV file, but may not be on the disk yet
};

struct InPlaceError {
  InPlaceProblem problem;
  int error = 0;
};

class InPlaceFile {
 public:
  // Opens `path` for the insert and checks that it can take one.
  [[nodiscard]] static std::expected<InPlaceFile, InPlaceError> open(const char* path);

  [[nodiscard]] std::uint64_t length() const { return length_; }
  // How long the header is to be: the file system's block, or a page.
  [[nodiscard]] std::size_t alignment() const { return alignment_; }

  // Puts `header`, alignment() bytes long, in front of the samples. From
  // here to the end of the run the terminating signals are held, so that the
  // file is never left with an inserted gap but no header.
  [[nodiscard]] std::expected<void, InPlaceError> insert(const HeaderBytes& header, bool sync);

 private:
  InPlaceFile() = default;

  FileDescriptor fd_;
  std::uint64_t length_ = 0;
  std::size_t alignment_ = k_min_alignment;
};

}  // namespace wavwrap
