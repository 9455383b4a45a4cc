// The recorder model's control of recorded playback to the TV output and the played
// programme's event data.
#include "tuner-server/models/recorder/recMain/recorder_hddplay.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/broadcast/section/section_records.h"
#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/caption/caption_manager.h"
#include "tuner-server/models/live/model/dtv/parentalControl/parental_control.h"
#include "tuner-server/models/live/model/io/io_model.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs.h"
#include "tuner-server/models/recorder/recGlue/rec_glue.h"
#include "tuner-server/models/recorder/recMain/recorder_model_internal.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"

namespace {

constexpr uint32_t kState = 0x80000002;
constexpr uint32_t kBad = 0x80000001;
constexpr uint32_t kSelectFailed = 0x80020001;
constexpr uint16_t kNoPid = 8191;
constexpr uint32_t kPrefDualMono = 2050;

enum PlayRequest : uint32_t { kReqPlayStart = 20, kReqPlayStop = 21, kReqPlaySpeed = 22, kReqPlaySkip = 23, kReqPlayEit = 40 };

// The playback event data, under the current-event mutex.
pthread_mutex_t g_event_mutex = PTHREAD_MUTEX_INITIALIZER;
rec_play_component_list_t g_components;
DtvCurrentEventInfo g_current;
uint8_t g_audio_index = 0;
psi_analyze_eit_t g_eit;

// The PMT of the playback as the caption manager reads it (playback mode), built from the
// held section; under the current-event mutex.
pmt_t g_caption_pmt;
streamIdentifier_t g_caption_tags[SECTION_PMT_STREAMS_MAX];
dataComponent_t g_caption_data[SECTION_PMT_STREAMS_MAX];
caption_current_t g_caption_current;

struct EventLock {
  EventLock() { pthread_mutex_lock(&g_event_mutex); }
  ~EventLock() { pthread_mutex_unlock(&g_event_mutex); }
};

void placeholder(DtvComponentInfo& c) {
  c = DtvComponentInfo{};
  c.pid = kNoPid;
  c.component_tag = 255;
  c.quality_level = 255;
  c.referComponent_tag = 255;
  c.referPid = kNoPid;
}

void zero_components() {
  std::memset(&g_components, 0, sizeof g_components);
  std::memset(&g_current, 0, sizeof g_current);
  g_caption_current = caption_current_t{0, kNoPid, kNoPid, 255, 255, 255, 255};
  std::memset(&g_caption_pmt, 0, sizeof g_caption_pmt);
}

void post_model(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0, uint64_t p4 = 0) {
  const int32_t q = gModelQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(q))) return;
  _event_t e;
  drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, p3, p4);
  drtpfevent_post(q, e);
}

void reply(const _event_t& request, uint32_t result, bool with_second = false, uint64_t second = 0) {
  _event_t r;
  drtpfevent_make_reply(&r, request, result);
  if (with_second) r.params[1] = second;
  const int32_t q = gModelQueue.load();
  if (model_queue_routable(static_cast<uint32_t>(q))) drtpfevent_post(q, r);
}

