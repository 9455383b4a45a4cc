// Where every structure of the image lies: the volume structures by medium kind, the partition
// with its metadata area, file data, bitmaps, mirror and VAT, and what follows the partition.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/image/image_helpers.h"
#include "disc-writer/udf/image/iso9660.h"
#include "disc-writer/udf/image_stream.h"

namespace {
using namespace image_detail;
bool bd_any(unsigned m) { return m == 65 || m == 66 || m == 67; }
// Length of a file identifier descriptor: 38 fixed bytes, the implementation use, then the name
// behind one extra leading byte, rounded up to 4. Without implementation use, "a.txt" takes 38 + 6
// = 44 bytes; five characters that need 16 bits take 38 + 11 = 49, so 52. An empty name has no
// leading byte and gives 40.
unsigned fid_length(const std::wstring& name, unsigned iu) {
  const unsigned id = name.empty() ? 0 : 1 + static_cast<unsigned>(name.size()) * (udf_can_use_8bit_chars(name) ? 1 : 2);
  return round_up(38 + iu + id, 4);
}
}  // namespace

// Ownership of the result depends on the parent. With a parent the pointer is borrowed, because
// the parent's reference keeps the block alive; without one the caller owns a reference and must
// Attach or Release it. Null stands for a failed allocation, an error from the constructor or a
// parent that refused the child.
CInMemSectorBlock* CImageFormatter::AddInMem(CSectorBlockContainer* parent, SECTOR_BLOCK_TYPE type,
                                             unsigned address, unsigned bytes, unsigned sectors, unsigned alignment,
                                             unsigned unit) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CInMemSectorBlock* b = new (std::nothrow) CInMemSectorBlock(type, parent, address, bytes, sectors, alignment, unit, err);
  if (!b) return nullptr;
  b->AddRef();
  if (err || (parent && !parent->AddChild(b))) {
    b->Release();
    return nullptr;
  }
  if (parent) b->Release();  // the parent holds it; else the caller takes the reference
  return b;
}

// Follows the ownership rule of AddInMem: borrowed when there is a parent, owned by the caller
// when there is none. This constructor has no error output, so only the allocation and the
// insertion can fail.
CSectorBlockContainer* CImageFormatter::AddArea(CSectorBlockContainer* parent, SECTOR_BLOCK_TYPE type,
                                                unsigned address, unsigned total, unsigned alignment, unsigned unit) {
  CSectorBlockContainer* c = new (std::nothrow) CSectorBlockContainer(type, parent, address, total, alignment, unit);
  if (!c) return nullptr;
  c->AddRef();
  if (parent && !parent->AddChild(c)) {
    c->Release();
    return nullptr;
  }
  if (parent) c->Release();
  return c;
}

