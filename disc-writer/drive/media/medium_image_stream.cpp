/*
 * Reads a recorded disc as one linear image, a raw packet per call. The constructor takes the
 * medium information first and the raw access second; GetImageData then works from a sector
 * position that it advances itself and that SetCurrentLBA moves.
 */
#include "disc-writer/drive/media/medium_image_stream.h"

#include "disc-writer/base/odfs/debug_log.h"

CMediumImageStream::CMediumImageStream(IMedium* medium, ODFS_ERROR& err) {
  if (!medium) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImageStream::CMediumImageStream()!!");
    err = ODFS_E_INVALID_ARG;
    return;
  }
  m_medium = medium;
  err = medium->GetMediumInfo(&m_info);
  if (err != ODFS_SUCCESS) return;
  IMediumRawAccess* raw = nullptr;
  err = medium->GetMediumRawAccess(&raw);
  m_raw.Attach(raw);
}

ODFS_ERROR CMediumImageStream::GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) {
  if (!m_medium) {
    CDebugLog::DebugLog(1, "Invalid Status in CMediumImageStream::GetTrackInfo() !!");
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  if (number > GetTrackCount() || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImageStream::GetTrackInfo() !!");
    return ODFS_E_INVALID_ARG;
  }
  return m_medium->GetTrackInfo(number, out);
}

ODFS_ERROR CMediumImageStream::GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) {
  if (!m_raw) {
    CDebugLog::DebugLog(1, "Invalid Status in CMediumImageStream::GetImageData() !!");
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  if (!buffer || count != GetBufferSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImageStream::GetImageData() !!");
    return ODFS_E_INVALID_ARG;
  }
  // Only the packet's start is compared with the image size: with 100 sectors and packets of 16,
  // the read at 96 still delivers 16.
  if (m_position >= GetImageSize()) return ODFS_E_END_OF_DATA;
  const ODFS_ERROR err = m_raw->RawReadPacket(m_position, buffer);
  if (err != ODFS_SUCCESS) return err;
  // A failed read leaves the position alone, so the same call retries the same packet.
  m_position += count;
  if (delivered) *delivered = count;
  return ODFS_SUCCESS;
}

ODFS_ERROR CMediumImageStream::SetCurrentLBA(unsigned lba) {
  if (lba > GetImageSize() || !m_raw) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMediumImageStream::SetCurrentLBA() !!");
    return ODFS_E_INVALID_ARG;
  }
  const unsigned packet = GetBufferSize();
  // Integer division keeps the position on a packet boundary: 37 with packets of 16 becomes 32.
  m_position = lba / packet * packet;
  return ODFS_SUCCESS;
}
