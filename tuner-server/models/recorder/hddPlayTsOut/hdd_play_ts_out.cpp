#include "tuner-server/models/recorder/hddPlayTsOut/hdd_play_ts_out.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "tuner-server/device/av/pd_tsout.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_result.h"

namespace {

constexpr int32_t kNoDataPleaseWait = -500;
constexpr int32_t kEndOfTitle = -501;
constexpr uint32_t kSetPlayRetryMs = 10000;
constexpr uint32_t kSetPlayRetryStepMs = 100;
constexpr uint32_t kDataWaitMs = 32;
constexpr uint32_t kNotificationWaitMs = 500;
constexpr uint32_t kStopWaitMs = 1000;
constexpr uint32_t kFinishWaitMs = 10000;
constexpr uint32_t kTtsPacketSize = 192;
constexpr uint32_t kNullPacketStep = 1692;  // 27 MHz ticks between packets at the end

struct hdd_play_ts_out_t {
  uint32_t uniqueId = 0;
  int32_t state = 0;  // 0 closed, 1 open, 2 playing, 3 playing with the title's end reached
  uint32_t seekPosition = 0;
  hdd_play_ts_out_callbacks_t cb{};
  uint32_t pcr = 0;
  uint32_t lastTimestamp = 0;  // of the last packet sent to the player
  // The start of a packet that the last read ended inside: it goes at the head of the next
  // buffer, before that read's bytes.
  uint8_t carry[kTtsPacketSize] = {};
  uint32_t carryLength = 0;
  bool waitForData = false;
  bool playStopped = false;
  bool hasTranscodeSetting = false;
  trascode_setting_t_ setting{};
  bool stopRequested = false;
  std::unique_ptr<std::thread> thread;
  pthread_cond_t dataCond;
  // Finish and wait: the stream thread stops reading and lets the output run dry; the next
  // stop sets finishDone.
  bool finishRequested = false;
  bool finishDone = false;
  pthread_cond_t finishCond;
  pthread_mutex_t lock;
};

hdd_play_ts_out_t* s_play_param = nullptr;

void call_status(hdd_play_ts_out_t& p, uint32_t status) {
  if (p.cb.status == nullptr) return;
  hdd_play_ts_out_status_t s{};
  s.status = status;
  p.cb.status(&s);
}

// The title's end is reported once the player has sent everything it was given.
void end_check(hdd_play_ts_out_t& p) {
  p.state = 3;
  if (DRTPF_PD_Player_IsTTSBufferEmpty() && p.cb.end != nullptr) {
    std::printf("DRTPF_ERR_TIMEOUT\n");
    p.cb.end(kPlayTsOutTitleEnd);
  }
}

// Hands whole timestamped packets to the player; `end` marks the last data of the title. The
// tail of `n` shorter than one packet is not sent: mid-title it is kept for the next buffer
// (the device's read may end inside a packet, and the next read goes on from there); with
// the title's end it is a packet cut short and is dropped. So the player only ever gets whole
// packets on their boundaries, and the last packet sent lies inside the buffer. *sent tells
// whether anything went.
int32_t send_data(hdd_play_ts_out_t& p, uint8_t* buf, uint32_t n, uint32_t end, bool* sent = nullptr) {
  const uint32_t tail = n % kTtsPacketSize;
  n -= tail;
  p.carryLength = end ? 0 : tail;
  if (p.carryLength != 0) std::memcpy(p.carry, buf + n, tail);
  if (sent != nullptr) *sent = n > 0;
  if (n == 0) return 0;
  const int32_t s = DRTPF_PD_Player_SendTTSData(buf, n, end);
  if (s != 0) {
    REC_ERR("DRTPF_PD_Player_SendTTSData failed 0x%08x", uint32_t(s));
    return s;
  }
  const uint8_t* last = buf + n - kTtsPacketSize;
  p.lastTimestamp = uint32_t(last[0]) << 24 | uint32_t(last[1]) << 16 | uint32_t(last[2]) << 8 | last[3];
  return 0;
}

// The end of data without data. In read mode the player refuses the end-only call, so the end
// goes with one null packet in the free buffer (which the player drops in favour of its end
// marker packets).
int32_t send_end(hdd_play_ts_out_t& p, uint8_t* buf) {
  if (!DRTPF_PD_Player_IsEnableReadTTSData()) {
    const int32_t s = DRTPF_PD_Player_SendTTSData(nullptr, 0, 1);
    if (s != 0) REC_ERR("DRTPF_PD_Player_SendTTSData failed 0x%08x", uint32_t(s));
    return s;
  }
  const uint32_t ts = p.lastTimestamp + kNullPacketStep;
  std::memset(buf, 0xFF, kTtsPacketSize);
  const uint8_t head[8] = {uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0x47, 0x1F, 0xFF, 0x10};
  std::memcpy(buf, head, sizeof head);
  return send_data(p, buf, kTtsPacketSize, 1);
}

// One data request: fills the player's free buffer from the driver. Lock held.
void data_request(hdd_play_ts_out_t& p) {
  if (DRTPF_PD_Player_GetTTSDataFreeBufNum() == 0) return;
  if (p.state == 3) {
    end_check(p);
    return;
  }
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  DRTPF_PD_Player_GetTTSDataFreeBuf(&buf, &size);
  if (buf == nullptr || size == 0) {
    REC_ERR("bug in DRTPF_PD_Player_GetTTSDataFreeBuf");
    p.waitForData = true;
    return;
  }
  if (p.state != 2 || p.finishRequested) {
    end_check(p);
    return;
  }
  // What the last read left of a packet goes first; the read fills the rest.
  const uint32_t carried = p.carryLength;
  if (carried >= size) {
    REC_ERR("bug in DRTPF_PD_Player_GetTTSDataFreeBuf");
    p.waitForData = true;
    return;
  }
  std::memcpy(buf, p.carry, carried);
  uint64_t got = 0;
  const int32_t r = MacPD_getPlayingStream(buf + carried, size - carried, &got, true);
  got += carried;
  uint32_t error = 0;
  if (r == kNoDataPleaseWait) {
    p.waitForData = true;
    return;
  }
  if (r == kEndOfTitle) {
    // The player keeps data back until it knows the end, so the end always reaches it: with
    // the title's last bytes, or on its own when the driver had nothing more.
    p.state = 3;
    bool sent = false;
    int32_t s = got > 0 ? send_data(p, buf, uint32_t(got), 1, &sent) : 0;
    if (s == 0 && !sent) {
      s = send_end(p, buf);
      got = 0;
    }
    if (s != 0) {
      REC_ERR("sendTtsData failed %08x", uint32_t(s));
      if (p.cb.end != nullptr) p.cb.end(uint32_t(s));
      return;
    }
    if (got == 0) end_check(p);
    return;
  }
  if (r != 0) {
    REC_ERR("MacPD_getPlayingStream failed %d", r);
    error = kPlayTsOutDriverRefused;
  } else {
    bool sent = false;
    const int32_t s = send_data(p, buf, uint32_t(got), 0, &sent);
    if (s != 0) error = uint32_t(s);
    else if (!sent) DRTPF_PD_Av_EscapeGetNotification();
  }
  if (error != 0) {
    REC_ERR("sendTtsData failed %08x", error);
    if (p.cb.end != nullptr) p.cb.end(error);
  }
}

void stream_thread(hdd_play_ts_out_t* pp) {
  hdd_play_ts_out_t& p = *pp;
  pthread_mutex_lock(&p.lock);
  while (!p.stopRequested) {
    bool request = false;
    if (p.waitForData) {
      pmo_cond_wait_timed(&p.dataCond, &p.lock, kDataWaitMs);
      p.waitForData = false;
      request = true;
    } else {
      pthread_mutex_unlock(&p.lock);
      uint8_t ev = 0;
      const int32_t r = DRTPF_PD_Player_GetNotificationTsOut(&ev, kNotificationWaitMs);
      pthread_mutex_lock(&p.lock);
      if (r == PD_TSOUT_TIMEOUT) continue;
      if (r != 0) {
        REC_ERR("DRTPF_PD_Player_GetNotificationTsOut failed %08x", uint32_t(r));
        continue;
      }
      if (ev == PD_TSOUT_EVENT_WAKEUP || ev == PD_TSOUT_EVENT_FILL) request = true;
      else if (ev == PD_TSOUT_EVENT_EOD) {
        // Everything up to the marked end has left the output; no data request follows, so the
        // end check runs now.
        REC_INFO("EOD(End Of TS Data) reached");
        request = true;
      }
      else if (ev == PD_TSOUT_EVENT_STARTED) REC_INFO("PLAYBACK STARTED");
      else if (ev != PD_TSOUT_EVENT_STOPPED) REC_WARN("unknown video/playback event 0x%02x", ev);
    }
    if (p.stopRequested) break;
    if (request) data_request(p);
  }
  pthread_mutex_unlock(&p.lock);
}

// Stops the thread, the player's output and the driver's playback. Lock held.
void stop_locked(hdd_play_ts_out_t& p) {
  p.stopRequested = true;
  DRTPF_PD_Av_EscapeGetNotification();
  pmo_cond_broadcast(&p.dataCond);
  pthread_mutex_unlock(&p.lock);
  if (p.thread && p.thread->joinable()) p.thread->join();
  pthread_mutex_lock(&p.lock);
  DRTPF_PD_Player_StartTsOut(0, 0);
  if (!p.playStopped) {
    MacPD_stopPlay();
    p.playStopped = true;
  }
  call_status(p, 1);
  uint8_t ev = 0;
  bool stopped = false;
  if (DRTPF_PD_Player_GetNotificationTsOut(&ev, kStopWaitMs) == 0) {
    stopped = ev == PD_TSOUT_EVENT_STOPPED;
    while (!stopped && DRTPF_PD_Player_GetNotificationTsOut(&ev, kStopWaitMs) == 0)
      stopped = ev == PD_TSOUT_EVENT_STOPPED;
    while (stopped && DRTPF_PD_Player_GetNotificationTsOut(&ev, 0) == 0) {
    }
  }
  if (!stopped) REC_WARN("Stop event was not processed while 1s.");
  if (p.finishRequested) {
    p.finishDone = true;
    pmo_cond_broadcast(&p.finishCond);
  }
  p.cb = {};
  p.pcr = 0;
  p.lastTimestamp = 0;
  p.carryLength = 0;
  p.waitForData = false;
  p.playStopped = false;
  p.thread.reset();
  p.stopRequested = false;
}

struct Locked {
  explicit Locked(hdd_play_ts_out_t& p) : p(p) { pthread_mutex_lock(&p.lock); }
  ~Locked() { pthread_mutex_unlock(&p.lock); }
  hdd_play_ts_out_t& p;
};

}  // namespace