// Builds the top level of the tree from the capacity alone. What lies behind the partition gets a
// provisional address here, and RellocateAfterPartition moves it once the partition has its final
// size. AddSectorsToPartition looks up the partition created here, so this has to run first.
ODFS_ERROR CImageFormatter::AddSectorsToPhysicalVolume() {
  static const char kNoMemory[] = "No memory in CImageFormatter::AddSectorsToPhysicalVolume()!!";
  const unsigned m = m_medium.eMediumType;
  const unsigned C = m_uCapacity;
  CSectorBlockContainer* root = m_pVolume;
  // Defaults for the DVD kinds, whose branch below is empty for that reason. The other supported
  // kinds override some of the three values.
  unsigned reserve = 48, lvis = 64, end = C - 288;
  if (dvd_r(m) || dvd_rw(m) || dvd_plus(m)) {
  } else if (m == 18) {
    // Here the reserve sequence lies behind the partition, so the partition has to end where the
    // reserve begins. Comparing reserve with lvis later decides on which side of the partition the
    // area is created.
    reserve = C - 320;
    lvis = 48;
    end = C - 320;
  } else if (bd_any(m)) {
    reserve = 64;
    lvis = 96;
  } else {
    CDebugLog::DebugLog(1, "Unsupported Medium in CImageFormatter::AddSectorsToPhysicalVolume()!!: mediumType = 0x%02x", m);
    return ODFS_E_UNSUPPORTED_MEDIUM;
  }
  const unsigned lvisSectors = (m_volume.uAccessType == 3 || m_volume.uAccessType == 4) ? 4 : 2;
  if (WOFS()) {
    // E is the provisional end of the partition. RellocateAfterPartition keeps the same spacing
    // when it moves these two: the area at a multiple of 32 and the descriptor 31 sectors after
    // it.
    const unsigned E = (dvd_r(m) || m == 18) ? C - 320 : C - 288;
    CSectorBlockContainer* partition = AddArea(root, SBT_PARTITION, 288, E - 288, 32, 32);
    CSectorBlockContainer* area = partition ? AddArea(root, SBT_LVIS_AREA, E, 16, 1, 1) : nullptr;
    if (!area || !AddInMem(area, SBT_LVIS, 0, lvisSectors * kSector, lvisSectors, 1, 1) ||
        !AddInMem(root, SBT_WOFS_VOLUME_DESCRIPTOR, E + 31, 208, 1, 1, 1)) {
      CDebugLog::DebugLog(1, kNoMemory);
      return ODFS_E_NO_MEMORY;
    }
    return ODFS_SUCCESS;
  }
  const bool iso = (Flags() & IMAGE_LAYOUT_ISO9660) != 0;
  const unsigned L = std::max(1u, m_medium.uLayerCount);
  unsigned P = 288;
  if ((Flags() & IMAGE_LAYOUT_SPARABLE) && dvd_rw(m)) {
    // Room for two sparing tables, rounded up to 64 sectors. With one layer a table has 4112 + 56
    // bytes, which is 3 sectors, so two need 6, s becomes 64 and P is 288 + 8224 + 64 = 8576. P
    // stays a multiple of 32, the alignment the partition is created with.
    const unsigned s = (2 * ((4112 * L + 56 + 2047) / 2048) + 62) / 64 * 64;
    P = 288 + L * 8224 + s;
  }
  bool ok = true;
  // Creates a 16-sector area with one block at its start. After a first failure ok stays false and
  // later calls do nothing, so a run of calls needs a single check at the end.
  auto area = [&](SECTOR_BLOCK_TYPE at, unsigned address, SECTOR_BLOCK_TYPE bt, unsigned sectors) {
    CSectorBlockContainer* a = ok ? AddArea(root, at, address, 16, 1, 1) : nullptr;
    ok = a && AddInMem(a, bt, 0, sectors * kSector, sectors, 1, 1);
  };
  area(SBT_VRS_AREA, 16, SBT_VRS, iso ? 5 : 3);
  area(SBT_MAIN_VDS_AREA, 32, SBT_MAIN_VDS, 6);
  // A reserve area in front of the partition is created here; one behind it waits until the
  // partition exists.
  if (reserve < lvis) area(SBT_RESERVE_VDS_AREA, reserve, SBT_RESERVE_VDS, 6);
  area(SBT_LVIS_AREA, lvis, SBT_LVIS, lvisSectors);
  ok = ok && AddInMem(root, SBT_AVDP_FIRST, 256, kSector, 1, 1, 1);
  if (ok && (Flags() & IMAGE_LAYOUT_SPARABLE) && dvd_rw(m)) {
    const unsigned spare = L * 8224;
    // One 8-byte entry for each packet of 16 spare sectors, after 56 bytes of header. With one
    // layer that is 514 packets and 4168 bytes, 3 sectors rounded up to 16. The whole area is then
    // 2 * 16 + 8224 = 8256 sectors from 288 and ends at 8544, below the partition start of 8576
    // computed above.
    const unsigned n = (spare + 15) / 16;
    const unsigned bytes = 56 + 8 * n;
    const unsigned tableSectors = round_up(sectors_of(bytes), 16);
    CSectorBlockContainer* a = AddArea(root, SBT_SPARING_AREA, 288, 2 * tableSectors + spare, 1, 1);
    ok = a && AddInMem(a, SBT_SPARING_TABLE_1, 0, bytes, tableSectors, 1, 1) &&
         AddInMem(a, SBT_SPARE_PACKETS, tableSectors, 0, spare, 1, 1) &&
         AddInMem(a, SBT_SPARING_TABLE_2, tableSectors + spare, bytes, tableSectors, 1, 1);
  }
  if (!ok) {
    CDebugLog::DebugLog(1, kNoMemory);
    return ODFS_E_NO_MEMORY;
  }
  if (iso) {
    CSectorBlockContainer* isoArea = AddArea(root, SBT_ISO9660_AREA, 257, 0, 1, 1);
    if (!isoArea) {
      CDebugLog::DebugLog(1, kNoMemory);
      return ODFS_E_NO_MEMORY;
    }
    unsigned pathTableSize = 0;
    // The directories come first because this walk assigns the ISO names, and the path table takes
    // both its order and its size from them.
    ODFS_ERROR err = AddSectorsToISO9660BridgeRecursive(isoArea, m_pRoot, 0, m_volume.uFormatType);
    if (!err) err = AddPathTableToISO9660Bridge(isoArea, m_pRoot, &pathTableSize);
    if (err) return err;
    // The bridge starts at sector 257 and has to end before the partition. With P at 288 that
    // leaves 31 sectors for all directories and both path tables, so a large tree fails here
    // instead of running into the partition.
    if (isoArea->GetContentCount() > P - 257) {
      CDebugLog::DebugLog(1, "ISO9660 Metadata Overflow in CImageFormatter::AddSectorsToPhysicalVolume()!!");
      return ODFS_E_ISO9660_METADATA;
    }
  }
  ok = AddArea(root, SBT_PARTITION, P, end - P, 32, 32) != nullptr;
  if (ok && reserve > lvis) area(SBT_RESERVE_VDS_AREA, reserve, SBT_RESERVE_VDS, 6);
  // Anchors are expected at the last sector and 256 sectors before it. For a capacity of C the
  // last sector is C - 1, hence C - 257 for the other one. Both addresses are provisional.
  ok = ok && AddInMem(root, SBT_AVDP_SECOND, C - 257, kSector, 1, 1, 1) &&
       AddInMem(root, SBT_AVDP_LAST, C - 1, kSector, 1, 1, 1);
  if (!ok) {
    CDebugLog::DebugLog(1, kNoMemory);
    return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}

// Puts an ICB into the metadata area in one of two ways. While m_lastICB is set, the new ICB goes
// right behind the previous one and becomes the last, which keeps the ICBs in one run. While it is
// null, the ICB is appended. The position is handed back so that a directory can later insert data
// behind its own ICB.
ODFS_ERROR CImageFormatter::PlaceICB(CSectorBlock* icb, ODFS::POSITION* at) {
  CSectorBlockContainer* meta = static_cast<CSectorBlockContainer*>(Find(SBT_METADATA_AREA));
  ODFS::POSITION p = m_lastICB ? meta->InsertChildAfter(m_lastICB, icb) : meta->AddChild(icb);
  if (!p) return ODFS_E_NO_MEMORY;
  if (m_lastICB) m_lastICB = p;
  if (at) *at = p;
  return ODFS_SUCCESS;
}

// Walks the tree depth first and creates the ICB of each node, a data block for each file that can
// be read, and the identifier data of each directory. The metadata and file data areas are looked
// up by type, so the caller must have them in the tree during the walk.
ODFS_ERROR CImageFormatter::AddSectorsRecursive(CVirtualDir* dir) {
  static const char kNoMemory[] = "No memory in CImageFormatter::AddSectorsRecursive()!!";
  CSectorBlockContainer* meta = static_cast<CSectorBlockContainer*>(Find(SBT_METADATA_AREA));
  CSectorBlockContainer* data = static_cast<CSectorBlockContainer*>(Find(SBT_FILE_DATA_AREA));
  CInMemSectorBlock* icb = AddInMem(nullptr, SBT_ICB, 0, kSector, 1, 1, 1);
  if (!icb) {
    CDebugLog::DebugLog(1, kNoMemory);
    return ODFS_E_NO_MEMORY;
  }
  // Without a parent AddInMem leaves the reference with the caller; Attach takes it over, and
  // PlaceICB gives the area its own.
  dir->m_pICBBlock.Attach(icb);
  dir->m_qUniqueID = m_qNextUniqueID;
  // With a counter that starts at 0, the root takes 0 and the next node 16, so the values 1 to 15
  // are not handed out. From there the numbers rise by one. A directory takes its number before
  // its children do.
  m_qNextUniqueID = m_qNextUniqueID == 0 ? 16 : m_qNextUniqueID + 1;
  ++m_uDirs;
  ODFS::POSITION own = nullptr;
  if (PlaceICB(icb, &own)) {
    CDebugLog::DebugLog(1, kNoMemory);
    return ODFS_E_NO_MEMORY;
  }
  // Sorting has to come before the loop, since the descriptor offsets computed there follow the
  // order of the children.
  ODFS_ERROR err = dir->SortChildren(m_volume.uFormatType);
  if (err) return err;
  // The descriptor for the parent directory comes first. It has no name, so it takes 38 bytes
  // rounded up to 40, and the first child starts at 40.
  unsigned f = 40;
  for (ODFS::POSITION p = dir->GetHeadPosition(); p;) {
    CVirtualNode* child = dir->GetNext(p);
    if (child->IsDirectory()) {
      err = AddSectorsRecursive(static_cast<CVirtualDir*>(child));
      if (err) return err;
    } else {
      CVirtualFile* file = static_cast<CVirtualFile*>(child);
      CInMemSectorBlock* ficb = AddInMem(nullptr, SBT_ICB, 0, kSector, 1, 1, 1);
      if (!ficb) {
        CDebugLog::DebugLog(1, kNoMemory);
        return ODFS_E_NO_MEMORY;
      }
      file->m_pICBBlock.Attach(ficb);
      IVirtualFileReader* reader = nullptr;
      // The reader is opened just to learn whether the file has contents to place, and is released
      // at once. A file without a valid reader still gets an ICB, a unique ID and a descriptor,
      // but no data block.
      if (file->GetReader(&reader) == ODFS_SUCCESS && reader) {
        const bool valid = reader->IsValid();
        reader->Release();
        if (valid) {
          unsigned alignment = 1, unit = 1;
          PlacementOf(file, &alignment, &unit);
          CFileSectorBlock* block = new (std::nothrow) CFileSectorBlock(data, 0, file, 0, ~0ull, err, alignment, unit);
          if (!block) {
            CDebugLog::DebugLog(1, kNoMemory);
            return ODFS_E_NO_MEMORY;
          }
          block->AddRef();
          // The constructor reports through err, so that is checked before the block is linked.
          // The area and the file's own list each hold a reference, and the local one is dropped
          // on success and failure alike.
          if (!err && !data->AddChild(block)) err = ODFS_E_NO_MEMORY;
          if (!err) err = file->AddDataSectorBlock(block);
          block->Release();
          if (err) return err;
        }
      }
      file->m_qUniqueID = m_qNextUniqueID++;
      ++m_uFiles;
      if (PlaceICB(ficb, nullptr)) {
        CDebugLog::DebugLog(1, kNoMemory);
        return ODFS_E_NO_MEMORY;
      }
    }
    child->m_uFIDOffset = f;
    // A descriptor that starts with fewer than 16 bytes left in its sector gets 32 bytes of
    // implementation use. At offset 2036, 12 bytes are left, so it applies. The length is kept in
    // the node because it also enters the descriptor's size: a writer using another value would no
    // longer match the offsets stored here.
    child->m_uFIDImplementationUseLength = (2048 - f % 2048 < 16) ? 32 : 0;
    f += fid_length(child->GetName(), child->m_uFIDImplementationUseLength);
  }
  // Created after the loop because f is the full byte length only now.
  CInMemSectorBlock* dirData = AddInMem(nullptr, SBT_DIRECTORY_DATA, 0, f, sectors_of(f), 1, 1);
  if (!dirData) {
    CDebugLog::DebugLog(1, kNoMemory);
    return ODFS_E_NO_MEMORY;
  }
  CAutoRefPtr<CInMemSectorBlock> holdData;
  holdData.Attach(dirData);
  err = dir->AddDataSectorBlock(dirData);
  // With m_lastICB set, the data goes behind the whole run of ICBs, and later ICBs still slip in
  // ahead of it. Otherwise it goes right behind the directory's own ICB, although the ICBs of its
  // children are already in the list.
  ODFS::POSITION placed = err ? nullptr : meta->InsertChildAfter(m_lastICB ? m_lastICB : own, dirData);
  if (!placed) {
    CDebugLog::DebugLog(1, kNoMemory);
    return ODFS_E_NO_MEMORY;
  }
  if (dir == m_pRoot && Revision() >= 0x0200 && !(Flags() & IMAGE_LAYOUT_VAT)) {
    const bool rw = m_volume.uFormatType == 17 && dvd_rw(m_medium.eMediumType);
    // The extra blocks go behind the root's ICB one after another, with q moving along so that
    // they keep the order of the arrays. They end up ahead of the root's directory data, which was
    // inserted at the same place earlier.
    ODFS::POSITION q = own;
    const unsigned bytes[] = {kSector, rw ? 108u : 40u, kSector};
    const SECTOR_BLOCK_TYPE types[] = {SBT_STREAM_DIRECTORY_ICB, SBT_STREAM_DIRECTORY_DATA,
                                       SBT_NON_ALLOCATABLE_SPACE_ICB};
    for (unsigned i = 0; i < (rw ? 3u : 2u); ++i) {
      CInMemSectorBlock* b = AddInMem(nullptr, types[i], 0, bytes[i], 1, 1, 1);
      if (b) {
        q = meta->InsertChildAfter(q, b);
        // The metadata area holds its own reference after the insertion. If the insertion failed,
        // this release frees the block and the check on q below reports the error.
        b->Release();
      }
      if (!b || !q) {
        CDebugLog::DebugLog(1, kNoMemory);
        return ODFS_E_NO_MEMORY;
      }
    }
  }
  return ODFS_SUCCESS;
}

// Fills the partition in the order its parts lie on the disc: reserved sectors, metadata file
// ICBs, space bitmap, metadata area, metadata bitmap and file data, each present only if the
// format asks for it, apart from the two areas. The mirror or the metadata copy and VAT follow
// once these sizes are known.
ODFS_ERROR CImageFormatter::AddSectorsToPartition(unsigned) {
  static const char kNoMemory[] = "No memory in CImageFormatter::AddSectorsToPartition()!!";
  CSectorBlockContainer* partition = static_cast<CSectorBlockContainer*>(Find(SBT_PARTITION));
  const unsigned char F = WOFS() ? IMAGE_STREAM_METADATA : Flags();
  const bool vat = !WOFS() && (Flags() & IMAGE_LAYOUT_VAT);
  const bool meta = WOFS() || (Flags() & IMAGE_LAYOUT_METADATA);
  const bool bitmap = !WOFS() && (Flags() & IMAGE_LAYOUT_SPACE_BITMAP);
  const unsigned L = m_medium.uLayerCount;
  CSectorBlockContainer* metaArea = AddArea(nullptr, SBT_METADATA_AREA, 0, 0, 32, 32);
  CSectorBlockContainer* dataArea = AddArea(nullptr, SBT_FILE_DATA_AREA, 0, 0, 32, 32);
  CAutoRefPtr<CSectorBlockContainer> holdMeta, holdData;
  holdMeta.Attach(metaArea);
  holdData.Attach(dataArea);
  if (!metaArea || !dataArea) {
    CDebugLog::DebugLog(1, kNoMemory);
    return ODFS_E_NO_MEMORY;
  }
  // Found by the tree's walk before they join the partition.
  if (!m_pVolume->AddChild(metaArea) || !m_pVolume->AddChild(dataArea)) return ODFS_E_NO_MEMORY;
  const unsigned fsdSectors = (F & IMAGE_LAYOUT_VAT) ? 1 : 2;
  CInMemSectorBlock* fsd = AddInMem(metaArea, SBT_FSD, 0, fsdSectors * kSector, fsdSectors, 1, 1);
  if (!fsd) return ODFS_E_NO_MEMORY;
  // The file set descriptor is the head of the list here, so the ICBs line up directly behind it.
  // The VAT size computed further down depends on this, as it covers the run up to the last ICB.
  if (vat) m_lastICB = metaArea->GetChildren().GetHeadPosition();
  ODFS_ERROR err = AddSectorsRecursive(m_pRoot);
  m_lastICB = nullptr;
  // Out of the volume's list again (the tail two), into the partition below.
  ODFS::CMyList<CSectorBlock*>& top = m_pVolume->GetChildren();
  // The two areas must still be the last children of the volume, so nothing else may be added to
  // it during the walk. This runs before err is checked, so a failed walk does not leave them
  // there. The two holders keep the areas alive while they belong to no list.
  for (int i = 0; i < 2; ++i) {
    CSectorBlock* b = top.GetAt(top.GetTailPosition());
    top.RemoveAt(top.GetTailPosition());
    b->Release();
  }
  if (err) return err;
  metaArea->ReplaceChildrenAndResize();
  dataArea->ReplaceChildrenAndResize();
  if (WOFS() && !AddInMem(partition, SBT_WOFS_RESERVED, 0, 0, 240, 1, 1)) return ODFS_E_NO_MEMORY;
  CInMemSectorBlock* icbs = nullptr;
  if (meta) {
    // The third sector is there exactly when a metadata bitmap is added below.
    const unsigned n = (WOFS() || bitmap) ? 3 : 2;
    icbs = AddInMem(partition, SBT_METADATA_FILE_ICBS, 0, n * kSector, n, 1, 32);
    if (!icbs) return ODFS_E_NO_MEMORY;
    if (!WOFS()) {
      // The minimum grows with every second layer: 12288 sectors for one or two layers, 24576 for
      // three or four. Raising it has to happen before the metadata bitmap and the mirror are
      // sized, as both use this total.
      const unsigned minimum = ((L ? L - 1 : 0) / 2 + 1) * 12288;
      if (metaArea->GetTotalCount() < minimum) metaArea->SetTotalCount(minimum);
    }
  }
  CInMemSectorBlock* spaceBitmap = nullptr;
  if (bitmap) {
    // A 24-byte header and one bit for each sector, sized for the partition before it is shrunk.
    // For 2000000 sectors that is 250024 bytes, 123 sectors, rounded up to 128.
    const unsigned long long bytes = 24 + (static_cast<unsigned long long>(partition->GetTotalCount()) + 7) / 8;
    spaceBitmap = AddInMem(partition, SBT_SPACE_BITMAP, 0, static_cast<unsigned>(bytes), round_up(sectors_of(bytes), 32),
                           32, 32);
    if (!spaceBitmap) {
      CDebugLog::DebugLog(1, "Too Large Space Bitmap in CImageFormatter::AddSectorsToPartition()!!");
      return ODFS_E_NO_MEMORY;
    }
  }
  if (!partition->AddChild(metaArea)) return ODFS_E_NO_MEMORY;
  if (WOFS() || ((Flags() & IMAGE_LAYOUT_METADATA) && bitmap)) {
    const unsigned bytes = 24 + (metaArea->GetTotalCount() + 7) / 8;
    if (!AddInMem(partition, SBT_METADATA_BITMAP, 0, bytes, sectors_of(bytes), 1, 1)) return ODFS_E_NO_MEMORY;
  }
  if (!partition->AddChild(dataArea)) return ODFS_E_NO_MEMORY;
  partition->ReplaceChildrenAndResize();

  const unsigned P = partition->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME);
  if ((!WOFS() && (Flags() & IMAGE_LAYOUT_FIT)) || m_volume.uAccessType == 1 || m_volume.uAccessType == 2) {
    // Shrinks the partition to its contents and leaves room for the mirror at the end. With 20010
    // sectors of content and 12288 of metadata the total is 20032 + 12288 = 32320, and the mirror
    // later starts at 20032.
    unsigned total = round_up(partition->GetContentCount(), 32) + (meta ? metaArea->GetTotalCount() : 0);
    partition->SetTotalCount(total);
    if (spaceBitmap) {
      // The bitmap now describes the smaller partition. The areas behind it keep the addresses
      // they got from its former size, which leaves unused sectors in between.
      const unsigned bytes = 24 + (partition->GetTotalCount() + 7) / 8;
      spaceBitmap->SetContentSize(bytes);
      CVirtualNode* grow = nullptr;
      if (!WOFS() && (Flags() & IMAGE_LAYOUT_GROW_RESERVE) &&
          m_pRoot->FindChild(L".Sys-Reserved-RW-Bitmap.GROW", &grow) == ODFS_SUCCESS) {
        CAutoRefPtr<CVirtualNode> hold;
        hold.Attach(grow);
        const unsigned content = spaceBitmap->GetContentCount();
        // The former size has to be read before SetTotalCount replaces it. With 128 sectors before
        // and 3 of content now, the reserved file receives the 125 sectors from the end of the
        // content to the former end.
        const unsigned oldEnd = spaceBitmap->GetTotalCount();
        spaceBitmap->SetTotalCount(round_up(content, 32));
        if (!grow->IsDirectory() && oldEnd > content) {
          ODFS_ERROR made = ODFS_SUCCESS;
          const unsigned count = oldEnd - content;
          // Inside the partition's addresses, in none of its areas: read as zeros.
          CFileSectorBlock* b = new (std::nothrow) CFileSectorBlock(
              partition, spaceBitmap->GetAddress() + content, static_cast<CVirtualFile*>(grow), 0,
              static_cast<unsigned long long>(count) * kSector, made, 1, 1);
          if (!b) return ODFS_E_NO_MEMORY;
          b->AddRef();
          b->SetContentCount(count);
          b->SetTotalCount(count);
          // The block is never made a child of the partition, so the file's list is what keeps it
          // after the release below.
          grow->AddDataSectorBlock(b);
          b->Release();
        }
      }
    }
  }
  if (!WOFS() && (Flags() & IMAGE_LAYOUT_METADATA) && m_volume.uAccessType != 0) {
    const unsigned M = metaArea->GetTotalCount();
    unsigned mirrorAt;
    // With an odd number of layers, or access type 1, the mirror takes the last sectors of the
    // partition, and the file data has to end before it. In the other case it goes to the end of
    // the first layer and the data is split around it.
    if ((L % 2) == 1 || m_volume.uAccessType == 1) {
      mirrorAt = partition->GetTotalCount() - M;
      if (dataArea->GetAddress() + dataArea->GetContentCount() > mirrorAt) {
        CDebugLog::DebugLog(1, "Too Large Image in CImageFormatter::AddSectorsToPartition()!!");
        return ODFS_E_TOO_LARGE_IMAGE;
      }
    } else {
      if (L == 0) {
        CDebugLog::DebugLog(1, "The number of Layers is zero in CImageFormatter::AddSectorsToPartition()!!");
        return ODFS_E_INVALID_MEDIUM_STATUS;
      }
      // B is the end of the first of L equal shares of the disc, counted from the partition start.
      // With P = 288, two layers and 4000000 sectors in all, the partition has 3999424, the sum is
      // 4000000 again and B is 2000000 - 288 = 1999712. The mirror ends at or just before B, since
      // its start is rounded down to 32.
      const unsigned B = (P + partition->GetTotalCount() + 288) / L - P;
      mirrorAt = (B - M) / 32 * 32;
      err = SplitAtMirror(mirrorAt, B);
      if (err) return err;
    }
    // Created with no bytes of its own; the counts then come from the metadata area, so that both
    // take the same room, and the address is set last to the one chosen above.
    CInMemSectorBlock* mirror = AddInMem(partition, SBT_METADATA_MIRROR, mirrorAt, 0, M, 32, 1);
    if (!mirror) return ODFS_E_NO_MEMORY;
    mirror->SetContentCount(metaArea->GetContentCount());
    mirror->SetTotalCount(M);
    mirror->SetAddress(mirrorAt);
  }
  if (vat) {
    CInMemSectorBlock* copy = AddInMem(partition, SBT_METADATA_COPY, 0, metaArea->GetContentCount() * kSector,
                                       metaArea->GetTotalCount(), 16, 16);
    if (!copy) return ODFS_E_NO_MEMORY;
    partition->ReplaceChildrenAndResize();
    unsigned N = 0;
    ODFS::CMyList<CSectorBlock*>& list = metaArea->GetChildren();
    // N is the end of the last metadata block that is not directory data. Since those blocks stand
    // in one run at the front, the table needs entries for the first N sectors only.
    for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) {
      CSectorBlock* b = list.GetAt(p);
      if (b->GetType() != SBT_DIRECTORY_DATA) N = std::max(N, b->GetAddress() + b->GetTotalCount());
    }
    // Four bytes for each entry after 152 of header. Up to N = 430 the table has at most 1872
    // bytes and is kept as a block outside the tree; from 431, at 1876 bytes, it becomes a block
    // of the partition.
    const unsigned bytes = 152 + 4 * N;
    if (bytes > 1872) {
      if (!AddInMem(partition, SBT_VAT, 0, bytes, sectors_of(bytes), 1, 1)) return ODFS_E_NO_MEMORY;
      partition->ReplaceChildrenAndResize();
    } else {
      CInMemSectorBlock* e = AddInMem(nullptr, SBT_VAT, 0, bytes, 1, 1, 1);
      if (!e) return ODFS_E_NO_MEMORY;
      m_pEmbeddedVAT.Attach(e);
    }
    if (partition->GetTotalCount() < partition->GetContentCount()) partition->SetTotalCount(partition->GetContentCount());
  }
  return ODFS_SUCCESS;
}

