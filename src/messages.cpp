/*
 * Turns outcomes into lines of text, and refusals into the exit status the caller hands back. Text
 * takes up to three roads: messages to one descriptor, results to another when one is set, and
 * faults to standard error with a "wavwrap: " prefix and to the journal. The wording functions
 * fill a Line and pass it down through the refuse and say_fault helpers, which settle whether the
 * fault must be named apart from the message. Where text goes, the progress line to end first and
 * the file being spoken of are held in file-level state, so the setters have to run before the
 * lines they are meant to affect.
 */
#include "messages.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "format/sample_format.hpp"
#include "progress.hpp"

namespace wavwrap {
namespace {

constexpr std::string_view k_usage_text = "Usage: .exe input output rate\n\n";

// k_no_file here means "not chosen yet": message_fd() fills it with standard output on first use.
// For the result descriptor it means that results go where messages go.
NativeFile g_message_fd = k_no_file;
NativeFile g_result_fd = k_no_file;
Progress* g_progress = nullptr;
// Only a view: the text handed to speak_of() must outlive each message said about it. Empty means
// the run is about no particular file of many, and several functions below pick their wording by
// that.
std::string_view g_subject;  // the file of many that the messages are about

// The answer is kept once standard output is found. Where there is none, the variable stays
// k_no_file, so callers must be ready for that value and the next call looks again.
NativeFile message_fd() {
  if (g_message_fd == k_no_file) {
    const auto out = standard_stream(StandardStream::output);
    g_message_fd = out ? *out : k_no_file;
  }
  return g_message_fd;
}

// Whether what is said reaches standard error's file as it is: said there,
// or said on standard output where the two are one file, pipe or terminal
// (2>&1, or both on one terminal), so that naming a fault there again would
// show it twice.
bool said_on_standard_error() {
  // The cheap answers come first: the same descriptor needs no look at the files behind it. Two
  // different descriptors count as one place only if both can be described and name the same file;
  // if either description fails the answer is false, so a fault may show twice but is not lost.
  const auto error_stream = standard_stream(StandardStream::error);
  if (!error_stream) return true;  // nowhere else to name it
  const NativeFile fd = message_fd();
  if (fd == *error_stream) return true;
  if (fd == k_no_file) return false;
  const auto said = describe(fd);
  const auto error = describe(*error_stream);
  return said && error && said->same_file_as(*error);
}

}  // namespace

// Passing k_no_file does not silence messages: it brings back the standard output default at the
// next message.
void send_messages_to(NativeFile fd) {
  g_message_fd = fd;
}

void send_results_to(NativeFile fd) {
  g_result_fd = fd;
}

void end_progress_line_of(Progress* progress) {
  g_progress = progress;
}

void speak_of(std::string_view file) {
  g_subject = file;
}

// Writes the text as given, so the caller supplies the newline. The progress line is ended first,
// or the message would run on from it.
void say(std::string_view text) {
  if (g_progress != nullptr) g_progress->end_line();
  const NativeFile fd = message_fd();
  if (fd == k_no_file) return;
  if (g_subject.empty()) {
    (void)write_text(fd, text);
    return;
  }
  // Still one write, so that lines from several runs never interleave.
  std::string line(g_subject);
  // With the subject "a.raw", the text "not a regular file\n" goes out as "a.raw: not a regular
  // file\n".
  line += ": ";
  line += text;
  (void)write_text(fd, line);
}

// Falls back to say() when results have no descriptor of their own, and then a subject is put in
// front. On the result descriptor the text goes out bare, without the subject.
void tell(std::string_view text) {
  if (g_result_fd == k_no_file) {
    say(text);
    return;
  }
  if (g_progress != nullptr) g_progress->end_line();
  (void)write_text(g_result_fd, text);
}


namespace {

// "wavwrap: TEXT" on standard error, and in the journal as `kind`.
void name_line(std::string_view fault, char kind) {
  // Journaled before standard error is looked up, so a run without that stream still leaves a
  // record.
  journal(fault, kind);
  if (g_progress != nullptr) g_progress->end_line();
  const auto error_stream = standard_stream(StandardStream::error);
  if (!error_stream) return;
  // Callers pass text both with and without a closing newline. One is dropped here and one added
  // below, so the line ends in a single newline either way.
  if (fault.ends_with('\n')) fault.remove_suffix(1);
  std::string line = "wavwrap: ";
  line += fault;
  line += '\n';
  (void)write_text(*error_stream, line);
}

}  // namespace

void name_fault(std::string_view fault) {
  name_line(fault, 'F');
}

namespace {

// A fault that is also said where the messages go: named on standard error
// unless it shows there already, and in the journal either way.
void name_unless_said(std::string_view fault) {
  // Must be called along with a say() of the same text: when the two streams are one place, this
  // writes nothing visible and counts on that message to show the fault.
  if (said_on_standard_error()) {
    journal(fault, 'F');
  } else {
    name_fault(fault);
  }
}

}  // namespace

void usage() {
  // A file of many is refused alone: the command line was right.
  if (g_subject.empty()) say(k_usage_text);
}

// Lists the options and then one row for each format: the name after two spaces, the description
// from column 12 and the stored or converted form from column 48. Each row is a message of its
// own.
void help() {
  usage();
  say(options_help());
  for (const auto& format : sample_formats()) {
    Line line;
    line << "  " << format.name;
    line.pad_to(12) << format.description;
    line.pad_to(48);
    if (format.is_stored()) {
      line << "stored";
    } else {
      line << "converted to " << format.wav_form;
    }
    line.say_it();
  }
}

// The newline goes just past the counted text and the length stays as it was, so the same Line can
// still be read without it afterwards. The buffer must have one byte free beyond length().
void Line::say_it() {
  text[length()] = '\n';
  say({text.data(), length() + 1});
}

void Line::fault_it() {
  say_fault(*this);
}

void Line::tell_it() {
  text[length()] = '\n';
  tell({text.data(), length() + 1});
}

// Goes to standard error and the journal only, not where messages go. No newline is added here
// because name_line() supplies it.
void Line::warn_it() {
  name_line({text.data(), length()}, 'W');
}

// An error of 0 means that no system call failed but the bytes ran out, so it is worded as an
// early end of input instead of being looked up as an error.
void say_failure(std::string_view what, SystemError error) {
  const std::string_view reason = error == 0 ? "input ended early" : error_text(error);
  Line line;
  line << what << ": " << reason;
  say_fault(line);
}

// The message must carry its own newline, since say() adds none; the copy for standard error has
// it normalised by name_line(). The status is passed through so that callers can return the call
// directly.
int refuse(std::string_view message, int status) {
  name_unless_said(message);
  say(message);
  usage();
  return status;
}

// The line is named before it is said, and without a newline, which say_it() and name_line() each
// add for themselves.
void say_fault(Line& line) {
  name_unless_said(line.text_view());
  line.say_it();
}

int refuse(Line& line, int status) {
  say_fault(line);
  usage();
  return status;
}

// Takes two wordings: the full fault for standard error and a shorter message for the message
// stream. As they differ, name_fault() is used without asking whether both streams are one place,
// and a terminal shows both.
int refuse_because(std::string_view fault, std::string_view message, int status) {
  // One file of many: its line says the fault itself.
  if (!g_subject.empty()) {
    // Only the journal is written here, not standard error, so the fault appears once, in the
    // file's own line below.
    journal(fault, 'F');
    (Line() << fault).say_it();
    return status;
  }
  name_fault(fault);
  say(message);
  usage();
  return status;
}

// An error of 0 stands for a path that opened as a directory, for which there is no error number.
// For the name "out" this gives "out: Is a directory"; when a subject is set, the message takes
// the name's place, as in "Can't open output: Is a directory".
int refuse_open(std::string_view message, std::string_view name, SystemError error) {
  const std::string_view reason = error != 0 ? error_text(error) : "Is a directory";
  Line fault;
  if (g_subject.empty()) {
    fault << name << ": " << reason;
  } else {
    // The message ends its own line when said alone; here the reason has to follow on the same
    // line.
    if (message.ends_with('\n')) message.remove_suffix(1);
    fault << message << ": " << reason;  // the file's name stands first already
  }
  return refuse_because(fault.text_view(), message, k_exit_failure);
}

int refuse_with_reason(std::string_view what, SystemError error) {
  Line line;
  line << what << ": " << (error == 0 ? "input ended early" : error_text(error));
  return refuse(line, k_exit_failure);
}

// The two counts must differ. With fewer arguments than operands the missing ones are listed;
// otherwise the first surplus argument is read at index operands.size(), which exists only if
// there are more.
int refuse_operands(std::span<const std::string_view> operands, std::span<char* const> given,
                    std::string_view note) {
  Line fault;
  if (given.size() < operands.size()) {
    // The arguments given fill the operands from the left, so the missing ones are the tail. For
    // INPUT, OUTPUT and RATE with only in.raw given, the line reads "Missing OUTPUT and RATE after
    // in.raw".
    const auto missing = operands.subspan(given.size());
    fault << "Missing ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i != 0) fault << (i + 1 == missing.size() ? " and " : ", ");
      fault << missing[i];
    }
    if (!given.empty()) fault << " after " << given.back();
    // The hint on rates is given only when RATE is the first thing missing, and it replaces the
    // caller's note so that the line does not end in two parentheses.
    if (missing.front() == "RATE") {
      fault << " (frames per second, such as 48000 or 44.1k)";
      note = {};
    }
  } else {
    fault << "Unexpected argument after " << (operands.empty() ? "the options" : operands.back())
          << ": " << given[operands.size()];
  }
  if (!note.empty()) fault << " (" << note << ")";
  name_fault(fault.text_view());
  usage();
  return k_exit_usage;
}

