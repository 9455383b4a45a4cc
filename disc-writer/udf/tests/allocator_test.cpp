// The space allocator of a partition over a small volume: placement by flags and position,
// giving runs back (refusals leave bitmap, integrity and free list as they were), the stream
// policies, growth and shrinking of an appendable partition, and two threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/tests/udf_volume.h"

namespace {

using udf_test::Blocks;
using udf_test::Runs;
using udf_test::TestVolume;
using udf_test::VolumeLayout;

// 64-bit, so that the byte counts multiplied from it are 64-bit as well.
constexpr uint64_t kBlock = 2048;

// The list is read through the concrete class, so the allocator passed in must be a
// CAllocatorImpl.
Runs free_list(IAllocator* allocator) {
  return udf_test::runs_of(dynamic_cast<CAllocatorImpl*>(allocator)->GetFreeBlockList());
}

// The partition's allocator agrees with the bitmap on the image and the integrity's count.
void expect_in_step(TestVolume& v, const Runs& expected) {
  // Three records of the same fact are compared, since an operation that updates one and misses
  // another would otherwise go unnoticed until the next mount.
  CAutoRefPtr<IAllocator> a = v.Allocator();
  EXPECT_EQ(free_list(a), expected);
  EXPECT_EQ(v.BitmapRuns(), expected);
  EXPECT_EQ(v.integrity->GetFreeBlocks(0), udf_test::sum(expected));
}

// One request on a fresh volume: the free runs before it, the arguments of Allocate, then the
// expected result, regions and free runs. Runs and regions are pairs of first block and block
// count.
struct AllocationCase {
  const char* name;
  Runs free;
  unsigned position;
  uint64_t bytes;
  unsigned flags;
  ODFS_ERROR result;
  std::vector<Blocks> regions;
  Runs after;
};

TEST(Allocator, PlacesByFlagsAndPosition) {
  const unsigned any = ALLOCATE_ANY_POSITION;
  // In the first case the free run starts at 5, so the start moves up to 32 and the single byte
  // takes 32 blocks, leaving 5 to 31 and 64 to 99. With a position of 40 only the end is aligned,
  // at 64, which makes 24 blocks. Allocating from the end picks the last run but takes its first
  // blocks, 200 and 201. The spread request takes all 95 blocks of the first run and 55 of the
  // second.
  const AllocationCase cases[] = {
      {"one byte rounded to the unit", {{5, 95}}, any, 1, 0x10003, 0, {{32, 32}}, {{5, 27}, {64, 36}}},
      {"nothing", {{5, 95}}, any, 0, 0x80000, 0, {}, {{5, 95}}},
      {"position in no free run", {{5, 95}, {2000, 1000}}, 1000, kBlock, 0x80000, ODFS_E_ALLOCATION_FAILURE, {},
       {{5, 95}, {2000, 1000}}},
      {"position inside a run", {{5, 95}}, 50, 2 * kBlock, 0x80000, 0, {{50, 2}}, {{5, 45}, {52, 48}}},
      {"position, end on the alignment unit", {{5, 95}}, 40, 1, 0x80002, 0, {{40, 24}}, {{5, 35}, {64, 36}}},
      {"from the end", {{5, 95}, {200, 100}}, any, 2 * kBlock, 0x20000, 0, {{200, 2}}, {{5, 95}, {202, 98}}},
      {"no content kind", {{5, 95}}, any, kBlock, 0x3, ODFS_E_ALLOCATION_FAILURE, {}, {{5, 95}}},
      {"spread over runs", {{5, 95}, {200, 100}}, any, 150 * kBlock, 0x80000, 0, {{5, 95}, {200, 55}}, {{255, 45}}},
      // The run that fits exactly leaves the list while the search stands on it.
      {"a run used up, from the start", {{5, 10}, {200, 100}}, any, 10 * kBlock, 0x80000, 0, {{5, 10}}, {{200, 100}}},
      {"a run used up, from the end", {{5, 10}, {200, 100}}, any, 100 * kBlock, 0x20000, 0, {{200, 100}}, {{5, 10}}},
  };
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeLayout l;
    l.free = c.free;
    // Each case formats its own volume, so no case depends on what an earlier one allocated.
    TestVolume v(udf_test::image_path("alloc.img"), l);
    ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_BD_RE));
    ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
    CAutoRefPtr<IAllocator> a = v.Allocator();
    ODFS::CMyList<CRegion> out;
    EXPECT_EQ(a->Allocate(c.position, c.bytes, out, c.flags), c.result);
    EXPECT_EQ(udf_test::blocks_of(out), c.regions);
    // qContentSize counts the bytes asked for, not the blocks taken: in the first case the regions
    // carry 1 byte in 32 blocks. A failed request must carry none.
    uint64_t carried = 0;
    for (ODFS::POSITION p = out.GetHeadPosition(); p; p = out.GetNext(p)) carried += out.GetAt(p).qContentSize;
    EXPECT_EQ(carried, c.result == ODFS_SUCCESS ? c.bytes : 0);
    expect_in_step(v, c.after);
  }
}

