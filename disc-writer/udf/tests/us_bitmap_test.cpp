// The unallocated-space bitmap over a FileMedium: a partition at 272 whose block 0 holds the
// bitmap (one block of store), the volume integrity at 64 counting its free blocks.
#include <gtest/gtest.h>

#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/testing/plain_partition.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/us_bitmap.h"

namespace {

using udf_test::get;
using udf_test::Sector;
using udf_testing::FileMedium;
using udf_testing::PlainPartition;

constexpr unsigned kPartition = 272, kIntegrity = 64;

ODFS::CMyList<USB_SECTOR_BLOCK> runs(std::initializer_list<USB_SECTOR_BLOCK> list) {
  ODFS::CMyList<USB_SECTOR_BLOCK> out;
  for (const USB_SECTOR_BLOCK& b : list) out.AddTail(b);
  return out;
}

std::vector<USB_SECTOR_BLOCK> vector_of(const ODFS::CMyList<USB_SECTOR_BLOCK>& list) {
  std::vector<USB_SECTOR_BLOCK> out;
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) out.push_back(list.GetAt(p));
  return out;
}

class Bitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = udf_test::image_path("bitmap.img");
    udf_test::make_image(path_, 1024);
    udf_test::Lvid l;
    l.freeBlocks = {100};
    udf_test::put(path_, kIntegrity, udf_test::lvid_sector(l, kIntegrity));
  }
  // The header (bits, and bytes unless given) and the first bitmap bytes.
  void lay(unsigned bits, const Sector& bytes, int byteCount = -1) {
    Sector s(2048, 0);
    std::copy(bytes.begin(), bytes.end(), s.begin() + 24);
    udf_set_space_bitmap_desc(*reinterpret_cast<udf_space_bitmap_descriptor*>(s.data()), 1, bits,
                              byteCount < 0 ? (bits + 7) / 8 : static_cast<unsigned>(byteCount), 0, 0x0201);
    udf_test::put(path_, kPartition, s);
  }
  // Opens medium, integrity, partition, store and bitmap; the bitmap's creation result.
  ODFS_ERROR open(unsigned storeBytes = 2048) {
    ODFS_ERROR err = ODFS_SUCCESS;
    medium_ = new FileMedium(path_, false, ODFS_MEDIUM_TYPE_DVD_RAM, err);
    if (err) return err;
    RawExtent sequence;
    sequence.m_uLocation = kIntegrity;
    sequence.m_uLength = 16 * 2048;
    integrity_ = new CVolumeIntegrity(medium_, sequence, ODFS_ACCESS_TYPE_REWRITABLE, 1, err);
    if (err) return err;
    extent_.m_location.m_uLBNumber = 0;
    extent_.m_uLength = storeBytes;
    extent_.m_uBlocks = (storeBytes + 2047) / 2048;
    partition_ = new PlainPartition(medium_, kPartition, 600, extent_);
    store_ = new CUSBitmapAccess(partition_, extent_, err);
    if (err) return err;
    bitmap_ = new CUSBitmap(integrity_, store_, 0, 1, err);
    return err;
  }
  Sector bits(unsigned count = 2) { return get(path_, kPartition, count, 24); }

  std::string path_;
  Extent extent_;
  CAutoRefPtr<FileMedium> medium_;
  CAutoRefPtr<CVolumeIntegrity> integrity_;
  CAutoRefPtr<PlainPartition> partition_;
  CAutoRefPtr<CUSBitmapAccess> store_;
  CAutoRefPtr<CUSBitmap> bitmap_;
};

