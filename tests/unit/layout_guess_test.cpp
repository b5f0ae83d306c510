#include "format/layout_guess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using wavwrap::FilePiece;
using wavwrap::guess_layout;

// What is read of a file is bounded whatever its size, starts at its start
// and spreads over the rest.
TEST(LayoutGuess, TheSampleIsBoundedAndSpread) {
  constexpr std::size_t k_budget = 16 << 20;
  for (const std::uint64_t length : {0ULL, 100ULL, 16ULL << 20, (16ULL << 20) + 1, 4ULL << 30,
                                     100ULL << 30}) {
    SCOPED_TRACE(length);
    const auto places = wavwrap::places_to_read(length, k_budget);
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.front().offset, 0U);
    std::uint64_t total = 0;
    for (const auto& place : places) {
      EXPECT_LE(place.offset + place.length, length);
      total += place.length;
    }
    EXPECT_LE(total, k_budget);
    if (length > k_budget) {
      EXPECT_GT(places.back().offset, length / 2);
    }
  }
}

// 24-bit stereo: two smooth channels of one recording, little-endian.
std::vector<std::byte> s24_stereo(std::size_t frames) {
  std::vector<std::byte> bytes;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i);
    for (const double phase : {0.0, 0.4}) {
      const auto v = static_cast<std::int32_t>(std::lround(3e6 * std::sin(t / 11 + phase) *
                                                           std::sin(t / 900)));
      for (int b = 0; b < 3; ++b) bytes.push_back(static_cast<std::byte>((v >> (8 * b)) & 0xFF));
    }
  }
  return bytes;
}

TEST(LayoutGuess, NamesTheLayoutAndWhatItCannotTell) {
  const auto bytes = s24_stereo(20000);
  const FilePiece piece{0, bytes};
  const auto guess = guess_layout({&piece, 1}, {.file_length = bytes.size()});
  ASSERT_FALSE(guess.candidates.empty());
  EXPECT_TRUE(guess.sure);
  EXPECT_EQ(guess.candidates.front().format.name, "s24le");
  EXPECT_EQ(guess.candidates.front().channels, 2);

  const std::vector<std::byte> silence(4096);
  const FilePiece quiet{0, silence};
  const auto none = guess_layout({&quiet, 1}, {});
  EXPECT_FALSE(none.sure);
  EXPECT_TRUE(none.candidates.empty());
  EXPECT_EQ(none.reason, "cannot tell: every byte is the same (silence, or a constant)");

  const FilePiece few{0, std::span(bytes).first(10)};
  EXPECT_EQ(guess_layout({&few, 1}, {}).reason, "cannot tell: too few bytes to judge");
}

// 16-bit stereo whose channels are equal, or differ by a little noise: read
// as one channel it is smoother than any other reading, yet it is two.
std::vector<std::byte> s16_twins(std::size_t frames, int spread) {
  std::vector<std::byte> bytes;
  unsigned noise = 12345;
  double level = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // A rough, wide-band signal (a random walk with leaks), as pink noise is.
    noise = noise * 1103515245U + 12345U;
    level = 0.9 * level + static_cast<double>(static_cast<int>(noise >> 16 & 0x7FFF) - 16384);
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1103515245U + 12345U;
      const int jitter = spread == 0 ? 0 : static_cast<int>(noise >> 16) % (2 * spread + 1) - spread;
      const auto v = static_cast<std::int16_t>(std::clamp(level / 8 + jitter, -32768.0, 32767.0));
      bytes.push_back(static_cast<std::byte>(v & 0xFF));
      bytes.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
    }
  }
  return bytes;
}

TEST(LayoutGuess, EqualChannelsAreTwoChannels) {
  for (const int spread : {0, 1, 4}) {
    SCOPED_TRACE(spread);
    const auto bytes = s16_twins(40000, spread);
    const FilePiece piece{0, bytes};
    const auto guess = guess_layout({&piece, 1}, {.file_length = bytes.size()});
    ASSERT_FALSE(guess.candidates.empty());
    EXPECT_EQ(guess.candidates.front().format.name, "s16le");
    EXPECT_EQ(guess.candidates.front().channels, 2);
    EXPECT_EQ(guess.note, "the two channels are nearly the same");
  }
  // One channel of the same signal is not taken for two.
  const auto stereo = s16_twins(80000, 4);
  std::vector<std::byte> one;
  for (std::size_t i = 0; i + 4 <= stereo.size(); i += 4)
    one.insert(one.end(), stereo.begin() + static_cast<std::ptrdiff_t>(i),
               stereo.begin() + static_cast<std::ptrdiff_t>(i + 2));
  const FilePiece single{0, one};
  const auto guess = guess_layout({&single, 1}, {.file_length = one.size()});
  ASSERT_FALSE(guess.candidates.empty());
  EXPECT_NE(guess.note, "the two channels are nearly the same");
  EXPECT_FALSE(guess.sure && guess.candidates.front().channels != 1);
}

// Two smooth channels as 16-bit little-endian samples: related (one mostly
// the other), unrelated (two sounds of different pitch), or alike (two
// unrelated sounds of nearly one pitch, as I and Q of one signal are);
// `step`: what every value is a multiple of (256: an 8-bit converter's).
enum class Pairing { related, unrelated, alike };
std::vector<std::byte> smooth_stereo(std::size_t frames, int step, Pairing pairing) {
  std::vector<std::byte> bytes;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i);
    const double left = std::sin(t / 13) * std::sin(t / 1500);
    const double other = pairing == Pairing::alike ? std::cos(t / 13.5) * std::sin(t / 1100 + 2)
                                                   : std::cos(t / 7.3) * std::sin(t / 900 + 1);
    for (const double v : {left, pairing == Pairing::related ? 0.8 * left + 0.2 * other : other}) {
      const auto sample = static_cast<std::int16_t>(std::lround(12000 * v / step) * step);
      bytes.push_back(static_cast<std::byte>(sample & 0xFF));
      bytes.push_back(static_cast<std::byte>((sample >> 8) & 0xFF));
    }
  }
  return bytes;
}