// The output list is deliberately kept between the two calls, since Allocate adds to it and joins
// a region that continues the last one.
TEST(Allocator, NeighbouringAllocationsMergeInOneList) {
  TestVolume v(udf_test::image_path("merge.img"));
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  CAutoRefPtr<IAllocator> a = v.Allocator();
  ODFS::CMyList<CRegion> out;
  ASSERT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, 3 * kBlock, out, 0x80000), ODFS_SUCCESS);
  ASSERT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, 100, out, 0x80000), ODFS_SUCCESS);
  ASSERT_EQ(out.GetCount(), 1u);
  // Three blocks plus one for the 100 bytes; the content size stays exact at 6144 + 100 = 6244
  // bytes.
  EXPECT_EQ(out.GetAt(out.GetHeadPosition()).m_uBlocks, 4u);
  EXPECT_EQ(out.GetAt(out.GetHeadPosition()).qContentSize, 3 * kBlock + 100);
}

// One run handed to Deallocate, with the expected result and the free runs afterwards; for a
// refusal these are the runs from before.
struct GiveBackCase {
  const char* name;
  CRegion run;
  ODFS_ERROR result;
  Runs after;
};

TEST(Allocator, GivingBackChecksBeforeTheBitmapChanges) {
  // Blocks 30 to 39 and 50 to 69 are free, which leaves a gap of ten between them. Returning 40 to
  // 49 joins everything into {30, 40}, while 20 blocks from 40 would reach 59 and run into the
  // second run.
  const Runs start = {{30, 10}, {50, 20}};
  // The bitmap covers 3584 blocks, so block 3584 is the first one outside it, and a run of 10 from
  // 3580 is refused although its first four blocks are inside.
  const GiveBackCase cases[] = {
      {"overlaps the next free run", udf_test::region(40, 0, 20), ODFS_E_INCONSISTENT_VOLUME, start},
      {"fills the gap", udf_test::region(40, 0, 10), 0, {{30, 40}}},
      {"before every run, overlapping the first", udf_test::region(20, 0, 15), ODFS_E_INCONSISTENT_VOLUME, start},
      {"inside a free run", udf_test::region(52, 0, 3), ODFS_E_INCONSISTENT_VOLUME, start},
      {"before every run", udf_test::region(10, 0, 10), 0, {{10, 10}, {30, 10}, {50, 20}}},
      {"merged downwards", udf_test::region(20, 0, 10), 0, {{20, 20}, {50, 20}}},
      {"after the last run", udf_test::region(70, 0, 10), 0, {{30, 10}, {50, 30}}},
      {"past the bitmap's blocks", udf_test::region(3584, 0, 16), ODFS_E_BITMAP_OVERFLOW, start},
      {"across the bitmap's end", udf_test::region(3580, 0, 10), ODFS_E_BITMAP_OVERFLOW, start},
      {"another partition's blocks", udf_test::region(100, 0, 10, 1), ODFS_E_INVALID_ADDRESS, start},
  };
  for (const GiveBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeLayout l;
    l.free = start;
    TestVolume v(udf_test::image_path("giveback.img"), l);
    ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
    ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
    CAutoRefPtr<IAllocator> a = v.Allocator();
    ODFS::CMyList<CRegion> regions;
    regions.AddTail(c.run);
    EXPECT_EQ(a->Deallocate(regions), c.result);
    // This also covers the refusals: a bit cleared or a count raised before the check failed would
    // show up here.
    expect_in_step(v, c.after);
    // After a remount the allocator rebuilds the same list from the bitmap. The partition owns
    // its allocator, whose last flush goes through it: the allocator goes first.
    a = nullptr;
    v.partition = nullptr;
    ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
    EXPECT_EQ(free_list(v.Allocator()), c.after);
  }
}

