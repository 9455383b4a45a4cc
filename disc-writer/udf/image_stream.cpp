/*
 * Turns the sector block tree of a disc image into a linear run of 2048-byte sectors and a list of
 * tracks that describes the same layout. The CImageStream constructor first flattens the tree's
 * leaf blocks into m_pFlat under absolute addresses, then derives m_tracks from the tree. A reader
 * calls SetCurrentLBA to choose a block and then GetImageData, which walks on through the flat
 * list and returns zeros for the gaps between blocks. Both share m_current and m_uPosition, and
 * both need the flat list in ascending address order. CNullStream answers the same calls with
 * zeros and no block tree.
 */
#include "disc-writer/udf/image_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"

namespace {

constexpr unsigned kSector = 2048;
// Serves both as the "no address" result that the constructor tests for and as the "no such
// sector" value in track records.
constexpr unsigned kNone = 0xFFFFFFFFu;

// Next multiple of 32, with multiples kept: 0 gives 0, 32 gives 32, 33 gives 64.
unsigned round_up32(unsigned n) { return (n + 31u) & ~31u; }

unsigned absolute(const CSectorBlock* block) { return block->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME); }
// Exclusive end: the first sector after the block's content, which may lie before the end of its
// reserved total.
unsigned content_end(const CSectorBlock* block) { return absolute(block) + block->GetContentCount(); }

// The caller sees one error code for every failed lookup; only n in the log tells them apart, such
// as 3 for a missing file data area.
ODFS_ERROR invalid_format(int n) {
  CDebugLog::DebugLog(1, "Invalid Format in CImageStream::CreateTrackInfo()(%d)!!", n);
  return ODFS_E_INVALID_FORMAT;
}

}  // namespace

// A constructor returns nothing, so the outcome is in error, which is assigned on every path.
// Flattening has to come before CreateTrackInfo, which takes the image size and the last partition
// block from the flat list.
CImageStream::CImageStream(unsigned char streamFlags, CSectorBlockContainer* root, const ODFS_MEDIUM_INFO& medium,
                           unsigned capacity, unsigned fixupFlags, ODFS_ERROR& error) {
  if (!root) {
    error = ODFS_E_INVALID_ARG;
    return;
  }
  // The larger count is taken so that the flat container covers the root's content as well as its
  // reserved size.
  const unsigned size = std::max(root->GetTotalCount(), root->GetContentCount());
  CSectorBlockContainer* flat = new (std::nothrow) CSectorBlockContainer(SBT_PHYSICAL_VOLUME, nullptr, 0, size, 1, 1);
  if (!flat) {
    CDebugLog::DebugLog(1, "No memory in CImageStream::CImageStream()!!");
    error = ODFS_E_NO_MEMORY;
    return;
  }
  m_pFlat = flat;
  // When the root yields no address relative to a physical volume, its own address becomes the
  // base of the leaves.
  error = Flatten(root, absolute(root) == kNone ? root->GetAddress() : absolute(root));
  if (error == ODFS_E_NO_MEMORY) CDebugLog::DebugLog(1, "No memory in CImageStream::CImageStream()!!");
  if (!error) error = CreateTrackInfo(streamFlags, root, medium, capacity, fixupFlags);
}

CImageStream::~CImageStream() {
  if (!m_pFlat) return;
  // SetCurrentLBA or GetImageData may have left the current block prepared; it is released while
  // the list can still be reached.
  if (m_current) m_pFlat->GetChildren().GetAt(m_current)->DiscardImageData();
  // The blocks may outlive the flat list in the tree's areas: they keep no pointer to it.
  ODFS::CMyList<CSectorBlock*>& list = m_pFlat->GetChildren();
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) list.GetAt(p)->SetParent(nullptr);
}

