#include "format/options.hpp"

#include <getopt.h>

#include <array>

#include "format/rate.hpp"
#include "format/wav_header.hpp"

namespace wavwrap {
namespace {

// Long options without a short one.
constexpr int k_version = 256;
constexpr int k_fsync = 257;
constexpr int k_channel_layout = 258;
constexpr int k_bwf = 259;
constexpr int k_start = 260;
constexpr int k_unwrap = 261;
constexpr int k_repair = 262;
constexpr int k_info = 263;
constexpr int k_json = 264;
constexpr int k_frequency = 265;
constexpr int k_sigmf = 266;
constexpr int k_force = 267;
constexpr int k_guess = 268;

constexpr std::array<option, 24> k_long_options = {{
    {"align", no_argument, nullptr, 'a'},
    {"channels", required_argument, nullptr, 'c'},
    {"channel-layout", required_argument, nullptr, k_channel_layout},
    {"format", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"in-place", no_argument, nullptr, 'i'},
    {"meta", required_argument, nullptr, 'm'},
    {"output", required_argument, nullptr, 'o'},
    {"bwf", no_argument, nullptr, k_bwf},
    {"start", required_argument, nullptr, k_start},
    {"progress", no_argument, nullptr, 'p'},
    {"rate", required_argument, nullptr, 'r'},
    {"target-directory", required_argument, nullptr, 't'},
    {"sigmf", no_argument, nullptr, k_sigmf},
    {"version", no_argument, nullptr, k_version},
    {"fsync", no_argument, nullptr, k_fsync},
    {"unwrap", no_argument, nullptr, k_unwrap},
    {"repair", no_argument, nullptr, k_repair},
    {"info", no_argument, nullptr, k_info},
    {"json", no_argument, nullptr, k_json},
    {"frequency", required_argument, nullptr, k_frequency},
    {"force", no_argument, nullptr, k_force},
    {"guess", no_argument, nullptr, k_guess},
    {nullptr, 0, nullptr, 0},
}};

// Options may follow the arguments, as GNU tools allow. ':': report a
// missing value as ':' and print nothing; the caller words the messages.
constexpr const char* k_short_options = ":ac:f:him:o:pr:t:";

// No option is a digit: "-5" is a negative number where an argument
// stands, and is refused as the rate it was meant to be.

// The option as the user wrote it, without any "=value".
std::string_view written_option(std::string_view word, int short_option) {
  if (word.starts_with("--")) return word.substr(0, word.find('='));
  static std::array<char, 3> dash_letter{};
  dash_letter = {'-', static_cast<char>(short_option), '\0'};
  return {dash_letter.data(), 2};
}

// The run's mode, as far as the options it takes go.
enum Mode : unsigned {
  wrap = 1U << 0U,
  wrap_in_place = 1U << 1U,
  wrap_many = 1U << 2U,
  unwrap = 1U << 3U,
  unwrap_in_place = 1U << 4U,
  unwrap_many = 1U << 5U,
  repair = 1U << 6U,
  info = 1U << 7U,
  guess = 1U << 8U,
};
constexpr unsigned k_wrapping = wrap | wrap_in_place | wrap_many;
constexpr unsigned k_unwrapping = unwrap | unwrap_in_place | unwrap_many;
constexpr unsigned k_writing = k_wrapping | k_unwrapping | repair;

Mode mode_of(const Options& options) {
  const bool many = options.target_directory != nullptr;
  switch (options.action) {
    case Action::unwrap:
      return many ? unwrap_many : options.in_place ? unwrap_in_place : unwrap;
    case Action::repair:
      return repair;
    case Action::info:
      return info;
    case Action::guess:
      return guess;
    default:
      return many ? wrap_many : options.in_place ? wrap_in_place : wrap;
  }
}

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case wrap:
      return "wrapping";
    case wrap_in_place:
      return "--in-place";
    case wrap_many:
      return "-t";
    case unwrap:
      return "--unwrap";
    case unwrap_in_place:
      return "--unwrap --in-place";
    case unwrap_many:
      return "--unwrap -t";
    case repair:
      return "--repair";
    case info:
      return "--info";
    case guess:
      return "--guess";
  }
  return {};
}

// Each option, by the name --help gives it, and the modes in which it does something.
struct OptionUse {
  int code;
  std::string_view name;
  unsigned modes;
  std::string_view only_with;  // the one mode it belongs to, for the message
  unsigned family = 0;         // the forms of that mode
};

