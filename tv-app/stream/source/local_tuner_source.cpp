/*
 * Serves a transport stream and tuner readings from a native transport, and puts a tuner-control
 * object on top that forwards to the source. Tuning and state calls go from LocalTuner through
 * LocalTunerSourceUsb to UsbTuner, whose small integer answers become stream results on the way
 * back. Stream data goes from the transport's queue into the calling player's buffer and is copied
 * to the other registered readers. StartStreaming must succeed before GetStream or PrepareToDecode
 * is accepted, while initialization happens on demand. Locks nest in one order: mutex_ or
 * read_mutex_ first, readers_mutex_ last.
 */
#include "tv-app/stream/source/local_tuner_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr StreamResult kOk = MakeStreamSuccess(kModuleSource, 0);
// Still a success result, so a caller that tests only for failure takes an ended stream for a
// normal read; it has to look at the code or at the byte count.
constexpr StreamResult kNoDataNow = MakeStreamSuccess(kModuleSource, 0x53);
StreamResult Err(int code) { return MakeStreamError(kModuleSource, code); }

// Locks for the length of a scope. The mutex is recursive, which the methods below rely on:
// several hold it while calling ensureInitialized or Init, which lock it again.
struct Hold {
  explicit Hold(QvxThreadLib::QvxRecursiveMutex& m) : m_(m) { m_.Lock(); }
  ~Hold() { m_.Unlock(); }
  QvxThreadLib::QvxRecursiveMutex& m_;
};

constexpr int kNoMeasurement = 127;
constexpr int kDagcFirst = 23;
constexpr int kDagcLast = 99;
// The counter is shared by all sources in the process, so no source's own mutex_ can guard it.
std::mutex g_dagc_mutex;
int g_dagc = kDagcFirst;

// Maps C/N to 0-100 linearly: 20 gives 50, 3 gives -1 and is raised to 0, 37 gives 101 and is cut
// to 100. The test for 127 must come first, or a missing measurement would show as full level.
int32_t levelFromCn(int32_t cn) {
  if (cn == kNoMeasurement) return 0;
  return std::clamp(3 * cn - 10, 0, 100);
}

}  // namespace

// ---- UsbTuner ----

int32_t UsbTuner::setUsbConnection(INativeTransport* transport) {
  // The pointer is only borrowed: nothing here deletes the transport, so it must outlive the calls
  // that use it. The other methods load the atomic once into a local, so a change of transport
  // between the null check and the use cannot hurt them.
  transport_ = transport;
  return 0;
}

int32_t UsbTuner::SetChannel(int32_t value, bool a, bool b) {
  // Recorded before the transport is looked at, so GetChannel reports the last value asked for,
  // even one that was refused or asked for without a transport.
  last_value_ = value;
  INativeTransport* t = transport_;
  if (!t) return 0;
  return t->selectChannel(value, a, b, value <= 300000000) != 0 ? 2 : 0;
}

int32_t UsbTuner::GetChannel(int32_t* out) {
  if (!out) return 9;
  *out = last_value_;
  // Zero doubles as "no channel asked for yet", the initial value.
  return *out == 0 ? 9 : 0;
}

int32_t UsbTuner::GetTunerState(bool* lock, int8_t* cn, int16_t* level, ErrorRate* e1, ErrorRate* e2) {
  INativeTransport* t = transport_;
  if (!t) return 9;
  return t->GetTunerState(lock, cn, level, e1, e2, false, 5) != 0 ? 2 : 0;
}

int32_t UsbTuner::Read(uint8_t* data, size_t length, size_t* got, void* player) {
  INativeTransport* t = transport_;
  if (!t) return 9;
  iTsQueueOut* queue = nullptr;
  if (t->getStreamQueue(&queue, player) != 0) return 2;
  if (!queue) return 9;
  *got = 0;
  unsigned long delivered = 0;
  // getData takes an int; a length above 0x7FFFFFFF would otherwise turn negative.
  const int capacity = static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF));
  const uint32_t r = queue->getData(data, capacity, &delivered, true, 200);
  *got = delivered;
  // The two level answers keep the delivered count, since a unit can come with them; the end of
  // the stream and refusals set it to 0. An answer of 0 therefore does not promise data: after a
  // 200 ms wait without a unit it comes with *got at 0.
  switch (r) {
    case TsQueue::kLevelHigh:
      return 5;
    case TsQueue::kLevelLow:
      return 6;
    case TsQueue::kEndOfStream:
      *got = 0;
      return 8;
    default:
      // A unit, or nothing within 200 ms, or a refusal: nothing more to report.
      if (r != TsQueue::kOk) *got = 0;
      return 0;
  }
}

