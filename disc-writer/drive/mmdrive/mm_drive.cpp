/*
 * Drives one optical drive through a device controller and tells registered listeners about tray,
 * medium and removal events. A polling thread asks for the drive's condition, and Poll compares
 * the answer with the last one and passes changes through Notify to the listeners. The controller
 * is shared between that thread and the public methods under m_controllerLock; once removal has
 * been announced it is deleted, and methods that need it return the drive-gone error. Reference
 * counting decides when the object dies, and a last release during a poll is put off until that
 * poll has returned. Listener calls run without the listener lock, so they may register or
 * unregister.
 */
#include "disc-writer/drive/mmdrive/mm_drive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/media/medium.h"

namespace {

// Returned wherever the controller is already null. As the result of a poll it is nonzero, which
// ends the polling thread's loop.
constexpr ODFS_ERROR kDriveGone = ODFS_E_DRIVE_INVALIDATED;

using ODFS::FormatText;

// Big-endian read: the bytes 0x28 0x00 give 0x2800. The caller must have two readable bytes at p,
// and four for be32.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2); }

ODFS_ERROR Mapped(int hr) { return HRESULT_TO_ODFS_ERROR(static_cast<uint32_t>(hr)); }

// Keeps the low 32 bits only, to fit the %08x in log lines; it is not usable as an address.
unsigned Pointer(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Polling threads whose drive object was destroyed on them (its last reference dropped during
// a poll): they cannot join themselves, so they are joined here, by the next drive object made
// or destroyed elsewhere, or at the end of the process.
class Orphans {
 public:
  ~Orphans() { Reap(); }
  // Takes ownership of a thread object that may still be running. The object has to live until its
  // ThreadProc has returned, because that code still writes m_running after the drive is deleted.
  void Adopt(std::unique_ptr<CDriveEventThread> thread) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_threads.push_back(std::move(thread));
  }
  // Joins every thread but the caller's own.
  void Reap() {
    // Collected under the lock but joined after it is dropped. A thread being joined may still be
    // in the drive's destructor, whose closing Reap needs m_lock; joining with the lock held would
    // block both.
    std::vector<std::unique_ptr<CDriveEventThread>> done;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      for (auto it = m_threads.begin(); it != m_threads.end();) {
        // The drive's destructor calls Reap on the polling thread right after handing that thread
        // over, so the caller's own entry can be in the list and has to stay there.
        if ((*it)->IsCurrent()) {
          ++it;
        } else {
          done.push_back(std::move(*it));
          it = m_threads.erase(it);
        }
      }
    }
    done.clear();  // each stops and joins its thread
  }

 private:
  std::mutex m_lock;
  std::vector<std::unique_ptr<CDriveEventThread>> m_threads;
};

Orphans& orphans() {
  static Orphans o;
  return o;
}

// The polling thread running on this thread, and its drive.
thread_local CDriveEventThread* t_pollingThread = nullptr;
// Compared with this in OnPollingThread, so the polling thread of one drive counts as an ordinary
// caller for another drive.
thread_local const CMMDrive* t_polledDrive = nullptr;

// The medium state a condition code gives.
uint32_t GetMediumPresentStatus(uint32_t code) {
  // Codes outside these two groups count as a present medium, error codes included: 0x3A01 gives
  // kNoMedium, 0x0401 gives kMediumChanging, and 0 or 0x3A03 gives kMediumPresent.
  if (code == 0x0401 || code == 0x2800) return CMMDrive::kMediumChanging;
  if (code >= 0x3A00 && code <= 0x3A02) return CMMDrive::kNoMedium;
  return CMMDrive::kMediumPresent;
}

}  // namespace

// ---- the polling thread

CDriveEventThread::CDriveEventThread(CMMDrive* drive, ODFS_ERROR& err) : CThread(drive), m_id(drive->GetUniqueID()) {
  err = ODFS_SUCCESS;
  CDebugLog::DebugLog(3, "Drive#%s: event thread was created.", m_id.c_str());
}

// The stop is requested before the join, otherwise the join would wait for a loop that has no
// reason to end. This object can outlive its drive, so the log line uses m_id and not the drive
// pointer.
CDriveEventThread::~CDriveEventThread() {
  AskToStop();
  Stop();
  Join();
  CDebugLog::DebugLog(3, "Drive#%s: event thread was discarded.", m_id.c_str());
}

uint32_t CDriveEventThread::ThreadProc() {
  CMMDrive* drive = static_cast<CMMDrive*>(m_param);
  m_threadId.store(std::this_thread::get_id());
  t_pollingThread = this;
  t_polledDrive = drive;
  uint32_t result = 0;
  while (!Stopping()) {
    // Read afresh in each round, so a changed interval or a switch to off (0 or 0xFFFFFFFF) is
    // picked up without restarting the thread.
    const unsigned interval = drive->GetEventPollingInterval();
    if (interval != 0 && interval != 0xFFFFFFFFu) {
      result = drive->OnTimerEvent();
      // After the delete neither the drive nor its wait may be touched, hence the break. This
      // thread object survives, because the drive's destructor has moved it to the orphans.
      if (drive->DestroyAfterPoll()) {
        delete drive;  // the last reference went during the poll; this thread then ends
        break;
      }
      if (result != 0) break;  // the drive is gone
    }
    drive->WaitForNextPoll(*this, interval);
  }
  t_pollingThread = nullptr;
  t_polledDrive = nullptr;
  // From here IsPollingActivated reports false, so GetMedium stops waiting for a state that this
  // thread will no longer settle.
  m_running.store(false);
  return result;
}

// ---- the static operations

unsigned IMMDrive::GetDriveCount() {
  unsigned count = 0;
  // The failure value differs from 0, which is a valid count.
  if (CDeviceController::GetMaxDeviceCode(count) != 0) return 0xFFFFFFFFu;
  CDebugLog::DebugLog(3, "IMMDrive::GetDriveCount() == %d", count);
  return count;
}

