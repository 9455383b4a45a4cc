#include "tv-app/network-tuner/native_transport_impl.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"

namespace {

void transportPauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Moves each unit of the received queue into the player queue until it is terminated.
class NativeTransportImpl::Relay : public CLThread {
 public:
  Relay(TsQueue& received, TsQueue& player) : received_(received), player_(player) {}
  ~Relay() override { stop(); }

  void setCloudMode(bool cloud) { cloud_.store(cloud); }
  void setDownloadSizeCallback(void (*callback)(void*, int64_t), void* receiver) {
    std::lock_guard<std::mutex> hold(callbackLock_);
    callback_ = callback;
    receiver_ = receiver;
  }
  // Empties the player queue.
  void reset() { player_.reset(); }
  // Sets the stop mark, resets and finishes both queues (waking every waiter) and waits.
  void stop() {
    stop_.store(true);
    received_.reset();
    player_.reset();
    received_.finish();
    player_.finish();
    if (isRunning()) terminate(1);
  }

  unsigned task() override {
    std::vector<uint8_t> unit(kReceivedUnit);
    while (!stop_.load()) {
      unsigned long n = 0;
      const uint32_t r = received_.getData(unit.data(), kReceivedUnit, &n, true, 200);
      if (stop_.load()) break;
      if (r == TsQueue::kEndOfStream) {
        player_.setEofFlag();
        transportPauseMs(100);
        continue;
      }
      if (r > TsQueue::kLevelLow || n == 0) {
        // Nothing yet (or the wait ran out).
        transportPauseMs(1);
        continue;
      }
      if (cloud_.load()) {
        std::lock_guard<std::mutex> hold(callbackLock_);
        if (callback_) callback_(receiver_, int64_t(n));
      }
      player_.addData(unit.data(), int(n), false);
    }
    return 0;
  }

 private:
  TsQueue& received_;
  TsQueue& player_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cloud_{false};
  std::mutex callbackLock_;
  void (*callback_)(void*, int64_t) = nullptr;
  void* receiver_ = nullptr;
};

// The live receiver: keeps the URL of an open, runs one transfer of the HTTP stream receiver
// into the received queue per start.
class NativeTransportImpl::LiveReceiver {
 public:
  LiveReceiver(TsQueue& queue, HttpStreamReceiver::StatusCallback callback, void* user)
      : queue_(queue) {
    receiver_.setStatusCallback(callback, user);
  }
  ~LiveReceiver() { closeStream(); }

  // The length counts the terminating zero. Refused: no URL, longer than the receiver takes,
  // or not a plain http:// URL.
  int openHttpStream(const char* url, uint32_t length, bool isContent, uint64_t offset) {
    if (!url || length < 2 || length - 1 > HttpStreamReceiver::kMaxUrl) return -1;
    const size_t n = strnlen(url, length);
    if (n < 8 || strncasecmp(url, "http://", 7) != 0) return -1;
    url_.assign(url, n);
    isContent_ = isContent;
    offset_ = offset;
    return 0;
  }
  int startStream() {
    stopTransfer();
    receiver_.setOffset(offset_);
    return receiver_.start(url_.c_str(), unsigned(url_.size()), &queue_, 0) == 0 ? 0 : -1;
  }
  int closeStream() {
    stopTransfer();
    return 0;
  }
  void setIsPause(bool pause) { receiver_.setIsPause(pause); }
  uint32_t getBitrate() { return receiver_.getBitrateRecorder().GetBitrate(); }

 private:
  // The queue is reset first so that a transfer waiting on a full queue can end; what came in
  // meanwhile is dropped afterwards.
  void stopTransfer() {
    queue_.reset();
    receiver_.stop();
    queue_.reset();
  }

