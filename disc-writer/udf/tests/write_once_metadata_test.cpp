// The in-memory metadata partition of a write-once volume and its bitmap store, over the
// sequential test medium (a DVD-R whose last track takes packets only at its next writable
// address), starting from metadata recorded by the testing helper.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/file_entry.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/testing/write_once_metadata.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/tests/udf_volume.h"
#include "disc-writer/udf/volume_integrity.h"
#include "disc-writer/udf/write_once_metadata_partition.h"
#include "disc-writer/udf/write_once_partition.h"

using udf_testing::FileMedium;
using udf_testing::WriteOnceMetadata;

namespace {

constexpr unsigned kSector = 2048;
constexpr unsigned kStart = 256;  // partition 0 is [256, 256 + 100000)

// 64 metadata blocks, block i filled with the byte i + 1.
std::vector<unsigned char> pattern(unsigned blocks = 64) {
  // The byte values tell blocks apart up to 255 blocks; the 256th would be filled with 0, like a
  // block that was never written.
  std::vector<unsigned char> c(static_cast<size_t>(blocks) * kSector);
  for (unsigned i = 0; i < blocks; ++i) std::memset(c.data() + static_cast<size_t>(i) * kSector, i + 1, kSector);
  return c;
}

// A DVD-R with the write-once data partition and the helper's initial metadata on it.
struct MetadataVolume {
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<CWriteOnceVolumeIntegrity> integrity;
  CAutoRefPtr<CWriteOncePartition> physical;
  WriteOnceMetadata fixture;
  ODFS_ERROR error = ODFS_SUCCESS;
  std::string path = udf_test::image_path("write-once-metadata.img");