void DRTPF_Model_HddPlayTsOut_Initialize() {
  if (s_play_param != nullptr) return;
  auto* p = new hdd_play_ts_out_t();
  pthread_mutex_init(&p->lock, nullptr);
  pmo_cond_init(&p->dataCond);
  pmo_cond_init(&p->finishCond);
  s_play_param = p;
}

uint32_t DRTPF_Model_HddPlayTsOut_Finalize() {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return 0;
  uint32_t r = 0;
  {
    Locked l(*p);
    if (p->state >= 2) {
      stop_locked(*p);
      p->state = 1;
    }
    r = uint32_t(p->state);
    if (p->state == 1) {
      p->uniqueId = 0;
      p->state = 0;
      r = 0;
    }
  }
  s_play_param = nullptr;
  pthread_cond_destroy(&p->dataCond);
  pthread_cond_destroy(&p->finishCond);
  pthread_mutex_destroy(&p->lock);
  delete p;
  return r;
}

uint32_t DRTPF_Model_HddPlayTsOut_SetTranscodeSetting(const trascode_setting_t_* setting) {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr || setting == nullptr) return 0;
  Locked l(*p);
  p->setting = *setting;
  p->hasTranscodeSetting = true;
  return 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_Open(uint32_t unique_id) {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return kPlayTsOutWrongState;
  Locked l(*p);
  if (p->state >= 2) {
    REC_WARN("タイトル %llx を再生中", (unsigned long long)p->uniqueId);
    return kPlayTsOutWrongState;
  }
  trascode_setting_t_ s{};
  if (p->hasTranscodeSetting) s = p->setting;
  else TranscodeQuality_GetPlaySetting(&s);
  const int32_t dual = s.dualMono == 2 ? 2 : s.dualMono == 1 ? 1 : 0;
  const uint32_t began = pmo_time_get_msec();
  int32_t r = 0;
  for (;;) {
    r = MacPD_setPlayInfo(unique_id, s.isTranscode, 1, uint32_t(s.bitrate), uint32_t(s.maxBitrate),
                          uint32_t(s.aveBitrate), uint32_t(s.minBitrate), dual, s.width, s.height);
    if (r != MacPD_RET_RETRY && r != MacPD_RET_INTERNAL_ERROR) break;
    if (pmo_time_get_msec() - began >= kSetPlayRetryMs) {
      r = MacPD_setPlayInfo(unique_id, s.isTranscode, 1, uint32_t(s.bitrate), uint32_t(s.maxBitrate),
                            uint32_t(s.aveBitrate), uint32_t(s.minBitrate), dual, s.width, s.height);
      break;
    }
    pthread_mutex_unlock(&p->lock);
    pmo_task_delay(kSetPlayRetryStepMs);
    pthread_mutex_lock(&p->lock);
  }
  if (r != 0) {
    REC_ERR("MacPD_setPlayInfo(%llx) failed %d", (unsigned long long)unique_id, r);
    return kPlayTsOutDriverRefused;
  }
  REC_INFO("Open contents %llx", (unsigned long long)unique_id);
  p->uniqueId = unique_id;
  p->state = 1;
  p->seekPosition = 0;
  return 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_Seek(const uint32_t* position45k) {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr || position45k == nullptr) return kPlayTsOutWrongState;
  Locked l(*p);
  if (p->state == 1) {
    p->seekPosition = *position45k;
    return 0;
  }
  if (p->state == 0) REC_WARN("コンテンツがOpenされていません");
  else REC_WARN("コンンテンツ %llx を再生中", (unsigned long long)p->uniqueId);
  return kPlayTsOutWrongState;
}

