// Result codes of the BDAV authoring library: 0 on success, a negative code otherwise.
#pragma once

#include <cstdint>

namespace _BDAV_AUTHORING_LIB {

constexpr int32_t kBdavOk = 0;
constexpr int32_t kBdavNoMemory = -20000;      // allocation failed, or a file would not fit its buffer
constexpr int32_t kBdavNullHandle = -20001;
constexpr int32_t kBdavNoPath = -20102;        // a file operation without a path
constexpr int32_t kBdavBadPlaylistKind = -20103;  // an edit of a playlist given as kind 0
constexpr int32_t kBdavNoEntry = -20104;       // a clip outside its title, a clip name missing from the map
constexpr int32_t kBdavBadLayout = -20500;     // a start address before the read position, data past the file
constexpr int32_t kBdavNoIndex = -20554;       // no thumbnail index of the kind was loaded
constexpr int32_t kBdavInvalid = -20601;       // an invalid argument or file kind
constexpr int32_t kBdavSeekMissing = -20651;   // a stream-analysis function is missing
constexpr int32_t kBdavNothing = -20749;       // nothing to create from
constexpr int32_t kBdavFileError = -28000;     // a file that does not open, read or write

// The maker identifier written when the caller gives none: no maker's registered code, a
// neutral value of this implementation.
constexpr uint16_t kDefaultMakerID = 0xFFFF;

}  // namespace _BDAV_AUTHORING_LIB
