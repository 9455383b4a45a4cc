// The local tuner source: the stream layer's one tuner source, which sits on the receiver's
// native transport through the UsbTuner adapter. Stream bytes come out of the transport's
// player queue one unit per GetStream (waiting at most 200 ms); tuning, lock state and C/N
// come from the transport's tuner state. The transport has one player queue, while the
// full-segment and one-segment players of a pair both read the source: every unit goes to
// each player that reads, in order. LocalTuner is the tuner-control face built over the
// source. Results are stream results of module 2.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/base/qvx_thread_lib.h"
#include "tv-app/stream/base/streaming.h"
#include "tv-app/stream/source/native_transport.h"

inline constexpr GUID IID_ILocalTuner = MakeGuid(0x3F1EE475, 0x9D07, 0x7347, 0xBCECE483F0D2E634ull);
inline constexpr GUID IID_ILocalTunerSource = MakeGuid(0x4C6F6354, 0x756E, 0x6572, 0x8F3A11D2C0A10002ull);
inline constexpr GUID IID_IStreamSource = MakeGuid(0x53747253, 0x6F75, 0x7263, 0x8F3A11D2C0A10003ull);

struct ILocalTunerInfo {
  int32_t cn;  // 127: no measurement
  int32_t errorRate1;
  int32_t errorRate2;
  int32_t signalLevel;  // 0-100
};
static_assert(sizeof(ILocalTunerInfo) == 16, "tuner info is four int32");

struct ILocalTunerChannelInfo {
  int32_t mode;
  int32_t channelNumber;
  int32_t frequency;
  int32_t identifier;
  uint8_t flag;
};

using ILocalTunerChannelMode = int32_t;
using ILocalTunerAntennaType = int32_t;
using ILocalTunerLNAMode = int32_t;
using TunerSegment = int32_t;

// What the source tells the player that reads it (the player passes itself to GetStream).
class IStreamSourceUser {
 public:
  virtual void NotifyNearToDropSourceTs() = 0;
  virtual void NotifyNotNearToDropSourceTs() = 0;

 protected:
  ~IStreamSourceUser() = default;
};

class IStreamSource : public IBaseObject {
 public:
  using Callback = void (*)(void* user, int32_t event);
  virtual StreamResult Init() = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult SetCallBack(Callback fn, void* user) = 0;
  virtual StreamResult GetPacketType(TsPacketType* type) = 0;
  virtual StreamResult GetStream(uint8_t* data, size_t length, size_t* got, void* player) = 0;
  virtual StreamResult StartStreaming() = 0;
  virtual StreamResult StopStreaming() = 0;
  virtual StreamResult PrepareToDecode(size_t size) = 0;

 protected:
  ~IStreamSource() = default;
};

class ILocalTunerSource : public IBaseObject {
 public:
  virtual StreamResult ChangeSegment(TunerSegment segment, int32_t value) = 0;
  virtual StreamResult GetSyncState(int32_t* out) = 0;
  virtual StreamResult GetSignalLevel(uint32_t* out) = 0;
  virtual StreamResult GetTunerInfo(ILocalTunerInfo* info) = 0;
  virtual StreamResult SetChannel(ILocalTunerChannelMode mode, int32_t channelNumber, bool flag, int32_t frequency) = 0;
  virtual StreamResult GetReceivingSensitivityInfo(uint32_t max, uint8_t* text, uint32_t* length) = 0;
  virtual StreamResult SetRS(bool on) = 0;
  virtual StreamResult SetLog(bool on) = 0;
  virtual StreamResult SetAntenna(ILocalTunerAntennaType type) = 0;
  virtual StreamResult GetAntenna(ILocalTunerAntennaType* type) = 0;
  virtual StreamResult SetExtLNA(ILocalTunerLNAMode mode) = 0;
  virtual StreamResult GetExtLNA(ILocalTunerLNAMode* mode) = 0;
  virtual StreamResult SetMainSegmentMode(bool on) = 0;
  virtual StreamResult EnableTsXfer(bool on) = 0;
  virtual StreamResult GetExternalAntennaExisting(bool* out) = 0;
  virtual bool IsStreamSourceSupported(StreamLayerMode mode) = 0;
  virtual StreamResult GetTunerDriverHandle(void** out) = 0;
  virtual StreamResult SetTunerOptionalObject(void* object) = 0;
  virtual StreamResult Init() = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult SetCallBack(IStreamSource::Callback fn, void* user) = 0;
  virtual StreamResult GetStream(uint8_t* data, size_t length, size_t* got, void* player) = 0;
  virtual StreamResult StartStreaming() = 0;
  virtual StreamResult StopStreaming() = 0;
  virtual ~ILocalTunerSource() = default;
};