// Makes room for a mirror in the middle of the partition. Data that would reach mirrorStart
// continues in a second file data area at boundary, and a file that crosses the line ends up with
// two blocks. Both arguments are relative to the partition. If the data ends in time, nothing
// changes and no second area is created.
ODFS_ERROR CImageFormatter::SplitAtMirror(unsigned mirrorStart, unsigned boundary) {
  CSectorBlockContainer* partition = static_cast<CSectorBlockContainer*>(Find(SBT_PARTITION));
  CSectorBlockContainer* first = static_cast<CSectorBlockContainer*>(Find(SBT_FILE_DATA_AREA));
  if (first->GetAddress() + first->GetContentCount() <= mirrorStart) return ODFS_SUCCESS;
  CSectorBlockContainer* second = AddArea(partition, SBT_FILE_DATA_AREA, boundary, 0, 32, 32);
  if (!second) return ODFS_E_NO_MEMORY;
  ODFS::CMyList<CSectorBlock*>& list = first->GetChildren();
  const unsigned base = first->GetAddress();
  ODFS::POSITION p = list.GetHeadPosition();
  while (p && base + list.GetAt(p)->GetAddress() + list.GetAt(p)->GetTotalCount() <= mirrorStart) p = list.GetNext(p);
  if (p) {
    CFileSectorBlock* b = static_cast<CFileSectorBlock*>(list.GetAt(p));
    // S is the number of sectors of this block that fit in front of the mirror. It is zero or
    // negative if the block starts at or past the line, for instance after an alignment gap. A
    // block of 800 sectors at 1000 with the mirror at 1500 gives S = 500, and the tail starts 500
    // sectors into the file with 300 left.
    const int S = static_cast<int>(mirrorStart) - static_cast<int>(base + b->GetAddress());
    CVirtualFile* file = b->GetFile();
    ODFS_ERROR err = ODFS_SUCCESS;
    const unsigned rest = b->GetTotalCount() - static_cast<unsigned>(std::max(S, 0));
    CFileSectorBlock* tail = new (std::nothrow)
        CFileSectorBlock(second, 0, file, static_cast<unsigned long long>(std::max(S, 0)) * kSector,
                         static_cast<unsigned long long>(rest) * kSector, err, b->GetAlignment(), b->GetAllocationUnit());
    if (!tail) return ODFS_E_NO_MEMORY;
    tail->AddRef();
    if (!err && !second->AddChild(tail)) err = ODFS_E_NO_MEMORY;
    if (!err) err = file->AddDataSectorBlock(tail);
    tail->Release();
    if (err) return err;
    // Fetched before the block may leave the list, because p cannot be followed afterwards.
    ODFS::POSITION next = list.GetNext(p);
    if (S > 0) {
      b->SetTotalCount(0);
      b->SetContentCount(static_cast<unsigned>(S));
      b->SetTotalCount(static_cast<unsigned>(S));
    } else {
      // Nothing of the block stays in front, and the tail already covers the file from offset 0.
      // The old block must leave both the file's list and the area's, and each removal is paired
      // with a release of that list's reference.
      ODFS::CMyList<CSectorBlock*>& blocks = file->GetDataSectorBlocks();
      for (ODFS::POSITION q = blocks.GetHeadPosition(); q; q = blocks.GetNext(q))
        if (blocks.GetAt(q) == b) {
          blocks.RemoveAt(q);
          b->Release();
          break;
        }
      list.RemoveAt(p);
      b->Release();
    }
    while (next) {
      ODFS::POSITION after = list.GetNext(next);
      CSectorBlock* moved = list.GetAt(next);
      // RemoveAt does not drop the list's reference, so the first Release does. The extra
      // reference taken here keeps the block alive until the second area holds it.
      moved->AddRef();
      list.RemoveAt(next);
      moved->Release();
      second->AddChild(moved);
      moved->Release();
      next = after;
    }
  }
  second->ReplaceChildrenAndResize();
  // The first area now ends exactly where the mirror starts, gap included.
  first->SetContentCount(mirrorStart - base);
  m_pSecondData = second;
  return ODFS_SUCCESS;
}