int refuse_rate(std::string_view given) {
  Line fault;
  fault << "Invalid rate: " << given
        << " (RATE is frames per second: a whole number from 1 to 2147483647, or with k, M or G "
           "such as 44.1k or 2.4M)";
  return refuse_because(fault.text_view(),
                        "Invalid rate: expected a whole number from 1 to 2147483647\n",
                        k_exit_usage);
}

// Each case fills the line and leaves the switch to be refused with the usage status. Which fields
// of the error are read depends on the problem, so whoever reports one must have set those fields.
int refuse_options(const OptionError& error) {
  Line line;
  switch (error.problem) {
    case OptionProblem::unknown_option:
      line << "Unknown option: " << error.argument;
      break;
    case OptionProblem::missing_value:
      line << "Missing value for " << error.argument;
      break;
    case OptionProblem::unexpected_value:
      line << "Option " << error.argument << " takes no value";
      break;
    case OptionProblem::unknown_format:
      line << "Unknown format: " << error.argument << " (";
      // The list of near names is left out whole when nothing comes close, and the pointer to
      // --help then stands alone in the parentheses.
      if (const auto near = nearest_format_names(error.argument); !near.empty()) {
        line << "nearest: ";
        for (std::size_t i = 0; i < near.size(); ++i) line << (i ? ", " : "") << near[i];
        line << "; ";
      }
      line << "wavwrap --help lists the formats)";
      break;
    case OptionProblem::invalid_channels:
      // A nonzero channels field is the limit of a format made of I/Q pairs, and the note after it
      // names that format; 0 means that the general limit applies.
      line << "Invalid channel count: expected a whole number from 1 to "
           << std::uint64_t{error.channels != 0 ? error.channels : k_max_channels};
      if (error.channels != 0) line << " (I/Q pairs of " << error.argument << ")";
      break;
    case OptionProblem::iq_channel_layout:
      line << "Invalid channel layout: " << error.argument
           << " holds I/Q pairs, which are not speakers (give -c, or --channel-layout none)";
      break;
    case OptionProblem::invalid_frequency:
      line << "Invalid frequency: " << error.argument
           << " (expected a whole number of hertz, such as 137100000, 137.1M, 7100k or 2.4G)";
      break;
    case OptionProblem::unknown_channel_layout:
      line << "Unknown channel layout: " << error.argument
           << " (a name that ffmpeg -layouts lists, a mask such as 0x60F, or none)";
      break;
    case OptionProblem::channel_layout_mismatch:
      line << "The channel layout has " << std::uint64_t{error.speakers}
           << " speakers, but -c gives " << std::uint64_t{error.channels} << " channels";
      break;
    case OptionProblem::unknown_meta_key:
      line << "Unknown metadata key: " << error.argument << " (--meta takes KEY=VALUE, KEY one of "
           << info_keys() << ")";
      break;
    case OptionProblem::invalid_rate:
      // Leaves at once because a bad rate has two wordings, which refuse_rate() sends to their
      // separate streams.
      return refuse_rate(error.argument);
    case OptionProblem::two_modes:
      line << "Only one of --unwrap, --repair and --info can be given";
      break;
    case OptionProblem::not_for_mode:
      line << error.argument << " does not apply to " << error.mode;
      break;
    case OptionProblem::only_for_mode:
      line << error.argument << " applies to " << error.mode << " only";
      break;
    case OptionProblem::invalid_start:
      line << "Invalid start time: " << error.argument
           << " (expected YYYY-MM-DDTHH:MM:SS, in UTC or with an offset such as +02:00)";
      break;
  }
  return refuse(line, k_exit_usage);
}

