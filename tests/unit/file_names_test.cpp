/*
 * Checks, by tables of names and expected results, what can be read from a file's name alone:
 * sample format, rate, frequency and start time, and the stem an output takes from its input. No
 * file is opened, so the paths need not exist.
 */
#include "format/file_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// An empty optional means that the name must yield nothing for that field, not that the field goes
// unchecked.
struct Case {
  std::string name;
  std::optional<std::string> format;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint64_t> frequency;
  std::optional<std::string> start;
};

TEST(FileNames, TheNamesRecordersGiveSayTheLayout) {
  // In "g001_433.92M_250k.cu8" the suffixes scale by thousands: 433920000 and 250000. The same
  // ending can differ by context: "f32" is complex beside a rate and a frequency, but real in
  // "voice.f32". A directory called "cu8" says nothing, nor does a name that is only ".cu8".
  const Case cases[] = {
      {"g001_433.92M_250k.cu8", "cu8", 250000, 433920000, {}},
      {"/captures/x.y/g002_868M_1024k.cs16", "cs16le", 1024000, 868000000, {}},
      {"gqrx_20241020_101112_433920000_2000000_fc.raw", "cf32le", 2000000, 433920000,
       "2024-10-20T10:11:12Z"},
      {"sigdigger_20220308_165547Z_2560000_433500000_float32_iq.raw", "cf32le", 2560000, 433500000,
       "2022-03-08T16:55:47Z"},
      {"2023-08-05_08-02-00-534_16000000SPS_2274000000Hz.cs16", "cs16le", 16000000, 2274000000,
       "2023-08-05T08:02:00Z"},
      {"2023-08-05_08-02-00_6000000SPS_137100000Hz.f32", "cf32le", 6000000, 137100000,
       "2023-08-05T08:02:00Z"},
      {"baseband_137100000Hz_10-11-12_20-10-2024.raw", {}, {}, 137100000, "2024-10-20T10:11:12Z"},
      {"HDSDR_20201231_235959Z_7100kHz_RF.raw", {}, {}, 7100000, "2020-12-31T23:59:59Z"},
      {"burst.SC16", "cs16le", {}, {}, {}},
      {"a.cfile", "cf32le", {}, {}, {}},
      {"a.complex16u", "cu8", {}, {}, {}},
      {"a.fc32", "cf32le", {}, {}, {}},
      {"a.cf64", "cf64le", {}, {}, {}},
      {"voice.s16", "s16le", {}, {}, {}},
      {"voice.sw", "s16le", {}, {}, {}},
      {"voice.f32", "f32le", {}, {}, {}},
      {"phone.ul", "mulaw", {}, {}, {}},
      {"phone.al", "alaw", {}, {}, {}},
      {"noaa_137.1MHz_48ksps.raw", {}, 48000, 137100000, {}},
      {"take.raw", {}, {}, {}, {}},
      {"logger.dat", {}, {}, {}, {}},
      {"dump.bin", {}, {}, {}, {}},
      {"cu8/plain.pcm", {}, {}, {}, {}},
      {".cu8", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto named = wavwrap::layout_from_name(c.name);
    EXPECT_EQ(named.format ? std::optional<std::string>(named.format->name) : std::nullopt,
              c.format);
    EXPECT_EQ(named.rate, c.rate);
    EXPECT_EQ(named.frequency, c.frequency);
    // The moment is compared as text in whole seconds, so the 534 milliseconds in one name do not
    // appear.
    EXPECT_EQ(named.start ? std::optional(wavwrap::moment_text(*named.start)) : std::nullopt,
              c.start);
    // A rule is reported exactly when a format, rate or frequency was found; the start time does
    // not count here.
    EXPECT_EQ(named.rule.empty(), !named.format && !named.rate && !named.frequency);
  }
}

TEST(FileNames, AnOutputTakesTheStemOfItsInputsName) {
  // Only the last extension goes, so "x.tar.gz" keeps ".tar", and a leading dot does not begin an
  // extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"take.raw", "take"},        {"pass.sigmf-meta", "pass"},
      {"pass.sigmf-data", "pass"}, {"noaa.sigmf", "noaa"},
      {"x.tar.gz", "x.tar"},       {".hidden", ".hidden"},
      {"plain", "plain"},          {"g001_433.92M_250k.cu8", "g001_433.92M_250k"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(wavwrap::output_stem(name), stem) << name;
}

}  // namespace
