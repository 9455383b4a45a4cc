// Small pieces the formatter's layout and contents share: sector arithmetic, extents, the
// medium kinds by profile and the 8-bit form of a name.
#pragma once

#include <string>

#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/udf/extent_types.h"

namespace image_detail {

constexpr unsigned kSector = 2048;
inline unsigned round_up(unsigned long long n, unsigned unit) {
  return static_cast<unsigned>(unit > 1 ? (n + unit - 1) / unit * unit : n);
}
inline unsigned sectors_of(unsigned long long bytes) { return static_cast<unsigned>((bytes + kSector - 1) / kSector); }
inline bool dvd_r(unsigned m) { return m == 17 || m == 21 || m == 22; }
inline bool dvd_rw(unsigned m) { return m == 19 || m == 20 || m == 23; }
inline bool dvd_plus(unsigned m) { return m == 26 || m == 27 || m == 42 || m == 43; }
inline Extent make_extent(unsigned lbn, unsigned short reference, unsigned length) {
  Extent e;
  e.m_location.m_uLBNumber = lbn;
  e.m_location.m_wPRefNum = reference;
  e.m_uLength = length;
  e.m_uBlocks = sectors_of(length);
  return e;
}
inline udf_timestamp udf_of(const ODFS_FILESYSTEM_TIMESTAMP& t) {
  udf_timestamp out;
  ODFSTStoUDFTimeStamp(out, t);
  return out;
}
// One byte a character (every character below U+0100): the 8-bit form, no locale involved.
inline std::string eight_bit(const std::wstring& name) {
  std::string out;
  out.reserve(name.size());
  for (wchar_t c : name) out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace image_detail