// Walks depth first. base is the absolute address of container, so each level adds only the
// child's own address: an area at 288 holding a leaf at 4 puts that leaf at 292. Areas are
// descended into and never listed themselves.
ODFS_ERROR CImageStream::Flatten(CSectorBlockContainer* container, unsigned base) {
  // The children are listed first: moving a leaf to the flat list changes its parent only.
  ODFS::CMyList<CSectorBlock*>& children = container->GetChildren();
  for (ODFS::POSITION p = children.GetHeadPosition(); p; p = children.GetNext(p)) {
    CSectorBlock* child = children.GetAt(p);
    const unsigned at = base + child->GetAddress();
    if (IsSectorBlockArea(child->GetType())) {
      const ODFS_ERROR err = Flatten(static_cast<CSectorBlockContainer*>(child), at);
      if (err) return err;
      continue;
    }
    if (!m_pFlat->AddChild(child)) return ODFS_E_NO_MEMORY;
    // The flat container starts at 0, so a leaf's address in it is its absolute sector number,
    // which the read methods compare with directly.
    child->SetAddress(at);
  }
  return ODFS_SUCCESS;
}

// data is the count of recorded sectors from start, and it selects the track state. A start of
// 1000, size 320 and data 64 give state 5, 256 free blocks, last recorded sector 1063 and next
// writable sector 1064.
ODFS_ERROR CImageStream::AddTrack(unsigned start, unsigned size, unsigned data) {
  ODFS_MEDIUM_TRACK_INFO t{};
  t.uTrackNumber = m_tracks.GetSize() + 1;
  t.uStartLBA = start;
  t.uTrackSize = size;
  data = std::min(data, size);
  // Tested before the zero case, so a track of size 0 counts as complete, not as empty.
  if (data == size) {
    t.uLastRecordedLBA = kNone;
    t.uNextWritableLBA = kNone;
    t.uTrackState = 1;
  } else if (data == 0) {
    t.uFreeBlocks = size;
    t.uLastRecordedLBA = kNone;
    t.uNextWritableLBA = start;
    t.uTrackState = 7;
  } else {
    t.uFreeBlocks = size - data;
    t.uNextWritableLBA = start + data;
    t.uLastRecordedLBA = t.uNextWritableLBA - 1;
    t.uTrackState = 5;
  }
  const uint32_t n = m_tracks.GetSize();
  m_tracks.Resize(n + 1);
  // The size is read back because a failed growth must be caught before the new element is
  // written.
  if (m_tracks.GetSize() != n + 1) return ODFS_E_NO_MEMORY;
  m_tracks[n] = t;
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageStream::AddCompleteTrack(unsigned start, unsigned size) { return AddTrack(start, size, size); }

// Chooses the track layout: one track for the single-track and VAT cases, three for a WOFS volume,
// otherwise a run of adjoining tracks from sector 0 to the end of the last anchor. Differences of
// addresses are tested first, so that a reversed order gives size 0 and not an unsigned wrap.
ODFS_ERROR CImageStream::CreateTrackInfo(unsigned char streamFlags, CSectorBlockContainer* root,
                                         const ODFS_MEDIUM_INFO& medium, unsigned capacity, unsigned fixupFlags) {
  const unsigned imageSize = GetImageSize();
  if (fixupFlags & IMAGE_FIXUP_SINGLE_TRACK) {
    ODFS_ERROR err = AddCompleteTrack(0, imageSize);
    if (!err) m_tracks[0].uTrackState = 0;
    return err;
  }
  if (CSectorBlock* wofs = root->FindFromDescendant(SBT_WOFS_VOLUME_DESCRIPTOR)) {
    // The first track is left empty, and 16 sectors separate each track from the next. With end2
    // at 1000, the second track is 528 to 999 and the third starts at 1016.
    ODFS_ERROR err = AddTrack(0, 512, 0);
    const unsigned end2 = absolute(wofs) + std::max(1u, wofs->GetTotalCount());
    if (!err) err = AddCompleteTrack(528, end2 > 528 ? end2 - 528 : 0);
    const unsigned start3 = end2 + 16;
    if (!err) err = AddTrack(start3, capacity > start3 ? capacity - start3 : 0, 0);
    // Index 2 is the third track only because m_tracks is empty when the constructor calls this.
    if (!err) m_tracks[2].uTrackState = 3;
    return err;
  }
  CSectorBlock* lastAnchor = root->FindFromDescendant(SBT_AVDP_LAST);
  if (!lastAnchor) return invalid_format(6);
  if (streamFlags & IMAGE_STREAM_VAT) return AddCompleteTrack(0, imageSize);

  CSectorBlock* partition = root->FindFromDescendant(SBT_PARTITION);
  if (!partition) return invalid_format(1);
  CSectorBlock* metadataArea = root->FindFromDescendant(SBT_METADATA_AREA);
  if (!metadataArea) return invalid_format(2);
  CSectorBlock* fileData = root->FindFromDescendant(SBT_FILE_DATA_AREA);
  if (!fileData) return invalid_format(3);
  const unsigned P = absolute(partition);
  const unsigned F = absolute(fileData);
  ODFS_ERROR err = AddCompleteTrack(0, P);
  if (err) return err;

  // The last data track: its start and the absolute end of its data.
  unsigned lastStart = P;
  unsigned dataEnd = 0;
  if (streamFlags & IMAGE_STREAM_METADATA) {
    CSectorBlock* bitmap = root->FindFromDescendant(SBT_METADATA_BITMAP);
    const unsigned metaEnd = bitmap ? content_end(bitmap) : content_end(metadataArea);
    // The recorded part is rounded up to 32 sectors from P, not from sector 0: P 300 and metaEnd
    // 342 give 42, rounded to 64, so writing goes on at 364. AddTrack cuts it to the track size.
    err = AddTrack(P, F > P ? F - P : 0, round_up32(metaEnd > P ? metaEnd - P : 0));
    if (err) return err;
    const unsigned fileContent = round_up32(fileData->GetContentCount());
    CSectorBlock* mirror = root->FindFromDescendant(SBT_METADATA_MIRROR);
    if (mirror) {
      const unsigned M = absolute(mirror);
      err = AddTrack(F, M > F ? M - F : 0, fileContent);
      if (err) return err;
      // An even layer count gives the mirror a track of its own, and the last data track starts
      // behind it. With an odd count the mirror opens the last data track.
      if (medium.uLayerCount % 2 == 0) {
        err = AddTrack(M, mirror->GetTotalCount(), round_up32(mirror->GetContentCount()));
        if (err) return err;
        lastStart = M + mirror->GetTotalCount();
        // The end of the content of the partition's last block.
        const ODFS::CMyList<CSectorBlock*>& flat = m_pFlat->GetChildren();
        unsigned end = lastStart;
        const unsigned partitionEnd = P + partition->GetTotalCount();
        for (ODFS::POSITION p = flat.GetHeadPosition(); p; p = flat.GetNext(p)) {
          const CSectorBlock* b = flat.GetAt(p);
          // The last match in list order wins, which is the highest block since the list ascends.
          // With no match, end stays at lastStart and the track is recorded as empty.
          if (b->GetAddress() >= lastStart && b->GetAddress() < partitionEnd) end = b->GetAddress() + b->GetContentCount();
        }
        dataEnd = lastStart + round_up32(end - lastStart);
      } else {
        lastStart = M;
        dataEnd = M + round_up32(mirror->GetContentCount());
      }
    } else {
      lastStart = F;
      dataEnd = F + fileContent;
    }
  } else {
    CSectorBlock* vat = root->FindFromDescendant(SBT_VAT);
    // Without the metadata flag one track spans the whole partition, recorded up to the VAT if
    // there is one, else up to the file data.
    const unsigned end = vat ? content_end(vat) : content_end(fileData);
    lastStart = P;
    dataEnd = P + round_up32(end > P ? end - P : 0);
  }
  CSectorBlock* reserve = root->FindFromDescendant(SBT_RESERVE_VDS);
  if (!reserve) return invalid_format(4);
  CSectorBlock* second = root->FindFromDescendant(SBT_AVDP_SECOND);
  if (!second) return invalid_format(5);
  const unsigned reserveAt = absolute(reserve);
  // The last data track normally ends at the reserve descriptors. If the rounded data reaches past
  // them, it ends at the second anchor rounded down to 32, for instance 992 for an anchor at 1000.
  // The closing track starts at the same sector, so no hole is left.
  const unsigned lastEnd = reserveAt >= dataEnd ? reserveAt : (absolute(second) & ~31u);
  err = AddTrack(lastStart, lastEnd > lastStart ? lastEnd - lastStart : 0, dataEnd > lastStart ? dataEnd - lastStart : 0);
  if (err) return err;
  const unsigned anchorEnd = absolute(lastAnchor) + std::max(1u, lastAnchor->GetTotalCount());
  return AddCompleteTrack(lastEnd, anchorEnd > lastEnd ? anchorEnd - lastEnd : 0);
}

unsigned CImageStream::GetImageSize() { return m_pFlat ? m_pFlat->GetTotalCount() : 0; }

// Track numbers start at 1, one above the index into m_tracks.
ODFS_ERROR CImageStream::GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) {
  if (!out || number > m_tracks.GetSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageStream::GetTrackInfo(%d)(1)!!", number);
    return ODFS_E_INVALID_ARG;
  }
  if (number == 0) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageStream::GetTrackInfo(%d)(2)!!", number);
    return ODFS_E_INVALID_ARG;
  }
  *out = m_tracks[number - 1];
  return ODFS_SUCCESS;
}

