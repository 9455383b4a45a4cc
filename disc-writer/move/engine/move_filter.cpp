/*
 * Moves a recorded stream onto an optical disc. PutStream runs each piece through the decryptor,
 * the cutter and the translator on the caller's thread, while a CPullStream thread takes the
 * translator's output, has the seeker index it and writes it to the target file. SelectDrive comes
 * first, then InitializeMove and PrepareRunning, then the data and FlushAllData, and at last
 * FinalizeMove or TerminateMove. SuspendMove and ResumeMove change discs in between: target file
 * and seeker belong to one disc, whereas cutter, decryptor and translator last for the whole move.
 * The two threads share their state under m_lock, which must be free whenever one of them waits
 * for the other. The stage maker at the end builds the stages that fit the disc's format type.
 */
#include "disc-writer/move/engine/move_filter.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/base/stream/event.h"
#include "disc-writer/bdav/bdav_translator.h"
#include "disc-writer/move/cutter/stream_cutter.h"
#include "disc-writer/move/dvd-graph/translator.h"
#include "disc-writer/move/engine/format_stages.h"
#include "disc-writer/move/engine/null_stages.h"
#include "disc-writer/udf/front-end/od_file_system.h"

namespace {

constexpr HRESULT kWrongDisc = E_FAIL;  // a disc of the wrong family or state for the move
// Stands for three cases: too little free space before the start, too little room after growing
// the target file, and a write of which the medium takes nothing.
constexpr HRESULT kDiscFull = static_cast<HRESULT>(0x80043AA2u);
// The result of CloseDisc while a target file is still open.
constexpr HRESULT kCloseRefused = static_cast<HRESULT>(0x80040227u);
constexpr int32_t kProgressNotice = static_cast<int32_t>(0x80080BC0u);
constexpr int32_t kSeekWriteFailure = 3;

// Times in the configuration are 27 MHz ticks, while the cutter and the progress work in
// milliseconds: 2000 ms are 54,000,000 ticks.
constexpr int64_t kTicksPerMs = 27000;
// 130 MiB; a disc needs more than this free before a move starts or resumes on it.
constexpr uint64_t kLeastFree = 0x8200000;
// One byte more than kPauseReserve, so the room left after taking off the reserve is at least one
// byte.
constexpr uint64_t kLeastRoom = 0x8000001;
// 128 MiB held back from the room of the target file when the pause position is worked out.
constexpr int64_t kPauseReserve = 0x8000000;
// One tick under two seconds, compared with <=, so an item of exactly 54,000,000 ticks stays.
constexpr int64_t kShortestItem = 53999999;  // ticks: an item this short or shorter is dropped
// 32 KiB: for format type 0 the writes are cut so that they end on multiples of this file offset,
// apart from the last one.
constexpr uint32_t kDvdUnit = 0x8000;

using ODFS::CAutoLock;

class CQvMoveFilterImpl;

// Takes the translator's output buffers on a thread of its own, lets the seeker index each one
// and writes them into the target file, holding back what does not fill a whole unit.
class CPullStream {
 public:
  // The thread starts in the body, when the members it reads have been initialised. It calls back
  // into the filter at once, so the filter's seeker and target must be in place or guarded by a
  // lock the creator holds.
  explicit CPullStream(CQvMoveFilterImpl* filter, uint32_t firstChunk, uint32_t unit)
      : m_filter(filter), m_firstChunk(firstChunk), m_unit(unit) {
    m_thread = std::thread([this] { Run(); });
  }
  // Stops the thread: it first writes what the translator's output queue holds, then the
  // pending bytes, unless a seek or write failed.
  ~CPullStream() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void Run();
  // Writes the bytes whole, going on after partial writes; false after a failure.
  bool WriteAll(const uint8_t* data, size_t length);
  void Take(QVST_DATA_BUFFER* buffer);

  // Not owned. The filter ends this object before it lets go of the stages the thread uses.
  CQvMoveFilterImpl* m_filter;
  std::atomic<bool> m_stop{false};
  // Bytes still missing until the file offset reaches a unit boundary; counts down to zero and
  // then m_unit takes over.
  uint32_t m_firstChunk;
  // Zero means no alignment: everything is written as it comes.
  uint32_t m_unit;
  // Once set it stays set, and this stream neither indexes nor writes again. After construction
  // only the thread touches it.
  bool m_failed = false;
  // Bytes the seeker has already indexed but the file has not yet received.
  std::vector<uint8_t> m_pending;
  std::thread m_thread;
};

// m_lock guards the state of the move and m_sinkLock the owner's sink. An event is delivered with
// m_sinkLock held, and the owner may answer it with a call that takes m_lock, so m_lock is let go
// before m_sinkLock is taken.
class CQvMoveFilterImpl : public IQvMoveFilter {
 public:
  // The lock belongs to the caller and must outlive the filter. It must also be recursive:
  // ResumeMove holds it while it calls SelectDrive, which takes it again.
  CQvMoveFilterImpl(IMoveFilterImplMgr* manager, CCritSec* lock, std::unique_ptr<IMoveStageMaker> maker)
      : m_manager(manager), m_lock(*lock), m_maker(std::move(maker)) {
    // Event sinks are reference counted but the filter is owned through a unique_ptr, so a small
    // counted object stands in for it at the file system.
    m_forwarder = new EventForwarder(this);
  }
  ~CQvMoveFilterImpl() override;

  // Waits while an event is being delivered, so the sink must not call this from inside its own
  // OnMoveEvent: m_sinkLock is not recursive.
  HRESULT SetEventSink(IQvBurningEvent* sink) override {
    std::lock_guard<std::mutex> hold(m_sinkLock);
    m_sink = sink;
    return S_OK;
  }

  // Works on a file system made for this one call, so no drive needs to be selected and a running
  // move is not held up.
  HRESULT GetAvailableDrives(uint32_t format, uint32_t* count) override {
    return WithNewFileSystem([&](IQvFileSystem* fs) { return fs->GetAvailableDrives(uint8_t(format), count); });
  }
  HRESULT GetDriveName(uint32_t format, uint32_t index, char* buffer, uint32_t size) override {
    return WithNewFileSystem([&](IQvFileSystem* fs) { return fs->GetDriveName(uint8_t(format), index, buffer, size); });
  }
  // The file system lists for a format only the drives that write it (DVD writers for 1 and 2,
  // BD-RE writers for 4): a listed drive has the capability the format needs, the first byte
  // for DVD, both for BD. An index past the list is refused.
  HRESULT GetDriveInformation(uint32_t format, uint32_t index, uint8_t capability[2]) override {
    if (!capability) return E_POINTER;
    uint32_t count = 0;
    const HRESULT r = GetAvailableDrives(format, &count);
    if (r < 0) return r;
    if (index >= count) return static_cast<HRESULT>(0x80000003u);
    capability[0] = 1;
    // The file system gets only the low byte of the format, so the same byte decides here: 0x104
    // counts as 4.
    capability[1] = (format & 0xFF) == 4 ? 1 : 0;
    return S_OK;
  }

  HRESULT LoadEjectDisc(int32_t eject) override {
    return OnDisc([&](IQvFileSystem* fs) { return fs->LoadEjectMedium(eject); });
  }
  HRESULT GetCurrentDiscInfo(uint32_t* discType, uint32_t* discStatus, uint32_t* udfRevision,
                             int32_t* moreThanOneLayer, uint8_t* physicalSize) override {
    return OnDisc([&](IQvFileSystem* fs) {
      uint32_t layers = 0;
      uint16_t revision = 0;
      HRESULT r = fs->GetCurrentDiscInfo(discType, discStatus, &layers, &revision, physicalSize);
      // The outputs are set even when the call failed; they then hold what it left in the locals,
      // which start at zero.
      if (udfRevision) *udfRevision = revision;
      if (moreThanOneLayer) *moreThanOneLayer = layers > 1 ? 1 : 0;
      return r;
    });
  }
  HRESULT GetCurrentDiscInfo3(uint32_t* discType, uint32_t* discStatus, int32_t* moreThanOneLayer) override {
    return OnDisc([&](IQvFileSystem* fs) {
      uint32_t layers = 0;
      HRESULT r = fs->GetCurrentDiscInfo3(discType, discStatus, &layers);
      if (moreThanOneLayer) *moreThanOneLayer = layers > 1 ? 1 : 0;
      return r;
    });
  }
  HRESULT CheckFormatStatus(uint32_t* needsFormat, uint32_t* canFormat) override {
    return OnDisc([&](IQvFileSystem* fs) {
      int32_t needs = 0, can = 0;
      HRESULT r = fs->CheckFormatStatus(&needs, &can);
      if (needsFormat) *needsFormat = uint32_t(needs);
      if (canFormat) *canFormat = uint32_t(can);
      return r;
    });
  }
  HRESULT GetFreeSize(uint64_t* bytes) override {
    return OnDisc([&](IQvFileSystem* fs) { return fs->GetFreeSize(bytes); });
  }
  HRESULT GetTotalSize(uint64_t* bytes) override {
    return OnDisc([&](IQvFileSystem* fs) { return fs->GetTotalSize(bytes); });
  }
  HRESULT GetAvailableWriteSpeeds(uint32_t* speeds) override {
    return OnDisc([&](IQvFileSystem* fs) { return fs->GetAvailableWriteSpeeds(speeds); });
  }
  HRESULT GetAVFormatType(uint32_t* type) override {
    return OnDisc([&](IQvFileSystem* fs) { return fs->GetAVFormatType(type); });
  }
  HRESULT GetExtendedFileEntry(const char* path, int32_t* extended) override {
    return OnDisc([&](IQvFileSystem* fs) { return fs->GetExtendedFileEntry(path, extended); });
  }

