/*
 * Keeps the process-wide builder that owns the stream-layer root and makes clients from the
 * objects the root supplies. The platform layer enters through a static factory object, which
 * forwards to whichever builder currently exists. A static mutex covers making and ending the
 * instance, while a recursive mutex in the instance covers the root, the streaming count and the
 * segment state. Initialize has to succeed before any client can be made. Stream-layer clients
 * must be gone before Terminate, because their destructor still calls the player that the root
 * keeps.
 */
#include "tv-app/receiver-control/clients/sl_client_builder.h"

#include <stdio.h>

#include <new>

#include "tv-app/receiver-control/clients/local_tuner_client.h"
#include "tv-app/receiver-control/clients/recording_clients.h"
#include "tv-app/receiver-control/clients/stream_layer_client.h"

namespace {

constexpr uint32_t kBadArgument = 0xC0110004u;
constexpr uint32_t kNoStream = 0xC0110005u;
constexpr uint32_t kNoMemory = 0xC011000Au;
constexpr uint32_t kWrongState = 0xC0110008u;
constexpr uint32_t kNotFirst = 0xC0110002u;
constexpr uint32_t kNoRoot = 0xC0110022u;

// Both top bits must be set: 0x80000005 does not count as failed here, although GetVantorErrorCode
// maps it to 0xC0110005. The callers therefore also test the returned pointer.
bool failed(StreamResult r) { return (r & 0xC0000000u) == 0xC0000000u; }

// The builder as the platform layer's factory; every call goes to the current instance.
class BuilderFactory : public IPDClientFactory {
 public:
  bool builderAvailable() override { return SLClientBuilder::IsAvailable(); }
  uint32_t initializeBuilder(ReceiverInitParam& param) override { return SLClientBuilder::Initialize(param); }
  void terminateBuilder() override { SLClientBuilder::Terminate(); }
  uint32_t createStreamLayerClient(IStreamLayerClient** out, ReceiverInitParam& param) override {
    // The factory object exists before Initialize and after Terminate, so each create call looks
    // the instance up afresh and answers kWrongState when there is none.
    SLClientBuilder* b = SLClientBuilder::getInstance();
    return b ? b->CreateStreamLayerClient(out, param) : kWrongState;
  }
  uint32_t createBriscaClient(IBriscaClient** out) override {
    SLClientBuilder* b = SLClientBuilder::getInstance();
    return b ? b->CreateBriscaClient(out) : kWrongState;
  }
  uint32_t createLocalTunerClient(ILocalTunerClient** out) override {
    SLClientBuilder* b = SLClientBuilder::getInstance();
    return b ? b->CreateLocalTunerClient(out) : kWrongState;
  }
  uint32_t createSdControlClient(ISdControlClient** out, const ReceiverInitParam& param) override {
    SLClientBuilder* b = SLClientBuilder::getInstance();
    return b ? b->CreateSdControlClient(out, param) : kWrongState;
  }
  uint32_t createFSRecControlClient(IFSRecControlClient** out) override {
    SLClientBuilder* b = SLClientBuilder::getInstance();
    return b ? b->CreateFSRecControlClient(out) : kWrongState;
  }
};

BuilderFactory g_factory;

}  // namespace

std::atomic<SLClientBuilder*> SLClientBuilder::pInstance_{nullptr};
std::mutex SLClientBuilder::instance_mutex_;

IPDClientFactory* SLClientBuilder::clientFactory() { return &g_factory; }

// An unlisted type gives mode 0, which the constructor still passes to CreateInstance.
StreamLayerMode SLClientBuilder::ToStreamLayerMode(int32_t type) {
  switch (type) {
    case 257: return 2;
    case 258: return 1;
    case 259: return 3;
    case 260: return 4;
    case 1284: return 100;
    case 4097: return 50;
    case 4098: return 51;
    case 20485: return 101;
    default: return 0;
  }
}

SLClientBuilder::SLClientBuilder(ReceiverInitParam& param, uint32_t* status) {
  const StreamResult r = IStream::CreateInstance(ToStreamLayerMode(param.type), &stream_);
  // A constructor has no result, so failure travels through status. A root that is null despite a
  // good result is reported as kNoRoot, because a status of 0 would make Initialize publish a
  // builder without a root.
  if (failed(r) || !stream_) {
    if (status) *status = failed(r) ? r : kNoRoot;
    printf("KelvaneIStream::CreateInstance Error. status:0x%08x, pIStream_:%p\n", r, static_cast<void*>(stream_));
    fflush(stdout);
  }
}

SLClientBuilder::~SLClientBuilder() {
  // stream_ is null when the constructor failed and Initialize deletes the half-made builder.
  if (stream_) stream_->Release();
  stream_ = nullptr;
}

