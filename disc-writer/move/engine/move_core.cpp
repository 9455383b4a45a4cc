/*
 * Runs one move as a small state machine around the filter. StartMove converts and checks the
 * configuration before the filter sees it, MoveStream feeds chunks to a receiver made on first
 * use, and PullMoveStream starts a receiver that is given a path instead. A receiver result of 1
 * suspends the move; PauseMove and ResumeMove then carry it on, and EndMove brings it back to
 * idle. Events go out through the sink, and results from the filter are narrowed to the codes the
 * interface admits. The receiver mutex guards only the receiver pointers and must not be held
 * while calling into the filter.
 */
#include "disc-writer/move/engine/move_core.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/text/utf8.h"

namespace {

// The engine counts time in 27 MHz ticks, the application's play items and chapters in
// milliseconds. The 64-bit type also makes the products below 64-bit.
constexpr int64_t kTicksPerMs = 27000;
constexpr int64_t kTwoSeconds = 54000000;  // ticks

// The ranges have gaps: 0x80043A9F, 0x80043AA0 and 0x80043AA8 are not move codes and end up as a
// plain failure.
bool IsMoveCode(uint32_t r) {
  return (r >= 0x80043A9Au && r <= 0x80043A9Eu) || (r >= 0x80043AA1u && r <= 0x80043AA7u) || r == 0x80043AA9u;
}

bool IsGenericCode(uint32_t r) {
  switch (r) {
    case 0: case 1: case 0x80004001u: case 0x80004003u: case 0x80004005u: case 0x8000FFFFu:
    case 0x80070006u: case 0x8007000Eu: case 0x80070057u:
      return true;
    default:
      return false;
  }
}

// A failure of the filter's start or resume: codes with every bit of 0x87E00000 set are the
// wrong disc family (0x80000008).
HRESULT MapStartFailure(HRESULT r) {
  // All the mask bits must be set: 0x80004005 has only the top one and passes through unchanged.
  if ((static_cast<uint32_t>(r) & 0x87E00000u) == 0x87E00000u) return static_cast<HRESULT>(0x80000008u);
  return r;
}

// The first four bytes of the name (with the length 4), the text cut to 256 bytes.
QV_REPR_TEXT_INFO ConvertText(const QV_REPR_TEXT_INFO& in) {
  QV_REPR_TEXT_INFO out{};
  std::memcpy(out.bAsciiBuf, in.bAsciiBuf, 4);
  out.asciiLength = 4;
  out.localizedLength = std::min<uint32_t>(in.localizedLength, 256);
  std::memcpy(out.bLocalizedBuf, in.bLocalizedBuf, out.localizedLength);
  out.charSet = in.charSet;
  return out;
}

// A null array is fine as long as the count is 0, and gives an empty list; with a count it is
// refused before out is touched.
QVMC_Err ConvertItems(const QVMC_PLAY_ITEM* items, uint32_t count, std::vector<QV_STREAM_CONFIG::PLAY_ITEM>* out) {
  if (count && !items) return QVMC_E_POINTER;
  out->clear();
  for (uint32_t i = 0; i < count; ++i)
    out->push_back({items[i].isChapter ? 1 : 0, items[i].start * kTicksPerMs, items[i].end * kTicksPerMs});
  return QVMC_S_OK;
}

QVMC_Err ConvertChapters(const uint32_t* chapters, uint32_t count, std::vector<int64_t>* out) {
  if (count && !chapters) return QVMC_E_POINTER;
  out->clear();
  for (uint32_t i = 0; i < count; ++i) out->push_back(chapters[i] * kTicksPerMs);
  std::sort(out->begin(), out->end());
  return QVMC_S_OK;
}

// Both ends count as inside, so a chapter exactly on an item's start or end is accepted.
bool Within(const std::vector<QV_STREAM_CONFIG::PLAY_ITEM>& items, int64_t t) {
  for (const auto& item : items)
    if (item.start <= t && t <= item.end) return true;
  return false;
}

}  // namespace