  HRESULT GetDiscTitle(uint8_t* ascii, uint32_t* asciiLength, uint32_t* charSet, uint8_t* text,
                       uint32_t* textLength) override;
  // Kind 0 counts the original lists and kind 1 the user-defined ones; Count refuses other values.
  HRESULT GetNumPlaylists(int32_t kind, uint32_t* count) override {
    return Count(kind, count, &IVideoFormat::GetOriginalPlayListCount, &IVideoFormat::GetUserDefinedPlayListCount);
  }
  HRESULT GetNumPlayitems(int32_t kind, uint32_t* count) override {
    return Count(kind, count, &IVideoFormat::GetOriginalPlayItemCount, &IVideoFormat::GetUserDefinedPlayItemCount);
  }
  HRESULT GetNumChapters(int32_t kind, uint32_t* count) override {
    return Count(kind, count, &IVideoFormat::GetOriginalPlayListChaptorCount,
                 &IVideoFormat::GetUserDefinedPlayListChaptorCount);
  }
  HRESULT CheckIsTitleOutOfLimit(int32_t* out) override;

  HRESULT SelectDrive(uint32_t format, uint32_t flags, uint32_t index, int32_t* selectResult) override;
  HRESULT SetSplitPoint(uint32_t milliseconds) override;

  HRESULT SetDVDRTempPath(const char* path) override;
  HRESULT GetDVDRTempPath(char* buffer, uint32_t size, uint32_t* length) override;
  HRESULT SetDrivePollingInterval(uint32_t milliseconds) override {
    CAutoLock hold(m_lock);
    // Kept even if the file system refuses it below, and handed over again by the next
    // SelectDrive.
    m_pollingInterval = milliseconds;
    if (m_fs) {
      HRESULT r = m_fs->SetDrivePollingInterval(milliseconds);
      if (r < 0) return r;
    }
    return S_OK;
  }
  HRESULT GetDrivePollingInterval(int32_t* milliseconds) override {
    if (!milliseconds) return E_POINTER;
    CAutoLock hold(m_lock);
    *milliseconds = int32_t(m_pollingInterval);
    return S_OK;
  }
  HRESULT SetDiscCloseType(int32_t type) override {
    CAutoLock hold(m_lock);
    // Stored even without a drive: ArmFileSystem passes it on at each selection, at CloseDisc and
    // at the end of each disc.
    m_closeType = type;
    if (m_fs) m_fs->SetDiscCloseType(uint8_t(type));
    return S_OK;
  }
  HRESULT CloseDisc() override;

  HRESULT InitializeMove(int32_t formatFlag, const QV_STREAM_CONFIG& config, uint32_t* avFormat) override;
  HRESULT PrepareRunning() override;
  HRESULT PutStream(const uint8_t* data, uint32_t length) override;
  HRESULT FlushAllData() override;
  HRESULT SuspendMove(uint32_t closeFlags, const QV_WROTE_INFO* wrote) override;
  HRESULT ResumeMove(uint32_t flags, uint32_t* avFormat) override;
  HRESULT FinalizeMove(uint32_t closeFlags) override;
  HRESULT TerminateMove() override;

  // The pull stream's side.
  HRESULT GetStream(QVST_DATA_BUFFER** out) {
    // Translator() returns a counted copy, so the call runs without m_lock and the translator
    // stays alive even if the move ends meanwhile.
    CComPtr<IQvStreamTranslator> translator = Translator();
    return translator ? translator->GetStream(out) : E_UNEXPECTED;
  }
  HRESULT ReleaseBuffer(QVST_DATA_BUFFER* buffer) {
    CComPtr<IQvStreamTranslator> translator = Translator();
    return translator ? translator->ReleaseBuffer(buffer) : E_UNEXPECTED;
  }
  HRESULT SeekStream(uint8_t* data, uint32_t length, const QVST_DATA_BUFFER::Ext* ext);
  HRESULT WriteStream(const uint8_t* data, uint32_t length, uint32_t* written);
  // The writer found the output queue empty in a poll that began after `flushes` flushes had
  // handed their last buffers on.
  void NotifyWaitData(uint64_t flushes) {
    // Raises m_idleAfter to the given count but never lowers it; a failed exchange reloads `seen`
    // and the test runs again. With 2 stored, 3 replaces it and 1 changes nothing. The signal
    // follows the store, so a woken FlushAllData sees the new count.
    uint64_t seen = m_idleAfter.load();
    while (seen < flushes && !m_idleAfter.compare_exchange_weak(seen, flushes)) {
    }
    m_dataWait.Signal();
  }
  uint64_t FlushCount() const { return m_flushes.load(); }

 private:
  // The file system's events, passed to the filter.
  class EventForwarder : public IQvBurningEvent, public CUnknown {
   public:
    explicit EventForwarder(CQvMoveFilterImpl* filter) : m_filter(filter) {}
    DECLARE_IUNKNOWN
    int32_t OnMoveEvent(int32_t event, int64_t param1, int64_t param2, int32_t* reserved) override {
      return m_filter->OnMoveEvent(event, param1, param2, reserved);
    }

   private:
    // A plain pointer, so the filter must detach this sink from the file system before it goes.
    CQvMoveFilterImpl* m_filter;
  };

  // Static because SetPausePos takes a plain function; `user` is the filter that was passed along
  // with it.
  static int32_t NotifyEventProc(void* user, int32_t code, int64_t value1, int64_t value2) {
    auto* self = static_cast<CQvMoveFilterImpl*>(user);
    return self->m_manager->FilterNotifyEvent(code, value1, value2);
  }

  template <class Call>
  HRESULT WithNewFileSystem(Call call) {
    IQvFileSystem* fs = nullptr;
    HRESULT r = m_maker->NewFileSystem(&fs);
    // A success code without an object counts as a failure too.
    if (r < 0 || !fs) return r < 0 ? r : E_UNEXPECTED;
    // An exception must not get past the Release below, or the file system would leak.
    try {
      r = call(fs);
    } catch (...) {
      r = E_OUTOFMEMORY;
    }
    fs->Release();
    return r;
  }
  // Runs the call on the selected drive's file system with m_lock held throughout, so a long disc
  // command also holds up the writer thread. Without a selected drive it gives E_UNEXPECTED.
  template <class Call>
  HRESULT OnDisc(Call call) {
    CAutoLock hold(m_lock);
    if (!m_fs) return E_UNEXPECTED;
    return call(m_fs.get());
  }
  HRESULT Count(int32_t kind, uint32_t* count, HRESULT (IVideoFormat::*original)(uint16_t*),
                HRESULT (IVideoFormat::*user)(uint16_t*));

