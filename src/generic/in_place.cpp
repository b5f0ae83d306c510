// Systems whose kernels cannot insert blocks into a file: a file that could
// take a header in front is refused as a file system without inserts is,
// and is never written. Moving the samples up inside the file instead would
// put the only copy at the mercy of a crash half-way. Every other refusal is
// the same as where inserts work.
#include "in_place.hpp"

#include <array>

#include "format/file_types.hpp"

namespace wavwrap {
namespace {

std::unexpected<InPlaceError> failure(InPlaceProblem problem, SystemError error = 0) {
  return std::unexpected(InPlaceError{problem, error});
}

}  // namespace

std::expected<InPlaceFile, InPlaceError> InPlaceFile::open(const char* path, InPlaceUse use) {
  const auto kind = kind_of(path);
  if (!kind) return failure(InPlaceProblem::cant_open, kind.error());
  if (*kind != FileKind::regular) return failure(InPlaceProblem::not_regular);
  // A WAV file's fields may change where it lies; raw samples never do here.
  auto opened = use == InPlaceUse::wav_file ? open_for_update(path) : open_for_reading(path);
  if (!opened) return failure(InPlaceProblem::cant_open, opened.error());
  InPlaceFile file;
  file.fd_ = std::move(*opened);
  const auto info = describe(file.fd_.get());
  if (!info) return failure(InPlaceProblem::cant_read, info.error());
  if (info->kind != FileKind::regular) return failure(InPlaceProblem::not_regular);
  file.length_ = info->length.value_or(0);
  std::array<std::byte, k_file_type_probe> head{};
  const auto got = read_at(file.fd_.get(), head, 0);
  if (!got) return failure(InPlaceProblem::cant_read, got.error());
  const bool wav = *got >= 12 && starts_as_wav(std::span(head).first<12>());
  if (use == InPlaceUse::raw_samples && wav) return failure(InPlaceProblem::already_wav);
  if (use == InPlaceUse::raw_samples && says_its_layout(std::span(head).first(*got)))
    return failure(InPlaceProblem::own_header);
  if (use == InPlaceUse::wav_file && !wav) return failure(InPlaceProblem::not_wav);
  return file;
}

std::expected<void, InPlaceError> InPlaceFile::insert(const HeaderBytes&, bool) {
  return failure(InPlaceProblem::unsupported);
}

std::expected<void, InPlaceError> InPlaceFile::insert_in_front(std::span<const std::byte>,
                                                               std::uint64_t,
                                                               std::span<const std::byte>, bool) {
  return failure(InPlaceProblem::unsupported);
}

std::expected<void, InPlaceError> InPlaceFile::take_out(std::uint64_t, std::uint64_t, bool) {
  return failure(InPlaceProblem::unsupported);
}

std::expected<void, InPlaceError> InPlaceFile::check_and_finish(std::uint64_t, bool) {
  return {};
}

bool InPlaceFile::take_out_header() {
  return false;
}

}  // namespace wavwrap
