// WebAssembly under WASI runs one thread: the plain loop does every copy.
#include "file_copy.hpp"

namespace wavwrap {

std::optional<std::expected<std::uint64_t, CopyError>> system_copy::convert_in_two_threads(
    const TwoThreadCopy&) {
  return std::nullopt;
}

}  // namespace wavwrap
