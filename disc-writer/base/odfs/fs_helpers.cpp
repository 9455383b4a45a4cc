#include "disc-writer/base/odfs/fs_helpers.h"

#include <algorithm>
#include <cstring>

void ODFSTStoUDFTimeStamp(udf_timestamp& out, ODFS_FILESYSTEM_TIMESTAMP const& in) {
  static_assert(sizeof out == sizeof in);
  std::memcpy(&out, &in, sizeof out);
}

void UDFTStoODFSTimeStamp(ODFS_FILESYSTEM_TIMESTAMP& out, udf_timestamp const& in) {
  std::memcpy(&out, &in, sizeof out);
}

uint16_t DetermineFileEntryTagID(ODFS_FILESYSTEM_FORMAT_TYPE format, unsigned short udfRevision) {
  const bool dvd_video_format = format == 16 || format == 17 || format == 18;
  return dvd_video_format || udfRevision < 0x0200 ? 261 : 266;
}

void MixtureBlocks(USB_SECTOR_BLOCK_LIST& list) {
  if (list.GetCount() < 2) return;
  ODFS::POSITION pos = list.GetHeadPosition();
  while (ODFS::POSITION next = list.GetNext(pos)) {
    USB_SECTOR_BLOCK& block = list.GetAt(pos);
    const USB_SECTOR_BLOCK& following = list.GetAt(next);
    if (uint64_t(block.uStart) + block.uCount == following.uStart) {
      block.uCount += following.uCount;
      list.RemoveAt(next);
    } else {
      pos = next;
    }
  }
}

void RemoveZeroSizeBlocks(USB_SECTOR_BLOCK_LIST& list) {
  for (ODFS::POSITION pos = list.GetHeadPosition(); pos;) {
    ODFS::POSITION next = list.GetNext(pos);
    if (list.GetAt(pos).uCount == 0) list.RemoveAt(pos);
    pos = next;
  }
}

void ChopBlocks(USB_SECTOR_BLOCK_LIST& list, uint32_t from, uint32_t to) {
  for (ODFS::POSITION pos = list.GetHeadPosition(); pos;) {
    ODFS::POSITION next = list.GetNext(pos);
    USB_SECTOR_BLOCK& block = list.GetAt(pos);
    const uint64_t start = block.uStart, end = start + block.uCount;
    if (end <= from || start >= to) {
      // Entirely outside the range.
    } else if (start < from) {
      block.uCount = from - block.uStart;
      if (end > to) list.InsertAfter(pos, USB_SECTOR_BLOCK{to, static_cast<uint32_t>(end - to)});
    } else if (end > to) {
      block.uStart = to;
      block.uCount = static_cast<uint32_t>(end - to);
    } else {
      list.RemoveAt(pos);
    }
    pos = next;
  }
}

void ChopBlocksByBlocks(USB_SECTOR_BLOCK_LIST& list, USB_SECTOR_BLOCK_LIST const& cut) {
  for (ODFS::POSITION p = cut.GetHeadPosition(); p; p = cut.GetNext(p)) {
    const USB_SECTOR_BLOCK& block = USB_SECTOR_BLOCK_LIST::GetAt(p);
    ChopBlocks(list, block.uStart, block.uStart + block.uCount);
  }
}

void ChopBlocksByBlocksReverse(USB_SECTOR_BLOCK_LIST& list, USB_SECTOR_BLOCK_LIST const& keep, uint32_t from,
                               uint32_t to) {
  // Each gap is cut to [from, to), so that a keep block beyond the range never chops outside it.
  uint32_t cursor = from;
  for (ODFS::POSITION p = keep.GetHeadPosition(); p; p = keep.GetNext(p)) {
    const USB_SECTOR_BLOCK& block = USB_SECTOR_BLOCK_LIST::GetAt(p);
    const uint32_t gap_end = std::min(block.uStart, to);
    if (cursor < gap_end) ChopBlocks(list, cursor, gap_end);
    cursor = std::max(cursor, block.uStart + block.uCount);
  }
  if (cursor < to) ChopBlocks(list, cursor, to);
}

CProgressListenerTranslator::CProgressListenerTranslator(IProgressListener* listener,
                                                         ODFS_PROGRESS_TRANSLATE_MAP const& map)
    : m_listener(listener), m_map(map) {}

unsigned char CProgressListenerTranslator::OnStarted(ODFS_MEDIUM_TASK task, unsigned char abortable) {
  const ODFS_PROGRESS_TRANSLATE_INFO* info = m_map.Get(task);
  if (info) {
    if (info->uFlags & ODFS_PROGRESS_SWALLOW_STARTED) return 1;
    if (info->uFlags & ODFS_PROGRESS_REPLACE_ABORTABLE) abortable = info->byReplacement;
    task = info->uTargetTask;
  }
  return m_listener ? m_listener->OnStarted(task, abortable) : 1;
}

unsigned char CProgressListenerTranslator::OnProgressed(ODFS_MEDIUM_TASK task, unsigned int percent,
                                                        unsigned char abortable) {
  const ODFS_PROGRESS_TRANSLATE_INFO* info = m_map.Get(task);
  if (info) {
    if (info->uFlags & ODFS_PROGRESS_SWALLOW_PROGRESSED) return 1;
    if (info->uFlags & ODFS_PROGRESS_REPLACE_ABORTABLE) abortable = info->byReplacement;
    task = info->uTargetTask;
    percent = info->uRangeStart + (info->uRangeEnd - info->uRangeStart) * percent / 100u;
  }
  return m_listener ? m_listener->OnProgressed(task, percent, abortable) : 1;
}

void CProgressListenerTranslator::OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR result) {
  const ODFS_PROGRESS_TRANSLATE_INFO* info = m_map.Get(task);
  if (info) {
    if (info->uFlags & ODFS_PROGRESS_SWALLOW_FINISHED) return;
    task = info->uTargetTask;
  }
  if (m_listener) m_listener->OnFinished(task, result);
}

namespace ODFSCommon {

std::string trim(std::string const& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

}  // namespace ODFSCommon
