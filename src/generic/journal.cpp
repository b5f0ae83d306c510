// The native builds: faults and warnings are standard error's text alone.
#include "messages.hpp"

namespace wavwrap {

void journal(std::string_view, char) {}

}  // namespace wavwrap