// The PMT section's elementary streams into the caption manager's record: PID, stream type,
// the stream identifier's component tag and the data component descriptor.
void parse_pmt_for_captions(const uint8_t* s, uint32_t n) {
  std::memset(&g_caption_pmt, 0, sizeof g_caption_pmt);
  if (n < 12) return;
  const uint32_t end = std::min<uint32_t>(n, ((uint32_t(s[1] & 0x0F) << 8) | s[2]) + 3) - 4;  // before the CRC
  g_caption_pmt.program_number = uint16_t(s[3] << 8 | s[4]);
  g_caption_pmt.version_number = uint8_t((s[5] >> 1) & 0x1F);
  g_caption_pmt.PCR_PID = uint16_t((s[8] & 0x1F) << 8 | s[9]);
  uint32_t at = 12 + ((uint32_t(s[10] & 0x0F) << 8) | s[11]);
  uint8_t count = 0;
  while (at + 5 <= end && count < SECTION_PMT_STREAMS_MAX) {
    pmtEs_t& es = g_caption_pmt.es[count];
    es = pmtEs_t{};
    es.stream_type = s[at];
    es.elementary_PID = uint16_t((s[at + 1] & 0x1F) << 8 | s[at + 2]);
    const uint32_t info = (uint32_t(s[at + 3] & 0x0F) << 8) | s[at + 4];
    uint32_t d = at + 5;
    const uint32_t dend = std::min(end, d + info);
    while (d + 2 <= dend && d + 2 + s[d + 1] <= dend) {
      const uint8_t tag = s[d], len = s[d + 1];
      if (tag == 0x52 && len >= 1) {
        g_caption_tags[count].component_tag = s[d + 2];
        es.streamIdentifier = &g_caption_tags[count];
      } else if (tag == 0xFD && len >= 2) {
        dataComponent_t& dc = g_caption_data[count];
        dc.data_component_id = uint16_t(s[d + 2] << 8 | s[d + 3]);
        dc.additionalLength = uint8_t(std::min<uint32_t>(len - 2, SECTION_DATA_COMPONENT_INFO_MAX));
        std::memcpy(dc.additional_data_component_info, s + d + 4, dc.additionalLength);
        es.dataComponent = &dc;
      }
      d += 2 + len;
    }
    at += 5 + info;
    count++;
  }
  g_caption_pmt.numberOfEs = count;
}

// Rebuilds the component list and the current-event record from the playback's PMT.
void rebuild_components() {
  {
    EventLock l;
    const uint8_t kept = g_audio_index;
    uint8_t *a = nullptr, *b = nullptr;
    uint32_t na = 0, nb = 0, terrestrial = 0, low = 0;
    DRTPF_Model_HddPlay_GetPMT(&a, &na, &b, &nb, &terrestrial, &low);
    zero_components();
    for (DtvComponentInfo* c : {&g_current.video_component[0], &g_current.audio_component[0],
                                &g_current.audio_component[1], &g_current.subtitle_component[0],
                                &g_current.superimpose_component[0]})
      placeholder(*c);
    if (a && na) {
      psi_analyze_pmt_t info;
      std::memset(&info, 0xFF, sizeof info);
      psi_analyze_getPidsFromPMT(&info, a, na, b, nb, int32_t(terrestrial));
      std::vector<uint8_t> whole(a, a + na);
      if (b) whole.insert(whole.end(), b, b + nb);
      parse_pmt_for_captions(whole.data(), uint32_t(whole.size()));
      g_current.service_id = uint16_t(whole.size() > 4 ? whole[3] << 8 | whole[4] : 0);
      const uint16_t video = low ? info.video_low_pid : info.video_pid;
      const uint16_t a1 = low ? info.audio1_low_pid : info.audio1_pid;
      const uint16_t a2 = low ? info.audio2_low_pid : info.audio2_pid;
      struct Entry {
        uint16_t pid;
        uint8_t tag, kind, language;
        DtvComponentInfo* slot;
      } entries[5] = {
          {video, low ? info.video_low_tag : info.video_tag, 0, 255, &g_current.video_component[0]},
          {a1, low ? info.audio1_low_tag : info.audio1_tag, 1, 255, &g_current.audio_component[0]},
          {a2, low ? info.audio2_low_tag : info.audio2_tag, 2, 255, &g_current.audio_component[1]},
          {info.caption_pid, uint8_t(info.caption_tag), 3, 0, &g_current.subtitle_component[0]},
          {info.superimpose_pid, uint8_t(info.superimpose_tag), 4, 0, &g_current.superimpose_component[0]},
      };
      for (Entry& e : entries) {
        if (e.pid == 0xFFFF || e.pid >= kNoPid) continue;
        const uint32_t at = g_components.count++;
        g_components.entries[at] = {e.pid, e.kind, e.language};
        e.slot->pid = e.pid;
        e.slot->component_tag = e.tag;
        e.slot->es_index = uint8_t(at);
        for (uint8_t k = 0; k < g_caption_pmt.numberOfEs; k++)
          if (g_caption_pmt.es[k].elementary_PID == e.pid) e.slot->es_index = k;
      }
      g_current.video_component_num = 1;
      g_current.audio_component_num = (a2 != 0xFFFF && a2 < kNoPid) ? 2 : 1;
      g_current.subtitle_component_num = 1;
      g_current.superimpose_component_num = 1;
      g_current.current_audio_component_idx = g_current.audio_component_num == 2 ? kept : 0;
      g_audio_index = g_current.current_audio_component_idx;
      g_caption_current.restricted = 0;
      g_caption_current.subtitle_pid = g_current.subtitle_component[0].pid;
      g_caption_current.subtitle_tag = g_current.subtitle_component[0].component_tag;
      g_caption_current.subtitle_es_index = g_current.subtitle_component[0].es_index;
      g_caption_current.superimpose_pid = g_current.superimpose_component[0].pid;
      g_caption_current.superimpose_tag = g_current.superimpose_component[0].component_tag;
      g_caption_current.superimpose_es_index = g_current.superimpose_component[0].es_index;
    } else {
      g_current.video_component_num = g_current.audio_component_num = 1;
      g_current.subtitle_component_num = g_current.superimpose_component_num = 1;
    }
    DRTPF_Model_HddPlay_ReleasePMT();
  }
  DRTPF_Model_RecGlue_NotifyCurrentComponentUpdate(0);
}

