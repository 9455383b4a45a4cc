// NativeTransportImpl: the network tuner's stream source. It owns the received queue
// (30,080-byte units, 8,192 of them) that the live HTTP receiver or the cloud receiver fills,
// the relay thread that moves each unit into the player queue (3,008-byte units, 1,024 of
// them) which the stream layer reads, the connection's device finder and its service provider,
// and it carries the streaming settings of the tuner as vendor actions. The operations that only
// make sense for a directly attached tuner answer fixed results.
//
// Locks: the transport lock serialises opens, starts, stops, pauses, bitrate reads and the
// action-carrying settings; the callback lock guards the five callback slots. The receiving-
// status callback runs later on the global queue; each queued report holds a shared liveness
// token, so a report that runs after term() or destruction calls nothing.
//
// Lifetime: the owner keeps every callback context alive until term() (or destruction) has
// returned. Destruction stops the receivers and the relay thread first and destroys the locks
// last. The player queue handed out by getStreamQueue lives as long as the transport.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/dmx_param.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/stream/source/cloud_receiver.h"
#include "tv-app/stream/source/http_stream_receiver.h"
#include "tv-app/stream/source/native_transport.h"
#include "tv-app/stream/source/ts_queue.h"

class NativeTransportImpl : public INativeTransport {
 public:
  static constexpr int kPlayerUnit = 3008;  // 16 packets
  static constexpr int kPlayerUnits = 1024;
  static constexpr int kReceivedUnit = 30080;  // 160 packets
  static constexpr int kReceivedUnits = 8192;
  static constexpr int kPacketSize = 188;

  static constexpr uint32_t kFailed = 0x80000000u;
  static constexpr uint32_t kNotSupported = 0x80000001u;
  static constexpr uint32_t kRefused = 0x80000002u;
  static constexpr uint32_t kWrongState = 0x80000003u;
  static constexpr uint32_t kTunerStateUnread = 0xE001u;
  static constexpr uint32_t kTunerStateNull = 0xE002u;

  enum ReceivingStatusType_t : int32_t {
    kTunerBusy = 3,
    kConnectionLost = 4,
    kQueueOverflow = 5,
    kStreamRefused = 7,
    // The live stream went 10 s without a byte (the receiver opens it again), and its bytes
    // came back.
    kStreamStalled = 8,
    kStreamFlowing = 9,
  };
  enum CommandType_t : int32_t { kStreamReception = 30 };
  enum VideoQual_t : int32_t { kDirect = 0, kHigh = 1, kMid = 2, kLow = 3, kLowest = 4 };

  struct _TunerStatus {
    uint8_t locked;
    int8_t cnr;  // 127 when unknown
    double ber;
    uint32_t frequency;
    uint32_t agc;
    uint32_t bitrate;
    uint8_t needNetworkStationSearch;
  };

  using TunerStatusNotifyFunc = void (*)(void* context, const _TunerStatus& status);
  using BatteryNotifyFunc = void (*)(void* context, int8_t, int32_t, int32_t);
  using ButtonPushedNotifyFunc = void (*)(void* context);
  using ReceivingStatusNotifyFunc = void (*)(void* context, ReceivingStatusType_t type,
                                             CommandType_t command);
  using SimInsertionNotifyFunc = void (*)(void* context, uint8_t inserted);
  // Whether the tuner-server link is up (non-zero); none answers 0.
  using ConnectionStateQuery = std::function<int()>;

  NativeTransportImpl();
  ~NativeTransportImpl();
  NativeTransportImpl(const NativeTransportImpl&) = delete;
  NativeTransportImpl& operator=(const NativeTransportImpl&) = delete;

  // Creates the receivers and starts the relay thread; the identifier is not used.
  uint32_t initialize(const uint8_t (&id)[16], bool isLocal, uint16_t hostPort);
  // Clears every callback: nothing is called once it returns.
  void term();

