/*
 * Mounts a volume in the write-once format and later fixes it up, either with a new write-once
 * descriptor or as a plain UDF volume. The constructor builds medium access, integrity, data
 * partition and metadata partition in that order, since each needs the ones before it.
 * FixupVolume, which the destructor also calls for unsaved changes, branches to FixupVolumeAsWOFS
 * or FixupVolumeAsUDF and then closes the last track. m_wofs mirrors the descriptor in force and
 * is replaced only after a new one has been flushed. The fix-up helpers take no lock themselves;
 * FixupVolume holds m_lock around them.
 */
#include "disc-writer/udf/write_once_logical_volume.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/access/medium_access.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/volume_descriptors.h"
#include "disc-writer/udf/write_once_metadata_partition.h"

namespace {

constexpr ODFS_MEDIUM_TASK kFixupTask = 6;
constexpr ODFS_MEDIUM_TASK kMediumCloseTask = 3;
constexpr ODFS_MEDIUM_CLOSE_TYPE kCloseTrack = 1;
constexpr unsigned kSector = 2048;
constexpr unsigned kPacket = 16;
// The first track's layout of a closed volume.
constexpr unsigned kVRS = 16, kMainVDS = 32, kReserveVDS = 48, kLVIS = 64, kFirstAnchor = 256;
// What the close writes behind the data: an anchor packet and, 256 sectors on, the last one.
constexpr unsigned kTail = 272;
// The most VAT bytes the VAT's file entry holds embedded.
constexpr unsigned kMaxVAT = 1872;
// The bytes in front of the VAT's entries. An entry takes 4 bytes, so a VAT close can map at most
// (1872 - 152) / 4 = 430 metadata blocks.
constexpr unsigned kVATHeader = 152;

// Pads with zeros and cuts text that is too long. In an 8-byte field a terminated text keeps 7
// characters and a zero; an unterminated one may fill all 8 bytes.
void put_text(char* out, size_t capacity, const char* text, bool terminated) {
  std::memset(out, 0, capacity);
  const size_t n = std::min(std::strlen(text), terminated ? capacity - 1 : capacity);
  std::memcpy(out, text, n);
}

// The capacity counts characters, not bytes, and must be at least 1: the last place is kept for
// the terminating zero.
void wcopy(wchar_t* out, size_t capacity, const std::wstring& in) {
  std::memset(out, 0, capacity * sizeof(wchar_t));
  const size_t n = std::min(in.size(), capacity - 1);
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

// A factory's object handed out with one reference when its construction succeeded.
template <class Object, class Out>
ODFS_ERROR hand_out(Object* made, ODFS_ERROR err, Out** out, const char* factory) {
  *out = nullptr;
  if (!made) {
    CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::%s()!!", factory);
    return ODFS_E_NO_MEMORY;
  }
  // This reference frees the object when err reports a failure. On success the AddRef below gives
  // the caller a reference that outlasts this one.
  CAutoRefPtr<Object> hold(made);
  if (err != ODFS_SUCCESS) return err;
  made->AddRef();
  *out = made;
  return ODFS_SUCCESS;
}

void progressed(IProgressListener* listener, unsigned percent) {
  if (listener) listener->OnProgressed(kFixupTask, percent, 0);
}

}  // namespace

CWriteOnceLogicalVolume::CWriteOnceLogicalVolume(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                                                 const ODFS_MEDIUM_INFO& mediumInfo, const WOFS_FOUND_DESCRIPTOR& found,
                                                 ODFS_ERROR& error)
    : CLogicalVolumeImpl(medium, access, readOnly, mediumInfo, error), m_found(found) {
  // A constructor cannot return a failure, so each early return leaves it in error, and the caller
  // has to look there before using the volume.
  if (error != ODFS_SUCCESS) return;
  ODFS::CAutoLock hold(m_lock);
  auto no_memory = [&] {
    CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::CWriteOnceLogicalVolume()!!");
    error = ODFS_E_NO_MEMORY;
  };
  {
    // A reader for this one descriptor only. It goes away with the block, before the lasting
    // access stack is set up over the same medium access.
    CAutoRefPtr<CCachedMediumAccess> reader(new (std::nothrow) CCachedMediumAccess(access, error));
    if (!reader) {
      no_memory();
      return;
    }
    if (error != ODFS_SUCCESS) return;
    error = CWOFSVolumeFormat::ReadWOFSVolumeDescriptor(reader, found.uLBA, m_wofs);
    if (error != ODFS_SUCCESS) return;
  }
  const RawExtent lvis{m_wofs.uIntegrityDescriptor, 2048};
  LBAddress fsd;
  fsd.m_uLBNumber = m_wofs.uFileSetDescriptor;
  // Partition reference 1 is the metadata partition, so the file set descriptor's block number
  // counts inside it and not from the start of the data partition.
  fsd.m_wPRefNum = 1;

  // The medium access stack: gaps in front of a write are padded on a writable volume.
  CAutoRefPtr<IMediumPacketAccess> stack(access);
  if (!readOnly) {
    CAutoRefPtr<CTrackCachedMediumAccess> track(
        new (std::nothrow) CTrackCachedMediumAccess(stack, CTrackCachedMediumAccess::kNoCaching, error));
    if (!track) {
      no_memory();
      return;
    }
    if (error != ODFS_SUCCESS) return;
    stack = track.get();
  }
  // The cache sits on top, so the integrity and both partitions see one common view of the disc.
  // On a read-only volume it rests directly on the medium access, without the padding layer.
  CAutoRefPtr<CCachedMediumAccess> top(new (std::nothrow) CCachedMediumAccess(stack, error));
  if (!top) {
    no_memory();
    return;
  }
  if (error != ODFS_SUCCESS) return;

  IVolumeIntegrity* integrityRaw = nullptr;
  // The limit handed over is the first sector behind the partition: a start of 288 and a length of
  // 200000 give 200288.
  error = CreateWriteOnceVolumeIntegrity(top, readOnly, lvis, m_wofs.uPartitionStart + m_wofs.uPartitionLength,
                                         &integrityRaw);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<IVolumeIntegrity> integrity;
  // The factory has already counted a reference for its caller. Attach takes that one over; plain
  // assignment would add another that nobody releases.
  integrity.Attach(integrityRaw);
  IPartitionAccess* dataRaw = nullptr;
  error = CreateWriteOncePartitionAccess(medium, top, integrity, readOnly, m_wofs, &dataRaw);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<IPartitionAccess> data;
  data.Attach(dataRaw);
  // Kept as the concrete class because the fix-up asks it for the addresses of its file entries
  // and for the VAT dump, which are reached through m_pMetadata and not through the partition
  // interface.
  CWriteOnceMetadataPartition* metadataRaw = nullptr;
  error = CreateWriteOnceMetadataPartitionAccess(data, integrity, readOnly, m_wofs.uMetadataFileICB,
                                                 m_wofs.uBitmapFileICB, &metadataRaw);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<IPartitionAccess> metadata;
  metadata.Attach(metadataRaw);

  LBAddress root;
  unsigned char fsdFlags = 0;
  error = ReadFileSetDescriptor(metadata, fsd, root, fsdFlags);
  if (error != ODFS_SUCCESS) return;
  // The formatter marks the file set write-protected for a volume that is read-only once
  // closed (access type 1): that mark speaks for the closed disc, and the disc stays appendable
  // while it is in the write-once format. Any other protection makes the volume read-only.
  unsigned char ro = readOnly;
  const unsigned char closedMark = m_wofs.uAccessType == ODFS_ACCESS_TYPE_READ_ONLY ? 3 : 0;
  // With access type read-only the mask is 3, so flags of 1, 2 or 3 leave the volume writable and
  // a flag of 4 does not. With another access type the mask is 0 and any flag makes it read-only.
  if (fsdFlags & ~closedMark) ro = 1;

  ODFS_FILESYSTEM_VOLUME_INFO& info = m_info;
  info = ODFS_FILESYSTEM_VOLUME_INFO{};
  info.uFormatType = 0;
  info.wUDFRevision = m_wofs.wUDFRevision;
  info.uAccessType = m_wofs.uAccessType;
  uint8_t flags = 0;
  if (m_wofs.wUDFRevision >= 0x0250) flags |= ODFS_LAYOUT_METADATA;
  if (mediumInfo.uRecordedSize != mediumInfo.uMaximumSize) flags |= ODFS_LAYOUT_DVDRW_PARTIAL;
  if (ro) flags |= ODFS_LAYOUT_READ_ONLY;
  info.byLayoutFlags = flags;
  info.byWOFSFlags = 1;
  info.uTotalBlocks = integrity->GetTotalBlocks(0);
  info.uFreeBlocks = integrity->GetFreeBlocks(0);
  info.uMaximumBlocks = data->GetMaximumSize();
  info.uFileCount = integrity->GetFileCount();
  info.uDirCount = integrity->GetDirCount();
  put_text(info.szVolumeSetID, sizeof info.szVolumeSetID, "TAVREL_PVD_VOLUME_", false);
  put_text(info.szVolumeSetInfo, sizeof info.szVolumeSetInfo, "TAVREL_WRITING_SDK", true);
  put_text(info.szImplementationID, sizeof info.szImplementationID, "*Tavrel Corporation", true);
  // 128 is the length of the array in characters, so a name keeps at most 127.
  wcopy(info.wszVolumeName, 128, m_wofs.wszVolumeName);

  // The partitions and the access stack are handed to the members only now, when all of them have
  // been built. A mount that failed earlier leaves these members as the base class set them, which
  // the destructor relies on.
  m_pAccess = top.get();
  m_pDataPartition = data;
  m_pFSPartition = metadata;
  // The same object as m_pFSPartition under its concrete type.
  m_pMetadata = metadataRaw;
  m_pIntegrity = integrity;
  m_uPartitionStart = m_wofs.uPartitionStart;
  m_lvis = lvis;
  m_fsdAddress = fsd;
  m_rootAddress = root;
  m_bReadOnly = ro;
  error = CreateRootDirICB(mediumInfo.eMediumType, m_wofs.wUDFRevision);
}

// A root ICB exists only when the mount got as far as its last step, so a half-built volume is not
// fixed up. FixupVolume takes m_lock again, which therefore has to let the same thread in twice.
// Its result is dropped here; a caller who needs to know of a failure has to call FixupVolume
// before letting the volume go.
CWriteOnceLogicalVolume::~CWriteOnceLogicalVolume() {
  ODFS::CAutoLock hold(m_lock);
  if (m_pRootICB && !m_bReadOnly && AnyModified()) FixupVolume(0, nullptr);
}

// A member that is still null counts as unmodified, so the question may also be asked after a
// failed mount.
bool CWriteOnceLogicalVolume::AnyModified() const {
  return (m_pAccess && m_pAccess->IsModified()) || (m_pDataPartition && m_pDataPartition->IsModified()) ||
         (m_pFSPartition && m_pFSPartition->IsModified());
}

ODFS_ERROR CWriteOnceLogicalVolume::CreateWriteOnceVolumeIntegrity(IMediumPacketAccess* access, unsigned char readOnly,
                                                                   const RawExtent& extent, unsigned endLimit,
                                                                   IVolumeIntegrity** out) {
  if (!out) return ODFS_E_INVALID_ARG;
  *out = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CWriteOnceVolumeIntegrity> vi(
      new (std::nothrow) CWriteOnceVolumeIntegrity(access, extent, ODFS_ACCESS_TYPE_WRITE_ONCE, 0, endLimit, err));
  if (!vi) {
    CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::CreateVolumeIntegrity()!!");
    return ODFS_E_NO_MEMORY;
  }
  if (err != ODFS_SUCCESS) return err;
  IVolumeIntegrity* made = vi.get();
  // A read-only volume gets a wrapper around the integrity object. Callers see the same interface
  // either way and need not know which one they hold.
  if (readOnly) {
    made = new (std::nothrow) CReadOnlyVolumeIntegrity(vi);
    if (!made) {
      CDebugLog::DebugLog(1, "No memory in CWriteOnceLogicalVolume::CreateVolumeIntegrity()!!");
      return ODFS_E_NO_MEMORY;
    }
  }
  // vi drops its own reference at the end of this method, so without this one the object would be
  // gone before the caller could attach it.
  made->AddRef();
  *out = made;
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::CreateWriteOncePartitionAccess(IMedium* medium, IMediumPacketAccess* access,
                                                                   IVolumeIntegrity* integrity, unsigned char readOnly,
                                                                   const LV_WOFS_VOLUME_INFO& info,
                                                                   IPartitionAccess** out) {
  // Refused here because hand_out writes through out before it looks at anything else.
  if (!out) return ODFS_E_INVALID_ARG;
  ODFS_ERROR err = ODFS_SUCCESS;
  return hand_out(new (std::nothrow) CWriteOncePartition(medium, access, integrity, readOnly, info, err), err, out,
                  "CreateWriteOncePartitionAccess");
}

ODFS_ERROR CWriteOnceLogicalVolume::CreateWriteOnceMetadataPartitionAccess(IPartitionAccess* partition,
                                                                           IVolumeIntegrity* integrity,
                                                                           unsigned char readOnly, unsigned metadataICB,
                                                                           unsigned bitmapICB,
                                                                           CWriteOnceMetadataPartition** out) {
  if (!out) return ODFS_E_INVALID_ARG;
  ODFS_ERROR err = ODFS_SUCCESS;
  return hand_out(new (std::nothrow) CWriteOnceMetadataPartition(partition, integrity, readOnly, metadataICB, bitmapICB, err),
                  err, out, "CreateWriteOnceMetadataPartitionAccess");
}

ODFS_ERROR CWriteOnceLogicalVolume::GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const {
  ODFS::CAutoLock hold(m_lock);
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceLogicalVolume::GetUDFVolumeMetadata() !!");
    return ODFS_E_INVALID_ARG;
  }
  // The write-once format has no volume descriptor sequences and no space bitmap to point at, so
  // their addresses are given as 0xFFFFFFFF and their lengths as 0.
  out->uMainVDSLocation = 0xFFFFFFFFu;
  out->uReserveVDSLocation = 0xFFFFFFFFu;
  out->uVDSLength = 0;
  // Asked for on each call, since a fix-up records a new integrity descriptor at another address.
  out->uLVISLocation = m_pIntegrity ? m_pIntegrity->GetActiveDescLBA() : 0xFFFFFFFFu;
  out->uLVISLength = 1;
  out->uPartitionStart = m_uPartitionStart;
  out->uUSBitmapLBN = 0xFFFFFFFFu;
  out->uUSBitmapLength = 0;
  out->uFSDLBN = m_fsdAddress.m_uLBNumber;
  out->uRootDirLBN = m_rootAddress.m_uLBNumber;
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::SetVolumeInfo(const wchar_t* volumeName) {
  ODFS::CAutoLock hold(m_lock);
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "Read Only Medium in CWriteOnceLogicalVolume::SetVolumeInfo() !!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (!volumeName) return ODFS_E_INVALID_ARG;
  wcopy(m_info.wszVolumeName, 128, std::wstring(volumeName));
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVolume(unsigned flags, IProgressListener* listener) {
  ODFS::CAutoLock hold(m_lock);
  if (listener) listener->OnStarted(kFixupTask, 0);
  // Each way out after OnStarted goes through here, so the listener gets exactly one OnFinished
  // for it.
  auto finish = [&](ODFS_ERROR result) {
    if (listener) listener->OnFinished(kFixupTask, result);
    return result;
  };
  // A second call after a close as UDF also ends here, because that close sets m_bReadOnly.
  if (m_bReadOnly) return finish(ODFS_SUCCESS);
  // Comes before either format's steps, and an error ends the fix-up before they begin.
  ODFS_ERROR err = m_pRegister->NotifyFixup();
  if (err != ODFS_SUCCESS) return finish(err);
  err = (flags & 0x10) ? FixupVolumeAsUDF(flags, listener) : FixupVolumeAsWOFS(listener);
  if (err != ODFS_SUCCESS) return finish(err);
  // Read after the fix-up, because its writes have moved the next writable address.
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  err = m_pAccess->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return finish(err);
  const ODFS_MEDIUM_TRACK_INFO* last = tracks.GetSize() ? &tracks[tracks.GetSize() - 1] : nullptr;
  // Only an open last track with something recorded in it is closed. A next writable address equal
  // to the start means an empty track, and no next writable address means there is nothing left to
  // close.
  if (last && last->uNextWritableLBA != ODFS_INVALID_LBA && last->uNextWritableLBA > last->uStartLBA) {
    // The fix-up above reports 0 to 50 and the close is mapped onto 50 to 100, so half of the
    // close shows as 75. Its own start and finish messages are swallowed, as the fix-up sends that
    // pair itself.
    ODFS_PROGRESS_TRANSLATE_MAP map;
    map.Set(kMediumCloseTask,
            {kFixupTask, ODFS_PROGRESS_SWALLOW_STARTED | ODFS_PROGRESS_SWALLOW_FINISHED, 50, 100, 0});
    CProgressListenerTranslator translator(listener, map);
    const ODFS_MEDIUM_CLOSE_PARAMS close{kCloseTrack, last->uTrackNumber};
    err = m_pMedium->Close(&close, &translator);
  } else {
    progressed(listener, 100);
  }
  return finish(err);
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVolumeAsWOFS(IProgressListener* listener, bool force) {
  progressed(listener, 0);
  // With nothing modified no packet is spent on a new descriptor. The fallback of a failed close
  // passes force, since its earlier flushes may have left nothing marked as modified although the
  // disc needs a descriptor behind the new data.
  if (!force && !m_pAccess->IsModified() && !m_pIntegrity->IsModified() && !m_pFSPartition->IsModified() &&
      !m_pDataPartition->IsModified()) {
    progressed(listener, 50);
    return ODFS_SUCCESS;
  }
  // The order matters. The metadata partition is built on the data partition, so it is flushed
  // first and the data flush then takes along what it wrote. The integrity descriptor follows, and
  // the volume descriptor comes last, because it names the others and the search at mount accepts
  // it only when they lie in front of it.
  ODFS_ERROR err = m_pFSPartition->FlushCache(0xFFFFFFFFu);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 10);
  err = m_pDataPartition->FlushCache(0xFFFFFFFFu);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 20);
  err = m_pIntegrity->Fixup();
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 30);
  // Worked on as a copy, so that an error before the flush leaves m_wofs naming the last
  // descriptor known to be complete. The three addresses are asked for here because the flushes
  // above may have moved them.
  LV_WOFS_VOLUME_INFO next = m_wofs;
  next.uMetadataFileICB = m_pMetadata->GetMetadataFileICB();
  next.uBitmapFileICB = m_pMetadata->GetBitmapFileICB();
  next.uIntegrityDescriptor = m_pIntegrity->GetActiveDescLBA();
  unsigned location = 0;
  err = CWOFSVolumeFormat::AppendBlock(m_pAccess, next, location);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 40);
  err = m_pAccess->FlushMediumCache();
  if (err != ODFS_SUCCESS) return err;
  // The new descriptor is now the last thing recorded, so no sectors are lost behind it.
  m_wofs = next;
  m_found.uLBA = location;
  m_found.eFoundBy = WOFS_FOUND_BY_LAST;
  m_found.uLostSectors = 0;
  progressed(listener, 50);
  return ODFS_SUCCESS;
}

