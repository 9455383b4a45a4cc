#include "disc-writer/app/download/dmp_download_ctrl.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "disc-writer/app/download/dmp_download.h"
#include "disc-writer/app/download/http_client.h"
#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/win32/cmc_mutex.h"

namespace {

using tavrel::http::Client;
using tavrel::http::RequestParam;
namespace http = tavrel::http;

struct Transfer {
  RequestParam param;
  std::unique_ptr<Client> client;  // none while a play-mode seek is being prepared
};

struct Controller {
  explicit Controller(bool p) : play(p) {}
  const bool play;
  Mutex sHttpLock;
  std::string sUrl;
  int32_t sSeekType = 0;
  uint64_t sStartPosition = 0;
  std::unique_ptr<Transfer> sTransfer;
  uint8_t* sReceiveBuffer = nullptr;
  // Written by the event handler on the I/O thread.
  std::atomic<bool> sCanceledWaitToStart{false};
  std::atomic<uint32_t> sThresholdCancelWaitToStartBytes{0};
  std::atomic<bool> s_is_enable_measure_bps{false};
  std::atomic<uint32_t> s_total_dl_size{0};
  std::atomic<bool> failed{false};  // play: a failure event came
};

Controller& controller(bool play) {
  static Controller move(false), playing(true);
  return play ? playing : move;
}

int32_t notify(bool play, uint32_t status) {
  DmpDownloadCallback callback = nullptr;
  void* user = nullptr;
  if (DmpDownloadClient_Registration(play, callback, user)) callback(user, nullptr, 0, false, status, nullptr);
  return 0;
}

int32_t push_data(bool play, const uint8_t* data, uint32_t length, int32_t* consumed, bool flag) {
  DmpDownloadCallback callback = nullptr;
  void* user = nullptr;
  if (!DmpDownloadClient_Registration(play, callback, user)) {
    if (consumed) *consumed = static_cast<int32_t>(length);
    return 0;
  }
  int32_t taken = 0;
  callback(user, data, length, flag, DMP_STATUS_DATA, &taken);
  if (consumed) *consumed = taken;
  return 0;
}

int32_t http_failure(bool play, uint32_t code) {
  if (code == 503) return notify(play, DMP_STATUS_SERVICE_UNAVAILABLE);
  if (code == 404) return notify(play, DMP_STATUS_NOT_FOUND);
  if (play && code == 500) return 0;
  return notify(play, DMP_STATUS_FAILED);
}

void set_status(bool play, int32_t status) {
  if (play)
    DRTPF_PD_Dlna_Dmp_Play_SetStatus(status);
  else
    DRTPF_PD_Dlna_Dmp_Move_SetStatus(status, 0);
}

uint32_t time_msec() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(tolva::wall_now().time_since_epoch()).count();
  return static_cast<uint32_t>(us / 1000000 * 1000 + us % 1000000 / 1000);
}

bool on_event(bool play, const uint8_t* data, uint64_t length, int32_t event, uint32_t status) {
  Controller& c = controller(play);
  switch (event) {
    case http::CLIENT_EVENT_RECEIVE_START:
      notify(play, DMP_STATUS_CLEAR);
      set_status(play, 0);
      notify(play, DMP_STATUS_START_RECEIVE);
      c.s_total_dl_size = 0;
      time_msec();
      return true;
    case http::CLIENT_EVENT_RECEIVING: {
      const uint32_t threshold = c.sThresholdCancelWaitToStartBytes.load();
      if (threshold != 0 && !c.sCanceledWaitToStart.load() && length < threshold) {
        if (play)
          dlna_dmp_play_cancel_wait_to_start();
        else
          dlna_dmp_move_cancel_wait_to_start();
        c.sCanceledWaitToStart = true;
      }
      if (c.s_is_enable_measure_bps.load()) c.s_total_dl_size += static_cast<uint32_t>(length);
      int32_t consumed = 0;
      push_data(play, data, static_cast<uint32_t>(length), &consumed, false);
      return true;
    }
    case http::CLIENT_EVENT_RECEIVE_COMPLETE:
      notify(play, DMP_STATUS_END_OF_SRC_DATA);
      return true;
    case http::CLIENT_EVENT_USER_CANCELLED:
      set_status(play, 3);
      notify(play, DMP_STATUS_USER_CANCELED);
      return true;
    case http::CLIENT_EVENT_INVALID_STATUS_CODE:
      c.failed = true;
      set_status(play, 4);
      http_failure(play, status);
      return true;
    case http::CLIENT_EVENT_CONNECT_FAILED:
    case http::CLIENT_EVENT_SEND_FAILED:
    case http::CLIENT_EVENT_REPLY_BODY_FAILED:
    case http::CLIENT_EVENT_TIMEOUT:
      c.failed = true;
      set_status(play, 4);
      http_failure(play, 0);
      return true;
    default:
      c.failed = true;
      // The play controller reports these to nobody.
      if (play) return true;
      set_status(play, 4);
      http_failure(play, 0);
      return true;
  }
}

