// The output's life on Windows. The rules are those of the POSIX build, in
// Win32's terms:
// - A regular file written from an input of known length is built beside the
//   old one under a hidden name, marked for deletion from the start, so that
//   a failure, Ctrl-C or a killed process leaves no trace of it; once every
//   byte is written the mark is lifted and the file renamed over the old one
//   through its own handle, in one step. The old file's attributes are
//   carried over.
// - Written in place instead, as a stream's output always is: a file with
//   more than one hard link. A failure removes it.
// - Standard output was opened by the caller: a failure cuts a regular file
//   back to where the run started. Devices and pipes are written and left.
// - Console events (Ctrl-C, Ctrl-Break, the console closed): a run whose
//   input has a known length is abandoned as after a failure. A stream's
//   first event ends its input instead, and the file is finished as at the
//   end of input; a second one ends the run at once.
#include "output_file.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "windows/win32.hpp"

namespace wavwrap {

using windows::handle;
using windows::native;

namespace {

using Mode = OutputMode;

// What a failure or a console event has to undo.
struct Owned {
  Mode mode = Mode::untouched;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::uint64_t start = 0;  // caller: where the run's bytes start
  std::wstring path;        // in_place: the file; replace: the new file's hidden name
  std::wstring target;      // replace: the output's name
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // replace: what the new file is given
  bool marked = false;                       // replace: deleted when its handle closes
  bool stream = false;                       // a console event ends the input first
};
Owned g_owned;
std::atomic<bool> g_owns{false};
std::atomic<bool> g_held{false};
std::atomic<bool> g_missed{false};  // an event that came while they were held
std::atomic<bool> g_stopping{false};

constexpr DWORD k_interrupted = 0xC000013A;  // STATUS_CONTROL_C_EXIT, as Windows ends a run

void undo() {
  if (!g_owns.exchange(false)) return;
  switch (g_owned.mode) {
    case Mode::untouched:
      return;
    case Mode::caller: {
      FILE_END_OF_FILE_INFO end{};
      end.EndOfFile.QuadPart = static_cast<LONGLONG>(g_owned.start);
      (void)::SetFileInformationByHandle(g_owned.file, FileEndOfFileInfo, &end, sizeof end);
      return;
    }
    case Mode::in_place:
      (void)::DeleteFileW(g_owned.path.c_str());
      return;
    case Mode::replace:
      // Marked, it goes when the handle closes, at the latest when the process ends.
      if (!g_owned.marked) (void)::DeleteFileW(g_owned.path.c_str());
      return;
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (g_held) {
    g_missed = true;
    return TRUE;  // all but done: let it finish
  }
  if (g_owned.stream && !g_stopping.exchange(true)) {
    windows::stop_reading();
    // Returning from this event ends the process: wait for the run to end it.
    if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
    return TRUE;
  }
  // A stream's file keeps its streaming header and every byte written.
  if (!g_owned.stream) undo();
  ::ExitProcess(k_interrupted);
}

void install_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  (void)::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool mark_for_deletion(HANDLE h, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// Renames the file behind `h` to `target`, replacing what is there.
bool rename_over(HANDLE h, const std::wstring& target) {
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  return ::SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != 0;
}

std::unexpected<OutputError> problem(OutputProblem what, SystemError error = 0) {
  return std::unexpected(OutputError{what, error});
}

// From here on a failure or a console event undoes what `mode` says of `file`.
void own(Mode mode, HANDLE file) {
  g_owned.mode = mode;
  g_owned.file = file;
  g_owns = true;
  install_handler();
}

// The file that replaces `path`, made beside it as ".NAME.wavwrap-PID-N",
// hidden, and gone when closed unless put in place; nothing where it cannot
// be made, and the output is written in place. `attributes`: the new file's.
std::optional<FileDescriptor> open_replacement(const std::wstring& path, DWORD attributes) {
  const std::wstring_view folder = windows::folder_of(path);
  const std::wstring_view name = std::wstring_view(path).substr(folder.size() + 1);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::wstring temporary(folder);
    temporary += L"\\.";
    temporary += name;
    temporary +=
        L".wavwrap-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    const HANDLE h = ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::nullopt;
    }
    FileDescriptor file(native(h));
    g_owned.path = std::move(temporary);
    g_owned.target = path;
    g_owned.attributes = attributes;
    own(Mode::replace, h);
    g_owned.marked = mark_for_deletion(h, true);
    return file;
  }
  return std::nullopt;
}

struct InPlace {
  FileDescriptor fd;
  FileInfo info;
};

// The file itself, to be written from its start (emptied, unless this run
// has just made it) and owned: a failure removes it.
std::expected<InPlace, OutputError> open_in_place(const OutputRequest& request,
                                                  const std::wstring& path) {
  auto opened = open_for_writing(request.path);
  if (!opened) return problem(OutputProblem::cant_open, opened.error());
  InPlace file{.fd = std::move(opened->fd), .info = {}};
  const auto abandon = [&](OutputError error) {
    if (opened->created) {
      (void)file.fd.close();
      (void)::DeleteFileW(path.c_str());
    }
    return std::unexpected(error);
  };
  const auto info = describe(file.fd.get());
  if (!info) return abandon({OutputProblem::failed, info.error()});
  file.info = *info;
  if (info->kind == FileKind::terminal) return abandon({OutputProblem::terminal});
  if (request.reads(*info)) return problem(OutputProblem::same_file);
  if (info->kind != FileKind::regular) return file;
  if (!opened->created) {
    if (auto truncated = truncate_to(file.fd.get(), 0); !truncated)
      return abandon({OutputProblem::failed, truncated.error()});
    file.info.length = 0;
  }
  g_owned.path = path;
  own(Mode::in_place, handle(file.fd.get()));
  return file;
}

}  // namespace

std::expected<OutputFile, OutputError> OutputFile::open(const OutputRequest& request) {
  OutputFile output;
  output.sync_ = request.sync;
  // A stream whose end a console event was to mark (its first bytes read
  // before the output opened, by -f auto) keeps that mark, as on POSIX.
  const bool stream = g_owned.stream;
  g_owned = Owned{};
  g_owned.stream = stream;
  if (request.path == nullptr) {
    const auto out = standard_stream(StandardStream::output);
    if (!out) return problem(OutputProblem::cant_open, out.error());
    output.fd_ = FileDescriptor(*out);
    const auto info = describe(*out);
    if (!info) return problem(OutputProblem::failed, info.error());
    output.info_ = *info;
    if (info->kind == FileKind::terminal) return problem(OutputProblem::terminal);
    if (request.reads(*info)) return problem(OutputProblem::same_file);
    if (info->kind == FileKind::regular) {
      // Whether the caller's handle appends cannot be told: a failure cuts
      // the file back to its end as the run found it, never further.
      g_owned.start = info->position + info->length.value_or(0);
      own(Mode::caller, handle(*out));
    }
    return output;
  }

  const std::wstring path = windows::wide_path(request.path);
  BY_HANDLE_FILE_INFORMATION old{};
  bool exists = false;
  const HANDLE existing = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    exists = ::GetFileType(existing) == FILE_TYPE_DISK &&
             ::GetFileInformationByHandle(existing, &old) != 0;
    ::CloseHandle(existing);
    const std::uint64_t id = (std::uint64_t{old.nFileIndexHigh} << 32) | old.nFileIndexLow;
    if (exists && request.reads(old.dwVolumeSerialNumber, id))
      return problem(OutputProblem::same_file);
  }
  const bool directory = exists && (old.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory) return problem(OutputProblem::cant_open);
  const bool device = existing != INVALID_HANDLE_VALUE && !exists;
  const bool replaceable = exists ? old.nNumberOfLinks == 1 : !device;