// What the bytes cannot tell is never sure: two smooth unrelated channels
// of alike spectra are I and Q as well as stereo. Two of unlike spectra are
// no I and Q (I's and Q's spectra are alike): stereo, as sure as the blocks
// make it. 8-bit samples in the top bytes of 16-bit words are 16-bit samples,
// with a note, as sure as the blocks make them. The likelier reading comes
// first.
TEST(LayoutGuess, WhatTheBytesCannotTellIsNotSure) {
  struct Case {
    int step;
    Pairing pairing;
    bool sure;
    std::string_view reason;
    std::string_view note;
  };
  for (const Case& c : {Case{256, Pairing::related, true, "block by block", "8-bit samples in the top bytes"},
                        Case{1, Pairing::alike, false, "a stereo recording", ""},
                        Case{1, Pairing::unrelated, true, "block by block", ""}}) {
    SCOPED_TRACE(c.reason);
    const auto bytes = smooth_stereo(40000, c.step, c.pairing);
    const FilePiece piece{0, bytes};
    const auto guess = guess_layout({&piece, 1}, {.file_length = bytes.size()});
    ASSERT_GE(guess.candidates.size(), 2U);
    EXPECT_EQ(guess.sure, c.sure);
    EXPECT_EQ(guess.sure, guess.confidence >= 5);
    EXPECT_EQ(guess.candidates.front().format.name, "s16le");
    EXPECT_EQ(guess.candidates.front().channels, 2);
    EXPECT_NE(guess.reason.find(c.reason), std::string::npos) << guess.reason;
    EXPECT_EQ(guess.note.substr(0, c.note.size()), c.note);
  }
}

// Noise reads alike in any count of channels, and as I/Q pairs: never sure
// of them, whatever the format, however large the sample. The paired test
// finds no block-by-block margin where a single score might.
TEST(LayoutGuess, NoiseIsNeverSureOfItsChannels) {
  for (const std::string_view name : {"u8", "s16le", "s24le", "s32le", "f32le", "cu8", "cs16le"}) {
    SCOPED_TRACE(name);
    const auto format = *wavwrap::find_sample_format(name);
    std::vector<std::byte> bytes;
    unsigned state = 2463534242U;
    const auto gaussian = [&] {
      double sum = 0;
      for (int i = 0; i < 12; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sum += state / 4294967296.0;
      }
      return (sum - 6) / 8;  // about an eighth of full scale
    };
    for (std::size_t i = 0; i < 200000 / format.bytes; ++i) {
      const double v = gaussian();
      std::uint64_t word = 0;
      if (format.encoding == wavwrap::Encoding::ieee_float) {
        word = std::bit_cast<std::uint32_t>(static_cast<float>(v));
      } else {
        const double scale = std::ldexp(1.0, 8 * format.bytes - 1);
        word = static_cast<std::uint64_t>(std::llround(v * scale));
        if (format.bytes == 1) word += 128;  // u8 and cu8
      }
      for (unsigned b = 0; b < format.bytes; ++b)
        bytes.push_back(static_cast<std::byte>((word >> (8 * b)) & 0xFF));
    }
    const FilePiece piece{0, bytes};
    const auto guess = guess_layout({&piece, 1}, {.file_length = bytes.size()});
    ASSERT_FALSE(guess.candidates.empty()) << guess.reason;
    EXPECT_FALSE(guess.sure) << guess.reason;
    EXPECT_LT(guess.confidence, 5);
    EXPECT_EQ(guess.candidates.front().format.bytes, format.bytes) << guess.reason;
  }
}

// Bytes whose every 8th block from the fifth (what the guess samples
// first, to leave the layouts far behind unread) holds 8-bit audio, and
// whose other blocks hold 16-bit audio. A sample unlike the rest tells
// nothing of who is behind: every layout is read on every block, and the
// 16-bit reading comes first, as it reads most blocks best. It is not sure:
// the 8-bit reading wins two blocks in sixteen.
TEST(LayoutGuess, ASampleUnlikeTheRestDecidesNothing) {
  constexpr std::size_t k_block = 256;
  std::vector<std::byte> bytes(16 * k_block);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const double t = static_cast<double>(i);
    if ((i / k_block) % 8 == 4) {
      bytes[i] = static_cast<std::byte>(128 + std::lround(90 * std::sin(t / 7)));
    } else if (i % 2 == 0) {
      const auto v = static_cast<std::int16_t>(
          std::lround(9000 * std::sin(t / 23) + 3000 * std::sin(t / 5)));
      bytes[i] = static_cast<std::byte>(v & 0xFF);
      bytes[i + 1] = static_cast<std::byte>((v >> 8) & 0xFF);
    }
  }
  const FilePiece piece{0, bytes};
  for (const bool advisory : {false, true}) {
    SCOPED_TRACE(advisory);
    const auto guess =
        guess_layout({&piece, 1}, {.file_length = bytes.size(), .advisory = advisory});
    ASSERT_FALSE(guess.candidates.empty()) << guess.reason;
    EXPECT_EQ(wavwrap::describe_layout(guess.candidates.front()), "s16le, 1 channel")
        << guess.reason;
    EXPECT_FALSE(guess.sure) << guess.reason;
  }
}

}  // namespace