int32_t UsbTuner::StartStream() {
  INativeTransport* t = transport_;
  if (!t) return 9;
  return t->StartStreaming() != 0 ? 2 : 0;
}

int32_t UsbTuner::StopStream() {
  INativeTransport* t = transport_;
  if (!t) return 9;
  return t->StopStreaming() != 0 ? 2 : 0;
}

int32_t UsbTuner::PrepareToDecode(size_t size) {
  INativeTransport* t = transport_;
  if (!t) return 9;
  t->PrepareToDecode(size);
  return 0;
}

int32_t UsbTuner::GetPacketSize() {
  INativeTransport* t = transport_;
  // Without a transport the plain packet size is assumed, so GetPacketType succeeds before a
  // connection is set.
  return t ? t->GetPacketSize() : 188;
}

// ---- LocalTunerSource ----

LocalTunerSource::LocalTunerSource() { mutex_.Initialize(); }

// Null when memory runs out, as the allocation does not throw.
LocalTunerSource* LocalTunerSource::CreateInstance() { return new (std::nothrow) LocalTunerSourceUsb(); }

StreamResult LocalTunerSource::DestroyInstance(LocalTunerSource* source) {
  // Gives back one reference; the source lives on while others, such as a LocalTuner, hold theirs.
  if (source) source->Release();
  return kOk;
}

StreamResult LocalTunerSource::QueryInterface(const GUID& iid, void** out) {
  if (!out) return Err(kCodeInvalidArgument);
  // The two interfaces are separate bases at different addresses, so the caller must cast the void
  // pointer back to exactly the type it asked for.
  if (iid == IID_ILocalTunerSource) {
    *out = static_cast<ILocalTunerSource*>(this);
  } else if (iid == IID_IStreamSource) {
    *out = static_cast<IStreamSource*>(this);
  } else {
    return Err(kCodeNoInterface);
  }
  // The caller owns this reference and must release it.
  AddRef();
  return kOk;
}

StreamResult LocalTunerSource::GetSignalLevel(uint32_t* out) {
  if (!out) return Err(kCodeInvalidArgument);
  ILocalTunerInfo info{};
  // Virtual, so the reading comes from the derived class; on failure the output is left untouched.
  StreamResult r = GetTunerInfo(&info);
  if (StreamSucceeded(r)) *out = static_cast<uint32_t>(info.signalLevel);
  return r;
}

StreamResult LocalTunerSource::SetChannel(ILocalTunerChannelMode, int32_t channelNumber, bool flag, int32_t) {
  Hold hold(mutex_);
  channel_number_ = channelNumber;
  last_flag_ = flag;
  return kOk;
}

int32_t LocalTunerSource::channelNumber() {
  Hold hold(mutex_);
  return channel_number_;
}

StreamResult LocalTunerSource::SetMainSegmentMode(bool on) {
  Hold hold(mutex_);
  main_segment_mode_ = on;
  return kOk;
}

StreamResult LocalTunerSource::EnableTsXfer(bool on) {
  Hold hold(mutex_);
  ts_xfer_ = on;
  return kOk;
}

StreamResult LocalTunerSource::GetExternalAntennaExisting(bool* out) {
  if (!out) return Err(kCodeInvalidArgument);
  *out = false;
  return Err(kCodeGeneral);
}

StreamResult LocalTunerSource::GetTunerDriverHandle(void** out) {
  if (!out) return Err(kCodeInvalidArgument);
  *out = driver_handle_;
  return kOk;
}

// ---- LocalTunerSourceUsb ----

LocalTunerSourceUsb::~LocalTunerSourceUsb() { Terminate(); }

void LocalTunerSourceUsb::ResetSensitivityCounter() {
  std::lock_guard<std::mutex> hold(g_dagc_mutex);
  g_dagc = kDagcFirst;
}

StreamResult LocalTunerSourceUsb::SetTunerOptionalObject(void* object) {
  tuner_.setUsbConnection(static_cast<INativeTransport*>(object));
  return kOk;
}

StreamResult LocalTunerSourceUsb::Init() {
  Hold hold(mutex_);
  if (!initialized_) {
    tuner_.Init();
    initialized_ = true;
  }
  return kOk;
}

StreamResult LocalTunerSourceUsb::Terminate() {
  Hold hold(mutex_);
  if (initialized_) {
    tuner_.Terminate();
    initialized_ = false;
  }
  return kOk;
}

