// File entries read from blocks and built anew: what CreateInstance refuses, the fields the
// two layouts keep in different places, the creation time attribute, the descriptors kept
// when they overflow the block, and the tag a fix-up (or a destroyed modified entry) leaves.
#include <gtest/gtest.h>

#include "disc-writer/udf/file_entry.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

typedef std::vector<unsigned char> Block;

// The offset is 540 minutes, nine hours ahead of UTC. Tests tell the times of an entry apart by
// the year alone, so each one gets its own.
udf_timestamp when(int year) {
  udf_timestamp t{};
  t.type_and_timezone = 0x1000 | 540;
  t.year = static_cast<int16_t>(year);
  t.month = 5;
  t.day = 6;
  t.hour = 7;
  return t;
}

// A block made by the builders (tag 261 or 266), with the allocation data given.
Block built(UDF_DESC_TAG_ID tag, unsigned short icbFlags, const Block& data = Block(), unsigned short rev = 0x0201) {
  Block b(2048, 0);
  // Both builders get the same values, and the extended one takes the object size in addition.
  // Tests look for uid 1, gid 2, permissions 0x1884, unique ID 17 and tag location 40 again.
  if (tag == UDF_TAG_FE)
    udf_set_file_entry(*reinterpret_cast<udf_file_entry*>(b.data()), 1, UDF_FILETYPE_FILE, icbFlags, 1, 2, 0x1884, 1,
                       100, when(2020), when(2021), when(2022), when(2023), 17, 0, nullptr,
                       data.empty() ? nullptr : data.data(), static_cast<unsigned>(data.size()), 40, rev);
  else
    udf_set_ex_file_entry(*reinterpret_cast<udf_extended_file_entry*>(b.data()), 1, UDF_FILETYPE_FILE, icbFlags, 1, 2,
                          0x1884, 1, 100, 100, when(2020), when(2021), when(2022), when(2023), 17, 0, nullptr,
                          data.empty() ? nullptr : data.data(), static_cast<unsigned>(data.size()), 40, rev);
  return b;
}

// Holds a reference for the length of a scope. A null pointer is allowed, which the refusal cases
// rely on.
struct Owned {
  explicit Owned(CFileEntry* e) : entry(e) {}
  CAutoRefPtr<CFileEntry> entry;
};