  // INativeTransport
  uint32_t getStreamQueue(iTsQueueOut** out, void* context) override;
  uint32_t selectChannel(int32_t value, bool a, bool b, bool lowBand) override;
  uint32_t GetTunerState(bool* locked, int8_t* cnr, int16_t* level, ErrorRate* ber,
                         ErrorRate* unused, bool flag, uint16_t value) override;
  int32_t GetPacketSize() override { return kPacketSize; }
  uint32_t StartStreaming() override;
  uint32_t StopStreaming() override;
  uint32_t PrepareToDecode(size_t size) override;

  // Fixed answers of a directly attached tuner's operations.
  uint32_t GetCurrentMode(int32_t* mode);
  uint32_t ChangeMode(uint8_t*, uint8_t*, char*);
  uint32_t TunerReset(int32_t mode);
  uint32_t GetVersionInformation(uint16_t* protocol, uint16_t* other);
  uint32_t GetTsList(uint32_t*, uint16_t*, uint32_t);
  uint32_t GetGenerationNumber(uint16_t, uint8_t*);
  uint32_t GetQvxFwExtVirsion(uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint16_t*);
  uint32_t ReadEEPROM(uint16_t, uint32_t, uint32_t, uint8_t*);
  uint32_t WriteEEPROM(uint16_t, uint32_t, uint32_t, uint8_t*);
  uint32_t StartSignalMonitoring(uint16_t interval);
  uint32_t StopSignalMonitoring();
  uint32_t GetBatteryState(uint32_t* percent, bool* charging, int32_t* milliVolt);
  uint32_t StartBatteryMonitoring(uint16_t interval);
  uint32_t StopBatteryMonitoring();
  uint32_t GetUsbPowerState(bool* powered);
  uint32_t FirmwareUpdateRequest(uint16_t blocks, bool* accepted);
  uint32_t FirmwareUpdateSendBlock(uint8_t* block, uint32_t size);
  uint32_t FirmwareUpdateFinishRequest(uint8_t* result);
  uint32_t FirmwareRebootRequest();
  uint32_t EnableSIMAccess();
  uint32_t GetSimInsertion(uint8_t* inserted);
  uint32_t GetTsDict(void** dictionary);
  uint32_t SetTsDict(void* dictionary);
  uint32_t ResetTsDict();

  // Callback slots (stored under the callback lock; 0).
  uint32_t setTunerStatusCallBack(void* context, TunerStatusNotifyFunc func);
  uint32_t setBatteryStatusCallBack(void* context, BatteryNotifyFunc func);
  uint32_t setSimInsertionCallBack(void* context, SimInsertionNotifyFunc func);
  uint32_t setButtonPushedCallback(void* context, ButtonPushedNotifyFunc func);
  uint32_t setReceivingStatusCallBack(void* context, ReceivingStatusNotifyFunc func);

  // A null block: 0x80000002; else the block runs at once on the caller's thread.
  uint32_t asyncPerfomeOnSendRecvThread(const std::function<void()>& block);
  uint32_t syncPerfomeOnSendRecvThread(const std::function<void()>& block);
  uint32_t setStream(void* input, void* output);

  uint32_t getDevFinder(std::shared_ptr<DevFinder>& out);
  uint32_t getServiceProvider(std::shared_ptr<IServiceProvider>& out);
  // The provider with its settings operations (shared like getServiceProvider).
  std::shared_ptr<ServiceEventObserver> serviceEventObserver() { return mServiceEventObserver; }

  // Streaming settings carried as vendor actions.
  uint32_t setDualMonoMode(uint8_t mode);
  uint32_t setRecordQuality(VideoQual_t quality);
  uint32_t getRecordQuality(VideoQual_t* quality);
  uint32_t setRecordParameter(bool detachable);
  uint32_t getRecordParameter(bool* detachable);
  uint32_t FirmwareUpdateRequest(const char* url);
  uint32_t TunerInitializeRequest();
  uint32_t SetOneSegOnlyStatus(bool oneSegOnly);

