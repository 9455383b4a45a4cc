// One UDF file entry (tag 261) or extended file entry (tag 266) in memory: a copy of its block
// with typed access to its fields, its allocation descriptors read and replaced, and the
// fix-up (implementation identifier, tag checksum and CRC) that makes it writable. Every
// setter marks the entry modified; a modified entry destroyed unwritten is fixed up first, so
// its buffer always ends with a consistent tag. No lock of its own: the ICB's covers it.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/extent_types.h"
#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/file_descriptors.h"

class CFileEntry : public CRefCountImpl {
 public:
  // A copy of the entry in `descriptor` (its checksum and CRC are not verified). Null or
  // shorter than 176 bytes: ODFS_E_INVALID_ARG; a tag other than 261 or 266, or a header with
  // its extended attributes and allocation descriptors longer than the block:
  // ODFS_E_INVALID_ICB. The new entry has no reference yet.
  static CFileEntry* CreateInstance(const unsigned char* descriptor, unsigned length, ODFS_ERROR& error);
  // A new entry built by the file-entry builders (tagID 261 a file entry, else an extended one
  // whose object size is the information length); null when it cannot be made.
  static CFileEntry* CreateInstance(UDF_DESC_TAG_ID tagID, unsigned short serial, UDF_FILETYPE fileType,
                                    unsigned short icbFlags, unsigned uid, unsigned gid, unsigned permissions,
                                    unsigned linkCount, unsigned long long informationLength,
                                    const udf_timestamp& creationTime, const udf_timestamp& modificationTime,
                                    const udf_timestamp& accessTime, const udf_timestamp& attributeTime,
                                    unsigned long long uniqueId, unsigned extraEALength, const unsigned char* extraEA,
                                    const unsigned char* allocationData, unsigned allocationLength,
                                    unsigned location, unsigned short udfRevision);

  // The offset of the allocation descriptors: the header (176 or 216) plus L_EA.
  virtual unsigned GetExtentOffset() = 0;
  virtual unsigned char IsModified() { return m_bModified; }
  // Sets the implementation identifier, rebuilds the tag (its descriptor version kept) and
  // clears the modified flag.
  virtual void FixupFileEntry() = 0;
  // The L_AD bytes behind the extended attributes and their form (the ICB flags' low bits).
  virtual ODFS_ERROR GetExtentData(ODFS::CMyArray<unsigned char>& out, EXTENT_TYPE& type) = 0;
  // New descriptors of the form: as many whole descriptors as the block holds (the rest belong
  // to the continuation blocks the ICB writes).
  virtual ODFS_ERROR SetExtentData(const ODFS::CMyArray<unsigned char>& data, EXTENT_TYPE type) = 0;
  virtual unsigned short GetTagID() = 0;
  virtual unsigned short GetTagSerialNumber() = 0;
  virtual void SetTagSerialNumber(unsigned short serial) = 0;
  virtual unsigned GetTagLocation() = 0;
  // Also the location of the extended attribute header.
  virtual void SetTagLocation(unsigned location) = 0;
  virtual unsigned char GetFileType() = 0;
  virtual void SetFileType(unsigned char type) = 0;
  virtual unsigned short GetFileFlags() = 0;
  virtual void SetFileFlags(unsigned short flags) = 0;
  virtual unsigned GetUid() = 0;
  virtual void SetUid(unsigned uid) = 0;
  virtual unsigned GetGid() = 0;
  virtual void SetGid(unsigned gid) = 0;
  virtual unsigned GetPermissions() = 0;
  virtual void SetPermissions(unsigned permissions) = 0;
  virtual unsigned short GetFileLinkCount() = 0;
  virtual void SetFileLinkCount(unsigned short count) = 0;
  virtual unsigned long long GetInformationLength() = 0;
  // Also the logical blocks recorded: 0 for embedded data, else the length in whole blocks.
  virtual void SetInformationLength(unsigned long long length) = 0;
  virtual void GetAccessTime(ODFS_FILESYSTEM_TIMESTAMP& out) = 0;
  virtual void SetAccessTime(const ODFS_FILESYSTEM_TIMESTAMP& time) = 0;
  virtual void GetModificationTime(ODFS_FILESYSTEM_TIMESTAMP& out) = 0;
  virtual void SetModificationTime(const ODFS_FILESYSTEM_TIMESTAMP& time) = 0;
  // False, nothing changed, for a file entry without the file times attribute.
  virtual bool GetCreationTime(ODFS_FILESYSTEM_TIMESTAMP& out) = 0;
  virtual bool SetCreationTime(const ODFS_FILESYSTEM_TIMESTAMP& time) = 0;
  virtual void GetAttributeTime(ODFS_FILESYSTEM_TIMESTAMP& out) = 0;
  virtual void SetAttributeTime(const ODFS_FILESYSTEM_TIMESTAMP& time) = 0;
  // Extended entries only (false otherwise); the second value is the descriptor's last 4 bytes.
  virtual bool GetStreamDirectoryICBAddress(Extent& out, unsigned& implementationUse) = 0;
  virtual bool SetStreamDirectoryICBAddress(const Extent& address, unsigned implementationUse) = 0;
  virtual unsigned long long GetUniqueID() = 0;