namespace {

// The result itself when it may leave the interface, else 0x80004005; the generic codes pass
// only when the interface or the core made them.
QVMC_Err Normalise(int64_t result, bool genericPasses) {
  // Both readings of a 32-bit code are let in: -2147467259 and 2147500037 each become 0x80004005.
  // Values outside both ranges would lose bits in the cast, so they fail first.
  if (result < INT32_MIN || result > UINT32_MAX) return QVMC_E_FAIL;
  const uint32_t r = static_cast<uint32_t>(result);
  const bool passes = r == 0 || r == 1 || IsMoveCode(r) || (genericPasses && IsGenericCode(r));
  return passes ? static_cast<QVMC_Err>(r) : QVMC_E_FAIL;
}

}  // namespace

QVMC_Err QvmcNormalize(int64_t result) { return Normalise(result, true); }
// An invalid-argument code, 0x80070057, passes through QvmcNormalize but becomes 0x80004005 here,
// so the application can tell its own bad argument from trouble in a lower layer.
QVMC_Err QvmcNormalizeFromBelow(int64_t result) { return Normalise(result, false); }

// ---- event sink

HRESULT EventSink::NonDelegatingQueryInterface(CFUUIDBytes iid, void** out) {
  if (IsEqualIID(iid, IID_IQvBurningEvent)) {
    if (!out) return E_POINTER;
    *out = static_cast<IQvBurningEvent*>(this);
    NonDelegeteAddRef();
    return S_OK;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Takes the mutex that callbacks run under, so a callback in progress on another thread finishes
// first and the function is never paired with the wrong user pointer.
void EventSink::SetCallback(QVMC_EVENT_CALLBACK callback, void* user) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  m_callback = callback;
  m_user = user;
}

int32_t EventSink::OnMoveEvent(int32_t event, int64_t param1, int64_t param2, int32_t*) {
  std::lock_guard<std::recursive_mutex> hold(m_mutex);
  if (!m_callback) return 0;
  // These events carry a result code in one parameter, which gets the same narrowing as a returned
  // result; the other parameter and the other events go through unchanged.
  switch (event) {
    case QVMC_EVT_DISC_FULL: case QVMC_EVT_REACHED_SPLIT_POINT: case QVMC_EVT_ORIGINAL_PLAYITEM_MAX:
    case QVMC_EVT_USER_DEFINED_PLAYITEM_MAX: case QVMC_EVT_TOTAL_PLAYITEM_MAX_ON_DISC:
      param2 = QvmcNormalizeFromBelow(param2);
      break;
    case QVMC_EVT_MEDIUM_INSERTED: case QVMC_EVT_CLOSE_DISC_RESULT:
      param1 = QvmcNormalizeFromBelow(param1);
      break;
    default:
      break;
  }
  // Runs with the mutex held, so a callback must not wait for another thread that is itself
  // raising an event.
  m_callback(static_cast<uint32_t>(event), param1, param2, m_user);
  return 0;
}

// ---- core

MoveCore::MoveCore(Parts parts, HRESULT* result) : m_parts(std::move(parts)) {
  HRESULT r = S_OK;
  m_filter = m_parts.filter(&m_manager, &m_lock, &r);
  // A null filter with a non-negative result counts as a failure too. Clearing the tag makes
  // Valid() answer false for the core.
  if (r < 0 || !m_filter) {
    m_filter.reset();
    m_tag = 0;
    if (result) *result = r < 0 ? r : E_UNEXPECTED;
    return;
  }
  m_sink = new EventSink;
  m_filter->SetEventSink(m_sink.get());
  if (result) *result = S_OK;
}

MoveCore::~MoveCore() {
  m_sink = nullptr;
  // The receivers go before the filter because MoveStream's receiver was made with a bare pointer
  // to it.
  DropReceivers();
  m_filter.reset();
  m_tag = 0;
}

void MoveCore::RaiseEvent(int32_t event, int64_t param1, int64_t param2) {
  if (m_sink) m_sink->OnMoveEvent(event, param1, param2, nullptr);
}

void MoveCore::DropReceivers() {
  // Stopped and joined outside the receiver lock: their threads may report to the core.
  if (m_pullReceiver) {
    m_pullReceiver->Stop();
    m_pullReceiver->Join();
  }
  if (m_receiver) {
    m_receiver->Stop();
    m_receiver->Join();
  }
  std::unique_ptr<IPullReceiver> pull;
  std::unique_ptr<IMoveReceiver> receiver;
  {
    std::lock_guard<std::mutex> hold(m_receiverMutex);
    // Emptying the members under the lock means that a late FilterNotifyEvent or AbortMove finds
    // null, not a receiver being destroyed.
    pull = std::move(m_pullReceiver);
    receiver = std::move(m_receiver);
  }
  // Destroyed outside the lock: a receiver takes its input lock, under which its thread
  // reports to the core.
}

// Everything is built in a local and moved to *out at the end, so a failed conversion leaves *out
// untouched.
QVMC_Err MoveCore::ConvertConfig(const QVMC_STREAM_CONFIG& in, QVMC_MOVE_FORMAT_TYPE type, QV_STREAM_CONFIG* out) {
  QV_STREAM_CONFIG c{};
  if (in.hasDiscTitle) c.discTitle = ConvertText(in.discTitle);
  c.hasDiscTitle = in.hasDiscTitle ? 1 : 0;
  c.programTitle = ConvertText(in.programTitle);
  c.serviceName = ConvertText(in.serviceName);
  c.channelNumber = in.channelNumber;
  c.recordStartTime = in.recordStartTime;
  c.recordEndTime = in.recordEndTime;
  if (QVMC_Err r = ConvertChapters(in.chapters, in.chapterCount, &c.chapters)) return r;
  if (QVMC_Err r = ConvertItems(in.playItems, in.playItemCount, &c.playItems)) return r;
  if (in.userPlaylistCount && !in.userPlaylists) return QVMC_E_POINTER;
  for (uint32_t i = 0; i < in.userPlaylistCount; ++i) {
    const QVMC_USER_PLAYLIST& u = in.userPlaylists[i];
    QV_STREAM_CONFIG::UD_PLST p{};
    p.title = ConvertText(u.title);
    // A user playlist has only a title, chapters and items of its own; service, channel and start
    // time are copied from the recording.
    p.serviceName = c.serviceName;
    p.channelNumber = c.channelNumber;
    p.recordStartTime = c.recordStartTime;
    if (QVMC_Err r = ConvertChapters(u.chapters, u.chapterCount, &p.chapters)) return r;
    if (QVMC_Err r = ConvertItems(u.playItems, u.playItemCount, &p.playItems)) return r;
    c.userPlaylists.push_back(std::move(p));
  }
  if (type == QVMC_FORMAT_DVDVR) {
    const QVMC_DVDVR_SETTINGS& d = in.format.dvdvr;
    // The limit of 9600 kbps also keeps the product below, at most 9,600,000, well inside int32_t.
    // Audio type 1 is accepted only together with a downmix.
    if (d.videoBitRateKbps < 1 || d.videoBitRateKbps > 9600 || d.dualMonoSelection > 4 || d.audioType > 1 ||
        (d.audioDownmix == 0 && d.audioType == 1))
      return QVMC_E_INVALIDARG;
    c.videoBitRate = static_cast<int32_t>(d.videoBitRateKbps * 1000);
    c.dualMonoSelection = d.dualMonoSelection;
    c.audioDownmix = d.audioDownmix ? 1 : 0;
    c.audioType = d.audioType;
    c.audioComponentTag = d.audioComponentTag;
  } else {
    if (in.format.bdav.bdavMode > 1) return QVMC_E_INVALIDARG;
    c.bdavMode = in.format.bdav.bdavMode;
  }
  *out = std::move(c);
  return QVMC_S_OK;
}

// The first broken rule decides the code, so the order of the checks is visible to the
// application.
QVMC_Err MoveCore::CheckConfig(const QV_STREAM_CONFIG& c) {
  const auto& items = c.playItems;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].end != TIME_NONE && items[i].end - items[i].start < kTwoSeconds) return QVMC_E_PLAYITEM_TOO_SHORT;
    if (i == 0) continue;
    // Tested before the gap, so starts at 20 s and then 5 s are reported as an order error and not
    // as items too close.
    if (items[i].start < items[i - 1].start) return QVMC_E_PLAYITEM_ORDER;
    // Items of 0 to 10 s and 11 to 20 s fail, the gap being 27,000,000 ticks; a second start at 12
    // s passes. An open end is possible only on the last item.
    if (items[i - 1].end == TIME_NONE || items[i].start - items[i - 1].end < kTwoSeconds)
      return QVMC_E_PLAYITEMS_TOO_CLOSE;
  }
  for (int64_t chapter : c.chapters)
    if (!Within(items, chapter)) return QVMC_E_CHAPTER_OUTSIDE;
  for (const auto& u : c.userPlaylists) {
    for (const auto& item : u.playItems)
      if (!(item.start < item.end)) return QVMC_E_PLAYITEM_ORDER;
    for (int64_t chapter : u.chapters)
      if (!Within(u.playItems, chapter)) return QVMC_E_CHAPTER_OUTSIDE;
  }
  // The recording's span, with two seconds to spare; the clipped items serve only the checks.
  const int64_t span = (c.recordEndTime - c.recordStartTime) * 27000000 + kTwoSeconds;
  std::vector<QV_STREAM_CONFIG::PLAY_ITEM> clipped;
  // Without play items the whole recording serves as one item, so user playlists can still be
  // checked against it.
  if (items.empty()) clipped.push_back({0, 0, span});
  for (const auto& item : items) {
    // For a one-hour recording the span is 97,254,000,000 ticks, so an item may end as late as
    // 3602 s.
    if (item.start < 0 || (item.end != TIME_NONE && item.end > span)) return QVMC_E_PLAYITEM_OUTSIDE;
    clipped.push_back({item.isChapter, item.start, std::min(item.end, span)});
  }
  for (int64_t chapter : c.chapters)
    if (!Within(clipped, chapter)) return QVMC_E_CHAPTER_OUTSIDE;
  for (const auto& u : c.userPlaylists) {
    // Start and end are looked up separately, so a playlist item may begin in one play item and
    // end in another.
    for (const auto& item : u.playItems)
      if (!Within(clipped, item.start) || !Within(clipped, item.end)) return QVMC_E_PLAYITEM_OUTSIDE;
    for (int64_t chapter : u.chapters)
      if (!Within(clipped, chapter)) return QVMC_E_CHAPTER_OUTSIDE;
  }
  return QVMC_S_OK;
}

