// SigMF recordings: NAME.sigmf-meta, a JSON file that says what the raw
// samples in NAME.sigmf-data are, and what is known about the capture.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/metadata.hpp"
#include "format/sample_format.hpp"

namespace wavwrap {

enum class SigmfFile { none, meta, data, archive };

// Which file of a SigMF recording `path` names, by its suffix.
[[nodiscard]] SigmfFile sigmf_file(std::string_view path);

// `path` with its SigMF suffix replaced by `suffix` (".sigmf-data").
[[nodiscard]] std::string sigmf_sibling(std::string_view path, std::string_view suffix);

// Why the metadata cannot be used, or a part of it: where (a line and column, for JSON that
// does not parse; otherwise the object and the field) and why. Its texts are
// held without the heap, so that it stays a plain value.
class SigmfError {
 public:
  SigmfError(std::string_view field, std::string_view reason) {
    field_.set(field);
    reason_.set(reason);
  }
  SigmfError(std::size_t line, std::size_t column, std::string_view reason)
      : line_(line), column_(column) {
    reason_.set(reason);
  }

  [[nodiscard]] std::size_t line() const { return line_; }  // 0 where the place is a field
  [[nodiscard]] std::size_t column() const { return column_; }
  // "global core:datatype", "captures[0] core:header_bytes"
  [[nodiscard]] std::string_view field() const { return field_.view(); }
  [[nodiscard]] std::string_view reason() const { return reason_.view(); }

 private:
  struct Text {
    std::array<char, 240> chars{};
    std::size_t size = 0;
    void set(std::string_view text) {
      size = std::min(text.size(), chars.size());
      std::copy_n(text.data(), size, chars.data());
    }
    [[nodiscard]] std::string_view view() const { return {chars.data(), size}; }
  };
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  Text field_;
  Text reason_;
};

// The comment line that carries a recording's centre frequency, before its
// number and " Hz"; read back where auxi has none.
inline constexpr std::string_view k_centre_frequency_line = "Centre frequency: ";

// What a recording's metadata says, as wavwrap can use it.
struct SigmfRecording {
  std::string datatype;  // as the file gives it: "ci16_le"
  SampleFormat format;
  bool complex = false;               // I/Q pairs
  std::uint16_t channels = 1;         // WAV channels: two for each complex one
  std::optional<std::uint32_t> rate;  // core:sample_rate
  Metadata metadata;                  // the tags it carries, its start and frequency
  // Fields left out because they were malformed where only metadata
  // depended on them, and required extensions that are not read.
  std::vector<SigmfError> warnings;
};

// Reads the text of a .sigmf-meta file into `recording`. A field that only
// a tag depends on is left out where it is malformed, with a warning; one
// the samples depend on refuses the recording.
[[nodiscard]] std::expected<void, SigmfError> read_sigmf(std::string_view json,
                                                         SigmfRecording& recording);

// What a picture of a recording's samples marks on them: where its centre
// frequency changes (each capture) and the spans its annotations name.
struct SigmfCapture {
  std::uint64_t sample_start = 0;
  std::optional<double> frequency;  // core:frequency
};
struct SigmfAnnotation {
  std::uint64_t sample_start = 0;
  std::optional<std::uint64_t> sample_count;
  std::optional<double> lower_edge, upper_edge;  // core:freq_lower_edge, core:freq_upper_edge
  std::string label;                             // core:label, or empty
  std::string fields;                            // the whole annotation, as JSON
};
struct SigmfMarks {
  std::vector<SigmfCapture> captures;
  std::vector<SigmfAnnotation> annotations;
};

// At most this many of each are read: a picture shows no more.
inline constexpr std::size_t k_most_marks = 10000;

// The captures and annotations of a .sigmf-meta text that read_sigmf takes.
// A mark without a whole sample_start is left out, as is a field of the
// wrong type (a label that is no text, an edge that is no number).
[[nodiscard]] SigmfMarks read_sigmf_marks(std::string_view json);

// What the metadata of a recording unwrapped from a WAV file says.
struct SigmfDescription {
  std::string datatype;  // "ci16_le"
  std::uint32_t rate = 0;
  std::uint32_t channels = 1;  // SigMF channels: I/Q pairs where complex
  // Tags, left out where empty.
  std::string description, author, hw;
  std::optional<Moment> datetime;
  std::optional<double> frequency;
  // The metadata of the recording the WAV file was wrapped from, where it
  // carries it: given back whole, with the layout the samples now have.
  std::string carried;
};

// The SigMF data type of samples stored as `format` ("i16_le" after "c" or
// "r"), or none where SigMF has no type for them (24-bit, G.711).
[[nodiscard]] std::optional<std::string> sigmf_datatype(const SampleFormat& format, bool complex);

// `text` on one line, where it is one JSON object (and nothing but white
// space after it); none where it is not.
[[nodiscard]] std::optional<std::string> compact_json_object(std::string_view text);

// The .sigmf-meta text: global, one capture from the first sample, no
// annotations; or the carried metadata, every field as it stood but the
// layout's (core:datatype, core:sample_rate, core:num_channels) and
// core:recorder, and core:sha512 where the samples were converted.
[[nodiscard]] std::string sigmf_metadata_text(const SigmfDescription& description);

}  // namespace wavwrap