// Makes and starts the client of the transfer: 0, or -1 when it refuses to start.
int32_t start_client(bool play, Transfer& transfer) {
  Controller& c = controller(play);
  c.failed = false;
  transfer.param.callback = [play](const uint8_t* data, uint64_t length, int32_t event, uint32_t status) {
    return on_event(play, data, length, event, status);
  };
  transfer.client = std::make_unique<Client>(transfer.param);
  return transfer.client->StartReceive() == http::kStartOk ? 0 : -1;
}

int32_t start(bool play, const char* url, int32_t seekType, uint64_t startPosition) {
  Controller& c = controller(play);
  Lock lock(c.sHttpLock);
  c.sUrl = url ? url : "";
  c.sSeekType = seekType;
  c.sStartPosition = startPosition;
  c.sCanceledWaitToStart = false;
  if (play)
    set_play_connection_stalling_flag(1);
  else
    set_move_connection_stalling_flag(1);
  c.sTransfer.reset();
  auto transfer = std::make_unique<Transfer>();
  transfer->param.url = c.sUrl;
  transfer->param.transferMode = 2;
  transfer->param.firstDataTimeout = 30;
  if (play && (seekType == 1 || seekType == 2 || seekType == 3)) {
    transfer->param.hasRange = true;
    transfer->param.timeSeek = seekType == 1 ? 0 : 1;
    transfer->param.rangeStart = startPosition;
  }
  c.sTransfer = std::move(transfer);
  return start_client(play, *c.sTransfer);
}

int32_t stop(bool play);

int32_t restart(bool play) {
  Controller& c = controller(play);
  Lock lock(c.sHttpLock);
  stop(play);
  const std::string url = c.sUrl;
  return start(play, url.c_str(), c.sSeekType, c.sStartPosition);
}

int32_t initialize(bool play, uint8_t* buffer) {
  controller(play).sReceiveBuffer = buffer;
  return 0;
}

int32_t finalize(bool play) {
  Controller& c = controller(play);
  Lock lock(c.sHttpLock);
  c.sTransfer.reset();
  return 0;
}

int32_t stop(bool play) {
  Controller& c = controller(play);
  Lock lock(c.sHttpLock);
  if (c.sTransfer && c.sTransfer->client) c.sTransfer->client->StopReceive();
  if (play) c.sTransfer.reset();
  return 0;
}

int32_t enable_measure(bool play, int32_t on) {
  controller(play).s_is_enable_measure_bps = on != 0;
  time_msec();
  controller(play).s_total_dl_size = 0;
  return 0;
}

uint32_t reset_bitrate(bool play) {
  const uint32_t now = time_msec();
  controller(play).s_total_dl_size = 0;
  return now;
}

}  // namespace

int32_t DmpDownloadMoveCtrl_Initialize(void*, uint8_t* buffer, uint32_t) { return initialize(false, buffer); }
int32_t DmpDownloadMoveCtrl_Finalize() { return finalize(false); }
int32_t DmpDownloadMoveCtrl_StartDownloadContent(const char* url, int32_t seekType, uint64_t startPosition) {
  return start(false, url, seekType, startPosition);
}
int32_t DmpDownloadMoveCtrl_StartDownloadContent_OneShot() { return 0; }
int32_t DmpDownloadMoveCtrl_RestartDownloadContent() { return restart(false); }
int32_t DmpDownloadMoveCtrl_StopDownloadContent() { return stop(false); }
int32_t DmpDownloadMoveCtrl_FinalizeDownloadContent() { return finalize(false); }
int32_t DmpDownloadMoveCtrl_PrepareSeekDownload() {
  Controller& c = controller(false);
  Lock lock(c.sHttpLock);
  if (!c.sTransfer) return -1;
  set_move_connection_stalling_flag(0);
  return 0;
}
int32_t DmpDownloadMoveCtrl_SeekDownload() {
  Controller& c = controller(false);
  Lock lock(c.sHttpLock);
  if (!c.sTransfer) return -1;
  DRTPF_PD_Dlna_Dmp_Move_ClearBuffer();
  return 0;
}
int32_t DmpDownloadMoveCtrl_GetReturnedTimeSeekValue() {
  Lock lock(controller(false).sHttpLock);
  return 0;
}
int32_t DmpDownloadMoveCtrl_IgnoreError() { return 0; }
int32_t DmpDownloadMove_IsNeededToGetAvInfoForMPEG2PS() { return 0; }
void* DmpDownloadMove_DetectAvInfoForMPEG2PS() { return dlna_dmp_move_set_wait_to_store_data(nullptr); }

