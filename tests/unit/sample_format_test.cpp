#include "format/sample_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using wavwrap::Conversion;
using wavwrap::Encoding;
using Bytes = std::vector<std::uint8_t>;

Bytes converted(std::string_view format, Bytes bytes) {
  const auto f = wavwrap::find_sample_format(format);
  EXPECT_TRUE(f.has_value()) << format;
  if (const auto kernel = wavwrap::kernel_for(f->conversion))
    kernel(std::as_writable_bytes(std::span(bytes)));
  return bytes;
}

TEST(SampleFormat, TableIsConsistent) {
  std::set<std::string_view> names;
  for (const auto& f : wavwrap::sample_formats()) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_TRUE(names.insert(f.name).second);
    // An I/Q format is its real format ("cs16le": s16le) in pairs, and the
    // twins lead to each other.
    const std::string_view real = f.iq ? f.real : f.name;
    EXPECT_EQ(f.is_stored(), f.wav_form == real);
    if (f.iq) {
      EXPECT_TRUE(f.name.starts_with('c') && f.name.substr(1) == f.real);
      const auto plain = wavwrap::find_sample_format(real);
      ASSERT_TRUE(plain.has_value());
      EXPECT_FALSE(plain->iq);
      EXPECT_EQ(plain->conversion, f.conversion);
      EXPECT_EQ(wavwrap::iq_twin(f)->name, plain->name);
      EXPECT_EQ(wavwrap::iq_twin(*plain)->name, f.name);
    }
    // A converted format ends as a stored one of the same width and encoding.
    const auto target = wavwrap::find_sample_format(f.wav_form);
    ASSERT_TRUE(target.has_value());
    EXPECT_TRUE(target->is_stored());
    EXPECT_EQ(target->bytes, f.bytes);
    EXPECT_EQ(target->encoding, f.encoding);
    EXPECT_EQ(wavwrap::kernel_for(f.conversion) == nullptr, f.is_stored());
  }
  EXPECT_EQ(names.size(), 36u);
  for (std::string_view alias : {"cu16", "cs16", "cu32", "cs32", "cf32", "cf64"})
    EXPECT_EQ(wavwrap::find_sample_format(alias)->name, std::string(alias) + "le");
  EXPECT_EQ(wavwrap::find_sample_format(wavwrap::k_default_format_name)->name, "u8");
}

// The names other programs give the formats, in any letter case.
TEST(SampleFormat, TakesTheNamesTheFieldWrites) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"s16", "s16le"},        {"S16", "s16le"},       {"f32", "f32le"},
      {"f64", "f64le"},        {"u16", "u16le"},       {"s24", "s24le"},
      {"U8", "u8"},            {"S16LE", "s16le"},     {"S16_LE", "s16le"},
      {"s16_be", "s16be"},     {"S24_3LE", "s24le"},   {"S24_LE", "s24_32le"},
      {"S32_BE", "s32be"},     {"FLOAT_LE", "f32le"},  {"FLOAT64_BE", "f64be"},
      {"MU_LAW", "mulaw"},     {"A_LAW", "alaw"},      {"pcm_s16le", "s16le"},
      {"PCM_F32BE", "f32be"},  {"pcm_mulaw", "mulaw"}, {"pcm_alaw", "alaw"},
      {"pcm_u8", "u8"},        {"ulaw", "mulaw"},      {"CS16", "cs16le"},
      {"cf32", "cf32le"},      {"ci16_le", "cs16le"},  {"RU8", "u8"},
      {"rf32_be", "f32be"},    {"int16", "s16le"},     {"float32", "f32le"},
      {"complex64", "cf32le"}, {"fc", "cf32le"},       {"sc16", "cs16le"},
  };
  for (const auto& [given, name] : cases) {
    SCOPED_TRACE(given);
    const auto format = wavwrap::find_sample_format(given);
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->name, name);
  }
  for (std::string_view unknown : {"s17", "pcm_s16", "", "s16le ", "FLOAT", "S24_3"})
    EXPECT_FALSE(wavwrap::find_sample_format(unknown).has_value()) << unknown;
  using Names = std::vector<std::string_view>;
  EXPECT_EQ(wavwrap::nearest_format_names("s17le"), (Names{"s16le", "s16be", "u16le"}));
  EXPECT_EQ(wavwrap::nearest_format_names("pcm_s16"), (Names{"pcm_s16le", "pcm_s16be", "pcm_s8"}));
  EXPECT_EQ(wavwrap::nearest_format_names("FLOAT"), (Names{"FLOAT_LE", "FLOAT_BE", "FLOAT64_LE"}));
  EXPECT_TRUE(wavwrap::nearest_format_names("mp3").empty());
}