class ILocalTuner : public IBaseObject {
 public:
  virtual StreamResult Init() = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult GetSyncState(int32_t* out) = 0;
  virtual StreamResult GetSignalLevel(uint32_t* out) = 0;
  virtual StreamResult GetTunerInfo(ILocalTunerInfo* info) = 0;
  virtual StreamResult SetChannel(const ILocalTunerChannelInfo& info) = 0;
  virtual StreamResult GetReceivingSensitivityInfo(uint32_t max, uint8_t* text, uint32_t* length) = 0;
  virtual StreamResult SetRS(bool on) = 0;
  virtual StreamResult SetLog(bool on) = 0;
  virtual StreamResult SetAntenna(ILocalTunerAntennaType type) = 0;
  virtual StreamResult GetAntenna(ILocalTunerAntennaType* type) = 0;
  virtual StreamResult SetExtLNA(ILocalTunerLNAMode mode) = 0;
  virtual StreamResult GetExtLNA(ILocalTunerLNAMode* mode) = 0;
  virtual StreamResult SetMainSegmentMode(bool on) = 0;
  virtual StreamResult GetExternalAntennaExisting(bool* out) = 0;
  virtual StreamResult SetTunerOptionalObject(void* object) = 0;
  virtual ~ILocalTuner() = default;
  static bool IsTunerRestricted() { return false; }
};

// The adapter over the transport. Answers: 0, 2 the transport refused, 9 no transport, and
// from Read 5 (queue close to dropping), 6 (no longer close), 8 (end of stream).
class UsbTuner {
 public:
  int32_t setUsbConnection(INativeTransport* transport);
  int32_t Init() { return 0; }
  int32_t Terminate() { return 0; }
  int32_t SetChannel(int32_t value, bool a, bool b);
  int32_t GetChannel(int32_t* out);
  int32_t GetTunerState(bool* lock, int8_t* cn, int16_t* level, ErrorRate* e1, ErrorRate* e2);
  int32_t Read(uint8_t* data, size_t length, size_t* got, void* player);
  int32_t StartStream();
  int32_t StopStream();
  int32_t PrepareToDecode(size_t size);
  int32_t GetPacketSize();

 private:
  std::atomic<INativeTransport*> transport_{nullptr};
  std::atomic<int32_t> last_value_{0};
};

class LocalTunerSource : public ILocalTunerSource, public IStreamSource, public RefCountedObject {
 public:
  static LocalTunerSource* CreateInstance();
  static StreamResult DestroyInstance(LocalTunerSource* source);

  StreamResult QueryInterface(const GUID& iid, void** out) override;
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override { return releaseRefCount(); }
  StreamResult ChangeSegment(TunerSegment, int32_t) override { return kOk; }
  StreamResult GetSignalLevel(uint32_t* out) override;
  StreamResult SetChannel(ILocalTunerChannelMode mode, int32_t channelNumber, bool flag, int32_t frequency) override;
  StreamResult SetRS(bool) override { return kNotImplemented; }
  StreamResult SetLog(bool) override { return kNotImplemented; }
  StreamResult SetAntenna(ILocalTunerAntennaType) override { return kNotImplemented; }
  StreamResult GetAntenna(ILocalTunerAntennaType*) override { return kNotImplemented; }
  StreamResult SetExtLNA(ILocalTunerLNAMode) override { return kNotImplemented; }
  StreamResult GetExtLNA(ILocalTunerLNAMode*) override { return kNotImplemented; }
  StreamResult SetMainSegmentMode(bool on) override;
  StreamResult EnableTsXfer(bool on) override;
  StreamResult GetExternalAntennaExisting(bool* out) override;
  bool IsStreamSourceSupported(StreamLayerMode) override { return true; }
  StreamResult GetTunerDriverHandle(void** out) override;
  StreamResult SetCallBack(IStreamSource::Callback, void*) override { return kOk; }
  StreamResult GetStream(uint8_t*, size_t, size_t*, void*) override { return kOk; }
  StreamResult StartStreaming() override { return kOk; }
  StreamResult StopStreaming() override { return kOk; }
  int32_t channelNumber();

