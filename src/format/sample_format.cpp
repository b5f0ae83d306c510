#include "format/sample_format.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "format/text.hpp"

namespace wavwrap {
namespace {

// The names are the ones ffmpeg's raw formats and most SDR tools use.
constexpr std::array k_formats = {
    SampleFormat{"u8", 1, Encoding::pcm, Conversion::none, "unsigned 8-bit", "u8"},
    SampleFormat{"s8", 1, Encoding::pcm, Conversion::flip_top_bit_8, "signed 8-bit", "u8"},
    SampleFormat{"s16le", 2, Encoding::pcm, Conversion::none, "signed 16-bit, little-endian",
                 "s16le"},
    SampleFormat{"s16be", 2, Encoding::pcm, Conversion::swap_16, "signed 16-bit, big-endian",
                 "s16le"},
    SampleFormat{"u16le", 2, Encoding::pcm, Conversion::flip_top_bit_16,
                 "unsigned 16-bit, little-endian", "s16le"},
    SampleFormat{"u16be", 2, Encoding::pcm, Conversion::swap_flip_16, "unsigned 16-bit, big-endian",
                 "s16le"},
    SampleFormat{"s24le", 3, Encoding::pcm, Conversion::none, "signed 24-bit, little-endian",
                 "s24le"},
    SampleFormat{"s24be", 3, Encoding::pcm, Conversion::swap_24, "signed 24-bit, big-endian",
                 "s24le"},
    SampleFormat{"u24le", 3, Encoding::pcm, Conversion::flip_top_bit_24,
                 "unsigned 24-bit, little-endian", "s24le"},
    SampleFormat{"u24be", 3, Encoding::pcm, Conversion::swap_flip_24, "unsigned 24-bit, big-endian",
                 "s24le"},
    // ALSA's S24_LE and PipeWire's S24_32LE: 24 bits in the low three bytes of
    // a 32-bit word. Moved to the top, so that readers see full scale.
    SampleFormat{"s24_32le", 4, Encoding::pcm, Conversion::low_24_in_32_le,
                 "signed 24-bit in 32, little-endian", "s32le"},
    SampleFormat{"s24_32be", 4, Encoding::pcm, Conversion::low_24_in_32_be,
                 "signed 24-bit in 32, big-endian", "s32le"},
    SampleFormat{"s32le", 4, Encoding::pcm, Conversion::none, "signed 32-bit, little-endian",
                 "s32le"},
    SampleFormat{"s32be", 4, Encoding::pcm, Conversion::swap_32, "signed 32-bit, big-endian",
                 "s32le"},
    SampleFormat{"u32le", 4, Encoding::pcm, Conversion::flip_top_bit_32,
                 "unsigned 32-bit, little-endian", "s32le"},
    SampleFormat{"u32be", 4, Encoding::pcm, Conversion::swap_flip_32, "unsigned 32-bit, big-endian",
                 "s32le"},
    SampleFormat{"f32le", 4, Encoding::ieee_float, Conversion::none, "32-bit float, little-endian",
                 "f32le"},
    SampleFormat{"f32be", 4, Encoding::ieee_float, Conversion::swap_32, "32-bit float, big-endian",
                 "f32le"},
    SampleFormat{"f64le", 8, Encoding::ieee_float, Conversion::none, "64-bit float, little-endian",
                 "f64le"},
    SampleFormat{"f64be", 8, Encoding::ieee_float, Conversion::swap_64, "64-bit float, big-endian",
                 "f64le"},
    SampleFormat{"alaw", 1, Encoding::alaw, Conversion::none, "G.711 A-law", "alaw"},
    SampleFormat{"mulaw", 1, Encoding::mulaw, Conversion::none, "G.711 mu-law", "mulaw"},
    // I/Q: each the real format above in two channels per pair, I then Q,
    // as rtl_433, csdr, inspectrum and SoapySDR name them.
    SampleFormat{"cu8", 1, Encoding::pcm, Conversion::none, "I/Q pairs of u8", "u8", true, "u8"},
    SampleFormat{"cs8", 1, Encoding::pcm, Conversion::flip_top_bit_8, "I/Q pairs of s8", "u8",
                 true, "s8"},
    SampleFormat{"cu16le", 2, Encoding::pcm, Conversion::flip_top_bit_16,
                 "I/Q pairs of u16le (or cu16)", "s16le", true, "u16le"},
    SampleFormat{"cu16be", 2, Encoding::pcm, Conversion::swap_flip_16, "I/Q pairs of u16be",
                 "s16le", true, "u16be"},
    SampleFormat{"cs16le", 2, Encoding::pcm, Conversion::none, "I/Q pairs of s16le (or cs16)",
                 "s16le", true, "s16le"},
    SampleFormat{"cs16be", 2, Encoding::pcm, Conversion::swap_16, "I/Q pairs of s16be", "s16le",
                 true, "s16be"},
    SampleFormat{"cu32le", 4, Encoding::pcm, Conversion::flip_top_bit_32,
                 "I/Q pairs of u32le (or cu32)", "s32le", true, "u32le"},
    SampleFormat{"cu32be", 4, Encoding::pcm, Conversion::swap_flip_32, "I/Q pairs of u32be",
                 "s32le", true, "u32be"},
    SampleFormat{"cs32le", 4, Encoding::pcm, Conversion::none, "I/Q pairs of s32le (or cs32)",
                 "s32le", true, "s32le"},
    SampleFormat{"cs32be", 4, Encoding::pcm, Conversion::swap_32, "I/Q pairs of s32be", "s32le",
                 true, "s32be"},
    SampleFormat{"cf32le", 4, Encoding::ieee_float, Conversion::none,
                 "I/Q pairs of f32le (or cf32)", "f32le", true, "f32le"},
    SampleFormat{"cf32be", 4, Encoding::ieee_float, Conversion::swap_32, "I/Q pairs of f32be",
                 "f32le", true, "f32be"},
    SampleFormat{"cf64le", 8, Encoding::ieee_float, Conversion::none,
                 "I/Q pairs of f64le (or cf64)", "f64le", true, "f64le"},
    SampleFormat{"cf64be", 8, Encoding::ieee_float, Conversion::swap_64, "I/Q pairs of f64be",
                 "f64le", true, "f64be"},
};

// Other names for the formats, as the programs users know spell them; taken
// in any letter case, as are the formats' own names.
struct Alias {
  std::string_view name;
  std::string_view means;
  std::string_view from;  // who writes it so
};
constexpr auto k_aliases = std::to_array<Alias>({
    // No byte order means little-endian: the hosts these programs run on.
    {"u16", "u16le", "sox, ffmpeg"},
    {"s16", "s16le", "sox, ffmpeg"},
    {"u24", "u24le", "sox"},
    {"s24", "s24le", "sox"},
    {"s24_32", "s24_32le", "wavwrap"},
    {"u32", "u32le", "sox, ffmpeg"},
    {"s32", "s32le", "sox, ffmpeg"},
    {"f32", "f32le", "sox, ffmpeg"},
    {"f64", "f64le", "sox, ffmpeg"},
    {"cu16", "cu16le", "SDR tools"},
    {"cs16", "cs16le", "SDR tools"},
    {"cu32", "cu32le", "SDR tools"},
    {"cs32", "cs32le", "SDR tools"},
    {"cf32", "cf32le", "SDR tools"},
    {"cf64", "cf64le", "SDR tools"},
    {"ulaw", "mulaw", "sox"},
    {"mu-law", "mulaw", "sox"},
    {"a-law", "alaw", "sox"},
    // ALSA (arecord -f); its S24_LE is 24 bits in the low bytes of 32.
    {"S8", "s8", "ALSA"},
    {"U8", "u8", "ALSA"},
    {"S16_LE", "s16le", "ALSA"},
    {"S16_BE", "s16be", "ALSA"},
    {"U16_LE", "u16le", "ALSA"},
    {"U16_BE", "u16be", "ALSA"},
    {"S24_3LE", "s24le", "ALSA"},
    {"S24_3BE", "s24be", "ALSA"},
    {"U24_3LE", "u24le", "ALSA"},
    {"U24_3BE", "u24be", "ALSA"},
    {"S24_LE", "s24_32le", "ALSA"},
    {"S24_BE", "s24_32be", "ALSA"},
    {"S32_LE", "s32le", "ALSA"},
    {"S32_BE", "s32be", "ALSA"},
    {"U32_LE", "u32le", "ALSA"},
    {"U32_BE", "u32be", "ALSA"},
    {"FLOAT_LE", "f32le", "ALSA"},
    {"FLOAT_BE", "f32be", "ALSA"},
    {"FLOAT64_LE", "f64le", "ALSA"},
    {"FLOAT64_BE", "f64be", "ALSA"},
    {"MU_LAW", "mulaw", "ALSA"},
    {"A_LAW", "alaw", "ALSA"},
    // ffmpeg's codec names (-c:a, -acodec).
    {"pcm_u8", "u8", "ffmpeg"},
    {"pcm_s8", "s8", "ffmpeg"},
    {"pcm_s16le", "s16le", "ffmpeg"},
    {"pcm_s16be", "s16be", "ffmpeg"},
    {"pcm_u16le", "u16le", "ffmpeg"},
    {"pcm_u16be", "u16be", "ffmpeg"},
    {"pcm_s24le", "s24le", "ffmpeg"},
    {"pcm_s24be", "s24be", "ffmpeg"},
    {"pcm_u24le", "u24le", "ffmpeg"},
    {"pcm_u24be", "u24be", "ffmpeg"},
    {"pcm_s32le", "s32le", "ffmpeg"},
    {"pcm_s32be", "s32be", "ffmpeg"},
    {"pcm_u32le", "u32le", "ffmpeg"},
    {"pcm_u32be", "u32be", "ffmpeg"},
    {"pcm_f32le", "f32le", "ffmpeg"},
    {"pcm_f32be", "f32be", "ffmpeg"},
    {"pcm_f64le", "f64le", "ffmpeg"},
    {"pcm_f64be", "f64be", "ffmpeg"},
    {"pcm_mulaw", "mulaw", "ffmpeg"},
    {"pcm_alaw", "alaw", "ffmpeg"},
    // SigMF's core:datatype, as --unwrap writes it into .sigmf-meta.
    {"ri8", "s8", "SigMF"},
    {"ru8", "u8", "SigMF"},
    {"ci8", "cs8", "SigMF"},
    {"ri16_le", "s16le", "SigMF"},
    {"ci16_le", "cs16le", "SigMF"},
    {"ru16_le", "u16le", "SigMF"},
    {"cu16_le", "cu16le", "SigMF"},
    {"ri32_le", "s32le", "SigMF"},
    {"ci32_le", "cs32le", "SigMF"},
    {"ru32_le", "u32le", "SigMF"},
    {"cu32_le", "cu32le", "SigMF"},
    {"rf32_le", "f32le", "SigMF"},
    {"cf32_le", "cf32le", "SigMF"},
    {"rf64_le", "f64le", "SigMF"},
    {"cf64_le", "cf64le", "SigMF"},
    {"ri16_be", "s16be", "SigMF"},
    {"ci16_be", "cs16be", "SigMF"},
    {"ru16_be", "u16be", "SigMF"},
    {"cu16_be", "cu16be", "SigMF"},
    {"ri32_be", "s32be", "SigMF"},
    {"ci32_be", "cs32be", "SigMF"},
    {"ru32_be", "u32be", "SigMF"},
    {"cu32_be", "cu32be", "SigMF"},
    {"rf32_be", "f32be", "SigMF"},
    {"cf32_be", "cf32be", "SigMF"},
    {"rf64_be", "f64be", "SigMF"},
    {"cf64_be", "cf64be", "SigMF"},
    // NumPy's and C's type names, and what SDR programs call their samples.
    {"int8", "s8", "NumPy"},
    {"uint8", "u8", "NumPy"},
    {"int16", "s16le", "NumPy"},
    {"uint16", "u16le", "NumPy"},
    {"int32", "s32le", "NumPy"},
    {"uint32", "u32le", "NumPy"},
    {"float32", "f32le", "NumPy"},
    {"float64", "f64le", "NumPy"},
    {"complex64", "cf32le", "NumPy"},
    {"complex128", "cf64le", "NumPy"},
    {"fc", "cf32le", "gqrx"},
    {"fc32", "cf32le", "UHD"},
    {"fc64", "cf64le", "UHD"},
    {"sc16", "cs16le", "UHD"},
    {"sc8", "cs8", "UHD"},
});

// Edits (a letter put in, taken out, changed, or two swapped) from one name
// to the other, in any letter case; names are short.
std::size_t edits_between(std::string_view a, std::string_view b) {
  constexpr std::size_t k_longest = 32;
  if (a.size() >= k_longest || b.size() >= k_longest) return k_longest;
  std::array<std::array<std::size_t, k_longest>, k_longest> d{};
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      if (i > 1 && j > 1 && ascii_lower(a[i - 1]) == ascii_lower(b[j - 2]) &&
          ascii_lower(a[i - 2]) == ascii_lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The top bit of a little-endian 16- and 32-bit value as the host holds it.
constexpr bool k_little = std::endian::native == std::endian::little;
constexpr std::uint16_t k_top_bit_16 = k_little ? 0x8000 : 0x0080;
constexpr std::uint32_t k_top_bit_32 = k_little ? 0x80000000U : 0x00000080U;

// Applies `change` to every sample of type T. The copies in and out through
// memcpy are what lets the compiler treat the bytes as T (and vectorise the
// loop) without breaking aliasing rules.
template <class T, class Change>
std::byte each_sample(std::span<std::byte> samples, Change change) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / sizeof(T);
  for (std::size_t i = 0; i < n; ++i) {
    T value;
    std::memcpy(&value, p + i * sizeof(T), sizeof(T));
    value = change(value);
    std::memcpy(p + i * sizeof(T), &value, sizeof(T));
  }
  return std::byte{0};
}

// Byte swaps spelled as shifts and masks: without SSSE3's byte shuffle the
// compiler vectorises these, and not std::byteswap.
constexpr std::uint32_t swap_32_bit(std::uint32_t v) {
  v = (v & 0xFF00FF00U) >> 8 | (v & 0x00FF00FFU) << 8;
  return v >> 16 | v << 16;
}
constexpr std::uint64_t swap_64_bit(std::uint64_t v) {
  v = (v & 0xFF00FF00FF00FF00U) >> 8 | (v & 0x00FF00FF00FF00FFU) << 8;
  v = (v & 0xFFFF0000FFFF0000U) >> 16 | (v & 0x0000FFFF0000FFFFU) << 16;
  return v >> 32 | v << 32;
}
static_assert(swap_32_bit(0x01020304U) == 0x04030201U);
static_assert(swap_64_bit(0x0102030405060708U) == 0x0807060504030201U);

std::byte swap_24_bit(std::span<std::byte> samples) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / 3;
  for (std::size_t i = 0; i < n; ++i) std::swap(p[3 * i], p[3 * i + 2]);
  return std::byte{0};
}

constexpr std::byte k_top_bit{0x80};

std::byte flip_top_bit_24_bit(std::span<std::byte> samples) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / 3;
  for (std::size_t i = 0; i < n; ++i) p[3 * i + 2] ^= k_top_bit;
  return std::byte{0};
}

std::byte swap_flip_24_bit(std::span<std::byte> samples) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / 3;
  for (std::size_t i = 0; i < n; ++i) {
    std::swap(p[3 * i], p[3 * i + 2]);
    p[3 * i + 2] ^= k_top_bit;
  }
  return std::byte{0};
}

