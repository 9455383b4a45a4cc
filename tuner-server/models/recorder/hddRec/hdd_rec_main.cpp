/*
 * Runs a recording from tuning to the closed title. Prepare, RcvTunerLocked, Start and Stop move
 * one shared Context through the status values, while device messages go from pump_task through a
 * ring to rec_task, which passes each to handle under the recursive context lock. TTS messages
 * wait in a pending queue, and write_oldest hands them to the title store one at a time;
 * notifyWriteComplete then frees device buffers and wakes the task for the next. Where the context
 * lock and escMu are both needed, the context lock is taken first. Error callbacks are returned as
 * a Call and run after the lock is released.
 */
#include "tuner-server/models/recorder/hddRec/hdd_rec.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"
#include "tuner-server/models/recorder/recGlue/rec_glue.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recThumbnail/rec_thumbnail.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kBad = 0x80000001u;
constexpr uint32_t kState = 0x80000002u;
constexpr uint32_t kRingSlots = 32;
// Messages kept back while a write is in flight. When the 21st arrives, on_data drops the oldest
// one to make room.
constexpr size_t kPendingMax = 20;
constexpr uint32_t kSnapshotTicks = 450000;       // 10 s of 45 kHz
// 10.5 s of 45 kHz: a snapshot falls due half a second after its 10 s step, see snapshot_rule.
constexpr uint32_t kSnapshotLateTicks = 472500;
constexpr uint32_t kStopForceMs = 10000;
// Compared with "greater than", so the timeout is reported from a gap of 10,000 ms.
constexpr uint32_t kEitTimeoutMs = 9999;
constexpr uint32_t kRingFullResetMs = 10000;
constexpr uint32_t kLabelMax = 160;
constexpr uint16_t kNoVersion = 0xFFFF;

// Status flag bits.
constexpr uint8_t kFlagStill = 0x08;
// Tells whether there is a signal. It is separate from kHddRecStatusLocked, which RcvTunerLocked
// also sets when the tuner reported no lock.
constexpr uint8_t kFlagLocked = 0x20;
constexpr uint8_t kFlagOneTouch = 0x40;
// Escape bits.
constexpr uint32_t kEscMoreData = 0x01;
// The escape bits are guarded by escMu and tell the recording task why it was woken. A bit stays
// set until the task has dealt with it, so several wakes may fall together without losing a
// reason.
constexpr uint32_t kEscWriteError = 0x02;
constexpr uint32_t kEscLockChanged = 0x10;
// The PMT information bit of a still picture (message 11).
constexpr uint32_t kPmtStillPicture = 0x01;

// One message of the device recorder as it came; type 11 adds its PMT information bits.
struct Msg {
  // Carries pointers to the TTS data, not the data itself. The bytes must stay in the device's
  // buffers until the write of this message has completed.
  pd_rec_event_t ev{};
  uint32_t pmtInfo = 0;
};

// An error callback to be made later, filled in under the context lock and carried out by run()
// without it. An empty fn means there is nothing to report.
struct Call {
  HddRecErrorCallback fn = nullptr;
  uint32_t reason = 0, stop = 0, during = 0;
};

// The whole state of the engine, one instance for both tasks and the API. The context lock guards
// what is neither atomic nor under ringMu or escMu.
struct Context {
  pthread_mutex_t lock;

  // Message ring (its own lock; the pump holds only this one).
  std::mutex ringMu;
  // Shared by both directions: the pump waits on it for a free slot, the recording task for a
  // message. The two waiting flags save a notify when nobody waits.
  std::condition_variable ringCnd;
  Msg ring[kRingSlots];
  // Free-running counters, reduced to a slot only on access. writeIdx - readIdx is the fill level
  // even after the counters wrap: 40 and 8 give 32, a full ring.
  uint32_t writeIdx = 0, readIdx = 0;
  bool producerWaiting = false, consumerWaiting = false;

  // Atomic because GetRecStatus and the task loop read it without the context lock.
  std::atomic<uint32_t> status{0};
  uint32_t stoppingSinceMs = 0;
  bool startRequested = false;
  uint8_t source = 1;
  uint32_t mhz = 0;
  uint16_t serviceId = 0, tsId = 0, eventId = 0;
  uint32_t scheduledStart = 0;
  // Null means that no stop may be reported any more. Plain TTS data and breaks are then ignored
  // too, see handle.
  HddRecErrorCallback callback = nullptr;
  // latest is the newest present event, first the record the title was described from and its
  // later updates, following the next event. A version of kNoVersion marks each as empty.
  psi_analyze_eit_t latest{}, first{}, following{};
  bool eitRecorded = false;
  uint32_t lastPresentEitMs = 0;
  std::atomic<bool> endTimeDetection{false};
  std::deque<Msg> pending;
  uint32_t lastSnapshot = 0;
  uint8_t flags = 0;
  bool nearFull = false;
  uint32_t noDataCount = 0;
  struct {
    // A no-data mark that came while older data was still pending. It is held back so that it does
    // not reach the store ahead of that data.
    bool valid = false;
    uint32_t time = 0, reasons = 0, clock = 0;
  } deferred;
  uint8_t protect = 0;
  char label[kLabelMax + 1]{};
  uint32_t labelLength = 0;
  uint8_t quality = 1;
  // Atomic because CacheError adds bits without taking the context lock.
  std::atomic<uint32_t> troubles{0};
  uint32_t lastReasons = 0;
  uint32_t lastFinishedUid = 0;

  // The title store's write completion runs on the storage side: it touches only these.
  std::mutex escMu;
  // Set before the store is called and cleared by the completion or by a refused write, so at most
  // one write is outstanding.
  bool writeInFlight = false;
  uint32_t threshold = 0;
  uint32_t escape = 0;
  uint32_t writeError = 0;

  psi_analyze_tot_t tot{};
  bool totReceived = false;

  std::atomic<bool> quit{false};
  int32_t pumpTask = -1, recTask = -1;
};

// Created by Initialize and kept until HddRec_ResetForTests. The API functions that use the
// context test it for null before they take the lock.
Context* g_hdd_rec = nullptr;

// Holds the context lock for a scope. It dereferences g_hdd_rec, so the caller must have checked
// the pointer first.
struct Locker {
  Locker() { pthread_mutex_lock(&g_hdd_rec->lock); }
  ~Locker() { pthread_mutex_unlock(&g_hdd_rec->lock); }
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;
};

// Sends an event to a model queue, or silently drops it when the queue number is not routable.
void post(int32_t queue, uint32_t type, uint64_t p0 = 0) {
  if (!model_queue_routable(static_cast<uint32_t>(queue))) return;
  _event_t e;
  drtpfevent_initialize(&e, type, 0, 0, p0, 0, 0, 0, 0);
  drtpfevent_post(queue, e);
}

// The status is stored before the event goes out, so a receiver that asks at once already reads
// the new value. The TOT filter passes false, as it is no recording the models need to hear of.
void set_status(uint32_t s, bool event = true) {
  g_hdd_rec->status = s;
  if (event) post(gModelQueue.load(), M_NOTIFY_REC_STATUS_CHANGE, s);
}

uint16_t recorder_queue() { return static_cast<uint16_t>(gRecorderQueue.load()); }

// Zero would be a real version number, so an empty record is marked with 0xFFFF, which the 5-bit
// version field of a section can't hold.
void invalidate(psi_analyze_eit_t* e) {
  std::memset(e, 0, sizeof *e);
  e->version_number = kNoVersion;
}
bool valid(const psi_analyze_eit_t& e) { return e.version_number != kNoVersion; }
// Gives the parser -1 for an empty record, which can't equal a received version.
int32_t version_of(const psi_analyze_eit_t& e) { return valid(e) ? e.version_number : -1; }
// Three 0xFF bytes are the broadcast's way to say that the end of the programme is not yet
// decided.
bool duration_known(const psi_analyze_eit_t& e) {
  return !(e.duration[0] == 0xFF && e.duration[1] == 0xFF && e.duration[2] == 0xFF);
}