uint32_t SLClientBuilder::Initialize(ReceiverInitParam& param) {
  std::lock_guard<std::mutex> hold(instance_mutex_);
  // The existing instance is tested before isSub, so the second receiver of a pair gets kNotFirst
  // only when there is no builder to share.
  if (pInstance_.load()) return kWrongState;
  if (param.isSub == 1) return kNotFirst;
  uint32_t status = 0;
  auto* builder = new (std::nothrow) SLClientBuilder(param, &status);
  if (!builder) return kNoRoot;
  if (status != 0) {
    delete builder;
    return kNoRoot;
  }
  // Published only once it is fully built, because IsAvailable and getInstance read the pointer
  // without taking instance_mutex_.
  pInstance_.store(builder);
  return 0;
}

uint32_t SLClientBuilder::Terminate() {
  std::lock_guard<std::mutex> hold(instance_mutex_);
  // The exchange clears the pointer before the destructor starts, so a lookup during the deletion
  // finds null. A pointer taken from getInstance earlier is invalid from here on. Without an
  // instance this deletes null, which does nothing.
  delete pInstance_.exchange(nullptr);
  return 0;
}

bool SLClientBuilder::IsAvailable() { return pInstance_.load() != nullptr; }
SLClientBuilder* SLClientBuilder::getInstance() { return pInstance_.load(); }

// Only the top bit decides between success and failure, and only the low 16 bits choose the code.
// For example, 0x80000005 gives 0xC0110005, 0x80000306 gives 0xC0110302, and an unlisted
// 0x80000500 gives 0xC0110002. A value whose low 16 bits are 0 answers 0.
uint32_t SLClientBuilder::GetVantorErrorCode(int result) {
  const uint32_t r = static_cast<uint32_t>(result);
  if ((r & 0x80000000u) == 0) return 0;
  const uint32_t low = r & 0xFFFFu;
  if (low == 0) return 0;
  if (low == 0x0001) return 0xC0110001u;
  if (low >= 0x0003 && low <= 0x000A) return 0xC0110000u | low;
  if (low >= 0x0020 && low <= 0x0028) return 0xC0110000u | low;
  switch (low) {
    case 0x0300: return 0xC0110300u;
    case 0x0301: return 0xC0110301u;
    case 0x0306: return 0xC0110302u;
    case 0x0400: return 0xC0110400u;
    case 0xF000: return 0xC011F000u;
    case 0xF001: return 0xC011F001u;
    default: return 0xC0110002u;
  }
}

uint32_t SLClientBuilder::CreateStreamLayerClient(IStreamLayerClient** out, ReceiverInitParam& param) {
  if (!out) return kBadArgument;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kNoStream;
  IStreamPlayer* player = nullptr;
  // The second player is asked for only by a type 259 receiver with isFullseg 0. Type 259 with
  // isFullseg 1, and every other type, gets the main one.
  const bool sub = param.type == 259 && param.isFullseg == 0;
  const StreamResult r = stream_->GetStreamPlayer(&player, sub);
  if (failed(r) || !player) return kNoMemory;
  // The root keeps the player; the client holds it without a reference.
  auto* client = new (std::nothrow) StreamLayerClient(player, param);
  *out = client;
  // A client that cannot be made is a failure, not a success with a null client.
  return client ? 0 : kNoMemory;
}

uint32_t SLClientBuilder::CreateLocalTunerClient(ILocalTunerClient** out) {
  if (!out) return kBadArgument;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kNoStream;
  void* object = nullptr;
  const StreamResult r = stream_->QueryInterface(IID_ILocalTuner, &object);
  if (failed(r)) return GetVantorErrorCode(static_cast<int>(r));
  if (!object) return GetVantorErrorCode(static_cast<int>(r));
  auto* tuner = static_cast<ILocalTuner*>(object);
  auto* client = new (std::nothrow) LocalTunerClient(tuner);
  // Gives back the reference from QueryInterface before the null check, so it is also dropped when
  // no client could be made.
  tuner->Release();
  if (!client) return kNoMemory;
  *out = client;
  return 0;
}

uint32_t SLClientBuilder::CreateSdControlClient(ISdControlClient** out, const ReceiverInitParam& param) {
  if (!out) return kBadArgument;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kNoStream;
  IStreamPlayer* player = nullptr;
  const bool sub = param.type == 259 && param.isFullseg == 0;
  StreamResult r = stream_->GetStreamPlayer(&player, sub);
  if (failed(r) || !player) return GetVantorErrorCode(static_cast<int>(r));
  void* config = nullptr;
  r = player->QueryInterface(IID_IConfigRecTS, &config);
  if (failed(r) || !config) return GetVantorErrorCode(static_cast<int>(r));
  auto* recording = static_cast<IConfigRecTS*>(config);
  auto* client = new (std::nothrow) SdControlClient(nullptr, recording);
  // The root keeps the player alive as long as the clients.
  recording->Release();
  if (!client) return kNoMemory;
  *out = client;
  return 0;
}

