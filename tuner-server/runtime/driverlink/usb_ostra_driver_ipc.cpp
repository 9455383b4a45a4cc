#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"

#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/notifications.h"
#include "platform/driver-protocol/protocol.h"
#include "tuner-server/runtime/driverlink/driver_socket_client.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"

using quarn::Array;
using quarn::Data;
using quarn::Value;
namespace ipc = quarn::ipc;
namespace m = usb_driver::method;

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);
// While the service answers but its socket does not yet (the proxy registers its name before
// it starts listening), the sockets are tried more often.
constexpr auto kSocketRetryInterval = std::chrono::milliseconds(100);
constexpr auto kConnectTimeout = std::chrono::seconds(2);
constexpr int32_t kNoService = -100;

struct LinkState {
  std::mutex mutex;  // guards everything below except the threads' own handles
  std::shared_ptr<ipc::Connection> root;
  USBDriverIFProxy_StreamControl_t stream{};
  USBDriverIFProxy_ContentsControl_t contents{};
  UsbOstraDriverConnectionDelegete* delegate = nullptr;
  std::condition_variable wake;
  bool stop = false;
  bool lost = false;
  bool connecting = false;
  std::thread connect_thread;

  std::unique_ptr<quarn::RunLoop> loop;
  std::unique_ptr<ipc::DistributedNotificationCenter> center;
  std::thread loop_thread;
  bool observing = false;
};

LinkState& S() {
  static LinkState s;
  return s;
}

void Log(const char* line) { syslog(LOG_INFO, "%s", line); }

// The event thread serves the device notifications and notices a service that goes away.
quarn::RunLoop& EventLoop() {
  LinkState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.loop) {
    s.loop = std::make_unique<quarn::RunLoop>();
    s.center = std::make_unique<ipc::DistributedNotificationCenter>(*s.loop);
    quarn::RunLoop* loop = s.loop.get();
    s.loop_thread = std::thread([loop] { loop->run(); });
  }
  return *s.loop;
}

std::shared_ptr<ipc::Connection> Root() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().root;
}

// Copies of the tables: an exchange keeps its context alive while a reconnection swaps it.
USBDriverIFProxy_StreamControl_t StreamTable() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().stream;
}

USBDriverIFProxy_ContentsControl_t ContentsTable() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().contents;
}

int32_t ResultOf(const Array& results) {
  if (results.empty() || !results[0].is_number()) return kNoService;
  return static_cast<int32_t>(results[0].to_integer());
}

// One call to the service. false without service, on a failed call or a reply without result.
bool Call(const char* method, const Array& args, Array* results) {
  auto root = Root();
  if (!root) return false;
  ipc::Status status = root->call(method, args, results);
  if (status != ipc::Status::Ok) {
    syslog(LOG_WARNING, "UsbOstraDriver call %s failed: %s", method, ipc::status_name(status));
    return false;
  }
  return !results->empty() && (*results)[0].is_number();
}

int32_t Simple(const char* method, const Array& args) {
  Array results;
  if (!Call(method, args, &results)) return kNoService;
  return ResultOf(results);
}

template <typename T>
bool RecordAt(const Array& results, size_t i, T* out) {
  if (i >= results.size()) return false;
  const Data* d = results[i].data();
  if (!d || d->size() != sizeof(T)) return false;
  std::memcpy(out, d->data(), sizeof(T));
  return true;
}

template <typename T>
Value AsData(const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return Value(Data(p, p + sizeof(T)));
}

// A method with one record output: on 0 the record must be there, else the answer is refused.
template <typename T>
int32_t WithRecord(const char* method, const Array& args, T* out) {
  Array results;
  if (!Call(method, args, &results)) return kNoService;
  int32_t r = ResultOf(results);
  if (r != 0) return r;
  T record;
  if (!RecordAt(results, 1, &record)) return kNoService;
  if (out) *out = record;
  return 0;
}

void CloseTablesLocked(LinkState& s) {
  USBDriverIFProxy_StreamControl_UnInitializeInterface(&s.stream);
  USBDriverIFProxy_ContentsControl_UnInitializeInterface(&s.contents);
}