uint32_t DRTPF_Model_HddPlayTsOut_Play(const hdd_play_ts_out_callbacks_t* callbacks) {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return 0;
  Locked l(*p);
  if (p->state != 1) {
    REC_WARN("state(%d) がおかしい", p->state);
    return 0;
  }
  p->stopRequested = false;
  p->finishRequested = false;
  p->finishDone = false;
  p->playStopped = false;
  try {
    p->thread = std::make_unique<std::thread>(stream_thread, p);
  } catch (...) {
    REC_ERR("メモリ不足 (new std::thread)");
    p->thread.reset();
    stop_locked(*p);
    return kPlayTsOutNoThread;
  }
  const int32_t r = MacPD_startPlay(uint64_t(p->seekPosition) * 2);
  if (r != 0) {
    REC_ERR("MacPD_startPlay failed %d", r);
    stop_locked(*p);
    return kPlayTsOutDriverRefused;
  }
  const int32_t t = DRTPF_PD_Player_StartTsOut(1, p->hasTranscodeSetting ? p->setting.isTranscode : 0);
  if (t != 0) {
    stop_locked(*p);
    return uint32_t(t);
  }
  DRTPF_PD_Av_EscapeGetNotification();
  p->state = 2;
  if (callbacks != nullptr) p->cb = *callbacks;
  call_status(*p, 0);
  return 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_Stop() {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return 0;
  Locked l(*p);
  if (p->state < 2) {
    REC_INFO("state(%d) により停止済み", p->state);
    return 0;
  }
  stop_locked(*p);
  p->state = 1;
  return 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_Close() {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return 0;
  Locked l(*p);
  if (p->state == 0) {
    REC_WARN("コンテンツがOpenされていません");
    return 0;
  }
  if (p->state >= 2) {
    REC_WARN("コンンテンツ %llx を再生中", (unsigned long long)p->uniqueId);
    return kPlayTsOutWrongState;
  }
  p->uniqueId = 0;
  p->state = 0;
  p->cb = {};
  return 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_GetUniqueId(uint32_t* out) {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr || out == nullptr) return kPlayTsOutWrongState;
  Locked l(*p);
  if (p->state < 2) return kPlayTsOutWrongState;
  *out = p->uniqueId;
  return 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_isPlaying() {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return 0;
  Locked l(*p);
  return p->state >= 2 ? 1 : 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_GetPlayTime(uint32_t* position45k, uint32_t* length45k) {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return kPlayTsOutWrongState;
  Locked l(*p);
  if (position45k != nullptr) *position45k = 0;  // the play position is not tracked
  if (length45k == nullptr) return 0;
  auto info = std::make_unique<ContentInfo_t>();
  const int32_t r = MacPD_getContentInfo(p->uniqueId, info.get());
  if (r != 0) {
    REC_ERR("MacPD_getContentInfo failed %d", r);
    return kPlayTsOutDriverRefused;
  }
  *length45k = static_cast<uint32_t>(info->titleLength90k / 2);
  return 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_GetPCR(uint32_t* high_bit, uint32_t* low32) {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return kPlayTsOutWrongState;
  Locked l(*p);
  if (p->state < 2) return kPlayTsOutWrongState;
  // The 33-bit PCR of the 32-bit value kept (which this output never updates: it stays 0).
  if (high_bit != nullptr) *high_bit = p->pcr >> 31;
  if (low32 != nullptr) *low32 = p->pcr * 2;
  return 0;
}

uint32_t DRTPF_Model_HddPlayTsOut_GetNoneTsList(hdd_play_ts_out_none_ts_list_t* list) {
  // The output keeps no intervals without stream data: always 0 entries.
  if (list != nullptr) *list = hdd_play_ts_out_none_ts_list_t{};
  return 0;
}

void DRTPF_Model_HddPlayTsOut_FinishAndWait() {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return;
  Locked l(*p);
  const bool transcoding = p->hasTranscodeSetting && p->setting.isTranscode != 0;
  if (p->state < 2 || !transcoding) return;
  p->finishRequested = true;
  p->finishDone = false;
  const uint32_t began = pmo_time_get_msec();
  while (!p->finishDone) {
    pmo_cond_wait_timed(&p->finishCond, &p->lock, kFinishWaitMs);
    if (!p->finishDone && pmo_time_get_msec() - began >= kFinishWaitMs) {
      // The output did not run dry in time: the driver's playback ends here.
      MacPD_stopPlay();
      p->playStopped = true;
      return;
    }
  }
}

int32_t DRTPF_Model_HddPlayTsOut_State() {
  hdd_play_ts_out_t* p = s_play_param;
  if (p == nullptr) return 0;
  Locked l(*p);
  return p->state;
}
