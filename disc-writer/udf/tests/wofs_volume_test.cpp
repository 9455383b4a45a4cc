// The write-once volume format over the sequential test medium: the descriptor's bytes and test,
// the read at the last recorded sector, and the search back for the newest trusted descriptor
// after a fix-up that failed behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/tests/udf_volume.h"
#include "disc-writer/udf/udf_descriptor.h"
#include "disc-writer/udf/wofs_volume.h"

using udf_test::Sector;
using udf_testing::FileMedium;

namespace {

LV_WOFS_VOLUME_INFO sample_info() {
  LV_WOFS_VOLUME_INFO i;
  i.uPartitionStart = 288;
  i.uPartitionLength = 2295104 - 288 - 272;
  i.uMetadataFileICB = 32;
  i.uBitmapFileICB = 34;
  i.uFileSetDescriptor = 0;
  i.uIntegrityDescriptor = 272;
  i.wUDFRevision = 0x0250;
  i.uAccessType = 1;
  i.wszVolumeName = L"ディスク 1";
  return i;
}

// The location goes into the sector's bytes and does not decide where the sector is put. A caller
// that puts it at another address gets a descriptor whose checksum and CRC hold but whose location
// is wrong, as the stale descriptor case of the search does with 1503 at sector 2031.
Sector descriptor(unsigned location, LV_WOFS_VOLUME_INFO info = sample_info()) {
  Sector s(2048, 0);
  CWOFSVolumeFormat::FillDescriptor(s.data(), location, info);
  return s;
}

// Adds bytes 0 to 15 modulo 256 and leaves out byte 9, which holds the result. Cases that change a
// header byte store this sum again, so that the checksum is not what decides them.
unsigned char sum_of(const Sector& s) {
  unsigned char sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 9) sum = static_cast<unsigned char>(sum + s[i]);
  return sum;
}

// Each field is pinned by its offset. The round trip at the end would still pass if a field moved
// in both FillDescriptor and ParseDescriptor; these offsets would not.
TEST(WOFSVolumeFormat, DescriptorBytes) {
  const Sector s = descriptor(0x1234F);
  EXPECT_EQ(std::memcmp(s.data(), "WOFS_VOL", 8), 0);
  EXPECT_EQ(s[8], 1);
  EXPECT_EQ(udf_get32(&s[12]), 0x1234Fu);
  EXPECT_EQ(udf_get32(&s[16]), 288u);
  EXPECT_EQ(udf_get32(&s[20]), 2295104u - 288 - 272);
  EXPECT_EQ(udf_get32(&s[24]), 32u);
  EXPECT_EQ(udf_get32(&s[28]), 34u);
  EXPECT_EQ(udf_get32(&s[32]), 0u);
  EXPECT_EQ(udf_get32(&s[36]), 272u);
  // The sample name has six characters, so this field counts characters and not bytes.
  EXPECT_EQ(udf_get16(&s[200]), 6u);
  EXPECT_EQ(udf_get16(&s[202]), 0x0250u);
  EXPECT_EQ(s[204], 1);
  EXPECT_EQ(std::memcmp(&s[169], "*Tavrel Corporation", 19), 0);
  // The CRC covers the 192 bytes from 16 to 207. The checksum covers bytes 10 and 11 where the CRC
  // is stored, so the CRC has to be in place before the sum is taken.
  EXPECT_EQ(udf_get16(&s[10]), udf_calc_crc(&s[16], 192, 0));
  EXPECT_EQ(s[9], sum_of(s));
  for (unsigned i = 205; i < 2048; ++i) ASSERT_EQ(s[i], 0) << i;

  LV_WOFS_VOLUME_INFO back;
  ASSERT_TRUE(CWOFSVolumeFormat::ParseDescriptor(s.data(), back));
  const LV_WOFS_VOLUME_INFO want = sample_info();
  EXPECT_EQ(back.uPartitionStart, want.uPartitionStart);
  EXPECT_EQ(back.uPartitionLength, want.uPartitionLength);
  EXPECT_EQ(back.uMetadataFileICB, want.uMetadataFileICB);
  EXPECT_EQ(back.uBitmapFileICB, want.uBitmapFileICB);
  EXPECT_EQ(back.uFileSetDescriptor, want.uFileSetDescriptor);
  EXPECT_EQ(back.uIntegrityDescriptor, want.uIntegrityDescriptor);
  EXPECT_EQ(back.wUDFRevision, want.wUDFRevision);
  EXPECT_EQ(back.uAccessType, want.uAccessType);
  EXPECT_EQ(back.wszVolumeName, want.wszVolumeName);
}

