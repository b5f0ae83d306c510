/*
 * Checks the bytes, sizes and limits of generated WAV headers. Reference builds the same header a
 * second time, field by field, and a table of layouts is run through both builders so that the two
 * byte vectors can be compared whole, in plain, RF64, streaming and block-aligned form. A mistake
 * shared by both would pass such a comparison, so other tests pin down literal bytes and
 * hand-worked sizes. Reference knows nothing of I/Q pairs or of chunks after the samples, so those
 * are tested by reading single fields out of the result with le32.
 */
#include "format/wav_header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using wavwrap::Encoding;
using wavwrap::Layout;
using Bytes = std::vector<std::uint8_t>;

// Plain integers instead of std::byte, because hex() indexes with the values and le32() merges
// them into a wider integer.
Bytes bytes_of(const wavwrap::HeaderBytes& header) {
  Bytes out;
  for (std::byte b : header.bytes()) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Everything but layout and length keeps its default here, so tests of alignment or trailing
// chunks build a WavHeader themselves.
Bytes bytes_of(const Layout& layout, std::uint64_t length) {
  return bytes_of(wavwrap::WavHeader{.layout = layout, .data_length = length}.to_bytes());
}

// The header as Microsoft's rules and EBU Tech 3306 describe it, written
// apart from the tool's builder. `length` empty: the streaming form.
class Reference {
 public:
  // `aligned_to` non-zero: a JUNK chunk before data pads the header to it.
  Reference(const Layout& l, std::optional<std::uint64_t> length, std::size_t aligned_to = 0) {
    const unsigned bits = l.sample_bytes * 8u;
    const bool pcm = l.encoding == Encoding::pcm;
    // The 40-byte form is chosen for more than two channels, for PCM wider than 16 bits, or when a
    // speaker mask is given, even a mask of 0. So 24-bit mono PCM takes it, while 32-bit float
    // stereo without a mask stays at 18 bytes.
    const bool extensible = l.channels > 2 || (pcm && bits > 16) || l.speaker_mask.has_value();
    const std::uint32_t fmt_size = extensible ? 40 : pcm ? 16 : 18;
    // RIFF head, fmt header and body, a 12-byte fact chunk for whatever is not PCM, and the data
    // header: 12 + 8 + 16 + 8 = 44 for 16-bit stereo PCM, 12 + 8 + 18 + 12 + 8 = 58 for float
    // stereo.
    const std::uint32_t natural = 12 + 8 + fmt_size + (pcm ? 0 : 12) + 8;
    const std::uint64_t header = aligned_to != 0 ? aligned_to : natural;
    const std::uint64_t block = std::uint64_t{l.channels} * l.sample_bytes;
    // The RIFF size leaves out the first 8 bytes of the file, so it is data + header - 8 and must
    // fit in 32 bits. With a 44-byte header the last length that fits is 4294967295 - 36 =
    // 4294967259. A streaming header has no length and never becomes RF64.
    const bool rf64 = length && *length > 0xFFFFFFFFull - (header - 8);
    const std::uint64_t data = length.value_or(0);
    const std::uint64_t frames = data / block;
    const std::uint32_t unknown = 0xFFFFFFFF;

    text(rf64 ? "RF64" : "RIFF");
    // All ones in the 32-bit field means that the size is not here: for RF64 it is in ds64, and
    // when streaming it is not known at all.
    put(!length || rf64 ? unknown : data + header - 8, 4);
    text("WAVE");
    if (rf64) {
      text("ds64");
      put(28, 4);
      // The ds64 chunk takes 8 + 28 = 36 bytes that `natural` does not count. An aligned header
      // does not grow by them, because its JUNK chunk shrinks by the same 36.
      put(data + header + (aligned_to != 0 ? 0 : 36) - 8, 8);
      put(data, 8);
      put(frames, 8);
      put(0, 4);
    }
    text("fmt ");
    put(fmt_size, 4);
    // An extensible header carries this marker in place of the encoding; the real code follows
    // further down, as the first two bytes of the sub-format.
    put(extensible ? 0xFFFE : static_cast<unsigned>(l.encoding), 2);
    put(l.channels, 2);
    put(l.sample_rate, 4);
    put(l.sample_rate * block, 4);
    put(block, 2);
    put(bits, 2);
    // The 18-byte form ends with the size of an extension, which is empty.
    if (fmt_size == 18) put(0, 2);
    if (extensible) {
      // Indexed by channel count, so 2 gives 3 (front left and right) and 6 gives 0x3F (5.1). A
      // mask in the layout wins over the table, even when it is 0, and counts above 8 get 0.
      const std::uint32_t masks[] = {0, 4, 3, 7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
      put(22, 2);
      put(bits, 2);
      put(l.speaker_mask ? *l.speaker_mask : l.channels <= 8 ? masks[l.channels] : 0, 4);
      put(static_cast<unsigned>(l.encoding), 2);
      // With the two-byte code just before them, these 14 bytes complete the 16-byte sub-format
      // GUID.
      for (unsigned b : {0x00U, 0x00U, 0x00U, 0x00U, 0x10U, 0x00U, 0x80U, 0x00U, 0x00U, 0xAAU,
                         0x00U, 0x38U, 0x9BU, 0x71U})
        put(b, 1);
    }
    if (!pcm) {
      text("fact");
      put(4, 4);
      // Counts frames, not bytes, in 32 bits: 2^32 frames or more are written as all ones, just
      // like an unknown length.
      put(!length || frames > unknown ? unknown : frames, 4);
    }
    if (aligned_to != 0) {
      // For 16-bit stereo PCM aligned to 4096, `used` is 44 and the JUNK body 4096 - 44 - 8 = 4044
      // bytes. `used` already includes the data header still to come; the other 8 are JUNK's own
      // header.
      const std::size_t used = natural + (rf64 ? 36 : 0);
      text("JUNK");
      put(aligned_to - used - 8, 4);
      // Zero-fills the JUNK body and stops 8 bytes short, so that the data header ends exactly on
      // the boundary and the samples start there.
      bytes.resize(aligned_to - 8);
    }
    text("data");
    put(!length || rf64 ? unknown : data, 4);
  }

  Bytes bytes;

 private:
  void text(const char* four) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(four[i]));
  }
  // Low byte first, and only the lowest `width` bytes: put(0xFFFE, 2) appends FE FF. Anything
  // above is dropped, so the caller has to choose the all-ones value for a size that does not fit.
  void put(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
};

// Layouts that reach every form of the fmt chunk, with and without fact.
const Layout k_layouts[] = {
    {Encoding::pcm, 1, 1, 8000, {}},            // the default: the canonical 44 bytes
    {Encoding::pcm, 2, 2, 48000, {}},           // plain PCM, stereo
    {Encoding::pcm, 3, 1, 96000, {}},           // wider than 16 bits: extensible
    {Encoding::pcm, 4, 2, 44100, {}},           //
    {Encoding::pcm, 2, 3, 48000, {}},           // more than two channels: extensible
    {Encoding::pcm, 1, 6, 8000, {}},            // 5.1
    {Encoding::ieee_float, 4, 1, 44100, {}},    // float: code 3 with fact
    {Encoding::ieee_float, 8, 2, 2400000, {}},  // 64-bit float I/Q
    {Encoding::ieee_float, 4, 8, 48000, {}},    // float in 7.1: extensible with fact
    {Encoding::alaw, 1, 1, 8000, {}},
    {Encoding::mulaw, 1, 2, 8000, {}},
    {Encoding::alaw, 1, 7, 8000, {}},
    {Encoding::mulaw, 1, 9, 8000, {}},  // past the usual layouts: no speaker assignment
    {Encoding::pcm, 1, 65535, 1, {}},   // the most channels there are
    {Encoding::pcm, 2, 2, 0x7FFFFFFF / 4, {}},
    {Encoding::pcm, 2, 2, 48000, 0x3},       // a layout given: extensible even so
    {Encoding::pcm, 2, 6, 48000, 0x60F},     // 5.1(side)
    {Encoding::ieee_float, 4, 4, 96000, 0},  // none: ambisonics, arrays
    {Encoding::mulaw, 1, 1, 8000, 0x4},      // with fact
};

// The speaker mask and the I/Q flag are not in the text, so layouts that differ only there read
// alike in a failure.
std::string describe(const Layout& l, std::optional<std::uint64_t> length) {
  return "encoding " + std::to_string(static_cast<int>(l.encoding)) + ", " +
         std::to_string(l.sample_bytes) + " bytes x " + std::to_string(l.channels) + " at " +
         std::to_string(l.sample_rate) + ", " +
         (length ? std::to_string(*length) + " bytes" : "streaming");
}

// Literal bytes, independent of Reference. The layout is one channel of one byte, so the byte rate
// equals the sample rate (0xC8 = 200). The RIFF size is 3 + 36 = 39 = 0x27: no pad byte is counted
// for the odd data length.
TEST(WavHeader, MatchesTheReferenceBytesForRate200AndThreeBytes) {
  const Bytes expected = {0x52, 0x49, 0x46, 0x46, 0x27, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56,
                          0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                          0x01, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x01,
                          0x00, 0x08, 0x00, 0x64, 0x61, 0x74, 0x61, 0x03, 0x00, 0x00, 0x00};
  EXPECT_EQ(bytes_of(Layout{.sample_rate = 200}, 3), expected);
}

TEST(WavHeader, EveryLayoutAndFormMatchesTheReference) {
  for (const Layout& layout : k_layouts) {
    const std::uint64_t limit = wavwrap::riff_max_data_length(layout);
    const std::uint64_t block = layout.block_align();
    // No samples, whole frames, a last frame cut short, and both sides of the RIFF limit. The
    // sixth length is 2^32 frames, one more than the 32-bit count in fact can hold; the last is
    // the largest signed 64-bit number.
    const std::uint64_t lengths[] = {0,
                                     block * 5,
                                     block * 5 + 1,
                                     limit,
                                     limit + 1,
                                     0xFFFF'FFFFull * block + block,
                                     0x7FFF'FFFF'FFFF'FFFFull};
    for (std::uint64_t length : lengths) {
      SCOPED_TRACE(describe(layout, length));
      const Reference expected(layout, length);
      EXPECT_EQ(bytes_of(layout, length), expected.bytes);
      EXPECT_EQ(wavwrap::WavHeader({layout, length}).needs_rf64(), length > limit);
    }
    SCOPED_TRACE(describe(layout, std::nullopt));
    const Reference streaming(layout, std::nullopt);
    EXPECT_EQ(bytes_of(wavwrap::streaming_header(layout)), streaming.bytes);
    // A streaming header has no ds64 chunk, so it must be exactly as long as the plain RIFF one.
    EXPECT_EQ(wavwrap::riff_header_size(layout), streaming.bytes.size());
  }
}

TEST(WavHeader, HeaderSizesAndTheLimitsTheyLeave) {
  struct Case {
    Layout layout;
    std::size_t size;
    std::uint64_t limit;
  };
  // Each limit is 4294967295 - (size - 8). For 24-bit stereo the header is 12 + 8 + 40 + 8 = 68
  // bytes, and 4294967295 - 60 = 4294967235.
  const Case cases[] = {
      {{Encoding::pcm, 1, 1, 8000}, 44, 4'294'967'259u},
      {{Encoding::ieee_float, 4, 2, 8000}, 58, 4'294'967'245u},
      {{Encoding::pcm, 3, 2, 8000}, 68, 4'294'967'235u},
      {{Encoding::ieee_float, 4, 3, 8000}, 80, 4'294'967'223u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.layout, std::nullopt));
    EXPECT_EQ(wavwrap::riff_header_size(c.layout), c.size);
    EXPECT_EQ(wavwrap::riff_max_data_length(c.layout), c.limit);
  }
}

TEST(WavHeader, LayoutsThatTheFmtChunkCannotHoldAreRefused) {
  using wavwrap::LayoutError;
  struct Case {
    Layout layout;
    std::optional<LayoutError> error;
  };
  // Values on either side of two limits: fmt has 16 bits for the frame size and 32 for the byte
  // rate. 8192 channels of 8 bytes make 65536, one too many, and 1073741824 x 4 is exactly 2^32.
  // The first case still fits both, with 65535 x 65535 = 4294836225 bytes per second.
  const Case cases[] = {
      {{Encoding::pcm, 1, 65535, 65535}, std::nullopt},
      {{Encoding::ieee_float, 8, 8191, 1}, std::nullopt},  // 65528 bytes per frame
      {{Encoding::ieee_float, 8, 8192, 1}, LayoutError::frame_too_large},
      {{Encoding::pcm, 2, 65535, 1}, LayoutError::frame_too_large},
      {{Encoding::pcm, 4, 1, 1'073'741'823}, std::nullopt},  // 4294967292 bytes per second
      {{Encoding::pcm, 4, 1, 1'073'741'824}, LayoutError::byte_rate_too_large},
      {{Encoding::pcm, 2, 2, 2'147'483'647}, LayoutError::byte_rate_too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.layout, std::nullopt));
    const auto checked = wavwrap::check_layout(c.layout);
    EXPECT_EQ(checked.has_value(), !c.error.has_value());
    if (!checked) {
      EXPECT_EQ(checked.error(), *c.error);
    }
  }
}

// A few headers spelled out byte by byte, so that the reference itself is pinned down.
TEST(WavHeader, AlignedHeadersFillTheBlockWithJunkInEveryForm) {
  for (const Layout& layout : k_layouts) {
    for (const std::size_t aligned_to : {wavwrap::k_min_alignment, wavwrap::k_max_alignment}) {
      // The same length in every form, so the limit is the block's, not the header's.
      const std::uint64_t limit = wavwrap::riff_max_data_length(layout, aligned_to);
      // The whole block counts except its first 8 bytes: aligned to 4096, the limit is 4294967295
      // - 4088 = 4294963207, whatever the layout.
      EXPECT_EQ(limit, 0xFFFF'FFFFull - (aligned_to - 8));
      for (std::uint64_t length : {std::uint64_t{0}, layout.block_align() * 3, limit, limit + 1,
                                   std::uint64_t{0x7FFF'FFFF'FFFF'FFFF}}) {
        SCOPED_TRACE(describe(layout, length) + ", aligned to " + std::to_string(aligned_to));
        const wavwrap::WavHeader header{layout, length, aligned_to};
        EXPECT_EQ(bytes_of(header.to_bytes()), Reference(layout, length, aligned_to).bytes);
        EXPECT_EQ(header.needs_rf64(), length > limit);
      }
      SCOPED_TRACE(describe(layout, std::nullopt) + ", aligned to " + std::to_string(aligned_to));
      EXPECT_EQ(bytes_of(wavwrap::streaming_header(layout, aligned_to)),
                Reference(layout, std::nullopt, aligned_to).bytes);
    }
  }
}

TEST(WavHeader, AlignmentFollowsTheFileSystemsBlockWithinLimits) {
  // The powers of two from 4096 to 65536 come back unchanged and the rest fall back to 4096:
  // 131072 is too large, and 12288 lies within the range but is no power of two.
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 4096},      {512, 4096},    {1024, 4096},  {4096, 4096},    {8192, 8192},
      {65536, 65536}, {131072, 4096}, {12288, 4096}, {1u << 31, 4096}};
  for (const auto& [block, expected] : cases) {
    SCOPED_TRACE(block);
    EXPECT_EQ(wavwrap::alignment_for(block), expected);
  }
}

// The RIFF sizes can be checked by hand: 68 + 6 - 8 = 66 = 0x42 for the first header, 58 + 8 - 8 =
// 58 = 0x3a for the second. Between them they cover the extensible form without fact and the
// 18-byte form with it.
TEST(WavHeader, ExtensibleAndFactChunksByteForByte) {
  auto hex = [](const Bytes& b) {
    std::string out;
    for (std::uint8_t v : b) {
      static constexpr char k_digits[] = "0123456789abcdef";
      // High digit first, so the expected strings list the bytes in file order, with multi-byte
      // fields low byte first.
      out += k_digits[v >> 4];
      out += k_digits[v & 15];
    }
    return out;
  };
  // s24le stereo at 48000 Hz, 6 bytes.
  EXPECT_EQ(hex(bytes_of({Encoding::pcm, 3, 2, 48000}, 6)),
            "52494646"
            "42000000"
            "57415645"
            "666d7420"
            "28000000"
            "feff"
            "0200"
            "80bb0000"
            "00650400"
            "0600"
            "1800"
            "1600"
            "1800"
            "03000000"
            "0100000000001000800000aa00389b71"
            "64617461"
            "06000000");
  // f32le mono at 8000 Hz, 8 bytes: two frames.
  EXPECT_EQ(hex(bytes_of({Encoding::ieee_float, 4, 1, 8000}, 8)),
            "52494646"
            "3a000000"
            "57415645"
            "666d7420"
            "12000000"
            "0300"
            "0100"
            "401f0000"
            "007d0000"
            "0400"
            "2000"
            "0000"
            "66616374"
            "04000000"
            "02000000"
            "64617461"
            "08000000");
}

}  // namespace

namespace {

// Works from the last byte back to the first, so 27 00 00 00 gives 39. `b` must hold at least at +
// 4 bytes.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

// One I/Q pair keeps the fmt chunk that strict radio readers take, whatever
// its width; more pairs have no speakers.
TEST(WavHeader, IqPairsTakeThePlainFmtChunkAndNoSpeakers) {
  struct Case {
    Layout layout;
    std::uint32_t fmt_size;
    std::size_t header;
  };
  // The first case shows what the I/Q flag changes: 32-bit stereo PCM would otherwise take the
  // 40-byte form. Four channels are two pairs, and those do get the extensible form.
  const Case cases[] = {
      {{.sample_bytes = 4, .channels = 2, .sample_rate = 1000, .iq = true}, 16, 44},
      {{.encoding = Encoding::ieee_float,
        .sample_bytes = 8,
        .channels = 2,
        .sample_rate = 1000,
        .iq = true},
       18,
       58},
      {{.sample_bytes = 1, .channels = 4, .sample_rate = 1000, .iq = true}, 40, 68},
  };
  for (const Case& c : cases) {
    const Bytes b = bytes_of(c.layout, 64);
    // Fatal on failure, since the reads below index into `b`.
    ASSERT_EQ(b.size(), c.header);
    // The fmt size is at 16, after the 12-byte RIFF head and the chunk's id. The fmt body starts
    // at 20 and the mask is 20 bytes into it, at 40.
    EXPECT_EQ(le32(b, 16), c.fmt_size);
    if (c.fmt_size == 40) {
      EXPECT_EQ(le32(b, 40), 0u);  // the channel mask: no speakers
    }
  }
}

// Chunks after the samples count in the RIFF size, and bring RF64 on sooner.
TEST(WavHeader, ChunksAfterTheSamplesCountInTheSizes) {
  const Layout layout{.sample_bytes = 2, .channels = 2, .sample_rate = 8000, .iq = true};
  const wavwrap::WavHeader plain{.layout = layout, .data_length = 400, .trailing = 100};
  const Bytes b = bytes_of(plain.to_bytes());
  // 36 is the 44-byte header less its first 8 bytes. The data size at 40 leaves the trailing 100
  // out.
  EXPECT_EQ(le32(b, 4), 36u + 400 + 100);
  EXPECT_EQ(le32(b, 40), 400u);
  EXPECT_EQ(wavwrap::riff_max_data_length(layout, 0, 0, 100),
            wavwrap::riff_max_data_length(layout) - 100);
  // Rounded down to whole 4-byte frames: 4294967259 - 100 = 4294967159 becomes 4294967156. One
  // frame more, 4294967160, is a single byte past the limit and needs RF64.
  const std::uint64_t last = wavwrap::riff_max_data_length(layout, 0, 0, 100) / 4 * 4;
  EXPECT_FALSE(
      (wavwrap::WavHeader{.layout = layout, .data_length = last, .trailing = 100}.needs_rf64()));
  const wavwrap::WavHeader rf64{.layout = layout, .data_length = last + 4, .trailing = 100};
  ASSERT_TRUE(rf64.needs_rf64());
  const Bytes r = bytes_of(rf64.to_bytes());
  // The ds64 chunk follows the 12-byte RIFF head, so its body starts at 20, with the 64-bit RIFF
  // size first, low half before high. The header's own size, r.size(), already includes ds64.
  const std::uint64_t riff_size = le32(r, 20) | std::uint64_t{le32(r, 24)} << 32;
  EXPECT_EQ(riff_size, r.size() - 8 + last + 4 + 100);
}

}  // namespace
