// The copy engine, the same on every system: the kernel's own paths first,
// then the plain loop through one buffer, which alone decides what a zero
// means and which side failed.
#include "file_copy.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace wavwrap {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, k_no_file);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  (void)close();
}

namespace {

// The plain loop's buffer, through which converted samples go. Measured on
// the ext4 disk (bench/paths, bench/engine): 1 MiB makes a loop as fast as
// cp where 128 KiB costs a quarter more, and converting a gigabyte a tenth
// less. In .bss: touched only as far as a run uses it, so a run's resident
// size is bounded by it, whatever the length of the input.
constexpr std::size_t k_buffer_size = system_copy::k_copy_buffer_size;
alignas(4096) std::byte g_buffer[k_buffer_size];

// Conversions this long, from a file that never keeps a read waiting, go in
// two threads where the system has them: below it, starting one costs more
// than it saves.
constexpr std::uint64_t k_two_threads_from = 8 * k_buffer_size;

// Writes that fill whole pages of the output are the cheap ones: on ext4 a
// converted gigabyte written at page boundaries takes a tenth less time than
// one written 44 bytes off them.
constexpr std::size_t k_page = 4096;

// The most a read may take: whole units, and whole pages too where a unit
// divides a few pages.
std::size_t room_for(std::size_t unit) {
  const std::size_t pages = std::lcm(unit, k_page);
  const std::size_t step = pages <= k_buffer_size ? pages : unit;
  return k_buffer_size - k_buffer_size % step;
}

// The first read's length: the most, in whole units, that ends the first
// write at a page boundary of the output, which is `at` bytes in.
std::size_t first_room(std::size_t room, std::size_t unit, std::uint64_t at) {
  const std::size_t off = static_cast<std::size_t>(at % k_page);
  if (off == 0 || room < k_page) return room;
  for (std::size_t length = room - (room + off) % k_page; length >= k_page - off;
       length -= k_page) {
    if (length % unit == 0) return length;
    if (length < k_page) break;
  }
  return room;
}

// Up to `count` bytes. With a transform, a read that ends within a unit
// keeps that unit's first bytes at the front of the buffer until the rest
// arrives.
std::expected<std::uint64_t, CopyError> copy(NativeFile in, NativeFile out, std::uint64_t count,
                                             CopyMethod method, Transform transform,
                                             CopyWatcher* watcher) {
  std::uint64_t moved = 0;  // written to `out`
  if (method == CopyMethod::fastest && !transform.changes_bytes()) {
    const auto kernel = system_copy::copy_in_kernel(in, out, count, watcher);
    if (!kernel) return std::unexpected(kernel.error());
    moved = *kernel;
  }
  // Whole units per full buffer, so that reads from a file never split one.
  const std::size_t room = room_for(transform.unit);
  std::size_t limit = room;  // of the next read
  if (moved < count) {
    if (const auto at = system_copy::position(out)) limit = first_room(room, transform.unit, *at);
  }
  // A known length from a file: reads that never wait on a writer, so a
  // helper stopped after a failed write ends soon.
  if (transform.changes_bytes() && count != std::numeric_limits<std::uint64_t>::max() &&
      count - moved >= k_two_threads_from && system_copy::position(in)) {
    if (auto done = system_copy::convert_in_two_threads({.in = in,
                                                         .out = out,
                                                         .count = count - moved,
                                                         .transform = transform,
                                                         .first = limit,
                                                         .room = room,
                                                         .watcher = watcher,
                                                         .buffer = g_buffer})) {
      if (!*done) return *done;
      return moved + **done;
    }
  }
  std::size_t carried = 0;  // read, not yet written: the start of a unit
  while (moved + carried < count) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - moved - carried, limit - carried));
    limit = room;
    const auto got = system_copy::read_some(in, g_buffer + carried, want);
    if (!got) return std::unexpected(CopyError{Side::input, got.error()});
    if (*got == 0) break;
    const std::size_t filled = carried + *got;
    const std::size_t whole = filled - filled % transform.unit;
    if (transform.changes_bytes()) transform.run({g_buffer, whole});
    if (auto w = write_all(out, {g_buffer, whole}); !w) {
      return std::unexpected(CopyError{Side::output, w.error()});
    }
    moved += whole;
    if (watcher != nullptr) watcher->moved(whole);
    carried = filled - whole;
    std::memmove(g_buffer, g_buffer + whole, carried);
  }
  if (carried > 0) {
    if (auto w = write_all(out, {g_buffer, carried}); !w) {
      return std::unexpected(CopyError{Side::output, w.error()});
    }
    moved += carried;
    if (watcher != nullptr) watcher->moved(carried);
  }
  return moved;
}

}  // namespace

std::expected<void, CopyError> copy_exact(NativeFile in, NativeFile out, std::uint64_t count,
                                          CopyMethod method, Transform transform,
                                          CopyWatcher* watcher) {
  const auto moved = copy(in, out, count, method, transform, watcher);
  if (!moved) return std::unexpected(moved.error());
  if (*moved < count) return std::unexpected(CopyError{Side::input, 0});
  return {};
}

std::expected<std::uint64_t, CopyError> copy_to_end(NativeFile in, NativeFile out,
                                                    CopyMethod method, Transform transform,
                                                    CopyWatcher* watcher) {
  return copy(in, out, std::numeric_limits<std::uint64_t>::max(), method, transform, watcher);
}

std::expected<void, SystemError> shift_forward(NativeFile reader, NativeFile writer,
                                               std::uint64_t from, std::uint64_t length,
                                               std::uint64_t distance, CopyWatcher* watcher) {
  std::uint64_t left = length;  // bytes [from, from + left) still to move
  while (left > 0) {
    const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(left, k_buffer_size));
    const std::uint64_t at = from + left - block;
    const auto got = read_at(reader, {g_buffer, block}, at);
    if (!got) return std::unexpected(got.error());
    if (*got < block) return std::unexpected(system_copy::io_error());  // it shrank under us
    if (auto w = write_all_at(writer, {g_buffer, block}, at + distance); !w) return w;
    left -= block;
    if (watcher != nullptr) watcher->moved(block);
  }
  return {};
}

}  // namespace wavwrap
