// The RIFF/WAVE header that turns raw samples of a given layout into a
// playable file, in each of its forms: RIFF, RF64 and streaming.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format/sample_format.hpp"

namespace wavwrap {

// What the samples in the data chunk are.
struct Layout {
  Encoding encoding = Encoding::pcm;
  std::uint16_t sample_bytes = 1;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 0;  // frames per second
  // The speakers the channels are for (WAVE_FORMAT_EXTENSIBLE's channel
  // mask, 0 for none), which forces the extensible header; unset, the usual
  // positions for the channel count.
  std::optional<std::uint32_t> speaker_mask;
  // The channels are I/Q pairs, I then Q. One pair gets the plain fmt chunk
  // that radio programs read, whatever its width; more get the extensible
  // one without speakers.
  bool iq = false;

  [[nodiscard]] bool is_one_iq_pair() const { return iq && channels == 2; }

  // Bytes per frame and per second, wide enough to tell when they do not fit.
  [[nodiscard]] std::uint64_t block_align() const { return std::uint64_t{channels} * sample_bytes; }
  [[nodiscard]] std::uint64_t byte_rate() const { return sample_rate * block_align(); }
};

// The fmt chunk holds both in fields of 16 and 32 bits.
inline constexpr std::uint64_t k_max_block_align = 0xFFFF;
inline constexpr std::uint64_t k_max_byte_rate = 0xFFFF'FFFF;

enum class LayoutError { frame_too_large, byte_rate_too_large };

// A speaker layout by the name ffmpeg gives it ("5.1(side)"), as a mask in
// hexadecimal ("0x60F"), or "none" (channels without positions: ambisonics,
// I/Q, microphone arrays). Only the layouts a WAV channel mask can hold.
[[nodiscard]] std::optional<std::uint32_t> find_channel_layout(std::string_view name);

// How many channels a mask has speakers for.
[[nodiscard]] std::uint16_t speakers_in(std::uint32_t mask);

[[nodiscard]] std::expected<void, LayoutError> check_layout(const Layout& layout);

// The ds64 chunk (EBU Tech 3306) that an RF64 header has and a RIFF one lacks.
inline constexpr std::size_t k_ds64_chunk_length = 36;

// 44 bytes for 8- and 16-bit PCM in one or two channels; longer where the
// layout needs the extended fmt chunk or a fact chunk.
[[nodiscard]] std::size_t riff_header_size(const Layout& layout);

// An aligned header is padded with a JUNK chunk before the data chunk, so
// that the samples start at a multiple of the alignment: the file system's
// block, where blocks can be shared between files and inserted into them.
// At least a page; at most the largest block Linux file systems use.
inline constexpr std::size_t k_min_alignment = 4096;
inline constexpr std::size_t k_max_alignment = 64 * 1024;

// The alignment for a file system that reports `block_size`: that size
// where it is a power of two within the limits above, else the least.
[[nodiscard]] std::size_t alignment_for(std::uint64_t block_size);

// Whether the first 12 bytes of a file are a WAV file's: "RIFF", "RF64" or
// "BW64", a size, then "WAVE".
[[nodiscard]] bool starts_as_wav(std::span<const std::byte, 12> head);

// The size fields are unsigned 32-bit and the RIFF size counts the header
// bytes after it, so this is the longest data a plain RIFF file can describe.
// Longer data gets an RF64 header, whose sizes are 64-bit. `aligned_to` is
// the alignment, or 0 for the header without padding; `extra` the length of
// the metadata chunks in the header, `trailing` that of those after the
// samples.
[[nodiscard]] std::uint64_t riff_max_data_length(const Layout& layout, std::size_t aligned_to = 0,
                                                 std::size_t extra = 0, std::uint64_t trailing = 0);

// The serialised header.
class HeaderBytes {
 public:
  [[nodiscard]] std::span<const std::byte> bytes() const { return storage_; }
  // Emptied, to be written anew: about `size` bytes.
  [[nodiscard]] std::vector<std::byte>& storage(std::size_t size);

 private:
  std::vector<std::byte> storage_;
};

struct WavHeader {
  Layout layout;
  std::uint64_t data_length = 0;
  // The samples start at a multiple of this (an alignment: see
  // alignment_for), or right after the header where it is 0.
  std::size_t aligned_to = 0;
  // Metadata chunks, whole and of even length, that go before the data.
  std::span<const std::byte> chunks;
  // The length of the chunks that follow the samples, which the RIFF size
  // counts: the data's length is even wherever there are any.
  std::uint64_t trailing = 0;

  [[nodiscard]] bool needs_rf64() const {
    return data_length > riff_max_data_length(layout, aligned_to, chunks.size(), trailing);
  }

  // The bytes that start the file: RIFF while the data fits, RF64 beyond.
  // An aligned header is the same length in both forms, so the one can be
  // written over the other without moving the data.
  [[nodiscard]] HeaderBytes to_bytes() const;
};

// A RIFF header for data whose length is not known: every size is
// 0xFFFFFFFF, which streaming readers take as "read to the end".
[[nodiscard]] HeaderBytes streaming_header(const Layout& layout, std::size_t aligned_to = 0,
                                           std::span<const std::byte> chunks = {});

}  // namespace wavwrap