void OnLost(const std::weak_ptr<ipc::Connection>& weak) {
  LinkState& s = S();
  UsbOstraDriverConnectionDelegete* delegate = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto conn = weak.lock();
    if (!s.root || (conn && s.root != conn)) return;
    s.root.reset();
    CloseTablesLocked(s);
    s.lost = true;
    delegate = s.delegate;
  }
  s.wake.notify_all();
  Log("Lost connection to UsbOstraDriver Server");
  if (delegate) delegate->DisconnectedFromServer();
}

// A table whose socket is gone (a failed exchange closed it, or the proxy's end hung up) would
// fail every call until the next lost connection: it is closed here, so that it is opened
// again with the others. Meanwhile its calls fail as those of any closed table do (-1, and
// -100 for getRecDateListCount).
void CloseBrokenTablesLocked(LinkState& s) {
  if (s.stream.context && !s.stream.context->linked())
    USBDriverIFProxy_StreamControl_UnInitializeInterface(&s.stream);
  if (s.contents.context && !s.contents.context->linked())
    USBDriverIFProxy_ContentsControl_UnInitializeInterface(&s.contents);
}

void OpenMissingTables() {
  LinkState& s = S();
  // Opening happens outside the state lock; only the swap-in takes it.
  bool need_stream, need_contents;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    CloseBrokenTablesLocked(s);
    need_stream = !s.stream.context;
    need_contents = !s.contents.context;
  }
  if (need_stream) {
    USBDriverIFProxy_StreamControl_t t{};
    if (USBDriverIFProxy_StreamControl_InitializeInterface(&t) == 0) {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.stream.context && !s.stop) s.stream = std::move(t);
    }
  }
  if (need_contents) {
    USBDriverIFProxy_ContentsControl_t t{};
    if (USBDriverIFProxy_ContentsControl_InitializeInterface(&t) == 0) {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.contents.context && !s.stop) s.contents = std::move(t);
    }
  }
}

void ConnectLoop() {
  LinkState& s = S();
  quarn::RunLoop& loop = EventLoop();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.stop) return;
      s.lost = false;
    }
    OpenMissingTables();
    if (!Root()) {
      Log("Try to connect to UsbOstraDriver Server");
      ipc::Status status = ipc::Status::Ok;
      std::unique_ptr<ipc::Connection> made =
          ipc::Connection::connect(usb_driver::kServiceName, &status, kConnectTimeout);
      if (made) {
        std::shared_ptr<ipc::Connection> conn(std::move(made));
        std::weak_ptr<ipc::Connection> weak = conn;
        conn->on_invalidated([weak] { OnLost(weak); });
        conn->watch(loop);
        UsbOstraDriverConnectionDelegete* delegate = nullptr;
        {
          std::lock_guard<std::mutex> lock(s.mutex);
          if (s.stop) return;
          if (conn->valid()) {
            s.root = conn;
            delegate = s.delegate;
          }
        }
        if (delegate) {
          Log("Success connecting to UsbOstraDriver Server");
          OpenMissingTables();
          delegate->ConnectedToServer();
        }
        continue;
      }
      Log("Cannot Connect to UsbOstraDriver Server");
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    bool complete = s.root && s.stream.context && s.stream.context->linked() &&
                    s.contents.context && s.contents.context->linked();
    auto pred = [&] { return s.stop || s.lost; };
    if (complete)
      s.wake.wait(lock, pred);
    else
      s.wake.wait_for(lock, s.root ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                         kSocketRetryInterval)
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                                         kRetryInterval),
                      pred);
  }
}

uint32_t U32(const Value& v) { return static_cast<uint32_t>(v.to_integer()); }