QVMC_Err MoveCore::StartMove(int32_t formatFlag, const QVMC_STREAM_CONFIG* config, QVMC_MOVE_FORMAT_TYPE type,
                             _QVMC_MoveHandle_tag** out) {
  if (!m_filter) return QVMC_E_UNEXPECTED;
  if (!config || !out) return QVMC_E_POINTER;
  if (type != QVMC_FORMAT_DVDVR && type != QVMC_FORMAT_BDAV_DVD && type != QVMC_FORMAT_BDAV_BD)
    return QVMC_E_INVALIDARG;
  // Only an idle core can start. After an error, as after a pause, a successful EndMove is needed
  // first.
  if (m_state != kIdle) return QVMC_E_FAIL;
  QV_STREAM_CONFIG converted;
  if (QVMC_Err r = ConvertConfig(*config, type, &converted)) return r;
  if (QVMC_Err r = CheckConfig(converted)) return r;
  {
    std::lock_guard<std::mutex> hold(m_receiverMutex);
    if (m_receiver || m_pullReceiver) return QVMC_E_FAIL;
  }
  uint32_t avFormat = type == QVMC_FORMAT_BDAV_DVD ? 1 : 0;
  HRESULT r = m_filter->InitializeMove(formatFlag ? 1 : 0, converted, &avFormat);
  if (r < 0) return QvmcNormalizeFromBelow(MapStartFailure(r));
  *out = reinterpret_cast<_QVMC_MoveHandle_tag*>(this);
  m_wrote = {};
  m_filter->PrepareRunning();
  // State and service id are set before the event, because the callback runs inside RaiseEvent on
  // this thread and may call MoveStream, which needs both.
  m_state = kMoving;
  m_serviceId = config->serviceId;
  RaiseEvent(QVMC_EVT_START_BURN, 0, 0);
  return QvmcNormalizeFromBelow(r);
}

