// The physical partition over a small volume: region reads and writes (bounds, cuts, packet
// heads and tails, zero-filled packets, skipped defective packets and the defect limit), packet
// boundaries, and the allocator each kind and status of medium gets.
#include <gtest/gtest.h>

#include <numeric>

#include "disc-writer/udf/pseudo_overwritable_allocator.h"
#include "disc-writer/udf/tests/udf_volume.h"

namespace {

using udf_test::kPartitionStart;
using udf_test::pattern;
using udf_test::region;
using udf_test::Sector;
using udf_test::TestVolume;
using udf_test::VolumeLayout;

// One row of the bounds test. `write` picks WriteToRegion or ReadFromRegion, and `count` is the
// byte count the call must report, also when it fails.
struct RegionCase {
  const char* name;
  bool write;
  CRegion region;
  uint64_t offset;
  unsigned length;
  ODFS_ERROR result;
  unsigned count;
};

// Runs the rows in turn on one open volume. A request is cut at the region's byte length, not at
// its block count: 3000 bytes less offset 1000 leaves 2000 of the 5000 asked for. An offset equal
// to the length is already an error, while a request for 0 bytes succeeds even with an impossible
// address.
TEST(Partition, RegionBoundsAndCuts) {
  // The two rows at block 3580 ask for a single block but name a region of five, so their refusal
  // shows that the region's whole extent is checked, not just the bytes requested.
  const RegionCase cases[] = {
      {"nothing to read, whatever the region", false, region(0xFFFFFFF0u, 0, 0, 7), 0, 0, 0, 0},
      {"offset at the content's end", false, region(100, 4096, 2), 4096, 10, ODFS_E_INVALID_ARG, 0},
      {"read cut to the content", false, region(100, 3000, 2), 1000, 5000, 0, 2000},
      {"write cut to the content", true, region(100, 3000, 2), 1000, 5000, 0, 2000},
      {"read of another partition", false, region(100, 4096, 2, 1), 0, 10, ODFS_E_INVALID_ADDRESS, 0},
      {"write to another partition", true, region(100, 4096, 2, 1), 0, 10, ODFS_E_INVALID_ADDRESS, 0},
      {"read past the partition", false, region(3580, 5 * 2048, 5), 0, 2048, ODFS_E_INVALID_ADDRESS, 0},
      {"write past the partition", true, region(3580, 2048, 5), 0, 2048, ODFS_E_INVALID_ADDRESS, 0},
      {"read wrapping the sector numbers", false, region(0xFFFFFFF0u, 2048, 1), 0, 2048, ODFS_E_INVALID_ADDRESS, 0},
      {"write wrapping the sector numbers", true, region(0xFFFFFEE0u, 2048, 1), 0, 2048, ODFS_E_INVALID_ADDRESS, 0},
  };
  TestVolume v(udf_test::image_path("bounds.img"));
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  // Opening may itself write to the medium, so the check at the end starts counting from here.
  const size_t writesBefore = v.medium->Writes().size();
  std::vector<unsigned char> buffer(8192, 0x5A);
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The 99 is a marker: a call that fails without setting the count would leave it and miss the
    // expected 0.
    unsigned count = 99;
    ODFS::CMyList<CRegion> skipped;
    const ODFS_ERROR result =
        c.write ? v.partition->WriteToRegion(buffer.data(), c.length, &count, c.region, c.offset, 0, 0, skipped)
                : v.partition->ReadFromRegion(buffer.data(), c.length, &count, c.region, c.offset, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(count, c.count);
  }
  // The integrity descriptor at 64 takes the recording time; the partition sees one write.
  std::vector<unsigned> partitionWrites;
  // Keeps the writes inside the partition and drops those in the volume structures before it.
  for (size_t i = writesBefore; i < v.medium->Writes().size(); ++i)
    if (v.medium->Writes()[i] >= kPartitionStart) partitionWrites.push_back(v.medium->Writes()[i]);
  // Bytes 1000 to 2999 from block 100 lie in blocks 100 and 101. Both belong to the 16-block
  // packet 96 to 111, so the medium sees one write, at the packet's first sector.
  EXPECT_EQ(partitionWrites, std::vector<unsigned>{kPartitionStart + 96}) << "only the cut write reaches the medium";
}

// The range starts 1000 bytes into block 100 and covers 100,000 bytes, so it touches the packets
// at 96, 112, 128 and 144. The first and last are covered in part and need their other bytes kept;
// the middle two are written whole.
TEST(Partition, UnalignedRangeRoundTripsThroughPackets) {
  TestVolume v(udf_test::image_path("roundtrip.img"));
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  // The region holds 122,880 bytes and the range ends at 101,000, so nothing is cut here.
  const CRegion r = region(100, 60 * 2048, 60);
  const Sector data = pattern(100000, 3);
  unsigned count = 0;
  ODFS::CMyList<CRegion> skipped;
  ASSERT_EQ(v.partition->WriteToRegion(data.data(), data.size(), &count, r, 1000, 0, 0, skipped), ODFS_SUCCESS);
  EXPECT_EQ(count, data.size());
  // Compares with the image file directly. A read through the partition alone could hide a
  // placement error that reading and writing share.
  EXPECT_EQ(udf_test::get(v.path(), kPartitionStart + 100, data.size(), 1000), data);
  Sector back(data.size());
  ASSERT_EQ(v.partition->ReadFromRegion(back.data(), back.size(), &count, r, 1000, 0), ODFS_SUCCESS);
  EXPECT_EQ(back, data);
}

// A partial write normally needs the rest of its packet from the medium. Where that packet lies
// beyond the recorded area there is nothing to merge, and the rest must become zeros.
TEST(Partition, UnreadablePacketIsWrittenWithZerosAround) {
  TestVolume v(udf_test::image_path("zeros.img"));
  // A DVD+R whose recorded area ends at the packet of LBN 160: that packet cannot be read yet.
  udf_test::put(v.path(), kPartitionStart + 160, Sector(16 * 2048, 0xAA));
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_PLUS_R, ODFS_MEDIUM_STATUS_INCOMPLETE));
  // Must follow OpenMedium, which creates the medium, and comes before the partition is opened on
  // it.
  v.medium->SetSizes(kPartitionStart + 160, 4096);
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  const Sector data = pattern(100, 9);
  unsigned count = 0;
  ODFS::CMyList<CRegion> skipped;
  ASSERT_EQ(v.partition->WriteToRegion(data.data(), 100, &count, region(160, 2048, 1), 10, 0, 0, skipped), ODFS_SUCCESS);
  // Block 160 starts a packet, so offset 10 in the region is also offset 10 in the packet. The
  // 0xAA bytes put there earlier must be gone: finding one would mean that old contents were
  // merged in.
  Sector expected(16 * 2048, 0);
  std::copy(data.begin(), data.end(), expected.begin() + 10);
  EXPECT_EQ(udf_test::get(v.path(), kPartitionStart + 160, 16 * 2048), expected);
}