// Little-endian: the bytes E0 7F give 0x7FE0.
uint32_t read_u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Frequency in MHz and transport-stream id of a service from the channel lists.
uint32_t service_info(uint8_t source, uint16_t service_id, uint32_t* mhz, uint16_t* tsid) {
  // The search must return both the service and its channel. Otherwise the caller gets kBad, and
  // mhz and tsid stay untouched.
  const uint8_t* svc = nullptr;
  const uint8_t* ch = nullptr;
  if (DRTPF_Model_SearchServiceAndChannelInfo(service_id, source, &svc, &ch) != 0 || !svc || !ch ||
      svc[8] == 0xA4)
    return kBad;
  *tsid = static_cast<uint16_t>(read_u16(ch + 2));
  *mhz = DRTPF_Model_RecGlue_ChannelMHz(source, ch);
  return kOk;
}

// Maps an error code to bits of the title's recordedState. The bits add up over a recording: code
// 7 and then 18 give 0x280. Code 1 adds nothing, and a code not listed here sets the top bit.
uint32_t trouble_bits(uint32_t code) {
  switch (code) {
    case 11: case 13: return 0x00000001u;
    case 7: return 0x00000080u;
    case 18: return 0x00000200u;
    case 1: return 0;
    case 2: return 0x00000004u;
    case 4: return 0x00000006u;
    default: return 0x80000000u;
  }
}

void cache_error(uint32_t code) {
  REC_INFO("Cache Error. type = 0x%x", code);
  g_hdd_rec->troubles |= trouble_bits(code);
}

// A stop reported through the callback: the callback is forgotten, so each recording reports
// at most one stop.
Call stop_call(uint32_t reason, uint32_t during) {
  // The arguments are copied before the callback is cleared. Clearing it also makes handle ignore
  // plain data and breaks from then on, while the finalizing message still gets through.
  Call c{g_hdd_rec->callback, reason, 1, during};
  g_hdd_rec->callback = nullptr;
  return c;
}

void run(const Call& c) {
  if (c.fn) c.fn(c.reason, c.stop, c.during);
}

template <size_t N>
uint32_t to_utf8(char (&out)[N], size_t max_bytes, const uint8_t* src, uint32_t length) {
  // The buffer is cleared first and its last byte is set to zero at the end, so the result is
  // terminated even when the conversion fills it. Empty input or a failed conversion gives an
  // empty string and length 0.
  std::memset(out, 0, N);
  if (length == 0) return 0;
  const int cap = static_cast<int>(std::min(max_bytes, N));
  const int n = EightUnitCodeToUTF8(out, cap, src, static_cast<int>(length));
  if (n < 1) {
    out[0] = '\0';
    return 0;
  }
  out[N - 1] = '\0';
  return static_cast<uint32_t>(std::strlen(out));
}

void log_eit(const char* what, const psi_analyze_eit_t& e) {
  REC_INFO("REC EIT[%s] Updated.", what);
  REC_INFO("  service_id 0x%04x version %u section %u event_id 0x%04x", e.service_id, e.version_number,
           e.section_number, e.event_id);
  REC_INFO("  start %02x%02x %02x:%02x:%02x duration %02x:%02x:%02x", e.start_time[0], e.start_time[1],
           e.start_time[2], e.start_time[3], e.start_time[4], e.duration[0], e.duration[1], e.duration[2]);
  for (uint32_t i = 0; i < std::min<uint32_t>(e.audio_count, 2); ++i)
    REC_INFO("  audio tag 0x%02x type 0x%02x main %u quality %u sampling %u", e.audio[i].component_tag,
             e.audio[i].component_type, e.audio[i].main_component_flag, e.audio[i].quality_indicator,
             e.audio[i].sampling_rate);
}

// This instance's own recording title of the shared table, with the list held; false (list
// released) when it records none.
struct OwnTitle {
  hddfs::TitleEntry* entry = nullptr;
  hddfs::Title2* title2 = nullptr;
};
// On true the list stays held, and the caller must end that with ReleaseTitleList or, after
// changing the entry, with ModifyTitleList. On false there is nothing to release.
bool own_title(OwnTitle* out) {
  uint32_t count = 0, rec = 0;
  hddfs::TitleEntry* e = nullptr;
  hddfs::Title2* t = nullptr;
  if (DRTPF_Model_HddFs_GetTitleList(&count, &rec, &e, &t) != 0) return false;
  // rec counts from 1 and 0 means no title is being recorded: rec 3 selects element 2 of both
  // arrays.
  if (rec == 0 || rec > count || !e || !t) {
    DRTPF_Model_HddFs_ReleaseTitleList();
    return false;
  }
  out->entry = &e[rec - 1];
  out->title2 = &t[rec - 1];
  return true;
}

// The title described from a present-event record; under the context lock.
void describe_title(const psi_analyze_eit_t& eit) {
  Context& g = *g_hdd_rec;
  OwnTitle own;
  if (!own_title(&own)) {
    REC_ERR("録画中タイトル取得失敗");
    return;
  }
  hddfs::TitleEntry& e = *own.entry;
  hddfs::Title2& t = *own.title2;
  // The name is kept twice, as up to 96 broadcast bytes in the entry and converted to UTF-8 in the
  // title record.
  const uint8_t nl = std::min<uint8_t>(eit.event_name_length, 96);
  std::memset(e.name, 0, sizeof e.name);
  std::memcpy(e.name, eit.event_name, nl);
  e.nameLength = nl;
  e.component_type = eit.video_component_type;
  t.titleLength = to_utf8(t.title, 161, eit.event_name, nl);
  const int64_t start = RecContents_MjdBcdToTime(eit.start_time);
  const int64_t duration = RecContents_BcdDuration(eit.duration);
  t.scheduledStartTime = static_cast<uint32_t>(start < 0 ? 0 : start);
  // An undecided duration or an unreadable start leaves the end at 0 instead of giving a made-up
  // time.
  t.scheduledEndTime = duration < 0 || start < 0 ? 0 : static_cast<uint32_t>(start + duration);
  t.descriptionLength = to_utf8(t.description, 321, eit.text, std::min<uint8_t>(eit.text_length, 192));
  // Extended items: an item followed by one with an empty description continues in it.
  std::memset(t.items, 0, sizeof t.items);
  uint32_t filled = 0;
  const uint32_t count = std::min<uint32_t>(eit.item_count, 16);
  for (uint32_t i = 0; i < count && filled < 16;) {
    const psi_analyze_eit_item_t& it = eit.items[i];
    uint8_t text[440];
    // A text piece is at most 220 bytes, so an item and its continuation always fit the 440-byte
    // buffer.
    uint32_t len = std::min<uint32_t>(it.item_length, 220);
    std::memcpy(text, it.item, len);
    uint32_t j = i + 1;
    // Joins the pieces before converting, so a character split between them is converted whole. An
    // item of 220 bytes followed by a piece of 100 bytes without a description becomes one text of
    // 320 bytes, and i then moves on by two.
    if (j < count && eit.items[j].description_length == 0) {
      const uint32_t more = std::min<uint32_t>({eit.items[j].item_length, 220u, 440u - len});
      std::memcpy(text + len, eit.items[j].item, more);
      len += more;
      ++j;
    }
    hddfs::ExtendedItem& x = t.items[filled++];
    x.descriptionLength = static_cast<uint16_t>(
        to_utf8(x.description, 33, it.description, std::min<uint8_t>(it.description_length, 16)));
    x.textLength = static_cast<uint16_t>(to_utf8(x.text, 801, text, len));
    i = j;
  }
  t.extendedItemNum = static_cast<uint8_t>(filled);
  e.eventId = eit.event_id;
  e.flags |= hddfs::kTitleEventIdValid;
  t.rating = eit.parental_rating;
  t.numOfAudioComponentDescriptor = static_cast<uint8_t>(std::min<uint32_t>(eit.audio_count, 2));
  for (uint32_t a = 0; a < 2; ++a)
    t.audioComponentType[a] = a < t.numOfAudioComponentDescriptor ? eit.audio[a].component_type : 0;
  t.captionInfo = eit.caption_selector;
  const uint32_t genres = std::min<uint32_t>(eit.genre_count, 3);
  // Unused genre slots get 0xFF, since 0 is a valid genre value.
  for (uint32_t k = 0; k < 3; ++k) t.contentNibble[k] = k < genres ? eit.genres[k] : 0xFF;
  if (DRTPF_Model_HddFs_ModifyTitleList() != 0) {
    REC_ERR("タイトル情報更新失敗");
    return;
  }
  // Set only once the store has taken the change. After a failure eitRecorded stays false, so
  // on_eit parses the next present section even with an unchanged version and tries again.
  g.eitRecorded = true;
  g.first = eit;
  REC_INFO("Title Info Recorded.");
  post(gModelQueue.load(), kRecContentsEventTitleEitUpdated);
}

