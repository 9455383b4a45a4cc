// A small indexed-colour PNG writer for the broadcast logos (stored deflate blocks, so no
// compression library is needed; a 64x36 logo stays well inside one CDT section).
#pragma once

#include <cstdint>

#include "tools/tsgen/bytes.h"

namespace quarn::tsgen {

// A logo of `width` x `height`: a white two-pixel frame around a field of colour `rgb`.
Bytes logo_png(int width, int height, uint32_t rgb);

}  // namespace quarn::tsgen