namespace {
// The start sectors of the cells of a title set, from its information file: the cell address
// table that the sector number at byte 224 locates.
ODFS_ERROR ReadCellBoundaries(IVirtualFileReader* reader, std::vector<unsigned>* starts) {
  unsigned char head[kSector];
  unsigned got = 0;
  ODFS_ERROR err = reader->Read(0, head, kSector, &got);
  // The pointer to the table occupies bytes 224 to 227, so fewer than 228 bytes read cannot be
  // used.
  if (err || got < 228 || std::memcmp(head, "DVDVIDEO-VTS", 12) != 0) return ODFS_E_INVALID_FORMAT;
  const unsigned long long table = 2048ull * ((head[224] << 24) | (head[225] << 16) | (head[226] << 8) | head[227]);
  unsigned char t[8];
  err = reader->Read(table, t, 8, &got);
  if (err || got < 8) return ODFS_E_INVALID_FORMAT;
  const unsigned end = (t[4] << 24) | (t[5] << 16) | (t[6] << 8) | t[7];
  // The header's second word is the offset of the table's last byte, counted from the table start.
  // An end of 103 means 104 bytes, less 8 of header is 96, so 8 entries of 12. An end too small to
  // cover the header gives no entries.
  const unsigned count = end + 1 >= 8 ? (end + 1 - 8) / 12 : 0;
  std::vector<unsigned char> entries(static_cast<size_t>(count) * 12);
  if (count) {
    err = reader->Read(table + 8, entries.data(), static_cast<unsigned>(entries.size()), &got);
    if (err || got < entries.size()) return ODFS_E_INVALID_FORMAT;
  }
  for (unsigned i = 0; i < count; ++i) {
    // The start sector is the big-endian word 4 bytes into an entry.
    const unsigned char* e = &entries[static_cast<size_t>(i) * 12 + 4];
    starts->push_back((e[0] << 24) | (e[1] << 16) | (e[2] << 8) | e[3]);
  }
  return ODFS_SUCCESS;
}
}  // namespace