TEST(Allocator, LargeRunFlagKeepsSmallerRunsOut) {
  VolumeLayout l;
  l.sectors = 50000;
  l.length = 48000;
  // The two runs hold 30225 blocks together, enough for 25000, but the larger one alone holds only
  // 20000. The outcome therefore shows whether the smaller run was counted.
  l.free = {{100, 10225}, {20000, 20000}};
  TestVolume v(udf_test::image_path("large.img"), l);
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  CAutoRefPtr<IAllocator> a = v.Allocator();
  ODFS::CMyList<CRegion> out;
  EXPECT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, 25000 * kBlock, out, 0x80200), ODFS_E_ALLOCATION_FAILURE);
  EXPECT_TRUE(out.IsEmpty());
  // A request for the maximum size succeeds with whatever the flag admits, here the whole large
  // run, instead of failing for lack of space.
  EXPECT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, ALLOCATE_MAXIMUM_SIZE, out, 0x80200), ODFS_SUCCESS);
  EXPECT_EQ(udf_test::blocks_of(out), (std::vector<Blocks>{{20000, 20000}}));
  EXPECT_EQ(free_list(a), (Runs{{100, 10225}}));
  // Without the flag the small run is used as well.
  ASSERT_EQ(a->Deallocate(out), ODFS_SUCCESS);
  // Allocate adds to the list it is given, so the regions just given back must not stay in it.
  out.RemoveAll();
  EXPECT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, 25000 * kBlock, out, 0x80000), ODFS_SUCCESS);
  // The first run gives all of its 10225 blocks and the second the remaining 14775.
  EXPECT_EQ(udf_test::blocks_of(out), (std::vector<Blocks>{{100, 10225}, {20000, 14775}}));
}

TEST(Allocator, StreamMaximumSizeKeepsClearOfLayerEnds) {
  VolumeLayout l;
  l.sectors = 50016;
  l.length = 49440;
  TestVolume v(udf_test::image_path("bdav.img"), l);
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_BD_RE));
  // The two layers add up to the 50016 sectors of the volume. They are set before the partition is
  // opened, so they are in place before its allocator is used.
  v.medium->SetLayerSizes({30000, 20016});
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  CAutoRefPtr<IAllocator> a = v.Allocator();
  ODFS::CMyList<CRegion> out;
  ASSERT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, ALLOCATE_MAXIMUM_SIZE, out, ICB_ALLOCATE_FLAGS_REALTIME), ODFS_SUCCESS);
  ASSERT_FALSE(out.IsEmpty());
  uint64_t taken = 0;
  for (const Blocks& b : udf_test::blocks_of(out)) {
    taken += b.blocks;
    // Layer ends are sectors of the medium and the regions are blocks of the partition, hence the
    // subtraction of the partition's start. A region has to end at least 6144 blocks before a
    // boundary or begin at or behind it.
    for (const unsigned boundary : {30000u - l.start, 50016u - l.start})
      EXPECT_TRUE(b.first + b.blocks <= boundary - 6144 || b.first >= boundary) << b << " near " << boundary;
  }
  // Without a lower bound a tiny allocation far from both boundaries would pass the loop above.
  EXPECT_GE(taken, 6144u);
}

// A partition that refuses every new size: growth must be undone in the bitmap.
class RefusingIntegrity : public CVolumeIntegrity {
 public:
  using CVolumeIntegrity::CVolumeIntegrity;
  ODFS_ERROR SetTotalBlocks(unsigned blocks, unsigned short partition) override {
    return refuse ? ODFS_E_WRITE_ERROR : CVolumeIntegrity::SetTotalBlocks(blocks, partition);
  }
  // Off at first, so that opening the partition meets ordinary behaviour; the test turns it on
  // just before allocating.
  bool refuse = false;
};

TEST(Allocator, AppendableMediumGrowsAndUndoesARefusedGrowth) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "size refused" : "size recorded");
    VolumeLayout l;
    l.bits = 2000;
    l.bitmapBytes = 2048;  // room for more bits
    TestVolume v(udf_test::image_path("grow.img"), l);
    ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_PLUS_RW, ODFS_MEDIUM_STATUS_INCOMPLETE));
    ODFS_ERROR err = ODFS_SUCCESS;
    RefusingIntegrity* integrity =
        new RefusingIntegrity(v.medium, udf_test::extent_at(TestVolume::kIntegrity, 16), l.access, 1, err);
    // Replaced before the partition is opened, so that the partition works with this object and
    // not with the one the volume made.
    v.integrity = integrity;
    ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
    integrity->refuse = refuse;
    CAutoRefPtr<IAllocator> a = v.Allocator();
    ASSERT_TRUE(a->CanGrowSize());
    ODFS::CMyList<CRegion> out;
    // Blocks 1 to 1999 are free, so 2500 blocks cannot be placed unless the partition grows.
    const ODFS_ERROR result = a->Allocate(ALLOCATE_ANY_POSITION, 2500 * kBlock, out, 0x80000);
    if (refuse) {
      // The refusal surfaces as a plain allocation failure, and the size, bitmap, free list and
      // count must all be back at their values from before.
      EXPECT_EQ(result, ODFS_E_ALLOCATION_FAILURE);
      EXPECT_EQ(a->GetTotalSize(), 2000u);
      EXPECT_EQ(v.integrity->GetTotalBlocks(0), 2000u);
      expect_in_step(v, Runs{{1, 1999}});
    } else {
      EXPECT_EQ(result, ODFS_SUCCESS);
      EXPECT_EQ(udf_test::blocks_of(out), (std::vector<Blocks>{{1, 2500}}));
      // By what the free tail, from its first whole unit, lacks, rounded to the 16-sector unit.
      EXPECT_EQ(a->GetTotalSize(), 2528u);
      EXPECT_EQ(v.integrity->GetTotalBlocks(0), 2528u);
      expect_in_step(v, Runs{{2501, 27}});
    }
  }
}

