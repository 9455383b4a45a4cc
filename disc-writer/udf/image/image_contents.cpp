// What every in-memory block of a laid-out image receives: recognition sequence, volume
// descriptor sequences, integrity sequence, anchors, sparing tables, file set descriptor,
// directories and file entries, metadata files, bitmaps, the VAT and the write-once volume
// descriptor. One recording time serves the whole image.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/image/image_helpers.h"
#include "disc-writer/udf/image/iso9660.h"
#include "disc-writer/udf/udf_descriptor.h"
#include "disc-writer/udf/volume_descriptors.h"
#include "disc-writer/udf/wofs_volume.h"

namespace {
using namespace image_detail;
unsigned abs_of(CSectorBlock* b) { return b->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME); }
unsigned part_of(CSectorBlock* b) { return b->GetRelativeAddressFrom(SBT_PARTITION); }
void terminating(unsigned char* s, unsigned location, unsigned short rev) {
  std::memset(s, 0, 512);
  udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(s), 0, UDF_TAG_TD, 512, location, rev);
}
ODFS_ERROR fail(const char* text, ODFS_ERROR err = ODFS_E_INVALID_FORMAT) {
  CDebugLog::DebugLog(1, "%s", text);
  return err;
}
}  // namespace

Extent CImageFormatter::MetadataExtent(CSectorBlock* block, unsigned length) {
  const bool meta = WOFS() || (Flags() & (IMAGE_LAYOUT_METADATA | IMAGE_LAYOUT_VAT));
  if (meta) return make_extent(block->GetRelativeAddressFrom(SBT_METADATA_AREA), 1, length);
  return make_extent(part_of(block), 0, length);
}

unsigned CImageFormatter::EntryWrite(unsigned char* s, UDF_FILETYPE type, unsigned short icbFlags,
                                     unsigned permissions, unsigned short links, unsigned long long length,
                                     const udf_timestamp& c, const udf_timestamp& m, const udf_timestamp& a,
                                     const udf_timestamp& t, unsigned long long uid, const unsigned char* ads,
                                     unsigned adLength, unsigned location, bool forceExtended) {
  std::memset(s, 0, kSector);
  const bool extended = forceExtended || !(Revision() < 0x0200 || m_volume.uFormatType == 17);
  if (extended)
    return udf_set_ex_file_entry(*reinterpret_cast<udf_extended_file_entry*>(s), 0, type, icbFlags, 0xFFFFFFFFu,
                                 0xFFFFFFFFu, permissions, links, length, length, c, m, a, t, uid, 0, nullptr, ads,
                                 adLength, location, Revision());
  return udf_set_file_entry(*reinterpret_cast<udf_file_entry*>(s), 0, type, icbFlags, 0xFFFFFFFFu, 0xFFFFFFFFu,
                            permissions, links, length, c, m, a, t, uid, 0, nullptr, ads, adLength, location,
                            Revision());
}

