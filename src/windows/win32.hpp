// What the Windows files share: handles from their integer form, UTF-8 paths
// into the UTF-16 that Win32 takes, and the end of a stream's input.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <string_view>

#include "native_file.hpp"

namespace wavwrap::windows {

inline HANDLE handle(NativeFile fd) {
  return reinterpret_cast<HANDLE>(fd);
}
inline NativeFile native(HANDLE h) {
  return reinterpret_cast<NativeFile>(h);
}

[[nodiscard]] std::wstring widen(std::string_view text);
[[nodiscard]] std::string narrow(std::wstring_view text);

// `path` as Win32 takes it: UTF-16, made absolute with the "\\?\" prefix
// where it is too long for the classic limit of 260 characters.
[[nodiscard]] std::wstring wide_path(const char* path);

// The folder part of an absolute wide path, and the name after it.
[[nodiscard]] std::wstring_view folder_of(std::wstring_view path);

// From another thread (a console event): reads from here on find the end of
// the input, and one under way is cancelled.
void stop_reading();

}  // namespace wavwrap::windows
