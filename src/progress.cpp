/*
 * Builds progress and totals lines in fixed buffers on the stack and decides when they are
 * written. Each advance adds its bytes and ends in maybe_report, which returns at once unless the
 * next report is due. Otherwise format_progress makes the text, write_line fits it to a terminal
 * or a log, and emit sends it, ending further output once a write fails. begin_step sets the
 * copy's count aside for a later step, and finish brings it back for the totals.
 */
#include "progress.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "format/text.hpp"

namespace wavwrap {
namespace {

constexpr std::uint64_t k_ns_per_s = 1'000'000'000;
// A terminal's line at most four times a second; a log's every ten seconds
// for the first minute, then every minute.
constexpr std::uint64_t k_terminal_interval_ns = k_ns_per_s / 4;
constexpr std::uint64_t k_log_interval_ns = 10 * k_ns_per_s;
constexpr std::uint64_t k_log_slow_interval_ns = 60 * k_ns_per_s;

// The steady clock cannot be set back, so the unsigned differences taken from it do not wrap.
std::uint64_t now_ns() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// A line of progress, with the units it speaks in.
class Writer : public TextWriter<Writer> {
 public:
  using TextWriter::TextWriter;

  // Two digits, with a leading zero.
  Writer& two_digits(std::uint64_t number) {
    if (number < 10) *this << "0";
    return *this << number;
  }
  // One decimal: tenths rounded down.
  Writer& tenths(double value) {
    const auto in_tenths = static_cast<std::uint64_t>(value * 10);
    return *this << in_tenths / 10 << "." << in_tenths % 10;
  }
  // 512 B, 1.5 KiB, 4.0 GiB.
  Writer& size(std::uint64_t bytes) {
    if (bytes < 1024) return *this << bytes << " B";
    static constexpr std::string_view k_units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // The bound on `unit` keeps the index inside the table. As tenths cuts down, 1048575 bytes
    // show as 1023.9 KiB, not as 1024.0 KiB.
    while (value >= 1024 && unit + 1 < std::size(k_units)) {
      value /= 1024;
      ++unit;
    }
    return tenths(value) << " " << k_units[unit];
  }
  // H:MM:SS.
  Writer& clock(std::uint64_t seconds) {
    *this << seconds / 3600 << ":";
    // 3725 seconds give 1, then 62 % 60 = 2, then 5: "1:02:05". The hours are not wrapped into
    // days.
    two_digits(seconds / 60 % 60) << ":";
    return two_digits(seconds % 60);
  }
  // Under a minute in seconds and tenths, else H:MM:SS.
  Writer& duration(std::uint64_t ns) {
    if (ns < 60 * k_ns_per_s) return tenths(static_cast<double>(ns) / k_ns_per_s) << " s";
    return clock(ns / k_ns_per_s);
  }
};

std::uint64_t audio_seconds(const ProgressState& state) {
  // A byte rate of 0 counts as 1, which avoids a division by zero.
  return state.done / std::max<std::uint64_t>(state.byte_rate, 1);
}

}  // namespace

std::size_t format_progress(const ProgressState& state, char* out, std::size_t size) {
  Writer line(out, size);
  if (state.files != 0) line << "file " << state.file << " of " << state.files << ": ";
  if (!state.step.empty()) line << state.step << ": ";
  line.size(state.done);
  if (state.total) {
    line << " of ";
    line.size(*state.total);
    // A total of 0 counts as 1 for the division, and `done` is capped at it, so input longer than
    // announced stays at 100 %. The product is taken in double, where a large count times 100
    // cannot overflow.
    const std::uint64_t total = std::max<std::uint64_t>(*state.total, 1);
    const auto percent = static_cast<std::uint64_t>(
        static_cast<double>(std::min(state.done, total)) * 100 / static_cast<double>(total));
    line << " (" << percent << " %)";
  }
  if (state.step.empty() && state.files == 0) {
    line << ", ";
    line.clock(audio_seconds(state)) << " of audio";
  }
  // `done` above 0 allows the division, and `done` below the total keeps the unsigned subtraction
  // from wrapping. With 1 GiB of 4 GiB done in 5 s, 5 * 3 / 1 leaves "0:00:15".
  if (state.total && state.done > 0 && state.done < *state.total &&
      state.elapsed_ns >= k_ns_per_s) {
    const double left_ns = static_cast<double>(state.elapsed_ns) *
                           static_cast<double>(*state.total - state.done) /
                           static_cast<double>(state.done);
    line << ", ";
    line.clock(static_cast<std::uint64_t>(left_ns / k_ns_per_s)) << " left";
  }
  return line.length();
}

std::size_t format_totals(std::string_view how, const ProgressState& state, char* out,
                          std::size_t size) {
  Writer line(out, size);
  line << how << ": ";
  if (state.files != 0) line << state.files << (state.files == 1 ? " file, " : " files, ");
  line << state.done << (state.done == 1 ? " byte (" : " bytes (");
  line.size(state.done) << "), ";
  if (state.files == 0) line.clock(audio_seconds(state)) << " of audio, ";
  line << "in ";
  return line.duration(state.elapsed_ns).length();
}

Progress::Progress(NativeFile fd, std::uint64_t byte_rate, std::optional<std::uint64_t> total)
    : fd_(fd), terminal_(is_terminal(fd)), start_ns_(now_ns()) {
  state_.total = total;
  state_.byte_rate = byte_rate;
  // The first report waits a whole interval, so a shorter run shows no progress line before its
  // totals.
  next_ns_ = start_ns_ + (terminal_ ? k_terminal_interval_ns : k_log_interval_ns);
}

void Progress::maybe_report() {
  const std::uint64_t now = now_ns();
  if (now < next_ns_ || finished_ || silent_) return;
  // A step's time left goes by the step's own rate.
  state_.elapsed_ns = now - (state_.step.empty() ? start_ns_ : step_start_ns_);
  std::array<char, 160> text{};
  const std::size_t length = format_progress(state_, text.data(), text.size());
  write_line({text.data(), length}, false);
  // On a log the slower pace goes by the elapsed time just set, so a step begins again at the
  // shorter interval. Counting from `now` means a long stall is followed by one report, not by a
  // burst of overdue ones.
  const std::uint64_t interval = terminal_                             ? k_terminal_interval_ns
                                 : state_.elapsed_ns < 60 * k_ns_per_s ? k_log_interval_ns
                                                                       : k_log_slow_interval_ns;
  next_ns_ = now + interval;
}

// The copy's count must be saved before `done` is cleared. The step's name is kept as a view, so
// its text must outlive the reports on it.
void Progress::begin_step(std::string_view step, std::uint64_t total) {
  copied_ = state_.done;
  step_start_ns_ = now_ns();
  state_.done = 0;
  state_.total = total;
  state_.step = step;
}

void Progress::finish(std::string_view how) {
  if (finished_) return;
  // Set even when output is silent; it also stops maybe_report and end_line from writing after the
  // totals.
  finished_ = true;
  if (silent_) return;
  if (!state_.step.empty()) {
    state_.done = copied_;
    state_.step = {};
  }
  // Measured from the start of the run, so the time of any later step is included.
  state_.elapsed_ns = now_ns() - start_ns_;
  std::array<char, 160> text{};
  const std::size_t length = format_totals(how, state_, text.data(), text.size());
  write_line({text.data(), length}, true);
}

void Progress::end_line() {
  if (terminal_ && shown_ > 0 && !finished_ && !silent_) {
    // The next report starts on a fresh line, with nothing to cover.
    shown_ = 0;
    emit("\n");
  }
}

// On a terminal the line goes back to its start and covers what the last one
// showed; a log gets whole lines only.
void Progress::write_line(std::string_view text, bool final) {
  std::array<char, 192> buffer{};
  Writer line(buffer.data(), buffer.size() - 1);  // room for the newline
  if (terminal_) {
    line << "\r" << text;
    // The 1 stands for the carriage return. After a line of 40 characters, one of 35 is filled up
    // to 41 with it. Only the new text's length is kept, since the filling has already covered the
    // older tail.
    line.pad_to(1 + shown_);
    shown_ = text.size();
  } else {
    line << text;
  }
  std::size_t length = line.length();
  // On a terminal only the totals end the line; earlier reports leave the cursor on it for the
  // next rewrite.
  if (!terminal_ || final) buffer[length++] = '\n';
  emit({buffer.data(), length});
}

void Progress::emit(std::string_view text) {
  // A reader of standard error that went away must not end the run.
  if (!write_text(fd_, text)) silent_ = true;
}

}  // namespace wavwrap