constexpr std::array<OptionUse, 21> k_option_uses = {{
    {'a', "--align", wrap | wrap_many, {}},  // an inserted header is aligned anyway
    {'c', "--channels", k_wrapping | guess, {}},
    {k_channel_layout, "--channel-layout", k_wrapping, {}},
    {'f', "--format", k_wrapping | k_unwrapping, {}},
    {'i', "--in-place", wrap | wrap_in_place | unwrap | unwrap_in_place | repair, {}},
    {'m', "--meta", k_wrapping, {}},
    {'o', "--output", repair, "--repair", repair},
    {k_bwf, "--bwf", k_wrapping, {}},
    {k_start, "--start", k_wrapping, {}},
    {'p', "--progress", k_writing, {}},
    {'r', "--rate", k_wrapping, {}},
    {'t', "--target-directory", k_wrapping | k_unwrapping, {}},
    {k_sigmf, "--sigmf", unwrap | unwrap_many, "--unwrap", k_unwrapping},
    {k_fsync, "--fsync", k_writing, {}},
    {k_json, "--json", info | guess, "--info and --guess", info | guess},
    {k_frequency, "--frequency", k_wrapping, {}},
    {k_force, "--force", wrap | wrap_many, {}},
    {k_unwrap, "--unwrap", ~0U, {}},
    {k_repair, "--repair", ~0U, {}},
    {k_info, "--info", ~0U, {}},
    {k_guess, "--guess", ~0U, {}},
}};

// The first option given that does nothing in the run's mode.
std::optional<OptionError> option_without_use(const Options& options, unsigned given) {
  const Mode mode = mode_of(options);
  for (std::size_t i = 0; i < k_option_uses.size(); ++i) {
    const OptionUse& use = k_option_uses[i];
    if ((given & (1U << i)) == 0 || (use.modes & mode) != 0) continue;
    if ((use.family & mode) == 0 && !use.only_with.empty())
      return OptionError{OptionProblem::only_for_mode, use.name, use.only_with};
    return OptionError{OptionProblem::not_for_mode, use.name, mode_name(mode)};
  }
  return std::nullopt;
}

// The bit for an option in option_without_use's `given`; 0 for --help and the like.
unsigned option_bit(int code) {
  for (std::size_t i = 0; i < k_option_uses.size(); ++i) {
    if (k_option_uses[i].code == code) return 1U << i;
  }
  return 0;
}

// The flags: options that take no value and set a field.
constexpr std::array<std::pair<int, bool Options::*>, 7> k_flags = {{
    {'a', &Options::align},
    {'i', &Options::in_place},
    {'p', &Options::progress},
    {k_fsync, &Options::sync},
    {k_force, &Options::force},
    {k_json, &Options::json},
    {k_sigmf, &Options::sigmf},
}};

// Sets the flag `c` names; false where `c` is not a flag.
bool take_flag(int c, Options& options) {
  if (c == k_bwf) {
    options.metadata.bext = true;
    return true;
  }
  for (const auto& [code, field] : k_flags) {
    if (code == c) {
      options.*field = true;
      return true;
    }
  }
  return false;
}