// Fills buffer with count sectors from m_uPosition, crossing blocks as needed. Without a current
// block it succeeds with 0 delivered, so SetCurrentLBA has to come first. On an error *delivered
// stays 0, even if part of the buffer was filled.
ODFS_ERROR CImageStream::GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) {
  if (delivered) *delivered = 0;
  if (count == 0 || !m_current) return ODFS_SUCCESS;
  if (!buffer) return ODFS_E_INVALID_ARG;
  ODFS::CMyList<CSectorBlock*>& list = m_pFlat->GetChildren();
  unsigned done = 0;
  while (done < count) {
    CSectorBlock* block = list.GetAt(m_current);
    // The step to the next block waits until another sector is wanted, so a request that ends
    // exactly at a block's end leaves that block prepared until the next call.
    if (m_uPosition >= block->GetAddress() + block->GetContentCount()) {
      block->DiscardImageData();
      ODFS::POSITION next = list.GetNext(m_current);
      // Skips blocks that end at or before the position, such as empty ones, so that they are
      // never prepared.
      while (next && list.GetAt(next)->GetAddress() + list.GetAt(next)->GetContentCount() <= m_uPosition)
        next = list.GetNext(next);
      if (!next) {
        CDebugLog::DebugLog(1, "Invalid Address in CImageStream::GetImageData()!!: uBeginLBA = 0x%08x", m_uPosition);
        m_current = nullptr;
        return ODFS_E_INVALID_ADDRESS;
      }
      m_current = next;
      block = list.GetAt(next);
      const ODFS_ERROR err = block->PrepareImageData();
      if (err) return err;
    }
    // The cast comes before the product: 2097152 sectors are already 4 GiB, too much for 32 bits.
    unsigned char* at = buffer + static_cast<size_t>(done) * kSector;
    const unsigned remaining = count - done;
    const unsigned start = block->GetAddress();
    // The rest of the request lies before the block, so it is all zeros and the block stays
    // current for a later call.
    if (start >= m_uPosition + remaining) {
      std::memset(at, 0, static_cast<size_t>(remaining) * kSector);
      m_uPosition += remaining;
      done = count;
      break;
    }
    // Zeros up to the block, then another pass to copy from it. At position 100 with 50 sectors
    // wanted and a block at 120, 20 are zeroed and up to 30 are left for the block.
    if (start > m_uPosition) {
      const unsigned gap = start - m_uPosition;
      std::memset(at, 0, static_cast<size_t>(gap) * kSector);
      m_uPosition += gap;
      done += gap;
      continue;
    }
    const unsigned n = std::min(remaining, start + block->GetContentCount() - m_uPosition);
    const ODFS_ERROR err = block->GetImageData(m_uPosition - start, at, n);
    if (err) return err;
    m_uPosition += n;
    done += n;
  }
  if (delivered) *delivered = done;
  return ODFS_SUCCESS;
}

