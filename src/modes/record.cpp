#include "modes/record.hpp"

#include "messages.hpp"
#include "modes/common.hpp"

namespace wavwrap {
namespace {

// The end of a recording that failed: the file is kept, never removed, and
// the message says how much of it is audio, or that its header is not right.
int report_kept(const Layout& layout, const StreamTarget& target, OutputFile& output,
                std::string_view what, SystemError error,
                const std::expected<Mended, SystemError>& mended) {
  const auto closed = output.keep();
  Line line;
  line << what << ": " << error_text(error);
  if (mended && closed) {
    // Rounded to the nearest tenth, as every duration the tool says.
    const std::uint64_t tenths = (mended->kept * 10 + layout.byte_rate() / 2) / layout.byte_rate();
    line << "; kept " << tenths / 10 << "." << tenths % 10 << " s (" << mended->kept
         << " bytes) of audio in " << target.name;
  } else {
    const SystemError other = mended ? closed.error() : mended.error();
    line << "; the audio so far is left in " << target.name << " with its header unmended";
    if (other != error) line << " (" << error_text(other) << ")";
  }
  line.fault_it();
  return k_exit_failure;
}

// A recording that failed half-way into a regular file: every whole frame
// that reached the file is kept, its header mended as at the end of input.
// Where nothing reached it, the output goes, as after any failure.
int keep_recording(HeaderPlan& plan, Moment began, const StreamTarget& target, OutputFile& output,
                   std::uint64_t data_start, std::string_view what, SystemError error) {
  const Layout& layout = plan.layout();
  OutputFile::hold_signals();
  const auto now = describe(output.fd());
  const std::uint64_t size = now ? now->position + now->length.value_or(0) : 0;
  std::uint64_t kept = size > data_start ? size - data_start : 0;
  kept -= kept % layout.block_align();
  if (kept == 0) return fail_writing(output, what, error);
  return report_kept(
      layout, target, output, what, error,
      mend_stream(plan, began, target.aligned_to, output, data_start, kept, progress()));
}

}  // namespace

int record(HeaderPlan& plan, const StreamTarget& target, Transform transform, NativeFile input,
           OutputFile& output, std::uint64_t& copied, HeldBytes held) {
  const Layout& layout = plan.layout();
  const NativeFile out = output.fd();
  // A recording began when its first byte arrived; a header that goes out
  // before that, and is never mended, says when the run started.
  const Moment run_start = now_utc();
  const FileInfo& info = output.info();
  const bool seekable = info.kind == FileKind::regular && !info.appends;
  plan.place_for(seekable, target.aligned_to);
  const auto placeholder =
      streaming_header(layout, target.aligned_to, plan.chunks(run_start, std::nullopt));
  if (auto written = write_all(out, placeholder.bytes()); !written) {
    return fail_writing(output, "Can't write output", written.error());
  }
  const std::uint64_t data_start = info.position + placeholder.bytes().size();
  FirstBytes first_bytes(progress());
  CopyWatcher* watcher = progress();
  if (plan.wants_first_byte()) watcher = &first_bytes;
  // Held bytes are whole samples but at the end of the input.
  if (!held.bytes.empty()) {
    const std::size_t whole = held.bytes.size() - held.bytes.size() % transform.unit;
    if (transform.changes_bytes()) transform.run(held.bytes.first(whole));
  }
  std::expected<std::uint64_t, CopyError> data = held.bytes.size();
  if (auto written = write_all(out, held.bytes); !written) {
    data = std::unexpected(CopyError{Side::output, written.error()});
  } else {
    if (watcher != nullptr && !held.bytes.empty()) watcher->moved(held.bytes.size());
    data = copy_to_end(input, out, CopyMethod::fastest, transform, watcher);
    if (data) *data += held.bytes.size();
  }
  const Moment began = held.first_at.value_or(first_bytes.at().value_or(run_start));
  if (!data) {
    if (!seekable) return fail_copying(output, data.error());
    const bool reading = data.error().side == Side::input;
    return keep_recording(plan, began, target, output, data_start,
                          reading ? "Can't read input" : "Can't write output", data.error().error);
  }
  copied = *data;
  if (!seekable) return k_exit_success;

  // Stopped half-way, the move for RF64 would leave bytes twice: let it finish.
  OutputFile::hold_signals();
  const auto mended =
      mend_stream(plan, began, target.aligned_to, output, data_start, *data, progress());
  if (!mended)
    return report_kept(layout, target, output, "Can't write output", mended.error(), mended);
  if (mended->shortened_by != 0) {
    copied = mended->kept;
    return report_kept(layout, target, output, "Can't write output", mended->shortened_by, mended);
  }
  return k_exit_success;
}

}  // namespace wavwrap
