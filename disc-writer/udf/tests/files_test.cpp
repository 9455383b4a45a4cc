// The object register, the FID index of directories, the ICBs of files and directories and
// their file and directory objects, over small volumes of the file-backed test medium.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "disc-writer/udf/tests/files_test_volume.h"

namespace {

using udf_test::FilesVolume;
using udf_test::Sector;
using udf_test::VolumeLayout;

// Test ICB objects for the register: never opened, only their addresses are used.
struct Dummy {
  // Storage of the right size and alignment in which no constructor ever ran. The register may
  // store and compare the pointer but not call through it, so NotifyFixup must not run while a
  // Dummy is registered.
  alignas(CICB) unsigned char bytes[sizeof(CICB)];
  CICB* get() { return reinterpret_cast<CICB*>(bytes); }
};

TEST(ObjectRegister, KeepsOneObjectPerBlock) {
  CAutoRefPtr<CObjectRegister> reg(new CObjectRegister());
  Dummy a, b;
  EXPECT_EQ(reg->NotifyFixup(), ODFS_SUCCESS);  // empty: nothing to call
  ASSERT_EQ(reg->RegisterObject(100, a.get()), ODFS_SUCCESS);
  // The block stays with its first object; the refused call must not replace it.
  EXPECT_EQ(reg->RegisterObject(100, b.get()), ODFS_E_STILL_OPEN);
  EXPECT_EQ(reg->GetRegisteredObject(100), a.get());
  // Block and object have to match, so an object cannot take away the registration of another.
  EXPECT_EQ(reg->UnregisterObject(100, b.get()), ODFS_E_INVALID_ARG);
  EXPECT_EQ(reg->GetRegisteredObject(100), a.get());
  EXPECT_EQ(reg->UnregisterObject(7, a.get()), ODFS_E_INVALID_ARG);
  // 100 and 113 share a bucket and stay apart.
  ASSERT_EQ(reg->RegisterObject(113, b.get()), ODFS_SUCCESS);
  EXPECT_EQ(reg->GetRegisteredObject(100), a.get());
  EXPECT_EQ(reg->GetRegisteredObject(113), b.get());
  // 126 lies 13 behind 113, as 113 does behind 100. A lookup has to compare the block number and
  // not accept whatever shares the bucket.
  EXPECT_EQ(reg->GetRegisteredObject(126), nullptr);
  // Taking one entry out of a bucket must leave the other one reachable.
  EXPECT_EQ(reg->UnregisterObject(100, a.get()), ODFS_SUCCESS);
  EXPECT_EQ(reg->GetRegisteredObject(100), nullptr);
  EXPECT_EQ(reg->GetRegisteredObject(113), b.get());
  EXPECT_EQ(reg->UnregisterObject(113, b.get()), ODFS_SUCCESS);
  EXPECT_EQ(reg->GetCount(), 0u);
}

// The directory data bytes of the ICB.
Sector dir_bytes(CICB* dir, unsigned long long offset, unsigned length) {
  // GetExtentAccess returns a reference already counted. Attach takes it over without counting
  // again; plain construction would leave one too many.
  IExtentAccess* raw = nullptr;
  dir->GetExtentAccess(&raw);
  CAutoRefPtr<IExtentAccess> e;
  e.Attach(raw);
  Sector out(length, 0);
  unsigned got = 0;
  e->Read(offset, out.data(), length, &got);
  // Cut to what was read, so a read past the end shows as a shorter vector and not as zeros.
  out.resize(got);
  return out;
}

TEST(Directories, NewFIDsAreAppendedWhereThePartSays) {
  FilesVolume v("fids-append.img");
  ASSERT_TRUE(v.Open());
  // The new root holds just the FID of its parent: 38 fixed bytes, padded to a multiple of four.
  EXPECT_EQ(v.DirSize(), 40u);
  ASSERT_EQ(v.root->CreateNewFile(L"ABCDEFGH", 0, 0x14A5), ODFS_SUCCESS);
  // 38 + 1 + 8 = 47 bytes are padded to 48, and 40 + 48 = 88.
  EXPECT_EQ(v.DirSize(), 88u);
  Sector fid = dir_bytes(v.root, 40, 48);
  ASSERT_EQ(fid.size(), 48u);
  EXPECT_EQ(udf_get16(&fid[0]), 257);
  EXPECT_EQ(fid[19], 9);  // compression identifier and 8 characters
  EXPECT_EQ(fid[38], 8);

  // Seven FIDs of 240 bytes bring the size to 1768.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(v.root->CreateNewFile(std::wstring(200, L'a' + i), 0, 0), ODFS_SUCCESS);
  // A name of 200 characters takes 38 + 201 = 239 bytes, padded to 240.
  EXPECT_EQ(v.DirSize(), 88u + 7 * 240);  // 1768
  // A name of 230 bytes gives (230 + 42) & ~3 = 272: it would end at 2040.
  const std::wstring edge(230, L'z');
  ASSERT_EQ(v.root->CreateNewFile(edge, 0, 0), ODFS_SUCCESS);
  // Ending at 2040 would leave 8 bytes in the block, too few for the 16-byte tag of another FID.
  // Implementation use of 32 bytes lengthens this one from 272 to 304, so that it ends at 2072.
  EXPECT_EQ(v.DirSize(), 1768u + ((230 + 74) & ~3u));  // 2072, in the next block
  Sector last = dir_bytes(v.root, 1768, 38);
  EXPECT_EQ(udf_get16(&last[36]), 32);  // implementation use
  ASSERT_TRUE(v.Reopen());
  unsigned char characteristics = 0xFF;
  LBAddress icb;
  EXPECT_EQ(v.root->GetFIDs()->FindFID(edge, characteristics, icb), ODFS_SUCCESS);
  EXPECT_EQ(characteristics, 0);
  // One, seven and one make nine: the parent's FID is not counted.
  EXPECT_EQ(v.root->GetFIDs()->GetFIDCount(), 9u);
}

TEST(Directories, NamesSurviveAReopenInTheirForm) {
  FilesVolume v("fids-names.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"caf\u00e9", 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(v.root->CreateNewDir(L"\u65e5\u672c\u8a9e", 0, 0), ODFS_SUCCESS);
  // The first byte of a stored name is its form. An e with an acute accent still fits 8 bits per
  // character, so this one is 8.
  EXPECT_EQ(dir_bytes(v.root, 40 + 38, 1)[0], 8);
  // The FID before it takes 38 + 5 = 43 bytes, padded to 44, so this one starts at 84. Its
  // characters need 16 bits.
  EXPECT_EQ(dir_bytes(v.root, 40 + 44 + 38, 1)[0], 16);
  ASSERT_TRUE(v.Reopen());
  EXPECT_EQ(v.List(), (std::vector<std::wstring>{L"caf\u00e9", L"\u65e5\u672c\u8a9e"}));
  unsigned char c = 0;
  LBAddress icb;
  ASSERT_EQ(v.root->GetFIDs()->FindFID(L"\u65e5\u672c\u8a9e", c, icb), ODFS_SUCCESS);
  EXPECT_EQ(c, UDF_FID_DIRECTORY);
  EXPECT_EQ(v.root->GetFIDs()->FindFID(L"CAF\u00c9", c, icb), ODFS_E_INVALID_ARG);  // case matters
}

// The name with its form byte must fit a length field of one byte. 254 characters of 8 bits or 127
// of 16 bits make 255 and pass; one more makes 256 or 257.
TEST(Directories, NameLengthsAtTheLimitOfOneFID) {
  FilesVolume v("fids-long.img");
  ASSERT_TRUE(v.Open());
  struct Case {
    std::wstring name;
    ODFS_ERROR result;
  } cases[] = {
      {std::wstring(254, L'a'), ODFS_SUCCESS},
      {std::wstring(255, L'b'), ODFS_E_INVALID_ARG},
      {std::wstring(127, L'\u3042'), ODFS_SUCCESS},
      {std::wstring(128, L'\u3044'), ODFS_E_INVALID_ARG},
  };
  // The two long FIDs need 296 bytes each and still fit the root's first block. A successful
  // create thus costs one block, the file's ICB, and the count can be compared with made.
  const unsigned free = v.volume.Allocator()->GetFreeSize();
  unsigned made = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(v.root->CreateNewFile(c.name, 0, 0), c.result) << c.name.size();
    if (c.result == ODFS_SUCCESS) ++made;
  }
  // A refused name takes no block; every later FID still reads.
  EXPECT_EQ(v.volume.Allocator()->GetFreeSize(), free - made);
  // The rename refuses a name as long as the create does.
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  const std::wstring tooLong(255, L'c');
  // Copies 255 characters without a terminator; the zeroed structure supplies it.
  std::wcsncpy(a.szName, tooLong.c_str(), 255);
  unsigned mask = ODFS_ATTR_NAME;
  // szName holds at most 255 characters: 255 8-bit ones are one too many.
  EXPECT_EQ(v.root->SetChildAttributes(std::wstring(254, L'a'), a, mask), ODFS_E_INVALID_ARG);
  ASSERT_TRUE(v.Reopen());
  EXPECT_EQ(v.List().size(), 2u);
}

TEST(Directories, RemovedFIDsAreReusedInPlace) {
  FilesVolume v("fids-reuse.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"one", 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(v.root->CreateNewFile(L"two", 0, 0), ODFS_SUCCESS);
  const unsigned long long size = v.DirSize();
  ASSERT_EQ(v.root->RemoveChild(L"one"), ODFS_SUCCESS);
  // A removed FID stays in the data with its deleted bit set, but it no longer counts.
  EXPECT_EQ(v.root->GetFIDs()->GetFIDCount(), 1u);
  EXPECT_EQ(dir_bytes(v.root, 40 + 18, 1)[0] & UDF_FID_DELETED, UDF_FID_DELETED);
  EXPECT_EQ(dir_bytes(v.root, 40 + 38, 1)[0], 254);  // the deleted form of 8-bit names
  ASSERT_EQ(v.root->CreateNewFile(L"one", 0, 0), ODFS_SUCCESS);
  // The new FID needs the same 44 bytes as the deleted one and takes its place, so the directory
  // does not grow.
  EXPECT_EQ(v.DirSize(), size);
  EXPECT_EQ(dir_bytes(v.root, 40 + 18, 1)[0], 0);
  EXPECT_EQ(dir_bytes(v.root, 40 + 38, 1)[0], 8);
  ASSERT_EQ(v.root->CreateNewFile(L"three", 0, 0), ODFS_SUCCESS);
  // This FID would also fit 44 bytes, but no deleted one is left to take, so it goes to the end.
  EXPECT_GT(v.DirSize(), size);
  for (const wchar_t* n : {L"one", L"two", L"three"}) ASSERT_EQ(v.root->RemoveChild(n), ODFS_SUCCESS);
  EXPECT_EQ(v.root->GetFIDs()->GetFIDCount(), 0u);
  EXPECT_TRUE(v.List().empty());  // only deleted FIDs: no entries at the first GetNext
  ASSERT_TRUE(v.Reopen());
  EXPECT_EQ(v.root->GetFIDs()->GetFIDCount(), 0u);
}

TEST(Directories, SetFIDKeepsTheNodeType) {
  FilesVolume v("fids-setfid.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"f", 0, 0), ODFS_SUCCESS);
  unsigned char c = 0;
  LBAddress icb;
  ASSERT_EQ(v.root->GetFIDs()->FindFID(L"f", c, icb), ODFS_SUCCESS);
  // The directory bit must agree with the node the FID already names; a file cannot be turned into
  // a directory here.
  EXPECT_EQ(v.root->GetFIDs()->SetFID(L"f", UDF_FID_DIRECTORY, icb), ODFS_E_INVALID_ARG);
  EXPECT_EQ(v.root->GetFIDs()->SetFID(L"g", 0, icb), ODFS_E_INVALID_ARG);
  // The deleted bit is dropped without an error. Were it stored, the entry would vanish from the
  // directory while its ICB stayed allocated.
  ASSERT_EQ(v.root->GetFIDs()->SetFID(L"f", UDF_FID_HIDDEN | UDF_FID_DELETED, icb), ODFS_SUCCESS);
  ASSERT_EQ(v.root->GetFIDs()->FindFID(L"f", c, icb), ODFS_SUCCESS);
  EXPECT_EQ(c, UDF_FID_HIDDEN);  // only the hidden bit is taken
}

// The root's directory data grown with zero bytes behind its last FID.
void pad_root(FilesVolume& v) {
  IExtentAccess* raw = nullptr;
  v.root->GetExtentAccess(&raw);
  CAutoRefPtr<IExtentAccess> e;
  e.Attach(raw);
  // Zeros form no valid FID tag, so whoever scans the directory has to recognise them as padding.
  const Sector zeros(600, 0);
  unsigned written = 0;
  // Written through the extents, past the FID index, which learns of the padding only when the
  // volume is opened again.
  ASSERT_EQ(e->Write(e->GetSize(), zeros.data(), 600, &written), ODFS_SUCCESS);
}

TEST(Directories, ZeroPaddingIsTrimmedOnlyWhenWritable) {
  {
    FilesVolume v("fids-pad-ro.img");
    ASSERT_TRUE(v.Open());
    ASSERT_EQ(v.root->CreateNewFile(L"kept", 0, 0), ODFS_SUCCESS);
    pad_root(v);
    // 40 bytes for the parent and 44 for the name make 84, then come the 600 zeros.
    ASSERT_EQ(v.DirSize(), 84u + 600);
    ASSERT_TRUE(v.Reopen(1));  // read-only: listed, not changed
    EXPECT_EQ(v.List(), std::vector<std::wstring>{L"kept"});
    EXPECT_EQ(v.DirSize(), 684u);
  }
  FilesVolume v("fids-pad-rw.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"kept", 0, 0), ODFS_SUCCESS);
  pad_root(v);
  ASSERT_TRUE(v.Reopen());
  // Opening a writable volume already cuts the padding off; no change to the directory is needed
  // to set it off.
  EXPECT_EQ(v.DirSize(), 84u);
  EXPECT_EQ(v.List(), std::vector<std::wstring>{L"kept"});
}

TEST(ICBs, OneObjectPerBlockAndShareModes) {
  FilesVolume v("icb-share.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"f", 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(v.root->CreateNewFile(L"g", 0, 0), ODFS_SUCCESS);
  CAutoRefPtr<CICB> f = v.Child(L"f");
  // The second request finds the registered object and does not build another. Two objects for one
  // block would keep separate lengths and open counts.
  EXPECT_EQ(v.Child(L"f").get(), f.get());
  EXPECT_EQ(v.reg->GetRegisteredObject(f->GetAddress().m_uLBNumber), f.get());

  struct Case {
    unsigned first, second;
    ODFS_ERROR result;
  } cases[] = {
      {ODFS_OPEN_WRITE | 0x10, ODFS_OPEN_WRITE, ODFS_E_SHARE_VIOLATION},
      {ODFS_OPEN_WRITE | 0x10, 0, ODFS_SUCCESS},
      {ODFS_OPEN_WRITE | 0x30, ODFS_OPEN_WRITE, ODFS_SUCCESS},
      {ODFS_OPEN_WRITE | 0x30, 0, ODFS_SUCCESS},
      {ODFS_OPEN_WRITE, 0, ODFS_E_SHARE_VIOLATION},
  };
  // The first object's mode decides. With 0x10 it lets a reader in but no second writer, with 0x30
  // both, and without share bits not even a reader.
  for (const Case& c : cases) {
    IFileObject* a = nullptr;
    IFileObject* b = nullptr;
    ASSERT_EQ(f->GetFileObject(c.first, &a), ODFS_SUCCESS);
    EXPECT_EQ(f->GetFileObject(c.second, &b), c.result) << std::hex << c.first << " " << c.second;
    // A refused open must not be counted, or the file could never be removed afterwards.
    EXPECT_EQ(f->GetOpenCount(), c.result ? 1 : 2);
    // Removing an open file is refused and leaves it in the directory.
    EXPECT_EQ(v.root->RemoveChild(L"f"), ODFS_E_STILL_OPEN);
    if (b) b->Release();
    a->Release();
    EXPECT_EQ(f->GetOpenCount(), 0);
  }
  EXPECT_EQ(v.root->GetFIDs()->GetFIDCount(), 2u);
  IDirObject* none = nullptr;
  EXPECT_EQ(f->GetDirObject(&none), ODFS_E_NO_INTERFACE);
  EXPECT_EQ(f->GetFileObject(0, nullptr), ODFS_E_INVALID_ARG);
}

TEST(ICBs, LinkCountsOfRemovalAndDirectories) {
  FilesVolume v("icb-links.img");
  ASSERT_TRUE(v.Open());
  const unsigned files = v.volume.integrity->GetFileCount(), dirs = v.volume.integrity->GetDirCount();
  ASSERT_EQ(v.root->CreateNewFile(L"f", 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(v.root->CreateNewDir(L"d", 0, 0), ODFS_SUCCESS);
  EXPECT_EQ(v.volume.integrity->GetFileCount(), files + 1);
  EXPECT_EQ(v.volume.integrity->GetDirCount(), dirs + 1);
  // A new root has one link, and the parent entry of the subdirectory adds the second. Creating
  // the file adds none.
  EXPECT_EQ(v.root->GetLinkCount(), 2);
  CAutoRefPtr<CICB> d = v.Child(L"d");
  EXPECT_EQ(d->GetLinkCount(), 1);
  EXPECT_EQ(d->GetFileType(), UDF_FILETYPE_DIRECTORY);
  // A directory with a child is not removed.
  ASSERT_EQ(static_cast<CDirICB*>(d.get())->CreateNewFile(L"inner", 0, 0), ODFS_SUCCESS);
  // Checked before anything is given back, so the directory and its child stay as they were.
  EXPECT_EQ(v.root->RemoveChild(L"d"), ODFS_E_DIR_NOT_EMPTY);
  ASSERT_EQ(static_cast<CDirICB*>(d.get())->RemoveChild(L"inner"), ODFS_SUCCESS);
  // Gives up the test's own reference before the directory is removed and its blocks are counted.
  d = nullptr;
  const unsigned free = v.volume.Allocator()->GetFreeSize();
  ASSERT_EQ(v.root->RemoveChild(L"d"), ODFS_SUCCESS);
  EXPECT_EQ(v.root->GetLinkCount(), 1);
  EXPECT_EQ(v.volume.integrity->GetDirCount(), dirs);
  EXPECT_EQ(v.volume.Allocator()->GetFreeSize(), free + 2);  // its ICB and its data block

  // A file with two links only loses one.
  CAutoRefPtr<CICB> f = v.Child(L"f");
  // Remove is called on the ICB itself, not through the directory, so the FID of f stays. The
  // first call takes the count from 2 to 1, the second to 0, and only then is the file removed.
  f->SetLinkCount(2);
  EXPECT_EQ(f->Remove(), ODFS_SUCCESS);
  EXPECT_EQ(f->GetLinkCount(), 1);
  EXPECT_FALSE(f->IsRemoved());
  EXPECT_EQ(f->Remove(), ODFS_SUCCESS);
  EXPECT_TRUE(f->IsRemoved());
  IFileObject* o = nullptr;
  EXPECT_EQ(f->GetFileObject(0, &o), ODFS_E_ALREADY_REMOVED);
}

TEST(ICBs, AFailedCreationGivesEveryBlockBack) {
  FilesVolume v("icb-full.img");
  ASSERT_TRUE(v.Open());
  // The root's data fills its block exactly: the next FID needs a new block.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(v.root->CreateNewFile(std::wstring(200, L'a' + i), 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(v.root->CreateNewFile(std::wstring(6, L'x'), 0, 0), ODFS_SUCCESS);  // 40 + 8 * 240 + 48 = 2008
  // 40 bytes are left in the block. The FID for newdir needs 38 + 7 = 45, padded to 48, so the
  // root has to grow.
  ASSERT_EQ(v.DirSize(), 2008u);
  // Two blocks stay free: the new directory's ICB and data, none for the root to grow.
  CAutoRefPtr<IAllocator> allocator = v.volume.Allocator();
  ODFS::CMyList<CRegion> taken;
  // Takes up the whole free space except two blocks. The new directory can then be built, and the
  // failure comes late, when its FID is added to the root.
  ASSERT_EQ(allocator->Allocate(0xFFFFFFFFu, (allocator->GetFreeSize() - 2) * 2048ull, taken, 0x10000), ODFS_SUCCESS);
  ASSERT_EQ(allocator->GetFreeSize(), 2u);
  const unsigned short links = v.root->GetLinkCount();
  const unsigned dirs = v.volume.integrity->GetDirCount();
  // Any error will do; what matters is the state checked afterwards: free blocks, links, directory
  // count and directory size are all as before.
  EXPECT_NE(v.root->CreateNewDir(L"newdir", 0, 0), ODFS_SUCCESS);
  EXPECT_EQ(allocator->GetFreeSize(), 2u);
  EXPECT_EQ(v.root->GetLinkCount(), links);
  EXPECT_EQ(v.volume.integrity->GetDirCount(), dirs);
  EXPECT_EQ(v.DirSize(), 2008u);
  allocator->Deallocate(taken);
  allocator = nullptr;
  // The same name works once there is room, so the failed attempt left no entry behind that would
  // clash with it.
  EXPECT_EQ(v.root->CreateNewDir(L"newdir", 0, 0), ODFS_SUCCESS);
}

TEST(ICBs, AttributesAndRename) {
  FilesVolume v("icb-attrs.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateChild(L"f", ODFS_NODE_HIDDEN | ODFS_NODE_SYSTEM, 0x1234), ODFS_SUCCESS);
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  // The mask goes both ways: on entry it names the attributes wanted, on return those that could
  // be filled in.
  unsigned mask = ODFS_ATTR_ALL;
  ASSERT_EQ(v.root->GetChildAttributes(L"f", a, mask), ODFS_SUCCESS);
  EXPECT_EQ(mask & ODFS_ATTR_CREATION_TIME, ODFS_ATTR_CREATION_TIME);  // our entries carry one
  {
    // As another writer records it: a plain file entry without extended attributes.
    CAutoRefPtr<CICB> f = v.Child(L"f");
    // The address is copied because the ICB must be released before the volume is closed.
    const LBAddress at = f->GetAddress();
    f = nullptr;
    // Closed first, so that nothing still in memory is written over the patched block later.
    v.Close();
    Sector fe = udf_test::get(v.volume.path(), udf_test::kPartitionStart + at.m_uLBNumber);
    udf_put32(&fe[168], 0);
    // Without its attributes the entry is just the 176-byte header plus its descriptors. The tag
    // has to be made anew for that length, or the changed block would not pass as valid.
    udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(fe.data()), 1, UDF_TAG_FE, 176 + udf_get32(&fe[172]),
                     at.m_uLBNumber, 0x0201);
    udf_test::put(v.volume.path(), udf_test::kPartitionStart + at.m_uLBNumber, fe);
    ASSERT_TRUE(v.Open(0, false));
  }
  mask = ODFS_ATTR_ALL;
  ASSERT_EQ(v.root->GetChildAttributes(L"f", a, mask), ODFS_SUCCESS);
  // A missing creation time is no error: its bit is cleared and the other attributes still arrive.
  EXPECT_EQ(mask & ODFS_ATTR_CREATION_TIME, 0u);
  EXPECT_EQ(a.uFlags & ODFS_NODE_SYSTEM, ODFS_NODE_SYSTEM);
  EXPECT_EQ(a.uPermissions, 0x1234u);
  EXPECT_EQ(a.wLinkCount, 1);
  EXPECT_STREQ(a.szName, L"f");

  // Renaming to the same name changes nothing.
  const unsigned long long size = v.DirSize();
  mask = ODFS_ATTR_NAME;
  // szName still holds f from the call above, and the mask limits the change to the name.
  ASSERT_EQ(v.root->SetChildAttributes(L"f", a, mask), ODFS_SUCCESS);
  EXPECT_EQ(v.DirSize(), size);
  ASSERT_EQ(v.root->CreateNewFile(L"g", 0, 0), ODFS_SUCCESS);
  std::wcscpy(a.szName, L"g");
  EXPECT_EQ(v.root->SetChildAttributes(L"f", a, mask), ODFS_E_FILE_EXISTS);
  std::wcscpy(a.szName, L"renamed");
  ASSERT_EQ(v.root->SetChildAttributes(L"f", a, mask), ODFS_SUCCESS);
  ASSERT_TRUE(v.Reopen());
  // The new name stands behind g: its FID takes 48 bytes and does not fit the 40 of the old one.
  EXPECT_EQ(v.List(), (std::vector<std::wstring>{L"g", L"renamed"}));
  // The hidden bit comes from the FID.
  ODFS_FILESYSTEM_FILE_ATTRIBUTES b{};
  IDirObject* raw = nullptr;
  ASSERT_EQ(v.root->GetDirObject(&raw), ODFS_SUCCESS);
  CAutoRefPtr<IDirObject> d;
  d.Attach(raw);
  unsigned m = ODFS_ATTR_FLAGS | ODFS_ATTR_HIDDEN | ODFS_ATTR_NAME;
  ASSERT_EQ(d->GetNext(&b, &m), ODFS_SUCCESS);
  EXPECT_EQ(b.uFlags & ODFS_NODE_HIDDEN, 0u);
  ASSERT_EQ(d->GetNext(&b, &m), ODFS_SUCCESS);
  EXPECT_STREQ(b.szName, L"renamed");
  // The rename wrote a new FID, and the hidden bit had to be carried over to it.
  EXPECT_EQ(b.uFlags & ODFS_NODE_HIDDEN, ODFS_NODE_HIDDEN);
}

// Writes one block to the file, then takes the next free block away so that the file's next
// block starts a new extent.
void write_fragment(IFileObject* file, IAllocator* allocator, unsigned seed) {
  const Sector data = udf_test::pattern(2048, seed);
  unsigned written = 0;
  ASSERT_EQ(file->Write(data.data(), 2048, &written), ODFS_SUCCESS);
  LBAddress gap;
  // The block is never given back in the test. Were it free, the next write would simply lengthen
  // the last extent.
  ASSERT_EQ(CICB::AllocateICB(allocator, gap), ODFS_SUCCESS);
}

TEST(ICBs, DescriptorsGrowIntoAContinuationBlock) {
  VolumeLayout layout;
  layout.rev = 0x0250;  // long descriptors
  FilesVolume v("icb-continuation.img", layout);
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"frag", 0, 0), ODFS_SUCCESS);
  CAutoRefPtr<CICB> f = v.Child(L"frag");
  IFileObject* raw = nullptr;
  ASSERT_EQ(f->GetFileObject(ODFS_OPEN_WRITE, &raw), ODFS_SUCCESS);
  CAutoRefPtr<IFileObject> file;
  file.Attach(raw);
  CAutoRefPtr<IAllocator> allocator = v.volume.Allocator();
  IExtentAccess* e = nullptr;
  f->GetExtentAccess(&e);
  CAutoRefPtr<IExtentAccess> extents;
  extents.Attach(e);
  // As many long descriptors as the ICB holds (117 without extended attributes; the file
  // times attribute of new entries takes some), then one more.
  CFileEntry* entry = nullptr;
  ASSERT_EQ(CICB::ReadFileEntry(v.volume.partition, f->GetAddress(), &entry), ODFS_SUCCESS);
  // Counted from the entry itself, since the room behind the header depends on the attributes that
  // a new entry carries.
  const unsigned fit = (2048 - entry->GetExtentOffset()) / 16;
  entry->Release();
  for (unsigned i = 0; i < fit; ++i) write_fragment(file, allocator, i);
  // One region per write confirms that the gaps worked; merged regions would never fill the ICB.
  ASSERT_EQ(extents->GetRegionList().GetCount(), fit);
  ASSERT_EQ(f->UpdateICB(), ODFS_SUCCESS);
  // The list starts with the ICB's own block, so one means that there is no continuation yet.
  EXPECT_EQ(f->GetAddressList().GetCount(), 1u);
  write_fragment(file, allocator, fit);
  ASSERT_EQ(f->UpdateICB(), ODFS_SUCCESS);
  // A single extent more than fits makes UpdateICB allocate a block for the rest.
  EXPECT_EQ(f->GetAddressList().GetCount(), 2u);
  // Everything that refers to the old volume is released before Reopen replaces it.
  file = nullptr;
  f = nullptr;
  extents = nullptr;
  allocator = nullptr;
  ASSERT_TRUE(v.Reopen());
  f = v.Child(L"frag");
  ASSERT_EQ(f->GetFileObject(0, &raw), ODFS_SUCCESS);
  file.Attach(raw);
  EXPECT_EQ(file->GetSize(), (fit + 1ull) * 2048);
  Sector back(2048);
  // The last block is the one to read: its extent is described in the continuation, so it is found
  // only if the chain was written and followed.
  file->SetPosition(fit * 2048ll, 0);
  unsigned got = 0;
  ASSERT_EQ(file->Read(back.data(), 2048, &got), ODFS_SUCCESS);
  EXPECT_EQ(back, udf_test::pattern(2048, fit));
}

TEST(ICBs, LongFormPartitionsGetLongFormDirectories) {
  VolumeLayout layout;
  layout.rev = 0x0250;
  FilesVolume v("icb-long-dir.img", layout);
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewDir(L"sub", 0, 0), ODFS_SUCCESS);
  // The temporary returned by Child keeps the directory alive to the end of this statement, which
  // is as long as the bare pointer is used.
  ASSERT_EQ(static_cast<CDirICB*>(v.Child(L"sub").get())->CreateNewFile(L"leaf", 0, 0), ODFS_SUCCESS);
  ASSERT_TRUE(v.Reopen());
  CAutoRefPtr<CICB> sub = v.Child(L"sub");
  IExtentAccess* e = nullptr;
  sub->GetExtentAccess(&e);
  CAutoRefPtr<IExtentAccess> extents;
  extents.Attach(e);
  // The type is read after the reopen, so it comes from the flags on the medium and not from what
  // the creation left in memory.
  EXPECT_EQ(extents->GetExtentType(), EXTENT_TYPE_LONG);
  EXPECT_EQ(v.List(static_cast<CDirICB*>(sub.get())), std::vector<std::wstring>{L"leaf"});
}

TEST(FileObjects, PositionsReadsAndEnd) {
  FilesVolume v("fo-position.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"f", 0, 0), ODFS_SUCCESS);
  IFileObject* raw = nullptr;
  ASSERT_EQ(v.Child(L"f")->GetFileObject(ODFS_OPEN_WRITE, &raw), ODFS_SUCCESS);
  CAutoRefPtr<IFileObject> file;
  file.Attach(raw);
  const Sector data = udf_test::pattern(5000, 3);
  unsigned n = 0;
  ASSERT_EQ(file->Write(data.data(), 5000, &n), ODFS_SUCCESS);
  EXPECT_EQ(n, 5000u);
  // The cases run in order on one object, each starting where the last one ended. From 5000, -1000
  // with origin 1 gives 4000; the unknown origin 7 leaves 4000 as it is. A target before the start
  // becomes 0, as 5000 - 6000 does.
  struct Case {
    long long offset;
    unsigned origin;
    long long result;
  } cases[] = {{100, 0, 100}, {-10, 0, 0}, {0, 2, 5000}, {-1000, 1, 4000}, {5, 7, 4000}, {-6000, 2, 0}};
  for (const Case& c : cases) EXPECT_EQ(file->SetPosition(c.offset, c.origin), c.result) << c.offset << "/" << c.origin;
  file->SetPosition(0, 2);
  unsigned char byte = 0;
  EXPECT_EQ(file->Read(&byte, 1, &n), ODFS_E_END_OF_FILE);
  // Moving by nothing from the current position is how the position is read. The failed read has
  // not changed it.
  EXPECT_EQ(file->SetPosition(0, 1), 5000);
  file->SetPosition(4990, 0);
  Sector tail(100);
  ASSERT_EQ(file->Read(tail.data(), 100, &n), ODFS_SUCCESS);
  // Asking for 100 bytes at 4990 gets the 10 that exist, and the call succeeds; the error comes
  // only when none are left.
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(file->SetPosition(0, 1), 5000);
}

TEST(FileObjects, ASkippedDefectStillAdvances) {
  VolumeLayout large;  // one skipped packet stays within the defect limit
  large.sectors = 66048;
  large.length = 65536;
  FilesVolume v("fo-defect.img", large);
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"f", 0, 0), ODFS_SUCCESS);
  CAutoRefPtr<CICB> f = v.Child(L"f");
  IFileObject* raw = nullptr;
  ASSERT_EQ(f->GetFileObject(ODFS_OPEN_WRITE | ODFS_OPEN_ALIGNED | ODFS_OPEN_SKIP_DEFECTS, &raw), ODFS_SUCCESS);
  CAutoRefPtr<IFileObject> file;
  file.Attach(raw);
  const unsigned packet = 32 * 2048;
  const Sector data = udf_test::pattern(3 * packet, 5);
  unsigned n = 0;
  // One packet is written alone first, to learn where the file starts before a failure is placed
  // behind it.
  ASSERT_EQ(file->Write(data.data(), packet, &n), ODFS_SUCCESS);
  IExtentAccess* e = nullptr;
  f->GetExtentAccess(&e);
  CAutoRefPtr<IExtentAccess> extents;
  extents.Attach(e);
  const uint32_t first = extents->GetRegionList().GetAt(extents->GetRegionList().GetHeadPosition()).m_address.m_uLBNumber;
  ASSERT_EQ(first % 32, 0u);
  v.volume.medium->FailWritesAt(udf_test::kPartitionStart + first + 32);
  EXPECT_EQ(file->Write(data.data() + packet, 2 * packet, &n), ODFS_E_DEFECT_SKIPPED);
  EXPECT_EQ(n, 2 * packet);
  // The position moves on although the result is not ODFS_SUCCESS. A caller that continues after a
  // skipped defect would otherwise write the same bytes twice.
  EXPECT_EQ(file->SetPosition(0, 1), 3 * packet);
  file->SetPosition(0, 0);
  Sector back(3 * packet);
  ASSERT_EQ(file->Read(back.data(), 3 * packet, &n), ODFS_SUCCESS);
  EXPECT_EQ(back, data);
}

// An aligned file keeps the blocks up to the alignment unit behind its content while it is open
// (it may grow); the last writer's close gives them back, so its descriptors list recorded
// extents only, and the file grows again from where its content ends.
TEST(FileObjects, TheLastWritersCloseGivesBackTheAlignedTail) {
  FilesVolume v("fo-tail.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"f", 0, 0), ODFS_SUCCESS);
  CAutoRefPtr<CICB> f = v.Child(L"f");
  CAutoRefPtr<IAllocator> allocator = v.volume.Allocator();
  ASSERT_TRUE(allocator);
  ASSERT_EQ(allocator->GetAlignmentUnitSize(), 32u);
  const unsigned freeBefore = allocator->GetFreeSize();
  IExtentAccess* e = nullptr;
  f->GetExtentAccess(&e);
  CAutoRefPtr<IExtentAccess> extents;
  extents.Attach(e);
  // The size of the last region including blocks that hold no content yet, or 0 for an empty file.
  auto tail_blocks = [&] {
    ODFS::CMyList<CRegion>& regions = extents->GetRegionList();
    return regions.IsEmpty() ? 0u : regions.GetAt(regions.GetTailPosition()).m_uBlocks;
  };
  auto unrecorded = [&] {
    ODFS::CMyList<Extent> list;
    // EXPECT and not ASSERT, because this lambda returns a value and ASSERT needs a function
    // returning void.
    EXPECT_EQ(CExtents::RegionsToExtents(list, extents->GetRegionList(), 32), ODFS_SUCCESS);
    unsigned n = 0;
    for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p))
      n += (list.GetAt(p).m_uLength >> 30) != ALLOCATE_TYPE_RECORDED;
    return n;
  };
  const Sector data = udf_test::pattern(3 * 6144 + 6144, 9);  // four 6,144-byte units
  unsigned n = 0;
  {
    IFileObject* raw = nullptr;
    ASSERT_EQ(f->GetFileObject(ODFS_OPEN_WRITE | ODFS_OPEN_ALIGNED | ODFS_OPEN_SHARE_READ | ODFS_OPEN_SHARE_WRITE, &raw),
              ODFS_SUCCESS);
    CAutoRefPtr<IFileObject> writer;
    writer.Attach(raw);
    // 18,432 bytes fill nine blocks exactly. The region is extended to the alignment unit of 32,
    // so 23 blocks wait unused behind them.
    ASSERT_EQ(writer->Write(data.data(), 3 * 6144, &n), ODFS_SUCCESS);  // nine blocks
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<IFileObject> second;
    // The clone counts as a writer of its own, so the file now has two.
    second.Attach(static_cast<CFileObject*>(writer.get())->Clone(ODFS_OPEN_WRITE | ODFS_OPEN_SHARE_READ |
                                                                     ODFS_OPEN_SHARE_WRITE, err));
    ASSERT_EQ(err, ODFS_SUCCESS);
    EXPECT_EQ(tail_blocks(), 32u);
    // The 23 reserved blocks appear as one extent that is allocated but not recorded.
    EXPECT_EQ(unrecorded(), 1u);
    second = nullptr;  // another writer still has the file open
    EXPECT_EQ(tail_blocks(), 32u);
  }
  // The block above ended with the release of the last writer, and that cut the region from 32
  // blocks to the nine in use.
  EXPECT_EQ(tail_blocks(), 9u);
  EXPECT_EQ(unrecorded(), 0u);
  EXPECT_EQ(extents->GetSize(), 3u * 6144);
  EXPECT_EQ(allocator->GetFreeSize(), freeBefore - 9) << "the tail went back to the free space";
  // Grown again by an append, and read back whole.
  IFileObject* raw = nullptr;
  ASSERT_EQ(f->GetFileObject(ODFS_OPEN_WRITE | ODFS_OPEN_ALIGNED, &raw), ODFS_SUCCESS);
  CAutoRefPtr<IFileObject> writer;
  writer.Attach(raw);
  writer->SetPosition(0, 2);
  // The data continues at the old end, 18,432. The read after it compares the seam between old and
  // new blocks as well.
  ASSERT_EQ(writer->Write(data.data() + 3 * 6144, 6144, &n), ODFS_SUCCESS);
  writer->SetPosition(0, 0);
  Sector back(data.size());
  ASSERT_EQ(writer->Read(back.data(), static_cast<unsigned>(back.size()), &n), ODFS_SUCCESS);
  EXPECT_EQ(back, data);
}

TEST(DirObjects, NameOnlyOpensNoChild) {
  FilesVolume v("do-name-only.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"broken", 0, 0), ODFS_SUCCESS);
  LBAddress icb;
  unsigned char c = 0;
  // The address is needed to find the child's block in the image once the volume is closed.
  ASSERT_EQ(v.root->GetFIDs()->FindFID(L"broken", c, icb), ODFS_SUCCESS);
  // The child's file entry is overwritten: only a listing that opens the child sees it.
  v.Close();
  udf_test::put(v.volume.path(), udf_test::kPartitionStart + icb.m_uLBNumber, Sector(2048, 0));
  ASSERT_TRUE(v.Open(0, false));
  // Names come from the FIDs alone, so a child that cannot be opened still appears in the list.
  EXPECT_EQ(v.List(nullptr, ODFS_ATTR_NAME), std::vector<std::wstring>{L"broken"});
  IDirObject* raw = nullptr;
  ASSERT_EQ(v.root->GetDirObject(&raw), ODFS_SUCCESS);
  CAutoRefPtr<IDirObject> d;
  d.Attach(raw);
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  // Without a mask GetNext wants more than the name and has to open the child, whose block is now
  // zeros.
  EXPECT_NE(d->GetNext(&a, nullptr), ODFS_SUCCESS);
  EXPECT_EQ(d->GetNext(nullptr, nullptr), ODFS_E_INVALID_ARG);
  // A directory object counts as an open of its ICB just as a file object does, and its release
  // takes the count back to 0.
  EXPECT_EQ(v.root->GetOpenCount(), 1);
  d = nullptr;
  EXPECT_EQ(v.root->GetOpenCount(), 0);
}

TEST(FileObjects, TwoObjectsOfOneFileFromTwoThreads) {
  FilesVolume v("fo-threads.img");
  ASSERT_TRUE(v.Open());
  ASSERT_EQ(v.root->CreateNewFile(L"f", 0, 0), ODFS_SUCCESS);
  CAutoRefPtr<CICB> f = v.Child(L"f");
  IFileObject* a = nullptr;
  IFileObject* b = nullptr;
  // Both objects allow other readers and writers; without that the second open would be refused.
  ASSERT_EQ(f->GetFileObject(ODFS_OPEN_WRITE | 0x30, &a), ODFS_SUCCESS);
  ASSERT_EQ(f->GetFileObject(ODFS_OPEN_WRITE | 0x30, &b), ODFS_SUCCESS);
  CAutoRefPtr<IFileObject> fa, fb;
  fa.Attach(a);
  fb.Attach(b);
  // Each thread writes its own half, 64 KiB each, in 4 KiB calls.
  auto writer = [](IFileObject* file, unsigned first, unsigned seed) {
    // Each object has its own position, so the threads do not move each other's. What they share
    // is the file's ICB and extents.
    file->SetPosition(first, 0);
    for (unsigned i = 0; i < 16; ++i) {
      const Sector data = udf_test::pattern(4096, seed + i);
      unsigned n = 0;
      EXPECT_EQ(file->Write(data.data(), 4096, &n), ODFS_SUCCESS);
    }
  };
  // The second thread may write at 65536 before the first has got that far, so a write beyond the
  // current end has to work too. The bare pointers stay valid because fa and fb hold the objects
  // until after both joins.
  std::thread t1(writer, a, 0u, 0u), t2(writer, b, 65536u, 100u);
  t1.join();
  t2.join();
  // Two halves of 65,536 bytes. A size update lost between the threads would show here.
  EXPECT_EQ(fa->GetSize(), 131072u);
  for (unsigned i = 0; i < 32; ++i) {
    Sector back(4096);
    unsigned n = 0;
    fa->SetPosition(i * 4096, 0);
    ASSERT_EQ(fa->Read(back.data(), 4096, &n), ODFS_SUCCESS);
    // The first object also reads what the second one wrote: pieces 0 to 15 carry seeds 0 to 15,
    // pieces 16 to 31 seeds 100 to 115.
    EXPECT_EQ(back, udf_test::pattern(4096, i < 16 ? i : 100 + i - 16)) << i;
  }
}

}  // namespace