QVMC_Err MoveCore::MoveStream(const void* data, uint32_t length, QVMC_EVENT* event, int64_t* param1,
                              int64_t* param2) {
  if (!event || !param1 || !param2 || (!data && length)) return QVMC_E_POINTER;
  // The state first: a chunk without a running move leaves no receiver behind.
  if (m_state != kMoving || !m_filter) return QVMC_E_FAIL;
  // The bare pointer lets Receive run without the lock. The filter may report back through
  // FilterNotifyEvent, which takes this non-recursive mutex and would otherwise deadlock.
  IMoveReceiver* receiver;
  {
    std::lock_guard<std::mutex> hold(m_receiverMutex);
    if (!m_receiver) m_receiver = m_parts.receiver(m_filter.get(), m_serviceId);
    if (!m_receiver) return QVMC_E_UNEXPECTED;
    receiver = m_receiver.get();
  }
  HRESULT r = receiver->Receive(data, length, false, event, param1, param2);
  if (r < 0) {
    m_state = kError;
    return QvmcNormalize(r);
  }
  if (r == 1) {
    // Kept for PauseMove, which hands it to SuspendMove and clears it once the suspension has
    // succeeded.
    m_wrote = receiver->WroteInfo();
    m_state = kSuspended;
    return QVMC_S_SUSPENDED;
  }
  return QvmcNormalizeFromBelow(r);
}