// Reads the value of the option `c` into `options`, or says why it is
// refused; `start_text` keeps --start's value as given.
std::optional<OptionError> take_value(int c, const char* value, Options& options,
                                      std::string_view& start_text) {
  switch (c) {
    case 'c':
      if (auto n = parse_whole_number(value, k_max_channels)) {
        options.channels = static_cast<std::uint16_t>(*n);
        options.channels_given = true;
        return std::nullopt;
      }
      return OptionError{OptionProblem::invalid_channels, value};
    case 'f':
      if (std::string_view(value) == "auto") {
        options.format_auto = true;
      } else if (auto format = find_sample_format(value)) {
        options.format = *format;
        options.format_given = true;
        options.format_auto = false;
      } else {
        return OptionError{OptionProblem::unknown_format, value};
      }
      return std::nullopt;
    case 'r':
      if (auto hertz = parse_rate(value)) {
        options.rate = *hertz;
        return std::nullopt;
      }
      return OptionError{OptionProblem::invalid_rate, value};
    case 't':
      options.target_directory = value;
      return std::nullopt;
    case 'o':
      options.output = value;
      return std::nullopt;
    case k_frequency:
      if (auto hertz = parse_frequency(value)) {
        options.metadata.frequency = static_cast<double>(*hertz);
        return std::nullopt;
      }
      return OptionError{OptionProblem::invalid_frequency, value};
    case k_channel_layout:
      options.speaker_mask = find_channel_layout(value);
      if (!options.speaker_mask) return OptionError{OptionProblem::unknown_channel_layout, value};
      return std::nullopt;
    case 'm': {
      const std::string_view pair = value;
      const std::size_t equals = pair.find('=');
      const auto id =
          equals == std::string_view::npos ? std::nullopt : info_id(pair.substr(0, equals));
      if (!id) return OptionError{OptionProblem::unknown_meta_key, pair.substr(0, equals)};
      options.metadata.set(*id, std::string(pair.substr(equals + 1)));
      return std::nullopt;
    }
    case k_start:
      options.metadata.start = parse_moment(value);
      start_text = value;
      if (!options.metadata.start) return OptionError{OptionProblem::invalid_start, value};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// What getopt refused in `word`: a value missing or given where none is
// taken, an unknown option, or a negative number (a rate) taken for options.
OptionError refused_word(int c, std::string_view word, std::span<char*> args) {
  if (c == ':') {
    // BSD's getopt_long, as on macOS and in mingw, says ':' also for
    // "--help=yes": a value given where none is taken.
    return OptionError{word.starts_with("--") && word.find('=') != std::string_view::npos
                           ? OptionProblem::unexpected_value
                           : OptionProblem::missing_value,
                       written_option(word, optopt)};
  }
  if (optopt >= '0' && optopt <= '9' && !word.starts_with("--")) {
    // getopt may still be within the word: name the first that is a number.
    std::string_view number = word;
    for (const char* arg : args.subspan(1)) {
      if (arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9') {
        number = arg;
        break;
      }
    }
    return OptionError{OptionProblem::invalid_rate, number};
  }
  // getopt names a known long option given a value it does not take in optopt.
  return OptionError{word.starts_with("--") && optopt != 0 ? OptionProblem::unexpected_value
                                                           : OptionProblem::unknown_option,
                     written_option(word, optopt)};
}

// The channels the options settle: a layout with speakers says how many
// there are (-c, if given, must agree), and -c counts an I/Q format's
// pairs, each two WAV channels.
std::optional<OptionError> settle_channels(Options& options) {
  if (options.speaker_mask && *options.speaker_mask != 0) {
    const std::uint16_t speakers = speakers_in(*options.speaker_mask);
    if (!options.channels_given) {
      options.channels = speakers;
    } else if (speakers != options.channels) {
      return OptionError{.problem = OptionProblem::channel_layout_mismatch,
                         .speakers = speakers,
                         .channels = options.channels};
    }
    options.channels_given = true;
  }
  if (options.format.iq) {
    if (options.speaker_mask.value_or(0) != 0)
      return OptionError{OptionProblem::iq_channel_layout, options.format.name};
    if (options.channels > k_max_iq_pairs) {
      return OptionError{.problem = OptionProblem::invalid_channels,
                         .argument = options.format.name,
                         .channels = k_max_iq_pairs};
    }
    options.channels = static_cast<std::uint16_t>(options.channels * 2);
  }
  return std::nullopt;
}

// The mode an option asks for, where it asks for one.
std::optional<Action> mode_of(int c) {
  switch (c) {
    case k_unwrap:
      return Action::unwrap;
    case k_repair:
      return Action::repair;
    case k_guess:
      return Action::guess;
    case k_info:
      return Action::info;
    default:
      return std::nullopt;
  }
}

// A refusal carries OUTPUT where the operands still tell it, so that its
// message stays out of audio bound for standard output. After a negative
// rate taken for options, INPUT and OUTPUT are what is left.
OptionError with_output(OptionError problem, std::span<char*> operands) {
  const std::size_t count = problem.problem == OptionProblem::invalid_rate ? 2U : 3U;
  if (operands.size() == count) problem.output_path = operands[1];
  return problem;
}

}  // namespace

std::expected<Options, OptionError> parse_options(std::span<char*> args) {
  Options options;
  std::optional<OptionError> problem;
  std::string_view start_text;
  unsigned given = 0;  // option_bit of each option given
  bool mode_given = false;
  const auto take_mode = [&](Action action, std::string_view word) {
    if (mode_given && options.action != action) {
      problem = OptionError{OptionProblem::two_modes, word};
      return;
    }
    mode_given = true;
    options.action = action;
  };
  const int argc = static_cast<int>(args.size());
  optind = 0;  // glibc: start afresh
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, args.data(), k_short_options, k_long_options.data(), nullptr)) !=
         -1) {
    if (problem) continue;  // read on to find OUTPUT, but report the first problem only
    const std::string_view word = args[static_cast<std::size_t>(optind - 1)];
    given |= option_bit(c);
    if (take_flag(c, options)) continue;
    if (const auto mode = mode_of(c)) {
      take_mode(*mode, word);
      continue;
    }
    switch (c) {
      case 'h':
        options.action = Action::help;
        return options;
      case k_version:
        options.action = Action::version;
        return options;
      case 'c':
      case 'f':
      case 'r':
      case 't':
      case 'o':
      case 'm':
      case k_frequency:
      case k_channel_layout:
      case k_start:
        problem = take_value(c, optarg, options, start_text);
        break;
      default:
        problem = refused_word(c, word, args);
        break;
    }
  }
  options.positionals = args.subspan(static_cast<std::size_t>(std::min(optind, argc)));
  if (!problem) problem = settle_channels(options);
  if (!problem) problem = option_without_use(options, given);
  // The start of the recording is its creation date, unless one is given.
  if (!start_text.empty() && !options.metadata.find("ICRD"))
    options.metadata.set("ICRD", std::string(start_text));
  if (problem) return std::unexpected(with_output(*problem, options.positionals));
  return options;
}

