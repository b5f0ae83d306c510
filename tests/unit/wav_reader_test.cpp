/*
 * Feeds WAV files built in memory to the header reader and checks what it reports: layout,
 * offsets, sizes and tags for files it accepts, the problem and its byte offset for files it
 * refuses. File is a chained builder that writes whatever it is told, contradictions included,
 * which is how the broken inputs are made. The read() helpers pass its bytes on with a total
 * length, or without one for a stream, and keep the outcome and the filled WavFile together in a
 * Read. The last test plays the stream's part, handing over more bytes each time the reader asks.
 */
#include "format/wav_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using wavwrap::Container;
using wavwrap::DataSize;
using wavwrap::Encoding;
using wavwrap::WavProblem;

// A WAV file assembled chunk by chunk, apart from the tool's header writer.
class File {
 public:
  // Writes the 12-byte RIFF head, so the first chunk of a test starts at offset 12.
  explicit File(std::string_view riff = "RIFF", std::string_view form = "WAVE") {
    text(riff);
    u32(0);  // mended by riff_size()
    text(form);
  }
  // Writes the characters alone, with no length or terminator, so a fixed-width field has to be
  // filled up by the caller. Like the other builders it returns *this, and calls chain in file
  // order.
  File& text(std::string_view s) {
    for (char c : s) bytes_.push_back(static_cast<std::byte>(c));
    return *this;
  }
  File& u16(std::uint32_t v) { return le(v, 2); }
  File& u32(std::uint64_t v) { return le(v, 4); }
  File& u64(std::uint64_t v) { return le(v, 8); }
  File& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, std::byte{0});
    return *this;
  }
  // A chunk with its pad byte.
  File& chunk(std::string_view id, std::size_t size, std::uint8_t fill = 0) {
    // The size field leaves the pad byte out: a chunk of 3 states 3 and writes 4 bytes of body.
    text(id).u32(size);
    bytes_.insert(bytes_.end(), size + (size & 1), std::byte{fill});
    return *this;
  }
  // Takes up 24 bytes. The byte rate is worked out from the block size, so 48000 and 4 give
  // 192000. Nothing is checked, which lets a test ask for 0 channels or a block of 0.
  File& fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t block,
            std::uint16_t bits) {
    return text("fmt ")
        .u32(16)
        .u16(tag)
        .u16(channels)
        .u32(rate)
        .u32(rate * block)
        .u16(block)
        .u16(bits);
  }
  // Takes up 48 bytes. `bits` is the width a sample is stored in and `valid` how many of those
  // bits count, such as 20 in 24; `code` is the real encoding behind the 0xFFFE tag.
  File& extensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t block,
                   std::uint16_t bits, std::uint16_t valid, std::uint32_t mask,
                   std::uint16_t code) {
    text("fmt ").u32(40).u16(0xFFFE).u16(channels).u32(rate).u32(rate * block).u16(block).u16(bits);
    u16(22).u16(valid).u32(mask).u16(code);
    for (int b :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
      bytes_.push_back(static_cast<std::byte>(b));
    return *this;
  }
  // The stated size and the bytes really written are separate, so a header can lie about its
  // samples. No pad byte is added: a test with an odd size and a chunk after it needs zeros(1) in
  // between.
  File& data(std::uint32_t size_field, std::size_t samples) {
    text("data").u32(size_field);
    return zeros(samples);
  }
  // Has to come last, since bytes appended later are not counted. The first file below is 52 bytes
  // long and gets 44. Without this call the field keeps the constructor's 0.
  File& riff_size() {
    const std::uint64_t n = bytes_.size() - 8;
    for (std::size_t i = 0; i < 4; ++i) bytes_[4 + i] = static_cast<std::byte>(n >> (8 * i));
    return *this;
  }
  // Overwrites in place, so at + 4 must not pass the end. Offset 16 is the size field of the first
  // chunk.
  File& poke32(std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::byte>(v >> (8 * i));
    return *this;
  }
  // Keeps the first n bytes, to end a file inside a chunk or before the first one.
  File& cut(std::size_t n) {
    bytes_.resize(n);
    return *this;
  }
  [[nodiscard]] const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  // Low byte first; whatever lies above n bytes is dropped.
  File& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::byte>(v >> (8 * i)));
    return *this;
  }
  std::vector<std::byte> bytes_;
};

// What the reader made of some bytes, read as the tests read an expected.
struct Read {
  // read_wav returns only success or an error and fills a WavFile that the caller passes in, so
  // the two are kept side by side here.
  std::expected<void, wavwrap::WavError> result;
  wavwrap::WavFile wav;

