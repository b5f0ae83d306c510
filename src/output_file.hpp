// The output file's whole life: opening or creating it, refusing to write
// over the input, putting a finished file in place, discarding a failed one,
// and what the terminating signals do.
//
// The rules:
// - A regular file written from an input of known length is built beside
//   the old one, unnamed (O_TMPFILE) or under a hidden name, and put in place
//   only once every byte is written and the file closed: a new name by
//   linking it, an existing one by exchanging the two (RENAME_EXCHANGE), after
//   which the old file is removed. Until then the old output is untouched,
//   and after any failure or signal it is still there and nothing else is.
//   The new file takes the old one's permission bits, and owner and group
//   where the process may set them. Through a symbolic link the link's target
//   is replaced.
// - Written in place instead, as a stream's output always is: a file with
//   more than one hard link (replacing it would split the links), a dangling
//   symbolic link, a folder where no file can be created beside the output.
//   The run opens the file without truncating it, checks it is not the input,
//   then truncates it, unless the run created it. A failure removes it,
//   unless the caller keeps it (keep()): a recording cannot be read again.
// - Standard output was opened by the caller: a failure cuts a regular file
//   back to where the run started. Devices and pipes are written and left.
// - Signals (SIGINT, SIGTERM, SIGHUP): a run whose input has a known length
//   is abandoned as after a failure, and ends by the signal. A stream's first
//   signal ends its input instead: what was read is written and the header
//   mended as at the end of input; a second one ends the run at once, leaving
//   the file with its streaming header.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "file_copy.hpp"

namespace wavwrap {

// How a run holds its output, which decides what a failure undoes.
enum class OutputMode {
  untouched,  // a device or pipe: written, never removed
  caller,     // standard output as a regular file: cut back on failure
  in_place,   // a named file written where it is: removed on failure
  replace,    // a new file beside the output, put in place at the end
};

enum class OutputProblem {
  cant_open,  // cannot be created or opened for writing
  terminal,   // audio would go to a terminal
  same_file,  // it is the input
  failed,     // a system call failed once the output was open: see `error`
};

struct OutputError {
  OutputProblem problem;
  int error = 0;
};

struct OutputRequest {
  const char* path = nullptr;  // null: standard output
  // Every file the run reads, none of which the output may be: the input,
  // and where there is one a second file read beside it (a SigMF recording's
  // metadata).
  FileInfo input;
  std::optional<FileInfo> also_read;
  bool replace_whole = false;  // the input has a known length
  bool sync = false;           // flush data and folder to the disk before reporting success

  [[nodiscard]] bool reads(std::uint64_t device, std::uint64_t file_id) const {
    const FileInfo named{.device = device, .file_id = file_id};
    return named.same_file_as(input) || (also_read && named.same_file_as(*also_read));
  }
  [[nodiscard]] bool reads(const FileInfo& file) const { return reads(file.device, file.file_id); }
};

// One per run: the signal handlers act on it.
class OutputFile {
 public:
  [[nodiscard]] static std::expected<OutputFile, OutputError> open(const OutputRequest& request);

  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() = default;

  [[nodiscard]] NativeFile fd() const { return fd_.get(); }
  // The file written to: where the run's bytes start, whether it appends.
  [[nodiscard]] const FileInfo& info() const { return info_; }

  // From here on a first signal ends `input` (a stream) instead of the run.
  static void end_input_on_signal(NativeFile input);

  // Defers the signals until the run ends: for steps that must not stop half-way.
  static void hold_signals();
  // Between the files of a run over many: the output before is in place or
  // gone, and a signal that came while they were held acts now, ending the
  // run as it would have between two files.
  static void release_signals();
  // Whether a signal ended a stream's input: the run finishes that file and
  // starts no other.
  [[nodiscard]] static bool interrupted();

  // Every byte is written: put the file in place, or close it. A failure
  // discards the output first, unless `in_place` says the new file was
  // already in place when it came (the folder's flush under --fsync).
  struct CommitError {
    int error;
    bool in_place = false;
  };
  [[nodiscard]] std::expected<void, CommitError> commit();

  // After a failure: the old output back as it was, or the partial one removed.
  void discard();

  // After a failure of a recording written where it is: closes the file and
  // leaves it, whatever the close says.
  std::expected<void, SystemError> keep();

  // After a successful commit: the name under which the replaced file was
  // left, where it could not be removed (and leftover_error() says why); empty
  // otherwise.
  [[nodiscard]] std::string_view leftover() const;
  [[nodiscard]] int leftover_error() const { return leftover_error_; }

 private:
  OutputFile() = default;

  // The system's part of commit(): whether the output replaces a file (a
  // new file beside the old one, to be put in its place), nothing left to
  // undo, and the new file put in place; discard() and a CommitError on a
  // failure.
  [[nodiscard]] bool replaces() const;
  void disown();
  [[nodiscard]] std::expected<void, CommitError> put_in_place();
  [[nodiscard]] std::unexpected<CommitError> fail_commit(SystemError error);

  FileDescriptor fd_;
  FileInfo info_;
  bool sync_ = false;
  int leftover_error_ = 0;
};

}  // namespace wavwrap