// The first three problems have fixed answers. Only a failed write leaves the switch, to be
// reported with its system error.
int refuse_output(const OutputError& error, std::string_view name) {
  switch (error.problem) {
    case OutputProblem::cant_open:
      return refuse_open("Can't open output\n", name, error.error);
    case OutputProblem::terminal:
      return refuse("Refusing to write audio to a terminal\n");
    case OutputProblem::same_file:
      return refuse("Input and output are the same file\n");
    case OutputProblem::failed:
      break;
  }
  return refuse_with_reason("Can't write output", error.error);
}

int refuse_layout(LayoutError error, const Layout& layout) {
  Line line;
  if (error == LayoutError::frame_too_large) {
    line << "Frames too large: " << layout.block_align() << " bytes (a WAV header holds at most "
         << k_max_block_align << ")";
  } else {
    // Any error other than an oversized frame is reported as a byte rate beyond the limit, so a
    // new LayoutError value would need a branch of its own here.
    line << "Byte rate too high: " << layout.byte_rate()
         << " bytes per second (a WAV header holds at most " << k_max_byte_rate << ")";
  }
  return refuse(line, k_exit_usage);
}

int refuse_partial_frame(std::uint64_t length, const Layout& layout) {
  Line line;
  line << "Input length " << length << " bytes is not a whole number of " << layout.block_align()
       << "-byte frames";
  return refuse(line, k_exit_failure);
}

