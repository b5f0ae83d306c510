/*
 * Works out the sizes a WAV header should state and writes them into a copy of that header.
 * plan_mend settles the data length first, then the RIFF size that follows from it, then whether
 * that fits in 32 bits, and only then touches the copied bytes. judge_sizes compares the result
 * with the old header to tell which size was off. rf64_front builds a block to go in front of the
 * old header from a plan's numbers.
 */
#include "format/wav_mend.hpp"

#include <algorithm>
#include <string_view>

namespace wavwrap {
namespace {

constexpr std::uint32_t k_unknown_32 = 0xFFFFFFFF;
constexpr std::uint64_t k_ds64_body = 28;

void put_le(std::vector<std::byte>& bytes, std::uint64_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)] =
        static_cast<std::byte>(value >> (8 * i));
}

void put_tag(std::vector<std::byte>& bytes, std::uint64_t at, std::string_view four) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(at) + i] = static_cast<std::byte>(four[i]);
}

}  // namespace

bool WavMend::changes(std::span<const std::byte> old) const {
  // A plan that does not fit leaves its copy of the header untouched, so comparing bytes alone
  // would show no change.
  return !fits || !std::ranges::equal(head, old);
}

WavMend plan_mend(std::span<const std::byte> head, const WavFile& wav, std::uint64_t length,
                  bool chunks_follow) {
  const std::uint64_t room = length - wav.data_offset;
  const std::uint64_t block = wav.format.block_align;
  WavMend mend;
  mend.head.assign(head.begin(), head.end());
  const std::uint64_t declared = wav.data_length.value_or(0);
  if (wav.data_size_kind == DataSize::exact && chunks_follow) {
    mend.samples = declared;
    mend.chunks_follow = true;
  } else if (wav.data_size_kind == DataSize::exact && declared + (declared & 1U) >= room) {
    mend.samples = declared;
  } else {
    // With 1003 bytes of room and frames of 4 bytes, samples becomes 1000 and partial 3.
    mend.samples = room - room % block;
    mend.partial = room % block;
  }
  const std::uint64_t pad = (mend.samples & 1U) != 0 && room > mend.samples ? 1 : 0;
  mend.riff = mend.chunks_follow ? length - 8 : wav.data_offset + mend.samples + pad - 8;
  const std::uint64_t frames = mend.samples / block;
  const bool in_ds64 = wav.ds64_offset.has_value();
  mend.needs_rf64 = mend.riff > k_unknown_32;

  std::vector<std::byte>& h = mend.head;
  if (!in_ds64 && mend.needs_rf64) {
    // The JUNK chunk that RF64-ready writers put first becomes ds64.
    const auto& junk = wav.junk;
    // ds64 either takes a 28-byte body whole or leaves at least the 8 bytes that a new JUNK header
    // needs. A body of 64 splits into 28 for ds64, 8 of header and 28 of JUNK, so nothing after it
    // moves.
    const bool usable =
        junk && junk->offset == 12 && (junk->size == k_ds64_body || junk->size >= k_ds64_body + 8);
    if (!usable) {
      mend.fits = false;
      return mend;
    }
    put_tag(h, 0, "RF64");
    put_tag(h, 12, "ds64");
    put_le(h, 16, k_ds64_body, 4);
    put_le(h, 44, 0, 4);  // no table
    if (junk->size > k_ds64_body) {
      put_tag(h, 12 + 8 + k_ds64_body, "JUNK");
      put_le(h, 12 + 8 + k_ds64_body + 4, junk->size - k_ds64_body - 8, 4);
    }
  }
  if (in_ds64 || mend.needs_rf64) {
    put_le(h, 4, k_unknown_32, 4);
    put_le(h, 20, mend.riff, 8);
    put_le(h, 28, mend.samples, 8);
    put_le(h, 36, frames, 8);
    put_le(h, wav.data_chunk + 4, k_unknown_32, 4);
  } else {
    put_le(h, 4, mend.riff, 4);
    put_le(h, wav.data_chunk + 4, mend.samples, 4);
  }
  if (wav.fact_offset)
    put_le(h, *wav.fact_offset, std::min<std::uint64_t>(frames, k_unknown_32), 4);
  return mend;
}

WavVerdict judge_sizes(std::span<const std::byte> head, const WavFile& wav, std::uint64_t length,
                       bool chunks_follow) {
  WavVerdict verdict{.mend = plan_mend(head, wav, length, chunks_follow)};
  const WavMend& mend = verdict.mend;
  const std::uint64_t in_use = wav.data_length.value_or(0);
  verdict.cut_frame = in_use % wav.format.block_align;
  verdict.mends = mend.changes(head);
  // An empty data chunk of size 0 in a header that already agrees stops here; its kind is not
  // exact, so the next test would report its data size as wrong.
  if (!verdict.mends) return verdict;
  verdict.data_size = wav.data_size_kind != DataSize::exact ||
                      wav.declared_data_length.value_or(0) != mend.samples || !mend.fits;
  verdict.samples_run_on =
      verdict.data_size && wav.data_size_kind == DataSize::exact && mend.samples > in_use;
  // Both size flags can stay false while mends is true, as when only the fact chunk's frame count
  // differs.
  verdict.riff_size = !verdict.data_size && wav.riff_size != mend.riff;
  return verdict;
}

std::vector<std::byte> rf64_front(const WavMend& mend, const WavFile& wav, std::size_t block) {
  std::vector<std::byte> front(block);
  const std::uint64_t frames = mend.samples / wav.format.block_align;
  put_tag(front, 0, "RF64");
  put_le(front, 4, k_unknown_32, 4);
  put_tag(front, 8, "WAVE");
  put_tag(front, 12, "ds64");
  put_le(front, 16, k_ds64_body, 4);
  put_le(front, 20, mend.riff + block, 8);
  put_le(front, 28, mend.samples, 8);
  put_le(front, 36, frames, 8);
  put_tag(front, 48, "JUNK");
  // The JUNK body starts at 56 and ends 12 bytes into the old header: a block of 4096 gives 4052,
  // and 56 + 4052 = 4096 + 12.
  put_le(front, 52, block + 12 - 56, 4);
  return front;
}

}  // namespace wavwrap
