// A file's extents over a small volume: regions to allocation descriptors and back (through a
// continuation block), embedded data growing out of the ICB, shrinking, addresses, loads the
// extents refuse, and writes that meet a defective packet.
#include <gtest/gtest.h>

#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/tests/udf_volume.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

using udf_test::kPartitionStart;
using udf_test::pattern;
using udf_test::region;
using udf_test::Sector;
using udf_test::TestVolume;

// Room for descriptors in the ICB: 1872 bytes, exactly 117 long descriptors of 16 bytes or 234
// short ones of 8. Make passes it to each CExtents, so the limits tested below follow from it.
constexpr unsigned kCapacity = 2048 - 176;  // a file entry without extended attributes

LBAddress at(uint32_t lbn) {
  LBAddress a;
  a.m_uLBNumber = lbn;
  return a;
}

// A flat copy of an Extent whose defaulted comparison covers all four fields, so that a whole list
// can be checked with one EXPECT_EQ.
struct Ext {
  uint32_t first, bytes, blocks, type;
  bool operator==(const Ext&) const = default;
};
// gtest finds this by argument lookup and prints it on a mismatch; without it a failure would show
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Ext& e) {
  return os << "{" << e.first << " " << e.bytes << "B " << e.blocks << " t" << e.type << "}";
}
std::vector<Ext> exts(const ODFS::CMyList<Extent>& list) {
  std::vector<Ext> out;
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) {
    const Extent& e = list.GetAt(p);
    // The length word carries two values: the low 30 bits are the byte count, the top two the
    // extent type. 0xC0000800 comes out as 2048 bytes of type 3.
    out.push_back(Ext{e.m_location.m_uLBNumber, e.m_uLength & 0x3FFFFFFFu, e.m_uBlocks, e.m_uLength >> 30});
  }
  return out;
}

