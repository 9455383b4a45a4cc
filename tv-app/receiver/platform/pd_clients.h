// The clients through which the platform layer drives the stream layer: the stream-layer client
// (playback, PIDs, section filters, output, captions, time), the network-tuner client, and the
// SD-card and file-system recording clients; the local-tuner client is in
// local_tuner_client_interface.h. The receiver control front end implements them and makes
// them through its one stream-layer client builder, which it installs here as the platform
// layer's client factory (the platform layer sits below the front end and reaches it only
// through this table).
//
// Results are receiver-library codes: a failure has both top bits set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tv-app/receiver/platform/local_tuner_client_interface.h"
#include "tv-app/receiver/platform/receiver_init_param.h"

class IReceiverObserver;
class CPDSectionFilter;

// 0 audio, 1 video, 2 captions, 3 superimposed text, 4 spare.
typedef int32_t PidType;
constexpr PidType kPidTypeCount = 5;
// 1 and 5 video, 2 full-segment captions, 3 full-segment superimposed text, 6 one-segment captions.
typedef int32_t SurfaceType;
// 1 and 2 select the full-segment caption layouts, 4 the one-segment one.
typedef int32_t CaptionLayout;
typedef int32_t SeekReferencePosition;
// 1 main, 2 sub, 3 both.
typedef int32_t DualMonoType;
// 0 captions, any other value superimposed text.
typedef int32_t RDefs_CaptionType;
// 0 is the one caption font.
typedef int32_t FontType;
// The segment state of the receiver pair (receiver-control/control/receiver_param.h).
typedef int32_t SegmentStateValue;

struct RectPoint {
  int32_t left, top, right, bottom;
};
static_assert(sizeof(RectPoint) == 16, "RectPoint layout");

struct RDefs_CaptionInfo {
  uint64_t info;
  uint8_t count;
  int32_t currentIndex;  // -1 when the player reports none
};
static_assert(sizeof(RDefs_CaptionInfo) == 16, "RDefs_CaptionInfo layout");

class IStreamLayerClient {
 public:
  virtual ~IStreamLayerClient() = default;
  virtual void setObserver(IReceiverObserver* observer) = 0;
  virtual uint32_t SetPcrPid(uint16_t pid) = 0;
  virtual uint32_t StartStreaming() = 0;
  virtual uint32_t StopStreaming() = 0;
  virtual uint32_t Seek(SeekReferencePosition reference, int64_t position) = 0;
  virtual uint32_t FastForward(int speed) = 0;
  virtual uint32_t Pause() = 0;
  virtual uint32_t Play() = 0;
  virtual uint32_t GetCurrentPosition(int64_t* out) = 0;
  virtual uint32_t SetPlayRate(int rate) = 0;
  // pid 0xFFFF selects none; 2 and 3 stand for the default video and audio component.
  virtual uint32_t SetPesPid(PidType type, uint16_t pid) = 0;
  virtual uint32_t CreateFilter() = 0;
  virtual uint32_t TerminateFilter() = 0;
  // Does not return while a delivery to that filter runs on another thread.
  virtual uint32_t SetSectionFilter(CPDSectionFilter* filter, bool enable) = 0;
  virtual uint32_t SetSurface(SurfaceType kind, void* target, const RectPoint& r1, const RectPoint& r2,
                              const RectPoint& r3, uint16_t rotation, CaptionLayout layout, uint32_t a,
                              uint32_t b) = 0;
  virtual uint32_t RepaintVideo() = 0;
  virtual uint32_t SetDualMonoMode(DualMonoType mode) = 0;
  virtual uint32_t GetDualMonoMode(DualMonoType& mode) = 0;
  virtual uint32_t SetAudioDelay(int ms) = 0;
  virtual uint32_t EnableSubtitle(bool on) = 0;
  virtual uint32_t EnableTextSuper(bool on) = 0;
  virtual uint32_t SetSubtitleLanguage(uint32_t language) = 0;
  virtual uint32_t SetTextSuperLanguage(uint32_t language) = 0;
  virtual uint32_t GetCaptionInfo(RDefs_CaptionType type, RDefs_CaptionInfo& info) = 0;
  virtual uint32_t SetFontData(FontType type, uint8_t* data, size_t length) = 0;
  virtual uint32_t SetTsId(uint16_t id) = 0;
  // t: seconds on the Japan-time scale.
  virtual uint32_t SetTOT(uint32_t t) = 0;
  virtual uint32_t GetPcr(uint64_t* out) = 0;
  virtual uint32_t SetAudioStereoMode(uint32_t mode) = 0;
  virtual uint32_t GetCurrentPMTPID(uint16_t& pid) = 0;
  virtual uint32_t SetMovieQualityImprovement(bool a, bool b) = 0;
  virtual uint32_t SetFullhdRendering(bool on) = 0;
  virtual uint32_t GetStopStreamingPosition(int64_t* out) = 0;
  virtual uint32_t SetFullsegInitializePath(const char* path) = 0;
  virtual uint32_t SetStartStreamingState(int64_t position, bool flag) = 0;
  virtual uint32_t SetPidToStreamLayer(PidType type, uint16_t pid) = 0;
  // Records whether this receiver stands aside (hold) and, when it does not, sets the pair's
  // segment change mode.
  virtual uint32_t setSegmentState(SegmentStateValue state, bool hold) = 0;
};

// The network-tuner client: this system makes none.
class IBriscaClient {
 public:
  virtual ~IBriscaClient() = default;
};

// The record-PID operations of the two recording clients, which the platform recorder calls;
// count and PID array as the stream player's recording configuration takes them.
class ISdControlClient {
 public:
  virtual ~ISdControlClient() = default;
  virtual uint32_t SetRecordVideoPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordAudioPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordSubtitlePIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordTextSuperPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordDsmccPIDs(uint32_t count, uint16_t* pids) = 0;
};

class IFSRecControlClient {
 public:
  virtual ~IFSRecControlClient() = default;
  virtual uint32_t SetRecordVideoPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordAudioPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordSubtitlePIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordTextSuperPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordDsmccPIDs(uint32_t count, uint16_t* pids) = 0;
};

// The builder as the platform layer sees it. Clients it makes belong to the caller.
class IPDClientFactory {
 public:
  virtual ~IPDClientFactory() = default;
  virtual bool builderAvailable() = 0;
  virtual uint32_t initializeBuilder(ReceiverInitParam& param) = 0;
  virtual void terminateBuilder() = 0;
  virtual uint32_t createStreamLayerClient(IStreamLayerClient** out, ReceiverInitParam& param) = 0;
  virtual uint32_t createBriscaClient(IBriscaClient** out) = 0;
  virtual uint32_t createLocalTunerClient(ILocalTunerClient** out) = 0;
  virtual uint32_t createSdControlClient(ISdControlClient** out, const ReceiverInitParam& param) = 0;
  virtual uint32_t createFSRecControlClient(IFSRecControlClient** out) = 0;
};

// The factory every platform layer initialised from now on uses (null: none, and Initialize
// fails). Not owned; it must outlive those layers. Tests install their own and clear it.
void PDClientFactory_install(IPDClientFactory* factory);
IPDClientFactory* PDClientFactory_get();
