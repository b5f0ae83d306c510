// The one verdict on a WAV file's sizes: what its header would say if it
// were right, worked out from the header, the file's length and whether
// chunks follow the samples. --info reports it and --repair carries it out,
// so that a file is called broken exactly when --repair would change it.
//
// The rules:
// - A data size that stops at a well-formed chunk is right; one that runs to
//   the end of the file (or within a pad byte of it) is right.
// - Any other (0, a placeholder, past the end, short of the end with no
//   chunk after it) becomes the whole frames to the end of the file; bytes
//   left that are less than a frame (a recording cut mid-sample) stay after
//   the samples, and are named, not mended.
// - The RIFF size covers what the samples' size covers, or the whole file
//   where chunks follow. A size past 4 GiB goes into ds64, which a JUNK
//   chunk at the start becomes where there is none; with neither, the mend
//   does not fit in the header as it stands.
// No I/O: bytes and numbers in, the mended header out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/wav_reader.hpp"

namespace wavwrap {

struct WavMend {
  std::uint64_t samples = 0;  // the data chunk's length, mended
  std::uint64_t partial = 0;  // bytes after the samples that are less than a frame
  bool chunks_follow = false;
  bool needs_rf64 = false;
  bool fits = true;             // the header has room for what it must say
  std::uint64_t riff = 0;       // the RIFF size, as 64 bits
  std::vector<std::byte> head;  // the mended header, as long as the old

  // Whether carrying the mend out changes the file whose header is `old`.
  [[nodiscard]] bool changes(std::span<const std::byte> old) const;
};

// The mend of a file of `length` bytes whose header (up to the samples) is
// `head` and reads as `wav`.
[[nodiscard]] WavMend plan_mend(std::span<const std::byte> head, const WavFile& wav,
                                std::uint64_t length, bool chunks_follow);

// What is wrong with the sizes, as the mend finds it.
struct WavVerdict {
  WavMend mend;
  bool mends = false;           // --repair would change the file
  bool data_size = false;       // the data size (or ds64's) is rewritten
  bool samples_run_on = false;  // of those: a size short of the end, no chunk after it
  bool riff_size = false;       // the RIFF size alone is rewritten
  std::uint64_t cut_frame = 0;  // bytes of the samples in use that are less than a frame
};

[[nodiscard]] WavVerdict judge_sizes(std::span<const std::byte> head, const WavFile& wav,
                                     std::uint64_t length, bool chunks_follow);

// The first block of a header that outgrew RIFF and had no room for ds64,
// inserted in front of the old one: RF64 and ds64, then a JUNK chunk that
// runs over the old RIFF preamble, so that the old chunks follow as they
// are. Only the data size further on changes besides.
[[nodiscard]] std::vector<std::byte> rf64_front(const WavMend& mend, const WavFile& wav,
                                                std::size_t block);

}  // namespace wavwrap