namespace {

// What an in-place run says of a file it found it could not change: the file
// is as it was. Nothing where the change began.
std::optional<int> refuse_in_place(const InPlaceError& error, const char* path,
                                   std::string_view verb) {
  // The verb is both printed and used to choose the wording, so it has to be exactly "convert",
  // "unwrap" or "repair" for the comparisons below to match.
  const bool converting = verb == "convert";
  Line line;
  line << "Can't " << verb << " in place: ";
  switch (error.problem) {
    case InPlaceProblem::busy:
      line << "another run is " << (converting ? "converting " : "changing ") << path;
      break;
    case InPlaceProblem::cant_lock:
      // This case and others that return directly bring their own full sentence, and the opening
      // already put in `line` is dropped unsaid.
      say_failure("Can't lock the file", error.error);
      return k_exit_failure;
    case InPlaceProblem::open_elsewhere:
      line << "another program has " << path << " open; if it is still being recorded, " << verb
           << " it once the recording has finished";
      break;
    case InPlaceProblem::cant_open:
      return refuse_with_reason("Can't open the file", error.error);
    case InPlaceProblem::cant_read:
      return refuse_with_reason("Can't read the file", error.error);
    case InPlaceProblem::not_regular:
      line << "not a regular file";
      // refuse() adds the usage text, while the cases that break to the end of the function print
      // their line alone.
      return refuse(line, k_exit_failure);
    case InPlaceProblem::already_wav:
      return refuse("Can't convert in place: the file already starts with a WAV header\n");
    case InPlaceProblem::own_header: {
      Line own;
      own << "Can't wrap " << path << " in place: its own header is in front of the samples; "
          << "wrap it into a new file";
      return refuse(own, k_exit_usage);
    }
    case InPlaceProblem::not_wav:
      line << path << " does not start with a WAV header";
      return refuse(line, k_exit_failure);
    case InPlaceProblem::unsupported:
      if (converting) {
        const InsertWords words = insert_words();
        Line refused;
        refused << "Can't convert in place: " << words.cannot << " insert blocks into a file ("
                << words.who_can << ")\nWrite a new file instead" << words.instead;
        say_fault(refused);
        return k_exit_failure;
      }
      // The advice is a command line to run, and the modes name their output differently: "wavwrap
      // --unwrap PATH NEW" but "wavwrap --repair PATH -o NEW".
      line << insert_words().cannot << " "
           << (verb == "unwrap" ? "take blocks out of" : "insert blocks into") << " a file ("
           << insert_words().who_can << "); " << path << " is as it was; write a new file instead: "
           << "wavwrap --" << verb << " " << path << (verb == "repair" ? " -o NEW" : " NEW");
      break;
    // These are left for say_failed_in_place(), whose switch returns silently on the problems
    // handled here. A new problem must be worded in one of the two, or the run fails without a
    // line.
    case InPlaceProblem::changed:
    case InPlaceProblem::changed_gap:
    case InPlaceProblem::check_failed:
    case InPlaceProblem::check_failed_kept:
    case InPlaceProblem::insert_failed:
    case InPlaceProblem::header_failed:
    case InPlaceProblem::gap_left:
    case InPlaceProblem::cut_failed:
    case InPlaceProblem::flush_failed:
      return std::nullopt;
  }
  say_fault(line);
  return k_exit_failure;
}

// What an in-place run says where the change began and then failed: what
// state the file is left in, and how to mend it where it is not as it was.
void say_failed_in_place(const InPlaceError& error, const char* path, std::uint64_t gap,
                         std::string_view verb) {
  // What `gap` counts depends on the problem: the inserted bytes still at the front for
  // changed_gap and gap_left, but the length of the samples for cut_failed. A 0 tells that a
  // header was being taken out, not put in.
  const bool converting = verb == "convert";
  Line line;
  const auto how_to_take_out = [&] {
    line << " (fallocate --collapse-range --length " << gap << " takes them out)";
  };
  switch (error.problem) {
    case InPlaceProblem::changed:
      line << "Can't " << verb << " in place: " << path
           << " changed while its header went in, which was taken out again; if it is "
           << "still being recorded, " << verb << " it once the recording has finished";
      break;
    case InPlaceProblem::changed_gap:
      line << "Can't " << verb << " in place: " << path;
      // InPlaceFile::take_out() sets its inserted length to 0 before the check, so a changed size
      // there always comes back as changed_gap. There is nothing inserted to remove, and the
      // advice on collapsing the range is left out.
      if (gap == 0) {
        line << " changed while its header was taken out: another program wrote to it";
        break;
      }
      line << " changed while its header went in, which could not be taken out again: "
           << "its first " << gap << " bytes are a header that may not match its length";
      how_to_take_out();
      break;
    case InPlaceProblem::check_failed:
      line << "Can't check the file after the insert: " << error_text(error.error)
           << "; the file is as it was";
      break;
    case InPlaceProblem::check_failed_kept:
      line << "Can't check the file after the " << (gap == 0 ? "change" : "insert") << ": "
           << error_text(error.error)
           << "; it is changed, but nothing checked that no other program wrote to it";
      break;
    case InPlaceProblem::insert_failed:
      // Inserting a range and collapsing one both report insert_failed, so the verb has to tell
      // which of them it was.
      say_failure(
          converting || verb == "repair" ? "Can't insert the header" : "Can't take the header out",
          error.error);
      return;
    case InPlaceProblem::header_failed:
      line << "Can't write the header: " << error_text(error.error) << "; the file is as it was";
      break;
    case InPlaceProblem::gap_left:
      line << "Can't write the header: " << error_text(error.error) << "; the file now starts with "
           << gap
           << (converting ? " zero bytes before its samples, which are unchanged"
                          : " bytes before its header that are not its own");
      how_to_take_out();
      break;
    // take_out() removes the header before it cuts the tail, so at this point the samples already
    // start the file and their length is the size to truncate to.
    case InPlaceProblem::cut_failed:
      line << "Can't cut what followed the samples: " << error_text(error.error)
           << "; the header is out, and the samples' " << gap
           << " bytes are followed by the chunks that came after them (truncate -s " << gap << " "
           << path << " cuts them)";
      break;
    case InPlaceProblem::flush_failed:
      line << "Can't flush the file: " << error_text(error.error)
           << (converting ? "; it has its header" : "; it is changed")
           << ", but the disk may not have it yet";
      break;
    case InPlaceProblem::busy:
    case InPlaceProblem::cant_lock:
    case InPlaceProblem::open_elsewhere:
    case InPlaceProblem::cant_open:
    case InPlaceProblem::cant_read:
    case InPlaceProblem::not_regular:
    case InPlaceProblem::already_wav:
    case InPlaceProblem::own_header:
    case InPlaceProblem::not_wav:
    case InPlaceProblem::unsupported:
      return;  // refused before anything changed
  }
  say_fault(line);
}

}  // namespace