QVMC_Err MoveCore::PauseMove(int32_t flag) {
  if (!m_filter) return QVMC_E_UNEXPECTED;
  // Only a move that MoveStream has suspended can be paused; a running one is refused. A failure
  // in either filter step below leaves kError, from which EndMove is the way out.
  if (m_state != kSuspended) return QVMC_E_FAIL;
  HRESULT r = m_filter->SetSplitPoint(0);
  if (r >= 0) {
    RaiseEvent(QVMC_EVT_FLUSH_INFORMATION, 0, 0);
    r = m_filter->SuspendMove(flag ? 4 : 0, &m_wrote);
  }
  if (r < 0) {
    m_state = kError;
    return QvmcNormalizeFromBelow(r);
  }
  m_wrote = {};
  RaiseEvent(QVMC_EVT_PROGRESS_SOURCE_POS, 100, 0);
  RaiseEvent(QVMC_EVT_FINALIZED_DISC, 0, 0);
  RaiseEvent(QVMC_EVT_TASK_FINISH, 0, 0);
  m_state = kPaused;
  return QVMC_S_OK;
}

QVMC_Err MoveCore::ResumeMove(int32_t formatFlag) {
  if (!m_filter) return QVMC_E_UNEXPECTED;
  if (m_state != kPaused) return QVMC_E_FAIL;
  {
    std::lock_guard<std::mutex> hold(m_receiverMutex);
    if (!m_receiver) return QVMC_E_UNEXPECTED;
  }
  uint32_t avFormat = 0;
  HRESULT r = m_filter->ResumeMove(formatFlag ? 1 : 0, &avFormat);
  // The state is still kPaused here, so a failed resume can be tried again.
  if (r < 0) return QvmcNormalizeFromBelow(MapStartFailure(r));
  m_filter->PrepareRunning();
  RaiseEvent(QVMC_EVT_START_BURN, 0, 0);
  m_state = kMoving;
  std::lock_guard<std::mutex> hold(m_receiverMutex);
  // Woken last, since MoveStream refuses chunks until the state is kMoving.
  if (m_pullReceiver) m_pullReceiver->Resume();
  return QVMC_S_OK;
}