  // The counted copy lets callers use the translator after the lock is released, even when another
  // thread drops the member.
  CComPtr<IQvStreamTranslator> Translator() {
    CAutoLock hold(m_lock);
    return m_translator;
  }
  HRESULT EnsureFormat();
  HRESULT CheckLimits(uint32_t formatType);
  HRESULT OpenTargetFile(IQvStreamSeeker* seeker, IQvStreamTranslator* translator, IQvFileObject** file,
                         uint32_t* first, uint32_t* unit);
  void BeginDisc(IQvFileObject* file, IQvStreamSeeker* seeker, uint32_t first, uint32_t unit);
  // Hands the file system the settings it receives whenever it is armed.
  void ArmFileSystem() {
    m_fs->SetDiscCloseType(uint8_t(m_closeType));
    m_fs->SetDVDRTempPath(m_stagingFolder.c_str());
  }
  void ReleaseChain();
  // Call it without m_lock: the closing thread takes that lock, and a join under it would never
  // return. For the same reason the closing thread itself, and so a handler of event 151, must not
  // get here.
  void JoinClose() {
    if (m_closeThread.joinable()) m_closeThread.join();
  }
  int32_t OnMoveEvent(int32_t event, int64_t param1, int64_t param2, int32_t* reserved);
  void RaiseToOwner(int32_t event, int64_t param1, int64_t param2) {
    std::lock_guard<std::mutex> hold(m_sinkLock);
    if (m_sink) m_sink->OnMoveEvent(event, param1, param2, nullptr);
  }

  IMoveFilterImplMgr* m_manager;
  CCritSec& m_lock;
  std::unique_ptr<IMoveStageMaker> m_maker;
  // These three are set together by InitializeMove and stay through SuspendMove, which is how
  // ResumeMove knows that there is a move to go on with.
  CComPtr<IQvStreamCutter> m_cutter;
  CComPtr<IQvStreamDecryptor> m_decryptor;
  CComPtr<IQvStreamTranslator> m_translator;
  // Made anew for each disc and dropped when that disc is finished.
  CComPtr<IQvStreamSeeker> m_seeker;
  CComPtr<IQvFileSystem> m_fs;
  // What is known of the content of the current disc, built on demand by EnsureFormat. It is
  // dropped whenever the disc or its content may have changed.
  std::unique_ptr<IVideoFormat> m_format;
  // Set only while a disc is being written; InitializeMove and CloseDisc test it to refuse.
  CComPtr<IQvFileObject> m_target;
  CComPtr<IQvBurningEvent> m_sink;
  std::unique_ptr<CPullStream> m_pull;
  // Tells threads without m_lock whether a writer exists; m_pull itself is no atomic and may not
  // be read there.
  std::atomic<bool> m_hasPull{false};
  // The last selection that succeeded, which ResumeMove repeats for the next disc.
  uint32_t m_selFormat = 0, m_selFlags = 0, m_selIndex = 0xFFFFFFFFu;
  uint64_t m_targetSize = 0;
  std::atomic<uint64_t> m_inputCount{0};
  // The file offset behind the last byte written; SuspendMove cuts the grown file back to it.
  uint64_t m_outputPosition = 0;
  // In ticks on the current disc's timeline; zero means no split point.
  int64_t m_splitPosition = 0;
  // Ticks of the recording already finished on earlier discs, less the overlaps.
  int64_t m_elapsedBefore = 0;
  // Ticks taken out by the cutter up to the last suspension, counted over the whole move.
  int64_t m_skipped = 0;
  // How many entries of the cutter's growing result list the translator has been told of, so that
  // none is reported twice.
  uint32_t m_reportedCuts = 0;
  // Only wakes FlushAllData; whether the wait is over is decided by m_idleAfter.
  CAMEvent m_dataWait;
  std::atomic<uint64_t> m_flushes{0};    // flushes whose translator flush has returned
  std::atomic<uint64_t> m_idleAfter{0};  // the flush count at the start of the last empty poll
  // The format of the move's first disc; the kept stages were built for it, so later discs must
  // match it.
  uint32_t m_startFormatType = 0;
  uint32_t m_startDiscType = 0;
  std::atomic<bool> m_firstChunk{false};
  // The filter's own copy. The stage maker gets a pointer to it, and SuspendMove rewrites its
  // times so that they begin at the next disc's start.
  QV_STREAM_CONFIG m_config{};
  uint64_t m_refused = 0;
  uint32_t m_pollingInterval = 500;
  int32_t m_closeType = 3;
  std::string m_stagingFolder = "/private/var/tmp";
  // Scratch space reused between PutStream calls, so only one thread may feed the filter.
  std::vector<uint8_t> m_decrypted;
  std::mutex m_sinkLock;
  CComPtr<EventForwarder> m_forwarder;
  std::thread m_closeThread;
};

// ---- the pull stream

bool CPullStream::WriteAll(const uint8_t* data, size_t length) {
  while (length > 0) {
    uint32_t written = 0;
    // WriteStream turns a result of 1 with nothing written into a failure, so a full medium ends
    // this loop.
    if (m_filter->WriteStream(data, uint32_t(length), &written) < 0) return false;
    data += written;
    // The min keeps the unsigned length from wrapping if more was reported than was asked for.
    length -= std::min<size_t>(written, length);
  }
  return true;
}

void CPullStream::Take(QVST_DATA_BUFFER* buffer) {
  // Indexing comes before the write, with a writable pointer to the bytes that are then written.
  if (!m_failed && m_filter->SeekStream(buffer->data, buffer->length, &buffer->ext) < 0) m_failed = true;
  if (!m_failed) {
    const size_t available = m_pending.size() + buffer->length;
    size_t amount = available;
    // Brings the file offset to a unit boundary first. A file of 100000 bytes lies 1696 past one,
    // so the first chunk is 31072 and ends at 131072.
    if (m_firstChunk > 0) {
      amount = std::min<size_t>(available, m_firstChunk);
      m_firstChunk -= uint32_t(amount);
    } else if (m_unit > 0) {
      // Rounds down to whole units: 5000 pending and 65536 new bytes make 70536, of which 65536 go
      // out and 5000 wait.
      amount = available - available % m_unit;
    }
    // The pending bytes and as much of the new ones as the amount needs go out in one write;
    // what is left over waits.
    bool ok;
    size_t fromBuffer = amount;
    if (m_pending.empty()) {
      ok = WriteAll(buffer->data, amount);
    } else {
      // In that example 60536 bytes come from the buffer. If the amount is covered by the pending
      // bytes, none do and the whole buffer is queued below.
      fromBuffer = amount > m_pending.size() ? amount - m_pending.size() : 0;
      m_pending.insert(m_pending.end(), buffer->data, buffer->data + fromBuffer);
      ok = WriteAll(m_pending.data(), amount);
      m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(amount));
    }
    if (!ok) {
      m_failed = true;
      m_pending.clear();
    } else {
      // The rest must be copied, since the buffer goes back to the translator right after.
      m_pending.insert(m_pending.end(), buffer->data + fromBuffer, buffer->data + buffer->length);
    }
  }
  // Given back after a failure as well, or PutStream would wait for ever for a free input buffer.
  m_filter->ReleaseBuffer(buffer);
}

void CPullStream::Run() {
  // After a seek or write failure buffers are still taken and given back, so the translator
  // never runs out of free buffers and a flush still sees the queue run empty.
  while (!m_stop) {
    QVST_DATA_BUFFER* buffer = nullptr;
    // Read before the poll. Read after it, the count could include a flush that finished just
    // behind an empty poll, and its buffers would pass for written while still queued.
    const uint64_t flush = m_filter->FlushCount();
    if (m_filter->GetStream(&buffer) < 0 || !buffer) {
      m_filter->NotifyWaitData(flush);
      continue;
    }
    Take(buffer);
  }
  // What the output queue still holds belongs on this disc.
  for (;;) {
    QVST_DATA_BUFFER* buffer = nullptr;
    if (m_filter->GetStream(&buffer) < 0 || !buffer) break;
    Take(buffer);
  }
  // The tail that fills no unit can go out only now, when no more data can complete it.
  if (!m_failed) WriteAll(m_pending.data(), m_pending.size());
  m_pending.clear();
  m_filter->NotifyWaitData(UINT64_MAX);  // nothing more will be written
}

// ---- the filter