void DeviceConnected(const ipc::DistributedNotification& n) {
  const Value* serial_v = n.user_info.find("serial");
  std::string serial = serial_v && serial_v->string() ? *serial_v->string() : "";
  const Value* idx = n.user_info.find("index");
  const Value* vid = n.user_info.find("vendorId");
  const Value* pid = n.user_info.find("productId");
  int32_t index = idx ? static_cast<int32_t>(idx->to_integer()) : -1;
  uint32_t vendor = vid ? U32(*vid) : 0, product = pid ? U32(*pid) : 0;
  syslog(LOG_INFO, "Enter deviceConnected");
  syslog(LOG_INFO, "serial = %s", serial.c_str());
  syslog(LOG_INFO, "index = %d", index);
  syslog(LOG_INFO, "vendorId = 0x%04x", vendor);
  syslog(LOG_INFO, "productId = 0x%04x", product);
  MacPD_NotifyDeviceConnected(serial.c_str(), index, vendor, product);
}

void DeviceDisConnected(const ipc::DistributedNotification& n) {
  const Value* serial_v = n.user_info.find("serial");
  std::string serial = serial_v && serial_v->string() ? *serial_v->string() : "";
  const Value* idx = n.user_info.find("index");
  int32_t index = idx ? static_cast<int32_t>(idx->to_integer()) : -1;
  syslog(LOG_INFO, "Enter deviceDisConnected");
  syslog(LOG_INFO, "serial = %s", serial.c_str());
  syslog(LOG_INFO, "index = %d", index);
  MacPD_NotifyDeviceDisConnected(serial.c_str(), index);
}

using StreamOps = USBDriverIFProxy_StreamControl_t;
using ContentsOps = USBDriverIFProxy_ContentsControl_t;

// One operation of a table copy; `missing` while the table was never filled.
template <typename Table, typename Op, typename... Args>
int32_t Relay(const Table& table, Op Table::*op, int32_t missing, Args... args) {
  return table.*op ? (table.*op)(table.context.get(), args...) : missing;
}

int32_t StartRelay(UsbDriverSegment* segment,
                   const std::function<int32_t(USBDriverIFProxy_Segment*)>& op) {
  char name[104] = {};
  USBDriverIFProxy_Segment seg{name, sizeof(name), -1};
  int32_t r = op(&seg);
  if (r == 0 && segment) {
    segment->name = name;
    segment->fd = seg.fd;
  } else if (seg.fd >= 0) {
    ::close(seg.fd);
  }
  return r;
}

}  // namespace

void UsbOstraDriverInterProcComm::registTunerDetectionNotification() {
  EventLoop();
  LinkState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.observing || !s.center) return;
  s.center->add_observer(usb_driver::kDeviceConnectedNotification, "", DeviceConnected);
  s.center->add_observer(usb_driver::kDeviceDisconnectedNotification, "", DeviceDisConnected);
  s.observing = true;
}

void UsbOstraDriverInterProcComm::connectToUsbOstraDriverServer(
    UsbOstraDriverConnectionDelegete* delegate) {
  LinkState& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.delegate = delegate;
  if (s.connecting) return;
  s.connecting = true;
  s.stop = false;
  s.connect_thread = std::thread(ConnectLoop);
}

bool UsbOstraDriverInterProcComm::isConnectedToServer() { return Root() != nullptr; }

bool UsbOstraDriverInterProcComm::isSocketLinkOpen() {
  std::lock_guard<std::mutex> lock(S().mutex);
  LinkState& s = S();
  return s.stream.context && s.stream.context->linked() && s.contents.context &&
         s.contents.context->linked();
}

void UsbOstraDriverInterProcComm::shutdown() {
  LinkState& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
  }
  s.wake.notify_all();
  if (s.connect_thread.joinable()) s.connect_thread.join();
  std::shared_ptr<ipc::Connection> root;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    root = std::move(s.root);
    CloseTablesLocked(s);
    s.delegate = nullptr;
  }
  if (s.loop) s.loop->stop();
  if (s.loop_thread.joinable()) s.loop_thread.join();
  root.reset();  // its watch is removed while the loop no longer runs
  std::lock_guard<std::mutex> lock(s.mutex);
  s.center.reset();
  s.loop.reset();
  s.observing = false;
  s.connecting = false;
  s.lost = false;
  s.stop = false;
}

