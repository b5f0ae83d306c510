#include "modes/wrap.hpp"

#include <algorithm>
#include <array>

#include "conversion.hpp"
#include "format/file_types.hpp"
#include "format/layout_guess.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "modes/insert.hpp"
#include "modes/record.hpp"

namespace wavwrap {
namespace {

// A file's first bytes, where its length is known: what it is, and
// whether the default layout fits it. A stream's first bytes cannot be looked
// at without taking them.
struct Start {
  std::array<std::byte, k_file_type_probe> bytes{};
  std::size_t length = 0;
  [[nodiscard]] std::span<const std::byte> view() const { return {bytes.data(), length}; }
};

bool read_start(NativeFile input, const FileInfo& info, Start& start) {
  if (!info.length || (info.kind != FileKind::regular && info.kind != FileKind::block_device))
    return false;
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(start.bytes.size(), *info.length));
  const auto got = read_at(input, {start.bytes.data(), length}, info.position);
  if (!got) return false;  // the copy meets the failure and says so
  start.length = *got;
  return true;
}

// How much better than the default's reading another must be to be said.
constexpr double k_default_misfit = 0.05;

// Bytes wrapped with the default layout, unsigned 8-bit mono, that surely
// read as another: one line says so and how to wrap them as that. Bytes that
// read as the default, or as nothing sure, get no word.
void warn_if_not_default(std::string_view name, std::span<const std::byte> start,
                         std::uint64_t length) {
  const FilePiece piece{0, start};
  const Guess guess = guess_layout({&piece, 1}, {.file_length = length, .advisory = true});
  if (!guess.format_sure || guess.candidates.empty()) return;
  const GuessedLayout& best = guess.candidates.front();
  if (best.format.name == k_default_format_name && (best.channels == 1 || !guess.sure)) return;
  const Guess plain = guess_layout(
      {&piece, 1},
      {.channels = 1,
       .file_length = length,
       .format = find_sample_format(k_default_format_name),
       .advisory = true});
  const double plain_score = plain.candidates.empty() ? 0 : plain.candidates.front().score;
  if (best.score - plain_score < k_default_misfit) return;
  Line line;
  line << "Warning: " << name << " reads as ";
  if (guess.sure) {
    line << describe_layout(best);
  } else {
    line << best.format.name << " (" << best.format.description << ")";
  }
  line << ", not as the default it is wrapped as (u8, 1 channel); ";
  if (guess.sure) {
    line << layout_options(best) << " or -f auto wraps it as that";
  } else {
    line << "-f " << best.format.name
         << " with its channels (-c; --guess names them) wraps it as that";
  }
  line.warn_it();
}

// The input as the plan left it (held, or opened and looked into) or
// opened now, and what it is: where the samples start and, for a file, how
// many bytes they are.
struct WrapInput {
  FileDescriptor fd;
  FileInfo info;
};

std::expected<WrapInput, int> open_wrap_input(WrapPlan& plan, std::string_view input_name) {
  const char* const input_path = plan.input_path();
  auto input = plan.held ? std::expected<FileDescriptor, SystemError>(std::move(plan.held->input))
               : plan.opened
                   ? std::expected<FileDescriptor, SystemError>(std::move(plan.opened->input))
                   : open_input(input_path);
  if (!input) return std::unexpected(refuse_open("Can't open input\n", input_name, input.error()));
  auto info = plan.opened ? std::expected<FileInfo, SystemError>(plan.opened->info)
                          : describe(input->get());
  if (!info) return std::unexpected(refuse_with_reason("Can't read input", info.error()));
  if (info->kind == FileKind::directory)
    return std::unexpected(refuse_open("Can't open input\n", input_name, 0));
  // Files under /proc and the like say they are empty and are not: a regular
  // file of size 0 is read to its end, as a stream is.
  if (info->kind == FileKind::regular && info->length == 0U) info->length.reset();
  if (plan.contained) {
    // The samples alone, from behind the container's header.
    info->position += plan.contained->offset;
    info->length = plan.contained->length;
    if (auto moved = seek_to(input->get(), info->position); !moved)
      return std::unexpected(refuse_with_reason("Can't read input", moved.error()));
  }
  return WrapInput{std::move(*input), *info};
}

// A file that is no raw samples: a WAV file is refused, encoded audio too
// unless the user names a layout, anything else wrapped with a warning.
// The exit status of a refusal, or none.
std::optional<int> refuse_not_raw(const Options& options, std::string_view input_name,
                                  const FileType& type) {
  if (type.wav_family && !options.force) {
    Line line;
    line << "Can't wrap " << input_name << ": it is " << type.described << " already; "
         << type.advice << " (--force wraps its bytes all the same)";
    return refuse(line, k_exit_usage);
  }
  // Encoded audio has no layout to name: wrapped only where the user
  // names one all the same.
  if (type.decoded && !options.format_given && !options.force) {
    Line line;
    line << "Can't wrap " << input_name << ": it is " << type.described
         << ", not raw samples; " << type.advice
         << " (-f FORMAT or --force wraps its bytes all the same)";
    return refuse(line, k_exit_failure);
  }
  (Line() << "Warning: " << input_name << " is " << type.described
          << ", not raw samples: its bytes are wrapped as they are (" << type.advice << ")")
      .warn_it();
  return std::nullopt;
}

// A file of known length: the header, the samples (or their place, where
// the caller leaves them out), anything after.
int write_whole(const Options& options, HeaderPlan& header_plan, const Layout& layout,
                WrapInput& input, OutputFile& output, const Transform& transform,
                std::size_t aligned_to) {
  const FileInfo& info = output.info();
  header_plan.place_for(info.kind == FileKind::regular && !info.appends, aligned_to);
  const std::uint64_t length = *input.info.length;
  const Moment began = ended_before(input.info.modified, length, layout);
  const std::vector<std::byte>& trailer = header_plan.trailer(began);
  const WavHeader header{.layout = layout,
                         .data_length = length,
                         .aligned_to = aligned_to,
                         .chunks = header_plan.chunks(began, length / layout.block_align()),
                         .trailing = trailer.size()};
  const auto header_bytes = header.to_bytes();
  if (auto written = write_all(output.fd(), header_bytes.bytes()); !written)
    return fail_writing(output, "Can't write output", written.error());
  if (options.samples_out != nullptr) {
    *options.samples_out = SamplesPlace::of(header_bytes.bytes().size(), input.info.position,
                                            length, options.format.name, transform.changes_bytes());
  } else if (auto copied = copy_exact(input.fd.get(), output.fd(), length, CopyMethod::fastest,
                                      transform, progress());
             !copied) {
    return fail_copying(output, copied.error());
  }
  if (auto written = write_all(output.fd(), trailer); !written)
    return fail_writing(output, "Can't write output", written.error());
  return k_exit_success;
}

// A stream: recorded as it comes, the header mended at its end.
int write_stream(WrapPlan& plan, HeaderPlan& header_plan, WrapInput& input,
                 OutputFile& output, const Transform& transform, std::size_t aligned_to) {
  std::uint64_t copied = 0;
  const StreamTarget target{.name = plan.output_path == k_standard_stream ? "standard output"
                                                                           : plan.output_path,
                            .aligned_to = aligned_to};
  HeldBytes held;
  if (plan.held) held = {.bytes = plan.held->bytes, .first_at = plan.held->first_byte};
  if (int status = record(header_plan, target, transform, input.fd.get(), output, copied, held);
      status != k_exit_success) {
    return status;
  }
  // The stream's bytes cannot be read again: every one is kept, and the
  // user is told that the last frame is incomplete.
  if (const std::uint64_t rest = copied % plan.layout.block_align(); rest != 0) {
    (Line() << "Warning: input ended within a frame: the last " << rest
            << " bytes are less than one " << plan.layout.block_align() << "-byte frame")
        .say_it();
  }
  return k_exit_success;
}

}  // namespace

