// The system-manager (type 0), log-sender (type 1) and recorder (type 3) connections: each
// command is one call of the adaptor interface fetched when the connection starts.
#include <algorithm>
#include <cstring>

#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/conn_util.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"
#include "tuner-server/proxy/proxy_conns.h"
#include "tuner-server/proxy/proxy_server.h"

namespace TunerIFProxy {
namespace {

using namespace conn;

template <typename Derived, typename Interface, const Interface* (*GetInterface)()>
class AdaptorThread : public CommandTableThread<Derived> {
 public:
  using CommandTableThread<Derived>::CommandTableThread;
  bool on_start() override {
    api_ = GetInterface();
    return api_ != nullptr;
  }
  void on_end() override {}

 protected:
  const Interface* api_ = nullptr;
};

class SystemManagerThread
    : public AdaptorThread<SystemManagerThread, SystemManagerAdaptorInterface,
                           SystemManagerAdaptor_GetInterface> {
 public:
  using AdaptorThread::AdaptorThread;
  static const Command kCommands[];

  uint32_t start_dtv_play(DataSerializer& in, DataSerializer&) {
    uint32_t w[7];
    if (!read(in, w)) return kRefused;
    return api_->StartDtvPlayWithSelectChannel(nullptr, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  }
  uint32_t stop_dtv_play(DataSerializer&, DataSerializer&) { return api_->StopDtvPlay(nullptr); }
  uint32_t lock_thumbnail(DataSerializer&, DataSerializer&) {
    return api_->LockThumbnail(nullptr);
  }
  uint32_t unlock_thumbnail(DataSerializer&, DataSerializer&) {
    return api_->UnlockThumbnail(nullptr);
  }
  uint32_t is_live_available(DataSerializer& in, DataSerializer&) {
    uint32_t w[2];
    if (!read(in, w)) return kRefused;
    return api_->IsLiveAvailable(nullptr, w[0], w[1]);
  }
  uint32_t get_share_name(DataSerializer&, DataSerializer& out) {
    static_assert(kShareNameBufferSize > kShareNameReplySize);
    auto buffer = std::make_unique<char[]>(kShareNameBufferSize);  // zero-filled
    uint32_t ret = api_->GetShareName(nullptr, buffer.get(), kShareNameBufferSize);
    if (ret != 0) return ret;
    char reply[kShareNameReplySize] = {};
    std::memcpy(reply, buffer.get(), strnlen(buffer.get(), kShareNameReplySize - 1));
    out.Write(reply, sizeof(reply));
    return 0;
  }
};

const SystemManagerThread::Command SystemManagerThread::kCommands[] = {
    {kSmStartDtvPlay, &SystemManagerThread::start_dtv_play},
    {kSmStopDtvPlay, &SystemManagerThread::stop_dtv_play},
    {kSmLockThumbnail, &SystemManagerThread::lock_thumbnail},
    {kSmUnlockThumbnail, &SystemManagerThread::unlock_thumbnail},
    {kSmIsLiveAvailable, &SystemManagerThread::is_live_available},
    {kSmGetShareName, &SystemManagerThread::get_share_name},
};

class LogSenderThread : public AdaptorThread<LogSenderThread, LogSenderAdaptorInterface,
                                             LogSenderAdaptor_GetInterface> {
 public:
  using AdaptorThread::AdaptorThread;
  static const Command kCommands[];

  uint32_t send_syslog_event(DataSerializer& in, DataSerializer&) {
    uint32_t w[7];
    std::string text1, text2;
    if (!read(in, w) || !read_texts(in, text1, text2)) return kRefused;
    return api_->SendSyslogEvent(nullptr, w[0], w[1], w[2], text1.c_str(), w[4], text2.c_str(),
                                 w[6]);
  }
  uint32_t set_live_start_state_flag(DataSerializer& in, DataSerializer&) {
    uint32_t flag = 0;
    if (!read(in, flag)) return kRefused;
    api_->SetLiveStartStateFlag(nullptr, flag);
    return 0;
  }
  uint32_t set_timer(DataSerializer&, DataSerializer&) {
    api_->SetTimer(nullptr);
    return 0;
  }
  uint32_t cansel_timer(DataSerializer&, DataSerializer&) { return api_->CanselTimer(nullptr); }
  uint32_t set_seek_flag(DataSerializer& in, DataSerializer&) {
    uint32_t flag = 0;
    if (!read(in, flag)) return kRefused;
    api_->SetSeekFlag(nullptr, flag);
    return 0;
  }
  uint32_t get_seek_flag(DataSerializer&, DataSerializer&) { return api_->GetSeekFlag(nullptr); }
};

const LogSenderThread::Command LogSenderThread::kCommands[] = {
    {kLsSendSyslogEvent, &LogSenderThread::send_syslog_event},
    {kLsSetLiveStartStateFlag, &LogSenderThread::set_live_start_state_flag},
    {kLsSetTimer, &LogSenderThread::set_timer},
    {kLsCanselTimer, &LogSenderThread::cansel_timer},
    {kLsSetSeekFlag, &LogSenderThread::set_seek_flag},
    {kLsGetSeekFlag, &LogSenderThread::get_seek_flag},
};

class RecoderThread
    : public AdaptorThread<RecoderThread, RecoderAdaptorInterface, RecoderAdaptor_GetInterface> {
 public:
  using AdaptorThread::AdaptorThread;
  static const Command kCommands[];

  // The adaptor works on the request's own words and overwrites them in place.
  uint32_t get_title_info(DataSerializer& in, DataSerializer& out) {
    uint32_t w[7];
    if (!read(in, w)) return kRefused;
    uint32_t ret = api_->GetTitleInfo(w[0], &w[1], &w[2], &w[3], reinterpret_cast<uint8_t*>(&w[4]),
                                      &w[5], w[6], nullptr);
    if (ret == 0) write(out, w);
    return ret;
  }
  uint32_t open_play_ts_out(DataSerializer& in, DataSerializer&) {
    uint32_t w[2];
    if (!read(in, w)) return kRefused;
    return api_->OpenPlayTsOut(w[0], w[1]);
  }
  uint32_t close_play_ts_out(DataSerializer&, DataSerializer&) { return api_->ClosePlayTsOut(); }
  uint32_t get_status(DataSerializer&, DataSerializer& out) {
    uint8_t status[8] = {};
    uint32_t ret = api_->GetStatusPlayTsOut(status);
    if (ret == 0) write(out, status);
    return ret;
  }
  uint32_t get_playtime(DataSerializer&, DataSerializer& out) {
    uint32_t play_time = 0;
    uint32_t ret = api_->GetPlaytimePlayTsOut(&play_time);
    if (ret == 0) write(out, play_time);
    return ret;
  }
  // A short request seeks with the words that arrived and zeros for the rest.
  uint32_t seek(DataSerializer& in, DataSerializer& out) {
    uint32_t w[2] = {0, 0};
    in.Read(w, std::min<uint32_t>(in.Remaining(), sizeof(w)));
    uint32_t ret = api_->SeekPlayTsOut(w);
    if (ret == 0) write(out, w);
    return ret;
  }
  uint32_t start_play_ts_out(DataSerializer&, DataSerializer&) { return api_->StartPlayTsOut(); }
  uint32_t stop_play_ts_out(DataSerializer&, DataSerializer&) { return api_->StopPlayTsOut(); }
};

const RecoderThread::Command RecoderThread::kCommands[] = {
    {kRecGetTitleInfo, &RecoderThread::get_title_info},
    {kRecOpenPlayTsOut, &RecoderThread::open_play_ts_out},
    {kRecClosePlayTsOut, &RecoderThread::close_play_ts_out},
    {kRecGetStatusPlayTsOut, &RecoderThread::get_status},
    {kRecGetPlaytimePlayTsOut, &RecoderThread::get_playtime},
    {kRecSeekPlayTsOut, &RecoderThread::seek},
    {kRecStartPlayTsOut, &RecoderThread::start_play_ts_out},
    {kRecStopPlayTsOut, &RecoderThread::stop_play_ts_out},
};

}  // namespace

void RegisterSystemConnections() {
  RegisterConnectionType(
      {TUNER_IF_PROXY_TYPE_SYSTEM_MANAGER, "SystemManagerThread", make_connection<SystemManagerThread>});
  RegisterConnectionType(
      {TUNER_IF_PROXY_TYPE_LOG_SENDER, "LogSenderThread", make_connection<LogSenderThread>});
  RegisterConnectionType({TUNER_IF_PROXY_TYPE_RECODER, "RecoderThread", make_connection<RecoderThread>});
}

}  // namespace TunerIFProxy