  if (request.replace_whole && replaceable) {
    const DWORD attributes = exists ? old.dwFileAttributes : FILE_ATTRIBUTE_NORMAL;
    if (auto beside = open_replacement(path, attributes)) {
      output.fd_ = std::move(*beside);
      const auto info = describe(output.fd_.get());
      if (!info) {
        output.discard();
        return problem(OutputProblem::failed, info.error());
      }
      output.info_ = *info;
      return output;
    }
  }
  auto in_place = open_in_place(request, path);
  if (!in_place) return std::unexpected(in_place.error());
  output.fd_ = std::move(in_place->fd);
  output.info_ = in_place->info;
  return output;
}

void OutputFile::end_input_on_signal(NativeFile) {
  g_owned.stream = true;
  install_handler();
}

void OutputFile::hold_signals() {
  g_held = true;
}

void OutputFile::release_signals() {
  g_owns = false;
  g_owned.stream = false;
  g_held = false;
  if (g_missed) ::ExitProcess(k_interrupted);
}

bool OutputFile::interrupted() {
  return g_stopping;
}

bool OutputFile::replaces() const {
  return g_owned.mode == Mode::replace;
}

void OutputFile::disown() {
  g_owns = false;
}

std::expected<void, OutputFile::CommitError> OutputFile::put_in_place() {
  // An event from here on is too late to abandon the run: it is all but done.
  hold_signals();
  const HANDLE h = handle(fd_.get());
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = g_owned.attributes;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
    return fail_commit(static_cast<SystemError>(::GetLastError()));
  if (g_owned.marked && !mark_for_deletion(h, false))
    return fail_commit(static_cast<SystemError>(::GetLastError()));
  g_owned.marked = false;
  if (!rename_over(h, g_owned.target)) {
    // Where the handle cannot rename its file, the name can, once closed.
    const auto error = static_cast<SystemError>(::GetLastError());
    if (auto closed = fd_.close(); !closed) return fail_commit(closed.error());
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync_ ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExW(g_owned.path.c_str(), g_owned.target.c_str(), flags))
      return fail_commit(
          error == ERROR_INVALID_PARAMETER ? static_cast<SystemError>(::GetLastError()) : error);
  }
  if (auto closed = fd_.close(); !closed) {
    g_owns = false;  // in place already: nothing to take back
    return std::unexpected(CommitError{closed.error(), true});
  }
  g_owns = false;
  return {};
}

std::expected<void, SystemError> OutputFile::keep() {
  g_owns = false;
  return fd_.close();
}

void OutputFile::discard() {
  // A marked file goes as its handle closes; one written in place must be
  // closed before it can be removed.
  if (g_owned.mode == Mode::replace || g_owned.mode == Mode::in_place) (void)fd_.close();
  undo();
}

std::string_view OutputFile::leftover() const {
  return {};
}

}  // namespace wavwrap
