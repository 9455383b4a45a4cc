#include "disc-writer/udf/fids.h"

#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/file_object.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

// The FID's name (empty for none or an undecodable one).
std::wstring fid_name(const ODFS::CMyArray<unsigned char>& fid) {
  std::wstring name;
  const unsigned lfi = fid[FID_L_FI];
  const unsigned liu = udf_get16(&fid[FID_L_IU]);
  if (lfi) udf_get_dstring(name, &fid[FID_HEADER + liu], lfi);
  return name;
}

}  // namespace

CFIDs::CFIDs(IVolumeIntegrity* integrity, IExtentAccess* data, unsigned char writable, ODFS_ERROR& result)
    : m_pIntegrity(integrity), m_pData(data), m_bWritable(writable) {
  result = Init();
}

bool CFIDs::IsValidName(const std::wstring& name) {
  return udf_can_use_8bit_chars(name) ? name.size() <= UDF_FID_MAX_8BIT_NAME : name.size() <= UDF_FID_MAX_16BIT_NAME;
}

ODFS_ERROR CFIDs::ReadFIDAndStepNext(IExtentAccess* data, ODFS::CMyArray<unsigned char>& buffer,
                                     unsigned long long& offset, unsigned char trim) {
  buffer.Resize(FID_HEADER);
  if (buffer.GetSize() != FID_HEADER) {
    CDebugLog::DebugLog(1, "No memory in CFIDs::ReadFIDAndStepNext()(1)!!");
    return ODFS_E_NO_MEMORY;
  }
  unsigned got = 0;
  ODFS_ERROR err = data->Read(offset, buffer.GetData(), FID_HEADER, &got);
  if (err == ODFS_E_END_OF_FILE || (err == ODFS_SUCCESS && got < FID_HEADER)) return ODFS_E_NO_MORE_ENTRIES;
  if (err) return err;
  const unsigned id = udf_get16(&buffer[0]);
  if (id == 0) {
    // The recorded size runs past the last FID. The walk ends here; only a writable directory
    // is trimmed, and a failed trim does not make the directory unreadable.
    if (trim) {
      CDebugLog::DebugLog(2,
                          "The size(%lld) of Dir is invalid in CFIDs::ReadFIDAndStepNext(), so set to the correct "
                          "size = %lld",
                          static_cast<long long>(data->GetSize()), static_cast<long long>(offset));
      const ODFS_ERROR cut = data->SetSize(offset);
      if (cut) CDebugLog::DebugLog(2, "The size of Dir could not be corrected in CFIDs::ReadFIDAndStepNext(): err = %08x", cut);
    }
    return ODFS_E_NO_MORE_ENTRIES;
  }
  if (id != UDF_TAG_FID) {
    CDebugLog::DebugLog(1, "Invalid Dir in CFIDs::ReadFIDAndStepNext(): tag_identifier = %d", id);
    return ODFS_E_INVALID_DIR;
  }
  const unsigned length = (FID_HEADER + udf_get16(&buffer[FID_L_IU]) + buffer[FID_L_FI] + 3) & ~3u;
  buffer.Resize(length);
  if (buffer.GetSize() != length) {
    CDebugLog::DebugLog(1, "No memory in CFIDs::ReadFIDAndStepNext()(2)!!");
    return ODFS_E_NO_MEMORY;
  }
  err = data->Read(offset + FID_HEADER, buffer.GetData() + FID_HEADER, length - FID_HEADER, &got);
  if (length > FID_HEADER) {
    if (err == ODFS_E_END_OF_FILE || (err == ODFS_SUCCESS && got < length - FID_HEADER)) return ODFS_E_NO_MORE_ENTRIES;
    if (err) return err;
  }
  if (!udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(buffer.GetData()), length)) {
    CDebugLog::DebugLog(1, "Invalid Dir in CFIDs::ReadFIDAndStepNext() !!");
    return ODFS_E_INVALID_DIR;
  }
  offset += length;
  return ODFS_SUCCESS;
}