CQvMoveFilterImpl::~CQvMoveFilterImpl() {
  // The writer goes first and without m_lock: its last writes take that lock and still need
  // translator, seeker and target.
  m_pull.reset();
  m_hasPull = false;
  // A close still running reports its result to the owner first.
  JoinClose();
  // Then the owner's sink goes, outside the filter's lock: an event being delivered holds the
  // sink's lock while the owner may answer it with a call that takes the filter's lock (a
  // re-selection on an insertion), so the two are never taken here in the other order.
  {
    std::lock_guard<std::mutex> sink(m_sinkLock);
    m_sink = nullptr;
  }
  CAutoLock hold(m_lock);
  if (m_translator) m_translator->Resume(0);
  m_cutter = nullptr;
  m_decryptor = nullptr;
  m_translator = nullptr;
  m_seeker = nullptr;
  m_target = nullptr;
  if (m_fs) {
    uint32_t reserved = 0, status = 0;
    m_fs->SelectDrive(0, 0, 0xFFFFFFFFu, &reserved, &status);
    // The file system may still be referenced elsewhere, and the forwarder would then call into a
    // filter that is gone.
    m_fs->SetEventSink(nullptr);
    m_fs = nullptr;
  }
  m_format.reset();
}

// Builds the cached format from the selected disc if there is none yet. The caller holds m_lock. A
// failure caches nothing, so the next call tries again.
HRESULT CQvMoveFilterImpl::EnsureFormat() {
  if (m_format) return S_OK;
  if (!m_fs) return E_UNEXPECTED;
  // Neither 0 nor 1, so a value that was not filled in fails the test below.
  uint32_t type = 0xFF;
  HRESULT r = m_fs->GetFormatType(&type);
  if (r < 0) return r;
  if (type != 0 && type != 1) return E_UNEXPECTED;
  HRESULT made = S_OK;
  IVideoFormat* format = m_maker->NewFormat(type, m_fs.get(), &made);
  // The maker may hand back an object together with a failure; it is owned here and must be
  // deleted.
  if (made < 0 || !format) {
    delete format;
    return made < 0 ? made : E_UNEXPECTED;
  }
  m_format.reset(format);
  return S_OK;
}

// Asks the disc's own content first, since existing lists use up part of the limits, and falls
// back to the bare limits of the format if it can't be read. On the way it fills m_format, which
// the callers then pass to the translator.
HRESULT CQvMoveFilterImpl::CheckLimits(uint32_t formatType) {
  if (EnsureFormat() >= 0) return m_format->CanAppendStream(&m_config);
  if (formatType != 0 && formatType != 1) return E_UNEXPECTED;
  return m_maker->CheckMax(formatType, &m_config);
}

HRESULT CQvMoveFilterImpl::GetDiscTitle(uint8_t* ascii, uint32_t* asciiLength, uint32_t* charSet, uint8_t* text,
                                        uint32_t* textLength) {
  // Each length is the buffer's capacity on entry and the title's full length on return. A null
  // buffer is allowed with capacity 0, which asks for the length alone.
  if (!asciiLength || !charSet || !textLength || (!ascii && *asciiLength > 0) || (!text && *textLength > 0))
    return E_POINTER;
  CAutoLock hold(m_lock);
  if (EnsureFormat() < 0) {
    *asciiLength = 0;
    *textLength = 0;
    *charSet = 0;
    return E_UNEXPECTED;
  }
  QV_REPR_TEXT_INFO title{};
  HRESULT r = m_format->GetDiscTitle(&title);
  if (r < 0) return r;
  // The lengths come from the disc's data, so they are held to the size of the fixed arrays.
  const uint32_t asciiFull = std::min<uint32_t>(title.asciiLength, sizeof title.bAsciiBuf);
  const uint32_t textFull = std::min<uint32_t>(title.localizedLength, sizeof title.bLocalizedBuf);
  // With room for 10 bytes and a title of 25, 10 are copied and 25 reported, which shows the
  // caller the cut. No terminator is added.
  if (*asciiLength > 0) std::memcpy(ascii, title.bAsciiBuf, std::min(*asciiLength, asciiFull));
  if (*textLength > 0) std::memcpy(text, title.bLocalizedBuf, std::min(*textLength, textFull));
  *asciiLength = asciiFull;
  *textLength = textFull;
  *charSet = title.charSet;
  return S_OK;
}

HRESULT CQvMoveFilterImpl::Count(int32_t kind, uint32_t* count, HRESULT (IVideoFormat::*original)(uint16_t*),
                                 HRESULT (IVideoFormat::*user)(uint16_t*)) {
  if (!count) return E_POINTER;
  if (kind != 0 && kind != 1) return E_INVALIDARG;
  CAutoLock hold(m_lock);
  if (EnsureFormat() < 0) {
    *count = 0;
    return E_UNEXPECTED;
  }
  uint16_t n = 0;
  // The two member pointers carry the choice, so playlists, play items and chapters share this one
  // body.
  HRESULT r = (m_format.get()->*(kind == 0 ? original : user))(&n);
  *count = n;
  return r;
}

HRESULT CQvMoveFilterImpl::CheckIsTitleOutOfLimit(int32_t* out) {
  if (!out) return E_POINTER;
  CAutoLock hold(m_lock);
  if (EnsureFormat() < 0) {
    *out = 0;
    return E_UNEXPECTED;
  }
  // The format answers whether one more list fits, and the caller asks the opposite, hence the
  // reversal below.
  int32_t fits = 0;
  HRESULT r = m_format->CanAppendOneOriginalPlayList(&fits);
  *out = fits ? 0 : 1;
  return r;
}

HRESULT CQvMoveFilterImpl::SelectDrive(uint32_t format, uint32_t flags, uint32_t index, int32_t* selectResult) {
  CAutoLock hold(m_lock);
  // Stays -1 unless the selection returns 1, the one result that comes with a status.
  if (selectResult) *selectResult = -1;
  // The cached format described the disc in the drive selected before.
  m_format.reset();
  // This index means no drive: the file system is deselected and dropped.
  if (index == 0xFFFFFFFFu) {
    if (m_fs) {
      uint32_t reserved = 0, status = 0;
      m_fs->SelectDrive(uint8_t(format), 0, 0xFFFFFFFFu, &reserved, &status);
      m_fs->SetEventSink(nullptr);
      m_fs = nullptr;
    }
    return S_OK;
  }
  if (!m_fs) {
    IQvFileSystem* fs = nullptr;
    HRESULT r = m_maker->NewFileSystem(&fs);
    if (r < 0 || !fs) return r < 0 ? r : E_UNEXPECTED;
    m_fs.Attach(fs);
    // Attached before the selection, so that events raised during it already reach the owner.
    m_fs->SetEventSink(m_forwarder.get());
  }
  ArmFileSystem();
  uint32_t reserved = 0, status = 0;
  HRESULT r = m_fs->SelectDrive(uint8_t(format), flags, index, &reserved, &status);
  // A refused selection leaves the remembered one alone, so ResumeMove still repeats the last that
  // worked.
  if (r < 0) return r;
  m_fs->SetDrivePollingInterval(m_pollingInterval);
  if (selectResult) *selectResult = r == 1 ? int32_t(status) : -1;
  m_selFormat = format;
  m_selFlags = flags;
  m_selIndex = index;
  return r;
}

// Takes a time on the whole recording and turns it into one on the next disc. At 600000 ms, with
// 200 s finished earlier and nothing cut, 16,200,000,000 less 5,400,000,000 gives 10,800,000,000
// ticks. It reaches the translator only through OpenTargetFile, so it must be set before
// InitializeMove or ResumeMove.
HRESULT CQvMoveFilterImpl::SetSplitPoint(uint32_t milliseconds) {
  CAutoLock hold(m_lock);
  if (milliseconds == 0) {
    m_splitPosition = 0;
    return S_OK;
  }
  const int64_t position = int64_t(milliseconds) * kTicksPerMs - m_elapsedBefore - m_skipped;
  // A split under two seconds into the disc is refused, and an earlier one is cleared with it.
  if (position < 54000000) {
    m_splitPosition = 0;
    return E_INVALIDARG;
  }
  m_splitPosition = position;
  return S_OK;
}

HRESULT CQvMoveFilterImpl::SetDVDRTempPath(const char* path) {
  if (!path) return E_POINTER;
  // The folder must exist already; a refused path leaves the old one in force.
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return E_INVALIDARG;
  CAutoLock hold(m_lock);
  m_stagingFolder = path;
  if (m_fs) m_fs->SetDVDRTempPath(path);
  return S_OK;
}

HRESULT CQvMoveFilterImpl::GetDVDRTempPath(char* buffer, uint32_t size, uint32_t* length) {
  CAutoLock hold(m_lock);
  if (buffer && size > 0) {
    // The reported length leaves out the terminator: the default path has 16 characters and needs
    // 17 bytes. A smaller buffer gets only the first bytes, without a terminator.
    const size_t n = std::min<size_t>(size, m_stagingFolder.size() + 1);
    std::memcpy(buffer, m_stagingFolder.c_str(), n);
  }
  if (length) *length = uint32_t(m_stagingFolder.size());
  return S_OK;
}

