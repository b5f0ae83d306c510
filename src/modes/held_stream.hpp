// A stream whose first bytes were read before its run: -f auto guesses its
// layout from them, and the wrap writes them first.
#pragma once

#include <cstddef>
#include <vector>

#include "file_copy.hpp"
#include "format/metadata.hpp"

namespace wavwrap {

// A stream whose first bytes were read to guess its layout: it stays open,
// and those bytes are the first to be wrapped.
struct HeldStream {
  FileDescriptor input;
  FileInfo info;
  std::vector<std::byte> bytes;
  Moment first_byte;  // when the first of them arrived
};

}  // namespace wavwrap
