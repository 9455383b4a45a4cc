/*
 * Runs one recording at a time on a device that stores the titles itself, and follows the
 * broadcast's tables to describe the title. Control goes through the status: Prepare starts the
 * tuner transfer (2), RcvTunerLocked starts the recorder (3), Start makes the title and starts the
 * device (4), and Stop returns to 0. Meanwhile contents_task takes the recorder's reports and
 * turns EIT sections into title text and end-time events. API callers, that task and the thumbnail
 * hook share g_rec_contents under a recursive mutex. Initialize must come before Spawn, and
 * Finalize joins the task before it frees the state.
 */
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recGlue/rec_glue.h"
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/live/transcode_quality.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/recorder/recGlue/rec_storage.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kBad = 0x80000001;
constexpr uint32_t kState = 0x80000002;
constexpr uint32_t kNoVolume = 0x80000004;
constexpr uint32_t kFull = 0x80000005;
constexpr uint32_t kNotSupported = 0x8000003F;
constexpr uint32_t kLabelMax = 160;

// State of the model's single recording. Prepare resets most of it for the next recording, while
// the TOT fields are kept, so a time received in one recording can still be read after it has
// ended.
struct RecContents {
  pthread_mutex_t lock;
  // Signalled (under lock) when status changes and when the task is to stop: the task waits
  // on it while the status is 0.
  pthread_cond_t statusChanged;
  // 0 is idle, 2 is prepared and waiting for the tuner, 3 means the tuner has answered and the
  // recorder runs without a title, 4 is recording. Changes go through set_status, which also wakes
  // the task and tells the model queue.
  int32_t status = 0;
  // Asks for a start without a further request: set by Prepare's argument, or by a Start that
  // arrives in status 2. RcvTunerLocked and RcvHddMounted act on it, and finish_locked clears it.
  int32_t startOnLock = 0;
  // In the same Japan-time seconds as now_seconds(), so the two are compared directly. 0 means no
  // schedule, and then the first present EIT describes the title.
  int32_t scheduledStartTime = 0;
  RecContentsErrorCallback callback = nullptr;
  int32_t source = 0;
  int32_t serviceId = 0;
  int32_t eventId = 0;
  // Set once the EIT text has been stored in the title. Until then handle_eit also accepts a
  // present section whose version it already has.
  uint8_t titleInfoRecorded = 0;
  psi_analyze_eit_t eitPresent{};
  // The EIT record the title was described from, later replaced by newer versions of the same
  // event. It is apart from eitPresent because the programme on the air can change while the title
  // keeps its description.
  psi_analyze_eit_t eitTitle{};
  psi_analyze_eit_t eitFollowing{};
  // A one-shot request: either answer, updated or timed out, clears it, so the recorder must ask
  // again for another one.
  int32_t endTimeDetection = 0;
  uint8_t flags = 0;  // bit 0 tuner locked, bit 1 one-touch recording
  int32_t protect = 0;
  // The reservation's label, copied at preparation: the reservation may change or go before
  // the title is made.
  char label[kLabelMax + 1]{};
  uint8_t labelLength = 0;
  int32_t recQuality = 1;
  // Trouble bits gathered by CacheError, which takes no mutex, hence the atomic. Prepare sets the
  // word to 0 and Stop writes it into the title.
  std::atomic<uint32_t> recordedState{0};
  uint32_t recordingUid = 0;
  uint8_t recOption = 0;
  // Runtime milliseconds cut to 32 bits. Only differences are taken, and unsigned subtraction
  // survives the wrap: 500 - 0xFFFFFF00 gives 756.
  uint32_t lastPresentEitMs = 0;
  psi_analyze_tot_t tot{};
  bool totInitialized = false;
  // The recording's own fields of the title as made at creation.
  std::unique_ptr<rec_event_t> created;
};

RecContents* g_rec_contents = nullptr;
// -1 means no task is running. Spawn and Stop_Task use this to make a repeated call harmless.
int32_t g_task = -1;
std::atomic<bool> g_task_stop{false};

// Holds the mutex for a scope. g_rec_contents must not be null, so callers test it first. The
// mutex is recursive, so a thread that already holds it through GetTitleAndContinue or Lock can
// still call functions that use a Locker.
struct Locker {
  Locker() { pthread_mutex_lock(&g_rec_contents->lock); }
  ~Locker() { pthread_mutex_unlock(&g_rec_contents->lock); }
};

// An event for a queue that cannot be routed is dropped without a report, so the model also runs
// when nobody listens.
void post(int32_t queue, uint32_t type, uint64_t p0 = 0) {
  if (!model_queue_routable(static_cast<uint32_t>(queue))) return;
  _event_t e;
  drtpfevent_initialize(&e, type, 0, 0, p0, 0, 0, 0, 0);
  drtpfevent_post(queue, e);
}

// Under the mutex.
void set_status(int32_t status) {
  g_rec_contents->status = status;
  pthread_cond_broadcast(&g_rec_contents->statusChanged);
  post(gModelQueue.load(), M_NOTIFY_REC_STATUS_CHANGE, static_cast<uint32_t>(status));
}

// 0xFFFF marks an empty record. A broadcast version number has five bits (0 to 31), so a received
// record cannot be taken for an empty one.
void clear_eit(psi_analyze_eit_t* e) {
  std::memset(e, 0, sizeof *e);
  e->version_number = 0xFFFF;
}
bool has_eit(const psi_analyze_eit_t& e) { return e.version_number != 0xFFFF; }
// -1 for an empty record differs from every broadcast version, so the first section that arrives
// always counts as new.
int32_t version_of(const psi_analyze_eit_t& e) { return has_eit(e) ? e.version_number : -1; }

// A storage id of 0 means none is selected; otherwise the id must also be found among the storages
// now.
bool volume_exists() {
  const uint32_t id = DRTPF_Model_RecStorage_GetSelectedStorageId();
  return id != 0 && DRTPF_Model_RecStorage_SearchStorageId(id) == 1;
}

// The list records are little-endian: the bytes E1 7F read as 0x7FE1.
uint32_t read_u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

struct ServiceFacts {
  uint32_t mhz = 0, tsid = 0, nid = 0, type = 0, directSelection = 0, fourColumn = 0;
  uint8_t name[20]{};
  uint8_t nameLength = 0;
};

// The service's entry and its channel's record, copied while the lists are held.
bool lookup_service(uint8_t source, uint16_t service_id, ServiceFacts* out) {
  // svc and ch point into the shared lists, so everything needed later is copied into ServiceFacts
  // here. Both must be found: a service without its channel's record counts as unknown.
  const uint8_t* svc = nullptr;
  const uint8_t* ch = nullptr;
  if (DRTPF_Model_SearchServiceAndChannelInfo(service_id, source, &svc, &ch) != 0 || !svc || !ch)
    return false;
  out->type = svc[8];
  out->directSelection = read_u16(svc + 4);
  out->fourColumn = read_u16(svc + 6);
  // The stored length is cut to the 20 bytes of ServiceFacts::name, so the copy below cannot run
  // past it.
  out->nameLength = std::min<uint8_t>(svc[9], 20);
  std::memcpy(out->name, svc + 12, out->nameLength);
  out->nid = read_u16(ch);
  out->tsid = read_u16(ch + 2);
  out->mhz = DRTPF_Model_RecGlue_ChannelMHz(source, ch);
  return true;
}

int64_t now_seconds() { return pmo_time_getsystem(); }

// Maps an error code to bits of the title's recordedState. Codes add up by OR: 4 gives 0x6 and 7
// gives 0x80, so both together leave 0x86. Codes 1, 11 and 13 add nothing, and a code not listed
// sets the top bit.
uint32_t bits_of(uint32_t code) {
  switch (code) {
    case 2: return 0x4;
    case 4: return 0x2 | 0x4;
    case 7: return 0x80;
    case 9: return 0x20;
    case 1: case 11: case 13: return 0;
    default: return 0x80000000u;
  }
}

