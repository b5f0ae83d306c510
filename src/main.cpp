// wavwrap: puts a RIFF/WAVE header in front of raw samples, takes it off
// again, mends the header a crashed recorder left, and says what a WAV file
// holds.
//
// main makes the standard streams safe, runs the command line (command.cpp:
// the road above the modes, each in its room under modes/) and ends a line
// of progress.
//
// Exit statuses: 0 the work is complete; 1 a file could not be used; 2 the
// command line was refused. Refusals come before any output exists and are
// followed by the usage text; failures later print their line alone.

#include "command.hpp"
#include "file_copy.hpp"
#include "messages.hpp"
#include "modes/common.hpp"

using namespace wavwrap;

int main(int argc, char** argv) {
  prepare_standard_streams();
  const int status = run_command(command_line(argc, argv));
  finish_progress(status == k_exit_success);
  return status;
}
