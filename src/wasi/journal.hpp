// The page's journal of the faults and warnings a run named.
#pragma once

#include <string_view>

namespace wavwrap::web {

// Every fault and warning the last run named, one a line, each beginning
// with its kind (F a fault, W a warning), in the order named (whether or
// not it was written to standard error again). Plain data: it outlives the
// run. Lines past its room are left out.
[[nodiscard]] std::string_view named_lines();

}  // namespace wavwrap::web
