#include "disc-writer/udf/sector_block.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/virtual_tree.h"

namespace {
constexpr unsigned kSector = 2048;
unsigned round_up(unsigned n, unsigned unit) { return unit > 1 ? (n + unit - 1) / unit * unit : n; }
}  // namespace

bool IsSectorBlockArea(SECTOR_BLOCK_TYPE type) {
  switch (type) {
    case SBT_VRS_AREA:
    case SBT_MAIN_VDS_AREA:
    case SBT_RESERVE_VDS_AREA:
    case SBT_LVIS_AREA:
    case SBT_SPARING_AREA:
    case SBT_PARTITION:
    case SBT_METADATA_AREA:
    case SBT_FILE_DATA_AREA:
    case SBT_ISO9660_AREA: return true;
    default: return false;
  }
}

CSectorBlock::CSectorBlock(SECTOR_BLOCK_TYPE type, CSectorBlockContainer* parent, unsigned address, unsigned total,
                           unsigned alignment, unsigned allocationUnit)
    : m_type(type), m_pParent(parent), m_uAddress(address), m_uAlignment(alignment ? alignment : 1),
      m_uAllocationUnit(allocationUnit ? allocationUnit : 1) {
  m_uTotalCount = round_up(total, m_uAllocationUnit);
}

ODFS_ERROR CSectorBlock::SetContentCount(unsigned n) {
  m_uContentCount = n;
  if (m_uTotalCount < n) return SetTotalCount(n);
  return ODFS_SUCCESS;
}

ODFS_ERROR CSectorBlock::SetTotalCount(unsigned n) {
  m_uTotalCount = round_up(n, m_uAllocationUnit);
  return ODFS_SUCCESS;
}

unsigned CSectorBlock::GetRelativeAddressFrom(SECTOR_BLOCK_TYPE ancestor) const {
  unsigned long long address = m_uAddress;
  for (const CSectorBlock* p = m_pParent; p; p = p->m_pParent) {
    if (p->m_type == ancestor) return static_cast<unsigned>(address);
    address += p->m_uAddress;
  }
  return 0xFFFFFFFFu;
}

CSectorBlockContainer::~CSectorBlockContainer() {
  while (!m_children.IsEmpty()) m_children.RemoveHead()->Release();
}

ODFS::POSITION CSectorBlockContainer::AddChild(CSectorBlock* block) {
  if (!block) return nullptr;
  ODFS::POSITION p = m_children.AddTail(block);
  if (!p) return nullptr;
  block->AddRef();
  block->SetParent(this);
  return p;
}

ODFS::POSITION CSectorBlockContainer::InsertChildAfter(ODFS::POSITION position, CSectorBlock* block) {
  if (!position || !block) return nullptr;
  ODFS::POSITION p = m_children.InsertAfter(position, block);
  if (!p) return nullptr;
  block->AddRef();
  block->SetParent(this);
  return p;
}

ODFS::POSITION CSectorBlockContainer::InsertChildBefore(ODFS::POSITION position, CSectorBlock* block) {
  if (!position || !block) return nullptr;
  ODFS::POSITION p = m_children.InsertBefore(position, block);
  if (!p) return nullptr;
  block->AddRef();
  block->SetParent(this);
  return p;
}

CSectorBlock* CSectorBlockContainer::FindFromDescendant(SECTOR_BLOCK_TYPE type) {
  if (m_type == type) return this;
  for (ODFS::POSITION p = m_children.GetHeadPosition(); p; p = m_children.GetNext(p))
    if (m_children.GetAt(p)->GetType() == type) return m_children.GetAt(p);
  for (ODFS::POSITION p = m_children.GetHeadPosition(); p; p = m_children.GetNext(p)) {
    CSectorBlock* child = m_children.GetAt(p);
    if (!IsSectorBlockArea(child->GetType())) continue;
    if (CSectorBlock* found = static_cast<CSectorBlockContainer*>(child)->FindFromDescendant(type)) return found;
  }
  return nullptr;
}

ODFS_ERROR CSectorBlockContainer::ReplaceChildrenAndResize() {
  unsigned r = 0;
  for (ODFS::POSITION p = m_children.GetHeadPosition(); p; p = m_children.GetNext(p)) {
    CSectorBlock* child = m_children.GetAt(p);
    const unsigned at = round_up(r, child->GetAlignment());
    child->SetAddress(at);
    r = at + child->GetTotalCount();
  }
  return SetContentCount(r);
}

CInMemSectorBlock::CInMemSectorBlock(SECTOR_BLOCK_TYPE type, CSectorBlockContainer* parent, unsigned address,
                                     unsigned contentSize, unsigned total, unsigned alignment, unsigned allocationUnit,
                                     ODFS_ERROR& error)
    : CSectorBlock(type, parent, address, total, alignment, allocationUnit) {
  error = SetContentSize(contentSize);
}

ODFS_ERROR CInMemSectorBlock::SetContentCount(unsigned n) {
  const unsigned long long bytes = static_cast<unsigned long long>(n) * kSector;
  if (bytes > 0xFFFFFFFFull) return ODFS_E_NO_MEMORY;
  m_data.Resize(static_cast<uint32_t>(bytes));
  if (m_data.GetSize() != bytes) {
    CDebugLog::DebugLog(1, "No memory in CInMemSectorBlock::SetContentCount()!!");
    return ODFS_E_NO_MEMORY;
  }
  return CSectorBlock::SetContentCount(n);
}

ODFS_ERROR CInMemSectorBlock::SetContentSize(unsigned bytes) {
  m_uContentSize = bytes;
  return SetContentCount(static_cast<unsigned>((static_cast<unsigned long long>(bytes) + kSector - 1) / kSector));
}