  // The block as it stands, and the descriptor's length (header + L_EA + L_AD).
  const unsigned char* GetDescriptor() const { return m_buffer.GetData(); }
  unsigned GetDescriptorLength() const { return m_uDescriptorLength; }

 protected:
  CFileEntry() : m_buffer(1) {}

  CSectorBuffer m_buffer;
  uint32_t m_uDescriptorLength = 0;
  uint8_t m_bModified = 0;
};

// The two layouts differ in where their fields lie; T is the fixed part.
template <class T>
class CFileEntryImpl : public CFileEntry {
 public:
  ~CFileEntryImpl() override;

  unsigned GetExtentOffset() override;
  void FixupFileEntry() override;
  ODFS_ERROR GetExtentData(ODFS::CMyArray<unsigned char>& out, EXTENT_TYPE& type) override;
  ODFS_ERROR SetExtentData(const ODFS::CMyArray<unsigned char>& data, EXTENT_TYPE type) override;
  unsigned short GetTagID() override { return Fields().tag.tag_identifier.get(); }
  unsigned short GetTagSerialNumber() override { return Fields().tag.tag_serial_number.get(); }
  void SetTagSerialNumber(unsigned short serial) override;
  unsigned GetTagLocation() override { return Fields().tag.tag_location.get(); }
  void SetTagLocation(unsigned location) override;
  unsigned char GetFileType() override { return Fields().icb_tag.file_type; }
  void SetFileType(unsigned char type) override;
  unsigned short GetFileFlags() override { return Fields().icb_tag.flags.get(); }
  void SetFileFlags(unsigned short flags) override;
  unsigned GetUid() override { return Fields().uid.get(); }
  void SetUid(unsigned uid) override;
  unsigned GetGid() override { return Fields().gid.get(); }
  void SetGid(unsigned gid) override;
  unsigned GetPermissions() override { return Fields().permissions.get(); }
  void SetPermissions(unsigned permissions) override;
  unsigned short GetFileLinkCount() override { return Fields().file_link_count.get(); }
  void SetFileLinkCount(unsigned short count) override;
  unsigned long long GetInformationLength() override { return Fields().information_length.get(); }
  void SetInformationLength(unsigned long long length) override;
  void GetAccessTime(ODFS_FILESYSTEM_TIMESTAMP& out) override;
  void SetAccessTime(const ODFS_FILESYSTEM_TIMESTAMP& time) override;
  void GetModificationTime(ODFS_FILESYSTEM_TIMESTAMP& out) override;
  void SetModificationTime(const ODFS_FILESYSTEM_TIMESTAMP& time) override;
  bool GetCreationTime(ODFS_FILESYSTEM_TIMESTAMP& out) override;
  bool SetCreationTime(const ODFS_FILESYSTEM_TIMESTAMP& time) override;
  void GetAttributeTime(ODFS_FILESYSTEM_TIMESTAMP& out) override;
  void SetAttributeTime(const ODFS_FILESYSTEM_TIMESTAMP& time) override;
  bool GetStreamDirectoryICBAddress(Extent& out, unsigned& implementationUse) override;
  bool SetStreamDirectoryICBAddress(const Extent& address, unsigned implementationUse) override;
  unsigned long long GetUniqueID() override { return Fields().unique_id.get(); }

 protected:
  T& Fields() { return *reinterpret_cast<T*>(m_buffer.GetData()); }
  // The creation time inside the file times extended attribute of a file entry, or null.
  udf_timestamp_field* FindCreationTimePtr();
};

class CNormalFileEntry : public CFileEntryImpl<udf_file_entry> {};
class CExtendedFileEntry : public CFileEntryImpl<udf_extended_file_entry> {};
