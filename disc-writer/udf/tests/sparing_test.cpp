// The sparing table and the spared packet access on a DVD-RW test medium (16-sector packets),
// and the virtual partition's translation through a VAT recorded in the physical partition.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/sparing.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/testing/plain_partition.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/virtual_partition.h"
#include "disc-writer/udf/volume_integrity.h"

using udf_testing::FileMedium;
using udf_test::Sector;

namespace {

// The table size is a 56-byte header plus 8 bytes for each of 200 entries, 1656 bytes in all. The
// two copies start 32 sectors apart, so each has a 16-sector packet to itself.
constexpr unsigned kTable0 = 1024, kTable1 = 1056, kTableSize = 56 + 8 * 200;

// Builds the map that tells CSparingTable where the copies lie, how large a table may be and that
// packets have 16 sectors.
udf_sparable_partition_map sparable_map(unsigned copies = 2) {
  udf_sparable_partition_map map{};
  ODFS::CMyArray<unsigned int> at(copies);
  at[0] = kTable0;
  if (copies > 1) at[1] = kTable1;
  udf_set_sparable_partition_map(map, 0, kTableSize, at, 16, 0x0201);
  return map;
}

typedef std::vector<SPARING_TABLE_ELEMENT> Entries;

// One copy of a table with these entries at lba.
void put_table(const std::string& path, unsigned lba, const Entries& entries, unsigned sequence = 0) {
  // A whole packet, because the medium is written in packets. It also leaves room for tables
  // larger than kTableSize, which one test needs.
  Sector s(16 * 2048, 0);
  // Entry i takes 8 bytes from 56 + 8 * i, the original location first and the mapped one 4 bytes
  // later. The entries go in before udf_set_sparing_table, which is given just their number,
  // completes the descriptor around them.
  for (size_t i = 0; i < entries.size(); ++i) {
    udf_put32(s.data() + 56 + 8 * i, entries[i].uOriginalLocation);
    udf_put32(s.data() + 60 + 8 * i, entries[i].uMappedLocation);
  }
  udf_set_sparing_table(*reinterpret_cast<udf_sparing_table*>(s.data()), 1, static_cast<unsigned short>(entries.size()),
                        sequence, lba, 0x0201);
  udf_test::put(path, lba, s);
}

// An image with a sparing table and the objects stacked on it. Members are destroyed in reverse
// order, so the access goes before the table and the medium it was built on.
struct Spared {
  std::string path;
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<CSparingTable> table;
  CAutoRefPtr<CSparedMediumAccess> access;
  ODFS_ERROR error = ODFS_SUCCESS;