TEST_F(Bitmap, MarkingRunsMovesTheFreeCountByWhatChanged) {
  lay(64, {0x00, 0x00});
  ASSERT_EQ(open(), ODFS_SUCCESS);
  ASSERT_EQ(bitmap_->SetFreeBlocks(runs({{5, 5}})), ODFS_SUCCESS);
  EXPECT_EQ(bits(), (Sector{0xE0, 0x03}));
  EXPECT_EQ(integrity_->GetFreeBlocks(0), 105u);
  // Freed once more (two cross-linked files of a foreign volume): nothing changes.
  ASSERT_EQ(bitmap_->SetFreeBlocks(runs({{3, 4}})), ODFS_SUCCESS);
  EXPECT_EQ(bits(), (Sector{0xF8, 0x03}));
  EXPECT_EQ(integrity_->GetFreeBlocks(0), 107u);
  ASSERT_EQ(bitmap_->SetUsedBlocks(runs({{3, 7}})), ODFS_SUCCESS);
  EXPECT_EQ(bits(), (Sector{0x00, 0x00}));
  EXPECT_EQ(integrity_->GetFreeBlocks(0), 100u);
  // A whole aligned byte, and a run over three bytes.
  ASSERT_EQ(bitmap_->SetFreeBlocks(runs({{8, 8}})), ODFS_SUCCESS);
  EXPECT_EQ(bits(3), (Sector{0x00, 0xFF, 0x00}));
  ASSERT_EQ(bitmap_->SetFreeBlocks(runs({{6, 13}})), ODFS_SUCCESS);
  EXPECT_EQ(bits(3), (Sector{0xC0, 0xFF, 0x07}));
  EXPECT_EQ(integrity_->GetFreeBlocks(0), 113u);
  // The counts reached the disc.
  const Sector lvid = get(path_, kIntegrity);
  EXPECT_EQ(udf_get32(&lvid[80]), 113u);
}

TEST_F(Bitmap, FreeRuns) {
  struct Case {
    unsigned bits;
    Sector bytes;
    std::vector<USB_SECTOR_BLOCK> runs;
  } cases[] = {
      {10, {0xFF, 0xFF}, {{0, 10}}},
      {16, {0x01, 0x80}, {{0, 1}, {15, 1}}},
      {24, {0x00, 0xFF, 0xFF}, {{8, 16}}},
      {20, {0xF0, 0xFF, 0x01}, {{4, 13}}},
      {8, {0x00}, {}},
  };
  for (const Case& c : cases) {
    lay(c.bits, c.bytes);
    ASSERT_EQ(open(), ODFS_SUCCESS);
    ODFS::CMyList<USB_SECTOR_BLOCK> found;
    ASSERT_EQ(bitmap_->GetFreeBlocks(found), ODFS_SUCCESS);
    EXPECT_EQ(vector_of(found), c.runs) << c.bits;
    EXPECT_EQ(bitmap_->GetTotalSize(), c.bits);
  }
}

TEST_F(Bitmap, GrowAndShorten) {
  lay(1000, Sector(125, 0x00));
  ASSERT_EQ(open(), ODFS_SUCCESS);
  EXPECT_EQ(bitmap_->GetMaximumSize(), 2048u * 8 - 192);
  EXPECT_TRUE(bitmap_->CanGrowSize());
  EXPECT_EQ(bitmap_->GrowTotalSize(1000), ODFS_E_INVALID_ARG);
  EXPECT_EQ(bitmap_->GrowTotalSize(2048 * 8 - 191), ODFS_E_BITMAP_OVERFLOW);
  ASSERT_EQ(bitmap_->GrowTotalSize(1100), ODFS_SUCCESS);
  EXPECT_EQ(bitmap_->GetTotalSize(), 1100u);
  EXPECT_EQ(integrity_->GetFreeBlocks(0), 200u);
  const Sector header = get(path_, kPartition, 24);
  EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(header.data()), 24));
  EXPECT_EQ(udf_get32(&header[16]), 1100u);
  EXPECT_EQ(udf_get32(&header[20]), 138u);
  ODFS::CMyList<USB_SECTOR_BLOCK> found;
  ASSERT_EQ(bitmap_->GetFreeBlocks(found), ODFS_SUCCESS);
  EXPECT_EQ(vector_of(found), (std::vector<USB_SECTOR_BLOCK>{{1000, 100}}));
  EXPECT_EQ(bitmap_->ShortenTotalSize(1100), ODFS_E_INVALID_ARG);
  ASSERT_EQ(bitmap_->ShortenTotalSize(1050), ODFS_SUCCESS);
  EXPECT_EQ(bitmap_->GetTotalSize(), 1050u);
  EXPECT_EQ(integrity_->GetFreeBlocks(0), 150u);
  // A store of fixed size cannot grow past itself.
  EXPECT_EQ(store_->GrowTotalSize(4096), ODFS_E_CANNOT_GROW);
  EXPECT_EQ(store_->ShortenTotalSize(1024), ODFS_E_CANNOT_SHORTEN);
}