// S_OK means only that the close has begun. Its result reaches the owner as the first parameter of
// event 151.
HRESULT CQvMoveFilterImpl::CloseDisc() {
  JoinClose();  // an earlier close has ended or ends now
  try {
    m_closeThread = std::thread([this] {
      HRESULT r;
      {
        CAutoLock hold(m_lock);
        if (!m_fs) {
          r = E_UNEXPECTED;
        } else if (m_target) {
          // Closing the volume under an open target file would cut a running move short.
          r = kCloseRefused;
        } else {
          ArmFileSystem();
          CAutoLockDrive locked(m_fs.get());
          r = m_fs->FixupVolume(0);
        }
      }
      // Raised after m_lock has been let go, since the sink may call back into the filter.
      RaiseToOwner(151, r, 0);
    });
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

int32_t CQvMoveFilterImpl::OnMoveEvent(int32_t event, int64_t param1, int64_t param2, int32_t*) {
  // After these events the content known so far no longer holds, so it is dropped and the medium
  // mounted again before the owner hears of it and asks.
  if (event == 101 || event == 104 || event == 107) {
    CAutoLock hold(m_lock);
    m_format.reset();
    uint32_t status = 0;
    if (m_fs) m_fs->RemountMedium(&status);
  }
  // m_lock was released with the block above; the two locks are not held together here.
  std::lock_guard<std::mutex> hold(m_sinkLock);
  return m_sink ? m_sink->OnMoveEvent(event, param1, param2, nullptr) : 0;
}

// ---- a move's start

// Keeps the disc's target file (taking over its reference) and seeker, counts from the file's
// position, starts the pull stream and stream writing.
void CQvMoveFilterImpl::BeginDisc(IQvFileObject* file, IQvStreamSeeker* seeker, uint32_t first, uint32_t unit) {
  m_target.Attach(file);
  m_seeker = seeker;
  uint64_t position = 0;
  // A seek by zero only reads the position, which OpenTargetFile set to the file's old end.
  // Counting from there keeps earlier content when the file is cut back.
  m_target->SetPosition(0, QV_SEEK_CUR, &position);
  m_outputPosition = position;
  m_target->GetSize(&m_targetSize);
  m_inputCount = 0;
  // That end left UINT64_MAX here, with which FlushAllData would not wait at all.
  m_idleAfter = m_flushes.load();  // the last writer's end says nothing of this one
  // The thread runs at once, but the callers hold m_lock, so its first poll waits until they have
  // returned and stream writing has begun.
  m_pull = std::make_unique<CPullStream>(this, first, unit);
  m_hasPull = true;
  m_fs->BeginStreamWriting();
}

// Grows the file to all the room the disc gives, measures the gain and derives from it where the
// translator has to pause. If it fails, the caller must cancel the target file.
HRESULT CQvMoveFilterImpl::OpenTargetFile(IQvStreamSeeker* seeker, IQvStreamTranslator* translator,
                                          IQvFileObject** file, uint32_t* first, uint32_t* unit) {
  if (!seeker || !translator || !file || !first || !unit) return E_POINTER;
  uint32_t type = 0;
  HRESULT r = m_fs->GetFormatType(&type);
  if (r < 0) return r;
  IQvFileObject* opened = nullptr;
  r = seeker->OpenTargetFile(m_fs.get(), &opened);
  if (r < 0) return r;
  if (!opened) return E_UNEXPECTED;
  CComPtr<IQvFileObject> target;
  target.Attach(opened);
  uint64_t size0 = 0, size1 = 0;
  if ((r = target->GetSize(&size0)) < 0) return r;
  if (type != 0) {
    *first = 0;
    *unit = 0;
  } else {
    *first = size0 % kDvdUnit ? uint32_t(kDvdUnit - size0 % kDvdUnit) : 0;
    *unit = kDvdUnit;
  }
  // Asks for the largest size there is; how much was granted shows only in the size read next.
  if ((r = target->SetSize(~uint64_t(0))) < 0) return r;
  if ((r = target->GetSize(&size1)) < 0) return r;
  // The first test guards the unsigned subtraction in the second.
  if (size1 < size0 || size1 - size0 < kLeastRoom) return kDiscFull;
  uint64_t position = 0;
  // Writing goes on behind the bytes the file had before it grew.
  if ((r = target->SetPosition(int64_t(size0), QV_SEEK_SET, &position)) < 0) return r;
  // A file grown by 1 GiB gives 1,073,741,824 - 134,217,728 = 939,524,096 bytes up to the pause.
  int64_t pauseBytes = int64_t(size1 - size0) - kPauseReserve;
  // Keeps the pause from coming almost at once: 130 MiB of room leave 2 MiB, which is raised to 12
  // MiB except for type 0, whose floor is 2 MiB.
  pauseBytes = std::max<int64_t>(pauseBytes, type != 0 ? 0xC00000 : 0x200000);
  if ((r = translator->SetPausePos(pauseBytes, m_splitPosition, NotifyEventProc, this)) < 0) return r;
  *file = target.Detach();
  return S_OK;
}

// Checks and if asked formats the disc, prepares the configuration, builds the stages and opens
// the target. `avFormat` carries the type to format with on entry and the disc's real type on
// success.
HRESULT CQvMoveFilterImpl::InitializeMove(int32_t formatFlag, const QV_STREAM_CONFIG& config, uint32_t* avFormat) {
  CAutoLock hold(m_lock);
  m_config = config;
  if (!m_fs) return E_UNEXPECTED;
  if (m_target || m_translator) return E_UNEXPECTED;  // a move is running
  // Unlocks the drive on every early return below; only a started move keeps it locked.
  CAutoLockDrive locked(m_fs.get());
  int32_t needs = 0, can = 0;
  HRESULT r = m_fs->CheckFormatStatus(&needs, &can);
  if (r < 0) return r;
  // Bit 0 allows formatting and also forces it on a disc that does not need it. A disc that needs
  // it without that bit gives E_INVALIDARG.
  if (needs || (formatFlag & 1)) {
    if (needs && !(formatFlag & 1)) return E_INVALIDARG;
    if (!can) return kWrongDisc;
    if ((r = m_fs->FormatMedium(avFormat ? *avFormat : 0)) < 0) return r;
    // The cached format described the content just erased.
    m_format.reset();
  }
  uint32_t type = 0xFF, discType = 0;
  if ((r = m_fs->GetFormatType(&type)) < 0) return r;
  if ((r = m_fs->CheckAndPrepareDirectories(type)) < 0) return r;
  const HRESULT discInfo = m_fs->GetCurrentDiscInfo(&discType, nullptr, nullptr, nullptr, nullptr);
  if (discInfo < 0) return discInfo;
  uint64_t free = 0;
  if ((r = m_fs->GetFreeSize(&free)) < 0) return r;
  if (free <= kLeastFree) return kDiscFull;

  // Play items marked as chapters become chapters.
  for (auto& item : m_config.playItems) {
    if (item.isChapter) {
      m_config.chapters.push_back(item.start);
      // The item stays a play item; clearing the mark keeps its start from being added a second
      // time.
      item.isChapter = 0;
    }
  }
  // std::unique removes only equal neighbours, so the sort must come first.
  std::sort(m_config.chapters.begin(), m_config.chapters.end());
  m_config.chapters.erase(std::unique(m_config.chapters.begin(), m_config.chapters.end()), m_config.chapters.end());

  // Comes after the chapters are merged, so that the limits are tested against the final number.
  if ((r = CheckLimits(type)) < 0) return r;
  // Without items the whole recording is kept, from zero to an open end.
  if (m_config.playItems.empty()) m_config.playItems.push_back({0, 0, TIME_NONE});

  // In milliseconds: one hour is assumed unless the configuration has valid record times, which
  // are in seconds.
  int64_t total = 3600000;
  if (m_config.recordStartTime > 0 && m_config.recordEndTime > 0 &&
      m_config.recordEndTime - m_config.recordStartTime > 0)
    total = (m_config.recordEndTime - m_config.recordStartTime) * 1000;
  int64_t kept = 0;
  // An item from 27,000,000 to 270,000,000 ticks adds 10000 - 1000 = 9000 ms; an open end counts
  // as the total.
  for (const auto& item : m_config.playItems)
    kept += (item.end == TIME_NONE ? total : item.end / kTicksPerMs) - item.start / kTicksPerMs;
  if (kept < 0 || kept >= total) kept = total;

  // Set before the chain is built, because the maker receives this configuration.
  if (type == 0) m_config.dvdVrVersion = (discType == 9 || discType == 10) ? 0x12 : 0x11;
  IMoveStageMaker::Chain chain;
  try {
    if ((r = m_maker->NewChain(type, &m_config, &chain)) < 0) return r;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (!chain.cutter || !chain.decryptor || !chain.translator || !chain.seeker) return E_UNEXPECTED;
  const QV_STRMCUT_PROGRESS_PARAMS progress{total, kept, 200000, type == 1 ? 71930 : 11080};
  chain.cutter->SetProgressParams(&progress);
  std::vector<QV_STRMCUT_DURATION> ranges;
  // The cutter takes milliseconds. An open end must stay TIME_NONE and not be divided.
  for (const auto& item : m_config.playItems)
    ranges.push_back({item.start / kTicksPerMs, item.end == TIME_NONE ? TIME_NONE : item.end / kTicksPerMs});
  if ((r = chain.cutter->SetTimeList(uint32_t(ranges.size()), ranges.data())) < 0) return r;
  // Null if CheckLimits could not read the disc's content and used the bare limits.
  if ((r = chain.translator->SetVideoFormatInfo(m_format.get())) < 0) return r;
  if ((r = m_fs->PrepareWriting()) < 0) return r;

  IQvFileObject* file = nullptr;
  uint32_t first = 0, unit = 0;
  if ((r = OpenTargetFile(chain.seeker, chain.translator, &file, &first, &unit)) < 0) {
    chain.seeker->CancelTargetFile(m_fs.get());
    return r;
  }
  // Up to here the stages were held only locally, so a failure leaves no half-started move and
  // InitializeMove can be called again.
  m_cutter = chain.cutter;
  m_decryptor = chain.decryptor;
  m_translator = chain.translator;
  m_reportedCuts = 0;
  m_startFormatType = type;
  m_startDiscType = discType;
  if (avFormat) *avFormat = type;
  BeginDisc(file, chain.seeker, first, unit);
  // The drive stays locked for the move; SuspendMove or TerminateMove unlocks it.
  locked.SetUnlockOnExit(false);
  return S_OK;
}

// ---- the data path

HRESULT CQvMoveFilterImpl::PrepareRunning() {
  m_firstChunk = true;
  CComPtr<IQvStreamTranslator> translator = Translator();
  // The counterpart is the Resume(0) in ReleaseChain and TerminateMove.
  return translator ? translator->Resume(1) : E_UNEXPECTED;
}

// Takes one piece from decryption through cutting into a translator buffer. It waits while no
// input buffer is free, so the speed of the disc holds back the caller.
HRESULT CQvMoveFilterImpl::PutStream(const uint8_t* data, uint32_t length) {
  if (m_firstChunk.exchange(false)) {
    CAutoLock hold(m_lock);
    m_refused = 0;
  }
  // The stages are held for the whole call: a move thread that ends the move meanwhile only
  // drops its own references.
  CComPtr<IQvStreamCutter> cutter;
  CComPtr<IQvStreamDecryptor> decryptor;
  CComPtr<IQvStreamTranslator> translator;
  {
    CAutoLock hold(m_lock);
    cutter = m_cutter;
    decryptor = m_decryptor;
    translator = m_translator;
  }
  if (!m_hasPull || !cutter || !decryptor || !translator) return E_UNEXPECTED;
  if (length == 0) return S_OK;
  m_decrypted.resize(length);
  uint32_t n = 0;
  HRESULT r = decryptor->DecryptStream(data, length, m_decrypted.data(), length, &n);
  if (r < 0) return r;
  uint8_t* out = nullptr;
  uint32_t kept = 0;
  if ((r = cutter->CutStream(m_decrypted.data(), n, &out, &kept)) < 0) return r;
  HRESULT result = S_OK;
  // A piece that was cut away whole is no error: it skips the translator but still counts towards
  // the progress.
  if (kept > 0 && out) {
    QV_STRMCUT_DURATION* cuts = nullptr;
    uint32_t cutCount = 0;
    int64_t dropped = 0;
    // Reached only with data to pass on, so cuts found in pieces dropped whole are reported
    // together with the next piece that is kept.
    if (cutter->GetCutResultList(&cuts, &cutCount) >= 0 && cuts) {
      CAutoLock hold(m_lock);  // the count is cleared when a move ends
      for (uint32_t i = m_reportedCuts; i < cutCount; ++i) dropped += cuts[i].end - cuts[i].start;
      m_reportedCuts = std::max(m_reportedCuts, cutCount);
    }
    // Told before the data behind the cut goes in. A cut from 10000 to 40000 ms is 30000 * 27000 =
    // 810,000,000 ticks.
    if (dropped > 0) translator->ScootOverPausePos(dropped * kTicksPerMs);
    QVST_DATA_BUFFER* buffer = nullptr;
    // Only the writer thread frees buffers, by taking the output. Asking again is therefore
    // pointless once it is gone, and the loop ends.
    while (translator->RequireBufferForInput(&buffer, kept) < 0 || !buffer) {
      if (!m_hasPull) return E_UNEXPECTED;  // no writer left to free a buffer
    }
    // The cutter keeps ownership of `out`, so the bytes are copied into the translator's buffer.
    std::memcpy(buffer->data, out, kept);
    buffer->length = kept;
    result = translator->PutStream(buffer);
    if (result < 0) {
      // A refused buffer is still ours and has to be given back.
      translator->ReleaseBuffer(buffer);
      return result;
    }
  }
  m_inputCount += n;
  uint32_t percent = 0;
  if (cutter->GetProgress(&percent) >= 0) m_manager->FilterNotifyEvent(kProgressNotice, percent, 0);
  return result;
}

// Called on the writer thread for each buffer. The lock keeps the seeker alive during the call,
// and the manager is told of a failure only after it is released.
HRESULT CQvMoveFilterImpl::SeekStream(uint8_t* data, uint32_t length, const QVST_DATA_BUFFER::Ext* ext) {
  HRESULT r;
  {
    CAutoLock hold(m_lock);
    if (!m_seeker) return E_UNEXPECTED;
    r = m_seeker->SeekStream(data, length, ext);
  }
  if (r < 0) m_manager->FilterNotifyEvent(kSeekWriteFailure, 0, r);
  return r;
}

// Holds the lock for one write at a time, so other calls on the disc can get in between.
HRESULT CQvMoveFilterImpl::WriteStream(const uint8_t* data, uint32_t length, uint32_t* written) {
  HRESULT r;
  uint32_t n = 0;
  {
    CAutoLock hold(m_lock);
    if (!m_target) return E_UNEXPECTED;
    r = m_target->Write(data, length, &n);
    // A result of 1 means a partial write. If 40000 of 65536 bytes were taken, the position moves
    // by 40000 and WriteAll sends the other 25536.
    if (r == 1 && n == 0 && length > 0) {
      // A medium that takes nothing more would be asked again for ever: the disc is full.
      r = kDiscFull;
    } else if (r == 1) {
      m_refused += length - n;
      r = S_OK;
    }
    if (r >= 0) {
      m_outputPosition += n;
      if (written) *written = n;
    }
  }
  if (r < 0) m_manager->FilterNotifyEvent(kSeekWriteFailure, 0, r);
  return r;
}

// Empties the stages in the order of the data: the cutter's rest, the translator, then the writer.
// The caller must not hold m_lock, which the writer needs for each buffer. Bytes short of a whole
// unit stay with the writer until it ends.
HRESULT CQvMoveFilterImpl::FlushAllData() {
  if (!m_hasPull) return E_UNEXPECTED;
  CComPtr<IQvStreamCutter> cutter;
  CComPtr<IQvStreamTranslator> translator;
  {
    CAutoLock hold(m_lock);
    cutter = m_cutter;
    translator = m_translator;
  }
  if (!cutter || !translator) return E_UNEXPECTED;
  uint8_t* out = nullptr;
  uint32_t length = 0;
  HRESULT r = cutter->FlushAllData(&out, &length);
  if (r < 0) return r;
  if (out && length > 0) {
    QVST_DATA_BUFFER* buffer = nullptr;
    while (translator->RequireBufferForInput(&buffer, length) < 0 || !buffer) {
      if (!m_hasPull) return E_UNEXPECTED;
    }
    std::memcpy(buffer->data, out, length);
    buffer->length = length;
    r = translator->PutStream(buffer);
    if (r < 0) {
      translator->ReleaseBuffer(buffer);
      return r;
    }
  }
  if ((r = translator->FlushAllData()) < 0) return r;
  // Only an empty poll that began after the translator's flush returned shows that its last
  // buffers are written: one during the flushes above says nothing of them.
  const uint64_t flush = ++m_flushes;
  // Reset before the count is tested, so a signal sent between test and wait is not lost.
  m_dataWait.Reset();
  while (m_idleAfter.load() < flush) m_dataWait.Wait(INFINITE);
  return S_OK;
}

// ---- suspension, resumption and the end of a move

namespace {

// Takes the range [h, l) out of a time: times inside it move to h, later ones earlier.
int64_t TakeOut(int64_t t, int64_t h, int64_t l) {
  // With the range [100, 160), 90 stays, 130 becomes 100 and 200 becomes 140. An open end stays
  // open.
  if (t == TIME_NONE || t <= h) return t;
  return t < l ? h : t - (l - h);
}

// Times before the new start become 0: shifted by 50, 30 gives 0 and 80 gives 30.
int64_t ShiftBy(int64_t t, int64_t d) { return t == TIME_NONE ? t : std::max<int64_t>(t - d, 0); }

void DropShortItems(QV_STREAM_CONFIG* config) {
  for (auto& u : config->userPlaylists) {
    auto& items = u.playItems;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const QV_STREAM_CONFIG::PLAY_ITEM& i) { return i.end - i.start <= kShortestItem; }),
                items.end());
  }
  // Second, because only the removal of short items can leave a list empty.
  auto& lists = config->userPlaylists;
  lists.erase(std::remove_if(lists.begin(), lists.end(),
                             [](const QV_STREAM_CONFIG::UD_PLST& u) { return u.playItems.empty(); }),
              lists.end());
}

// Chapters inside the range all land on its start, so doubles are removed: 110, 130 and 200 with
// [100, 160) become 100 and 140. Sorted times stay sorted, which std::unique relies on.
void MapChapters(std::vector<int64_t>* chapters, int64_t h, int64_t l) {
  for (auto& c : *chapters) c = TakeOut(c, h, l);
  chapters->erase(std::unique(chapters->begin(), chapters->end()), chapters->end());
}

// Chapters on the finished disc are dropped, not moved to zero: shifted by 100, the times 40, 100
// and 250 leave 0 and 150.
void ShiftChapters(std::vector<int64_t>* chapters, int64_t d) {
  std::vector<int64_t> kept;
  for (int64_t c : *chapters)
    if (c - d >= 0) kept.push_back(c - d);
  *chapters = std::move(kept);
}

}  // namespace

