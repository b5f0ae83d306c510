// --progress: how far a long run has got, on standard error.
//
// On a terminal one line is rewritten in place, at most four times a second;
// anywhere else (a log file) a plain line is added now and then. Every run
// that reports ends with a line of totals. Each report is one write of a
// line built on the stack: nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "file_copy.hpp"

namespace wavwrap {

// The line's text: pure, for the tests. `total` is the length where it is
// known; `elapsed_ns` the time since the start.
struct ProgressState {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t byte_rate = 1;  // of the audio: bytes per second of sound
  std::uint64_t elapsed_ns = 0;
  // A step after the copy, such as moving the samples on for an RF64
  // header: its line counts that step's bytes and says no audio time.
  std::string_view step;
  // A run over many files: which one (from 1) of how many. Their layouts
  // differ, so the reports say no audio time.
  std::uint64_t file = 0;
  std::uint64_t files = 0;
};

// "1.5 GiB of 4.0 GiB (37 %), 2:04:16 of audio, 0:00:12 left"; the
// percentage and the time left only where the total is known, the time left
// once there is a rate to go by.
std::size_t format_progress(const ProgressState& state, char* out, std::size_t size);

// "Done: 4294967296 bytes (4.0 GiB), 12:25:36 of audio, in 5.2 s"; `how`
// replaces "Done" ("Stopped", "Done in place").
std::size_t format_totals(std::string_view how, const ProgressState& state, char* out,
                          std::size_t size);

class Progress final : public CopyWatcher {
 public:
  // Reports to `fd`; the clock starts now.
  Progress(NativeFile fd, std::uint64_t byte_rate, std::optional<std::uint64_t> total);

  void moved(std::uint64_t bytes) override { advance(bytes); }

  // `bytes` more are done; reports when a report is due. Cheap enough to be
  // called after every system call that moves data.
  void advance(std::uint64_t bytes) {
    state_.done += bytes;
    maybe_report();
  }

  // From here on the reports are about `step`, `total` bytes long; the
  // totals stay those of the copy.
  void begin_step(std::string_view step, std::uint64_t total);
  // From here on the bytes are file `file` (from 1) of `files`'s.
  void begin_file(std::uint64_t file, std::uint64_t files) {
    state_.file = file;
    state_.files = files;
  }

  // The line of totals, after the last report; `how` as in format_totals.
  // Once only: later calls do nothing.
  void finish(std::string_view how);

  // Before another message: a line rewritten on a terminal is ended, so that
  // the message starts on a line of its own.
  void end_line();

  [[nodiscard]] std::uint64_t done() const { return state_.done; }

 private:
  void maybe_report();
  void write_line(std::string_view text, bool final);
  void emit(std::string_view text);

  NativeFile fd_;
  bool terminal_;
  bool finished_ = false;
  bool silent_ = false;    // standard error's reader went away
  std::size_t shown_ = 0;  // length of the line on the terminal
  std::uint64_t start_ns_ = 0;
  std::uint64_t next_ns_ = 0;  // when the next report is due
  ProgressState state_;
  std::uint64_t copied_ = 0;  // the copy's bytes, while a step after it runs
  std::uint64_t step_start_ns_ = 0;
};

}  // namespace wavwrap
