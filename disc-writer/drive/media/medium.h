// The drive-backed medium: the disc in a drive. CMedium turns each medium operation into
// device-controller commands, gathers and caches the medium information, keeps the track table
// in step with the drive, relays the drive's progress to a listener, reads and writes raw
// packets, and gives up the drive when the disc or the drive goes. The disc kinds (dvd_media.h,
// bd_media.h) derive from it.
//
// Locks, in the order they are taken: the drive's controller lock (IMMDriveInternal::
// LockDeviceController), then the medium's device lock, then the process-wide progress lock;
// the track table's lock (CMediumImpl) is innermost. Every drive-backed operation takes the
// first two together (CDeviceLock), so no thread holds the device lock while it waits for the
// controller lock. The drive's notifications take the device lock alone, and the drive pointer
// has a small lock of its own that nothing is called under: a medium's notifications never wait
// for a lock that a thread unregistering it from the drive can hold.
#pragma once

#include <atomic>
#include <mutex>

#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/drive/media/medium_impl.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/drive/mmdrive/mmdrive.h"

class CDeviceController;

class CMedium : public CMediumImpl, public IMMDriveEventListener {
 public:
  // The medium object for the disc in the drive, of the class its current profile names, with
  // no reference yet (the drive object takes the first). Null with err set: a null drive or
  // controller (ODFS_E_INVALID_ARG), the drive's error, no disc (ODFS_E_NO_MEDIUM), a profile
  // without a class (ODFS_E_UNSUPPORTED_MEDIUM), no memory. The object is returned even when its
  // construction reported an error in err; the caller then releases it.
  static IMedium* CreateMedium(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock,
                               unsigned char readOnly, ODFS_ERROR& err);

  // The lock argument is not used: the medium's device lock is its own. Construction reads the
  // track table; the object registers with its drive only once it is whole (RegisterWithDrive).
  CMedium(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
          unsigned char autoReallocControl, ODFS_ERROR& err);
  ~CMedium() override;

  // The count of a medium: the Release that ends it first unregisters the medium from its drive
  // (waiting for a notification in progress), so no notification reaches a medium whose kind
  // is already being destroyed.
  long AddRef() override { return CRefCountImpl::AddRef(); }
  long Release() override;
  void SetKeepAliveAtZeroReference(unsigned char keep) override;
  // Registers the whole object as a listener of its drive.
  ODFS_ERROR RegisterWithDrive();

  // ---- IMedium
  ODFS_ERROR GetMediumInfo(ODFS_MEDIUM_INFO* info) override;
  ODFS_ERROR RepairTrack(unsigned number, IProgressListener* listener) override;

