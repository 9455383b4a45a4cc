// The optical-disc file system's front end: CODFileSystem, the one object the move engine and
// the recording-format writers reach discs through (IQvFileSystem), handed out by the C entry
// point CreateODFSInstance. It selects a drive, mounts the disc's file system, answers what
// the disc is, opens files and directories by path (CODFileObject, CODDirObject), and turns
// the drive's reports and the progress of medium tasks into move events for one sink: drive
// events through a queue and an event thread of its own, progress on the task's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "disc-writer/base/export.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/base/stream/event.h"
#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/base/stream/sync_queue.h"
#include "disc-writer/base/stream/unknown.h"
#include "disc-writer/drive/mmdrive/mmdrive.h"
#include "disc-writer/udf/file_object.h"
#include "disc-writer/udf/logical_volume.h"

extern "C" TOLVA_API HRESULT CreateODFSInstance(IUnknown* outer, void** out);

// Mount status values (SelectDrive, RemountMedium).
constexpr uint32_t ODFS_MOUNT_READY = 0xFFFFFFFFu;
constexpr uint32_t ODFS_MOUNT_UNSUPPORTED = 1;
constexpr uint32_t ODFS_MOUNT_UNREADABLE = 2;
constexpr uint32_t ODFS_MOUNT_NO_DISC = 3;
constexpr uint32_t ODFS_MOUNT_FORMAT = 4;
constexpr uint32_t ODFS_MOUNT_PROTECTED = 5;

// Move events of the sink.
enum : int32_t {
  QV_EVENT_TRAY_OPENED = 101,
  QV_EVENT_TRAY_CLOSED = 102,
  QV_EVENT_MEDIUM_INSERTED = 103,
  QV_EVENT_MEDIUM_EJECTED = 104,
  QV_EVENT_TRAY_LOCKED = 105,
  QV_EVENT_TRAY_UNLOCKED = 106,
  QV_EVENT_DRIVE_REMOVED = 107,
  QV_EVENT_MEDIUM_ERROR = 108,
  QV_EVENT_PROGRESS_FORMAT = 200,
  QV_EVENT_PROGRESS_BURN = 201,
  QV_EVENT_PROGRESS_BLANK = 202,
  QV_EVENT_PROGRESS_CLOSE = 203,
  QV_EVENT_PROGRESS_REOPEN = 204,
};

struct EVENT_QUEUE_ELEMENT {
  int32_t event;
  int64_t param1;
  int64_t param2;
  int32_t* result;
};

namespace odfs_front_end {
// Locale-free conversions of the front end's paths and names. A path that is not valid UTF-8
// or longer than 1023 characters is refused (false). A name handed back that does not fit in
// `size` bytes with its terminator gives false and the empty text; the text is always
// terminated when size > 0.
bool PathToWide(const char* path, std::wstring& out);
bool WideToText(const wchar_t* text, char* out, size_t size);
// The move-API disc type of a medium type.
uint32_t DiscTypeOf(uint32_t mediumType);
// The mount status of a failed medium request (with the drive's WRITE PROTECTED sense when
// `writeProtect`, any sense key and qualifier).
uint32_t StatusOfMediumError(ODFS_ERROR error, bool writeProtect);
}  // namespace odfs_front_end