// ---- the playback's notifications ----

void notify_end(uint32_t result) {
  if (result == 0x8000003F) {
    REC_INFO("[Stop Playing by Parental Rate]パレンタルレートが上がったため 再生を一時停止します");
    post_model(M_NOTIFY_REC_PLAY_PARENTAL_CHANGE);
    return;
  }
  if (result == 0x80000009) {
    REC_INFO("[Stop Playing by Title End]再生がタイトル終端に達したので 再生を停止します");
  } else {
    REC_INFO("[Stop Playing by Error]再生にエラーが発生したので 再生を停止します 0x%08x", result);
  }
  DRTPF_Model_Recorder_StopPlay();
}

void notify_status(const hdd_play_status_t* s) {
  post_model(M_NOTIFY_REC_PLAY_STATUS_CHANGE, s->kind, s->kind == 3 ? s->skipMs : s->speedStep,
             s->forward != 1 ? 1 : 0, s->playSeconds, s->lengthSeconds);
}

void notify_pmt() { rebuild_components(); }

void notify_pes(uint32_t filter_id, uint32_t pid) {
  // The caption manager's record of that kind takes the PES through Recorder_GetData.
  DRTPF_Model_RecGlue_NotifyPesUpdate(filter_id, pid, filter_id, 0);
}

void notify_eit() { recorder_model_post_internal_params(kReqPlayEit, 0, 0); }

void notify_error(uint32_t flags) {
  uint32_t result = 0;
  if (flags & 0x3) {
    result = 0x80020001;
  } else if (flags & 0x20) {
    result = 0x80020004;
  } else if (flags & 0x40) {
    REC_ERR("HDDへの書き込みが間に合わず TTSデータが失われました");
  }
  post_model(M_NOTIFY_REC_PLAY_ERROR, result);
}

// The title number of a unique id, 0 when none.
uint32_t title_of(uint32_t uid) {
  uint32_t count = 0;
  hddfs::TitleEntry* e = nullptr;
  if (DRTPF_Model_HddFs_GetTitleList(&count, nullptr, &e, nullptr) != 0) return 0;
  uint32_t found = 0;
  for (uint32_t i = 0; i < count && e; i++)
    if (e[i].used && e[i].uniqueId == uid) found = i + 1;
  DRTPF_Model_HddFs_ReleaseTitleList();
  return found;
}

