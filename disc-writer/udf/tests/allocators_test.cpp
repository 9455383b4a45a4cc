// The pseudo-overwrite allocator of BD-R volumes over the track table of the test medium, and
// the DVD-RW bitmap store that grows into its reserved file.
#include <gtest/gtest.h>

#include <vector>

#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/pseudo_overwritable_allocator.h"
#include "disc-writer/udf/rw_bitmap_access.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/tests/udf_volume.h"
#include "disc-writer/udf/volume_integrity.h"
#include "tools/testing/testing.h"

using udf_testing::FileMedium;

namespace {

using udf_test::Runs;
using udf_test::runs_of;
using udf_test::track;

// A BD-R of 20000 sectors whose partition is [1000, 11000).
struct PseudoVolume {
  // The members are destroyed in reverse order, so the allocator goes before the integrity and the
  // medium it was built on.
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<CVolumeIntegrity> integrity;
  CAutoRefPtr<CPseudoOverwritableAllocator> allocator;
  ODFS_ERROR error = ODFS_SUCCESS;

  explicit PseudoVolume(const std::vector<ODFS_MEDIUM_TRACK_INFO>& tracks) {
    const std::string path = udf_test::image_path("pseudo.img");
    std::remove(path.c_str());
    // The image file holds just 128 sectors; the 20000 come from SetSizes below, which is enough
    // because these tests look at track data and not at recorded content.
    udf_test::make_image(path, 128);
    // The integrity descriptor has to be in the image before CVolumeIntegrity is constructed on
    // the extent at sector 64.
    udf_test::put(path, 64, udf_test::lvid_sector(udf_test::Lvid(), 64));
    medium = new FileMedium(path, false, ODFS_MEDIUM_TYPE_BD_R_SRM, error);
    medium->SetSizes(20000, 20000);
    // The tracks must be set before the allocator is constructed, because its free runs come from
    // them.
    medium->SetTracks(tracks);
    integrity = new CVolumeIntegrity(medium, udf_test::extent_at(64, 16), ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE, 1, error);
    LV_PARTITION_INFO p;
    p.eAccessType = ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE;
    p.uStart = 1000;
    p.uLength = 10000;
    ODFS::CMyArray<unsigned int> none;
    allocator = new CPseudoOverwritableAllocator(medium, integrity, p, 0, 1, 1, none, error);
  }
  Runs Free() { return runs_of(allocator->GetFreeBlockList()); }
};

// Track values are sectors of the medium and free runs are blocks of the partition, which starts
// at sector 1000. Next writable 5000 becomes block 4000, and the run stops at the partition's end,
// block 10000, although the track goes on to sector 20000: 6000 blocks.
TEST(PseudoOverwritableAllocator, FreeSpaceComesFromTheTracks) {
  struct Case {
    const char* what;
    std::vector<ODFS_MEDIUM_TRACK_INFO> tracks;
    Runs free;
  } cases[] = {
      {"one track, next writable 5000", {track(0, 20000, 5000, 15000)}, {{4000, 6000}}},
      {"no valid next writable address", {track(0, 20000, 0xFFFFFFFFu, 15000)}, {}},
      {"no free blocks", {track(0, 20000, 5000, 0)}, {}},
      {"two tracks", {track(0, 8000, 5000, 3000), track(8000, 12000, 9000, 11000)}, {{4000, 3000}, {8000, 2000}}},
  };
  for (const Case& c : cases) {
    PseudoVolume v(c.tracks);
    ASSERT_EQ(v.error, ODFS_SUCCESS) << c.what;
    EXPECT_EQ(v.Free(), c.free) << c.what;
    // A volume without free runs must refuse even a single block.
    if (c.free.empty()) {
      ODFS::CMyList<CRegion> out;
      EXPECT_NE(v.allocator->Allocate(ALLOCATE_ANY_POSITION, 2048, out, 0), ODFS_SUCCESS) << c.what;
    }
  }
  // The size cannot be raised to 20000, and there is no bitmap extent to report, as free space is
  // derived from the tracks.
  PseudoVolume v({track(0, 20000, 5000, 15000)});
  EXPECT_EQ(v.allocator->GrowTotalSize(20000), ODFS_E_CANNOT_GROW);
  Extent e;
  EXPECT_EQ(v.allocator->GetUSBitmapExtent(e), ODFS_E_NO_SPACE_BITMAP);
}

TEST(PseudoOverwritableAllocator, GivingBackKeepsOnlyUnrecordedBlocksAndSplitsAtTracks) {
  PseudoVolume v({track(0, 8000, 5000, 3000), track(8000, 12000, 8000, 12000)});
  // The runs touch at block 7000, sector 8000, where the second track starts. They stay separate
  // because each track has its own next writable address.
  ASSERT_EQ(v.Free(), (Runs{{4000, 3000}, {7000, 3000}}));
  // Below the next writable address: recorded, nothing comes back.
  ASSERT_EQ(v.allocator->DeallocateBlock(USB_SECTOR_BLOCK{100, 50}), ODFS_SUCCESS);
  EXPECT_EQ(v.Free(), (Runs{{4000, 3000}, {7000, 3000}}));
  // A run taken across the track start and given back is split there again.
  ODFS::CMyList<CRegion> out;
  ASSERT_EQ(v.allocator->Allocate(6500, 500 * 2048, out, 0), ODFS_SUCCESS);
  ASSERT_EQ(v.allocator->Allocate(7000, 500 * 2048, out, 0), ODFS_SUCCESS);
  // Each track has given up its first or last 500 blocks: 6500 to 6999 from the end of the first
  // run and 7000 to 7499 from the front of the second.
  ASSERT_EQ(v.Free(), (Runs{{4000, 2500}, {7500, 2500}}));
  // One block range covers both allocations, so the allocator itself has to cut it at 7000 and
  // join each half to the run of its own track.
  ASSERT_EQ(v.allocator->DeallocateBlock(USB_SECTOR_BLOCK{6500, 1000}), ODFS_SUCCESS);
  EXPECT_EQ(v.Free(), (Runs{{4000, 3000}, {7000, 3000}}));
}

TEST(PseudoOverwritableAllocator, ReservingMetadataClosesTheTrackAtItsEnd) {
  // Next writable sector 1000 is block 0 of the partition, so the whole partition is free before
  // the reservation.
  PseudoVolume v({track(0, 20000, 1000, 19000)});
  ODFS::CMyList<USB_SECTOR_BLOCK> metadata;
  metadata.AddTail(USB_SECTOR_BLOCK{0, 512});
  ASSERT_EQ(v.allocator->SetReservedRegionsForMetadata(metadata), ODFS_SUCCESS);
  // Blocks 0 to 511 are set aside, which leaves 10000 - 512 = 9488.
  EXPECT_EQ(v.Free(), (Runs{{512, 9488}}));
  // The track now ends where the metadata does: data goes behind it.
  ODFS_MEDIUM_TRACK_INFO t{};
  // Asks the medium and not the allocator, to show that the track table itself was changed; sector
  // 1512 is the partition's start plus 512.
  ASSERT_EQ(v.medium->GetTrackInfoFromLBA(1512, t), ODFS_SUCCESS);
  EXPECT_EQ(t.uStartLBA, 1512u);
  EXPECT_EQ(t.uNextWritableLBA, 1512u);
}

// ---- the DVD-RW bitmap store

TEST(RWBitmapAccess, GrowsIntoTheReservedFile) {
  const std::string path = udf_test::image_path("rw-bitmap.img");
  std::remove(path.c_str());
  int status = -1;
  // The volume is made by an external tool, so the test needs truncate and mkudffs on the machine;
  // the status check below stops it when either fails.
  quarn::testing::command_output("truncate -s 32M '" + path + "' && mkudffs --media-type=hd -b 2048 -r 0x0201 '" +
                                     path + "' >/dev/null 2>&1",
                                 &status);
  ASSERT_EQ(status, 0) << "mkudffs (package udftools)";
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<FileMedium> medium(new FileMedium(path, false, ODFS_MEDIUM_TYPE_BD_RE, err));
  CAutoRefPtr<CLogicalVolumeImpl> volume(CLogicalVolumeImpl::CreateLogicalVolume(medium, medium, 0, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  // The reserved file: 10 blocks of data.
  ASSERT_EQ(volume->CreateNewFile(ODFS_RW_BITMAP_GROW_FILE, 0, 0), ODFS_SUCCESS);
  {
    IFileObject* f = nullptr;
    ASSERT_EQ(volume->GetFileObject(ODFS_RW_BITMAP_GROW_FILE, 1, &f), ODFS_SUCCESS);
    std::vector<unsigned char> data(10 * 2048, 7);
    unsigned done = 0;
    ASSERT_EQ(f->Write(data.data(), static_cast<unsigned>(data.size()), &done), ODFS_SUCCESS);
    // The file object is released before FixupVolume runs.
    f->Release();
  }
  ASSERT_EQ(volume->FixupVolume(1, nullptr), ODFS_SUCCESS);
  ODFS_FILESYSTEM_VOLUME_METADATA md{};
  ASSERT_EQ(volume->GetUDFVolumeMetadata(&md), ODFS_SUCCESS);
  ODFS_FILESYSTEM_FILE_METADATA fm{};
  ASSERT_EQ(volume->GetUDFNodeMetadata(ODFS_RW_BITMAP_GROW_FILE, &fm), ODFS_SUCCESS);
  // Where its data lies: the store's bitmap is taken to end right there.
  CAutoRefPtr<CICB> icb;
  {
    ODFS_ERROR e2 = ODFS_SUCCESS;
    icb = volume->GetRootDirICB()->OpenChildICB(ODFS_RW_BITMAP_GROW_FILE, e2);
    ASSERT_EQ(e2, ODFS_SUCCESS);
  }
  IExtentAccess* raw = nullptr;
  ASSERT_EQ(icb->GetExtentAccess(&raw), ODFS_SUCCESS);
  CAutoRefPtr<IExtentAccess> extents;
  extents.Attach(raw);
  // The first region's block; the checks at the end are relative to it, since its position depends
  // on how the volume was laid out.
  const unsigned dataAt = extents->GetRegionList().GetAt(extents->GetRegionList().GetHeadPosition()).m_address.m_uLBNumber;
  extents = nullptr;
  // Both references are dropped before the store is created, so the test holds no open object of
  // the file whose entry the store will rewrite.
  icb = nullptr;
  Extent bitmap;
  // A two-block bitmap ending where the reserved file's data begins, so that growing by a block
  // means taking the file's first block.
  bitmap.m_location.m_uLBNumber = dataAt - 2;
  bitmap.m_uLength = 4096;
  bitmap.m_uBlocks = 2;
  LV_LOGICAL_VOLUME_INFO info;
  info.fileSetDescriptor.m_location.m_uLBNumber = md.uFSDLBN;
  CAutoRefPtr<CRWBitmapAccess> store(
      new CRWBitmapAccess(info, volume->GetIntegrity(), volume->GetDataPartition(), bitmap, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_TRUE(store->CanGrowSize());
  // Twelve blocks of 2048: the two of the bitmap and the ten of the reserved file.
  EXPECT_EQ(store->GetMaximumSize(), 24576u);
  ASSERT_EQ(store->GrowTotalSize(5000), ODFS_SUCCESS);
  // The size goes up in steps of 2048, so 5000 becomes 6144. That is three blocks, one of them
  // taken from the file.
  EXPECT_EQ(store->GetTotalSize(), 6144u);
  EXPECT_EQ(store->GrowTotalSize(30000), ODFS_E_CANNOT_GROW);
  // Has to come before the entry is read from the image, as the checks below expect the file to
  // have given up its first block there.
  ASSERT_EQ(store->FixupBitmap(), ODFS_SUCCESS);
  // The reserved file's entry now describes 9 blocks one block further on.
  const udf_test::Sector fe = udf_test::get(path, md.uPartitionStart + fm.uTagLocation);
  ASSERT_EQ(udf_get16(fe.data()), UDF_TAG_EFE);
  const auto& entry = *reinterpret_cast<const udf_extended_file_entry*>(fe.data());
  const unsigned ad = sizeof(udf_extended_file_entry) + entry.length_of_extended_attributes.get();
  // Keeps the eight bytes of the descriptor read below inside the 2048-byte sector.
  ASSERT_LT(ad, 2040u);
  EXPECT_EQ(entry.information_length.get(), 9u * 2048u);
  // The upper two bits of a descriptor's length field hold the extent type, so they are masked off
  // before the comparison.
  EXPECT_EQ(udf_get32(fe.data() + ad) & 0x3FFFFFFFu, 9u * 2048u);
  EXPECT_EQ(udf_get32(fe.data() + ad + 4), dataAt + 1);
  store = nullptr;
}

}  // namespace
