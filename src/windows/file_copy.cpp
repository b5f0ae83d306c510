// Files on Windows: handles, UTF-16 names, ReadFile and WriteFile.
#include "file_copy.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "format/wav_header.hpp"
#include "in_place.hpp"
#include "windows/win32.hpp"

namespace wavwrap {

using windows::handle;
using windows::native;

namespace windows {

// The first call measures and the second fills a string of exactly that size; as the length is
// passed, no terminator is counted. Empty text returns early because the system call treats a
// length of 0 as an error.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring wide_path(const char* path) {
  const std::wstring given = widen(path);
  const DWORD n = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (n == 0) return given;
  // The first call's n counts the terminating null and the second call's result does not, so the
  // resize drops it: for C:\a they are 5 and 4.
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
  full.resize(written);
  constexpr std::size_t k_classic_limit = MAX_PATH - 12;  // room for a file name in a folder
  // MAX_PATH is 260, so a path of up to 247 characters stays as it is. One that already has the
  // long prefix, or names a device, is left alone too.
  if (full.size() < k_classic_limit || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
    return full;
  // A share needs the UNC form: \\server\share\f loses its two leading backslashes and becomes
  // \\?\UNC\server\share\f.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// C:\a\f gives C:\a, and a bare f gives ".". The result points into the caller's string, which
// must outlive it.
std::wstring_view folder_of(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? std::wstring_view(L".") : path.substr(0, slash);
}

namespace {
// Nothing here clears it again: once it is set, read_some reports the end of input.
std::atomic<bool> g_reading_stopped{false};
// True from just before read_some checks the stop flag until its read has returned; stop_reading
// waits for it to fall.
std::atomic<bool> g_reading{false};
HANDLE g_main_thread = nullptr;
}  // namespace

// Called from a thread other than the reading one. It sets the stop flag and then looks at
// g_reading, while read_some sets g_reading and then looks at the flag, so at least one of the two
// sees the other.
void stop_reading() {
  g_reading_stopped = true;
  // A read under way is cancelled; one about to start sees the flag. Give
  // up after a few seconds: the input may not be cancellable.
  for (int attempt = 0; g_reading && attempt < 500; ++attempt) {
    // Repeated, because a cancel finds nothing if the reader has set g_reading but not yet entered
    // ReadFile. 500 tries 10 ms apart make about 5 seconds.
    if (g_main_thread != nullptr) (void)::CancelSynchronousIo(g_main_thread);
    ::Sleep(10);
  }
}

}  // namespace windows

std::string_view error_text(SystemError error) {
  // The reasons a user meets most, in the words every other build gives them.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    default:
      break;
  }
  // One buffer for all calls: the next system message overwrites the last, so a caller that needs
  // two must copy the first.
  static std::array<char, 512> text{};
  std::array<wchar_t, 256> wide{};
  // Some system messages hold placeholders such as %1; without the ignore flag the call would look
  // for arguments that are not passed.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             wide.data(), static_cast<DWORD>(wide.size()), nullptr);
  // As strerror has it: one line, no full stop.
  while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ' ||
                   wide[n - 1] == L'.'))
    --n;
  // Either the system has no message for this code or trimming left nothing of it, so the number
  // is shown.
  if (n == 0) {
    const int length =
        std::snprintf(text.data(), text.size(), "Error %lu", static_cast<unsigned long>(error));
    return {text.data(), static_cast<std::size_t>(std::max(length, 0))};
  }
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(n), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr);
  return {text.data(), static_cast<std::size_t>(std::max(length, 0))};
}

// The member is emptied before the result of the close is known. A second call therefore does
// nothing, and a failed close is not tried again on a handle value the system may have given to
// another object.
std::expected<void, SystemError> FileDescriptor::close() noexcept {
  if (fd_ == k_no_file) return {};
  if (!::CloseHandle(handle(std::exchange(fd_, k_no_file))))
    return std::unexpected(static_cast<SystemError>(::GetLastError()));
  return {};
}

