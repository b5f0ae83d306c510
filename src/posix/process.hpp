// What a POSIX process has besides its files, where the POSIX systems
// (posix/process.cpp) and WebAssembly under WASI (wasi/process.cpp) differ:
// signals and threads, owners and modes, symbolic links, process IDs, the
// file system's block size, and the host's own standard streams by name.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "file_copy.hpp"

namespace wavwrap::posix {

// The descriptor of the standard stream that `path` names where the system
// cannot open it by that name itself (WASI's host), or -1.
[[nodiscard]] int standard_stream_named(std::string_view path);

// A second descriptor for `fd` where it is open for reading and writing;
// nothing where the system must open the file again by name instead.
[[nodiscard]] std::optional<std::expected<FileDescriptor, int>> duplicate_readable(int fd);

// The file system's block size, where the system can tell it.
[[nodiscard]] std::optional<std::uint64_t> file_system_block(int fd);

// `path` with its symbolic links resolved, where the system has them.
bool resolve_links(const char* path, std::array<char, 4096>& resolved);

// Gives the new file `fd` the owner and the mode of the one it replaces.
void take_owner_and_mode(int fd, const struct stat& old);

// This process's ID, or 0 where the system has none.
[[nodiscard]] long process_id();

// The run's answer to a terminating signal (HUP, INT, TERM), which must be
// async-signal-safe: true where the run goes on (the signal marks the end
// of a stream's input), false where the signal then ends the process.
using SignalAnswer = bool (*)();

// Installs `answer` once, for every terminating signal; nothing where the
// system has no signals.
void answer_terminating_signals(SignalAnswer answer);

// Holds the terminating signals back until released.
void hold_terminating_signals();
void release_terminating_signals();

// A descriptor that reads as an empty file (/dev/null), or -1.
[[nodiscard]] int open_empty_input();

// Makes `input` read as `empty` from here on; async-signal-safe.
void end_input(int empty, int input);

}  // namespace wavwrap::posix
