// Reading a WAV file's header: the mirror of the header writer. Bytes in, a
// description of the file or the reason and the offset where it fails out;
// no I/O, so the caller decides how much of the file to read.
//
// The rules:
// - RIFF/WAVE, RF64 and BW64 (the sizes in ds64), fmt chunks of 16, 18 and
//   40 bytes: PCM, IEEE float, A-law, mu-law, and WAVE_FORMAT_EXTENSIBLE
//   with those sub-formats. Chunks in any order, each followed by its pad
//   byte where its size is odd; the chunks before data are walked, kept in
//   order, and those the tool knows are read (fact, LIST/INFO, bext, auxi,
//   ds64, JUNK); the rest are listed and skipped.
// - A data size of 0, 0xFFFFFFFF or 0x7FFFF000 (what streaming writers and
//   unfinished recorders leave), or one that runs past the end of the file,
//   means "to the end of the file", and the description says which it was.
// - Everything a size field claims is checked against what the bytes hold
//   and what the file holds before it is used: nothing is allocated for it,
//   and at most k_max_wav_head bytes of chunks before the samples are read.
// - Refused: a file that is not RIFF/WAVE, no fmt chunk before data, fmt
//   after data, an encoding the tool does not know, 0 channels or a block
//   align that is 0 or does not fit the sample width, a chunk before the
//   data that claims more than the file holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/metadata.hpp"
#include "format/sample_format.hpp"
#include "format/wav_header.hpp"

namespace wavwrap {

// How many bytes of chunks before the samples a header may have.
inline constexpr std::size_t k_max_wav_head = 1024 * 1024;

enum class Container { riff, rf64, bw64 };

struct ChunkEntry {
  std::array<char, 4> id{};
  std::uint64_t offset = 0;  // of its 8-byte header
  std::uint64_t size = 0;    // as the chunk says (for data, the size in use)
};

// What the data chunk's size field said.
enum class DataSize {
  exact,            // a size within the file
  zero,             // 0: a recorder that never came back to it
  streaming,        // 0xFFFFFFFF: a stream's header, or an unfinished one
  sox_placeholder,  // 0x7FFFF000: sox while recording
  past_end,         // more than the file holds
};

// The fmt chunk, as written and as understood.
struct WavFormat {
  std::uint16_t tag = 0;  // the format code as written (0xFFFE: extensible)
  Encoding encoding = Encoding::pcm;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;        // per sample, as stored
  std::uint16_t valid_bits = 0;  // of those, the ones that carry the signal
  std::optional<std::uint32_t> channel_mask;
  std::uint32_t chunk_size = 0;

  [[nodiscard]] std::uint16_t sample_bytes() const {
    return static_cast<std::uint16_t>(block_align / channels);
  }
  // The layout the header writer would take for these samples.
  [[nodiscard]] Layout layout() const;
  // The name of the format the samples are in, from the table of formats.
  [[nodiscard]] std::optional<SampleFormat> stored_format() const;
};

// A SYSTEMTIME, as the auxi chunk holds it.
struct SystemTime {
  std::uint16_t year = 0, month = 0, day_of_week = 0, day = 0, hour = 0, minute = 0, second = 0,
                milliseconds = 0;
};

struct AuxiChunk {
  SystemTime start;
  SystemTime stop;
  std::uint32_t centre_frequency = 0;
};

struct InfoTag {
  std::array<char, 4> id{};  // INAM, IART, ...
  std::string value;         // as the file has it, without the NUL
};

struct BextChunk {
  std::string description;
  std::string originator;
  std::string origination_date;  // yyyy-mm-dd
  std::string origination_time;  // hh:mm:ss
};

struct WavFile {
  Container container = Container::riff;
  WavFormat format;
  std::uint64_t riff_size = 0;  // as the header says (ds64's for RF64)
  // The data chunk: its header's offset and where the samples begin.
  std::uint64_t data_chunk = 0;
  std::uint64_t data_offset = 0;
  std::uint32_t data_size_field = 0;  // the 32-bit field as written
  DataSize data_size_kind = DataSize::exact;
  // The samples' length in use: the size where it is exact, else what runs
  // to the end of the file (unknown for a stream, which is read to its end).
  std::optional<std::uint64_t> data_length;
  std::optional<std::uint64_t> declared_data_length;  // data or ds64 size, as written
  std::optional<std::uint64_t> fact_offset;           // of the fact chunk's count
  std::optional<std::uint64_t> ds64_offset;           // of the ds64 chunk's header
  // A JUNK chunk before the data, which can become ds64: offset and size.
  std::optional<ChunkEntry> junk;
  std::vector<ChunkEntry> chunks;  // before the samples, in order, data last
  std::vector<InfoTag> tags;       // LIST/INFO
  std::optional<BextChunk> bext;
  std::optional<AuxiChunk> auxi;
  // The metadata of the SigMF recording the file was wrapped from (its
  // sgmf chunk), as it stood.
  std::string sigmf;

  [[nodiscard]] std::uint64_t frames() const {
    return data_length.value_or(0) / format.block_align;
  }
  // I/Q: an auxi chunk, as SDR programs write with their recordings, over
  // channels that pair as I and Q.
  [[nodiscard]] bool holds_iq() const {
    return auxi.has_value() && format.channels != 0 && format.channels % 2 == 0;
  }
};

enum class WavProblem {
  incomplete,        // the bytes end before the data chunk: give more
  not_riff,          // no RIFF, RF64 or BW64 at the start
  not_wave,          // a RIFF file of another form
  chunk_past_end,    // a chunk before data claims more than the file holds
  head_too_long,     // more than k_max_wav_head bytes of chunks before data
  no_fmt,            // the data chunk comes before any fmt chunk
  fmt_too_short,     // fewer than 16 bytes
  fmt_twice,         // a second fmt chunk
  unknown_encoding,  // a format code the tool does not read (ADPCM, MP3, ...)
  no_channels,       // 0 channels
  bad_block_align,   // 0, or not channels times whole bytes per sample
  bad_bits,          // bits per sample 0, or more than the block holds
  bad_ds64,          // RF64 without a ds64 chunk first, or one too short
  no_data,           // the file ends without a data chunk
};

struct WavError {
  WavProblem problem;
  std::uint64_t offset = 0;  // where in the file the reason was found
};

// Reads the header at the start of `head`, which holds the file's first
// bytes (all of them up to the data chunk's header, for a result), into
// `file`. A file's whole length, where known, bounds every size; a stream
// has none. (The description is an out-parameter: clang 14's std::expected,
// which the fuzz build uses, cannot hold a value with a destructor.)
[[nodiscard]] std::expected<void, WavError> read_wav(std::span<const std::byte> head,
                                                     std::optional<std::uint64_t> file_length,
                                                     WavFile& file);

// Reads the body of a LIST/INFO, bext or auxi chunk into `file`, where `id`
// is one of those, and leaves any other alone: for the chunks that follow
// the samples.
void read_metadata_chunk(const std::array<char, 4>& id, std::span<const std::byte> body,
                         WavFile& file);

// The header of a chunk at `offset` in a file of `file_length` bytes, given
// its 8 bytes: a chunk that could stand there (four printable characters and
// a size within the file), or none. Used to tell a chunk after the samples
// from more samples.
[[nodiscard]] std::optional<ChunkEntry> chunk_at(std::span<const std::byte, 8> bytes,
                                                 std::uint64_t offset, std::uint64_t file_length);

}  // namespace wavwrap
