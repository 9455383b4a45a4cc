// A small indexed-colour PNG writer for the broadcast logos. ARIB logos carry no PLTE chunk:
// their indices name colours of the common fixed palette (the receiver adds that palette when
// it shows them), and their image data is deflated so that they fit the receivers' logo slots
// (972 bytes for type 2, 1,152 bytes for type 5).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/tsgen/bytes.h"

namespace quarn::tsgen {

// Index of the common fixed colour nearest to `rgb` among the eight full-intensity colours
// (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white).
uint8_t common_colour_index(uint32_t rgb);
// A logo of `width` x `height`: a white (index 7) two-pixel frame around a field of the
// common colour nearest to `rgb`; 8-bit indexed, no PLTE chunk, zlib-deflated IDAT.
Bytes logo_png(int width, int height, uint32_t rgb);
// An indexed PNG of `depth` bits (1, 2, 4 or 8) per pixel without PLTE, one index per pixel in
// row order (the caption bitmaps' form); empty for a bad size or depth.
Bytes indexed_png(int width, int height, int depth, const std::vector<uint8_t>& indices);

}  // namespace quarn::tsgen