// Ends the current disc: stops the writer, trims the file, brings the user's times onto the
// recorded timeline, has the seeker store its information and finishes the volume. The chain stays
// for ResumeMove, and the configuration is left on the next disc's timeline.
HRESULT CQvMoveFilterImpl::SuspendMove(uint32_t closeFlags, const QV_WROTE_INFO* wrote) {
  {
    CAutoLock hold(m_lock);
    if (!m_target || !m_seeker) return E_UNEXPECTED;
  }
  // Its thread writes what it still holds and ends; it takes the lock for each write.
  m_pull.reset();
  m_hasPull = false;
  CAutoLock hold(m_lock);
  m_fs->EndStreamWriting();
  // Gives back the room OpenTargetFile claimed beyond the bytes really written.
  HRESULT r = m_target->SetSize(m_outputPosition);
  m_target = nullptr;
  m_splitPosition = 0;
  QV_STRMCUT_DURATION* cuts = nullptr;
  uint32_t cutCount = 0;
  std::vector<QV_STRMCUT_DURATION> list;
  if (m_cutter && m_cutter->GetCutResultList(&cuts, &cutCount) >= 0 && cuts) list.assign(cuts, cuts + cutCount);
  if (r >= 0) {
    // The cutter's list covers the whole move in milliseconds, while the configuration was already
    // shifted for earlier discs; g is the difference between the two.
    const int64_t g = (m_elapsedBefore + m_skipped) / kTicksPerMs;
    std::vector<QV_STRMCUT_DURATION> shifted;
    for (auto range : list) {
      // With g at 60000, a cut from 20000 to 40000 was dealt with before, becomes 0 to 0 and drops
      // out, while 70000 to 90000 becomes 10000 to 30000.
      range.start = std::max<int64_t>(range.start - g, 0);
      range.end = std::max<int64_t>(range.end - g, 0);
      if (range.start != range.end) shifted.push_back(range);
    }
    // From the last range to the first, so that the ranges still to come match the times. With
    // cuts 10-20 and 50-60, time 55 becomes 50 and then 40; the other way round it would end at
    // 45.
    for (auto it = shifted.rbegin(); it != shifted.rend(); ++it) {
      const int64_t h = it->start * kTicksPerMs, l = it->end * kTicksPerMs;
      MapChapters(&m_config.chapters, h, l);
      for (auto& u : m_config.userPlaylists) {
        MapChapters(&u.chapters, h, l);
        for (auto& item : u.playItems) {
          item.start = TakeOut(item.start, h, l);
          item.end = TakeOut(item.end, h, l);
        }
      }
    }
    DropShortItems(&m_config);
    // A missing record counts as zeros, so nothing is shifted.
    QV_WROTE_INFO info = wrote ? *wrote : QV_WROTE_INFO{};
    // Stored while the times still belong to this disc; the shift to the next one follows.
    r = m_seeker->FlushInformation(m_fs.get(), &m_config, &info);
    // The overlap is not counted as done: with 300 s elapsed and 2 s of overlap the next disc's
    // timeline starts at 298 s.
    const int64_t d = info.elapsed - info.overlap;
    ShiftChapters(&m_config.chapters, d);
    for (auto& u : m_config.userPlaylists) {
      ShiftChapters(&u.chapters, d);
      for (auto& item : u.playItems) {
        item.start = ShiftBy(item.start, d);
        item.end = ShiftBy(item.end, d);
      }
    }
    // Items that lay wholly on this disc are now 0 to 0 and go here.
    DropShortItems(&m_config);
    m_elapsedBefore += d;
    int64_t skipped = 0;
    for (const auto& range : list) skipped += (range.end - range.start) * kTicksPerMs;
    // Replaced, not added to, because the list already holds the cuts of earlier discs;
    // m_elapsedBefore has to add up instead.
    m_skipped = skipped;
  }
  // The information just written makes the cached content out of date.
  m_format.reset();
  m_seeker = nullptr;
  if (r >= 0) {
    ArmFileSystem();
    r = m_fs->FinishWriting(closeFlags);
  }
  // Also after a failure, and before the eject, which a locked drive would refuse.
  m_fs->LockDrive(0);
  // Bit 1 asks for the eject, and a disc that failed stays in the drive.
  if ((closeFlags & 2) && r >= 0) r = m_fs->LoadEjectMedium(1);
  return r;
}

