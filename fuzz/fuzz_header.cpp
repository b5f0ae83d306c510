// Headers for any layout, rate and length against an independent reader of
// the bytes: it walks the chunks the way a WAV reader does and checks that
// they say exactly what was asked for, RIFF up to the limit and RF64 past it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "format/wav_header.hpp"

namespace {

// Traps instead of using assert, so a broken rule ends the run as a crash even in a build with
// NDEBUG.
void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Works from the last byte down, so the first byte ends lowest: 44 AC 00 00 gives 0xAC44, or
// 44100. Reading past the end fails the check, which also stops the walk in parse when a header
// has no data chunk.
std::uint64_t le(std::span<const std::byte> b, std::size_t at, std::size_t width) {
  check(at + width <= b.size());
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = value << 8 | std::to_integer<std::uint64_t>(b[at + i]);
  return value;
}

bool tag(std::span<const std::byte> b, std::size_t at, const char* four) {
  check(at + 4 <= b.size());
  return std::memcmp(b.data() + at, four, 4) == 0;
}

// For RIFF the two sizes come from their 32-bit fields; for RF64 the ds64 chunk supplies both, and
// only it sets sample_count.
struct Parsed {
  std::uint64_t riff_size = 0, data_size = 0, sample_count = 0;
  std::uint64_t fact = 0;
  bool have_fact = false;
  wavwrap::Layout layout;
  std::size_t data_offset = 0;
  bool rf64 = false;
  bool junk = false;
};

// Reads RIFF or RF64 the way a reader does: chunk by chunk, until "data".
Parsed parse(std::span<const std::byte> b) {
  Parsed p;
  p.rf64 = tag(b, 0, "RF64");
  check(p.rf64 || tag(b, 0, "RIFF"));
  check(tag(b, 8, "WAVE"));
  p.riff_size = le(b, 4, 4);
  bool have_fmt = false;
  // The first chunk follows the 12 bytes of form tag, size and "WAVE".
  for (std::size_t at = 12;;) {
    const std::uint64_t size = le(b, at + 4, 4);
    if (tag(b, at, "ds64")) {
      // 28 is three 64-bit numbers and a 32-bit table length, which must be 0 here.
      check(p.rf64 && size == 28 && at == 12);
      p.riff_size = le(b, at + 8, 8);
      p.data_size = le(b, at + 16, 8);
      p.sample_count = le(b, at + 24, 8);
      check(le(b, at + 32, 4) == 0);
    } else if (tag(b, at, "fmt ")) {
      check(!have_fmt);
      auto code = le(b, at + 8, 2);
      const auto channels = le(b, at + 10, 2);
      const auto rate = le(b, at + 12, 4);
      const auto byte_rate = le(b, at + 16, 4);
      const auto block = le(b, at + 20, 2);
      const auto bits = le(b, at + 22, 2);
      // These products are taken in 64 bits, so a byte rate that had wrapped at 32 bits would
      // fail. Stereo 16-bit at 44100 gives block 4 and byte rate 176400.
      check(bits % 8 == 0 && bits > 0 && block == channels * bits / 8 && byte_rate == rate * block);
      if (code == 0xFFFE) {
        // Extensible: for more than two channels or PCM wider than 16 bits only.
        check(size == 40 && le(b, at + 24, 2) == 22 && le(b, at + 26, 2) == bits);
        const auto mask = le(b, at + 28, 4);
        // Up to eight channels have one speaker bit each; beyond that the mask is 0.
        check(channels > 8 ? mask == 0 : std::popcount(mask) == static_cast<int>(channels));
        // The real code is the first two bytes of the 16-byte subformat GUID, and the other 14 are
        // fixed. From here the checks see the same code as in a plain fmt chunk.
        code = le(b, at + 32, 2);
        check(le(b, at + 34, 4) == 0 && le(b, at + 38, 4) == 0x0080'0010 &&
              le(b, at + 42, 4) == 0x3800'AA00 && le(b, at + 46, 2) == 0x719B);
        check(channels > 2 || (code == 1 && bits > 16));
      } else if (code == 1) {
        check(size == 16 && channels <= 2 && bits <= 16);
      } else {
        check(size == 18 && le(b, at + 24, 2) == 0 && channels <= 2);
      }
      check(code == 1 || code == 3 || code == 6 || code == 7);
      check(code != 3 || bits == 32 || bits == 64);
      check(code < 6 || bits == 8);
      p.layout = {static_cast<wavwrap::Encoding>(code), static_cast<std::uint16_t>(bits / 8),
                  static_cast<std::uint16_t>(channels), static_cast<std::uint32_t>(rate)};
      have_fmt = true;
    } else if (tag(b, at, "fact")) {
      check(have_fmt && !p.have_fact && size == 4);
      p.fact = le(b, at + 8, 4);
      p.have_fact = true;
    } else if (tag(b, at, "JUNK")) {
      // Padding up to the samples: after fmt (and fact), right before data.
      check(have_fmt && !p.junk && size % 2 == 0);
      p.junk = true;
    } else {
      check(tag(b, at, "data") && have_fmt);
      check(p.have_fact == (p.layout.encoding != wavwrap::Encoding::pcm));
      if (p.rf64) {
        // The 32-bit field is only a marker in RF64; the true length was read from ds64.
        check(size == 0xFFFF'FFFF);
      } else {
        p.data_size = size;
      }
      p.data_offset = at + 8;
      return p;
    }
    // No pad byte is skipped, because every chunk accepted above has an even size.
    at += 8 + size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  std::uint32_t rate = 0;
  std::uint64_t length = 0;
  std::uint16_t channels = 0;
  std::memcpy(&rate, data, 4);
  std::memcpy(&length, data + 4, 8);
  std::memcpy(&channels, data + 12, 2);
  const auto formats = wavwrap::sample_formats();
  const wavwrap::SampleFormat& format = formats[data[14] % formats.size()];
  length >>= data[15] % 64;  // reach short lengths as easily as long ones
  const wavwrap::Layout layout{format.encoding, format.bytes, channels, rate};
  // A refused layout ends the input here, and zero channels never reach the division by
  // block_align below.
  if (channels == 0 || !wavwrap::check_layout(layout)) return 0;

  // Unaligned, or aligned to one of the block sizes there are.
  const unsigned pick = size > 16 ? data[16] % 6 : 0;
  // Picks 1 to 5 give the smallest alignment times 1, 2, 4, 8 or 16.
  const std::size_t aligned_to = pick == 0 ? 0 : wavwrap::k_min_alignment << (pick - 1);
  check(aligned_to <= wavwrap::k_max_alignment);
  const std::size_t natural = wavwrap::riff_header_size(layout);

  const auto bytes =
      wavwrap::WavHeader{.layout = layout, .data_length = length, .aligned_to = aligned_to}
          .to_bytes();
  const auto h = bytes.bytes();
  const Parsed p = parse(h);
  const std::uint64_t frames = length / layout.block_align();
  check(p.data_offset == h.size());
  check(p.layout.encoding == layout.encoding && p.layout.sample_bytes == layout.sample_bytes &&
        p.layout.channels == channels && p.layout.sample_rate == rate);
  check(p.data_size == length);
  check(p.riff_size == h.size() - 8 + length);
  const std::size_t riff_size = aligned_to != 0 ? aligned_to : natural;
  // The limit follows from the RIFF header's size, even when RF64 was written. With 44 bytes,
  // 4294967259 bytes of samples still fit, since adding 36 gives 0xFFFFFFFF; one more needs RF64.
  check(p.rf64 == (length > 0xFFFF'FFFFull - (riff_size - 8)));
  check(p.rf64 == (length > wavwrap::riff_max_data_length(layout, aligned_to)));
  check(p.junk == (aligned_to != 0));
  // An aligned header keeps its size in RF64 too, so ds64 takes its room from the padding; an
  // unaligned one grows by that chunk.
  check(h.size() ==
        (aligned_to != 0 ? aligned_to : natural + (p.rf64 ? wavwrap::k_ds64_chunk_length : 0)));
  if (p.rf64) check(p.sample_count == frames);
  // The 32-bit fact count stops at its largest value, while ds64 holds the full count.
  if (p.have_fact) check(p.fact == (frames > 0xFFFF'FFFF ? 0xFFFF'FFFF : frames));

  const auto streaming = wavwrap::streaming_header(layout, aligned_to);
  const Parsed s = parse(streaming.bytes());
  // With no length known, the header stays RIFF and both size fields hold their largest value.
  check(!s.rf64 && s.layout.channels == channels && s.riff_size == 0xFFFF'FFFF &&
        s.data_size == 0xFFFF'FFFF);
  check(streaming.bytes().size() == riff_size && s.data_offset == riff_size);
  return 0;
}
