// The sector pool seen through its free lists, and the buffers on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "disc-writer/base/odfs/sector_buffer.h"

namespace {

using Chunk = CSectorBufferAllocator::Chunk;

// The free chunks of every order, by (block, sector).
std::vector<std::vector<Chunk>> free_lists(const CSectorBufferAllocator& pool) {
  std::vector<std::vector<Chunk>> out;
  for (int k = 0; k < 8; ++k) out.push_back(pool.FreeChunks(k));
  return out;
}

// Which block and sector a chunk handed out lies at, for a pool whose first block is block 0.
unsigned sector_of(unsigned char* p, unsigned char* base) {
  return static_cast<unsigned>((p - base) / ODFS_SECTOR_SIZE);
}

TEST(SectorPool, StartUpSplitAndMergeBack) {
  CSectorBufferAllocator pool;
  EXPECT_EQ(pool.BlockCount(), 1u);
  const std::vector<std::vector<Chunk>> fresh = free_lists(pool);
  EXPECT_EQ(fresh[7], (std::vector<Chunk>{{0, 0}, {0, 128}}));
  for (int k = 0; k < 7; ++k) EXPECT_TRUE(fresh[k].empty()) << k;

  EXPECT_EQ(pool.Allocate(0), nullptr);

  // One sector splits the first half: 64, 32, 16, 8, 4, 2 and 1 sector(s) stay free.
  unsigned char* one = pool.Allocate(1);
  ASSERT_NE(one, nullptr);
  unsigned char* base = one - 126 * ODFS_SECTOR_SIZE;
  EXPECT_EQ(pool.FreeChunks(7), (std::vector<Chunk>{{0, 128}}));
  const unsigned expected[] = {127, 124, 120, 112, 96, 64, 0};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(pool.FreeChunks(k), (std::vector<Chunk>{{0, expected[k]}})) << k;

  // The example of an 8-sector chunk split for 1 sector: orders 0 to 2 used up first.
  unsigned char* a = pool.Allocate(1);
  unsigned char* b = pool.Allocate(2);
  unsigned char* c = pool.Allocate(3);  // a 4-sector chunk
  EXPECT_EQ(sector_of(c, base), 120u);
  unsigned char* d = pool.Allocate(1);
  EXPECT_EQ(sector_of(d, base), 112u + 6);  // sector 6 of the chunk at 112 handed out
  EXPECT_EQ(pool.FreeChunks(2), (std::vector<Chunk>{{0, 112}}));
  EXPECT_EQ(pool.FreeChunks(1), (std::vector<Chunk>{{0, 116}}));
  EXPECT_EQ(pool.FreeChunks(0), (std::vector<Chunk>{{0, 119}}));

  // A 3-sector buffer goes back at order 2 and merges with its buddy on the way up.
  pool.Deallocate(c, 3);
  EXPECT_EQ(pool.FreeChunks(2), (std::vector<Chunk>{{0, 112}, {0, 120}}));
  const std::pair<unsigned char*, unsigned> handed[] = {{one, 1}, {a, 1}, {b, 2}, {d, 1}};
  for (auto [p, n] : handed) pool.Deallocate(p, n);
  // Everything back: the only block is kept, as two halves.
  EXPECT_EQ(free_lists(pool), fresh);
  EXPECT_EQ(pool.BlockCount(), 1u);

  // Memory of no block is ignored.
  unsigned char outside[ODFS_SECTOR_SIZE];
  pool.Deallocate(outside, 1);
  EXPECT_EQ(free_lists(pool), fresh);
}

size_t g_system_allocations = 0;
bool g_refuse = false;
void* counting_allocate(size_t bytes) {
  if (g_refuse) return nullptr;
  ++g_system_allocations;
  return std::malloc(bytes);
}

TEST(SectorPool, LargeRunsBypassThePoolAndAFreedBlockGoesBack) {
  g_system_allocations = 0;
  CSectorBufferAllocator pool(counting_allocate, std::free);
  const auto fresh = free_lists(pool);
  unsigned char* large = pool.Allocate(129);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(g_system_allocations, 2u);  // the first block and the run
  EXPECT_EQ(free_lists(pool), fresh);
  pool.Deallocate(large, 129);
  EXPECT_EQ(free_lists(pool), fresh);

  // Three 128-sector runs need a second block; the first block to become free goes back.
  unsigned char* halves[3];
  for (auto& h : halves) h = pool.Allocate(128);
  EXPECT_EQ(pool.BlockCount(), 2u);
  pool.Deallocate(halves[0], 128);
  pool.Deallocate(halves[1], 128);  // block 0 entirely free, and not the only block
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.FreeChunks(7).size(), 1u);
  pool.Deallocate(halves[2], 128);
  EXPECT_EQ(pool.FreeChunks(7).size(), 2u);
  EXPECT_EQ(pool.BlockCount(), 1u);

  g_refuse = true;
  EXPECT_EQ(pool.Allocate(129), nullptr);
  unsigned char* all[2] = {pool.Allocate(128), pool.Allocate(128)};
  EXPECT_EQ(pool.Allocate(1), nullptr);  // no new block to be had
  g_refuse = false;
  for (unsigned char* p : all) pool.Deallocate(p, 128);
}

TEST(SectorBuffer, CopyResizeAndFailure) {
  CSectorBuffer empty(0);
  EXPECT_EQ(empty.GetCount(), 0u);
  EXPECT_EQ(empty.GetData(), nullptr);

  CSectorBufferAllocator pool(counting_allocate, std::free);
  CSectorBuffer buffer(2, pool);
  ASSERT_EQ(buffer.GetCount(), 2u);
  std::memset(buffer.GetData(), 0xA5, 2 * ODFS_SECTOR_SIZE);
  CSectorBuffer copy(buffer);
  EXPECT_EQ(std::memcmp(copy.GetData(), buffer.GetData(), 2 * ODFS_SECTOR_SIZE), 0);
  buffer.Resize(200);  // larger, from the system: the old sectors lead
  ASSERT_EQ(buffer.GetCount(), 200u);
  EXPECT_EQ(buffer.GetData()[2 * ODFS_SECTOR_SIZE - 1], 0xA5);
  g_refuse = true;
  buffer.Resize(300);  // cannot allocate: empty
  g_refuse = false;
  EXPECT_EQ(buffer.GetCount(), 0u);
  EXPECT_EQ(buffer.GetData(), nullptr);
  copy = copy;
  EXPECT_EQ(copy.GetCount(), 2u);
}

}  // namespace