// Lets callers skip an explicit Init. It also means that a query made after Terminate initializes
// the tuner again.
StreamResult LocalTunerSourceUsb::ensureInitialized() {
  Hold hold(mutex_);
  if (initialized_) return kOk;
  StreamResult r = static_cast<IStreamSource*>(this)->Init();
  return StreamFailed(r) ? r : kOk;
}

bool LocalTunerSourceUsb::streaming() {
  Hold hold(mutex_);
  return streaming_;
}

StreamResult LocalTunerSourceUsb::GetSyncState(int32_t* out) {
  StreamResult r = ensureInitialized();
  if (StreamFailed(r)) return r;
  if (!out) return Err(kCodeInvalidArgument);
  bool lock = false;
  int8_t cn = 0;
  ErrorRate e1{}, e2{};
  int16_t level = 0;
  // A reading without a measurement counts as a failure here, while GetTunerInfo accepts it and
  // shows level 0.
  if (tuner_.GetTunerState(&lock, &cn, &level, &e1, &e2) != 0 || cn == kNoMeasurement) return Err(kCodeInvalidArgument);
  *out = lock ? 1 : 0;
  return kOk;
}

StreamResult LocalTunerSourceUsb::GetTunerInfo(ILocalTunerInfo* info) {
  StreamResult r = ensureInitialized();
  if (StreamFailed(r)) return r;
  if (!info) return Err(kCodeInvalidArgument);
  bool lock = false;
  // Starts as "no measurement", so a call that fails without setting it yields level 0. The info
  // is filled in even when an error is returned.
  int8_t cn = kNoMeasurement;
  ErrorRate e1{}, e2{};
  int16_t level = 0;
  const int32_t read = tuner_.GetTunerState(&lock, &cn, &level, &e1, &e2);
  info->cn = cn;
  info->errorRate1 = static_cast<int32_t>(e1.value);
  info->errorRate2 = static_cast<int32_t>(e2.value);
  info->signalLevel = levelFromCn(cn);
  return read != 0 ? Err(kCodeInvalidArgument) : kOk;
}

StreamResult LocalTunerSourceUsb::SetChannel(ILocalTunerChannelMode mode, int32_t channelNumber, bool flag,
                                             int32_t frequency) {
  {
    Hold hold(mutex_);
    StreamResult r = ensureInitialized();
    if (StreamFailed(r)) return r;
    packet_size_ = tuner_.GetPacketSize();
  }
  // Called outside mutex_, so a slow transport does not hold up the other methods. The transport
  // gets the frequency; the channel number is only stored, and only once the transport has
  // accepted.
  if (tuner_.SetChannel(frequency, mode == 1, !flag) != 0) return Err(kCodeInvalidArgument);
  return LocalTunerSource::SetChannel(mode, channelNumber, flag, frequency);
}

StreamResult LocalTunerSourceUsb::GetReceivingSensitivityInfo(uint32_t max, uint8_t* text, uint32_t* length) {
  StreamResult r = ensureInitialized();
  if (StreamFailed(r)) return r;
  if (max == 0 || !text || !length) return Err(kCodeInvalidArgument);
  // A text counts as present only if it ends within max, so the caller must zero the first byte to
  // get a new one.
  if (std::memchr(text, 0, max) && text[0] != 0) {
    *length = 0;  // the buffer already holds a text
    return kOk;
  }
  char formatted[160];
  {
    std::lock_guard<std::mutex> hold(g_dagc_mutex);
    std::snprintf(formatted, sizeof formatted,
                  "LOCK:31\nMER:18.17\nBER:0\nErr:-\nPER:0\nRFLNA:2\nDAGC:%d\nBBLNA:16\nRSSI:-74.4\n", g_dagc);
    // Moves on with each text formatted, even if the buffer then proves too small: 23, 24, up to
    // 99, then 23.
    g_dagc = g_dagc >= kDagcLast ? kDagcFirst : g_dagc + 1;
  }
  const size_t n = std::strlen(formatted);
  // The DAGC figure always has two digits, so the text is always 72 characters and needs a max of
  // at least 73. The length reported includes the zero.
  if (n + 1 > max) {
    // Never written past max: a buffer too small for the text and its zero gets nothing.
    *length = 0;
    return Err(kCodeTooSmall);
  }
  std::memcpy(text, formatted, n + 1);
  *length = static_cast<uint32_t>(n + 1);
  return kOk;
}