TEST(WOFSVolumeFormat, DescriptorTest) {
  struct Case {
    const char* what;
    // Changes the finished sector in place. The CRC does not reach the first 16 bytes and the
    // checksum does not go past them: byte 100 breaks the CRC alone, byte 300 breaks neither, and
    // a changed identifier, version or location needs a new checksum to get past that test.
    void (*change)(Sector&);
    // Version 2 and another location count as valid once the checksum agrees, because these calls
    // see the bytes alone and not the sector they came from. Comparing the location is left to the
    // search, which knows the address it read.
    bool valid;
  } cases[] = {
      {"as written", [](Sector&) {}, true},
      {"checksum off by one", [](Sector& s) { s[9] = static_cast<unsigned char>(s[9] + 1); }, false},
      {"CRC wrong", [](Sector& s) { s[10] ^= 1; }, false},
      {"a covered byte changed", [](Sector& s) { s[100] ^= 0x40; }, false},
      {"identifier wrong", [](Sector& s) { s[7] = 'X'; s[9] = sum_of(s); }, false},
      {"version 2 with its checksum", [](Sector& s) { s[8] = 2; s[9] = sum_of(s); }, true},
      {"another location with its checksum", [](Sector& s) { s[12] ^= 0x10; s[9] = sum_of(s); }, true},
      {"a byte past the CRC's range", [](Sector& s) { s[300] = 7; }, true},
      {"all zeros", [](Sector& s) { std::fill(s.begin(), s.end(), 0); }, false},
  };
  for (const Case& c : cases) {
    Sector s = descriptor(1055);
    c.change(s);
    // Declared inside the loop, so that a partition start parsed in an earlier case cannot be
    // mistaken for this one's result.
    LV_WOFS_VOLUME_INFO info;
    EXPECT_EQ(CWOFSVolumeFormat::CheckDescriptor(s.data()), c.valid) << c.what;
    EXPECT_EQ(CLogicalVolumeImpl::CheckWOFSVolumeDescriptor(s.data()), c.valid) << c.what;
    EXPECT_EQ(CWOFSVolumeFormat::ParseDescriptor(s.data(), info), c.valid) << c.what;
    // A refused descriptor must leave the info without values, so a caller that overlooks the
    // result does not get half of a parsed volume.
    if (!c.valid) {
      EXPECT_EQ(info.uPartitionStart, 0xFFFFFFFFu) << c.what;
    }
  }
}

// The block for address 4096 fills sectors 4096 to 4111. The descriptor's location is that of its
// own sector, 4096 + 15 = 4111, and not the address of the packet.
TEST(WOFSVolumeFormat, BlockIsOnePacketEndingInTheDescriptor) {
  CSectorBuffer block;
  ASSERT_EQ(CWOFSVolumeFormat::FillBlock(block, 4096, sample_info()), ODFS_SUCCESS);
  ASSERT_EQ(block.GetCount(), 16u);
  for (unsigned i = 0; i < 15 * 2048; ++i) ASSERT_EQ(block.GetData()[i], 0) << i;
  const unsigned char* d = block.GetData() + 15 * 2048;
  EXPECT_TRUE(CWOFSVolumeFormat::CheckDescriptor(d));
  EXPECT_EQ(udf_get32(d + 12), 4096u + 15);
}

// A DVD-R image of `sectors` whose tracks the test sets.
struct Disc {
  std::string path;
  CAutoRefPtr<FileMedium> medium;
  ODFS_ERROR error = ODFS_SUCCESS;