uint32_t UsbOstraDriverInterProcComm::getCountOfTuner() {
  Array results;
  if (!Call(m::kGetCountOfTuner, {}, &results)) return 0;
  return static_cast<uint32_t>(results[0].to_integer());
}

int32_t UsbOstraDriverInterProcComm::getSerialStr(uint32_t tunerIndex, std::string* serial) {
  Array results;
  if (!Call(m::kGetSerialStr, {tunerIndex}, &results)) return kNoService;
  int32_t r = ResultOf(results);
  if (r == 0) {
    if (results.size() < 2 || !results[1].string()) return kNoService;
    if (serial) *serial = *results[1].string();
  }
  return r;
}

int32_t UsbOstraDriverInterProcComm::getSignalLevel(uint32_t tunerIndex, int32_t systemIndex,
                                                    SignalLevel_t* level) {
  return WithRecord(m::kGetSignalLevel, {tunerIndex, systemIndex}, level);
}

int32_t UsbOstraDriverInterProcComm::selectChannel(uint32_t tunerIndex, int32_t systemIndex,
                                                   int32_t wave, uint64_t freq, uint16_t tsId,
                                                   uint16_t serviceId) {
  return Simple(m::kSelectChannel, {tunerIndex, systemIndex, wave, freq, unsigned{tsId},
                                    unsigned{serviceId}});
}

int32_t UsbOstraDriverInterProcComm::getTunerStatus(uint32_t tunerIndex, int32_t systemIndex,
                                                    TunerStatus_t* status) {
  return WithRecord(m::kGetTunerStatus, {tunerIndex, systemIndex}, status);
}

int32_t UsbOstraDriverInterProcComm::sleepTuner(uint32_t tunerIndex) {
  return Simple(m::kSleepTuner, {tunerIndex});
}

int32_t UsbOstraDriverInterProcComm::setServiceID(uint32_t tunerIndex, int32_t systemIndex,
                                                  uint32_t serviceId) {
  return Simple(m::kSetServiceID, {tunerIndex, systemIndex, serviceId});
}

int32_t UsbOstraDriverInterProcComm::setSys2ThroughSettings(uint32_t tunerIndex,
                                                            int32_t systemIndex) {
  return Simple(m::kSetSys2ThroughSettings, {tunerIndex, systemIndex});
}

int32_t UsbOstraDriverInterProcComm::setSys1TranscodeSettings(
    uint32_t tunerIndex, int32_t systemIndex, const TranscodeSettings_t& settings) {
  return Simple(m::kSetSys1TranscodeSettings, {tunerIndex, systemIndex, AsData(settings)});
}

int32_t UsbOstraDriverInterProcComm::pushSys1Stream(uint32_t tunerIndex) {
  return Simple(m::kPushSys1Stream, {tunerIndex});
}

int32_t UsbOstraDriverInterProcComm::getRecInfoCount(const KQ730_RecDateInfo_t& date) {
  return Simple(m::kGetRecInfoCount, {AsData(date)});
}

int32_t UsbOstraDriverInterProcComm::setRecContentSavePath(const char* path, uint64_t length) {
  return Simple(m::kSetRecContentSavePath, {path ? path : "", length});
}

uint32_t UsbOstraDriverInterProcComm::searchContentInfoUniqueId(uint32_t startId) {
  Array results;
  if (!Call(m::kSearchContentInfoUniqueId, {startId}, &results))
    return static_cast<uint32_t>(kNoService);
  return static_cast<uint32_t>(results[0].to_integer());
}

int32_t UsbOstraDriverInterProcComm::setRecInfo(uint32_t tunerIndex, int32_t systemIndex,
                                                const RecInfo_t& info) {
  return Simple(m::kSetRecInfo, {tunerIndex, systemIndex, AsData(info)});
}

int32_t UsbOstraDriverInterProcComm::startRecord(uint32_t tunerIndex, int32_t systemIndex) {
  return Simple(m::kStartRecord, {tunerIndex, systemIndex});
}

int32_t UsbOstraDriverInterProcComm::stopRecord(uint32_t tunerIndex, int32_t systemIndex) {
  return Simple(m::kStopRecord, {tunerIndex, systemIndex});
}