  TsQueue& queue_;
  HttpStreamReceiver receiver_;
  std::string url_;
  bool isContent_ = false;
  uint64_t offset_ = 0;
};

NativeTransportImpl::NativeTransportImpl()
    : mLiveness(std::make_shared<Liveness>()),
      mReceivedTsQueue(kReceivedUnit, kReceivedUnits),
      mPlayerTsQueue(kPlayerUnit, kPlayerUnits),
      mDevFinder(std::make_shared<DevFinder>()),
      mServiceEventObserver(std::make_shared<ServiceEventObserver>()) {
  mCommandWait.reset();
}

NativeTransportImpl::~NativeTransportImpl() {
  // Receivers and relay first: their threads and callbacks take the locks below.
  term();
  mLiveReceiver.reset();
  if (mRelay) mRelay->stop();
  mRelay.reset();
  if (mCloudReceiver) mCloudReceiver->closeStream();
  mCloudReceiver.reset();
  // The provider's thread ends before the device finder it uses goes.
  mServiceEventObserver.reset();
  mDevFinder.reset();
}

uint32_t NativeTransportImpl::initialize(const uint8_t (&)[16], bool isLocal, uint16_t hostPort) {
  CLLocker hold(&mCommandMutex);
  if (!mRelay) {
    mRelay = std::make_unique<Relay>(mReceivedTsQueue, mPlayerTsQueue);
    mRelay->run(CLThread::kPriorityDefault);
  }
  if (!mLiveReceiver) mLiveReceiver = std::make_unique<LiveReceiver>(mReceivedTsQueue, &onLiveStatus, this);
  if (!mCloudReceiver) mCloudReceiver = std::make_unique<CloudReceiver>(&mReceivedTsQueue);
  mRelay->setDownloadSizeCallback(&CloudReceiver::addDownloadSizeDeltaCallback, mCloudReceiver.get());
  mIsLocalNonCloud.store(isLocal);
  mHostPort.store(hostPort);
  return 0;
}

void NativeTransportImpl::term() {
  mTerm.store(1);
  {
    CLLocker hold(&mEventCallBackPointerMutex);
    mTunerStatusNotifyFunc = nullptr;
    mTunerStatusNotifyContext = nullptr;
    mBatteryNotifyFunc = nullptr;
    mBatteryNotifyContext = nullptr;
    mButtonPushedNotifyFunc = nullptr;
    mButtonPushedNotifyContext = nullptr;
    mReceivingStatusNotifyFunc = nullptr;
    mReceivingStatusNotifyContext = nullptr;
    mSimInsertionNotifyFunc = nullptr;
    mSimInsertionNotifyContext = nullptr;
  }
  // Waits for a queued report that is calling just now; later ones call nothing.
  std::lock_guard<std::recursive_mutex> hold(mLiveness->lock);
  mLiveness->alive = false;
}

uint32_t NativeTransportImpl::getStreamQueue(iTsQueueOut** out, void*) {
  if (!out) return kRefused;
  *out = &mPlayerTsQueue;
  return 0;
}

// ---- fixed answers ----

uint32_t NativeTransportImpl::selectChannel(int32_t, bool, bool, bool) {
  CLLocker hold(&mCommandMutex);
  return 0;
}
uint32_t NativeTransportImpl::EnableSIMAccess() {
  CLLocker hold(&mCommandMutex);
  return 0;
}
uint32_t NativeTransportImpl::GetVersionInformation(uint16_t* protocol, uint16_t* other) {
  CLLocker hold(&mCommandMutex);
  return !protocol || !other ? kRefused : kNotSupported;
}
uint32_t NativeTransportImpl::GetCurrentMode(int32_t* mode) {
  CLLocker hold(&mCommandMutex);
  return !mode ? kRefused : kNotSupported;
}

#define NT_FIXED(signature)                 \
  uint32_t NativeTransportImpl::signature { \
    CLLocker hold(&mCommandMutex);          \
    return kNotSupported;                   \
  }
NT_FIXED(ChangeMode(uint8_t*, uint8_t*, char*))
NT_FIXED(TunerReset(int32_t))
NT_FIXED(StartSignalMonitoring(uint16_t))
NT_FIXED(StopSignalMonitoring())
NT_FIXED(GetBatteryState(uint32_t*, bool*, int32_t*))
NT_FIXED(StartBatteryMonitoring(uint16_t))
NT_FIXED(StopBatteryMonitoring())
NT_FIXED(GetUsbPowerState(bool*))
NT_FIXED(FirmwareUpdateRequest(uint16_t, bool*))
NT_FIXED(FirmwareUpdateSendBlock(uint8_t*, uint32_t))
NT_FIXED(FirmwareUpdateFinishRequest(uint8_t*))
NT_FIXED(FirmwareRebootRequest())
NT_FIXED(GetSimInsertion(uint8_t*))
NT_FIXED(GetTsList(uint32_t*, uint16_t*, uint32_t))
NT_FIXED(GetGenerationNumber(uint16_t, uint8_t*))
NT_FIXED(GetTsDict(void**))
NT_FIXED(SetTsDict(void*))
NT_FIXED(ResetTsDict())
#undef NT_FIXED

uint32_t NativeTransportImpl::GetQvxFwExtVirsion(uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint16_t*) {
  return kNotSupported;
}
uint32_t NativeTransportImpl::ReadEEPROM(uint16_t, uint32_t, uint32_t, uint8_t*) {
  return kNotSupported;
}
uint32_t NativeTransportImpl::WriteEEPROM(uint16_t, uint32_t, uint32_t, uint8_t*) {
  return kNotSupported;
}

// ---- callbacks and plumbing ----

uint32_t NativeTransportImpl::setTunerStatusCallBack(void* context, TunerStatusNotifyFunc func) {
  CLLocker hold(&mEventCallBackPointerMutex);
  mTunerStatusNotifyFunc = func;
  mTunerStatusNotifyContext = context;
  return 0;
}
uint32_t NativeTransportImpl::setBatteryStatusCallBack(void* context, BatteryNotifyFunc func) {
  CLLocker hold(&mEventCallBackPointerMutex);
  mBatteryNotifyFunc = func;
  mBatteryNotifyContext = context;
  return 0;
}
uint32_t NativeTransportImpl::setSimInsertionCallBack(void* context, SimInsertionNotifyFunc func) {
  CLLocker hold(&mEventCallBackPointerMutex);
  mSimInsertionNotifyFunc = func;
  mSimInsertionNotifyContext = context;
  return 0;
}
uint32_t NativeTransportImpl::setButtonPushedCallback(void* context, ButtonPushedNotifyFunc func) {
  CLLocker hold(&mEventCallBackPointerMutex);
  mButtonPushedNotifyFunc = func;
  mButtonPushedNotifyContext = context;
  return 0;
}
uint32_t NativeTransportImpl::setReceivingStatusCallBack(void* context,
                                                         ReceivingStatusNotifyFunc func) {
  CLLocker hold(&mEventCallBackPointerMutex);
  mReceivingStatusNotifyFunc = func;
  mReceivingStatusNotifyContext = context;
  return 0;
}

uint32_t NativeTransportImpl::asyncPerfomeOnSendRecvThread(const std::function<void()>& block) {
  if (!block) return kRefused;
  block();
  return 0;
}
uint32_t NativeTransportImpl::syncPerfomeOnSendRecvThread(const std::function<void()>& block) {
  return asyncPerfomeOnSendRecvThread(block);
}

uint32_t NativeTransportImpl::setStream(void*, void*) {
  CLLocker hold(&mCommandMutex);
  mIsStartRecv = 0;
  return 0;
}

uint32_t NativeTransportImpl::getDevFinder(std::shared_ptr<DevFinder>& out) {
  CLLocker hold(&mCommandMutex);
  out = mDevFinder;
  return 0;
}

uint32_t NativeTransportImpl::getServiceProvider(std::shared_ptr<IServiceProvider>& out) {
  out = mServiceEventObserver;
  return 0;
}

void NativeTransportImpl::setTunerConnectionStateQuery(ConnectionStateQuery query) {
  CLLocker hold(&mCommandMutex);
  mConnectionState = std::move(query);
}

// ---- streaming ----

uint32_t NativeTransportImpl::setChannel(DMXParam::Channel channel) {
  {
    CLLocker hold(&mCommandMutex);
    if (mLiveReceiver) {
      const uint32_t length = uint32_t(strnlen(channel.url, sizeof channel.url)) + 1;
      if (mLiveReceiver->openHttpStream(channel.url, length, false, 0) != 0) return kRefused;
      mCh = channel;
    }
  }
  const uint16_t onid = channel.originalNetworkId;
  const DMXParam::BroadcastWave wave = onid == 4                ? DMXParam::kWaveBs
                                       : onid == 6 || onid == 7 ? DMXParam::kWaveCs
                                                                : DMXParam::kWaveTerrestrial;
  mServiceEventObserver->updateViewChannel(wave, channel.urlServiceId);
  return 0;
}

uint32_t NativeTransportImpl::setMediaContent(DMXParam::DmsContent content, uint64_t offset) {
  CLLocker hold(&mCommandMutex);
  const uint32_t length = uint32_t(strnlen(content.res, sizeof content.res)) + 1;
  bool opened = false;
  if (content.isCloudContent) {
    misCloudContent = 1;
    if (mCloudReceiver && mCloudReceiver->openHttpStream(content.res, length, true, offset) != 0)
      return kRefused;
    opened = mCloudReceiver != nullptr;
  } else {
    misCloudContent = 0;
    if (mLiveReceiver) {
      if (mLiveReceiver->openHttpStream(content.res, length, true, offset) != 0) return kRefused;
      opened = true;
    }
  }
  if (opened) {
    if (!mMediaContent) mMediaContent = std::make_unique<DMXParam::DmsContent>();
    *mMediaContent = content;
  }
  if (mRelay) mRelay->setCloudMode(misCloudContent != 0);
  return 0;
}

uint32_t NativeTransportImpl::StartStreaming() {
  CLLocker hold(&mCommandMutex);
  if (mIsStreamReceiving.load()) return 0;
  const int linked = mConnectionState ? mConnectionState() : 0;
  if (linked == 0 && mCh.url[0] == '\0') return 0;
  mIsStreamReceiving.store(1);
  int rc = -1;
  if (misCloudContent) {
    rc = mCloudReceiver ? mCloudReceiver->startStream() : -1;
  } else {
    if (mRelay) mRelay->setCloudMode(false);
    rc = mLiveReceiver ? mLiveReceiver->startStream() : -1;
  }
  if (rc != 0) {
    // Cleared, so that the next start tries again.
    mIsStreamReceiving.store(0);
    return kRefused;
  }
  return 0;
}

uint32_t NativeTransportImpl::StopStreaming() {
  CLLocker hold(&mCommandMutex);
  mIsStreamReceiving.store(0);
  int rc = 0;
  if (misCloudContent) {
    if (mCloudReceiver) rc = mCloudReceiver->closeStream();
    misCloudContent = 0;
  } else if (mLiveReceiver) {
    rc = mLiveReceiver->closeStream();
  }
  if (rc != 0) return kRefused;
  if (mRelay) mRelay->reset();
  return 0;
}

uint32_t NativeTransportImpl::PrepareToDecode(size_t) {
  mPlayerTsQueue.reset();
  return 0;
}

uint32_t NativeTransportImpl::pauseStreamRecv(bool pause) {
  CLLocker hold(&mCommandMutex);
  if (misCloudContent) {
    if (mCloudReceiver) mCloudReceiver->setIsPause(pause);
  } else if (mLiveReceiver) {
    mLiveReceiver->setIsPause(pause);
  }
  return 0;
}

uint32_t NativeTransportImpl::GetBitrate() {
  CLLocker hold(&mCommandMutex);
  return mLiveReceiver ? mLiveReceiver->getBitrate() : 0;
}

void NativeTransportImpl::setReceivedStream(const uint8_t* data, int32_t length) {
  if (mIsStreamReceiving.load() && data && length > 0)
    mReceivedTsQueue.addData(data, length, false);
}

void NativeTransportImpl::onLiveStatus(void* self, int status) {
  auto* t = static_cast<NativeTransportImpl*>(self);
  switch (status) {
    case 2: t->streamRecvError(kTunerBusy, kStreamReception); break;  // 503 or no answer
    case 5: t->streamRecvError(kConnectionLost, kStreamReception); break;  // live read failure
    case 6: break;                                                         // the end
    case 9: t->streamRecvError(kQueueOverflow, kStreamReception); break;   // full queue
    case HttpStreamReceiver::kStatusStalled: t->streamRecvError(kStreamStalled, kStreamReception); break;
    case HttpStreamReceiver::kStatusFlowing: t->streamRecvError(kStreamFlowing, kStreamReception); break;
    default: t->streamRecvError(kStreamRefused, kStreamReception); break;  // any other status
  }
}

void NativeTransportImpl::streamRecvError(ReceivingStatusType_t type, CommandType_t command) {
  ReceivingStatusNotifyFunc func;
  void* context;
  {
    CLLocker hold(&mEventCallBackPointerMutex);
    if (type == kConnectionLost && !mPassDisconnect.load()) {
      mDevFinder->finish();
      mServiceEventObserver->stopDmsCache();
    }
    func = mReceivingStatusNotifyFunc;
    context = mReceivingStatusNotifyContext;
  }
  if (!func) return;
  std::shared_ptr<Liveness> token = mLiveness;
  quarn::DispatchQueue::global().async([token, func, context, type, command] {
    std::lock_guard<std::recursive_mutex> hold(token->lock);
    if (token->alive) func(context, type, command);
  });
}

// ---- tuner state ----

uint32_t NativeTransportImpl::GetTunerState(_TunerStatus& out) {
  CLLocker hold(&mCommandMutex);
  COfdmTunerInfo info;
  if (mServiceEventObserver->getOfdmTunerInfo(info) != 0) {
    out.cnr = 127;
    return kTunerStateUnread;
  }
  out.locked = info.sync ? 1 : 0;
  out.cnr = info.sync ? int8_t(info.cn) : 0;
  out.ber = double(info.ber);
  out.frequency = info.frequency;
  out.agc = info.agc;
  out.needNetworkStationSearch = info.needNetworkStationSearch ? 1 : 0;
  out.bitrate = GetBitrate();
  return 0;
}

uint32_t NativeTransportImpl::GetTunerState(bool* locked, int8_t* cnr, int16_t*, ErrorRate* ber,
                                            ErrorRate*, bool, uint16_t) {
  if (!locked || !cnr || !ber) return kTunerStateNull;
  _TunerStatus status{};
  if (const uint32_t rc = GetTunerState(status); rc != 0) return rc;
  *locked = status.locked != 0;
  *cnr = status.cnr;
  ber->value = status.ber;
  RaiseTunerStateNotification(status);
  return 0;
}

void NativeTransportImpl::RaiseTunerStateNotification(const _TunerStatus& status) {
  TunerStatusNotifyFunc func;
  void* context;
  {
    CLLocker hold(&mEventCallBackPointerMutex);
    func = mTunerStatusNotifyFunc;
    context = mTunerStatusNotifyContext;
  }
  if (func) func(context, status);
}

// ---- settings carried as vendor actions ----

const char* NativeTransportImpl::qualityWord(int32_t q) {
  static const char* const kWords[] = {"direct", "high", "mid", "low", "lowest"};
  return q >= 0 && q <= 4 ? kWords[q] : nullptr;
}

uint32_t NativeTransportImpl::invokeVendor(const char* action, const ActionArguments& in,
                                           ActionArguments& out) {
  return uint32_t(mDevFinder->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                                     action, in, out));
}

