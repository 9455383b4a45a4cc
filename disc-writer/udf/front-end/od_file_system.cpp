// The front end's object, its event path, drive selection and mounting, disc information, and
// files and directories by path.
#include "disc-writer/udf/front-end/od_file_system.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "disc-writer/base/stream/last_error.h"
#include "platform/text/utf8.h"

namespace odfs_front_end {

// Paths hold at most this many characters after conversion.
constexpr size_t kMaxPathCharacters = 1023;

// Converts UTF-8 to one wide character per code point. Malformed input or a 1024th character
// returns false, and out may then hold the part converted so far, so callers must test the result
// before using it. An empty path converts to an empty string and succeeds.
bool PathToWide(const char* path, std::wstring& out) {
  out.clear();
  if (!path) return false;
  const std::string_view text(path);
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = at;
    const char32_t c = quarn::text::next_utf8(text, at);
    // U+FFFD stands for a byte that starts no sequence, unless it was written as such.
    if (c == quarn::text::kReplacementCharacter && text.substr(start, at - start) != "\xEF\xBF\xBD") return false;
    if (out.size() == kMaxPathCharacters) return false;
    out.push_back(static_cast<wchar_t>(c));
  }
  return true;
}

// The text is written whole or not at all. A two-byte character needs a size of 3 with its
// terminator; given 2, out becomes an empty string and the result is false. A null text is treated
// as empty.
bool WideToText(const wchar_t* text, char* out, size_t size) {
  if (!out || size == 0) return false;
  std::string utf8;
  for (const wchar_t* p = text; p && *p; ++p) quarn::text::append_utf8(utf8, static_cast<char32_t>(*p));
  if (utf8.size() + 1 > size) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, utf8.c_str(), utf8.size() + 1);
  return true;
}

// Folds the library's medium types into the smaller set of disc types that callers see, so several
// inputs share an answer: 0x13, 0x14 and 0x17 all become 4. Type 0x00 becomes 16, and a value not
// listed becomes 0.
uint32_t DiscTypeOf(uint32_t t) {
  switch (t) {
    case 0x00: return 16;
    case 0x08: case 0x10: case 0x40: case 0x50: return 8;
    case 0x09: return 1;
    case 0x0A: return 2;
    case 0x11: return 3;
    case 0x12: return 7;
    case 0x13: case 0x14: case 0x17: return 4;
    case 0x15: return 9;
    case 0x16: return 10;
    case 0x1A: case 0x2A: return 6;
    case 0x1B: return 5;
    case 0x2B: return 11;
    case 0x41: case 0x42: return 12;
    case 0x43: return 13;
    case 0x51: case 0x58: return 14;
    case 0x53: case 0x5A: return 15;
    default: return 0;
  }
}

// The status of a medium request that failed.
uint32_t StatusOfMediumError(ODFS_ERROR e, bool writeProtect) {
  if (e == ODFS_E_NO_MEDIUM) return ODFS_MOUNT_NO_DISC;
  if (e == ODFS_E_UNSUPPORTED_MEDIUM) return ODFS_MOUNT_UNSUPPORTED;
  // The mask clears bits 0-7 and 16-19 before comparing, so a whole family of codes matches:
  // 0x87E52730 reduces to 0x87E02700 and counts as protected. Callers pass writeProtect as false
  // where such a code should read as unreadable.
  if (writeProtect && (e & ~0x000F00FFu) == 0x87E02700u) return ODFS_MOUNT_PROTECTED;
  return ODFS_MOUNT_UNREADABLE;
}

}  // namespace odfs_front_end

using odfs_front_end::PathToWide;
using odfs_front_end::WideToText;
using odfs_front_end::StatusOfMediumError;

