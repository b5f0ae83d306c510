// --guess FILE...: the layout of each raw file as its bytes show it, how
// sure that is, and the command that wraps it; --json gives one JSON object
// per line for scripts. A file that is no raw samples is named for what it is.
#pragma once

#include <expected>

#include "format/file_names.hpp"
#include "format/options.hpp"
#include "modes/held_stream.hpp"

namespace wavwrap {

int guess(const Options& options);

// -f auto: the layout of the raw file at `path`, sure, as --guess names it,
// with what its name says; or the status of a refusal (exit 2, nothing
// written) where it is not sure or is no raw samples. A stream's first
// bytes decide, and are held, with the stream, to be wrapped first.
struct AutoLayout {
  SampleFormat format;
  std::uint16_t channels;  // WAV channels: twice the pairs of an I/Q format
  NamedLayout named;
  std::optional<HeldStream> held;
};
[[nodiscard]] std::expected<AutoLayout, int> guess_for_wrap(const char* path,
                                                            const Options& options);

}  // namespace wavwrap
