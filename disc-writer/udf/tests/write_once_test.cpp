// The write-once data partition and its allocator over the sequential test medium (a DVD-R
// whose last track takes packets only at its next writable address).
#include <gtest/gtest.h>

#include <vector>

#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/tests/udf_volume.h"
#include "disc-writer/udf/volume_integrity.h"
#include "disc-writer/udf/write_once_partition.h"

using udf_testing::FileMedium;

namespace {

using udf_test::Runs;
using udf_test::runs_of;
using udf_test::track;

// Checks which blocks the allocator offers, hands out and takes back, in block numbers counted
// from the partition's start at sector 256. Each test builds a WriteOnceVolume from a track table;
// its constructor chains medium, integrity and partition and leaves the outcome in error, which
// has to be looked at before allocator is used. The tests then compare the free run with exact
// numbers, also after blocks were allocated or returned and after a packet was written straight to
// the medium.
bool operator==(const USB_SECTOR_BLOCK& a, const USB_SECTOR_BLOCK& b) { return a.uStart == b.uStart && a.uCount == b.uCount; }

// A DVD-R of 200000 sectors; partition 0 is [256, 256 + 100000).
struct WriteOnceVolume {
  // Members are destroyed in reverse order, so the allocator and partition let go of their
  // references before the integrity and the medium do.
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<CVolumeIntegrity> integrity;
  CAutoRefPtr<CWriteOncePartition> partition;
  // Stays null for a read-only volume and after an error, so Free must not be called then.
  CAutoRefPtr<CWriteOnceAllocator> allocator;
  LV_WOFS_VOLUME_INFO info;
  ODFS_ERROR error = ODFS_SUCCESS;

