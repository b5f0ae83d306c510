// Files: owning them, telling what kind each is and how long, and moving
// bytes between them as fast as the system allows. One implementation per
// system family (posix/, windows/) behind this header; the copy engine that
// drives them (file_copy.cpp) is shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "native_file.hpp"

namespace wavwrap {

// Errors are the system's own codes: errno values on POSIX, GetLastError
// codes on Windows. 0 is no error.
using SystemError = int;

// The system's text for an error, as strerror gives it.
[[nodiscard]] std::string_view error_text(SystemError error);

// Owns one open file.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(NativeFile fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, k_no_file)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  [[nodiscard]] NativeFile get() const noexcept { return fd_; }
  // Stops owning the file, which stays open: a standard stream borrowed.
  NativeFile release() noexcept { return std::exchange(fd_, k_no_file); }

  // Closes now and says whether that worked: on some file systems a failed
  // close is the first news of lost data.
  std::expected<void, SystemError> close() noexcept;

 private:
  NativeFile fd_ = k_no_file;
};

// The command line's arguments, in UTF-8 wherever the system keeps them otherwise.
[[nodiscard]] std::span<char*> command_line(int argc, char** argv);

// File names as a Windows program takes them: * and ? in the last part of a
// name stand for the files that match, in the order the system lists them,
// since Windows shells leave that to the program. Elsewhere the shell has
// done it, and names are taken as they are. The names that replace `names`,
// or the first pattern that matches no file.
[[nodiscard]] std::expected<std::span<char*>, std::string_view> expand_wildcards(
    std::span<char*> names);

// What ends the folder part of a path: "/", and on Windows "\\" as well.
extern const std::string_view k_path_separators;

enum class StandardStream { input, output, error };

// Makes the standard streams safe to use before anything else is opened:
// where one was closed by the caller, the next file opened must not take its
// place. Call first.
void prepare_standard_streams();

// The stream, or an error where the caller closed it.
[[nodiscard]] std::expected<NativeFile, SystemError> standard_stream(StandardStream which);

// True when `path` names the file that standard output is, as /dev/stdout does.
[[nodiscard]] bool names_standard_output(const char* path);

[[nodiscard]] std::expected<FileDescriptor, SystemError> open_for_reading(const char* path);

// Opens an existing file to read and change it where it lies, never creating one.
[[nodiscard]] std::expected<FileDescriptor, SystemError> open_for_update(const char* path);

struct OpenedOutput {
  FileDescriptor fd;
  bool created = false;  // the file did not exist before
};

// Opens for writing, creating the file if it is missing but never truncating
// it: the caller decides that once it knows the file is safe to overwrite.
[[nodiscard]] std::expected<OpenedOutput, SystemError> open_for_writing(const char* path);

enum class FileKind {
  regular,
  directory,
  block_device,
  pipe,  // and FIFO
  terminal,
  character_device,
  socket,
  other,
};

struct FileInfo {
  FileKind kind = FileKind::other;
  // Which file it is: device and inode, or volume serial and file ID.
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  // Bytes from the current position to the end, where the size is known up
  // front: regular files and block devices. Streams have none.
  std::optional<std::uint64_t> length;
  std::uint64_t position = 0;  // the current offset, where there is one
  bool appends = false;        // opened to append: writes ignore the offset
  // When a file's data last changed, in seconds since 1970 (UTC), where known.
  std::int64_t modified = 0;

  [[nodiscard]] bool same_file_as(const FileInfo& other) const noexcept {
    return device == other.device && file_id == other.file_id;
  }
};

[[nodiscard]] std::expected<FileInfo, SystemError> describe(NativeFile fd);

// What kind of file `path` names, looked at without opening it: opening a
// device or a FIFO can block or have effects of its own.
[[nodiscard]] std::expected<FileKind, SystemError> kind_of(const char* path);

// Whether `error` says that a file or folder is not there.
[[nodiscard]] bool names_nothing(SystemError error);

// Makes the folder `path` and any that lead to it, as mkdir -p does; a
// folder that is there already is fine.
[[nodiscard]] std::expected<void, SystemError> make_folders(const char* path);

[[nodiscard]] bool is_terminal(NativeFile fd);

[[nodiscard]] std::expected<void, SystemError> truncate_to(NativeFile fd, std::uint64_t length);

// Writes every byte, retrying short writes and interruptions.
[[nodiscard]] std::expected<void, SystemError> write_all(NativeFile fd,
                                                         std::span<const std::byte> bytes);

// A line of text for a person: on a console, shown as the characters it
// holds. False when the reader has gone away (a closed pipe), which must not
// end the run.
bool write_text(NativeFile fd, std::string_view text);

// The same at a given offset, leaving the file position alone.
[[nodiscard]] std::expected<void, SystemError> write_all_at(NativeFile fd,
                                                            std::span<const std::byte> bytes,
                                                            std::uint64_t offset);

// Reads at `offset` until `into` is full or the file ends, retrying short
// reads and interruptions; how many bytes there were.
[[nodiscard]] std::expected<std::size_t, SystemError> read_at(NativeFile fd,
                                                              std::span<std::byte> into,
                                                              std::uint64_t offset);

// Moves the file position to `offset`, where the next read or write goes.
[[nodiscard]] std::expected<void, SystemError> seek_to(NativeFile fd, std::uint64_t offset);

// Flushes the file's data to the disk.
[[nodiscard]] std::expected<void, SystemError> flush_to_disk(NativeFile fd);

