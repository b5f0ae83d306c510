// A spectrogram of stored samples: bytes and their layout in, rows of power
// out, one row for each stretch of the signal, each the power of every
// frequency in decibels. No I/O: the page (or any caller) reads the bytes.
//
// I/Q pairs give the complex spectrum, from minus half the rate to plus half
// (the centre bin is the capture's own frequency); other samples, the first
// channel's real spectrum from 0 to half the rate. A Hann window; a bin's
// power is |X|^2 / (sum of the window)^2 against full scale, so that a
// complex tone of full scale reads 0 dB at its bin and a real sine of full
// scale -6 dB (its power is split between its frequency and the mirror).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "format/sample_format.hpp"

namespace wavwrap {

inline constexpr std::uint32_t k_smallest_fft = 16;
inline constexpr std::uint32_t k_largest_fft = 65536;
// The floor of every power value: what silence reads; and the ceiling,
// which only floats far past full scale reach.
inline constexpr float k_silence_db = -200;
inline constexpr float k_loudest_db = 400;

struct SpectrogramSettings {
  std::uint32_t fft = 1024;  // samples a transform takes: a power of two
  std::uint32_t hop = 1024;  // samples from one transform's start to the next
  // Transforms averaged into a row (their power): a row then covers
  // `average` hops, and a long stretch fits few rows at full resolution.
  std::uint32_t average = 1;
};

enum class SpectrogramProblem {
  bad_fft,       // not a power of two within the bounds
  bad_hop,       // 0, or an average of 0
  bad_channels,  // 0, or I/Q in fewer than two
};

// The frequencies a row holds: the whole transform for I/Q, half of it and
// one for real samples.
[[nodiscard]] std::uint32_t spectrum_bins(bool iq, std::uint32_t fft);

// Bin `bin`'s frequency as a share of the rate: I/Q's from -1/2 (the
// transform's halves swapped, 0 Hz at bin fft / 2), real samples' from 0;
// both end at 1/2.
[[nodiscard]] double bin_share(bool iq, std::uint32_t fft, std::uint32_t bin);

// The frames from one row's start to the next: average * hop.
[[nodiscard]] std::size_t row_advance(const SpectrogramSettings& settings);

// The rows `samples` frames make: each needs (average - 1) * hop + fft of
// them, and the next starts row_advance later.
[[nodiscard]] std::size_t spectrogram_rows(std::size_t samples,
                                           const SpectrogramSettings& settings);

// Samples as they are stored: frames of `channels` WAV channels of
// `format`; with `iq`, the first two channels are I and Q (as an I/Q
// format's pairs are, or a SigMF recording's complex samples).
struct SpectrogramLayout {
  SampleFormat format;
  std::uint16_t channels = 1;
  bool iq = false;
};

// Writes the rows of `bytes` into `power`, row after row of
// spectrum_bins values: all that the bytes make, or as many as `power`
// holds. Returns how many.
[[nodiscard]] std::expected<std::size_t, SpectrogramProblem> spectrogram(
    std::span<const std::byte> bytes, const SpectrogramLayout& layout,
    const SpectrogramSettings& settings, std::span<float> power);

}  // namespace wavwrap