// Looks in VIDEO_TS for a title file whose first data block runs across the end of the first
// layer, and moves the file data so that the layer change falls on the start of a cell or of the
// file. It has to run before anything behind the partition is placed, because it makes the
// partition longer.
ODFS_ERROR CImageFormatter::ShiftPartitionSectorsForDVDVideo() {
  if (m_medium.uLayerCount != 2) {
    CDebugLog::DebugLog(1, "Invalid Number of Layers in CImageFormatter::ShiftPartitionSectorsForDVDVideo()!!: # = %d",
                        m_medium.uLayerCount);
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  const unsigned B0 = m_medium.auLayerSize[0];
  CVirtualNode* found = nullptr;
  ODFS_ERROR err = m_pRoot->FindChild(L"VIDEO_TS", &found);
  if (err) return err;
  CAutoRefPtr<CVirtualNode> holdDir;
  holdDir.Attach(found);
  if (!found->IsDirectory()) {
    CDebugLog::DebugLog(1, "The FILE \\VIDEO_TS exists in CImageFormatter::ShiftPartitionSectorsForDVDVideo()!!");
    return ODFS_E_INVALID_DIR;
  }
  CVirtualDir* dir = static_cast<CVirtualDir*>(found);
  for (ODFS::POSITION p = dir->GetHeadPosition(); p;) {
    CVirtualNode* file = dir->GetNext(p);
    if (file->IsDirectory() || file->GetDataSectorBlocks().IsEmpty()) continue;
    CSectorBlock* first = file->GetDataSectorBlocks().GetAt(file->GetDataSectorBlocks().GetHeadPosition());
    const unsigned start = first->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME);
    const std::wstring& name = file->GetName();
    // Both comparisons are strict, so a file that starts or ends exactly at the break needs no
    // shift.
    if (!(start < B0 && B0 < start + first->GetContentCount())) continue;
    if (name.size() != 12 || name.compare(0, 4, L"VTS_") != 0 || name.compare(8, 4, L".VOB") != 0) continue;
    const std::wstring ifo = L"VTS_" + name.substr(4, 2) + L"_0.IFO";
    CVirtualNode* info = nullptr;
    err = dir->FindChild(ifo, &info);
    if (err) return err;
    CAutoRefPtr<CVirtualNode> holdInfo;
    holdInfo.Attach(info);
    if (info->IsDirectory()) {
      CDebugLog::DebugLog(1, L"The DIR \\VIDEO_TS\\%ls exists in CImageFormatter::ShiftPartitionSectorsForDVDVideo()!!",
                          ifo.c_str());
      return ODFS_E_INVALID_FORMAT;
    }
    IVirtualFileReader* r = nullptr;
    err = static_cast<CVirtualFile*>(info)->GetReader(&r);
    if (err) {
      CDebugLog::DebugLog(1, "Local File Open Failure in CImageFormatter::ShiftPartitionSectorsForDVDVideo()!!: file = %s",
                          LFA_ToUTF8(ifo).c_str());
      return err;
    }
    CAutoRefPtr<IVirtualFileReader> reader;
    reader.Attach(r);
    if (!reader->IsValid()) {
      CDebugLog::DebugLog(1, "Invalid Operation in CImageFormatter::ShiftPartitionSectorsForDVDVideo()!!");
      return ODFS_E_INVALID_OPERATION;
    }
    err = reader->OnStarted(static_cast<ODFS_IMAGE_FDS_START_TYPE>(0));
    if (err) return err;
    const unsigned e = B0 - start;
    // Shifting by e puts the start of the file on the break, which is good enough while e is at
    // most 32768 sectors. Beyond that the information file is consulted for a smaller shift.
    unsigned shift = e;
    if (e > 32768) {
      std::vector<unsigned> starts;
      err = ReadCellBoundaries(reader, &starts);
      if (err) {
        reader->OnFinished();
        CDebugLog::DebugLog(1, "Invalid Format in CImageFormatter::ShiftPartitionSectorsForDVDVideo()!!");
        return err;
      }
      unsigned largest = 0;
      shift = 0xFFFFFFFFu;
      for (unsigned s : starts) {
        if (s == e) {
          shift = 0;
          break;
        }
        if (s > e) {
          // The last cell start before the break moves onto it. With the file at 1900000 and the
          // break at 2000000, e is 100000; for cells at 0, 60000, 95000 and 130000 the shift is
          // 5000, and 1900000 + 5000 + 95000 = 2000000. The loop stops at the first start past e,
          // so it counts on ascending starts.
          shift = e - largest;
          break;
        }
        largest = std::max(largest, s);
      }
      // No start lies past the break, so it falls into the last cell.
      if (shift == 0xFFFFFFFFu) shift = e - largest;
    }
    reader->OnFinished();
    if (shift == 0) continue;
    // The whole file data area moves, so that the cell holding the break starts at B0.
    CSectorBlockContainer* partition = static_cast<CSectorBlockContainer*>(Find(SBT_PARTITION));
    CSectorBlock* data = Find(SBT_FILE_DATA_AREA);
    data->SetAddress(data->GetAddress() + shift);
    partition->SetContentCount(partition->GetContentCount() + shift);
    // The partition grows by the same amount as its content, so the room behind the data is kept.
    partition->SetTotalCount(std::max(partition->GetTotalCount() + shift, partition->GetContentCount()));
    return ODFS_SUCCESS;
  }
  return ODFS_SUCCESS;
}

