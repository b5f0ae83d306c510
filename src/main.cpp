// wavwrap [OPTIONS] INPUT OUTPUT RATE: puts a RIFF/WAVE header in front of
// raw samples, converting them on the way where WAV stores them otherwise.
//
// One run is one straight road: arguments, layout, input, output, header,
// copy, close. Every failure ends the run with a message and a non-zero
// status, and never leaves a partial output file behind, but for a
// recording, which cannot be read again: its whole frames are kept.
//
// Exit statuses: 0 the output is complete; 1 a file could not be used; 2 the
// command line was refused. Refusals come before any output exists and are
// followed by the usage text; failures later print their line alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "conversion.hpp"
#include "file_copy.hpp"
#include "in_place.hpp"
#include "messages.hpp"
#include "metadata.hpp"
#include "options.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "rate.hpp"
#include "sample_format.hpp"
#include "sigmf.hpp"
#include "wav_header.hpp"

namespace {

using wavwrap::FileDescriptor;
using wavwrap::FileInfo;
using wavwrap::FileKind;
using wavwrap::FirstBytes;
using wavwrap::HeaderPlan;
using wavwrap::k_exit_failure;
using wavwrap::k_exit_success;
using wavwrap::k_exit_usage;
using wavwrap::Layout;
using wavwrap::Line;
using wavwrap::Mended;
using wavwrap::Metadata;
using wavwrap::Moment;
using wavwrap::refuse;
using wavwrap::refuse_with_reason;
using wavwrap::say;
using wavwrap::say_failure;
using wavwrap::SystemError;

constexpr std::string_view k_standard_stream = "-";

// --progress, once the work has begun; its reports go to standard error.
std::optional<wavwrap::Progress> g_progress;

wavwrap::Progress* progress() {
  return g_progress ? &*g_progress : nullptr;
}

void start_progress(std::uint64_t byte_rate, std::optional<std::uint64_t> total) {
  const auto error_stream = wavwrap::standard_stream(wavwrap::StandardStream::error);
  if (!error_stream) return;
  g_progress.emplace(*error_stream, byte_rate, total);
  wavwrap::end_progress_line_of(&*g_progress);
}

// True when the audio is headed for standard output, by "-" or by a path
// such as /dev/stdout that names the same file.
bool writes_to_standard_output(const char* output_path) {
  return output_path == k_standard_stream || wavwrap::names_standard_output(output_path);
}

void send_messages_to_standard_error() {
  if (const auto error_stream = wavwrap::standard_stream(wavwrap::StandardStream::error))
    wavwrap::send_messages_to(*error_stream);
}

// A failure once the header may be on its way: the reason alone, and the output goes.
int fail_writing(wavwrap::OutputFile& output, std::string_view what, int error) {
  output.discard();
  say_failure(what, error);
  return k_exit_failure;
}

int fail_copying(wavwrap::OutputFile& output, const wavwrap::CopyError& error) {
  const bool reading = error.side == wavwrap::Side::input;
  return fail_writing(output, reading ? "Can't read input" : "Can't write output", error.error);
}

// Where a stream's output is: its path, or standard output.
struct StreamTarget {
  const char* name;
  std::size_t aligned_to;
};

// The end of a recording that failed: the file is kept, never removed, and
// the message says how much of it is audio, or that its header is not right.
int report_kept(const Layout& layout, const StreamTarget& target, wavwrap::OutputFile& output,
                std::string_view what, SystemError error,
                const std::expected<Mended, SystemError>& mended) {
  const auto closed = output.keep();
  Line line;
  line << what << ": " << wavwrap::error_text(error);
  if (mended && closed) {
    const std::uint64_t tenths = mended->kept * 10 / layout.byte_rate();
    line << "; kept " << tenths / 10 << "." << tenths % 10 << " s (" << mended->kept
         << " bytes) of audio in " << target.name;
  } else {
    const SystemError other = mended ? closed.error() : mended.error();
    line << "; the audio so far is left in " << target.name << " with its header unmended";
    if (other != error) line << " (" << wavwrap::error_text(other) << ")";
  }
  line.say_it();
  return k_exit_failure;
}

// A recording that failed half-way into a regular file: every whole frame
// that reached the file is kept, its header mended as at the end of input.
// Where nothing reached it, the output goes, as after any failure.
int keep_recording(HeaderPlan& plan, Moment began, const StreamTarget& target,
                   wavwrap::OutputFile& output, std::uint64_t data_start, std::string_view what,
                   SystemError error) {
  const Layout& layout = plan.layout();
  wavwrap::OutputFile::hold_signals();
  const auto now = wavwrap::describe(output.fd());
  const std::uint64_t size = now ? now->position + now->length.value_or(0) : 0;
  std::uint64_t kept = size > data_start ? size - data_start : 0;
  kept -= kept % layout.block_align();
  if (kept == 0) return fail_writing(output, what, error);
  return report_kept(
      layout, target, output, what, error,
      wavwrap::mend_stream(plan, began, target.aligned_to, output, data_start, kept, progress()));
}

// Header and data for an input whose length is not known until it ends. A
// seekable output gets placeholder sizes that are mended at the end, with
// the data moved on if it outgrew RIFF; anything else keeps the streaming
// header, whose sizes say "read to the end". Sets `copied` to the data length.
int write_stream(HeaderPlan& plan, const StreamTarget& target, wavwrap::Transform transform,
                 wavwrap::NativeFile input, wavwrap::OutputFile& output, std::uint64_t& copied) {
  const Layout& layout = plan.layout();
  const wavwrap::NativeFile out = output.fd();
  // A recording began when its first byte arrived; a header that goes out
  // before that, and is never mended, says when the run started.
  const Moment run_start = wavwrap::now_utc();
  const auto placeholder =
      wavwrap::streaming_header(layout, target.aligned_to, plan.chunks(run_start));
  if (auto written = wavwrap::write_all(out, placeholder.bytes()); !written) {
    return fail_writing(output, "Can't write output", written.error());
  }
  const FileInfo& info = output.info();
  const bool seekable = info.kind == FileKind::regular && !info.appends;
  const std::uint64_t data_start = info.position + placeholder.bytes().size();
  FirstBytes first_bytes(progress());
  wavwrap::CopyWatcher* watcher = progress();
  if (plan.wants_first_byte()) watcher = &first_bytes;
  const auto data =
      wavwrap::copy_to_end(input, out, wavwrap::CopyMethod::fastest, transform, watcher);
  const Moment began = first_bytes.at().value_or(run_start);
  if (!data) {
    if (!seekable) return fail_copying(output, data.error());
    const bool reading = data.error().side == wavwrap::Side::input;
    return keep_recording(plan, began, target, output, data_start,
                          reading ? "Can't read input" : "Can't write output", data.error().error);
  }
  copied = *data;
  if (!seekable) return k_exit_success;

  // Stopped half-way, the move for RF64 would leave bytes twice: let it finish.
  wavwrap::OutputFile::hold_signals();
  const auto mended =
      wavwrap::mend_stream(plan, began, target.aligned_to, output, data_start, *data, progress());
  if (!mended)
    return report_kept(layout, target, output, "Can't write output", mended.error(), mended);
  if (mended->shortened_by != 0) {
    copied = mended->kept;
    return report_kept(layout, target, output, "Can't write output", mended->shortened_by, mended);
  }
  return k_exit_success;
}

// "-" names the standard streams, which the caller opened.
std::expected<FileDescriptor, SystemError> open_input(const char* path) {
  if (path == k_standard_stream) {
    const auto input = wavwrap::standard_stream(wavwrap::StandardStream::input);
    if (!input) return std::unexpected(input.error());
    return FileDescriptor(*input);
  }
  return wavwrap::open_for_reading(path);
}

int refuse_layout(wavwrap::LayoutError error, const Layout& layout) {
  Line line;
  if (error == wavwrap::LayoutError::frame_too_large) {
    line << "Frames too large: " << layout.block_align() << " bytes (a WAV header holds at most "
         << wavwrap::k_max_block_align << ")";
  } else {
    line << "Byte rate too high: " << layout.byte_rate()
         << " bytes per second (a WAV header holds at most " << wavwrap::k_max_byte_rate << ")";
  }
  return refuse(line, k_exit_usage);
}

int refuse_partial_frame(std::uint64_t length, const Layout& layout) {
  Line line;
  line << "Input length " << length << " bytes is not a whole number of " << layout.block_align()
       << "-byte frames";
  return refuse(line, k_exit_failure);
}

// What a failed in-place conversion is told: a refusal while the file is
// untouched, the outcome once the insert was tried.
int fail_in_place(const wavwrap::InPlaceError& error, const char* path, std::size_t gap) {
  using wavwrap::InPlaceProblem;
  Line line;
  const auto how_to_take_out = [&] {
    line << " (fallocate --collapse-range --length " << std::uint64_t{gap} << " takes them out)";
  };
  switch (error.problem) {
    case InPlaceProblem::busy:
      line << "Can't convert in place: another run is converting " << path;
      break;
    case InPlaceProblem::cant_lock:
      say_failure("Can't lock the file", error.error);
      return k_exit_failure;
    case InPlaceProblem::open_elsewhere:
      line << "Can't convert in place: another program has " << path
           << " open; if it is still being recorded, convert it once the recording has finished";
      break;
    case InPlaceProblem::changed:
      line << "Can't convert in place: " << path
           << " changed while its header went in, which was taken out again; if it is still "
              "being recorded, convert it once the recording has finished";
      break;
    case InPlaceProblem::changed_gap:
      line << "Can't convert in place: " << path
           << " changed while its header went in, which could not be taken out again: its first "
           << std::uint64_t{gap} << " bytes are a header that may not match its length";
      how_to_take_out();
      break;
    case InPlaceProblem::check_failed:
      line << "Can't check the file after the insert: " << wavwrap::error_text(error.error)
           << "; the file is as it was";
      break;
    case InPlaceProblem::check_failed_kept:
      line << "Can't check the file after the insert: " << wavwrap::error_text(error.error)
           << "; it has its header, but nothing checked that no other program wrote to it";
      break;
    case InPlaceProblem::cant_open:
      return refuse_with_reason("Can't open the file", error.error);
    case InPlaceProblem::cant_read:
      return refuse_with_reason("Can't read the file", error.error);
    case InPlaceProblem::not_regular:
      return refuse("Can't convert in place: not a regular file\n");
    case InPlaceProblem::already_wav:
      return refuse("Can't convert in place: the file already starts with a WAV header\n");
    case InPlaceProblem::unsupported:
      say("Can't convert in place: this file system can't insert blocks into a file (ext4 and "
          "XFS can)\nWrite a new file instead: with --align, XFS and Btrfs share the samples "
          "rather than copy them\n");
      return k_exit_failure;
    case InPlaceProblem::insert_failed:
      say_failure("Can't insert the header", error.error);
      return k_exit_failure;
    case InPlaceProblem::header_failed:
      line << "Can't write the header: " << wavwrap::error_text(error.error)
           << "; the file is as it was";
      break;
    case InPlaceProblem::gap_left:
      line << "Can't write the header: " << wavwrap::error_text(error.error)
           << "; the file now starts with " << std::uint64_t{gap}
           << " zero bytes before its samples, which are unchanged";
      how_to_take_out();
      break;
    case InPlaceProblem::flush_failed:
      line << "Can't flush the file: " << wavwrap::error_text(error.error)
           << "; it has its header, but the disk may not have it yet";
      break;
  }
  line.say_it();
  return k_exit_failure;
}

// --in-place FILE RATE: the header's blocks inserted in front of FILE's
// samples, which stay where they are. Only a format stored as it is can be.
int convert_in_place(const wavwrap::Options& options, HeaderPlan& plan, const char* path) {
  const Layout& layout = plan.layout();
  const wavwrap::SampleFormat& format = options.format;
  if (!format.is_stored()) {
    Line line;
    line << "Can't convert in place: " << format.name << " samples are converted to "
         << format.wav_form << "; write a new file instead";
    return refuse(line, k_exit_usage);
  }
  if (path == k_standard_stream) return refuse("Can't convert in place: not a regular file\n");
  auto file = wavwrap::InPlaceFile::open(path);
  if (!file) return fail_in_place(file.error(), path, 0);
  if (file->length() % layout.block_align() != 0)
    return refuse_partial_frame(file->length(), layout);
  const auto info = wavwrap::describe(file->fd());
  const wavwrap::WavHeader header{.layout = layout,
                                  .data_length = file->length(),
                                  .aligned_to = file->alignment(),
                                  .chunks = plan.chunks(wavwrap::ended_before(
                                      info ? info->modified : 0, file->length(), layout))};
  const wavwrap::HeaderBytes bytes = header.to_bytes();
  if (options.progress) start_progress(layout.byte_rate(), file->length());
  if (auto inserted = file->insert(bytes, options.sync); !inserted)
    return fail_in_place(inserted.error(), path, bytes.bytes().size());
  if (g_progress) g_progress->advance(file->length());
  return k_exit_success;
}

// The text of a SigMF metadata file, which is small: a large one is not metadata.
constexpr std::uint64_t k_max_sigmf_meta = 64 * 1024 * 1024;

std::expected<std::string, SystemError> read_whole(const char* path, FileInfo& described) {
  auto file = wavwrap::open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const auto info = wavwrap::describe(file->get());
  if (!info) return std::unexpected(info.error());
  described = *info;
  std::string text;
  text.resize(static_cast<std::size_t>(std::min(info->length.value_or(0), k_max_sigmf_meta)));
  const auto got =
      wavwrap::read_at(file->get(), std::as_writable_bytes(std::span(text)), info->position);
  if (!got) return std::unexpected(got.error());
  text.resize(*got);
  return text;
}

struct SigmfFiles {
  std::string data_path;
  FileInfo meta;  // which file the metadata is, which no output may replace
};

// Whether `path` names the file `info` describes.
bool names_file(const char* path, const FileInfo& info) {
  if (wavwrap::kind_of(path) != FileKind::regular) return false;
  const auto file = wavwrap::open_for_reading(path);
  if (!file) return false;
  const auto other = wavwrap::describe(file->get());
  return other && other->same_file_as(info);
}

// A SigMF recording given as INPUT: its layout and metadata take the place
// of -f, -c and RATE, which where given must agree. Returns a status where
// the run ends here.
std::optional<int> take_sigmf(wavwrap::Options& options, const char* named, SigmfFiles& files,
                              std::optional<std::uint32_t>& rate) {
  const std::string meta_path = wavwrap::sigmf_sibling(named, ".sigmf-meta");
  files.data_path = wavwrap::sigmf_sibling(named, ".sigmf-data");
  const auto text = read_whole(meta_path.c_str(), files.meta);
  if (!text) {
    Line line;
    line << "Can't read " << meta_path << ": " << wavwrap::error_text(text.error());
    return refuse(line, k_exit_failure);
  }
  wavwrap::SigmfRecording recorded;
  const auto read = wavwrap::read_sigmf(*text, recorded);
  if (!read) {
    Line line;
    line << "Can't use " << meta_path << ": ";
    if (read.error().line() != 0) {
      line << "line " << read.error().line() << ", column " << read.error().column();
    } else {
      line << read.error().field();
    }
    line << ": " << read.error().reason();
    return refuse(line, k_exit_failure);
  }
  const auto disagree = [&](std::string_view option, std::string_view given) {
    Line line;
    line << "The SigMF recording (" << recorded.datatype << ") is " << recorded.format.name
         << " in " << std::uint64_t{recorded.channels} << " channel"
         << (recorded.channels == 1 ? "" : "s") << ", but " << option << " gives " << given;
    return refuse(line, k_exit_usage);
  };
  if (options.format_given && options.format.name != recorded.format.name)
    return disagree("-f", options.format.name);
  if (options.channels_given && options.channels != recorded.channels) {
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.begin(), digits.end(), options.channels).ptr;
    return disagree(options.speaker_mask ? "--channel-layout" : "-c",
                    std::string_view(digits.data(), end));
  }
  options.format = recorded.format;
  options.channels = recorded.channels;
  // What the command line says wins over what the recording says.
  Metadata merged = recorded.metadata;
  for (const wavwrap::Tag& tag : options.metadata.tags) merged.set(tag.id, tag.value);
  merged.bext = options.metadata.bext;
  if (options.metadata.start) merged.start = options.metadata.start;
  options.metadata = std::move(merged);
  if (rate && recorded.rate && *rate != *recorded.rate) {
    Line line;
    line << "The SigMF recording's rate is " << std::uint64_t{*recorded.rate} << ", but RATE gives "
         << std::uint64_t{*rate};
    return refuse(line, k_exit_usage);
  }
  if (!rate) rate = recorded.rate;
  if (!rate) {
    return refuse("The SigMF recording gives no rate (core:sample_rate): give RATE\n",
                  k_exit_usage);
  }
  return std::nullopt;
}

