// A sample as a number: what the guess weighs and the spectrum transforms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/sample_format.hpp"

namespace wavwrap {

// A sample of the WAV form, little-endian, as its bits.
[[nodiscard]] std::uint64_t bits_of(const std::byte* p, unsigned bytes);

// The same sample as a number on its form's own scale: integers as they
// are (8-bit centred on 0), G.711 decoded to the 16-bit scale, floats as
// they are.
[[nodiscard]] double wav_value(const SampleFormat& format, std::uint64_t bits);

// What a full-scale sample of the format reaches on that scale: 1 for floats.
[[nodiscard]] double full_scale(const SampleFormat& format);

// One stored sample's value at `at` in a format, converted to its WAV form
// first; 0 for what is no finite number.
class SampleValue {
 public:
  explicit SampleValue(const SampleFormat& format)
      : format_(format), kernel_(kernel_for(format.conversion)) {}

  double operator()(const std::byte* at) const;

 private:
  const SampleFormat& format_;
  SampleKernel kernel_;
};

}  // namespace wavwrap