uint32_t NativeTransportImpl::setRecordQuality(VideoQual_t quality) {
  CLLocker hold(&mCommandMutex);
  if (!mDevFinder) return kWrongState;
  const char* word = qualityWord(quality);
  if (!word) return kNotSupported;  // no word exists for it
  ActionArguments out;
  invokeVendor("X_SetTranscodeSetting",
               {{"Mode", "record"}, {"Transcode", ""}, {"Resolution", ""}, {"VideoBitrate", ""},
                {"DualMonoral", ""}, {"Other", word}},
               out);
  return 0;
}

uint32_t NativeTransportImpl::getRecordQuality(VideoQual_t* quality) {
  CLLocker hold(&mCommandMutex);
  if (!mDevFinder) return kWrongState;
  ActionArguments out = vendor::outArguments(
      {"Mode", "Transcode", "Resolution", "VideoBitrate", "DualMonoral", "Other"});
  VideoQual_t q = kDirect;
  if (invokeVendor("X_GetTranscodeSetting", {{"Mode", "record"}}, out) == 0) {
    const std::string other = vendor::valueOf(out, "Other");
    q = kHigh;
    for (int32_t i = 0; i <= 4; ++i)
      if (other == qualityWord(i)) q = VideoQual_t(i);
  }
  if (quality) *quality = q;
  return 0;
}