void report_no_data(uint32_t reasons) {
  Context& g = *g_hdd_rec;
  // Only a change is sent. write_oldest calls this with 0 after each message, which would
  // otherwise flood the model queue.
  if (reasons == g.lastReasons) return;
  g.lastReasons = reasons;
  pmo_printf("\n\n%s[%d]%s %s (0x%08x)\n\n\n", "hddRecMain", __LINE__, __func__,
             reasons != 0 ? "Occured" : "Recovered", reasons);
  post(gModelQueue.load(), kHddRecEventNoneTs, reasons);
}

// Pauses the data while there is no signal. During a near-full condition the device's pause is
// left as it is; the code that ends the condition clears nearFull first and then calls this.
void judge_pause() {
  Context& g = *g_hdd_rec;
  if (g.nearFull) return;
  DRTPF_PD_Recorder_PauseRecordTtsData((g.flags & kFlagLocked) ? 0 : 1);
}

void finish_recording();

// The time limit of a no-data mark or a write: the recording stops once.
Call time_limit_reached() {
  Context& g = *g_hdd_rec;
  REC_ERR("最大録画時間に達しました");
  cache_error(18);
  // After the first report the callback is null, so later marks that hit the limit return an empty
  // call.
  if (g.status == kHddRecStatusRecording && g.callback) return stop_call(1, 1);
  return {};
}

Call record_mark(uint32_t time, uint32_t reasons, uint32_t clock) {
  const uint32_t r = DRTPF_Model_HddFs_SetTtsDataErr(time, reasons, clock);
  Call c;
  if (r == kHddEnd) c = time_limit_reached();
  report_no_data(reasons);
  return c;
}

// Called by the store when a write has ended. It frees the device's buffers and, if more messages
// are pending, wakes the recording task through the device: RecordEscape yields an escape message
// that takes the normal way through the ring.
void notifyWriteComplete(uint32_t result) {
  Context& g = *g_hdd_rec;
  bool wake = false;
  uint32_t threshold = 0;
  bool release = false;
  {
    std::lock_guard<std::mutex> lk(g.escMu);
    if (result != 0) {
      REC_ERR("HDD書き込みエラー発生 0x%08x", result);
      // Keeps the first error, which names the cause. It stays until the next Start clears it.
      if (g.writeError == 0) g.writeError = result;
      g.escape |= kEscWriteError;
      wake = true;
    }
    // Only the completion that ends the outstanding write releases buffers. An error reported with
    // no write in flight just wakes the task.
    if (g.writeInFlight) {
      g.writeInFlight = false;
      threshold = g.threshold;
      release = true;
    }
  }
  if (release) DRTPF_PD_Recorder_SetNearFullBufPacketNum(threshold);
  // The store completes on the writing task itself, which holds the (recursive) context lock;
  // a completion from another thread waits here until the task's message is handled.
  bool more = false;
  if (release) {
    // escMu must be free by now: write_oldest takes it while holding the context lock, so taking
    // the two the other way round here could deadlock.
    Locker l;
    more = !g.pending.empty();
  }
  if (more) {
    std::lock_guard<std::mutex> lk(g.escMu);
    g.escape |= kEscMoreData;
    wake = true;
  }
  if (wake) DRTPF_PD_Recorder_RecordEscape();
}

// Writes the oldest pending message; under the context lock.
Call write_oldest(bool from_empty) {
  Context& g = *g_hdd_rec;
  Call call;
  {
    std::lock_guard<std::mutex> lk(g.escMu);
    // With a write in flight the message simply stays queued. The completion asks for it later
    // through kEscMoreData.
    if (g.writeInFlight || g.pending.empty()) return call;
  }
  const Msg m = g.pending.front();
  g.pending.pop_front();
  const pd_rec_event_t& ev = m.ev;
  // The held-back mark goes in before the data that ended the gap, which keeps the title in time
  // order.
  if (from_empty && g.deferred.valid) {
    const uint32_t t = g.deferred.time == 1 ? 0 : g.deferred.time;
    g.deferred.valid = false;
    call = record_mark(t, g.deferred.reasons, g.deferred.clock);
  }
  // A restart begins a new section of the stream, so the current PIDs are stored with its start
  // time ahead of the data, and newVob is set in the write below.
  if (ev.eventCode == PD_REC_EVENT_TTS_DATA_RESTART) {
    uint32_t pids[14];
    DRTPF_PD_Recorder_GetPid(pids);
    const uint32_t at = ev.startTime;
    DRTPF_Model_HddFs_WriteUsrData(1, pids, sizeof pids, &at, true);
  }
  // The data may come in two pieces when it wraps in the device's buffer. A message without bytes,
  // such as a bare finalizing one, skips the write but is still handled below.
  const uint32_t bytes = ev.len1 + (ev.data2 ? ev.len2 : 0);
  if (bytes != 0) {
    g.noDataCount = 0;
    {
      std::lock_guard<std::mutex> lk(g.escMu);
      // Set before the store is called, because the completion may run inside that call. The block
      // ends before the write since the completion takes escMu itself, and that mutex is not
      // recursive.
      g.writeInFlight = true;
      // The device counts packets from the recording's start: everything up to the end of
      // this piece is released once it is written.
      g.threshold = ev.startPacket + bytes / 192;
    }
    // With 192-byte packets, a piece that starts at packet 1000 and holds 1,920 bytes releases
    // everything up to packet 1010.
    HddFsWriteReq q{};
    q.data = ev.data1;
    q.length = ev.len1;
    q.data2 = ev.data2;
    q.length2 = ev.data2 ? ev.len2 : 0;
    q.startTime = ev.startTime;
    q.vobStartPts = ev.gopPts;
    q.endTime = ev.endTime;
    q.videoPid = ev.videoPid;
    q.audioPid = ev.audioPid;
    q.clockOffsetMs = ev.tickBase;
    q.parentalRating = static_cast<uint8_t>(ev.attributes & 0xFF);
    q.newVob = ev.eventCode == PD_REC_EVENT_TTS_DATA_RESTART ? 1 : 0;
    const uint32_t r = DRTPF_Model_HddFs_Write(&q, notifyWriteComplete);
    if (r != 0) {
      {
        std::lock_guard<std::mutex> lk(g.escMu);
        // A refused write is not in flight, and leaving the flag set would block all further
        // writes.
        g.writeInFlight = false;
      }
      uint32_t reason = 3;
      if (r == kHddEnd) {
        REC_ERR("最大録画時間に達しました");
        if (g.flags & kFlagOneTouch) cache_error(18);
        reason = 1;
      } else {
        const char* why = "原因不明のエラー発生の";
        switch (r) {
          case kHddBadArg: why = "録画用タイトルが未オープン(録画中でない)の"; break;
          case kHddBadState: why = "HDD書き込みBUSYの"; break;
          case kHddNotMounted: why = "録画用HDDが接続されていない"; reason = 2; break;
          case kHddNoSpace: why = "HDDの空き容量がない"; reason = 4; break;
          case kHddDevice: why = "デバイスエラー(HDD読み書きエラー)発生の"; break;
          default: break;
        }
        REC_ERR("%sため 録画停止 0x%08x", why, r);
      }
      // If the mark above already reported a stop, that one stands and this failure adds no
      // second.
      if (g.status == kHddRecStatusRecording && g.callback && !call.fn) call = stop_call(reason, 1);
    }
  }
  report_no_data(0);
  // The finalizing message passes through the same queue as the data, so the title is closed only
  // after the older messages were handed over.
  if (ev.eventCode == PD_REC_EVENT_FINALIZED) {
    finish_recording();
  } else if (g.nearFull && g.pending.empty()) {
    REC_INFO("ニアフルエラー復帰");
    g.nearFull = false;
    judge_pause();
  }
  return call;
}

