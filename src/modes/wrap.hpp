// Wrapping raw samples into a new WAV file: open the input, tell its kind and
// length, open the output (never the input), write the header, copy the
// samples (converted on the way where WAV stores them otherwise), put the
// output in place. A stream is handed to the recording's road.
#pragma once

#include "modes/wrap_plan.hpp"
#include "options.hpp"

namespace wavwrap {

int wrap(const Options& options, WrapPlan& plan);

// For the web page, which puts the user's own file after the header rather
// than copy it: a wrap of a file writes the header and what follows the
// samples, but not the samples, and says on standard output where they go,
// as {"data_offset": N, "data_length": L, "format": F, "convert": B}. Their
// conversion, where B is true, is the page's, block by block, through the
// same kernels (F names them).
void wrap_header_only(bool on);

// The whole of wrapping raw samples: the plan, then --in-place's road or wrap's.
int convert(Options& options);

}  // namespace wavwrap