int32_t UsbOstraDriverInterProcComm::setPlayInfo(uint32_t tunerIndex, const RecInfo_t& info) {
  return Simple(m::kSetPlayInfo, {tunerIndex, AsData(info)});
}

int32_t UsbOstraDriverInterProcComm::getContentInfo(uint32_t uniqueId, KQ730_ContentInfo_t* info) {
  Array results;
  if (!Call(m::kGetContentInfo, {uniqueId}, &results)) return kNoService;
  int32_t r = ResultOf(results);
  if (r != 0) return r;
  if (!info) return 0;
  return RecordAt(results, 1, info) ? 0 : kNoService;
}

int32_t UsbOstraDriverInterProcComm::updateContentInfo(uint32_t tunerIndex, uint32_t uniqueId,
                                                       const KQ730_ContentInfo_t& info) {
  return Simple(m::kUpdateContentInfo, {tunerIndex, uniqueId, AsData(info)});
}

int32_t UsbOstraDriverInterProcComm::deleteContent(uint32_t tunerIndex, uint32_t uniqueId) {
  return Simple(m::kDeleteContent, {tunerIndex, uniqueId});
}

int32_t UsbOstraDriverInterProcComm::deleteAllContent(uint32_t tunerIndex) {
  return Simple(m::kDeleteAllContent, {tunerIndex});
}

int32_t UsbOstraDriverInterProcComm::adjustPcrOffset(uint32_t uniqueId, uint64_t offset,
                                                     uint64_t* adjusted) {
  Array results;
  if (!Call(m::kAdjustPcrOffset, {uniqueId, offset}, &results)) return kNoService;
  int32_t r = ResultOf(results);
  if (r == 0) {
    if (results.size() < 2 || !results[1].is_number()) return kNoService;
    if (adjusted) *adjusted = static_cast<uint64_t>(results[1].to_integer());
  }
  return r;
}

int32_t UsbOstraDriverInterProcComm::getSelectedTunerInfo(int32_t* tunerIndex, std::string* serial,
                                                          uint32_t* vid, uint32_t* pid) {
  Array results;
  if (!Call(m::kGetSelectedTunerInfo, {}, &results)) return kNoService;
  int32_t r = ResultOf(results);
  // The index comes back also when no tuner is selected (-700 with index -1).
  if (results.size() > 1 && results[1].is_number() && tunerIndex)
    *tunerIndex = static_cast<int32_t>(results[1].to_integer());
  if (r != 0) return r;
  if (results.size() < 5 || !results[2].string()) return kNoService;
  if (serial) *serial = *results[2].string();
  if (vid) *vid = U32(results[3]);
  if (pid) *pid = U32(results[4]);
  return 0;
}

int32_t UsbOstraDriverInterProcComm::setLNAState(uint32_t tunerIndex, int32_t systemIndex,
                                                 int32_t wave, bool setting) {
  return Simple(m::kSetLNAState, {tunerIndex, systemIndex, wave, setting});
}

int32_t UsbOstraDriverInterProcComm::isSupportLNA(uint32_t tunerIndex, bool* flag) {
  Array results;
  if (!Call(m::kIsSupportLNA, {tunerIndex}, &results)) return kNoService;
  int32_t r = ResultOf(results);
  if (flag) *flag = results.size() > 1 && results[1].to_bool();
  return r;
}

int32_t UsbOstraDriverInterProcComm::startSys1Recv(uint32_t tunerIndex, UsbDriverSegment* segment) {
  return StartRelay(segment, [&](USBDriverIFProxy_Segment* seg) {
    return Relay(StreamTable(), &StreamOps::startSys1Recv, -1, tunerIndex, seg);
  });
}

int32_t UsbOstraDriverInterProcComm::stopSys1Recv(uint32_t tunerIndex) {
  return Relay(StreamTable(), &StreamOps::stopSys1Recv, -1, tunerIndex);
}