// Where aligned samples start in a file on the file system of `fd`: its
// block or cluster (see alignment_for), or the least alignment where that is
// unknown.
[[nodiscard]] std::size_t block_alignment(NativeFile fd);

enum class Side { input, output };

struct CopyError {
  Side side;
  SystemError error;  // or 0 when the input ended before the expected count
};

enum class CopyMethod {
  fastest,     // the kernel's own copy where the system has one
  plain_only,  // read and write through one buffer
};

// A change applied to the bytes on their way through, in whole units of
// `unit` bytes, in place. Bytes that end the input within a unit are passed
// on unchanged.
struct Transform {
  std::size_t unit = 1;  // a few bytes: a sample
  // Changes whole units in place; returns the bits it could not keep.
  std::byte (*apply)(std::span<std::byte> units) = nullptr;
  // Where those bits are OR-ed, where the caller asks.
  std::byte* lost = nullptr;

  void run(std::span<std::byte> units) const {
    const std::byte l = apply(units);
    if (lost != nullptr) *lost |= l;
  }

  [[nodiscard]] bool changes_bytes() const { return apply != nullptr; }
};

// Told how many bytes each step of a copy moved.
class CopyWatcher {
 public:
  virtual void moved(std::uint64_t bytes) = 0;

 protected:
  CopyWatcher() = default;
  CopyWatcher(const CopyWatcher&) = default;
  CopyWatcher& operator=(const CopyWatcher&) = default;
  ~CopyWatcher() = default;
};

// Copies exactly `count` bytes from the current position of `in` to the
// current position of `out`. A transform takes the plain loop: the kernel's
// paths cannot change bytes. With a watcher, the kernel's paths move the
// bytes in pieces, each reported as it is done.
[[nodiscard]] std::expected<void, CopyError> copy_exact(NativeFile in, NativeFile out,
                                                        std::uint64_t count,
                                                        CopyMethod method = CopyMethod::fastest,
                                                        Transform transform = {},
                                                        CopyWatcher* watcher = nullptr);

// Copies until `in` reports end of input; returns the number of bytes copied.
[[nodiscard]] std::expected<std::uint64_t, CopyError> copy_to_end(
    NativeFile in, NativeFile out, CopyMethod method = CopyMethod::fastest,
    Transform transform = {}, CopyWatcher* watcher = nullptr);

// A second, readable handle on the file behind `fd`, which may have been
// opened write-only.
[[nodiscard]] std::expected<FileDescriptor, SystemError> reopen_for_reading(NativeFile fd);

// Moves the `length` bytes at `from` in a file `distance` bytes further on,
// back to front so that nothing is overwritten before it has been moved, in
// constant memory. `reader` and `writer` refer to the same file.
[[nodiscard]] std::expected<void, SystemError> shift_forward(NativeFile reader, NativeFile writer,
                                                             std::uint64_t from,
                                                             std::uint64_t length,
                                                             std::uint64_t distance,
                                                             CopyWatcher* watcher = nullptr);

// What each system's file provides to the shared copy engine.
namespace system_copy {

// Reads at most `length` bytes, waiting for a slow input; 0 is the end of input.
[[nodiscard]] std::expected<std::size_t, SystemError> read_some(NativeFile fd, std::byte* into,
                                                                std::size_t length);

// Moves up to `count` bytes by the kernel's own paths and says how many it
// moved; stops at the first refusal and leaves the rest to the plain loop,
// which alone tells the end of input from a failure. An error: the input's
// position could not be put back where the loop must go on.
[[nodiscard]] std::expected<std::uint64_t, CopyError> copy_in_kernel(NativeFile in, NativeFile out,
                                                                     std::uint64_t count,
                                                                     CopyWatcher* watcher);

// Runs `helper(context)` on a second thread, which the terminating signals
// never reach, while this thread runs `own(context)`, and returns once both
// have ended. False where no second thread could be started: then neither ran.
[[nodiscard]] bool run_beside(void (*helper)(void*), void (*own)(void*), void* context);

// A conversion in two threads, where the system has them: a helper reads
// each block and converts it while this thread writes the block before.
// The plain loop's buffer, and each of the two here: no read is longer.
inline constexpr std::size_t k_copy_buffer_size = 1024 * 1024;

struct TwoThreadCopy {
  NativeFile in = k_no_file;
  NativeFile out = k_no_file;
  std::uint64_t count = 0;  // bytes to move, from a file that never keeps a read waiting
  Transform transform;
  std::size_t first = 0;  // the first read's length
  std::size_t room = 0;   // every other read's: whole units, k_copy_buffer_size at most
  CopyWatcher* watcher = nullptr;
  std::byte* buffer = nullptr;  // the plain loop's, of k_copy_buffer_size bytes
};

// The bytes moved, or the side that failed; nothing where no second thread
// could be started (WebAssembly has none): then nothing was read, and the
// plain loop does the copy.
[[nodiscard]] std::optional<std::expected<std::uint64_t, CopyError>> convert_in_two_threads(
    const TwoThreadCopy& copy);

// Where the next write to `fd` goes, where it has a position (not a pipe).
[[nodiscard]] std::optional<std::uint64_t> position(NativeFile fd);

// The code for a write that took nothing: a full device.
[[nodiscard]] SystemError no_space();
// The code for a file that shrank while it was being moved.
[[nodiscard]] SystemError io_error();

}  // namespace system_copy

}  // namespace wavwrap
