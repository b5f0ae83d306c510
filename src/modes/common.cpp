/*
 * Holds the steps the modes share between the parsed options and the exit status: opening input
 * and output, reporting progress, and ending an output in success or failure. An output from
 * open_output goes to commit_output when its content is complete, or to fail_writing or
 * fail_copying when it is not. The int these functions give back is an exit status whose message
 * has already been said, so a caller returns it without another. One progress report serves the
 * whole process, and the message code keeps a pointer to it.
 */
#include "modes/common.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "messages.hpp"

namespace wavwrap {
namespace {

// Emptying this would leave the message code with a dangling pointer, as start_progress hands it
// the address; finish_progress therefore leaves the object in place.
std::optional<Progress> g_progress;

}  // namespace

Progress* progress() {
  return g_progress ? &*g_progress : nullptr;
}

// Without a standard error no report exists and progress() stays null, so callers test it. A
// second call replaces the running report, which is why run_batch clears `progress` in each file's
// options.
void start_progress(std::uint64_t byte_rate, std::optional<std::uint64_t> total) {
  const auto error_stream = standard_stream(StandardStream::error);
  if (!error_stream) return;
  g_progress.emplace(*error_stream, byte_rate, total);
  end_progress_line_of(&*g_progress);
}

void finish_progress(bool done) {
  if (g_progress) g_progress->finish(done ? "Done" : "Stopped");
}

bool writes_to_standard_output(const char* output_path) {
  return output_path == k_standard_stream || names_standard_output(output_path);
}

void send_messages_to_standard_error() {
  if (const auto error_stream = standard_stream(StandardStream::error))
    send_messages_to(*error_stream);
}

std::expected<FileDescriptor, SystemError> open_input(const char* path) {
  if (path == k_standard_stream) {
    const auto input = standard_stream(StandardStream::input);
    if (!input) return std::unexpected(input.error());
    return FileDescriptor(*input);
  }
  return open_for_reading(path);
}

std::expected<OutputFile, int> open_output(const char* path, const OutputRequest& request) {
  const bool to_standard_output = path == nullptr || path == k_standard_stream;
  if (to_standard_output) {
    // Checked before OutputFile::open so that an unusable standard output is refused with the
    // system's own reason.
    if (const auto out = standard_stream(StandardStream::output); !out)
      return std::unexpected(refuse_open("Can't open output\n", "standard output", out.error()));
  }
  OutputRequest named = request;
  named.path = to_standard_output ? nullptr : path;
  auto output = OutputFile::open(named);
  if (!output)
    return std::unexpected(
        refuse_output(output.error(), to_standard_output ? "standard output" : path));
  return std::move(*output);
}

// The output is discarded before the message, so `error` has to be taken from the failed call
// beforehand.
int fail_writing(OutputFile& output, std::string_view what, SystemError error) {
  output.discard();
  say_failure(what, error);
  return k_exit_failure;
}

int fail_copying(OutputFile& output, const CopyError& error) {
  const bool reading = error.side == Side::input;
  return fail_writing(output, reading ? "Can't read input" : "Can't write output", error.error);
}

int commit_output(OutputFile& output) {
  if (auto committed = output.commit(); !committed) {
    // With in_place set, the new file already has its name and only the folder's flush failed; the
    // status is a failure all the same.
    say_failure(committed.error().in_place ? "Can't flush the folder of the new output"
                                           : "Can't write output",
                committed.error().error);
    return k_exit_failure;
  }
  // A leftover of the replaced file only warrants a warning: the new output is committed, so the
  // status stays success.
  if (!output.leftover().empty()) {
    (Line() << "Warning: the replaced output is left as " << output.leftover() << ": "
            << error_text(output.leftover_error()))
        .say_it();
  }
  return k_exit_success;
}

void tell_json_error(std::string_view name, std::string_view message) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("file");
  // Lengths are passed because a string_view need not end in NUL; the writer escapes quotes and
  // control characters.
  w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  w.Key("error");
  w.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
  w.EndObject();
  std::string text(buffer.GetString(), buffer.GetSize());
  text.push_back('\n');
  tell(text);
}

std::expected<std::vector<ArchivedRecording>, ContainerRefusal> archive_recordings(
    NativeFile file, const FileInfo& info) {
  const std::uint64_t length = info.length.value_or(0) - info.position;
  const ReadAt read = [&](std::uint64_t at,
                          std::span<std::byte> into) -> std::optional<std::size_t> {
    // Offsets count from where the input stood when described: with position 512, a request at
    // 1024 reads at 1536.
    const auto got = read_at(file, into, info.position + at);
    if (!got) return std::nullopt;
    return *got;
  };
  std::vector<TarMember> members;
  if (auto listed = list_tar(length, read, members); !listed)
    return std::unexpected(listed.error());
  return archived_recordings(members);
}

}  // namespace wavwrap
