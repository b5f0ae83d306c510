// The command line's road above the modes: parse the arguments, pick the
// mode, and hand back its exit status. `main` calls it, and so does any front
// end that runs a command line of its own (the Python module, in a process
// of its own).
#pragma once

#include <span>

namespace wavwrap {

// Exit statuses: 0 the work is complete; 1 a file could not be used; 2 the
// command line was refused.
[[nodiscard]] int run_command(std::span<char*> arguments);

}  // namespace wavwrap