// Writes three packets while the second target fails. With the flag the data moves on past the bad
// packet; without it the write stops there.
TEST(Partition, DefectivePacketSkippedOnlyWithTheFlag) {
  for (const unsigned char flags : {ODFS_WRITE_SKIPPABLE, static_cast<unsigned char>(0)}) {
    SCOPED_TRACE(flags ? "skippable" : "not skippable");
    // Large enough that one skipped packet stays within the defect limit (length / 16 > 2000).
    VolumeLayout l;
    // The partition length of 32,256 sectors gives 2016 packets, just above the limit. The image
    // is larger because the partition does not start at sector 0.
    l.sectors = 33024;
    l.length = 32256;
    TestVolume v(udf_test::image_path("skip.img"), l);
    ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
    ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
    v.medium->FailWritesAt(kPartitionStart + 176);  // the region's second packet
    const unsigned packet = 16 * 2048;
    // Three packets of data go into a region of four, which leaves room for the one that is
    // skipped.
    const Sector data = pattern(3 * packet, 5);
    unsigned count = 0;
    ODFS::CMyList<CRegion> skipped;
    const ODFS_ERROR result =
        v.partition->WriteToRegion(data.data(), data.size(), &count, region(160, 4 * packet, 64), 0, 0, flags, skipped);
    if (!flags) {
      // The packet at 160 was written before the failure, so the count reports exactly that one,
      // 32,768 bytes.
      EXPECT_EQ(result, ODFS_E_WRITE_ERROR);
      EXPECT_EQ(count, packet);
      EXPECT_TRUE(skipped.IsEmpty());
      continue;
    }
    // A skip is reported through its own code even though all the data was written, so a caller
    // that tests for ODFS_SUCCESS alone would take this for a failure.
    EXPECT_EQ(result, ODFS_E_DEFECT_SKIPPED);
    EXPECT_EQ(count, data.size());
    ASSERT_EQ(skipped.GetCount(), 1u);
    // The skipped region is given in partition blocks, 176, and not in sectors of the medium.
    EXPECT_EQ(skipped.GetAt(skipped.GetHeadPosition()).m_address.m_uLBNumber, 176u);
    EXPECT_EQ(skipped.GetAt(skipped.GetHeadPosition()).m_uBlocks, 16u);
    EXPECT_EQ(udf_test::get(v.path(), kPartitionStart + 160, packet), Sector(data.begin(), data.begin() + packet));
    // The data's second packet lands at 192 and its third at 208, so no part of the data is lost
    // to the gap.
    EXPECT_EQ(udf_test::get(v.path(), kPartitionStart + 192, 2 * packet), Sector(data.begin() + packet, data.end()));
    // The partition also remembers the defect itself, apart from the list handed to this one call.
    ODFS::CMyList<USB_SECTOR_BLOCK> defects;
    ASSERT_EQ(v.partition->GetDefectiveBlocks(defects), ODFS_SUCCESS);
    EXPECT_EQ(udf_test::runs_of(defects), (udf_test::Runs{{176, 16}}));
  }
}

