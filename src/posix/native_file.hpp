// On POSIX systems a file is a descriptor, and a failure an errno value.
#pragma once

namespace wavwrap {

using NativeFile = int;
inline constexpr NativeFile k_no_file = -1;

}  // namespace wavwrap