// Saves the title's state about every 10 s of stream, but only when the writer keeps up: with a
// write in flight or more than one message pending it waits for a later message.
void snapshot_rule(const pd_rec_event_t& ev) {
  Context& g = *g_hdd_rec;
  bool in_flight;
  {
    std::lock_guard<std::mutex> lk(g.escMu);
    in_flight = g.writeInFlight;
  }
  if (in_flight || g.pending.size() > 1) return;
  const uint32_t t = g.pending.empty() ? ev.startTime : g.pending.front().ev.startTime;
  // With lastSnapshot 0, a start time of 472,501 is the first to trigger. lastSnapshot then
  // becomes 450,000, not the actual time, so the steps don't drift and the next snapshot comes
  // after 922,500. The first test keeps the unsigned difference from wrapping when the time is
  // behind.
  if (t > g.lastSnapshot && t - g.lastSnapshot > kSnapshotLateTicks) {
    g.lastSnapshot += kSnapshotTicks;
    DRTPF_Model_HddFs_SyncRecTitle();
  }
}

void near_full_recovery() {
  Context& g = *g_hdd_rec;
  if (g.nearFull && g.pending.empty()) {
    REC_INFO("ニアフルエラー復帰");
    g.nearFull = false;
    judge_pause();
  }
}

Call on_data(const Msg& m) {
  Context& g = *g_hdd_rec;
  // Taken before the push, as write_oldest must know whether anything older was waiting.
  const bool from_empty = g.pending.empty();
  if (g.pending.size() >= kPendingMax) {
    REC_WARN("TTSデータ書き込み保留キューが一杯なので 最古の保留のTTSデータを破棄");
    g.pending.pop_front();
  }
  g.pending.push_back(m);
  return write_oldest(from_empty);
}

Call on_no_data(const pd_rec_event_t& ev) {
  Context& g = *g_hdd_rec;
  uint32_t reasons = 0;
  // The order decides which reason is given when several hold: no signal comes before near full,
  // and near full before a still picture.
  if (!(g.flags & kFlagLocked)) {
    cache_error(7);
    reasons = kHddRecNoDataUnlocked;
  } else if (g.nearFull) {
    cache_error(19);
    reasons = kHddRecNoDataNearFull;
  } else if (g.flags & kFlagStill) {
    cache_error(20);
    reasons = kHddRecNoDataStill;
  }
  if (reasons != 0) {
    // Without a known reason the first two breaks in a row are marked with 0 and the third with
    // kHddRecNoDataOther. Written data or a known reason starts the count again.
    g.noDataCount = 0;
  } else if (++g.noDataCount >= 3) {
    reasons = kHddRecNoDataOther;
  }
  if (g.pending.empty()) return record_mark(ev.startTime, reasons, ev.tickBase);
  // The first mark with a reason is kept, since it tells when the gap began. A held mark with
  // reason 0 may still be replaced.
  if (!g.deferred.valid || g.deferred.reasons == 0) {
    g.deferred.valid = true;
    // A time of 0 is held as 1 and turned back to 0 in write_oldest.
    g.deferred.time = ev.startTime == 0 ? 1 : ev.startTime;
    g.deferred.reasons = reasons;
    g.deferred.clock = ev.tickBase;
  }
  return {};
}

void on_tot(const pd_rec_event_t& ev) {
  Context& g = *g_hdd_rec;
  psi_analyze_tot_t tot{};
  // The section may be split over two pieces, and a missing second piece counts as length 0. Only
  // a result of 1 replaces the stored time.
  if (psi_analyze_getTimeFromTot(&tot, ev.data1, ev.len1, ev.data2, ev.data2 ? ev.len2 : 0) == 1) {
    g.tot = tot;
    g.totReceived = true;
    post(gModelQueue.load(), DATETIME_REQUEST_UPDATE_TOT);
  } else {
    REC_WARN("TOTエラー");
  }
}

void eit_updated() {
  post(gRecorderQueue.load(), NOTIFY_REC_EIT_UPDATED);
  // End-time detection is a one-shot: the recorder is told once and must switch it on again for
  // the next change.
  g_hdd_rec->endTimeDetection = false;
}

void on_eit(const pd_rec_event_t& ev) {
  Context& g = *g_hdd_rec;
  const uint32_t len2 = ev.data2 ? ev.len2 : 0;
  // Byte 6 of the section is its number, 0 for the present event and 1 for the following one, so
  // anything shorter can't be classified.
  if (ev.len1 + len2 <= 6) return;
  const int32_t section = get_from_marged_buffer(ev.data1, ev.len1, ev.data2, len2, 6);
  const int32_t terrestrial = g.source == 1 ? 1 : 0;
  auto rec = std::make_unique<psi_analyze_eit_t>();
  if (section == 1) {
    if (psi_analyze_getEitInfo(rec.get(), ev.data1, ev.len1, ev.data2, len2, 1, version_of(g.following),
                               terrestrial) == 0) {
      g.following = *rec;
      log_eit("f", *rec);
    }
    return;
  }
  if (section != 0) return;
  const bool recording = g.status == kHddRecStatusRecording;
  // Until the title has been described, the known version is withheld. The parser then also
  // delivers an unchanged section, which gives the schedule test below another chance.
  const int32_t known = recording && !g.eitRecorded ? -1 : version_of(g.latest);
  const int32_t r = psi_analyze_getEitInfo(rec.get(), ev.data1, ev.len1, ev.data2, len2, 0, known, terrestrial);
  // Results 0 and 2 both prove that the EIT still arrives and so hold off the timeout, but only 0
  // brings a record to use.
  if (r == 0 || r == 2) g.lastPresentEitMs = pmo_time_get_msec();
  if (r != 0) return;
  const int32_t previous = version_of(g.latest);
  g.latest = *rec;
  log_eit("p", *rec);
  if (!recording) return;
  const psi_analyze_eit_t& e = g.latest;
  if (!g.eitRecorded) {
    if (g.scheduledStart != 0) {
      const int64_t start = RecContents_MjdBcdToTime(e.start_time);
      const int64_t duration = RecContents_BcdDuration(e.duration);
      const int64_t sched = g.scheduledStart;
      // The title is described only from the event on air at the scheduled time. For a recording
      // due at 19:30, an event from 19:00 lasting 30 minutes fails, because 19:30 is not before
      // its end. From 30 s after the scheduled start whatever is present is taken, so a moved
      // programme still gets a description.
      if (duration >= 0 && start >= 0 && start <= sched && sched < start + duration)
        describe_title(e);
      else if (int64_t(pmo_time_getsystem()) >= sched + 30)
        describe_title(e);
    } else {
      REC_INFO("no scheduledStartTime");
      describe_title(e);
    }
  }
  // An unchanged version can get this far while the title is not yet described. It must not be
  // stored a second time or reported as an update.
  if (int32_t(e.version_number) == previous) return;
  if (DRTPF_Model_HddFs_WriteUsrData(0, &e, sizeof e, nullptr, true) != 0) REC_WARN("EITデータ記録失敗");
  // The record belongs to this recording if its event is the described one or the one given to
  // Prepare. first then follows its updates, and the recorder is told once the duration is known.
  // Any other event is reported at once, whatever its duration.
  const bool ours = valid(g.first) && (e.event_id == g.first.event_id || e.event_id == g.eventId);
  if (ours) {
    g.first = e;
    if (g.endTimeDetection && duration_known(g.first)) eit_updated();
  } else if (g.endTimeDetection) {
    eit_updated();
  }
}

