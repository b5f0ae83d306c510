// WebAssembly under WASI: one thread, no signals, files with neither owner
// nor mode, no symbolic links to resolve, no process ID; and a host that
// opens the program's files by name but cannot reach its own standard
// streams that way.
#include "posix/process.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "in_place.hpp"

namespace wavwrap {

std::span<char*> command_line(int argc, char** argv) {
  // WASI starts every program in "/": the host's working folder comes in PWD.
  if (const char* folder = std::getenv("PWD"); folder != nullptr) (void)::chdir(folder);
  return {argv, static_cast<std::size_t>(argc)};
}

bool system_copy::run_beside(void (*)(void*), void (*)(void*), void*) {
  return false;
}

bool write_text(NativeFile fd, std::string_view text) {
  const auto written = write_all(fd, std::as_bytes(std::span(text)));
  return written || written.error() != EPIPE;
}

// Whatever the file system, nothing here inserts blocks into a file.
InsertWords insert_words() {
  return {.cannot = "WebAssembly can't",
          .who_can = "wavwrap built for Linux can, on ext4 and XFS",
          .instead = ""};
}

namespace posix {

int standard_stream_named(std::string_view path) {
  constexpr std::array<std::string_view, 3> k_names = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (std::size_t fd = 0; fd < k_names.size(); ++fd) {
    if (path == k_names[fd]) return static_cast<int>(fd);
  }
  return -1;
}

std::optional<std::expected<FileDescriptor, int>> duplicate_readable(int) {
  return std::nullopt;  // no second descriptor for a file
}

std::optional<std::uint64_t> file_system_block(int) {
  return std::nullopt;
}

bool resolve_links(const char*, std::array<char, 4096>&) {
  return false;
}

void take_owner_and_mode(int, const struct stat&) {}

long process_id() {
  return 0;  // the attempt number alone tells runs apart
}

void answer_terminating_signals(SignalAnswer) {}
void hold_terminating_signals() {}
void release_terminating_signals() {}

int open_empty_input() {
  return -1;  // nothing but the run itself ends a run
}

void end_input(int, int) {}

}  // namespace posix
}  // namespace wavwrap