// Pins both sides of the limit. The division drops the remainder, so the 15 sectors left over in
// 32,015 do not count as a packet.
TEST(Partition, DefectLimitCountsWholePackets) {
  // One skipped 16-sector packet: 32,015 / 16 = 2000 is too many, 32,016 / 16 = 2001 is not.
  for (const unsigned length : {32015u, 32016u}) {
    SCOPED_TRACE(length);
    VolumeLayout l;
    // The image size stays the same in both rounds, so the partition length alone decides the
    // result.
    l.sectors = 33024;
    l.length = length;
    TestVolume v(udf_test::image_path("limit.img"), l);
    ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
    ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
    // The first packet of the region fails, so the limit is tested before any data has been
    // written.
    v.medium->FailWritesAt(kPartitionStart + 160);
    const Sector data = pattern(2 * 16 * 2048, 1);
    unsigned count = 0;
    ODFS::CMyList<CRegion> skipped;
    const ODFS_ERROR result = v.partition->WriteToRegion(data.data(), data.size(), &count, region(160, 3 * 16 * 2048, 48),
                                                         0, 0, ODFS_WRITE_SKIPPABLE, skipped);
    EXPECT_EQ(result, length == 32015 ? ODFS_E_TOO_MANY_DEFECTS : ODFS_E_DEFECT_SKIPPED);
  }
}