Call on_escape() {
  // Handles the reasons collected in the escape bits. They are copied under escMu, and each
  // handled bit is cleared by itself, so one set in the meantime is kept.
  Context& g = *g_hdd_rec;
  uint32_t esc, err;
  {
    std::lock_guard<std::mutex> lk(g.escMu);
    esc = g.escape;
    err = g.writeError;
  }
  Call call;
  if (esc & kEscWriteError) {
    if (g.status == kHddRecStatusRecording && g.callback) {
      const char* why = "その他エラー";
      uint32_t reason = 3;
      if (err == kHddNotMounted) why = "録画用HDD接続断", reason = 2;
      else if (err == kHddDevice) why = "デバイスエラー(HDD読み書きエラー)";
      REC_ERR("HDD書き込みエラー(%s)が発生したので 録画停止 0x%08x", why, err);
      call = stop_call(reason, 1);
    }
    std::lock_guard<std::mutex> lk(g.escMu);
    // An error also withdraws the request for more data, so this wake does not go on writing to a
    // store that has just failed.
    g.escape &= ~(kEscWriteError | kEscMoreData);
  } else if (esc & kEscMoreData) {
    // With messages still pending the bit is left set: rec_task finds it at the top of its loop
    // and writes the next one.
    if (g.pending.empty()) {
      std::lock_guard<std::mutex> lk(g.escMu);
      g.escape &= ~kEscMoreData;
    }
  }
  if (esc & kEscLockChanged) {
    {
      std::lock_guard<std::mutex> lk(g.escMu);
      g.escape &= ~kEscLockChanged;
    }
    judge_pause();
  }
  return call;
}

// Finishing a recording, after its last data or forced; under the context lock.
void finish_recording() {
  Context& g = *g_hdd_rec;
  // Last chance for a title that no event has described yet: the newest present event is better
  // than none.
  if (!g.eitRecorded && valid(g.latest)) describe_title(g.latest);
  uint32_t uid = 0;
  OwnTitle own;
  if (own_title(&own)) {
    // Read before the close, while the list still shows which title is being recorded. The
    // thumbnail task needs the id afterwards.
    uid = own.entry->uniqueId;
    DRTPF_Model_HddFs_ReleaseTitleList();
  }
  DRTPF_Model_HddFs_CloseRecTitle();
  set_status(kHddRecStatusStopped);
  DRTPF_Model_Tuner_StopTransfer(1, 0, 0, recorder_queue());
  g.lastFinishedUid = uid;
  if (uid != 0) DRTPF_Model_RecThumbnail_Start(uid, -1);
  g.callback = nullptr;
  g.startRequested = false;
  // Sent last, when the title is closed and the status, callback and start request are reset, so
  // the recorder can prepare the next recording on receiving it.
  post(gRecorderQueue.load(), NOTIFY_REC_FINALIZED);
}

// Dispatches one message under the context lock. A callback that becomes due is returned, not
// called here.
Call handle(const Msg& m) {
  Context& g = *g_hdd_rec;
  const pd_rec_event_t& ev = m.ev;
  switch (ev.eventCode) {
    case PD_REC_EVENT_NONE: {
      const uint32_t now = pmo_time_get_msec();
      // The finalizing message normally ends a stop. If it has not come after 10 s, the recording
      // is closed without it so that the engine can't stay in the stopping status. The unsigned
      // difference also holds when the millisecond clock wraps.
      if (g.status == kHddRecStatusStopping && now - g.stoppingSinceMs >= kStopForceMs) {
        REC_ERR("停止処理が終わらないので強制終了");
        DRTPF_PD_Recorder_Stop();
        finish_recording();
      }
      // Detection stays on here, so the timeout is posted again on each later message 0 until an
      // EIT arrives or detection ends.
      if (g.endTimeDetection && now - g.lastPresentEitMs > kEitTimeoutMs) {
        REC_WARN("自動延長処理中にEITが来なくなった (%d - %d = %d)", int(now), int(g.lastPresentEitMs),
                 int(now - g.lastPresentEitMs));
        post(gRecorderQueue.load(), NOTIFY_REC_EIT_TIMEOUT);
      }
      return {};
    }
    case PD_REC_EVENT_TTS_DATA:
      // Without a callback there is no recording to write for, either because none was started or
      // because a stop was already reported.
      if (!g.callback) return {};
      snapshot_rule(ev);
      return on_data(m);
    case PD_REC_EVENT_FINALIZED:
    // Needs no callback: after a reported stop the finalizing message must still reach
    // write_oldest, which closes the title.
    case PD_REC_EVENT_TTS_DATA_RESTART:
      return on_data(m);
    case PD_REC_EVENT_BREAK:
      if (!g.callback) return {};
      snapshot_rule(ev);
      near_full_recovery();
      return on_no_data(ev);
    case PD_REC_EVENT_TOT:
      on_tot(ev);
      return {};
    case PD_REC_EVENT_EIT:
      on_eit(ev);
      return {};
    case PD_REC_EVENT_NEAR_FULL:
      REC_WARN("ニアフルエラー発生");
      g.nearFull = true;
      return {};
    case 11:
      g.flags = static_cast<uint8_t>((g.flags & ~kFlagStill) | ((m.pmtInfo & kPmtStillPicture) ? kFlagStill : 0));
      judge_pause();
      return {};
    case PD_REC_EVENT_PMT_GONE:
      // Without its PMT the service can't be expected to deliver the awaited end time, so the
      // recorder gets the same event as for a missing EIT.
      if (g.endTimeDetection) {
        REC_WARN("自動延長処理中にPMTがなくなった");
        post(gRecorderQueue.load(), NOTIFY_REC_EIT_TIMEOUT);
      }
      return {};
    case PD_REC_EVENT_ESCAPE:
      return on_escape();
    default:
      REC_WARN("unknown data %u", ev.eventCode);
      return {};
  }
}

// Both tasks are created held and poll here every 5 ms until they are released. Watching quit as
// well lets a reset join a task that never ran.
void wait_released(_pmo_taskinfo_t* task) {
  while (task->state.load() == 0 && !g_hdd_rec->quit.load()) pmo_task_delay(5);
}

void pump_task(_pmo_taskinfo_t* task) {
  Context& g = *g_hdd_rec;
  wait_released(task);
  while (!g.quit.load()) {
    Msg m;
    DRTPF_PD_Recorder_Record(&m.ev, 0);
    // HddRec_ResetForTests wakes the call above with an escape, so quit is tested before the
    // message is used.
    if (g.quit.load()) break;
    std::unique_lock<std::mutex> lk(g.ringMu);
    if (g.writeIdx - g.readIdx >= kRingSlots) {
      REC_WARN("TTS data que is Full");
      const uint32_t since = pmo_time_get_msec();
      // Waits in slices of at most a second to see both quit and the time limit. The message in
      // hand is kept and goes into the first free slot.
      while (g.writeIdx - g.readIdx >= kRingSlots && !g.quit.load()) {
        g.producerWaiting = true;
        g.ringCnd.wait_for(lk, std::chrono::milliseconds(1000));
        g.producerWaiting = false;
        // More than 10 s without a free slot means the recording task is stuck. The ring lock is
        // dropped for the reset call so that the task can still take messages, and the request is
        // repeated on later rounds while the ring stays full.
        if (g.writeIdx - g.readIdx >= kRingSlots && pmo_time_get_msec() - since > kRingFullResetMs) {
          REC_ERR("何だかの録画処理が10sec以上ロックしてしまっているので、再起動！！！");
          lk.unlock();
          DRTPF_PD_IO_SelfReset();
          lk.lock();
        }
      }
      if (g.quit.load()) break;
    }
    g.ring[g.writeIdx % kRingSlots] = m;
    g.writeIdx++;
    if (g.consumerWaiting) g.ringCnd.notify_all();
  }
}