  // Starts from a fresh image, so nothing from an earlier run remains. The copies get sequence
  // numbers 0 and 1.
  Spared(const char* name, const Entries& entries, bool writeSecondCopy = true) : path(udf_test::image_path(name)) {
    std::remove(path.c_str());
    udf_test::make_image(path, 8192);
    put_table(path, kTable0, entries, 0);
    if (writeSecondCopy) put_table(path, kTable1, entries, 1);
    Open();
  }
  // Also called by tests to reload: the table is then built again from the image, so what they see
  // afterwards was really recorded. The old access and table are dropped before the medium is
  // replaced.
  void Open() {
    access = nullptr;
    table = nullptr;
    medium = new FileMedium(path, false, ODFS_MEDIUM_TYPE_DVD_RW_RO, error);
    // The map names both copies even if the constructor wrote just the first.
    table = new CSparingTable(sparable_map());
    access = new CSparedMediumAccess(medium, table, 1, 0x0201, error);
  }
};

// A table of unused spares, in the order in which they are to be handed out.
Entries spares(std::initializer_list<unsigned> mapped) {
  Entries e;
  for (unsigned m : mapped) e.push_back({SPARING_AVAILABLE, m});
  return e;
}

Sector packet(unsigned char fill) { return Sector(16 * 2048, fill); }

// Sector 37 is 5 sectors into the packet at 32, which is relocated to 4096, so it becomes 4101.
// Sector 48 starts the next packet, has no entry and keeps its address.
TEST(SparingTest, TranslatesRelocatedPacketsOnly) {
  Spared s("sparing-translate.img", {{32, 4096}, {SPARING_AVAILABLE, 4112}});
  ASSERT_EQ(s.error, ODFS_SUCCESS);
  EXPECT_EQ(s.table->GetSparedAddress(37), 4101u);
  EXPECT_EQ(s.table->GetSparedAddress(48), 48u);
  // The data is put at the spare behind the table's back, so a read of packet 32 can return it
  // only by following the relocation.
  udf_test::put(s.path, 4096, packet(0x5A));
  Sector got(16 * 2048);
  ASSERT_EQ(s.access->ReadPacket(32, got.data(), 0), ODFS_SUCCESS);
  EXPECT_EQ(got, packet(0x5A));
}

TEST(SparingTest, RelocationsNameTheirPacketInThePartition) {
  // A partition from sector 1296: the entry (32, 4096) relocates the medium's packet at 1328.
  Spared s("sparing-partition.img", {{32, 4096}, {SPARING_AVAILABLE, 4112}});
  // From here on, original locations count from the partition start, while mapped ones remain
  // sectors of the medium.
  s.table->SetPartitionStart(1296);
  // 1333 less 1296 is 37, again 5 sectors into packet 32. The result is 4101, without the
  // partition start added.
  EXPECT_EQ(s.table->GetSparedAddress(1296 + 37), 4101u);
  // Medium sector 37 lies before the partition, so the entry for packet 32 must not catch it.
  EXPECT_EQ(s.table->GetSparedAddress(37), 37u);
  EXPECT_EQ(s.table->AssignNewSparedAddress(1296 + 64), 4112u);
  // The new entry stores 1360 less 1296, the packet's place in the partition.
  EXPECT_EQ(s.table->GetEntries()[1].uOriginalLocation, 64u);
  ODFS::CMyArray<USB_SECTOR_BLOCK> runs;
  ASSERT_EQ(s.table->GetDefectiveBlocks(runs), ODFS_SUCCESS);
  ASSERT_EQ(runs.GetSize(), 2u);
  // Defects are reported in medium sectors, so the partition start is added back: 1328. The packet
  // at 1360 is not adjacent and forms the second run.
  EXPECT_EQ(runs[0], (USB_SECTOR_BLOCK{1296 + 32, 16}));
}

// Follows one table through failing writes, a flush, a reload and the loss of its last spare. The
// steps build on each other, so their order matters.
TEST(SparingTest, FailedWritesMoveToSpares) {
  // The packet's write fails: the first spare takes it; that spare failing too is marked
  // defective and the next one is used.
  Spared s("sparing-write.img", spares({4096, 4112, 4128}));
  s.medium->FailWritesAt(64);
  s.medium->FailWritesAt(4096);
  const Sector data = packet(0x33);
  ASSERT_EQ(s.access->WritePacket(64, data.data(), 0, 0), ODFS_SUCCESS);
  // Not to be used after s.Open(), which replaces the table it comes from.
  const ODFS::CMyArray<SPARING_TABLE_ELEMENT>& e = s.table->GetEntries();
  EXPECT_EQ(e[0].uOriginalLocation, SPARING_DEFECTIVE);
  EXPECT_EQ(e[1].uOriginalLocation, 64u);
  EXPECT_EQ(e[1].uMappedLocation, 4112u);
  EXPECT_EQ(udf_test::get(s.path, 4112, 16 * 2048), data);
  // Flag 0x40 never redirects.
  s.medium->FailWritesAt(80);
  EXPECT_EQ(s.access->WritePacket(80, data.data(), 0, ODFS_WRITE_NO_REALLOCATION), ODFS_E_WRITE_ERROR);
  // The refused redirection must not use up a spare: 4128 is needed further down.
  EXPECT_EQ(e[2].uOriginalLocation, SPARING_AVAILABLE);
  // The changed table reaches both copies at the flush and survives a reload.
  ASSERT_EQ(s.access->FlushMediumCache(), ODFS_SUCCESS);
  // Each copy must carry a valid tag and its own sequence number, 0 for the first and 1 for the
  // second.
  for (unsigned at : {kTable0, kTable1}) {
    const Sector t = udf_test::get(s.path, at);
    EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(t.data()), 2048));
    EXPECT_EQ(udf_get32(t.data() + 52), at == kTable0 ? 0u : 1u) << "sequence number";
  }
  s.medium->ClearFailures();
  // The relocation of packet 64 has to come from the recorded table now, not from memory.
  s.Open();
  ASSERT_EQ(s.error, ODFS_SUCCESS);
  Sector got(16 * 2048);
  ASSERT_EQ(s.access->ReadPacket(64, got.data(), 0), ODFS_SUCCESS);
  EXPECT_EQ(got, data);
  // With every spare used or defective, a failing write has nowhere to go.
  s.medium->FailWritesAt(96);
  EXPECT_EQ(s.access->WritePacket(96, data.data(), 0, 0), ODFS_SUCCESS);  // the last spare, 4128
  s.medium->FailWritesAt(112);
  EXPECT_EQ(s.access->WritePacket(112, data.data(), 0, 0), ODFS_E_NO_SPARE_BLOCK);
}

