// The layout of raw samples nobody described, guessed from their bytes.
// Values in, values out: the caller reads the file, a bounded sample of it.
//
// The method: each candidate layout (format and channel count) reads the
// bytes as samples, and is scored by how well each channel is predicted
// from its own last samples: the bits per sample that the prediction saves,
// as a share of the bits stored. The right width, byte order, signedness
// and interleave make natural signals smooth and cheap to code; a wrong one
// makes them look like noise, which saves nothing. Amplitude counts too: a
// quiet signal read at its true width saves its unused top bits. Pairs of
// channels of equal power that do not correlate, and are not low-pass, are
// I/Q.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/sample_format.hpp"

namespace wavwrap {

// A stretch of the file: where it starts, and its bytes.
struct FilePiece {
  std::uint64_t offset = 0;
  std::span<const std::byte> bytes;
};

struct GuessedLayout {
  SampleFormat format;     // an I/Q format where the pairs are I/Q
  std::uint16_t channels;  // as -c takes it: I/Q pairs for an I/Q format
  double score = 0;        // the share of the stored bits the prediction saves, 0 to 1
  // Block by block, the mean of what it saves more than the best (the best:
  // more than its closest rival that writes a different file).
  double margin = 0;
};

struct Guess {
  std::vector<GuessedLayout> candidates;  // best first; empty where nothing fits
  bool sure = false;                      // the best is the layout, as far as the bytes tell
  bool format_sure = false;               // its format is, whatever the channels
  // The paired test of the best against its closest rival: the mean margin
  // per block over its standard error (a t), sure from 5; 0 where too few
  // blocks were read, the rival won in more than one in ten, the margin is
  // too small to matter, or a rule found the readings alike.
  double confidence = 0;
  std::string reason;                     // why, or why it cannot tell
  std::string note;                       // what else the bytes show (12 bits in 16, ...)
};

struct GuessLimits {
  std::optional<std::uint16_t> channels;     // fixed by the caller (-c), pairs for I/Q
  std::optional<std::uint64_t> file_length;  // layouts must fit it in whole frames
  std::optional<SampleFormat> format;        // fixed (by the file's name): the channels guessed
  // Advice, not a file written: the layouts that read far worse than the
  // best on a sample of the blocks count as beaten without being read on
  // every block.
  bool advisory = false;
};

// The pieces: the file's start and blocks spread over the rest.
[[nodiscard]] Guess guess_layout(std::span<const FilePiece> pieces, const GuessLimits& limits);

// Where to read a file of `length` bytes from, for guess_layout: its start and
// blocks spread evenly over the rest, at most `budget` bytes in all.
struct PiecePlace {
  std::uint64_t offset;
  std::size_t length;
};
[[nodiscard]] std::vector<PiecePlace> places_to_read(std::uint64_t length, std::size_t budget);

// A layout as -f and -c take it: "s16le, 2 channels", "cu8, 1 pair".
[[nodiscard]] std::string describe_layout(const GuessedLayout& layout);

// The same as the options that choose it: "-f s16le -c 2", "-f cu8".
[[nodiscard]] std::string layout_options(const GuessedLayout& layout);

}  // namespace wavwrap
