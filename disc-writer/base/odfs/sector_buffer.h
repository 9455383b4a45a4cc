// Buffers of whole 2048-byte sectors, and the process's pool they come from: a buddy
// allocator for runs of 1 to 128 sectors carved out of 512 KiB blocks (256 sectors), with one
// free list per order k = 0..7 (chunks of 2^k sectors, each at a multiple of 2^k sectors from
// its block's start). Runs above 128 sectors bypass the pool. The pool keeps its last block.
// Any thread may allocate and release; the pool's lock serialises its lists. A single buffer
// is not locked: its owner's lock protects it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/my_lock.h"

constexpr unsigned ODFS_SECTOR_SIZE = 2048;

class CSectorBufferAllocator {
 public:
  // The system allocator behind the pool (tests give one that refuses).
  typedef void* (*SystemAllocate)(size_t bytes);
  typedef void (*SystemFree)(void* p);

  // Obtains the first block and puts its two 128-sector halves on the order-7 list.
  explicit CSectorBufferAllocator(SystemAllocate allocate = std::malloc, SystemFree release = std::free);
  ~CSectorBufferAllocator();
  CSectorBufferAllocator(const CSectorBufferAllocator&) = delete;
  CSectorBufferAllocator& operator=(const CSectorBufferAllocator&) = delete;

  // count sectors, or null (count 0, or the system refused).
  unsigned char* Allocate(unsigned count);
  // count must be the one given to Allocate; memory that lies in no block is ignored.
  void Deallocate(unsigned char* data, unsigned count);
  void* AllocateRawBlock(unsigned bytes);
  void DeallocateRawBlock(void* block);

  // A view for tests: the free chunks of one order in list order, each as the index of its
  // block (in the order obtained) and its first sector in that block; and the blocks held.
  struct Chunk {
    unsigned block;
    unsigned sector;
    bool operator==(const Chunk&) const = default;
  };
  std::vector<Chunk> FreeChunks(int order) const;
  unsigned BlockCount() const;

 private:
  void* AllocNewBlock(unsigned sectors);
  bool AddChunks(void* start, unsigned sectors, unsigned wanted);
  void RecursiveDeallocateChunk(void* chunk, void* block, int order);
  void DeallocateBlock(void* block);

  SystemAllocate m_allocate;
  SystemFree m_release;
  mutable ODFS::CMyLock m_lock;
  ODFS::CMyList<void*> m_blocks;
  ODFS::CMyList<void*> m_free[8];
};

class CSectorBuffer {
 public:
  // n sectors from the pool; none when n is 0 or nothing could be had (the count is then 0,
  // which the owner reports as ODFS_E_NO_MEMORY).
  explicit CSectorBuffer(unsigned sectors = 0, CSectorBufferAllocator& allocator = m_sAllocator);
  CSectorBuffer(const CSectorBuffer& other);
  CSectorBuffer& operator=(const CSectorBuffer& other);
  ~CSectorBuffer();

  // New storage of n sectors holding the first min(old, new) sectors; the old storage goes
  // back. When the allocation fails the buffer is empty (its old contents are gone).
  void Resize(unsigned sectors);
  unsigned GetCount() const { return m_count; }
  unsigned char* GetData() const { return m_data; }

  // The process's only pool.
  static CSectorBufferAllocator m_sAllocator;

 private:
  void Release();

  CSectorBufferAllocator* m_allocator;
  unsigned m_count = 0;
  unsigned char* m_data = nullptr;
};
