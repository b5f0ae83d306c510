// SigMF archives (.sigmf): a tar file holding recordings, each a
// NAME.sigmf-meta and a NAME.sigmf-data, the data stored as it is from a
// 512-byte boundary. The tar's members read through a function that reads
// bytes at an offset, so that a file of any size is walked header by
// header; and an archive's own bytes written around one recording's samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/containers.hpp"

namespace wavwrap {

// A regular file in a tar: its path, and where its bytes lie.
struct TarMember {
  std::string name;
  std::uint64_t offset = 0;  // its first byte in the archive
  std::uint64_t length = 0;
  bool sparse = false;  // stored as GNU tar's sparse pieces, not as it is
};

// Reads bytes at an offset into the span; how many it got, or nothing where
// the read failed.
using ReadAt = std::function<std::optional<std::size_t>(std::uint64_t, std::span<std::byte>)>;

// At most this many members are walked: an archive of recordings has a few.
inline constexpr std::size_t k_most_tar_members = 100000;

// The regular files of a tar of `length` bytes (ustar, GNU and POSIX pax
// headers), into `members`. Refused: a header whose checksum is wrong, a
// member that runs past the end, a size no header can mean, a read that fails.
[[nodiscard]] std::expected<void, ContainerRefusal> list_tar(std::uint64_t length,
                                                             const ReadAt& read,
                                                             std::vector<TarMember>& members);

// One recording in an archive: its name (the members' path less the
// suffix) and its two members; `data` is empty where the archive has none.
struct ArchivedRecording {
  std::string name;
  TarMember meta;
  std::optional<TarMember> data;
};

// The recordings an archive's members make, in the order their metadata
// comes.
[[nodiscard]] std::vector<ArchivedRecording> archived_recordings(
    const std::vector<TarMember>& members);

// The last part of a recording's path: the name its own files would take.
[[nodiscard]] std::string_view recording_file_name(std::string_view name);

// Where the data of an archive written by sigmf_archive_head starts: a
// multiple of this, so that the samples may share a file system's blocks.
inline constexpr std::uint64_t k_archive_data_alignment = 4096;

// The bytes in front of a recording's samples in an archive of one: a
// folder NAME/, NAME/NAME.sigmf-meta holding `meta`, then the header of
// NAME/NAME.sigmf-data, of `data_length` bytes. Each member dated
// `modified` (seconds since 1970).
[[nodiscard]] std::vector<std::byte> sigmf_archive_head(std::string_view name,
                                                        std::string_view meta,
                                                        std::uint64_t data_length,
                                                        std::int64_t modified);

// The bytes after the samples: the last block filled out, and the two empty
// blocks that end a tar.
[[nodiscard]] std::vector<std::byte> sigmf_archive_tail(std::uint64_t data_length);

}  // namespace wavwrap
