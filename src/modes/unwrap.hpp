// --unwrap INPUT OUTPUT: the samples of a WAV file's data chunk, and nothing
// else (no pad byte, no chunk after them), converted back to -f's layout
// where one is given. The samples move through the copy engine from their
// offset, so that a file system that shares blocks shares them.
#pragma once

#include "format/options.hpp"

namespace wavwrap {

int unwrap(const Options& options);

}  // namespace wavwrap
