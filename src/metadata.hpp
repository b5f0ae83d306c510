// What a WAV file can say about its audio beyond the layout: LIST/INFO tags
// that players show, and a Broadcast Wave bext chunk with the time the
// recording began. Written only when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wav_header.hpp"

namespace wavwrap {

// A moment in UTC: seconds since 1970-01-01T00:00:00Z and the part of a second.
struct Moment {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// YYYY-MM-DDTHH:MM:SS, with an optional fraction of a second, then Z, an
// offset such as +02:00, or nothing (UTC). A space may stand for the T.
[[nodiscard]] std::optional<Moment> parse_moment(std::string_view text);

// The moment `frames` frames at `rate` before `end`.
[[nodiscard]] Moment moment_before(Moment end, std::uint64_t frames, std::uint32_t rate);

// The INFO chunk ID for a key a user writes ("title" is INAM), or nothing.
[[nodiscard]] std::optional<std::string_view> info_id(std::string_view key);

// The keys --meta takes, for messages: "title, artist, ...".
[[nodiscard]] std::string_view info_keys();

struct Tag {
  std::string_view id;  // INAM, IART, ...
  std::string value;    // UTF-8, without NUL
};

// The metadata chunks' bodies together stay within this, so that a header
// stays a header: metadata beyond it belongs in a file of its own.
inline constexpr std::size_t k_max_metadata = 64 * 1024;

struct Metadata {
  std::vector<Tag> tags;  // one per ID, in the order first given
  bool bext = false;      // --bwf
  // When the recording began: --start, or what the capture's metadata says.
  std::optional<Moment> start;

  // Sets a tag, replacing one of the same ID.
  void set(std::string_view id, std::string value);
  [[nodiscard]] const std::string* find(std::string_view id) const;
  [[nodiscard]] bool empty() const { return tags.empty() && !bext; }
  // The bytes the chunks take in the header.
  [[nodiscard]] std::size_t size() const;
};

// The chunks that go between fmt (and fact) and data: bext, then LIST/INFO.
// `origination` is when the recording began, for bext.
[[nodiscard]] std::vector<std::byte> metadata_chunks(const Metadata& metadata, const Layout& layout,
                                                     Moment origination);

}  // namespace wavwrap