TEST(FileEntry, CreateInstanceRefusals) {
  Block fid = built(UDF_TAG_FE, UDF_ICBFLAG_SHORT_AD);
  udf_put16(fid.data(), UDF_TAG_FID);
  Block hugeEA = built(UDF_TAG_FE, UDF_ICBFLAG_SHORT_AD);
  udf_put32(hugeEA.data() + 168, 4000);
  Block hugeAD = built(UDF_TAG_EFE, UDF_ICBFLAG_SHORT_AD);
  // The header's 216 bytes plus 1833 make 2049, one more than the block has.
  udf_put32(hugeAD.data() + 212, 2048 - 216 + 1);
  Block wrapping = built(UDF_TAG_FE, UDF_ICBFLAG_SHORT_AD);
  // In 32 bits the two lengths add up to 0x10, and 176 + 16 would look as if it fitted. The check
  // has to notice the wrap and not trust the sum.
  udf_put32(wrapping.data() + 168, 0xFFFFFFF0u);
  udf_put32(wrapping.data() + 172, 0x20);
  const Block plain = built(UDF_TAG_FE, UDF_ICBFLAG_SHORT_AD), extended = built(UDF_TAG_EFE, UDF_ICBFLAG_SHORT_AD);
  struct Case {
    const char* name;
    const unsigned char* bytes;
    unsigned length;
    // Two kinds of refusal: no bytes, or fewer than the 176 of a file entry header, is the
    // caller's mistake (ODFS_E_INVALID_ARG), while bytes that contradict themselves are
    // ODFS_E_INVALID_ICB.
    ODFS_ERROR result;
  } cases[] = {
      {"a file identifier", fid.data(), 2048, ODFS_E_INVALID_ICB},
      {"one byte short of a file entry", plain.data(), 175, ODFS_E_INVALID_ARG},
      {"no bytes", nullptr, 2048, ODFS_E_INVALID_ARG},
      {"extended attributes of 4000 bytes", hugeEA.data(), 2048, ODFS_E_INVALID_ICB},
      {"descriptors one byte past the block", hugeAD.data(), 2048, ODFS_E_INVALID_ICB},
      {"lengths that wrap", wrapping.data(), 2048, ODFS_E_INVALID_ICB},
      {"a file entry", plain.data(), 2048, ODFS_SUCCESS},
      {"an extended file entry", extended.data(), 2048, ODFS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ODFS_ERROR err = ODFS_SUCCESS;
    Owned e(CFileEntry::CreateInstance(c.bytes, c.length, err));
    EXPECT_EQ(err, c.result);
    // A refusal hands back no object, so there is nothing to release.
    EXPECT_EQ(e.entry.get() != nullptr, c.result == ODFS_SUCCESS);
    if (e.entry) {
      EXPECT_FALSE(e.entry->IsModified());
    }
  }
}

TEST(FileEntry, FieldsOfBothLayouts) {
  for (const UDF_DESC_TAG_ID tag : {UDF_TAG_FE, UDF_TAG_EFE}) {
    SCOPED_TRACE(tag);
    for (const unsigned short form : {UDF_ICBFLAG_LONG_AD, UDF_ICBFLAG_IN_ICB}) {
      const Block b = built(tag, form);
      ODFS_ERROR err = ODFS_SUCCESS;
      Owned e(CFileEntry::CreateInstance(b.data(), 2048, err));
      ASSERT_EQ(err, ODFS_SUCCESS);
      EXPECT_EQ(e.entry->GetTagID(), tag);
      EXPECT_EQ(e.entry->GetUid(), 1u);
      EXPECT_EQ(e.entry->GetGid(), 2u);
      EXPECT_EQ(e.entry->GetPermissions(), 0x1884u);
      EXPECT_EQ(e.entry->GetUniqueID(), 17u);
      EXPECT_EQ(e.entry->GetTagLocation(), 40u);
      // Changing the length also updates the blocks recorded: one byte takes one block with
      // descriptors, none when the data sits in the ICB.
      e.entry->SetInformationLength(1);
      EXPECT_TRUE(e.entry->IsModified());
      // The extended layout puts the 8-byte object size at 64, which moves the blocks recorded
      // from 64 to 72.
      const unsigned blocksAt = tag == UDF_TAG_FE ? 64 : 72;
      EXPECT_EQ(udf_get64(e.entry->GetDescriptor() + blocksAt), form == UDF_ICBFLAG_IN_ICB ? 0u : 1u);
      if (tag == UDF_TAG_EFE) {
        EXPECT_EQ(udf_get64(e.entry->GetDescriptor() + 64), 1u);  // object size
      }
      ODFS_FILESYSTEM_TIMESTAMP t;
      e.entry->GetModificationTime(t);
      EXPECT_EQ(t.sYear, 2021);
      e.entry->GetAttributeTime(t);
      EXPECT_EQ(t.sYear, 2023);
      Extent streams;
      unsigned iu = 0;
      // The result tells whether the layout has the field at all; no stream directory was given to
      // these entries.
      EXPECT_EQ(e.entry->GetStreamDirectoryICBAddress(streams, iu), tag == UDF_TAG_EFE);
    }
  }
}

// A plain file entry has no field for the creation time and keeps it in an extended attribute,
// whereas the extended entry has a field of its own. That is why taking the attribute away matters
// for one layout only.
TEST(FileEntry, CreationTimeFromTheFileTimesAttribute) {
  struct Case {
    const char* name;
    Block block;
    bool present;
  } cases[] = {
      {"a file entry the builder made", built(UDF_TAG_FE, UDF_ICBFLAG_SHORT_AD), true},
      {"an extended file entry", built(UDF_TAG_EFE, UDF_ICBFLAG_SHORT_AD), true},
      {"a file entry without attributes", Block(), false},
      {"an attribute longer than the space", built(UDF_TAG_FE, UDF_ICBFLAG_SHORT_AD), false},
  };
  // No extended attributes: L_EA 0, the descriptors right behind the header.
  cases[2].block = built(UDF_TAG_FE, UDF_ICBFLAG_SHORT_AD);
  udf_put32(cases[2].block.data() + 168, 0);
  // The file times attribute's length runs past the attribute space.
  udf_put32(cases[3].block.data() + 200 + 8, 0x7FFFFFF0u);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ODFS_ERROR err = ODFS_SUCCESS;
    Owned e(CFileEntry::CreateInstance(c.block.data(), 2048, err));
    // A damaged attribute does not refuse the entry; it just leaves it without a creation time.
    ASSERT_EQ(err, ODFS_SUCCESS);
    ODFS_FILESYSTEM_TIMESTAMP t{};
    EXPECT_EQ(e.entry->GetCreationTime(t), c.present);
    if (c.present) {
      EXPECT_EQ(t.sYear, 2020);
    }
    t.sYear = 2030;
    // Setting the time changes an existing place and does not add an attribute, so it fails
    // exactly where reading did.
    EXPECT_EQ(e.entry->SetCreationTime(t), c.present);
    ODFS_FILESYSTEM_TIMESTAMP again{};
    if (c.present) {
      e.entry->GetCreationTime(again);
      EXPECT_EQ(again.sYear, 2030);
    }
  }
}

