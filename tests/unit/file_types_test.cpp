/*
 * Checks that a file's type is recognised from its first bytes, and that raw samples are not
 * mistaken for a known type. Helpers build the starts in memory, and name_of turns a missing
 * result into "raw", so that both tests compare plain names. The first test lists starts that must
 * be named, the second data that must not be.
 */
#include "format/file_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::literals;

// Pads with zero bytes up to length, and never cuts the text short. Text with NULs inside must
// come as a sv literal, since a plain char pointer would end at the first NUL.
std::vector<std::byte> bytes_of(std::string_view text, std::size_t length = 0) {
  std::vector<std::byte> out(std::max(length, text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::byte>(text[i]);
  return out;
}

std::string_view name_of(const std::vector<std::byte>& start) {
  const auto type = wavwrap::file_type_of(start);
  return type ? type->name : "raw"sv;
}

// Three MPEG-1 layer III frames at 128 kbit/s, 44.1 kHz, unpadded: 417 bytes each.
std::vector<std::byte> mp3_frames(std::size_t frames) {
  // A frame takes 144 * 128000 / 44100 bytes, 417.9 rounded down. Three frames give headers at 0,
  // 417 and 834; the 8 spare bytes stay zero.
  std::vector<std::byte> out(417 * frames + 8);
  for (std::size_t f = 0; f < frames; ++f) {
    out[417 * f] = std::byte{0xFF};
    out[417 * f + 1] = std::byte{0xFB};
    out[417 * f + 2] = std::byte{0x90};
  }
  return out;
}

TEST(FileTypes, KnownStartsAreNamed) {
  // Some literals are split, as in "\x20" "AIFF", because a hex escape takes in every hex digit
  // that follows and would swallow the A. The tar cases put "ustar" at offset 257: the 14
  // characters of "rec.sigmf-meta" and 243 NULs make up that distance.
  const std::pair<std::vector<std::byte>, std::string_view> cases[] = {
      {bytes_of("RIFF\x24\0\0\0WAVEfmt "sv, 64), "wav"},
      {bytes_of("RF64\xFF\xFF\xFF\xFFWAVEds64"sv, 64), "rf64"},
      {bytes_of("BW64\xFF\xFF\xFF\xFFWAVEds64"sv, 64), "bw64"},
      {bytes_of("RIFX\0\0\0\x24WAVEfmt "sv, 64), "rifx"},
      {bytes_of("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0\0\0\0\0\0\0\0\0wave"sv, 64), "w64"},
      {bytes_of("FORM\0\0\0\x20" "AIFFCOMM"sv, 64), "aiff"},
      {bytes_of("FORM\0\0\0\x20" "AIFCFVER"sv, 64), "aiff"},
      {bytes_of("caff\0\x01\0\0"sv, 64), "caf"},
      {bytes_of("fLaC\0\0\0\x22"sv, 64), "flac"},
      {bytes_of("OggS\0\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0OpusHead"sv, 64), "ogg"},
      {bytes_of("ID3\x04\0\0\0\0\0\0"sv, 64), "mp3"},
      {mp3_frames(3), "mp3"},
      {bytes_of("\0\0\0\x20" "ftypM4A "sv, 64), "mp4"},
      {bytes_of("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"sv, 64), "webm"},
      {bytes_of("\x1A\x45\xDF\xA3\xA3\x42\x86\x81\x01\x42\x82\x88matroska"sv, 64), "mkv"},
      {bytes_of("wvpk\0\0\0\0"sv, 64), "wavpack"},
      {bytes_of("MThd\0\0\0\x06"sv, 64), "midi"},
      {bytes_of("\x1F\x8B\x08\0"sv, 64), "gzip"},
      {bytes_of("\xFD" "7zXZ\0"sv, 64), "xz"},
      {bytes_of("\x28\xB5\x2F\xFD"sv, 64), "zstd"},
      {bytes_of("BZh91AY&SY"sv, 64), "bzip2"},
      {bytes_of("PK\x03\x04"sv, 64), "zip"},
      {bytes_of("7z\xBC\xAF\x27\x1C"sv, 64), "7z"},
      {bytes_of(std::string(257, 'a') + "ustar", 600), "tar"},
      {bytes_of("rec.sigmf-meta" + std::string(243, '\0') + "ustar", 600), "sigmf-archive"},
      {bytes_of("RIFF\x24\0\0\0AVI LIST"sv, 64), "avi"},
      {bytes_of("RIFF\x24\0\0\0sfbkLIST"sv, 64), "soundfont"},
      {bytes_of(".snd\0\0\0\x18\xFF\xFF\xFF\xFF\0\0\0\x03"sv, 64), "au"},
      {bytes_of("Creative Voice File\x1A\x1A\0"sv, 64), "voc"},
      {bytes_of("NIST_1A\n   1024\n"sv, 64), "sphere"},
      {bytes_of("\x64\xA3\x02\0\0\0\x80\x46"sv, 64), "ircam"},
      {bytes_of("\0\x03\xA3\x64"sv, 64), "ircam"},
      {bytes_of("FORM\0\0\0\x20" "8SVXVHDR"sv, 64), "8svx"},
      {bytes_of("\x93NUMPY\x01\0v\0{'descr': '<c8'"sv, 128), "npy"},
      {bytes_of("The quick brown fox jumps over the lazy dog.\n"), "text"},
      {bytes_of("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\r\n"sv), "text"},
      {bytes_of(R"({"global": {"core:datatype": "cf32_le", "core:version": "1.0.0"}})"), "sigmf"},
  };
  for (const auto& [start, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_of(start), name);
  }
  // These starts are only as long as their signatures, 12 and 8 bytes, without the padding used
  // above.
  EXPECT_TRUE(wavwrap::file_type_of(bytes_of("RIFF\x24\0\0\0WAVE"sv))->wav_family);
  EXPECT_FALSE(wavwrap::file_type_of(bytes_of("fLaC\0\0\0\x22"sv))->wav_family);
}

// Samples of every kind, and bytes that merely begin like a known file.
TEST(FileTypes, RawSamplesAreNotNamed) {
  std::vector<std::vector<std::byte>> raw;
  raw.emplace_back(4096);  // silence
  std::vector<std::byte> u8(4096), s16(4096), noise(4096);
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < 4096; ++i) {
    const auto t = static_cast<double>(i);
    // Centred on 128 with a swing of 100, the values stay between 28 and 228 and fit a byte.
    u8[i] = static_cast<std::byte>(128 + std::lround(100 * std::sin(0.05 * t)));
    const auto v = static_cast<std::int16_t>(std::lround(20000 * std::sin(0.005 * t)));
    s16[i] = static_cast<std::byte>((i % 2 == 0 ? v : v >> 8) & 0xFF);
    // A linear congruential generator that wraps at 32 bits. Its fixed seed gives the same noise
    // in every run, and the top byte is used because the low bits of such a generator repeat after
    // short periods.
    state = state * 1664525 + 1013904223;
    noise[i] = static_cast<std::byte>(state >> 24);
  }
  raw.push_back(u8);
  raw.push_back(s16);
  raw.push_back(noise);
  // After resizing, offset 417 holds zeros where a second header would be. Three frames are named
  // "mp3" in the test above, so a lone sync must not be enough.
  auto one_frame = mp3_frames(1);  // one frame sync, nothing after it
  one_frame.resize(4096);
  raw.push_back(one_frame);
  // Ten readable characters are too few to be called text, unlike the whole sentence in the test
  // above.
  raw.push_back(bytes_of("short text"));
  for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(name_of(raw[i]), "raw") << i;
  // Empty input must yield no type.
  EXPECT_EQ(name_of({}), "raw");
}

}  // namespace
