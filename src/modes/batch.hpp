// Many files in one run: -t DIR INPUT... wraps each INPUT into DIR/NAME.wav
// (NAME: the file's name less its last extension, or a SigMF recording's
// name), and --unwrap -t DIR FILE.wav... gives DIR/NAME.raw, or the SigMF
// pair with --sigmf. The names are checked before anything is written: no
// two inputs may give one output, no output may be an input, and DIR must
// be a folder. Then each file is its own run, one after another: its own
// output put in place whole, its own messages, which name it; a failure
// goes on to the next file. At the end a summary on standard error.
#pragma once

#include "format/options.hpp"

namespace wavwrap {

// The exit status: 0 when every file succeeded, 1 when any failed, 2 when
// the command line was refused before any work.
int run_batch(const Options& options);

}  // namespace wavwrap