  [[nodiscard]] bool has_value() const { return result.has_value(); }
  explicit operator bool() const { return has_value(); }
  // Does not look at the result, so tests assert has_value() before they use it.
  const wavwrap::WavFile* operator->() const { return &wav; }
  [[nodiscard]] const wavwrap::WavError& error() const { return result.error(); }
};

// An empty `length` stands for a stream whose end is not known; `bytes` may then be just the part
// that has arrived.
Read read(std::span<const std::byte> bytes, std::optional<std::uint64_t> length) {
  Read r;
  r.result = wavwrap::read_wav(bytes, length, r.wav);
  return r;
}

Read read(const File& f) {
  return read(f.bytes(), f.bytes().size());
}

TEST(WavReader, ReadsTheLayoutsAndChunksWritersLeave) {
  // s16le stereo, the plain 44 bytes.
  {
    // 12 + 24 + 8 = 44 bytes come before the samples, and 8 bytes in blocks of 4 make 2 frames.
    const auto wav = read(File().fmt(1, 2, 48000, 4, 16).data(8, 8).riff_size());
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->container, Container::riff);
    EXPECT_EQ(wav->format.stored_format()->name, "s16le");
    EXPECT_EQ(wav->data_offset, 44U);
    EXPECT_EQ(wav->data_length, 8U);
    EXPECT_EQ(wav->frames(), 2U);
    EXPECT_EQ(wav->data_size_kind, DataSize::exact);
  }
  // sox's 24-bit: the extensible fmt with its mask, fact, then data.
  {
    // The samples start after the RIFF head, the extensible fmt, fact and the data header: 12 + 48
    // + 12 + 8 = 80.
    const auto wav = read(
        File().extensible(2, 44100, 6, 24, 24, 0x3, 1).chunk("fact", 4).data(12, 12).riff_size());
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->format.stored_format()->name, "s24le");
    EXPECT_EQ(wav->format.channel_mask, 0x3U);
    EXPECT_EQ(wav->data_offset, 80U);
  }
  // 20 valid bits in 24, float in extensible, 64-bit float, A-law, mu-law.
  {
    // Three bytes of samples end the file with no pad byte after them, and that is still accepted.
    const auto wav = read(File().extensible(1, 8000, 3, 24, 20, 0x4, 1).data(3, 3).riff_size());
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->format.valid_bits, 20);
  }
  // The code alone does not settle the format: 3 is f32le or f64le depending on the width. The fmt
  // chunk here has 18 bytes, the last two an empty extension.
  for (const auto& [code, block, name] :
       {std::tuple{3, 4, "f32le"}, {3, 8, "f64le"}, {6, 1, "alaw"}, {7, 1, "mulaw"}}) {
    SCOPED_TRACE(name);
    const auto wav =
        read(File()
                 .text("fmt ")
                 .u32(18)
                 .u16(static_cast<std::uint16_t>(code))
                 .u16(1)
                 .u32(8000)
                 .u32(8000U * static_cast<std::uint32_t>(block))
                 .u16(static_cast<std::uint16_t>(block))
                 .u16(static_cast<std::uint16_t>(8 * block))
                 .u16(0)
                 .chunk("fact", 4)
                 .data(static_cast<std::uint32_t>(block), static_cast<std::size_t>(block))
                 .riff_size());
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->format.stored_format()->name, std::string_view(name));
  }
  // Chunks in any order, odd sizes padded, tags and bext read, unknown ones kept.
  {
    File f;
    // LIST's 18 bytes are INFO (4), the header of INAM (8) and its body (6). That body states 5,
    // for A440 and a terminating zero; the second zero is the pad byte. The tag's value must come
    // back without the terminator.
    f.chunk("JUNK", 28)
        .text("LIST")
        .u32(4 + 8 + 6)
        .text("INFO")
        .text("INAM")
        .u32(5)
        .text("A440")
        .zeros(2);
    f.chunk("odd ", 3).fmt(1, 1, 8000, 1, 8);
    // The fields have fixed widths, filled up with zeros: 256 for the description, 32 each for the
    // originator and its reference, 10 for the date and 8 for the time. That makes 338 of the 602
    // bytes.
    f.text("bext")
        .u32(602)
        .text("desc")
        .zeros(252)
        .text("me")
        .zeros(30)
        .zeros(32)
        .text("2026-12-13")
        .text("01:02:03")
        .zeros(602 - 338);
    f.chunk("cue ", 4).data(5, 5).zeros(1).chunk("id3 ", 10).riff_size();
    const auto wav = read(f);
    ASSERT_TRUE(wav.has_value());
    ASSERT_EQ(wav->chunks.size(), 7U);
    EXPECT_EQ(std::string_view(wav->chunks[2].id.data(), 4), "odd ");
    // The terms are the RIFF head, JUNK (8 + 28), LIST (8 + 18) and the odd chunk (8 + 3 + 1).
    // Without the pad the sum would be 85, one byte before the fmt chunk.
    EXPECT_EQ(wav->chunks[3].offset, 12U + 36 + 26 + 12);  // after the pad byte
    ASSERT_EQ(wav->tags.size(), 1U);
    EXPECT_EQ(wav->tags[0].value, "A440");
    ASSERT_TRUE(wav->bext.has_value());
    EXPECT_EQ(wav->bext->description, "desc");
    EXPECT_EQ(wav->bext->origination_time, "01:02:03");
    ASSERT_TRUE(wav->junk.has_value());
    // A chunk's offset is that of its id, not of its body.
    EXPECT_EQ(wav->junk->offset, 12U);
    EXPECT_EQ(wav->data_length, 5U);
  }
  // RF64: sizes from ds64; BW64 the same.
  for (std::string_view riff : {"RF64", "BW64"}) {
    SCOPED_TRACE(riff);
    File f(riff);
    // ds64 gives the RIFF size, the data size, the sample count and an empty table. The all-ones
    // field in data sends the reader to the 16 stated here. The RIFF size is far from this short
    // file's length, yet it is expected back as stored.
    f.text("ds64").u32(28).u64(6000000000ULL).u64(16).u64(16).u32(0).fmt(1, 1, 8000, 1, 8);
    f.data(0xFFFFFFFF, 16);
    const auto wav = read(f);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->data_length, 16U);
    EXPECT_EQ(wav->data_size_kind, DataSize::exact);
    EXPECT_EQ(wav->riff_size, 6000000000ULL);
  }
}