// Ends the translator and drops the three stages of the move. The caller must not hold m_lock.
void CQvMoveFilterImpl::ReleaseChain() {
  CComPtr<IQvStreamTranslator> translator;
  {
    CAutoLock hold(m_lock);
    translator = m_translator;
  }
  // Outside the lock: the resume waits for a PutStream that may be about to take it.
  if (translator) translator->Resume(0);
  CAutoLock hold(m_lock);
  m_translator = nullptr;
  m_decryptor = nullptr;
  m_cutter = nullptr;
}

HRESULT CQvMoveFilterImpl::FinalizeMove(uint32_t closeFlags) {
  const QV_WROTE_INFO none{0, 0};
  // Even if this fails, for example because the move is already suspended, the counters are
  // cleared and the chain released, so that a new move can start.
  HRESULT r = SuspendMove(closeFlags, &none);
  {
    CAutoLock hold(m_lock);
    m_splitPosition = 0;
    m_elapsedBefore = 0;
    m_skipped = 0;
    m_reportedCuts = 0;
  }
  ReleaseChain();
  return r;
}

// Goes on with a suspended move on the disc now in the drive. The kept stages are used again; only
// seeker and target file are new, made from the times SuspendMove has shifted.
HRESULT CQvMoveFilterImpl::ResumeMove(uint32_t flags, uint32_t* avFormat) {
  CAutoLock hold(m_lock);
  if (!m_fs) return E_UNEXPECTED;
  if (!m_translator || !m_decryptor || !m_cutter) return kWrongDisc;
  int32_t select = -1;
  HRESULT r = SelectDrive(m_selFormat, m_selFlags, m_selIndex, &select);
  if (r < 0) return r;
  // A result of 1 comes with a status, and 4 is the only one with which the move goes on.
  if (r == 1 && select != 4) return kWrongDisc;
  // Every failure from here on unlocks the drive again.
  CAutoLockDrive locked(m_fs.get());
  uint32_t discType = 0;
  if ((r = m_fs->GetCurrentDiscInfo(&discType, nullptr, nullptr, nullptr, nullptr)) < 0) return r;
  auto dvd = [](uint32_t t) { return t == 3 || t == 4 || t == 7 || t == 9 || t == 10; };
  auto bd = [](uint32_t t) { return t == 12 || t == 13; };
  // The disc must be of the first one's family: after a start on type 9, type 3 passes and type 12
  // is refused.
  if ((dvd(discType) && !dvd(m_startDiscType)) || (bd(discType) && !bd(m_startDiscType))) return kWrongDisc;
  int32_t needs = 0, can = 0;
  if ((r = m_fs->CheckFormatStatus(&needs, &can)) < 0) return r;
  if (needs || (flags & 1)) {
    if (needs && !(flags & 1)) return E_INVALIDARG;
    if (!can) return kWrongDisc;
    if ((r = m_fs->FormatMedium(m_startFormatType)) < 0) return r;
    m_format.reset();
  }
  uint32_t type = 0xFF;
  if ((r = m_fs->GetFormatType(&type)) < 0) return r;
  // The kept cutter and translator were built for the first format and cannot serve another.
  if (type != m_startFormatType) return kWrongDisc;
  if ((r = m_fs->CheckAndPrepareDirectories(type)) < 0) return r;
  uint64_t free = 0;
  if ((r = m_fs->GetFreeSize(&free)) < 0) return r;
  if (free <= kLeastFree) return kDiscFull;
  // Tested again because the new disc has its own content and the configuration holds only what
  // remains.
  if ((r = CheckLimits(type)) < 0) return r;
  CComPtr<IQvStreamSeeker> seeker;
  try {
    if ((r = m_maker->NewSeeker(type, &m_config, &seeker)) < 0) return r;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (!seeker) return E_UNEXPECTED;
  // The translator still has the format object of the disc before.
  if ((r = m_translator->SetVideoFormatInfo(m_format.get())) < 0) return r;
  if ((r = m_fs->PrepareWriting()) < 0) return r;
  IQvFileObject* file = nullptr;
  uint32_t first = 0, unit = 0;
  if ((r = OpenTargetFile(seeker, m_translator, &file, &first, &unit)) < 0) {
    // The file was grown to all the free room: without this the disc would read as full.
    seeker->CancelTargetFile(m_fs.get());
    return r;
  }
  if (avFormat) *avFormat = type;
  BeginDisc(file, seeker, first, unit);
  locked.SetUnlockOnExit(false);
  return S_OK;
}

// Gives the move up: the file is not trimmed, no information is stored and the volume is not
// finished. Without a move it does little more than unlock the drive.
HRESULT CQvMoveFilterImpl::TerminateMove() {
  // Before the lock is taken, since the writer needs it to write out its queue.
  m_pull.reset();
  m_hasPull = false;
  CComPtr<IQvStreamTranslator> translator;
  {
    CAutoLock hold(m_lock);
    m_target = nullptr;
    m_seeker = nullptr;
    m_skipped = 0;
    m_elapsedBefore = 0;
    m_reportedCuts = 0;
    translator = m_translator;
  }
  // Outside the lock, for the reason given in ReleaseChain.
  const HRESULT r = translator ? translator->Resume(0) : S_OK;
  CAutoLock hold(m_lock);
  m_translator = nullptr;
  m_decryptor = nullptr;
  m_cutter = nullptr;
  if (m_fs) m_fs->LockDrive(0);
  return r;
}

}  // namespace

