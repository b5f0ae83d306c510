/*
 * Mends the headers of unfinished WAV files by one of two routes, chosen in repair from the
 * options and the number of operands. Both routes read the header, look for chunks after the
 * samples and let plan_mend work out the new header, and the resulting WavMend then steers
 * everything else. Where the new header fits, the in-place route overwrites only the bytes that
 * differ; where it does not, it inserts a block in front. The copy route writes a header, then the
 * samples, and commits the output before it reports.
 */
#include "modes/repair.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "format/wav_mend.hpp"
#include "in_place.hpp"
#include "messages.hpp"
#include "modes/common.hpp"
#include "modes/wav_input.hpp"

namespace wavwrap {
namespace {

// What --repair makes of an opened file: the same verdict --info reports.
WavMend plan_mend(const WavInput& input, const std::vector<ChunkEntry>& after) {
  // The qualified name selects the outer function, not this wrapper of the same name. The length
  // is dereferenced unchecked, so the input must have a known one; repair_to_copy refuses any
  // other before it calls this.
  return wavwrap::plan_mend(input.head, input.wav, *input.length(), !after.empty());
}

void say_size_was(Line& line, const WavFile& wav) {
  line << "data size was ";
  switch (wav.data_size_kind) {
    case DataSize::streaming:
      line << "0xFFFFFFFF (unfinished)";
      break;
    case DataSize::sox_placeholder:
      line << "0x7FFFF000 (unfinished)";
      break;
    // Every other kind prints the number the file declared, or 0 where it declared none.
    default:
      line << wav.declared_data_length.value_or(0);
      if (wav.data_size_kind == DataSize::past_end) line << " (past the end of the file)";
      break;
  }
}

// `copy`: the mend went into a copy, which holds whole frames only.
void report(std::string_view name, const WavFile& wav, const WavMend& mend, bool changed,
            bool copy = false) {
  Line line;
  line << name << ": ";
  if (!changed) {
    line << (copy ? "nothing to mend; copied as it is: " : "already right: ") << mend.samples
         << " bytes (";
  } else if (wav.data_size_kind == DataSize::exact && wav.declared_data_length == mend.samples &&
             wav.riff_size != mend.riff) {
    // Here the data size was right and only the RIFF size was wrong, so the RIFF size is the one
    // shown before and after. Otherwise the message would read as if the data size had changed
    // from a number to itself.
    line << "RIFF size was " << wav.riff_size << "; now " << mend.riff << "; " << mend.samples
         << " bytes (";
  } else {
    say_size_was(line, wav);
    line << "; now " << mend.samples << " bytes (";
  }
  // mend.samples counts bytes, so it is divided into frames first: 176400 bytes in 4-byte frames
  // are 44100 frames, which at 44100 Hz last one second.
  write_duration(line, mend.samples / wav.format.block_align, wav.format.sample_rate);
  line << " of audio)";
  // A file that already had a ds64 chunk was RF64 before, so the change of form is told only where
  // there was none.
  if (changed && mend.needs_rf64 && !wav.ds64_offset) {
    line << " in an RF64 header";
    if (!mend.fits) line << ", in a block inserted in front";
  }
  if (mend.partial != 0) {
    line << "; the last " << mend.partial << " bytes are less than one "
         << std::uint64_t{wav.format.block_align} << "-byte frame and are "
         << (copy ? "left out of the copy" : "left after the samples");
  }
  line.tell_it();
}

int fail_open(const WavInputError& error, std::string_view name) {
  say_unreadable(error, name, "left as it was");
  return k_exit_failure;
}

// Words the problems met on opening for a repair and leaves the rest to the shared fail_in_place.
// `gap` is the size of the block that was to be inserted, or 0 where no insertion was tried.
int refuse_in_place(const InPlaceError& error, const char* path, std::size_t gap) {
  switch (error.problem) {
    case InPlaceProblem::cant_open:
      (Line() << "Can't open " << path << ": " << error_text(error.error)).fault_it();
      return k_exit_failure;
    case InPlaceProblem::cant_read:
      (Line() << "Can't read " << path << ": " << error_text(error.error)).fault_it();
      return k_exit_failure;
    case InPlaceProblem::not_regular:
      (Line() << "Can't repair " << path << ": not a regular file").fault_it();
      return k_exit_failure;
    case InPlaceProblem::not_wav:
      say_not_wav(path, {WavProblem::not_riff, 0}, "left as it was");
      return k_exit_failure;
    default:
      return fail_in_place(error, path, gap, "repair");
  }
}

// Mends one file where it lies, with no other program writing to it.
int repair_in_place(const Options& options, const char* path) {
  auto file = InPlaceFile::open(path, InPlaceUse::wav_file);
  if (!file) return refuse_in_place(file.error(), path, 0);
  auto input = read_wav_input(file->fd(), path);
  if (!input) return fail_open(input.error(), path);
  const auto after = chunks_after_samples(*input);
  const WavMend mend = plan_mend(*input, after);
  if (!mend.fits) {
    // Past 4 GiB with no room for ds64: a block in front takes the new header.
    const std::size_t block = file->alignment();
    const auto front = rf64_front(mend, input->wav, block);
    std::array<std::byte, 4> unknown{};
    unknown.fill(std::byte{0xFF});
    // The insertion moves the old header on by one block, so its data size field, 4 bytes into the
    // data chunk, is now at block + data_chunk + 4: with a block of 4096 and the chunk at 36, byte
    // 4136. It is filled with 0xFF because RF64 keeps the real size in ds64 and marks the 32-bit
    // field this way.
    if (auto inserted =
            file->insert_in_front(front, block + input->wav.data_chunk + 4, unknown, options.sync);
        !inserted) {
      // Singled out from the other failures because the user still has a way on: a mended copy
      // needs no block inserted.
      if (inserted.error().problem == InPlaceProblem::unsupported) {
        (Line() << "Can't repair " << path << " in place: its " << mend.samples
                << " bytes of samples need an RF64 header, for which it has no room, and this "
                   "file system can't insert a block for one (ext4 and XFS can); it is as it "
                   "was; write a mended copy: wavwrap --repair "
                << path << " -o COPY.wav")
            .fault_it();
        return k_exit_failure;
      }
      return refuse_in_place(inserted.error(), path, block);
    }
    report(path, input->wav, mend, true);
    return k_exit_success;
  }
  if (!mend.changes(input->head)) {
    report(path, input->wav, mend, false);
    return k_exit_success;
  }
  // One write from the first changed byte to the last.
  const auto first = std::ranges::mismatch(mend.head, input->head);
  // With the RIFF size at bytes 4 to 7 and the data size at 40 to 43 of a 44-byte header, both
  // changed throughout, the span is 4 up to 44; the bytes between are written again with the
  // values they had. The loop below indexes both headers alike, so input->head must be at least as
  // long as mend.head.
  const auto from = static_cast<std::size_t>(first.in1 - mend.head.begin());
  std::size_t to = mend.head.size();
  while (to > from && mend.head[to - 1] == input->head[to - 1]) --to;
  const std::span<const std::byte> changed(mend.head.data() + from, to - from);
  if (auto written = write_all_at(file->fd(), changed, from); !written) {
    (Line() << "Can't repair " << path << ": " << error_text(written.error())
            << "; its header is as it was")
        .fault_it();
    return k_exit_failure;
  }
  // The header is already written by now, so a failed flush returns failure but must not say that
  // the file is as it was.
  if (options.sync) {
    if (auto flushed = flush_to_disk(file->fd()); !flushed) {
      (Line() << "Can't flush " << path << ": " << error_text(flushed.error())
              << "; it is mended, but the disk may not have it yet")
          .fault_it();
      return k_exit_failure;
    }
  }
  report(path, input->wav, mend, true);
  return k_exit_success;
}

// A mended copy: the header rebuilt where the old one has no room for RF64.
int repair_to_copy(const Options& options, const char* input_path, const char* output_path) {
  // Must come before anything is said, or messages would mix with the WAV bytes on standard
  // output.
  if (writes_to_standard_output(output_path)) send_messages_to_standard_error();
  auto input = open_wav(input_path);
  if (!input) return fail_open(input.error(), input_path);
  if (!input->length()) {
    (Line() << "Can't repair " << input->name << ": not a file of known length").fault_it();
    return k_exit_failure;
  }
  const auto after = chunks_after_samples(*input);
  WavMend mend = plan_mend(*input, after);
  // Odd samples keep the byte after them, their pad byte, which the
  // mended RIFF size counts.
  const bool padded = (mend.samples & 1U) != 0 &&
                      *input->length() > input->wav.data_offset + mend.samples;
  // With chunks after the samples, everything up to the end of the file is copied, those chunks
  // included. Otherwise the copy stops after the last whole frame and its pad byte: 101 bytes of
  // samples with another byte behind them give 102.
  std::uint64_t count = mend.chunks_follow ? *input->length() - input->wav.data_offset
                                           : mend.samples + (padded ? 1 : 0);
  // Declared out here because `header` may come to point into its bytes, which must live until
  // they are written.
  HeaderBytes rebuilt;
  std::span<const std::byte> header = mend.head;
  if (!mend.fits) {
    const Layout layout = input->wav.format.layout();
    if (!check_layout(layout) || !input->wav.format.stored_format()) {
      (Line() << "Can't repair " << input->name << ": its samples need an RF64 header, and "
              << "its layout cannot be written anew")
          .fault_it();
      return k_exit_failure;
    }
    // The new header is made from the layout and the length alone, so `count` is cut back to the
    // samples and chunks that followed them are not copied.
    rebuilt = WavHeader{.layout = layout, .data_length = mend.samples}.to_bytes();
    header = rebuilt.bytes();
    count = mend.samples;
  }
  // Opened only after the refusals above, so an input that cannot be mended never gets as far as
  // an output.
  auto output =
      open_output(output_path, {.input = input->info, .replace_whole = true, .sync = options.sync});
  if (!output) return output.error();
  if (options.progress) start_progress(input->wav.format.layout().byte_rate(), count);
  if (auto written = write_all(output->fd(), header); !written)
    return fail_writing(*output, "Can't write output", written.error());
  // data_offset is relative to where the WAV data begins in the input, hence the added base.
  if (auto moved = seek_to(input->fd, input->base + input->wav.data_offset); !moved)
    return fail_writing(*output, "Can't read input", moved.error());
  // A caller that passes samples_out gets the place and length of the samples instead of their
  // bytes; only the header is written here.
  if (options.samples_out != nullptr) {
    *options.samples_out =
        SamplesPlace::of(header.size(), input->base + input->wav.data_offset, count, "", false);
  } else if (auto copied =
                 copy_exact(input->fd, output->fd(), count, CopyMethod::fastest, {}, progress());
             !copied) {
    return fail_copying(*output, copied.error());
  }
  // Committed before the report, so that a mend is announced only once the copy is in place. A
  // rebuilt header counts as changed without being compared.
  const int status = commit_output(*output);
  if (status == k_exit_success)
    report(input->name, input->wav, mend, !mend.fits || mend.changes(input->head), true);
  return status;
}

}  // namespace

// Settles the route before any file is opened: an output means a copy of exactly one input, and
// without one each operand is mended where it lies, save that a second operand naming standard
// output also asks for a copy.
int repair(const Options& options) {
  const std::span<char*> args = options.positionals;
  if (options.output != nullptr) {
    if (options.in_place) {
      return refuse("--output does not apply to --repair --in-place: a copy is not in place\n",
                    k_exit_usage);
    }
    static constexpr std::array<std::string_view, 1> k_input = {"INPUT.wav"};
    if (args.size() != k_input.size())
      return refuse_operands(k_input, args, "-o writes the mended copy of one file");
    return repair_to_copy(options, args[0], options.output);
  }
  if (args.empty()) {
    static constexpr std::array<std::string_view, 1> k_files = {"FILE.wav"};
    return refuse_operands(k_files, args, "the WAV files to mend where they lie");
  }
  // What two names mean never hangs on whether the second exists: a copy is
  // asked for with -o (or onto standard output), both mended with --in-place.
  if (args.size() == 2 && !options.in_place) {
    if (args[1] == k_standard_stream) return repair_to_copy(options, args[0], args[1]);
    Line line;
    line << "Two files: for a mended copy of " << args[0] << ", wavwrap --repair " << args[0]
         << " -o " << args[1] << "; to mend both where they lie, wavwrap --repair --in-place "
         << args[0] << " " << args[1];
    return refuse(line, k_exit_usage);
  }
  // Lines on standard output, failures on standard error.
  if (const auto out = standard_stream(StandardStream::output)) send_results_to(*out);
  send_messages_to_standard_error();
  int status = k_exit_success;
  for (const char* path : args) {
    // A failure is remembered but does not stop the run: if the second of three files fails, the
    // third is still tried and the exit status is failure.
    if (repair_in_place(options, path) != k_exit_success) status = k_exit_failure;
  }
  return status;
}

}  // namespace wavwrap
