// The POSIX family has two members: Linux, with the kernel's own copy paths,
// unnamed files and renameat2 (linux/system.cpp), and any POSIX.1-2008 system
// (posix/portable.cpp), macOS and the BSDs among them, and WebAssembly under
// WASI with them. What differs between them is here; posix/*.cpp holds what
// they share, and posix/process.hpp what WASI's process lacks.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "file_copy.hpp"

namespace wavwrap::posix {

// Bytes in a block device.
[[nodiscard]] std::expected<std::uint64_t, int> device_size(int fd);

// A second descriptor for the file behind `fd`, opened read-only by name.
[[nodiscard]] std::expected<FileDescriptor, int> reopen_by_name(int fd);

// The file's path, symbolic links resolved, where the system can tell it
// from the descriptor; else `given` resolved. False when neither works.
bool resolved_path(int fd, const char* given, std::array<char, 4096>& path);

// A new file in `folder` with no name yet, where the file system has them.
[[nodiscard]] std::expected<FileDescriptor, int> open_unnamed(int folder);

// Gives the unnamed file `fd` the name `name` in `folder`.
[[nodiscard]] int name_unnamed(int fd, int folder, const char* name);

// Puts the file named `temporary` in the folder in place of `name`: moved
// there if `name` is free, else exchanged with the file there, which is then
// removed. Returns why that removal failed (0 when it did not): the run has
// succeeded whatever happens to the old file.
[[nodiscard]] std::expected<int, int> swap_in(int folder, const char* temporary, const char* name);

// fsync, or what reaches the disk where fsync does not (macOS).
[[nodiscard]] int flush(int fd);

}  // namespace wavwrap::posix