// Bits past the old total that the last byte happens to hold set were never counted free:
// growing over them counts every new block.
TEST_F(Bitmap, GrowingOverStaleBitsCountsEveryNewBlock) {
  lay(10, {0x00, 0xFC});
  ASSERT_EQ(open(), ODFS_SUCCESS);
  ASSERT_EQ(bitmap_->GrowTotalSize(16), ODFS_SUCCESS);
  EXPECT_EQ(integrity_->GetFreeBlocks(0), 106u);
}

TEST_F(Bitmap, HeadersThatDoNotFitTheStoreAreRefused) {
  struct Case {
    const char* what;
    unsigned bits;
    int bytes;
    unsigned store;
  } cases[] = {{"more bits than the store", 20000, -1, 2048},
               {"more bits than a short store", 16000, -1, 1024},
               {"bytes not the bits'", 16, 1, 2048}};
  for (const Case& c : cases) {
    lay(c.bits, {}, c.bytes);
    EXPECT_EQ(open(c.store), ODFS_E_INCONSISTENT_VOLUME) << c.what;
  }
  lay(16000, {});
  EXPECT_EQ(open(2048), ODFS_SUCCESS);
  Sector s = get(path_, kPartition, 24);
  s[16] ^= 1;  // the bit count changed under the CRC
  udf_test::put(path_, kPartition, s);
  EXPECT_EQ(open(), ODFS_E_INCONSISTENT_VOLUME);
  s = get(path_, kPartition, 24);
  udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(s.data()), 1, UDF_TAG_USD, 24, 0, 0x0201);
  udf_test::put(path_, kPartition, s);  // a valid tag of another descriptor
  EXPECT_EQ(open(), ODFS_E_INCONSISTENT_VOLUME);
}

TEST_F(Bitmap, RunsPastTheEndChangeNothing) {
  lay(16, {0x00, 0x00, 0x5A});
  ASSERT_EQ(open(), ODFS_SUCCESS);
  const std::vector<unsigned char> before = quarn::testing::read_bytes(path_);
  EXPECT_EQ(bitmap_->SetFreeBlocks(runs({{10, 10}})), ODFS_E_BITMAP_OVERFLOW);
  EXPECT_EQ(bitmap_->SetUsedBlocks(runs({{16, 1}})), ODFS_E_BITMAP_OVERFLOW);
  EXPECT_EQ(bitmap_->SetFreeBlocks(runs({{0xFFFFFFF0u, 0x20}})), ODFS_E_BITMAP_OVERFLOW);
  EXPECT_EQ(quarn::testing::read_bytes(path_), before);
  EXPECT_EQ(integrity_->GetFreeBlocks(0), 100u);
  // A list stops at its first bad run: the run before it stays marked, the one after is not.
  EXPECT_EQ(bitmap_->SetFreeBlocks(runs({{0, 2}, {15, 2}, {4, 2}})), ODFS_E_BITMAP_OVERFLOW);
  EXPECT_EQ(bits(3), (Sector{0x03, 0x00, 0x5A}));
}

TEST_F(Bitmap, CreationArguments) {
  lay(16, {});
  ASSERT_EQ(open(), ODFS_SUCCESS);
  ODFS_ERROR err = ODFS_SUCCESS;
  Extent noBlocks = extent_;
  noBlocks.m_uBlocks = 0;
  Extent nowhere = extent_;
  nowhere.m_location.m_uLBNumber = 0xFFFFFFFFu;
  CAutoRefPtr<CUSBitmapAccess> a(new CUSBitmapAccess(nullptr, extent_, err));
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);
  a = new CUSBitmapAccess(partition_, noBlocks, err);
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);
  a = new CUSBitmapAccess(partition_, nowhere, err);
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);
  CAutoRefPtr<CUSBitmap> b(new CUSBitmap(nullptr, store_, 0, 0, err));
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);
  b = new CUSBitmap(integrity_, store_, 0, 0, err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_FALSE(b->CanGrowSize());  // not appendable
  Extent out;
  ASSERT_EQ(b->GetUSBitmapExtent(out), ODFS_SUCCESS);
  EXPECT_EQ(out.m_uLength, 2048u);
  EXPECT_EQ(b->FixupBitmap(), ODFS_SUCCESS);
}

}  // namespace