// The next message of the ring; false when none came within the wait.
bool take(Msg* out, uint32_t wait_ms) {
  Context& g = *g_hdd_rec;
  std::unique_lock<std::mutex> lk(g.ringMu);
  if (g.writeIdx == g.readIdx) {
    g.consumerWaiting = true;
    g.ringCnd.wait_for(lk, std::chrono::milliseconds(wait_ms),
                       [&] { return g.writeIdx != g.readIdx || g.quit.load(); });
    g.consumerWaiting = false;
  }
  if (g.writeIdx == g.readIdx) return false;
  *out = g.ring[g.readIdx % kRingSlots];
  // The slot is copied before the index moves, as the pump may refill it afterwards.
  g.readIdx++;
  if (g.producerWaiting) g.ringCnd.notify_all();
  return true;
}

void rec_task(_pmo_taskinfo_t* task) {
  Context& g = *g_hdd_rec;
  wait_released(task);
  while (!g.quit.load()) {
    Call call;
    {
      Locker l;
      bool more;
      {
        std::lock_guard<std::mutex> lk(g.escMu);
        // Continues a queue that the last completion found non-empty. The message itself is
        // written a few lines below, one per round, so new messages are taken from the ring in
        // between.
        more = (g.escape & kEscMoreData) && !g.writeInFlight;
      }
      if (more && !g.pending.empty()) {
        {
          std::lock_guard<std::mutex> lk(g.escMu);
          // Cleared before the write: a completion running inside it sets the bit again when still
          // more is pending, and clearing it afterwards would lose that request.
          g.escape &= ~kEscMoreData;
        }
        call = write_oldest(false);
      }
    }
    // The lock is released here, so the callback may call into the recorder or back into this
    // engine without holding up the other threads.
    run(call);
    Msg m;
    // Only a stop in progress or end-time detection needs the passing of time. Otherwise a quiet
    // second just starts the next round.
    const bool timed = g.status == kHddRecStatusStopping || g.endTimeDetection;
    if (!take(&m, 1000)) {
      if (!timed || g.quit.load()) continue;
      m = Msg{};  // message 0: the timed wait ran out
    }
    {
      Locker l;
      call = handle(m);
    }
    run(call);
  }
}

}  // namespace

uint32_t DRTPF_Model_HddRec_Initialize() {
  if (g_hdd_rec) return kOk;
  g_hdd_rec = new (std::nothrow) Context();
  if (!g_hdd_rec) {
    REC_ERR("can't malloc");
    return kBad;
  }
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // Recursive because the code nests it: Prepare and Stop call StopTotFilter with the lock held,
  // and a write completion may run inside write_oldest.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&g_hdd_rec->lock, &a);
  pthread_mutexattr_destroy(&a);
  // Done before the tasks exist, since a zeroed record would pass for a valid EIT of version 0.
  invalidate(&g_hdd_rec->latest);
  invalidate(&g_hdd_rec->first);
  invalidate(&g_hdd_rec->following);
  g_hdd_rec->pumpTask = pmo_task_create("HddRecPump", pump_task, PMO_TASK_STATE_HELD, 0, 1024);
  g_hdd_rec->recTask = pmo_task_create("HddRec", rec_task, PMO_TASK_STATE_HELD, 0, 1024);
  DRTPF_PD_Recorder_AllocateFilters();
  return kOk;
}

// Leaves the tasks and the context as they are, so a later Initialize finds them and returns at
// once.
uint32_t DRTPF_Model_HddRec_Finalize() { return kOk; }

void HddRec_ResetForTests() {
  if (!g_hdd_rec) return;
  // quit comes first, then each place a task may wait is woken: the ring by the notify, the device
  // read by the escape. The context may only be deleted after both joins, because the tasks use it
  // until they return.
  g_hdd_rec->quit = true;
  {
    std::lock_guard<std::mutex> lk(g_hdd_rec->ringMu);
    g_hdd_rec->ringCnd.notify_all();
  }
  DRTPF_PD_Recorder_RecordEscape();
  if (g_hdd_rec->pumpTask >= 0) pmo_task_join(g_hdd_rec->pumpTask);
  if (g_hdd_rec->recTask >= 0) pmo_task_join(g_hdd_rec->recTask);
  pthread_mutex_destroy(&g_hdd_rec->lock);
  delete g_hdd_rec;
  g_hdd_rec = nullptr;
}

uint32_t DRTPF_Model_HddRec_Prepare(uint8_t source, uint16_t service_id, uint16_t event_id,
                                    uint32_t start_requested, uint32_t scheduled_start, uint8_t protect,
                                    const char* label, uint32_t label_length, uint8_t quality) {
  if (!g_hdd_rec) return kBad;
  uint32_t mhz = 0;
  uint16_t tsid = 0;
  const uint32_t r = service_info(source, service_id, &mhz, &tsid);
  if (r != 0) return r;
  Locker l;
  Context& g = *g_hdd_rec;
  // A running TOT filter gives way to a recording. Stopping it brings the status back to stopped,
  // so the test below passes.
  if (g.status == kHddRecStatusTotFilter) DRTPF_Model_HddRec_StopTotFilter();
  if (g.status != kHddRecStatusStopped) {
    REC_ERR("停止状態ではない");
    return kState;
  }
  // The stream id goes in the low half and the service id in the high half: 0x7FE0 and 0x0400 give
  // 0x04007FE0.
  DRTPF_Model_Tuner_StartTransfer(1, source, mhz, tsid | uint32_t(service_id) << 16, 0, 0, recorder_queue());
  set_status(kHddRecStatusPrepared);
  g.startRequested = start_requested != 0;
  g.source = source;
  g.mhz = mhz;
  g.serviceId = service_id;
  g.tsId = tsid;
  g.eventId = event_id;
  g.scheduledStart = scheduled_start;
  g.protect = protect;
  // Cut to 160 bytes, which leaves the array's last byte as the terminator. A null label counts as
  // empty.
  const uint32_t ll = label ? std::min<uint32_t>(label_length, kLabelMax) : 0;
  std::memset(g.label, 0, sizeof g.label);
  if (ll) std::memcpy(g.label, label, ll);
  g.labelLength = ll;
  g.quality = quality;
  g.callback = nullptr;
  invalidate(&g.latest);
  invalidate(&g.first);
  invalidate(&g.following);
  g.eitRecorded = false;
  g.troubles = 0;
  return kOk;
}

uint32_t DRTPF_Model_HddRec_RcvTunerLocked(uint32_t locked) {
  if (!g_hdd_rec) return kBad;
  bool start = false;
  {
    Locker l;
    Context& g = *g_hdd_rec;
    // Only the first report after Prepare counts. Later changes of the signal come through
    // ChgTunerLocked.
    if (g.status != kHddRecStatusPrepared) return kOk;
    set_status(kHddRecStatusLocked);
    g.flags = static_cast<uint8_t>((g.flags & ~(kFlagLocked | kFlagOneTouch)) | (locked ? kFlagLocked : 0) |
                                   (DRTPF_Model_Recorder_IsNowOnOtrProcess() ? kFlagOneTouch : 0));
    REC_INFO("%s録画開始", (g.flags & kFlagOneTouch) ? "ワンタッチ" : "予約");
    // The device keeps its pause from recording to recording: set it either way.
    DRTPF_PD_Recorder_PauseRecordTtsData(locked ? 0 : 1);
    DRTPF_PD_Recorder_ChgHierarchyLow(0);
    DRTPF_PD_Communication_TrafficPolicing(2, 1);
    DRTPF_PD_Recorder_Start(g.source, g.mhz, g.serviceId, g.tsId);
    if (g.startRequested) {
      uint32_t detecting = 0;
      const uint32_t connected = DRTPF_Model_Recorder_HddConnectedNoLock(&detecting);
      // The disk is settled when it is connected or no longer being detected. In the second case
      // the start goes ahead so that opening the title fails and reports the reason, instead of
      // waiting for good.
      if (connected || !detecting)
        start = true;
      else
        REC_INFO("HDD未接続だが認識中なので 録画開始を待ちます");
    }
  }
  // Called after the context lock is released, so the recorder model is never entered from here
  // with it held.
  if (start) DRTPF_Model_Recorder_StartRec();
  return kOk;
}

