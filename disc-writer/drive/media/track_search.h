// The search of a track table ordered by start address.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/drive/media/medium_types.h"

// True with the index of the track whose [start, start + size) holds lba; false with the index
// of the first track that starts after lba (the table's size when none does).
inline bool FindTrackIndex(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks, uint32_t lba, uint32_t* index) {
  uint32_t low = 0, high = tracks.GetSize();
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    const ODFS_MEDIUM_TRACK_INFO& t = tracks[mid];
    if (lba < t.uStartLBA) {
      high = mid;
    } else if (static_cast<uint64_t>(lba) >= static_cast<uint64_t>(t.uStartLBA) + t.uTrackSize) {
      low = mid + 1;
    } else {
      *index = mid;
      return true;
    }
  }
  *index = low;
  return false;
}
