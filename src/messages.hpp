// The tool's words: lines built without the heap and said in one write, the
// refusals that come before any output exists (followed by the usage text),
// and the usage and help texts.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "file_copy.hpp"
#include "format/options.hpp"
#include "format/text.hpp"
#include "format/wav_header.hpp"
#include "format/wav_reader.hpp"
#include "in_place.hpp"
#include "output_file.hpp"

namespace wavwrap {

class Progress;

inline constexpr int k_exit_success = 0;
inline constexpr int k_exit_failure = 1;
inline constexpr int k_exit_usage = 2;

// Where the tool's words go: standard output, unless that carries the audio.
void send_messages_to(NativeFile fd);

// Where the results of a run over many files go (--info's reports, --repair's
// lines): standard output, while its messages go to standard error. Unset,
// results go where the messages go.
void send_results_to(NativeFile fd);

// A line of progress on a terminal is ended before each message.
void end_progress_line_of(Progress* progress);

void say(std::string_view text);
// A result: see send_results_to.
void tell(std::string_view text);
// From here each message begins with `file` and a colon, and no usage text
// follows a refusal: a run over many files. Empty: the single form again.
void speak_of(std::string_view file);
void usage();
void help();

// The buffer comes first among Line's bases, so that it exists before the writer.
struct LineBuffer {
  std::array<char, 1024> text{};
};

// One line of text, built without the heap and said in one write.
class Line : private LineBuffer, public TextWriter<Line> {
 public:
  Line() : TextWriter(text.data(), text.size() - 1) {}  // room for the newline

  void say_it();
  // A fault: said as say_it does, and named on standard error too unless
  // what is said shows there already (see say_fault).
  void fault_it();
  void tell_it();
  // On standard error after "wavwrap: ", whichever way the messages go.
  void warn_it();
  [[nodiscard]] std::string_view text_view() const { return {text.data(), length()}; }
};

// "WHAT: REASON\n"; error 0 is an input that ended early.
void say_failure(std::string_view what, SystemError error);

// The fault behind a refusal, named on standard error as "wavwrap: FAULT",
// ahead of the texts that follow it where the messages go.
void name_fault(std::string_view fault);

// Keeps every fault and warning the run names, in the order named, for a
// front end that shows them otherwise than as standard error's text: `kind`
// is F (a fault) or W (a warning), `line` without "wavwrap: ". The page's
// build keeps them (src/wasi/journal.cpp); the others keep nothing
// (src/generic/journal.cpp).
void journal(std::string_view line, char kind);

// A failure said where the messages go, and named on standard error too
// where they go elsewhere: a script that keeps only standard error sees it.
void say_fault(Line& line);

// A refusal before any output was written: the reason, then how to call the
// tool. The reason is also the fault on standard error, unless the messages
// go there already.
int refuse(std::string_view message, int status = k_exit_failure);
int refuse(Line& line, int status);
int refuse_with_reason(std::string_view what, SystemError error);

// A refusal whose message says less than the fault: `fault` on standard
// error, then `message` and the usage text where the messages go.
int refuse_because(std::string_view fault, std::string_view message, int status);

// A file that cannot be opened: the message ("Can't open input\n") where
// the messages go, the file's name and the system's reason as the fault.
// Error 0 is a folder, which the tool refuses itself.
int refuse_open(std::string_view message, std::string_view name, SystemError error);

// Arguments that are not the form's `operands` ("INPUT", "OUTPUT", "RATE"):
// the fault names what is missing, or the first one too many; `note` follows
// it in brackets. The usage text follows where the messages go.
int refuse_operands(std::span<const std::string_view> operands, std::span<char* const> given,
                    std::string_view note = {});

// A RATE that is not one, as given.
int refuse_rate(std::string_view given);

// What a refused command line is told.
int refuse_options(const OptionError& error);

// An output that cannot be opened, or is the input.
int refuse_output(const OutputError& error, std::string_view name);

// Why a file's header was not read: "Can't read NAME: REASON (at byte N)",
// with `hint` after it where there is one.
void say_not_wav(std::string_view name, const WavError& error, std::string_view hint = {});
void write_not_wav(Line& line, std::string_view name, const WavError& error,
                   std::string_view hint = {});

// The reader's reason in words.
[[nodiscard]] std::string_view wav_problem_text(WavProblem problem);

// A length of audio as H:MM:SS.t (or M:SS.t under an hour).
void write_duration(Line& line, std::uint64_t frames, std::uint32_t rate);

// A layout the header cannot describe.
int refuse_layout(LayoutError error, const Layout& layout);

// An input of known length that is not whole frames.
int refuse_partial_frame(std::uint64_t length, const Layout& layout);

// What a failed change in place is told: a refusal while the file is
// untouched, the outcome once it was tried. `gap` is the length inserted (0
// where a header was taken out; the samples' length where a cut failed);
// `verb` what the run was doing: convert, unwrap or repair.
int fail_in_place(const InPlaceError& error, const char* path, std::uint64_t gap,
                  std::string_view verb = "convert");

}  // namespace wavwrap
