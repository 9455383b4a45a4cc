// Volume integrity over a FileMedium: which LVID of a sequence is active, the counts and unique
// ids written back in place, the write-once fix-up that appends one LVID, and foreign LVIDs
// with more partitions than two or more than a sector can describe.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/volume_integrity.h"

namespace {

using udf_test::get;
using udf_test::Lvid;
using udf_test::lvid_sector;
using udf_test::put;
using udf_testing::FileMedium;

// Each test runs on a fresh fixture: SetUp makes the image, the test puts LVID sectors into it,
// and open() and rewritable() then load them. Sectors have to be in place before a
// CVolumeIntegrity is made, because its constructor does the scan and picks the active LVID.
class VolumeIntegrity : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = udf_test::image_path("integrity.img");
    udf_test::make_image(path_, 1024);
  }
  // The medium under test, opened after the image was prepared.
  CAutoRefPtr<FileMedium> open(ODFS_MEDIUM_TYPE profile = ODFS_MEDIUM_TYPE_DVD_RAM) {
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value, which a
    // function with a result can't do. A failed open is therefore reported and the test still goes
    // on with the pointer.
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<FileMedium> m(new FileMedium(path_, false, profile, err));
    EXPECT_EQ(err, ODFS_SUCCESS);
    return m;
  }
  // The rewritable integrity over the sequence extent, with its constructor's result.
  CAutoRefPtr<CVolumeIntegrity> rewritable(FileMedium* m, RawExtent extent, ODFS_ERROR* result,
                                           ODFS_FILESYSTEM_ACCESS_TYPE access = ODFS_ACCESS_TYPE_REWRITABLE) {
    // The 7 is the tag serial number, which tests read back through GetTagSerialNumber and from
    // the tag on the image. The constructor reports through *result, so callers look at that and
    // not at the pointer.
    return CAutoRefPtr<CVolumeIntegrity>(new CVolumeIntegrity(m, extent, access, 7, *result));
  }
  // Views the sector's bytes in place, without a copy. The reference is good only while the sector
  // lives; on a temporary from get(), the field has to be read within the same expression.
  static const udf_logical_volume_integrity_descriptor& head(const udf_test::Sector& s) {
    return *reinterpret_cast<const udf_logical_volume_integrity_descriptor*>(s.data());
  }
  // Must be declared before installed_: members are built in this order and destroyed in reverse,
  // so the installed clock never outlives the object it refers to. Time moves when a test calls
  // advance, which makes recorded times predictable.
  tolva::FakeClock clock_{std::chrono::system_clock::from_time_t(1720958400)};
  tolva::ScopedClock installed_{clock_};
  std::string path_;
};

TEST_F(VolumeIntegrity, ActiveDescriptorOfASequence) {
  // The LVID types written from sector 64 on, 0 being open and 1 close, and the address expected
  // to be active. The scan takes the last LVID before a sector that is none, but ends at a close
  // one: {0, 0, 1, 0} gives 66 although 67 holds another, and {1, 0} gives 64.
  struct Case {
    std::vector<unsigned> types;
    unsigned active;
  } cases[] = {{{0, 0, 1, 0}, 66}, {{0, 0}, 65}, {{1, 0}, 64}, {{0}, 64}};
  for (const Case& c : cases) {
    // Clears all 16 sectors of the extent. Otherwise the close LVID the first case left at 66
    // would follow the two open ones of the second, and 66 would be found instead of 65.
    udf_test::put(path_, 64, udf_test::Sector(16 * 2048, 0));
    for (unsigned i = 0; i < c.types.size(); ++i) {
      Lvid l;
      l.type = c.types[i];
      // The file count repeats the index, so GetFileCount shows whose contents were loaded,
      // independently of the address reported.
      l.files = i;
      put(path_, 64 + i, lvid_sector(l, 64 + i));
    }
    auto m = open();
    // Starts as a failure, so that success has to come from the constructor.
    ODFS_ERROR err = ODFS_E_FAIL;
    auto vi = rewritable(m, udf_test::extent_at(64, 16), &err);
    ASSERT_EQ(err, ODFS_SUCCESS);
    EXPECT_EQ(vi->GetActiveDescLBA(), c.active);
    EXPECT_EQ(vi->GetFileCount(), c.active - 64);
    EXPECT_EQ(vi->GetTagSerialNumber(), 7);
    EXPECT_EQ(vi->GetUDFRevision(), 0x0201);
    EXPECT_FALSE(vi->IsModified());
  }
}