ODFS_ERROR CImageFormatter::FillInMemSectors(unsigned) {
  ODFS::CMyList<CSectorBlock*>& top = m_pVolume->GetChildren();
  for (ODFS::POSITION p = top.GetHeadPosition(); p; p = top.GetNext(p)) {
    CSectorBlock* b = top.GetAt(p);
    auto inner = [&](SECTOR_BLOCK_TYPE t) {
      return static_cast<CInMemSectorBlock*>(static_cast<CSectorBlockContainer*>(b)->FindFromDescendant(t));
    };
    ODFS_ERROR err = ODFS_SUCCESS;
    switch (b->GetType()) {
      case SBT_VRS_AREA: err = FillVRSSectors(inner(SBT_VRS)); break;
      case SBT_MAIN_VDS_AREA: err = FillVDSSectors(inner(SBT_MAIN_VDS)); break;
      case SBT_RESERVE_VDS_AREA: err = FillVDSSectors(inner(SBT_RESERVE_VDS)); break;
      case SBT_LVIS_AREA: err = FillLVISSectors(inner(SBT_LVIS)); break;
      case SBT_SPARING_AREA: err = FillSparingTableSectors(); break;
      case SBT_PARTITION: err = FillPartitionSectors(); break;
      case SBT_AVDP_FIRST:
      case SBT_AVDP_SECOND: err = FillAVDPSector(static_cast<CInMemSectorBlock*>(b)); break;
      case SBT_AVDP_LAST:
        err = (!WOFS() && (Flags() & IMAGE_LAYOUT_VAT)) ? FillVATICBSector(static_cast<CInMemSectorBlock*>(b))
                                                        : FillAVDPSector(static_cast<CInMemSectorBlock*>(b));
        break;
      case SBT_ISO9660_AREA:
        err = FillISO9660Sectors(static_cast<CSectorBlockContainer*>(b), m_pRoot);
        break;
      case SBT_WOFS_VOLUME_DESCRIPTOR: err = FillWOFSVolumeDescSector(static_cast<CInMemSectorBlock*>(b)); break;
      default: err = ODFS_E_INVALID_FORMAT;
    }
    if (err) return err;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillVRSSectors(CInMemSectorBlock* vrs) {
  if (!vrs) return fail("Invalid Format in CImageFormatter::FillVRSSectors()(1)!!");
  if (abs_of(vrs) == 0xFFFFFFFFu) return fail("Invalid Format in CImageFormatter::FillVRSSectors()(2)!!");
  unsigned char* s = vrs->GetData();
  std::memset(s, 0, static_cast<size_t>(vrs->GetContentCount()) * kSector);
  unsigned at = 0;
  if (!WOFS() && (Flags() & IMAGE_LAYOUT_ISO9660)) {
    CSectorBlockContainer* iso = static_cast<CSectorBlockContainer*>(Find(SBT_ISO9660_AREA));
    const ODFS_ERROR err = FillISO9660VolumeDescriptors(s, iso, m_pRoot, m_volume.wszVolumeName, m_uImageSize);
    if (err) return err;
    at = 2;
  }
  const char* ids[] = {"BEA01", (WOFS() || Revision() >= 0x0200) ? "NSR03" : "NSR02", "TEA01"};
  for (const char* id : ids) {
    unsigned char* d = s + static_cast<size_t>(at++) * kSector;
    d[0] = 0;
    std::memcpy(d + 1, id, 5);
    d[6] = 1;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillVDSSectors(CInMemSectorBlock* vds) {
  if (!vds) return fail("Invalid Format in CImageFormatter::FillVDSSectors()(1)!!");
  const unsigned V = abs_of(vds);
  const unsigned short rev = Revision();
  unsigned char* s = vds->GetData();
  std::memset(s, 0, 6 * kSector);
  const std::wstring name = m_volume.wszVolumeName;
  CSectorBlock* partition = Find(SBT_PARTITION);
  const unsigned P = abs_of(partition);
  udf_set_primary_volume_desc(*reinterpret_cast<udf_primary_volume_descriptor*>(s), 0, 0, L"TAVREL_PVD_VOLUME_ID",
                              "TAVREL_WRITING_SDK", m_now, V, rev);
  udf_set_impl_use_volume_desc(*reinterpret_cast<udf_implementation_use_volume_descriptor*>(s + kSector), 1, 0, name,
                               V + 1, rev);
  unsigned length = partition->GetTotalCount();
  if (Flags() & IMAGE_LAYOUT_VAT) length = (m_volume.uAccessType == 1 ? m_uImageSize : m_uCapacity) - P;
  udf_short_ad table{}, bitmap{};
  if (!WOFS() && (Flags() & IMAGE_LAYOUT_SPACE_BITMAP)) {
    CSectorBlock* sb = Find(SBT_SPACE_BITMAP);
    if (sb) {
      const unsigned n = (Flags() & IMAGE_LAYOUT_GROW_RESERVE) ? sb->GetContentCount() : sb->GetTotalCount();
      udf_set_short_ad(bitmap, make_extent(part_of(sb), 0, n * kSector), ALLOCATE_TYPE_RECORDED);
    }
  }
  udf_set_partition_desc(*reinterpret_cast<udf_partition_descriptor*>(s + 2 * kSector), 2, 0, 0, P, length,
                         m_volume.uAccessType, table, bitmap, V + 2, rev);
  unsigned char* lvd = s + 3 * kSector;
  unsigned maps = 0, mapLength = 0;
  if (!WOFS() && (Flags() & IMAGE_LAYOUT_SPARABLE)) {
    CSectorBlock* t1 = Find(SBT_SPARING_TABLE_1);
    CSectorBlock* t2 = Find(SBT_SPARING_TABLE_2);
    if (!t1) return fail("Invalid Format in CImageFormatter::FillVDSSectors()(2)!!");
    if (!t2) return fail("Invalid Format in CImageFormatter::FillVDSSectors()(3)!!");
    ODFS::CMyArray<unsigned int> locations(2);
    if (locations.GetSize() != 2) return fail("No memory in CImageFormatter::FillVDSSectors()(2)!!", ODFS_E_NO_MEMORY);
    locations[0] = abs_of(t1);
    locations[1] = abs_of(t2);
    udf_set_sparable_partition_map(*reinterpret_cast<udf_sparable_partition_map*>(lvd + 440), 0,
                                   static_cast<CInMemSectorBlock*>(t1)->GetContentSize(), locations, 16, rev);
    mapLength += 64;
  } else {
    udf_set_type1_partition_map(*reinterpret_cast<udf_type1_partition_map*>(lvd + 440), 0);
    mapLength += 6;
  }
  ++maps;
  if (WOFS() || (Flags() & IMAGE_LAYOUT_METADATA)) {
    CSectorBlock* icbs = Find(SBT_METADATA_FILE_ICBS);
    if (!icbs) return fail("Invalid Format in CImageFormatter::FillVDSSectors()(4)!!");
    const unsigned A = part_of(icbs);
    const bool bitmapFile = !WOFS() && (Flags() & IMAGE_LAYOUT_SPACE_BITMAP);
    const unsigned char mflags = ((Flags() & IMAGE_LAYOUT_METADATA) && m_volume.uAccessType != 0) ? 1 : 0;
    udf_set_metadata_partition_map(*reinterpret_cast<udf_metadata_partition_map*>(lvd + 440 + mapLength), 0, A, A + 1,
                                   bitmapFile ? A + 2 : 0xFFFFFFFFu, 32, m_volume.uFormatType == 19 ? 16 : 32, mflags,
                                   rev);
    mapLength += 64;
    ++maps;
  } else if (Flags() & IMAGE_LAYOUT_VAT) {
    udf_set_virtual_partition_map(*reinterpret_cast<udf_type2_partition_map*>(lvd + 440 + mapLength), 0, rev);
    mapLength += 64;
    ++maps;
  }
  CSectorBlock* fsd = Find(SBT_FSD);
  if (!fsd) return fail("Invalid Format in CImageFormatter::FillVDSSectors()(5)!!");
  CSectorBlock* lvis = Find(SBT_LVIS);
  if (!lvis) return fail("Invalid Format in CImageFormatter::FillVDSSectors()(6)!!");
  RawExtent integrity;
  integrity.m_uLocation = abs_of(lvis);
  integrity.m_uLength = lvis->GetContentCount() * kSector;
  udf_set_logical_volume_desc(*reinterpret_cast<udf_logical_volume_descriptor*>(lvd), 3, 0, name,
                              MetadataExtent(fsd, fsd->GetContentCount() * kSector), integrity,
                              m_volume.uAccessType == 1 ? 3 : 0, mapLength, maps, V + 3, rev);
  udf_set_unallocated_space_desc(*reinterpret_cast<udf_unallocated_space_descriptor*>(s + 4 * kSector), 4, 0, V + 4,
                                 rev);
  terminating(s + 5 * kSector, V + 5, rev);
  return ODFS_SUCCESS;
}

unsigned CImageFormatter::GetPartitionAllocatedCount() {
  unsigned n = 0;
  if (CSectorBlock* icbs = Find(SBT_METADATA_FILE_ICBS)) {
    n += icbs->GetContentCount();
    if (CSectorBlock* b = Find(SBT_METADATA_BITMAP)) n += b->GetTotalCount();
    if (CSectorBlock* b = Find(SBT_METADATA_MIRROR)) n += b->GetTotalCount();
  }
  if (CSectorBlock* b = Find(SBT_SPACE_BITMAP)) n += b->GetTotalCount();
  if (CSectorBlock* m = Find(SBT_METADATA_AREA))
    n += (WOFS() || (Flags() & IMAGE_LAYOUT_METADATA)) ? m->GetTotalCount() : m->GetContentCount();
  if (!m_pEmbeddedVAT)
    if (CSectorBlock* b = Find(SBT_VAT)) n += b->GetContentCount();
  if (CSectorBlockContainer* data = static_cast<CSectorBlockContainer*>(Find(SBT_FILE_DATA_AREA))) {
    ODFS::CMyList<CSectorBlock*>& list = data->GetChildren();
    for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) n += list.GetAt(p)->GetTotalCount();
  }
  return n;
}

ODFS_ERROR CImageFormatter::FillLVISSectors(CInMemSectorBlock* lvis) {
  if (!lvis) return fail("Invalid Format in CImageFormatter::FillLVISSectors()(1)!!");
  CSectorBlock* partition = Find(SBT_PARTITION);
  if (!partition) return fail("Invalid Format in CImageFormatter::FillLVISSectors()(2)!!");
  const unsigned I = abs_of(lvis);
  const unsigned C = m_uCapacity, P = abs_of(partition);
  const bool vat = !WOFS() && (Flags() & IMAGE_LAYOUT_VAT);
  unsigned freeSpace[2] = {0, 0}, size[2] = {0, 0};
  unsigned count = 1;
  const unsigned allocated = GetPartitionAllocatedCount();
  if (WOFS()) {
    freeSpace[0] = C - m_uImageSize - 272;
    if (freeSpace[0] > 15) freeSpace[0] -= 16;
  } else if (m_volume.uAccessType == 0) {
    freeSpace[0] = 0xFFFFFFFFu;
  } else if (m_volume.uAccessType == 1) {
    freeSpace[0] = 0;
  } else if (m_volume.uAccessType == 2) {
    if (!vat) return fail("Inconsistent Volume Info in CImageFormatter::FillLVISSectors()!!", ODFS_E_INCONSISTENT_VOLUME);
    freeSpace[0] = C - P - allocated - 2;
  } else {
    freeSpace[0] = partition->GetTotalCount() - allocated;
  }
  if (WOFS()) size[0] = C - P - 272;
  else if (vat) size[0] = (m_volume.uAccessType == 1 ? m_uImageSize : C) - P;
  else size[0] = partition->GetTotalCount();
  if (vat) {
    freeSpace[1] = size[1] = 0xFFFFFFFFu;
    count = 2;
  } else if (WOFS() || (Flags() & IMAGE_LAYOUT_METADATA)) {
    CSectorBlock* meta = Find(SBT_METADATA_AREA);
    if (!meta) return fail("Invalid Format in CImageFormatter::FillLVISSectors()(3)!!");
    size[1] = meta->GetTotalCount();
    if (m_volume.uAccessType == 0 && !WOFS()) freeSpace[1] = 0xFFFFFFFFu;
    else if (WOFS() || (Flags() & IMAGE_LAYOUT_SPACE_BITMAP)) freeSpace[1] = meta->GetTotalCount() - meta->GetContentCount();
    count = 2;
  }
  unsigned char* s = lvis->GetData();
  std::memset(s, 0, static_cast<size_t>(lvis->GetContentCount()) * kSector);
  udf_set_logical_volume_int_desc(*reinterpret_cast<udf_logical_volume_integrity_descriptor*>(s), 0, vat ? 0 : 1, m_now,
                                  m_qNextUniqueID + (vat ? 1 : 0), count, freeSpace, size, m_uFiles, m_uDirs, I,
                                  Revision());
  terminating(s + kSector, I + 1, Revision());
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillAVDPSector(CInMemSectorBlock* anchor) {
  CSectorBlock* main = Find(SBT_MAIN_VDS);
  if (!main) return fail("Invalid Format in CImageFormatter::FillAVDPSector()(1)!!");
  CSectorBlock* reserve = Find(SBT_RESERVE_VDS);
  if (!reserve) return fail("Invalid Format in CImageFormatter::FillAVDPSector()(2)!!");
  unsigned char* s = anchor->GetData();
  std::memset(s, 0, kSector);
  auto* a = reinterpret_cast<udf_anchor_volume_descriptor_pointer*>(s);
  a->main_volume_descriptor_sequence_extent.extent_length.set(32768);
  a->main_volume_descriptor_sequence_extent.extent_location.set(abs_of(main));
  a->reserve_volume_descriptor_sequence_extent.extent_length.set(32768);
  a->reserve_volume_descriptor_sequence_extent.extent_location.set(abs_of(reserve));
  udf_set_desc_tag(a->tag, 0, UDF_TAG_AVDP, 512, abs_of(anchor), Revision());
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillSparingTableSectors() {
  CInMemSectorBlock* t[2] = {static_cast<CInMemSectorBlock*>(Find(SBT_SPARING_TABLE_1)),
                             static_cast<CInMemSectorBlock*>(Find(SBT_SPARING_TABLE_2))};
  CSectorBlock* spare = Find(SBT_SPARE_PACKETS);
  if (!t[0]) return fail("Invalid Format in CImageFormatter::FillSparingTableSectors()(1)!!");
  if (!t[1]) return fail("Invalid Format in CImageFormatter::FillSparingTableSectors()(2)!!");
  if (!spare) return fail("Invalid Format in CImageFormatter::FillSparingTableSectors()(3)!!");
  const unsigned n = spare->GetTotalCount() / 16;
  for (CInMemSectorBlock* table : t) {
    unsigned char* s = table->GetData();
    std::memset(s, 0, static_cast<size_t>(table->GetContentCount()) * kSector);
    for (unsigned i = 0; i < n; ++i) {
      udf_put32(s + 56 + 8 * i, 0xFFFFFFFFu);
      udf_put32(s + 60 + 8 * i, abs_of(spare) + 16 * i);
    }
    udf_set_sparing_table(*reinterpret_cast<udf_sparing_table*>(s), 0, static_cast<unsigned short>(n), 0, abs_of(table),
                          Revision());
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillPartitionSectors() {
  ODFS_ERROR err = FillFSDSectors();
  if (!err) err = FillMetadataRecursive(m_pRoot);
  if (!err && (WOFS() || (Flags() & IMAGE_LAYOUT_METADATA))) err = FillMetadataSectors();
  if (!err && !WOFS() && (Flags() & IMAGE_LAYOUT_SPACE_BITMAP)) err = FillSpaceBitmap();
  if (!err && !WOFS() && (Flags() & IMAGE_LAYOUT_VAT)) err = FillVATSector();
  return err;
}

ODFS_ERROR CImageFormatter::FillFSDSectors() {
  CInMemSectorBlock* fsd = static_cast<CInMemSectorBlock*>(Find(SBT_FSD));
  if (!fsd) return fail("Invalid Format in CImageFormatter::FillFSDSectors()(1)!!");
  if (!m_pRoot->m_pICBBlock) return fail("Invalid Format in CImageFormatter::FillFSDSectors()(2)!!");
  const unsigned short rev = Revision();
  const Extent root = MetadataExtent(m_pRoot->m_pICBBlock, kSector);
  Extent stream = make_extent(0xFFFFFFFFu, 0, 0);
  if (rev >= 0x0200 && !(Flags() & IMAGE_LAYOUT_VAT)) {
    CInMemSectorBlock* sicb = static_cast<CInMemSectorBlock*>(Find(SBT_STREAM_DIRECTORY_ICB));
    CInMemSectorBlock* sdata = static_cast<CInMemSectorBlock*>(Find(SBT_STREAM_DIRECTORY_DATA));
    if (!sicb) return fail("Invalid Format in CImageFormatter::FillFSDSectors()(3)!!");
    if (!sdata) return fail("Invalid Format in CImageFormatter::FillFSDSectors()(4)!!");
    const bool rw = m_volume.uFormatType == 17 && dvd_rw(m_medium.eMediumType);
    CInMemSectorBlock* nas = static_cast<CInMemSectorBlock*>(Find(SBT_NON_ALLOCATABLE_SPACE_ICB));
    if (rw && !nas) return fail("Invalid Format in CImageFormatter::FillFSDSectors()(5)!!");
    stream = MetadataExtent(sicb, kSector);
    const unsigned dataAt = MetadataExtent(sdata, 0).m_location.m_uLBNumber;
    unsigned char* d = sdata->GetData();
    std::memset(d, 0, kSector);
    const unsigned rootUid = static_cast<unsigned>(m_pRoot->m_qUniqueID);
    unsigned off = udf_set_file_id_desc(*reinterpret_cast<udf_file_id_descriptor*>(d), 0, std::string(), 0x0A, stream,
                                        rootUid, 0, dataAt, rev);
    if (rw)
      off += udf_set_file_id_desc(*reinterpret_cast<udf_file_id_descriptor*>(d + off), 0,
                                  std::string("*UDF Non-Allocatable Space"), 0x10, MetadataExtent(nas, kSector),
                                  rootUid, 0, dataAt, rev);
    const udf_timestamp t = udf_of(m_pRoot->GetCreationTime());
    unsigned char ads[8];
    udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(ads),
                     make_extent(dataAt, 0, sdata->GetContentSize()), ALLOCATE_TYPE_RECORDED);
    EntryWrite(sicb->GetData(), UDF_FILETYPE_STREAM_DIRECTORY, 0, 0x7FFF, 1, sdata->GetContentSize(), t, t, t, t, 0,
               ads, 8, stream.m_location.m_uLBNumber, true);
    if (rw)
      EntryWrite(nas->GetData(), UDF_FILETYPE_FILE, 0x2410, 0x7BDE, 1, 0, t, t, t, t, 0, nullptr, 0,
                 MetadataExtent(nas, 0).m_location.m_uLBNumber, true);
  }
  const unsigned at = MetadataExtent(fsd, 0).m_location.m_uLBNumber;
  unsigned char* s = fsd->GetData();
  std::memset(s, 0, static_cast<size_t>(fsd->GetContentCount()) * kSector);
  udf_set_file_set_desc(*reinterpret_cast<udf_file_set_descriptor*>(s), 0, m_volume.wszVolumeName, L"TAVREL_FSD_ID",
                        m_now, root, stream, m_volume.uAccessType == 1 ? 3 : 0, at, rev);
  if (fsd->GetContentCount() >= 2) terminating(s + kSector, at + 1, rev);
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillMetadataRecursive(CVirtualDir* dir) {
  ODFS::CMyList<CSectorBlock*>& blocks = dir->GetDataSectorBlocks();
  if (blocks.IsEmpty()) return fail("Invalid Format in CImageFormatter::FillMetadataRecursive()(1)!!");
  if (!dir->m_pICBBlock) return fail("Invalid Format in CImageFormatter::FillMetadataRecursive()(2)!!");
  CInMemSectorBlock* data = static_cast<CInMemSectorBlock*>(blocks.GetAt(blocks.GetHeadPosition()));
  const unsigned short rev = Revision();
  const bool vat = Flags() & IMAGE_LAYOUT_VAT;
  // Directory data are partition-relative with a VAT, else addressed like the ICBs.
  const Extent dataExtent =
      vat ? make_extent(part_of(data), 0, data->GetContentSize()) : MetadataExtent(data, data->GetContentSize());
  const unsigned dataAt = dataExtent.m_location.m_uLBNumber;
  unsigned char* d = data->GetData();
  std::memset(d, 0, static_cast<size_t>(data->GetContentCount()) * kSector);
  CVirtualDir* parent = dir->GetParent() ? static_cast<CVirtualDir*>(dir->GetParent()) : dir;
  udf_set_file_id_desc(*reinterpret_cast<udf_file_id_descriptor*>(d), 0, std::string(), 0x0A,
                       MetadataExtent(parent->m_pICBBlock, kSector), static_cast<unsigned>(parent->m_qUniqueID), 0,
                       dataAt, rev);
  unsigned short links = 1;
  for (ODFS::POSITION p = dir->GetHeadPosition(); p;) {
    CVirtualNode* child = dir->GetNext(p);
    ODFS_ERROR err = child->IsDirectory() ? FillMetadataRecursive(static_cast<CVirtualDir*>(child))
                                          : FillFileICB(static_cast<CVirtualFile*>(child));
    if (err) return err;
    if (child->IsDirectory()) ++links;
    auto* fid = reinterpret_cast<udf_file_id_descriptor*>(d + child->m_uFIDOffset);
    const Extent icb = MetadataExtent(child->m_pICBBlock, kSector);
    const unsigned location = dataAt + child->m_uFIDOffset / kSector;
    const unsigned short iu = static_cast<unsigned short>(child->m_uFIDImplementationUseLength);
    const unsigned char ch = child->IsDirectory() ? 0x02 : 0x00;
    const unsigned uid = static_cast<unsigned>(child->m_qUniqueID);
    // 8-bit names one byte a character, never through a locale.
    if (udf_can_use_8bit_chars(child->GetName()))
      udf_set_file_id_desc(*fid, 0, eight_bit(child->GetName()), ch, icb, uid, iu, location, rev);
    else
      udf_set_file_id_desc(*fid, 0, child->GetName(), ch, icb, uid, iu, location, rev);
  }
  unsigned char ads[16] = {};
  unsigned adLength = 8;
  unsigned short icbFlags = 0;
  if (vat) {
    udf_set_long_ad(*reinterpret_cast<udf_long_ad*>(ads), dataExtent, 0, ALLOCATE_TYPE_RECORDED);
    adLength = 16;
    icbFlags = 1;
  } else {
    udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(ads), dataExtent, ALLOCATE_TYPE_RECORDED);
  }
  const udf_timestamp t = udf_of(dir->GetCreationTime());
  CInMemSectorBlock* icb = static_cast<CInMemSectorBlock*>(dir->m_pICBBlock.get());
  EntryWrite(icb->GetData(), UDF_FILETYPE_DIRECTORY, icbFlags, 0x7FFF, links, data->GetContentSize(), t, t, t, t,
             dir->m_qUniqueID, ads, adLength, MetadataExtent(icb, 0).m_location.m_uLBNumber);
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillFileICB(CVirtualFile* file) {
  if (!file->m_pICBBlock) return fail("Invalid Format in CImageFormatter::FillFileICB()(1)!!");
  ODFS::CMyList<CSectorBlock*>& blocks = file->GetDataSectorBlocks();
  udf_timestamp c = m_now, m = m_now, a = m_now, at = m_now;
  IVirtualFileReader* reader = nullptr;
  if (file->GetReader(&reader) == ODFS_SUCCESS && reader) {
    CAutoRefPtr<IVirtualFileReader> hold;
    hold.Attach(reader);
    if (reader->IsValid()) {
      ODFS_FILESYSTEM_FILE_ATTRIBUTES attributes{};
      unsigned mask = 0xFFFFFFFFu;
      const ODFS_ERROR err = reader->GetAttributes(attributes, mask);
      if (err) return err;
      c = udf_of(attributes.tsCreationTime);
      m = udf_of(attributes.tsModificationTime);
      a = udf_of(attributes.tsAccessTime);
      at = udf_of(attributes.tsAttributeTime);
    }
  }
  // The size the layout took: the bytes of the data blocks that hold the file (the growth
  // reserve's block holds none and counts its sectors).
  unsigned long long size = 0;
  for (ODFS::POSITION p = blocks.GetHeadPosition(); p; p = blocks.GetNext(p)) {
    CSectorBlock* b = blocks.GetAt(p);
    if (b->GetParent() && b->GetParent()->GetType() == SBT_FILE_DATA_AREA)
      size += static_cast<CFileSectorBlock*>(b)->GetBytes();
    else
      size += static_cast<unsigned long long>(b->GetContentCount()) * kSector;
  }
  const bool longForm = (Flags() & IMAGE_LAYOUT_VAT) || (Revision() >= 0x0200 && m_volume.uFormatType != 17);
  std::vector<unsigned char> ads;
  unsigned long long remaining = size;
  auto add = [&](unsigned lbn, unsigned length, ALLOCATE_TYPE type) {
    const size_t at0 = ads.size();
    Extent e = make_extent(lbn, 0, length);
    if (longForm) {
      ads.resize(at0 + 16);
      udf_set_long_ad(*reinterpret_cast<udf_long_ad*>(&ads[at0]), e, 0, type);
    } else {
      ads.resize(at0 + 8);
      udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(&ads[at0]), e, type);
    }
  };
  if (size)
    for (ODFS::POSITION p = blocks.GetHeadPosition(); p; p = blocks.GetNext(p)) {
      CSectorBlock* b = blocks.GetAt(p);
      const unsigned start = part_of(b);
      unsigned done = 0;
      const unsigned total = b->GetTotalCount();
      while (done < total) {
        const unsigned piece = std::min(total - done, 0x7FFE0u);
        if (remaining) {
          const unsigned long long bytes = std::min<unsigned long long>(remaining, static_cast<unsigned long long>(piece) * kSector);
          add(start + done, static_cast<unsigned>(bytes), ALLOCATE_TYPE_RECORDED);
          remaining -= bytes;
          const unsigned used = static_cast<unsigned>((bytes + kSector - 1) / kSector);
          if (used < piece && !remaining)
            add(start + done + used, (piece - used) * kSector, ALLOCATE_TYPE_NOT_RECORDED);
        } else {
          add(start + done, piece * kSector, ALLOCATE_TYPE_NOT_RECORDED);
        }
        done += piece;
      }
    }
  const bool realTime = IsRealTime(file);
  const unsigned short icbFlags = static_cast<unsigned short>((longForm ? 1 : 0) | (realTime ? 0x10 : 0));
  CInMemSectorBlock* icb = static_cast<CInMemSectorBlock*>(file->m_pICBBlock.get());
  EntryWrite(icb->GetData(), realTime ? UDF_FILETYPE_REALTIME : UDF_FILETYPE_FILE, icbFlags, 0x7BDE, 1, size, c, m,
             a, at, file->m_qUniqueID, ads.data(), static_cast<unsigned>(ads.size()),
             MetadataExtent(icb, 0).m_location.m_uLBNumber);
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillMetadataSectors() {
  CInMemSectorBlock* icbs = static_cast<CInMemSectorBlock*>(Find(SBT_METADATA_FILE_ICBS));
  CSectorBlockContainer* meta = static_cast<CSectorBlockContainer*>(Find(SBT_METADATA_AREA));
  CInMemSectorBlock* mirror = static_cast<CInMemSectorBlock*>(Find(SBT_METADATA_MIRROR));
  const bool needMirror = !WOFS() && (Flags() & IMAGE_LAYOUT_METADATA) && m_volume.uAccessType != 0;
  if (!icbs || !meta || (needMirror && !mirror))
    return fail("Invalid Format in CImageFormatter::FillMetadataSectors()(1)!!");
  const unsigned A = part_of(icbs);
  const unsigned L = round_up(static_cast<unsigned long long>(meta->GetTotalCount()) * kSector, 65536);
  const udf_timestamp t = udf_of(m_pRoot->GetCreationTime());
  unsigned char* s = icbs->GetData();
  std::memset(s, 0, static_cast<size_t>(icbs->GetContentCount()) * kSector);
  unsigned char ad[16] = {};
  udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(ad), make_extent(part_of(meta), 0, L), ALLOCATE_TYPE_RECORDED);
  EntryWrite(s, UDF_FILETYPE_METADATA, 0, 0x7BDE, 0, L, t, t, t, t, 0, ad, 8, A);
  udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(ad), make_extent(mirror ? part_of(mirror) : part_of(meta), 0, L),
                   ALLOCATE_TYPE_RECORDED);
  EntryWrite(s + kSector, UDF_FILETYPE_METADATA_MIRROR, 0, 0x7BDE, 0, L, t, t, t, t, 0, ad, 8, A + 1);
  if (CInMemSectorBlock* bitmap = static_cast<CInMemSectorBlock*>(Find(SBT_METADATA_BITMAP))) {
    const unsigned M = meta->GetTotalCount();
    const unsigned bytes = 24 + (M + 7) / 8;
    unsigned adLength = 8;
    udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(ad), make_extent(part_of(bitmap), 0, bytes),
                     ALLOCATE_TYPE_RECORDED);
    const unsigned used = (bytes + kSector - 1) / kSector;
    if (bitmap->GetTotalCount() > used) {
      udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(ad + 8),
                       make_extent(part_of(bitmap) + used, 0, (bitmap->GetTotalCount() - used) * kSector),
                       ALLOCATE_TYPE_NOT_RECORDED);
      adLength = 16;
    }
    if (icbs->GetContentCount() >= 3)
      EntryWrite(s + 2 * kSector, UDF_FILETYPE_METADATA_BITMAP, 0, 0x7BDE, 0, bytes, t, t, t, t, 0, ad, adLength, A + 2);
    unsigned char* b = bitmap->GetData();
    std::memset(b, 0, static_cast<size_t>(bitmap->GetContentCount()) * kSector);
    std::memset(b + 24, 0xFF, (M + 7) / 8);
    ClearBits(b + 24, 0, meta->GetContentCount());
    if (M % 8) b[24 + M / 8] &= static_cast<unsigned char>((1u << (M % 8)) - 1);
    udf_set_space_bitmap_desc(*reinterpret_cast<udf_space_bitmap_descriptor*>(b), 0, M, (M + 7) / 8, part_of(bitmap),
                              Revision());
  }
  if (mirror) {
    unsigned char* dst = mirror->GetData();
    std::memset(dst, 0, static_cast<size_t>(mirror->GetContentCount()) * kSector);
    ODFS::CMyList<CSectorBlock*>& list = meta->GetChildren();
    for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) {
      CSectorBlock* b = list.GetAt(p);
      if (b->GetAddress() + b->GetContentCount() <= mirror->GetContentCount())
        b->GetImageData(0, dst + static_cast<size_t>(b->GetAddress()) * kSector, b->GetContentCount());
    }
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillSpaceBitmap() {
  CInMemSectorBlock* bitmap = static_cast<CInMemSectorBlock*>(Find(SBT_SPACE_BITMAP));
  CSectorBlock* partition = Find(SBT_PARTITION);
  CSectorBlock* meta = Find(SBT_METADATA_AREA);
  if (!bitmap) return fail("Invalid Format in CImageFormatter::FillSpaceBitmap()(1)!!");
  if (!partition) return fail("Invalid Format in CImageFormatter::FillSpaceBitmap()(2)!!");
  if (!meta) return fail("Invalid Format in CImageFormatter::FillSpaceBitmap()(3)!!");
  const unsigned T = partition->GetTotalCount();
  unsigned char* s = bitmap->GetData();
  const size_t held = static_cast<size_t>(bitmap->GetContentCount()) * kSector;
  std::memset(s, 0, held);
  const unsigned bytes = (T + 7) / 8;
  if (24 + static_cast<size_t>(bytes) > held) return fail("No memory in CImageFormatter::FillSpaceBitmap()!!", ODFS_E_NO_MEMORY);
  std::memset(s + 24, 0xFF, bytes);
  if (T % 8) s[24 + T / 8] &= static_cast<unsigned char>((1u << (T % 8)) - 1);
  unsigned char* bits = s + 24;
  auto clear = [&](CSectorBlock* b, unsigned n) {
    if (b && n) ClearBits(bits, part_of(b), std::min(n, T - std::min(T, part_of(b))));
  };
  clear(bitmap, bitmap->GetTotalCount());
  if (Flags() & IMAGE_LAYOUT_METADATA) {
    clear(meta, meta->GetTotalCount());
    if (CSectorBlock* b = Find(SBT_METADATA_FILE_ICBS)) clear(b, b->GetContentCount());
    if (CSectorBlock* b = Find(SBT_METADATA_MIRROR)) clear(b, b->GetTotalCount());
    if (CSectorBlock* b = Find(SBT_METADATA_BITMAP)) clear(b, b->GetTotalCount());
  } else {
    clear(meta, meta->GetContentCount());
  }
  struct Walk {
    static void run(CVirtualDir* d, const std::function<void(CSectorBlock*)>& f) {
      for (ODFS::POSITION p = d->GetHeadPosition(); p;) {
        CVirtualNode* c = d->GetNext(p);
        if (c->IsDirectory()) {
          run(static_cast<CVirtualDir*>(c), f);
          continue;
        }
        ODFS::CMyList<CSectorBlock*>& list = c->GetDataSectorBlocks();
        for (ODFS::POSITION q = list.GetHeadPosition(); q; q = list.GetNext(q)) f(list.GetAt(q));
      }
    }
  };
  Walk::run(m_pRoot, [&](CSectorBlock* b) { clear(b, b->GetTotalCount()); });
  udf_set_space_bitmap_desc(*reinterpret_cast<udf_space_bitmap_descriptor*>(s), 0, T, bytes, part_of(bitmap),
                            Revision());
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillVATSector() {
  CInMemSectorBlock* vat = m_pEmbeddedVAT ? m_pEmbeddedVAT.get() : static_cast<CInMemSectorBlock*>(Find(SBT_VAT));
  if (!vat) return fail("VAT is not found in CImageFormatter::FillVATSector()!!");
  CInMemSectorBlock* copy = static_cast<CInMemSectorBlock*>(Find(SBT_METADATA_COPY));
  if (!copy) return fail("Metadata Mirror is not found in CImageFormatter::FillVATSectorInternal()!!");
  CSectorBlockContainer* meta = static_cast<CSectorBlockContainer*>(Find(SBT_METADATA_AREA));
  if (!meta) return fail("Metadata Container is not found in CImageFormatter::FillVATSectorInternal()!!");
  unsigned char* v = vat->GetData();
  std::memset(v, 0, static_cast<size_t>(vat->GetContentCount()) * kSector);
  udf_set_vat(*reinterpret_cast<udf_vat*>(v), 0, m_volume.wszVolumeName, 0xFFFFFFFFu, m_uFiles, m_uDirs, 0x0200, 0x0200,
              0x0200);
  const unsigned entries = (vat->GetContentSize() - 152) / 4;
  const unsigned base = part_of(copy);
  for (unsigned i = 0; i < entries; ++i) udf_put32(v + 152 + 4 * i, base + i);
  unsigned char* c = copy->GetData();
  std::memset(c, 0, static_cast<size_t>(copy->GetContentCount()) * kSector);
  ODFS::CMyList<CSectorBlock*>& list = meta->GetChildren();
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) {
    CSectorBlock* b = list.GetAt(p);
    if (b->GetAddress() + b->GetContentCount() > copy->GetContentCount()) continue;
    unsigned char* at = c + static_cast<size_t>(b->GetAddress()) * kSector;
    b->GetImageData(0, at, b->GetContentCount());
    if (b->GetType() == SBT_ICB) {
      auto* tag = reinterpret_cast<udf_descriptor_tag*>(at);
      const unsigned id = tag->tag_identifier.get();
      if (id != UDF_TAG_FE && id != UDF_TAG_EFE) continue;
      const auto* fe = reinterpret_cast<const udf_file_entry*>(at);
      if (fe->icb_tag.file_type != UDF_FILETYPE_DIRECTORY) continue;
      // The first allocation descriptor follows the entry's own header and its attributes.
      const unsigned header = id == UDF_TAG_FE ? 176 : 216;
      const unsigned lea = udf_get32(at + header - 8);
      const unsigned lad = udf_get32(at + header - 4);
      if (header + lea + 8 > kSector) continue;
      udf_put32(at + header + lea + 4, udf_get32(at + header + lea + 4) + base);
      udf_set_desc_tag(*tag, tag->tag_serial_number.get(), static_cast<UDF_DESC_TAG_ID>(id),
                       static_cast<unsigned short>(header + lea + lad), tag->tag_location.get(), Revision());
    } else if (b->GetType() == SBT_DIRECTORY_DATA) {
      const unsigned bytes = static_cast<CInMemSectorBlock*>(b)->GetContentSize();
      for (unsigned off = 0; off + 38 <= bytes;) {
        auto* fid = reinterpret_cast<udf_file_id_descriptor*>(at + off);
        if (fid->tag.tag_identifier.get() != UDF_TAG_FID) break;
        const unsigned len = (38 + fid->length_of_implementation_use.get() + fid->length_of_file_identifier + 3) / 4 * 4;
        udf_set_desc_tag(fid->tag, fid->tag.tag_serial_number.get(), UDF_TAG_FID,
                         static_cast<unsigned short>(38 + fid->length_of_implementation_use.get() +
                                                     fid->length_of_file_identifier),
                         fid->tag.tag_location.get() + base, Revision());
        off += len;
      }
    }
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillVATICBSector(CInMemSectorBlock* block) {
  CInMemSectorBlock* vat = m_pEmbeddedVAT ? m_pEmbeddedVAT.get() : static_cast<CInMemSectorBlock*>(Find(SBT_VAT));
  if (!vat) return fail("VAT is not found in CImageFormatter::FillAVDPSector()!!");
  unsigned char* s = block->GetData();
  std::memset(s, 0, kSector);
  const unsigned location = abs_of(block) - abs_of(Find(SBT_PARTITION));
  if (m_pEmbeddedVAT) {
    udf_set_vat_icb(*reinterpret_cast<udf_file_entry*>(s), true, m_now, m_qNextUniqueID, vat->GetContentSize(),
                    vat->GetData(), vat->GetContentSize(), location, Revision());
  } else {
    unsigned char ad[8];
    udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(ad), make_extent(part_of(vat), 0, vat->GetContentSize()),
                     ALLOCATE_TYPE_RECORDED);
    udf_set_vat_icb(*reinterpret_cast<udf_file_entry*>(s), false, m_now, m_qNextUniqueID, vat->GetContentSize(), ad, 8,
                    location, Revision());
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::FillWOFSVolumeDescSector(CInMemSectorBlock* block) {
  CSectorBlock* partition = Find(SBT_PARTITION);
  if (!partition) return fail("Partition is not found in CImageFormatter::FillWOFSVolumeDescSector()!!");
  CSectorBlock* lvis = Find(SBT_LVIS);
  if (!lvis) return fail("LVIS Container is not found in CImageFormatter::FillWOFSVolumeDescSector()!!");
  CSectorBlock* icbs = Find(SBT_METADATA_FILE_ICBS);
  if (!icbs) return fail("Metadata ICBs is not found in CImageFormatter::FillWOFSVolumeDescSector()!!");
  CSectorBlock* fsd = Find(SBT_FSD);
  if (!fsd) return fail("FSD is not found in CImageFormatter::FillWOFSVolumeDescSector()!!");
  const unsigned P = abs_of(partition);
  LV_WOFS_VOLUME_INFO info;
  info.uPartitionStart = P;
  info.uPartitionLength = m_uCapacity - P - 272;
  info.uMetadataFileICB = part_of(icbs);
  info.uBitmapFileICB = part_of(icbs) + 2;
  info.uFileSetDescriptor = fsd->GetRelativeAddressFrom(SBT_METADATA_AREA);
  info.uIntegrityDescriptor = abs_of(lvis);
  info.wUDFRevision = m_volume.wUDFRevision;
  info.uAccessType = m_volume.uAccessType;
  info.wszVolumeName = m_volume.wszVolumeName;
  CWOFSVolumeFormat::FillDescriptor(block->GetData(), abs_of(block), info);
  return ODFS_SUCCESS;
}
