// What a SigMF recording's metadata says a picture of it needs, as JSON: the
// page asks for it, and so does the Python module.
#pragma once

#include <string>
#include <string_view>

namespace wavwrap {

// From the metadata's text: {"picture" (its samples' place in the data file,
// layout, rate and centre), "format" (the name of its samples' format),
// "channels" (WAV channels), "iq" (complex: each channel a pair of WAV
// channels, I then Q), "rate", "frequency", "captures": [{"sample_start",
// "frequency"}], "annotations": [{"sample_start", "sample_count",
// "freq_lower_edge", "freq_upper_edge", "label", "fields" (the annotation as
// it stands)}]}, with null for what it does not say; or {"error"} where
// wavwrap cannot read the recording.
[[nodiscard]] std::string sigmf_picture_json(std::string_view text);

}  // namespace wavwrap