TEST_F(VolumeIntegrity, NoLvidAtTheStartOfTheSequence) {
  // Valid LVIDs at 65 and 66, with none at 64. The scan does not skip ahead to them: a first
  // sector that is no LVID already makes the sequence empty.
  put(path_, 65, lvid_sector(Lvid{}, 65));
  put(path_, 66, lvid_sector(Lvid{}, 66));
  auto m = open();
  ODFS_ERROR err = ODFS_SUCCESS;
  rewritable(m, udf_test::extent_at(64, 16), &err);
  EXPECT_EQ(err, ODFS_E_INCONSISTENT_VOLUME);
  // A sequence beyond what the medium holds, and an empty extent, find nothing either.
  rewritable(m, udf_test::extent_at(5000, 16), &err);
  EXPECT_EQ(err, ODFS_E_INCONSISTENT_VOLUME);
  // Sector 65 does hold a valid LVID, so it is the length of 0 alone that keeps it from being
  // found.
  rewritable(m, udf_test::extent_at(65, 0), &err);
  EXPECT_EQ(err, ODFS_E_INCONSISTENT_VOLUME);
}

// Only the extent is scanned: a Close LVID in the same packet just past a one-sector extent is
// not taken, and an extent that claims 4 GiB is read only as far as the medium and the scan go.
TEST_F(VolumeIntegrity, ScanStaysInsideTheExtentAndTheMedium) {
  Lvid opened;
  // Different file counts, 1 and 2, tell which of the two descriptors was loaded.
  opened.files = 1;
  Lvid closed;
  closed.type = 1;
  closed.files = 2;
  put(path_, 64, lvid_sector(opened, 64));
  put(path_, 65, lvid_sector(closed, 65));
  auto m = open();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = rewritable(m, udf_test::extent_at(64, 1), &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(vi->GetActiveDescLBA(), 64u);
  EXPECT_EQ(vi->GetFileCount(), 1u);

  // Open LVIDs up to the medium's last sector: the scan ends there, not 4 GiB further.
  for (unsigned lba = 65; lba < 1024; ++lba) put(path_, lba, lvid_sector(opened, lba));
  // A length of 0xFFFFFFFF bytes reaches about two million sectors past 64, while the medium ends
  // at 1023. As all the LVIDs up to there are open, neither a close one nor a blank sector stops
  // the scan early.
  RawExtent huge;
  huge.m_uLocation = 64;
  huge.m_uLength = 0xFFFFFFFFu;
  vi = rewritable(m, huge, &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(vi->GetActiveDescLBA(), 1023u);
}

TEST_F(VolumeIntegrity, UniqueIdsCountsAndWritesInPlace) {
  Lvid l;
  l.uniqueId = 5;
  put(path_, 64, lvid_sector(l, 64));
  auto m = open();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = rewritable(m, udf_test::extent_at(64, 16), &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  unsigned long long id = 0;
  // The call hands out the stored id and moves the stored one on. From 5 the next is 16, since the
  // numbers below 16 are passed over; from 16 on it goes up by one, to 17.
  ASSERT_EQ(vi->IncrementUniqueID(id), ODFS_SUCCESS);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(vi->GetUniqueID(), 16u);
  ASSERT_EQ(vi->IncrementUniqueID(id), ODFS_SUCCESS);
  EXPECT_EQ(id, 16u);
  EXPECT_EQ(vi->GetUniqueID(), 17u);
  unsigned n = 0;
  ASSERT_EQ(vi->IncrementFileCount(n), ODFS_SUCCESS);
  ASSERT_EQ(vi->IncrementDirCount(n), ODFS_SUCCESS);
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(vi->IsModified());
  // Every change was written over the active LVID, which a new object reads back.
  const udf_test::Sector s = get(path_, 64);
  ASSERT_TRUE(udf_check_descriptor_validity(&head(s).tag, 2048));
  EXPECT_EQ(head(s).tag.tag_serial_number.get(), 7);
  EXPECT_EQ(head(s).tag.tag_location.get(), 64u);
  auto again = rewritable(open(), udf_test::extent_at(64, 16), &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(again->GetUniqueID(), 17u);
  EXPECT_EQ(again->GetFileCount(), 1u);
  EXPECT_EQ(again->GetDirCount(), 2u);
  EXPECT_EQ(again->GetFreeBlocks(0), 1000u);
  EXPECT_EQ(again->GetTotalBlocks(0), 2000u);
}

// A foreign volume that counts no files: removing one leaves 0, not 4294967295.
TEST_F(VolumeIntegrity, CountsStayAtZero) {
  Lvid l;
  l.files = 0;
  l.dirs = 0;
  put(path_, 64, lvid_sector(l, 64));
  auto m = open();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = rewritable(m, udf_test::extent_at(64, 16), &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  // Any value but 0 will do here, so that the 0 expected below must have been stored by the call.
  unsigned n = 99;
  EXPECT_EQ(vi->DecrementFileCount(n), ODFS_SUCCESS);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(vi->DecrementDirCount(n), ODFS_SUCCESS);
  EXPECT_EQ(vi->GetFileCount(), 0u);
  EXPECT_EQ(vi->GetDirCount(), 0u);
  // Up and down again from the held 0 ends at 0, so the refused decrement left no debt behind.
  ASSERT_EQ(vi->IncrementFileCount(n), ODFS_SUCCESS);
  ASSERT_EQ(vi->DecrementFileCount(n), ODFS_SUCCESS);
  EXPECT_EQ(n, 0u);
}

TEST_F(VolumeIntegrity, FreeBlocksByAccessType) {
  put(path_, 64, lvid_sector(Lvid{}, 64));
  {
    auto m = open();
    ODFS_ERROR err = ODFS_E_FAIL;
    // With read-only access the setter reports success and changes nothing, neither the count in
    // memory nor the medium. This differs from CReadOnlyVolumeIntegrity, which returns
    // ODFS_E_READ_ONLY_MEDIUM.
    auto vi = rewritable(m, udf_test::extent_at(64, 16), &err, ODFS_ACCESS_TYPE_READ_ONLY);
    ASSERT_EQ(err, ODFS_SUCCESS);
    EXPECT_EQ(vi->SetFreeBlocks(5, 0), ODFS_SUCCESS);
    EXPECT_EQ(vi->GetFreeBlocks(0), 1000u);
    EXPECT_TRUE(m->Writes().empty());
  }
  auto m = open();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = rewritable(m, udf_test::extent_at(64, 16), &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(vi->SetFreeBlocks(1000, 0), ODFS_SUCCESS);  // unchanged: nothing written
  EXPECT_EQ(vi->SetTotalBlocks(2000, 0), ODFS_SUCCESS);
  EXPECT_TRUE(m->Writes().empty());
  EXPECT_FALSE(vi->IsModified());
  EXPECT_EQ(vi->SetFreeBlocks(5, 0), ODFS_SUCCESS);
  EXPECT_EQ(m->Writes().size(), 1u);
  EXPECT_EQ(vi->GetFreeBlocks(0), 5u);
  // Indexes past the partitions the LVID records.
  EXPECT_EQ(vi->SetFreeBlocks(5, 1), ODFS_E_INVALID_ARG);
  EXPECT_EQ(vi->SetTotalBlocks(5, 1), ODFS_E_INVALID_ARG);
  EXPECT_EQ(vi->GetFreeBlocks(1), 0u);
  EXPECT_EQ(vi->GetTotalBlocks(1), 0u);
}

TEST_F(VolumeIntegrity, RewritableFixupRewritesOnceWithTheTimeOfFixup) {
  put(path_, 64, lvid_sector(Lvid{}, 64));
  auto m = open();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = rewritable(m, udf_test::extent_at(64, 16), &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(vi->Fixup(), ODFS_SUCCESS);
  EXPECT_TRUE(m->Writes().empty());
  unsigned n = 0;
  // This change is written at once and is the first of the two writes counted below; Fixup adds
  // the second, even though the counts are already on the medium.
  ASSERT_EQ(vi->IncrementFileCount(n), ODFS_SUCCESS);
  // An hour between the change and the fix-up tells their times apart: the recorded time must be
  // that of the later write.
  clock_.advance(std::chrono::hours(1));
  ASSERT_EQ(vi->Fixup(), ODFS_SUCCESS);
  EXPECT_FALSE(vi->IsModified());
  EXPECT_EQ(m->Writes().size(), 2u);
  const udf_timestamp written = head(get(path_, 64)).recording_date_and_time.get();
  const udf_timestamp now = udfts_nowtime();
  EXPECT_EQ(written.hour, now.hour);
  EXPECT_EQ(written.minute, now.minute);
}

// Three partitions are kept and written back; 300 cannot lie in one sector and is no LVID; an
// LVID whose CRC does not cover its tables is no LVID either.
TEST_F(VolumeIntegrity, ForeignPartitionCounts) {
  Lvid three;
  three.freeBlocks = {10, 20, 30};
  three.sizes = {100, 200, 300};
  put(path_, 64, lvid_sector(three, 64));
  auto m = open();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = rewritable(m, udf_test::extent_at(64, 16), &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(vi->GetFreeBlocks(2), 30u);
  EXPECT_EQ(vi->GetTotalBlocks(2), 300u);
  ASSERT_EQ(vi->SetFreeBlocks(33, 2), ODFS_SUCCESS);
  EXPECT_EQ(vi->SetFreeBlocks(1, 3), ODFS_E_INVALID_ARG);
  EXPECT_EQ(vi->GetFreeBlocks(3), 0u);
  const udf_test::Sector s = get(path_, 64);
  ASSERT_TRUE(udf_check_descriptor_validity(&head(s).tag, 2048));
  // An LVID takes 126 bytes without its tables, 80 fixed and 46 of implementation use. Three
  // partitions add two tables of 3 x 4 bytes, and the CRC leaves out the 16-byte tag: 126 + 24 -
  // 16 = 134.
  EXPECT_EQ(head(s).tag.descriptor_crc_length.get(), 126u + 24 - 16);
  EXPECT_EQ(head(s).number_of_partitions.get(), 3u);
  // Free counts start at byte 80 and sizes follow them, so with three partitions the size table
  // starts at 80 + 12. Partition 2 is 8 bytes into either table.
  EXPECT_EQ(udf_get32(&s[80 + 8]), 33u);
  EXPECT_EQ(udf_get32(&s[80 + 12 + 8]), 300u);
  EXPECT_EQ(udf_get32(&s[80 + 24 + 32]), 0u);  // files, after the implementation identifier

  // 300 partitions need 2400 bytes of tables, more than a sector. Three need 126 + 24 = 150 bytes,
  // but the tag covers 134, the length for one. 0xFFFFFFFF times 8 would wrap to -8 in 32 bits, so
  // a size worked out that way would seem to fit.
  struct Bad {
    unsigned partitions;
    unsigned length;  // of the descriptor the tag covers
  } bad[] = {{300, 2048}, {3, 134}, {0xFFFFFFFFu, 2048}};
  for (const Bad& b : bad) {
    udf_test::Sector forged = lvid_sector(Lvid{}, 64);
    udf_put32(&forged[72], b.partitions);
    // Tagged anew after the count is changed, so checksum and CRC hold and the refusal must come
    // from the count or the length.
    udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(forged.data()), 1, UDF_TAG_LVID,
                     static_cast<unsigned short>(b.length), 64, 0x0201);
    put(path_, 64, forged);
    rewritable(open(), udf_test::extent_at(64, 16), &err);
    EXPECT_EQ(err, ODFS_E_INCONSISTENT_VOLUME) << b.partitions;
  }
}

TEST_F(VolumeIntegrity, ReadOnlyWrapperRefusesChanges) {
  put(path_, 64, lvid_sector(Lvid{}, 64));
  auto m = open();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = rewritable(m, udf_test::extent_at(64, 16), &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  // The wrapped object is itself rewritable, so the refusals come from the wrapper. Getters pass
  // through to the values loaded from sector 64.
  CAutoRefPtr<CReadOnlyVolumeIntegrity> ro(new CReadOnlyVolumeIntegrity(vi));
  unsigned long long id = 0;
  unsigned n = 0;
  EXPECT_EQ(ro->IncrementUniqueID(id), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro->IncrementFileCount(n), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro->DecrementDirCount(n), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro->SetFreeBlocks(1, 0), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro->SetTotalBlocks(1, 0), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro->SetLastRecordedTime(ODFS_FILESYSTEM_TIMESTAMP{}), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro->Fixup(), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro->GetFreeBlocks(0), 1000u);
  EXPECT_EQ(ro->GetUniqueID(), 16u);
  EXPECT_EQ(ro->GetActiveDescLBA(), 64u);
  EXPECT_TRUE(m->Writes().empty());
}

// Write-once: the sequence is the one sector a write-once volume descriptor names; the disc is
// recorded up to 256, the end limit given.
class WriteOnceIntegrity : public VolumeIntegrity {
 protected:
  CAutoRefPtr<FileMedium> recorded() {
    put(path_, 200, lvid_sector(Lvid{}, 200));
    auto m = open(ODFS_MEDIUM_TYPE_BD_R_SRM);
    // 256 sectors recorded out of 1024, which makes 256 the next writable address. The LVID at 200
    // lies inside the recorded part.
    m->SetSizes(256, 1024);
    return m;
  }
  CAutoRefPtr<CWriteOnceVolumeIntegrity> make(FileMedium* m, unsigned endLimit, ODFS_ERROR* err) {
    return CAutoRefPtr<CWriteOnceVolumeIntegrity>(new CWriteOnceVolumeIntegrity(
        m, udf_test::extent_at(200, 1), ODFS_ACCESS_TYPE_WRITE_ONCE, 3, endLimit, *err));
  }
};

TEST_F(WriteOnceIntegrity, ChangesMakeOneDescriptorAtTheNextWritableAddress) {
  auto m = recorded();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = make(m, 1024, &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  unsigned n = 0;
  // Ten changes stay in memory, unlike on rewritable media, where each is written in place. Here a
  // write uses up fresh space, so one descriptor at fix-up carries them all.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(vi->IncrementFileCount(n), ODFS_SUCCESS);
  EXPECT_TRUE(vi->IsModified());
  EXPECT_TRUE(m->Writes().empty());
  // 90 minutes move both the hour and the minute, so neither can match by still holding the time
  // of the changes.
  clock_.advance(std::chrono::minutes(90));
  ASSERT_EQ(vi->Fixup(), ODFS_SUCCESS);
  ASSERT_EQ(m->Writes(), std::vector<unsigned>{256});
  EXPECT_EQ(vi->GetActiveDescLBA(), 256u);
  EXPECT_FALSE(vi->IsModified());
  const udf_test::Sector s = get(path_, 256);
  ASSERT_TRUE(udf_check_descriptor_validity(&head(s).tag, 2048));
  // The tag has to name the new address 256; one copied from the LVID at 200 would still say 200.
  EXPECT_EQ(head(s).tag.tag_location.get(), 256u);
  EXPECT_EQ(head(s).tag.tag_serial_number.get(), 3);
  EXPECT_EQ(udf_get32(&s[80 + 8 + 32]), 10u);           // files
  EXPECT_EQ(udf_get32(&s[80]), 1024u - 256 - 48);       // free: to the end less 48
  const udf_timestamp written = head(s).recording_date_and_time.get();
  EXPECT_EQ(written.hour, udfts_nowtime().hour);
  EXPECT_EQ(written.minute, udfts_nowtime().minute);
  EXPECT_EQ(vi->Fixup(), ODFS_SUCCESS);  // nothing changed since
  EXPECT_EQ(m->Writes().size(), 1u);
}

TEST_F(WriteOnceIntegrity, SpaceLeftBeforeTheEndLimit) {
  // Sectors left between the next writable address 256 and the end limit. Below 32 the fix-up is
  // refused. From 32 it succeeds and records what is left less 48, held at 0: 40 gives 0 and 49
  // gives 1. The 1000 is the old count, which a refused fix-up leaves alone.
  struct Case {
    unsigned left;
    ODFS_ERROR result;
    unsigned recordedFree;
  } cases[] = {{31, ODFS_E_INVALID_MEDIUM_STATUS, 1000}, {32, ODFS_SUCCESS, 0}, {40, ODFS_SUCCESS, 0},
               {48, ODFS_SUCCESS, 0}, {49, ODFS_SUCCESS, 1}};
  for (const Case& c : cases) {
    // Puts the LVID at 200 back and resets the sizes. What an earlier case wrote at 256 does no
    // harm, since the extent scanned is the one sector at 200.
    auto m = recorded();
    ODFS_ERROR err = ODFS_E_FAIL;
    auto vi = make(m, 256 + c.left, &err);
    ASSERT_EQ(err, ODFS_SUCCESS);
    unsigned n = 0;
    ASSERT_EQ(vi->IncrementDirCount(n), ODFS_SUCCESS);
    EXPECT_EQ(vi->Fixup(), c.result) << c.left;
    EXPECT_EQ(vi->GetFreeBlocks(0), c.recordedFree) << c.left;
    if (c.result != ODFS_SUCCESS) {
      EXPECT_TRUE(m->Writes().empty());
      EXPECT_TRUE(vi->IsModified());  // a later fix-up tries again
    }
  }
  // No next writable address: the disc is full.
  auto m = recorded();
  m->SetSizes(1024, 1024);
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = make(m, 1024, &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  unsigned n = 0;
  ASSERT_EQ(vi->IncrementDirCount(n), ODFS_SUCCESS);
  EXPECT_EQ(vi->Fixup(), ODFS_E_INVALID_MEDIUM_STATUS);
}

TEST_F(WriteOnceIntegrity, FailedWriteKeepsTheChanges) {
  auto m = recorded();
  ODFS_ERROR err = ODFS_E_FAIL;
  auto vi = make(m, 1024, &err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  unsigned n = 0;
  ASSERT_EQ(vi->IncrementFileCount(n), ODFS_SUCCESS);
  m->FailWritesAt(256);
  EXPECT_EQ(vi->Fixup(), ODFS_E_WRITE_ERROR);
  EXPECT_TRUE(vi->IsModified());
  // The active address moves on only after a write that succeeded, so the object still stands on
  // the valid LVID at 200 and the retry goes to 256 again.
  EXPECT_EQ(vi->GetActiveDescLBA(), 200u);
  m->ClearFailures();
  EXPECT_EQ(vi->Fixup(), ODFS_SUCCESS);
  EXPECT_EQ(vi->GetActiveDescLBA(), 256u);
}

}  // namespace
