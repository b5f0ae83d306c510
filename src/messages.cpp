#include "messages.hpp"

#include <cstdint>

#include "progress.hpp"
#include "sample_format.hpp"

namespace wavwrap {
namespace {

constexpr std::string_view k_usage_text = "Usage: .exe input output rate\n\n";

NativeFile g_message_fd = k_no_file;
Progress* g_progress = nullptr;

NativeFile message_fd() {
  if (g_message_fd == k_no_file) {
    const auto out = standard_stream(StandardStream::output);
    g_message_fd = out ? *out : k_no_file;
  }
  return g_message_fd;
}

}  // namespace

void send_messages_to(NativeFile fd) {
  g_message_fd = fd;
}

void end_progress_line_of(Progress* progress) {
  g_progress = progress;
}

void say(std::string_view text) {
  if (g_progress != nullptr) g_progress->end_line();
  if (const NativeFile fd = message_fd(); fd != k_no_file) (void)write_text(fd, text);
}

void usage() {
  say(k_usage_text);
}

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

void Line::say_it() {
  text[length()] = '\n';
  say({text.data(), length() + 1});
}

void say_failure(std::string_view what, SystemError error) {
  const std::string_view reason = error == 0 ? "input ended early" : error_text(error);
  (Line() << what << ": " << reason).say_it();
}

int refuse(std::string_view message, int status) {
  say(message);
  usage();
  return status;
}

int refuse(Line& line, int status) {
  line.say_it();
  usage();
  return status;
}

int refuse_with_reason(std::string_view what, SystemError error) {
  say_failure(what, error);
  usage();
  return k_exit_failure;
}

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
      line << "Unknown format: " << error.argument << " (wavwrap --help lists the formats)";
      break;
    case OptionProblem::invalid_channels:
      line << "Invalid channel count: expected a whole number from 1 to "
           << std::uint64_t{k_max_channels};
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
    case OptionProblem::invalid_start:
      line << "Invalid start time: " << error.argument
           << " (expected YYYY-MM-DDTHH:MM:SS, in UTC or with an offset such as +02:00)";
      break;
  }
  return refuse(line, k_exit_usage);
}

}  // namespace wavwrap
