#include "modes/wav_input.hpp"

#include <algorithm>

#include "messages.hpp"
#include "modes/common.hpp"

namespace wavwrap {
namespace {

// Room for the chunks before the samples and the data chunk's own header.
constexpr std::size_t k_head_room = k_max_wav_head + 16;

// A header that is not WAV; where it is not RIFF WAVE at all, what the
// file's start says it is.
WavInputError not_wav(const WavError& error, std::span<const std::byte> head) {
  WavInputError fault{WavInputProblem::not_wav, 0, error};
  if (error.problem == WavProblem::not_riff || error.problem == WavProblem::not_wave)
    fault.type = file_type_of(head);
  return fault;
}
// What a file's first read takes: the whole header of almost every file.
constexpr std::size_t k_first_read = 4096;

std::expected<void, SystemError> read_more(NativeFile fd, std::vector<std::byte>& head,
                                           std::size_t count, bool& ended) {
  const std::size_t had = head.size();
  head.resize(had + count);
  std::size_t got = 0;
  while (got < count) {
    const auto n = system_copy::read_some(fd, head.data() + had + got, count - got);
    if (!n) {
      head.resize(had + got);
      return std::unexpected(n.error());
    }
    if (*n == 0) {
      ended = true;
      break;
    }
    got += *n;
  }
  head.resize(had + got);
  return {};
}

}  // namespace

std::expected<WavInput, WavInputError> open_wav(const char* path) {
  auto fd = open_input(path);
  if (!fd) return std::unexpected(WavInputError{WavInputProblem::cant_open, fd.error()});
  auto input = read_wav_input(
      fd->get(), path == k_standard_stream ? std::string_view("standard input") : path);
  if (input) input->owned = std::move(*fd);
  return input;
}

std::expected<WavInput, WavInputError> read_wav_input(NativeFile fd, std::string_view name) {
  WavInput input;
  input.fd = fd;
  input.name = name;
  auto info = describe(input.fd);
  if (!info) return std::unexpected(WavInputError{WavInputProblem::cant_read, info.error()});
  if (info->kind == FileKind::directory)
    return std::unexpected(WavInputError{WavInputProblem::cant_open, 0});
  input.info = *info;
  // A file given as standard input starts where its position is.
  input.base = info->position;
  const std::optional<std::uint64_t> length = info->length;

  if (length) {
    // A file: its first few KiB, and more only where the chunks before the
    // samples run further, up to what a header may take. Never the samples.
    const std::size_t most =
        static_cast<std::size_t>(std::min<std::uint64_t>(*length, k_head_room));
    std::size_t wanted = std::min(k_first_read, most);
    for (;;) {
      const std::size_t had = input.head.size();
      input.head.resize(wanted);
      const auto got = read_at(input.fd, std::span(input.head).subspan(had), input.base + had);
      if (!got) return std::unexpected(WavInputError{WavInputProblem::cant_read, got.error()});
      input.head.resize(had + *got);
      const auto read = read_wav(input.head, length, input.wav);
      if (read) break;
      // A file that changed under the read ends within its header.
      if (read.error().problem != WavProblem::incomplete || *got == 0 || wanted == most)
        return std::unexpected(not_wav(read.error(), input.head));
      const auto needed =
          static_cast<std::size_t>(std::min<std::uint64_t>(read.error().offset + 8, most));
      wanted = std::min(std::max(needed, 2 * wanted), most);
    }
    input.head.resize(static_cast<std::size_t>(input.wav.data_offset));
    return input;
  }
  // A stream: read exactly what the reader asks for, chunk by chunk, so
  // that the first byte left in the stream is the first sample.
  bool ended = false;
  std::size_t wanted = 12;
  for (;;) {
    if (auto read = read_more(input.fd, input.head, wanted - input.head.size(), ended); !read)
      return std::unexpected(WavInputError{WavInputProblem::cant_read, read.error()});
    const std::optional<std::uint64_t> known =
        ended ? std::optional<std::uint64_t>(input.head.size()) : std::nullopt;
    const auto wav = read_wav(input.head, known, input.wav);
    if (wav) return input;
    if (wav.error().problem != WavProblem::incomplete || ended)
      return std::unexpected(not_wav(wav.error(), input.head));
    // The reader names the offset it needs bytes up to: a chunk's header, or its body.
    wanted = static_cast<std::size_t>(
        std::max<std::uint64_t>(wav.error().offset + 8, input.head.size() + 1));
    wanted = std::min(wanted, k_head_room);
    if (wanted <= input.head.size())
      return std::unexpected(
          WavInputError{WavInputProblem::not_wav, 0, {WavProblem::head_too_long, wanted}});
  }
}

void write_unreadable(Line& line, const WavInputError& error, std::string_view name,
                      std::string_view hint) {
  switch (error.problem) {
    case WavInputProblem::cant_open:
      line << "Can't open " << name << ": "
           << (error.error != 0 ? error_text(error.error) : "not a regular file");
      break;
    case WavInputProblem::cant_read:
      line << "Can't read " << name << ": " << error_text(error.error);
      break;
    case WavInputProblem::not_wav:
      if (error.type && !error.type->wav_family) {
        line << "Can't read " << name << ": " << error.type->described << ", not WAV; "
             << error.type->advice;
        break;
      }
      write_not_wav(line, name, error.wav, hint);
      break;
  }
}

void say_unreadable(const WavInputError& error, std::string_view name, std::string_view hint) {
  Line line;
  write_unreadable(line, error, name, hint);
  say_fault(line);
}

std::vector<ChunkEntry> chunks_after_samples(const WavInput& input) {
  std::vector<ChunkEntry> found;
  if (!input.info.length || !input.wav.data_length) return found;
  const std::uint64_t length = *input.info.length;
  std::uint64_t at = input.wav.data_offset + *input.wav.data_length;
  if (*input.wav.data_length & 1U) ++at;
  // A handful is plenty: recorders write one or two (LIST, id3).
  for (int i = 0; i < 64 && at + 8 <= length; ++i) {
    std::array<std::byte, 8> bytes{};
    const auto got = read_at(input.fd, bytes, input.base + at);
    if (!got || *got != bytes.size()) break;
    const auto chunk = chunk_at(bytes, at, length);
    if (!chunk) break;
    found.push_back(*chunk);
    at += 8 + chunk->size + (chunk->size & 1U);
  }
  return found;
}

void read_metadata_after_samples(WavInput& input, const std::vector<ChunkEntry>& after) {
  std::uint64_t budget = k_max_wav_head;
  std::vector<std::byte> body;
  for (const ChunkEntry& chunk : after) {
    const std::string_view id(chunk.id.data(), chunk.id.size());
    if ((id != "LIST" && id != "bext" && id != "auxi" && id != k_sigmf_chunk) ||
        chunk.size > budget)
      continue;
    budget -= chunk.size;
    body.resize(static_cast<std::size_t>(chunk.size));
    const auto got = read_at(input.fd, body, input.base + chunk.offset + 8);
    if (!got || *got != body.size()) continue;
    read_metadata_chunk(chunk.id, body, input.wav);
  }
}

}  // namespace wavwrap