ODFS_ERROR IMMDrive::GetDriveUniqueID(unsigned number, char* text, unsigned length) {
  const ODFS_ERROR err = Mapped(CDeviceController::GetDriveUniqueID(number, text, length));
  if (err == ODFS_SUCCESS) CDebugLog::DebugLog(3, "IMMDrive::GetDriveUniqueID(%d) == %s", number, text);
  return err;
}

ODFS_ERROR IMMDrive::CreateInstance(const char* id, IMMDrive** drive) {
  if (!id || !drive) {
    CDebugLog::DebugLog(1, "IMMDrive::CreateInstance() failed.(err = %08x)", ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  *drive = nullptr;
  // From here on a failure leaves null in *drive; an argument error returns earlier and does not
  // write to it.
  ODFS_ERROR err = ODFS_SUCCESS;
  CMMDrive* made = nullptr;
  try {
    made = new CMMDrive(id, err);
  } catch (const std::bad_alloc&) {
    // Also reached when an allocation inside the constructor fails, not just the one for the
    // object itself.
    made = nullptr;
  }
  if (!made) {
    CDebugLog::DebugLog(1, "No memory in IMMDrive::CreateInstance()!!");
    return ODFS_E_NO_MEMORY;
  }
  // This is the reference handed to the caller. After a failed construction the Release below
  // drops it again, and that destroys the object.
  made->AddRef();
  if (err != ODFS_SUCCESS) {
    made->Release();
    return err;
  }
  *drive = made;
  CDebugLog::DebugLog(3, "IMMDrive::CreateInstance(%s) was invoked.", id);
  return ODFS_SUCCESS;
}

ODFS_ERROR IMMDrive::GetLastCommandError(ODFS_MMDRIVE_ERROR_INFO* info) {
  if (!info) {
    CDebugLog::DebugLog(1, "IMMDrive::GetLastCommandError() failed.(err = %08x)", ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  // The error record belongs to CDeviceController as a whole, not to one drive object, so it
  // describes the last command recorded there. The fields are narrowed to 8, 8 and 16 bits when
  // copied.
  SLastErrorInfo last{};
  const int hr = CDeviceController::GetLastErrorInfo(&last);
  if (hr != 0) return Mapped(hr);
  info->byTaskStatus = static_cast<uint8_t>(last.uTaskStatus);
  info->bySenseKey = static_cast<uint8_t>(last.uSenseKey);
  info->wAdditionalErrorCode = static_cast<uint16_t>(last.uAdditionalSenseCode);
  info->uLBA = CDeviceController::GetLastErrorLBA();
  CDebugLog::DebugLog(3, "IMMDrive::GetLastCommandError(): tsv=%02x, sk=%02x, aec=%04x, uLBA=%08x", info->byTaskStatus,
                      info->bySenseKey, info->wAdditionalErrorCode, info->uLBA);
  return ODFS_SUCCESS;
}

// ---- construction

CMMDrive::CMMDrive(const char* id, ODFS_ERROR& err) : m_id(id ? id : "") {
  // A convenient point to join threads left over from drives that were destroyed on their own
  // polling thread.
  orphans().Reap();
  // Room for four calls in progress at once, so that Notify normally records a call without
  // allocating.
  m_calls.reserve(4);
  int hr = 0;
  m_controller = CDeviceController::CreateController(m_id.c_str(), hr);
  if (!m_controller) {
    err = Mapped(hr);
    return;
  }
  // The internal methods called below lock m_controllerLock again, so it has to be a lock that one
  // thread can take repeatedly.
  ODFS::CAutoLock hold(m_controllerLock);
  hr = m_controller->GetDeviceDetail(&m_detail);
  if (hr == 0) {
    err = GetDriveInfoInternal();
  } else {
    err = Mapped(hr);
  }
  if (err != ODFS_SUCCESS) {
    // The pointer is cleared as well, because the destructor still runs for this object and would
    // otherwise delete the controller a second time.
    CDeviceController::DeleteController(m_controller);
    m_controller = nullptr;
    return;
  }
  // When the query fails, m_awre keeps the value it was initialised with.
  unsigned char awre = 1;
  if (GetAutomaticWriteReallocationInternal(&awre) == ODFS_SUCCESS) m_awre.store(awre);
  // The starting point for Poll. A disc that is already present here sets the state to
  // kMediumPresent, so the first poll does not announce it as inserted.
  m_controller->ConditionCheck(&m_previous);
  m_mediumState.store(GetMediumPresentStatus(m_previous.uAdditionalSenseCode));
  err = ODFS_SUCCESS;
  CDebugLog::DebugLog(3, "CMMDrive(%s) instance was created.(err=%08x)", m_id.c_str(), err);
}

CMMDrive::~CMMDrive() {
  // The polling thread first: it uses this object until it has ended.
  EndThreadForDestruction();
  {
    ODFS::CAutoLock hold(m_controllerLock);
    if (m_controller) CDeviceController::DeleteController(m_controller);
    m_controller = nullptr;
  }
  CDebugLog::DebugLog(3, "CMMDrive(%s) instance was discarded.", m_id.c_str());
  orphans().Reap();
}

void CMMDrive::EndThreadForDestruction() {
  if (!m_thread) return;
  // The request comes before the wake-up: a thread woken first could find no stop request and
  // start another poll or wait.
  m_thread->AskToStop();
  WakePoll();
  if (OnPollingThread()) {
    // Destroyed by a poll's last reference: the thread ends once the poll returns, and is
    // joined elsewhere.
    orphans().Adopt(std::move(m_thread));
    return;
  }
  m_thread.reset();  // stops and joins
}

// ---- information

ODFS_ERROR CMMDrive::Invalidated(const std::string& operation) {
  Failed(operation, kDriveGone);
  return kDriveGone;
}

void CMMDrive::Failed(const std::string& operation, ODFS_ERROR err) {
  CDebugLog::DebugLog(1, "CMMDrive(%s)::%s:(err=%08x)", m_id.c_str(), operation.c_str(), err);
}

// Fills m_info from three sources: the inquiry strings and the capability bytes in m_detail, and
// feature descriptors asked from the drive one by one. A feature that is missing or cannot be read
// leaves its fields zero and is not an error.
ODFS_ERROR CMMDrive::GetDriveInfoInternal() {
  ODFS::CAutoLock hold(m_controllerLock);
  if (!m_controller) {
    CDebugLog::DebugLog(1, "CMMDrive(%s)::GetDriveInfo():(err=%08x)", m_id.c_str(), kDriveGone);
    return kDriveGone;
  }
  ODFS_MMDRIVE_INFO& d = m_info;
  std::memset(&d, 0, sizeof d);
  // Zero-terminated copies (the record was cleared), cut to their fields.
  const auto copy = [](char* to, size_t size, const char* from) {
    // At most size - 1 characters are copied, so the last byte stays zero: a 9-byte field takes 8
    // characters.
    std::memcpy(to, from, std::min(size - 1, std::strlen(from)));
  };
  copy(d.szUniqueID, sizeof d.szUniqueID, m_id.c_str());
  copy(d.szVendor, sizeof d.szVendor, m_detail.inquiry.szVendor);
  copy(d.szProduct, sizeof d.szProduct, m_detail.inquiry.szProduct);
  copy(d.szRevision, sizeof d.szRevision, m_detail.inquiry.szRevision);
  std::vector<uint8_t> answer(65536);
  // The feature descriptor (from answer byte 8) when the drive has the feature, else null.
  const auto feature = [&](uint16_t code) -> const uint8_t* {
    // One buffer serves all requests. Clearing it keeps bytes of the previous feature out of a
    // shorter answer, and a returned pointer is good only until the next call of this lambda.
    std::fill(answer.begin(), answer.end(), 0);
    if (m_controller->GetConfiguration(code, answer.data(), 65534) != 0) return nullptr;
    // Byte 3 of the descriptor is its length beyond the first four bytes; zero there, as after an
    // empty answer, counts as not having the feature.
    return answer[8 + 3] != 0 ? answer.data() + 8 : nullptr;
  };
  const auto classes = [](const uint8_t* f, size_t at, uint16_t* out) {
    // Four big-endian words starting at descriptor byte at: for 24 these are bytes 24 to 31.
    for (int i = 0; i < 4; ++i) out[i] = be16(f + at + 2 * static_cast<size_t>(i));
  };
  if (const uint8_t* f = feature(0x0023)) d.bBDRRandomRecording = f[8] & 1;
  if (const uint8_t* f = feature(0x002F)) {
    d.bDVDRTestWrite = (f[4] >> 2) & 1;
    d.bWriteDVDRDualLayer = (f[4] >> 3) & 1;
    d.bWriteDVDRW = (f[4] >> 1) & 1;
    d.bDVDRWWriteOrBlank = (f[4] >> 1) & 1;
  }
  if (const uint8_t* f = feature(0x002C)) {
    d.bRestrictedOverwriteIntermediate = (f[4] >> 1) & 1;
    // Merged with |= because the block above may already have set the flag. Either feature is
    // enough, and the order matters since the other block assigns it.
    d.bDVDRWWriteOrBlank |= f[4] & 1;
  }
  // Decided by the length byte alone: a descriptor with 4 further bytes gives 0, one with 5 or
  // more gives 1.
  if (const uint8_t* f = feature(0x0033)) d.bLayerJumpRecording = f[3] >= 5;
  if (const uint8_t* f = feature(0x0040)) {
    classes(f, 24, d.awBDROMReadClasses);
    classes(f, 16, d.awBDRReadClasses);
    classes(f, 8, d.awBDREReadClasses);
  }
  if (const uint8_t* f = feature(0x0041)) {
    classes(f, 16, d.awBDRWriteClasses);
    classes(f, 8, d.awBDREWriteClasses);
  }
  if (feature(0x0038)) d.bBDRPseudoOverwrite = 1;
  if (const uint8_t* f = feature(0x0050)) {
    d.abHDDVDRRead[0] = d.abHDDVDRRead[1] = f[4] & 1;
    d.bHDDVDRAMRead = f[6] & 1;
  }
  if (const uint8_t* f = feature(0x0051)) {
    d.bHDDVDRWrite = f[4] & 1;
    d.bHDDVDRAMWrite = f[6] & 1;
  }
  if (const uint8_t* f = feature(0x0107)) d.bStreamWriting = f[4] & 1;
  // The capabilities page from byte 2 on.
  const uint8_t* cap = m_detail.ability.abCapability;
  // cap[4] is byte 6 of the page. A value of 0x29 gives bCanLock 1, bCanEject 1 and
  // bLoadingMechanism 1. The first two decide whether the tray methods send anything to the drive.
  d.bCanLock = cap[4] & 1;
  d.bCanEject = (cap[4] >> 3) & 1;
  d.bLoadingMechanism = cap[4] >> 5;
  d.bReadDVDROM = (cap[0] >> 3) & 1;
  d.bReadDVDR = (cap[0] >> 4) & 1;
  d.bWriteDVDR = (cap[1] >> 4) & 1;
  d.bReadDVDRAM = (cap[0] >> 5) & 1;
  d.bWriteDVDRAM = (cap[1] >> 5) & 1;
  d.bIncrementalStreamWritable = d.bIncrementalStreamWritable2 = m_detail.ability.bIncrementalStreamWritable ? 1 : 0;
  d.wBufferSize = m_detail.ability.wBufferSize;
  d.bDetailConstant = m_detail.byConstant;
  CDebugLog::DebugLog(3, "CMMDrive(%s)::GetDriveInfoInternal() was invoked.", m_id.c_str());
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::GetDriveInfo(ODFS_MMDRIVE_INFO* info) {
  ODFS::CAutoLock hold(m_controllerLock);
  // The answer is the record built at construction, so no command is sent, yet a removed drive is
  // still reported as gone.
  if (!m_controller) return Invalidated("GetDriveInfo()");
  if (!info) {
    Failed("GetDriveInfo()", ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  *info = m_info;
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::GetAvailableWriteSpeeds(unsigned* speeds, unsigned capacity, unsigned* count) {
  ODFS::CAutoLock hold(m_controllerLock);
  const std::string name = FormatText("GetAvailableWriteSpeeds(%d)", capacity);
  if (!m_controller) return Invalidated(name);
  if (!speeds && !count) {
    Failed(name, ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  // Room for an 8-byte header and 32 descriptors of 16 bytes, 520 in all; the request and the
  // limit on n use the same 32.
  uint8_t data[520] = {};
  const int hr = m_controller->GetPerformance(0, 0, 32, 3, data, sizeof data);
  if (hr != 0) {
    Failed(name, Mapped(hr));
    return Mapped(hr);
  }
  const uint32_t length = be32(data);
  // The length does not count its own four bytes but does count the other four of the header: 36
  // gives (36 - 4) / 16 = 2 descriptors. The limit of 32 keeps the reads inside data whatever
  // length the drive reports, and a length below 4 gives none.
  const unsigned n = std::min<unsigned>(length >= 4 ? (length - 4) / 16 : 0, 32);
  // The number found, even when capacity is smaller, so a caller can pass null speeds first and
  // size its array from the count.
  if (count) *count = n;
  // The speed is the last four bytes of a descriptor; for the second one that is data bytes 36 to
  // 39.
  if (speeds)
    for (unsigned i = 0; i < std::min(n, capacity); ++i) speeds[i] = be32(data + 8 + 16 * i + 12);
  return ODFS_SUCCESS;
}

// ---- polling

unsigned CMMDrive::SetEventPollingInterval(unsigned milliseconds) {
  const unsigned previous = m_interval.exchange(milliseconds);
  CDebugLog::DebugLog(3, "CMMDrive(%s)::SetEventPollingInterval(%d) was invoked.", m_id.c_str(), milliseconds);
  // Ends a wait that is still running on the old interval, which could otherwise delay the new one
  // by its full length.
  WakePoll();
  return previous;
}

void CMMDrive::WakePoll() {
  {
    std::lock_guard<std::mutex> hold(m_pollLock);
    // Changed under the lock the waiter holds while testing it, so a wake-up cannot fall between
    // the test and the sleep.
    ++m_pollGeneration;
  }
  m_pollWake.notify_all();
}

void CMMDrive::WaitForNextPoll(CDriveEventThread& thread, unsigned interval) {
  const bool off = interval == 0 || interval == 0xFFFFFFFFu;
  // With polling off the thread does not sleep forever but comes back after the idle time and
  // reads the interval again.
  const std::chrono::milliseconds wait(off ? kIdleCheckMilliseconds : interval);
  std::unique_lock<std::mutex> hold(m_pollLock);
  const uint64_t seen = m_pollGeneration;
  // The generation tells a real wake-up from a spurious one. Stopping() is tested too, since a
  // stop requested before this wait began has its generation already included in seen.
  tolva::wait_for(m_pollWake, hold, wait, [&] { return m_pollGeneration != seen || thread.Stopping(); });
}

ODFS_ERROR CMMDrive::StartEventThread() {
  ODFS::CAutoLock hold(m_threadLock);
  // Starting twice is harmless: the existing thread object is kept and the call succeeds.
  if (m_thread) return ODFS_SUCCESS;
  ODFS_ERROR err = ODFS_SUCCESS;
  std::unique_ptr<CDriveEventThread> thread;
  try {
    thread = std::make_unique<CDriveEventThread>(this, err);
  } catch (const std::bad_alloc&) {
    CDebugLog::DebugLog(1, "No memory in CMMDrive::CMMDrive()!!");
    return ODFS_E_NO_MEMORY;
  }
  if (err != ODFS_SUCCESS) return HRESULT_TO_ODFS_ERROR(err);
  // In place before the thread starts: the thread and its listeners find it there.
  m_thread = std::move(thread);
  // Marked before Run, because a thread that ended quickly would clear the flag first and a later
  // mark would leave it wrongly set.
  m_thread->MarkRunning();
  if (!m_thread->Run()) {
    m_thread.reset();
    return ODFS_E_THREAD_START;
  }
  m_thread->SetPriority(0);
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::StopEventThread() {
  // Tested before m_threadLock is taken: another thread may hold that lock in the Join below while
  // it waits for this very thread.
  if (OnPollingThread()) {
    // A listener on the polling thread: the thread cannot join itself, and the thread object it
    // runs on must stay. The stop is asked for; the object goes at the next stop from another
    // thread or with the drive object.
    CDebugLog::DebugLog(1, "CMMDrive::StopEventThread() is invoked in the Event Thread itself!!");
    m_pollGate.store(0);
    t_pollingThread->AskToStop();
    WakePoll();
    return ODFS_SUCCESS;
  }
  ODFS::CAutoLock hold(m_threadLock);
  if (!m_thread) return ODFS_SUCCESS;
  m_pollGate.store(0);
  m_thread->AskToStop();
  if (!m_thread->Stop()) {
    CDebugLog::DebugLog(1, "CDriveEventThread::Stop() failed in CMMDrive::StopEventThread()!!");
    return ODFS_E_THREAD_STOP;
  }
  // Cuts short the wait between polls, so the join lasts no longer than a poll in progress.
  WakePoll();
  if (!m_thread->Join()) {
    CDebugLog::DebugLog(1, "CDriveEventThread::Join() failed in CMMDrive::StopEventThread()!!");
    return ODFS_E_THREAD_STOP;
  }
  m_thread.reset();
  return ODFS_SUCCESS;
}

// Reports whether a thread object exists, not whether it runs: a thread that ended because the
// drive was gone still counts until it is stopped. IsPollingActivated looks at the running state.
ODFS_ERROR CMMDrive::IsEventThreadActive(unsigned char* active) {
  if (!active) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMMDrive(%s)::IsEventThreadActive()!!", m_id.c_str());
    return ODFS_E_INVALID_ARG;
  }
  ODFS::CAutoLock hold(m_threadLock);
  *active = m_thread ? 1 : 0;
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::EnableEventPolling(unsigned char enable) {
  if (!enable) {
    // Disabling is counted, so calls nest: two disables followed by one enable leave the count at
    // 1 and polling still off.
    m_disableCount.fetch_add(1);
    return ODFS_SUCCESS;
  }
  uint32_t count = m_disableCount.load();
  // A failed exchange reloads count, and the loop gives up at zero. A surplus enable is thus
  // ignored instead of wrapping the unsigned counter round to a huge value.
  while (count > 0 && !m_disableCount.compare_exchange_weak(count, count - 1)) {
  }
  return ODFS_SUCCESS;
}

bool CMMDrive::OnPollingThread() const { return t_polledDrive == this; }

bool CMMDrive::IsPollingActivated() {
  const unsigned interval = m_interval.load();
  if (interval == 0 || interval == 0xFFFFFFFFu || m_disableCount.load() != 0) return false;
  ODFS::CAutoLock hold(m_threadLock);
  return m_thread && m_thread->IsRunning();
}

ODFS_ERROR CMMDrive::LockDeviceController() {
  // Holds the same lock the methods here take, so a caller can group several operations. Poll
  // stops at its condition check meanwhile; the release must come from the same thread.
  m_controllerLock.Lock();
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::ReleaseDeviceController() {
  m_controllerLock.Unlock();
  return ODFS_SUCCESS;
}

long CMMDrive::AddRef() {
  std::lock_guard<std::mutex> hold(m_refLock);
  return CRefCountImpl::AddRef();
}

long CMMDrive::Release() {
  bool destroy = false;
  long count = 0;
  {
    std::lock_guard<std::mutex> hold(m_refLock);
    count = CRefCountImpl::ReleaseWithoutDelete();
    // The count and both flags are judged under one lock. m_dying makes sure destruction is
    // started once, even if the count rises and reaches zero again.
    if (count <= 0 && !m_dying && !m_keepAlive) {
      m_dying = true;
      // Deleting here would pull the object from under the running poll, so ThreadProc does it
      // once OnTimerEvent has returned.
      if (OnPollingThread()) m_destroyAfterPoll.store(true);
      else destroy = true;
    }
  }
  // Done outside m_refLock, which is a member and dies with the object. The destructor may also
  // wait for the polling thread, whose poll can need that lock.
  if (destroy) delete this;
  return count > 0 ? count : 0;
}

void CMMDrive::SetKeepAliveAtZeroReference(unsigned char keep) {
  // Clearing the flag destroys nothing by itself, even at a count of zero; only a later Release
  // looks at it.
  std::lock_guard<std::mutex> hold(m_refLock);
  m_keepAlive = keep;
}

ODFS_ERROR CMMDrive::OnTimerEvent() {
  // A skipped poll returns success, because another value would end the polling thread.
  if (!m_pollGate.load() || m_disableCount.load() != 0) return ODFS_SUCCESS;
  return Poll();
}

ODFS_ERROR CMMDrive::Poll() {
  SDeviceCondition condition{};
  int hr = 0;
  {
    // Held for the query only. The notifications below run after it is released, so other threads
    // can use the drive while a listener works.
    ODFS::CAutoLock hold(m_controllerLock);
    if (!m_controller) return ODFS_SUCCESS;
    hr = m_controller->ConditionCheck(&condition);
  }
  // A failed check of whatever kind is treated as removal: listeners are told, the controller is
  // deleted, and the result ends the thread.
  if (hr != 0) {
    OnDriveRemoved();
    CDebugLog::DebugLog(2, "Drive is Invalidated in CMMDrive(%s)::OnTimerEvent()!!", m_id.c_str());
    return kDriveGone;
  }
  const ODFS_MMDRIVE_ALL_ERROR_CODE code = condition.uAdditionalSenseCode;
  // Sent on each completed check, changed or not, unlike the tray and medium events, which depend
  // on a difference from before.
  OnCheckCondition(code);
  if (condition.byTrayOpen != m_previous.byTrayOpen) OnTrayStatusChanged(condition.byTrayOpen);
  if (code != m_previous.uAdditionalSenseCode || m_mediumState.load() == kMediumChanging) {
    // The codes 0x3A00, 0x0401 and 0 in successive polls take the state from kNoMedium through
    // kMediumChanging to kMediumPresent, with one insertion event at the end. A disc exchange seen
    // only as 0x2800 and then 0 also announces an insertion, without an ejection before it.
    const uint32_t next = GetMediumPresentStatus(code);
    if (next == kMediumChanging) {
      m_mediumState.store(kMediumChanging);
    } else if (next == kNoMedium) {
      // Leaving kMediumChanging for kNoMedium counts as an ejection too, not just leaving
      // kMediumPresent.
      if (m_mediumState.load() != kNoMedium) OnMediumEjected();
      m_mediumState.store(kNoMedium);
    } else if (m_mediumState.load() != kMediumPresent) {
      // Stored before the medium is opened, so threads waiting in GetMedium for the loading to
      // finish can go on.
      m_mediumState.store(kMediumPresent);
      IMedium* medium = nullptr;
      ODFS_MEDIUM_INFO info{};
      ODFS_ERROR err = GetMedium(1, &medium);
      if (err == ODFS_SUCCESS) err = medium->GetMediumInfo(&info);
      // Listeners receive the condition code of this poll, not err from opening the medium.
      if (err != ODFS_SUCCESS) OnMediumError(code);
      else OnMediumInserted(&info);
      // Released only after the listeners have returned. The info they were given is a local of
      // this block, so they must copy what they want to keep.
      if (medium) medium->Release();
    }
  }
  m_previous = condition;
  return ODFS_SUCCESS;
}

// ---- notifications

template <class Notification>
void CMMDrive::Notify(Kind kind, Notification notification) {
  // A reference for the time of the calls, so that a listener dropping the last one does not
  // destroy the object under them. The polling thread takes none: a release elsewhere waits for
  // it to end, and its own releases destroy nothing before its poll is over (Release); a
  // reference taken there could bring back an object another thread is already destroying.
  const bool keep = !OnPollingThread();
  // A result of 1 means the count was zero before, so nobody else holds the object and the
  // matching Release must not destroy it.
  const bool only = keep && AddRef() == 1;
  if (only) SetKeepAliveAtZeroReference(1);
  {
    std::unique_lock<std::mutex> hold(m_listenerLock);
    const std::thread::id self = std::this_thread::get_id();
    // The position is a member, one for each kind of event, so that UnregisterEventListener can
    // move it when the entry it points to goes away.
    m_cursors[kind] = m_listeners.GetHeadPosition();
    while (ODFS::POSITION at = m_cursors[kind]) {
      IMMDriveEventListener* listener = m_listeners.GetAt(at);
      // Advanced before the call, because the listener may remove itself and its entry could then
      // no longer be used to find the next.
      m_cursors[kind] = m_listeners.GetNext(at);
      m_calls.push_back({listener, self});
      // The mutex is not recursive; with it held, a listener that registers or unregisters from
      // inside its call would block forever.
      hold.unlock();
      notification(listener);
      hold.lock();
      // Searched from the back so that with nested calls the innermost entry goes first. The base
      // of the next reverse iterator is the forward iterator to the same element, which erase
      // needs.
      for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
        if (it->listener == listener && it->thread == self) {
          m_calls.erase(std::next(it).base());
          break;
        }
      }
      m_callReturned.notify_all();
    }
  }
  // The controller goes only after the listeners have heard of the removal, so it still exists
  // during their calls. Later calls find null and report the drive as gone.
  if (kind == kRemoved) {
    ODFS::CAutoLock hold(m_controllerLock);
    if (m_controller) CDeviceController::DeleteController(m_controller);
    m_controller = nullptr;
  }
  // If the count was zero, the keep-alive flag must still be set during Release so that the object
  // survives. Otherwise the flag is cleared first, and Release may destroy the object if a
  // listener dropped the last other reference; nothing may touch a member after that.
  if (only) {
    Release();
    SetKeepAliveAtZeroReference(0);
  } else if (keep) {
    SetKeepAliveAtZeroReference(0);
    Release();
  }
}

void CMMDrive::OnTrayStatusChanged(unsigned char opened) {
  CDebugLog::DebugLog(3, "CMMDrive(%s)::OnTrayStatusChanged(%d) was invoked.", m_id.c_str(), opened);
  Notify(kTray, [opened](IMMDriveEventListener* l) { l->OnTrayStatusChanged(opened); });
}

void CMMDrive::OnDriveRemoved() {
  CDebugLog::DebugLog(3, "CMMDrive(%s)::OnDriveRemoved() was invoked.", m_id.c_str());
  Notify(kRemoved, [](IMMDriveEventListener* l) { l->OnDriveRemoved(); });
}

void CMMDrive::OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE code) {
  Notify(kCondition, [code](IMMDriveEventListener* l) { l->OnCheckCondition(code); });
}

void CMMDrive::OnMediumInserted(const ODFS_MEDIUM_INFO* info) {
  CDebugLog::DebugLog(3, "CMMDrive(%s)::OnMediumInserted(%02x) was invoked.", m_id.c_str(), info ? info->eMediumType : 0);
  // The pointer is captured as it is, which is enough because Notify returns only after the last
  // call has ended.
  Notify(kInserted, [info](IMMDriveEventListener* l) { l->OnMediumInserted(info); });
}

void CMMDrive::OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE code) {
  CDebugLog::DebugLog(3, "CMMDrive(%s)::OnMediumError(%04x) was invoked.", m_id.c_str(), code);
  Notify(kError, [code](IMMDriveEventListener* l) { l->OnMediumError(code); });
}

void CMMDrive::OnMediumEjected() {
  CDebugLog::DebugLog(3, "CMMDrive(%s)::OnMediumEjected() was invoked.", m_id.c_str());
  Notify(kEjected, [](IMMDriveEventListener* l) { l->OnMediumEjected(); });
}

ODFS_ERROR CMMDrive::RegisterEventListener(IMMDriveEventListener* listener) {
  std::lock_guard<std::mutex> hold(m_listenerLock);
  // Refusing duplicates keeps one entry per listener, so a single unregister removes it
  // completely.
  for (ODFS::POSITION p = m_listeners.GetHeadPosition(); p; p = m_listeners.GetNext(p)) {
    if (m_listeners.GetAt(p) == listener) {
      CDebugLog::DebugLog(2, "CMMDrive(%s)::RegisterEventListener(%08x):the same listener was already registered.",
                          m_id.c_str(), Pointer(listener));
      return ODFS_E_ALREADY_REGISTERED;
    }
  }
  if (!m_listeners.AddTail(listener)) return ODFS_E_NO_MEMORY;
  CDebugLog::DebugLog(3, "CMMDrive(%s)::RegisterEventListener(%08x) was invoked.", m_id.c_str(), Pointer(listener));
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::UnregisterEventListener(IMMDriveEventListener* listener) {
  std::unique_lock<std::mutex> hold(m_listenerLock);
  ODFS::POSITION at = nullptr;
  for (ODFS::POSITION p = m_listeners.GetHeadPosition(); p && !at; p = m_listeners.GetNext(p))
    if (m_listeners.GetAt(p) == listener) at = p;
  if (!at) {
    CDebugLog::DebugLog(1, "CMMDrive(%s)::UnregisterEventListener(%08x):(err=%08x)", m_id.c_str(), Pointer(listener),
                        ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  // With listeners A, B and C, a notification inside A has its cursor at B; removing B moves the
  // cursor to C. Left alone, it would point to a removed entry.
  for (ODFS::POSITION& cursor : m_cursors)
    if (cursor == at) cursor = m_listeners.GetNext(at);
  m_listeners.RemoveAt(at);
  CDebugLog::DebugLog(3, "CMMDrive(%s)::UnregisterEventListener(%08x) was invoked.", m_id.c_str(), Pointer(listener));
  // Listeners hold no reference: one that is going away must not be inside a call on another
  // thread when this returns. From inside a notification nothing is waited for (the call in
  // progress may be the caller's own).
  const std::thread::id self = std::this_thread::get_id();
  const bool inside = std::any_of(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.thread == self; });
  // The wait gives up m_listenerLock, so notifications can finish meanwhile. The caller must not
  // hold a lock that the listener's running call needs, or neither side gets on.
  if (!inside)
    m_callReturned.wait(hold, [&] {
      return std::none_of(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.listener == listener; });
    });
  return ODFS_SUCCESS;
}

// ---- tray, lock, access, reallocation

ODFS_ERROR CMMDrive::OpenTray(unsigned char open) {
  ODFS::CAutoLock hold(m_controllerLock);
  const std::string name = FormatText("OpenTray(%d)", open);
  if (!m_controller) return Invalidated(name);
  // Checked against the record from construction, so a drive without this ability is never sent
  // the command.
  if (!m_info.bCanEject) {
    Failed(name, ODFS_E_NOT_SUPPORTED);
    return ODFS_E_NOT_SUPPORTED;
  }
  const ODFS_ERROR err = Mapped(m_controller->DoorControl(open != 0));
  CDebugLog::DebugLog(err ? 1 : 3, "CMMDrive(%s)::OpenTray(%d):(err=%08x)", m_id.c_str(), open, err);
  return err;
}

ODFS_ERROR CMMDrive::IsTrayOpened(unsigned char* opened) {
  ODFS::CAutoLock hold(m_controllerLock);
  if (!m_controller) return Invalidated("IsTrayOpened()");
  if (!m_info.bCanEject) {
    Failed("IsTrayOpened()", ODFS_E_NOT_SUPPORTED);
    return ODFS_E_NOT_SUPPORTED;
  }
  if (!opened) {
    Failed("IsTrayOpened()", ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  // Asks the drive now instead of using the last poll's answer, and leaves m_previous alone, so
  // the next poll still notices and announces the change.
  SDeviceCondition condition{};
  const int hr = m_controller->ConditionCheck(&condition);
  if (hr != 0) {
    Failed("IsTrayOpened()", Mapped(hr));
    return Mapped(hr);
  }
  *opened = condition.byTrayOpen;
  CDebugLog::DebugLog(3, "CMMDrive(%s)::IsTrayOpened() == %d", m_id.c_str(), *opened);
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::LockTray(unsigned char lock) {
  ODFS::CAutoLock hold(m_controllerLock);
  const std::string name = FormatText("LockTray(%d)", lock);
  if (!m_controller) return Invalidated(name);
  if (!m_info.bCanLock) {
    Failed(name, ODFS_E_NOT_SUPPORTED);
    return ODFS_E_NOT_SUPPORTED;
  }
  const ODFS_ERROR err = Mapped(m_controller->LockDevice(lock != 0));
  if (err) Failed(name, err);
  return err;
}

ODFS_ERROR CMMDrive::IsTrayLocked(unsigned char* locked) {
  ODFS::CAutoLock hold(m_controllerLock);
  if (!m_controller) return Invalidated("IsTrayLocked()");
  if (!m_info.bCanLock) {
    Failed("IsTrayLocked()", ODFS_E_NOT_SUPPORTED);
    return ODFS_E_NOT_SUPPORTED;
  }
  if (!locked) {
    Failed("IsTrayLocked()", ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  // Read afresh, because m_detail holds the lock state from the time of construction.
  SDeviceDetail detail{};
  const int hr = m_controller->GetDeviceDetail(&detail);
  if (hr != 0) {
    Failed("IsTrayLocked()", Mapped(hr));
    return Mapped(hr);
  }
  *locked = (detail.ability.abCapability[4] >> 1) & 1;  // Lock State
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::AcquireExclusiveAccess(unsigned char acquire) {
  ODFS::CAutoLock hold(m_controllerLock);
  const std::string name = FormatText("AcquireExclusiveAccess(%d)", acquire);
  if (!m_controller) return Invalidated(name);
  const ODFS_ERROR err = Mapped(m_controller->LockDeviceHandle(acquire != 0));
  CDebugLog::DebugLog(err ? 1 : 3, "CMMDrive(%s)::%s:(err=%08x)", m_id.c_str(), name.c_str(), err);
  return err;
}

ODFS_ERROR CMMDrive::HasExclusiveAccess(unsigned char* has) {
  ODFS::CAutoLock hold(m_controllerLock);
  if (!m_controller) return Invalidated("HasExclusiveAccess()");
  if (!has) {
    Failed("HasExclusiveAccess()", ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  *has = m_controller->GetLockDeviceHandleCount() != 0 ? 1 : 0;
  CDebugLog::DebugLog(3, "CMMDrive(%s)::HasExclusiveAccess() == %d", m_id.c_str(), *has);
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::GetAutomaticWriteReallocationInternal(unsigned char* enabled) {
  ODFS::CAutoLock hold(m_controllerLock);
  if (!m_controller) {
    CDebugLog::DebugLog(1, "CMMDrive(%s)::GetAutomaticWriteReallocationInternal():(err=%08x)", m_id.c_str(), kDriveGone);
    return kDriveGone;
  }
  // An 8-byte header and 12 bytes of page, so page byte 2 is at index 10. A null enabled still
  // runs the query but drops the value.
  uint8_t page[20] = {};
  const int hr = m_controller->ModeSense(0x01, 0x00, page, sizeof page);
  if (hr != 0) return Mapped(hr);
  if (enabled) *enabled = page[8 + 2] >> 7;  // AWRE
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::SetAutomaticWriteReallocation(unsigned char enable) {
  ODFS::CAutoLock hold(m_controllerLock);
  const std::string name = FormatText("SetAutomaticWriteReallocation(%d)", enable);
  if (!m_controller) return Invalidated(name);
  const unsigned char want = enable ? 1 : 0;
  // Compared with the remembered setting, so an unchanged request sends nothing to the drive.
  if (want == m_awre.load()) return ODFS_SUCCESS;
  m_awre.store(want);
  // The read-error recovery page: header 8 bytes, AWRE is bit 7 of page byte 2.
  uint8_t page[20] = {};
  const auto sense = [&](uint8_t control) {
    std::memset(page, 0, sizeof page);
    return m_controller->ModeSense(0x01, control, page, sizeof page);
  };
  // The query with control 0x40 only decides whether the change is supported: bit 7 must be set in
  // its answer. The setting itself is read with 0x00.
  int hr = sense(0x40);
  if (hr != 0) return Mapped(hr);
  if (!(page[8 + 2] & 0x80)) {
    CDebugLog::DebugLog(2, "Automatic Write Reallocation is not enabled in CMMDrive(%s)::SetAutomaticWriteReallocation()(1)!!",
                        m_id.c_str());
    return ODFS_E_NOT_SUPPORTED;
  }
  if ((hr = sense(0x00)) != 0) return Mapped(hr);
  // The drive already has the wanted value although the remembered one differed, so nothing is
  // written and the call succeeds.
  if ((page[8 + 2] >> 7) == want) {
    CDebugLog::DebugLog(2, "Automatic Write Reallocation is inconsistent in CMMDrive(%s)::SetAutomaticWriteReallocation()!!",
                        m_id.c_str());
    return ODFS_SUCCESS;
  }
  // Only bit 7 changes and the rest goes back as it was read: 0xC0 becomes 0x40 when disabling.
  page[8 + 2] = static_cast<uint8_t>(want ? page[8 + 2] | 0x80 : page[8 + 2] & 0x7F);
  if ((hr = m_controller->ModeSelect(page, sizeof page)) != 0) return Mapped(hr);
  // Read back, because an accepted ModeSelect alone does not show that the drive took the value.
  if ((hr = sense(0x00)) != 0) return Mapped(hr);
  if ((page[8 + 2] >> 7) != want) {
    CDebugLog::DebugLog(2, "Automatic Write Reallocation is not enabled in CMMDrive(%s)::SetAutomaticWriteReallocation()(2)!!",
                        m_id.c_str());
    return ODFS_E_NOT_SUPPORTED;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CMMDrive::GetAutomaticWriteReallocation(unsigned char* enabled) {
  // The answer is the remembered value, so this needs neither the lock nor a controller and works
  // after the drive is gone.
  if (!enabled) {
    Failed("GetAutomaticWriteReallocation()", ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  *enabled = m_awre.load();
  return ODFS_SUCCESS;
}

// ---- the medium

ODFS_ERROR CMMDrive::GetMedium(unsigned char readOnly, IMedium** medium) {
  {
    // Locked for this check alone. Keeping the lock through the wait below would hold up the very
    // poll that is to settle the state.
    ODFS::CAutoLock hold(m_controllerLock);
    if (!m_controller) return Invalidated("GetMedium()");
  }
  if (!medium) {
    Failed("GetMedium()", ODFS_E_INVALID_ARG);
    return ODFS_E_INVALID_ARG;
  }
  *medium = nullptr;
  // A disc that is still being loaded: the polling thread settles the state, so the caller waits
  // without the controller lock (the polling thread itself never waits for itself).
  if (!OnPollingThread()) {
    for (int step = 0; step < kMediumWaitSteps; ++step) {
      // Without active polling the state would not change, so waiting is pointless. When the steps
      // run out the medium is tried anyway.
      if (m_mediumState.load() != kMediumChanging || !IsPollingActivated()) break;
      tolva::sleep_for(std::chrono::milliseconds(500));
    }
  }
  ODFS::CAutoLock hold(m_controllerLock);
  // Tested again, because the drive may have been removed during the wait.
  if (!m_controller) return Invalidated("GetMedium()");
  // Makes OnTimerEvent skip its polls while the medium is examined. A poll already past the gate
  // is held back by the controller lock.
  m_pollGate.store(0);
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<IMedium> made(CMedium::CreateMedium(this, m_controller, m_controllerLock, readOnly, err));
  // Detach passes the reference to the caller, who must release it; on failure *medium stays null.
  if (err == ODFS_SUCCESS && made) *medium = made.Detach();
  CDebugLog::DebugLog(err ? 1 : 3, "CMMDrive(%s)::GetMedium()(err=%08x)", m_id.c_str(), err);
  // Reopened on success and failure alike; a return added between the two stores would leave
  // polling shut off.
  m_pollGate.store(1);
  return err;
}
