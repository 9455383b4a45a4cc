// The interface of every image stream: the sectors of a disc image handed out in address order
// with the track list that tells the burner which parts hold data. The file system's image
// builder and the medium's own streams implement it; the burning engine reads it.
#pragma once

#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_types.h"

class IImageStream : public virtual IRefCount {
 public:
  // Sectors of the image.
  virtual unsigned GetImageSize() = 0;
  virtual unsigned GetTrackCount() = 0;
  // Track `number` (from 1).
  virtual ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) = 0;
  // The number of sectors the stream prefers per read.
  virtual unsigned GetBufferSize() = 0;
  // Up to `count` sectors from the current position; *delivered the number given.
  virtual ODFS_ERROR GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) = 0;
  virtual ODFS_ERROR SetCurrentLBA(unsigned lba) = 0;
};