// ---- the close as a plain UDF volume

bool CWriteOnceLogicalVolume::VATForm() const {
  // Chooses between the two closed forms. Write-once volumes from 2.00 up to but not including
  // 2.50 get a VAT: 0x0201 does, 0x0250 does not. Everything else gets a metadata partition.
  return m_wofs.uAccessType == ODFS_ACCESS_TYPE_WRITE_ONCE && m_wofs.wUDFRevision >= 0x0200 &&
         m_wofs.wUDFRevision < 0x0250;
}

// Leaves n alone on an error. Free blocks are not tested here, because FixupVolumeAsUDF has
// already checked the room for the whole close.
ODFS_ERROR CWriteOnceLogicalVolume::NextWritable(unsigned& n) {
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  const ODFS_ERROR err = m_pAccess->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  if (!tracks.GetSize() || tracks[tracks.GetSize() - 1].uNextWritableLBA == ODFS_INVALID_LBA) {
    CDebugLog::DebugLog(1, "No space for fixup in CWriteOnceLogicalVolume::FixupVolumeAsUDF() !!");
    return ODFS_E_CANNOT_GROW;
  }
  n = tracks[tracks.GetSize() - 1].uNextWritableLBA;
  return ODFS_SUCCESS;
}

// The lba has to be a packet boundary and the sector count a multiple of 16: each write takes 16
// sectors from the buffer, so a count of 20 would make the second one read past its end. An error
// stops the loop, and packets written before it stay on the disc.
ODFS_ERROR CWriteOnceLogicalVolume::WritePackets(unsigned lba, const CSectorBuffer& buffer, const char* what) {
  for (unsigned i = 0; i < buffer.GetCount(); i += kPacket) {
    const ODFS_ERROR err =
        m_pAccess->WritePacket(lba + i, buffer.GetData() + static_cast<size_t>(i) * kSector, ODFS_ACCESS_NORMAL, 0);
    if (err != ODFS_SUCCESS) {
      CDebugLog::DebugLog(1, "Writing %s at %u failed in CWriteOnceLogicalVolume::FixupVolumeAsUDF(): err = %08x", what,
                          lba + i, err);
      return err;
    }
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVolumeAsUDF(unsigned, IProgressListener* listener) {
  progressed(listener, 0);
  // Every check first: a refused close records nothing, and the disc mounts as before.
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  ODFS_ERROR err = m_pAccess->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  // The recognition sequence, descriptor sequences and first anchor have fixed addresses from 16
  // to 256 in the first track. On write-once media they can be recorded only while that track is
  // still empty from address 0.
  if (!tracks.GetSize() || tracks[0].uNextWritableLBA != 0) {
    CDebugLog::DebugLog(1, "Invalid Status of the first track in CWriteOnceLogicalVolume::FixupVolumeAsUDF()!![NWA=%08x]",
                        tracks.GetSize() ? tracks[0].uNextWritableLBA : ODFS_INVALID_LBA);
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  const ODFS_MEDIUM_TRACK_INFO& last = tracks[tracks.GetSize() - 1];
  const unsigned metadataBlocks = m_pFSPartition->GetTotalSize();
  // The flushes below may record the metadata (its size rounded up to 32) with its ICB block
  // and bitmap (64) ahead of the tail.
  const uint64_t needed = kTail + (static_cast<uint64_t>(metadataBlocks) + 31) / 32 * 32 + 64;
  // For 40 metadata blocks the need is 272 + 64 + 64 = 400 free blocks, as 40 rounds up to 64.
  if (last.uNextWritableLBA == ODFS_INVALID_LBA || last.uFreeBlocks < needed) {
    CDebugLog::DebugLog(1, "No space for fixup in CWriteOnceLogicalVolume::FixupVolumeAsUDF() !!");
    return ODFS_E_CANNOT_GROW;
  }
  const bool vat = VATForm();
  const uint64_t firstFree = tracks[0].uFreeBlocks;
  // The VAT form has two limits of its own: the VAT must fit into its file entry, and the first
  // track must have room for the converted metadata, which goes to the partition start. The track
  // is empty from address 0, so its free block count can be compared with an address.
  if (vat && (metadataBlocks > (kMaxVAT - kVATHeader) / 4 || firstFree < static_cast<uint64_t>(metadataBlocks) + m_uPartitionStart)) {
    CDebugLog::DebugLog(1, "No space for fixup in CWriteOnceLogicalVolume::FixupVolumeWithoutMetadataPartition()!![FreeSize=%08x, "
                           "MDSize=%08x]",
                        tracks[0].uFreeBlocks, metadataBlocks);
    return ODFS_E_CANNOT_GROW;
  }
  if (!vat && firstFree < static_cast<uint64_t>(kPacket) + m_uPartitionStart) {
    CDebugLog::DebugLog(1, "No space for fixup in CWriteOnceLogicalVolume::FixupVolumeWithoutVATPartition()!![FreeSize=%08x]",
                        tracks[0].uFreeBlocks);
    return ODFS_E_CANNOT_GROW;
  }

  err = m_pFSPartition->FlushCache(0xFFFFFFFFu);
  // From here on errors are carried along in err instead of returned, because something may have
  // been recorded and each failure has to reach the fallback below.
  if (err == ODFS_SUCCESS) {
    progressed(listener, 5);
    err = m_pDataPartition->FlushCache(0xFFFFFFFFu);
  }
  unsigned n = 0;
  if (err == ODFS_SUCCESS) {
    progressed(listener, 10);
    // Taken after both flushes, so n lies behind all file data and metadata. The partition length
    // and the free space in the descriptors are worked out from it.
    err = NextWritable(n);
  }
  if (err == ODFS_SUCCESS) err = vat ? FixupVolumeWithVATPartition(n, listener) : FixupVolumeWithoutVATPartition(n, listener);
  if (err == ODFS_SUCCESS) {
    progressed(listener, 45);
    err = m_pAccess->FlushMediumCache();
  }
  if (err != ODFS_SUCCESS) {
    // Whatever was recorded stays; a new write-once block behind it names the newest metadata,
    // so that the disc still mounts with everything written so far.
    const ODFS_ERROR fixed = FixupVolumeAsWOFS(nullptr, true);
    if (fixed != ODFS_SUCCESS)
      CDebugLog::DebugLog(1, "The write-once fix-up after a failed close failed too: err = %08x", fixed);
    // The caller gets the error that stopped the close, even when the fallback worked and the
    // volume goes on in the write-once format.
    return err;
  }
  // Clears bit 0, which the mount had set to mark the write-once format.
  m_info.byWOFSFlags &= static_cast<uint8_t>(~1u);
  m_info.byLayoutFlags |= ODFS_LAYOUT_READ_ONLY;
  if (vat) m_info.byLayoutFlags |= ODFS_LAYOUT_VAT;
  // Keeps the destructor and later calls of FixupVolume from appending a write-once descriptor
  // behind the finished UDF structures.
  m_bReadOnly = 1;
  progressed(listener, 50);
  return ODFS_SUCCESS;
}

// Writes in rising address order, 16, 32, 48, 64 and 256, since the track can only grow. The gap
// from 80 to 255 is left to the padding of the access stack. One time stamp serves both descriptor
// sequences and the integrity sequence, so that they agree.
ODFS_ERROR CWriteOnceLogicalVolume::FixupFirstTrack(unsigned n, bool vat, IProgressListener* listener) {
  const udf_timestamp now = udfts_nowtime();
  ODFS_ERROR err = FixupVRSequence(kVRS);
  if (err == ODFS_SUCCESS) err = FixupVDSequence(kMainVDS, n, now, kLVIS, vat);
  if (err == ODFS_SUCCESS) err = FixupVDSequence(kReserveVDS, n, now, kLVIS, vat);
  if (err == ODFS_SUCCESS) err = FixupLVISequence(kLVIS, n, now, vat);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 20);
  err = FixupAVDP(kFirstAnchor, kMainVDS, kReserveVDS);
  if (err == ODFS_SUCCESS) progressed(listener, vat ? 25 : 30);
  return err;
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVolumeWithVATPartition(unsigned n, IProgressListener* listener) {
  ODFS_ERROR err = FixupFirstTrack(n, true, listener);
  if (err != ODFS_SUCCESS) return err;
  ODFS::CMyArray<unsigned char> vat;
  // Must follow the first track's structures: the converted metadata goes to the partition start,
  // in the same track behind the first anchor. The VAT bytes are kept until the tail is written.
  err = FixupMetadataForVAT(vat);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 30);
  err = m_pAccess->FlushMediumCache();
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 35);
  unsigned tail = 0;
  // With the next writable address at 100000, the anchor goes to 100015 and the VAT's file entry
  // to 100271. The sectors between the two packets are padded.
  err = NextWritable(tail);
  if (err == ODFS_SUCCESS) err = FixupAVDP(tail + 15, kMainVDS, kReserveVDS);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 40);
  // Has to be the last write of the close, because a UDF reader looks for the VAT's file entry in
  // the last recorded sector.
  return FixupVATICB(tail + kTail - 1, vat);
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVolumeWithoutVATPartition(unsigned n, IProgressListener* listener) {
  ODFS_ERROR err = FixupFirstTrack(n, false, listener);
  if (err != ODFS_SUCCESS) return err;
  err = m_pAccess->FlushMediumCache();
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 35);
  unsigned tail = 0;
  err = NextWritable(tail);
  if (err == ODFS_SUCCESS) err = FixupAVDP(tail + 15, kMainVDS, kReserveVDS);
  if (err != ODFS_SUCCESS) return err;
  progressed(listener, 40);
  // Without a VAT the last sector holds an anchor too. If N is that sector, the two anchors of the
  // tail lie at N - 256 and N, places where UDF readers look besides sector 256.
  return FixupAVDP(tail + kTail - 1, kMainVDS, kReserveVDS);
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVRSequence(unsigned lba) {
  CSectorBuffer b(kPacket);
  if (b.GetCount() != kPacket) {
    CDebugLog::DebugLog(1, "No memory for fixup in CWriteOnceLogicalVolume::FixupVRSequences() !!");
    return ODFS_E_NO_MEMORY;
  }
  std::memset(b.GetData(), 0, kPacket * kSector);
  // UDF from 2.00 on is marked NSR03, earlier revisions NSR02. Each identifier stands in a sector
  // of its own, and the sector's first byte keeps the zero set above.
  const char* ids[] = {"BEA01", m_wofs.wUDFRevision >= 0x0200 ? "NSR03" : "NSR02", "TEA01"};
  for (unsigned i = 0; i < 3; ++i) {
    unsigned char* s = b.GetData() + static_cast<size_t>(i) * kSector;
    std::memcpy(s + 1, ids[i], 5);
    s[6] = 1;
  }
  return WritePackets(lba, b, "the recognition sequence");
}

// Fills one packet with five descriptors and a terminator in sectors 0 to 5; the others stay zero.
// It runs once for the main and once for the reserve sequence with the same content, but each
// descriptor records its own address, a plus its sector, so the packet cannot simply be written
// twice.
ODFS_ERROR CWriteOnceLogicalVolume::FixupVDSequence(unsigned a, unsigned n, const udf_timestamp& time, unsigned lvis,
                                                    bool vat) {
  if (!m_pMetadata) {
    CDebugLog::DebugLog(1, "Metadata Partition is not WriteOnce in CWriteOnceLogicalVolume::FixupVDSequence() !!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  CSectorBuffer b(kPacket);
  if (b.GetCount() != kPacket) {
    CDebugLog::DebugLog(1, "No memory for fixup in CWriteOnceLogicalVolume::FixupVDSequences() !!");
    return ODFS_E_NO_MEMORY;
  }
  unsigned char* s = b.GetData();
  std::memset(s, 0, kPacket * kSector);
  const unsigned short rev = m_wofs.wUDFRevision;
  const std::wstring name = m_wofs.wszVolumeName;
  const unsigned start = m_wofs.uPartitionStart;
  udf_set_primary_volume_desc(*reinterpret_cast<udf_primary_volume_descriptor*>(s), 0, 0, L"TAVREL_PVD_VOLUME_ID",
                              "TAVREL_WRITING_SDK", time, a, rev);
  udf_set_impl_use_volume_desc(*reinterpret_cast<udf_implementation_use_volume_descriptor*>(s + kSector), 1, 0, name,
                               a + 1, rev);
  // The VAT's file entry is addressed from the partition start, so with a VAT the partition is
  // extended over the tail. Otherwise it ends where the recorded data ends: a start of 288 and n =
  // 100000 give 99712 blocks.
  const unsigned length = vat ? m_wofs.uPartitionLength + kTail : n - start;
  const udf_short_ad none{};
  udf_set_partition_desc(*reinterpret_cast<udf_partition_descriptor*>(s + 2 * kSector), 2, 0, 0, start, length,
                         m_wofs.uAccessType, none, none, a + 2, rev);
  unsigned char* lvd = s + 3 * kSector;
  // The partition maps begin at byte 440. The first takes 6 bytes, which puts the second at 446,
  // and with the 64 bytes of the second the table comes to the 70 passed below. The order makes
  // the second map partition reference 1, which the file set descriptor's address uses.
  udf_set_type1_partition_map(*reinterpret_cast<udf_type1_partition_map*>(lvd + 440), 0);
  if (vat) {
    udf_set_virtual_partition_map(*reinterpret_cast<udf_type2_partition_map*>(lvd + 446), 0, rev);
  } else {
    // The map names the metadata file's entry and the block right behind it, so the metadata
    // partition has to keep those two next to each other.
    const unsigned file = m_pMetadata->GetMetadataFileICB();
    udf_set_metadata_partition_map(*reinterpret_cast<udf_metadata_partition_map*>(lvd + 446), 0, file, file + 1,
                                   0xFFFFFFFFu, 32, 32, 0, rev);
  }
  Extent fsd;
  fsd.m_location.m_uLBNumber = m_wofs.uFileSetDescriptor;
  fsd.m_location.m_wPRefNum = 1;
  fsd.m_uLength = vat ? kSector : 2 * kSector;
  fsd.m_uBlocks = fsd.m_uLength / kSector;
  RawExtent integrity;
  integrity.m_uLocation = lvis;
  // Two sectors, the integrity descriptor and its terminator, just as FixupLVISequence writes
  // them.
  integrity.m_uLength = 2 * kSector;
  // The write protection 3 for a read-only access type is the mark that the mount masks out while
  // the disc is still in the write-once format.
  udf_set_logical_volume_desc(*reinterpret_cast<udf_logical_volume_descriptor*>(lvd), 3, 0, name, fsd, integrity,
                              m_wofs.uAccessType == ODFS_ACCESS_TYPE_READ_ONLY ? 3 : 0, 70, 2, a + 3, rev);
  udf_set_unallocated_space_desc(*reinterpret_cast<udf_unallocated_space_descriptor*>(s + 4 * kSector), 4, 0, a + 4,
                                 rev);
  udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(s + 5 * kSector), 0, UDF_TAG_TD, 512, a + 5, rev);
  return WritePackets(a, b, "a volume descriptor sequence");
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupLVISequence(unsigned lba, unsigned n, const udf_timestamp& time, bool vat) {
  CSectorBuffer b(kPacket);
  if (b.GetCount() != kPacket) {
    CDebugLog::DebugLog(1, "No memory for fixup in CWriteOnceLogicalVolume::FixupLVISequences() !!");
    return ODFS_E_NO_MEMORY;
  }
  unsigned char* s = b.GetData();
  std::memset(s, 0, kPacket * kSector);
  const uint64_t start = m_wofs.uPartitionStart, length = m_wofs.uPartitionLength;
  unsigned freeSpace[2] = {0, 0}, size[2] = {0, 0};
  if (vat) {
    // The space behind the data less the anchor packet; none when the data reaches into it
    // (the difference would wrap to some four thousand million blocks).
    const uint64_t end = start + length;
    // With start 288, length 200000 and n = 100000 the end is 200288, which leaves 200288 - 100000
    // - 16 = 100272 free blocks.
    freeSpace[0] = end > static_cast<uint64_t>(n) + 16 ? static_cast<unsigned>(end - n - 16) : 0;
    // A virtual partition has no size or free space of its own, which UDF expresses as 0xFFFFFFFF.
    freeSpace[1] = 0xFFFFFFFFu;
    // Has to match the length in the partition descriptor; the same holds for n less the start in
    // the other branch.
    size[0] = static_cast<unsigned>(length + kTail);
    size[1] = 0xFFFFFFFFu;
  } else {
    size[0] = n - m_wofs.uPartitionStart;
    size[1] = m_pFSPartition->GetTotalSize();
  }
  // FixupVATICB gives the current unique ID to the VAT's file entry, so the next one to hand out
  // is one higher. Without a VAT no ID is used up.
  const unsigned long long unique = m_pIntegrity->GetUniqueID() + (vat ? 1 : 0);
  // A VAT volume is recorded with open integrity (0), the other form as closed (1).
  udf_set_logical_volume_int_desc(*reinterpret_cast<udf_logical_volume_integrity_descriptor*>(s), 0, vat ? 0 : 1, time,
                                  unique, 2, freeSpace, size, m_pIntegrity->GetFileCount(),
                                  m_pIntegrity->GetDirCount(), lba, m_wofs.wUDFRevision);
  udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(s + kSector), 0, UDF_TAG_TD, 512, lba + 1,
                   m_wofs.wUDFRevision);
  return WritePackets(lba, b, "the integrity sequence");
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupAVDP(unsigned x, unsigned mainVDS, unsigned reserveVDS) {
  CSectorBuffer b(kPacket);
  if (b.GetCount() != kPacket) {
    CDebugLog::DebugLog(1, "No memory for fixup in CWriteOnceLogicalVolume::FixupAVDP() !!");
    return ODFS_E_NO_MEMORY;
  }
  std::memset(b.GetData(), 0, kPacket * kSector);
  // Places the anchor at its own position within the packet: 256 falls on sector 0, while an
  // address ending a packet, such as 100015, falls on sector 15 of the packet at 100000.
  unsigned char* s = b.GetData() + static_cast<size_t>(x % kPacket) * kSector;
  udf_put32(s + 16, kPacket * kSector);
  udf_put32(s + 20, mainVDS);
  udf_put32(s + 24, kPacket * kSector);
  udf_put32(s + 28, reserveVDS);
  // The tag goes on last, because its CRC is taken over the extents filled in above.
  udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(s), 0, UDF_TAG_AVDP, 512, x, m_wofs.wUDFRevision);
  return WritePackets(x - x % kPacket, b, "an anchor");
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupMetadataForVAT(ODFS::CMyArray<unsigned char>& vat) {
  if (!m_pMetadata) {
    CDebugLog::DebugLog(1, "Metadata Partition is not WriteOnce in CWriteOnceLogicalVolume::FixupMetadataForVAT() !!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  CSectorBuffer blocks;
  ODFS_ERROR err = m_pMetadata->DumpMetadataForVAT(blocks, vat);
  if (err != ODFS_SUCCESS) return err;
  // Whole packets: the dump is a multiple of 32 blocks.
  err = WritePackets(m_wofs.uPartitionStart, blocks, "the converted metadata");
  if (err != ODFS_SUCCESS) return err;
  // The dump has to leave room for the header, since udf_set_vat writes it into the front of the
  // buffer. This test keeps that write inside the array.
  if (vat.GetSize() < kVATHeader) return ODFS_E_INCONSISTENT_VOLUME;
  // The header names no previous VAT (0xFFFFFFFF), as this close records the only one.
  udf_set_vat(*reinterpret_cast<udf_vat*>(vat.GetData()), 0, m_wofs.wszVolumeName, 0xFFFFFFFFu,
              m_pIntegrity->GetFileCount(), m_pIntegrity->GetDirCount(), m_wofs.wUDFRevision, m_wofs.wUDFRevision,
              m_wofs.wUDFRevision);
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceLogicalVolume::FixupVATICB(unsigned lba, const ODFS::CMyArray<unsigned char>& vat) {
  // The file entry's fixed part of 176 bytes and 1872 bytes of VAT fill the 2048-byte sector
  // exactly. A larger VAT would run over its end.
  if (vat.GetSize() > kMaxVAT) {
    CDebugLog::DebugLog(1, "VAT ICB overflow in CWriteOnceLogicalVolume::FixupVATICB() !!");
    return ODFS_E_ICB_OVERFLOW;
  }
  CSectorBuffer b(kPacket);
  if (b.GetCount() != kPacket) {
    CDebugLog::DebugLog(1, "No memory for fixup in CWriteOnceLogicalVolume::FixupVATICB() !!");
    return ODFS_E_NO_MEMORY;
  }
  std::memset(b.GetData(), 0, kPacket * kSector);
  unsigned char* s = b.GetData() + static_cast<size_t>(lba % kPacket) * kSector;
  // The tag location counts from the partition start: 100271 with a start of 288 gives 99983. The
  // VAT itself is embedded in the entry, so no further blocks are needed for it.
  udf_set_vat_icb(*reinterpret_cast<udf_file_entry*>(s), true, udfts_nowtime(), m_pIntegrity->GetUniqueID(),
                  vat.GetSize(), vat.GetData(), vat.GetSize(), lba - m_wofs.uPartitionStart, m_wofs.wUDFRevision);
  return WritePackets(lba - lba % kPacket, b, "the VAT's file entry");
}
