#include "modes/unwrap.hpp"

#include "in_place.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "modes/wav_input.hpp"

namespace wavwrap {
namespace {

int refuse_input(const WavInputError& error, std::string_view name) {
  switch (error.problem) {
    case WavInputProblem::cant_open:
      return refuse("Can't open input\n");
    case WavInputProblem::cant_read:
      return refuse_with_reason("Can't read input", error.error);
    case WavInputProblem::not_wav:
      break;
  }
  say_not_wav(name, error.wav,
              error.wav.problem == WavProblem::not_riff ? "to wrap raw samples, leave out --unwrap"
                                                        : std::string_view{});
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
        .say_it();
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

}  // namespace

int unwrap(const Options& options) {
  const std::span<char*> args = options.positionals;
  if (options.in_place) {
    if (args.size() != 1) {
      usage();
      return k_exit_usage;
    }
    return unwrap_in_place(options, args[0]);
  }
  if (args.size() != 2) {
    usage();
    return k_exit_usage;
  }
  const char* const input_path = args[0];
  const char* const output_path = args[1];
  if (writes_to_standard_output(output_path)) send_messages_to_standard_error();

  auto input = open_wav(input_path);
  if (!input) {
    return refuse_input(input.error(),
                        input_path == k_standard_stream ? "standard input" : input_path);
  }
  const WavFile& wav = input->wav;
  const WavFormat& format = wav.format;

  // -f names the layout the samples are to take; its WAV form must be the file's.
  if (const int refused = refuse_other_form(options, format); refused != 0) return refused;
  Transform transform;
  if (options.format_given) {
    transform = {.unit = options.format.bytes,
                 .apply = reverse_kernel_for(options.format.conversion)};
  }

  auto output = open_output(
      output_path,
      {.input = input->info, .replace_whole = input->length().has_value(), .sync = options.sync});
  if (!output) return output.error();
  if (!input->length()) output->end_input_on_signal(input->fd);
  if (options.progress) {
    start_progress(format.layout().byte_rate(), wav.data_length);
  }

  std::uint64_t copied = 0;
  if (input->length()) {
    if (auto moved = seek_to(input->fd, input->base + wav.data_offset); !moved)
      return fail_writing(*output, "Can't read input", moved.error());
  }
  if (wav.data_length) {
    if (auto done = copy_exact(input->fd, output->fd(), *wav.data_length, CopyMethod::fastest,
                               transform, progress());
        !done) {
      return fail_copying(*output, done.error());
    }
    copied = *wav.data_length;
  } else {
    auto done = copy_to_end(input->fd, output->fd(), CopyMethod::fastest, transform, progress());
    if (!done) return fail_copying(*output, done.error());
    copied = *done;
  }
  if (dropped_bits()) {
    output->discard();
    (Line() << "Can't unwrap as " << options.format.name
            << ": the samples have bits below the top 24, which it cannot hold; unwrap them as "
            << options.format.wav_form)
        .say_it();
    return k_exit_failure;
  }
  warn_partial_frame(copied, format.block_align);
  return commit_output(*output);
}

}  // namespace wavwrap
