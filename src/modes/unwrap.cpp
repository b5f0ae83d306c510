#include "modes/unwrap.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <span>
#include <string>

#include "format/containers.hpp"
#include "format/file_names.hpp"
#include "format/sigmf.hpp"
#include "format/sigmf_archive.hpp"
#include "in_place.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "modes/wav_input.hpp"

namespace wavwrap {
namespace {

// A number as decimal_text writes it ("433920000", "1.5e+09"); nothing else.
// strtod, since not every C++ library parses floating point in from_chars.
std::optional<double> decimal_value(const std::string& number) {
  if (number.empty() || number.find_first_not_of("0123456789.eE+-") != std::string::npos ||
      number[0] == '+' || number[0] == '.')
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size()) return std::nullopt;
  return value;
}

int refuse_input(const WavInputError& error, std::string_view name) {
  switch (error.problem) {
    case WavInputProblem::cant_open:
      return refuse_open("Can't open input\n", name, error.error);
    case WavInputProblem::cant_read:
      return refuse_with_reason("Can't read input", error.error);
    case WavInputProblem::not_wav:
      break;
  }
  Line line;
  write_unreadable(line, error, name,
                   error.wav.problem == WavProblem::not_riff
                       ? "to wrap raw samples, leave out --unwrap"
                       : std::string_view{});
  say_fault(line);
  return k_exit_failure;
}

// -f's layout, where given, must be the file's WAV form: the refusal, or 0.
int refuse_other_form(const Options& options, const WavFormat& format) {
  if (!options.format_given) return 0;
  const auto held = format.stored_format();
  if (held && held->name == options.format.wav_form) return 0;
  Line line;
  line << "Can't unwrap as " << options.format.name << ": the file holds ";
  if (held) {
    line << held->name;
  } else {
    line << std::uint64_t{format.bits} << "-bit samples of " << std::uint64_t{format.sample_bytes()}
         << " bytes";
  }
  line << " samples, and " << options.format.name << " is stored in WAV files as "
       << options.format.wav_form;
  return refuse(line, k_exit_usage);
}

void warn_partial_frame(std::uint64_t length, std::uint64_t block_align) {
  if (const std::uint64_t rest = length % block_align; rest != 0) {
    (Line() << "Warning: the samples end within a frame: the last " << rest
            << " bytes are less than one " << block_align << "-byte frame")
        .say_it();
  }
}

// --unwrap --in-place FILE: a header of whole blocks is taken out, and
// whatever followed the samples cut off; the samples stay where they are.
int unwrap_in_place(const Options& options, const char* path) {
  if (options.format_given && !options.format.is_stored()) {
    Line line;
    line << "Can't unwrap in place: " << options.format.name << " samples are converted from "
         << options.format.wav_form << "; write a new file instead";
    return refuse(line, k_exit_usage);
  }
  if (path == k_standard_stream) return refuse("Can't unwrap in place: not a regular file\n");
  auto file = InPlaceFile::open(path, InPlaceUse::wav_file);
  if (!file) return fail_in_place(file.error(), path, 0, "unwrap");
  auto input = read_wav_input(file->fd(), path);
  if (!input) return refuse_input(input.error(), path);
  const WavFile& wav = input->wav;
  if (const int refused = refuse_other_form(options, wav.format); refused != 0) return refused;
  const std::uint64_t samples = wav.data_length.value_or(0);
  if (wav.data_offset % file->alignment() != 0) {
    (Line() << "Can't unwrap in place: the samples start at byte " << wav.data_offset
            << ", not at a block boundary (a multiple of " << std::uint64_t{file->alignment()}
            << " bytes), as they do in files that --align and --in-place write; write a new "
               "file instead: wavwrap --unwrap "
            << path << " NEW")
        .fault_it();
    return k_exit_failure;
  }
  if (options.progress) start_progress(wav.format.layout().byte_rate(), samples);
  if (auto taken = file->take_out(wav.data_offset, samples, options.sync); !taken) {
    const bool cut = taken.error().problem == InPlaceProblem::cut_failed;
    return fail_in_place(taken.error(), path, cut ? samples : 0, "unwrap");
  }
  if (Progress* shown = progress()) shown->advance(samples);
  warn_partial_frame(samples, wav.format.block_align);
  return k_exit_success;
}

const std::string* find_tag(const WavFile& wav, std::string_view id) {
  for (const InfoTag& tag : wav.tags) {
    if (std::string_view(tag.id.data(), tag.id.size()) == id) return &tag.value;
  }
  return nullptr;
}

std::optional<Moment> moment_of(const SystemTime& t) {
  if (t.year == 0) return std::nullopt;
  Line text;
  const auto two = [&](std::uint64_t n) -> Line& { return n < 10 ? text << "0" << n : text << n; };
  text << std::uint64_t{t.year} << "-";
  two(t.month) << "-";
  two(t.day) << "T";
  two(t.hour) << ":";
  two(t.minute) << ":";
  two(t.second) << "." << std::uint64_t{t.milliseconds / 100U}
                << std::uint64_t{t.milliseconds / 10U % 10U} << std::uint64_t{t.milliseconds % 10U}
                << "Z";
  return parse_moment(text.text_view());
}

// What a SigMF recording's metadata says of a WAV file's samples, stored
// as `stored`: the layout, the tags, and the start and centre frequency
// from auxi (which I/Q recorders write), bext or the date tag.
SigmfDescription describe_for_sigmf(const WavFile& wav, const SampleFormat& stored, bool complex) {
  SigmfDescription d;
  d.carried = wav.sigmf;
  d.datatype = sigmf_datatype(stored, complex).value_or("");
  d.rate = wav.format.sample_rate;
  d.channels = wav.format.channels / (complex ? 2U : 1U);
  // A SigMF recording's frequency came into the comment as a line of its own.
  std::optional<double> frequency_in_comment;
  if (const std::string* comment = find_tag(wav, "ICMT")) {
    d.description = *comment;
    const std::size_t line = d.description.rfind(k_centre_frequency_line);
    if (line != std::string::npos && (line == 0 || d.description[line - 1] == '\n') &&
        d.description.ends_with(" Hz")) {
      const std::string number =
          d.description.substr(line + k_centre_frequency_line.size(),
                               d.description.size() - line - k_centre_frequency_line.size() - 3);
      if (const auto hertz = decimal_value(number)) {
        frequency_in_comment = *hertz;
        d.description.erase(line == 0 ? 0 : line - 1);
      }
    }
  } else if (wav.bext) {
    d.description = wav.bext->description;
  }
  if (const std::string* artist = find_tag(wav, "IART")) d.author = *artist;
  if (const std::string* source = find_tag(wav, "ISRC")) {
    d.hw = *source;
  } else if (wav.bext) {
    d.hw = wav.bext->originator;
  }
  std::optional<Moment> start;
  if (wav.auxi) start = moment_of(wav.auxi->start);
  if (!start && wav.bext)
    start = parse_moment(wav.bext->origination_date + "T" + wav.bext->origination_time + "Z");
  // The date tag keeps a SigMF recording's time to the nanosecond: taken
  // where it is the same moment, to the second, or where nothing else says.
  const std::string* date = find_tag(wav, "ICRD");
  const std::optional<Moment> tagged = date ? parse_moment(*date) : std::nullopt;
  const auto near = [](Moment a, Moment b) {
    return a.seconds - b.seconds <= 1 && b.seconds - a.seconds <= 1;
  };
  if (tagged && (!start || near(*tagged, *start))) start = tagged;
  d.datetime = start;
  if (wav.auxi && wav.auxi->centre_frequency != 0) {
    d.frequency = wav.auxi->centre_frequency;
  } else if (frequency_in_comment) {
    d.frequency = frequency_in_comment;
  }
  return d;
}

// Where the file carries a SigMF recording's annotations and the output
// (raw samples, an array) has no place for them, a word that they are left
// out and what keeps them.
void warn_of_marks_left_out(const WavFile& wav, std::string_view output_path) {
  if (wav.sigmf.empty()) return;
  const std::size_t count = read_sigmf_marks(wav.sigmf).annotations.size();
  if (count == 0) return;
  (Line() << "Warning: the recording's " << std::uint64_t{count} << " SigMF annotation"
          << (count == 1 ? " is" : "s are") << " left out of " << output_path
          << ", which holds none: unwrap to NAME.sigmf-meta to keep them")
      .warn_it();
}

// What a SigMF recording's metadata is to say, or the status where it cannot.
std::expected<std::string, int> sigmf_text_for(const Options& options, WavInput& input) {
  const WavFile& wav = input.wav;
  read_metadata_after_samples(input, chunks_after_samples(input));
  const auto stored =
      options.format_given ? std::optional(options.format) : wav.format.stored_format();
  const bool complex = (options.format_given && options.format.iq) ||
                       (!options.format_given && wav.holds_iq());
  if (complex && wav.format.channels % 2 != 0) {
    Line line;
    line << "Can't unwrap as " << options.format.name << ": the file has "
         << std::uint64_t{wav.format.channels} << " channels, not I/Q pairs";
    return std::unexpected(refuse(line, k_exit_usage));
  }
  if (!stored || !sigmf_datatype(*stored, complex)) {
    Line line;
    line << "Can't write a SigMF recording of ";
    if (stored) {
      line << stored->name;
    } else {
      line << std::uint64_t{wav.format.bits} << "-bit";
    }
    line << " samples: SigMF has no data type for them; unwrap them to a raw file instead";
    return std::unexpected(refuse(line, k_exit_usage));
  }
  return sigmf_metadata_text(describe_for_sigmf(wav, *stored, complex));
}

// The header a container output (.npy, .sdriq) takes before the samples,
// or the status where it cannot hold them. Its header counts the frames, so
// the input must be a file.
std::expected<std::vector<std::byte>, int> container_header_for(const Options& options,
                                                                WavInput& input,
                                                                const SampleContainer& kind,
                                                                const char* output_path) {
  const WavFile& wav = input.wav;
  const auto refuse_for = [&](std::string_view why) {
    Line line;
    line << "Can't write " << output_path << ": " << why;
    return std::unexpected(refuse(line, k_exit_usage));
  };
  if (!wav.data_length || !input.length())
    return refuse_for(
        "its header counts the samples, which a stream does not say before it ends; "
        "unwrap from a file");
  read_metadata_after_samples(input, chunks_after_samples(input));
  const auto stored =
      options.format_given ? std::optional(options.format) : wav.format.stored_format();
  ContainerSamples samples{
      .stored = stored,
      .converted = options.format_given && options.format.wav_form != options.format.name,
      .channels = wav.format.channels,
      .iq = (options.format_given && options.format.iq) ||
            (!options.format_given && wav.holds_iq()),
      .frames = *wav.data_length / wav.format.block_align,
      .rate = wav.format.sample_rate};
  if (stored) {
    const SigmfDescription d = describe_for_sigmf(wav, *stored, true);
    samples.frequency = d.frequency;
    samples.start = d.datetime;
  }
  auto header = kind.write(samples);
  if (!header) return refuse_for(header.error().text());
  return std::move(*header);
}

// Where an unwrap writes: a file, or a SigMF recording (a pair of files,
// the samples' first, or an archive).
struct Target {
  SigmfFile sigmf = SigmfFile::none;
  bool pair = false;
  std::string data_path, meta_path;
  const char* path = nullptr;  // the samples' file
};

std::expected<Target, int> target_of(const Options& options, const char* output_path) {
  Target t{.sigmf = sigmf_file(output_path), .path = output_path};
  t.pair = t.sigmf == SigmfFile::meta || t.sigmf == SigmfFile::data;
  if (t.pair) {
    t.data_path = sigmf_sibling(output_path, ".sigmf-data");
    t.meta_path = sigmf_sibling(output_path, ".sigmf-meta");
  }
  if (options.sigmf && t.sigmf == SigmfFile::none) {
    Line line;
    line << "--sigmf writes a SigMF recording: name the output NAME.sigmf-meta, not " << output_path
         << " (or leave out --sigmf for raw samples)";
    return std::unexpected(refuse(line, k_exit_usage));
  }
  return t;
}

// What goes before and after the samples: a container's header, or an
// archive's head and tail.
struct Wrapping {
  std::vector<std::byte> head, tail;
};

std::expected<Wrapping, int> wrapping_for(const Options& options, WavInput& input, const Target& t,
                                          const SampleContainer* container,
                                          std::string_view meta_text,
                                          std::optional<std::uint64_t> data_length) {
  Wrapping wrapping;
  if (container != nullptr) {
    auto header = container_header_for(options, input, *container, t.path);
    if (!header) return std::unexpected(header.error());
    wrapping.head = std::move(*header);
  } else if (t.sigmf == SigmfFile::archive) {
    if (!data_length || !input.length()) {
      Line line;
      line << "Can't write " << t.path
           << ": an archive's header counts the samples, which a stream does not say before it "
              "ends; unwrap from a file";
      return std::unexpected(refuse(line, k_exit_usage));
    }
    const std::string_view path(t.path);
    const std::string_view file_name = path.substr(path.find_last_of(k_path_separators) + 1);
    wrapping.head =
        sigmf_archive_head(output_stem(file_name), meta_text, *data_length, input.info.modified);
    wrapping.tail = sigmf_archive_tail(*data_length);
  }
  return wrapping;
}

// The samples from the input into the output, after `head_size` bytes
// written: their bytes copied (through `transform`), or their place
// recorded where the caller leaves them out. How many, or the failure's
// exit status.
std::expected<std::uint64_t, int> copy_samples(const Options& options, WavInput& input,
                                               OutputFile& output, std::size_t head_size,
                                               std::optional<std::uint64_t> data_length,
                                               const Transform& transform) {
  if (data_length && input.length() && options.samples_out != nullptr &&
      !transform.changes_bytes()) {
    *options.samples_out = SamplesPlace::of(head_size, input.base + input.wav.data_offset,
                                            *data_length, options.format.name, false);
    return *data_length;
  }
  if (data_length) {
    auto done = copy_exact(input.fd, output.fd(), *data_length, CopyMethod::fastest, transform,
                           progress());
    if (!done) return std::unexpected(fail_copying(output, done.error()));
    return *data_length;
  }
  auto done = copy_to_end(input.fd, output.fd(), CopyMethod::fastest, transform, progress());
  if (!done) return std::unexpected(fail_copying(output, done.error()));
  return *done;
}

// A recording's metadata, in place last, so that it never names samples
// that are not there; from here the run finishes what it began.
int finish_pair(const Options& options, WavInput& input, OutputFile& samples, const Target& t,
                std::string_view meta_text) {
  OutputFile::hold_signals();
  if (const int status = commit_output(samples); status != k_exit_success) return status;
  auto meta = open_output(t.meta_path.c_str(), {.input = input.info, .sync = options.sync});
  int status = meta ? k_exit_success : meta.error();
  if (meta) {
    if (auto written = write_all(meta->fd(), std::as_bytes(std::span(meta_text))); !written) {
      status = fail_writing(*meta, "Can't write output", written.error());
    } else {
      status = commit_output(*meta);
    }
  }
  if (status != k_exit_success) {
    (Line() << "The samples are in " << t.data_path << ", without their metadata (" << t.meta_path
            << ")")
        .say_it();
  }
  return status;
}

// The samples written where the target says, between the head and the tail
// of their new form, and the output committed (with its metadata file for
// a SigMF pair).
int write_unwrapped(const Options& options, WavInput& input, const Target& t,
                    const SampleContainer* container, const Wrapping& wrapping,
                    std::optional<std::uint64_t> data_length, const std::string& meta_text) {
  const WavFile& wav = input.wav;
  const WavFormat& format = wav.format;
  const char* const output_path = t.path;
  Transform transform;
  std::byte lost{0};
  if (options.format_given) {
    transform = {.unit = options.format.bytes,
                 .apply = reverse_kernel_for(options.format.conversion),
                 .lost = &lost};
  }

  auto output = open_output(
      output_path,
      {.input = input.info, .replace_whole = input.length().has_value(), .sync = options.sync});
  if (!output) return output.error();
  if (!input.length()) output->end_input_on_signal(input.fd);
  if (options.progress) start_progress(format.layout().byte_rate(), wav.data_length);
  if (input.length()) {
    if (auto moved = seek_to(input.fd, input.base + wav.data_offset); !moved)
      return fail_writing(*output, "Can't read input", moved.error());
  }
  if (auto written = write_all(output->fd(), wrapping.head); !written)
    return fail_writing(*output, "Can't write output", written.error());
  const auto copied =
      copy_samples(options, input, *output, wrapping.head.size(), data_length, transform);
  if (!copied) return copied.error();
  if (lost != std::byte{0}) {
    output->discard();
    (Line() << "Can't unwrap as " << options.format.name
            << ": the samples have bits below the top 24, which it cannot hold; unwrap them as "
            << options.format.wav_form)
        .fault_it();
    return k_exit_failure;
  }
  // A container's header counts whole frames: what is less than one stays out.
  warn_partial_frame(container == nullptr ? *copied : wav.data_length.value_or(*copied),
                     format.block_align);
  if (auto written = write_all(output->fd(), wrapping.tail); !written)
    return fail_writing(*output, "Can't write output", written.error());
  if (!t.pair) return commit_output(*output);
  return finish_pair(options, input, *output, t, meta_text);
}

}  // namespace

