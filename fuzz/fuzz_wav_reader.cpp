// Any bytes as a WAV file's start: the reader refuses them with a reason
// and a place within the bytes, or describes a file whose every offset and
// length lies within them. Read as a stream (no length), the same bytes
// either give the same description or ask for more.
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/wav_reader.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  wavwrap::WavFile wav;
  wavwrap::WavFile streamed;
  const auto file = wavwrap::read_wav(bytes, size, wav);
  const auto stream = wavwrap::read_wav(bytes, std::nullopt, streamed);
  if (!file) {
    check(file.error().problem != wavwrap::WavProblem::incomplete);
    check(file.error().offset <= size + 8);
    return 0;
  }
  check(wav.format.channels != 0 && wav.format.block_align != 0);
  check(wav.format.block_align % wav.format.channels == 0);
  check(wav.data_offset <= size && wav.data_offset == wav.data_chunk + 8);
  check(wav.data_length.has_value());
  check(*wav.data_length <= size - wav.data_offset);
  check(!wav.chunks.empty());
  for (const auto& chunk : wav.chunks) check(chunk.offset + 8 <= size);
  (void)wav.format.stored_format();
  if (stream) {
    check(streamed.data_offset == wav.data_offset);
    check(streamed.format.block_align == wav.format.block_align);
  } else {
    check(stream.error().problem == wavwrap::WavProblem::incomplete);
  }
  return 0;
}
