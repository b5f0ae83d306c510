/*
 * Checks the one-line texts made from a ProgressState, while work runs and once it has ended,
 * against whole expected strings. Two helpers let the formatter write into a local buffer and turn
 * the length it reports into a std::string. The last test calls the formatter directly, as it
 * needs a buffer too small for the line.
 */
#include "progress.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace {

constexpr std::uint64_t k_s = 1'000'000'000;

std::string progress_line(const wavwrap::ProgressState& state) {
  std::array<char, 160> out{};
  // The string's length is the formatter's return value, so nothing here depends on a closing NUL.
  return {out.data(), wavwrap::format_progress(state, out.data(), out.size())};
}

std::string totals_line(std::string_view how, const wavwrap::ProgressState& state) {
  std::array<char, 160> out{};
  return {out.data(), wavwrap::format_totals(how, state, out.data(), out.size())};
}

TEST(Progress, LinesSayBytesAudioTimeShareAndTimeLeft) {
  struct Case {
    wavwrap::ProgressState state;
    std::string line;
  };
  // Audio time is bytes over bytes per second: 3 GiB / 8000 is 402653 s, or 111:50:53. Time left
  // follows the rate so far: 1 GiB in 10 s with 3 GiB to go gives 30 s. The share is cut, not
  // rounded: 1536 of 4096 is 37.5 % and shows as 37.
  const Case cases[] = {
      {{0, std::nullopt, 8000, 0, ""}, "0 B, 0:00:00 of audio"},
      {{1023, std::nullopt, 8000, 5 * k_s, ""}, "1023 B, 0:00:00 of audio"},
      // A stream: no share, no time left, however long it runs.
      {{3ull << 30, std::nullopt, 8000, 100 * k_s, ""}, "3.0 GiB, 111:50:53 of audio"},
      // The first second gives no rate to go by.
      {{1536, 4096, 8000, k_s / 2, ""}, "1.5 KiB of 4.0 KiB (37 %), 0:00:00 of audio"},
      {{1ull << 30, 4ull << 30, 192000, 10 * k_s, ""},
       "1.0 GiB of 4.0 GiB (25 %), 1:33:12 of audio, 0:00:30 left"},
      {{4ull << 30, 4ull << 30, 192000, 40 * k_s, ""},
       "4.0 GiB of 4.0 GiB (100 %), 6:12:49 of audio"},
      {{1ull << 63, std::nullopt, 1, 0, ""}, "8.0 EiB, 2562047788015215:30:08 of audio"},
      // A step after the copy: its own bytes, no audio time.
      {{5ull << 30, 20ull << 30, 8000, 10 * k_s, "Moving"},
       "Moving: 5.0 GiB of 20.0 GiB (25 %), 0:00:30 left"},
      // Many files of many layouts: which file, the bytes of them all, no audio time.
      {{1ull << 30, 4ull << 30, 0, 10 * k_s, "", 3, 37},
       "file 3 of 37: 1.0 GiB of 4.0 GiB (25 %), 0:00:30 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_line(c.state), c.line);
}

TEST(Progress, TotalsSayWhatWasDoneAndHowLong) {
  EXPECT_EQ(totals_line("Done", {4ull << 30, 4ull << 30, 0, 40 * k_s, "", 37, 37}),
            "Done: 37 files, 4294967296 bytes (4.0 GiB), in 40.0 s");
  EXPECT_EQ(totals_line("Done", {1, std::nullopt, 8000, 0, ""}),
            "Done: 1 byte (1 B), 0:00:00 of audio, in 0.0 s");
  // 1.75 s shows as 1.7: tenths are cut, not rounded.
  EXPECT_EQ(totals_line("Done", {314572800, 314572800, 16000, 1'750'000'000, ""}),
            "Done: 314572800 bytes (300.0 MiB), 5:27:40 of audio, in 1.7 s");
  EXPECT_EQ(totals_line("Stopped", {4294967296, std::nullopt, 32000, 3723 * k_s, ""}),
            "Stopped: 4294967296 bytes (4.0 GiB), 37:16:57 of audio, in 1:02:03");
}

TEST(Progress, ALineNeverOverrunsItsBuffer) {
  std::array<char, 12> out{};
  // Uncut, the line would go on after the 2. The count returned equals the buffer's size, so every
  // byte is text and none is kept for a NUL.
  const wavwrap::ProgressState state{1ull << 40, 1ull << 41, 1, 5 * k_s, ""};
  EXPECT_EQ(wavwrap::format_progress(state, out.data(), out.size()), out.size());
  EXPECT_EQ(std::string(out.data(), out.size()), "1.0 TiB of 2");
}

}  // namespace