  // The track list passed here decides what counts as recorded: the tests put sectors into the
  // image to match its next writable address. The result of opening the medium is left in error,
  // since a constructor cannot return it.
  explicit Disc(const std::vector<ODFS_MEDIUM_TRACK_INFO>& tracks, unsigned sectors = 80000) {
    path = udf_test::image_path("wofs-volume.img");
    std::remove(path.c_str());
    udf_test::make_image(path, 16);
    medium = new FileMedium(path, false, ODFS_MEDIUM_TYPE_DVD_R, error);
    medium->SetSizes(sectors, sectors);
    medium->SetTracks(tracks);
  }
  ~Disc() { std::remove(path.c_str()); }
  // Goes to the image file by its path and past the medium, so it neither moves the next writable
  // address nor meets the medium's write rules. That lets a test fill sectors below that address,
  // which the medium no longer accepts.
  void Put(unsigned lba, const Sector& s) { udf_test::put(path, lba, s); }
  // Sector contents that stand in for recorded data.
  void Junk(unsigned lba) { Put(lba, Sector(2048, 0xA5)); }
};

TEST(WOFSVolumeFormat, ReadTakesThePacketsLastSector) {
  Disc d({udf_test::track(0, 0x20000, 0x12350, 0x20000 - 0x12350)});
  d.Put(0x1234F, descriptor(0x1234F));
  // The three addresses are the last, the first and a middle sector of the packet 0x12340 to
  // 0x1234F. Each has to lead to the descriptor in 0x1234F.
  for (unsigned lba : {0x1234Fu, 0x12340u, 0x12345u}) {
    LV_WOFS_VOLUME_INFO info;
    EXPECT_EQ(CWOFSVolumeFormat::ReadWOFSVolumeDescriptor(d.medium, lba, info), ODFS_SUCCESS) << lba;
    EXPECT_EQ(info.uIntegrityDescriptor, 272u);
  }
  LV_WOFS_VOLUME_INFO info;
  // The packet ending at 0x1233F lies before the next writable address 0x12350 but no descriptor
  // was put there. That gives an error of its own, distinct from a failed read.
  EXPECT_EQ(CWOFSVolumeFormat::ReadWOFSVolumeDescriptor(d.medium, 0x1233F, info), ODFS_E_INVALID_ADDRESS);
  // A packet at the next writable address cannot be read: the read's error stands.
  EXPECT_EQ(CWOFSVolumeFormat::ReadWOFSVolumeDescriptor(d.medium, 0x1235F, info), udf_testing::kUnwrittenRead);
}

// Track `number` of its own session; a closed one (no next writable address) reports its last
// recorded sector.
ODFS_MEDIUM_TRACK_INFO numbered(ODFS_MEDIUM_TRACK_INFO t, unsigned number, unsigned lastRecorded = 0xFFFFFFFFu) {
  t.uTrackNumber = number;
  t.uSessionNumber = number;
  // A closed track has no next writable address to count back from, so its end is given here: with
  // 1055, the search looks for a descriptor in sector 1055. The default leaves the field without a
  // value for an open track.
  t.uLastRecordedLBA = lastRecorded;
  return t;
}