int unwrap(const Options& options) {
  const std::span<char*> args = options.positionals;
  if (options.in_place) {
    static constexpr std::array<std::string_view, 1> k_operands = {"FILE.wav"};
    if (args.size() != k_operands.size()) return refuse_operands(k_operands, args);
    return unwrap_in_place(options, args[0]);
  }
  static constexpr std::array<std::string_view, 2> k_operands = {"INPUT.wav", "OUTPUT"};
  if (args.size() != k_operands.size()) return refuse_operands(k_operands, args);
  const char* const input_path = args[0];
  if (writes_to_standard_output(args[1])) send_messages_to_standard_error();
  auto target = target_of(options, args[1]);
  if (!target) return target.error();
  if (target->pair) target->path = target->data_path.c_str();
  const char* const output_path = target->path;

  auto input = open_wav(input_path);
  if (!input) {
    return refuse_input(input.error(),
                        input_path == k_standard_stream ? "standard input" : input_path);
  }
  const WavFile& wav = input->wav;
  const WavFormat& format = wav.format;

  // -f names the layout the samples are to take; its WAV form must be the file's.
  if (const int refused = refuse_other_form(options, format); refused != 0) return refused;
  const SigmfFile sigmf = target->sigmf;
  std::string meta_text;
  if (sigmf != SigmfFile::none) {
    auto text = sigmf_text_for(options, *input);
    if (!text) return text.error();
    meta_text = std::move(*text);
  }
  const SampleContainer* container = sigmf == SigmfFile::none ? container_by_name(output_path) : nullptr;
  const bool counted = container != nullptr || sigmf == SigmfFile::archive;
  // A container counts whole frames: a last one cut short stays out.
  const std::optional<std::uint64_t> data_length =
      !counted || !wav.data_length
          ? wav.data_length
          : std::optional(*wav.data_length - *wav.data_length % format.block_align);
  auto wrapping = wrapping_for(options, *input, *target, container, meta_text, data_length);
  if (!wrapping) return wrapping.error();
  if (sigmf == SigmfFile::none) {
    // A container's header has read what follows the samples already.
    if (container == nullptr) read_metadata_after_samples(*input, chunks_after_samples(*input));
    warn_of_marks_left_out(wav, output_path);
  }
  return write_unwrapped(options, *input, *target, container, *wrapping, data_length, meta_text);
}

}  // namespace wavwrap