ODFS_ERROR CFIDs::ReadFID(IExtentAccess* data, ODFS::CMyArray<unsigned char>& buffer, const FID_INFO& info) {
  buffer.Resize(info.uLength);
  if (buffer.GetSize() != info.uLength) {
    CDebugLog::DebugLog(1, "No memory in CFIDs::ReadFID()!!");
    return ODFS_E_NO_MEMORY;
  }
  unsigned got = 0;
  ODFS_ERROR err = data->Read(info.qOffset, buffer.GetData(), info.uLength, &got);
  if (err) return err;
  if (got < info.uLength ||
      !udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(buffer.GetData()), info.uLength)) {
    CDebugLog::DebugLog(1, "Invalid Dir in CFIDs::ReadFID()!!");
    return ODFS_E_INVALID_DIR;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CFIDs::Init() {
  m_live.RemoveAll();
  m_deleted.RemoveAll();
  ODFS::CMyArray<unsigned char> buffer(128);
  if (buffer.GetSize() != 128) {
    CDebugLog::DebugLog(1, "No memory in CFIDs::Init()!!");
    return ODFS_E_NO_MEMORY;
  }
  unsigned long long offset = 0;
  for (;;) {
    const unsigned long long at = offset;
    ODFS_ERROR err = ReadFIDAndStepNext(m_pData, buffer, offset, m_bWritable);
    if (err == ODFS_E_NO_MORE_ENTRIES) return ODFS_SUCCESS;
    if (err) {
      m_live.RemoveAll();
      m_deleted.RemoveAll();
      return err;
    }
    const unsigned char characteristics = buffer[FID_CHARACTERISTICS];
    if (characteristics == (UDF_FID_DIRECTORY | UDF_FID_PARENT)) continue;
    const std::wstring name = fid_name(buffer);
    if (name.empty()) continue;
    FID_INFO info;
    info.qOffset = at;
    info.uLength = static_cast<uint32_t>(offset - at);
    if (!((characteristics & UDF_FID_DELETED) ? m_deleted : m_live).Set(name, info)) {
      CDebugLog::DebugLog(1, "No memory in CFIDs::Init()!!");
      m_live.RemoveAll();
      m_deleted.RemoveAll();
      return ODFS_E_NO_MEMORY;
    }
  }
}

ODFS_ERROR CFIDs::FindFID(const std::wstring& name, unsigned char& characteristics, LBAddress& icb) {
  const FID_INFO* info = m_live.Get(name);
  if (!info) return ODFS_E_INVALID_ARG;
  ODFS::CMyArray<unsigned char> buffer;
  const ODFS_ERROR err = ReadFID(m_pData, buffer, *info);
  if (err) return err;
  characteristics = buffer[FID_CHARACTERISTICS];
  icb.m_uLBNumber = udf_get32(&buffer[FID_ICB_BLOCK]);
  icb.m_wPRefNum = udf_get16(&buffer[FID_ICB_PARTITION]);
  return ODFS_SUCCESS;
}

void CFIDs::RebuildTag(ODFS::CMyArray<unsigned char>& buffer, unsigned location) {
  udf_descriptor_tag& tag = *reinterpret_cast<udf_descriptor_tag*>(buffer.GetData());
  udf_set_desc_tag(tag, m_pIntegrity->GetTagSerialNumber(), static_cast<UDF_DESC_TAG_ID>(tag.tag_identifier.get()),
                   static_cast<unsigned short>(tag.descriptor_crc_length.get() + 16), location,
                   m_pIntegrity->GetUDFRevision());
}

ODFS_ERROR CFIDs::WriteBack(const ODFS::CMyArray<unsigned char>& buffer, const FID_INFO& info) {
  unsigned written = 0;
  return m_pData->Write(info.qOffset, buffer.GetData(), info.uLength, &written);
}

ODFS_ERROR CFIDs::AddFID(const std::wstring& name, unsigned char characteristics, const LBAddress& icb,
                         unsigned long long uniqueId) {
  // L_FI is one byte: a longer name would be recorded with a wrapped length and make every
  // later FID of the directory unreadable.
  if (!IsValidName(name)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CFIDs::AddFID(): the name is too long (%u characters)!!",
                        static_cast<unsigned>(name.size()));
    return ODFS_E_INVALID_ARG;
  }
  ODFS::CMyArray<unsigned char> buffer(2048);
  if (buffer.GetSize() != 2048) {
    CDebugLog::DebugLog(1, "No memory in CFIDs::AddFID()(1)!!");
    return ODFS_E_NO_MEMORY;
  }
  if (const FID_INFO* live = m_live.Get(name)) {
    const ODFS_ERROR err = ReadFID(m_pData, buffer, *live);
    if (err) return err;
    if (buffer[FID_CHARACTERISTICS] & UDF_FID_DIRECTORY) {
      CDebugLog::DebugLog(1, "Dir Already Exists in CFIDs::AddFID() !!");
      return ODFS_E_DIR_EXISTS;
    }
    CDebugLog::DebugLog(1, "File Already Exists in CFIDs::AddFID() !!");
    return ODFS_E_FILE_EXISTS;
  }
  if (const FID_INFO* deleted = m_deleted.Get(name)) {
    const FID_INFO info = *deleted;
    ODFS_ERROR err = ReadFID(m_pData, buffer, info);
    if (err) return err;
    unsigned char* f = buffer.GetData();
    udf_put32(f + FID_ICB, 2048);
    udf_put32(f + FID_ICB_BLOCK, icb.m_uLBNumber);
    udf_put16(f + FID_ICB_PARTITION, icb.m_wPRefNum);
    udf_put32(f + FID_UNIQUE_ID, static_cast<uint32_t>(uniqueId));
    f[FID_CHARACTERISTICS] = characteristics & ~UDF_FID_DELETED;
    if (f[FID_L_FI]) {
      unsigned char& compression = f[FID_HEADER + udf_get16(f + FID_L_IU)];
      if (compression == 254) compression = 8;
      if (compression == 255) compression = 16;
    }
    RebuildTag(buffer, reinterpret_cast<udf_descriptor_tag*>(f)->tag_location.get());
    err = WriteBack(buffer, info);
    if (err) return err;
    m_deleted.Delete(name);
    if (!m_live.Set(name, info)) return ODFS_E_NO_MEMORY;
    return ODFS_SUCCESS;
  }

  const bool narrow = udf_can_use_8bit_chars(name);
  const unsigned long long n = narrow ? name.size() : 2 * name.size();
  const unsigned long long oldSize = m_pData->GetSize();
  const unsigned long long start = (oldSize + 3) & ~3ull;
  unsigned long long end = n ? start + ((n + 42) & ~3ull) : start + 40;
  unsigned short implementationUse = 0;
  if ((end & 0x7FC) > 2033) {
    implementationUse = 32;
    end = n ? start + ((n + 74) & ~3ull) : start + 72;
  }
  const unsigned long long blockEnd = (end + 2047) & ~2047ull;
  buffer.Resize(static_cast<uint32_t>(blockEnd - start));
  if (buffer.GetSize() != blockEnd - start) {
    CDebugLog::DebugLog(1, "No memory in CFIDs::AddFID()(2)!!");
    return ODFS_E_NO_MEMORY;
  }
  std::memset(buffer.GetData(), 0, buffer.GetSize());
  const EXTENT_TYPE formBefore = m_pData->GetExtentType();
  ODFS_ERROR err = m_pData->SetSize(blockEnd);
  if (err) {
    m_pData->SetSize(oldSize);
    return err;
  }
  auto undo = [&](ODFS_ERROR e) {
    m_pData->SetSize(oldSize);
    return e;
  };
  unsigned written = 0;
  if (start > oldSize) {
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    err = m_pData->Write(oldSize, zeros, static_cast<unsigned>(start - oldSize), &written);
    if (err) return undo(err);
  }
  LBAddress location;
  err = m_pData->GetAddressFromOffset(start, location);
  if (err) return undo(err);
  Extent icbExtent;
  icbExtent.m_location = icb;
  icbExtent.m_uLength = 2048;
  icbExtent.m_uBlocks = 1;
  udf_file_id_descriptor& fid = *reinterpret_cast<udf_file_id_descriptor*>(buffer.GetData());
  const unsigned short serial = m_pIntegrity->GetTagSerialNumber();
  const unsigned short revision = m_pIntegrity->GetUDFRevision();
  unsigned length = 0;
  if (narrow) {
    std::string bytes;
    for (wchar_t c : name) bytes.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    length = udf_set_file_id_desc(fid, serial, bytes, characteristics, icbExtent, static_cast<unsigned>(uniqueId),
                                  implementationUse, location.m_uLBNumber, revision);
  } else {
    length = udf_set_file_id_desc(fid, serial, name, characteristics, icbExtent, static_cast<unsigned>(uniqueId),
                                  implementationUse, location.m_uLBNumber, revision);
  }
  err = m_pData->Write(start, buffer.GetData(), buffer.GetSize(), &written);
  if (err) return undo(err);
  err = m_pData->SetSize(end);
  if (err) return undo(err);
  FID_INFO info;
  info.qOffset = start;
  info.uLength = length;
  if (!m_live.Set(name, info)) return ODFS_E_NO_MEMORY;
  if (m_pData->GetExtentType() != formBefore) return ResetFIDLocations();
  return ODFS_SUCCESS;
}