uint32_t DRTPF_Model_HddRec_Start(uint32_t, HddRecErrorCallback callback) {
  if (!g_hdd_rec) return kBad;
  Call later;
  uint32_t result = kOk;
  {
    Locker l;
    Context& g = *g_hdd_rec;
    if (!callback) {
      REC_ERR("録画エラー発生通知Callback関数がセットされていません");
      return kBad;
    }
    // Stored even when the recording can't begin yet. A kOk from this function therefore means
    // accepted, not recording.
    g.callback = callback;
    uint32_t detecting = 0;
    const uint32_t connected = DRTPF_Model_Recorder_HddConnectedNoLock(&detecting);
    const bool ready = connected || !detecting;
    // Too early to record: the wish is noted, and RcvTunerLocked or RcvHddMounted asks the
    // recorder to start once the tuner or the disk is ready.
    if (!g.startRequested && (g.status == kHddRecStatusPrepared || (detecting && !connected))) {
      g.startRequested = true;
      if (!ready) REC_INFO("HDD未接続だが認識中なので 録画開始を待ちます");
      return kOk;
    }
    if (g.status != kHddRecStatusLocked || !ready) {
      if (ready)
        REC_INFO("すでに録画中 もしくは録画準備が出来ていない %u", g.status.load());
      else
        REC_INFO("HDD未接続だが認識中なので 録画開始を待ちます");
      return kOk;
    }
    DRTPF_Model_RecErrNotify_ClearSentMailInfo();
    uint8_t quality = g.quality;
    // Quality 5 is resolved to a fixed value when the title is opened: bitrate setting 1 gives 3,
    // 2 gives 2 and the rest give 1.
    if (quality == 5) {
      pd_tessim_ctrl_transcode_setting_t ts{};
      DRTPF_PD_Tessim_Rec_GetTranscodeSetting(&ts);
      const int32_t b = DRTPF_PD_Tessim_GetBitrateSetting(&ts);
      quality = b == 1 ? 3 : b == 2 ? 2 : 1;
    }
    const uint32_t r = DRTPF_Model_HddFs_OpenRecTitle(g.source, g.serviceId, g.protect, g.label, g.labelLength,
                                                      g.scheduledStart, quality);
    if (r != 0) {
      const char* why = "原因不明のエラー発生の";
      uint32_t reason = 3;
      switch (r) {
        case kHddBadArg: why = "タイトル数が最大に達した"; reason = 6; break;
        case kHddBadState: why = "すでにオープン済みの"; break;
        case kHddNotMounted: why = "録画用HDDが接続されていない"; reason = 2; break;
        case kHddNoSpace: why = "HDDの空き容量がない"; reason = 4; break;
        case kHddDevice: why = "デバイスエラー(HDD読み書きエラー)発生の"; break;
        default: break;
      }
      REC_ERR("%sため 録画タイトルを新規オープン出来ません", why);
      // The during flag is 0 because no title was opened. The status stays locked, and Stop still
      // has to end the transfer.
      later = stop_call(reason, 0);
      result = r;
    } else {
      if (!(g.flags & kFlagOneTouch) && g.scheduledStart != 0 &&
          int64_t(pmo_time_getsystem()) >= int64_t(g.scheduledStart) + 30) {
        REC_WARN("past startTime, probably rec reservations had conflicted each other ...");
        cache_error(11);
      }
      if (!(g.flags & kFlagLocked)) {
        REC_WARN("Tunerがロックしていません(放送波なし)");
        // A warning with stop flag 0, so it does not go through stop_call: the recording runs on
        // and keeps its callback.
        later = Call{g.callback, 7, 0, 0};
      }
      // Messages may arrive from here on, but the task can't handle them before the context lock
      // is released, so the resets below still come first.
      DRTPF_PD_Recorder_StartRecordTtsData();
      set_status(kHddRecStatusRecording);
      {
        std::lock_guard<std::mutex> lk(g.escMu);
        if (g.writeInFlight) {
          REC_WARN("前回録画時の最後のTTSデータ書き込みが完了していない！？");
          g.writeInFlight = false;
        }
        g.escape = 0;
        g.writeError = 0;
      }
      g.pending.clear();
      g.nearFull = false;
      g.lastSnapshot = 0;
      g.noDataCount = 0;
      g.deferred.valid = false;
      g.lastReasons = 0;
      // Forgets what was received before the recording, so the first EIT during it counts as new
      // and is stored in the title.
      invalidate(&g.latest);
      invalidate(&g.following);
    }
  }
  run(later);
  return result;
}

uint32_t DRTPF_Model_HddRec_Stop() {
  if (!g_hdd_rec) return kBad;
  Context& g = *g_hdd_rec;
  bool policing = false;
  {
    Locker l;
    OwnTitle own;
    if (own_title(&own)) {
      // Done before the status is looked at and while the title is still open, as the troubles can
      // only be added to the title being recorded.
      own.title2->recordedState |= g.troubles.load();
      DRTPF_Model_HddFs_ModifyTitleList();
      REC_INFO("Title Info Recorded.");
    } else {
      REC_ERR("録画中タイトル取得失敗");
    }
    const uint32_t s = g.status;
    if (s == kHddRecStatusStopped || s == kHddRecStatusStopping) {
      REC_INFO("すでに停止中 or 停止済み (status=%d)", int(s));
      return kOk;
    }
    if (s == kHddRecStatusTotFilter) {
      DRTPF_Model_HddRec_StopTotFilter();
      return kOk;
    }
    DRTPF_PD_Recorder_Stop();
    if (s == kHddRecStatusRecording) {
      // A running recording still has data on its way, so the title is closed later by the
      // finalizing message or by the 10 s limit in handle. In the other branch no title is open
      // and the end is reported at once.
      g.stoppingSinceMs = pmo_time_get_msec();
      set_status(kHddRecStatusStopping);
    } else {
      DRTPF_Model_Tuner_StopTransfer(1, 0, 0, recorder_queue());
      REC_INFO("%s NOTIFY_REC_FINALIZED", __func__);
      post(gRecorderQueue.load(), NOTIFY_REC_FINALIZED);
      set_status(kHddRecStatusStopped);
      g.callback = nullptr;
      g.startRequested = false;
    }
    policing = true;
  }
  {
    std::lock_guard<std::mutex> lk(g.ringMu);
    g.ringCnd.notify_all();  // the task's waits are timed from now on
  }
  // Undoes the policing switched on in RcvTunerLocked. The early returns above skip it.
  if (policing) DRTPF_PD_Communication_TrafficPolicing(2, 0);
  return kOk;
}

uint32_t DRTPF_Model_HddRec_StartTotFilter(uint8_t source, uint16_t service_id) {
  if (!g_hdd_rec) return kBad;
  uint32_t mhz = 0;
  uint16_t tsid = 0;
  const uint32_t r = service_info(source, service_id, &mhz, &tsid);
  if (r != 0) return r;
  Locker l;
  Context& g = *g_hdd_rec;
  // Gives way to a recording in any stage, while Prepare in turn stops the filter.
  if (g.status != kHddRecStatusStopped) {
    REC_ERR("停止状態ではない");
    return kState;
  }
  DRTPF_Model_Tuner_StartTransfer(0, source, mhz, tsid | uint32_t(service_id) << 16, 1, 0, 0);
  set_status(kHddRecStatusTotFilter, false);
  g.source = source;
  g.serviceId = service_id;
  DRTPF_PD_Recorder_StartTotFilter(source);
  return kOk;
}

uint32_t DRTPF_Model_HddRec_StopTotFilter() {
  if (!g_hdd_rec) return kBad;
  Locker l;
  Context& g = *g_hdd_rec;
  if (g.status != kHddRecStatusTotFilter) {
    REC_INFO("すでに停止中 or 停止済み (status=%d)", int(g.status.load()));
    return kOk;
  }
  DRTPF_PD_Recorder_StopTotFilter();
  set_status(kHddRecStatusStopped, false);
  DRTPF_Model_Tuner_StopTransfer(0, 1, 0, 0);
  return kOk;
}