int32_t UsbOstraDriverInterProcComm::startSys2Recv(uint32_t tunerIndex, int32_t systemIndex,
                                                   UsbDriverSegment* segment) {
  return StartRelay(segment, [&](USBDriverIFProxy_Segment* seg) {
    return Relay(StreamTable(), &StreamOps::startSys2Recv, -1, tunerIndex, systemIndex, seg);
  });
}

int32_t UsbOstraDriverInterProcComm::stopSys2Recv(uint32_t tunerIndex) {
  return Relay(StreamTable(), &StreamOps::stopSys2Recv, -1, tunerIndex);
}

int32_t UsbOstraDriverInterProcComm::startPlay(uint32_t tunerIndex, uint64_t offset90k,
                                               UsbDriverSegment* segment) {
  return StartRelay(segment, [&](USBDriverIFProxy_Segment* seg) {
    return Relay(StreamTable(), &StreamOps::startPlay, -1, tunerIndex, offset90k, seg);
  });
}

int32_t UsbOstraDriverInterProcComm::stopPlay(uint32_t tunerIndex) {
  return Relay(StreamTable(), &StreamOps::stopPlay, -1, tunerIndex);
}

int32_t UsbOstraDriverInterProcComm::getSys1Stream(uint32_t tunerIndex, uint64_t bufferLength,
                                                   uint64_t* count, uint8_t flag, uint64_t* offset) {
  if (count) *count = 0;
  if (offset) *offset = 0;
  return Relay(StreamTable(), &StreamOps::getSys1Stream, -1, tunerIndex, bufferLength, flag, count,
               offset);
}

int32_t UsbOstraDriverInterProcComm::getSys2Stream(uint32_t tunerIndex, uint64_t bufferLength,
                                                   uint64_t* count, uint8_t flag, uint64_t* offset) {
  if (count) *count = 0;
  if (offset) *offset = 0;
  return Relay(StreamTable(), &StreamOps::getSys2Stream, -1, tunerIndex, bufferLength, flag, count,
               offset);
}

int32_t UsbOstraDriverInterProcComm::getPlayStream(uint32_t tunerIndex, uint64_t bufferLength,
                                                   uint64_t* count, uint8_t flag, uint64_t* offset) {
  if (count) *count = 0;
  if (offset) *offset = 0;
  return Relay(StreamTable(), &StreamOps::getPlayStream, -1, tunerIndex, bufferLength, flag, count,
               offset);
}

int32_t UsbOstraDriverInterProcComm::getRecDateListCount(uint32_t* count) {
  return Relay(ContentsTable(), &ContentsOps::getRecDateListCount, kNoService, count);
}

int32_t UsbOstraDriverInterProcComm::getRecDateList(uint32_t maximum, KQ730_RecDateInfo_t* dates,
                                                    uint32_t* count) {
  if (count) *count = 0;
  return Relay(ContentsTable(), &ContentsOps::getRecDateList, -1, maximum, dates, count);
}

int32_t UsbOstraDriverInterProcComm::getRecInfoList(KQ730_ContentInfo_t* titles, uint32_t maximum,
                                                    uint32_t* count,
                                                    const KQ730_RecDateInfo_t& date) {
  if (count) *count = 0;
  return Relay(ContentsTable(), &ContentsOps::getRecList, -1, titles, maximum, count, date);
}

int32_t UsbOstraDriverInterProcComm::setThumbnailData(uint32_t tunerIndex, uint32_t uniqueId,
                                                      const uint8_t* bytes, uint32_t length) {
  if (!Root()) return kNoService;
  return Relay(ContentsTable(), &ContentsOps::setThumbnailData, -1, tunerIndex, uniqueId, bytes,
               length);
}

int32_t UsbOstraDriverInterProcComm::getThumbnailOfRecContent(uint32_t uniqueId, uint8_t* buffer,
                                                              uint64_t bufferLength,
                                                              uint64_t* outLength) {
  if (!Root()) return kNoService;
  return Relay(ContentsTable(), &ContentsOps::getThumbnailOfRecContent, -1, uniqueId, buffer,
               bufferLength, outLength);
}