int32_t DmpDownloadPlayCtrl_Initialize(void*, uint8_t* buffer, uint32_t) { return initialize(true, buffer); }
int32_t DmpDownloadPlayCtrl_Finalize() { return finalize(true); }
int32_t DmpDownloadPlayCtrl_StartDownloadContent(const char* url, int32_t seekType, uint64_t startPosition) {
  return start(true, url, seekType, startPosition);
}
int32_t DmpDownloadPlayCtrl_StartDownloadContent_OneShot() { return 0; }
int32_t DmpDownloadPlayCtrl_RestartDownloadContent() { return restart(true); }
int32_t DmpDownloadPlayCtrl_StopDownloadContent() { return stop(true); }
int32_t DmpDownloadPlayCtrl_PrepareSeekDownload() {
  Controller& c = controller(true);
  Lock lock(c.sHttpLock);
  if (!c.sTransfer) return -1;
  set_play_connection_stalling_flag(0);
  if (c.sTransfer->client) c.sTransfer->client->StopReceive();
  c.sTransfer->client.reset();
  return 0;
}
int32_t DmpDownloadPlayCtrl_SeekDownload(uint64_t start, uint64_t end, bool bytes) {
  Controller& c = controller(true);
  Lock lock(c.sHttpLock);
  if (!c.sTransfer) return -1;
  DRTPF_PD_Dlna_Dmp_Play_ClearBuffer();
  if (c.sTransfer->client) return -1;
  RequestParam& p = c.sTransfer->param;
  p.hasRange = true;
  p.timeSeek = bytes ? 0 : 1;
  p.rangeStart = start;
  p.rangeEnd.reset();
  if (end > start) p.rangeEnd = end;
  return start_client(true, *c.sTransfer);
}
int32_t DmpDownloadPlayCtrl_GetReturnedTimeSeekValue() {
  Controller& c = controller(true);
  Lock lock(c.sHttpLock);
  if (!c.sTransfer || !c.sTransfer->client || c.failed.load()) return 0;
  return static_cast<int32_t>(c.sTransfer->client->returnedTimeSeekValue() / 1000);
}
int32_t DmpDownloadPlayCtrl_IgnoreError() { return 0; }
int32_t DmpDownloadPlay_IsNeededToGetAvInfoForMPEG2PS() { return 0; }
void* DmpDownloadPlay_DetectAvInfoForMPEG2PS() { return dlna_dmp_play_set_wait_to_store_data(nullptr); }

int32_t dlna_dmp_move_status_callback(uint32_t status) { return notify(false, status); }
int32_t dlna_dmp_move_clear_data() { return notify(false, DMP_STATUS_CLEAR); }
int32_t dlna_dmp_move_notify_end_of_src_data() { return notify(false, DMP_STATUS_END_OF_SRC_DATA); }
int32_t dlna_dmp_move_notify_start_receive() { return notify(false, DMP_STATUS_START_RECEIVE); }
int32_t dlna_dmp_move_notify_end_receive() { return notify(false, DMP_STATUS_END_RECEIVE); }
int32_t dlna_dmp_move_notify_http_end_receive() { return notify(false, DMP_STATUS_HTTP_END_RECEIVE); }
int32_t dlna_dmp_move_notify_user_canceled() { return notify(false, DMP_STATUS_USER_CANCELED); }
int32_t dlna_dmp_move_notify_http_user_cancled() { return notify(false, DMP_STATUS_USER_CANCELED); }
int32_t dlna_dmp_move_notify_request_stop() { return notify(false, DMP_STATUS_REQUEST_STOP); }
int32_t dlna_dmp_move_notify_http_failure(uint32_t code) { return http_failure(false, code); }
int32_t dlna_dmp_move_push_data(const uint8_t* data, uint32_t length, int32_t* consumed, bool flag) {
  return push_data(false, data, length, consumed, flag);
}
int32_t dlna_dmp_move_cancel_wait_to_start() { return 0; }
void* dlna_dmp_move_set_wait_to_store_data(void*) { return nullptr; }
int32_t dlna_dmp_play_status_callback(uint32_t status) { return notify(true, status); }
int32_t dlna_dmp_play_clear_data() { return notify(true, DMP_STATUS_CLEAR); }
int32_t dlna_dmp_play_notify_end_of_src_data() { return notify(true, DMP_STATUS_END_OF_SRC_DATA); }
int32_t dlna_dmp_play_notify_start_receive() { return notify(true, DMP_STATUS_START_RECEIVE); }
int32_t dlna_dmp_play_notify_end_receive() { return notify(true, DMP_STATUS_END_RECEIVE); }
int32_t dlna_dmp_play_notify_http_end_receive() { return notify(true, DMP_STATUS_HTTP_END_RECEIVE); }
int32_t dlna_dmp_play_notify_user_canceled() { return notify(true, DMP_STATUS_USER_CANCELED); }
int32_t dlna_dmp_play_notify_http_user_cancled() { return notify(true, DMP_STATUS_USER_CANCELED); }
int32_t dlna_dmp_play_notify_request_stop() { return notify(true, DMP_STATUS_REQUEST_STOP); }
int32_t dlna_dmp_play_notify_http_failure(uint32_t code) { return http_failure(true, code); }
int32_t dlna_dmp_play_push_data(const uint8_t* data, uint32_t length, int32_t* consumed, bool flag) {
  return push_data(true, data, length, consumed, flag);
}
int32_t dlna_dmp_play_cancel_wait_to_start() { return 0; }
void* dlna_dmp_play_set_wait_to_store_data(void*) { return nullptr; }

