// Plain geometry values of the receiver library: positions and sizes of surfaces and caption
// areas. Every field is a signed 32-bit value; a default value is all zeros.
#pragma once

#include <stdint.h>

struct CUPoint {
  int32_t x = 0, y = 0;
  CUPoint() = default;
  CUPoint(int32_t x_, int32_t y_) : x(x_), y(y_) {}
  bool operator==(const CUPoint&) const = default;
};

struct CUSize {
  int32_t width = 0, height = 0;
  CUSize() = default;
  CUSize(int32_t w, int32_t h) : width(w), height(h) {}
  bool operator==(const CUSize&) const = default;
};

struct CURect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  CURect() = default;
  CURect(int32_t x_, int32_t y_, int32_t w, int32_t h) : x(x_), y(y_), width(w), height(h) {}
  CURect(const CUPoint& p, const CUSize& s) : x(p.x), y(p.y), width(s.width), height(s.height) {}
  bool operator==(const CURect&) const = default;
};

// Two values copied and compared as a pair.
struct CURange {
  int32_t first = 0, second = 0;
  CURange() = default;
  CURange(int32_t a, int32_t b) : first(a), second(b) {}
  bool operator==(const CURange&) const = default;
};

static_assert(sizeof(CUPoint) == 8 && sizeof(CUSize) == 8 && sizeof(CURange) == 8, "geometry layout");
static_assert(sizeof(CURect) == 16, "a rectangle crosses the receiver interface as 16 bytes");
