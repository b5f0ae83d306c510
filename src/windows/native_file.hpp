// On Windows a file is a HANDLE, kept here as its integer value so that no
// header above the seam needs <windows.h>; a failure is a GetLastError code.
#pragma once

#include <cstdint>

namespace wavwrap {

using NativeFile = std::intptr_t;
inline constexpr NativeFile k_no_file = -1;  // INVALID_HANDLE_VALUE

}  // namespace wavwrap