// The packets at 32 and 48 touch and merge into one run of 32 sectors; the one at 96 stands apart.
// Runs describe the original places, and the free spare at 4128 adds none.
TEST(SparingTest, AdjacentRelocationsFormOneDefectiveRun) {
  Spared s("sparing-runs.img", {{32, 4096}, {48, 4112}, {SPARING_AVAILABLE, 4128}, {96, 4144}});
  ODFS::CMyArray<USB_SECTOR_BLOCK> runs;
  ASSERT_EQ(s.access->GetDefectiveBlocks(runs), ODFS_SUCCESS);
  ASSERT_EQ(runs.GetSize(), 2u);
  EXPECT_EQ(runs[0], (USB_SECTOR_BLOCK{32, 32}));
  EXPECT_EQ(runs[1], (USB_SECTOR_BLOCK{96, 16}));
}

TEST(SparingTest, HundredEntriesInOnePacketAndBothCopiesWritten) {
  Entries e;
  // The first three entries relocate the packets at 32, 48 and 64 to 4096, 4112 and 4128; the
  // other 97 are free spares.
  for (unsigned i = 0; i < 100; ++i) e.push_back({i < 3 ? 16 * (i + 2) : SPARING_AVAILABLE, 4096 + 16 * i});
  Spared s("sparing-hundred.img", e);
  ASSERT_EQ(s.error, ODFS_SUCCESS);
  ASSERT_EQ(s.table->GetEntries().GetSize(), 100u);
  EXPECT_EQ(s.table->GetSparedAddress(48), 4112u);
  // Writes the table straight to the medium, without going through the access and its flush.
  ASSERT_EQ(s.table->DumpSparingTable(s.medium, 2, 0x0201), ODFS_SUCCESS);
  for (unsigned at : {kTable0, kTable1}) {
    const Sector t = udf_test::get(s.path, at);
    EXPECT_EQ(udf_get16(t.data() + 56 - 8), 100u) << "reallocation table length";
  }
}

// The constructor has already loaded the sound copies, so each round spoils the first one in the
// image and reopens.
TEST(SparingTest, UnsoundFirstCopiesAreSkipped) {
  // A first copy with a non-zero tag, a zeroed one, and one whose entries pass the table size:
  // each time the second copy's relocation holds, and a flush keeps it.
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer.
    void (*spoil)(const std::string& path);
  } cases[] = {
      {"tag 1", [](const std::string& p) { put_table(p, kTable0, {}); Sector s = udf_test::get(p, kTable0); s[0] = 1; udf_test::put(p, kTable0, s); }},
      {"zeroed", [](const std::string& p) { udf_test::put(p, kTable0, Sector(16 * 2048, 0)); }},
      {"too many entries", [](const std::string& p) { put_table(p, kTable0, Entries(1000, SPARING_TABLE_ELEMENT{SPARING_AVAILABLE, 0})); }},
  };
  // None of the spoiled tables relocates packet 32, so accepting one would leave the address at 32
  // and not give 4096. The last has 1000 entries, 8056 bytes against the 1656 the map allows.
  for (const Case& c : cases) {
    Spared s("sparing-skip.img", {{32, 4096}});
    c.spoil(s.path);
    s.Open();
    ASSERT_EQ(s.error, ODFS_SUCCESS) << c.what;
    EXPECT_EQ(s.table->GetSparedAddress(32), 4096u) << c.what;
  }
  // No sound copy at all: the table is refused.
  Spared none("sparing-none.img", {{32, 4096}}, false);
  // The second copy was never written, so zeroing the first leaves no table to load.
  udf_test::put(none.path, kTable0, Sector(16 * 2048, 0));
  none.Open();
  EXPECT_EQ(none.error, ODFS_E_INCONSISTENT_VOLUME);
}

