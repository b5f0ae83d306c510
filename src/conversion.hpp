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
#include "format/metadata.hpp"
#include "format/wav_header.hpp"
#include "output_file.hpp"
#include "progress.hpp"

namespace wavwrap {

[[nodiscard]] Moment now_utc();

// When a file's recording began, where nothing says: its last change less
// the time its `length` bytes of samples last.
[[nodiscard]] Moment ended_before(std::int64_t modified, std::uint64_t length,
                                  const Layout& layout);

// What goes into the header besides the layout, and what follows the
// samples: the metadata chunks, with the moment the recording began.
class HeaderPlan {
 public:
  HeaderPlan(const Layout& layout, const Metadata& metadata)
      : layout_(layout), metadata_(metadata) {}

  [[nodiscard]] const Layout& layout() const { return layout_; }
  // Whether the moment the first byte arrives is wanted: bext or auxi, without a start.
  [[nodiscard]] bool wants_first_byte() const {
    return (metadata_.bext || metadata_.frequency) && !metadata_.start;
  }
  // Where the output can be written after its samples and has no padding,
  // one I/Q pair's header holds nothing but auxi between fmt and data, as
  // the strict radio readers want; the tags and bext follow the samples.
  void place_for(bool seekable, std::size_t aligned_to) {
    tags_after_ = seekable && aligned_to == 0 && layout_.is_one_iq_pair();
  }
  // The chunks in the header, with the recording begun at `start` unless
  // the metadata says when, and `frames` long where that is known.
  [[nodiscard]] const std::vector<std::byte>& chunks(Moment start,
                                                     std::optional<std::uint64_t> frames);
  // Those that follow the samples: none unless placed there. The samples
  // are whole I/Q frames, of even length, so no pad byte comes between.
  [[nodiscard]] const std::vector<std::byte>& trailer(Moment start);

 private:
  [[nodiscard]] Moment began(Moment start) const { return metadata_.start.value_or(start); }

  Layout layout_;
  const Metadata& metadata_;
  bool tags_after_ = false;
  std::vector<std::byte> chunks_;
  std::vector<std::byte> trailer_;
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