 protected:
  static constexpr StreamResult kOk = MakeStreamSuccess(kModuleSource, 0);
  static constexpr StreamResult kNotImplemented = MakeStreamError(kModuleSource, kCodeNotImplemented);
  LocalTunerSource();
  ~LocalTunerSource() override = default;

  void* driver_handle_ = nullptr;
  QvxThreadLib::QvxRecursiveMutex mutex_;
  int32_t channel_number_ = 13;
  int32_t packet_size_ = 188;
  bool main_segment_mode_ = true;
  bool ts_xfer_ = true;
  bool last_flag_ = false;
};

class LocalTunerSourceUsb : public LocalTunerSource {
 public:
  LocalTunerSourceUsb() = default;
  ~LocalTunerSourceUsb() override;

  StreamResult GetSyncState(int32_t* out) override;
  StreamResult GetTunerInfo(ILocalTunerInfo* info) override;
  StreamResult SetChannel(ILocalTunerChannelMode mode, int32_t channelNumber, bool flag, int32_t frequency) override;
  StreamResult GetReceivingSensitivityInfo(uint32_t max, uint8_t* text, uint32_t* length) override;
  StreamResult SetTunerOptionalObject(void* object) override;
  StreamResult Init() override;
  StreamResult Terminate() override;
  StreamResult GetStream(uint8_t* data, size_t length, size_t* got, void* player) override;
  StreamResult StartStreaming() override;
  StreamResult StopStreaming() override;
  StreamResult GetPacketType(TsPacketType* type) override;
  StreamResult PrepareToDecode(size_t size) override;
  const char* getTunerModuleName() const { return "USB"; }
  const char* getAddress() const { return ""; }

  // The DAGC figure of the next reception text; 23 to 99, then 23 again.
  static void ResetSensitivityCounter();

  // Units kept for a reader that is behind the others; a reader that falls this far behind
  // (a player that stopped reading) is forgotten and starts again at the newest unit.
  static constexpr size_t kMaxPendingUnits = 1024;

 private:
  struct Reader {
    void* player;
    std::deque<std::vector<uint8_t>> pending;  // units another reader took from the transport
  };
  StreamResult ensureInitialized();
  bool streaming();
  // The reader's oldest pending unit into data (true), registering an unknown reader.
  bool takePending_locked(void* player, uint8_t* data, size_t length, size_t* got);
  void shareUnit_locked(void* player, const uint8_t* data, size_t got);

  UsbTuner tuner_;
  bool initialized_ = false;
  bool streaming_ = false;
  // One reader at a time takes a unit from the transport, and shares it under readers_mutex_
  // (taken after read_mutex_).
  std::mutex read_mutex_;
  std::mutex readers_mutex_;
  std::vector<Reader> readers_;
};

class LocalTuner : public ILocalTuner, public RefCountedObject {
 public:
  // Holds one reference on the source until destruction.
  explicit LocalTuner(ILocalTunerSource* source);
  ~LocalTuner() override;

  StreamResult QueryInterface(const GUID& iid, void** out) override;
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override { return releaseRefCount(); }
  StreamResult Init() override;
  StreamResult Terminate() override;
  StreamResult GetSyncState(int32_t* out) override;
  StreamResult GetSignalLevel(uint32_t* out) override;
  StreamResult GetTunerInfo(ILocalTunerInfo* info) override;
  StreamResult SetChannel(const ILocalTunerChannelInfo& info) override;
  StreamResult GetReceivingSensitivityInfo(uint32_t max, uint8_t* text, uint32_t* length) override;
  StreamResult SetRS(bool on) override;
  StreamResult SetLog(bool on) override;
  StreamResult SetAntenna(ILocalTunerAntennaType type) override;
  StreamResult GetAntenna(ILocalTunerAntennaType* type) override;
  StreamResult SetExtLNA(ILocalTunerLNAMode mode) override;
  StreamResult GetExtLNA(ILocalTunerLNAMode* mode) override;
  StreamResult SetMainSegmentMode(bool on) override;
  StreamResult GetExternalAntennaExisting(bool* out) override;
  StreamResult SetTunerOptionalObject(void* object) override;

 private:
  StreamResult viaStreamFace(bool init);
  ILocalTunerSource* source_;
};