TEST(WavReader, PlaceholderSizesRunToTheEndAndSaySo) {
  const struct {
    std::uint32_t field;
    DataSize kind;
  } cases[] = {
      {0, DataSize::zero},
      {0xFFFFFFFF, DataSize::streaming},
      {0x7FFFF000, DataSize::sox_placeholder},
      {1000, DataSize::past_end},
      {6, DataSize::exact},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const auto wav = read(File().fmt(1, 1, 8000, 2, 16).data(c.field, 10));
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->data_size_kind, c.kind);
    // Only a size that is neither a placeholder nor past the end is taken at its word, here 6 of
    // the 10 bytes. The other fields give way to what the file really holds.
    EXPECT_EQ(wav->data_length, c.kind == DataSize::exact ? 6U : 10U);
  }
  // A stream has no end to run to: its length stays unknown.
  const File streamed = File().fmt(1, 1, 8000, 1, 8).data(0xFFFFFFFF, 0);
  const auto wav = read(streamed.bytes(), std::nullopt);
  ASSERT_TRUE(wav.has_value());
  EXPECT_FALSE(wav->data_length.has_value());
}

TEST(WavReader, HostileHeadersAreRefusedWithTheReasonAndThePlace) {
  // 48 bytes in all: the fmt body runs from 20 to 36 and the data header from 36 to 44, so the
  // cuts at 30 and 40 fall inside them.
  const File good = File().fmt(1, 1, 8000, 1, 8).data(4, 4).riff_size();
  // A bad fmt value is reported at its own field: the body starts at 20, which puts the tag at 20,
  // the channels at 22, the block align at 32, the bits at 34 and the extensible code at 44. A
  // chunk that runs past the end is reported at its size field, 4 bytes after its id.
  const struct {
    const char* what;
    File file;
    WavProblem problem;
    std::uint64_t offset;
  } cases[] = {
      {"empty", File().cut(0), WavProblem::not_riff, 0},
      {"raw samples", File("\x01\x02\x03\x04").fmt(1, 1, 8000, 1, 8), WavProblem::not_riff, 0},
      {"riff in lower case", File("riff"), WavProblem::not_riff, 0},
      {"AVI", File("RIFF", "AVI ").chunk("LIST", 4), WavProblem::not_wave, 8},
      {"RIFF alone", File().cut(8), WavProblem::not_riff, 0},
      {"no chunks", File(), WavProblem::no_data, 12},
      {"data before fmt", File().data(4, 4).fmt(1, 1, 8000, 1, 8), WavProblem::no_fmt, 12},
      {"fmt only", File().fmt(1, 1, 8000, 1, 8), WavProblem::no_data, 36},
      {"fmt of 14 bytes", File().text("fmt ").u32(14).zeros(14).data(0, 0),
       WavProblem::fmt_too_short, 12},
      {"extensible in 18",
       File().text("fmt ").u32(18).u16(0xFFFE).u16(1).u32(8000).u32(8000).u16(1).u16(8).u16(0).data(
           0, 0),
       WavProblem::fmt_too_short, 12},
      {"two fmt", File().fmt(1, 1, 8000, 1, 8).fmt(1, 1, 8000, 1, 8).data(0, 0),
       WavProblem::fmt_twice, 36},
      {"ADPCM", File().fmt(2, 1, 8000, 1, 4).data(0, 0), WavProblem::unknown_encoding, 20},
      {"MP3 in extensible", File().extensible(1, 8000, 1, 8, 8, 4, 0x55).data(0, 0),
       WavProblem::unknown_encoding, 44},
      {"0 channels", File().fmt(1, 0, 8000, 1, 8).data(0, 0), WavProblem::no_channels, 22},
      {"block align 0", File().fmt(1, 1, 8000, 0, 8).data(0, 0), WavProblem::bad_block_align, 32},
      {"block align 3 for 2 channels", File().fmt(1, 2, 8000, 3, 8).data(0, 0),
       WavProblem::bad_block_align, 32},
      {"0 bits", File().fmt(1, 1, 8000, 1, 0).data(0, 0), WavProblem::bad_bits, 34},
      {"32 bits in a byte", File().fmt(1, 1, 8000, 1, 32).data(0, 0), WavProblem::bad_bits, 34},
      {"a chunk past the end",
       File().chunk("LIST", 4).poke32(16, 0xFFFFFFF0).fmt(1, 1, 8000, 1, 8).data(0, 0),
       WavProblem::chunk_past_end, 16},
      {"fmt past the end", File().text("fmt ").u32(0x7FFFFFFF).zeros(16),
       WavProblem::chunk_past_end, 16},
      {"cut within fmt", File(good).cut(30), WavProblem::chunk_past_end, 16},
      {"cut within the data header", File(good).cut(40), WavProblem::no_data, 36},
      {"RF64 without ds64", File("RF64").fmt(1, 1, 8000, 1, 8).data(0xFFFFFFFF, 0),
       WavProblem::bad_ds64, 12},
      {"ds64 of 20 bytes", File("RF64").chunk("ds64", 20).fmt(1, 1, 8000, 1, 8).data(0, 0),
       WavProblem::bad_ds64, 12},
      {"ds64 in a RIFF file", File().chunk("ds64", 28).fmt(1, 1, 8000, 1, 8).data(0, 0),
       WavProblem::bad_ds64, 12},
      {"2 MiB of chunks first",
       File().chunk("JUNK", 2 * 1024 * 1024).fmt(1, 1, 8000, 1, 8).data(0, 0),
       WavProblem::head_too_long, 12},
      {"a thousand small chunks past 1 MiB",
       [] {
         File f;
         // Each chunk takes 1008 bytes. After 1040 of them the next starts at 12 + 1040 * 1008 =
         // 1048332 and would end at 1049340, past 1 MiB (1048576), so that is the one reported.
         for (int i = 0; i < 1100; ++i) f.chunk("pad ", 1000);
         return f.fmt(1, 1, 8000, 1, 8).data(0, 0);
       }(),
       WavProblem::head_too_long, 12 + 1040 * 1008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto wav = read(c.file);
    // Fatal, because an expected has an error to read only when it holds no value.
    ASSERT_FALSE(wav.has_value());
    EXPECT_EQ(wav.error().problem, c.problem);
    EXPECT_EQ(wav.error().offset, c.offset);
  }
}

TEST(WavReader, AStreamIsAskedForExactlyTheBytesItNeeds) {
  // 12 + 18 + 24 + 8 = 62 bytes, ending just where the samples would begin.
  const File f = File().chunk("LIST", 10).fmt(1, 1, 8000, 1, 8).data(0xFFFFFFFF, 0);
  // Fed as a stream reads it: the reader names the end of what it needs next.
  std::size_t have = 12;
  int asked = 0;
  for (;;) {
    // Every round parses again from the first byte with a longer prefix and a new Read; nothing is
    // carried over.
    const auto wav = read(std::span(f.bytes()).first(have), std::nullopt);
    if (wav) {
      EXPECT_EQ(wav->data_offset, f.bytes().size());
      break;
    }
    ASSERT_EQ(wav.error().problem, WavProblem::incomplete);
    // The reported offset lies 8 bytes, the length of a chunk header, before the end that is
    // needed.
    const std::size_t next = static_cast<std::size_t>(wav.error().offset) + 8;
    // A request must always reach further than the last one, or the loop would not end; the cap of
    // 10 also catches a reader that asks in tiny steps.
    ASSERT_GT(next, have);
    ASSERT_LE(next, f.bytes().size()) << "asked past the samples' start";
    have = next;
    ASSERT_LT(++asked, 10);
  }
}

}  // namespace