TEST(FileEntry, OverflowingDescriptorsKeepWhatTheBlockHolds) {
  Block b = built(UDF_TAG_FE, UDF_ICBFLAG_LONG_AD);
  udf_put32(b.data() + 168, 0);  // L_EA 0: 1872 bytes for descriptors
  ODFS_ERROR err = ODFS_SUCCESS;
  Owned e(CFileEntry::CreateInstance(b.data(), 2048, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  ODFS::CMyArray<unsigned char> data(2000);
  for (unsigned i = 0; i < 2000; ++i) data[i] = static_cast<unsigned char>(i);
  // 2000 bytes are cut to 1872 and the call still succeeds. The cut falls between long
  // descriptors, since 117 * 16 = 1872.
  ASSERT_EQ(e.entry->SetExtentData(data, EXTENT_TYPE_LONG), ODFS_SUCCESS);
  EXPECT_EQ(udf_get32(e.entry->GetDescriptor() + 172), 1872u);
  EXPECT_EQ(e.entry->GetDescriptorLength(), 2048u);
  ODFS::CMyArray<unsigned char> back;
  // Starts as a different type, so the check below proves that GetExtentData sets it.
  EXTENT_TYPE type = EXTENT_TYPE_EMBEDDED;
  ASSERT_EQ(e.entry->GetExtentData(back, type), ODFS_SUCCESS);
  EXPECT_EQ(type, EXTENT_TYPE_LONG);
  ASSERT_EQ(back.GetSize(), 1872u);
  EXPECT_EQ(std::memcmp(back.GetData(), data.GetData(), 1872), 0);
}

TEST(FileEntry, FixupLeavesAValidTagOfTheVersionRead) {
  for (const unsigned short rev : {0x0102, 0x0201}) {
    SCOPED_TRACE(rev);
    const Block b = built(UDF_TAG_FE, UDF_ICBFLAG_SHORT_AD, Block(8, 0), rev);
    ODFS_ERROR err = ODFS_SUCCESS;
    Owned e(CFileEntry::CreateInstance(b.data(), 2048, err));
    ASSERT_EQ(err, ODFS_SUCCESS);
    // Setters change the bytes and leave the tag alone. Its checksum and CRC match again only
    // after FixupFileEntry, which therefore has to come before the block is written out.
    e.entry->SetTagLocation(77);
    e.entry->SetUid(5);
    const auto* tag = reinterpret_cast<const udf_descriptor_tag*>(e.entry->GetDescriptor());
    EXPECT_FALSE(udf_check_descriptor_validity(tag, 2048)) << "stale until the fix-up";
    e.entry->FixupFileEntry();
    EXPECT_FALSE(e.entry->IsModified());
    EXPECT_TRUE(udf_check_descriptor_validity(tag, 2048));
    // The descriptor version follows the revision found when reading: 2 below 0x0200, 3 from there
    // on.
    EXPECT_EQ(tag->descriptor_version.get(), rev < 0x0200 ? 2u : 3u);
    EXPECT_EQ(tag->tag_location.get(), 77u);
    // The CRC covers the entry up to its last descriptor without the 16-byte tag, not the zeros in
    // the rest of the block.
    EXPECT_EQ(tag->descriptor_crc_length.get(), e.entry->GetDescriptorLength() - 16);
    // The extended attribute header names the new location with a valid tag of its own.
    const auto* header = reinterpret_cast<const udf_descriptor_tag*>(e.entry->GetDescriptor() + 176);
    EXPECT_EQ(header->tag_location.get(), 77u);
    EXPECT_TRUE(udf_check_descriptor_validity(header, 24));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.entry->GetDescriptor()) + 129), "*Tavrel Corporation");
  }
}

TEST(FileEntry, DestroyedModifiedEntryLeavesAValidTag) {
  const Block b = built(UDF_TAG_EFE, UDF_ICBFLAG_SHORT_AD);
  ODFS_ERROR err = ODFS_SUCCESS;
  CFileEntry* entry = CFileEntry::CreateInstance(b.data(), 2048, err);
  ASSERT_NE(entry, nullptr);
  // CreateInstance returns an entry without a counted reference. This one makes the Release below
  // the last, so the destructor runs there.
  entry->AddRef();
  entry->SetPermissions(0x1CA5);
  // The pool's sector outlives the entry: what the destructor left there is still readable.
  const unsigned char* sector = entry->GetDescriptor();
  entry->Release();
  // No fix-up was called: the destructor of a modified entry does it. Byte 44 holds the new
  // permissions, so the valid tag belongs to the changed bytes.
  EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(sector), 2048));
  EXPECT_EQ(udf_get32(sector + 44), 0x1CA5u);
}

// Uses the overload that builds an entry from values instead of a block. It has no error argument,
// so a null pointer is the sign of failure.
TEST(FileEntry, NewEntriesOfBothKinds) {
  const Block ad(16, 0);
  for (const UDF_DESC_TAG_ID tag : {UDF_TAG_FE, UDF_TAG_EFE}) {
    Owned e(CFileEntry::CreateInstance(tag, 3, UDF_FILETYPE_FILE, UDF_ICBFLAG_LONG_AD, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1884,
                                       1, 4096, when(2020), when(2021), when(2022), when(2023), 42, 0, nullptr,
                                       ad.data(), 16, 90, 0x0201));
    ASSERT_TRUE(e.entry);
    EXPECT_EQ(e.entry->GetTagID(), tag);
    EXPECT_EQ(e.entry->GetInformationLength(), 4096u);
    // The 16 bytes of descriptors come last in the entry, behind header and attributes, so they
    // must end where its length does.
    EXPECT_EQ(e.entry->GetExtentOffset() + 16, e.entry->GetDescriptorLength());
    EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(e.entry->GetDescriptor()), 2048));
  }
}

}  // namespace