TEST(WOFSVolumeFormat, SearchBackFindsTheNewestTrustedDescriptor) {
  const unsigned kInvalid = 0xFFFFFFFFu;
  struct Case {
    const char* what;
    std::vector<ODFS_MEDIUM_TRACK_INFO> tracks;
    // Address and contents are given apart so that they can disagree. The descriptor at 1535
    // naming metadata entry 1535 - 288 = 1247 points at its own sector, since 288 + 1247 = 1535;
    // what a descriptor names has to lie before it.
    std::vector<std::pair<unsigned, Sector>> sectors;
    // Junk at the last recorded sector keeps the first look from finding a descriptor there and
    // forces the search further back.
    std::vector<unsigned> junk;
    ODFS_ERROR result;
    unsigned lba;
    // LAST means that a track's last recorded sector held the descriptor, even if it is an earlier
    // track than the newest one. SCAN means that it was reached by stepping back packet by packet.
    WOFS_FOUND_BY by;
    // The distance from the disc's last recorded sector to the descriptor: 1103 - 1055 = 48 for
    // the integrity packet case. With two sessions it spans the tracks, 1199 - 1055 = 144, and a
    // blank last track adds nothing.
    unsigned lost;
  } cases[] = {
      {"the last recorded sector holds it",
       {udf_test::track(0, 80000, 1056, 80000 - 1056)},
       {{1055, descriptor(1055)}},
       {},
       ODFS_SUCCESS, 1055, WOFS_FOUND_BY_LAST, 0},
      {"an integrity packet and metadata behind it: found by the scan",
       {udf_test::track(0, 80000, 1104, 80000 - 1104)},
       {{1055, descriptor(1055)}},
       {1056, 1071, 1072, 1087, 1088, 1103},
       ODFS_SUCCESS, 1055, WOFS_FOUND_BY_SCAN, 48},
      {"a stale descriptor with the wrong location inside file data is passed over",
       {udf_test::track(0, 80000, 2048, 80000 - 2048)},
       {{1055, descriptor(1055)}, {2031, descriptor(1503)}},
       {2047},
       ODFS_SUCCESS, 1055, WOFS_FOUND_BY_SCAN, 992},
      {"a descriptor naming an integrity descriptor behind it is passed over",
       {udf_test::track(0, 80000, 2048, 80000 - 2048)},
       {{1055, descriptor(1055)}, {1535, [] { auto i = sample_info(); i.uIntegrityDescriptor = 1600; return descriptor(1535, i); }()}},
       {2047},
       ODFS_SUCCESS, 1055, WOFS_FOUND_BY_SCAN, 992},
      {"a descriptor naming a metadata entry behind it is passed over",
       {udf_test::track(0, 80000, 2048, 80000 - 2048)},
       {{1055, descriptor(1055)}, {1535, [] { auto i = sample_info(); i.uMetadataFileICB = 1535 - 288; return descriptor(1535, i); }()}},
       {2047},
       ODFS_SUCCESS, 1055, WOFS_FOUND_BY_SCAN, 992},
      {"two sessions: the first ends in a descriptor, the second's fix-up failed",
       {numbered(udf_test::track(0, 1056, kInvalid, 0), 1, 1055), numbered(udf_test::track(1056, 78944, 1200, 78800), 2)},
       {{1055, descriptor(1055)}},
       {1199},
       ODFS_SUCCESS, 1055, WOFS_FOUND_BY_LAST, 144},
      {"the newest of two in the last track",
       {udf_test::track(0, 80000, 3000, 77000)},
       {{1055, descriptor(1055)}, {2015, descriptor(2015)}},
       {2999},
       ODFS_SUCCESS, 2015, WOFS_FOUND_BY_SCAN, 984},
      {"a blank last track: the track before it counts",
       {numbered(udf_test::track(0, 1056, kInvalid, 0), 1, 1055), numbered(udf_test::track(1056, 78944, 1056, 78944), 2)},
       {{1055, descriptor(1055)}},
       {},
       ODFS_SUCCESS, 1055, WOFS_FOUND_BY_LAST, 0},
      {"nothing trusted", {udf_test::track(0, 80000, 2048, 78000)}, {}, {2047}, ODFS_E_NON_UDF_VOLUME, kInvalid,
       WOFS_FOUND_BY_LAST, 0},
      {"nothing recorded", {udf_test::track(0, 80000, 0, 80000)}, {}, {}, ODFS_E_NON_UDF_VOLUME, kInvalid,
       WOFS_FOUND_BY_LAST, 0},
  };
  for (const Case& c : cases) {
    Disc d(c.tracks);
    ASSERT_EQ(d.error, ODFS_SUCCESS);
    for (const auto& [lba, s] : c.sectors) d.Put(lba, s);
    for (unsigned lba : c.junk) d.Junk(lba);
    WOFS_FOUND_DESCRIPTOR found;
    LV_WOFS_VOLUME_INFO info;
    EXPECT_EQ(CWOFSVolumeFormat::FindNewestDescriptor(d.medium, found, info), c.result) << c.what;
    // A failed search has no place to compare, so the lba, by and lost columns of those cases just
    // fill the table.
    if (c.result != ODFS_SUCCESS) continue;
    EXPECT_EQ(found.uLBA, c.lba) << c.what;
    EXPECT_EQ(found.eFoundBy, c.by) << c.what;
    EXPECT_EQ(found.uLostSectors, c.lost) << c.what;
    EXPECT_EQ(info.uPartitionStart, 288u) << c.what;
  }
}

