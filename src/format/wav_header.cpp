#include "format/wav_header.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>
#include <string_view>

#include "format/byte_writer.hpp"

namespace wavwrap {
namespace {

// The header is "RIFF" size "WAVE", then the chunks: ds64 (RF64 only), fmt,
// fact (all but PCM), and the 8 bytes that open the data chunk.
constexpr std::size_t k_riff_preamble = 12;
constexpr std::size_t k_chunk_preamble = 8;
constexpr std::size_t k_fact_chunk_length = k_chunk_preamble + 4;

constexpr std::uint32_t k_size_unknown = 0xFFFF'FFFF;  // "see the ds64 chunk", or "read to the end"

// The fmt chunk comes in three lengths, chosen by the layout alone, as
// Microsoft's rules (and libsndfile, sox and ffmpeg) have it.
enum class FmtKind {
  plain,       // 16 bytes: PCM of 8 or 16 bits in one or two channels
  with_size,   // 18 bytes: the same fields and an empty extension, for non-PCM codes
  extensible,  // 40 bytes: WAVE_FORMAT_EXTENSIBLE, for more channels or wider PCM
};

constexpr std::uint16_t k_format_extensible = 0xFFFE;
constexpr std::uint16_t k_extension_size = 22;

FmtKind fmt_kind(const Layout& layout) {
  if (layout.is_one_iq_pair())
    return layout.encoding == Encoding::pcm ? FmtKind::plain : FmtKind::with_size;
  if (layout.channels > 2 || (layout.encoding == Encoding::pcm && layout.sample_bytes > 2) ||
      layout.speaker_mask)
    return FmtKind::extensible;
  return layout.encoding == Encoding::pcm ? FmtKind::plain : FmtKind::with_size;
}

std::uint32_t fmt_chunk_size(FmtKind kind) {
  switch (kind) {
    case FmtKind::plain:
      return 16;
    case FmtKind::with_size:
      return 18;
    case FmtKind::extensible:
      return 40;
  }
  return 16;
}

bool has_fact(const Layout& layout) {
  return layout.encoding != Encoding::pcm;
}

// The usual speaker positions for one to eight channels; beyond, no
// assignment at all.
std::uint32_t channel_mask(std::uint16_t channels) {
  constexpr std::array<std::uint32_t, 9> k_masks = {
      0,
      0x4,    // front centre
      0x3,    // front left, front right
      0x7,    // + front centre
      0x33,   // front left and right, back left and right
      0x37,   // + front centre
      0x3F,   // 5.1: front left, right, centre, LFE, back left, right
      0x70F,  // 6.1: front left, right, centre, LFE, back centre, side left, right
      0x63F,  // 7.1: front left, right, centre, LFE, back left, right, side left, right
  };
  return channels < k_masks.size() ? k_masks[channels] : 0;
}

// The tail every KSDATAFORMAT_SUBTYPE GUID shares after its 16-bit format code.
constexpr std::array<std::uint8_t, 14> k_guid_tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Everything after "WAVE" but the ds64 chunk: fmt, fact, the metadata
// chunks, a JUNK chunk of `junk` zero bytes where that is not 0, and the data
// chunk's header. The sizes are given as they are to be written.
void write_chunks(ByteWriter& w, const Layout& layout, std::uint32_t frames,
                  std::uint32_t data_size, std::span<const std::byte> extra, std::size_t junk) {
  const FmtKind kind = fmt_kind(layout);
  const auto code = static_cast<std::uint16_t>(layout.encoding);
  w.tag("fmt ");
  w.u32(fmt_chunk_size(kind));
  w.u16(kind == FmtKind::extensible ? k_format_extensible : code);
  w.u16(layout.channels);
  w.u32(layout.sample_rate);
  w.u32(static_cast<std::uint32_t>(layout.byte_rate()));
  w.u16(static_cast<std::uint16_t>(layout.block_align()));
  w.u16(static_cast<std::uint16_t>(layout.sample_bytes * 8));
  if (kind == FmtKind::with_size) w.u16(0);
  if (kind == FmtKind::extensible) {
    w.u16(k_extension_size);
    w.u16(static_cast<std::uint16_t>(layout.sample_bytes * 8));  // valid bits: all of them
    w.u32(layout.speaker_mask.value_or(layout.iq ? 0 : channel_mask(layout.channels)));
    w.u16(code);
    for (std::uint8_t b : k_guid_tail) w.u8(b);
  }
  if (has_fact(layout)) {
    w.tag("fact");
    w.u32(4);
    w.u32(frames);
  }
  w.bytes(extra);
  if (junk != 0) {
    w.tag("JUNK");
    w.u32(static_cast<std::uint32_t>(junk));
    w.zeros(junk);
  }
  w.tag("data");
  w.u32(data_size);
}

// The header's length, and the JUNK chunk's body that pads it to that.
struct Extent {
  std::size_t size;
  std::size_t junk;
};

// Aligned, both forms have the length that holds the RF64 one and a JUNK
// chunk, rounded up to the alignment.
Extent extent(const Layout& layout, std::size_t aligned_to, bool rf64, std::size_t extra) {
  const std::size_t riff_size = riff_header_size(layout) + extra;
  const std::size_t natural = riff_size + (rf64 ? k_ds64_chunk_length : 0);
  if (aligned_to == 0) return {natural, 0};
  const std::size_t least = riff_size + k_ds64_chunk_length + k_chunk_preamble;
  const std::size_t size = (least + aligned_to - 1) / aligned_to * aligned_to;
  return {size, size - natural - k_chunk_preamble};
}

// The RIFF form, for data of the given length, or of none: every size then
// says "unknown".
HeaderBytes riff(const Layout& layout, std::size_t aligned_to, std::span<const std::byte> extra,
                 std::optional<std::uint32_t> data_length, std::uint64_t trailing = 0) {
  const Extent e = extent(layout, aligned_to, false, extra.size());
  HeaderBytes header;
  ByteWriter w(header.storage(e.size));
  w.tag("RIFF");
  w.u32(data_length ? static_cast<std::uint32_t>(*data_length + (e.size - 8) + trailing)
                    : k_size_unknown);
  w.tag("WAVE");
  write_chunks(w, layout,
               data_length ? static_cast<std::uint32_t>(*data_length / layout.block_align())
                           : k_size_unknown,
               data_length.value_or(k_size_unknown), extra, e.junk);
  return header;
}

}  // namespace

std::expected<void, LayoutError> check_layout(const Layout& layout) {
  if (layout.block_align() > k_max_block_align)
    return std::unexpected(LayoutError::frame_too_large);
  if (layout.byte_rate() > k_max_byte_rate)
    return std::unexpected(LayoutError::byte_rate_too_large);
  return {};
}

std::size_t riff_header_size(const Layout& layout) {
  return k_riff_preamble + k_chunk_preamble + fmt_chunk_size(fmt_kind(layout)) +
         (has_fact(layout) ? k_fact_chunk_length : 0) + k_chunk_preamble;
}

std::size_t alignment_for(std::uint64_t block_size) {
  const bool power_of_two = block_size != 0 && (block_size & (block_size - 1)) == 0;
  if (!power_of_two || block_size < k_min_alignment || block_size > k_max_alignment)
    return k_min_alignment;
  return static_cast<std::size_t>(block_size);
}

std::uint64_t riff_max_data_length(const Layout& layout, std::size_t aligned_to, std::size_t extra,
                                   std::uint64_t trailing) {
  const std::uint64_t header = extent(layout, aligned_to, false, extra).size - 8;
  return 0xFFFF'FFFFULL - std::min<std::uint64_t>(header + trailing, 0xFFFF'FFFFULL);
}

