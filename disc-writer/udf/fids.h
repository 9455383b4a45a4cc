// The index of one directory's contents: the file identifier descriptors (FIDs) that are the
// directory's data, read through its extents. CFIDs finds children by name, appends new FIDs,
// marks removed ones deleted and reuses them in place, changes a child's hidden flag or ICB and
// hands out directory enumerators. Directories are never sorted: FIDs stay in the order they
// were added. No lock of its own: the directory ICB calls it under its lock.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/extent_types.h"
#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/volume_integrity.h"

class CICB;
class IDirObject;

// Where one FID lies in the directory data: offset and length (padding included).
struct FID_INFO {
  uint64_t qOffset = 0;
  uint32_t uLength = 0;
};

// Offsets of the FID fields the index reads and changes.
constexpr unsigned FID_CHARACTERISTICS = 18;
constexpr unsigned FID_L_FI = 19;
constexpr unsigned FID_ICB = 20;         // the 16-byte long descriptor of the child's ICB
constexpr unsigned FID_ICB_BLOCK = 24;
constexpr unsigned FID_ICB_PARTITION = 28;
constexpr unsigned FID_UNIQUE_ID = 32;   // the low 32 bits of the child's unique ID
constexpr unsigned FID_L_IU = 36;
constexpr unsigned FID_HEADER = 38;

class CFIDs : public CRefCountImpl {
 public:
  // writable: whether a directory found shorter than its recorded size (a zero tag inside it)
  // may be trimmed to its last FID; a read-only directory is listed as it stands.
  CFIDs(IVolumeIntegrity* integrity, IExtentAccess* data, unsigned char writable, ODFS_ERROR& result);

  // Rebuilds both indexes from the directory data.
  ODFS_ERROR Init();
  uint32_t GetFIDCount() const { return m_live.GetCount(); }
  // ODFS_E_INVALID_ARG when the name is not live.
  ODFS_ERROR FindFID(const std::wstring& name, unsigned char& characteristics, LBAddress& icb);
  // A name longer than one FID holds (254 bytes 8-bit, 127 characters 16-bit): ODFS_E_INVALID_ARG.
  ODFS_ERROR AddFID(const std::wstring& name, unsigned char characteristics, const LBAddress& icb,
                    unsigned long long uniqueId);
  ODFS_ERROR RemoveFID(const std::wstring& name);
  // Takes only the hidden bit of the characteristics; the directory bit must match the FID's.
  ODFS_ERROR SetFID(const std::wstring& name, unsigned char characteristics, const LBAddress& icb);
  // A new enumerator with one reference for the caller; the ICB's open count goes up.
  ODFS_ERROR GetDirObject(IDirObject** out, CICB* dir);
  ODFS_ERROR ResetFIDLocations();

  static ODFS_ERROR ReadFID(IExtentAccess* data, ODFS::CMyArray<unsigned char>& buffer, const FID_INFO& info);
  // Reads the FID at offset and steps over it. End of the data or a zero tag:
  // ODFS_E_NO_MORE_ENTRIES; with trim set a zero tag also sets the directory size to the
  // offset (a failure there is logged, the walk still ends normally).
  static ODFS_ERROR ReadFIDAndStepNext(IExtentAccess* data, ODFS::CMyArray<unsigned char>& buffer,
                                       unsigned long long& offset, unsigned char trim = 0);
  // True when the name fits one FID.
  static bool IsValidName(const std::wstring& name);

 private:
  // Rebuilds the tag of the FID in buffer (its CRC length and location kept unless given).
  void RebuildTag(ODFS::CMyArray<unsigned char>& buffer, unsigned location);
  ODFS_ERROR WriteBack(const ODFS::CMyArray<unsigned char>& buffer, const FID_INFO& info);

  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  CAutoRefPtr<IExtentAccess> m_pData;
  unsigned char m_bWritable;
  ODFS::CStringHashMap<wchar_t, FID_INFO, 13u> m_live;
  ODFS::CStringHashMap<wchar_t, FID_INFO, 13u> m_deleted;
};