uint32_t DRTPF_Model_HddRec_GetRecStatus() { return g_hdd_rec ? g_hdd_rec->status.load() : 0; }

uint32_t DRTPF_Model_HddRec_GetRecordingServiceInfo(uint8_t* source, uint16_t* service_id) {
  if (!g_hdd_rec) return kState;
  const uint32_t s = g_hdd_rec->status;
  if (s == kHddRecStatusStopped || s == kHddRecStatusTotFilter) return kState;
  if (source) *source = g_hdd_rec->source;
  if (service_id) *service_id = g_hdd_rec->serviceId;
  return kOk;
}

uint32_t DRTPF_Model_HddRec_GetRecStatusWithServiceInfo(uint8_t* source, uint16_t* service_id,
                                                        uint32_t* quality) {
  if (!g_hdd_rec) return 0;
  const uint32_t s = g_hdd_rec->status;
  // The TOT filter has a source and service of its own, but the outputs are zero for it because it
  // records nothing.
  const bool on = s != kHddRecStatusStopped && s != kHddRecStatusTotFilter;
  if (source) *source = on ? g_hdd_rec->source : 0;
  if (service_id) *service_id = on ? g_hdd_rec->serviceId : 0;
  if (quality) *quality = on ? g_hdd_rec->quality : 0;
  return s;
}

uint32_t DRTPF_Model_HddRec_ChgTunerLocked(uint32_t locked) {
  if (!g_hdd_rec) return kBad;
  REC_INFO("Tuner %s", locked ? "Locked" : "UnLocked");
  {
    Locker l;
    Context& g = *g_hdd_rec;
    // The flag changes at once, but the pause is decided in on_escape on the recording task, after
    // the messages already in the ring.
    g.flags = static_cast<uint8_t>((g.flags & ~kFlagLocked) | (locked ? kFlagLocked : 0));
  }
  {
    std::lock_guard<std::mutex> lk(g_hdd_rec->escMu);
    g_hdd_rec->escape |= kEscLockChanged;
  }
  DRTPF_PD_Recorder_RecordEscape();
  return kOk;
}

uint32_t DRTPF_Model_HddRec_ChgTunerHierarchyLow(uint32_t low) {
  REC_INFO("録画するESを %sES へ切り替え", low ? "降雨放送" : "通常放送");
  // RcvTunerLocked sets this back to 0 at the start of each recording, so the choice does not
  // carry over.
  DRTPF_PD_Recorder_ChgHierarchyLow(low ? 1 : 0);
  return kOk;
}

uint32_t DRTPF_Model_HddRec_RcvHddMounted() {
  if (!g_hdd_rec) return kBad;
  bool start = false;
  {
    Locker l;
    // Also called when detection failed. The start then goes ahead, and the callback gets the
    // reason from opening the title.
    if (g_hdd_rec->startRequested && g_hdd_rec->status == kHddRecStatusLocked) {
      REC_INFO("HDD認識が完了(or 失敗)したので 録画開始");
      start = true;
    }
  }
  if (start) DRTPF_Model_Recorder_StartRec();
  return kOk;
}

uint32_t DRTPF_Model_HddRec_GetTotInfo(psi_analyze_tot_t* out) {
  if (!out) return kBad;
  if (!g_hdd_rec) return kState;
  Locker l;
  if (!g_hdd_rec->totReceived) return kState;
  *out = g_hdd_rec->tot;
  return kOk;
}

uint32_t DRTPF_Model_HddRec_SetTotInfo(const psi_analyze_tot_t* in) {
  if (!in || !g_hdd_rec) return kBad;
  Locker l;
  g_hdd_rec->tot = *in;
  // A time set from outside counts as received, so GetTotInfo delivers it from now on.
  g_hdd_rec->totReceived = true;
  return kOk;
}

uint32_t DRTPF_Model_HddRec_GetEitInfo(psi_analyze_eit_t* first, psi_analyze_eit_t* latest) {
  if (!first || !latest) return kBad;
  if (!g_hdd_rec) return kState;
  Locker l;
  Context& g = *g_hdd_rec;
  // An EIT that came before the recording does not count, as Start discards it.
  if (g.status != kHddRecStatusRecording || !valid(g.latest)) return kState;
  *latest = g.latest;
  *first = valid(g.first) ? g.first : g.latest;
  return kOk;
}

uint32_t DRTPF_Model_HddRec_GetLatestEitPfInfo(psi_analyze_eit_t* present, psi_analyze_eit_t* following) {
  if (!g_hdd_rec) return kState;
  Locker l;
  Context& g = *g_hdd_rec;
  if (g.status != kHddRecStatusRecording) return kState;
  uint32_t r = kOk;
  if (present) {
    // Each record is copied on its own: a missing one gives kState, but the other output is still
    // filled.
    if (valid(g.latest)) *present = g.latest; else r = kState;
  }
  if (following) {
    if (valid(g.following)) *following = g.following; else r = kState;
  }
  return r;
}

uint32_t DRTPF_Model_HddRec_GetEitFollowingInfo(psi_analyze_eit_t* following) {
  if (!following) return kBad;
  if (!g_hdd_rec) return kState;
  Locker l;
  if (g_hdd_rec->status != kHddRecStatusRecording || !valid(g_hdd_rec->following)) return kState;
  *following = g_hdd_rec->following;
  return kOk;
}

uint32_t DRTPF_Model_HddRec_SetEndTimeDetection(uint32_t on) {
  if (!g_hdd_rec) return kBad;
  {
    Locker l;
    Context& g = *g_hdd_rec;
    g.endTimeDetection = on != 0;
    // The duration may already be known, and an unchanged EIT would never report it. It is
    // reported here at once, which also switches detection off again.
    if (g.endTimeDetection && valid(g.first) && duration_known(g.first)) eit_updated();
  }
  std::lock_guard<std::mutex> lk(g_hdd_rec->ringMu);
  g_hdd_rec->ringCnd.notify_all();
  return kOk;
}

uint32_t DRTPF_Model_HddRec_CacheError(uint32_t code) {
  if (!g_hdd_rec) {
    REC_ERR("g_hdd_rec is null");
    return kBad;
  }
  // Takes no lock, so it can be called from any thread. The bits reach the title when Stop adds
  // them to recordedState.
  cache_error(code);
  return kOk;
}

int64_t DRTPF_Model_HddRec_ShowRecEvent() {
  if (!g_hdd_rec) return 0;
  Locker l;
  const Context& g = *g_hdd_rec;
  const struct {
    const char* name;
    const psi_analyze_eit_t* e;
  } rows[] = {{"[firstEventEitInfo]", &g.first}, {"[latestEitInfo]", &g.latest}, {"[eitFollowingInfo]", &g.following}};
  for (const auto& r : rows) {
    const psi_analyze_eit_t& e = *r.e;
    pmo_printf("%s\n", r.name);
    pmo_printf("  service_id     : 0x%04x\n", e.service_id);
    // Shows -1 for a record that has not been received.
    pmo_printf("  version_number : %d\n", version_of(e));
    pmo_printf("  section_number : %u\n", e.section_number);
    pmo_printf("  event_id       : 0x%04x\n", e.event_id);
    pmo_printf("  start_time     : %02x%02x %02x:%02x:%02x\n", e.start_time[0], e.start_time[1], e.start_time[2],
               e.start_time[3], e.start_time[4]);
    pmo_printf("  duration       : %02x:%02x:%02x\n", e.duration[0], e.duration[1], e.duration[2]);
  }
  return 0;
}

uint32_t HddRec_LastFinishedUid() {
  if (!g_hdd_rec) return 0;
  Locker l;
  // 0 when the last finish found no recording title of its own.
  return g_hdd_rec->lastFinishedUid;
}

uint32_t HddRec_Troubles() { return g_hdd_rec ? g_hdd_rec->troubles.load() : 0; }