uint32_t NativeTransportImpl::setDualMonoMode(uint8_t mode) {
  CLLocker hold(&mCommandMutex);
  if (!mDevFinder) return kWrongState;
  const char* wanted = mode == 1 ? "LL" : mode == 2 ? "RR" : "LR";
  ActionArguments current = vendor::outArguments(
      {"Mode", "Transcode", "Resolution", "VideoBitrate", "DualMonoral", "Other"});
  if (invokeVendor("X_GetTranscodeSetting", {}, current) != 0) return 0;
  if (vendor::valueOf(current, "Mode") == "preview" &&
      vendor::valueOf(current, "DualMonoral") == wanted && vendor::valueOf(current, "Other").empty())
    return 0;
  ActionArguments out;
  invokeVendor("X_SetTranscodeSetting",
               {{"Mode", "preview"},
                {"Transcode", "yes"},
                {"Resolution", vendor::valueOf(current, "Resolution")},
                {"VideoBitrate", vendor::valueOf(current, "VideoBitrate")},
                {"DualMonoral", wanted},
                {"Other", ""}},
               out);
  return 0;
}

uint32_t NativeTransportImpl::setRecordParameter(bool detachable) {
  CLLocker hold(&mCommandMutex);
  if (!mDevFinder) return kWrongState;
  ActionArguments out;
  invokeVendor("X_SetRecordingParameter", {{"DetachableRec", detachable ? "1" : "0"}}, out);
  return 0;
}