// Finds the first block whose content ends after lba. lba may lie in the gap before that block;
// the position is still set to lba, and GetImageData supplies the zeros.
ODFS_ERROR CImageStream::SetCurrentLBA(unsigned lba) {
  if (lba >= GetImageSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageStream::SetCurrentLBA(0x%08x)(1)!!", lba);
    return ODFS_E_INVALID_ARG;
  }
  ODFS::CMyList<CSectorBlock*>& list = m_pFlat->GetChildren();
  // Releasing the old block first keeps no more than one block prepared by this stream. Clearing
  // m_current makes reads deliver nothing if the search fails.
  if (m_current) list.GetAt(m_current)->DiscardImageData();
  m_current = nullptr;
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) {
    CSectorBlock* block = list.GetAt(p);
    if (block->GetAddress() + block->GetContentCount() > lba) {
      m_current = p;
      m_uPosition = lba;
      return block->PrepareImageData();
    }
  }
  CDebugLog::DebugLog(1, "Invalid Arg in CImageStream::SetCurrentLBA(0x%08x)(2)!!", lba);
  return ODFS_E_INVALID_ARG;
}

// One finished track covers the whole image: the memset leaves its start, free blocks and state at
// 0.
ODFS_ERROR CNullStream::GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* out) {
  if (!out || number > GetTrackCount()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CNullStream::GetTrackInfo(%d, .)!!", number);
    return ODFS_E_INVALID_ARG;
  }
  std::memset(out, 0, sizeof *out);
  out->uTrackNumber = 1;
  out->uSessionNumber = 1;
  out->uTrackSize = m_uImageSize;
  out->uLastRecordedLBA = kNone;
  out->uNextWritableLBA = kNone;
  return ODFS_SUCCESS;
}

