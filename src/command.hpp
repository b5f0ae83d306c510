// The command line's road above the modes: parse the arguments, pick the
// mode, and hand back its exit status. `main` calls it, and so does any front
// end that runs a command line of its own (the Python module, in a process
// of its own).
#pragma once

#include <span>

namespace wavwrap {

struct SamplesPlace;

// Exit statuses: 0 the work is complete; 1 a file could not be used; 2 the
// command line was refused. Where `samples_out` is given, a wrap, an unwrap
// or a repaired copy leaves the samples out of what it writes and says
// there where they go (the page's).
[[nodiscard]] int run_command(std::span<char*> arguments, SamplesPlace* samples_out = nullptr);

}  // namespace wavwrap