std::vector<std::byte>& HeaderBytes::storage(std::size_t size) {
  storage_.clear();
  storage_.reserve(size);
  return storage_;
}

HeaderBytes WavHeader::to_bytes() const {
  if (!needs_rf64())
    return riff(layout, aligned_to, chunks, static_cast<std::uint32_t>(data_length), trailing);
  const std::uint64_t frames = data_length / layout.block_align();
  const Extent e = extent(layout, aligned_to, true, chunks.size());
  HeaderBytes header;
  ByteWriter w(header.storage(e.size));
  w.tag("RF64");
  w.u32(k_size_unknown);
  w.tag("WAVE");
  w.tag("ds64");
  w.u32(k_ds64_chunk_length - k_chunk_preamble);
  w.u64(data_length + (e.size - 8) + trailing);  // RIFF size
  w.u64(data_length);                            // data size
  w.u64(frames);                                 // sample count
  w.u32(0);                                      // no table of other chunk sizes
  // The fact chunk's 32 bits hold the frame count where it fits.
  write_chunks(w, layout,
               static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, k_size_unknown)),
               k_size_unknown, chunks, e.junk);
  return header;
}

HeaderBytes streaming_header(const Layout& layout, std::size_t aligned_to,
                             std::span<const std::byte> chunks) {
  return riff(layout, aligned_to, chunks, std::nullopt);
}

bool starts_as_wav(std::span<const std::byte, 12> head) {
  const auto text = [&](std::size_t at) {
    return std::string_view(reinterpret_cast<const char*>(head.data()) + at, 4);
  };
  const std::string_view form = text(0);
  return (form == "RIFF" || form == "RF64" || form == "BW64") && text(8) == "WAVE";
}

namespace {

struct NamedLayout {
  std::string_view name;
  std::uint32_t mask;
};

// ffmpeg's standard layouts whose speakers a WAV channel mask has: front
// left 0x1, right 0x2, centre 0x4, LFE 0x8, back left 0x10, right 0x20, front
// left and right of centre 0x40 and 0x80, back centre 0x100, side left and
// right 0x200 and 0x400.
constexpr std::array<NamedLayout, 26> k_layouts = {{
    {"mono", 0x4},
    {"stereo", 0x3},
    {"2.1", 0xB},
    {"3.0", 0x7},
    {"3.0(back)", 0x103},
    {"4.0", 0x107},
    {"quad", 0x33},
    {"quad(side)", 0x603},
    {"3.1", 0xF},
    {"5.0", 0x37},
    {"5.0(side)", 0x607},
    {"4.1", 0x10F},
    {"5.1", 0x3F},
    {"5.1(side)", 0x60F},
    {"6.0", 0x707},
    {"6.0(front)", 0x6C3},
    {"hexagonal", 0x137},
    {"6.1", 0x70F},
    {"6.1(back)", 0x13F},
    {"6.1(front)", 0x6CB},
    {"7.0", 0x637},
    {"7.0(front)", 0x6C7},
    {"7.1", 0x63F},
    {"7.1(wide)", 0xFF},
    {"7.1(wide-side)", 0x6CF},
    {"octagonal", 0x737},
}};

}  // namespace

std::optional<std::uint32_t> find_channel_layout(std::string_view name) {
  if (name == "none") return 0;
  if (name.starts_with("0x") || name.starts_with("0X")) {
    const std::string_view digits = name.substr(2);
    std::uint32_t mask = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
      return std::nullopt;
    return mask;
  }
  for (const NamedLayout& layout : k_layouts) {
    if (layout.name == name) return layout.mask;
  }
  return std::nullopt;
}

std::uint16_t speakers_in(std::uint32_t mask) {
  return static_cast<std::uint16_t>(std::popcount(mask));
}

}  // namespace wavwrap
