// The stream-layer client builder: the one object of the process through which the receiver side
// reaches the stream layer. It owns the one stream-layer root (IStream), makes the clients the
// platform layer uses, counts the users of streaming so the shared root is started once and
// stopped by its last user, keeps the pair's segment state, forwards mute and volume, and
// translates stream-layer results into the receiver library's 0xC011xxxx codes.
//
// One instance at a time: the first receiver of a pair makes it (Initialize), the second finds it;
// Terminate ends it and releases the root. Every instance operation takes the builder's one
// lock and holds it across its call of the root, so that the two receivers of a pair never
// change the root at once. StartStreaming answers the root's start (mapped); only a start the
// root took is counted.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "tv-app/receiver-control/control/receiver_result.h"
#include "tv-app/receiver/platform/pd_clients.h"
#include "tv-app/stream/player/stream.h"

class SLClientBuilder {
 public:
  virtual ~SLClientBuilder();
  SLClientBuilder(const SLClientBuilder&) = delete;
  SLClientBuilder& operator=(const SLClientBuilder&) = delete;

  // 0; 0xC0110008 when an instance exists; 0xC0110002 when the pair's second receiver comes
  // first; 0xC0110022 when the stream-layer root cannot be made.
  static uint32_t Initialize(ReceiverInitParam& param);
  static uint32_t Terminate();
  static bool IsAvailable();
  static SLClientBuilder* getInstance();
  static uint32_t GetVantorErrorCode(int result);
  // The builder as the platform layer's client factory (pd_clients.h).
  static IPDClientFactory* clientFactory();
  // The stream-layer mode a receiver type runs the root in.
  static StreamLayerMode ToStreamLayerMode(int32_t receiverType);

  uint32_t CreateStreamLayerClient(IStreamLayerClient** out, ReceiverInitParam& param);
  uint32_t CreateLocalTunerClient(ILocalTunerClient** out);
  uint32_t CreateSdControlClient(ISdControlClient** out, const ReceiverInitParam& param);
  uint32_t CreateFSRecControlClient(IFSRecControlClient** out);
  uint32_t CreateBriscaClient(IBriscaClient** out);
  uint32_t StartStreaming();
  uint32_t StopStreaming();
  uint32_t SetSegmentChangeMode(SegmentState state);
  SegmentState GetSegmentChangeMode();
  static StreamLayerSegmentChangeMode ToSegmentChangeMode(SegmentState state);
  uint32_t SetMute(bool mute, uint32_t selection);
  uint32_t SetVolume(float volume, uint32_t selection);

  // For the tests and the probe: the root and the streaming count.
  IStream* stream() { return stream_; }
  int32_t streamingCount();

 private:
  SLClientBuilder(ReceiverInitParam& param, uint32_t* status);

  IStream* stream_ = nullptr;
  int32_t streaming_count_ = 0;
  SegmentState segment_mode_ = kSegmentJudgedFullseg;
  // Guards the count, the segment state and every call of the root (held across it; the root
  // may call back into the builder on the same thread).
  std::recursive_mutex mutex_;

  static std::atomic<SLClientBuilder*> pInstance_;
  static std::mutex instance_mutex_;
};
