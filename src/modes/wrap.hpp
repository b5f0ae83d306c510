// Wrapping raw samples into a new WAV file: open the input, tell its kind and
// length, open the output (never the input), write the header, copy the
// samples (converted on the way where WAV stores them otherwise), put the
// output in place. A stream is handed to the recording's road.
#pragma once

#include "format/options.hpp"
#include "modes/wrap_plan.hpp"

namespace wavwrap {

int wrap(const Options& options, WrapPlan& plan);

// The whole of wrapping raw samples: the plan, then --in-place's road or wrap's.
int convert(Options& options);

}  // namespace wavwrap