std::span<char*> command_line(int argc, char** argv) {
  // The command line as Windows keeps it, in UTF-16: every name survives,
  // where the C runtime's argv would have lost what the code page lacks.
  static std::vector<std::string> arguments;
  // Static, like the strings, because the returned span points into both after the call has ended.
  static std::vector<char*> pointers;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, static_cast<std::size_t>(argc)};
  for (int i = 0; i < count; ++i) arguments.push_back(windows::narrow(wide[i]));
  ::LocalFree(wide);
  // Pointers are taken only once every string is in place: a growing vector moves its strings, and
  // a short string's characters move with it.
  for (auto& argument : arguments) pointers.push_back(argument.data());
  // The closing null that argv customarily has; the returned length leaves it out.
  pointers.push_back(nullptr);
  return {pointers.data(), arguments.size()};
}

const std::string_view k_path_separators = "/\\";

// Replaces each name that has * or ? in its last part by the files it matches; other names pass
// through unchecked. The first pattern without a match ends the work and is returned as the error.
// Call it once: the static vectors keep their contents, and the result points into them.
std::expected<std::span<char*>, std::string_view> expand_wildcards(std::span<char*> names) {
  static std::vector<std::string> expanded;
  static std::vector<char*> pointers;
  for (char* name : names) {
    const std::string_view given = name;
    // The colon ends a folder too, so C:*.wav keeps its "C:". In D:\in\*.wav the last separator is
    // at 5, so the pattern begins at 6.
    const std::size_t slash = given.find_last_of("/\\:");
    const std::size_t last = slash == std::string_view::npos ? 0 : slash + 1;
    if (given.find_first_of("*?", last) == std::string_view::npos) {
      expanded.emplace_back(given);
      continue;
    }
    // The folder as written, then each match's name as the system gives it.
    const std::string_view folder = given.substr(0, last);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(windows::widen(given).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    std::size_t matches = 0;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        // In a do-while loop, continue goes to the condition, so the next match is still fetched.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        std::string path(folder);
        path += windows::narrow(found.cFileName);
        expanded.push_back(std::move(path));
        ++matches;
      } while (::FindNextFileW(search, &found) != 0);
      ::FindClose(search);
    }
    // A pattern that matched nothing but folders ends here as well.
    if (matches == 0) return std::unexpected(given);
  }
  for (auto& name : expanded) pointers.push_back(name.data());
  return std::span<char*>(pointers);
}

namespace {

// Indexed by the value of StandardStream, so the order here must follow that enumeration.
constexpr std::array<DWORD, 3> k_standard_ids = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                                 STD_ERROR_HANDLE};

// Consoles and pipes have no volume and file index to compare, so the type is checked before the
// information is asked for.
bool file_identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) != 0;
}

// Call it straight after the call that failed: another system call in between may replace the
// thread's error code.
std::unexpected<SystemError> last_error() {
  return std::unexpected(static_cast<SystemError>(::GetLastError()));
}

}  // namespace

// Run this on the thread that will read. GetCurrentThread returns a pseudo-handle that means
// whichever thread uses it; only the duplicate still names this one when stop_reading uses it from
// another.
void prepare_standard_streams() {
  // The handle of the thread that reads, for a console event to cancel its read.
  (void)::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                          &windows::g_main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
}

// A null handle means the process has no such stream, the invalid one that the lookup failed; both
// give the same error.
std::expected<NativeFile, SystemError> standard_stream(StandardStream which) {
  const HANDLE h = ::GetStdHandle(k_standard_ids[static_cast<std::size_t>(which)]);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return std::unexpected(ERROR_INVALID_HANDLE);
  return native(h);
}