StreamResult LocalTunerSourceUsb::GetPacketType(TsPacketType* type) {
  Hold hold(mutex_);
  if (!type) return Err(kCodeInvalidArgument);
  StreamResult r = ensureInitialized();
  if (StreamFailed(r)) return r;
  const int32_t size = tuner_.GetPacketSize();
  if (size == 188) {
    *type = kTsPacket188;
  } else if (size == 192) {
    *type = kTsPacket192Before;
  } else {
    // For other sizes neither the output nor packet_size_ changes.
    return Err(kCodeUnexpected);
  }
  packet_size_ = size;
  return kOk;
}

StreamResult LocalTunerSourceUsb::StartStreaming() {
  StreamResult r = ensureInitialized();
  if (StreamFailed(r)) return r;
  if (tuner_.StartStream() != 0) return Err(kCodeInvalidArgument);
  Hold hold(mutex_);
  streaming_ = true;
  return kOk;
}

StreamResult LocalTunerSourceUsb::StopStreaming() {
  if (!streaming()) return kOk;
  // If the transport refuses, streaming_ stays true and the readers keep their units, so the stop
  // can be tried again.
  if (tuner_.StopStream() != 0) return Err(kCodeInvalidArgument);
  Hold hold(mutex_);
  streaming_ = false;
  std::lock_guard<std::mutex> readers(readers_mutex_);
  // Forgets the readers so that no unit of this run reaches a player after the next start.
  readers_.clear();
  return kOk;
}

StreamResult LocalTunerSourceUsb::PrepareToDecode(size_t size) {
  if (!streaming()) return Err(kCodeWrongState);
  if (tuner_.PrepareToDecode(size) != 0) return Err(kCodeNotAllowed);
  // The transport dropped what it held; the copies of it go too.
  std::lock_guard<std::mutex> readers(readers_mutex_);
  // The readers stay registered, so units taken from now on still reach them.
  for (Reader& r : readers_) r.pending.clear();
  return kOk;
}

bool LocalTunerSourceUsb::takePending_locked(void* player, uint8_t* data, size_t length, size_t* got) {
  for (Reader& r : readers_) {
    if (r.player != player) continue;
    if (r.pending.empty()) return false;
    const std::vector<uint8_t>& unit = r.pending.front();
    // A unit is handed out once and then popped, so what does not fit in length is gone; players
    // sharing the source need buffers as large as the largest unit read.
    const size_t n = std::min(unit.size(), length);
    std::memcpy(data, unit.data(), n);
    *got = n;
    r.pending.pop_front();
    return true;
  }
  // From here on, units taken by other players are queued for this one, even before its own first
  // read from the transport.
  readers_.push_back(Reader{player, {}});
  return false;
}

