// The drive-independent half of every medium object: the in-memory track table and the address
// questions it answers, the rules of which long operations each kind of disc allows, close,
// reopen and blank around the drive-backed steps, the medium's interfaces, the file systems that
// sit on it, and the default steps of a burn that the disc kinds refine. CMedium
// (medium.h) supplies the drive-backed steps; the burning engine (drive/burn) runs Burn.
#pragma once

#include <atomic>
#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"

class CMediumImpl : public CRefCountImpl,
                    public IMediumInternal,
                    public IMediumRawAccess,
                    public IMediumPacketAccess,
                    public IMediumBurning {
 public:
  enum ODFS_MEDIUM_WRITE_TYPE_FIELD : uint32_t { WRITE_TYPE_INCREMENTAL = 0, WRITE_TYPE_SAO = 2 };

  // One speed flag for a speed in kilobytes per second (base: 1x, 1385 DVD, 4495 BD).
  static unsigned GetSpeedFlag(unsigned kBps, unsigned base);
  // The speed of the highest flag set (2.4x only when no flag from 3x up is set); base when none.
  static unsigned GetSpeedInKB(unsigned flags, unsigned base);
  // Where the readable data of a track ends: last recorded address + 1, else the next writable
  // address, else start + size - free blocks.
  static unsigned GetPreferedReadCapacity(const ODFS_MEDIUM_TRACK_INFO& track) {
    if (track.uLastRecordedLBA != ODFS_INVALID_LBA) return track.uLastRecordedLBA + 1;
    if (track.uNextWritableLBA != ODFS_INVALID_LBA) return track.uNextWritableLBA;
    return track.uStartLBA + track.uTrackSize - track.uFreeBlocks;
  }

  CMediumImpl(unsigned char readOnly, ODFS_ERROR& err);
  ~CMediumImpl() override;
  ODFS_REFCOUNT_FORWARDS

  // ---- IMedium: tracks, defects, long operations, listener and interfaces
  ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) override;
  ODFS_ERROR GetBDDFLEntries(ODFS_MEDIUM_BD_DFL_ENTRY* entries, unsigned capacity, unsigned* count) override;
  ODFS_ERROR CanClose() override;
  ODFS_ERROR Close(const ODFS_MEDIUM_CLOSE_PARAMS* params, IProgressListener* listener) override;
  ODFS_ERROR CanReopen() override;
  ODFS_ERROR Reopen(const ODFS_MEDIUM_REOPEN_PARAMS* params, IProgressListener* listener) override;
  ODFS_ERROR CanBlank() override;
  ODFS_ERROR Blank(const ODFS_MEDIUM_BLANK_PARAMS* params, IProgressListener* listener) override;
  ODFS_ERROR SetMediumAccessListener(IMediumAccessListener* listener) override;
  ODFS_ERROR GetImageStream(IImageStream** out) override;
  ODFS_ERROR GetMediumBurning(IMediumBurning** out) override;
  ODFS_ERROR GetMediumRawAccess(IMediumRawAccess** out) override;
  ODFS_ERROR GetFileSystem(unsigned char flag, IFileSystem** out) override;
  ODFS_ERROR GetFileSystemForDAO(const wchar_t* folder, const ODFS_FILESYSTEM_VOLUME_INFO* volume,
                                 unsigned char flag, IFileSystem** out) override;
  ODFS_ERROR GetMediumPacketAccess(IMediumPacketAccess** out) override;

  // ---- IMediumBurning (Burn is the burning engine's, drive/burn)
  ODFS_ERROR CanBurn() override;
  ODFS_ERROR Burn(IImageStream* image, ODFS_MEDIUM_BURNING_PARAMS* params, IProgressListener* listener) override;

  // ---- raw and packet access: one packet length and one cache flush for both interfaces
  unsigned GetPacketLength() override = 0;
  ODFS_ERROR FlushMediumCache() override = 0;

  // ---- IMediumPacketAccess: state and the track table
  unsigned char IsReadOnlyMedium() override { return m_bReadOnly; }
  unsigned char IsOverwritten() override { return 0; }
  void ClearOverwriteStatus() override {}
  unsigned char IsModified() override { return m_bModified.load(); }
  ODFS_ERROR GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) override;
  ODFS_ERROR GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) override;
  ODFS_ERROR ReserveTrackLBA(unsigned lba) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) override;

  // ---- drive-backed steps (CMedium)
  virtual ODFS_ERROR GetMediumType(ODFS_MEDIUM_TYPE* type) = 0;
  virtual ODFS_ERROR FillSizeInformation(ODFS_MEDIUM_INFO* info) = 0;
  virtual ODFS_ERROR SetRecordingMode(ODFS_MEDIUM_WRITE_TYPE_FIELD type, unsigned char testWrite) = 0;
  virtual ODFS_ERROR ReadTrackRZoneInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) = 0;
  virtual ODFS_ERROR ReserveTrackRZone(unsigned size) = 0;
  virtual ODFS_ERROR ReserveTrackRZoneLBA(unsigned lba) = 0;
  virtual ODFS_ERROR PhysicalFormat(ODFS_MEDIUM_FORMAT_TYPE type, unsigned size, ODFS_MEDIUM_BG_FORMAT_TYPE bgFormat,
                                    IProgressListener* listener, ODFS_MEDIUM_TASK task) = 0;
  virtual ODFS_ERROR CloseTRSB(unsigned number, ODFS_MEDIUM_CLOSE_TYPE type, IProgressListener* listener) = 0;
  virtual ODFS_ERROR BlankMedium(ODFS_MEDIUM_BLANK_TYPE type, IProgressListener* listener) = 0;
  virtual ODFS_ERROR WaitLeadOutWriteCompletion(IProgressListener* listener) = 0;
  virtual ODFS_ERROR GetCurrentWriteSpeedByKB(unsigned* kBps) = 0;
  virtual ODFS_ERROR SetWriteSpeedByKB(unsigned kBps) = 0;
  virtual ODFS_ERROR ReadDiscInformation(unsigned char dataType, unsigned char* buffer, unsigned length) = 0;
  virtual ODFS_ERROR ReadDiscStructure(unsigned char mediaType, unsigned char layer, unsigned char format,
                                       unsigned address, unsigned char* buffer, unsigned length) = 0;
  virtual ODFS_ERROR SendDiscStructure(unsigned char mediaType, unsigned char format, unsigned char third,
                                       const unsigned char* buffer, unsigned length) = 0;
  virtual ODFS_ERROR UpdateTrackInfo() = 0;

  // ---- burning steps, refined by the disc kinds
  virtual ODFS_ERROR SplitTrackInfoByLBA(unsigned lba);
  virtual unsigned char IsWritable(ODFS_MEDIUM_STATUS status, unsigned char writeProtection);
  virtual ODFS_ERROR CreateImageStreamFilterForBurning(IImageStream* image, const ODFS_MEDIUM_BURNING_PARAMS* params,
                                                       const ODFS_MEDIUM_INFO& info, IImageStream** out);
  virtual ODFS_ERROR CreateImageStreamFilterForBurningConcat(IImageStream* image,
                                                             const ODFS_MEDIUM_BURNING_PARAMS* params,
                                                             const ODFS_MEDIUM_INFO& info, IImageStream** out);
  // The sectors the burn writes, against which progress is measured.
  virtual uint64_t GetActualWriteSize(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                      const ODFS_MEDIUM_BURNING_PARAMS& params);
  virtual ODFS_ERROR CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                           const ODFS_MEDIUM_INFO& info);
  virtual ODFS_ERROR PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                     const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener);
  virtual ODFS_ERROR PostBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                                      const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener);
  virtual ODFS_ERROR PreBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params);
  // written counts the sectors done so far (a step that writes more adds to it); total is the
  // burn's GetActualWriteSize.
  virtual ODFS_ERROR PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                      unsigned char isLast, uint64_t& written, uint64_t total,
                                      IProgressListener* listener);

  // ---- medium state (CMedium)
  virtual unsigned char IsDeviceInvalidated() = 0;
  virtual unsigned char IsMediumEjected() = 0;

  // Reads the medium information into info; ODFS_E_READ_ONLY_MEDIUM when the class's
  // writability rule says no.
  ODFS_ERROR CheckWritable(ODFS_MEDIUM_INFO* info);
  // The percentage of written out of total, capped at 100 (0 while total is 0: a total can be
  // an address that packet rounding passes, or left at 0 by a kind).
  static unsigned Percent(uint64_t written, uint64_t total) {
    if (total == 0) return 0;
    const uint64_t p = written * 100 / total;
    return static_cast<unsigned>(p > 100 ? 100 : p);
  }

 protected:
  // The split of the table at lba (see SplitTrackInfoByLBA), without a link gap when noGap,
  // else leaving 16 sectors before the new track.
  ODFS_ERROR SplitTrackInfoByLBAInternal(unsigned lba, bool noGap);
  // The last of the default burning conditions: the stream hands out at least a packet a read.
  ODFS_ERROR CheckBufferSize(IImageStream* stream);
  ODFS_ERROR InvokeReadAccessListener(unsigned lba, const unsigned char* data, unsigned sectors);
  ODFS_ERROR InvokeWriteAccessListener(unsigned lba, const unsigned char* data, unsigned sectors);
  // A copy of table entry index (false when there is none), and its replacement.
  bool TrackAt(unsigned index, ODFS_MEDIUM_TRACK_INFO* out);
  void SetTrackAt(unsigned index, const ODFS_MEDIUM_TRACK_INFO& track);
  unsigned TrackCount();
  // A table of count entries (false and unchanged when it cannot be had), entries past the old
  // size zeroed.
  bool ResizeTracks(unsigned count);
  // The entry holding lba: its next writable address moves to at least `to` (and its last
  // recorded address to that value - 1 when it was valid).
  void AdvanceNextWritable(unsigned lba, unsigned to);
  void SetModified(unsigned char modified) { m_bModified.store(modified); }

  const unsigned char m_bReadOnly;

 private:
  ODFS::CMyLock m_listenerLock;
  IMediumAccessListener* m_listener = nullptr;
  // The table lock is the innermost lock of a medium: nothing is called while it is held.
  ODFS::CMyLock m_trackLock;
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> m_tracks;
  std::atomic<unsigned char> m_bModified{0};
};