TEST(WOFSVolumeFormat, SearchBackStopsAfter4096Packets) {
  // The last recorded sector is 69999 (packet 4374's sector 15 is 69999); the scan reads the
  // packets ending at 69999, 69983, ... down to 69999 - 16 * 4095.
  const unsigned last = 69999, farthest = last - 16 * 4095;
  // The farthest end is 69999 - 65520 = 4479, the 4096th packet read. One packet further, at 4463,
  // an equally good descriptor must stay unfound, so the two passes pin the limit from both sides.
  for (unsigned at : {farthest, farthest - 16}) {
    Disc d({udf_test::track(0, 80000, last + 1, 80000 - last - 1)});
    d.Junk(last);
    d.Put(at, descriptor(at));
    WOFS_FOUND_DESCRIPTOR found;
    LV_WOFS_VOLUME_INFO info;
    const ODFS_ERROR err = CWOFSVolumeFormat::FindNewestDescriptor(d.medium, found, info);
    if (at == farthest) {
      EXPECT_EQ(err, ODFS_SUCCESS);
      EXPECT_EQ(found.uLBA, at);
      // 4095 steps of 16 sectors lie between the first packet read and the last.
      EXPECT_EQ(found.uLostSectors, 16u * 4095);
    } else {
      EXPECT_EQ(err, ODFS_E_NON_UDF_VOLUME);
    }
  }
}

}  // namespace

namespace {

// The volume factory on an appendable write-once kind whose last recorded sector holds no
// descriptor takes the write-once volume from the one behind it (here its metadata is missing,
// so that mount fails on its own); on a finished disc or another kind nothing is looked for.
TEST(WOFSVolumeFormat, FactoryLooksBackOnWriteOnceKinds) {
  struct Case {
    ODFS_MEDIUM_TYPE type;
    ODFS_MEDIUM_STATUS status;
    // The factory fails in all four cases, so the error has to tell them apart.
    // ODFS_E_NON_UDF_VOLUME means that nothing was found; another error comes from trying to mount
    // the volume that the descriptor at 1055 describes.
    bool lookedBack;
  } cases[] = {
      {ODFS_MEDIUM_TYPE_DVD_R, ODFS_MEDIUM_STATUS_INCOMPLETE, true},
      {ODFS_MEDIUM_TYPE_DVD_PLUS_R, ODFS_MEDIUM_STATUS_INCOMPLETE, true},
      {ODFS_MEDIUM_TYPE_DVD_R, ODFS_MEDIUM_STATUS_COMPLETE, false},
      {ODFS_MEDIUM_TYPE_DVD_PLUS_RW, ODFS_MEDIUM_STATUS_INCOMPLETE, false},
  };
  for (const Case& c : cases) {
    Disc d({udf_test::track(0, 80000, 1104, 80000 - 1104)});
    d.medium->SetProfile(c.type);
    d.medium->SetStatus(c.status);
    d.medium->SetSizes(1104, 80000);
    d.medium->SetTracks({udf_test::track(0, 80000, 1104, 80000 - 1104)});
    d.Put(1055, descriptor(1055));
    // Sector 1103 is the last one recorded, as the next writable address is 1104. Without a
    // descriptor there, the one at 1055 can be reached only by looking back.
    d.Junk(1103);
    ODFS_ERROR error = ODFS_SUCCESS;
    CLogicalVolumeImpl* volume = CLogicalVolumeImpl::CreateLogicalVolume(d.medium, d.medium, 0, error);
    EXPECT_EQ(volume, nullptr) << c.type;
    EXPECT_NE(error, ODFS_SUCCESS) << c.type;
    EXPECT_EQ(error != ODFS_E_NON_UDF_VOLUME, c.lookedBack) << c.type << " " << error;
  }
}

}  // namespace

