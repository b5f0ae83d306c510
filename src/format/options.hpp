// The command line: options and the arguments they apply to, in any order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "format/metadata.hpp"
#include "format/sample_format.hpp"

namespace wavwrap {

// What the run does: wrap raw samples (convert, with --in-place too), or
// one of the modes that read WAV files.
enum class Action { convert, help, version, unwrap, repair, info, guess };

// Where a run that leaves the samples out of what it writes (the page,
// which copies them from the file it holds) says they go: the header and
// anything after are written, the samples' place recorded. Their
// conversion, where `convert` is true (a wrap's only), is the page's, block
// by block, through the same kernels (`format` names them).
struct SamplesPlace {
  std::uint64_t data_offset = 0;    // in the output
  std::uint64_t source_offset = 0;  // in the input
  std::uint64_t data_length = 0;
  std::array<char, 16> format{};  // a format's name, NUL-ended
  bool convert = false;
  bool recorded = false;  // a run wrote the samples' place

  [[nodiscard]] static SamplesPlace of(std::uint64_t at, std::uint64_t from, std::uint64_t length,
                                       std::string_view format, bool convert) {
    SamplesPlace place{.data_offset = at, .source_offset = from, .data_length = length,
                       .convert = convert, .recorded = true};
    format = format.substr(0, std::min(format.size(), place.format.size() - 1));
    std::copy(format.begin(), format.end(), place.format.begin());
    return place;
  }
};

struct Options {
  Action action = Action::convert;
  SampleFormat format = *find_sample_format(k_default_format_name);
  std::uint16_t channels = 1;   // WAV channels: -c, doubled for an I/Q format's pairs
  bool format_given = false;    // -f, which a capture's own layout must agree with
  bool format_auto = false;     // -f auto: the layout guessed from the input
  bool channels_given = false;  // -c, or a --channel-layout with speakers
  // --channel-layout: the speakers' mask, 0 for none; unset, the usual ones.
  std::optional<std::uint32_t> speaker_mask;
  bool sync = false;                        // --fsync
  bool force = false;                       // --force: a WAV input wrapped all the same
  bool align = false;                       // --align: the samples start at a block boundary
  bool in_place = false;                    // --in-place: FILE RATE, the header inserted into FILE
  bool progress = false;                    // --progress: reports on standard error
  bool json = false;                        // --json: --info for scripts
  std::optional<std::uint32_t> rate;        // -r, in place of RATE
  const char* target_directory = nullptr;   // -t DIR: many inputs, an output each in DIR
  const char* output = nullptr;             // -o OUTPUT: --repair's mended copy
  bool sigmf = false;                       // --sigmf: --unwrap -t writes SigMF pairs
  Metadata metadata;                        // --meta, --bwf, --start
  const char* archive_recording = nullptr;  // -t: which recording of a SigMF archive
  std::span<char*> positionals;             // everything after the options
  // Not an option of the command line: where a front end asks for the
  // samples to be left out, their place goes here.
  SamplesPlace* samples_out = nullptr;
};

enum class OptionProblem {
  unknown_option,
  missing_value,
  unexpected_value,  // "--help=yes"
  unknown_format,
  invalid_channels,
  unknown_channel_layout,
  channel_layout_mismatch,  // its speakers are not -c's count: `speakers`, `channels`
  unknown_meta_key,         // --meta without KEY=, or with a key INFO has no ID for
  invalid_start,            // --start that is not a date and time
  invalid_rate,             // a negative number where an argument stands: not an option
  invalid_frequency,        // --frequency that is not a whole number of hertz
  iq_channel_layout,        // speakers given for I/Q pairs, which have none
  two_modes,                // --unwrap, --repair, --info: at most one
  not_for_mode,             // an option that does nothing in the run's mode: `mode`
  only_for_mode,            // an option of one mode only, given without it: `mode`
};

struct OptionError {
  OptionProblem problem;
  std::string_view argument;  // the option, or the value that was refused
  std::string_view mode;      // the mode, as the command line chose it: "--info", "-t"
  // OUTPUT, where the arguments still tell it, so that the caller can keep
  // its message out of audio bound for standard output; null otherwise.
  const char* output_path = nullptr;
  std::uint16_t speakers = 0;
  std::uint16_t channels = 0;
};

inline constexpr std::uint16_t k_max_channels = 0xFFFF;
// I/Q pairs take two WAV channels each.
inline constexpr std::uint16_t k_max_iq_pairs = k_max_channels / 2;

// Parses `args` (the program name first) as getopt_long does by default:
// options may stand anywhere among the arguments, "--" ends them, and "-"
// alone is an argument. Not reentrant: getopt keeps its state in globals.
[[nodiscard]] std::expected<Options, OptionError> parse_options(std::span<char*> args);

// The text after "Usage: ..." that --help prints: the options and the formats.
[[nodiscard]] std::string_view options_help();

}  // namespace wavwrap