int fail_in_place(const InPlaceError& error, const char* path, std::uint64_t gap,
                  std::string_view verb) {
  // An empty answer means that the failure came at or after the change, and only then is the state
  // of the file described. Both roads end in a failing status.
  if (const std::optional<int> refused = refuse_in_place(error, path, verb)) return *refused;
  say_failed_in_place(error, path, gap, verb);
  return k_exit_failure;
}

std::string_view wav_problem_text(WavProblem problem) {
  switch (problem) {
    case WavProblem::incomplete:
      return "the file ends within its header";
    case WavProblem::not_riff:
      return "not a WAV file (it does not start with RIFF, RF64 or BW64)";
    case WavProblem::not_wave:
      return "a RIFF file, but not of the WAVE form";
    case WavProblem::chunk_past_end:
      return "a chunk before the samples claims more bytes than the file holds";
    case WavProblem::head_too_long:
      return "more than 1 MiB of chunks before the samples";
    case WavProblem::no_fmt:
      return "no fmt chunk before the data chunk";
    case WavProblem::fmt_too_short:
      return "the fmt chunk is too short for its format";
    case WavProblem::fmt_twice:
      return "a second fmt chunk";
    case WavProblem::unknown_encoding:
      return "an encoding other than PCM, IEEE float, A-law and mu-law";
    case WavProblem::no_channels:
      return "0 channels";
    case WavProblem::bad_block_align:
      return "a block align that is not a whole number of bytes per channel";
    case WavProblem::bad_bits:
      return "bits per sample that are 0 or more than a sample's bytes hold";
    case WavProblem::bad_ds64:
      return "an RF64 file whose first chunk is not a whole ds64 chunk";
    case WavProblem::no_data:
      return "no data chunk";
  }
  // Reached only by a value that matches none of the cases above.
  return "unreadable";
}