// Compares volume and file index instead of names, so another spelling or a hard link is
// recognised. It answers false where standard output is no disk file or the path cannot be opened.
// Asking for attributes alone lets it open a file that others hold without sharing.
bool names_standard_output(const char* path) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION standard{};
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !file_identity(out, standard)) return false;
  const HANDLE named = ::CreateFileW(windows::wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool same = file_identity(named, info) &&
                    info.dwVolumeSerialNumber == standard.dwVolumeSerialNumber &&
                    info.nFileIndexHigh == standard.nFileIndexHigh &&
                    info.nFileIndexLow == standard.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

// Shares everything, so a file that another program is still writing can be read, and may be
// renamed or deleted meanwhile.
std::expected<FileDescriptor, SystemError> open_for_reading(const char* path) {
  const HANDLE h = ::CreateFileW(windows::wide_path(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return FileDescriptor(native(h));
}

// Others may read the file while it is open here, but not write or delete it. The open fails if
// someone already has it open for writing.
std::expected<FileDescriptor, SystemError> open_for_update(const char* path) {
  const HANDLE h = ::CreateFileW(windows::wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return FileDescriptor(native(h));
}

// The flag in the result is true only where this call created the file. Trying CREATE_NEW first
// lets the system decide that in one step. An existing file is opened with its contents kept;
// nothing is cut off here.
std::expected<OpenedOutput, SystemError> open_for_writing(const char* path) {
  const std::wstring wide = windows::wide_path(path);
  constexpr DWORD k_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Readable too where it may be, so that a stream's samples can be moved
  // on for an RF64 header.
  for (DWORD access : {GENERIC_READ | GENERIC_WRITE, DWORD{GENERIC_WRITE}}) {
    HANDLE h = ::CreateFileW(wide.c_str(), access, k_share, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return OpenedOutput{FileDescriptor(native(h)), true};
    if (::GetLastError() != ERROR_FILE_EXISTS) return last_error();
    h = ::CreateFileW(wide.c_str(), access, k_share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (h != INVALID_HANDLE_VALUE) return OpenedOutput{FileDescriptor(native(h)), false};
    // Only a refusal leads to the second round, which asks for write access alone: a file may
    // grant writing but not reading. Any other error would come back the same.
    if (::GetLastError() != ERROR_ACCESS_DENIED) return last_error();
  }
  return last_error();
}

// The type of the handle decides how much can be told: consoles, devices and pipes return early
// with a kind and a stand-alone identity, while disk files go on to get their volume, index, time,
// position and length.
std::expected<FileInfo, SystemError> describe(NativeFile fd) {
  const HANDLE h = handle(fd);
  FileInfo info;
  // Streams have no identity of their own: two handles are two files.
  info.device = ~std::uint64_t{0};
  info.file_id = static_cast<std::uint64_t>(fd);
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR: {
      DWORD mode = 0;
      info.kind = ::GetConsoleMode(h, &mode) ? FileKind::terminal : FileKind::character_device;
      // A process has one console screen: every handle that writes to it
      // (standard output and standard error alike) is the same file.
      CONSOLE_SCREEN_BUFFER_INFO screen{};
      if (info.kind == FileKind::terminal && ::GetConsoleScreenBufferInfo(h, &screen))
        info.file_id = ~std::uint64_t{0};
      return info;
    }
    case FILE_TYPE_PIPE:
      info.kind = FileKind::pipe;
      return info;
    default:
      // The unknown type is both a real answer and the sign of failure; only the last error tells
      // them apart.
      if (::GetLastError() != NO_ERROR) return last_error();
      info.kind = FileKind::other;
      return info;
  }
  BY_HANDLE_FILE_INFORMATION file{};
  std::uint64_t size = 0;
  if (::GetFileInformationByHandle(h, &file)) {
    info.device = file.dwVolumeSerialNumber;
    // The index comes in two 32-bit halves. Two handles are on the same file when both this and
    // the volume's serial number agree.
    info.file_id = (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
    if ((file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      info.kind = FileKind::directory;
      return info;
    }
    size = (std::uint64_t{file.nFileSizeHigh} << 32) | file.nFileSizeLow;
    // FILETIME counts 100 ns from 1601.
    const std::uint64_t ticks = (std::uint64_t{file.ftLastWriteTime.dwHighDateTime} << 32) |
                                file.ftLastWriteTime.dwLowDateTime;
    // Ten million ticks make a second, and 11,644,473,600 seconds lie between 1601 and 1970, so
    // this is Unix time in whole seconds.
    info.modified = static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;
  } else {
    // A handle without the right to read attributes (Wine's standard
    // handles on redirected files): a file of known size, identity unknown.
    LARGE_INTEGER known{};
    if (!::GetFileSizeEx(h, &known)) return last_error();
    size = static_cast<std::uint64_t>(known.QuadPart);
  }
  info.kind = FileKind::regular;
  // Standard input may have been read from already: what is left starts here.
  LARGE_INTEGER position{};
  // A move of 0 from the current place changes nothing and reports the position.
  if (!::SetFilePointerEx(h, LARGE_INTEGER{}, &position, FILE_CURRENT)) return last_error();
  info.position = static_cast<std::uint64_t>(position.QuadPart);
  // With 1000 bytes and the position at 44, 956 are left. A position past the end gives 0, where
  // the unsigned subtraction would wrap round.
  info.length = size > info.position ? size - info.position : 0;
  return info;
}

std::expected<FileKind, SystemError> kind_of(const char* path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
  const HANDLE h = ::CreateFileW(windows::wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  // The result already holds any error code, so closing the handle cannot disturb it.
  const auto info = describe(native(h));
  ::CloseHandle(h);
  if (!info) return std::unexpected(info.error());
  return info->kind;
}

InsertWords insert_words() {
  return k_file_systems_insert;
}

// The system has separate codes for a missing file and for a missing folder on the way to it.
bool names_nothing(SystemError error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::expected<void, SystemError> make_folders(const char* path) {
  std::string folder(path);
  // Each leading folder in turn, then the whole; a drive ("C:") or a share's
  // root is there already.
  for (std::size_t at = folder.find_first_of("/\\", 1);; at = folder.find_first_of("/\\", at + 1)) {
    const bool last = at == std::string::npos;
    const std::string prefix = last ? folder : folder.substr(0, at);
    if (!prefix.empty() && !prefix.ends_with(':') &&
        !::CreateDirectoryW(windows::wide_path(prefix.c_str()).c_str(), nullptr)) {
      const DWORD error = ::GetLastError();
      // A folder that exists may answer with a refusal instead, as a root can, so neither error
      // stops the loop; the check after it decides.
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) return last_error();
    }
    if (last) break;
  }
  // A plain file of that name also answers "already exists", so success needs the path to be a
  // folder now.
  if (const auto kind = kind_of(path); !kind || *kind != FileKind::directory)
    return std::unexpected(kind ? SystemError{ERROR_DIRECTORY} : kind.error());
  return {};
}

bool is_terminal(NativeFile fd) {
  DWORD mode = 0;
  // The null device is a character device too, but only a console has a mode to report.
  return ::GetFileType(handle(fd)) == FILE_TYPE_CHAR && ::GetConsoleMode(handle(fd), &mode);
}

std::expected<void, SystemError> truncate_to(NativeFile fd, std::uint64_t length) {
  // Already that long: nothing to do. (Wine fails the call on a full disk
  // even then.)
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle(fd), &size) && static_cast<std::uint64_t>(size.QuadPart) == length)
    return {};
  // This call sets the length without using the file pointer, which stays where it was;
  // SetEndOfFile would cut at the pointer.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(handle(fd), FileEndOfFileInfo, &end, sizeof end))
    return last_error();
  return {};
}

namespace {

// WriteFile and ReadFile take a DWORD count.
constexpr std::size_t k_max_call = 1u << 30;

// Callers loop for the rest. Without the cap, a length of 4 GiB would become 0 in the cast.
DWORD call_length(std::size_t length) {
  return static_cast<DWORD>(std::min(length, k_max_call));
}

// The file pointer, put back after a positioned call: on a handle opened
// for synchronous use, ReadFile and WriteFile at an offset move it.
class KeepPosition {
 public:
  // Where the position cannot be read, kept_ stays false and the destructor moves nothing.
  explicit KeepPosition(HANDLE h) : h_(h) {
    kept_ = ::SetFilePointerEx(h, LARGE_INTEGER{}, &position_, FILE_CURRENT) != 0;
  }
  ~KeepPosition() {
    if (kept_) (void)::SetFilePointerEx(h_, position_, nullptr, FILE_BEGIN);
  }
  // A copy would put the pointer back a second time, at a moment of its own.
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  HANDLE h_;
  LARGE_INTEGER position_{};
  bool kept_ = false;
};

OVERLAPPED at_offset(std::uint64_t offset) {
  // The offset goes in two halves: 5 GiB is 0x1'4000'0000, so the high part is 1 and the low part
  // 0x4000'0000.
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// A pipe gives the first code while it is being closed and the second once its other end is gone.
bool reader_gone(DWORD error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

}  // namespace

// Reads once, so it may return less than asked for; 0 means the input has ended or has been
// stopped.
std::expected<std::size_t, SystemError> system_copy::read_some(NativeFile fd, std::byte* into,
                                                               std::size_t length) {
  // Must come before the flag is checked. The other way round, stop_reading could find no read
  // under way just before one began, and nothing would cancel it.
  windows::g_reading = true;
  if (windows::g_reading_stopped) {
    windows::g_reading = false;
    return 0;
  }
  DWORD got = 0;
  const bool done = ::ReadFile(handle(fd), into, call_length(length), &got, nullptr) != 0;
  // Fetched at once, before another call can change it.
  const DWORD error = done ? NO_ERROR : ::GetLastError();
  windows::g_reading = false;
  if (done) return got;
  // A pipe whose writer has closed it has ended; so has an input stopped by
  // a console event.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ||
      (error == ERROR_OPERATION_ABORTED && windows::g_reading_stopped))
    return 0;
  return std::unexpected(static_cast<SystemError>(error));
}

std::expected<std::uint64_t, CopyError> system_copy::copy_in_kernel(NativeFile, NativeFile,
                                                                    std::uint64_t, CopyWatcher*) {
  // No bytes moved and no error; neither file is touched.
  return 0;
}

namespace {

struct Helper {
  void (*work)(void*);
  void* context;
};

DWORD WINAPI start_helper(LPVOID helper) {
  const auto* h = static_cast<const Helper*>(helper);
  h->work(h->context);
  return 0;
}

}  // namespace

// Runs helper on a new thread and own on this one, with the same context, and returns when both
// are done. False means that neither has run, so the work is still whole.
bool system_copy::run_beside(void (*helper)(void*), void (*own)(void*), void* context) {
  // It can live on this stack because the wait below outlasts the thread that reads it.
  Helper start{helper, context};
  HANDLE thread = ::CreateThread(nullptr, 0, start_helper, &start, 0, nullptr);
  if (thread == nullptr) return false;
  own(context);
  (void)::WaitForSingleObject(thread, INFINITE);
  (void)::CloseHandle(thread);
  return true;
}

// Only a disk file has a position to speak of; pipes and consoles give nullopt.
std::optional<std::uint64_t> system_copy::position(NativeFile fd) {
  LARGE_INTEGER at{};
  if (::GetFileType(handle(fd)) != FILE_TYPE_DISK ||
      !::SetFilePointerEx(handle(fd), LARGE_INTEGER{}, &at, FILE_CURRENT))
    return std::nullopt;
  return static_cast<std::uint64_t>(at.QuadPart);
}

SystemError system_copy::no_space() {
  return ERROR_DISK_FULL;
}

SystemError system_copy::io_error() {
  return ERROR_IO_DEVICE;
}

std::expected<void, SystemError> write_all(NativeFile fd, std::span<const std::byte> bytes) {
  // WriteFile may take less than it was offered, so each round drops what went out. After an
  // error, part of the bytes may already be written.
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!::WriteFile(handle(fd), bytes.data(), call_length(bytes.size()), &n, nullptr))
      return last_error();
    if (n == 0) return std::unexpected(ERROR_DISK_FULL);  // a device that takes nothing is full
    bytes = bytes.subspan(n);
  }
  return {};
}

bool write_text(NativeFile fd, std::string_view text) {
  const HANDLE h = handle(fd);
  DWORD mode = 0;
  if (::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode)) {
    // A console shows characters, not bytes: file names in any script.
    const std::wstring wide = windows::widen(text);
    DWORD n = 0;
    (void)::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &n, nullptr);
    return true;
  }
  const auto written = write_all(fd, std::as_bytes(std::span(text)));
  // False means just one thing, that the pipe's reader has gone; after other failures it still
  // returns true.
  return written || !reader_gone(static_cast<DWORD>(written.error()));
}

std::expected<void, SystemError> write_all_at(NativeFile fd, std::span<const std::byte> bytes,
                                              std::uint64_t offset) {
  // Put back on every way out. The error code is fetched before the destructor runs, so restoring
  // the position does not change what is returned.
  const KeepPosition keep(handle(fd));
  while (!bytes.empty()) {
    // Built anew each round, since the offset moves on and the system writes its own status into
    // the structure.
    OVERLAPPED where = at_offset(offset);
    DWORD n = 0;
    if (!::WriteFile(handle(fd), bytes.data(), call_length(bytes.size()), &n, &where))
      return last_error();
    if (n == 0) return std::unexpected(ERROR_DISK_FULL);
    bytes = bytes.subspan(n);
    offset += n;
  }
  return {};
}

// Returns fewer bytes than asked for only where the file ends first; an offset at or past the end
// gives 0.
std::expected<std::size_t, SystemError> read_at(NativeFile fd, std::span<std::byte> into,
                                                std::uint64_t offset) {
  const KeepPosition keep(handle(fd));
  std::size_t got = 0;
  while (got < into.size()) {
    OVERLAPPED where = at_offset(offset + got);
    DWORD n = 0;
    if (!::ReadFile(handle(fd), into.data() + got, call_length(into.size() - got), &n, &where)) {
      // With an explicit offset, a read at the end of the file fails with this code instead of
      // succeeding with 0 bytes.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error();
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::expected<void, SystemError> seek_to(NativeFile fd, std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle(fd), at, nullptr, FILE_BEGIN)) return last_error();
  return {};
}

std::expected<void, SystemError> flush_to_disk(NativeFile fd) {
  // The system refuses this on a handle that has no write access.
  if (!::FlushFileBuffers(handle(fd))) return last_error();
  return {};
}

std::size_t block_alignment(NativeFile fd) {
  // The cluster of the volume the file is on.
  std::array<wchar_t, 32768> path{};
  const DWORD n = ::GetFinalPathNameByHandleW(handle(fd), path.data(),
                                              static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  // On success n leaves out the terminator; where the buffer is too small it is the size needed.
  // Each failed step falls back to the least alignment.
  if (n == 0 || n >= path.size()) return k_min_alignment;
  std::array<wchar_t, 32768> root{};
  if (!::GetVolumePathNameW(path.data(), root.data(), static_cast<DWORD>(root.size())))
    return k_min_alignment;
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (!::GetDiskFreeSpaceW(root.data(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &clusters))
    return k_min_alignment;
  // For example, 8 sectors of 512 bytes make a cluster of 4096. The product is taken in 64 bits so
  // that it cannot overflow.
  return alignment_for(std::uint64_t{sectors_per_cluster} * bytes_per_sector);
}

// ReOpenFile gives a handle with its own position and read access. Where it fails, the duplicate
// shares its position with fd and has the same rights, so a read through one moves the other.
std::expected<FileDescriptor, SystemError> reopen_for_reading(NativeFile fd) {
  HANDLE h = ::ReOpenFile(handle(fd), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (h == INVALID_HANDLE_VALUE &&
      !::DuplicateHandle(::GetCurrentProcess(), handle(fd), ::GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return last_error();
  return FileDescriptor(native(h));
}

}  // namespace wavwrap
