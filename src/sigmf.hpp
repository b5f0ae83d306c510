// SigMF recordings: NAME.sigmf-meta, a JSON file that says what the raw
// samples in NAME.sigmf-data are, and what is known about the capture.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "metadata.hpp"
#include "sample_format.hpp"

namespace wavwrap {

enum class SigmfFile { none, meta, data, archive };

// Which file of a SigMF recording `path` names, by its suffix.
[[nodiscard]] SigmfFile sigmf_file(std::string_view path);

// `path` with its SigMF suffix replaced by `suffix` (".sigmf-data").
[[nodiscard]] std::string sigmf_sibling(std::string_view path, std::string_view suffix);

// What a recording's metadata says, as wavwrap can use it.
struct SigmfRecording {
  std::string datatype;  // as the file gives it: "ci16_le"
  SampleFormat format;
  std::uint16_t channels = 1;         // WAV channels: two for each complex one
  std::optional<std::uint32_t> rate;  // core:sample_rate
  Metadata metadata;                  // the tags it carries, and its start
};

// Why the metadata cannot be used: where (a line and column, for JSON that
// does not parse; otherwise the object and the field) and why.
struct SigmfError {
  std::size_t line = 0;  // 0 where the place is a field
  std::size_t column = 0;
  std::string field;  // "global core:datatype", "captures[0] core:header_bytes"
  std::string reason;
};

// Reads the text of a .sigmf-meta file.
[[nodiscard]] std::expected<SigmfRecording, SigmfError> read_sigmf(std::string_view json);

}  // namespace wavwrap
