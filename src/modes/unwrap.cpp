#include "modes/unwrap.hpp"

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

}  // namespace

int unwrap(const Options& options) {
  const std::span<char*> args = options.positionals;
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
  Transform transform;
  if (options.format_given) {
    const auto held = format.stored_format();
    if (!held || held->name != options.format.wav_form) {
      Line line;
      line << "Can't unwrap as " << options.format.name << ": the file holds ";
      if (held) {
        line << held->name;
      } else {
        line << std::uint64_t{format.bits} << "-bit samples of "
             << std::uint64_t{format.sample_bytes()} << " bytes";
      }
      line << " samples, and " << options.format.name << " is stored in WAV files as "
           << options.format.wav_form;
      return refuse(line, k_exit_usage);
    }
    transform = {.unit = options.format.bytes,
                 .apply = reverse_kernel_for(options.format.conversion)};
  }

  auto output = open_output(
      output_path,
      {.input = input->info, .replace_whole = input->length().has_value(), .sync = options.sync});
  if (!output) return output.error();
  if (!input->length()) output->end_input_on_signal(input->fd.get());
  if (options.progress) {
    start_progress(format.sample_rate * std::uint64_t{format.block_align}, wav.data_length);
  }

  std::uint64_t copied = 0;
  if (input->length()) {
    if (auto moved = seek_to(input->fd.get(), input->base + wav.data_offset); !moved)
      return fail_writing(*output, "Can't read input", moved.error());
  }
  if (wav.data_length) {
    if (auto done = copy_exact(input->fd.get(), output->fd(), *wav.data_length, CopyMethod::fastest,
                               transform, progress());
        !done) {
      return fail_copying(*output, done.error());
    }
    copied = *wav.data_length;
  } else {
    auto done =
        copy_to_end(input->fd.get(), output->fd(), CopyMethod::fastest, transform, progress());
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
  if (const std::uint64_t rest = copied % format.block_align; rest != 0) {
    (Line() << "Warning: the samples end within a frame: the last " << rest
            << " bytes are less than one " << std::uint64_t{format.block_align} << "-byte frame")
        .say_it();
  }
  return commit_output(*output);
}

}  // namespace wavwrap