ODFS_ERROR CFIDs::RemoveFID(const std::wstring& name) {
  const FID_INFO* live = m_live.Get(name);
  if (!live) {
    CDebugLog::DebugLog(1, "Specified node does not exist in CFIDs::RemoveFID() !!");
    return ODFS_E_INVALID_ARG;
  }
  const FID_INFO info = *live;
  ODFS::CMyArray<unsigned char> buffer;
  ODFS_ERROR err = ReadFID(m_pData, buffer, info);
  if (err) return err;
  unsigned char* f = buffer.GetData();
  std::memset(f + FID_ICB, 0, 16);
  f[FID_CHARACTERISTICS] |= UDF_FID_DELETED;
  if (m_pIntegrity->GetUDFRevision() >= 0x0200 && f[FID_L_FI]) {
    unsigned char& compression = f[FID_HEADER + udf_get16(f + FID_L_IU)];
    if (compression == 16) compression = 255;
    if (compression == 8) compression = 254;
  }
  RebuildTag(buffer, reinterpret_cast<udf_descriptor_tag*>(f)->tag_location.get());
  err = WriteBack(buffer, info);
  if (err) return err;
  m_live.Delete(name);
  if (!m_deleted.Set(name, info)) return ODFS_E_NO_MEMORY;
  return ODFS_SUCCESS;
}

