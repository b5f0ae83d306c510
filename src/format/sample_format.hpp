// How raw samples can be stored, what each becomes in a WAV file, and the
// kernels that turn one into the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wavwrap {

// The WAV format codes of the encodings a WAV file can hold here.
enum class Encoding : std::uint16_t {
  pcm = 1,         // integers: unsigned at 8 bits, signed two's complement above
  ieee_float = 3,  // IEEE 754 binary32 or binary64
  alaw = 6,        // G.711 A-law
  mulaw = 7,       // G.711 mu-law
};

// What has to happen to the stored bytes for them to be the WAV form. Every
// conversion maps a sample of N bytes to a sample of N bytes.
enum class Conversion {
  none,
  flip_top_bit_8,   // s8 -> u8
  flip_top_bit_16,  // u16le -> s16le
  swap_16,          // s16be -> s16le
  swap_flip_16,     // u16be -> s16le
  swap_24,          // s24be -> s24le
  flip_top_bit_24,  // u24le -> s24le
  swap_flip_24,     // u24be -> s24le
  swap_32,          // s32be, f32be -> little-endian
  flip_top_bit_32,  // u32le -> s32le
  swap_flip_32,     // u32be -> s32le
  low_24_in_32_le,  // s24_32le -> s32le: the 24 bits moved to the top
  low_24_in_32_be,  // s24_32be -> s32le
  swap_64,          // f64be -> little-endian
};

struct SampleFormat {
  std::string_view name;
  std::uint16_t bytes;  // per sample, stored and in the WAV file alike
  Encoding encoding;    // of the WAV form
  Conversion conversion;
  std::string_view description;
  std::string_view wav_form;  // the name of the format the WAV file holds
  // I/Q samples: a channel is a pair of WAV channels, I then Q, each
  // stored as the format `real` names (its I/Q twin).
  bool iq = false;
  std::string_view real;

  [[nodiscard]] bool is_stored() const { return conversion == Conversion::none; }
};

// Every format, in the order --help lists them. The I/Q formats come last,
// so that a real format is found first for a WAV form.
[[nodiscard]] std::span<const SampleFormat> sample_formats();

// By its name, or another name the field gives it (ALSA's S16_LE, ffmpeg's
// pcm_s16le, sox's s16), in any letter case.
[[nodiscard]] std::optional<SampleFormat> find_sample_format(std::string_view name);
// The known names closest to an unknown one, closest first; at most three.
[[nodiscard]] std::vector<std::string_view> nearest_format_names(std::string_view name);
// The same samples as I/Q pairs, or an I/Q format's samples one by one:
// cs16le for s16le and back; nothing for formats with no such row (G.711).
[[nodiscard]] std::optional<SampleFormat> iq_twin(const SampleFormat& format);

inline constexpr std::string_view k_default_format_name = "u8";

// Turns whole stored samples into their WAV form, in place: `samples` holds
// a whole number of samples of the conversion's width. Returns the bits it
// could not keep, OR-ed over the samples: none but where the form it writes
// is narrower (see reverse_kernel_for).
using SampleKernel = std::byte (*)(std::span<std::byte> samples);

// The kernel of a conversion; null for Conversion::none.
[[nodiscard]] SampleKernel kernel_for(Conversion conversion);

// The kernel that undoes a conversion: the WAV form back to the stored one.
// Where the stored form is narrower (24 bits in 32), the bits it cannot
// hold are returned rather than dropped in silence.
[[nodiscard]] SampleKernel reverse_kernel_for(Conversion conversion);

}  // namespace wavwrap
