// The content-directory information connection (type 7): channel, title, programme-guide,
// mail, message, tuner and network records for the media server's content directory, object
// updates, and a callback socket on which the tuner server announces container updates and
// waits for the client's acknowledgement.
//
// A client that does not acknowledge within the callback time-out is dropped from the
// container updates (its callback socket closed), so that it cannot hold the update and the
// registration list, and with them every other client.
#include <cstring>

#include "platform/framing/socket_wrapper.h"
#include "tuner-server/proxy/callback_socket.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/cds_records.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/conn_util.h"
#include "tuner-server/proxy/proxy_conns.h"
#include "tuner-server/proxy/proxy_trace.h"

namespace TunerIFProxy {
namespace {

using namespace conn;
using Adaptor = ContentDirectoryServiceInformationAdaptorInterface;

CallbackRegistry& registrations() { return ContainerUpdateCallbackRegistry(); }

uint32_t NotifyContainerUpdate(const char* container_object_id) {
  std::string id = container_object_id ? container_object_id : "";
  registrations().ForEach([&](CallbackSlot& slot) {
    if (slot.sock < 0) {
      TUNER_IF_PROXY_TRACE("%s no event handler is registered\n", "NotifyContainerUpdate");
      return true;
    }
    TUNER_IF_PROXY_TRACE("%s enter(containerObjectID=%s)\n", "NotifyContainerUpdate", id.c_str());
    DataSerializer message;
    message.WriteCString(id);
    SocketWrapper w(slot.sock);
    if (message.Serialize(w) != 0) return false;
    uint32_t answer = 0;
    ssize_t n = w.recv(&answer, sizeof(answer));
    TUNER_IF_PROXY_TRACE("%s leave(ret=%d, retval=%d)\n", "NotifyContainerUpdate",
                         static_cast<int>(n), static_cast<int>(answer));
    // No whole answer within the time-out (or a closed socket): the stream is out of step.
    return n == static_cast<ssize_t>(sizeof(answer));
  });
  return 0;
}

template <typename T>
T field(const uint8_t* block, size_t offset) {
  T v;
  std::memcpy(&v, block + offset, sizeof(v));
  return v;
}

class ContentDirectoryServiceInformationThread
    : public CommandTableThread<ContentDirectoryServiceInformationThread> {
 public:
  using CommandTableThread::CommandTableThread;
  static const Command kCommands[];
  ~ContentDirectoryServiceInformationThread() override { registrations().Unregister(callback_); }

  bool on_start() override {
    api_ = ContentDirectoryServiceInformationAdaptor_GetInterface();
    if (!api_) return false;
    call_op(api_->SetNotifyContainerUpdateMethod, &NotifyContainerUpdate);
    return true;
  }
  void on_end() override { registrations().Unregister(callback_); }

  uint32_t get_video_broadcast(DataSerializer& in, DataSerializer& out) {
    uint8_t b[kCdsBroadcastBlockSize];
    std::string t1, t2;
    PlayingBroadcastStateInfo state;
    if (!read(in, b) || !read_texts(in, t1, t2) || !read(in, state)) return kRefused;
    std::vector<VideoBroadcastProperty> list;
    uint32_t ret = call_op(api_->GetVideoBroadcastProperty, t1.c_str(), field<uint16_t>(b, 4),
                           field<uint16_t>(b, 6), field<uint8_t>(b, 8),
                           field<uint32_t>(b, 12) != 0, &list, t2.c_str(),
                           field<uint16_t>(b, 28), &state);
    TUNER_IF_PROXY_TRACE("%s: retval=%u, property.size()=%u\n", "process_command", ret,
                         static_cast<unsigned>(list.size()));
    if (ret == 0) WriteRecordList(out, list);
    return ret;
  }
  uint32_t get_video_item(DataSerializer& in, DataSerializer& out) {
    uint8_t b[kCdsItemBlockSize];
    std::string t1, t2;
    if (!read(in, b) || !read_texts(in, t1, t2)) return kRefused;
    std::vector<VideoItemProperty> list;
    uint32_t ret = call_op(api_->GetVideoItemProperty, t1.c_str(), field<uint16_t>(b, 4),
                           field<uint16_t>(b, 6), &list, t2.c_str(), field<uint16_t>(b, 20));
    if (ret == 0) WriteRecordList(out, list);
    return ret;
  }
  template <typename R, typename Op>
  uint32_t get_list(Op* op, DataSerializer& out) {
    std::vector<R> list;
    uint32_t ret = call_op(op, &list);
    if (ret == 0) WriteRecordList(out, list);
    return ret;
  }
  template <typename R, typename Op>
  uint32_t get_one(Op* op, DataSerializer& out) {
    R record{};
    uint32_t ret = call_op(op, &record);
    if (ret == 0) WriteRecord(out, record);
    return ret;
  }
  uint32_t get_progress(DataSerializer&, DataSerializer& out) {
    return get_list<ProgressInfoProperty>(api_->GetProgressInfoProperty, out);
  }
  uint32_t get_emm_mail(DataSerializer&, DataSerializer& out) {
    return get_list<EmmMailProperty>(api_->GetEmmMailProperty, out);
  }
  uint32_t get_receiver_message(DataSerializer&, DataSerializer& out) {
    return get_list<ReceiverMessageProperty>(api_->GetReceiverMessageProperty, out);
  }
  uint32_t get_automessage(DataSerializer&, DataSerializer& out) {
    return get_one<AutoMessageProperty>(api_->GetAutomessageProperty, out);
  }
  uint32_t get_tuner_info(DataSerializer&, DataSerializer& out) {
    return get_one<TunerInfoProperty>(api_->GetTunerInfoProperty, out);
  }
  uint32_t get_low_layer(DataSerializer&, DataSerializer& out) {
    return get_one<LowLayerServiceInfoProperty>(api_->GetLowLayerServiceInfoProperty, out);
  }
  uint32_t get_network_info(DataSerializer&, DataSerializer& out) {
    return get_list<NetworkInfoProperty>(api_->GetNetworkInfoProperty, out);
  }
  uint32_t get_tuner_state(DataSerializer&, DataSerializer& out) {
    return get_one<TunerStateProperty>(api_->GetTunerStateProperty, out);
  }
  uint32_t get_rec_error_list(DataSerializer& in, DataSerializer& out) {
    uint32_t value = 0xFFFFFFFFu;
    if (!read(in, value)) return kRefused;
    RecErrorListProperty record;
    uint32_t ret = call_op(api_->GetRecErrorListProperty, value, &record);
    if (ret == 0) WriteRecord(out, record);
    return ret;
  }
  uint32_t initialize(DataSerializer&, DataSerializer&) { return call_op(api_->Initialize); }
  // A path registers (or replaces) the callback socket, an empty text unregisters it.
  uint32_t set_callback(DataSerializer& in, DataSerializer&) {
    std::string path;
    if (!in.ReadCString(path)) return kRefused;
    if (path.empty()) {
      registrations().Unregister(callback_);
      return 0;
    }
    return static_cast<uint32_t>(registrations().Register(callback_, path));
  }
  uint32_t set_item_value(DataSerializer& in, DataSerializer&) {
    uint32_t w[2];
    if (!read(in, w)) return kRefused;
    return call_op(api_->SetItemValue, w[0], w[1]);
  }
  uint32_t notify_tuner_state(DataSerializer& in, DataSerializer&) {
    uint32_t w[2];
    if (!read(in, w)) return kRefused;
    return call_op(api_->NotifyTunerState, w[0], w[1]);
  }
  uint32_t update_video_item(DataSerializer& in, DataSerializer&) {
    uint32_t mask = 0;
    VideoItemProperty item;
    if (!read(in, mask) || !read(in, item.object_id)) return kRefused;
    VideoItemUpdate& u = item.update;
    bool ok = true;
    if (mask & CdsMaskBit(1)) ok = ok && read(in, u.b1);
    if (mask & CdsMaskBit(2)) ok = ok && in.ReadCString(u.t2);
    if (mask & CdsMaskBit(3)) ok = ok && read(in, u.w3);
    if (mask & CdsMaskBit(4)) ok = ok && read(in, u.w4);
    if (mask & CdsMaskBit(5)) ok = ok && in.ReadCString(u.t5);
    if (mask & CdsMaskBit(6)) ok = ok && in.ReadCString(u.t6);
    if (!ok) return kRefused;
    return call_op(api_->UpdateObjectVideoItem, mask, item);
  }
  uint32_t update_tuner_info(DataSerializer& in, DataSerializer&) {
    uint32_t mask = 0;
    TunerInfoProperty info;
    if (!read(in, mask)) return kRefused;
    if ((mask & CdsMaskBit(1)) && !read(in, info.update)) return kRefused;
    return call_op(api_->UpdateObjectTunerInfo, mask, info);
  }
  template <typename R, typename Op>
  uint32_t update_message(Op* op, DataSerializer& in) {
    uint32_t mask = 0;
    R record;
    if (!read(in, mask)) return kRefused;
    if ((mask & CdsMaskBit(1)) && (!read(in, record.f1) || !read(in, record.f5))) return kRefused;
    return call_op(op, mask, record);
  }
  uint32_t update_emm_mail(DataSerializer& in, DataSerializer&) {
    return update_message<EmmMailProperty>(api_->UpdateObjectEmmMail, in);
  }
  uint32_t update_receiver_message(DataSerializer& in, DataSerializer&) {
    return update_message<ReceiverMessageProperty>(api_->UpdateObjectReceiverMessage, in);
  }
  uint32_t destroy_video_item(DataSerializer& in, DataSerializer&) {
    uint32_t id = 0xFFFFFFFFu;
    if (!read(in, id)) return kRefused;
    return call_op(api_->DestroyObjectVideoItem, id);
  }
  // Commands 24, 25 and 31 answer 0xFFFFFFFF with their data; the client reads it regardless.
  uint32_t get_protocol_info(DataSerializer& in, DataSerializer& out) {
    std::string text;
    uint16_t value = 0;
    if (!in.ReadCString(text) || !read(in, value)) return kRefused;
    std::string info;
    if (api_->GetProtocolInfoStringList)
      api_->GetProtocolInfoStringList(nullptr, &info, text.c_str(), value);
    out.WriteCString(info);
    return kRefused;
  }
  uint32_t get_outside_address(DataSerializer&, DataSerializer& out) {
    const char* address =
        api_->GetOutsideHomeDeliveryIPAddress ? api_->GetOutsideHomeDeliveryIPAddress(nullptr)
                                              : nullptr;
    out.WriteCString(address ? address : "");
    return kRefused;
  }
  uint32_t get_title_info(DataSerializer& in, DataSerializer& out) {
    uint32_t uid = 0;
    if (!read(in, uid)) return kRefused;
    uint8_t b1 = 0, b2 = 0;
    uint32_t w1 = 0, w2 = 0;
    uint32_t ret = call_op(api_->GetTitleInfoByUid, uid, &b1, &b2, &w1, &w2);
    if (ret == 0) {
      write(out, b1);
      write(out, b2);
      write(out, w1);
      write(out, w2);
    }
    return ret;
  }
  uint32_t parental_control_method(DataSerializer&, DataSerializer&) {
    return call_op(api_->ParentalControlMethod);
  }
  uint32_t get_specified_broadcast(DataSerializer& in, DataSerializer& out) {
    uint8_t b[kCdsSpecifiedBroadcastBlockSize];
    std::string t1, t2;
    if (!read(in, b) || !read_texts(in, t1, t2)) return kRefused;
    VideoBroadcastProperty record;
    uint32_t ret = call_op(api_->GetSpecifiedVideoBroadcastProperty, t1.c_str(),
                           field<uint16_t>(b, 4), field<uint16_t>(b, 6), field<uint8_t>(b, 8),
                           field<uint16_t>(b, 10), field<uint32_t>(b, 12) != 0, &record,
                           t2.c_str(), field<uint16_t>(b, 268));
    if (ret == 0) WriteRecord(out, record);
    return ret;
  }
  uint32_t get_specified_item(DataSerializer& in, DataSerializer& out) {
    uint8_t b[kCdsSpecifiedItemBlockSize];
    std::string t1, t2;
    if (!read(in, b) || !read_texts(in, t1, t2)) return kRefused;
    VideoItemProperty record;
    uint32_t ret = call_op(api_->GetSpecifiedVideoItemProperty, t1.c_str(),
                           field<uint16_t>(b, 4), field<uint16_t>(b, 6), field<uint32_t>(b, 8),
                           &record, t2.c_str(), field<uint16_t>(b, 308));
    if (ret == 0) WriteRecord(out, record);
    return ret;
  }
  uint32_t get_playing_state(DataSerializer&, DataSerializer& out) {
    PlayingBroadcastStateInfo state{};
    uint32_t ret = call_op(api_->GetPlayingBroadcastStateInfo, &state);
    if (ret != 0) return ret;
    WriteRecord(out, state);
    return kRefused;
  }

 private:
  const Adaptor* api_ = nullptr;
  CallbackSlot callback_;
};

using T = ContentDirectoryServiceInformationThread;
const T::Command T::kCommands[] = {
    {kCdsGetVideoBroadcastProperty, &T::get_video_broadcast},
    {kCdsGetVideoItemProperty, &T::get_video_item},
    {kCdsGetProgressInfoProperty, &T::get_progress},
    {kCdsGetEmmMailProperty, &T::get_emm_mail},
    {kCdsGetReceiverMessageProperty, &T::get_receiver_message},
    {kCdsGetAutomessageProperty, &T::get_automessage},
    {kCdsGetTunerInfoProperty, &T::get_tuner_info},
    {kCdsGetLowLayerServiceInfoProperty, &T::get_low_layer},
    {kCdsGetNetworkInfoProperty, &T::get_network_info},
    {kCdsGetTunerStateProperty, &T::get_tuner_state},
    {kCdsGetRecErrorListProperty, &T::get_rec_error_list},
    {kCdsInitialize, &T::initialize},
    {kCdsSetCallback, &T::set_callback},
    {kCdsSetItemValue, &T::set_item_value},
    {kCdsNotifyTunerState, &T::notify_tuner_state},
    {kCdsUpdateObjectVideoItem, &T::update_video_item},
    {kCdsUpdateObjectTunerInfo, &T::update_tuner_info},
    {kCdsUpdateObjectEmmMail, &T::update_emm_mail},
    {kCdsUpdateObjectReceiverMessage, &T::update_receiver_message},
    {kCdsDestroyObjectVideoItem, &T::destroy_video_item},
    {kCdsGetProtocolInfoStringList, &T::get_protocol_info},
    {kCdsGetOutsideHomeDeliveryIPAddress, &T::get_outside_address},
    {kCdsGetTitleInfoByUid, &T::get_title_info},
    {kCdsParentalControlMethod, &T::parental_control_method},
    {kCdsGetSpecifiedVideoBroadcastProperty, &T::get_specified_broadcast},
    {kCdsGetSpecifiedVideoItemProperty, &T::get_specified_item},
    {kCdsGetPlayingBroadcastStateInfo, &T::get_playing_state},
};

}  // namespace

void RegisterContentDirectoryConnection() {
  RegisterConnectionType({TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION,
                          "ContentDirectoryServiceInformationThread",
                          make_connection<ContentDirectoryServiceInformationThread>});
}

}  // namespace TunerIFProxy