// 24 bits in the low three bytes of a 32-bit word, the top byte whatever the
// driver left there: the three bytes go to the top, the bottom byte is zero.
// Written byte by byte, which holds on either host byte order.
std::byte low_24_in_32_le(std::span<std::byte> samples) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    std::byte* const s = p + 4 * i;
    s[3] = s[2];
    s[2] = s[1];
    s[1] = s[0];
    s[0] = std::byte{0};
  }
  return std::byte{0};
}

std::byte low_24_in_32_be(std::span<std::byte> samples) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    std::byte* const s = p + 4 * i;
    const std::byte high = s[1];
    s[0] = std::byte{0};
    s[1] = s[3];
    s[3] = high;
  }
  return std::byte{0};
}

// The reverses of the conversions that are not their own: the top bit
// flipped in the WAV form, then the bytes put back in the stored order.
std::byte flip_swap_24_bit(std::span<std::byte> samples) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / 3;
  for (std::size_t i = 0; i < n; ++i) {
    p[3 * i + 2] ^= k_top_bit;
    std::swap(p[3 * i], p[3 * i + 2]);
  }
  return std::byte{0};
}

// The top three bytes back to the low three, the top byte the sign's
// extension, as ALSA's S24_LE has it. The low byte, which a 24-bit sample
// never sets, is noted where it is set.
std::byte top_24_to_low_le(std::span<std::byte> samples) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / 4;
  std::byte dropped{0};
  for (std::size_t i = 0; i < n; ++i) {
    std::byte* const s = p + 4 * i;
    dropped |= s[0];
    s[0] = s[1];
    s[1] = s[2];
    s[2] = s[3];
    s[3] = (s[2] & k_top_bit) != std::byte{0} ? std::byte{0xFF} : std::byte{0};
  }
  return dropped;
}

