// Files that are not raw samples, told by their first bytes: audio
// containers, compressed archives, text. Values in, values out.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace wavwrap {

struct SampleContainer;

struct FileType {
  std::string_view name;       // as --guess reports it: "wav", "flac", "gzip", ...
  std::string_view described;  // in a sentence: "a FLAC file"
  std::string_view advice;     // what turns it into samples
  bool wav_family = false;     // RIFF, RF64, BW64 or Wave64: a kind the tool reads itself
  // Audio a decoder reads (FLAC, Ogg, MP3, AIFF, .au, ...): its bytes are
  // no samples a layout could name, so a plain wrap refuses them.
  bool decoded = false;
  // Samples behind a header that says their layout: the container's row.
  const SampleContainer* container = nullptr;
};

// How many of a file's first bytes file_type_of() looks at.
inline constexpr std::size_t k_file_type_probe = 4096;

// What the file that starts with `start` is, where its first bytes say so;
// nothing where they could be raw samples. Only the first k_file_type_probe
// bytes count; fewer are the whole file.
[[nodiscard]] std::optional<FileType> file_type_of(std::span<const std::byte> start);

// Whether the bytes start with a header that says the samples' layout
// behind it: a NumPy array, an SDRangel recording, a SigMF archive.
[[nodiscard]] bool says_its_layout(std::span<const std::byte> start);

}  // namespace wavwrap
