/*
 * Holds one UDF file entry as a copy of its block and edits that copy in place through a typed
 * view of the fixed header. Entries come from raw bytes or from field values, and both ways end in
 * the same length check, on which the later offsets rest. Setters change bytes and raise
 * m_bModified; the tag's checksum and CRC are then stale until FixupFileEntry runs, at the latest
 * in the destructor. Code that takes the bytes through GetDescriptor after a change therefore
 * needs the fix-up first.
 */
#include "disc-writer/udf/file_entry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

// Both the size of the block copy and the divisor that turns byte lengths into logical blocks, so
// one value has to suit both uses and fit the single sector of m_buffer.
constexpr unsigned kBlock = UDF_FILE_ENTRY_SIZE;
constexpr unsigned kEAHeader = sizeof(udf_ex_attr_header_descriptor);
// The file times attribute sits behind the extended attribute header of a file entry.
constexpr unsigned kFirstAttribute = sizeof(udf_file_entry) + kEAHeader;  // 200

// Tested with if constexpr, because the branches that name object size, creation time or the
// stream directory must not be compiled for the plain layout.
template <class T>
constexpr bool kExtended = std::is_same_v<T, udf_extended_file_entry>;

// The descriptor version a tag was read with decides the revision it is rebuilt for.
unsigned short revision_of(const udf_descriptor_tag& tag) { return tag.descriptor_version.get() < 3 ? 0x0102 : 0x0200; }

ODFS_FILESYSTEM_TIMESTAMP get_time(const udf_timestamp_field& field) {
  ODFS_FILESYSTEM_TIMESTAMP out;
  UDFTStoODFSTimeStamp(out, field.get());
  return out;
}

void set_time(udf_timestamp_field& field, const ODFS_FILESYSTEM_TIMESTAMP& in) {
  udf_timestamp t;
  ODFSTStoUDFTimeStamp(t, in);
  field.set(t);
}

}  // namespace

// ---- creation

CFileEntry* CFileEntry::CreateInstance(const unsigned char* descriptor, unsigned length, ODFS_ERROR& error) {
  if (!descriptor || length < sizeof(udf_file_entry)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CFileEntry::CreateInstance(0x%08lx, %d)!!",
                        reinterpret_cast<unsigned long>(descriptor), static_cast<int>(length));
    error = ODFS_E_INVALID_ARG;
    return nullptr;
  }
  const unsigned id = udf_get16(descriptor);
  if (id != UDF_TAG_FE && id != UDF_TAG_EFE) {
    CDebugLog::DebugLog(1, "Invalid ICB in CFileEntry::CreateInstance()!!: tag_identifier = 0x%04x", id);
    error = ODFS_E_INVALID_ICB;
    return nullptr;
  }
  CFileEntry* entry = id == UDF_TAG_EFE ? static_cast<CFileEntry*>(new (std::nothrow) CExtendedFileEntry)
                                        : static_cast<CFileEntry*>(new (std::nothrow) CNormalFileEntry);
  // The object can exist while its one-sector buffer does not, so both are tested. The plain
  // delete is right because nobody holds a reference yet, and m_bModified is still 0, so the
  // destructor does not touch the absent buffer.
  if (!entry || entry->m_buffer.GetCount() != 1) {
    delete entry;
    CDebugLog::DebugLog(1, "No memory in CFileEntry::CreateInstance()!!");
    error = ODFS_E_NO_MEMORY;
    return nullptr;
  }
  unsigned char* const block = entry->m_buffer.GetData();
  const unsigned copied = std::min(length, kBlock);
  std::memcpy(block, descriptor, copied);
  // Input shorter than the block leaves a tail that must read as zeros: header fields, attributes
  // and descriptors are later taken from the block without asking how much was copied.
  std::memset(block + copied, 0, kBlock - copied);
  // L_EA and L_AD come from the disc: together with the header they must lie in the block, or
  // every offset computed from them would reach past it.
  const unsigned header = id == UDF_TAG_EFE ? sizeof(udf_extended_file_entry) : sizeof(udf_file_entry);
  // The two lengths are the last 32-bit words of either header: offsets 168 and 172 for 176 bytes,
  // 208 and 212 for 216. They are widened to 64 bits so that two values near 0xFFFFFFFF cannot
  // wrap the sum below the limit.
  const uint64_t lea = udf_get32(block + header - 8), lad = udf_get32(block + header - 4);
  if (header + lea + lad > kBlock) {
    CDebugLog::DebugLog(1, "Invalid ICB in CFileEntry::CreateInstance()!!: l_ea = %llu, l_ad = %llu",
                        static_cast<unsigned long long>(lea), static_cast<unsigned long long>(lad));
    delete entry;
    error = ODFS_E_INVALID_ICB;
    return nullptr;
  }
  entry->m_uDescriptorLength = static_cast<uint32_t>(header + lea + lad);
  // A freshly read entry counts as unmodified, so one that no setter touches keeps its tag and
  // implementation identifier exactly as they were read.
  entry->m_bModified = 0;
  error = ODFS_SUCCESS;
  return entry;
}

