#include "format/spectrogram.hpp"

#include <gtest/gtest.h>

#include "needs.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using wavwrap::SpectrogramLayout;
using wavwrap::SpectrogramSettings;

wavwrap::SampleFormat format(const char* name) {
  return *wavwrap::find_sample_format(name);
}

// Little-endian s16 I/Q of a complex tone at `bin` of `fft`, of amplitude `level`.
std::vector<std::byte> cs16_tone(std::size_t samples, double bin, std::uint32_t fft, double level) {
  std::vector<std::byte> bytes(samples * 4);
  for (std::size_t i = 0; i < samples; ++i) {
    const double phase = 2 * std::numbers::pi * bin * static_cast<double>(i) / fft;
    const auto put = [&](std::size_t at, double v) {
      const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767)));
      bytes[at] = std::byte(s & 0xFF);
      bytes[at + 1] = std::byte(s >> 8);
    };
    put(i * 4, level * std::cos(phase));
    put(i * 4 + 2, level * std::sin(phase));
  }
  return bytes;
}

std::vector<float> run(std::span<const std::byte> bytes, const SpectrogramLayout& layout,
                       const SpectrogramSettings& settings, std::size_t* rows = nullptr) {
  std::vector<float> power(1 << 20);
  const auto made = wavwrap::spectrogram(bytes, layout, settings, power);
  EXPECT_TRUE(made.has_value());
  if (rows != nullptr) *rows = made.value_or(0);
  power.resize(made.value_or(0) * wavwrap::spectrum_bins(layout.iq, settings.fft));
  return power;
}

TEST(Spectrogram, AComplexToneOfFullScaleReadsZeroDecibelsAtItsOffset) {
  // Bin 32 above the centre of 256: a tone at +1/8 of the rate.
  const auto bytes = cs16_tone(1024, 32, 256, 1.0);
  std::size_t rows = 0;
  const auto power = run(bytes, {format("cs16le"), 2, true}, {.fft = 256, .hop = 256}, &rows);
  ASSERT_EQ(rows, 4U);
  for (std::size_t row = 0; row < rows; ++row) {
    const float* r = power.data() + row * 256;
    const auto peak = std::max_element(r, r + 256) - r;
    EXPECT_EQ(peak, 128 + 32);
    EXPECT_NEAR(r[peak], 0.0, 0.01);
    EXPECT_LT(r[128 - 32], -60);  // no mirror: I/Q tells + from -
  }
}

TEST(Spectrogram, ARealSineReadsAtItsFrequencyOnTheHalfSpectrum) {
  // s16be stereo: the first channel a sine at bin 10 of 64, the second silent.
  std::vector<std::byte> bytes(512 * 4);
  for (std::size_t i = 0; i < 512; ++i) {
    const double v = 0.5 * std::sin(2 * std::numbers::pi * 10 * static_cast<double>(i) / 64);
    const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767)));
    bytes[i * 4] = std::byte(s >> 8);
    bytes[i * 4 + 1] = std::byte(s & 0xFF);
  }
  std::size_t rows = 0;
  const auto power = run(bytes, {format("s16be"), 2, false}, {.fft = 64, .hop = 32}, &rows);
  ASSERT_EQ(rows, 15U);
  ASSERT_EQ(power.size(), rows * 33);
  const auto peak = std::max_element(power.begin(), power.begin() + 33) - power.begin();
  EXPECT_EQ(peak, 10);
  // Half amplitude, half the power at its frequency: -6 dB, -6 dB.
  EXPECT_NEAR(power[10], -12.04, 0.05);
}

TEST(Spectrogram, RowsAreWhatTheSamplesMakeAndWhatTheRoomHolds) {
  const SpectrogramSettings averaged{.fft = 16, .hop = 8, .average = 3};
  // A row needs (3 - 1) * 8 + 16 = 32 samples; the next starts 24 later.
  EXPECT_EQ(wavwrap::spectrogram_rows(31, averaged), 0U);
  EXPECT_EQ(wavwrap::spectrogram_rows(32, averaged), 1U);
  EXPECT_EQ(wavwrap::spectrogram_rows(56, averaged), 2U);
  const std::vector<std::byte> silence(1000);
  std::vector<float> room(9 * 3);
  const auto made =
      wavwrap::spectrogram(silence, {format("u8"), 1, false}, {.fft = 16, .hop = 16}, room);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, 3U);  // 62 rows in the bytes, 3 in the room
  // u8's 0x00 is full scale below the middle: all its power at 0 Hz.
  for (std::size_t row = 0; row < 3; ++row) EXPECT_NEAR(room[row * 9], 0.0, 0.001);
}