// The first case passes what 30 bits of length can hold. The cut falls at 0x3FFF0000 bytes, or
// 0x7FFE0 blocks, a multiple of 32 blocks, and the remaining 2048 bytes start a second extent
// right behind it.
TEST(Extents, RegionsBecomeDescriptors) {
  struct Case {
    const char* name;
    std::vector<CRegion> regions;
    unsigned alignment;
    // Expected order matters. In the second case 5000 bytes fill three of the eight blocks at 100,
    // and the five left over (103 to 107, type 1) come after the extent at 200. In the third,
    // alignment goes by block number: 10 to 15 lead up to the unit at 16, two whole units stay one
    // extent, and 48 and 49 are the rest. Blocks 10 to 12 never reach 16 and stay uncut.
    std::vector<Ext> extents;
  } cases[] = {
      {"longer than one extent holds",
       {region(10, 0x3FFF0000ull + 2048, 0x7FFE0 + 1)},
       1,
       {{10, 0x3FFF0000u, 0x7FFE0, 0}, {10 + 0x7FFE0, 2048, 1, 0}}},
      {"unrecorded blocks go behind every recorded extent",
       {region(100, 5000, 8), region(200, 4096, 2)},
       1,
       {{100, 5000, 3, 0}, {200, 4096, 2, 0}, {103, 5 * 2048, 5, 1}}},
      {"cut on alignment units", {region(10, 40 * 2048, 40)}, 16, {{10, 6 * 2048, 6, 0}, {16, 32 * 2048, 32, 0}, {48, 4096, 2, 0}}},
      {"shorter than the first unit", {region(10, 3 * 2048, 3)}, 16, {{10, 3 * 2048, 3, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ODFS::CMyList<CRegion> regions;
    for (const CRegion& r : c.regions) regions.AddTail(r);
    ODFS::CMyList<Extent> extents;
    ASSERT_EQ(CExtents::RegionsToExtents(extents, regions, c.alignment), ODFS_SUCCESS);
    EXPECT_EQ(exts(extents), c.extents);
  }
  // 1872 bytes of an ICB hold 117 long descriptors; the 118th needs a continuation block.
  EXPECT_EQ(CExtents::CalcExtentSize(16, 117, kCapacity), 1872u);
  // The continuation counts as a whole block although little of it is used: the link takes the
  // ICB's last slot, so 116 descriptors stay there and two move out.
  EXPECT_EQ(CExtents::CalcExtentSize(16, 118, kCapacity), 1872u + 2048u);
}

// Open has to run first in each test: the other helpers reach through volume_, which is null until
// then.
class ExtentsOnVolume : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros leave a function with a plain return.
  void Open(ODFS_MEDIUM_TYPE profile = ODFS_MEDIUM_TYPE_DVD_RAM,
            const udf_test::VolumeLayout& layout = udf_test::VolumeLayout()) {
    volume_.reset(new TestVolume(udf_test::image_path("extents.img"), layout));
    ASSERT_TRUE(volume_->OpenMedium(profile));
    ASSERT_EQ(volume_->OpenPartition(), ODFS_SUCCESS);
  }
  // Builds extents for an ICB at block 300. A constructor has no result, so err tells whether the
  // descriptors loaded, and callers check it before using the object. The type says what form the
  // descriptors have now, growth what form embedded data takes once it leaves the ICB.
  CAutoRefPtr<CExtents> Make(EXTENT_TYPE type, const Sector& descriptors, uint64_t size, ODFS_ERROR& err,
                             unsigned flags = ICB_ALLOCATE_FLAGS_FILE, unsigned char mpa = 0,
                             EXTENT_TYPE growth = EXTENT_TYPE_LONG) {
    CPartition* p = volume_->partition;
    return CAutoRefPtr<CExtents>(new CExtents(nullptr, p, p, volume_->integrity, 0, at(300), type, growth,
                                              descriptors.empty() ? nullptr : descriptors.data(),
                                              static_cast<unsigned>(descriptors.size()), size, kCapacity, flags, mpa, err));
  }
  unsigned FreeBlocks() { return volume_->Allocator()->GetFreeSize(); }
  // An allocation extent descriptor at the block holding the descriptors.
  void PutAED(uint32_t lbn, const Sector& descriptors, uint32_t previous = 300) {
    // Descriptors start at byte 24, behind the tag, the previous block's address and L_AD. The tag
    // is set last because its CRC runs over those bytes. The block number is relative to the
    // partition, while the image is addressed by sector, hence the added kPartitionStart.
    Sector s(2048, 0);
    std::copy(descriptors.begin(), descriptors.end(), s.begin() + 24);
    udf_put32(s.data() + 16, previous);
    udf_put32(s.data() + 20, static_cast<uint32_t>(descriptors.size()));
    udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(s.data()), 1, UDF_TAG_AED,
                     static_cast<unsigned short>(24 + descriptors.size()), lbn, 0x0201);
    udf_test::put(volume_->path(), kPartitionStart + lbn, s);
  }
  // The type travels in the top two bits of the length, so the same helper makes data extents and
  // links: a length of 0xC0000800 with position 7 continues at block 7.
  static Sector ShortAD(uint32_t length, uint32_t position) {
    Sector s(8);
    udf_put32(s.data(), length);
    udf_put32(s.data() + 4, position);
    return s;
  }

  std::unique_ptr<TestVolume> volume_;
};

TEST_F(ExtentsOnVolume, DescriptorsRoundTripThroughAContinuationBlock) {
  Open();
  // 118 separate one-block extents in long descriptors.
  Sector descriptors(118 * 16, 0);
  // Blocks 10, 12, up to 244: the gap after each one keeps neighbours from merging into one
  // region, and the highest stays below the ICB at 300.
  for (unsigned i = 0; i < 118; ++i) {
    udf_put32(&descriptors[i * 16], 2048);
    udf_put32(&descriptors[i * 16 + 4], 10 + 2 * i);
  }
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CExtents> e = Make(EXTENT_TYPE_LONG, descriptors, 118 * 2048, err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  ASSERT_EQ(e->GetRegionList().GetCount(), 118u);
  ASSERT_EQ(e->GetRequiredExtentSize(), 1872u + 2048u);
  ODFS::CMyList<LBAddress> addresses;
  // The caller supplies the addresses in chain order, the ICB first and then one block for each
  // continuation that GetRequiredExtentSize counted.
  addresses.AddTail(at(300));
  addresses.AddTail(at(301));
  Sector dumped(1872 + 2048);
  ASSERT_EQ(e->DumpExtents(dumped.data(), dumped.size(), addresses), ODFS_SUCCESS);
  // The ICB's last slot points to the continuation block, which holds the last two extents.
  EXPECT_EQ(udf_get32(&dumped[116 * 16]), 0xC0000000u | 2048u);
  // Slot 116 is the 117th and last in the ICB. It holds the link instead of an extent, which
  // leaves extents 116 and 117 for the continuation.
  EXPECT_EQ(udf_get32(&dumped[116 * 16 + 4]), 301u);
  const unsigned char* aed = &dumped[1872];
  EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(aed), 2048));
  EXPECT_EQ(udf_get16(aed), UDF_TAG_AED);
  EXPECT_EQ(udf_get32(aed + 12), 301u);            // its own location
  EXPECT_EQ(udf_get32(aed + 16), 300u);            // the ICB before it
  EXPECT_EQ(udf_get32(aed + 20), 32u);             // L_AD
  // The 16-byte tag is not part of its own CRC: of the 24-byte header 8 bytes count, plus two
  // descriptors of 16.
  EXPECT_EQ(udf_get16(aed + 10), 8u + 32u);        // the CRC covers the whole descriptor
  EXPECT_EQ(udf_get32(aed + 24 + 16 + 4), 10u + 2 * 117);
  // The dump fills memory only; the block must stand at 301 in the image before the load below can
  // follow the link.
  udf_test::put(volume_->path(), kPartitionStart + 301, Sector(dumped.begin() + 1872, dumped.end()));

  // Just the ICB's share is handed over, so extents 116 and 117 can come from nowhere but block
  // 301.
  CAutoRefPtr<CExtents> loaded = Make(EXTENT_TYPE_LONG, Sector(dumped.begin(), dumped.begin() + 1872), 118 * 2048, err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(udf_test::blocks_of(loaded->GetRegionList()), udf_test::blocks_of(e->GetRegionList()));
  std::vector<uint32_t> chain;
  for (ODFS::POSITION p = loaded->GetICBAddressList().GetHeadPosition(); p; p = loaded->GetICBAddressList().GetNext(p))
    chain.push_back(loaded->GetICBAddressList().GetAt(p).m_uLBNumber);
  EXPECT_EQ(chain, (std::vector<uint32_t>{300, 301}));
}

// Follows one file from embedded to allocated and back, with the free block count as the witness
// that each step takes or returns what it should.
TEST_F(ExtentsOnVolume, EmbeddedDataGrowsOutOfTheICBAndBackToNothing) {
  Open();
  const unsigned freeBefore = FreeBlocks();
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CExtents> e = Make(EXTENT_TYPE_EMBEDDED, Sector(), 0, err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  const Sector data = pattern(2100, 4);
  unsigned n = 0;
  ASSERT_EQ(e->Write(0, data.data(), 100, &n), ODFS_SUCCESS);
  EXPECT_EQ(e->GetExtentType(), EXTENT_TYPE_EMBEDDED);
  EXPECT_EQ(FreeBlocks(), freeBefore);
  LBAddress where;
  ASSERT_EQ(e->GetAddressFromOffset(50, where), ODFS_SUCCESS);
  EXPECT_EQ(where.m_uLBNumber, 300u);  // the ICB's block

  // 100 + 2000 = 2100 bytes no longer fit in 1872. The 100 bytes already embedded must move along
  // into the two new blocks, which the read from offset 0 checks.
  ASSERT_EQ(e->Write(100, data.data() + 100, 2000, &n), ODFS_SUCCESS);
  EXPECT_EQ(e->GetExtentType(), EXTENT_TYPE_LONG);
  EXPECT_EQ(e->GetSize(), 2100u);
  EXPECT_EQ(FreeBlocks(), freeBefore - 2);
  Sector back(2100);
  ASSERT_EQ(e->Read(0, back.data(), 2100, &n), ODFS_SUCCESS);
  EXPECT_EQ(back, data);
  unsigned char byte = 0;
  // Reading at the size is an error of its own, not a success with zero bytes.
  EXPECT_EQ(e->Read(2100, &byte, 1, &n), ODFS_E_END_OF_FILE);

  ASSERT_EQ(e->SetSize(0), ODFS_SUCCESS);
  EXPECT_EQ(e->GetExtentType(), EXTENT_TYPE_EMBEDDED);
  EXPECT_TRUE(e->GetRegionList().IsEmpty());
  EXPECT_EQ(FreeBlocks(), freeBefore);
  EXPECT_EQ(e->Read(0, &byte, 1, &n), ODFS_E_END_OF_FILE);
}

TEST_F(ExtentsOnVolume, ShrinkingGivesBlocksBack) {
  Open();
  const unsigned freeBefore = FreeBlocks();
  ODFS_ERROR err = ODFS_SUCCESS;
  // Growth is short here as well, so the file has the same descriptor form throughout.
  CAutoRefPtr<CExtents> e = Make(EXTENT_TYPE_SHORT, Sector(), 0, err, ICB_ALLOCATE_FLAGS_FILE, 0, EXTENT_TYPE_SHORT);
  ASSERT_EQ(err, ODFS_SUCCESS);
  ASSERT_EQ(e->SetSize(40 * 2048), ODFS_SUCCESS);
  EXPECT_EQ(FreeBlocks(), freeBefore - 40);
  // 20,481 bytes need 11 blocks, so 29 of the 40 go back. The one byte in the last block keeps
  // that block allocated.
  ASSERT_EQ(e->SetSize(10 * 2048 + 1), ODFS_SUCCESS);
  EXPECT_EQ(FreeBlocks(), freeBefore - 11);
  ASSERT_EQ(e->GetRegionList().GetCount(), 1u);
  // The region keeps the exact byte count, not one rounded up to blocks.
  EXPECT_EQ(e->GetRegionList().GetAt(e->GetRegionList().GetHeadPosition()).qContentSize, 10u * 2048 + 1);
}

TEST_F(ExtentsOnVolume, AddressOfAnOffset) {
  Open();
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CExtents> e = Make(EXTENT_TYPE_SHORT, ShortAD(8192, 100), 8192, err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  LBAddress where;
  ASSERT_EQ(e->GetAddressFromOffset(4096, where), ODFS_SUCCESS);
  // 8192 bytes at 100 cover blocks 100 to 103, and offset 4096 lies two blocks in. Offset 8192 is
  // the first one behind them and has no address.
  EXPECT_EQ(where.m_uLBNumber, 102u);
  EXPECT_EQ(e->GetAddressFromOffset(8192, where), ODFS_E_INVALID_ADDRESS);
}

// Each refused case has one defect. The length of 4096 points at block 10, which loads well in the
// last case, so the length alone is what refuses it; block 11 never got a descriptor. Without the
// check for blocks already visited, the rings would never end.
TEST_F(ExtentsOnVolume, RefusedLoads) {
  Open();
  const uint32_t next = 0xC0000000u | 2048u;
  PutAED(7, ShortAD(next, 7));                  // points at itself
  PutAED(8, ShortAD(next, 9));                  // 8 -> 9 -> 8
  PutAED(9, ShortAD(next, 8), 8);
  PutAED(10, ShortAD(3 * 2048, 400));           // a good one
  struct Case {
    const char* name;
    EXTENT_TYPE type;
    Sector descriptors;
    uint64_t size;
    ODFS_ERROR result;
  } cases[] = {
      {"continuation pointing at itself", EXTENT_TYPE_SHORT, ShortAD(next, 7), 0, ODFS_E_INVALID_ICB},
      {"continuations in a ring", EXTENT_TYPE_SHORT, ShortAD(next, 8), 0, ODFS_E_INVALID_ICB},
      {"continuation pointing back at the ICB", EXTENT_TYPE_SHORT, ShortAD(next, 300), 0, ODFS_E_INVALID_ICB},
      {"continuation without a descriptor", EXTENT_TYPE_SHORT, ShortAD(next, 11), 0, ODFS_E_INVALID_ICB},
      {"continuation longer than a block", EXTENT_TYPE_SHORT, ShortAD(0xC0000000u | 4096u, 10), 0, ODFS_E_INVALID_ICB},
      {"embedded size above the descriptors", EXTENT_TYPE_EMBEDDED, Sector(50, 1), 60, ODFS_E_INVALID_ICB},
      {"a good continuation", EXTENT_TYPE_SHORT, ShortAD(next, 10), 3 * 2048, ODFS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<CExtents> e = Make(c.type, c.descriptors, c.size, err);
    EXPECT_EQ(err, c.result);
    if (err == ODFS_SUCCESS) {
      // Three blocks at 400 come from block 10, which proves the link was followed and not taken
      // for data.
      EXPECT_EQ(udf_test::blocks_of(e->GetRegionList()), (std::vector<udf_test::Blocks>{{400, 3}}));
    }
  }
}

TEST_F(ExtentsOnVolume, ContinuationChainOfAtMost4096Blocks) {
  // Chains of continuation blocks from block 1000, each pointing at the next; the last holds
  // one extent. 4096 continuation blocks load, 4097 are more than any file of a partition needs.
  udf_test::VolumeLayout large;
  // The longest chain ends at block 1000 + 4096 = 5096, which has to lie inside the partition.
  large.sectors = 6144;
  large.length = 5632;
  Open(ODFS_MEDIUM_TYPE_DVD_RAM, large);
  const uint32_t next = 0xC0000000u | 2048u;
  for (const unsigned chain : {4096u, 4097u}) {
    SCOPED_TRACE(chain);
    for (unsigned i = 0; i + 1 < chain; ++i) PutAED(1000 + i, ShortAD(next, 1001 + i));
    // The second round reuses the first one's blocks: 5095, which ended the chain of 4096, becomes
    // a link, and 5096 now holds the extent.
    PutAED(1000 + chain - 1, ShortAD(2048, 400));
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<CExtents> e = Make(EXTENT_TYPE_SHORT, ShortAD(next, 1000), 2048, err);
    EXPECT_EQ(err, chain == 4096 ? ODFS_SUCCESS : ODFS_E_INVALID_ICB);
  }
}

// Blocks already holding data are overwritten in place, so a defect there is reported as a write
// error even with MPA_WRITE_SKIP_DEFECT set.
TEST_F(ExtentsOnVolume, OverwriteMeetingADefectFailsAndKeepsTheLaterBytes) {
  Open(ODFS_MEDIUM_TYPE_BD_RE);
  const unsigned packet = 32 * 2048;
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CExtents> e = Make(EXTENT_TYPE_LONG, Sector(), 0, err, 0x80003, MPA_WRITE_SKIP_DEFECT);
  ASSERT_EQ(err, ODFS_SUCCESS);
  const Sector first = pattern(4 * packet, 1);
  unsigned n = 0;
  ASSERT_EQ(e->Write(0, first.data(), first.size(), &n), ODFS_SUCCESS);
  const uint32_t lbn = e->GetRegionList().GetAt(e->GetRegionList().GetHeadPosition()).m_address.m_uLBNumber;
  // The file must start on a packet boundary, or lbn + 32 would not be the start of its second
  // packet.
  ASSERT_EQ(lbn % 32, 0u);
  volume_->medium->FailWritesAt(kPartitionStart + lbn + 32);
  const Sector second = pattern(2 * packet, 2);
  EXPECT_EQ(e->Write(0, second.data(), second.size(), &n), ODFS_E_WRITE_ERROR);
  Sector later(2 * packet);
  ASSERT_EQ(e->Read(2 * packet, later.data(), later.size(), &n), ODFS_SUCCESS);
  // The second write covered packets 0 and 1 and failed at 1. Packets 2 and 3 lie behind its range
  // and must still hold the first pattern.
  EXPECT_EQ(later, Sector(first.begin() + 2 * packet, first.end()));
}

TEST_F(ExtentsOnVolume, AppendMeetingADefectSkipsItAndKeepsEveryByte) {
  // Large enough that one skipped 32-sector packet stays within the defect limit.
  udf_test::VolumeLayout large;
  large.sectors = 66048;
  large.length = 65536;
  Open(ODFS_MEDIUM_TYPE_BD_RE, large);
  const unsigned packet = 32 * 2048;
  const unsigned freeBefore = FreeBlocks();
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CExtents> e = Make(EXTENT_TYPE_LONG, Sector(), 0, err, 0x80003, MPA_WRITE_SKIP_DEFECT);
  ASSERT_EQ(err, ODFS_SUCCESS);
  // Set before the first write, so the start at block 32 is assumed here and confirmed by the
  // block list at the end.
  volume_->medium->FailWritesAt(kPartitionStart + 64);  // the file's second packet (its first starts at block 32)
  const Sector data = pattern(3 * packet, 3);
  unsigned n = 0;
  // A result of its own, neither plain success nor failure: n and the size still show that the
  // whole request was stored.
  EXPECT_EQ(e->Write(0, data.data(), data.size(), &n), ODFS_E_DEFECT_SKIPPED);
  EXPECT_EQ(n, data.size());
  EXPECT_EQ(e->GetSize(), data.size());
  Sector back(data.size());
  ASSERT_EQ(e->Read(0, back.data(), back.size(), &n), ODFS_SUCCESS);
  EXPECT_EQ(n, data.size());
  EXPECT_EQ(back, data);
  // Blocks 64 to 95, the defective packet, are left out, and the data meant for them goes on at
  // 96.
  EXPECT_EQ(udf_test::blocks_of(e->GetRegionList()), (std::vector<udf_test::Blocks>{{32, 32}, {96, 64}}));
  // The count falls by the 96 blocks the file holds; the 32 skipped ones are not charged on top.
  EXPECT_EQ(FreeBlocks(), freeBefore - 96);
}

}  // namespace
