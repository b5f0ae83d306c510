// Systems whose file systems cannot insert blocks into a file, or whose
// kernels do not offer it: every in-place run is refused, and the file is
// never touched. Moving the samples up inside the file instead would put the
// only copy at the mercy of a crash half-way.
#include "in_place.hpp"

namespace wavwrap {

std::expected<InPlaceFile, InPlaceError> InPlaceFile::open(const char*) {
  return std::unexpected(InPlaceError{InPlaceProblem::unsupported});
}

std::expected<void, InPlaceError> InPlaceFile::insert(const HeaderBytes&, bool) {
  return std::unexpected(InPlaceError{InPlaceProblem::unsupported});
}

bool InPlaceFile::take_out_header() {
  return false;
}

}  // namespace wavwrap
