// --in-place FILE RATE: the header's blocks inserted in front of FILE's
// samples, which stay where they are (see in_place.hpp for how). Only a
// format stored as it is can be.
#pragma once

#include "conversion.hpp"
#include "format/options.hpp"

namespace wavwrap {

int insert_header(const Options& options, HeaderPlan& plan, const char* path);

}  // namespace wavwrap
