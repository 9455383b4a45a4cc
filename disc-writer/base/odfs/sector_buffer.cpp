/*
 * Hands out runs of sectors by halving 256-sector blocks, and joins the halves again when they
 * come back. Allocate rounds the count up to a power of two and takes a chunk from that order's
 * list, splitting a larger chunk or a new block when the list is empty. Deallocate finds the block
 * by address and merges free buddies upwards. The pool's methods call each other under one
 * recursive lock. CSectorBuffer keeps its pool and count, since both are needed to give the memory
 * back.
 */
#include "disc-writer/base/odfs/sector_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kBlockSectors = 256;
constexpr unsigned kPoolLimit = 128;
constexpr size_t kBlockBytes = size_t(kBlockSectors) * ODFS_SECTOR_SIZE;

// The smallest order k with 2^k >= count (count 1..256).
int order_of(unsigned count) {
  int k = 0;
  while ((1u << k) < count) ++k;
  return k;
}

unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }

}  // namespace

CSectorBufferAllocator CSectorBuffer::m_sAllocator;

CSectorBufferAllocator::CSectorBufferAllocator(SystemAllocate allocate, SystemFree release)
    : m_allocate(allocate), m_release(release) {
  if (void* block = AllocNewBlock(kBlockSectors)) AddChunks(block, kBlockSectors, kPoolLimit);
}

CSectorBufferAllocator::~CSectorBufferAllocator() {
  ODFS::CAutoLock hold(m_lock);
  // Pool chunks still handed out lie inside these blocks, so buffers must be gone before their
  // pool is.
  for (ODFS::POSITION p = m_blocks.GetHeadPosition(); p; p = m_blocks.GetNext(p)) m_release(m_blocks.GetAt(p));
  m_blocks.RemoveAll();
  for (auto& list : m_free) list.RemoveAll();
}

unsigned char* CSectorBufferAllocator::Allocate(unsigned count) {
  if (count > kPoolLimit) return static_cast<unsigned char*>(AllocateRawBlock(count * ODFS_SECTOR_SIZE));
  if (count == 0) return nullptr;
  ODFS::CAutoLock hold(m_lock);
  // In a fresh pool Allocate(3) rounds up to order 2 and splits the 128 sectors at 0: chunks of
  // 64, 32, 16 and 8 are queued at sectors 0, 64, 96 and 112, then chunks of 4 at 120 and 124, and
  // sector 120 is returned.
  const int k = order_of(count);
  if (m_free[k].IsEmpty()) {
    // Looks for the smallest larger chunk, so that bigger ones stay whole.
    int j = k + 1;
    while (j < 8 && m_free[j].IsEmpty()) ++j;
    if (j < 8) {
      void* chunk = m_free[j].RemoveHead();
      AddChunks(chunk, 1u << j, 1u << k);
    } else {
      void* block = AllocNewBlock(kBlockSectors);
      if (!block) return nullptr;
      AddChunks(block, kBlockSectors, 1u << k);
    }
  }
  if (m_free[k].IsEmpty()) return nullptr;  // a free-list node could not be had
  return bytes(m_free[k].RemoveHead());
}

// The count picks both the route and the order, so a different one would merge at the wrong size
// or hand a pool chunk to the system.
void CSectorBufferAllocator::Deallocate(unsigned char* data, unsigned count) {
  if (count > kPoolLimit) {
    DeallocateRawBlock(data);
    return;
  }
  if (!data || count == 0) return;
  ODFS::CAutoLock hold(m_lock);
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  for (ODFS::POSITION p = m_blocks.GetTailPosition(); p; p = m_blocks.GetPrev(p)) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(m_blocks.GetAt(p));
    if (start <= at && at < start + kBlockBytes) {
      RecursiveDeallocateChunk(data, m_blocks.GetAt(p), order_of(count));
      return;
    }
  }
}

void* CSectorBufferAllocator::AllocateRawBlock(unsigned bytes) { return m_allocate(bytes); }

void CSectorBufferAllocator::DeallocateRawBlock(void* block) {
  if (block) m_release(block);
}

void* CSectorBufferAllocator::AllocNewBlock(unsigned sectors) {
  void* block = m_allocate(size_t(sectors) * ODFS_SECTOR_SIZE);
  if (!block) return nullptr;
  ODFS::CAutoLock hold(m_lock);
  // Deallocate recognises a chunk only by the block it lies in, so a block that cannot be listed
  // goes straight back.
  if (!m_blocks.AddTail(block)) {
    m_release(block);
    return nullptr;
  }
  return block;
}

