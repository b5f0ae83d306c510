/*
 * Turns stored samples into numbers. SampleValue copies one sample, lets the conversion's kernel
 * rewrite the copy as the WAV form, gathers those little-endian bytes into an integer with
 * bits_of, and has wav_value decode it by encoding. full_scale gives the peak on that same scale,
 * so the two switches have to agree for each encoding.
 */
#include "format/sample_value.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace wavwrap {
namespace {

// G.711, decoded to the 16-bit scale as ITU-T G.711 gives it.
double mulaw_value(unsigned code) {
  // Mu-law codes are stored inverted: 0xFF becomes 0 and decodes to 0, while 0x00 becomes 0xFF and
  // decodes to -((252 << 7) - 132) = -32124.
  code = ~code & 0xFFU;
  const unsigned exponent = (code >> 4) & 7U;
  const int magnitude = static_cast<int>((((code & 0x0FU) << 3) + 0x84U) << exponent) - 0x84;
  return (code & 0x80U) != 0 ? -magnitude : magnitude;
}

double alaw_value(unsigned code) {
  code ^= 0x55U;
  const unsigned exponent = (code >> 4) & 7U;
  int magnitude = static_cast<int>((code & 0x0FU) << 4) + 8;
  if (exponent != 0) magnitude = (magnitude + 0x100) << (exponent - 1);
  return (code & 0x80U) != 0 ? magnitude : -magnitude;
}

}  // namespace

std::uint64_t bits_of(const std::byte* p, unsigned bytes) {
  std::uint64_t bits = 0;
  for (unsigned i = bytes; i-- > 0;) bits = bits << 8 | std::to_integer<std::uint64_t>(p[i]);
  return bits;
}

double wav_value(const SampleFormat& format, std::uint64_t bits) {
  switch (format.encoding) {
    case Encoding::alaw:
      return alaw_value(static_cast<unsigned>(bits));
    case Encoding::mulaw:
      return mulaw_value(static_cast<unsigned>(bits));
    case Encoding::ieee_float:
      if (format.bytes == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
      return std::bit_cast<double>(bits);
    case Encoding::pcm:
      break;
  }
  if (format.bytes == 1) return static_cast<double>(bits) - 128;
  // Shifting up and back down extends the sign: at 24 bits unused is 8, and 0xFFFFFF becomes -1.
  const unsigned unused = 32U - 8U * format.bytes;
  return static_cast<double>(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(bits) << unused) >> unused);
}

double full_scale(const SampleFormat& format) {
  switch (format.encoding) {
    case Encoding::alaw:
    case Encoding::mulaw:
      return 32768;
    case Encoding::ieee_float:
      return 1;
    case Encoding::pcm:
      break;
  }
  return std::ldexp(1.0, 8 * format.bytes - 1);
}

double SampleValue::operator()(const std::byte* at) const {
  std::array<std::byte, 8> sample{};
  // The kernel works in place, so it is given a copy and the caller's bytes stay as they were.
  std::memcpy(sample.data(), at, format_.bytes);
  if (kernel_ != nullptr) kernel_({sample.data(), format_.bytes});
  const double v = wav_value(format_, bits_of(sample.data(), format_.bytes));
  return std::isfinite(v) ? v : 0.0;
}

}  // namespace wavwrap