CFileEntry* CFileEntry::CreateInstance(UDF_DESC_TAG_ID tagID, unsigned short serial, UDF_FILETYPE fileType,
                                       unsigned short icbFlags, unsigned uid, unsigned gid, unsigned permissions,
                                       unsigned linkCount, unsigned long long informationLength,
                                       const udf_timestamp& creationTime, const udf_timestamp& modificationTime,
                                       const udf_timestamp& accessTime, const udf_timestamp& attributeTime,
                                       unsigned long long uniqueId, unsigned extraEALength,
                                       const unsigned char* extraEA, const unsigned char* allocationData,
                                       unsigned allocationLength, unsigned location, unsigned short udfRevision) {
  // The builders write into a scratch block, which the other CreateInstance then copies and checks
  // like one read from disc. The scratch block ends with this call.
  CSectorBuffer block(1);
  if (block.GetCount() != 1) return nullptr;
  std::memset(block.GetData(), 0, kBlock);
  if (tagID == UDF_TAG_FE)
    udf_set_file_entry(*reinterpret_cast<udf_file_entry*>(block.GetData()), serial, fileType, icbFlags, uid, gid,
                       permissions, static_cast<unsigned short>(linkCount), informationLength, creationTime,
                       modificationTime, accessTime, attributeTime, uniqueId, extraEALength, extraEA, allocationData,
                       allocationLength, location, udfRevision);
  else
    udf_set_ex_file_entry(*reinterpret_cast<udf_extended_file_entry*>(block.GetData()), serial, fileType, icbFlags,
                          uid, gid, permissions, static_cast<unsigned short>(linkCount), informationLength,
                          informationLength, creationTime, modificationTime, accessTime, attributeTime, uniqueId,
                          extraEALength, extraEA, allocationData, allocationLength, location, udfRevision);
  // This overload has no way to pass a reason on: the caller sees null for a lack of memory and
  // for a rejected entry alike.
  ODFS_ERROR ignored = ODFS_SUCCESS;
  return CreateInstance(block.GetData(), kBlock, ignored);
}

// ---- CFileEntryImpl

template <class T>
CFileEntryImpl<T>::~CFileEntryImpl() {
  // This has to happen at this level: in the base destructor the layout T is gone and
  // FixupFileEntry would be pure virtual. The base's m_buffer is still alive here.
  if (m_bModified) FixupFileEntry();
}

// Computed afresh from the block on each call. A plain entry with 56 bytes of extended attributes
// gives 176 + 56 = 232.
template <class T>
unsigned CFileEntryImpl<T>::GetExtentOffset() {
  return sizeof(T) + Fields().length_of_extended_attributes.get();
}

template <class T>
void CFileEntryImpl<T>::FixupFileEntry() {
  T& f = Fields();
  // The identifier goes in before the tag is rebuilt, because the tag's CRC covers the bytes
  // behind the tag, this field among them. The length handed on counts the tag itself.
  udf_set_entity_id(f.implementation_identifier, 0, UDF_IMPLEMENTATION_ID, 0);
  udf_set_desc_tag(f.tag, f.tag.tag_serial_number.get(), static_cast<UDF_DESC_TAG_ID>(f.tag.tag_identifier.get()),
                   static_cast<unsigned short>(m_uDescriptorLength), f.tag.tag_location.get(), revision_of(f.tag));
  m_bModified = 0;
}