// The count is clipped to the image end: with size 100 and position 96, a request for 32 delivers
// 4. A null buffer is allowed and only the count is reported.
ODFS_ERROR CNullStream::GetImageData(unsigned char* buffer, unsigned count, unsigned* delivered) {
  if (m_uPosition >= m_uImageSize) {
    if (delivered) *delivered = 0;
    return ODFS_E_END_OF_DATA;
  }
  const unsigned n = std::min(count, m_uImageSize - m_uPosition);
  if (buffer) std::memset(buffer, 0, static_cast<size_t>(n) * kSector);
  if (delivered) *delivered = n;
  return ODFS_SUCCESS;
}

// Unlike CImageStream, an lba equal to the image size is accepted. The position is rounded down to
// a whole buffer, so with a buffer size of 32 sector 100 becomes 96; m_uBufferSize must not be 0.
ODFS_ERROR CNullStream::SetCurrentLBA(unsigned lba) {
  if (lba > m_uImageSize) {
    CDebugLog::DebugLog(1, "Invalid Arg in CNullStream::SetCurrentLBA(0x%08x)!!", lba);
    return ODFS_E_INVALID_ARG;
  }
  m_uPosition = lba / m_uBufferSize * m_uBufferSize;
  return ODFS_SUCCESS;
}
