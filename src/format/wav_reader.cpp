/*
 * Walks the chunks at the head of a RIFF, RF64 or BW64 file up to the data chunk and fills a
 * WavFile with the format, sizes, metadata and chunk positions. read_wav checks each chunk's
 * bounds, hands its body to read_chunk, and carries the ds64 data size and whether fmt was seen
 * from one chunk to the next. read_data_chunk ends the walk by judging the data size. The helpers
 * that read fields do not check bounds themselves, so a length test has to come before they are
 * used.
 */
#include "format/wav_reader.hpp"

#include <algorithm>
#include <string_view>

namespace wavwrap {
namespace {

constexpr std::uint32_t k_placeholder_sox = 0x7FFFF000;
constexpr std::uint32_t k_placeholder_stream = 0xFFFFFFFF;
constexpr std::uint16_t k_tag_extensible = 0xFFFE;
constexpr std::uint64_t k_riff_preamble = 12;  // "RIFF", size, "WAVE"

// Little-endian fields read byte by byte, whatever the host's byte order;
// every read is checked against the span's end by the caller.
std::uint64_t le(std::span<const std::byte> bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | std::to_integer<std::uint64_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}
std::uint16_t u16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(le(b, at, 2));
}
std::uint32_t u32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(le(b, at, 4));
}

std::array<char, 4> four_cc(std::span<const std::byte> b, std::size_t at) {
  std::array<char, 4> id{};
  for (std::size_t i = 0; i < 4; ++i) id[i] = static_cast<char>(b[at + i]);
  return id;
}

bool is(const std::array<char, 4>& id, std::string_view four) {
  return std::string_view(id.data(), 4) == four;
}