TEST(Spectrogram, SettingsItCannotUseAreRefused) {
  const std::vector<std::byte> bytes(4096);
  std::vector<float> power(4096);
  const auto refused = [&](const SpectrogramLayout& layout, const SpectrogramSettings& settings) {
    return !wavwrap::spectrogram(bytes, layout, settings, power).has_value();
  };
  EXPECT_TRUE(refused({format("u8"), 1, false}, {.fft = 100, .hop = 100}));
  EXPECT_TRUE(refused({format("u8"), 1, false}, {.fft = 8, .hop = 8}));
  EXPECT_TRUE(refused({format("u8"), 1, false}, {.fft = 1 << 17, .hop = 8}));
  EXPECT_TRUE(refused({format("u8"), 1, false}, {.fft = 16, .hop = 0}));
  EXPECT_TRUE(refused({format("u8"), 1, false}, {.fft = 16, .hop = 16, .average = 0}));
  EXPECT_TRUE(refused({format("cu8"), 1, true}, {.fft = 16, .hop = 16}));
  EXPECT_TRUE(refused({format("u8"), 0, false}, {.fft = 16, .hop = 16}));
}

// Windows (under Wine) has no python3 to compare with: the Linux builds do.
#ifndef _WIN32
// NumPy's FFT of the same frames, decoded by NumPy from the bytes: a reader
// apart from ours (tests/readers/numpy_spectrogram.py). Skipped where python3
// has no NumPy.

// The Python that has NumPy: Debian's python3-numpy is for the system's
// python3, which another python3 earlier in PATH may hide. Empty: none has it.
std::string python_with_numpy() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string probe = std::string(python) + " -c \"import numpy\"";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return {};
}

TEST(Spectrogram, PowerMatchesNumpysFftOfTheSameFrames) {
  const std::string python = python_with_numpy();
  if (python.empty()) WAVWRAP_SKIP("python3 with NumPy (python3-numpy) is not installed");
  struct Case {
    const char* format;
    std::uint16_t channels;
    bool iq;
    const char* dtype;
    const char* offset;
    const char* scale;
    std::uint32_t bytes_per_sample;
  };
  const Case cases[] = {
      {"cs16le", 4, true, "<i2", "0", "32768", 2},      {"s16be", 2, false, ">i2", "0", "32768", 2},
      {"u8", 1, false, "u1", "128", "128", 1},          {"cf32le", 2, true, "<f4", "0", "1", 4},
      {"s32le", 3, false, "<i4", "0", "2147483648", 4},
  };
  // A folder of this run's own: another run at the same time (another
  // preset, another checkout) makes its own.
  std::filesystem::path folder;
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    folder = std::filesystem::temp_directory_path() /
             ("wavwrap-spectrogram-" + std::to_string(entropy()) + std::to_string(entropy()));
    if (std::filesystem::create_directory(folder)) break;
  }
  const std::filesystem::path script = WAVWRAP_NUMPY_SPECTROGRAM;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A chirp under noise, from a generator of our own: every bin gets power.
    const std::size_t frames = 3000;
    std::vector<std::byte> bytes(frames * c.channels * c.bytes_per_sample);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < frames * c.channels; ++i) {
      state = state * 1664525U + 1013904223U;
      const double t = static_cast<double>(i / c.channels);
      const double v = 0.6 * std::sin(t * t / 4000.0 + static_cast<double>(i % c.channels)) +
                       0.3 * (static_cast<double>(state >> 8) / (1 << 24) - 0.5);
      std::uint32_t stored = 0;
      if (std::strcmp(c.format, "cf32le") == 0) {
        const auto f = static_cast<float>(v);
        std::memcpy(&stored, &f, 4);
      } else if (std::strcmp(c.format, "u8") == 0) {
        stored = static_cast<std::uint32_t>(std::lround(v * 127 + 128));
      } else {
        const double full = c.bytes_per_sample == 2 ? 32767 : 2147483647;
        stored = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * full)));
      }
      const bool big = c.dtype[0] == '>';
      for (std::uint32_t b = 0; b < c.bytes_per_sample; ++b) {
        const std::uint32_t shift = 8 * (big ? c.bytes_per_sample - 1 - b : b);
        bytes[i * c.bytes_per_sample + b] = std::byte((stored >> shift) & 0xFF);
      }
    }
    const auto input = folder / "in.raw";
    const auto expected_path = folder / "expected.f64";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const SpectrogramSettings settings{.fft = 256, .hop = 96, .average = 2};
    const std::string command = python + " '" + script.string() + "' '" + input.string() + "' '" +
                                c.dtype + "' " + std::to_string(c.channels) + " " +
                                (c.iq ? "1" : "0") + " " + c.offset + " " + c.scale +
                                " 256 96 2 '" + expected_path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream read(expected_path, std::ios::binary);
    std::vector<double> expected;
    // Little-endian doubles, whatever this machine's order.
    for (std::array<unsigned char, 8> b{}; read.read(reinterpret_cast<char*>(b.data()), 8);) {
      std::uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = bits << 8 | b[static_cast<std::size_t>(i)];
      expected.push_back(std::bit_cast<double>(bits));
    }
    std::size_t rows = 0;
    const auto power = run(bytes, {format(c.format), c.channels, c.iq}, settings, &rows);
    ASSERT_GT(rows, 10U);
    ASSERT_EQ(power.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < power.size(); ++i)
      worst = std::max(worst, std::fabs(power[i] - expected[i]));
    EXPECT_LT(worst, 0.1) << "the largest difference from NumPy, in dB";
  }
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