// Queues the lower half at each order and keeps splitting the upper one; the wanted order gets
// the last two pieces, lower first.
bool CSectorBufferAllocator::AddChunks(void* start, unsigned sectors, unsigned wanted) {
  ODFS::CAutoLock hold(m_lock);
  unsigned char* at = bytes(start);
  unsigned total = sectors;
  for (unsigned c = kPoolLimit; c >= 1; c >>= 1) {
    // A piece must be smaller than what is left: with 8 sectors and 2 wanted, sizes 128 to 8 are
    // skipped, 4 sectors are queued at 0, then 2 at 4 and 2 at 6.
    if (c >= total) continue;
    const int k = order_of(c);
    m_free[k].AddTail(at);
    at += size_t(c) * ODFS_SECTOR_SIZE;
    if (c == wanted) {
      m_free[k].AddTail(at);
      return true;
    }
    total -= c;
  }
  return false;
}

void CSectorBufferAllocator::RecursiveDeallocateChunk(void* chunk, void* block, int order) {
  for (int k = order;; ++k) {
    if (k == 8) {
      // The whole block is free: it goes back to the system unless it is the pool's last.
      if (m_blocks.GetCount() >= 2)
        DeallocateBlock(block);
      else
        AddChunks(block, kBlockSectors, kPoolLimit);
      return;
    }
    const size_t size = size_t(ODFS_SECTOR_SIZE) << k;
    // The chunk's number at this order tells which half it is. Four sectors at 120 are number 30,
    // even, so the buddy is at 124; once merged, eight sectors at 120 are number 15, odd, so the
    // buddy is at 112.
    const size_t index = static_cast<size_t>(bytes(chunk) - bytes(block)) / size;
    void* buddy = index % 2 ? bytes(chunk) - size : bytes(chunk) + size;
    ODFS::POSITION found = nullptr;
    for (ODFS::POSITION p = m_free[k].GetTailPosition(); p; p = m_free[k].GetPrev(p))
      if (m_free[k].GetAt(p) == buddy) {
        found = p;
        break;
      }
    if (!found) {
      m_free[k].AddTail(chunk);
      return;
    }
    m_free[k].RemoveAt(found);
    // The merged chunk starts at its lower half.
    if (index % 2) chunk = buddy;
  }
}

void CSectorBufferAllocator::DeallocateBlock(void* block) {
  for (ODFS::POSITION p = m_blocks.GetHeadPosition(); p; p = m_blocks.GetNext(p))
    if (m_blocks.GetAt(p) == block) {
      m_blocks.RemoveAt(p);
      m_release(block);
      return;
    }
}

std::vector<CSectorBufferAllocator::Chunk> CSectorBufferAllocator::FreeChunks(int order) const {
  ODFS::CAutoLock hold(m_lock);
  std::vector<Chunk> out;
  if (order < 0 || order > 7) return out;
  for (ODFS::POSITION p = m_free[order].GetHeadPosition(); p; p = m_free[order].GetNext(p)) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(m_free[order].GetAt(p));
    unsigned index = 0;
    for (ODFS::POSITION b = m_blocks.GetHeadPosition(); b; b = m_blocks.GetNext(b), ++index) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(m_blocks.GetAt(b));
      if (start <= at && at < start + kBlockBytes) {
        out.push_back({index, static_cast<unsigned>((at - start) / ODFS_SECTOR_SIZE)});
        break;
      }
    }
  }
  return out;
}

unsigned CSectorBufferAllocator::BlockCount() const {
  ODFS::CAutoLock hold(m_lock);
  return m_blocks.GetCount();
}

CSectorBuffer::CSectorBuffer(unsigned sectors, CSectorBufferAllocator& allocator) : m_allocator(&allocator) {
  m_data = m_allocator->Allocate(sectors);
  m_count = m_data ? sectors : 0;
}

CSectorBuffer::CSectorBuffer(const CSectorBuffer& other) : CSectorBuffer(other.m_count, *other.m_allocator) {
  if (m_data) std::memcpy(m_data, other.m_data, size_t(m_count) * ODFS_SECTOR_SIZE);
}

CSectorBuffer& CSectorBuffer::operator=(const CSectorBuffer& other) {
  if (&other == this) return *this;
  // The old storage must return to its own pool before m_allocator changes.
  Release();
  m_allocator = other.m_allocator;
  m_data = m_allocator->Allocate(other.m_count);
  m_count = m_data ? other.m_count : 0;
  if (m_data) std::memcpy(m_data, other.m_data, size_t(m_count) * ODFS_SECTOR_SIZE);
  return *this;
}

CSectorBuffer::~CSectorBuffer() { Release(); }

void CSectorBuffer::Resize(unsigned sectors) {
  // Old and new storage exist side by side until the copy is done.
  unsigned char* data = m_allocator->Allocate(sectors);
  if (data && m_data) std::memcpy(data, m_data, size_t(std::min(sectors, m_count)) * ODFS_SECTOR_SIZE);
  Release();
  m_data = data;
  m_count = data ? sectors : 0;
}

void CSectorBuffer::Release() {
  // The count is 0 whenever the pointer is null, so releasing an empty buffer does nothing.
  m_allocator->Deallocate(m_data, m_count);
  m_data = nullptr;
  m_count = 0;
}
