/*
 * Pins the wavwrap metadata code to exact values: text turned into moments and back, and tags
 * turned into the chunks that sit in a WAV header. Most layout tests fill a Metadata, pass it with
 * a Layout, an optional start moment and a frame count to metadata_chunks, then read the flat byte
 * vector at fixed offsets. Offsets written as 8 + n skip the chunk's four-byte name and four-byte
 * size. One test goes a step further and places the chunks in a WavHeader, to check their position
 * and the header's size.
 */
#include "format/metadata.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/wav_header.hpp"

namespace {

using wavwrap::Layout;
using wavwrap::Metadata;
using wavwrap::Moment;

// The explicit length keeps embedded NULs, which the padding checks compare. The caller must keep
// at + n inside the vector.
std::string text_of(const std::vector<std::byte>& bytes, std::size_t at, std::size_t n) {
  return {reinterpret_cast<const char*>(bytes.data()) + at, n};
}

// Starts at the highest byte and shifts down to the lowest, so 2C 00 00 00 reads as 0x2C, or 44.
// Eight bytes is the widest field the result can hold.
std::uint64_t le(const std::vector<std::byte>& bytes, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

TEST(Metadata, MomentsParseAsUtcWithOffsetsAndFractions) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
    std::uint32_t nanoseconds = 0;
  };
  // Unset seconds mark text that must be refused. An offset is taken off to reach UTC:
  // 14:34:56+02:00 and 07:34:56-0500 are both 12:34:56Z, hence the same count.
  const Case cases[] = {
      {"1970-01-01T00:00:00", 0},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T12:34:56Z", 1714566896},
      {"2024-05-01 12:34:56", 1714566896},
      {"2024-05-01T14:34:56+02:00", 1714566896},
      {"2024-05-01T07:34:56-0500", 1714566896},
      {"2024-05-01T12:34:56.25Z", 1714566896, 250'000'000},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1969-12-31T23:59:59Z", -1},
      {"2016-12-31T23:59:60Z", 1483228799},  // a leap second: the minute's last
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T12:34:56Q", std::nullopt},
      {"2024-05-01T12:34:56.Z", std::nullopt},
      {"24-05-01T12:34:56Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto moment = wavwrap::parse_moment(c.text);
    // Past this check both sides are set or both are empty, so the dereference of c.seconds below
    // is valid.
    ASSERT_EQ(moment.has_value(), c.seconds.has_value());
    if (moment) {
      EXPECT_EQ(moment->seconds, *c.seconds);
      EXPECT_EQ(moment->nanoseconds, c.nanoseconds);
    }
  }
}

TEST(Metadata, MomentBeforeTakesTheDurationOff) {
  // 12,000 frames at 8000 per second last 1.5 s, and 100 - 1.5 is 98.5. The whole second is
  // borrowed so that the nanoseconds stay positive.
  const Moment m = wavwrap::moment_before({.seconds = 100, .nanoseconds = 0}, 12'000, 8000);
  EXPECT_EQ(m.seconds, 98);
  EXPECT_EQ(m.nanoseconds, 500'000'000u);
}

TEST(Metadata, InfoTagsAreNulTerminatedAndPaddedToEvenLength) {
  Metadata metadata;
  metadata.set(*wavwrap::info_id("title"), "Tone");                // 5 with its NUL: padded to 6
  metadata.set(*wavwrap::info_id("comment"), "Ab");                // 3: padded to 4
  metadata.set(*wavwrap::info_id("title"), "A440");                // replaces, keeps its place
  metadata.set(*wavwrap::info_id("artist"), "\xC3\xA9t\xC3\xA9");  // UTF-8 as given: 5 + NUL
  EXPECT_FALSE(wavwrap::info_id("album_artist"));
  // With no bext flag, frequency or moment set, the LIST chunk is the whole output.
  const auto chunks = wavwrap::metadata_chunks(metadata, Layout{.sample_rate = 8000}, {}, 0);
  // The LIST size 0x2C is 44: 4 for INFO, then 8 + 6, 8 + 4 and 8 + 6 for the tags. A tag's own
  // size counts its NUL but not the pad byte, so A440 says 5 and takes 6. Literals holding NULs
  // need an explicit length, or the string would end at the first one.
  const std::string expected = std::string("LIST") + std::string("\x2C\0\0\0", 4) + "INFO" +
                               "INAM" + std::string("\x05\0\0\0", 4) + std::string("A440\0\0", 6) +
                               "ICMT" + std::string("\x03\0\0\0", 4) + std::string("Ab\0\0", 4) +
                               "IART" + std::string("\x06\0\0\0", 4) +
                               std::string("\xC3\xA9t\xC3\xA9\0", 6);
  EXPECT_EQ(text_of(chunks, 0, chunks.size()), expected);
  EXPECT_EQ(metadata.size(), chunks.size());
}

TEST(Metadata, BextHoldsEbuVersionTwoFieldsAndCodingHistory) {
  Metadata metadata;
  metadata.bext = true;
  // A description longer than its 256 bytes is cut at a character boundary.
  std::string comment(255, 'x');
  // The comment is now 257 bytes, and the two-byte character would straddle the limit at 256. It
  // is dropped whole, leaving 255 x's and a NUL.
  comment += "\xC3\xA9";
  metadata.set("ICMT", comment);
  metadata.set("ISRC", "RTL-SDR");
  const Layout layout{.sample_bytes = 2, .channels = 2, .sample_rate = 48000};
  const auto when = wavwrap::parse_moment("2024-05-01T12:34:56.5Z");
  const auto chunks = wavwrap::metadata_chunks(metadata, layout, *when, 0);
  const std::string history = "A=PCM,F=48000,W=16,M=stereo,T=wavwrap\r\n";
  // The history is 39 bytes, padded to 40, so the body is 642. Unlike an INFO tag's size, the
  // chunk size checked below includes this pad byte.
  const std::size_t body = 602 + history.size() + (history.size() % 2);
  ASSERT_GE(chunks.size(), 8 + body);
  EXPECT_EQ(text_of(chunks, 0, 4), "bext");
  EXPECT_EQ(le(chunks, 4, 4), body);
  EXPECT_EQ(text_of(chunks, 8, 256), std::string(255, 'x') + '\0');
  EXPECT_EQ(text_of(chunks, 8 + 256, 32), "RTL-SDR" + std::string(25, '\0'));
  EXPECT_EQ(text_of(chunks, 8 + 288, 32), std::string(32, '\0'));
  EXPECT_EQ(text_of(chunks, 8 + 320, 10), "2024-05-01");
  EXPECT_EQ(text_of(chunks, 8 + 330, 8), "12:34:56");
  // Frames since midnight: 12:34:56 is 45,296 s, times 48,000 is 2,174,208,000, and the half
  // second adds 24,000.
  EXPECT_EQ(le(chunks, 8 + 338, 8), (12u * 3600 + 34 * 60 + 56) * 48000ull + 24000);
  EXPECT_EQ(le(chunks, 8 + 346, 2), 2u);
  EXPECT_EQ(text_of(chunks, 8 + 348, 64), std::string(64, '\0'));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(le(chunks, 8 + 412 + 2 * i, 2), 0x7FFFu);
  EXPECT_EQ(text_of(chunks, 8 + 422, 180), std::string(180, '\0'));
  EXPECT_EQ(text_of(chunks, 8 + 602, history.size()), history);
  // bext first, then the tags.
  EXPECT_EQ(text_of(chunks, 8 + body, 4), "LIST");
}

TEST(Metadata, ChunksGoBeforeDataInEveryFormAndAlignedHeadersGrowByBlocks) {
  Metadata metadata;
  // The title makes a LIST chunk of 5022 bytes, more than one 4096-byte block, so the aligned
  // header has to grow.
  metadata.set("INAM", std::string(5000, 't'));
  const Layout layout{.sample_bytes = 2, .channels = 2, .sample_rate = 44100};
  const auto chunks = wavwrap::metadata_chunks(metadata, layout, {}, 0);
  const auto at = [](std::span<const std::byte> header, std::string_view tag) {
    const std::string_view all(reinterpret_cast<const char*>(header.data()), header.size());
    return all.find(tag);
  };
  for (const std::size_t aligned_to : {std::size_t{0}, std::size_t{4096}, std::size_t{65536}}) {
    // 400 fits a 32-bit size field; 2^32 is the first length that does not, which calls for RF64.
    for (const std::uint64_t length : {std::uint64_t{400}, std::uint64_t{0x1'0000'0000}}) {
      SCOPED_TRACE(std::to_string(aligned_to) + " " + std::to_string(length));
      const wavwrap::WavHeader header{
          .layout = layout, .data_length = length, .aligned_to = aligned_to, .chunks = chunks};
      const auto bytes = header.to_bytes();
      const auto b = bytes.bytes();
      // Unaligned, the header is 44 + 5022 = 5066 bytes, plus 36 for RF64. Aligned, the 36 bytes
      // and an 8-byte chunk header are counted for both lengths, so the size does not depend on
      // the data length: 5110 rounds up to 8192 or 65536.
      const std::size_t expected =
          aligned_to == 0
              ? 44 + chunks.size() + (header.needs_rf64() ? 36 : 0)
              : (44 + chunks.size() + 36 + 8 + aligned_to - 1) / aligned_to * aligned_to;
      EXPECT_EQ(b.size(), expected);
      EXPECT_EQ(header.needs_rf64(), length > 400);
      EXPECT_LT(at(b, "fmt "), at(b, "LIST"));
      EXPECT_LT(at(b, "LIST"), at(b, "data"));
      // The data chunk's name and size are the last eight bytes, so samples start right where the
      // header ends.
      EXPECT_EQ(at(b, "data"), b.size() - 8);
      if (aligned_to != 0) {
        EXPECT_LT(at(b, "LIST"), at(b, "JUNK"));
      }
      const std::vector<std::byte> header_chunks(
          b.begin() + static_cast<std::ptrdiff_t>(at(b, "LIST")),
          b.begin() + static_cast<std::ptrdiff_t>(at(b, "LIST") + chunks.size()));
      EXPECT_EQ(header_chunks, chunks);
      if (length == 400 && aligned_to == 0) {
        const auto riff_size = static_cast<std::uint32_t>(le({b.begin(), b.end()}, 4, 4));
        // The RIFF size leaves out its own first eight bytes: 5066 - 8 + 400 = 5458.
        EXPECT_EQ(riff_size, b.size() - 8 + 400);
      }
    }
  }
}

}  // namespace

namespace {

// The auxi chunk as SDR#, HDSDR and SDRangel read it, field by field.
TEST(Metadata, AuxiHoldsTimesFrequencyAndRateAtTheirOffsets) {
  struct Case {
    double frequency;
    std::uint32_t written;
  };
  // 2^32 Hz and more cannot be held: 0, "unknown".
  for (const Case c :
       {Case{137100000, 137100000}, Case{4294967295.0, 4294967295U}, Case{4294967296.0, 0},
        Case{5.8e9, 0}, Case{-1e6, 0}, Case{1e300, 0}, Case{433.92e6 + 0.4, 433920000}}) {
    SCOPED_TRACE(c.frequency);
    Metadata metadata;
    metadata.frequency = c.frequency;
    metadata.set("INAM", "pass");
    const Layout layout{.sample_bytes = 2, .channels = 2, .sample_rate = 2400000, .iq = true};
    // 2024-02-29 (a Thursday) 23:59:59.750, and 2400000 * 0.5 frames: the stop crosses into March.
    const auto when = wavwrap::parse_moment("2024-02-29T23:59:59.750Z");
    const auto chunks = wavwrap::metadata_chunks(metadata, layout, *when, 1200000);
    ASSERT_GE(chunks.size(), 172u);
    EXPECT_EQ(text_of(chunks, 0, 4), "auxi");
    EXPECT_EQ(le(chunks, 4, 4), 164u);
    // The order is year, month, weekday counted from Sunday as 0, day, hour, minute, second,
    // millisecond. Half a second after 59.750 carries through every larger field but the year.
    const std::uint64_t start[] = {2024, 2, 4, 29, 23, 59, 59, 750};
    const std::uint64_t stop[] = {2024, 3, 5, 1, 0, 0, 0, 250};
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(le(chunks, 8 + 2 * i, 2), start[i]) << "start field " << i;
      EXPECT_EQ(le(chunks, 24 + 2 * i, 2), stop[i]) << "stop field " << i;
    }
    EXPECT_EQ(le(chunks, 40, 4), c.written);  // centre frequency
    EXPECT_EQ(le(chunks, 44, 4), 2400000u);   // A/D frequency
    EXPECT_EQ(le(chunks, 48, 4), 0u);         // IF frequency
    EXPECT_EQ(le(chunks, 52, 4), 2400000u);   // bandwidth
    EXPECT_EQ(le(chunks, 56, 4), 0u);         // IQ offset
    EXPECT_EQ(text_of(chunks, 60, 16 + 96), std::string(112, '\0'));
    EXPECT_EQ(text_of(chunks, 172, 4), "LIST");
    // Split for a strict reader: auxi before the samples, the rest after.
    EXPECT_EQ(wavwrap::metadata_chunks(metadata, layout, *when, 1200000,
                                       wavwrap::ChunkSet::before_samples),
              std::vector<std::byte>(chunks.begin(), chunks.begin() + 172));
    // The two sets must join up to the full output, with nothing lost or repeated at the cut at
    // byte 172 (8 + 164).
    EXPECT_EQ(wavwrap::metadata_chunks(metadata, layout, *when, 1200000,
                                       wavwrap::ChunkSet::after_samples),
              std::vector<std::byte>(chunks.begin() + 172, chunks.end()));
  }
  // Unknown length, as in a stream's first header: the stop is the start.
  Metadata metadata;
  // A frequency alone is enough to produce the auxi chunk, even for a layout not marked as I/Q.
  metadata.frequency = 1e6;
  const auto chunks =
      wavwrap::metadata_chunks(metadata, Layout{.sample_rate = 8000},
                               *wavwrap::parse_moment("1970-01-01T00:00:00Z"), std::nullopt);
  EXPECT_EQ(text_of(chunks, 8, 16), text_of(chunks, 24, 16));
  EXPECT_EQ(le(chunks, 12, 2), 4u);  // a Thursday
}

TEST(Metadata, MomentsAsRfc3339Text) {
  // The fraction comes back in groups of three digits, as few as hold the value: none, .500,
  // .000250 or all nine. Each text must already be in that form to survive the round trip.
  for (const char* text : {"2024-05-01T12:34:56Z", "2024-05-01T12:34:56.123456789Z",
                           "1969-12-31T23:59:59.500Z", "2000-02-29T00:00:00.000250Z"}) {
    EXPECT_EQ(wavwrap::moment_text(*wavwrap::parse_moment(text)), text);
  }
}

}  // namespace