// How much is done depends on the state: a running move is flushed and finalized, a suspended one
// only finalized, and a paused or failed one goes straight to TerminateMove. An error return keeps
// both the state and the receivers, so the call can be repeated.
QVMC_Err MoveCore::EndMove(int32_t flag) {
  if (!m_filter) return QVMC_E_UNEXPECTED;
  const int32_t state = m_state;
  if (state == kIdle) return QVMC_E_FAIL;
  if (state == kMoving) {
    HRESULT r = m_filter->FlushAllData();
    if (r < 0) return QvmcNormalizeFromBelow(MapStartFailure(r));
  }
  if (state == kMoving || state == kSuspended) {
    RaiseEvent(QVMC_EVT_FLUSH_INFORMATION, 0, 0);
    HRESULT r = m_filter->FinalizeMove(flag ? 4 : 0);
    if (r < 0) return QvmcNormalizeFromBelow(r);
    RaiseEvent(QVMC_EVT_PROGRESS_SOURCE_POS, 100, 0);
    RaiseEvent(QVMC_EVT_FINALIZED_DISC, 0, 0);
    RaiseEvent(QVMC_EVT_TASK_FINISH, 0, 0);
  }
  HRESULT r = m_filter->TerminateMove();
  if (r < 0) return QvmcNormalizeFromBelow(r);
  DropReceivers();
  m_state = kIdle;
  return QVMC_S_OK;
}

// Only signals the pull receiver and leaves the state alone, so EndMove must still follow. Without
// a pull receiver it succeeds and does nothing.
QVMC_Err MoveCore::AbortMove() {
  std::lock_guard<std::mutex> hold(m_receiverMutex);
  if (m_pullReceiver) m_pullReceiver->UserAbort();
  return QVMC_S_OK;
}

namespace {

// UTF-32 wide text to UTF-8.
std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  // Takes one wchar_t as one whole code point, which holds where wchar_t is 32 bits wide.
  for (; *text; ++text) quarn::text::append_utf8(out, static_cast<char32_t>(*text));
  return out;
}

}  // namespace

QVMC_Err MoveCore::PullMoveStream(const wchar_t* path) {
  if (!m_filter) return QVMC_E_UNEXPECTED;
  if (!path) return QVMC_E_POINTER;
  // Held until the started receiver is stored, so an AbortMove from another thread waits and then
  // finds it.
  std::lock_guard<std::mutex> hold(m_receiverMutex);
  // A second pull receiver would leave the first one's thread running unowned.
  if (m_receiver || m_pullReceiver) return QVMC_E_FAIL;
  std::unique_ptr<IPullReceiver> pull = m_parts.pullReceiver(this, m_sink.get());
  if (!pull) return QVMC_E_UNEXPECTED;
  HRESULT r = pull->Init(WideToUtf8(path));
  if (r < 0) {
    m_state = kError;
    return QVMC_E_FAIL;
  }
  r = pull->Start();
  // The local pointer destroys the receiver on this return, and the state stays as it was, unlike
  // after a failed Init.
  if (r < 0) return QvmcNormalizeFromBelow(r);
  m_pullReceiver = std::move(pull);
  m_state = kMoving;
  return QVMC_S_OK;
}

HRESULT MoveCore::FilterNotifyEvent(int32_t event, int64_t param1, int64_t param2) {
  std::lock_guard<std::mutex> hold(m_receiverMutex);
  // The receiver handles the notice with the mutex held, so it must not call back into a method
  // that takes it. Without a receiver the notice is dropped.
  if (m_receiver) m_receiver->FilterNotifyEvent(event, param1, param2);
  return S_OK;
}
