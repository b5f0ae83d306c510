// Any bytes as a raw file's sample, and as its name: the guess ranks
// layouts that fit the file in whole frames, with scores from 0 to 1, and is
// sure only of a layout it names; the name and type rules take any text.
// The same bytes as a spectrogram of any format: every value a number
// between silence and the loudest; and as a .npy or .sdriq header.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/containers.hpp"
#include "format/file_names.hpp"
#include "format/file_types.hpp"
#include "format/layout_guess.hpp"
#include "format/sigmf_archive.hpp"
#include "format/spectrogram.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes: where the piece lies in the file, and -c.
  const std::uint64_t offset = data[0] * 4093ULL;
  const unsigned fixed = data[1] % 10;  // 0: not fixed
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data + 2), size - 2);
  const wavwrap::FilePiece piece{offset, bytes};
  const std::uint64_t length = offset + bytes.size();
  wavwrap::GuessLimits limits{.file_length = length};
  if (fixed != 0) limits.channels = static_cast<std::uint16_t>(fixed);
  const auto guess = wavwrap::guess_layout({&piece, 1}, limits);
  check(!guess.reason.empty());
  check(!guess.sure || !guess.candidates.empty());
  for (const auto& candidate : guess.candidates) {
    check(candidate.score >= 0 && candidate.score <= 1);
    check(candidate.channels >= 1 && candidate.channels <= 8);
    const std::uint64_t frame =
        std::uint64_t{candidate.format.bytes} * candidate.channels * (candidate.format.iq ? 2 : 1);
    check(length % frame == 0);
    if (fixed != 0) check(candidate.channels * (candidate.format.iq ? 2U : 1U) == fixed);
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)wavwrap::layout_from_name(text);
  (void)wavwrap::file_type_of(bytes);
  const auto formats = wavwrap::sample_formats();
  const wavwrap::SampleFormat& format = formats[data[0] % formats.size()];
  const auto channels = static_cast<std::uint16_t>(1 + data[1] % 4);
  const bool iq = format.iq && channels >= 2;
  static std::array<float, 4096> power;
  const auto rows = wavwrap::spectrogram(
      bytes, {format, channels, iq},
      {.fft = 16, .hop = 1U + data[0] % 16U, .average = 1U + data[1] % 3U}, power);
  check(rows.has_value());
  const std::uint32_t bins = wavwrap::spectrum_bins(iq, 16);
  check(*rows * bins <= power.size());
  for (std::size_t i = 0; i < *rows * bins; ++i)
    check(power[i] >= wavwrap::k_silence_db && power[i] <= wavwrap::k_loudest_db);
  // As a container's header: a layout whose samples lie within the file, or a refusal.
  const std::span<const std::byte> all(reinterpret_cast<const std::byte*>(data), size);
  for (const wavwrap::SampleContainer& container : wavwrap::sample_containers()) {
    const auto read = container.read(all, size);
    if (!read) {
      check(!read.error().text().empty());
      continue;
    }
    check(read->offset <= size && read->length <= size - read->offset);
    const std::uint64_t frame =
        std::uint64_t{read->format.bytes} * read->channels * (read->format.iq ? 2U : 1U);
    check(read->length % frame == 0);
  }
  // As a tar (a SigMF archive): members that lie within the file, or a refusal.
  const wavwrap::ReadAt from_memory = [&](std::uint64_t at,
                                          std::span<std::byte> into) -> std::optional<std::size_t> {
    if (at > size) return 0;
    const std::size_t got = std::min<std::size_t>(into.size(), size - at);
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(at), got, into.begin());
    return got;
  };
  std::vector<wavwrap::TarMember> members;
  if (const auto listed = wavwrap::list_tar(size, from_memory, members)) {
    for (const wavwrap::TarMember& m : members)
      check(m.offset <= size && m.length <= size - m.offset);
    for (const wavwrap::ArchivedRecording& r : wavwrap::archived_recordings(members))
      check(r.meta.name.size() > r.name.size());
  } else {
    check(!listed.error().text().empty());
  }
  return 0;
}
