/*
 * Builds one merged track out of the inner stream's tracks and serves reads from it. The
 * constructor copies the inner track list and derives the merged size, free space and addresses
 * from it. A read then walks its sector range in pieces: IsValidAddress tells whether a piece is
 * recorded and where it ends, and the piece is either fetched from the inner stream or
 * zero-filled. Two positions are kept, the caller's and the inner stream's, because the inner
 * stream does not move while zeros are delivered.
 */
#include "disc-writer/drive/media/concatenated_image_stream.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/media/track_search.h"

CConcatenatedImageStream::CConcatenatedImageStream(IImageStream* inner, unsigned char daoFlag, ODFS_ERROR& err) {
  if (!inner) {
    CDebugLog::DebugLog(1, "Invalid Arg in CConcatenatedImageStream::CConcatenatedImageStream()!!");
    err = ODFS_E_INVALID_ARG;
    return;
  }
  m_inner = inner;
  const unsigned count = inner->GetTrackCount();
  m_tracks.Resize(count);
  if (m_tracks.GetSize() != count) {
    CDebugLog::DebugLog(1, "No memory in CConcatenatedImageStream::CConcatenatedImageStream()!!");
    m_tracks.Resize(0);
    err = ODFS_E_NO_MEMORY;
    return;
  }
  // Both maxima are taken over the whole list. With tracks 0..999 (full) and 1200..1999 (100
  // free), end is 2000 and recorded is 1900, which gives 100 free blocks, last recorded address
  // 1899 and next writable address 1900. Free blocks before the last data stay inside the merged
  // track and read as zeros.
  uint32_t end = 0, recorded = 0;
  for (unsigned i = 0; i < count; ++i) {
    const ODFS_ERROR e = inner->GetTrackInfo(i + 1, &m_tracks[i]);
    if (e != ODFS_SUCCESS) {
      m_tracks.Resize(0);
      err = e;
      return;
    }
    const ODFS_MEDIUM_TRACK_INFO& t = m_tracks[i];
    end = std::max(end, t.uStartLBA + t.uTrackSize);
    recorded = std::max(recorded, t.uStartLBA + t.uTrackSize - t.uFreeBlocks);
  }
  err = ODFS_SUCCESS;
  // An image without recorded sectors is a success with no tracks. Going on would make recorded -
  // 1 wrap around.
  if (recorded == 0) {
    m_tracks.Resize(0);
    return;
  }
  m_track.uTrackNumber = 1;
  m_track.uSessionNumber = 1;
  m_track.uStartLBA = 0;
  m_track.uTrackSize = end;
  m_track.uFreeBlocks = end - recorded;
  m_track.uLastRecordedLBA = recorded - 1;
  m_track.uNextWritableLBA = recorded == end ? ODFS_INVALID_LBA : recorded;
  m_track.uTrackFlags = m_tracks[0].uTrackFlags & 2;
  m_track.uPacketSize = m_tracks[0].uPacketSize;
  m_track.uTrackState = daoFlag ? 0 : m_track.uNextWritableLBA == ODFS_INVALID_LBA ? 1 : 5;
}

ODFS_ERROR CConcatenatedImageStream::GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) {
  if (number < 1 || number > GetTrackCount() || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CConcatenatedImageStream::GetTrackInfo(%d, .)!!", number);
    return ODFS_E_INVALID_ARG;
  }
  *out = m_track;
  return ODFS_SUCCESS;
}

unsigned CConcatenatedImageStream::GetBufferSize() { return m_inner ? m_inner->GetBufferSize() : 0; }

bool CConcatenatedImageStream::IsValidAddress(unsigned lba, uint32_t* end) {
  uint32_t index = 0;
  if (FindTrackIndex(m_tracks, lba, &index)) {
    const ODFS_MEDIUM_TRACK_INFO& t = m_tracks[index];
    const uint32_t recorded = t.uStartLBA + t.uTrackSize - t.uFreeBlocks;
    if (lba < recorded) {
      *end = recorded;
      return true;
    }
    CDebugLog::DebugLog(2, "Invalid Address in CConcatenatedImageStream::IsValidAddressRecursive(0x%08x, ., %d, 0x%08x)(2)!!",
                        lba, index, recorded);
    // The address is in this track's free tail, so the zeros run up to the start of the track
    // after it.
    ++index;
  } else {
    CDebugLog::DebugLog(2, "Invalid Address in CConcatenatedImageStream::IsValidAddressRecursive(0x%08x, ., %d)(1)!!", lba,
                        index);
  }
  // The free part ends where the next track starts.
  *end = index < m_tracks.GetSize() ? m_tracks[index].uStartLBA : 0xFFFFFFFFu;
  return false;
}

ODFS_ERROR CConcatenatedImageStream::GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) {
  const unsigned size = GetImageSize();
  // The end is tested before the arguments, so a read at the end reports end of data whatever
  // buffer or count it was given.
  if (m_position >= size) {
    if (delivered) *delivered = 0;
    return ODFS_E_END_OF_DATA;
  }
  if (!buffer || count > GetBufferSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CConcatenatedImageStream::GetImageData(., %d, .)!!", count);
    return ODFS_E_INVALID_ARG;
  }
  count = std::min(count, size - m_position);
  // Piece by piece: a recorded part from the inner stream, a free part or a gap as zeros, so a
  // read that starts in a free part still delivers the data of a track that begins within it.
  for (unsigned done = 0; done < count;) {
    const uint32_t lba = m_position + done;
    uint32_t end = 0;
    const bool recorded = IsValidAddress(lba, &end);
    // Each piece stops at the nearer of the request's end and the part's end. Since end lies
    // beyond lba, done grows on each pass.
    const unsigned piece = static_cast<unsigned>(std::min<uint64_t>(count - done, static_cast<uint64_t>(end) - lba));
    unsigned char* at = buffer + static_cast<size_t>(done) * 2048;
    unsigned got = 0;
    if (recorded) {
      // The inner stream is repositioned only when zeros or a short read have left it somewhere
      // else.
      if (m_innerNext != lba) {
        const ODFS_ERROR err = m_inner->SetCurrentLBA(lba);
        if (err != ODFS_SUCCESS) return err;
        m_innerNext = lba;
      }
      const ODFS_ERROR err = m_inner->GetImageData(at, piece, &got);
      if (err != ODFS_SUCCESS) return err;
      got = std::min(got, piece);
      m_innerNext += got;
    }
    // Covers whole free pieces (got is 0) as well as the rest of a short inner read.
    std::memset(at + static_cast<size_t>(got) * 2048, 0, static_cast<size_t>(piece - got) * 2048);
    done += piece;
  }
  // The position moves only once the whole request has succeeded, so after an error the next read
  // starts at the same sector.
  m_position += count;
  if (delivered) *delivered = count;
  return ODFS_SUCCESS;
}

ODFS_ERROR CConcatenatedImageStream::SetCurrentLBA(unsigned lba) {
  if (lba >= GetImageSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CConcatenatedImageStream::SetCurrentLBA(0x%08x)!!", lba);
    return ODFS_E_INVALID_ARG;
  }
  // The inner stream is moved first, so if it refuses, both stored positions keep their old
  // values.
  const ODFS_ERROR err = m_inner->SetCurrentLBA(lba);
  if (err != ODFS_SUCCESS) return err;
  m_innerNext = m_position = lba;
  return ODFS_SUCCESS;
}
