// An image stream over a whole recorded medium: its recorded sectors from 0, read one raw
// packet at a time, with the medium's tracks as the image's tracks. It holds a reference to
// the medium and a copy of its information taken when it was made.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"

class CMediumImageStream : public CRefCountImpl, public IImageStream {
 public:
  CMediumImageStream(IMedium* medium, ODFS_ERROR& err);
  ODFS_REFCOUNT_FORWARDS

  unsigned GetImageSize() override { return m_medium ? m_info.uRecordedSize : 0xFFFFFFFFu; }
  unsigned GetTrackCount() override { return m_medium ? m_info.uLastTrackNumber : 0xFFFFFFFFu; }
  ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) override;
  unsigned GetBufferSize() override { return m_raw ? m_raw->GetPacketLength() : 0xFFFFFFFFu; }
  // count must be the buffer size (one packet).
  ODFS_ERROR GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) override;
  // The position becomes lba rounded down to a packet.
  ODFS_ERROR SetCurrentLBA(unsigned lba) override;

 private:
  CAutoRefPtr<IMedium> m_medium;
  ODFS_MEDIUM_INFO m_info{};
  CAutoRefPtr<IMediumRawAccess> m_raw;
  uint32_t m_position = 0;
};