std::byte top_24_to_low_be(std::span<std::byte> samples) {
  std::byte* const p = samples.data();
  const std::size_t n = samples.size() / 4;
  std::byte dropped{0};
  for (std::size_t i = 0; i < n; ++i) {
    std::byte* const s = p + 4 * i;
    dropped |= s[0];
    const std::byte low = s[1];
    const std::byte middle = s[2];
    s[1] = s[3];
    s[2] = middle;
    s[3] = low;
    s[0] = (s[1] & k_top_bit) != std::byte{0} ? std::byte{0xFF} : std::byte{0};
  }
  return dropped;
}

}  // namespace

std::span<const SampleFormat> sample_formats() {
  return k_formats;
}

std::optional<SampleFormat> find_sample_format(std::string_view name) {
  for (const Alias& alias : k_aliases) {
    if (same_letters(alias.name, name)) name = alias.means;
  }
  const auto found = std::ranges::find_if(
      k_formats, [&](const SampleFormat& format) { return same_letters(format.name, name); });
  if (found == k_formats.end()) return std::nullopt;
  return *found;
}

std::optional<SampleFormat> iq_twin(const SampleFormat& format) {
  const auto found = std::ranges::find_if(k_formats, [&](const SampleFormat& row) {
    return format.iq ? row.name == format.real : row.iq && row.real == format.name;
  });
  if (found == k_formats.end()) return std::nullopt;
  return *found;
}