int wrap(const Options& options, WrapPlan& plan) {
  const Layout& layout = plan.layout;
  HeaderPlan header_plan(layout, options.metadata);
  const SampleFormat& format = options.format;
  const Transform transform{.unit = format.bytes, .apply = kernel_for(format.conversion)};
  const char* const input_path = plan.input_path();
  const std::string_view input_name =
      input_path == k_standard_stream ? "standard input" : input_path;
  auto input = open_wrap_input(plan, input_name);
  if (!input) return input.error();
  FileInfo& input_info = input->info;
  Start start;
  const bool started = read_start(input->fd.get(), input_info, start);
  const std::optional<FileType> type =
      started && !plan.contained ? file_type_of(start.view()) : std::nullopt;
  if (type) {
    if (const auto refused = refuse_not_raw(options, input_name, *type)) return *refused;
  }
  if (started && !type && !options.format_given && !options.channels_given &&
      plan.data_path.empty() && !plan.contained && format.name == k_default_format_name &&
      layout.channels == 1)
    warn_if_not_default(input_name, start.view(), *input_info.length);
  // A length that is not whole frames is almost always a wrong format or
  // channel count, and a file can be converted again once that is put right.
  if (input_info.length && *input_info.length % layout.block_align() != 0)
    return refuse_partial_frame(*input_info.length, layout);

  auto output = open_output(plan.output_path, {.input = input_info,
                                               .also_read = plan.metadata_file,
                                               .replace_whole = input_info.length.has_value(),
                                               .sync = options.sync});
  if (!output) return output.error();
  if (!input_info.length) output->end_input_on_signal(input->fd.get());
  if (options.progress) start_progress(layout.byte_rate(), input_info.length);
  const std::size_t aligned_to = options.align ? block_alignment(output->fd()) : 0;
  const int status =
      input_info.length
          ? write_whole(options, header_plan, layout, *input, *output, transform, aligned_to)
          : write_stream(plan, header_plan, *input, *output, transform, aligned_to);
  if (status != k_exit_success) return status;
  return commit_output(*output);
}

int convert(Options& options) {
  auto plan = plan_wrap(options);
  if (!plan) return plan.error();
  if (options.in_place) {
    HeaderPlan header_plan(plan->layout, options.metadata);
    return insert_header(options, header_plan, plan->input_path());
  }
  return wrap(options, *plan);
}

}  // namespace wavwrap
