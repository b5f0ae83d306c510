// What every system's output does alike when it is committed; the rest of
// its life is the system's own (posix/output_file.cpp, windows/output_file.cpp).
#include "output_file.hpp"

namespace wavwrap {

std::unexpected<OutputFile::CommitError> OutputFile::fail_commit(SystemError error) {
  discard();
  return std::unexpected(CommitError{error});
}

std::expected<void, OutputFile::CommitError> OutputFile::commit() {
  if (sync_ && info_.kind == FileKind::regular) {
    if (auto flushed = flush_to_disk(fd_.get()); !flushed) return fail_commit(flushed.error());
  }
  if (!replaces()) {
    if (auto closed = fd_.close(); !closed) return fail_commit(closed.error());
    disown();
    return {};
  }
  return put_in_place();
}

}  // namespace wavwrap
