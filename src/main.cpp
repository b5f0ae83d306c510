// wavwrap: puts a RIFF/WAVE header in front of raw samples, takes it off
// again, mends the header a crashed recorder left, and says what a WAV file
// holds.
//
// This is the road above the modes: parse the command line, pick the mode,
// and hand back its exit status. Each mode has its own room under modes/.
//
// Exit statuses: 0 the work is complete; 1 a file could not be used; 2 the
// command line was refused. Refusals come before any output exists and are
// followed by the usage text; failures later print their line alone.

#include <span>

#include "file_copy.hpp"
#include "messages.hpp"
#include "modes/batch.hpp"
#include "modes/common.hpp"
#include "modes/guess.hpp"
#include "modes/info.hpp"
#include "modes/repair.hpp"
#include "modes/unwrap.hpp"
#include "modes/wrap.hpp"
#include "options.hpp"

namespace {

using namespace wavwrap;

int run(std::span<char*> arguments) {
  auto options = parse_options(arguments);
  if (!options) {
    if (options.error().output_path != nullptr &&
        writes_to_standard_output(options.error().output_path))
      send_messages_to_standard_error();
    return refuse_options(options.error());
  }
  // The modes that take many files take wildcards too, where the shell left them.
  if (options->target_directory || options->action == Action::repair ||
      options->action == Action::info || options->action == Action::guess) {
    const auto names = expand_wildcards(options->positionals);
    if (!names) {
      Line line;
      line << "No file matches " << names.error();
      return refuse(line, k_exit_usage);
    }
    options->positionals = *names;
  }
  switch (options->action) {
    case Action::help:
      help();
      return k_exit_success;
    case Action::version:
      say("wavwrap " WAVWRAP_VERSION "\n");
      return k_exit_success;
    case Action::unwrap:
      return options->target_directory ? run_batch(*options) : unwrap(*options);
    case Action::repair:
      return repair(*options);
    case Action::info:
      return info(*options);
    case Action::guess:
      return guess(*options);
    case Action::convert:
      break;
  }
  return options->target_directory ? run_batch(*options) : convert(*options);
}

}  // namespace

int main(int argc, char** argv) {
  prepare_standard_streams();
  const int status = run(command_line(argc, argv));
  finish_progress(status == k_exit_success);
  return status;
}
