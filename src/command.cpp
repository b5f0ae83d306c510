/*
 * Turns a command line into the exit status of one mode. The parsed options name an action, which
 * picks a row of a constant table; the flags in that row decide whether wildcards are expanded
 * first and whether the batch runner replaces the mode's own function. Refused options and a
 * pattern without a match return before either runs.
 */
#include "command.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "file_copy.hpp"
#include "format/options.hpp"
#include "messages.hpp"
#include "modes/batch.hpp"
#include "modes/common.hpp"
#include "modes/guess.hpp"
#include "modes/info.hpp"
#include "modes/repair.hpp"
#include "modes/unwrap.hpp"
#include "modes/wrap.hpp"

namespace wavwrap {
namespace {

// The modes: each action's road, whether it takes many files (and so
// wildcards, where the shell left them), and whether -t DIR makes it a run
// over many files into a folder (the options refuse -t elsewhere).
struct Mode {
  Action action;
  int (*run)(Options&);
  bool many_files;
  bool into_folder;
};
constexpr std::array<Mode, 7> k_modes = {{
    {Action::convert, [](Options& o) { return convert(o); }, false, true},
    {Action::unwrap, [](Options& o) { return unwrap(o); }, false, true},
    {Action::repair, [](Options& o) { return repair(o); }, true, false},
    {Action::info, [](Options& o) { return info(o); }, true, false},
    {Action::guess, [](Options& o) { return guess(o); }, true, false},
    {Action::help,
     [](Options&) {
       help();
       return k_exit_success;
     },
     false, false},
    {Action::version,
     [](Options&) {
       say("wavwrap " WAVWRAP_VERSION "\n");
       return k_exit_success;
     },
     false, false},
}};

}  // namespace

int run_command(std::span<char*> arguments, SamplesPlace* samples_out) {
  auto options = parse_options(arguments);
  if (!options) {
    // The switch must come before the refusal is reported, or its text would land in the stream
    // meant for audio.
    if (options.error().output_path != nullptr &&
        writes_to_standard_output(options.error().output_path))
      send_messages_to_standard_error();
    return refuse_options(options.error());
  }
  options->samples_out = samples_out;
  // The result is dereferenced unchecked, so each Action that parsing can yield needs a row in the
  // table.
  const Mode& mode = *std::ranges::find(k_modes, options->action, &Mode::action);
  const bool into_folder = options->target_directory != nullptr && mode.into_folder;
  // A convert without a target directory skips expansion and keeps its names as typed; with one,
  // its patterns are expanded for the batch.
  if (into_folder || mode.many_files) {
    const auto names = expand_wildcards(options->positionals);
    if (!names) {
      Line line;
      line << "No file matches " << names.error();
      return refuse(line, k_exit_usage);
    }
    options->positionals = *names;
  }
  return into_folder ? run_batch(*options) : mode.run(*options);
}

}  // namespace wavwrap