class CODFileSystem : public CUnknown,
                      public IQvFileSystem,
                      public IMMDriveEventListener,
                      public IProgressListener {
 public:
  CODFileSystem(IUnknown* outer, HRESULT* result);
  ~CODFileSystem() override;

  HRESULT NonDelegatingQueryInterface(CFUUIDBytes iid, void** out) override;
  DECLARE_IUNKNOWN

  // The drive's listener side: each queues its event.
  void OnTrayStatusChanged(unsigned char opened) override;
  void OnTrayLockChanged(unsigned char locked);
  void OnDriveRemoved() override;
  void OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE code) override;
  void OnMediumInserted(const ODFS_MEDIUM_INFO* info) override;
  void OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE code) override;
  void OnMediumEjected() override;
  // Progress of medium tasks: events 200-204, synchronously.
  unsigned char OnStarted(ODFS_MEDIUM_TASK task, unsigned char abortable) override;
  unsigned char OnProgressed(ODFS_MEDIUM_TASK task, unsigned int percent, unsigned char abortable) override;
  void OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR result) override;

  HRESULT GetAvailableDrives(uint8_t formatSelector, uint32_t* count) override;
  HRESULT GetDriveName(uint8_t formatSelector, uint32_t index, char* name, uint32_t nameSize) override;
  HRESULT SelectDrive(uint8_t formatSelector, uint32_t flags, uint32_t index, uint32_t* reserved,
                      uint32_t* mountStatus) override;
  HRESULT SelectDrive(uint8_t formatSelector, uint32_t flags, const char* uniqueID, uint32_t* mountStatus);
  HRESULT SetEventSink(IQvBurningEvent* sink) override;
  HRESULT GetCurrentDiscInfo(uint32_t* discType, uint32_t* discStatus, uint32_t* layers, uint16_t* udfRevision,
                             uint8_t* diameter) override;
  HRESULT CheckFormatStatus(int32_t* formatRequired, int32_t* formatAllowed) override;
  HRESULT GetFormatType(uint32_t* formatKind) override;
  HRESULT CheckAndPrepareDirectories(uint32_t formatKind) override;
  HRESULT GetAVFormatType(uint32_t* avFormat) override;
  HRESULT GetFileObject(const char* path, uint32_t flags, IQvFileObject** out) override;
  HRESULT GetDirObject(const char* path, uint32_t flags, IQvDirObject** out) override;
  HRESULT GetTotalSize(uint64_t* bytes) override;
  HRESULT GetFreeSize(uint64_t* bytes) override;
  HRESULT FormatMedium(uint32_t formatKind) override;
  HRESULT FixupVolume(uint32_t flags) override;
  HRESULT LoadEjectMedium(int32_t eject) override;
  HRESULT SetDrivePollingInterval(uint32_t milliseconds) override;
  HRESULT Rename(const char* path, const char* newPath) override;
  HRESULT Rename(const wchar_t* path, const wchar_t* newPath);
  HRESULT Remove(const char* path) override;
  HRESULT Remove(const wchar_t* path);
  HRESULT SetEventThreadPriority(int32_t priority) override;
  HRESULT GetAvailableWriteSpeeds(uint32_t* speedFlags) override;
  HRESULT GetWritingSpeedInfo(uint32_t speedFlag, uint32_t* discType, uint32_t* multiplier,
                              uint32_t* kbitPerSecond) override;
  HRESULT PrepareWriting() override;
  HRESULT FinishWriting(uint32_t flags) override;
  HRESULT BeginStreamWriting() override;
  HRESULT EndStreamWriting() override;
  HRESULT GetExtendedFileEntry(const char* path, int32_t* extended) override;
  HRESULT LockDrive(int32_t lock) override;
  HRESULT RemountMedium(uint32_t* mountStatus) override;
  HRESULT SetDiscCloseType(uint8_t closeType) override;
  HRESULT SetDVDRTempPath(const char* path) override;
  HRESULT GetDVDRTempPath(char* buffer, uint32_t bufferSize, uint32_t* length) override;
  HRESULT GetCurrentDiscInfo3(uint32_t* discType, uint32_t* discStatus, uint32_t* layers) override;

  int32_t InvokeOnMoveEvent(int32_t event, int64_t p1, int64_t p2, int32_t* result);
  int32_t InvokeOnMoveEventAsync(int32_t event, int64_t p1, int64_t p2, int32_t* result);

  // The events waiting in the queue.
  uint32_t QueuedEvents() const { return m_queue.GetCount(); }
  // The instances alive, and how often the last one's end freed the drive modules.
  static int32_t InstanceCount();
  static uint32_t FreeAllModulesCount();

  // The internal steps of selection and mounting (under the drive lock).
  void UnselectDrive();
  HRESULT MountMedium(uint8_t selector, uint32_t flags, uint32_t* mountStatus);
  void UnmountMedium();
  static HRESULT IsWritableMedium(uint8_t selector, uint32_t flags, const ODFS_MEDIUM_INFO& info, uint32_t* status);
  static HRESULT IsUsableWithoutFormat(uint8_t selector, uint32_t mediumType, const ODFS_FILESYSTEM_VOLUME_INFO& volume);
  HRESULT GetFormatStatus(uint8_t selector, const ODFS_MEDIUM_INFO& info, IFileSystem* fileSystem, uint32_t* status);
  // The formatter's empty volume burnt onto the disc, the front end as progress listener.
  HRESULT BurnMedium(const ODFS_MEDIUM_INFO& info, const ODFS_FILESYSTEM_VOLUME_INFO& volume);
  // The directory looked up, and made when missing.
  static HRESULT EnsureExistDirectory(IFileSystem* fileSystem, const wchar_t* path);

 private:
  struct EventThreadState;
  static uint32_t EventThreadProc(void* state);
  bool Queue(int32_t event, int64_t p1);
  HRESULT CurrentMediumInfo(ODFS_MEDIUM_INFO* info);
  HRESULT TotalBlocks(const ODFS_MEDIUM_INFO& info, int64_t* total, int64_t* freeBlocks);
  // GetTotalSize and GetFreeSize.
  HRESULT Sizes(uint64_t* bytes, bool freeSpace);

 public:
  // Members, in the order of the drive lock's reach; the writing-control operations use them.
  ODFS::CMyLock m_driveLock;
  CAutoRefPtr<IMMDrive> m_drive;
  CAutoRefPtr<IMedium> m_medium;
  CAutoRefPtr<IFileSystem> m_fileSystem;
  int32_t m_discAtOnce = 0;
  std::atomic<uint32_t> m_lastProgress{0xFFFFFFFFu};
  ODFS::CMyLock m_sinkLock;
  IQvBurningEvent* m_sink = nullptr;
  HRESULT m_lastSelectResult = 0;
  uint32_t m_mountStatus = ODFS_MOUNT_NO_DISC;
  uint8_t m_formatSelector = 0;
  uint32_t m_selectFlags = 0;
  uint32_t m_pollingInterval = 500;
  uint8_t m_closeType = 3;
  std::wstring m_dvdrTempPath;

 private:
  QvHandle* m_eventThread = nullptr;
  pthread_t m_eventThreadId{};
  EventThreadState* m_threadState = nullptr;  // shared with the event thread
  CSyncQueue<EVENT_QUEUE_ELEMENT> m_queue;

  static ODFS::CMyLock s_availableDrivesLock;
  static std::vector<uint32_t> s_availableDrives;
  static std::atomic<int32_t> s_instanceCount;
  static std::atomic<uint32_t> s_freeAllModules;
};

// A file of the mounted disc, over the file system's file object (one reference).
class CODFileObject : public CUnknown, public IQvFileObject {
 public:
  explicit CODFileObject(IFileObject* file) : m_file(file) {}
  DECLARE_IUNKNOWN
  HRESULT GetSize(uint64_t* size) override;
  HRESULT SetSize(uint64_t size) override;
  HRESULT Read(uint8_t* buffer, uint32_t length, uint32_t* read) override;
  HRESULT Write(const uint8_t* buffer, uint32_t length, uint32_t* written) override;
  HRESULT SetPosition(int64_t offset, int32_t origin, uint64_t* position) override;

 private:
  CAutoRefPtr<IFileObject> m_file;
};

// A directory of the mounted disc, over the file system's directory object (one reference).
class CODDirObject : public CUnknown, public IQvDirObject {
 public:
  explicit CODDirObject(IDirObject* dir) : m_dir(dir) {}
  DECLARE_IUNKNOWN
  HRESULT GetNext(char* name, uint32_t nameSize) override;
  HRESULT Rewind() override;

 private:
  CAutoRefPtr<IDirObject> m_dir;
};