std::vector<std::string_view> nearest_format_names(std::string_view name) {
  // A name the given one begins comes first ("FLOAT" for FLOAT_LE), then
  // the fewest edits.
  using Near = std::pair<std::size_t, std::string_view>;
  std::vector<Near> near;
  const std::size_t most = std::max<std::size_t>(2, name.size() / 3);
  const auto consider = [&](std::string_view known) {
    if (name.size() >= 2 && name.size() < known.size() &&
        same_letters(known.substr(0, name.size()), name)) {
      near.emplace_back(0, known);
    } else if (const std::size_t edits = edits_between(name, known); edits <= most) {
      near.emplace_back(edits, known);
    }
  };
  for (const SampleFormat& format : k_formats) consider(format.name);
  for (const Alias& alias : k_aliases) consider(alias.name);
  std::ranges::stable_sort(near, {}, &Near::first);
  std::vector<std::string_view> names;
  for (const auto& [edits, known] : near) {
    if (names.size() == 3) break;
    names.push_back(known);
  }
  return names;
}

SampleKernel kernel_for(Conversion conversion) {
  switch (conversion) {
    case Conversion::none:
      return nullptr;
    case Conversion::flip_top_bit_8:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint8_t>(
            s, [](std::uint8_t v) { return static_cast<std::uint8_t>(v ^ 0x80U); });
      };
    case Conversion::flip_top_bit_16:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint16_t>(
            s, [](std::uint16_t v) { return static_cast<std::uint16_t>(v ^ k_top_bit_16); });
      };
    case Conversion::swap_16:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint16_t>(s, [](std::uint16_t v) { return std::byteswap(v); });
      };
    case Conversion::swap_flip_16:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint16_t>(s, [](std::uint16_t v) {
          return static_cast<std::uint16_t>(std::byteswap(v) ^ k_top_bit_16);
        });
      };
    case Conversion::swap_24:
      return swap_24_bit;
    case Conversion::flip_top_bit_24:
      return flip_top_bit_24_bit;
    case Conversion::swap_flip_24:
      return swap_flip_24_bit;
    case Conversion::flip_top_bit_32:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint32_t>(s, [](std::uint32_t v) { return v ^ k_top_bit_32; });
      };
    case Conversion::swap_flip_32:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint32_t>(s,
                                   [](std::uint32_t v) { return swap_32_bit(v) ^ k_top_bit_32; });
      };
    case Conversion::low_24_in_32_le:
      return low_24_in_32_le;
    case Conversion::low_24_in_32_be:
      return low_24_in_32_be;
    case Conversion::swap_32:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint32_t>(s, [](std::uint32_t v) { return swap_32_bit(v); });
      };
    case Conversion::swap_64:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint64_t>(s, [](std::uint64_t v) { return swap_64_bit(v); });
      };
  }
  return nullptr;
}

SampleKernel reverse_kernel_for(Conversion conversion) {
  switch (conversion) {
    case Conversion::swap_flip_16:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint16_t>(s, [](std::uint16_t v) {
          return std::byteswap(static_cast<std::uint16_t>(v ^ k_top_bit_16));
        });
      };
    case Conversion::swap_flip_24:
      return flip_swap_24_bit;
    case Conversion::swap_flip_32:
      return [](std::span<std::byte> s) {
        return each_sample<std::uint32_t>(s,
                                   [](std::uint32_t v) { return swap_32_bit(v ^ k_top_bit_32); });
      };
    case Conversion::low_24_in_32_le:
      return top_24_to_low_le;
    case Conversion::low_24_in_32_be:
      return top_24_to_low_be;
    default:
      // Flips and swaps undo themselves.
      return kernel_for(conversion);
  }
}

}  // namespace wavwrap
