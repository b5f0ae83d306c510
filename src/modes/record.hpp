// Recording a stream: an input whose length is not known until it ends.
//
// A seekable output gets placeholder sizes that are mended at the end, with
// the data moved on if it outgrew RIFF; anything else keeps the streaming
// header, whose sizes say "read to the end". A recording cannot be read
// again, so when the output fails half-way its whole frames are kept, with
// the header mended, and never removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "conversion.hpp"
#include "file_copy.hpp"
#include "output_file.hpp"

namespace wavwrap {

// Where a stream's output is: its path, or standard output.
struct StreamTarget {
  const char* name;
  std::size_t aligned_to;
};

// The stream's first bytes where they were read already, to be written
// (converted here) before the rest, and when the first of them arrived.
struct HeldBytes {
  std::span<std::byte> bytes;
  std::optional<Moment> first_at;
};

// Header and data; sets `copied` to the data's length. The exit status,
// with any failure said.
int record(HeaderPlan& plan, const StreamTarget& target, Transform transform, NativeFile input,
           OutputFile& output, std::uint64_t& copied, HeldBytes held = {});

}  // namespace wavwrap