std::string_view options_help() {
  return R"(Puts a RIFF/WAVE header in front of raw audio samples, takes it off
again, mends the sizes a crashed recorder left, and says what a WAV file holds.

  wavwrap [OPTIONS] INPUT OUTPUT RATE
  wavwrap --in-place [OPTIONS] FILE RATE
  wavwrap [OPTIONS] -r RATE -t DIR INPUT...
  wavwrap [OPTIONS] NAME.sigmf-meta OUTPUT [RATE]
  wavwrap --unwrap [-f FORMAT] INPUT.wav OUTPUT
  wavwrap --unwrap --in-place [-f FORMAT] FILE.wav
  wavwrap --unwrap [-f FORMAT] INPUT.wav NAME.sigmf-meta
  wavwrap --unwrap [--sigmf] -t DIR INPUT.wav...
  wavwrap --repair [--in-place] FILE.wav...
  wavwrap --repair INPUT.wav -o OUTPUT.wav
  wavwrap --info [--json] FILE.wav...
  wavwrap --guess [--json] [-c N] FILE...

INPUT and OUTPUT are files, or - for standard input and output. RATE is the
number of frames per second, a whole number from 1 to 2147483647, with k, M or
G if wanted (2.4M), or a power of ten (2.4e6). A SigMF recording (NAME.sigmf-meta or NAME.sigmf-data)
gives its own format, channels, rate and metadata; --unwrap writes one from a
WAV file. Options may stand anywhere; -- ends them. An option that does nothing
in the mode given is refused.

Options:
  -a, --align          start the samples at a block boundary (a 4096-byte or
                       larger header): XFS and Btrfs then share the blocks
                       with INPUT instead of copying them
      --bwf            write a Broadcast Wave bext chunk: when the recording
                       began, the comment as its description
  -c, --channels N     interleaved channels, from 1 to 65535 (default 1); I/Q
                       pairs for the I/Q formats
      --channel-layout L
                       the speakers the channels are for: a name as ffmpeg
                       -layouts gives it (stereo, 5.1, 5.1(side), 7.1, ...),
                       a mask such as 0x60F, or none (ambisonics, I/Q,
                       microphone arrays); implies -c
  -f, --format NAME    how INPUT's samples are stored (default u8); auto: as
                       --guess names it, where it is sure
      --force          wrap INPUT even where it is a WAV file or encoded
                       audio (FLAC, MP3, ...), its bytes taken for samples
      --guess          name the layout of each raw FILE from its bytes: the
                       format and channels, how sure, and the command that
                       wraps it
      --frequency HZ   the centre frequency of an I/Q recording (137.1M,
                       7100k): an auxi chunk, which radio programs read
      --fsync          flush the output to the disk before it is put in place
  -h, --help           print this help and exit
  -i, --in-place       turn FILE itself into a WAV file by inserting an aligned
                       header in front of its samples (ext4, XFS); with
                       --unwrap, take an aligned header out of FILE; with
                       --repair, mend every FILE where it lies
      --info           say what each WAV file holds: layout, length, chunks,
                       tags, and where its sizes disagree with the file
      --json           with --info or --guess: one JSON object per file, for
                       scripts
  -m, --meta KEY=VALUE a LIST/INFO tag, repeatable; KEY is title, artist,
                       album, comment, date, genre, copyright, source,
                       software, engineer or keywords
  -o, --output FILE    with --repair: write a mended copy to FILE (- for
                       standard output) and leave INPUT.wav as it is
  -p, --progress       report on standard error how far the run has got
  -r, --rate RATE      the rate, given as an option in place of RATE
      --sigmf          with --unwrap -t: write each file as a SigMF recording
  -t, --target-directory DIR
                       many INPUTs, each into DIR/NAME.wav (NAME.raw with
                       --unwrap), one after another; a SigMF recording keeps
                       its own layout and rate
      --repair         mend the sizes in each WAV file's header from the
                       file's length, where it lies (two files need
                       --in-place); with -o, write a mended copy instead
      --start TIME     when the recording began, YYYY-MM-DDTHH:MM:SS in UTC
                       or with an offset (+02:00): --bwf's origination and
                       the date tag
      --unwrap         write the samples of INPUT.wav's data chunk to OUTPUT;
                       with -f, converted from the WAV form to that format
      --version        print the version and exit

Formats (stored as they are, or converted on the way to their WAV form; the
I/Q formats are pairs of I then Q; any letter case, and other programs' names:
s16 and cs16 for s16le and cs16le, ALSA's S16_LE, ffmpeg's pcm_s16le):
)";
}

}  // namespace wavwrap
