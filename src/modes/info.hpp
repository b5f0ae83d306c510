// --info FILE...: what each WAV file holds, and where its sizes disagree
// with the file; --json gives one JSON object per line for scripts. Only the
// headers are read, never the samples.
#pragma once

#include "format/options.hpp"

namespace wavwrap {

int info(const Options& options);

}  // namespace wavwrap