  // nwa is a disc address, while Next() and the ICB numbers count from the partition start: 1024
  // is block 1024 - 256 = 768. Construction stops at the first error and leaves the later pointers
  // null, so a test has to check error before it uses them.
  explicit MetadataVolume(unsigned nwa = 1024, WriteOnceMetadata initial = {}) : fixture(std::move(initial)) {
    // Nothing removes the image when the volume goes away, so the one left under this name is
    // removed before a new one is made.
    std::remove(path.c_str());
    udf_test::make_image(path, 128);
    udf_test::Lvid lvid;
    lvid.freeBlocks = {1000, 0};
    lvid.sizes = {2000, 0};
    // The integrity descriptor has to be on the image before CWriteOnceVolumeIntegrity is built,
    // which is told to read it from sector 64. It describes two partitions: 0 for the data and 1
    // for the metadata.
    udf_test::put(path, 64, udf_test::lvid_sector(lvid, 64));
    medium = new FileMedium(path, false, ODFS_MEDIUM_TYPE_DVD_R, error);
    medium->SetSizes(1000, 200000);
    ODFS_MEDIUM_TRACK_INFO t = udf_test::track(0, 200000, nwa, 200000 - nwa);
    t.uLastRecordedLBA = nwa - 1;
    medium->SetTracks({t});
    integrity = new CWriteOnceVolumeIntegrity(medium, udf_test::extent_at(64, 1), ODFS_ACCESS_TYPE_WRITE_ONCE, 1,
                                              kStart + 100000, error);
    if (error != ODFS_SUCCESS) return;
    LV_WOFS_VOLUME_INFO info;
    info.uPartitionStart = kStart;
    info.uPartitionLength = 100000;
    physical = new CWriteOncePartition(medium, medium, integrity, 0, info, error);
    if (error != ODFS_SUCCESS) return;
    if (fixture.content.empty()) fixture.content = pattern();
    // Eight used blocks are what the later numbers rest on: the first byte of the bitmap's bits is
    // 0x00, and an allocation of 20 blocks leaves the free run starting at 28.
    if (!fixture.usedBlocks) fixture.usedBlocks = 8;
    // Has to come last, as it records through the physical partition and so moves the next
    // writable address. The tests read the places it recorded from fixture, namely icbBlock and
    // bitmapStart.
    error = udf_testing::record_write_once_metadata(physical, fixture);
  }
  // The object is returned even when its constructor failed, so callers have to test err and not
  // the pointer.
  CAutoRefPtr<CWriteOnceMetadataPartition> Open(ODFS_ERROR& err, unsigned metadataICB, unsigned bitmapICB,
                                                unsigned char readOnly = 0) {
    return new CWriteOnceMetadataPartition(physical, integrity, readOnly, metadataICB, bitmapICB, err);
  }
  CAutoRefPtr<CWriteOnceMetadataPartition> Open(ODFS_ERROR& err, unsigned char readOnly = 0) {
    // The entries lie side by side: the metadata file at icbBlock, its mirror one block further
    // and the bitmap two blocks further.
    return Open(err, fixture.icbBlock, fixture.icbBlock + 2, readOnly);
  }
  // The next writable address as the allocator sees it (partition-relative).
  unsigned Next() {
    // GetAllocator hands out a reference that has to be released. The list is copied into a local
    // first, so it can still be read afterwards.
    IAllocator* a = nullptr;
    physical->GetAllocator(&a);
    auto free = dynamic_cast<CWriteOnceAllocator*>(a)->GetFreeBlockList();
    a->Release();
    // The free space of a write-once partition begins at its next writable address, so the head of
    // the list gives it. An empty list gives 0xFFFFFFFF.
    return free.IsEmpty() ? 0xFFFFFFFFu : free.GetAt(free.GetHeadPosition()).uStart;
  }
  // The entry at a block of partition 0.
  CAutoRefPtr<CFileEntry> Entry(unsigned block) {
    // Reads the image file and not the partition, so a test sees what was really recorded. Block
    // 768 is sector 256 + 768 = 1024. The error is dropped: callers check the returned pointer.
    auto s = udf_test::get(path, kStart + block);
    ODFS_ERROR err = ODFS_SUCCESS;
    return CFileEntry::CreateInstance(s.data(), kSector, err);
  }
};

// A region in partition 1, the metadata partition, with its length in bytes: region(2, 1) has
// 2048. The factor 1ull makes the product 64 bits wide.
CRegion region(unsigned first, unsigned blocks) { return make_region(first, 1, 1ull * blocks * kSector, blocks); }

// Reads the whole content as one region from block 0, with the size the partition reports at that
// moment, so after SetTotalSize the result grows with it.
std::vector<unsigned char> read_all(CWriteOnceMetadataPartition* p) {
  std::vector<unsigned char> out(static_cast<size_t>(p->GetTotalSize()) * kSector);
  unsigned got = 0;
  EXPECT_EQ(p->ReadFromRegion(out.data(), static_cast<unsigned>(out.size()), &got, region(0, p->GetTotalSize()), 0, 0),
            ODFS_SUCCESS);
  EXPECT_EQ(got, out.size());
  return out;
}

// The short or long descriptors of an entry as {length field, block, partition}.
struct Ad {
  // length is the raw field, whose top two bits give the kind of extent: 0x40000000 marks one that
  // is allocated but not recorded.
  unsigned length, block, partition;
  bool operator==(const Ad&) const = default;
};
std::vector<Ad> ads_of(CFileEntry* e, EXTENT_TYPE& type) {
  ODFS::CMyArray<unsigned char> data;
  e->GetExtentData(data, type);
  std::vector<Ad> out;
  const unsigned size = type == EXTENT_TYPE_LONG ? 16 : 8;
  // Steps by 8 bytes for short descriptors and 16 for long ones; a rest shorter than one
  // descriptor is left out. 16 bytes of short descriptors give two items.
  for (unsigned at = 0; at + size <= data.GetSize(); at += size) {
    const unsigned char* p = data.GetData() + at;
    // A short descriptor has no partition field, so 0xFFFF stands in for it and cannot be confused
    // with partition 0 or 1.
    out.push_back({udf_get32(p), udf_get32(p + 4), size == 16 ? udf_get16(p + 8) : 0xFFFFu});
  }
  return out;
}

TEST(WriteOnceMetadataPartition, HoldsTheMetadataFileInMemory) {
  MetadataVolume v;
  ASSERT_EQ(v.error, ODFS_SUCCESS);
  ODFS_ERROR err = ODFS_SUCCESS;
  auto p = v.Open(err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(p->IsOverwritable(), 1);
  EXPECT_EQ(p->GetPartitionReferenceNumber(), 1);
  EXPECT_EQ(p->GetDefaultExtentType(), 0u);
  EXPECT_EQ(p->GetPacketLength(), v.physical->GetPacketLength());
  EXPECT_EQ(p->GetLeastBlockBoundaryLBN(LBAddress{}, 1), 0xFFFFFFFFu);
  ODFS::CMyList<USB_SECTOR_BLOCK> defects;
  EXPECT_EQ(p->GetDefectiveBlocks(defects), ODFS_E_NOT_IMPLEMENTED);
  EXPECT_EQ(p->GetAllocator(nullptr), ODFS_E_INVALID_ARG);
  EXPECT_EQ(p->GetTotalSize(), 64u);
  EXPECT_EQ(p->IsModified(), 0);
  EXPECT_EQ(read_all(p), v.fixture.content);
  EXPECT_EQ(p->GetMetadataFileICB(), v.fixture.icbBlock);

  // Writes land in memory only: nothing reaches the disc until a flush.
  const unsigned before = v.Next();
  // The 100 bytes go to offsets 10 to 109 of block 3, which was filled with the byte 4. The checks
  // at 9, 10, 109 and 110 look at both sides of each edge.
  std::vector<unsigned char> x(100, 0xEE);
  unsigned done = 0;
  ODFS::CMyList<CRegion> bad;
  ASSERT_EQ(p->WriteToRegion(x.data(), 100, &done, region(3, 1), 10, 0, 0, bad), ODFS_SUCCESS);
  EXPECT_EQ(done, 100u);
  EXPECT_EQ(p->IsModified(), 1);
  EXPECT_EQ(v.Next(), before);
  unsigned char back[120];
  unsigned got = 0;
  ASSERT_EQ(p->ReadFromRegion(back, 120, &got, region(3, 1), 0, 0), ODFS_SUCCESS);
  EXPECT_EQ(back[9], 4);
  EXPECT_EQ(back[10], 0xEE);
  EXPECT_EQ(back[109], 0xEE);
  EXPECT_EQ(back[110], 4);

  // Reads and writes are cut at the region's capacity and at the content's end; a start past
  // either is refused.
  struct Case {
    // In the first case 2048 - 2000 = 48 bytes remain in the region. In the second the region
    // promises four blocks, but block 63 is the last of 64, so one block is handled. Length 0
    // succeeds even with a start past the content, so the length is tested before the start.
    const char* what;
    CRegion r;
    unsigned long long offset;
    unsigned length;
    ODFS_ERROR result;
    unsigned bytes;
  } cases[] = {
      {"cut at the region", region(2, 1), 2000, 100, ODFS_SUCCESS, 48},
      {"cut at the content", region(63, 4), 0, 3 * kSector, ODFS_SUCCESS, kSector},
      {"offset at the capacity", region(2, 1), kSector, 1, ODFS_E_INVALID_ARG, 0},
      {"start past the content", region(64, 1), 0, 1, ODFS_E_INVALID_ARG, 0},
      {"length 0", region(64, 1), 0, 0, ODFS_SUCCESS, 0},
  };
  std::vector<unsigned char> buffer(3 * kSector, 0);
  for (const Case& c : cases) {
    // A value that no case expects, so that a refused call has to set the count to 0 itself.
    got = 99;
    EXPECT_EQ(p->ReadFromRegion(buffer.data(), c.length, &got, c.r, c.offset, 0), c.result) << c.what;
    EXPECT_EQ(got, c.bytes) << c.what;
    done = 99;
    // Writes back what the read before it has just put into buffer, so the content stays as it
    // was. The check of block 63 after the resize relies on that.
    EXPECT_EQ(p->WriteToRegion(buffer.data(), c.length, &done, c.r, c.offset, 0, 0, bad), c.result) << c.what;
    EXPECT_EQ(done, c.bytes) << c.what;
  }
  EXPECT_EQ(p->ReadFromRegion(nullptr, 1, &got, region(0, 1), 0, 0), ODFS_E_INVALID_ARG);
  EXPECT_EQ(p->WriteToRegion(nullptr, 1, &done, region(0, 1), 0, 0, 0, bad), ODFS_E_INVALID_ARG);

  // Sizes are whole units of 32 blocks, recorded for partition 1.
  ASSERT_EQ(p->SetTotalSize(70), ODFS_SUCCESS);
  // 70 blocks are rounded up to 3 units of 32, which is 96. The old blocks keep their bytes, and
  // the new ones read as zeros.
  EXPECT_EQ(p->GetTotalSize(), 96u);
  EXPECT_EQ(v.integrity->GetTotalBlocks(1), 96u);
  EXPECT_EQ(read_all(p)[63 * kSector], 64);
  EXPECT_EQ(read_all(p)[95 * kSector], 0);
}

TEST(WriteOnceMetadataPartition, RefusesBadArgumentsAndWritesWhenReadOnly) {
  MetadataVolume v;
  ASSERT_EQ(v.error, ODFS_SUCCESS);
  ODFS_ERROR err = ODFS_SUCCESS;
  // The failed object is still held by a pointer, so that its reference is dropped.
  CAutoRefPtr<CWriteOnceMetadataPartition> none(new CWriteOnceMetadataPartition(nullptr, v.integrity, 0, 0, 2, err));
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);
  // Without a bitmap a writable volume could not record which blocks are in use, so it is refused.
  // The read-only open below passes the same value and succeeds.
  v.Open(err, v.fixture.icbBlock, 0xFFFFFFFFu);
  EXPECT_EQ(err, ODFS_E_INVALID_ARG) << "no bitmap entry on a writable volume";
  CWriteOnceMetadataBitmapAccess store(v.physical, v.integrity, 0xFFFFFFFFu, err);
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);