// Edge values of each conversion, two samples at a time so that a kernel
// that touched only the first would show.
TEST(SampleFormat, KernelsOnEdgeValues) {
  struct Case {
    std::string_view format;
    Bytes in, out;
  };
  const Case cases[] = {
      {"s8", {0x80, 0x7F, 0x00, 0xFF}, {0x00, 0xFF, 0x80, 0x7F}},
      {"u16le",
       {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF},
       {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F}},
      {"u16be",
       {0x80, 0x00, 0x7F, 0xFF, 0x00, 0x00, 0x12, 0x34},
       {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0x34, 0x92}},
      {"s16be", {0x80, 0x00, 0x7F, 0xFF, 0x12, 0x34}, {0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12}},
      {"s24be",
       {0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0x01, 0x02, 0x03},
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x03, 0x02, 0x01}},
      {"s32be",
       {0x80, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04},
       {0x00, 0x00, 0x00, 0x80, 0x04, 0x03, 0x02, 0x01}},
      // Offset binary: the middle is silence, the ends are full scale.
      {"u24le",
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}},
      {"u24be",
       {0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56},
       {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x56, 0x34, 0x92}},
      {"u32le",
       {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}},
      {"u32be",
       {0x80, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78},
       {0x00, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x92}},
      // 24 bits in the low three bytes, whatever is in the fourth: full scale
      // either way, the bottom byte zero.
      {"s24_32le",
       {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x01, 0x02, 0x03, 0xAA},
       {0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x01, 0x02, 0x03}},
      {"s24_32be",
       {0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0xAA, 0x03, 0x02, 0x01},
       {0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x01, 0x02, 0x03}},
      // Negative zero, and NaNs whose payload and sign bits are kept as they are.
      {"f32be",
       {0x80, 0x00, 0x00, 0x00, 0x7F, 0xC0, 0x00, 0x01, 0xFF, 0x80, 0x00, 0x01},
       {0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0xC0, 0x7F, 0x01, 0x00, 0x80, 0xFF}},
      {"f64be",
       {0x80, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xF0, 0, 0, 0, 0, 0, 1},
       {0, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0xF0, 0x7F}},
      // Stored formats are left alone.
      {"f32le", {0x01, 0x00, 0xC0, 0x7F}, {0x01, 0x00, 0xC0, 0x7F}},
      {"mulaw", {0x7F, 0xFF}, {0x7F, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format));
    EXPECT_EQ(converted(c.format, c.in), c.out);
  }
}

// Converting a big-endian or unsigned format gives exactly the bytes of its
// stored form for the equivalent input, on lengths that exercise the
// vectorised loops and their tails.
TEST(SampleFormat, EveryConversionMatchesItsStoredForm) {
  for (const auto& f : wavwrap::sample_formats()) {
    if (f.is_stored()) continue;
    SCOPED_TRACE(std::string(f.name));
    for (std::size_t samples : {1u, 7u, 16u, 33u, 1000u}) {
      Bytes in(samples * f.bytes);
      for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i * 37 + (i >> 3));
      Bytes expected = in;
      for (std::size_t at = 0; at < expected.size(); at += f.bytes) {
        const auto sample = expected.begin() + static_cast<long>(at);
        const std::string_view name = f.iq ? f.name.substr(1) : f.name;
        const bool big_endian = name.ends_with("be");
        if (big_endian) std::reverse(sample, sample + f.bytes);
        if (name.starts_with("u") || name == "s8") sample[f.bytes - 1] ^= 0x80;
        if (name.starts_with("s24_32")) {
          std::rotate(sample, sample + 3, sample + 4);  // the low three bytes to the top
          sample[0] = 0;
        }
      }
      EXPECT_EQ(converted(f.name, in), expected) << samples << " samples";
    }
  }
}

}  // namespace

namespace {

// Every conversion undone gives the stored bytes back; 24 bits in 32 get
// the sign's extension as their top byte, as ALSA writes it, and a WAV
// sample with bits below the top 24 is noted rather than cut in silence.
TEST(SampleFormat, ReverseKernelsGiveTheStoredBytesBack) {
  std::vector<std::byte> stored(4096);
  for (std::size_t i = 0; i < stored.size(); ++i)
    stored[i] = static_cast<std::byte>((i * 151 + 7) % 256);
  for (const auto& f : wavwrap::sample_formats()) {
    SCOPED_TRACE(std::string(f.name));
    std::vector<std::byte> expected = stored;
    const bool low_24 = f.conversion == wavwrap::Conversion::low_24_in_32_le ||
                        f.conversion == wavwrap::Conversion::low_24_in_32_be;
    if (low_24) {
      const bool le = f.conversion == wavwrap::Conversion::low_24_in_32_le;
      for (std::size_t at = 0; at < expected.size(); at += 4) {
        const std::byte top = expected[at + (le ? 2 : 1)];
        expected[at + (le ? 3 : 0)] =
            (top & std::byte{0x80}) != std::byte{0} ? std::byte{0xFF} : std::byte{0};
      }
    }
    std::vector<std::byte> bytes = stored;
    std::byte lost{0};
    if (const auto forward = wavwrap::kernel_for(f.conversion)) lost |= forward(bytes);
    if (const auto back = wavwrap::reverse_kernel_for(f.conversion)) lost |= back(bytes);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(lost, std::byte{0});
    if (low_24) {
      std::vector<std::byte> full(8, std::byte{0x01});  // a 32-bit sample's low byte set
      EXPECT_EQ(wavwrap::reverse_kernel_for(f.conversion)(full), std::byte{0x01});
    }
  }
}

}  // namespace
