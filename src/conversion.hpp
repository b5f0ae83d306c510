// The conversion step's pieces that hold no policy: what goes into the
// header besides the layout, when a recording began, and mending a stream's
// header once its length is known. Which message a result gets is main's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "file_copy.hpp"
#include "metadata.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "wav_header.hpp"

namespace wavwrap {

[[nodiscard]] Moment now_utc();

// When a file's recording began, where nothing says: its last change less
// the time its `length` bytes of samples last.
[[nodiscard]] Moment ended_before(std::int64_t modified, std::uint64_t length,
                                  const Layout& layout);

// What goes into the header besides the layout: the metadata chunks, with
// the moment the recording began.
class HeaderPlan {
 public:
  HeaderPlan(const Layout& layout, const Metadata& metadata)
      : layout_(layout), metadata_(metadata) {}

  [[nodiscard]] const Layout& layout() const { return layout_; }
  // Whether the moment the first byte arrives is wanted: bext, without a start.
  [[nodiscard]] bool wants_first_byte() const { return metadata_.bext && !metadata_.start; }
  // The chunks, with the recording begun at `start` unless the metadata says when.
  [[nodiscard]] const std::vector<std::byte>& chunks(Moment start);

 private:
  Layout layout_;
  const Metadata& metadata_;
  std::vector<std::byte> chunks_;
};

// Notes when a stream's first bytes arrive, passing every report on.
class FirstBytes final : public CopyWatcher {
 public:
  explicit FirstBytes(CopyWatcher* next) : next_(next) {}
  void moved(std::uint64_t bytes) override;
  [[nodiscard]] std::optional<Moment> at() const { return at_; }

 private:
  CopyWatcher* next_;
  std::optional<Moment> at_;
};

// What mending a stream's header came to: the bytes it describes, and why
// the last frames gave way, where they did.
struct Mended {
  std::uint64_t kept = 0;
  SystemError shortened_by = 0;
};

// Mends a seekable stream's header for the `kept` bytes after it, moving
// them on for an RF64 header where an unaligned one has no room for ds64.
// A recording cannot be read again, so the room is first taken at the end:
// where the disk has none, the last frames give way. The recording began at
// `began`, for bext.
[[nodiscard]] std::expected<Mended, SystemError> mend_stream(
    HeaderPlan& plan, Moment began, std::size_t aligned_to, OutputFile& output,
    std::uint64_t data_start, std::uint64_t kept, Progress* progress);

}  // namespace wavwrap