ODFS_ERROR CFIDs::SetFID(const std::wstring& name, unsigned char characteristics, const LBAddress& icb) {
  const FID_INFO* live = m_live.Get(name);
  if (!live) {
    CDebugLog::DebugLog(1, "Specified node does not exist in CFIDs::SetFID() !!");
    return ODFS_E_INVALID_ARG;
  }
  const FID_INFO info = *live;
  ODFS::CMyArray<unsigned char> buffer;
  ODFS_ERROR err = ReadFID(m_pData, buffer, info);
  if (err == ODFS_E_NO_MEMORY) CDebugLog::DebugLog(1, "No memory in CFIDs::SetFID()!!");
  if (err) return err;
  unsigned char* f = buffer.GetData();
  if ((f[FID_CHARACTERISTICS] ^ characteristics) & UDF_FID_DIRECTORY) {
    CDebugLog::DebugLog(1, "Inconsistent node type is specified in CFIDs::SetFID() !!");
    return ODFS_E_INVALID_ARG;
  }
  f[FID_CHARACTERISTICS] = static_cast<unsigned char>((f[FID_CHARACTERISTICS] & ~UDF_FID_HIDDEN) |
                                                      (characteristics & UDF_FID_HIDDEN));
  udf_put32(f + FID_ICB_BLOCK, icb.m_uLBNumber);
  udf_put16(f + FID_ICB_PARTITION, icb.m_wPRefNum);
  RebuildTag(buffer, reinterpret_cast<udf_descriptor_tag*>(f)->tag_location.get());
  return WriteBack(buffer, info);
}

ODFS_ERROR CFIDs::ResetFIDLocations() {
  ODFS::CMyArray<unsigned char> buffer(128);
  if (buffer.GetSize() != 128) {
    CDebugLog::DebugLog(1, "No memory in CFIDs::ResetFIDLocations()!!");
    return ODFS_E_NO_MEMORY;
  }
  unsigned long long offset = 0;
  for (;;) {
    const unsigned long long at = offset;
    ODFS_ERROR err = ReadFIDAndStepNext(m_pData, buffer, offset);
    if (err == ODFS_E_NO_MORE_ENTRIES) return ODFS_SUCCESS;
    if (err) return err;
    LBAddress location;
    err = m_pData->GetAddressFromOffset(at, location);
    if (err) return err;
    RebuildTag(buffer, location.m_uLBNumber);
    FID_INFO info;
    info.qOffset = at;
    info.uLength = static_cast<uint32_t>(offset - at);
    err = WriteBack(buffer, info);
    if (err) return err;
  }
}

ODFS_ERROR CFIDs::GetDirObject(IDirObject** out, CICB* dir) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CFIDs::GetDirObject() !!");
    return ODFS_E_INVALID_ARG;
  }
  ODFS_ERROR err = ODFS_SUCCESS;
  CDirObject* object = new (std::nothrow) CDirObject(m_pData, dir, err);
  if (!object) {
    CDebugLog::DebugLog(1, "No memory in CFIDs::GetDirObject()!!");
    return ODFS_E_NO_MEMORY;
  }
  object->AddRef();
  if (err) {
    object->Release();
    return err;
  }
  *out = object;
  return ODFS_SUCCESS;
}