void start_play(uint32_t uid, uint32_t position) {
  if (!recorder_model_mounted()) {
    REC_INFO("録画用HDDがマウントされてません");
    return;
  }
  if (DRTPF_Model_Io_GetCurrentInput() != 5) {
    REC_INFO("REC(source 0x05) に切り替えてください");
    return;
  }
  uint8_t mode = 0;
  if (DRTPF_PD_Pref_GetData(kPrefDualMono, &mode, 1) != 0) mode = 0;
  hdd_play_param_t p{};
  recorder_hddplay_fill_params(&p, title_of(uid), position, mode);
  const uint32_t r = DRTPF_Model_HddPlay_Play(&p);
  if (r != 0) notify_end(r);
}

void select_audio(const _event_t& e) {
  if (DRTPF_Model_HddPlay_GetPlaySpeed() != 1000) {
    reply(e, kSelectFailed, true, 1);
    return;
  }
  hdd_play_audio_status_t a{};
  uint32_t index = 0, mode = 0;
  bool changed = false;
  {
    EventLock l;
    DRTPF_Model_HddPlay_GetAudioStatus(&a);
    index = a.second;
    mode = a.dualMono;
    if (a.channel != 0) {
      if (a.count >= 2) index = (index + 1) % a.count;
    } else if (a.count >= 1) {
      if (mode < 2) {
        mode++;
      } else {
        mode = 0;
        index = a.count >= 2 ? (index + 1) % a.count : index;
      }
      const uint8_t m = uint8_t(mode);
      DRTPF_PD_Pref_SetData(kPrefDualMono, &m, 1);
    }
    changed = index != a.second || mode != a.dualMono;
    g_audio_index = uint8_t(index);
    g_current.current_audio_component_idx = uint8_t(index);
  }
  if (changed && DRTPF_Model_HddPlay_ChangePlayAudio(index, mode) == 0) {
    reply(e, 0, true, mode);
  } else {
    reply(e, kSelectFailed, true, 0);
  }
}

}  // namespace

void recorder_hddplay_fill_params(hdd_play_param_t* p, uint32_t title, uint32_t resume, uint8_t dual_mono) {
  *p = hdd_play_param_t{};
  p->title = title;
  p->resume = resume;
  p->dualMono = dual_mono;
  p->end = notify_end;
  p->status = notify_status;
  p->pmt = notify_pmt;
  p->pes = notify_pes;
  p->eit = notify_eit;
  p->error = notify_error;
}

// ---- recorded playback to the TV output ----

uint32_t DRTPF_Model_Recorder_StartPlay(uint32_t uid, uint32_t position) {
  const uint32_t r = recorder_model_post_internal_params(kReqPlayStart, uid, position);
  EventLock l;
  zero_components();
  g_audio_index = 0;
  std::memset(&g_eit, 0, sizeof g_eit);
  return r;
}

uint32_t DRTPF_Model_Recorder_StopPlay() {
  {
    EventLock l;
    zero_components();
    g_audio_index = 0;
  }
  return recorder_model_post_internal_params(kReqPlayStop, 0, 0);
}

uint32_t DRTPF_Model_Recorder_ChangePlaySpeed(uint32_t forward, uint32_t speed) {
  const int64_t s = forward ? int64_t(speed) : -int64_t(speed);
  return recorder_model_post_internal_params(kReqPlaySpeed, uint64_t(s), 0);
}

uint32_t DRTPF_Model_Recorder_SkipPlaySpeed(uint32_t forward, uint32_t amount) {
  const int64_t a = forward ? int64_t(amount) : -int64_t(amount);
  return recorder_model_post_internal_params(kReqPlaySkip, uint64_t(a), 0);
}