uint32_t NativeTransportImpl::getRecordParameter(bool* detachable) {
  CLLocker hold(&mCommandMutex);
  if (!mDevFinder) return kWrongState;
  ActionArguments out = vendor::outArguments({"DetachableRec"});
  if (invokeVendor("X_GetRecordingParameter", {}, out) != 0) {
    if (detachable) *detachable = false;
    return 0;
  }
  const std::string v = vendor::valueOf(out, "DetachableRec");
  if (detachable && v == "0") *detachable = false;
  if (detachable && v == "1") *detachable = true;
  return 0;
}

uint32_t NativeTransportImpl::FirmwareUpdateRequest(const char* url) {
  CLLocker hold(&mCommandMutex);
  if (!mDevFinder) return kWrongState;
  ActionArguments out;
  return invokeVendor("X_UpdateFirmware", {{"UpdateMode", "immediately"}, {"FirmwareURL", url ? url : ""}},
                      out) == 0
             ? 0
             : kFailed;
}

uint32_t NativeTransportImpl::TunerInitializeRequest() {
  CLLocker hold(&mCommandMutex);
  if (!mDevFinder) return kWrongState;
  for (int attempt = 0; attempt < 10; ++attempt) {
    ActionArguments out;
    const uint32_t rc = invokeVendor("X_ResetAll", {{"ResetMode", "initial"}}, out);
    if (rc == uint32_t(vendor::kResetRefused)) return kWrongState;
    if (rc == 0) {
      mServiceEventObserver->stopDmsCache();
      mDevFinder->finish();
      return 0;
    }
    transportPauseMs(100);
  }
  return kWrongState;
}

uint32_t NativeTransportImpl::SetOneSegOnlyStatus(bool oneSegOnly) {
  CLLocker hold(&mCommandMutex);
  mIsOnesegOnlyModeSelection = oneSegOnly ? 1 : 0;
  return 0;
}