// Decodes broadcast text into a fixed array and returns the bytes written without the terminator.
// The array is cleared first, so empty input or a failed decode leaves an empty string and a
// length of 0.
template <size_t N>
uint32_t to_utf8(char (&out)[N], size_t max_text, const uint8_t* src, int length) {
  std::memset(out, 0, N);
  if (length <= 0) return 0;
  // One more than max_text for the terminator, but never more than the array: a limit of 160 gives
  // a capacity of 161 when the array has that much room.
  const int cap = static_cast<int>(std::min(max_text + 1, N));
  const int n = EightUnitCodeToUTF8(out, cap, src, length);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<uint32_t>(std::strlen(out));
}

// Takes no mutex itself; callers that need the title to stay consistent with the recording's
// status hold it. On failure the caller's record is left as it was.
uint32_t get_title_unlocked(uint32_t id, rec_event_t* out) {
  auto t = std::make_unique<pd_mac_contents_title_t>();
  if (DRTPF_PD_MACCONTENTS_GetContentInfo(id, t.get()) != 0) {
    REC_ERR("DRTPF_PD_MACCONTENTS_GetContentInfo failed");
    return kBad;
  }
  std::memcpy(out, &t->title, sizeof *out);
  return kOk;
}

// Replaces the whole title part of the device's record, not single fields. A caller that wants to
// change a few fields reads the title first, edits it and passes all of it back, as
// write_title_info and Stop do.
uint32_t modify_title_unlocked(uint32_t id, const rec_event_t& title) {
  auto t = std::make_unique<pd_mac_contents_title_t>();
  // The platform record's own fields (its wave among them) are kept as the device has them.
  if (DRTPF_PD_MACCONTENTS_GetContentInfo(id, t.get()) != 0) std::memset(t.get(), 0, sizeof *t);
  std::memcpy(&t->title, &title, sizeof title);
  if (DRTPF_PD_MACCONTENTS_ModifyContentInfo(id, *t) != 0) {
    REC_ERR("DRTPF_PD_MACCONTENTS_ModifyContentInfo failed");
    return kBad;
  }
  return kOk;
}

// Programme information of an EIT record into the recording's title; under the mutex.
void write_title_info(const psi_analyze_eit_t& eit) {
  RecContents& g = *g_rec_contents;
  // Only in status 4 does recordingUid name the title being recorded.
  if (g.status != 4) return;
  auto t = std::make_unique<rec_event_t>();
  if (get_title_unlocked(g.recordingUid, t.get()) != 0) {
    REC_ERR("録画中タイトル取得失敗");
    return;
  }
  rec_event_t& r = *t;
  const uint8_t nl = std::min<uint8_t>(eit.event_name_length, 96);
  std::memset(r.name, 0, sizeof r.name);
  std::memcpy(r.name, eit.event_name, nl);
  r.nameLength = nl;
  r.componentType = eit.video_component_type;
  r.titleLength = to_utf8(r.title, 160, eit.event_name, nl);
  const int64_t start = RecContents_MjdBcdToTime(eit.start_time);
  const int64_t duration = RecContents_BcdDuration(eit.duration);
  r.scheduledStartTime = static_cast<int32_t>(start < 0 ? 0 : start);
  r.scheduledEndTime = static_cast<int32_t>(duration < 0 ? 0 : duration);
  r.descriptionLength = to_utf8(r.description, 320, eit.text, std::min<uint8_t>(eit.text_length, 192));
  // Extended items: an item followed by items with an empty description continues in them.
  std::memset(r.items, 0, sizeof r.items);
  // Counts the items written, which can be fewer than those received because continuations are
  // folded into the item before them.
  uint32_t filled = 0;
  const uint32_t count = std::min<uint32_t>(eit.item_count, 16);
  for (uint32_t i = 0; i < count && filled < 16;) {
    const psi_analyze_eit_item_t& it = eit.items[i];
    // Room for two full items of 220 bytes. Lengths of 220, 220 and 100 fill it with the first
    // two, and the third is consumed but adds 0 bytes because 440 - len is then 0.
    uint8_t text[440];
    uint32_t len = std::min<uint32_t>(it.item_length, 220);
    std::memcpy(text, it.item, len);
    uint32_t j = i + 1;
    // The raw bytes are joined before decoding, so a character split between two items is decoded
    // whole. An item without a description is skipped as an item of its own, since i moves on to j
    // afterwards.
    while (j < count && eit.items[j].description_length == 0) {
      const uint32_t more = std::min<uint32_t>({eit.items[j].item_length, 220u, 440u - len});
      std::memcpy(text + len, eit.items[j].item, more);
      len += more;
      ++j;
    }
    auto& e = r.items[filled++];
    char desc[33];
    e.firstLength = static_cast<uint16_t>(
        to_utf8(desc, 32, it.description, std::min<uint8_t>(it.description_length, 16)));
    std::memcpy(e.first, desc, std::min(sizeof e.first, sizeof desc));
    auto body = std::make_unique<char[]>(801);
    std::memset(body.get(), 0, 801);
    const int n = len ? EightUnitCodeToUTF8(body.get(), 801, text, static_cast<int>(len)) : 0;
    if (n < 0) body[0] = '\0';
    e.secondLength = static_cast<uint16_t>(std::strlen(body.get()));
    std::memcpy(e.second, body.get(), std::min<size_t>(sizeof e.second, 801));
    e.second[sizeof e.second - 1] = '\0';
    i = j;
  }
  r.extendedItemNum = static_cast<uint8_t>(filled);
  r.rating = eit.parental_rating;
  r.captionInfo = eit.caption_selector != 0 ? 1 : 0;
  r.audioComponentCount = static_cast<uint8_t>(std::min<uint32_t>(eit.audio_count, 2));
  for (uint32_t a = 0; a < 2; ++a)
    r.audioComponentType[a] = a < r.audioComponentCount ? eit.audio[a].component_type : 0;
  // Unused genre places are filled with 0xFF, because 0 is a possible genre code.
  r.contentNibbleCount = std::min<uint8_t>(eit.genre_count, 3);
  for (uint32_t k = 0; k < 3; ++k) r.contentNibble[k] = k < r.contentNibbleCount ? eit.genres[k] : 0xFF;
  if (modify_title_unlocked(g.recordingUid, r) != 0) {
    REC_ERR("タイトル情報更新失敗");
    return;
  }
  // Set only after the device took the title. If the read or the write failed it stays 0, and the
  // next present section, even one of the same version, tries again.
  g.titleInfoRecorded = 1;
  g.eitTitle = eit;
  REC_INFO("Title Info Recorded.");
  post(gModelQueue.load(), kRecContentsEventTitleEitUpdated);
}

// Clears the request together with the answer, so one end-time request gets one event even when
// more EIT versions follow.
void raise_eit_updated() {
  post(gRecorderQueue.load(), NOTIFY_REC_EIT_UPDATED);
  g_rec_contents->endTimeDetection = 0;
}
void raise_timeout() {
  post(gRecorderQueue.load(), NOTIFY_REC_EIT_TIMEOUT);
  g_rec_contents->endTimeDetection = 0;
}

