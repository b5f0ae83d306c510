// A conversion in two threads (system_copy::convert_in_two_threads), on every
// system that has them: Linux, the other POSIX systems and Windows.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

#include "file_copy.hpp"

namespace wavwrap {
namespace {

// The second buffer, as large as the plain loop's.
alignas(4096) std::byte g_next_buffer[system_copy::k_copy_buffer_size];

// A helper reads each block and converts it
// while this thread writes the block before, so that on two cores the
// conversion costs next to nothing beside the copy. The blocks are the plain
// loop's: each read fills its block but at the end, so a unit is never split
// but by the end of the input.
class TwoThreads {
 public:
  explicit TwoThreads(const system_copy::TwoThreadCopy& copy)
      : in_(copy.in),
        out_(copy.out),
        count_(copy.count),
        transform_(copy.transform),
        first_(copy.first),
        room_(copy.room),
        watcher_(copy.watcher),
        buffers_{copy.buffer, g_next_buffer} {}

  // Nothing, where no second thread could be started: nothing was read.
  std::optional<std::expected<std::uint64_t, CopyError>> run() {
    if (!system_copy::run_beside(&TwoThreads::read_all, &TwoThreads::write_all_blocks, this))
      return std::nullopt;
    return result_;
  }

 private:
  struct Block {
    std::size_t length = 0;
    SystemError failed = 0;  // reading after these bytes
    bool last = false;
    bool full = false;  // read, not yet written
  };

  static void read_all(void* self) { static_cast<TwoThreads*>(self)->read_blocks(); }
  static void write_all_blocks(void* self) { static_cast<TwoThreads*>(self)->write_blocks(); }

  void read_blocks() {
    std::uint64_t taken = 0;
    std::size_t limit = first_;
    for (std::size_t i = 0;; i ^= 1) {
      {
        std::unique_lock held(lock_);
        changed_.wait(held, [&] { return stop_ || !blocks_[i].full; });
        if (stop_) return;
      }
      Block block;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count_ - taken, limit));
      limit = room_;
      while (block.length < want) {
        const auto got =
            system_copy::read_some(in_, buffers_[i] + block.length, want - block.length);
        if (!got) {
          block.failed = got.error();
          break;
        }
        if (*got == 0) break;
        block.length += *got;
      }
      taken += block.length;
      block.last = block.failed != 0 || block.length < want || taken == count_;
      transform_.run({buffers_[i], block.length - block.length % transform_.unit});
      block.full = true;
      {
        const std::lock_guard held(lock_);
        blocks_[i] = block;
      }
      changed_.notify_all();
      if (block.last) return;
    }
  }

  void write_blocks() {
    std::uint64_t moved = 0;
    for (std::size_t i = 0;; i ^= 1) {
      Block block;
      {
        std::unique_lock held(lock_);
        changed_.wait(held, [&] { return blocks_[i].full; });
        block = blocks_[i];
      }
      if (auto w = write_all(out_, {buffers_[i], block.length}); !w) {
        result_ = std::unexpected(CopyError{Side::output, w.error()});
        finish();
        return;
      }
      moved += block.length;
      if (watcher_ != nullptr && block.length != 0) watcher_->moved(block.length);
      if (block.failed != 0) {
        result_ = std::unexpected(CopyError{Side::input, block.failed});
        return;
      }
      if (block.last) {
        result_ = moved;
        return;
      }
      {
        const std::lock_guard held(lock_);
        blocks_[i].full = false;
      }
      changed_.notify_all();
    }
  }

  // Stops the helper at its next block.
  void finish() {
    {
      const std::lock_guard held(lock_);
      stop_ = true;
    }
    changed_.notify_all();
  }

  NativeFile in_;
  NativeFile out_;
  std::uint64_t count_;
  Transform transform_;
  std::size_t first_;
  std::size_t room_;
  CopyWatcher* watcher_;
  std::array<std::byte*, 2> buffers_;
  std::array<Block, 2> blocks_{};
  std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::expected<std::uint64_t, CopyError> result_ = 0;
};

}  // namespace

std::optional<std::expected<std::uint64_t, CopyError>> system_copy::convert_in_two_threads(
    const TwoThreadCopy& copy) {
  TwoThreads two(copy);
  return two.run();
}

}  // namespace wavwrap
