// What wrapping raw samples needs before any file is written: the files,
// the layout and the metadata, from the command line or a SigMF recording,
// checked against each other and against what a header can hold.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "file_copy.hpp"
#include "format/containers.hpp"
#include "format/metadata.hpp"
#include "format/options.hpp"
#include "format/wav_header.hpp"
#include "modes/held_stream.hpp"

namespace wavwrap {

// INPUT, opened to look at its first bytes: the wrap reads it from here
// rather than open it again.
struct OpenedInput {
  FileDescriptor input;
  FileInfo info;
};

struct WrapPlan {
  const char* named = nullptr;        // INPUT as given
  const char* output_path = nullptr;  // FILE itself for --in-place
  Layout layout;
  std::optional<FileInfo> metadata_file;  // a SigMF recording's, read too
  std::string data_path;                  // a SigMF recording's data file
  std::optional<HeldStream> held;         // -f auto from a stream
  std::optional<OpenedInput> opened;      // a regular INPUT, looked into
  std::optional<Contained> contained;     // samples behind a header (.npy, .sdriq) or in an archive

  // The file that holds the samples.
  [[nodiscard]] const char* input_path() const {
    return data_path.empty() ? named : data_path.c_str();
  }
};

// The plan, or the exit status where the run is refused (the refusal said).
// A SigMF recording's layout and metadata go into `options`.
[[nodiscard]] std::expected<WrapPlan, int> plan_wrap(Options& options);

}  // namespace wavwrap
