#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "posix/process.hpp"
#include "posix/variant.hpp"

namespace wavwrap {
namespace {

using Mode = OutputMode;

// What a failure or a signal has to undo. Everything the signal handler
// reads is here, written before the handlers can run.
struct Owned {
  Mode mode = Mode::untouched;
  int fd = -1;
  // caller: where the run's bytes start.
  off_t start = 0;
  // in_place: the file, links resolved, and which one it is.
  std::array<char, 4096> path{};
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // replace: the folder, the output's name in it, and the temporary name the
  // new file has while it has one (empty otherwise).
  int folder = -1;
  std::array<char, NAME_MAX + 1> name{};
  std::array<char, NAME_MAX + 1> temporary{};
  // Streams: the input that a first signal ends, and what takes its place.
  int stream_input = -1;
  int null_fd = -1;
};
Owned g_owned;
// Lock-free, so that the signal handler may read and write them.
using Flag = std::atomic<int>;
static_assert(Flag::is_always_lock_free);
Flag g_owns = 0;      // something to undo after a failure
Flag g_stopping = 0;  // a stream's first signal has come

// Async-signal-safe: undoes what the run wrote, once.
void undo() {
  if (g_owns == 0) return;
  g_owns = 0;
  switch (g_owned.mode) {
    case Mode::untouched:
      return;
    case Mode::caller:
      (void)::ftruncate(g_owned.fd, g_owned.start);
      return;
    case Mode::in_place: {
      struct stat st {};
      if (::lstat(g_owned.path.data(), &st) == 0 &&
          static_cast<std::uint64_t>(st.st_dev) == g_owned.device &&
          static_cast<std::uint64_t>(st.st_ino) == g_owned.inode) {
        (void)::unlink(g_owned.path.data());
      }
      return;
    }
    case Mode::replace:
      if (g_owned.temporary[0] != '\0')
        (void)::unlinkat(g_owned.folder, g_owned.temporary.data(), 0);
      return;
  }
}

// Async-signal-safe: what a terminating signal does to the run. A stream's
// first signal ends its input (reads from here on find an empty file's end,
// and the one under way, if any, returns EINTR) and the run goes on; any
// other undoes what the run wrote, but a stream's file, which keeps its
// streaming header and every byte written.
bool on_terminating_signal() {
  if (g_owned.stream_input >= 0 && g_stopping == 0) {
    g_stopping = 1;
    posix::end_input(g_owned.null_fd, g_owned.stream_input);
    return true;
  }
  if (g_owned.stream_input < 0) undo();
  return false;
}

void install_handlers() {
  posix::answer_terminating_signals(on_terminating_signal);
}

template <std::size_t N>
bool copy_name(std::array<char, N>& to, std::string_view from) {
  if (from.size() >= N) return false;
  std::copy(from.begin(), from.end(), to.begin());
  to[from.size()] = '\0';
  return true;
}

// ".NAME.wavwrap-PID-N": hidden, ours, and unlikely to meet anything else.
bool temporary_name(std::string_view name, unsigned attempt) {
  std::array<char, NAME_MAX + 1> text{};
  const int n = std::snprintf(text.data(), text.size(), ".%.*s.wavwrap-%ld-%u",
                              static_cast<int>(std::min<std::size_t>(name.size(), 200)),
                              name.data(), posix::process_id(), attempt);
  return n > 0 && copy_name(g_owned.temporary, {text.data(), static_cast<std::size_t>(n)});
}

// Where the new file is built: unnamed where the file system can, else under
// a temporary name. An error means "write in place instead".
std::expected<FileDescriptor, int> open_beside(const struct stat* old) {
  constexpr mode_t k_mode = 0666;  // narrowed by the umask, as every tool's output is
  auto unnamed = posix::open_unnamed(g_owned.folder);
  if (!unnamed && unnamed.error() != EOPNOTSUPP && unnamed.error() != EISDIR &&
      unnamed.error() != EINVAL)
    return std::unexpected(unnamed.error());
  FileDescriptor file;
  if (unnamed) file = std::move(*unnamed);
  for (unsigned attempt = 0; file.get() < 0; ++attempt) {
    if (!temporary_name({g_owned.name.data()}, attempt)) return std::unexpected(ENAMETOOLONG);
    const int fd = ::openat(g_owned.folder, g_owned.temporary.data(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, k_mode);
    if (fd >= 0) {
      file = FileDescriptor(fd);
    } else {
      const int error = errno;
      g_owned.temporary[0] = '\0';
      if (error != EEXIST || attempt >= 100) return std::unexpected(error);
    }
  }
  if (old != nullptr) posix::take_owner_and_mode(file.get(), *old);
  return file;
}

// A run's output starts owning nothing; a stream whose end a signal was to
// mark (its first bytes read before the output opened, by -f auto) keeps
// that mark.
void own_nothing() {
  const int stream_input = g_owned.stream_input;
  const int null_fd = g_owned.null_fd;
  g_owned = Owned{};
  g_owned.stream_input = stream_input;
  g_owned.null_fd = null_fd;
}

// From here on a failure or a signal undoes what `mode` says of `fd`.
void own(Mode mode, int fd) {
  g_owned.mode = mode;
  g_owned.fd = fd;
  g_owns = 1;
  install_handlers();
}

// The file that replaces `path` (through a symbolic link, its target),
// opened beside it in its folder; nothing where it cannot be, and the
// output is written in place. `old`: the file there now, if any.
std::optional<FileDescriptor> open_replacement(const char* path, const struct stat* old) {
  std::string_view target = path;
  std::array<char, 4096> resolved{};
  if (old != nullptr && posix::resolve_links(path, resolved)) target = resolved.data();
  const std::size_t slash = target.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  std::array<char, 4096> folder{};
  const std::string_view folder_name = slash == std::string_view::npos ? "."
                                       : slash == 0                    ? "/"
                                                                       : target.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || !copy_name(g_owned.name, name) ||
      !copy_name(folder, folder_name))
    return std::nullopt;
  g_owned.folder = ::open(folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_owned.folder < 0) return std::nullopt;
  if (auto beside = open_beside(old)) return std::move(*beside);
  (void)::close(std::exchange(g_owned.folder, -1));
  return std::nullopt;
}

struct InPlace {
  FileDescriptor fd;
  FileInfo info;
};

// The file itself, to be written from its start (emptied, unless this run
// has just made it) and owned: a failure removes it.
std::expected<InPlace, OutputError> open_in_place(const OutputRequest& request) {
  auto opened = open_for_writing(request.path);
  if (!opened) return std::unexpected(OutputError{OutputProblem::cant_open, opened.error()});
  InPlace file{.fd = std::move(opened->fd), .info = {}};
  // Until the file is truncated, a failure may remove only a file this run created.
  const auto abandon = [&](OutputError error) {
    if (opened->created) (void)::unlink(request.path);
    return std::unexpected(error);
  };
  const auto info = describe(file.fd.get());
  if (!info) return abandon({OutputProblem::failed, info.error()});
  file.info = *info;
  if (info->kind == FileKind::terminal) return abandon({OutputProblem::terminal});
  if (request.reads(*info)) return std::unexpected(OutputError{OutputProblem::same_file});
  if (info->kind != FileKind::regular) return file;
  // Truncating a file this run has just created would cost ext4 a forced
  // flush when it is closed, for nothing.
  if (!opened->created) {
    if (auto truncated = truncate_to(file.fd.get(), 0); !truncated)
      return abandon({OutputProblem::failed, truncated.error()});
    file.info.length = 0;
  }
  if (!posix::resolved_path(file.fd.get(), request.path, g_owned.path))
    (void)copy_name(g_owned.path, request.path);
  g_owned.device = info->device;
  g_owned.inode = info->file_id;
  own(Mode::in_place, file.fd.get());
  return file;
}

}  // namespace

std::expected<OutputFile, OutputError> OutputFile::open(const OutputRequest& request) {
  OutputFile output;
  output.sync_ = request.sync;
  own_nothing();
  if (request.path == nullptr) {
    output.fd_ = FileDescriptor(STDOUT_FILENO);
    const auto info = describe(STDOUT_FILENO);
    if (!info) return std::unexpected(OutputError{OutputProblem::failed, info.error()});
    output.info_ = *info;
    if (info->kind == FileKind::terminal)
      return std::unexpected(OutputError{OutputProblem::terminal});
    if (request.reads(*info)) return std::unexpected(OutputError{OutputProblem::same_file});
    if (info->kind == FileKind::regular) {
      // Appending writes land at the end, whatever the offset says.
      g_owned.start = static_cast<off_t>(info->appends ? info->position + info->length.value_or(0)
                                                       : info->position);
      own(Mode::caller, STDOUT_FILENO);
    }
    return output;
  }

  struct stat old {};
  struct stat link {};
  const bool exists = ::stat(request.path, &old) == 0;
  const bool dangling = !exists && ::lstat(request.path, &link) == 0;
  if (exists &&
      request.reads(static_cast<std::uint64_t>(old.st_dev), static_cast<std::uint64_t>(old.st_ino)))
    return std::unexpected(OutputError{OutputProblem::same_file});

  const bool replaceable = exists ? S_ISREG(old.st_mode) && old.st_nlink == 1 : !dangling;
  if (request.replace_whole && replaceable) {
    if (auto beside = open_replacement(request.path, exists ? &old : nullptr)) {
      output.fd_ = std::move(*beside);
      own(Mode::replace, output.fd_.get());
      const auto info = describe(output.fd_.get());
      if (!info) {
        output.discard();
        return std::unexpected(OutputError{OutputProblem::failed, info.error()});
      }
      output.info_ = *info;
      return output;
    }
  }
  auto in_place = open_in_place(request);
  if (!in_place) return std::unexpected(in_place.error());
  output.fd_ = std::move(in_place->fd);
  output.info_ = in_place->info;
  return output;
}

void OutputFile::end_input_on_signal(NativeFile input) {
  if (g_owned.null_fd < 0) g_owned.null_fd = posix::open_empty_input();
  if (g_owned.null_fd >= 0) g_owned.stream_input = input;
  install_handlers();
}

void OutputFile::hold_signals() {
  posix::hold_terminating_signals();
}

void OutputFile::release_signals() {
  // Signals are held here: nothing is owned, and no stream is read any more.
  g_owns = 0;
  g_owned.stream_input = -1;
  posix::release_terminating_signals();
}

bool OutputFile::interrupted() {
  return g_stopping != 0;
}

bool OutputFile::replaces() const {
  return g_owned.mode == Mode::replace;
}

void OutputFile::disown() {
  g_owns = 0;
}

std::expected<void, OutputFile::CommitError> OutputFile::put_in_place() {
  // A signal from here on is too late to abandon the run: it is all but done.
  hold_signals();
  const int folder = g_owned.folder;
  if (g_owned.temporary[0] == '\0') {
    // Name the unnamed file, hidden, so that it can be closed and then swapped in.
    for (unsigned attempt = 0;; ++attempt) {
      if (!temporary_name({g_owned.name.data()}, attempt)) return fail_commit(ENAMETOOLONG);
      const int error = posix::name_unnamed(fd_.get(), folder, g_owned.temporary.data());
      if (error == 0) break;
      g_owned.temporary[0] = '\0';
      if (error != EEXIST || attempt >= 100) return fail_commit(error);
    }
  }
  if (auto closed = fd_.close(); !closed) return fail_commit(closed.error());
  const auto swapped = posix::swap_in(folder, g_owned.temporary.data(), g_owned.name.data());
  if (!swapped) return fail_commit(swapped.error());
  // Where the old file could not be removed, its name stays for leftover().
  leftover_error_ = *swapped;
  if (leftover_error_ == 0) g_owned.temporary[0] = '\0';
  g_owns = 0;
  if (sync_) {
    if (const int error = posix::flush(folder); error != 0)
      return std::unexpected(CommitError{error, true});
  }
  return {};
}

std::expected<void, SystemError> OutputFile::keep() {
  g_owns = 0;
  return fd_.close();
}

void OutputFile::discard() {
  undo();
  if (g_owned.mode == Mode::replace) (void)fd_.close();
}

}  // namespace wavwrap

namespace wavwrap {

std::string_view OutputFile::leftover() const {
  return leftover_error_ == 0 ? std::string_view() : std::string_view(g_owned.temporary.data());
}

}  // namespace wavwrap