// ---- the product's stages

HRESULT IMoveStageMaker::NewFileSystem(IQvFileSystem** out) {
  void* fs = nullptr;
  HRESULT r = CreateODFSInstance(nullptr, &fs);
  *out = static_cast<IQvFileSystem*>(fs);
  return r;
}

namespace {

template <class T, class... Args>
HRESULT Make(CComPtr<T>* out, Args... args) {
  // A constructor can't return a result, so the stage reports it through its last argument.
  HRESULT r = S_OK;
  auto* stage = new T(nullptr, args..., &r);
  *out = stage;  // the holder's reference; a failed stage goes with the holder
  return r;
}

}  // namespace

namespace {

// The cutter, the decryptor and the translator of a chain; the translator takes `args`.
template <class Cutter, class Translator, class... Args>
HRESULT MakeStages(IMoveStageMaker::Chain* out, Args... args) {
  CComPtr<Cutter> cutter;
  CComPtr<CNullDecryptor> decryptor;
  CComPtr<Translator> translator;
  HRESULT r;
  // Stops at the first stage that fails. `out` is filled only when all three exist; otherwise the
  // local holders release what was made.
  if ((r = Make(&cutter)) < 0 || (r = Make(&decryptor)) < 0 || (r = Make(&translator, args...)) < 0) return r;
  out->cutter = cutter.get();
  out->decryptor = decryptor.get();
  out->translator = translator.get();
  return S_OK;
}

}  // namespace

HRESULT IMoveStageMaker::NewChain(uint32_t type, QV_STREAM_CONFIG* config, Chain* out) {
  HRESULT r;
  if (type == 1) {
    r = MakeStages<CStreamCutter, CBDAVTranslator>(out, config);
  } else if (type == 0) {
    r = MakeStages<CStreamCutter, CSDPSTranslator>(out, config);
  } else {
    r = MakeStages<CNullCutter, CNullTranslator>(out);
  }
  if (r < 0) return r;
  // Kept apart from the other stages because ResumeMove needs a new seeker alone for each disc.
  return NewSeeker(type, config, &out->seeker);
}

HRESULT IMoveStageMaker::NewSeeker(uint32_t type, QV_STREAM_CONFIG* config, CComPtr<IQvStreamSeeker>* out) {
  HRESULT r = S_OK;
  IQvStreamSeeker* seeker = nullptr;
  if (type == 1) {
    seeker = NewBDAVSeeker(config, &r);
  } else if (type == 0) {
    seeker = NewDVDMVRSeeker(&r);
  } else {
    CComPtr<CNullSeeker> null;
    r = Make(&null);
    *out = null.get();
    return r;
  }
  // The holder takes the seeker before the result is looked at, so the next line also frees one
  // that was made but failed.
  out->Attach(seeker);
  if (r < 0) *out = nullptr;
  return r < 0 ? r : (seeker ? S_OK : E_UNEXPECTED);
}

// The caller owns the returned object and must look at both the pointer and the result.
IVideoFormat* IMoveStageMaker::NewFormat(uint32_t type, IQvFileSystem* fs, HRESULT* result) {
  if (type == 1) return NewBDAVFormat(fs, result);
  if (type == 0) return NewDVDMVRFormat(fs, result);
  *result = E_UNEXPECTED;
  return nullptr;
}

// Checks the configuration against the limits of the format alone, without looking at a disc.
HRESULT IMoveStageMaker::CheckMax(uint32_t type, QV_STREAM_CONFIG* config) {
  if (type == 1) return BDAVFormatCheckMax(config);
  if (type == 0) return DVDMVRFormatCheckMax(config);
  return E_UNEXPECTED;
}

std::unique_ptr<IQvMoveFilter> CreateQvMoveFilterWith(IMoveFilterImplMgr* manager, CCritSec* lock, HRESULT* result,
                                                      std::unique_ptr<IMoveStageMaker> maker) {
  if (result) *result = S_OK;
  // Without a maker of the caller's own, the default one supplies the stages.
  if (!maker) maker = std::make_unique<IMoveStageMaker>();
  return std::make_unique<CQvMoveFilterImpl>(manager, lock, std::move(maker));
}

std::unique_ptr<IQvMoveFilter> CreateQvMoveFilter(IMoveFilterImplMgr* manager, CCritSec* lock, HRESULT* result) {
  return CreateQvMoveFilterWith(manager, lock, result, nullptr);
}