template <class T>
ODFS_ERROR CFileEntryImpl<T>::GetExtentData(ODFS::CMyArray<unsigned char>& out, EXTENT_TYPE& type) {
  const uint64_t offset = GetExtentOffset();
  const unsigned lad = Fields().length_of_allocation_descriptors.get();
  // The first test keeps the subtraction in the second from wrapping. On this error neither output
  // has been changed, while a lack of memory below is found after type is already set.
  if (offset > kBlock || kBlock - offset < lad) {
    CDebugLog::DebugLog(1, "Invalid ICB in CFileEntryImpl::GetExtentData()!!: l_ad = %d", static_cast<int>(lad));
    return ODFS_E_INVALID_ICB;
  }
  type = static_cast<EXTENT_TYPE>(Fields().icb_tag.flags.get() & 3);
  out.Resize(lad);
  if (out.GetSize() != lad) {
    CDebugLog::DebugLog(1, "No memory in CFileEntryImpl::GetExtentData()!!");
    return ODFS_E_NO_MEMORY;
  }
  if (lad) std::memcpy(out.GetData(), m_buffer.GetData() + offset, lad);
  return ODFS_SUCCESS;
}

template <class T>
ODFS_ERROR CFileEntryImpl<T>::SetExtentData(const ODFS::CMyArray<unsigned char>& data, EXTENT_TYPE type) {
  T& f = Fields();
  f.icb_tag.flags.set(static_cast<uint16_t>((f.icb_tag.flags.get() & ~3u) | (type & 3u)));
  const uint64_t length = f.information_length.get();
  // Embedded data lives inside this block and so records none of its own. Otherwise the length is
  // rounded up: with 2048-byte blocks, 5000 bytes give 7047 / 2048 = 3.
  f.logical_blocks_recorded.set(type == EXTENT_TYPE_EMBEDDED ? 0 : (length + kBlock - 1) / kBlock);
  const unsigned offset = GetExtentOffset();
  unsigned lad = data.GetSize();
  if (offset + lad > kBlock) {
    CDebugLog::DebugLog(2, "ICB Overflow in CFileEntryImpl::CFileEntryImpl(): m_uActualSize = %d",
                        static_cast<int>(offset + lad));
    // The divisor is the size of one descriptor, so the cut never splits one. With a 2048-byte
    // block and an extended entry without attributes, 1832 bytes remain, which hold 114 long
    // descriptors or 1824 bytes. Embedded data is cut at any byte. The result is still
    // ODFS_SUCCESS, so a caller must compare lengths to learn of a cut.
    const unsigned d = type == EXTENT_TYPE_SHORT ? 8 : type == EXTENT_TYPE_LONG ? 16 : type == EXTENT_TYPE_EXTENDED ? 20 : 1;
    lad = (kBlock - offset) / d * d;
  }
  unsigned char* const block = m_buffer.GetData();
  if (lad) std::memcpy(block + offset, data.GetData(), lad);
  // Clears what a longer earlier list left behind the new one.
  std::memset(block + offset + lad, 0, kBlock - offset - lad);
  f.length_of_allocation_descriptors.set(lad);
  // Must follow L_AD, since FixupFileEntry computes the CRC over this length.
  m_uDescriptorLength = offset + lad;
  m_bModified = 1;
  return ODFS_SUCCESS;
}