int run(std::span<char*> arguments) {
  auto options = wavwrap::parse_options(arguments);
  if (!options) {
    if (options.error().output_path != nullptr &&
        writes_to_standard_output(options.error().output_path))
      send_messages_to_standard_error();
    return wavwrap::refuse_options(options.error());
  }
  if (options->action == wavwrap::Action::help) {
    wavwrap::help();
    return k_exit_success;
  }
  if (options->action == wavwrap::Action::version) {
    say("wavwrap " WAVWRAP_VERSION "\n");
    return k_exit_success;
  }
  const std::span<char*> args = options->positionals;
  const std::size_t wanted = options->in_place ? 2u : 3u;
  const auto sigmf = args.empty() ? wavwrap::SigmfFile::none : wavwrap::sigmf_file(args[0]);
  // A SigMF recording may leave out RATE: it has its own.
  if (args.size() != wanted && !(sigmf != wavwrap::SigmfFile::none && args.size() == wanted - 1)) {
    wavwrap::usage();
    return k_exit_usage;
  }
  const char* input_path = args[0];
  const char* const output_path = options->in_place ? input_path : args[1];
  if (!options->in_place && writes_to_standard_output(output_path))
    send_messages_to_standard_error();

  std::optional<std::uint32_t> rate;
  if (args.size() == wanted) {
    const auto given = wavwrap::parse_rate(args.back());
    if (!given)
      return refuse("Invalid rate: expected a whole number from 1 to 2147483647\n", k_exit_usage);
    rate = *given;
  }
  SigmfFiles sigmf_files;
  if (sigmf == wavwrap::SigmfFile::archive) {
    Line line;
    line << "Can't read " << input_path << ": a SigMF archive (a tar file); extract it (tar -xf "
         << input_path << ") and give its .sigmf-meta file";
    return refuse(line, k_exit_failure);
  }
  if (sigmf != wavwrap::SigmfFile::none) {
    if (auto status = take_sigmf(*options, input_path, sigmf_files, rate)) return *status;
    input_path = sigmf_files.data_path.c_str();
  }
  if (const std::size_t size = options->metadata.size(); size > wavwrap::k_max_metadata) {
    Line line;
    line << "Metadata too long: " << std::uint64_t{size} << " bytes (a header holds at most "
         << std::uint64_t{wavwrap::k_max_metadata} << ")";
    return refuse(line, k_exit_usage);
  }
  const wavwrap::SampleFormat& format = options->format;
  const Layout layout{.encoding = format.encoding,
                      .sample_bytes = format.bytes,
                      .channels = options->channels,
                      .sample_rate = *rate,
                      .speaker_mask = options->speaker_mask};
  if (auto fits = wavwrap::check_layout(layout); !fits) return refuse_layout(fits.error(), layout);
  HeaderPlan plan(layout, options->metadata);
  if (options->in_place) return convert_in_place(*options, plan, input_path);
  const wavwrap::Transform transform{.unit = format.bytes,
                                     .apply = wavwrap::kernel_for(format.conversion)};

  auto input = open_input(input_path);
  if (!input) return refuse("Can't open input\n");
  auto input_info = wavwrap::describe(input->get());
  if (!input_info) return refuse_with_reason("Can't read input", input_info.error());
  if (input_info->kind == FileKind::directory) return refuse("Can't open input\n");
  // Files under /proc and the like say they are empty and are not: a regular
  // file of size 0 is read to its end, as a stream is.
  if (input_info->kind == FileKind::regular && input_info->length == 0u) input_info->length.reset();
  // A length that is not whole frames is almost always a wrong format or
  // channel count, and a file can be converted again once that is put right.
  if (input_info->length && *input_info->length % layout.block_align() != 0)
    return refuse_partial_frame(*input_info->length, layout);

  const bool to_standard_output = output_path == k_standard_stream;
  if (to_standard_output && !wavwrap::standard_stream(wavwrap::StandardStream::output))
    return refuse("Can't open output\n");
  // The metadata is the input's too: never replaced by the output.
  if (sigmf != wavwrap::SigmfFile::none && !to_standard_output &&
      names_file(output_path, sigmf_files.meta))
    return refuse("Input and output are the same file\n");
  auto output = wavwrap::OutputFile::open({.path = to_standard_output ? nullptr : output_path,
                                           .input = *input_info,
                                           .replace_whole = input_info->length.has_value(),
                                           .sync = options->sync});
  if (!output) {
    switch (output.error().problem) {
      case wavwrap::OutputProblem::cant_open:
        return refuse("Can't open output\n");
      case wavwrap::OutputProblem::terminal:
        return refuse("Refusing to write audio to a terminal\n");
      case wavwrap::OutputProblem::same_file:
        return refuse("Input and output are the same file\n");
      case wavwrap::OutputProblem::failed:
        return refuse_with_reason("Can't write output", output.error().error);
    }
  }
  if (!input_info->length) output->end_input_on_signal(input->get());
  if (options->progress) start_progress(layout.byte_rate(), input_info->length);
  const std::size_t aligned_to = options->align ? wavwrap::block_alignment(output->fd()) : 0;

  if (input_info->length) {
    const wavwrap::WavHeader header{.layout = layout,
                                    .data_length = *input_info->length,
                                    .aligned_to = aligned_to,
                                    .chunks = plan.chunks(wavwrap::ended_before(
                                        input_info->modified, *input_info->length, layout))};
    if (auto written = wavwrap::write_all(output->fd(), header.to_bytes().bytes()); !written) {
      return fail_writing(*output, "Can't write output", written.error());
    }
    if (auto copied = wavwrap::copy_exact(input->get(), output->fd(), header.data_length,
                                          wavwrap::CopyMethod::fastest, transform, progress());
        !copied) {
      return fail_copying(*output, copied.error());
    }
  } else {
    std::uint64_t copied = 0;
    const StreamTarget target{.name = to_standard_output ? "standard output" : output_path,
                              .aligned_to = aligned_to};
    if (int status = write_stream(plan, target, transform, input->get(), *output, copied);
        status != k_exit_success) {
      return status;
    }
    // The stream's bytes cannot be read again: every one is kept, and the
    // user is told that the last frame is incomplete.
    if (const std::uint64_t rest = copied % layout.block_align(); rest != 0) {
      (Line() << "Warning: input ended within a frame: the last " << rest
              << " bytes are less than one " << layout.block_align() << "-byte frame")
          .say_it();
    }
  }
  if (auto committed = output->commit(); !committed) {
    say_failure(committed.error().in_place ? "Can't flush the folder of the new output"
                                           : "Can't write output",
                committed.error().error);
    return k_exit_failure;
  }
  if (!output->leftover().empty()) {
    (Line() << "Warning: the replaced output is left as " << output->leftover() << ": "
            << wavwrap::error_text(output->leftover_error()))
        .say_it();
  }
  return k_exit_success;
}

}  // namespace

int main(int argc, char** argv) {
  wavwrap::prepare_standard_streams();
  const int status = run(wavwrap::command_line(argc, argv));
  // The totals come last, after any message: what was done, in how long.
  if (g_progress) g_progress->finish(status == k_exit_success ? "Done" : "Stopped");
  return status;
}
