// A WAV file to read: opened by name or "-", its header read (from a file
// by offset, from a stream exactly up to the samples, so that what follows
// is the samples alone) and described.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "file_copy.hpp"
#include "format/file_types.hpp"
#include "format/wav_reader.hpp"

namespace wavwrap {

class Line;

struct WavInput {
  FileDescriptor owned;  // where this opened the file
  NativeFile fd = k_no_file;
  FileInfo info;  // as opened: a stream has no length
  WavFile wav;
  std::vector<std::byte> head;  // the file's bytes up to the samples
  std::string_view name;        // for messages: the path, or "standard input"
  std::uint64_t base = 0;       // where the file starts: standard input's position

  // The file's length from its start, where known.
  [[nodiscard]] std::optional<std::uint64_t> length() const { return info.length; }
};

enum class WavInputProblem { cant_open, cant_read, not_wav };

struct WavInputError {
  WavInputProblem problem;
  SystemError error = 0;
  WavError wav{WavProblem::incomplete};
  std::optional<FileType> type;  // what a file that is not WAV is, where its start says
};

// Says why a file could not be read as WAV: "Can't open NAME: REASON",
// "Can't read NAME: ...", with `hint` after a header that is not WAV; a
// file of a kind the tool knows is named ("a FLAC file, not WAV") with what
// reads it instead.
void say_unreadable(const WavInputError& error, std::string_view name, std::string_view hint = {});
void write_unreadable(Line& line, const WavInputError& error, std::string_view name,
                      std::string_view hint = {});

[[nodiscard]] std::expected<WavInput, WavInputError> open_wav(const char* path);

// The same for a file opened elsewhere, which stays the opener's.
[[nodiscard]] std::expected<WavInput, WavInputError> read_wav_input(NativeFile fd,
                                                                    std::string_view name);

// The chunks after the samples, as far as they stand well-formed, for a
// file of known length: a LIST or id3 chunk that a recorder wrote last.
[[nodiscard]] std::vector<ChunkEntry> chunks_after_samples(const WavInput& input);

// Reads the tags, bext and auxi among `after` into the input's description,
// as far as they fit in what a header may hold.
void read_metadata_after_samples(WavInput& input, const std::vector<ChunkEntry>& after);

}  // namespace wavwrap