int32_t DRTPF_Model_Recorder_GetPlaySpeed() { return DRTPF_Model_HddPlay_GetPlaySpeed(); }
uint32_t DRTPF_Model_Recorder_JudgeDivideTitle() { return DRTPF_Model_HddPlay_JudgeDivideTitle(); }
uint32_t DRTPF_Model_Recorder_DivideTitle() { return DRTPF_Model_HddPlay_DivideTitle(); }

uint32_t DRTPF_Model_Recorder_SetupDivideTitle() {
  uint32_t r = DRTPF_Model_HddPlay_JudgeDivideTitle();
  if (r != 0) return r;
  r = DRTPF_Model_HddPlay_ChangePlaySpeed(0);
  if (r == 0 || r == 0x80000003) return 0;
  if (r == kState) return kBad;
  return 0x8000000A;
}

uint32_t DRTPF_Model_Recorder_GetPlayerTitleNum(uint32_t* title) { return DRTPF_Model_HddPlay_GetTitleNum(title); }
uint32_t DRTPF_Model_Recorder_GetPCR(uint32_t* high, uint32_t* low) { return DRTPF_Model_HddPlay_GetPCR(high, low); }

uint32_t Recorder_GetAudioChNum(uint16_t pid) {
  hdd_play_audio_status_t a{};
  DRTPF_Model_HddPlay_GetAudioStatus(&a);
  return a.pid == pid ? a.channel : 255;
}

uint32_t Recorder_GetData(rec_play_pes_request_t* q) {
  if (q) DRTPF_Model_HddPlay_GetPesData(q->filterId, &q->data, &q->length);
  return 0;
}
uint32_t Recorder_ReleaseData(rec_play_pes_request_t* q) {
  if (q) DRTPF_Model_HddPlay_ReleasePesData(q->filterId);
  return 0;
}

uint32_t Recorder_GetSection(uint32_t, uint32_t, const rec_play_component_list_t** block) {
  pthread_mutex_lock(&g_event_mutex);
  if (block) *block = &g_components;
  return 0;
}
void Recorder_ReleaseSection() { pthread_mutex_unlock(&g_event_mutex); }

uint32_t DRTPF_Model_Recorder_GetCurrentEventInfo(const DtvCurrentEventInfo** info) {
  pthread_mutex_lock(&g_event_mutex);
  if (info) *info = &g_current;
  return 0;
}
void DRTPF_Model_Recorder_ReleaseCurrentEventInfo() { pthread_mutex_unlock(&g_event_mutex); }

uint32_t DRTPF_Model_Recorder_GetCurrentVideoComponentType() {
  EventLock l;
  return g_eit.video_component_type;
}

uint32_t DRTPF_Model_Recorder_GetCurrentAudioComponentType() {
  EventLock l;
  const uint8_t tag = g_current.audio_component[g_audio_index < 2 ? g_audio_index : 0].component_tag;
  uint32_t type = 0;
  for (uint32_t i = 0; i < 2 && i < g_eit.audio_count; i++)
    if (g_eit.audio[i].component_tag == tag) type = g_eit.audio[i].component_type;
  return type;
}

// ---- the recorder task's side ----

bool recorder_hddplay_handle_event(const _event_t& e) {
  switch (e.header.type) {
    case M_RECORDER_REQUEST_SELECT_AUDIO:
      select_audio(e);
      return true;
    case M_RECORDER_REQUEST_CANCEL_PARENTAL: {
      const uint32_t r = DRTPF_Model_ParentalControl_CheckPassword(uint32_t(e.params[0] & 0xFFFF));
      if (r != 0) {
        reply(e, r);
        return true;
      }
      DRTPF_Model_HddPlay_SetParentalFree();
      reply(e, 0);
      return true;
    }
    case M_RECORDER_REQUEST_FORCE_CANCEL_PARENTAL:
      DRTPF_Model_HddPlay_SetParentalFree();
      reply(e, 0);
      return true;
    case M_RECORDER_REQUEST_CLOSE:
      DRTPF_Model_HddPlay_Stop();
      reply(e, 0);
      return true;
    case RECORDER_REQUEST_START_FILTER:
      DRTPF_Model_HddPlay_StartPesFilter(uint32_t(e.params[1]), uint32_t(e.params[0]));
      reply(e, 0);
      return true;
    case RECORDER_REQUEST_STOP_FILTER:
      DRTPF_Model_HddPlay_StopPesFilter(uint32_t(e.params[1]));
      reply(e, 0);
      return true;
    default:
      return false;
  }
}