// Only fills the line, so that a caller can add to it or choose how to send it; say_not_wav()
// below is the plain use that reports it as a fault.
void write_not_wav(Line& line, std::string_view name, const WavError& error,
                   std::string_view hint) {
  line << "Can't read " << name << ": " << wav_problem_text(error.problem) << " (at byte "
       << error.offset << ")";
  if (!hint.empty()) line << "; " << hint;
}

void say_not_wav(std::string_view name, const WavError& error, std::string_view hint) {
  Line line;
  write_not_wav(line, name, error, hint);
  say_fault(line);
}

// Writes M:SS.t, or H:MM:SS.t from one hour on, and "?" for a rate of 0, which could not be
// divided by. Whole seconds are divided out before the scaling to tenths, so that a large frame
// count is not multiplied by 10 itself.
void write_duration(Line& line, std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0) {
    line << "?";
    return;
  }
  // Rounded to the nearest tenth: 9.19 s is 0:09.2.
  const std::uint64_t tenths = frames / rate * 10 + (frames % rate * 10 + rate / 2) / rate;
  // Seconds are taken from the rounded tenths, so that rounding carries over: 2879999 frames at
  // 48000 give 590 + 10 = 600 tenths and print as 1:00.0, not as 0:59 with ten tenths.
  const std::uint64_t seconds = tenths / 10;
  const auto two = [&](std::uint64_t n) {
    if (n < 10) line << "0";
    line << n;
  };
  // The leading field is not padded but those after it are: 36615 tenths are 3661 seconds and
  // print as 1:01:01.5.
  if (seconds >= 3600) {
    line << seconds / 3600 << ":";
    two(seconds / 60 % 60);
  } else {
    line << seconds / 60;
  }
  line << ":";
  two(seconds % 60);
  line << "." << tenths % 10;
}

}  // namespace wavwrap