  auto ro = v.Open(err, v.fixture.icbBlock, 0xFFFFFFFFu, 1);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(read_all(ro), v.fixture.content);
  unsigned done = 0;
  ODFS::CMyList<CRegion> bad;
  unsigned char b = 0;
  EXPECT_EQ(ro->WriteToRegion(&b, 1, &done, region(0, 1), 0, 0, 0, bad), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro->FlushCache(0), ODFS_E_READ_ONLY_MEDIUM);
  IAllocator* a = nullptr;
  // A read-only partition still hands out an allocator, one of size 0 that refuses to allocate, so
  // callers need no special case for a missing one.
  ASSERT_EQ(ro->GetAllocator(&a), ODFS_SUCCESS);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetTotalSize(), 0u);
  ODFS::CMyList<CRegion> out;
  EXPECT_NE(a->Allocate(ALLOCATE_ANY_POSITION, kSector, out, 0), ODFS_SUCCESS);
  a->Release();
}

// A flush records the bitmap, then the ICB block and the content behind it; a partition built
// from the new ICB holds the same blocks and the same allocations.
TEST(WriteOnceMetadataPartition, FlushRecordsACopyThatMountsAgain) {
  struct Case {
    // The two addresses differ by half of a 32-block unit, so the ICB block falls on a multiple of
    // 32 in one case and halfway between two in the other.
    unsigned nwa;
    // The ICB area is as long as it takes for the content behind it to start on a multiple of 32.
    // An ICB at block 800 takes 32 sectors and one at 816 takes 16; both put the content at 832.
    unsigned icbSectors;
  } cases[] = {{1024, 32}, {1040, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nwa);
    MetadataVolume v(c.nwa);
    ASSERT_EQ(v.error, ODFS_SUCCESS);
    ODFS_ERROR err = ODFS_SUCCESS;
    auto p = v.Open(err);
    ASSERT_EQ(err, ODFS_SUCCESS);
    IAllocator* raw = nullptr;
    ASSERT_EQ(p->GetAllocator(&raw), ODFS_SUCCESS);
    CAutoRefPtr<IAllocator> allocator;
    // Attach takes over the reference that GetAllocator gave, without adding one. raw is just
    // borrowed from then on.
    allocator.Attach(raw);
    ODFS::CMyList<CRegion> got;
    ASSERT_EQ(allocator->Allocate(ALLOCATE_ANY_POSITION, 20 * kSector, got, ALLOCATE_FLAG_DIRECTORY), ODFS_SUCCESS);
    ASSERT_EQ(got.GetCount(), 1u);
    const udf_test::Runs freeBefore = udf_test::runs_of(dynamic_cast<CAllocatorImpl*>(raw)->GetFreeBlockList());
    ASSERT_EQ(freeBefore.size(), 1u);
    // The 8 blocks used from the start and the 20 allocated here end at block 28, and 64 - 28 = 36
    // stay free.
    EXPECT_EQ(freeBefore[0].uStart, 28u);
    EXPECT_EQ(freeBefore[0].uCount, 36u);
    std::vector<unsigned char> x(kSector, 0xAB);
    unsigned done = 0;
    ODFS::CMyList<CRegion> bad;
    ASSERT_EQ(p->WriteToRegion(x.data(), kSector, &done, region(10, 1), 0, 0, 0, bad), ODFS_SUCCESS);
    // Taken after the write to block 10 and before the flush, so the partition mounted later is
    // compared with the changed content.
    const std::vector<unsigned char> content = read_all(p);

    // Has to be read before the flush, which moves the next writable address.
    const unsigned next = v.Next();
    ASSERT_EQ(p->FlushCache(0), ODFS_SUCCESS);
    EXPECT_EQ(p->IsModified(), 0);
    // The bitmap's 64 KiB come first (the unit is 16 blocks), then the ICB block.
    const unsigned bitmapStart = (next + 15) / 16 * 16;
    Extent bitmap;
    ASSERT_EQ(p->GetUSBitmapExtent(bitmap), ODFS_SUCCESS);
    EXPECT_EQ(bitmap.m_location.m_uLBNumber, bitmapStart);
    const unsigned icb = p->GetMetadataFileICB();
    // The bitmap's 64 KiB are 32 sectors, and the ICB block follows them directly.
    EXPECT_EQ(icb, bitmapStart + 32);
    EXPECT_EQ(p->GetBitmapFileICB(), icb + 2);
    EXPECT_EQ(icb % 32 == 0 ? 32u : 16u, c.icbSectors);

    // In the order in which the entries are recorded: block icb + k holds the entry of type k.
    const UDF_FILETYPE types[] = {UDF_FILETYPE_METADATA, UDF_FILETYPE_METADATA_MIRROR, UDF_FILETYPE_METADATA_BITMAP};
    for (unsigned k = 0; k < 3; ++k) {
      auto e = v.Entry(icb + k);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->GetTagID(), UDF_TAG_EFE);
      EXPECT_EQ(e->GetTagLocation(), icb + k);
      EXPECT_EQ(e->GetFileType(), types[k]);
      EXPECT_EQ(e->GetPermissions(), 0x7BDEu);
      EXPECT_EQ(e->GetUid(), 0xFFFFFFFFu);
      EXPECT_EQ(e->GetFileLinkCount(), 0);
      EXPECT_EQ(e->GetInformationLength(), k < 2 ? 64ull * kSector : bitmap.m_uLength);
      EXTENT_TYPE type;
      const std::vector<Ad> ads = ads_of(e, type);
      EXPECT_EQ(type, EXTENT_TYPE_SHORT);
      ASSERT_FALSE(ads.empty());
      // The metadata file and its mirror name the same blocks: the content is recorded once and
      // both entries share it.
      EXPECT_EQ(ads[0].block, k < 2 ? icb + c.icbSectors : bitmapStart);
    }

    // Nothing changed since: the second flush records nothing.
    const unsigned after = v.Next();
    // On write-once media a needless flush would use up space for good, so an unmodified partition
    // must leave both the next writable address and its ICB as they are.
    ASSERT_EQ(p->FlushCache(0), ODFS_SUCCESS);
    EXPECT_EQ(v.Next(), after);
    EXPECT_EQ(p->GetMetadataFileICB(), icb);

    // Opens from the new entries and not from the fixture's, which still describe the state before
    // the flush.
    auto again = v.Open(err, icb, icb + 2);
    ASSERT_EQ(err, ODFS_SUCCESS);
    EXPECT_EQ(read_all(again), content);
    ASSERT_EQ(again->GetAllocator(&raw), ODFS_SUCCESS);
    CAutoRefPtr<IAllocator> second;
    second.Attach(raw);
    const udf_test::Runs freeAfter = udf_test::runs_of(dynamic_cast<CAllocatorImpl*>(raw)->GetFreeBlockList());
    // The allocation of 20 blocks was known in memory only until the flush; finding the same free
    // run again shows that the recorded bitmap carries it.
    ASSERT_EQ(freeAfter.size(), 1u);
    EXPECT_EQ(freeAfter[0].uStart, freeBefore[0].uStart);
    EXPECT_EQ(freeAfter[0].uCount, freeBefore[0].uCount);
  }
}