  uint32_t setChannel(DMXParam::Channel channel);
  uint32_t setMediaContent(DMXParam::DmsContent content, uint64_t offset);
  uint32_t pauseStreamRecv(bool pause);
  uint32_t GetBitrate();
  // While streaming, appends the bytes to the received queue; otherwise drops them.
  void setReceivedStream(const uint8_t* data, int32_t length);

  bool getIsLocal() const { return mIsLocalNonCloud.load(); }
  uint16_t getHostPort() const { return mHostPort.load(); }
  void setUpnpPort(uint16_t port) { mUpnpPort.store(port); }
  uint16_t getUpnpPort() const { return mUpnpPort.load(); }
  void setPassDisconnect(bool pass) { mPassDisconnect.store(pass); }

  uint32_t GetTunerState(_TunerStatus& out);
  void RaiseTunerStateNotification(const _TunerStatus& status);

  bool isMatchLastCommandTag(int32_t tag) const { return tag == mLastCommandTag; }
  void notifyReceivedResponce() { mCommandWait.set(); }
  void streamRecvError(ReceivingStatusType_t type, CommandType_t command);

  // The tuner-server link's state (the shell's DaemonAccess in the application).
  void setTunerConnectionStateQuery(ConnectionStateQuery query);

  // The vendor word of a quality (0 to 4), null for any other value.
  static const char* qualityWord(int32_t quality);

 private:
  class Relay;
  class LiveReceiver;
  struct Liveness {
    std::recursive_mutex lock;
    bool alive = true;
  };

  uint32_t invokeVendor(const char* action, const ActionArguments& in, ActionArguments& out);
  static void onLiveStatus(void* self, int status);

  // Locks first, so that they are destroyed last.
  CLMutex mCommandMutex;
  CLMutex mEventCallBackPointerMutex;
  CLSignal mCommandWait;
  std::shared_ptr<Liveness> mLiveness;
  std::atomic<uint8_t> mTerm{0};
  const int16_t mLastCommandTag = -1;
  TsQueue mReceivedTsQueue;
  TsQueue mPlayerTsQueue;
  std::unique_ptr<Relay> mRelay;
  std::unique_ptr<LiveReceiver> mLiveReceiver;
  std::unique_ptr<CloudReceiver> mCloudReceiver;
  std::atomic<uint8_t> mIsStreamReceiving{0};

  TunerStatusNotifyFunc mTunerStatusNotifyFunc = nullptr;
  void* mTunerStatusNotifyContext = nullptr;
  BatteryNotifyFunc mBatteryNotifyFunc = nullptr;
  void* mBatteryNotifyContext = nullptr;
  ButtonPushedNotifyFunc mButtonPushedNotifyFunc = nullptr;
  void* mButtonPushedNotifyContext = nullptr;
  ReceivingStatusNotifyFunc mReceivingStatusNotifyFunc = nullptr;
  void* mReceivingStatusNotifyContext = nullptr;
  SimInsertionNotifyFunc mSimInsertionNotifyFunc = nullptr;
  void* mSimInsertionNotifyContext = nullptr;

  std::shared_ptr<DevFinder> mDevFinder;
  std::shared_ptr<ServiceEventObserver> mServiceEventObserver;
  uint8_t misCloudContent = 0;
  uint8_t mIsOnesegOnlyModeSelection = 0;
  uint8_t mIsStartRecv = 0;
  DMXParam::Channel mCh{};
  std::unique_ptr<DMXParam::DmsContent> mMediaContent;
  std::atomic<bool> mIsLocalNonCloud{true};
  std::atomic<uint16_t> mHostPort{0};
  std::atomic<uint16_t> mUpnpPort{0};
  std::atomic<bool> mPassDisconnect{false};
  ConnectionStateQuery mConnectionState;  // under the transport lock
};