// A new EIT record of the recorded service; under the mutex.
void update_programme(const psi_analyze_eit_t& eit, int32_t previous_version, bool present) {
  RecContents& g = *g_rec_contents;
  if (!g.titleInfoRecorded) {
    if (g.scheduledStartTime != 0) {
      const int64_t t = RecContents_MjdBcdToTime(eit.start_time);
      const int64_t d = RecContents_BcdDuration(eit.duration);
      // The programme that covers the scheduled start is taken, whether present or following, with
      // the end excluded. For a start at 18:00, a programme of 17:30 lasting one hour matches,
      // while one that ends at exactly 18:00 does not.
      if (d >= 0 && t >= 0 && t <= g.scheduledStartTime && g.scheduledStartTime < t + d) {
        write_title_info(eit);
      } else if (present) {
        // The present programme does not cover the scheduled start, so it may still be the one
        // before the reserved programme. From 30 seconds after that start it is used anyway, so
        // that the title does not stay without a description.
        if (now_seconds() < int64_t(g.scheduledStartTime) + 30) {
          REC_INFO("eit は更新されたが、タイトル情報は更新しない");
        } else {
          REC_INFO("現在時刻が予約開始時刻から30秒経過している!");
          write_title_info(eit);
        }
      }
    } else if (present) {
      REC_INFO("%s[%d] no scheduledStartTime", __func__, __LINE__);
      write_title_info(eit);
    }
  }
  // While the title is undescribed, handle_eit lets repeats of the same version through; they must
  // not store user data or answer the end-time detection again.
  if (static_cast<int32_t>(eit.version_number) == previous_version) return;
  if (DRTPF_Model_RecStorage_WriteUsrData() != 0) REC_INFO("EITデータ記録失敗");
  // A new version of the title's event, or of the event named at preparation, refreshes eitTitle,
  // and it answers the request only when its duration is known. Another event answers a waiting
  // request whatever its duration.
  if (has_eit(g.eitTitle) && (eit.event_id == g.eitTitle.event_id ||
                              eit.event_id == static_cast<uint16_t>(g.eventId))) {
    g.eitTitle = eit;
    if (g.endTimeDetection && RecContents_BcdDuration(g.eitTitle.duration) >= 0) raise_eit_updated();
  } else if (g.endTimeDetection) {
    raise_eit_updated();
  }
}

void handle_eit(const pd_rec_event_t& ev) {
  RecContents& g = *g_rec_contents;
  const uint32_t total = ev.len1 + (ev.data2 ? ev.len2 : 0);
  // The section number read below is byte 6, so at least 7 bytes are needed. A section can lie in
  // two pieces where the recorder's buffer wraps, hence the sum of both lengths.
  if (total <= 6) return;
  const int32_t section = get_from_marged_buffer(ev.data1, ev.len1, ev.data2, ev.data2 ? ev.len2 : 0, 6);
  const int32_t terrestrial = g.source == 1 ? 1 : 0;
  auto rec = std::make_unique<psi_analyze_eit_t>();
  // In an EIT present/following table section 0 describes the programme on the air and section 1
  // the next one; other numbers are ignored.
  if (section == 1) {
    const int32_t previous = version_of(g.eitFollowing);
    const int32_t r = psi_analyze_getEitInfo(rec.get(), ev.data1, ev.len1, ev.data2, ev.len2, 1,
                                             previous, terrestrial);
    if (r != 0) return;
    g.eitFollowing = *rec;
    REC_INFO("REC EIT[f] Updated. service 0x%04x version %u event 0x%04x", rec->service_id,
             rec->version_number, rec->event_id);
    if (g.status == 4) update_programme(*rec, previous, false);
  } else if (section == 0) {
    const int32_t previous = version_of(g.eitPresent);
    // Passing -1 instead of the known version makes the parser hand over an unchanged section too.
    // That is needed because update_programme may refuse the title text at first and accept the
    // same section 30 seconds after the scheduled start.
    const int32_t skip = (g.status == 4 && !g.titleInfoRecorded) ? -1 : previous;
    const int32_t r = psi_analyze_getEitInfo(rec.get(), ev.data1, ev.len1, ev.data2, ev.len2, 0,
                                             skip, terrestrial);
    // A result of 2 brings no new record but still proves that the present EIT is arriving, so it
    // also restarts the time-out that handle_report checks.
    if (r == 0 || r == 2) g.lastPresentEitMs = pmo_time_get_msec();
    if (r != 0) return;
    g.eitPresent = *rec;
    REC_INFO("REC EIT[p] Updated. service 0x%04x version %u event 0x%04x", rec->service_id,
             rec->version_number, rec->event_id);
    if (g.status == 4) update_programme(*rec, previous, true);
  }
}

// Runs under the mutex for every report contents_task takes, including the idle ones that have no
// data.
void handle_report(const pd_rec_event_t& ev) {
  RecContents& g = *g_rec_contents;
  switch (ev.eventCode) {
    case PD_REC_EVENT_NONE:
      if (g.endTimeDetection) {
        const uint32_t now = pmo_time_get_msec();
        // More than 9,999 ms without a present EIT gives up the end-time detection. It is checked
        // on idle reports, and only while a request is waiting.
        if (now - g.lastPresentEitMs > 9999) {
          REC_WARN("自動延長処理中にEITが来なくなった (%u - %u = %u)", now, g.lastPresentEitMs,
                   now - g.lastPresentEitMs);
          raise_timeout();
        }
      }
      break;
    case PD_REC_EVENT_TOT: {
      psi_analyze_tot_t tot{};
      if (psi_analyze_getTimeFromTot(&tot, ev.data1, ev.len1, ev.data2, ev.len2) == 1) {
        // The time is stored before the event is posted, so a receiver that asks GetTotInfo at
        // once finds it.
        g.tot = tot;
        g.totInitialized = true;
        post(gModelQueue.load(), DATETIME_REQUEST_UPDATE_TOT);
      } else {
        REC_WARN("TOTエラー");
      }
      break;
    }
    case PD_REC_EVENT_EIT:
      handle_eit(ev);
      break;
    case PD_REC_EVENT_NEAR_FULL:
      REC_WARN("ニアフルエラー発生");
      break;
    case PD_REC_EVENT_PMT_GONE:
      if (g.endTimeDetection) {
        REC_WARN("自動延長処理中にPMTがなくなった");
        raise_timeout();
      }
      break;
    case PD_REC_EVENT_TTS_DATA:
    case PD_REC_EVENT_FINALIZED:
    case PD_REC_EVENT_BREAK:
    case PD_REC_EVENT_TTS_DATA_RESTART:
    case PD_REC_EVENT_ESCAPE:
      break;
    default:
      REC_INFO("unknown data %u", ev.eventCode);
  }
}

// The task is made held and does nothing until its state leaves 0. Afterwards it sleeps while the
// status is 0 and takes one report per round in every other status.
void contents_task(_pmo_taskinfo_t* task) {
  while (task->state.load() == 0 && !g_task_stop.load())
      pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
  while (!g_task_stop.load()) {
    int32_t status;
    {
      Locker l;
      // While the status is 0 there is nothing to follow: the task sleeps until it changes or
      // the task is stopped, instead of waking to look.
      while (g_rec_contents->status == 0 && !g_task_stop.load())
        pthread_cond_wait(&g_rec_contents->statusChanged, &g_rec_contents->lock);
      status = g_rec_contents->status;
    }
    if (status == 0) continue;  // stopped
    // Reports with idle ticks (a second without data), so the end-time detection's EIT
    // time-out can act and a stop of the task is seen.
    pd_rec_event_t ev{};
    // Waits for a report without the mutex, so Stop and the status queries are not held up.
    // Stop_Task uses RecordEscape to end this wait.
    DRTPF_PD_Recorder_Record(&ev, 1);
    if (g_task_stop.load()) break;
    {
      Locker l;
      // Looked at again because Stop may have ended the recording while the mutex was free; a late
      // report must not touch the state then.
      if (g_rec_contents->status != 0) handle_report(ev);
    }
    pmo_task_delay(1);
  }
}