namespace {

// A listener that discards every debug-log line.
class CDebugLogListener : public IDebugLogListener {
 public:
  void DebugLog(ODFS_DEBUG_LEVEL, char const*) override {}
  void DebugLog(ODFS_DEBUG_LEVEL, wchar_t const*) override {}
};
// The constructor hands the library this object's address, so it has static storage and outlives
// each front-end instance.
CDebugLogListener g_debugLogListener;

void FreeElement(EVENT_QUEUE_ELEMENT* e) { delete e; }

// Turns the last system error into an HRESULT: 5 becomes 0x80070005, while a value that is already
// negative passes unchanged. Zero stays zero, which looks like success, so the constructor
// replaces it with E_FAIL.
HRESULT SystemError() {
  const uint32_t e = GetLastError();
  if (static_cast<int32_t>(e) <= 0) return static_cast<HRESULT>(e);
  return static_cast<HRESULT>(0x80070000u | (e & 0xFFFFu));
}

// Holds a recursive lock for a scope.
class Hold {
 public:
  explicit Hold(ODFS::CMyLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~Hold() { m_lock.Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  ODFS::CMyLock& m_lock;
};

// True for codes whose upper half is 0x87F3. The mounting code answers these with a request to
// format, where other failures mean an unreadable disc.
bool IsVolumeError(ODFS_ERROR e) { return (e & 0xFFFF0000u) == 0x87F30000u; }

// Selector bits 0 and 1 stand for the DVD formats and bit 2 for BD: 3 accepts DVD alone, 4 BD
// alone and 7 both.
bool DvdSelector(uint8_t s) { return (s & 3) != 0; }
bool BdSelector(uint8_t s) { return (s & 4) != 0; }

}  // namespace

// Lives apart from the object because the thread can outlast it: when the object is destroyed
// inside one of its own deliveries, self is set to null and the thread frees this record.
struct CODFileSystem::EventThreadState {
  CODFileSystem* self;
  std::atomic<int32_t> stop{0};
};

ODFS::CMyLock CODFileSystem::s_availableDrivesLock;
// Holds the library's drive numbers for the drives that passed the last scan. Callers pass
// positions in this list, so their indices change meaning when GetAvailableDrives runs again.
std::vector<uint32_t> CODFileSystem::s_availableDrives;
std::atomic<int32_t> CODFileSystem::s_instanceCount{0};
std::atomic<uint32_t> CODFileSystem::s_freeAllModules{0};

// On success the interface query has given the caller its reference. If the constructor or the
// query fails, the object is deleted and *out is null.
extern "C" HRESULT CreateODFSInstance(IUnknown* outer, void** out) {
  if (!out) return E_POINTER;
  HRESULT result = 0;
  CODFileSystem* fs = new CODFileSystem(outer, &result);
  if (result == 0) result = fs->NonDelegatingQueryInterface(GUIDToBytes(IID_IQvFileSystem), out);
  if (result != 0) {
    delete fs;
    *out = nullptr;
  }
  return result;
}

CODFileSystem::CODFileSystem(IUnknown*, HRESULT* result)
    : m_queue("CODFileSystemEventQueue", FreeElement) {
  IMMDrive::SetDebugLevel(3);
  IMMDrive::SetDebugLogListener(&g_debugLogListener);
  m_dvdrTempPath = L"/private/var/tmp";
  HRESULT r = 0;
  m_threadState = new EventThreadState{this};
  m_eventThread = CreateThread(EventThreadProc, m_threadState, &m_eventThreadId);
  if (!m_eventThread) {
    delete m_threadState;
    m_threadState = nullptr;
    r = SystemError();
    if (r == 0) r = E_FAIL;
  }
  IMMDrive::SetDebugLevel(3);
  // Counted even when the thread could not be started, because the destructor lowers the count in
  // either case.
  s_instanceCount.fetch_add(1);
  if (result) *result = r;
}

CODFileSystem::~CODFileSystem() {
  // Unselecting comes first because it stops the drive's polling and unregisters this listener, so
  // the drive adds no new events while the queue is being shut down.
  UnselectDrive();
  if (m_eventThread) {
    m_threadState->stop.store(1);
    // A thread cannot join itself, so the teardown depends on whether the destructor runs on the
    // event thread or elsewhere.
    if (pthread_equal(pthread_self(), m_eventThreadId)) {
      // The last reference went inside a delivery: the thread sees the stop flag when the
      // sink returns and ends on its own, freeing its state.
      m_threadState->self = nullptr;
      m_queue.Close();
      CloseHandle(m_eventThread);
    } else {
      m_queue.Close();
      // The join must finish before the state is deleted, since the thread reads the stop flag
      // until it leaves its loop.
      static_cast<CThreadImpl*>(m_eventThread->object)->Join();
      CloseHandle(m_eventThread);
      delete m_threadState;
    }
  }
  // fetch_sub returns the count before the decrement, so 1 means this was the last instance and
  // the library's modules can be released.
  if (s_instanceCount.fetch_sub(1) == 1) {
    IMMDrive::FreeAllModules();
    s_freeAllModules.fetch_add(1);
  }
  Hold hold(m_sinkLock);
  if (m_sink) m_sink->Release();
  m_sink = nullptr;
}

uint32_t CODFileSystem::EventThreadProc(void* argument) {
  EventThreadState* state = static_cast<EventThreadState*>(argument);
  while (!state->stop.load()) {
    // The wait ends after 500 ms without an event, so the stop flag is looked at even when nothing
    // arrives.
    EVENT_QUEUE_ELEMENT* e = state->self->m_queue.Get(500);
    if (!e) continue;
    // The element is copied and freed before delivery because the sink may release the last
    // reference to this object. After the call the loop touches state alone, never the object,
    // until the stop flag has been checked.
    const EVENT_QUEUE_ELEMENT copy = *e;
    delete e;
    state->self->InvokeOnMoveEvent(copy.event, copy.param1, copy.param2, copy.result);
  }
  // Stopped from inside a delivery, the object is gone: the state is this thread's to free.
  if (!state->self) delete state;
  return 0;
}

int32_t CODFileSystem::InstanceCount() { return s_instanceCount.load(); }
uint32_t CODFileSystem::FreeAllModulesCount() { return s_freeAllModules.load(); }

HRESULT CODFileSystem::NonDelegatingQueryInterface(CFUUIDBytes iid, void** out) {
  if (IsEqualIID(iid, IID_IQvFileSystem)) {
    // The reference is added on this object's own count. Interfaces other than IQvFileSystem are
    // left to CUnknown.
    if (!out) return E_POINTER;
    *out = static_cast<IQvFileSystem*>(this);
    NonDelegeteAddRef();
    return S_OK;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- events

bool CODFileSystem::Queue(int32_t event, int64_t p1) {
  // The queue owns the element once Put accepts it. If Put refuses, for which the destructor's
  // Close is one occasion to be ready, the element is still ours and is deleted here.
  EVENT_QUEUE_ELEMENT* e = new (std::nothrow) EVENT_QUEUE_ELEMENT{event, p1, 0, nullptr};
  if (!e) return false;
  if (m_queue.Put(e)) return true;
  delete e;
  return false;
}

void CODFileSystem::OnTrayStatusChanged(unsigned char opened) {
  // Drive notifications are queued rather than delivered directly, so the application's sink runs
  // on the event thread and cannot hold up the drive's polling.
  Queue(opened ? QV_EVENT_TRAY_OPENED : QV_EVENT_TRAY_CLOSED, 0);
}
void CODFileSystem::OnTrayLockChanged(unsigned char locked) {
  Queue(locked ? QV_EVENT_TRAY_LOCKED : QV_EVENT_TRAY_UNLOCKED, 0);
}
void CODFileSystem::OnDriveRemoved() { Queue(QV_EVENT_DRIVE_REMOVED, 0); }
void CODFileSystem::OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE) {}
void CODFileSystem::OnMediumInserted(const ODFS_MEDIUM_INFO* info) {
  if (info) Queue(QV_EVENT_MEDIUM_INSERTED, 0);
}
void CODFileSystem::OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE code) { Queue(QV_EVENT_MEDIUM_ERROR, code); }
void CODFileSystem::OnMediumEjected() { Queue(QV_EVENT_MEDIUM_EJECTED, 0); }

unsigned char CODFileSystem::OnStarted(ODFS_MEDIUM_TASK, unsigned char) { return 1; }
void CODFileSystem::OnFinished(ODFS_MEDIUM_TASK, ODFS_ERROR) {}

unsigned char CODFileSystem::OnProgressed(ODFS_MEDIUM_TASK task, unsigned int percent, unsigned char) {
  // The exchange stores the new percentage and compares the old one in a single step, so repeats
  // of the same value are dropped. Operations reset the stored value to 0xFFFFFFFF first, or a new
  // task starting at the percentage where the last one ended would lose its first report.
  if (m_lastProgress.exchange(percent) == percent) return 1;
  // Indexed by task number, with tasks 1 and 2 both reported as burning. Tasks above 5 have no
  // event.
  static const int32_t kEvents[6] = {QV_EVENT_PROGRESS_FORMAT, QV_EVENT_PROGRESS_BURN,  QV_EVENT_PROGRESS_BURN,
                                     QV_EVENT_PROGRESS_CLOSE,  QV_EVENT_PROGRESS_BLANK, QV_EVENT_PROGRESS_REOPEN};
  if (task <= 5) {
    int32_t local = 0;
    // Progress goes to the sink at once, on the thread doing the work, which may hold the drive
    // lock. What the sink writes to local is not used.
    InvokeOnMoveEvent(kEvents[task], 0, percent, &local);
  }
  return 1;
}

int32_t CODFileSystem::InvokeOnMoveEvent(int32_t event, int64_t p1, int64_t p2, int32_t* result) {
  IQvBurningEvent* sink = nullptr;
  {
    // The sink is called outside the lock but with a reference of its own, so SetEventSink can
    // replace it meanwhile without destroying it under the call. After the call only locals are
    // used, which matters if the sink has destroyed this object.
    Hold hold(m_sinkLock);
    sink = m_sink;
    if (sink) sink->AddRef();
  }
  if (!sink) return 0;
  const int32_t answer = sink->OnMoveEvent(event, p1, p2, result);
  sink->Release();
  return answer;
}

// The result pointer is stored in the queue and handed to the sink later on the event thread, so
// it must stay valid until that delivery. Returns 1 when queued and 0 otherwise.
int32_t CODFileSystem::InvokeOnMoveEventAsync(int32_t event, int64_t p1, int64_t p2, int32_t* result) {
  EVENT_QUEUE_ELEMENT* e = new (std::nothrow) EVENT_QUEUE_ELEMENT{event, p1, p2, result};
  if (!e) return 0;
  if (m_queue.Put(e)) return 1;
  delete e;
  return 0;
}

HRESULT CODFileSystem::SetEventSink(IQvBurningEvent* sink) {
  Hold hold(m_sinkLock);
  // The new sink gains its reference before the old one loses its own, so setting the same sink
  // again cannot destroy it in between. Null removes the sink.
  if (sink) sink->AddRef();
  if (m_sink) m_sink->Release();
  m_sink = sink;
  return S_OK;
}

// ---- drives

HRESULT CODFileSystem::GetAvailableDrives(uint8_t formatSelector, uint32_t* count) {
  if (!count) return E_POINTER;
  const unsigned n = IMMDrive::GetDriveCount();
  if (n == 0xFFFFFFFFu) {
    *count = 0;
    return E_UNEXPECTED;
  }
  Hold hold(s_availableDrivesLock);
  s_availableDrives.clear();
  for (unsigned i = 0; i < n; ++i) {
    char id[256] = {};
    if (IMMDrive::GetDriveUniqueID(i, id, sizeof id) != ODFS_SUCCESS) continue;
    IMMDrive* d = nullptr;
    if (IMMDrive::CreateInstance(id, &d) != ODFS_SUCCESS || !d) continue;
    ODFS_MMDRIVE_INFO info{};
    const bool ok = d->GetDriveInfo(&info) == ODFS_SUCCESS;
    d->Release();
    if (!ok || !(info.bRestrictedOverwriteIntermediate || info.bWriteDVDRAM)) continue;
    // This test applies to a selector of exactly 4, BD alone, and drops drives that report no
    // BD-RE write class. A selector that also contains a DVD bit keeps them.
    if (formatSelector == 4 && !(info.awBDREWriteClasses[0] | info.awBDREWriteClasses[1] |
                                 info.awBDREWriteClasses[2] | info.awBDREWriteClasses[3]))
      continue;
    s_availableDrives.push_back(i);
  }
  *count = static_cast<uint32_t>(s_availableDrives.size());
  return S_OK;
}

HRESULT CODFileSystem::GetDriveName(uint8_t, uint32_t index, char* name, uint32_t nameSize) {
  if (!name) return E_POINTER;
  Hold hold(s_availableDrivesLock);
  if (index >= s_availableDrives.size()) return E_INVALIDARG;
  char id[256] = {};
  ODFS_ERROR e = IMMDrive::GetDriveUniqueID(s_availableDrives[index], id, sizeof id);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  IMMDrive* d = nullptr;
  e = IMMDrive::CreateInstance(id, &d);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  ODFS_MMDRIVE_INFO info{};
  e = d->GetDriveInfo(&info);
  d->Release();
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  // The precisions limit how much of each field is read, so the fields need no terminator. The
  // longest result is 8 + 16 + 4 characters and two spaces, so 31 bytes hold it complete.
  if (nameSize) std::snprintf(name, nameSize, "%.8s %.16s %.4s", info.szVendor, info.szProduct, info.szRevision);
  return S_OK;
}

HRESULT CODFileSystem::SelectDrive(uint8_t selector, uint32_t flags, uint32_t index, uint32_t* reserved,
                                   uint32_t* mountStatus) {
  if (reserved) *reserved = 0;
  // The index 0xFFFFFFFF means no drive: the present one is given up and the remembered selection
  // result is cleared.
  if (index == 0xFFFFFFFFu) {
    UnselectDrive();
    Hold hold(m_driveLock);
    m_lastSelectResult = 0;
    return S_OK;
  }
  // The list lock is held through the whole selection, so a new scan cannot renumber the drives
  // meanwhile. The drive lock is taken inside it, and code that needs both must keep this order to
  // avoid a deadlock.
  Hold drives(s_availableDrivesLock);
  if (index >= s_availableDrives.size()) return E_INVALIDARG;
  char id[256] = {};
  ODFS_ERROR e = IMMDrive::GetDriveUniqueID(s_availableDrives[index], id, sizeof id);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  {
    // The drive is opened and queried once as a trial, so one that no longer answers is refused
    // while the present selection is still intact.
    IMMDrive* d = nullptr;
    e = IMMDrive::CreateInstance(id, &d);
    if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
    ODFS_MMDRIVE_INFO info{};
    e = d->GetDriveInfo(&info);
    d->Release();
    if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  }
  const HRESULT r = SelectDrive(selector, flags, id, &m_mountStatus);
  Hold hold(m_driveLock);
  // CurrentMediumInfo returns this later when there is a drive but no medium, so the reason for a
  // failed selection is not lost.
  m_lastSelectResult = r;
  if (mountStatus) *mountStatus = m_mountStatus;
  return r;
}

// Prepares the new drive completely before the old one is given up, so a failure to open it or
// register with it leaves the current selection alone. S_FALSE means the drive is selected but its
// disc is not mounted, with the reason in mountStatus.
HRESULT CODFileSystem::SelectDrive(uint8_t selector, uint32_t flags, const char* uniqueID, uint32_t* mountStatus) {
  if (!uniqueID) return E_POINTER;
  IMMDrive* raw = nullptr;
  ODFS_ERROR e = IMMDrive::CreateInstance(uniqueID, &raw);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  CAutoRefPtr<IMMDrive> drive;
  drive.Attach(raw);
  drive->SetEventPollingInterval(m_pollingInterval);
  e = drive->RegisterEventListener(this);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  UnselectDrive();
  Hold hold(m_driveLock);
  m_drive = drive;
  const HRESULT r = MountMedium(selector, flags, mountStatus);
  m_formatSelector = selector;
  m_selectFlags = flags;
  // Polling starts after the mount and after the selector and flags are stored, so the first
  // events find the selection settled.
  m_drive->StartEventThread();
  return r;
}

// Call this without holding the drive lock. The lock is recursive, so the Unlock below gives up
// one level, and a caller's own hold would keep handlers blocked while the polling thread is being
// stopped.
void CODFileSystem::UnselectDrive() {
  Hold hold(m_driveLock);
  UnmountMedium();
  if (!m_drive) return;
  CAutoRefPtr<IMMDrive> drive = m_drive;
  // The drive lock is given up while the polling stops, so that a handler needing it can end.
  m_driveLock.Unlock();
  drive->StopEventThread();
  m_driveLock.Lock();
  // Another thread may have chosen a different drive while the lock was free. That drive must
  // stay, so the teardown runs only if the drive is still the one taken above.
  if (m_drive.get() == drive.get()) {
    m_drive->LockTray(0);
    m_drive->UnregisterEventListener(this);
    m_drive = nullptr;
  }
}

void CODFileSystem::UnmountMedium() {
  Hold hold(m_driveLock);
  // The file system goes before the medium it was obtained from.
  m_fileSystem = nullptr;
  if (m_medium) {
    m_discAtOnce = 0;
    m_medium = nullptr;
  }
}

// Returns S_OK with a mounted file system or S_FALSE with a status saying why there is none;
// without a drive it fails. The medium is kept for a disc that needs formatting, so FormatMedium
// can work on it, but not for one refused by IsWritableMedium.
HRESULT CODFileSystem::MountMedium(uint8_t selector, uint32_t flags, uint32_t* mountStatus) {
  Hold hold(m_driveLock);
  if (!m_drive) return E_UNEXPECTED;
  uint32_t scratch = 0;
  uint32_t& status = mountStatus ? *mountStatus : scratch;
  IMedium* raw = nullptr;
  ODFS_ERROR e = m_drive->GetMedium(0, &raw);
  if (e != ODFS_SUCCESS) {
    status = StatusOfMediumError(e, true);
    return S_FALSE;
  }
  CAutoRefPtr<IMedium> medium;
  medium.Attach(raw);
  ODFS_MEDIUM_INFO info{};
  e = medium->GetMediumInfo(&info);
  if (e != ODFS_SUCCESS) {
    status = StatusOfMediumError(e, false);
    return S_FALSE;
  }
  uint32_t checkStatus = status;
  const HRESULT w = IsWritableMedium(selector, flags, info, &checkStatus);
  if (w < 0 || w > 1) {
    status = checkStatus;
    return S_FALSE;
  }
  m_medium = medium;
  // Types 0x11 and 0x15 are written disc-at-once. They get past IsWritableMedium with a request to
  // format, so the mount ends just below and their file system comes from FormatMedium.
  m_discAtOnce = info.eMediumType == 0x11 || info.eMediumType == 0x15;
  if (w == 1) {
    status = ODFS_MOUNT_FORMAT;
    return S_FALSE;
  }
  IFileSystem* fsRaw = nullptr;
  e = m_medium->GetFileSystem(0, &fsRaw);
  if (e != ODFS_SUCCESS || !fsRaw) {
    status = IsVolumeError(e) ? ODFS_MOUNT_FORMAT : ODFS_MOUNT_UNREADABLE;
    return S_FALSE;
  }
  CAutoRefPtr<IFileSystem> fs;
  fs.Attach(fsRaw);
  // GetFormatStatus leaves the status alone when the volume is usable, so the successful answer is
  // set beforehand.
  status = ODFS_MOUNT_READY;
  const HRESULT c = GetFormatStatus(selector, info, fs, &status);
  if (c == 0) {
    m_fileSystem = fs;
    return S_OK;
  }
  // A volume marked protected must be neither written nor formatted, so the medium is dropped too.
  // For the other refusals it stays available.
  if (status == ODFS_MOUNT_PROTECTED) {
    m_medium = nullptr;
    m_discAtOnce = 0;
  }
  return S_FALSE;
}

// Judges the disc before its file system is read: 0 means go on to mount, 1 means it must be
// formatted, and E_FAIL comes with the refusal in status. The selector must include the disc's
// family and the flags can exclude single types, so selector 3 with flag 0x02 refuses type 0x13 as
// unsupported.
HRESULT CODFileSystem::IsWritableMedium(uint8_t selector, uint32_t flags, const ODFS_MEDIUM_INFO& info,
                                        uint32_t* status) {
  const auto fail = [status](uint32_t s) {
    *status = s;
    return E_FAIL;
  };
  const auto protection = [&]() -> HRESULT { return info.bWriteProtection ? fail(ODFS_MOUNT_PROTECTED) : 0; };
  const auto format = [status]() -> HRESULT {
    *status = ODFS_MOUNT_FORMAT;
    return 1;
  };
  const bool dvd = DvdSelector(selector), bd = BdSelector(selector);
  switch (info.eMediumType) {
    case 0x11:
    case 0x15:
      if (!(flags & 0x04) && dvd && info.eStatus == 0) return format();
      return fail(ODFS_MOUNT_UNSUPPORTED);
    case 0x12:
      if (!(flags & 0x01) && dvd) return protection();
      return fail(ODFS_MOUNT_UNSUPPORTED);
    case 0x13:
      if (!(flags & 0x02) && dvd) return info.bErasable ? protection() : fail(ODFS_MOUNT_UNREADABLE);
      return fail(ODFS_MOUNT_UNSUPPORTED);
    case 0x14:
      if (!(flags & 0x02) && dvd) return info.bErasable ? format() : fail(ODFS_MOUNT_UNREADABLE);
      return fail(ODFS_MOUNT_UNSUPPORTED);
    case 0x41:
      if (!(flags & 0x20) && bd) {
        // Type 0x41 can be formatted while its status is 0. Status 2 is refused as protected, and
        // any status between depends on the write protection of the disc.
        if (info.eStatus == 0) return format();
        if (info.eStatus == 2) return fail(ODFS_MOUNT_PROTECTED);
        return protection();
      }
      return fail(ODFS_MOUNT_UNSUPPORTED);
    case 0x43:
      if (!(flags & 0x10) && bd) return info.eStatus == 0 ? format() : protection();
      return fail(ODFS_MOUNT_UNSUPPORTED);
    default:
      return fail(ODFS_MOUNT_UNSUPPORTED);
  }
}

// Compares the volume's revision with the formats wanted: 0 means usable, 1 means a format would
// help, and E_UNEXPECTED means it would not. Selector 1 wants revision 0x0200, 2 wants 0x0250 and
// 3 takes either. Type 0x13 at 0x0200 must also have layout bit 0x20, so without it selector 3
// answers 1.
HRESULT CODFileSystem::IsUsableWithoutFormat(uint8_t selector, uint32_t mediumType,
                                             const ODFS_FILESYSTEM_VOLUME_INFO& v) {
  const unsigned bits = selector & 3;
  const uint16_t rev = v.wUDFRevision;
  const bool reserve = (v.byLayoutFlags & 0x20) != 0;
  switch (mediumType) {
    case 0x11:
    case 0x15: return bits ? 1 : E_UNEXPECTED;
    case 0x12:
      if (bits == 3) return rev == 0x0200 || rev == 0x0250 ? 0 : 1;
      if (bits == 2) return rev == 0x0250 ? 0 : 1;
      if (bits == 1) return rev == 0x0200 ? 0 : 1;
      return E_UNEXPECTED;
    case 0x13:
      if (bits == 3) return rev == 0x0250 || (rev == 0x0200 && reserve) ? 0 : 1;
      if (bits == 2) return rev == 0x0250 ? 0 : 1;
      if (bits == 1) return rev == 0x0200 && reserve ? 0 : 1;
      return E_UNEXPECTED;
    // A mismatch here is an error rather than 1, so GetFormatStatus reports the disc as
    // unsupported instead of offering a format.
    case 0x41: return (selector & 4) && rev == 0x0260 && v.uAccessType == 0 ? 0 : E_UNEXPECTED;
    case 0x43:
      if (!(selector & 4)) return E_UNEXPECTED;
      return rev == 0x0250 && v.uAccessType == 4 ? 0 : 1;
    default: return E_UNEXPECTED;
  }
}

// Returns 0 when the volume can be used as it is, and otherwise 1 with the reason in status. A 1
// therefore does not by itself mean that formatting is needed; callers have to look at the status.
HRESULT CODFileSystem::GetFormatStatus(uint8_t selector, const ODFS_MEDIUM_INFO& info, IFileSystem* fs,
                                       uint32_t* status) {
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  const ODFS_ERROR e = fs->GetVolumeInfo(&v);
  if (e != ODFS_SUCCESS) {
    *status = IsVolumeError(e) ? ODFS_MOUNT_FORMAT : ODFS_MOUNT_UNREADABLE;
    return 1;
  }
  const HRESULT u = IsUsableWithoutFormat(selector, info.eMediumType, v);
  if (u == 0) {
    // A volume of the right format can still be refused: layout bit 0x80 marks it as protected.
    if (v.byLayoutFlags & 0x80) {
      *status = ODFS_MOUNT_PROTECTED;
      return 1;
    }
    return 0;
  }
  *status = u == 1 ? ODFS_MOUNT_FORMAT : ODFS_MOUNT_UNSUPPORTED;
  return 1;
}

HRESULT CODFileSystem::RemountMedium(uint32_t* mountStatus) {
  Hold hold(m_driveLock);
  // Without a drive there is nothing to remount, which counts as success and leaves mountStatus
  // unwritten.
  if (!m_drive) return S_OK;
  UnmountMedium();
  const HRESULT r = MountMedium(m_formatSelector, m_selectFlags, &m_mountStatus);
  if (mountStatus) *mountStatus = m_mountStatus;
  return r;
}

// ---- disc information

HRESULT CODFileSystem::CurrentMediumInfo(ODFS_MEDIUM_INFO* info) {
  if (m_medium) return static_cast<HRESULT>(m_medium->GetMediumInfo(info));
  if (!m_drive) return E_UNEXPECTED;
  return m_lastSelectResult < 0 ? m_lastSelectResult : S_FALSE;
}

HRESULT CODFileSystem::GetCurrentDiscInfo(uint32_t* discType, uint32_t* discStatus, uint32_t* layers,
                                          uint16_t* udfRevision, uint8_t* diameter) {
  Hold hold(m_driveLock);
  ODFS_MEDIUM_INFO info{};
  const HRESULT r = CurrentMediumInfo(&info);
  if (r == S_FALSE) {
    // Without a medium only the disc type is known: 0 for a disc that cannot be read, 16 for
    // none, else (unsupported or protected, not kept) 16 as well.
    if (discType) *discType = m_mountStatus == ODFS_MOUNT_UNREADABLE ? 0 : 16;
    return S_FALSE;
  }
  if (r < 0) return r;
  if (discType) *discType = odfs_front_end::DiscTypeOf(info.eMediumType);
  if (discStatus) *discStatus = info.eStatus;
  if (layers) *layers = info.uLayerCount;
  if (diameter) *diameter = info.bDiscDiameter;
  if (udfRevision) {
    *udfRevision = 0;
    ODFS_FILESYSTEM_VOLUME_INFO v{};
    if (m_fileSystem && m_fileSystem->GetVolumeInfo(&v) == ODFS_SUCCESS) *udfRevision = v.wUDFRevision;
  }
  return S_OK;
}

HRESULT CODFileSystem::GetCurrentDiscInfo3(uint32_t* discType, uint32_t* discStatus, uint32_t* layers) {
  Hold hold(m_driveLock);
  if (!m_drive) return E_UNEXPECTED;
  IMedium* raw = nullptr;
  // Asks the drive for its medium afresh instead of using the mounted one, so a disc that
  // MountMedium refused is described here too.
  ODFS_ERROR e = m_drive->GetMedium(0, &raw);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  CAutoRefPtr<IMedium> medium;
  medium.Attach(raw);
  ODFS_MEDIUM_INFO info{};
  e = medium->GetMediumInfo(&info);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  if (discType) *discType = odfs_front_end::DiscTypeOf(info.eMediumType);
  if (discStatus) *discStatus = info.eStatus;
  if (layers) *layers = info.uLayerCount;
  return S_OK;
}

// Tells whether the disc must be formatted before use and whether it may be. Both outputs are
// optional.
HRESULT CODFileSystem::CheckFormatStatus(int32_t* formatRequired, int32_t* formatAllowed) {
  Hold hold(m_driveLock);
  if (!m_medium) return E_UNEXPECTED;
  ODFS_MEDIUM_INFO info{};
  HRESULT r = CurrentMediumInfo(&info);
  if (r < 0) return r;
  if (m_discAtOnce) {
    // A staged disc needs its format once: with no proxy yet both answers are 1, and after
    // FormatMedium has attached one both are 0.
    const int32_t v = m_fileSystem ? 0 : 1;
    if (formatRequired) *formatRequired = v;
    if (formatAllowed) *formatAllowed = v;
    return S_OK;
  }
  uint32_t status = 0;
  r = IsWritableMedium(m_formatSelector, m_selectFlags, info, &status);
  if (r < 0) return r;
  if (m_fileSystem) {
    // Type 0x41 may not be formatted again once it carries a volume. The other types that reach
    // this point may.
    if (formatAllowed) *formatAllowed = info.eMediumType == 0x41 ? 0 : 1;
    status = ODFS_MOUNT_READY;
    const HRESULT c = GetFormatStatus(m_formatSelector, info, m_fileSystem, &status);
    if (c < 0) return c;
    // The volume was refused for a reason that a format would not cure, such as protection, so the
    // answer is an error rather than a request to format.
    if (c == 1 && status != ODFS_MOUNT_FORMAT) return E_FAIL;
    if (formatRequired) *formatRequired = c == 1 ? 1 : 0;
    return S_OK;
  }
  if (formatRequired) *formatRequired = 1;
  // Type 0x41 can be formatted only while its status is 0, so a used disc without a readable
  // volume has no way forward.
  if (info.eMediumType == 0x41 && info.eStatus != 0) return E_FAIL;
  if (formatAllowed) *formatAllowed = 1;
  return S_OK;
}

// Gives the volume's format as the kind that FormatMedium takes, 0 or 1. For format type 0 the
// revision decides: 0x0201 gives 0 and 0x0250 gives 1. An unknown format gives 0xFFFFFFFF with
// S_OK.
HRESULT CODFileSystem::GetFormatType(uint32_t* formatKind) {
  if (!formatKind) return E_POINTER;
  Hold hold(m_driveLock);
  if (!m_fileSystem) return E_UNEXPECTED;
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  const ODFS_ERROR e = m_fileSystem->GetVolumeInfo(&v);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  switch (v.uFormatType) {
    case 17: *formatKind = 0; break;
    case 20:
    case 33: *formatKind = 1; break;
    case 0: *formatKind = v.wUDFRevision > 0x024F ? 1 : 0; break;
    default: *formatKind = 0xFFFFFFFFu; break;
  }
  return S_OK;
}

HRESULT CODFileSystem::GetAVFormatType(uint32_t* avFormat) {
  if (!avFormat) return E_POINTER;
  Hold hold(m_driveLock);
  CAutoRefPtr<IFileSystem> fs = m_fileSystem;
  if (!fs) {
    if (!m_medium) return E_UNEXPECTED;
    IFileSystem* raw = nullptr;
    // With nothing mounted, a temporary file system is opened to read the volume information. It
    // is not stored in m_fileSystem, so asking does not mount the disc; if it cannot be opened,
    // the format is 0xFFFF with S_OK.
    if (m_medium->GetFileSystem(1, &raw) != ODFS_SUCCESS || !raw) {
      *avFormat = 0xFFFF;
      return S_OK;
    }
    fs.Attach(raw);
  }
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  const ODFS_ERROR e = fs->GetVolumeInfo(&v);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  switch (v.uFormatType) {
    case 0: *avFormat = 0; break;
    case 17: *avFormat = 1; break;
    case 20: *avFormat = 2; break;
    case 33: *avFormat = 3; break;
    default: *avFormat = 0xFFFF; break;
  }
  return S_OK;
}

// Gives sizes in blocks. For a closed rewritable DVD the space gained by reopening is counted:
// with a physical size of 2,000,000, a volume of 500,000 and a present maximum of 480,000, the
// total is 2,020,000. If 100,000 blocks of the volume are free, 1,620,000 are free in all.
HRESULT CODFileSystem::TotalBlocks(const ODFS_MEDIUM_INFO& info, int64_t* total, int64_t* freeBlocks) {
  const bool closedRw = (info.eMediumType == 0x13 || info.eMediumType == 0x17) && info.eStatus == 2;
  int64_t physical = 0;
  if (closedRw) physical = IMedium::GetMediumMaximumSize(&info, ODFS_MEDIUM_FORMAT_DVDRW_QUICK);
  // The quick format size is used for a closed rewritable DVD when the library has one. A zero, or
  // any other disc, falls back to the full format size.
  if (!physical) physical = IMedium::GetMediumMaximumSize(&info, ODFS_MEDIUM_FORMAT_FULL);
  if (!m_fileSystem) {
    *total = *freeBlocks = physical;
    return S_OK;
  }
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  const ODFS_ERROR e = m_fileSystem->GetVolumeInfo(&v);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  // Signed 64-bit sums: a foreign volume can record more blocks than the medium allows.
  *total = closedRw ? physical + int64_t{v.uTotalBlocks} - int64_t{info.uMaximumSize} : int64_t{v.uMaximumBlocks};
  *freeBlocks = *total + int64_t{v.uFreeBlocks} - int64_t{v.uTotalBlocks};
  // Negative sums are raised to 0 because Sizes converts them to unsigned, where a small negative
  // number would become an enormous size.
  if (*total < 0) *total = 0;
  if (*freeBlocks < 0) *freeBlocks = 0;
  return S_OK;
}

// Shared by the total and free queries. A block is 2048 bytes, so 1,000 blocks give 2,048,000.
HRESULT CODFileSystem::Sizes(uint64_t* bytes, bool freeSpace) {
  if (!bytes) return E_POINTER;
  Hold hold(m_driveLock);
  if (!m_medium) return E_UNEXPECTED;
  ODFS_MEDIUM_INFO info{};
  const ODFS_ERROR e = m_medium->GetMediumInfo(&info);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  int64_t total = 0, freeBlocks = 0;
  const HRESULT r = TotalBlocks(info, &total, &freeBlocks);
  if (r != S_OK) return r;
  *bytes = static_cast<uint64_t>(freeSpace ? freeBlocks : total) * 2048u;
  return S_OK;
}

HRESULT CODFileSystem::GetTotalSize(uint64_t* bytes) { return Sizes(bytes, false); }
HRESULT CODFileSystem::GetFreeSize(uint64_t* bytes) { return Sizes(bytes, true); }

HRESULT CODFileSystem::GetAvailableWriteSpeeds(uint32_t* speedFlags) {
  Hold hold(m_driveLock);
  if (!m_drive) return E_UNEXPECTED;
  unsigned speeds[32] = {};
  unsigned count = 0;
  const ODFS_ERROR e = m_drive->GetAvailableWriteSpeeds(speeds, 32, &count);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  // A null output is allowed: the call then tells only whether the drive can report its speeds.
  if (!speedFlags) return S_OK;
  ODFS_MEDIUM_INFO info{};
  // Type 0x08 stands in when no medium can be asked, so the list is still turned into flags.
  uint32_t type = 0x08;
  if (m_medium && m_medium->GetMediumInfo(&info) == ODFS_SUCCESS) type = info.eMediumType;
  // The array holds 32 speeds, so a larger count from the drive is cut to what was actually
  // stored.
  return static_cast<HRESULT>(IMedium::GetSpeedFlagsFromSpeedList(type, speedFlags, speeds, count < 32 ? count : 32));
}

HRESULT CODFileSystem::GetWritingSpeedInfo(uint32_t speedFlag, uint32_t* discType, uint32_t* multiplier,
                                           uint32_t* kbitPerSecond) {
  Hold hold(m_driveLock);
  if (!m_drive) return E_UNEXPECTED;
  ODFS_MEDIUM_INFO info{};
  uint32_t type = 0x08;
  if (m_medium && m_medium->GetMediumInfo(&info) == ODFS_SUCCESS) type = info.eMediumType;
  if (discType) *discType = odfs_front_end::DiscTypeOf(type);
  double m = 0;
  // The expression is true for exactly one set bit. Zero or a combination leaves the factor at 0,
  // and both the multiplier and the rate come out as 0.
  if (speedFlag && !(speedFlag & (speedFlag - 1))) {
    unsigned bit = 0;
    while (!(speedFlag & (1u << bit))) ++bit;
    // Bits 0 to 3 mean 1x to 4x, and from bit 4 the factor grows in steps of two: bit 4 is 6x and
    // bit 5 is 8x. Bit 31 is 2.4x.
    if (bit <= 3) m = bit + 1;
    else if (bit <= 30) m = 2.0 * (bit - 1);
    else m = 2.4;
  }
  // The rate of 1x depends on the type. On a type from 0x10 to 0x2B, 8x gives 8 * 11080 = 88640
  // kbit/s. The multiplier output drops the fraction, so 2.4x is shown as 2 while the rate uses
  // 2.4.
  const double base = type >= 0x10 && type <= 0x2B ? 11080 : type >= 0x40 && type <= 0x5A ? 35960 : 1200;
  if (kbitPerSecond) *kbitPerSecond = static_cast<uint32_t>(base * m);
  if (multiplier) *multiplier = static_cast<uint32_t>(m);
  return S_OK;
}

// ---- files and directories

HRESULT CODFileSystem::GetFileObject(const char* path, uint32_t flags, IQvFileObject** out) {
  if (!path || !out) return E_POINTER;
  *out = nullptr;
  std::wstring wide;
  if (!PathToWide(path, wide)) return E_INVALIDARG;
  Hold hold(m_driveLock);
  if (!m_fileSystem) return E_UNEXPECTED;
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  ODFS_ERROR e = m_fileSystem->GetVolumeInfo(&v);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_ALL;
  e = m_fileSystem->GetNodeAttributes(wide.c_str(), &a, &mask);
  if (e != ODFS_SUCCESS) {
    if (!(flags & QV_FILE_CREATE)) return static_cast<HRESULT>(e);
    // 0x40 is ODFS_NODE_REALTIME, so the real-time flag has an effect only when the file is
    // created here; an existing file keeps its type.
    e = m_fileSystem->CreateNewFile(wide.c_str(), (flags & QV_FILE_REALTIME) ? 0x40 : 0, 0x7BDE);
    if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  } else if (a.uFlags & ODFS_NODE_DIRECTORY) {
    return E_INVALIDARG;
  }
  // 0x01 opens for writing and 0x100 is ODFS_OPEN_ALIGNED. Format 17 volumes get both whatever the
  // flags say, while on others QV_FILE_WRITE adds the aligned bit.
  unsigned mode = v.uFormatType == 17 ? 0x101 : (0x01 | ((flags & QV_FILE_WRITE) ? 0x100 : 0));
  ODFS_FILESYSTEM_FILE_METADATA md{};
  e = m_fileSystem->GetUDFNodeMetadata(wide.c_str(), &md);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  // File type 249 is UDF's real-time file. Its handle adds ODFS_OPEN_SKIP_DEFECTS and
  // ODFS_OPEN_MPA_0X40, and CODFileObject::Write reports a skipped defect as S_FALSE.
  if (md.byFileType == 249) mode |= 0x60000;
  IFileObject* file = nullptr;
  e = m_fileSystem->GetFileObject(wide.c_str(), mode, &file);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  CODFileObject* object = new (std::nothrow) CODFileObject(file);
  // Our own reference is given back before the allocation is checked, so the file handle does not
  // leak when there is no memory for the wrapper.
  file->Release();
  if (!object) return E_OUTOFMEMORY;
  object->NonDelegeteAddRef();
  *out = object;
  return S_OK;
}

HRESULT CODFileSystem::GetDirObject(const char* path, uint32_t flags, IQvDirObject** out) {
  if (!path || !out) return E_POINTER;
  *out = nullptr;
  std::wstring wide;
  if (!PathToWide(path, wide)) return E_INVALIDARG;
  Hold hold(m_driveLock);
  if (!m_fileSystem) return E_UNEXPECTED;
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_ALL;
  ODFS_ERROR e = m_fileSystem->GetNodeAttributes(wide.c_str(), &a, &mask);
  if (e != ODFS_SUCCESS) {
    // Bit 0 of the flags asks for a missing directory to be created. A path that exists but names
    // a file is refused below.
    if (!(flags & 1)) return static_cast<HRESULT>(e);
    e = m_fileSystem->CreateNewDir(wide.c_str(), 0, 0xFFFFFFFFu);
    if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  } else if (!(a.uFlags & ODFS_NODE_DIRECTORY)) {
    return E_INVALIDARG;
  }
  IDirObject* dir = nullptr;
  e = m_fileSystem->GetDirObject(wide.c_str(), &dir);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  CODDirObject* object = new (std::nothrow) CODDirObject(dir);
  // Released before the null check for the same reason as in GetFileObject: the enumerator must
  // not leak if the wrapper could not be allocated.
  dir->Release();
  if (!object) return E_OUTOFMEMORY;
  object->NonDelegeteAddRef();
  *out = object;
  return S_OK;
}

HRESULT CODFileSystem::Rename(const char* path, const char* newPath) {
  if (!path || !newPath) return E_POINTER;
  std::wstring from, to;
  if (!PathToWide(path, from) || !PathToWide(newPath, to)) return E_INVALIDARG;
  return Rename(from.c_str(), to.c_str());
}

HRESULT CODFileSystem::Rename(const wchar_t* path, const wchar_t* newPath) {
  if (!path || !newPath) return E_POINTER;
  const std::wstring from(path), to(newPath);
  const size_t slash = to.rfind(L'\\');
  if (from.find(L'\\') == std::wstring::npos || slash == std::wstring::npos) return E_INVALIDARG;
  // Just the last component of the new path is used, so the node keeps its directory: renaming
  // \A\x to \B\y gives \A\y. Both paths must contain a backslash.
  const std::wstring name = to.substr(slash + 1);
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  // An empty name would be the parent entry's, and one longer than the record's field writes
  // past it.
  if (name.empty() || name.size() >= sizeof a.szName / sizeof a.szName[0]) return E_INVALIDARG;
  Hold hold(m_driveLock);
  if (!m_fileSystem) return E_UNEXPECTED;
  unsigned mask = ODFS_ATTR_NAME;
  // Reading the current name first makes a missing path fail here, before a change is attempted.
  ODFS_ERROR e = m_fileSystem->GetNodeAttributes(path, &a, &mask);
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  // The record still holds the old name. Clearing it makes a shorter new name end in a zero, with
  // no characters of the old one behind it.
  std::memset(a.szName, 0, sizeof a.szName);
  std::wmemcpy(a.szName, name.c_str(), name.size());
  mask = ODFS_ATTR_NAME;
  return static_cast<HRESULT>(m_fileSystem->SetNodeAttributes(path, &a, &mask));
}

HRESULT CODFileSystem::Remove(const char* path) {
  if (!path) return E_POINTER;
  std::wstring wide;
  if (!PathToWide(path, wide)) return E_INVALIDARG;
  return Remove(wide.c_str());
}

// The other overload converts its path and ends here, so the lock and the check for a mounted file
// system are in one place.
HRESULT CODFileSystem::Remove(const wchar_t* path) {
  if (!path) return E_POINTER;
  Hold hold(m_driveLock);
  if (!m_fileSystem) return E_UNEXPECTED;
  return static_cast<HRESULT>(m_fileSystem->Remove(path));
}

// ---- file and directory objects

HRESULT CODFileObject::GetSize(uint64_t* size) {
  if (!size) return E_POINTER;
  *size = m_file->GetSize();
  return S_OK;
}

HRESULT CODFileObject::SetSize(uint64_t size) { return static_cast<HRESULT>(m_file->SetSize(size)); }

HRESULT CODFileObject::Read(uint8_t* buffer, uint32_t length, uint32_t* read) {
  return static_cast<HRESULT>(m_file->Read(buffer, length, read));
}

HRESULT CODFileObject::Write(const uint8_t* buffer, uint32_t length, uint32_t* written) {
  const ODFS_ERROR e = m_file->Write(buffer, length, written);
  // A skipped defect is not a failure for the caller: S_FALSE passes an r < 0 test but can still
  // be told apart from a plain success.
  return e == ODFS_E_DEFECT_SKIPPED ? S_FALSE : static_cast<HRESULT>(e);
}

HRESULT CODFileObject::SetPosition(int64_t offset, int32_t origin, uint64_t* position) {
  // Moves the position and reports where it ended up. By the rules of IFileObject, an unknown
  // origin leaves it unchanged and a negative target becomes 0, so the caller should read the
  // result instead of assuming it.
  if (!position) return E_POINTER;
  *position = static_cast<uint64_t>(m_file->SetPosition(offset, static_cast<ODFS_FILESYSTEM_FILE_POSITION>(origin)));
  return S_OK;
}

// S_FALSE marks the end of the directory. A name has at most 255 characters of up to four UTF-8
// bytes, so a buffer of 1021 bytes holds any of them; one that is too small gives an empty string
// and E_INVALIDARG.
HRESULT CODDirObject::GetNext(char* name, uint32_t nameSize) {
  if (!name) return E_POINTER;
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_NAME;
  const ODFS_ERROR e = m_dir->GetNext(&a, &mask);
  if (e == ODFS_E_NO_MORE_ENTRIES) return S_FALSE;
  if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
  // Ends the name within its field, because WideToText reads until it meets a zero.
  a.szName[255] = 0;
  return WideToText(a.szName, name, nameSize) ? S_OK : E_INVALIDARG;
}

HRESULT CODDirObject::Rewind() { return static_cast<HRESULT>(m_dir->Rewind()); }