bool recorder_hddplay_handle_internal(const _event_t& e) {
  switch (uint32_t(e.params[0])) {
    case kReqPlayStart:
      start_play(uint32_t(e.params[1]), uint32_t(e.params[2]));
      return true;
    case kReqPlayStop:
      DRTPF_Model_HddPlay_Stop();
      return true;
    case kReqPlaySpeed:
      DRTPF_Model_HddPlay_ChangePlaySpeed(int32_t(int64_t(e.params[1])));
      return true;
    case kReqPlaySkip:
      DRTPF_Model_HddPlay_SkipPlay(int32_t(int64_t(e.params[1])));
      return true;
    case kReqPlayEit: {
      psi_analyze_eit_t eit;
      if (DRTPF_Model_HddPlay_GetEit(&eit) == 0) {
        EventLock l;
        g_eit = eit;
        REC_INFO("EIT: service 0x%04x version %u section %u event 0x%04x start %02x%02x %02x:%02x:%02x "
                 "duration %02x:%02x:%02x video 0x%02x audio %u",
                 eit.service_id, eit.version_number, eit.section_number, eit.event_id, eit.start_time[0],
                 eit.start_time[1], eit.start_time[2], eit.start_time[3], eit.start_time[4], eit.duration[0],
                 eit.duration[1], eit.duration[2], eit.video_component_type, eit.audio_count);
      }
      return true;
    }
    default:
      return false;
  }
}

void recorder_hddplay_initialize() {
  {
    EventLock l;
    zero_components();
    g_audio_index = 0;
    std::memset(&g_eit, 0, sizeof g_eit);
  }
  DRTPF_Model_HddPlay_Initialize();
}

void recorder_hddplay_finalize() { HddPlay_Shutdown(); }

void recorder_hddplay_register_caption_sources() {
  static const caption_sources_t sources = {
      [](caption_current_t* out) -> uint32_t {
        if (!DRTPF_Model_HddPlay_isPlaying()) return 0x8000000A;
        EventLock l;
        if (out) *out = g_caption_current;
        return 0;
      },
      // The PES handle is the filter id of the record (0 captions, 1 superimposed text).
      [](void* h, uint8_t** out, uint32_t* length) -> uint32_t {
        rec_play_pes_request_t q{uint32_t(reinterpret_cast<uintptr_t>(h)), nullptr, 0};
        Recorder_GetData(&q);
        if (out) *out = q.data;
        if (length) *length = q.length;
        return 0;
      },
      [](void* h) -> uint32_t {
        rec_play_pes_request_t q{uint32_t(reinterpret_cast<uintptr_t>(h)), nullptr, 0};
        return Recorder_ReleaseData(&q);
      },
      [](uint16_t, uint8_t, void** out) -> uint32_t {
        pthread_mutex_lock(&g_event_mutex);
        if (g_caption_pmt.numberOfEs == 0) {
          pthread_mutex_unlock(&g_event_mutex);
          if (out) *out = nullptr;
          return 0x8000000A;
        }
        if (out) *out = &g_caption_pmt;
        return 0;
      },
      [](uint16_t, uint8_t) { pthread_mutex_unlock(&g_event_mutex); },
  };
  caption_set_playback_sources(&sources);
}