// Text fields end at their first NUL, or at the field's end.
std::string text_field(std::span<const std::byte> b) {
  std::string text;
  for (std::byte c : b) {
    if (c == std::byte{0}) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::unexpected<WavError> fail(WavProblem problem, std::uint64_t offset) {
  return std::unexpected(WavError{problem, offset});
}

// `offset` is where the chunk's header starts, so an error about a field points at the field: 8
// bytes of header plus its place in the body, 8 + 12 = 20 for the block align. A chunk that is too
// short is reported at its start.
std::expected<void, WavError> read_fmt(std::span<const std::byte> body, std::uint64_t offset,
                                       WavFormat& format) {
  if (body.size() < 16) return fail(WavProblem::fmt_too_short, offset);
  format.chunk_size = static_cast<std::uint32_t>(body.size());
  format.tag = u16(body, 0);
  format.channels = u16(body, 2);
  format.sample_rate = u32(body, 4);
  format.block_align = u16(body, 12);
  format.bits = u16(body, 14);
  format.valid_bits = format.bits;
  std::uint16_t code = format.tag;
  if (format.tag == k_tag_extensible) {
    // cbSize 22, valid bits, channel mask, then the sub-format's GUID,
    // whose first two bytes are the format code.
    if (body.size() < 40) return fail(WavProblem::fmt_too_short, offset);
    format.valid_bits = u16(body, 18);
    format.channel_mask = u32(body, 20);
    code = u16(body, 24);
  }
  switch (code) {
    case 1:
    case 3:
    case 6:
    case 7:
      format.encoding = static_cast<Encoding>(code);
      break;
    default:
      return fail(WavProblem::unknown_encoding,
                  offset + 8 + (format.tag == k_tag_extensible ? 24 : 0));
  }
  // This comes first because the remainder below divides by the channel count.
  if (format.channels == 0) return fail(WavProblem::no_channels, offset + 10);
  if (format.block_align == 0 || format.block_align % format.channels != 0)
    return fail(WavProblem::bad_block_align, offset + 20);
  if (format.bits == 0 || format.bits > 8u * format.sample_bytes())
    return fail(WavProblem::bad_bits, offset + 22);
  // Valid bits of 0, or more than the sample's bits, are not an error: they fall back to the full
  // width.
  if (format.valid_bits == 0 || format.valid_bits > format.bits) format.valid_bits = format.bits;
  return {};
}

void read_info(std::span<const std::byte> body, WavFile& file) {
  if (body.size() < 4 || !is(four_cc(body, 0), "INFO")) return;
  std::size_t at = 4;
  // This unsigned difference would wrap if `at` passed the body's end. A last field of odd size
  // without its pad byte puts it one past, which the check at the bottom of the loop catches.
  while (body.size() - at >= 8) {
    const auto id = four_cc(body, at);
    const std::size_t size = u32(body, at + 4);
    if (size > body.size() - at - 8) break;
    file.tags.push_back({.id = id, .value = text_field(body.subspan(at + 8, size))});
    at += 8 + size + (size & 1);
    if (at > body.size()) break;
  }
}

void read_bext(std::span<const std::byte> body, WavFile& file) {
  // Description 256, originator 32, its reference 32, date 10, time 8.
  if (body.size() < 338) return;
  // The reference at 288 is skipped, so the date starts at 256 + 32 + 32 = 320 and the time ends
  // at 338, the least length accepted.
  file.bext = BextChunk{.description = text_field(body.subspan(0, 256)),
                        .originator = text_field(body.subspan(256, 32)),
                        .origination_date = text_field(body.subspan(320, 10)),
                        .origination_time = text_field(body.subspan(330, 8))};
}

SystemTime system_time(std::span<const std::byte> b) {
  return {u16(b, 0), u16(b, 2),  u16(b, 4),  u16(b, 6),
          u16(b, 8), u16(b, 10), u16(b, 12), u16(b, 14)};
}

void read_auxi(std::span<const std::byte> body, WavFile& file) {
  if (body.size() < 36) return;
  file.auxi = AuxiChunk{.start = system_time(body.subspan(0, 16)),
                        .stop = system_time(body.subspan(16, 16)),
                        .centre_frequency = u32(body, 32)};
}

}  // namespace

Layout WavFormat::layout() const {
  return {.encoding = encoding,
          .sample_bytes = sample_bytes(),
          .channels = channels,
          .sample_rate = sample_rate,
          .speaker_mask = channel_mask};
}

// The name is looked up by encoding and bytes per sample; `bits` plays no part. A width without a
// name, such as PCM of 8 bytes, leaves it empty and gives nullopt.
std::optional<SampleFormat> WavFormat::stored_format() const {
  std::string_view name;
  switch (encoding) {
    case Encoding::pcm: {
      constexpr std::array<std::string_view, 5> k_pcm = {"", "u8", "s16le", "s24le", "s32le"};
      if (sample_bytes() < k_pcm.size()) name = k_pcm[sample_bytes()];
      break;
    }
    case Encoding::ieee_float:
      name = sample_bytes() == 4 ? "f32le" : sample_bytes() == 8 ? "f64le" : "";
      break;
    case Encoding::alaw:
      name = sample_bytes() == 1 ? "alaw" : "";
      break;
    case Encoding::mulaw:
      name = sample_bytes() == 1 ? "mulaw" : "";
      break;
  }
  if (name.empty()) return std::nullopt;
  return find_sample_format(name);
}

// An id it does not know leaves `file` as it was, so read_chunk can pass every chunk through. Tags
// add up over several LIST chunks; the other kinds keep the last one read.
void read_metadata_chunk(const std::array<char, 4>& id, std::span<const std::byte> body,
                         WavFile& file) {
  if (is(id, "LIST")) {
    read_info(body, file);
  } else if (is(id, "bext")) {
    read_bext(body, file);
  } else if (is(id, "auxi")) {
    read_auxi(body, file);
  } else if (is(id, k_sigmf_chunk)) {
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    while (text.ends_with('\0')) text.remove_suffix(1);
    file.sigmf = text;
  }
}

std::optional<ChunkEntry> chunk_at(std::span<const std::byte, 8> bytes, std::uint64_t offset,
                                   std::uint64_t file_length) {
  const auto id = four_cc(bytes, 0);
  // Bytes from 0x80 up are refused whether char is signed or not: they are either negative or
  // above 0x7E.
  for (char c : id) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  const std::uint64_t size = u32(bytes, 4);
  // The order of the tests keeps the subtractions from wrapping. For a chunk at 1000 in a file of
  // 1020 bytes, 20 remain, so a size of up to 12 passes. A missing pad byte does not count against
  // it.
  if (offset > file_length || file_length - offset < 8 || size > file_length - offset - 8)
    return std::nullopt;
  return ChunkEntry{.id = id, .offset = offset, .size = size};
}

namespace {

// The data chunk's header: where the samples start, what its size says of
// them (exact, a placeholder, past the end), and how many bytes they are.
void read_data_chunk(ChunkEntry entry, std::uint64_t ds64_data,
                     std::optional<std::uint64_t> file_length, WavFile& file) {
  const bool sizes_in_ds64 = file.container != Container::riff;
  const std::uint64_t at = entry.offset;
  const std::uint32_t size = static_cast<std::uint32_t>(entry.size);
  file.data_chunk = at;
  file.data_offset = at + 8;
  file.data_size_field = size;
  std::uint64_t declared = size;
  // The ds64 size counts only where the 32-bit field defers to it with 0xFFFFFFFF; any other value
  // in the field is used as it stands.
  if (sizes_in_ds64 && size == k_placeholder_stream && file.ds64_offset) declared = ds64_data;
  file.declared_data_length = declared;
  const std::optional<std::uint64_t> room =
      file_length ? std::optional(*file_length - file.data_offset) : std::nullopt;
  // The order of these cases matters: placeholders are tested before past_end, which many of them
  // would also match. A ds64 size of all ones, or one larger than the room, falls through to
  // streaming, and one of 0 to zero.
  if (sizes_in_ds64 && file.ds64_offset && size == k_placeholder_stream && ds64_data != 0 &&
      ds64_data != ~std::uint64_t{0} && (!room || ds64_data <= *room)) {
    file.data_size_kind = DataSize::exact;
  } else if (size == 0 || (sizes_in_ds64 && ds64_data == 0 && size == k_placeholder_stream)) {
    file.data_size_kind = DataSize::zero;
  } else if (size == k_placeholder_stream) {
    file.data_size_kind = DataSize::streaming;
  } else if (size == k_placeholder_sox) {
    file.data_size_kind = DataSize::sox_placeholder;
  } else if (room && declared > *room) {
    file.data_size_kind = DataSize::past_end;
  } else {
    // Without a file length there is no room to compare with, so an ordinary size is taken as
    // exact.
    file.data_size_kind = DataSize::exact;
  }
  if (file.data_size_kind == DataSize::exact) {
    file.data_length = declared;
  } else {
    file.data_length = room;
  }
  // The chunk list gets the length in use, not the field's: a size of 0 with 5000 bytes left is
  // listed as 5000.
  entry.size = file.data_length.value_or(declared);
  file.chunks.push_back(entry);
}

// A chunk before the samples, read into `file`: the sizes of ds64, the
// format, where fact and JUNK are, and the metadata.
std::expected<void, WavError> read_chunk(const ChunkEntry& entry, std::span<const std::byte> body,
                                         std::uint64_t& ds64_data, bool& have_fmt, WavFile& file) {
  const auto& id = entry.id;
  const std::uint64_t at = entry.offset;
  if (is(id, "ds64")) {
    // plan_mend writes the ds64 fields at fixed places in the header, which works because the
    // chunk is accepted only at offset 12.
    if (file.container == Container::riff || at != k_riff_preamble || entry.size < 28)
      return fail(WavProblem::bad_ds64, at);
    file.ds64_offset = at;
    file.riff_size = le(body, 0, 8);
    ds64_data = le(body, 8, 8);
  } else if (is(id, "fmt ")) {
    if (have_fmt) return fail(WavProblem::fmt_twice, at);
    if (auto read = read_fmt(body, at, file.format); !read) return std::unexpected(read.error());
    have_fmt = true;
  } else if (is(id, "fact")) {
    if (entry.size >= 4) file.fact_offset = at + 8;
  } else if (is(id, "JUNK") || is(id, "junk")) {
    // The first one is enough: plan_mend can use a JUNK chunk only at offset 12, where the first
    // chunk of the file lies.
    if (!file.junk) file.junk = entry;
  }
  read_metadata_chunk(id, body, file);
  return {};
}

}  // namespace

std::expected<void, WavError> read_wav(std::span<const std::byte> head,
                                       std::optional<std::uint64_t> file_length, WavFile& file) {
  file = WavFile{};
  if (head.size() < k_riff_preamble) {
    // A whole file shorter than the preamble cannot be a WAV file, while a short head of a longer
    // or unknown file only needs more bytes.
    if (file_length && *file_length < k_riff_preamble) return fail(WavProblem::not_riff, 0);
    return fail(WavProblem::incomplete, head.size());
  }
  const auto riff = four_cc(head, 0);
  if (is(riff, "RIFF")) {
    file.container = Container::riff;
  } else if (is(riff, "RF64")) {
    file.container = Container::rf64;
  } else if (is(riff, "BW64")) {
    file.container = Container::bw64;
  } else {
    return fail(WavProblem::not_riff, 0);
  }
  if (!is(four_cc(head, 8), "WAVE")) return fail(WavProblem::not_wave, 8);
  file.riff_size = u32(head, 4);
  const bool sizes_in_ds64 = file.container != Container::riff;
  std::uint64_t ds64_data = 0;
  bool have_fmt = false;

  std::uint64_t at = k_riff_preamble;
  for (;;) {
    if (at > k_max_wav_head) return fail(WavProblem::head_too_long, at);
    if (file_length && at + 8 > *file_length) return fail(WavProblem::no_data, at);
    if (head.size() < at + 8) return fail(WavProblem::incomplete, at);
    const auto id = four_cc(head, static_cast<std::size_t>(at));
    const std::uint32_t size = u32(head, static_cast<std::size_t>(at) + 4);
    ChunkEntry entry{.id = id, .offset = at, .size = size};

    if (is(id, "data")) {
      // fmt has to come before the samples. The walk ends at the data chunk, so chunks after it
      // are not listed here.
      if (!have_fmt) return fail(WavProblem::no_fmt, at);
      read_data_chunk(entry, ds64_data, file_length, file);
      return {};
    }

    // A chunk of 5 bytes with just 5 left in the file has a padded size of 6 but is still read;
    // the next turn then ends with no_data.
    const std::uint64_t padded = std::uint64_t{size} + (size & 1U);
    if (file_length && padded > *file_length - at - 8) {
      // The last chunk may lack only its pad byte.
      if (size > *file_length - at - 8) return fail(WavProblem::chunk_past_end, at + 4);
    }
    // Tested before the head's length, so that a chunk claiming gigabytes ends as head_too_long
    // rather than as a call for that many bytes.
    if (at + 8 + size > k_max_wav_head) return fail(WavProblem::head_too_long, at);
    if (head.size() < at + 8 + size) return fail(WavProblem::incomplete, at + 8 + size);
    const auto body = head.subspan(static_cast<std::size_t>(at) + 8, size);

    if (auto read = read_chunk(entry, body, ds64_data, have_fmt, file); !read) return read;
    // RF64 and BW64 must open with ds64, since a data size of 0xFFFFFFFF further on is looked up
    // there.
    if (sizes_in_ds64 && at == k_riff_preamble && !file.ds64_offset)
      return fail(WavProblem::bad_ds64, at);
    file.chunks.push_back(entry);
    at += 8 + padded;
  }
}

}  // namespace wavwrap