void DRTPF_PD_Dlna_Dmp_Move_SetStatus(int32_t, int32_t) {}
void DRTPF_PD_Dlna_Dmp_Play_SetStatus(int32_t) {}
int32_t DRTPF_PD_Dlna_Dmp_Move_HttpSource_Download_Callback() { return 0; }
int32_t DRTPF_PD_Dlna_Dmp_Move_ClearBuffer() { return 0; }
int32_t DRTPF_PD_Dlna_Dmp_Play_HttpSource_Download_Callback() { return 0; }
int32_t DRTPF_PD_Dlna_Dmp_Play_ClearBuffer() { return 0; }
int32_t get_move_connection_stalling_flag() { return 0; }
void set_move_connection_stalling_flag(int32_t) {}
int32_t get_play_connection_stalling_flag() { return 0; }
void set_play_connection_stalling_flag(int32_t) {}
uint32_t pmo_move_time_get_msec() { return time_msec(); }
uint32_t pmo_play_time_get_msec() { return time_msec(); }

int32_t DEBUG_DmpDownloadMoveCtrl_EnableMeasureBitrate(int32_t on) { return enable_measure(false, on); }
uint32_t DEBUG_DmpDownloadMoveCtrl_ResetCurrentBitrateInfo() { return reset_bitrate(false); }
uint32_t DEBUG_DmpDownloadMoveCtrl_PrintCurrentBitrateInfo() { return time_msec(); }
void DEBUG_DmpDownloadMoveCtrl_SetDebugLevel() {}
void DEBUG_DmpDownloadMoveCtrl_CancelWaitToStart(uint32_t bytes) {
  controller(false).sThresholdCancelWaitToStartBytes = bytes;
}
int32_t DEBUG_DmpDownloadMoveCtrl_seek() { return DmpDownloadMoveCtrl_SeekDownload(); }
int32_t DEBUG_DmpDownloadPlayCtrl_EnableMeasureBitrate(int32_t on) { return enable_measure(true, on); }
uint32_t DEBUG_DmpDownloadPlayCtrl_ResetCurrentBitrateInfo() { return reset_bitrate(true); }
uint32_t DEBUG_DmpDownloadPlayCtrl_PrintCurrentBitrateInfo() { return time_msec(); }
void DEBUG_DmpDownloadPlayCtrl_SetDebugLevel() {}
void DEBUG_DmpDownloadPlayCtrl_CancelWaitToStart(uint32_t bytes) {
  controller(true).sThresholdCancelWaitToStartBytes = bytes;
}
int32_t DEBUG_DmpDownloadPlayCtrl_seek(int32_t startSeconds, int32_t endSeconds) {
  const int32_t start = static_cast<int32_t>(static_cast<int64_t>(startSeconds) * 1000);
  const int32_t end = static_cast<int32_t>(static_cast<int64_t>(endSeconds) * 1000);
  return DmpDownloadPlayCtrl_SeekDownload(static_cast<uint64_t>(start), static_cast<uint64_t>(end), false);
}

bool DmpDownloadMoveCtrl_CanceledWaitToStart() { return controller(false).sCanceledWaitToStart.load(); }
uint32_t DmpDownloadMoveCtrl_TotalDownloadSize() { return controller(false).s_total_dl_size.load(); }