TEST(Allocator, ShortensOnlyTheFreeTail) {
  VolumeLayout l;
  l.free = {{1, 999}};
  TestVolume v(udf_test::image_path("shorten.img"), l);
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  CAutoRefPtr<IAllocator> a = v.Allocator();
  EXPECT_EQ(a->ShortenTotalSize(1500), ODFS_E_CANNOT_SHORTEN);  // the last blocks are in use
  EXPECT_EQ(a->GetTotalSize(), 3584u);
  ODFS::CMyList<CRegion> tail;
  // Blocks 1000 to 3583 were in use; with them returned, everything from block 1 to the end is
  // free and the cut at 1500 meets no used block.
  tail.AddTail(udf_test::region(1000, 0, 2584));
  ASSERT_EQ(a->Deallocate(tail), ODFS_SUCCESS);
  EXPECT_EQ(a->ShortenTotalSize(1500), ODFS_SUCCESS);
  EXPECT_EQ(a->GetTotalSize(), 1500u);
  EXPECT_EQ(v.integrity->GetTotalBlocks(0), 1500u);
  expect_in_step(v, Runs{{1, 1499}});
}

TEST(Allocator, FragmentedBitmapGivesEveryRun) {
  VolumeLayout l;
  // Every odd block is free and every even one in use, so no two runs touch and none can be
  // merged: 1792 runs of one block.
  for (uint32_t b = 1; b < 3584; b += 2) l.free.push_back({b, 1});
  TestVolume v(udf_test::image_path("fragmented.img"), l);
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  CAutoRefPtr<IAllocator> a = v.Allocator();
  EXPECT_EQ(free_list(a), l.free);
  EXPECT_EQ(a->GetFreeSize(), 1792u);
}

TEST(Allocator, TwoThreadsKeepBitmapListAndCountInStep) {
  TestVolume v(udf_test::image_path("threads.img"));
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  CAutoRefPtr<IAllocator> a = v.Allocator();
  const Runs before = free_list(a);
  // Both threads run this on the same allocator but keep their regions in a list of their own, so
  // neither gives back blocks of the other.
  auto work = [&](unsigned seed) {
    ODFS::CMyList<CRegion> held;
    for (unsigned i = 0; i < 150; ++i) {
      ODFS::CMyList<CRegion> got;
      const unsigned flags = (i + seed) % 3 == 0 ? 0x20000 : 0x80000;
      // Requests vary from 1 to 9 blocks, and about every third one is placed from the end, so the
      // two threads work on different places of the free list as well as the same ones.
      if (a->Allocate(ALLOCATE_ANY_POSITION, ((i * 7 + seed) % 9 + 1) * kBlock, got, flags) == ODFS_SUCCESS)
        for (ODFS::POSITION p = got.GetHeadPosition(); p; p = got.GetNext(p)) held.AddTail(got.GetAt(p));
      // Every second round returns the oldest region held, which mixes giving back with allocating
      // and leaves gaps for later requests.
      if (i % 2 && !held.IsEmpty()) {
        ODFS::CMyList<CRegion> one;
        one.AddTail(held.RemoveHead());
        EXPECT_EQ(a->Deallocate(one), ODFS_SUCCESS);
      }
    }
    EXPECT_EQ(a->Deallocate(held), ODFS_SUCCESS);
  };
  std::thread first(work, 1), second(work, 2);
  first.join();
  second.join();
  // Read only after both threads have ended. Everything was returned, so the runs must have merged
  // back into exactly the list from the start.
  expect_in_step(v, before);
}

}  // namespace