template <class T>
void CFileEntryImpl<T>::SetTagSerialNumber(unsigned short serial) {
  Fields().tag.tag_serial_number.set(serial);
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::SetTagLocation(unsigned location) {
  T& f = Fields();
  f.tag.tag_location.set(location);
  const unsigned lea = f.length_of_extended_attributes.get();
  if (lea >= kEAHeader) {
    // The extended attribute header starts the attribute space and names its location too. Its
    // CRC length comes from the disc: it may cover no more than the attribute space.
    auto& header = *reinterpret_cast<udf_descriptor_tag*>(m_buffer.GetData() + sizeof(T));
    // Since lea is at least 24 here, the subtraction cannot wrap. With lea = 56 and a 16-byte tag,
    // a stored CRC length of 65535 is cut to 40. This inner tag is rebuilt at once because
    // FixupFileEntry rebuilds only the entry's own tag, whose CRC must then cover the finished
    // inner one.
    const unsigned crc = std::min<unsigned>(header.descriptor_crc_length.get(), lea - sizeof(udf_descriptor_tag));
    udf_set_desc_tag(header, header.tag_serial_number.get(), static_cast<UDF_DESC_TAG_ID>(header.tag_identifier.get()),
                     static_cast<unsigned short>(crc + sizeof(udf_descriptor_tag)), location, revision_of(header));
  }
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::SetFileType(unsigned char type) {
  Fields().icb_tag.file_type = type;
  m_bModified = 1;
}

// Replaces the whole word, including the low two bits that name the form of the allocation
// descriptors. A caller changing other flags must carry those bits over, or GetExtentData reports
// the wrong form.
template <class T>
void CFileEntryImpl<T>::SetFileFlags(unsigned short flags) {
  Fields().icb_tag.flags.set(flags);
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::SetUid(unsigned uid) {
  Fields().uid.set(uid);
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::SetGid(unsigned gid) {
  Fields().gid.set(gid);
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::SetPermissions(unsigned permissions) {
  Fields().permissions.set(permissions);
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::SetFileLinkCount(unsigned short count) {
  Fields().file_link_count.set(count);
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::SetInformationLength(unsigned long long length) {
  T& f = Fields();
  f.information_length.set(length);
  // The form is taken from the flags as they stand. SetExtentData recomputes the same count when
  // the form changes, so the two calls may come in either order.
  const bool embedded = (f.icb_tag.flags.get() & 3) == EXTENT_TYPE_EMBEDDED;
  f.logical_blocks_recorded.set(embedded ? 0 : (length + kBlock - 1) / kBlock);
  if constexpr (kExtended<T>) f.object_size.set(length);
  m_bModified = 1;
}

// Access, modification and attribute times have fixed places in both layouts, so unlike the
// creation time they can be read and set without a search that may fail.
template <class T>
void CFileEntryImpl<T>::GetAccessTime(ODFS_FILESYSTEM_TIMESTAMP& out) {
  out = get_time(Fields().access_time);
}

template <class T>
void CFileEntryImpl<T>::SetAccessTime(const ODFS_FILESYSTEM_TIMESTAMP& time) {
  set_time(Fields().access_time, time);
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::GetModificationTime(ODFS_FILESYSTEM_TIMESTAMP& out) {
  out = get_time(Fields().modification_time);
}

template <class T>
void CFileEntryImpl<T>::SetModificationTime(const ODFS_FILESYSTEM_TIMESTAMP& time) {
  set_time(Fields().modification_time, time);
  m_bModified = 1;
}

template <class T>
void CFileEntryImpl<T>::GetAttributeTime(ODFS_FILESYSTEM_TIMESTAMP& out) {
  out = get_time(Fields().attribute_time);
}

template <class T>
void CFileEntryImpl<T>::SetAttributeTime(const ODFS_FILESYSTEM_TIMESTAMP& time) {
  set_time(Fields().attribute_time, time);
  m_bModified = 1;
}

template <class T>
udf_timestamp_field* CFileEntryImpl<T>::FindCreationTimePtr() {
  // Offsets count from the plain 176-byte header, so the result has meaning only for that layout;
  // the creation time methods call it for no other. The pointer leads into m_buffer and must not
  // outlive the entry.
  const uint64_t lea = Fields().length_of_extended_attributes.get();
  const uint64_t end = sizeof(udf_file_entry) + lea;  // CreateInstance keeps it inside the block
  // 56 is the 24-byte attribute header plus one file times attribute of 32 bytes, the least that
  // can hold a creation time.
  if (lea < 56 || end <= kFirstAttribute) return nullptr;
  unsigned char* const b = m_buffer.GetData();
  // Twelve bytes must remain because type, subtype and length fill offsets 0 to 11 of an
  // attribute. A zero length has to stop the walk, or it would stay at the same place forever.
  for (uint64_t at = kFirstAttribute; at + 12 <= end;) {
    const uint32_t type = udf_get32(b + at), length = udf_get32(b + at + 8);
    // An attribute whose length passes the attribute space ends the walk.
    if (length == 0 || length > end - at) break;
    if (type == 5 && b[at + 4] == 1 && length == sizeof(udf_ex_attr_file_times)) {
      const uint32_t dataLength = udf_get32(b + at + 12);
      // The data must be whole 12-byte timestamps, and bit 0 of the mask at offset 16 says that
      // the creation time is present, which makes it the first one. For an attribute at 200 it
      // fills bytes 220 to 231.
      if (dataLength && dataLength % 12 == 0 && (udf_get32(b + at + 16) & 1))
        return reinterpret_cast<udf_timestamp_field*>(b + at + 20);
    }
    at += length;
  }
  return nullptr;
}

template <class T>
bool CFileEntryImpl<T>::GetCreationTime(ODFS_FILESYSTEM_TIMESTAMP& out) {
  if constexpr (kExtended<T>) {
    out = get_time(Fields().creation_time);
    return true;
  } else {
    const udf_timestamp_field* field = FindCreationTimePtr();
    if (!field) return false;
    out = get_time(*field);
    return true;
  }
}

template <class T>
bool CFileEntryImpl<T>::SetCreationTime(const ODFS_FILESYSTEM_TIMESTAMP& time) {
  udf_timestamp_field* field = nullptr;
  if constexpr (kExtended<T>)
    field = &Fields().creation_time;
  else
    field = FindCreationTimePtr();
  // A missing attribute is not added: that would shift the allocation descriptors. The entry stays
  // unmodified.
  if (!field) return false;
  set_time(*field, time);
  m_bModified = 1;
  return true;
}

template <class T>
bool CFileEntryImpl<T>::GetStreamDirectoryICBAddress(Extent& out, unsigned& implementationUse) {
  if constexpr (kExtended<T>) {
    const udf_long_ad& ad = Fields().stream_directory_icb;
    out.m_uLength = ad.extent_length.get();
    out.m_location.m_uLBNumber = ad.logical_block_number.get();
    out.m_location.m_wPRefNum = ad.partition_reference_number.get();
    // The top two bits of an extent length hold its type, so they are masked off for the block
    // count but kept in m_uLength: 0x40000800 counts as 2048 bytes. An empty address also returns
    // true, with a length of 0.
    out.m_uBlocks = ((out.m_uLength & 0x3FFFFFFFu) + kBlock - 1) / kBlock;
    implementationUse = udf_get32(ad.implementation_use + 2);
    return true;
  } else {
    (void)out;
    (void)implementationUse;
    return false;
  }
}

template <class T>
bool CFileEntryImpl<T>::SetStreamDirectoryICBAddress(const Extent& address, unsigned implementationUse) {
  if constexpr (kExtended<T>) {
    udf_long_ad& ad = Fields().stream_directory_icb;
    ad.extent_length.set(address.m_uLength);
    ad.logical_block_number.set(address.m_location.m_uLBNumber);
    ad.partition_reference_number.set(address.m_location.m_wPRefNum);
    // Only the last four of the six implementation use bytes are replaced; the first two keep
    // their value. The address's m_uBlocks is not stored, as the getter derives it from the
    // length.
    udf_put32(ad.implementation_use + 2, implementationUse);
    m_bModified = 1;
    return true;
  } else {
    (void)address;
    (void)implementationUse;
    return false;
  }
}

// The member definitions are visible only in this source file, so both layouts are instantiated
// here for other sources to link against.
template class CFileEntryImpl<udf_file_entry>;
template class CFileEntryImpl<udf_extended_file_entry>;
