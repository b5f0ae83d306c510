// SigMF metadata of any bytes: the reader refuses or returns a layout that a
// WAV header can hold, and the chunks its metadata makes walk cleanly, each
// size matching its body, every body of even length; its captures and
// annotations read for a picture stay bounded.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "format/metadata.hpp"
#include "format/sigmf.hpp"
#include "format/wav_header.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::uint32_t le32(const std::vector<std::byte>& b, std::size_t at) {
  check(at + 4 <= b.size());
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | std::to_integer<std::uint32_t>(b[at + i]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  // The marks a picture draws, of any text: bounded, each annotation's fields an object.
  const wavwrap::SigmfMarks marks = wavwrap::read_sigmf_marks(json);
  check(marks.captures.size() <= wavwrap::k_most_marks);
  check(marks.annotations.size() <= wavwrap::k_most_marks);
  for (const auto& annotation : marks.annotations)
    check(annotation.fields.starts_with('{') && annotation.fields.ends_with('}'));
  wavwrap::SigmfRecording recorded;
  const auto read = wavwrap::read_sigmf(json, recorded);
  if (!read) {
    check(!read.error().reason().empty());
    check(read.error().line() != 0 || !read.error().field().empty());
    return 0;
  }
  wavwrap::SigmfRecording* const recording = &recorded;
  check(recording->channels >= 1);
  check(!recording->rate || (*recording->rate >= 1 && *recording->rate <= 2147483647u));
  recording->metadata.bext = size % 2 == 1;
  const wavwrap::Layout layout{.encoding = recording->format.encoding,
                               .sample_bytes = recording->format.bytes,
                               .channels = recording->channels,
                               .sample_rate = recording->rate.value_or(1)};
  const auto chunks = wavwrap::metadata_chunks(
      recording->metadata, layout, recording->metadata.start.value_or(wavwrap::Moment{}), size / 2);
  check(chunks.size() % 2 == 0);
  std::size_t at = 0;
  while (at < chunks.size()) {
    const std::uint32_t body = le32(chunks, at + 4);
    at += 8 + body + (body & 1);
  }
  check(at == chunks.size());
  if (chunks.size() <= wavwrap::k_max_metadata + 1024) {
    const wavwrap::WavHeader header{.layout = layout, .data_length = 1000, .chunks = chunks};
    check(header.to_bytes().bytes().size() == wavwrap::riff_header_size(layout) + chunks.size());
  }
  return 0;
}
