// What a WAV file can say about its audio beyond the layout: LIST/INFO tags
// that players show, a Broadcast Wave bext chunk with the time the
// recording began, and the auxi chunk in which radio programs find an I/Q
// recording's centre frequency and times. Written only when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/wav_header.hpp"

namespace wavwrap {

// A moment in UTC: seconds since 1970-01-01T00:00:00Z and the part of a second.
struct Moment {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// YYYY-MM-DDTHH:MM:SS, with an optional fraction of a second, then Z, an
// offset such as +02:00, or nothing (UTC). A space may stand for the T.
[[nodiscard]] std::optional<Moment> parse_moment(std::string_view text);

// As RFC 3339 writes it in UTC: 2024-05-01T12:34:56.250Z, the fraction in
// milli-, micro- or nanoseconds, and only where there is one.
[[nodiscard]] std::string moment_text(Moment moment);

// The moment `frames` frames at `rate` before `end`, and after `start`.
[[nodiscard]] Moment moment_before(Moment end, std::uint64_t frames, std::uint32_t rate);
[[nodiscard]] Moment moment_after(Moment start, std::uint64_t frames, std::uint32_t rate);

// The INFO chunk ID for a key a user writes ("title" is INAM), or nothing.
[[nodiscard]] std::optional<std::string_view> info_id(std::string_view key);

// The --meta key of a tag's ID (title for INAM), where it has one.
[[nodiscard]] std::optional<std::string_view> info_key(std::string_view id);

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
  // The centre frequency in hertz, for an auxi chunk: --frequency, or an I/Q
  // recording's. One the chunk's 32 bits cannot hold is written as 0.
  std::optional<double> frequency;
  // A SigMF recording's metadata as it stood (.sigmf-meta's text), carried
  // whole in a chunk of the tool's own, so that --unwrap gives back what a
  // WAV file has no place for (annotations, captures, every other field).
  std::string sigmf;

  // Sets a tag, replacing one of the same ID.
  void set(std::string_view id, std::string value);
  [[nodiscard]] const std::string* find(std::string_view id) const;
  [[nodiscard]] bool empty() const {
    return tags.empty() && !bext && !frequency && sigmf.empty();
  }
  // The bytes the chunks take in the header.
  [[nodiscard]] std::size_t size() const;
};

// The auxi chunk's body: two SYSTEMTIMEs, five 32-bit fields, four unused
// ones and the name of a next file.
inline constexpr std::size_t k_auxi_length = 164;

// A number in decimal, never with an exponent: "1000000000", "2.5".
[[nodiscard]] std::string decimal_text(double value);

// Whether a centre frequency fits the auxi chunk's 32 bits of hertz.
[[nodiscard]] bool auxi_holds(double frequency);

// Which of the metadata chunks: every one, or those a strict I/Q reader
// wants before the samples (auxi), or the rest (bext, LIST/INFO), which
// RIFF lets follow the samples.
enum class ChunkSet { all, before_samples, after_samples };

// The chunk that carries a SigMF recording's metadata: readers pass over
// it, as RIFF has them pass over every chunk they do not know.
inline constexpr std::string_view k_sigmf_chunk = "sgmf";

// The metadata chunks, in this order: auxi, bext, LIST/INFO, sgmf. `origination`
// is when the recording began; `frames` its length, for auxi's stop time
// (the start where it is not known yet).
[[nodiscard]] std::vector<std::byte> metadata_chunks(const Metadata& metadata, const Layout& layout,
                                                     Moment origination,
                                                     std::optional<std::uint64_t> frames,
                                                     ChunkSet which = ChunkSet::all);

}  // namespace wavwrap