// ---- the virtual partition

struct VatVolume {
  std::string path;
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<CVolumeIntegrity> integrity;
  CAutoRefPtr<udf_testing::PlainPartition> physical;
  // kVatBlock counts from the partition start, so the entry is recorded at sector 788 of the
  // image.
  static constexpr unsigned kStart = 288, kVatBlock = 500;

  // A VAT whose header is `header` bytes with the entries, recorded in a File Entry or an
  // Extended File Entry at kVatBlock.
  VatVolume(const char* name, const std::vector<unsigned>& entries, unsigned header = 152, bool extended = false)
      : path(udf_test::image_path(name)) {
    std::remove(path.c_str());
    udf_test::make_image(path, 2048);
    udf_test::put(path, 64, udf_test::lvid_sector(udf_test::Lvid(), 64));
    // The entries follow the header directly, so three of them after 152 bytes make 164 bytes,
    // small enough to embed in the entry's own block.
    std::vector<unsigned char> vat(header + 4 * entries.size(), 0);
    udf_set_vat(*reinterpret_cast<udf_vat*>(vat.data()), static_cast<unsigned short>(header - 152), L"VAT", 0xFFFFFFFFu,
                0, 1, 0x0200, 0x0200, 0x0200);
    udf_put16(vat.data(), static_cast<uint16_t>(header));
    for (size_t i = 0; i < entries.size(); ++i) udf_put32(vat.data() + header + 4 * i, entries[i]);
    Sector fe(2048, 0);
    if (extended) {
      const udf_timestamp t = udfts_nowtime();
      udf_set_ex_file_entry(*reinterpret_cast<udf_extended_file_entry*>(fe.data()), 0, UDF_FILETYPE_VAT, UDF_ICBFLAG_IN_ICB,
                            0, 0, 0, 1, vat.size(), vat.size(), t, t, t, t, 16, 0, nullptr, vat.data(),
                            static_cast<unsigned>(vat.size()), kVatBlock, 0x0250);
    } else {
      udf_set_vat_icb(*reinterpret_cast<udf_file_entry*>(fe.data()), true, udfts_nowtime(), 16, vat.size(), vat.data(),
                      static_cast<unsigned>(vat.size()), kVatBlock, 0x0200);
    }
    udf_test::put(path, kStart + kVatBlock, fe);
    // Blocks 10 and 11 get different letters, so the bytes read tell which block they came from.
    Sector a(2048, 'A'), b(2048, 'B');
    udf_test::put(path, kStart + 10, a);
    udf_test::put(path, kStart + 11, b);
    ODFS_ERROR err = ODFS_SUCCESS;
    medium = new FileMedium(path, false, ODFS_MEDIUM_TYPE_DVD_R, err);
    integrity = new CVolumeIntegrity(medium, udf_test::extent_at(64, 16), ODFS_ACCESS_TYPE_WRITE_ONCE, 1, err);
    physical = new udf_testing::PlainPartition(medium, kStart, 1000);
  }
  // Builds a new virtual partition, reference 1, from the recorded VAT; a refusal shows in `err`.
  CAutoRefPtr<CVirtualPartition> Open(ODFS_ERROR& err) {
    LBAddress at;
    at.m_uLBNumber = kVatBlock;
    return CAutoRefPtr<CVirtualPartition>(new CVirtualPartition(physical, integrity, 1, at, err));
  }
};