// Despite its name the method returns a distance in blocks, not a block number. From 157 the next
// packet starts at 160, which is 3 away: a count of 3 just reaches it, a count of 2 does not and
// gives 0xFFFFFFFF. A block already on a boundary gives 0, and a foreign partition reference gives
// 0xFFFFFFFF.
TEST(Partition, LeastBlockBoundary) {
  TestVolume v(udf_test::image_path("boundary.img"));
  ASSERT_TRUE(v.OpenMedium(ODFS_MEDIUM_TYPE_DVD_RAM));
  ASSERT_EQ(v.OpenPartition(), ODFS_SUCCESS);
  struct Case {
    uint32_t lbn;
    uint16_t reference;
    unsigned count;
    unsigned expected;
  } cases[] = {{160, 0, 5, 0}, {157, 0, 2, 0xFFFFFFFFu}, {157, 0, 3, 3}, {160, 1, 5, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    LBAddress at;
    at.m_uLBNumber = c.lbn;
    at.m_wPRefNum = c.reference;
    EXPECT_EQ(v.partition->GetLeastBlockBoundaryLBN(at, c.count), c.expected) << c.lbn << " count " << c.count;
  }
}

// One combination of medium, mount and partition, with the allocator it must produce. `unit` is in
// sectors and is not checked for kNone, where there is no allocator to ask.
struct AllocatorRow {
  const char* name;
  ODFS_MEDIUM_TYPE profile;
  ODFS_MEDIUM_STATUS status;
  unsigned char readOnly;
  ODFS_FILESYSTEM_ACCESS_TYPE access;
  bool bitmap;
  ODFS_ERROR result;
  enum { kNone, kNull, kBitmap, kPseudo } kind;
  unsigned unit;
};

// The read-only causes win over the medium: a rewritable BD-RE gets the null allocator when it is
// mounted read-only or its partition is. A blank medium or an unknown profile gets an error and no
// allocator.
TEST(Partition, AllocatorByMediumKindAndStatus) {
  using C = AllocatorRow;
  constexpr ODFS_MEDIUM_STATUS kDone = ODFS_MEDIUM_STATUS_COMPLETE, kOpen = ODFS_MEDIUM_STATUS_INCOMPLETE,
                               kBlank = ODFS_MEDIUM_STATUS_BLANK;
  constexpr ODFS_FILESYSTEM_ACCESS_TYPE kOver = ODFS_ACCESS_TYPE_OVERWRITABLE;
  // The bitmap matters as much as the medium: BD-RE without one gets the pseudo-overwritable
  // allocator, while a partition declared pseudo-overwritable that does have one is refused as
  // inconsistent.
  const AllocatorRow rows[] = {
      {"DVD-ROM", ODFS_MEDIUM_TYPE_DVD_ROM, kDone, 0, kOver, true, 0, C::kNull, 16},
      {"DVD-R complete", ODFS_MEDIUM_TYPE_DVD_R, kDone, 0, kOver, true, 0, C::kNull, 16},
      {"DVD-R incomplete", ODFS_MEDIUM_TYPE_DVD_R, kOpen, 0, kOver, true, 0, C::kBitmap, 16},
      {"DVD-R blank", ODFS_MEDIUM_TYPE_DVD_R, kBlank, 0, kOver, true, ODFS_E_INVALID_MEDIUM_STATUS, C::kNone, 0},
      {"DVD-RAM", ODFS_MEDIUM_TYPE_DVD_RAM, kDone, 0, kOver, true, 0, C::kBitmap, 16},
      {"DVD-RW through the plain bitmap store", ODFS_MEDIUM_TYPE_DVD_RW_RO, kDone, 0, kOver, true, 0, C::kBitmap, 16},
      {"DVD-RW blank", ODFS_MEDIUM_TYPE_DVD_RW_SEQ, kBlank, 0, kOver, true, ODFS_E_INVALID_MEDIUM_STATUS, C::kNone, 0},
      {"DVD+RW blank", ODFS_MEDIUM_TYPE_DVD_PLUS_RW, kBlank, 0, kOver, true, ODFS_E_INVALID_MEDIUM_STATUS, C::kNone, 0},
      {"DVD+R complete", ODFS_MEDIUM_TYPE_DVD_PLUS_R, kDone, 0, kOver, true, 0, C::kNull, 16},
      {"BD-ROM", ODFS_MEDIUM_TYPE_BD_ROM, kDone, 0, kOver, true, 0, C::kNull, 32},
      {"BD-R", ODFS_MEDIUM_TYPE_BD_R_SRM, kDone, 0, kOver, true, 0, C::kBitmap, 32},
      {"BD-RE", ODFS_MEDIUM_TYPE_BD_RE, kDone, 0, kOver, true, 0, C::kBitmap, 32},
      {"BD-RE mounted read-only", ODFS_MEDIUM_TYPE_BD_RE, kDone, 1, kOver, true, 0, C::kNull, 32},
      {"read-only partition", ODFS_MEDIUM_TYPE_BD_RE, kDone, 0, ODFS_ACCESS_TYPE_READ_ONLY, true, 0, C::kNull, 32},
      {"BD-RE without a bitmap", ODFS_MEDIUM_TYPE_BD_RE, kDone, 0, kOver, false, 0, C::kPseudo, 32},
      {"pseudo-overwritable with a bitmap", ODFS_MEDIUM_TYPE_BD_R_SRM, kDone, 0,
       ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE, true, ODFS_E_INCONSISTENT_VOLUME, C::kNone, 0},
      {"CD-ROM", 0x08, kDone, 0, kOver, true, ODFS_E_UNKNOWN_MEDIUM, C::kNone, 0},
  };
  for (const AllocatorRow& row : rows) {
    SCOPED_TRACE(row.name);
    VolumeLayout l;
    l.access = row.access;
    TestVolume v(udf_test::image_path("kinds.img"), l);
    ASSERT_TRUE(v.OpenMedium(row.profile, row.status));
    IAllocator* out = nullptr;
    LV_PARTITION_INFO info = v.PartitionInfo();
    // An empty extent is how the partition information says that there is no bitmap.
    if (!row.bitmap) info.usBitmapExtent = Extent();
    // The plain test partition reads the bitmap, so that no allocator of a CPartition competes.
    // The allocator's last flush goes through it: the allocator goes first.
    CAutoRefPtr<udf_testing::PlainPartition> plain(
        new udf_testing::PlainPartition(v.medium, kPartitionStart, l.length, v.BitmapExtent()));
    // Declared after `plain` because C++ destroys locals in reverse order; swapping the two would
    // take the partition away before the allocator's last flush.
    CAutoRefPtr<IAllocator> a;
    const ODFS_ERROR result = CPartition::CreateAllocator(plain, info, LV_LOGICAL_VOLUME_INFO(), row.readOnly,
                                                          v.medium, v.medium, plain, v.integrity, &out);
    EXPECT_EQ(result, row.result);
    // Attached before the checks, so that the `continue` below and a failing ASSERT, which returns
    // from the test, both still release the allocator.
    a.Attach(out);
    if (row.kind == AllocatorRow::kNone) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(a->GetAllocationUnitSize(), row.unit);
    EXPECT_EQ(a->GetAlignmentUnitSize(), row.unit);
    ODFS::CMyList<CRegion> regions;
    Extent bitmap;
    // The null allocator is recognised by its behaviour: allocation fails as read-only, there is
    // no bitmap to report and the free size is 0.
    if (row.kind == AllocatorRow::kNull) {
      EXPECT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, 2048, regions, 0x80000), ODFS_E_READ_ONLY_MEDIUM);
      EXPECT_EQ(a->GetUSBitmapExtent(bitmap), ODFS_E_NO_SPACE_BITMAP);
      EXPECT_EQ(a->GetFreeSize(), 0u);
    } else if (row.kind == AllocatorRow::kPseudo) {
      EXPECT_NE(dynamic_cast<CPseudoOverwritableAllocator*>(out), nullptr);
      EXPECT_EQ(a->GetUSBitmapExtent(bitmap), ODFS_E_NO_SPACE_BITMAP);
    } else {
      EXPECT_NE(dynamic_cast<CAllocator*>(out), nullptr);
      // 3583 is not a multiple of 16 or 32, so the free size is counted in sectors and not rounded
      // to allocation units.
      EXPECT_EQ(a->GetFreeSize(), 3583u);
      EXPECT_EQ(a->GetUSBitmapExtent(bitmap), ODFS_SUCCESS);
      // With one bit for each sector, a 2048-byte block covers some 16,000 sectors, so this
      // partition needs no second one.
      EXPECT_EQ(bitmap.m_uBlocks, 1u);
    }
  }
}

}  // namespace
