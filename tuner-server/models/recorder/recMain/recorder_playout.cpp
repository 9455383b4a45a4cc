// The recorder model's wrapper of the recorded-stream output: open, seek, start, stop and a
// close that the recorder task carries out 5,000 ms after the request, so that a client that
// reopens the same title at once (a player seeking) keeps the output; the output's end and
// status notifications become the status the callers read.
#include "tuner-server/models/recorder/recMain/recorder_playout.h"

#include <pthread.h>

#include <atomic>

#include "tuner-server/models/recorder/hddPlayTsOut/hdd_play_ts_out.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recMain/recorder_model_internal.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// Answered for a null pointer argument; kState below answers a call that the model's or the
// output's state does not allow.
constexpr uint32_t kBad = 0x80000001u;
constexpr uint32_t kState = 0x80000002u;
constexpr uint32_t kReqCloseDelay = 99;

// Where both locks are needed, the output mutex is taken inside the model mutex. No code here asks
// for the model mutex while it holds the output mutex; keep that order, or two threads can block
// each other.
struct Playout {
  pthread_mutex_t outputMutex = PTHREAD_MUTEX_INITIALIZER;
  // Written under the model mutex; atomic, as DRTPF_Model_Recorder_IsPlayingTsOut reads them
  // without it (from the schedule model's task, which must not wait on the recorder).
  std::atomic<uint32_t> openUid{0};
  std::atomic<uint32_t> closePendingMs{0};  // 0 none
  // Guarded by the output mutex.
  rec_play_ts_out_cb_t callback = nullptr;
  uint32_t status = 0;
  uint32_t reason = 0;
  uint32_t moving = 0;
};
Playout g_playout;

// Copies the pointer under the output mutex but calls it after the unlock, because a callback may
// well ask for the status or reason, and those getters take the same non-recursive mutex.
void notify_callback() {
  pthread_mutex_lock(&g_playout.outputMutex);
  rec_play_ts_out_cb_t cb = g_playout.callback;
  pthread_mutex_unlock(&g_playout.outputMutex);
  if (cb != nullptr) cb();
}

// Runs as the output's end hook and is also called by DRTPF_Model_Recorder_StartPlayTsOut when
// playing fails to start. The status is stored before the callback runs, so the callback already
// reads 10 or 11.
void on_end(uint32_t code) {
  pthread_mutex_lock(&g_playout.outputMutex);
  if (code == kPlayTsOutTitleEnd) {
    REC_INFO("[Stop Playing by Title End]タイトル終端に達したので TS出力再生を停止して下さい");
    g_playout.status = kRecPlayStatusEnd;
  } else {
    REC_ERR("[Stop Playing by Error]再生にエラーが発生したので 再生を停止してください 0x%08x", code);
    g_playout.status = kRecPlayStatusError;
  }
  pthread_mutex_unlock(&g_playout.outputMutex);
  notify_callback();
}

void on_status(const hdd_play_ts_out_status_t* s) {
  // Only 0 to 3 are taken over from the output; 10 and 11 are set by on_end alone.
  if (s == nullptr || s->status > 3) return;
  pthread_mutex_lock(&g_playout.outputMutex);
  g_playout.status = s->status;
  pthread_mutex_unlock(&g_playout.outputMutex);
  notify_callback();
}

void on_error_change(uint32_t flags) {
  uint32_t reason = 0;
  pthread_mutex_lock(&g_playout.outputMutex);
  // The first matching test wins, in the order of bits 0, 1, 5, 28 and 6. Flags 0x21 (bits 0 and
  // 5) give reason 1, not 6. Flags with none of these bits store reason 0, which reads as data
  // present again.
  if (flags & (1u << 0)) reason = 1;
  else if (flags & (1u << 1)) reason = 2;
  else if (flags & (1u << 5)) reason = 6;
  else if (flags & (1u << 28)) {
    // Bit 28 leaves a reason that is already set in place and notifies nobody. With no reason set,
    // it stores 0 and the callback still runs.
    if (g_playout.reason != 0) {
      pthread_mutex_unlock(&g_playout.outputMutex);
      return;
    }
  } else if (flags & (1u << 6)) {
    reason = 7;
    REC_ERR("stream data lost: the volume was written too slowly");
  }
  g_playout.reason = reason;
  pthread_mutex_unlock(&g_playout.outputMutex);
  notify_callback();
}