// A bitmap of 64 allocated sectors and 10000 bytes keeps a second descriptor of 59 sectors,
// allocated and not recorded.
TEST(WriteOnceMetadataPartition, BitmapAllocatedBeyondItsLengthKeepsANotRecordedExtent) {
  WriteOnceMetadata initial;
  initial.bitmapLength = 10000;
  initial.bitmapAllocated = 64;
  MetadataVolume v(1024, initial);
  ASSERT_EQ(v.error, ODFS_SUCCESS);
  ODFS_ERROR err = ODFS_SUCCESS;
  auto p = v.Open(err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  Extent bitmap;
  ASSERT_EQ(p->GetUSBitmapExtent(bitmap), ODFS_SUCCESS);
  EXPECT_EQ(bitmap.m_uLength, 10000u);
  EXPECT_EQ(bitmap.m_uBlocks, 64u);
  unsigned char b = 1;
  unsigned done = 0;
  ODFS::CMyList<CRegion> bad;
  // Changes a metadata block but allocates nothing. The bitmap itself therefore stays where the
  // fixture recorded it, and the expected descriptors below still start at bitmapStart.
  ASSERT_EQ(p->WriteToRegion(&b, 1, &done, region(0, 1), 0, 0, 0, bad), ODFS_SUCCESS);
  ASSERT_EQ(p->FlushCache(0), ODFS_SUCCESS);
  auto e = v.Entry(p->GetBitmapFileICB());
  ASSERT_TRUE(e);
  EXTENT_TYPE type;
  // 10000 bytes need 5 sectors, as 4 hold just 8192. The other 64 - 5 = 59 sectors are 59 * 2048 =
  // 120832 bytes and begin 5 blocks further on.
  EXPECT_EQ(ads_of(e, type), (std::vector<Ad>{{10000, v.fixture.bitmapStart, 0xFFFF},
                                              {0x40000000u | 120832u, v.fixture.bitmapStart + 5, 0xFFFF}}));
}

TEST(WriteOnceMetadataBitmapAccess, StoreBoundsAndAnEntryLongerThanItsExtent) {
  {
    // 5000 bytes recorded in an extent of one sector would be read past the store.
    WriteOnceMetadata initial;
    initial.bitmapLength = 5000;
    initial.bitmapRecorded = kSector;
    MetadataVolume v(1024, initial);
    ASSERT_EQ(v.error, ODFS_SUCCESS);
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<CWriteOnceMetadataBitmapAccess> store(
        new CWriteOnceMetadataBitmapAccess(v.physical, v.integrity, v.fixture.icbBlock + 2, err));
    EXPECT_EQ(err, ODFS_E_INCONSISTENT_VOLUME);
    // The partition builds on the same store, so the store's error has to come out of its
    // constructor unchanged.
    v.Open(err);
    EXPECT_EQ(err, ODFS_E_INCONSISTENT_VOLUME);
  }
  // Asks for the same image name as the volume above. The inner scope has ended that one before
  // this image is made.
  MetadataVolume v;
  ASSERT_EQ(v.error, ODFS_SUCCESS);
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CWriteOnceMetadataBitmapAccess> store(
      new CWriteOnceMetadataBitmapAccess(v.physical, v.integrity, v.fixture.icbBlock + 2, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_TRUE(store->CanGrowSize());
  EXPECT_EQ(store->GetTotalSize(), 32u);  // 24 header bytes and 8 bytes of bits
  unsigned char bits[8];
  // Reads the bits behind the 24 header bytes. A set bit is a free block: the 8 used blocks give
  // 0x00 and the next 8 give 0xFF.
  ASSERT_EQ(store->Read(24, bits, 8), ODFS_SUCCESS);
  EXPECT_EQ(bits[0], 0x00);
  EXPECT_EQ(bits[1], 0xFF);
  // 25 + 8 = 33 is one byte past the store's 32, and so is 30 + 3 in the write below. The read
  // from 24 ends exactly at the limit and is allowed.
  EXPECT_EQ(store->Read(25, bits, 8), ODFS_E_INVALID_ARG);
  EXPECT_EQ(store->Write(30, bits, 3), ODFS_E_INVALID_ARG);
  ASSERT_EQ(store->Write(31, bits, 0), ODFS_SUCCESS);
  // Growth zeroes the new sectors and rounds the allocation to 32 sectors.
  ASSERT_EQ(store->GrowTotalSize(70000), ODFS_SUCCESS);
  Extent e;
  store->GetUSBitmapExtent(e);
  // 70000 bytes need 35 sectors, which become 64 when rounded up to a multiple of 32. The length
  // stays at the bytes asked for.
  EXPECT_EQ(e.m_uLength, 70000u);
  EXPECT_EQ(e.m_uBlocks, 64u);
  ASSERT_EQ(store->Read(69990, bits, 8), ODFS_SUCCESS);
  EXPECT_EQ(bits[7], 0);
  ASSERT_EQ(store->ShortenTotalSize(100), ODFS_SUCCESS);
  EXPECT_EQ(store->GetTotalSize(), 100u);

  // The maximum, in bytes, counts the free blocks of partition 0 without wrapping 32 bits and
  // never falls below the store's size; a descriptor counts at most 2^32 - 1 bits.
  const unsigned long long cap = 24ull + 0xFFFFFFFFull / 8;
  // With 1000 free blocks the limit is 1032 * 2048 = 2113536 bytes. With 2290000 the product is
  // 4689985536, more than 32 bits hold; wrapped it would be 395018240 and lie below the cap, so
  // that case would show the error.
  for (unsigned freeBlocks : {1000u, 2290000u, 4170000u}) {
    ASSERT_EQ(v.integrity->SetFreeBlocks(freeBlocks, 0), ODFS_SUCCESS);
    const unsigned long long want = std::min<unsigned long long>((32ull + freeBlocks) * kSector, cap);
    EXPECT_EQ(store->GetMaximumSize(), want) << freeBlocks;
    EXPECT_GE(store->GetMaximumSize(), store->GetTotalSize()) << freeBlocks;
  }
}

// The UDF 2.00 close: file entries become plain File Entries with long descriptors naming
// partition 0 and the file set descriptor is rebuilt for 2.00, both reached through the VAT;
// other blocks stay as they are.
TEST(WriteOnceMetadataPartition, DumpForTheVatConvertsEntriesAndTheFileSet) {
  std::vector<unsigned char> content = pattern(32);
  const udf_timestamp now = udfts_nowtime();
  // The root directory's entry is block 1 of partition 1, the extended file entry built below.
  Extent root;
  root.m_uLength = kSector;
  root.m_location.m_uLBNumber = 1;
  root.m_location.m_wPRefNum = 1;
  std::memset(content.data(), 0, kSector);
  udf_set_file_set_desc(*reinterpret_cast<udf_file_set_descriptor*>(content.data()), 3, L"VOLUME", L"FILESET", now,
                        root, Extent(), 0, 0, 0x0250);
  unsigned char ads[16];
  // Two short descriptors: 5000 recorded bytes at block 700, then 4096 bytes at block 900 that are
  // allocated but not recorded. The conversion has to keep both the lengths and the kind of the
  // second one.
  udf_put32(ads, 5000);
  udf_put32(ads + 4, 700);
  udf_put32(ads + 8, 0x40000000u | 4096);
  udf_put32(ads + 12, 900);
  std::memset(content.data() + kSector, 0, kSector);
  udf_set_ex_file_entry(*reinterpret_cast<udf_extended_file_entry*>(content.data() + kSector), 1, UDF_FILETYPE_FILE,
                        0, 1000, 1001, 0x1CE7, 1, 5000, 5000, now, now, now, now, 42, 0, nullptr, ads, 16, 1, 0x0250);
  // Block 2 holds a file identifier, a descriptor that the conversion must leave alone. Like the
  // two blocks before it, it is zeroed first, so no pattern bytes remain behind the descriptor.
  std::memset(content.data() + 2 * kSector, 0, kSector);
  udf_set_file_id_desc(*reinterpret_cast<udf_file_id_descriptor*>(content.data() + 2 * kSector), 1, std::string("A"),
                       0, root, 0, 0, 2, 0x0250);
  WriteOnceMetadata initial;
  // Copied and not moved, as the untouched blocks are compared with content at the end.
  initial.content = content;
  MetadataVolume v(1024, initial);
  ASSERT_EQ(v.error, ODFS_SUCCESS);
  ODFS_ERROR err = ODFS_SUCCESS;
  auto p = v.Open(err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  CSectorBuffer blocks;
  ODFS::CMyArray<unsigned char> vat;
  ASSERT_EQ(p->DumpMetadataForVAT(blocks, vat), ODFS_SUCCESS);
  ASSERT_EQ(blocks.GetCount(), 32u);
  // A header of 152 bytes and one 32-bit number for each of the 32 blocks, 280 bytes together.
  ASSERT_EQ(vat.GetSize(), 152u + 4 * 32);
  EXPECT_EQ(udf_get32(vat.GetData() + 152), 0u);
  EXPECT_EQ(udf_get32(vat.GetData() + 156), 1u);
  // Blocks that were not converted get no place in the table, even the file identifiers of block
  // 2.
  for (unsigned i = 2; i < 32; ++i) EXPECT_EQ(udf_get32(vat.GetData() + 152 + 4 * i), 0xFFFFFFFFu) << i;

  const auto& fsd = *reinterpret_cast<const udf_file_set_descriptor*>(blocks.GetData());
  EXPECT_EQ(fsd.tag.tag_identifier.get(), UDF_TAG_FSD);
  // Changing the descriptor for 2.00 makes its old CRC and checksum wrong, so both have to be
  // computed again.
  EXPECT_TRUE(udf_check_descriptor_validity(&fsd.tag, kSector));
  EXPECT_EQ(fsd.tag.tag_serial_number.get(), 0);
  EXPECT_EQ(fsd.tag.tag_location.get(), 0u);
  // The root is still named as block 1 of partition 1, because that number is now looked up in the
  // VAT, whose entry 1 was checked above.
  EXPECT_EQ(fsd.root_directory_icb.logical_block_number.get(), 1u);
  EXPECT_EQ(fsd.root_directory_icb.partition_reference_number.get(), 1);
  EXPECT_EQ(udf_get16(fsd.domain_identifier.identifier_suffix), 0x0200);
  std::wstring name;
  udf_get_dstring(name, fsd.file_set_identifier, sizeof(fsd.file_set_identifier));
  EXPECT_EQ(name, L"FILESET");

  CAutoRefPtr<CFileEntry> fe(CFileEntry::CreateInstance(blocks.GetData() + kSector, kSector, err));
  ASSERT_TRUE(fe);
  EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(blocks.GetData() + kSector),
                                            kSector));
  // The extended entry of block 1 has become a plain one; the owner, permissions, length and
  // unique ID have to come through the change of layout.
  EXPECT_EQ(fe->GetTagID(), UDF_TAG_FE);
  EXPECT_EQ(fe->GetTagLocation(), 1u);
  EXPECT_EQ(fe->GetFileType(), UDF_FILETYPE_FILE);
  EXPECT_EQ(fe->GetUid(), 1000u);
  EXPECT_EQ(fe->GetGid(), 1001u);
  EXPECT_EQ(fe->GetPermissions(), 0x1CE7u);
  EXPECT_EQ(fe->GetInformationLength(), 5000u);
  EXPECT_EQ(fe->GetUniqueID(), 42u);
  EXTENT_TYPE type;
  // A short descriptor counts in the partition its entry lies in. Now that the entry is reached
  // through the VAT, the data's partition has to be named, so both descriptors become long ones
  // with partition 0.
  EXPECT_EQ(ads_of(fe, type), (std::vector<Ad>{{5000, 700, 0}, {0x40000000u | 4096, 900, 0}}));
  EXPECT_EQ(type, EXTENT_TYPE_LONG);
  // The low three bits of the flags give the kind of descriptors that follow, and 1 means long.
  // They have to agree with the converted data, or a reader would split it at the wrong size.
  EXPECT_EQ(fe->GetFileFlags() & 7, 1);

  EXPECT_EQ(std::memcmp(blocks.GetData() + 2 * kSector, content.data() + 2 * kSector, kSector), 0)
      << "a block of file identifiers stays as it is";
  // Block 5 is still plain pattern, filled with the byte 6, and stands for blocks that hold no
  // descriptor.
  EXPECT_EQ(std::memcmp(blocks.GetData() + 5 * kSector, content.data() + 5 * kSector, kSector), 0);
}

}  // namespace