// Moves what follows the partition up to its real end. It must run after the partition has been
// filled, and the shift for DVD-Video comes first because it changes that end.
ODFS_ERROR CImageFormatter::RellocateAfterPartition(unsigned fixupFlags) {
  if (m_volume.uFormatType == 16 && m_medium.uLayerCount >= 2) {
    const ODFS_ERROR err = ShiftPartitionSectorsForDVDVideo();
    if (err) return err;
  }
  CSectorBlock* partition = Find(SBT_PARTITION);
  unsigned A = partition->GetAddress() + partition->GetTotalCount();
  if (WOFS()) {
    CSectorBlock* area = Find(SBT_LVIS_AREA);
    CSectorBlock* wofs = Find(SBT_WOFS_VOLUME_DESCRIPTOR);
    if (!area || !wofs) {
      CDebugLog::DebugLog(1, "Invalid Format in CImageFormatter::GetRelativeAddressFrom()(%d)!!", area ? 5 : 4);
      return ODFS_E_INVALID_FORMAT;
    }
    area->SetAddress(round_up(A, 32));
    wofs->SetAddress(round_up(A, 32) + 31);
    return ODFS_SUCCESS;
  }
  CSectorBlock* reserve = Find(SBT_RESERVE_VDS_AREA);
  CSectorBlock* second = Find(SBT_AVDP_SECOND);
  CSectorBlock* last = Find(SBT_AVDP_LAST);
  if (!reserve || !second || !last) {
    CDebugLog::DebugLog(1, "Invalid Format in CImageFormatter::GetRelativeAddressFrom()(%d)!!",
                        !reserve ? 1 : !second ? 2 : 3);
    return ODFS_E_INVALID_FORMAT;
  }
  // A reserve area in front of the partition stays where it is. One behind it moves up to the
  // partition's end, and the anchors then have to clear it as well.
  if (reserve->GetAddress() >= A) {
    reserve->SetAddress(A);
    A += round_up(reserve->GetTotalCount(), 32);
  }
  unsigned X = std::max(A, 65248u);
  if (!(fixupFlags & IMAGE_FIXUP_SMALL_MINIMUM)) X = std::max(X, 599712u);
  // The anchors stay 256 sectors apart. If the smaller minimum applies and A is 40000, X is 65248,
  // the anchors lie at 65279 and 65535, and the image has 65536 sectors. With the larger minimum
  // they lie at 599743 and 599999.
  second->SetAddress(X + 31);
  last->SetAddress(X + 287);
  return ODFS_SUCCESS;
}