  // ---- packet I/O
  ODFS_ERROR RawReadPacket(unsigned lba, unsigned char* data) override;
  ODFS_ERROR RawWritePacket(unsigned lba, const unsigned char* data, unsigned char writeFlags) override;
  ODFS_ERROR ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) override;
  ODFS_ERROR WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                         unsigned char writeFlags) override;
  ODFS_ERROR FlushMediumCache() override;

  // ---- drive-backed steps
  ODFS_ERROR GetMediumType(ODFS_MEDIUM_TYPE* type) override;
  ODFS_ERROR SetRecordingMode(ODFS_MEDIUM_WRITE_TYPE_FIELD type, unsigned char testWrite) override;
  ODFS_ERROR ReadTrackRZoneInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) override;
  ODFS_ERROR ReserveTrackRZone(unsigned size) override;
  ODFS_ERROR ReserveTrackRZoneLBA(unsigned lba) override;
  ODFS_ERROR PhysicalFormat(ODFS_MEDIUM_FORMAT_TYPE type, unsigned size, ODFS_MEDIUM_BG_FORMAT_TYPE bgFormat,
                            IProgressListener* listener, ODFS_MEDIUM_TASK task) override;
  ODFS_ERROR CloseTRSB(unsigned number, ODFS_MEDIUM_CLOSE_TYPE type, IProgressListener* listener) override;
  ODFS_ERROR BlankMedium(ODFS_MEDIUM_BLANK_TYPE type, IProgressListener* listener) override;
  ODFS_ERROR WaitLeadOutWriteCompletion(IProgressListener* listener) override;
  ODFS_ERROR GetCurrentWriteSpeedByKB(unsigned* kBps) override;
  ODFS_ERROR SetWriteSpeedByKB(unsigned kBps) override;
  ODFS_ERROR ReadDiscInformation(unsigned char dataType, unsigned char* buffer, unsigned length) override;
  // Up to 10 tries, 1 s apart, while the answer's structure length is 1 or less or does not fit.
  ODFS_ERROR ReadDiscStructure(unsigned char mediaType, unsigned char layer, unsigned char format, unsigned address,
                               unsigned char* buffer, unsigned length) override;
  ODFS_ERROR SendDiscStructure(unsigned char mediaType, unsigned char format, unsigned char third,
                               const unsigned char* buffer, unsigned length) override;
  ODFS_ERROR UpdateTrackInfo() override;
  ODFS_ERROR PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                              unsigned char isLast, uint64_t& written, uint64_t total,
                              IProgressListener* listener) override;

  // ---- medium state
  unsigned char IsDeviceInvalidated() override;
  unsigned char IsMediumEjected() override;

  // ---- drive events
  void OnTrayStatusChanged(unsigned char) override {}
  void OnDriveRemoved() override;
  void OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE) override {}
  void OnMediumInserted(const ODFS_MEDIUM_INFO*) override {}
  void OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE) override {}
  void OnMediumEjected() override;

  // ---- disc access
  // The media type of READ DISC STRUCTURE: 0 DVD, 1 BD.
  virtual unsigned char GetMediumTypeForDiscStructure() = 0;
  // 12 (120 mm) or 8 (80 mm) from the physical format structure's data (after its header).
  virtual unsigned char GetPhysicalMediumSize(const unsigned char* physicalFormat) = 0;
  ODFS_ERROR StartStopUnit(unsigned char start, unsigned char loadEject, unsigned char power);
  ODFS_ERROR SeekHead(unsigned lba);
  // The kind's extra information from the disc information and the physical format structure's
  // data; the base has none.
  virtual ODFS_ERROR GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                        const unsigned char* physicalFormat);
  // 0 when the drive lists the structure as readable, else ODFS_E_NOT_SUPPORTED.
  ODFS_ERROR IsSupportedStructureFormat(unsigned char format);

  // The progress of the long drive operation running in the process: the device controller's
  // progress function, and the listener and task it reports to (set under the progress lock).
  static bool ProgressCallback(int percent, unsigned stage);
  static ODFS::CMyLock m_lckProgress;
  static IProgressListener* m_pProgressListener;
  static ODFS_MEDIUM_TASK m_task;

 protected:
  // The controller lock of the drive and the device lock together, with the controller (null
  // once the disc was ejected or the drive removed).
  class CDeviceLock {
   public:
    explicit CDeviceLock(CMedium& medium);
    ~CDeviceLock();
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;
    CDeviceController* controller() const { return m_medium.m_controller; }

   private:
    CMedium& m_medium;
    CAutoRefPtr<IMMDriveInternal> m_drive;
  };

  // The drive with a reference for the caller (null once it was removed).
  CAutoRefPtr<IMMDriveInternal> Drive();
  // Clears the cached medium information, so that the next GetMediumInfo asks the drive.
  void InvalidateInfo() { m_info.eMediumType = 0; }
  // Fills info afresh (the device lock held).
  ODFS_ERROR GetMediumInfoInternal(ODFS_MEDIUM_INFO* info);
  // uRecordedSize, and uMaximumSize when it is 0, from the tracks the drive reports; *lastEnd
  // the end (start + size) of the last track.
  ODFS_ERROR FillRecordedSize(ODFS_MEDIUM_INFO* info, uint32_t* lastEnd);
  // The drive-invalidated failure of an operation, logged ("Device invalidated in ...").
  static ODFS_ERROR Invalidated(const char* operation, bool capital = false);
  // The listener frame of a long drive operation with progress: the start report, the command
  // with the progress relay, then `after` (given the mapped drive result), then the finish
  // report of what `after` gives.
  template <class Command, class After>
  ODFS_ERROR LongOperation(const char* name, bool capital, IProgressListener* listener, ODFS_MEDIUM_TASK task,
                           Command command, After after);
  // The device controller's handling of failed writes (on for every medium; DVD-R turns it off).
  void SetWriteFlushAndRetry(unsigned char on);

  unsigned char m_bAutoReallocControl;

 private:
  std::mutex m_driveLock;  // guards m_drive only
  CAutoRefPtr<IMMDriveInternal> m_drive;
  ODFS::CMyLock m_deviceLock;
  CDeviceController* m_controller = nullptr;  // one reference; guarded by the device lock
  std::atomic<bool> m_ejected{false};
  ODFS_MEDIUM_INFO m_info{};  // valid while eMediumType is not 0; guarded by the device lock
  std::atomic<bool> m_registered{false};
  std::atomic<unsigned char> m_keepAlive{0};
};
