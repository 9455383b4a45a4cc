// An image stream that presents a multi-track image as one continuous track from sector 0, as a
// disc-at-once burn writes it: the recorded part of each inner track comes from the inner
// stream, everything else (free blocks, gaps between tracks) reads as zeros.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/image_stream.h"

class CConcatenatedImageStream : public CRefCountImpl, public IImageStream {
 public:
  // daoFlag marks the presented track as a disc-at-once one (track state 0).
  CConcatenatedImageStream(IImageStream* inner, unsigned char daoFlag, ODFS_ERROR& err);
  ODFS_REFCOUNT_FORWARDS

  unsigned GetImageSize() override { return m_track.uTrackSize - m_track.uFreeBlocks; }
  unsigned GetTrackCount() override { return m_tracks.GetSize() ? 1 : 0; }
  ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) override;
  unsigned GetBufferSize() override;
  ODFS_ERROR GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) override;
  ODFS_ERROR SetCurrentLBA(unsigned lba) override;

 private:
  // Whether lba lies in the recorded part of an inner track; *end is where that part ends, or
  // (not recorded) where the next track starts.
  bool IsValidAddress(unsigned lba, uint32_t* end);

  CAutoRefPtr<IImageStream> m_inner;
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> m_tracks;
  ODFS_MEDIUM_TRACK_INFO m_track{};
  uint32_t m_innerNext = 0;  // the next sector the inner stream will deliver
  uint32_t m_position = 0;
};
