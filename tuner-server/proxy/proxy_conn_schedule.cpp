// The scheduled-recording connection (type 5): reservation lists, create and delete, the
// recording state, and a callback socket of the client on which every change of the
// reservation list is pushed as an event.
#include <cstring>

#include "platform/framing/socket_wrapper.h"
#include "tuner-server/proxy/callback_socket.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/conn_util.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"
#include "tuner-server/proxy/proxy_conns.h"
#include "tuner-server/proxy/proxy_trace.h"

namespace TunerIFProxy {
namespace {

using namespace conn;

CallbackRegistry& registrations() { return EventCallbackRegistry(); }

// The adaptor's eventing task: one callback message per registered client. A client whose
// socket fails stays registered until it unregisters or its connection ends.
void NotifyEvent(uint32_t type, const char* info) {
  std::string text = info ? info : "";
  registrations().ForEach([&](CallbackSlot& slot) {
    TUNER_IF_PROXY_TRACE("%s: enter(type=%d, info=%s)\n", "NotifyEvent", type, text.c_str());
    if (slot.sock >= 0) {
      DataSerializer message;
      write(message, type);
      message.WriteCString(text);
      TUNER_IF_PROXY_TRACE("%s: enter call(type=%d)\n", "NotifyEvent", type);
      SocketWrapper w(slot.sock);
      message.Serialize(w);
      TUNER_IF_PROXY_TRACE("%s: leave call(type=%d)\n", "NotifyEvent", type);
    }
    return true;
  });
  TUNER_IF_PROXY_TRACE("%s: leave(type=%d)\n", "NotifyEvent", type);
}

class X_ScheduledRecordingThread : public CommandTableThread<X_ScheduledRecordingThread> {
 public:
  using CommandTableThread::CommandTableThread;
  static const Command kCommands[];
  ~X_ScheduledRecordingThread() override { registrations().Unregister(callback_); }

  bool on_start() override {
    std::memset(&ops_, 0, sizeof(ops_));
    X_ScheduledRecordingAdaptor_Initialize(&ops_, NotifyEvent, nullptr);
    return true;
  }
  void on_end() override { registrations().Unregister(callback_); }

  uint32_t get_state_update_id(DataSerializer&, DataSerializer& out) {
    if (!ops_.GetStateUpdateID) return kModelNotAvailable;
    uint32_t id = 0;
    uint32_t ret = ops_.GetStateUpdateID(&id);
    if (ret == 0) write(out, id);
    return ret;
  }
  uint32_t get_otr_info(DataSerializer&, DataSerializer& out) {
    const X_ScheduledRecordingBrowserInterface* browser = nullptr;
    uint32_t ret = get_browser(&browser);
    if (ret != 0) return ret;
    const X_ScheduledRecordingItem* item = nullptr;
    ret = browser->AcquireOtrInfo(&item);
    if (ret == 0 && item) out.Write(item, kScheduledRecordingItemSize);
    browser->ReleaseOtrInfo();
    return ret;
  }
  uint32_t get_list(DataSerializer&, DataSerializer& out) {
    const X_ScheduledRecordingBrowserInterface* b = nullptr;
    uint32_t ret = get_browser(&b);
    if (ret != 0) return ret;
    return walk(b->List_Acquire, b->List_Release, b->List_Begin, b->List_End, b->List_Next,
                b->List_Dereference, out);
  }
  uint32_t get_err_list(DataSerializer&, DataSerializer& out) {
    const X_ScheduledRecordingBrowserInterface* b = nullptr;
    uint32_t ret = get_browser(&b);
    if (ret != 0) return ret;
    return walk(b->ErrList_Acquire, b->ErrList_Release, b->ErrList_Begin, b->ErrList_End,
                b->ErrList_Next, b->ErrList_Dereference, out);
  }
  uint32_t create_record_schedule(DataSerializer& in, DataSerializer& out) {
    uint8_t request[kCreateRecordScheduleSize];
    if (!read(in, request)) return kRefused;
    if (!ops_.CreateRecordSchedule) return kModelNotAvailable;
    uint32_t id = 0;
    uint32_t ret = ops_.CreateRecordSchedule(request, &id);
    if (ret == 0) write(out, request);
    return ret;
  }
  uint32_t delete_record_schedule(DataSerializer& in, DataSerializer&) {
    uint32_t id = 0;
    if (!read(in, id)) return kRefused;
    return ops_.DeleteRecordSchedule ? ops_.DeleteRecordSchedule(id) : kModelNotAvailable;
  }
  uint32_t get_record_state(DataSerializer&, DataSerializer& out) {
    if (!ops_.GetRecordState) return kModelNotAvailable;
    ScheduledRecordingState state{};
    uint32_t ret = ops_.GetRecordState(&state.s[0], &state.s[1], &state.s[2], &state.s[3]);
    if (ret == 0) write(out, state);
    return ret;
  }
  uint32_t register_callback(DataSerializer& in, DataSerializer&) {
    std::string path;
    if (!in.ReadCString(path)) return kRefused;
    return static_cast<uint32_t>(registrations().Register(callback_, path));
  }
  uint32_t unregister_callback(DataSerializer&, DataSerializer&) {
    registrations().Unregister(callback_);
    return 0;
  }

 private:
  uint32_t get_browser(const X_ScheduledRecordingBrowserInterface** browser) {
    if (!ops_.GetBrowser) return kModelNotAvailable;
    uint32_t ret = ops_.GetBrowser(browser);
    if (ret == 0 && !*browser) return kModelNotAvailable;
    return ret;
  }
  // Acquires a list, sends its items one after another (480 bytes each, no count) and always
  // releases it.
  static uint32_t walk(uint32_t (*acquire)(), void (*release)(), void* (*begin)(),
                       void* (*end)(), void* (*next)(void*),
                       const X_ScheduledRecordingItem* (*deref)(void*), DataSerializer& out) {
    uint32_t ret = acquire();
    if (ret == 0) {
      for (void* it = begin(); it != end(); it = next(it)) {
        const X_ScheduledRecordingItem* item = deref(it);
        if (item) out.Write(item, kScheduledRecordingItemSize);
      }
    }
    release();
    return ret;
  }

  X_ScheduledRecordingAdaptorTable ops_{};
  CallbackSlot callback_;
};

using T = X_ScheduledRecordingThread;
const T::Command T::kCommands[] = {
    {kSrGetStateUpdateID, &T::get_state_update_id},
    {kSrGetOtrInfo, &T::get_otr_info},
    {kSrGetList, &T::get_list},
    {kSrGetErrList, &T::get_err_list},
    {kSrCreateRecordSchedule, &T::create_record_schedule},
    {kSrDeleteRecordSchedule, &T::delete_record_schedule},
    {kSrGetRecordState, &T::get_record_state},
    {kSrRegisterCallback, &T::register_callback},
    {kSrUnregisterCallback, &T::unregister_callback},
};

}  // namespace

void RegisterScheduledRecordingConnection() {
  RegisterConnectionType({TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING,
                          "X_ScheduledRecordingThread",
                          make_connection<X_ScheduledRecordingThread>});
}

}  // namespace TunerIFProxy