// Called by the device demux. The id is copied under the mutex, which is released before the
// picture is stored, and pictures that come outside status 4 are dropped.
int thumbnail_callback(const uint8_t* data, uint32_t size, int32_t) {
  uint32_t uid = 0;
  {
    Locker l;
    if (g_rec_contents->status != 4) return 0;
    uid = g_rec_contents->recordingUid;
  }
  DRTPF_Model_RecContents_SetThumbnailData(uid, data, size);
  return 0;  // the hook is always answered 0
}

// The device stops and the recording unit is given back; under the mutex. Sends FINALIZED.
void finish_locked() {
  RecContents& g = *g_rec_contents;
  // The device and the demux record path run only in status 4. In status 2 or 3 only the recorder
  // and the tuner transfer have to be given back.
  if (g.status == 4) {
    DRTPF_PD_MACCONTENTS_StopRecording();
    DRTPF_PD_Demux_DRRecord_End(1);
  }
  DRTPF_PD_Recorder_Stop();
  DRTPF_Model_Tuner_StopTransfer(1, 0, 0, static_cast<uint16_t>(gRecorderQueue.load()));
  REC_INFO("%s NOTIFY_REC_FINALIZED", __func__);
  post(gRecorderQueue.load(), NOTIFY_REC_FINALIZED);
  set_status(0);
  g.callback = nullptr;
  g.startOnLock = 0;
}

// Title creation of Start; under the mutex.
uint32_t create_title() {
  RecContents& g = *g_rec_contents;
  if (!volume_exists()) return kNoVolume;
  if (g.status == 4) return kState;
  if (DRTPF_PD_MACCONTENTS_GetContentCount() > kRecContentsMaxTitles - 1) return kBad;
  if (DRTPF_Model_RecStorage_HaveEnoughSpace(DRTPF_Model_RecStorage_GetSelectedStorageId()) == 0) {
    REC_ERR("HDD残量なし");
    return kFull;
  }
  auto t = std::make_unique<rec_event_t>();
  rec_event_t& r = *t;
  std::memset(&r, 0, sizeof r);
  const int64_t now = now_seconds();
  r.recording = 1;
  r.protect = static_cast<uint8_t>(g.protect != 0);
  r.unviewed = 1;
  r.startTime = static_cast<int32_t>(now);
  r.serviceId = static_cast<uint32_t>(g.serviceId);
  ServiceFacts f;
  if (lookup_service(static_cast<uint8_t>(g.source), static_cast<uint16_t>(g.serviceId), &f)) {
    r.directSelectionNumber = f.directSelection;
    // The branch is the thousands digit of the four-digit number when that differs from the plain
    // one: 1011 against 11 gives 1. Equal numbers give 0xFF, meaning no branch.
    r.branchNumber = f.fourColumn != f.directSelection ? f.fourColumn / 1000 : 0xFF;
    r.waveType = g.source == 1 ? 1 : g.source == 2 ? 2 : g.source == 3 ? (f.nid == 7 ? 4 : 3) : 0;
    r.serviceNameLength = to_utf8(r.serviceName, 40, f.name, f.nameLength);
  } else if (g.source == 3) {
    r.waveType = 3;
  }
  const uint32_t ll = std::min<uint32_t>(g.labelLength, kLabelMax);
  std::memcpy(r.label, g.label, ll);
  r.labelLength = ll;
  // The seconds by which the recording starts early, counted from one second from now: a schedule
  // of 1000 at time 990 gives 9. Without a schedule, or when it is due or past, the field stays 0.
  if (g.scheduledStartTime != 0 && now + 1 < g.scheduledStartTime) {
    r.startOffset = static_cast<int32_t>(g.scheduledStartTime - (now + 1));
    REC_INFO("curTime = %d", static_cast<int>(now));
    REC_INFO("startOffset = %d", r.startOffset);
  }
  r.recQuality = g.recQuality;
  r.recOption = g.recOption;
  trascode_setting_t_ tv{};
  TranscodeQuality_GetRecTranscodeValue(static_cast<uint32_t>(g.recQuality), &tv);
  pd_mac_contents_rec_setting_t s{};
  s.isTranscode = tv.isTranscode;
  s.isCABAC = 1;
  s.screenWidth = tv.width;
  s.screenHeight = tv.height;
  s.bitrate = static_cast<uint32_t>(tv.bitrate);
  s.maxBitrate = static_cast<uint32_t>(tv.maxBitrate);
  s.aveBitrate = static_cast<uint32_t>(tv.aveBitrate);
  s.minBitrate = static_cast<uint32_t>(tv.minBitrate);
  s.dualMono = tv.dualMono == 0 ? 0 : tv.dualMono == 1 ? 1 : 2;
  s.recFlag = g.recOption != 0 ? 1 : 0;
  uint32_t id = 0;
  bool untranscoded = false;
  if (DRTPF_PD_MACCONTENTS_SetRecordingInfo(&id, s, &untranscoded) != 0 || id == 0) {
    REC_ERR("DRTPF_PD_MACCONTENTS_SetRecordingInfo failed");
    return kBad;
  }
  // Transcoding was asked for but the device will not do it, so the title states quality 6 instead
  // of the requested one. g.recQuality keeps the request.
  if (untranscoded && tv.isTranscode) r.recQuality = 6;
  r.uniqueId = id;
  g.recordingUid = id;
  // Kept because the device makes its record anew when recording starts; Start copies these fields
  // back from here.
  if (!g.created) g.created = std::make_unique<rec_event_t>();
  *g.created = r;
  const uint32_t w = modify_title_unlocked(id, r);
  DRTPF_PD_Demux_DRRecord_Start(1);
  return w;
}

}  // namespace

// Converts a 16-bit Modified Julian Date and six BCD digits into seconds. 40587 is the MJD of
// 1970-01-01. The bytes C0 79 12 45 00 are day 49273 at 12:45:00: 8686 days and 45,900 seconds,
// which is 750516300. Five 0xFF bytes mean an undefined time and give -1.
int64_t RecContents_MjdBcdToTime(const uint8_t t[5]) {
  if (t[0] == 0xFF && t[1] == 0xFF && t[2] == 0xFF && t[3] == 0xFF && t[4] == 0xFF) return -1;
  const int64_t mjd = (int64_t(t[0]) << 8) | t[1];
  auto bcd = [](uint8_t b) { return int64_t((b >> 4) * 10 + (b & 0x0F)); };
  // Broadcast times are Japan time, which is what the runtime's seconds count.
  return (mjd - 40587) * 86400 + bcd(t[2]) * 3600 + bcd(t[3]) * 60 + bcd(t[4]);
}

// Hours, minutes and seconds in BCD: 01 30 00 gives 5400. Three 0xFF bytes mean the duration is
// not known and give -1, which callers test with >= 0 because 0 is a valid value.
int64_t RecContents_BcdDuration(const uint8_t d[3]) {
  if (d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF) return -1;
  auto bcd = [](uint8_t b) { return int64_t((b >> 4) * 10 + (b & 0x0F)); };
  return bcd(d[0]) * 3600 + bcd(d[1]) * 60 + bcd(d[2]);
}

void DRTPF_Model_RecContents_Initialize() {
  if (g_rec_contents) return;
  g_rec_contents = new (std::nothrow) RecContents();
  if (!g_rec_contents) {
    REC_ERR("can't malloc");
    return;
  }
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // Recursive, because GetTitleAndContinue and Lock return with the mutex held and the same thread
  // may then call other functions here. A condition wait frees only one level, so contents_task
  // must hold it just once when it waits.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&g_rec_contents->lock, &a);
  pthread_mutexattr_destroy(&a);
  pthread_cond_init(&g_rec_contents->statusChanged, nullptr);
  clear_eit(&g_rec_contents->eitPresent);
  clear_eit(&g_rec_contents->eitTitle);
  clear_eit(&g_rec_contents->eitFollowing);
  DRTPF_PD_Recorder_AllocateFilters();
  DRTPF_PD_Demux_DRRecord_SetThumbnailCallback(1, thumbnail_callback);
  const uint32_t r = DRTPF_PD_MACCONTENTS_Initialize();
  if (r != 0 && r != 5) REC_ERR("DRTPF_PD_MACCONTENTS_Initialize failed:%u", r);
}