const hdd_play_ts_out_callbacks_t kCallbacks = {on_end, on_status, on_error_change};

// Closes the output now; model mutex held.
void close_now() {
  // The output is stopped before it is closed, and only then is the title forgotten.
  DRTPF_Model_HddPlayTsOut_Stop();
  DRTPF_Model_HddPlayTsOut_Close();
  g_playout.openUid = 0;
  g_playout.closePendingMs = 0;
  pthread_mutex_lock(&g_playout.outputMutex);
  // The reason is not cleared here, so its getter keeps answering the last one until the next
  // successful open or a reset.
  g_playout.callback = nullptr;
  g_playout.status = 0;
  g_playout.moving = 0;
  pthread_mutex_unlock(&g_playout.outputMutex);
}

}  // namespace

uint32_t DRTPF_Model_Recorder_OpenPlayTsOut(uint32_t uid, uint32_t moving, rec_play_ts_out_cb_t cb) {
  RecorderModelLock l;
  if (!l.held) return kState;
  // A close is still waiting. For the same title the request is withdrawn and the output stays as
  // it is; for another title the old one is closed at once, as the output must be free before the
  // open below.
  if (g_playout.closePendingMs != 0) {
    if (g_playout.openUid == uid) REC_INFO("再生タイトルをCloseしていないので Open不要");
    else close_now();
    g_playout.closePendingMs = 0;
  }
  const uint32_t r = DRTPF_Model_HddPlayTsOut_Open(uid);
  // On failure the callback, status and moving flag are left as they were.
  if (r == 0) {
    g_playout.openUid = uid;
    pthread_mutex_lock(&g_playout.outputMutex);
    g_playout.callback = cb;
    g_playout.status = 1;
    g_playout.reason = 0;
    g_playout.moving = moving;
    pthread_mutex_unlock(&g_playout.outputMutex);
  }
  return r;
}

uint32_t DRTPF_Model_Recorder_SeekPlayTsOut(const uint32_t* position) {
  if (position == nullptr) return kBad;
  return DRTPF_Model_HddPlayTsOut_Seek(position);
}

uint32_t DRTPF_Model_Recorder_StartPlayTsOut() {
  RecorderModelLock l;
  if (!l.held || DRTPF_Model_Recorder_HddConnectedNoLock(nullptr) == 0) {
    REC_ERR("録画用HDDがマウントされてません");
    return kState;
  }
  // A title whose close is pending counts as not open here. The caller has to open it again first,
  // which withdraws the close.
  if (g_playout.openUid == 0 || g_playout.closePendingMs != 0) {
    REC_WARN("再生タイトルがOpenされてません");
    return kState;
  }
  const uint32_t r = DRTPF_Model_HddPlayTsOut_Play(&kCallbacks);
  // A failed start is reported twice: through the status and callback, as for an error during
  // playing, and through the return value. The callback then runs on this thread with the model
  // mutex held.
  if (r != 0) on_end(r);
  return r;
}

uint32_t DRTPF_Model_Recorder_StopPlayTsOut() {
  RecorderModelLock l;
  DRTPF_Model_HddPlayTsOut_Stop();
  return 0;
}

uint32_t DRTPF_Model_Recorder_ClosePlayTsOut() {
  RecorderModelLock l;
  if (g_playout.closePendingMs != 0) {
    REC_WARN("タイトルのClose要求が再び来ました");
    return kState;
  }
  if (g_playout.openUid == 0) {
    REC_WARN("タイトルがOpenされていないので不要");
    return kState;
  }
  REC_INFO("%umsec後に再生タイトルをCloseします", kRecPlayCloseDelayMs);
  const uint32_t now = pmo_time_get_msec();
  // 0 means that no close is pending, so a request made at time 0 is stored as 0xFFFFFFFF, one
  // millisecond earlier in wrapping arithmetic.
  g_playout.closePendingMs = now == 0 ? 0xFFFFFFFFu : now;
  // openUid keeps its title until recorder_playout_close_if_due closes it; this is how an open in
  // the meantime recognises the same title.
  recorder_model_post_internal(kReqCloseDelay);
  return 0;
}

