// What every mode's road shares: the input by name or "-", the output's
// refusals, --progress, and a failure once the output is open.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "file_copy.hpp"
#include "format/sigmf_archive.hpp"
#include "output_file.hpp"
#include "progress.hpp"

namespace wavwrap {

inline constexpr std::string_view k_standard_stream = "-";

// --progress, once the work has begun: null until start_progress.
[[nodiscard]] Progress* progress();
void start_progress(std::uint64_t byte_rate, std::optional<std::uint64_t> total);
// The totals, last of all: what was done, in how long.
void finish_progress(bool done);

// True when the audio is headed for standard output, by "-" or by a path
// such as /dev/stdout that names the same file.
[[nodiscard]] bool writes_to_standard_output(const char* output_path);

// From here on the tool's words go to standard error.
void send_messages_to_standard_error();

// "-" names standard input, which the caller opened.
[[nodiscard]] std::expected<FileDescriptor, SystemError> open_input(const char* path);

// A file of many that could not be read, as one JSON object on its line
// ({"file", "error"}) where the results go: a script reading the objects
// gets one for every file.
void tell_json_error(std::string_view name, std::string_view message);

// Opens the output (null or "-": standard output), or says why not and
// gives the exit status.
[[nodiscard]] std::expected<OutputFile, int> open_output(const char* path,
                                                         const OutputRequest& request);

// A failure once the header may be on its way: the reason alone, and the output goes.
int fail_writing(OutputFile& output, std::string_view what, SystemError error);
int fail_copying(OutputFile& output, const CopyError& error);

// Puts a finished output in place and reports what that left behind.
int commit_output(OutputFile& output);

// The recordings of a SigMF archive, read from `file`; where it is no
// archive that can be read, why.
[[nodiscard]] std::expected<std::vector<ArchivedRecording>, ContainerRefusal> archive_recordings(
    NativeFile file, const FileInfo& info);

}  // namespace wavwrap