uint32_t SLClientBuilder::CreateFSRecControlClient(IFSRecControlClient** out) {
  if (!out) return kBadArgument;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kNoStream;
  void* control = nullptr;
  StreamResult r = stream_->QueryInterface(IID_IFSRecControl, &control);
  if (failed(r) || !control) return GetVantorErrorCode(static_cast<int>(r));
  auto* fs = static_cast<IFSRecControl*>(control);
  void* config = nullptr;
  // The recording configuration is asked of the root itself here, whereas CreateSdControlClient
  // asks the player for it.
  r = stream_->QueryInterface(IID_IConfigRecTS, &config);
  if (failed(r) || !config) {
    // The first query has already handed over a reference, so this early return has to give it
    // back.
    fs->Release();
    return GetVantorErrorCode(static_cast<int>(r));
  }
  auto* recording = static_cast<IConfigRecTS*>(config);
  auto* client = new (std::nothrow) FSRecControlClient(fs, recording);
  fs->Release();
  recording->Release();
  if (!client) return kNoMemory;
  *out = client;
  return 0;
}

// No client is made: the answer is 0 with a null pointer, so a caller must test the pointer as
// well as the result.
uint32_t SLClientBuilder::CreateBriscaClient(IBriscaClient** out) {
  if (out) *out = nullptr;
  return 0;
}

// The start, the stop and the segment change hold the builder's one lock across the root's
// call: the two receivers of a pair call them from their own threads, and the root has no lock.
uint32_t SLClientBuilder::StartStreaming() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kWrongState;
  // With two users the count goes 1, 2, 1, 0: the root is started on the first step and stopped on
  // the last, and the calls between only count.
  if (streaming_count_ > 0) {
    ++streaming_count_;
    return 0;
  }
  // Only a start the root took counts: after a failed one the next start tries again.
  const uint32_t r = GetVantorErrorCode(static_cast<int>(stream_->StartStreaming()));
  if (r == 0) ++streaming_count_;
  return r;
}

uint32_t SLClientBuilder::StopStreaming() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kWrongState;
  if (streaming_count_ <= 0) {
    // A stop without a start would leave the count below 0 and block every later start.
    printf("SLClientBuilder::StopStreaming without a matching start ignored\n");
    fflush(stdout);
    return 0;
  }
  // The count drops before the root is asked to stop and is not restored if that fails, so the
  // next start reaches the root again.
  --streaming_count_;
  if (streaming_count_ != 0) return 0;
  return GetVantorErrorCode(static_cast<int>(stream_->StopStreaming()));
}

// States without a case, among them the initial kSegmentJudgedFullseg, give mode 0.
StreamLayerSegmentChangeMode SLClientBuilder::ToSegmentChangeMode(SegmentState s) {
  switch (s) {
    case kSegmentOnesegOnly:
    case kSegmentJudgedOneseg: return 3;
    case kSegmentJudgedOnesegBoth: return 2;
    case kSegmentJudgedFullsegBoth: return 1;
    default: return 0;
  }
}

uint32_t SLClientBuilder::SetSegmentChangeMode(SegmentState s) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kWrongState;
  const SegmentState previous = segment_mode_;
  // Set before the root is called, so a call back into GetSegmentChangeMode on this thread already
  // reads the new state. A refusal puts the previous state back.
  segment_mode_ = s;
  const uint32_t r = GetVantorErrorCode(static_cast<int>(stream_->SetSegmentChangeMode(ToSegmentChangeMode(s))));
  if (r != 0) segment_mode_ = previous;
  return r;
}

SegmentState SLClientBuilder::GetSegmentChangeMode() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return segment_mode_;
}

// The root's result is returned as it is, without GetVantorErrorCode; SetVolume does the same.
uint32_t SLClientBuilder::SetMute(bool mute, uint32_t selection) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kWrongState;
  return stream_->SetMute(mute, static_cast<StreamLayerSegmentSelection>(selection));
}

uint32_t SLClientBuilder::SetVolume(float volume, uint32_t selection) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  if (!stream_) return kWrongState;
  return stream_->SetVolume(volume, static_cast<StreamLayerSegmentSelection>(selection));
}

int32_t SLClientBuilder::streamingCount() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return streaming_count_;
}
