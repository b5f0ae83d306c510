// Thin containers: raw samples behind a short header that says their layout.
// NumPy's .npy (numpy.lib.format, versions 1 to 3) and SDRangel's .sdriq
// (sdrbase/dsp/filerecord.h: a packed 32-byte header with a CRC-32). Their
// headers read into a layout and where the samples lie, and written for a
// layout. Values in, values out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/metadata.hpp"
#include "format/sample_format.hpp"

namespace wavwrap {

// The most of a file's start a header may take: a larger one is refused.
inline constexpr std::size_t k_container_probe = 64 * 1024;

// What a container's header says: the samples' layout as -f and -c give it
// (an I/Q format's channels are pairs), where they lie, and what the
// capture was where the header says.
struct Contained {
  SampleFormat format;
  std::uint16_t channels = 1;
  std::uint64_t offset = 0;  // the samples' first byte in the file
  std::uint64_t length = 0;  // their bytes
  std::optional<std::uint32_t> rate;
  std::optional<double> frequency;
  std::optional<Moment> start;
  // Bytes the header does not count, after the samples: left out of them.
  std::uint64_t after = 0;
};

// Why a header cannot be used: a sentence that says why and what to do,
// held without the heap, so that it stays a plain value.
class ContainerRefusal {
 public:
  explicit ContainerRefusal(std::string_view text) {
    size_ = std::min(text.size(), chars_.size());
    std::copy_n(text.data(), size_, chars_.data());
  }
  [[nodiscard]] std::string_view text() const { return {chars_.data(), size_}; }

 private:
  std::array<char, 240> chars_{};
  std::size_t size_ = 0;
};

// What a WAV file's samples are, for a container's header in front of
// them (--unwrap into one).
struct ContainerSamples {
  std::optional<SampleFormat> stored;  // as they are to be stored; none: no format of the table
  bool converted = false;              // -f gives another form than the WAV file's
  std::uint16_t channels = 1;          // WAV channels: I and Q are two
  bool iq = false;
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  std::optional<double> frequency;
  std::optional<Moment> start;
};

// One container that holds samples behind a header saying their layout:
// every mode that meets a container reads its row, and only its row.
struct SampleContainer {
  std::string_view name;       // as --guess names it: "npy"
  std::string_view suffix;     // what its files are named, lower case: ".npy"
  std::string_view described;  // in a sentence: "a NumPy array (.npy)"
  std::string_view called;     // "Can't read X as ...": "a NumPy array"
  std::string_view advice;     // how wavwrap reads it, with the command
  bool own_rate = false;       // its header gives the rate: RATE may be left out
  std::size_t probe = 0;       // the most of the file's start its header may take
  // Whether the file's first bytes are this container's.
  bool (*told)(std::span<const std::byte> start) = nullptr;
  // Its header read: the samples' layout and place. `start` is the file's
  // first `probe` bytes (or the whole file), `length` the file's.
  std::expected<Contained, ContainerRefusal> (*read)(std::span<const std::byte> start,
                                                     std::uint64_t length) = nullptr;
  // Its header for samples, or why it cannot hold them.
  std::expected<std::vector<std::byte>, ContainerRefusal> (*write)(const ContainerSamples&) =
      nullptr;
};

// Every container, one row each.
[[nodiscard]] std::span<const SampleContainer> sample_containers();

// The container `path` names by its suffix, or by its first bytes; none
// where it is none.
[[nodiscard]] const SampleContainer* container_by_name(std::string_view path);
[[nodiscard]] const SampleContainer* container_told(std::span<const std::byte> start);

// The NumPy type of one column of samples stored as `format` (pairs where
// `iq`), into `descr` as an .npy header writes it in Python's literal
// syntax: '<i2', '<c8' for float pairs, [('re', '<i2'), ('im', '<i2')] for
// integer ones. Refused where NumPy has no such samples. (The text is an
// argument: clang 14 cannot destroy an expected of a string.)
[[nodiscard]] std::expected<void, ContainerRefusal> numpy_descr(const SampleFormat& format, bool iq,
                                                                std::string& descr);

// CRC-32 as zlib and Boost's crc_32_type compute it (IEEE 802.3, reflected).
[[nodiscard]] std::uint32_t crc32(std::span<const std::byte> bytes);

}  // namespace wavwrap