namespace {

TEST(WOFSVolumeFormat, AppendWritesTheBlockAtTheNextWritableAddress) {
  Disc d({udf_test::track(0, 80000, 1056, 80000 - 1056)});
  d.Put(1055, descriptor(1055));
  LV_WOFS_VOLUME_INFO info = sample_info();
  unsigned location = 0;
  // Starting at 1056, the first block takes 1056 to 1071 and the second 1072 to 1087. The track is
  // not set again in between: the medium itself has to move its next writable address by one
  // packet.
  for (unsigned want : {1071u, 1087u}) {
    // Gives 1040 and then 1056. Both lie before their descriptor, as the search demands, and they
    // differ so that the value read back at the end shows which block it came from.
    info.uIntegrityDescriptor = want - 31;
    ASSERT_EQ(CWOFSVolumeFormat::AppendBlock(d.medium, info, location), ODFS_SUCCESS);
    EXPECT_EQ(location, want);
  }
  // The 15 sectors before the descriptor are recorded as zeros and not left out, because the
  // medium takes whole packets.
  for (unsigned lba = 1072; lba < 1087; ++lba) ASSERT_EQ(udf_test::get(d.path, lba), Sector(2048, 0)) << lba;
  WOFS_FOUND_DESCRIPTOR found;
  LV_WOFS_VOLUME_INFO back;
  ASSERT_EQ(CWOFSVolumeFormat::FindNewestDescriptor(d.medium, found, back), ODFS_SUCCESS);
  EXPECT_EQ(found.uLBA, 1087u);
  EXPECT_EQ(found.eFoundBy, WOFS_FOUND_BY_LAST);
  EXPECT_EQ(back.uIntegrityDescriptor, 1056u);
}

TEST(WOFSVolumeFormat, AppendFailsWithoutRoomOrOnAWriteError) {
  const unsigned kInvalid = 0xFFFFFFFFu;
  struct Case {
    const char* what;
    ODFS_MEDIUM_TRACK_INFO track;
    bool failWrite;
    ODFS_ERROR result;
  } cases[] = {
      {"no free blocks", udf_test::track(0, 1056, 1056, 0), false, ODFS_E_CANNOT_GROW},
      {"no next writable address", numbered(udf_test::track(0, 1056, kInvalid, 16), 1, 1055), false, ODFS_E_CANNOT_GROW},
      {"the packet's write fails", udf_test::track(0, 80000, 1056, 78944), true, ODFS_E_WRITE_ERROR},
  };
  for (const Case& c : cases) {
    Disc d({c.track});
    d.Put(1055, descriptor(1055));
    // 1056 is the first sector of the packet that AppendBlock would write.
    if (c.failWrite) d.medium->FailWritesAt(1056);
    // An arbitrary value that no block here could end at. It has to survive a failed call, so a
    // caller never takes the address of a block that was not recorded.
    unsigned location = 7;
    EXPECT_EQ(CWOFSVolumeFormat::AppendBlock(d.medium, sample_info(), location), c.result) << c.what;
    EXPECT_EQ(location, 7u) << c.what;
    // Nothing was recorded: the previous block stays the newest.
    WOFS_FOUND_DESCRIPTOR found;
    LV_WOFS_VOLUME_INFO back;
    EXPECT_EQ(CWOFSVolumeFormat::FindNewestDescriptor(d.medium, found, back), ODFS_SUCCESS) << c.what;
    EXPECT_EQ(found.uLBA, 1055u) << c.what;
  }
}

}  // namespace
