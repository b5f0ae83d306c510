// --repair FILE...: mends the size fields a crashed or killed recorder left,
// where the file lies. The samples run from the data chunk to the end of the
// file in whole frames, unless a well-formed chunk follows the size the file
// gives (a LIST or id3 chunk written last), where they stop. Only the
// header's size fields change, in one write; a file that is already right is
// not written at all. Past 4 GiB a RIFF file becomes RF64 where a JUNK chunk
// reserved the room for ds64; otherwise `--repair INPUT OUTPUT` writes a
// mended copy.
#pragma once

#include "format/options.hpp"

namespace wavwrap {

int repair(const Options& options);

}  // namespace wavwrap