// The same checks must hold wherever the table begins: after a plain header, after 32 extra header
// bytes, or inside an Extended File Entry.
TEST(VirtualPartitionTest, ReadsThroughTheTable) {
  struct Case {
    const char* what;
    unsigned header;
    bool extended;
  } cases[] = {{"file entry", 152, false}, {"32 bytes of implementation use", 184, false}, {"extended file entry", 152, true}};
  for (const Case& c : cases) {
    // Virtual block 0 is physical block 10, 1 is 11, and 2 is unused but still counts as an entry.
    VatVolume v("vat.img", {10, 11, 0xFFFFFFFFu}, c.header, c.extended);
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<CVirtualPartition> vp = v.Open(err);
    ASSERT_EQ(err, ODFS_SUCCESS) << c.what;
    EXPECT_EQ(vp->GetEntryCount(), 3u) << c.what;
    // 10 bytes at 2040 of virtual blocks 0 and 1: 8 from physical 10, 2 from physical 11.
    unsigned char buf[10];
    unsigned got = 0;
    ASSERT_EQ(vp->ReadFromRegion(buf, 10, &got, make_region(0, 1, 3 * 2048, 3), 2040, 0), ODFS_SUCCESS);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "AAAAAAAABB") << c.what;
    // An unused entry fails after the bytes before it; an index past the entries is refused.
    unsigned char big[4096];
    // Virtual block 1 translates and yields its 2048 bytes, then block 2 hits the unused entry.
    // The count still reports the good part.
    EXPECT_EQ(vp->ReadFromRegion(big, 4096, &got, make_region(1, 1, 3 * 2048, 3), 0, 0), ODFS_E_INVALID_ADDRESS);
    EXPECT_EQ(got, 2048u);
    LBAddress out;
    // With three entries the highest index is 2, so 3 is the first one refused.
    EXPECT_EQ(vp->VirtualAddressToLBN(3, out), ODFS_E_INVALID_ADDRESS);
    // Partition 0 passes through without the table.
    ASSERT_EQ(vp->ReadFromRegion(buf, 1, &got, make_region(11, 0, 2048, 1), 0, 0), ODFS_SUCCESS);
    // Block 11 of partition 0 is physical block 11; taken as a virtual index it would be past the
    // table.
    EXPECT_EQ(buf[0], 'B');
    ODFS::CMyList<CRegion> defects;
    EXPECT_EQ(vp->WriteToRegion(buf, 1, &got, make_region(0, 1, 2048, 1), 0, 0, 0, defects), ODFS_E_READ_ONLY_MEDIUM);
    EXPECT_EQ(vp->SetTotalSize(10), ODFS_E_READ_ONLY_MEDIUM);
    EXPECT_EQ(vp->FlushCache(0), ODFS_E_READ_ONLY_MEDIUM);
  }
}

// A header of 100 bytes is shorter than the fixed 152, and one of 4000 would reach beyond the
// whole 160-byte table.
TEST(VirtualPartitionTest, RefusesImpossibleHeaders) {
  for (unsigned header : {100u, 4000u}) {
    VatVolume v("vat-bad.img", {10, 11}, 152);
    // Patch the recorded header length inside the embedded VAT (176 bytes into the entry).
    Sector fe = udf_test::get(v.path, VatVolume::kStart + VatVolume::kVatBlock);
    udf_put16(fe.data() + 176, static_cast<uint16_t>(header));
    auto* tag = reinterpret_cast<udf_descriptor_tag*>(fe.data());
    // The patch changes bytes that the tag's checksum covers, so the tag is made again; otherwise
    // the entry could be refused for its checksum and the header length would go untested. The 16
    // added is the tag's own size, which the stored CRC length leaves out.
    udf_set_desc_tag(*tag, 0, UDF_TAG_FE, static_cast<unsigned short>(tag->descriptor_crc_length.get() + 16),
                     VatVolume::kVatBlock, 0x0200);
    udf_test::put(v.path, VatVolume::kStart + VatVolume::kVatBlock, fe);
    ODFS_ERROR err = ODFS_SUCCESS;
    v.Open(err);
    EXPECT_EQ(err, ODFS_E_INCONSISTENT_VOLUME) << header;
  }
}

}  // namespace