  explicit WriteOnceVolume(const std::vector<ODFS_MEDIUM_TRACK_INFO>& tracks, unsigned char readOnly = 0) {
    const std::string path = udf_test::image_path("write-once.img");
    std::remove(path.c_str());
    udf_test::make_image(path, 128);
    udf_test::put(path, 64, udf_test::lvid_sector(udf_test::Lvid(), 64));
    medium = new FileMedium(path, false, ODFS_MEDIUM_TYPE_DVD_R, error);
    medium->SetSizes(1000, 200000);
    // The track table has to be in place before the partition is created, as the free run is
    // derived from it.
    medium->SetTracks(tracks);
    integrity = new CVolumeIntegrity(medium, udf_test::extent_at(64, 16), ODFS_ACCESS_TYPE_WRITE_ONCE, 1, error);
    info.uPartitionStart = 256;
    info.uPartitionLength = 100000;
    partition = new CWriteOncePartition(medium, medium, integrity, readOnly, info, error);
    if (error != ODFS_SUCCESS || readOnly) return;
    IAllocator* a = nullptr;
    partition->GetAllocator(&a);
    allocator = dynamic_cast<CWriteOnceAllocator*>(a);
    // The smart pointer holds its own reference by now; this gives back the one GetAllocator
    // handed out.
    if (a) a->Release();
  }
  Runs Free() { return runs_of(allocator->GetFreeBlockList()); }
};

TEST(WriteOncePartition, FreeRunComesFromTheLastTrack) {
  struct Case {
    const char* what;
    std::vector<ODFS_MEDIUM_TRACK_INFO> tracks;
    // The run starts at the next writable address less 256, or at 0 if that lies before the
    // partition, and is cut at the partition's end: 1000 gives 744, and 100000 - 744 leaves 99256
    // blocks. A smaller free count of the track wins, as with 49000.
    Runs free;
  } cases[] = {
      {"next writable 1000 in a track of 200000", {track(0, 200000, 1000, 199000)}, {{744, 99256}}},
      {"the track ends before the partition", {track(0, 50000, 1000, 49000)}, {{744, 49000}}},
      {"next writable before the partition", {track(0, 200000, 16, 199984)}, {{0, 100000}}},
      {"only the last track counts", {track(0, 600, 0xFFFFFFFFu, 0), track(600, 199400, 800, 199200)}, {{544, 99456}}},
      {"next writable past the partition's end", {track(0, 200000, 100300, 99700)}, {}},
      {"next writable at the partition's end", {track(0, 200000, 100256, 99744)}, {}},
      {"the track ends before the partition's start", {track(0, 200, 100, 100)}, {}},
      {"no free blocks", {track(0, 200000, 1000, 0)}, {}},
      {"no next writable address", {track(0, 200000, 0xFFFFFFFFu, 199000)}, {}},
  };
  for (const Case& c : cases) {
    WriteOnceVolume v(c.tracks);
    ASSERT_EQ(v.error, ODFS_SUCCESS) << c.what;
    ASSERT_NE(v.allocator.get(), nullptr);
    EXPECT_EQ(v.Free(), c.free) << c.what;
    const unsigned count = c.free.empty() ? 0 : c.free[0].uCount;
    EXPECT_EQ(v.allocator->GetFreeSize(), count) << c.what;
    // Without a run even a single block has to be refused, and the output list must stay empty.
    if (c.free.empty()) {
      ODFS::CMyList<CRegion> out;
      EXPECT_NE(v.allocator->Allocate(ALLOCATE_ANY_POSITION, 2048, out, ALLOCATE_FLAG_FILE_DATA), ODFS_SUCCESS) << c.what;
      EXPECT_TRUE(out.IsEmpty()) << c.what;
    }
  }
  // An empty track table is an error of the construction itself, unlike a last track with no room,
  // which gives a valid but full partition.
  WriteOnceVolume none({});
  EXPECT_EQ(none.error, ODFS_E_INVALID_MEDIUM_STATUS);
}

TEST(WriteOncePartition, AllocationFollowsTheNextWritableAddress) {
  WriteOnceVolume v({track(0, 200000, 1008, 198992)});
  ASSERT_EQ(v.error, ODFS_SUCCESS);
  EXPECT_EQ(v.partition->IsOverwritable(), 0);
  EXPECT_EQ(v.partition->GetPartitionReferenceNumber(), 0);
  EXPECT_EQ(v.partition->GetDefaultExtentType(), 1u);
  EXPECT_EQ(v.partition->GetMaximumSize(), 100000u);
  EXPECT_EQ(v.allocator->GetTotalSize(), 100000u);
  // 20 blocks from the run's start.
  ODFS::CMyList<CRegion> a;
  // Sizes are passed in bytes. The run starts at 1008 - 256 = 752, so 20 blocks take [752, 772)
  // and leave 100000 - 772 = 99228.
  ASSERT_EQ(v.allocator->Allocate(ALLOCATE_ANY_POSITION, 20 * 2048, a, ALLOCATE_FLAG_FILE_DATA), ODFS_SUCCESS);
  ASSERT_EQ(a.GetCount(), 1u);
  EXPECT_EQ(a.GetAt(a.GetHeadPosition()).m_address.m_uLBNumber, 752u);
  EXPECT_EQ(v.Free(), (Runs{{772, 99228}}));
  // Recording one packet moves the next writable address to 1024: the next allocation reads
  // the run afresh from there, but not before what was handed out unrecorded.
  std::vector<unsigned char> packet(16 * 2048, 0x5A);
  // Sectors 1008 to 1023 are partition blocks 752 to 767: the first 16 of the 20 blocks in a are
  // now recorded, the last 4 are not.
  ASSERT_EQ(v.medium->WritePacket(1008, packet.data(), ODFS_ACCESS_NORMAL, 0), ODFS_SUCCESS);
  ODFS::CMyList<CRegion> b;
  ASSERT_EQ(v.allocator->Allocate(ALLOCATE_ANY_POSITION, 2048, b, ALLOCATE_FLAG_FILE_DATA), ODFS_SUCCESS);
  // The medium alone would give 1024 - 256 = 768, but a still holds the blocks up to 772.
  EXPECT_EQ(b.GetAt(b.GetHeadPosition()).m_address.m_uLBNumber, 772u);
  EXPECT_EQ(v.Free(), (Runs{{773, 99227}}));
  // The newest block ends where the run begins and comes back; then the older one's
  // unrecorded part [768, 772) ends there and comes back too, its recorded part does not.
  ASSERT_EQ(v.allocator->Deallocate(b), ODFS_SUCCESS);
  EXPECT_EQ(v.Free(), (Runs{{772, 99228}}));
  // This works only after b is back: the run then begins at 772, exactly where a ends.
  ASSERT_EQ(v.allocator->Deallocate(a), ODFS_SUCCESS);
  EXPECT_EQ(v.Free(), (Runs{{768, 99232}}));
}

TEST(WriteOncePartition, UnrecordedBlocksAreNotHandedOutTwiceAndOutOfOrderIsForgotten) {
  WriteOnceVolume v({track(0, 200000, 1008, 198992)});
  ASSERT_EQ(v.error, ODFS_SUCCESS);
  ODFS::CMyList<CRegion> a, b;
  ASSERT_EQ(v.allocator->Allocate(ALLOCATE_ANY_POSITION, 16 * 2048, a, ALLOCATE_FLAG_FILE_DATA), ODFS_SUCCESS);
  ASSERT_EQ(v.allocator->Allocate(ALLOCATE_ANY_POSITION, 16 * 2048, b, ALLOCATE_FLAG_FILE_DATA), ODFS_SUCCESS);
  EXPECT_EQ(a.GetAt(a.GetHeadPosition()).m_address.m_uLBNumber, 752u);
  EXPECT_EQ(b.GetAt(b.GetHeadPosition()).m_address.m_uLBNumber, 768u);  // nothing recorded in between
  // The call succeeds but returns no blocks: a ends at 768, while the run begins at 784 behind b.
  ASSERT_EQ(v.allocator->Deallocate(a), ODFS_SUCCESS);  // b was cut behind it
  EXPECT_EQ(v.Free(), (Runs{{784, 99216}}));
}

TEST(WriteOncePartition, NoBitmapNoGrowthAndReadOnly) {
  WriteOnceVolume v({track(0, 200000, 1000, 199000)});
  ASSERT_EQ(v.error, ODFS_SUCCESS);
  EXPECT_EQ(v.allocator->CanGrowSize(), 0);
  EXPECT_EQ(v.allocator->GrowTotalSize(200000), ODFS_E_CANNOT_GROW);
  EXPECT_EQ(v.allocator->ShortenTotalSize(10), ODFS_E_CANNOT_SHORTEN);
  EXPECT_EQ(v.allocator->FixupBitmap(), ODFS_SUCCESS);
  Extent e;
  EXPECT_EQ(v.allocator->GetUSBitmapExtent(e), ODFS_E_NO_SPACE_BITMAP);
  // A null output pointer is refused with an error code.
  EXPECT_EQ(CWriteOncePartition::CreateAllocator(v.info, 0, v.medium, v.medium, v.integrity, nullptr),
            ODFS_E_INVALID_ARG);

  WriteOnceVolume ro({track(0, 200000, 1000, 199000)}, 1);
  ASSERT_EQ(ro.error, ODFS_SUCCESS);
  // The fixture leaves its allocator member null for a read-only volume, so the test fetches the
  // allocator itself and has to release it.
  IAllocator* a = nullptr;
  ASSERT_EQ(ro.partition->GetAllocator(&a), ODFS_SUCCESS);
  ODFS::CMyList<CRegion> out;
  EXPECT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, 2048, out, ALLOCATE_FLAG_FILE_DATA), ODFS_E_READ_ONLY_MEDIUM);
  a->Release();
}

}  // namespace