uint32_t DRTPF_Model_Recorder_IsPlayingTsOut() {
  return g_playout.openUid.load() != 0 && g_playout.closePendingMs.load() == 0 ? 1 : 0;
}

uint32_t DRTPF_Model_Recorder_GetStatusPlayTsOut(uint32_t* status) {
  if (status == nullptr) return kBad;
  pthread_mutex_lock(&g_playout.outputMutex);
  *status = g_playout.status;
  pthread_mutex_unlock(&g_playout.outputMutex);
  return 0;
}

uint32_t DRTPF_Model_Recorder_GetReasonPlayTsOut(uint32_t* reason) {
  if (reason == nullptr) return kBad;
  pthread_mutex_lock(&g_playout.outputMutex);
  *reason = g_playout.reason;
  pthread_mutex_unlock(&g_playout.outputMutex);
  return 0;
}

uint32_t DRTPF_Model_Recorder_IsMovingPlayTsOut() {
  pthread_mutex_lock(&g_playout.outputMutex);
  // Status 1, opened but not yet played, answers 0 even when the title was opened as moving.
  const uint32_t r = g_playout.status != 1 && g_playout.moving != 0 ? 1 : 0;
  pthread_mutex_unlock(&g_playout.outputMutex);
  return r;
}

uint32_t DRTPF_Model_Recorder_GetPlaytimePlayTsOut(uint32_t* position, uint32_t* length) {
  if (position == nullptr) return kBad;
  return DRTPF_Model_HddPlayTsOut_GetPlayTime(position, length);
}

int32_t DRTPF_Model_Recorder_GetNoneTsListPlayTsOut(hdd_play_ts_out_none_ts_list_t* list) {
  if (g_playout.openUid == 0) return -1;
  hdd_play_ts_out_none_ts_list_t got{};
  DRTPF_Model_HddPlayTsOut_GetNoneTsList(&got);
  if (list != nullptr) *list = got;
  return static_cast<int32_t>(got.count);
}

// Not supported on this host: a fixed answer, 0x80000001 for a null record, else 0x80000002.
uint32_t DRTPF_Model_Recorder_GetLatestTitleInfo(rec_event_t* out) { return out == nullptr ? kBad : kState; }

uint32_t DRTPF_Model_Recorder_GetPlayingTitleInfo(rec_event_t* out) {
  if (out == nullptr) return kBad;
  // Read once, so that the test and the lookup use the same title even if it is closed in between.
  // A title whose close is pending is still answered.
  const uint32_t uid = g_playout.openUid;
  if (uid == 0) return kState;
  return DRTPF_Model_RecContents_GetTitle(uid, out);
}

void recorder_playout_close_if_due() {
  if (g_playout.closePendingMs == 0) return;
  // The unsigned difference stays right when the millisecond clock wraps. A request at 1,000 is
  // due at 6,000; one stored as 0xFFFFFFFF is due at 4,999, where the difference is 5,000.
  if (pmo_time_get_msec() - g_playout.closePendingMs < kRecPlayCloseDelayMs) return;
  close_now();
}

uint32_t recorder_playout_open_title() { return g_playout.closePendingMs.load() != 0 ? 0 : g_playout.openUid.load(); }

void recorder_playout_release_title(uint32_t uid) {
  // Does not wait for a pending close: openUid is still set then, so the title is closed at once.
  // A uid of 0 matches nothing.
  if (g_playout.openUid == 0 || g_playout.openUid != uid) return;
  close_now();
}

void recorder_playout_reset() {
  DRTPF_Model_HddPlayTsOut_Finalize();
  g_playout.openUid = 0;
  g_playout.closePendingMs = 0;
  g_playout.callback = nullptr;
  g_playout.status = 0;
  g_playout.reason = 0;
  g_playout.moving = 0;
}