// Does nothing and answers 0 when the task already runs or Initialize has not made the state.
// After Stop_Task it can be called again, since the stop flag is reset here.
uint32_t DRTPF_Model_RecContents_Spawn() {
  if (!g_rec_contents || g_task >= 0) return 0;
  g_task_stop = false;
  g_task = pmo_task_create("RecContents", contents_task, PMO_TASK_STATE_HELD, 0, 1024);
  return g_task >= 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

// The task can be asleep in one of two places, so both are woken: the broadcast ends the wait for
// a status and the escape ends the wait for a report. The join is made without the mutex, because
// the task needs it to get out.
void DRTPF_Model_RecContents_Stop_Task() {
  if (g_task < 0) return;
  {
    Locker l;  // a task about to wait sees the stop, or is woken by the signal
    g_task_stop = true;
    pthread_cond_broadcast(&g_rec_contents->statusChanged);
  }
  DRTPF_PD_Recorder_RecordEscape();
  pmo_task_join(g_task);
  g_task = -1;
}

void DRTPF_Model_RecContents_Finalize() {
  DRTPF_Model_RecContents_Stop_Task();
  if (!g_rec_contents) return;
  if (DRTPF_PD_MACCONTENTS_Finalize() != 0) REC_ERR("DRTPF_PD_MACCONTENTS_Finalize failed");
  // The hook locks through g_rec_contents, so it is removed before the mutex is destroyed and the
  // state deleted.
  DRTPF_PD_Demux_DRRecord_SetThumbnailCallback(1, nullptr);
  pthread_cond_destroy(&g_rec_contents->statusChanged);
  pthread_mutex_destroy(&g_rec_contents->lock);
  delete g_rec_contents;
  g_rec_contents = nullptr;
}

// Answers 1 only when a running recording was found and told to stop. A status that cannot be read
// counts as nothing running.
uint32_t DRTPF_Model_RecContents_StopLeftoverRecording() {
  pd_mac_contents_status_t st{};
  if (DRTPF_PD_MACCONTENTS_GetRecordStetus(&st) != 0 || st.recordingState == 0) return 0;
  REC_WARN("a recording of a previous run is still running: stopped");
  DRTPF_PD_MACCONTENTS_StopRecording();
  DRTPF_PD_MACCONTENTS_GetRecInfoList(nullptr, nullptr);
  return 1;
}

// ---- title index ----

uint32_t DRTPF_Model_RecContents_GetTitleCount() { return DRTPF_PD_MACCONTENTS_GetContentCount(); }
uint32_t DRTPF_Model_RecContents_GetRecDateCount() { return DRTPF_PD_MACCONTENTS_GetContentRecDateCount(); }
uint32_t DRTPF_Model_RecContents_GetRecDateFromIndex(uint32_t index, uint32_t* a, uint32_t* b, uint32_t* c) {
  return DRTPF_PD_MACCONTENTS_GetRecDateFromIndex(index, a, b, c);
}
uint32_t DRTPF_Model_RecContents_GetContentIdFromIndex(uint32_t index, uint32_t* id) {
  if (DRTPF_PD_MACCONTENTS_GetContentIdFromIndex(index, id) != 0) {
    REC_ERR("識別子が見つからない");
    return kBad;
  }
  return kOk;
}
uint32_t DRTPF_Model_RecContents_GetIndexFromContentId(uint32_t id, uint32_t*) {
  if (DRTPF_PD_MACCONTENTS_GetIndexFromContentId(id) != 0) {
    REC_ERR("インデックスが見つからない");
    return kBad;
  }
  return kOk;
}
// The device's lookup answers 0 for an id it finds, so the sense is turned round here.
uint32_t DRTPF_Model_RecContents_IsExistContentWithContentId(uint32_t id) {
  return DRTPF_PD_MACCONTENTS_GetIndexFromContentId(id) == 0 ? 1 : 0;
}
uint32_t DRTPF_Model_RecContents_IsExistContent() { return DRTPF_PD_MACCONTENTS_GetContentCount() > 0 ? 1 : 0; }
// True from kRecContentsMaxTitles titles upwards, the same limit at which create_title refuses a
// new one.
uint32_t DRTPF_Model_RecContents_IsMaxOrMoreContentsCount() {
  return DRTPF_PD_MACCONTENTS_GetContentCount() > kRecContentsMaxTitles - 1 ? 1 : 0;
}

uint32_t DRTPF_Model_RecContents_GetTtsDataSectorAddrOnHdd(uint32_t, uint32_t*, uint32_t*, uint32_t*) {
  return kNotSupported;
}

// A negative length in the title being recorded marks the overrun. Without a recording the answer
// is 0.
uint32_t DRTPF_Model_RecContents_IsOverrunRecording() {
  auto t = std::make_unique<rec_event_t>();
  return DRTPF_Model_RecContents_GetRecordingTitle(t.get()) == kOk && t->length < 0 ? 1 : 0;
}

// This model keeps no last-played title: a fixed 0, asked under the model mutex.
uint32_t DRTPF_Model_RecContents_GetLastPlayTitleNum() {
  if (!g_rec_contents) return 0;
  Locker l;
  return 0;
}

uint32_t DRTPF_Model_RecContents_ReadThumbnailData(uint32_t id, uint8_t* buffer, uint32_t* length,
                                                   uint32_t buffer_size) {
  return DRTPF_PD_MACCONTENTS_GetThumbnailData(id, buffer, length, buffer_size);
}

// The embedded design's title-list and raw title-data access: not supported on this host, whose
// device keeps the titles itself.
uint32_t DRTPF_Model_RecContents_GetTitleList() { return kNotSupported; }
uint32_t DRTPF_Model_RecContents_Write() { return kNotSupported; }
uint32_t DRTPF_Model_RecContents_Read() { return kNotSupported; }

// Nothing to do on this host (the device keeps titles, thumbnails and sections itself): fixed 0.
uint32_t DRTPF_Model_RecContents_ReleaseTitleList() { return kOk; }
uint32_t DRTPF_Model_RecContents_ModifyTitleList() { return kOk; }
uint32_t DRTPF_Model_RecContents_CloseRecTitle() { return kOk; }
uint32_t DRTPF_Model_RecContents_SyncRecTitle() { return kOk; }
uint32_t DRTPF_Model_RecContents_WriteThumbnailData() { return kOk; }
uint32_t DRTPF_Model_RecContents_ChangeThumbErrState() { return kOk; }
uint32_t DRTPF_Model_RecContents_StartTotFilter(uint8_t, uint16_t) { return kOk; }
void DRTPF_Model_RecContents_StopTotFilter() {}

uint32_t DRTPF_Model_RecContents_GetTitle(uint32_t id, rec_event_t* out) {
  if (!g_rec_contents || !out) return kBad;
  Locker l;
  return get_title_unlocked(id, out);
}
uint32_t DRTPF_Model_RecContents_GetTitleNoLock(uint32_t id, rec_event_t* out) {
  if (!out) return kBad;
  return get_title_unlocked(id, out);
}

// Reads the title only when its start falls on the given day, written as eight digits: year,
// month, day. A null date skips the test, and on a mismatch the caller's record is not touched.
uint32_t DRTPF_Model_RecContents_GetTitleNoLock_withDate(uint32_t id, rec_event_t* out, const char* date) {
  if (!out) return kBad;
  auto t = std::make_unique<rec_event_t>();
  if (get_title_unlocked(id, t.get()) != 0) return kBad;
  if (date) {
    // The title's start counts Japan-time seconds: broken down as they are, whatever the
    // host's time zone.
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(t->startTime, &dt);
    char want[9];
    // The remainders keep the fields at four, two and two digits, so the text fits the nine bytes
    // with its terminator.
    std::snprintf(want, sizeof want, "%04d%02d%02d", dt.year % 10000, dt.month % 100, dt.day % 100);
    if (std::strncmp(want, date, 8) != 0) return kBad;
  }
  std::memcpy(out, t.get(), sizeof *out);
  return kOk;
}

// Takes no mutex. A caller that reads, changes and writes a title keeps the recording's own
// updates out only by holding the mutex over the whole sequence, through Lock or
// GetTitleAndContinue.
uint32_t DRTPF_Model_RecContents_ModifyTitle(uint32_t id, rec_event_t title) {
  return modify_title_unlocked(id, title);
}

uint32_t DRTPF_Model_RecContents_DeleteTitle(uint32_t id) {
  if (!g_rec_contents) return kBad;
  Locker l;
  if (DRTPF_PD_MACCONTENTS_GetIndexFromContentId(id) != 0) {
    REC_ERR("不正なタイトル番号です %u", id);
    return kBad;
  }
  if (!volume_exists()) return kNoVolume;
  // While status 4 lasts no title can be deleted, not just the one being recorded. Statuses 2 and
  // 3 do not block it.
  if (g_rec_contents->status == 4) {
    REC_ERR("タイトル %u は録画中なので 削除できません", id);
    return kState;
  }
  return DRTPF_PD_MACCONTENTS_RemoveContent(id);
}

uint32_t DRTPF_Model_RecContents_GetRecordingTitle(rec_event_t* out) {
  if (!g_rec_contents || !out) return kState;
  Locker l;
  if (g_rec_contents->status != 4) return kState;
  if (get_title_unlocked(g_rec_contents->recordingUid, out) != 0) return kState;
  return kOk;
}
uint32_t DRTPF_Model_RecContents_GetRecordingTitleId(uint32_t* id) {
  if (!g_rec_contents || !id) return kState;
  Locker l;
  if (g_rec_contents->status != 4) return kState;
  *id = g_rec_contents->recordingUid;
  return kOk;
}
uint32_t DRTPF_Model_RecContents_IsRecording() { return DRTPF_Model_RecContents_GetRecStatus() == 4 ? 1 : 0; }
uint32_t DRTPF_Model_RecContents_IsRecordingWithContentId(uint32_t id) {
  uint32_t r = 0;
  return DRTPF_Model_RecContents_GetRecordingTitleId(&r) == 0 && r == id ? 1 : 0;
}
uint32_t DRTPF_Model_RecContents_TitleInfoSyncWithDB(uint32_t id) { return DRTPF_PD_MACCONTENTS_SyncWithDB(id); }

// Lets a caller read a title and go on working with it undisturbed. After success it must call
// ReleaseTitle on the same thread, and soon, since the task and the status queries wait meanwhile.
// After a failure the mutex is already free and ReleaseTitle must not be called.
uint32_t DRTPF_Model_RecContents_GetTitleAndContinue(uint32_t id, rec_event_t* out) {
  if (!g_rec_contents || !out) return kBad;
  pthread_mutex_lock(&g_rec_contents->lock);
  if (get_title_unlocked(id, out) != 0) {
    pthread_mutex_unlock(&g_rec_contents->lock);
    return kBad;
  }
  return kOk;  // the mutex stays held until DRTPF_Model_RecContents_ReleaseTitle
}
void DRTPF_Model_RecContents_ReleaseTitle() {
  if (g_rec_contents) pthread_mutex_unlock(&g_rec_contents->lock);
}
// Pairs with Unlock on the same thread. Pairs may nest, and the mutex is free again only after the
// last Unlock.
void DRTPF_Model_RecContents_Lock() {
  if (g_rec_contents) pthread_mutex_lock(&g_rec_contents->lock);
}
void DRTPF_Model_RecContents_Unlock() {
  if (g_rec_contents) pthread_mutex_unlock(&g_rec_contents->lock);
}
uint32_t DRTPF_Model_RecContents_IsMounted(uint32_t storage_id) {
  return storage_id != 0 && DRTPF_Model_RecStorage_SearchStorageId(storage_id) == 1 ? 1 : 0;
}
// This model plays nothing: its playing-title id stays 0, so no title is ever playing and
// only id 0 matches it.
uint32_t DRTPF_Model_RecContents_IsPlaying() { return 0; }
uint32_t DRTPF_Model_RecContents_IsPlayingWithContentId(uint32_t id) { return id == 0 ? 1 : 0; }

// The update event is posted only after the device has taken the picture, so a listener that reads
// it back on the event gets the new one.
uint32_t DRTPF_Model_RecContents_SetThumbnailData(uint32_t id, const uint8_t* data, uint32_t size) {
  if (data == nullptr || size == 0) return kBad;
  if (DRTPF_PD_MACCONTENTS_SetThumbnailData(id, data, size) != 0) return kState;
  post(gModelQueue.load(), kRecContentsEventTitleInfoUpdated);
  return kOk;
}

// ---- recording ----

uint32_t DRTPF_Model_RecContents_Prepare(uint8_t source, uint16_t service_id, uint16_t event_id,
                                         uint32_t start_on_lock, int32_t scheduled_start,
                                         uint32_t protect, const char* label, uint8_t label_length,
                                         uint32_t, uint8_t rec_option) {
  if (!g_rec_contents) return kBad;
  ServiceFacts f;
  // The service is looked up before the mutex is taken. An unknown service, or one of type 0xA4,
  // is refused before anything has been started.
  if (!lookup_service(source, service_id, &f) || f.type == 0xA4) return kBad;
  Locker l;
  RecContents& g = *g_rec_contents;
  if (g.status != 0) {
    REC_ERR("停止状態ではない");
    return kState;
  }
  // The transport stream id fills the low half of the word and the service id the high half:
  // 0x7FE1 and 0x0400 make 0x04007FE1.
  DRTPF_Model_Tuner_StartTransfer(1, source, f.mhz, f.tsid | uint32_t(service_id) << 16, 0, 0,
                                  static_cast<uint16_t>(gRecorderQueue.load()));
  // The status is announced before the fields below are filled, but the mutex is held to the end,
  // so nobody can read a half-prepared recording.
  set_status(2);
  g.startOnLock = start_on_lock ? 1 : 0;
  g.source = source;
  g.serviceId = service_id;
  g.eventId = event_id;
  g.scheduledStartTime = scheduled_start;
  g.protect = static_cast<int32_t>(protect);
  const uint32_t ll = label ? std::min<uint32_t>(label_length, kLabelMax) : 0;
  std::memset(g.label, 0, sizeof g.label);
  if (ll) std::memcpy(g.label, label, ll);
  g.labelLength = static_cast<uint8_t>(ll);
  g.recOption = rec_option;
  clear_eit(&g.eitPresent);
  clear_eit(&g.eitTitle);
  clear_eit(&g.eitFollowing);
  g.titleInfoRecorded = 0;
  g.callback = nullptr;
  g.endTimeDetection = 0;
  uint32_t q = TRANSCODE_QUALITY_DEFAULT;
  TranscodeQuality_GetRecQuality(&q);
  // Only settings from 0 to 4 are taken over; any other becomes 1.
  g.recQuality = q <= 4 ? static_cast<int32_t>(q) : 1;
  g.recordedState = 0;
  return kOk;
}

// Handles the tuner's first answer after Prepare, good or bad: without a lock the recording still
// goes to status 3, with its TTS data paused. Later changes of the lock come through
// ChgTunerLocked, and a second call here does nothing because the status is no longer 2.
uint32_t DRTPF_Model_RecContents_RcvTunerLocked(uint32_t locked) {
  if (!g_rec_contents) return kOk;
  bool start = false;
  // Asked before the index lock, as it reads the scheduler: the scheduler's timer takes its
  // own lock and then this one (the lock order the start of a recording keeps too).
  const bool oneTouch = DRTPF_Model_Recorder_IsNowOnOtrProcess();
  {
    Locker l;
    RecContents& g = *g_rec_contents;
    if (g.status != 2) return kOk;
    set_status(3);
    g.flags = static_cast<uint8_t>((locked ? 1 : 0) | (oneTouch ? 2 : 0));
    REC_INFO("%s録画開始", (g.flags & 2) ? "ワンタッチ" : "予約");
    DRTPF_PD_Recorder_PauseRecordTtsData(locked ? 0 : 1);
    DRTPF_PD_Recorder_ChgHierarchyLow(0);
    DRTPF_PD_Communication_TrafficPolicing(2, 1);
    DRTPF_PD_Recorder_Start(static_cast<uint32_t>(g.source), 0, static_cast<uint32_t>(g.serviceId), 0);
    if (g.startOnLock) {
      uint32_t detecting = 0;
      DRTPF_Model_Recorder_HddConnectedNoLock(&detecting);
      // The storage is still being recognised, so the start is put off. startOnLock stays set and
      // RcvHddMounted makes the start later.
      if (detecting) {
        REC_INFO("HDD未接続だが認識中なので 録画開始を待ちます");
      } else {
        start = true;
      }
    }
  }
  // Called after the Locker's scope has ended, so the start and its callbacks do not run under
  // this model's mutex.
  if (start) DRTPF_Model_Recorder_StartRec();
  return kOk;
}

// Makes the title and starts the device, but only in status 3. In status 2 the request is
// remembered and RcvTunerLocked carries it out; in status 0 or 4 nothing is started and the answer
// is still 0. The callback gets a reason and, as its second argument, 1 when the recording cannot
// go on.
uint32_t DRTPF_Model_RecContents_Start(uint32_t, RecContentsErrorCallback callback) {
  if (!g_rec_contents) return kBad;
  // A new recording may mail again; asked before the index lock, as it reads the scheduler.
  DRTPF_Model_RecErrNotify_ClearSentMailInfo();
  pthread_mutex_lock(&g_rec_contents->lock);
  RecContents& g = *g_rec_contents;
  // The mutex is handled by hand instead of with a Locker because it must be released in the
  // middle, before each call of the callback.
  auto release = [&] { pthread_mutex_unlock(&g.lock); };
  if (!callback) {
    REC_ERR("録画エラー発生通知Callback関数がセットされていません");
    release();
    return kBad;
  }
  g.callback = callback;
  if (g.status == 2) {
    g.startOnLock = 1;
    release();
    return kOk;
  }
  if (g.status != 3) {
    release();
    return kOk;
  }
  const uint32_t created = create_title();
  if (created != 0) {
    const char* why = "原因不明のエラー発生の";
    uint32_t code = 3;
    switch (created) {
      case kBad: why = "タイトル数が最大に達した"; code = 6; break;
      case kState: why = "すでにオープン済みの"; code = 3; break;
      case kNoVolume: why = "録画用HDDが接続されていない"; code = 2; break;
      case kFull: why = "HDDの空き容量がない"; code = 4; break;
      default: break;
    }
    REC_ERR("%sため 録画タイトルを新規オープン出来ません", why);
    // Forgotten before the mutex is released; the call below uses the function's own argument, so
    // it does not depend on the shared field.
    g.callback = nullptr;
    release();
    // Fatal: the recorder stops the recording process, whose stop (in status 3) gives the
    // tuner back and finalizes.
    callback(code, 1, 0);
    return created;
  }
  if (!(g.flags & 2) && g.scheduledStartTime != 0 && now_seconds() > int64_t(g.scheduledStartTime) + 30) {
    REC_WARN("past startTime, probably rec reservations had conflicted each other ...");
    DRTPF_Model_RecContents_CacheError(11);
  }
  if (!(g.flags & 1)) {
    REC_WARN("Tunerがロックしていません(放送波なし)");
    // Having no signal is reported but not fatal (second argument 0): the title exists already and
    // the recording goes on, so that data can follow once the tuner locks.
    release();
    callback(7, 0, 0);
    pthread_mutex_lock(&g.lock);
  }
  const uint32_t started = DRTPF_PD_MACCONTENTS_StartRecording();
  if (started != 0) {
    // The device did not start: nothing records, so the title made for it is dropped and
    // the failure is fatal for the recording process.
    REC_ERR("DRTPF_PD_MACCONTENTS_StartRecording failed (%u)", started);
    // Undoes create_title step by step: the demux record path it started is ended, then its title
    // is removed. The status stays 3, so a following Stop still gives the tuner back.
    DRTPF_PD_Demux_DRRecord_End(1);
    DRTPF_PD_MACCONTENTS_RemoveContent(g.recordingUid);
    g.callback = nullptr;
    release();
    callback(3, 1, 0);
    return kState;
  }
  // The device makes its record of the title anew when it starts: the recording's own fields
  // are written again.
  if (g.created) {
    // The record is read fresh and only the listed fields are laid over it, so what the device has
    // just set, such as its start time, is kept. If it cannot be read, the recording goes on with
    // the device's own record.
    auto t = std::make_unique<rec_event_t>();
    if (get_title_unlocked(g.recordingUid, t.get()) == 0) {
      const rec_event_t& c = *g.created;
      t->recording = c.recording;
      t->protect = c.protect;
      t->unviewed = c.unviewed;
      t->waveType = c.waveType;
      t->serviceId = c.serviceId;
      t->directSelectionNumber = c.directSelectionNumber;
      t->branchNumber = c.branchNumber;
      std::memcpy(t->serviceName, c.serviceName, sizeof t->serviceName);
      t->serviceNameLength = c.serviceNameLength;
      std::memcpy(t->label, c.label, sizeof t->label);
      t->labelLength = c.labelLength;
      t->startOffset = c.startOffset;
      t->recQuality = c.recQuality;
      t->recOption = c.recOption;
      modify_title_unlocked(g.recordingUid, *t);
    }
  }
  // Only from here do EIT sections reach the title and thumbnails get stored, as both test for
  // status 4.
  set_status(4);
  g.endTimeDetection = 0;
  // Sections that came in status 3 were stored without describing the title. Emptying the records
  // makes the next ones count as new even at the same version, so update_programme sees them in
  // full.
  clear_eit(&g.eitPresent);
  clear_eit(&g.eitFollowing);
  release();
  return kOk;
}

void DRTPF_Model_RecContents_Stop() {
  if (!g_rec_contents) return;
  Locker l;
  RecContents& g = *g_rec_contents;
  if (g.status == 4) {
    auto t = std::make_unique<rec_event_t>();
    if (get_title_unlocked(g.recordingUid, t.get()) == 0) {
      // The trouble bits are written while the status is still 4 and the title is known to be the
      // recorded one; finish_locked then stops the device and sets the status to 0.
      t->recordedState = g.recordedState.load();
      modify_title_unlocked(g.recordingUid, *t);
    }
  }
  if (g.status == 0) {
    REC_INFO("すでに停止中 or 停止済み");
    return;
  }
  finish_locked();
  DRTPF_PD_Communication_TrafficPolicing(2, 0);
}

void DRTPF_Model_RecContents_ChgTunerLocked(uint32_t locked) {
  if (!g_rec_contents) return;
  REC_INFO("Tuner %s", locked ? "Locked" : "UnLocked");
  const uint8_t was = g_rec_contents->flags & 1;
  // Only a change counts, in either direction: losing the lock and getting it back both record
  // code 7, which is bit 0x80, while a repeated report of the same state adds nothing.
  if (was != (locked ? 1 : 0)) DRTPF_Model_RecContents_CacheError(7);
  g_rec_contents->flags = static_cast<uint8_t>((g_rec_contents->flags & ~1) | (locked ? 1 : 0));
  DRTPF_PD_Recorder_RecordEscape();
}

void DRTPF_Model_RecContents_ChgTunerHierarchyLow(uint32_t low) {
  REC_INFO("録画するESを %sES へ切り替え", low ? "降雨放送" : "通常放送");
  DRTPF_PD_Recorder_ChgHierarchyLow(low);
}

// Completes a start that RcvTunerLocked put off while the storage was being recognised. It starts
// even when the recognition failed, because create_title then finds no volume and the failure
// reaches the recorder through the callback.
void DRTPF_Model_RecContents_RcvHddMounted() {
  if (!g_rec_contents) return;
  bool start = false;
  {
    Locker l;
    if (g_rec_contents->startOnLock && g_rec_contents->status == 3) {
      REC_INFO("HDD認識が完了(or 失敗)したので 録画開始");
      start = true;
    }
  }
  if (start) DRTPF_Model_Recorder_StartRec();
}

// Needs no mutex, so it can be called from places that must not wait. The bits reach the title
// only when Stop runs in status 4.
uint32_t DRTPF_Model_RecContents_CacheError(uint32_t code) {
  if (!g_rec_contents) {
    REC_ERR("g_hdd_rec is null");
    return kBad;
  }
  REC_INFO("Cache Error. type = 0x%x", code);
  g_rec_contents->recordedState |= bits_of(code);
  REC_INFO("g_rec_contents->recordedState = 0x%x", g_rec_contents->recordedState.load());
  return kOk;
}

uint32_t DRTPF_Model_RecContents_GetRecStatus() {
  if (!g_rec_contents) return 0;
  Locker l;
  return static_cast<uint32_t>(g_rec_contents->status);
}

// When nothing is prepared or recording the outputs are left untouched.
// GetRecStatusWithServiceInfo sets them to 0 in that case instead.
uint32_t DRTPF_Model_RecContents_GetRecordingServiceInfo(uint8_t* source, uint16_t* service_id) {
  if (!g_rec_contents) return kState;
  Locker l;
  const int32_t s = g_rec_contents->status;
  if (s != 2 && s != 3 && s != 4) return kState;
  if (source) *source = static_cast<uint8_t>(g_rec_contents->source);
  if (service_id) *service_id = static_cast<uint16_t>(g_rec_contents->serviceId);
  return kOk;
}

uint32_t DRTPF_Model_RecContents_GetRecStatusWithServiceInfo(uint8_t* source, uint16_t* service_id,
                                                             uint32_t* quality) {
  if (!g_rec_contents) return 0;
  Locker l;
  const int32_t s = g_rec_contents->status;
  const bool on = s == 2 || s == 3 || s == 4;
  if (source) *source = on ? static_cast<uint8_t>(g_rec_contents->source) : 0;
  if (service_id) *service_id = on ? static_cast<uint16_t>(g_rec_contents->serviceId) : 0;
  if (quality) *quality = on ? static_cast<uint32_t>(g_rec_contents->recQuality) : 0;
  return static_cast<uint32_t>(s);
}

uint32_t DRTPF_Model_RecContents_GetTotInfo(psi_analyze_tot_t* out) {
  if (!out) return kBad;
  if (!g_rec_contents) return kState;
  Locker l;
  if (!g_rec_contents->totInitialized) return kState;
  *out = g_rec_contents->tot;
  return kOk;
}
void DRTPF_Model_RecContents_SetTotInfo(const psi_analyze_tot_t* in) {
  if (!g_rec_contents || !in) return;
  Locker l;
  g_rec_contents->tot = *in;
  g_rec_contents->totInitialized = true;
}

// Until the title has been described, the present programme stands in for the title's record, so
// both outputs are filled whenever the answer is 0.
uint32_t DRTPF_Model_RecContents_GetEitInfo(psi_analyze_eit_t* title, psi_analyze_eit_t* present) {
  if (!title || !present) return kBad;
  if (!g_rec_contents) return kState;
  Locker l;
  RecContents& g = *g_rec_contents;
  if (g.status != 4 || !has_eit(g.eitPresent)) return kState;
  *present = g.eitPresent;
  *title = has_eit(g.eitTitle) ? g.eitTitle : g.eitPresent;
  return kOk;
}

// A null argument means that record is not wanted. If one wanted record is missing the answer is
// an error, yet the other is still delivered.
uint32_t DRTPF_Model_RecContents_GetLatestEitPfInfo(psi_analyze_eit_t* present, psi_analyze_eit_t* following) {
  if (!g_rec_contents) return kState;
  Locker l;
  RecContents& g = *g_rec_contents;
  if (g.status != 4) return kState;
  uint32_t r = kOk;
  if (present) {
    if (has_eit(g.eitPresent)) *present = g.eitPresent; else r = kState;
  }
  if (following) {
    if (has_eit(g.eitFollowing)) *following = g.eitFollowing; else r = kState;
  }
  return r;
}

uint32_t DRTPF_Model_RecContents_GetEitFollowingInfo(psi_analyze_eit_t* following) {
  if (!following) return kBad;
  if (!g_rec_contents) return kState;
  Locker l;
  const RecContents& g = *g_rec_contents;
  if (g.status != 4 || !has_eit(g.eitFollowing)) return kState;
  *following = g.eitFollowing;
  return kOk;
}

void DRTPF_Model_RecContents_SetEndTimeDetection(uint32_t on) {
  if (!g_rec_contents) return;
  Locker l;
  RecContents& g = *g_rec_contents;
  g.endTimeDetection = on ? 1 : 0;
  // The time-out counts from the request, so an EIT last seen long ago does not end the detection
  // on the next idle report.
  if (on) g.lastPresentEitMs = pmo_time_get_msec();
  // A duration that is already known answers at once and clears the request again, without waiting
  // for a new EIT version.
  if (on && has_eit(g.eitTitle) && RecContents_BcdDuration(g.eitTitle.duration) >= 0) raise_eit_updated();
}

// Returns 1 only for the title being recorded, whose time is taken from the clock; a finished
// title gives its stored length. An unreadable title also returns 0, with the outputs untouched.
uint32_t DRTPF_Model_RecContents_GetTitleRecTime(uint32_t id, uint32_t* position, uint32_t* flag) {
  if (!g_rec_contents) return 0;
  Locker l;
  auto t = std::make_unique<rec_event_t>();
  if (get_title_unlocked(id, t.get()) != 0) return 0;
  const bool running = g_rec_contents->status == 4 && g_rec_contents->recordingUid == id;
  const int64_t secs = running ? now_seconds() - t->startTime : t->length;
  // The position is in 45 kHz ticks: 10 seconds are 900,000 ticks of 90 kHz, halved to 450,000. A
  // negative time counts as 0, and the 32-bit result wraps after about 26.5 hours.
  const uint64_t ticks = static_cast<uint64_t>(std::max<int64_t>(secs, 0)) * 90000ull;
  if (position) *position = static_cast<uint32_t>((ticks / 2) & 0xFFFFFFFFu);
  if (flag) *flag = 0;
  return running ? 1 : 0;
}

int32_t rec_contents_present_version() {
  if (!g_rec_contents) return -1;
  Locker l;
  return version_of(g_rec_contents->eitPresent);
}