ODFS_ERROR CInMemSectorBlock::SetImageData(unsigned first, const unsigned char* data, unsigned count) {
  if (!data) return ODFS_E_INVALID_ARG;
  const unsigned long long end = (static_cast<unsigned long long>(first) + count) * kSector;
  if (end > 0xFFFFFFFFull) return ODFS_E_NO_MEMORY;
  if (m_data.GetSize() < end) {
    m_data.Resize(static_cast<uint32_t>(end));
    if (m_data.GetSize() != end) {
      CDebugLog::DebugLog(1, "No memory in CInMemSectorBlock::SetImageData()!!");
      return ODFS_E_NO_MEMORY;
    }
  }
  std::memcpy(m_data.GetData() + static_cast<size_t>(first) * kSector, data, static_cast<size_t>(count) * kSector);
  return ODFS_SUCCESS;
}

ODFS_ERROR CInMemSectorBlock::GetImageData(unsigned first, unsigned char* buffer, unsigned count) {
  if (!buffer || first >= m_uTotalCount) {
    CDebugLog::DebugLog(1, "Invalid Arg in CInMemSectorBlock::GetImageData(%d, ..)!!", first);
    return ODFS_E_INVALID_ARG;
  }
  const unsigned held = std::min<unsigned>(m_uContentCount, m_data.GetSize() / kSector);
  const unsigned copied = first < held ? std::min(count, held - first) : 0;
  if (copied) std::memcpy(buffer, m_data.GetData() + static_cast<size_t>(first) * kSector, static_cast<size_t>(copied) * kSector);
  std::memset(buffer + static_cast<size_t>(copied) * kSector, 0, static_cast<size_t>(count - copied) * kSector);
  return ODFS_SUCCESS;
}

CFileSectorBlock::CFileSectorBlock(CSectorBlockContainer* parent, unsigned address, CVirtualFile* file,
                                   unsigned long long offset, unsigned long long length, ODFS_ERROR& error,
                                   unsigned alignment, unsigned allocationUnit)
    : CSectorBlock(SBT_FILE_DATA, parent, address, 0, alignment, allocationUnit), m_pFile(file), m_qOffset(offset),
      m_qLength(length) {
  if (!file) {
    error = ODFS_E_INVALID_ARG;
    return;
  }
  ODFS_FILESYSTEM_FILE_ATTRIBUTES attributes{};
  unsigned mask = ODFS_ATTR_LENGTH;
  error = file->GetAttributes(attributes, mask);
  if (error == ODFS_E_PURE_VIRTUAL_FILE) {
    error = ODFS_SUCCESS;
    return;
  }
  if (error) return;
  const unsigned long long size = attributes.qInformationLength;
  m_qBytes = size > offset ? std::min(length, size - offset) : 0;
  error = SetContentCount(static_cast<unsigned>((m_qBytes + kSector - 1) / kSector));
}

namespace {
CAutoRefPtr<IVirtualFileReader> reader_of(CVirtualFile* file) {
  CAutoRefPtr<IVirtualFileReader> out;
  IVirtualFileReader* r = nullptr;
  if (file && file->GetReader(&r) == ODFS_SUCCESS) out.Attach(r);
  return out;
}
}  // namespace

ODFS_ERROR CFileSectorBlock::PrepareImageData() {
  CAutoRefPtr<IVirtualFileReader> reader = reader_of(m_pFile);
  if (reader && reader->IsValid()) return reader->OnStarted(ODFS_IMAGE_FDS_START_STREAMING);
  return ODFS_SUCCESS;
}

ODFS_ERROR CFileSectorBlock::GetImageData(unsigned first, unsigned char* buffer, unsigned count) {
  if (!buffer || first >= m_uTotalCount) {
    CDebugLog::DebugLog(1, "Invalid Arg in CFileSectorBlock::GetImageData(%d, ..)!!", first);
    return ODFS_E_INVALID_ARG;
  }
  const size_t bytes = static_cast<size_t>(count) * kSector;
  CAutoRefPtr<IVirtualFileReader> reader = reader_of(m_pFile);
  if (!reader || !reader->IsValid()) {
    std::memset(buffer, 0, bytes);
    return ODFS_SUCCESS;
  }
  const unsigned long long from = static_cast<unsigned long long>(first) * kSector;
  // Only the block's own bytes are read; the rest of its last sector is zero, so no bytes of an
  // earlier buffer reach the disc.
  const unsigned long long want = from < m_qBytes ? std::min<unsigned long long>(bytes, m_qBytes - from) : 0;
  unsigned got = 0;
  ODFS_ERROR err = ODFS_SUCCESS;
  if (want) err = reader->Read(m_qOffset + from, buffer, static_cast<unsigned>(want), &got);
  if (err) return err;
  if (got < bytes) std::memset(buffer + got, 0, bytes - got);
  return ODFS_SUCCESS;
}

ODFS_ERROR CFileSectorBlock::DiscardImageData() {
  CAutoRefPtr<IVirtualFileReader> reader = reader_of(m_pFile);
  if (reader && reader->IsValid()) reader->OnFinished();
  return ODFS_SUCCESS;
}

void ClearBits(unsigned char* bitmap, unsigned first, unsigned count) {
  if (!bitmap) return;
  unsigned k = first;
  const unsigned long long end = static_cast<unsigned long long>(first) + count;
  while (k < end && (k % 8)) bitmap[k / 8] &= static_cast<unsigned char>(~(1u << (k % 8))), ++k;
  while (k + 8ull <= end) bitmap[k / 8] = 0, k += 8;
  while (k < end) bitmap[k / 8] &= static_cast<unsigned char>(~(1u << (k % 8))), ++k;
}