void LocalTunerSourceUsb::shareUnit_locked(void* player, const uint8_t* data, size_t got) {
  for (size_t i = 0; i < readers_.size();) {
    Reader& r = readers_[i];
    if (r.player != player) {
      if (r.pending.size() >= kMaxPendingUnits) {
        // Drops the reader with its whole backlog when a unit arrives and 1024 are already
        // waiting. The next reader moves into slot i, so i must not advance, and r is no longer
        // valid.
        readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      r.pending.emplace_back(data, data + got);
    }
    ++i;
  }
}

StreamResult LocalTunerSourceUsb::GetStream(uint8_t* data, size_t length, size_t* got, void* player) {
  if (!streaming()) return Err(kCodeWrongState);
  if (!data || !got) return Err(kCodeInvalidArgument);
  *got = 0;
  {
    std::lock_guard<std::mutex> readers(readers_mutex_);
    // Tried before read_mutex_, so a player with units waiting is not held up by another one's
    // read, which can wait 200 ms.
    if (takePending_locked(player, data, length, got)) return kOk;
  }
  // Held until the unit is shared, which keeps the units in transport order for each reader.
  std::lock_guard<std::mutex> reading(read_mutex_);
  {
    // Another reader may have shared a unit while this one waited for its turn.
    std::lock_guard<std::mutex> readers(readers_mutex_);
    if (takePending_locked(player, data, length, got)) return kOk;
  }
  // The void pointer must have been made from an IStreamSourceUser pointer, as the cast adjusts
  // nothing. Null is accepted as a reader that gets no notices.
  auto* user = static_cast<IStreamSourceUser*>(player);
  const int32_t read = tuner_.Read(data, length, got, player);
  if ((read == 0 || read == 5 || read == 6) && *got > 0) {
    std::lock_guard<std::mutex> readers(readers_mutex_);
    shareUnit_locked(player, data, *got);
  }
  switch (read) {
    case 0:
      return kOk;
    case 5:
      // Only the player whose read met the level is told. read_mutex_ is still held, so the player
      // must not call GetStream from inside the notice.
      if (user) user->NotifyNearToDropSourceTs();
      return kOk;
    case 6:
      if (user) user->NotifyNotNearToDropSourceTs();
      return kOk;
    case 8:
      return *got == 0 ? kNoDataNow : Err(kCodeInvalidArgument);
    default:
      return Err(kCodeInvalidArgument);
  }
}

// ---- LocalTuner ----

LocalTuner::LocalTuner(ILocalTunerSource* source) : source_(source) {
  // A null source is allowed; the forwarding methods then answer kCodeWrongState.
  if (source_) source_->AddRef();
}

LocalTuner::~LocalTuner() {
  if (source_) source_->Release();
}

StreamResult LocalTuner::QueryInterface(const GUID& iid, void** out) {
  if (!out) return Err(kCodeInvalidArgument);
  if (iid != IID_ILocalTuner) return Err(kCodeNoInterface);
  *out = static_cast<ILocalTuner*>(this);
  AddRef();
  return kOk;
}

// Reaches Init and Terminate through the source's stream interface. QueryInterface adds a
// reference, which is released whatever the call answered.
StreamResult LocalTuner::viaStreamFace(bool init) {
  if (!source_) return Err(kCodeWrongState);
  void* face = nullptr;
  StreamResult r = source_->QueryInterface(IID_IStreamSource, &face);
  if (StreamFailed(r)) return r;
  auto* stream = static_cast<IStreamSource*>(face);
  r = init ? stream->Init() : stream->Terminate();
  stream->Release();
  return r;
}

StreamResult LocalTuner::Init() { return viaStreamFace(true); }
StreamResult LocalTuner::Terminate() { return viaStreamFace(false); }

// Expands to two statements, the second a return, so it must stand as the last thing in a method
// body.
#define QV_VIA_SOURCE(call) \
  if (!source_) return Err(kCodeWrongState); \
  return source_->call

StreamResult LocalTuner::GetSyncState(int32_t* out) { QV_VIA_SOURCE(GetSyncState(out)); }
StreamResult LocalTuner::GetSignalLevel(uint32_t* out) { QV_VIA_SOURCE(GetSignalLevel(out)); }
StreamResult LocalTuner::GetTunerInfo(ILocalTunerInfo* info) { QV_VIA_SOURCE(GetTunerInfo(info)); }
StreamResult LocalTuner::SetChannel(const ILocalTunerChannelInfo& info) {
  // The identifier field is not passed on.
  QV_VIA_SOURCE(SetChannel(info.mode, info.channelNumber, info.flag != 0, info.frequency));
}
StreamResult LocalTuner::GetReceivingSensitivityInfo(uint32_t max, uint8_t* text, uint32_t* length) {
  QV_VIA_SOURCE(GetReceivingSensitivityInfo(max, text, length));
}
StreamResult LocalTuner::SetRS(bool on) { QV_VIA_SOURCE(SetRS(on)); }
StreamResult LocalTuner::SetLog(bool on) { QV_VIA_SOURCE(SetLog(on)); }
StreamResult LocalTuner::SetAntenna(ILocalTunerAntennaType type) { QV_VIA_SOURCE(SetAntenna(type)); }
StreamResult LocalTuner::GetAntenna(ILocalTunerAntennaType* type) { QV_VIA_SOURCE(GetAntenna(type)); }
StreamResult LocalTuner::SetExtLNA(ILocalTunerLNAMode mode) { QV_VIA_SOURCE(SetExtLNA(mode)); }
StreamResult LocalTuner::GetExtLNA(ILocalTunerLNAMode* mode) { QV_VIA_SOURCE(GetExtLNA(mode)); }
StreamResult LocalTuner::SetMainSegmentMode(bool on) { QV_VIA_SOURCE(SetMainSegmentMode(on)); }
StreamResult LocalTuner::GetExternalAntennaExisting(bool* out) { QV_VIA_SOURCE(GetExternalAntennaExisting(out)); }
StreamResult LocalTuner::SetTunerOptionalObject(void* object) {
  if (!source_) return Err(kCodeWrongState);
  source_->SetTunerOptionalObject(object);
  return 0;
}
#undef QV_VIA_SOURCE
