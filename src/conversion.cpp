/*
 * Supplies the time and metadata parts of a WAV header and rewrites that header once a stream's
 * length is known. A plan builds the chunks before and after the samples from the same start
 * moment, and the mending step asks it for both, rebuilding the header's share if frames are
 * dropped.
 */
#include "conversion.hpp"

#include <array>
#include <chrono>

namespace wavwrap {

Moment now_utc() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down, not toward zero, keeps the nanoseconds non-negative before 1970 too: -0.25 s
  // becomes -1 s and 750,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return {.seconds = seconds.count(),
          .nanoseconds = static_cast<std::uint32_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
}

Moment ended_before(std::int64_t modified, std::uint64_t length, const Layout& layout) {
  // The division drops a partial last frame: 1,002 bytes in 4-byte frames count as 250.
  return moment_before({.seconds = modified}, length / layout.block_align(), layout.sample_rate);
}

const std::vector<std::byte>& HeaderPlan::chunks(Moment start,
                                                 std::optional<std::uint64_t> frames) {
  if (!metadata_.empty()) {
    chunks_ = metadata_chunks(metadata_, layout_, began(start), frames,
                              tags_after_ ? ChunkSet::before_samples : ChunkSet::all);
  }
  return chunks_;
}

const std::vector<std::byte>& HeaderPlan::trailer(Moment start) {
  if (tags_after_ && !metadata_.empty())
    trailer_ =
        metadata_chunks(metadata_, layout_, began(start), std::nullopt, ChunkSet::after_samples);
  return trailer_;
}

void FirstBytes::moved(std::uint64_t bytes) {
  // A report of zero bytes doesn't set the moment, and later reports never replace it.
  if (!at_ && bytes != 0) at_ = now_utc();
  if (next_) next_->moved(bytes);
}

std::expected<Mended, SystemError> mend_stream(HeaderPlan& plan, Moment began,
                                               std::size_t aligned_to, OutputFile& output,
                                               std::uint64_t data_start, std::uint64_t kept,
                                               Progress* progress) {
  const Layout& layout = plan.layout();
  const NativeFile out = output.fd();
  const std::uint64_t start = output.info().position;
  Mended mended{.kept = kept};
  const std::vector<std::byte>& trailer = plan.trailer(began);
  WavHeader header{.layout = layout,
                   .data_length = kept,
                   .aligned_to = aligned_to,
                   .chunks = plan.chunks(began, kept / layout.block_align()),
                   .trailing = trailer.size()};
  // An aligned header has room for the ds64 chunk: nothing moves.
  const std::uint64_t shift = header.needs_rf64() && aligned_to == 0 ? k_ds64_chunk_length : 0;
  if (const std::uint64_t room = shift + trailer.size(); room != 0) {
    const std::vector<std::byte> zeros(static_cast<std::size_t>(room));
    if (auto made = write_all_at(out, zeros, data_start + kept); !made) {
      // Giving up needs at least one whole frame left over; the check also keeps the unsigned
      // subtraction below from wrapping.
      if (kept < room + layout.block_align()) return std::unexpected(made.error());
      // With 1,002 bytes kept, 100 of room and 4-byte frames, 902 is rounded down to 900.
      mended.kept = kept - room - (kept - room) % layout.block_align();
      mended.shortened_by = made.error();
      header.data_length = mended.kept;
      header.chunks = plan.chunks(began, mended.kept / layout.block_align());
    }
  }
  // Asked again because the shortened data may fit a plain header, and then the samples stay where
  // they are.
  if (shift != 0 && header.needs_rf64()) {
    auto reader = reopen_for_reading(out);
    if (!reader) return std::unexpected(reader.error());
    if (progress) progress->begin_step("Making room for RF64", mended.kept);
    if (auto moved = shift_forward(reader->get(), out, data_start, mended.kept, shift, progress);
        !moved)
      return std::unexpected(moved.error());
    data_start += shift;
  }
  const std::uint64_t data_end = data_start + mended.kept;
  if (auto written = write_all_at(out, trailer, data_end); !written)
    return std::unexpected(written.error());
  // Cuts off what lies past the trailer, such as dropped frames or a partly written reserve.
  if (auto cut = truncate_to(out, data_end + trailer.size()); !cut)
    return std::unexpected(cut.error());
  // The header must exactly fill the space up to the samples, which the shift has already widened
  // for ds64.
  if (auto written = write_all_at(out, header.to_bytes().bytes(), start); !written)
    return std::unexpected(written.error());
  return mended;
}

}  // namespace wavwrap
