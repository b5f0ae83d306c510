// What a file's name says of its samples: the suffixes and patterns that
// radio and audio programs give the files they write, each rule with the
// program it comes from. Values in, values out: the last part of the path
// is read; the folders say nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/metadata.hpp"
#include "format/sample_format.hpp"

namespace wavwrap {

struct NamedLayout {
  std::optional<SampleFormat> format;      // from the suffix, or a program's pattern
  std::optional<std::uint32_t> rate;       // frames per second
  std::optional<std::uint64_t> frequency;  // the centre frequency in hertz
  std::optional<Moment> start;             // when the recording began
  std::string_view rule;                   // which program's names: "rtl_433", "gqrx", ...
};

[[nodiscard]] NamedLayout layout_from_name(std::string_view path);

// The stem the outputs of a file named `name` (no folder) take: a SigMF
// recording's name without its SigMF suffix ("pass" for pass.sigmf-meta),
// else the name without its last extension (a leading dot is no extension).
[[nodiscard]] std::string output_stem(std::string_view name);

}  // namespace wavwrap
