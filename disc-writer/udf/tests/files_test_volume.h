// A small volume with a root directory for the tests of the FID index, the ICBs and the file
// and directory objects: the test volume's partition, an object register and a root written
// the way a new directory is (a file entry and a data block holding the parent FID).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/object_register.h"
#include "disc-writer/udf/tests/udf_volume.h"

namespace udf_test {

class FilesVolume {
 public:
  explicit FilesVolume(const char* name, VolumeLayout layout = VolumeLayout()) : volume(image_path(name), layout) {}

  // Medium, partition, register and root; false on any failure.
  bool Open(unsigned char readOnly = 0, bool makeRoot = true) {
    if (!volume.OpenMedium()) return false;
    if (makeRoot && !rootAddress.m_uLBNumber && !MakeRoot()) return false;
    if (volume.OpenPartition(readOnly) != ODFS_SUCCESS) return false;
    reg = new CObjectRegister();
    return OpenRoot() == ODFS_SUCCESS;
  }

  ODFS_ERROR OpenRoot() {
    ODFS_ERROR err = ODFS_SUCCESS;
    root = static_cast<CDirICB*>(CICB::OpenICB(volume.partition, volume.partition, volume.integrity, reg, rootAddress,
                                              UDF_TAG_FE, err));
    return err;
  }

  // Drops every object (ICBs written back), flushes, and opens everything again.
  bool Reopen(unsigned char readOnly = 0) {
    Close();
    return Open(readOnly, false);
  }

  void Close() {
    root = nullptr;
    reg = nullptr;
    if (volume.partition) volume.partition->FlushCache(0);
    if (volume.integrity) volume.integrity->Fixup();
    volume.partition = nullptr;
    volume.integrity = nullptr;
    volume.medium = nullptr;
  }

  // The child's ICB object with a reference.
  CAutoRefPtr<CICB> Child(const std::wstring& name, CDirICB* dir = nullptr) {
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<CICB> out((dir ? dir : root.get())->OpenChildICB(name, err));
    EXPECT_EQ(err, ODFS_SUCCESS) << "opening a child";
    return out;
  }

  // Every child name through a directory object.
  std::vector<std::wstring> List(CDirICB* dir = nullptr, unsigned mask = ODFS_ATTR_NAME) {
    std::vector<std::wstring> out;
    IDirObject* raw = nullptr;
    EXPECT_EQ((dir ? dir : root.get())->GetDirObject(&raw), ODFS_SUCCESS);
    if (!raw) return out;
    CAutoRefPtr<IDirObject> d;
    d.Attach(raw);
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    for (;;) {
      unsigned m = mask;
      const ODFS_ERROR err = d->GetNext(&a, &m);
      if (err == ODFS_E_NO_MORE_ENTRIES) break;
      EXPECT_EQ(err, ODFS_SUCCESS);
      if (err) break;
      out.push_back(a.szName);
    }
    return out;
  }

  // The directory's data size.
  unsigned long long DirSize(CICB* dir = nullptr) {
    IExtentAccess* raw = nullptr;
    (dir ? dir : static_cast<CICB*>(root.get()))->GetExtentAccess(&raw);
    CAutoRefPtr<IExtentAccess> e;
    e.Attach(raw);
    return e ? e->GetSize() : 0;
  }

  TestVolume volume;
  CAutoRefPtr<CObjectRegister> reg;
  CAutoRefPtr<CDirICB> root;
  LBAddress rootAddress{0, 0};

 private:
  // The root: its file entry at the partition's first free block, its data (the parent FID,
  // pointing at itself) at the next, both marked used in the bitmap by a first partition open.
  bool MakeRoot() {
    if (volume.OpenPartition() != ODFS_SUCCESS) return false;
    CAutoRefPtr<IAllocator> allocator = volume.Allocator();
    LBAddress data;
    if (CICB::AllocateICB(allocator, rootAddress) || CICB::AllocateICB(allocator, data)) return false;
    allocator = nullptr;  // the allocator must not outlive its partition
    const unsigned short rev = volume.integrity->GetUDFRevision();
    const bool longForm = volume.partition->GetDefaultExtentType() == 1;
    unsigned char ad[16] = {};
    udf_put32(ad, 40);
    udf_put32(ad + 4, data.m_uLBNumber);
    const udf_timestamp now = udfts_nowtime();
    CAutoRefPtr<CFileEntry> entry(CFileEntry::CreateInstance(UDF_TAG_FE, 1, UDF_FILETYPE_DIRECTORY,
                                                             longForm ? 1 : 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x14A5, 1, 40,
                                                             now, now, now, now, 0, 0, nullptr, ad, longForm ? 16 : 8,
                                                             rootAddress.m_uLBNumber, rev));
    if (!entry) return false;
    entry->FixupFileEntry();
    if (CICB::WriteFileEntry(volume.partition, rootAddress, entry)) return false;
    Sector block(2048, 0);
    Extent self;
    self.m_location = rootAddress;
    self.m_uLength = 2048;
    self.m_uBlocks = 1;
    udf_set_file_id_desc(*reinterpret_cast<udf_file_id_descriptor*>(block.data()), 1, std::string(), 0x0A, self, 0, 0,
                         data.m_uLBNumber, rev);
    ODFS::CMyList<CRegion> defects;
    unsigned written = 0;
    if (volume.partition->WriteToRegion(block.data(), 2048, &written, region(data.m_uLBNumber, 2048, 1), 0, 0, 0,
                                        defects))
      return false;
    volume.partition->FlushCache(0);
    volume.partition = nullptr;
    return true;
  }
};

}  // namespace udf_test
