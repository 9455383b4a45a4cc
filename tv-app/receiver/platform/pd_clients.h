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

// Storage of a recording: 1 the device itself, 2 the other storage.
typedef int32_t StorageType;
// 0 writable, 1 protected.
typedef int32_t RDefs_WriteProtectType;
// Content type of a file-system recording: 0 or 1.
typedef int32_t RDefs_ContentType;

// Extended information of a recording (title and the like): the character code first (1-13,
// 15-18, 129-132 and 145 are known), then the text. Crosses unchanged into the application.
struct RDefs_SdExtInfo {
  uint32_t charCode;
  uint8_t data[132];
};
static_assert(sizeof(RDefs_SdExtInfo) == 136, "RDefs_SdExtInfo layout");

// A state word and two limits.
struct RDefs_SdLimitedState {
  uint32_t state;
  uint64_t value1;
  uint64_t value2;
};
static_assert(sizeof(RDefs_SdLimitedState) == 24, "RDefs_SdLimitedState layout");

// A state word and three 64-bit quantities.
struct RDefs_SdCardState {
  uint32_t state;
  uint64_t values[3];
};
static_assert(sizeof(RDefs_SdCardState) == 32, "RDefs_SdCardState layout");

// A recording on the card; profile 1-20 (RDefs_SdProfile).
struct RDefs_SdProgramInfo {
  RDefs_SdExtInfo ext[3];
  int32_t profile;
};
static_assert(sizeof(RDefs_SdProgramInfo) == 412, "RDefs_SdProgramInfo layout");

struct RDefs_SdRecStartInfo {
  RDefs_SdExtInfo ext[3];
  uint32_t words[4];  // passed to the stream layer unchanged
};
static_assert(sizeof(RDefs_SdRecStartInfo) == 424, "RDefs_SdRecStartInfo layout");

struct RDefs_SdRecEndInfo {
  uint32_t end;
};

struct RDefs_FSRecInitInfo {
  const char* path;
};

struct RDefs_FSRecProgramInfo {
  RDefs_SdExtInfo ext[3];
};
static_assert(sizeof(RDefs_FSRecProgramInfo) == 408, "RDefs_FSRecProgramInfo layout");

struct RDefs_FSRecStartInfo {
  RDefs_ContentType contentType;
  RDefs_SdExtInfo ext[3];
  uint32_t words[4];  // passed to the stream layer unchanged
};
static_assert(sizeof(RDefs_FSRecStartInfo) == 428, "RDefs_FSRecStartInfo layout");

// The end of a file-system recording; the time is kept only for the reasons 0x7F2A4000,
// 0x7F3A8000 and 0x7F4A2000.
struct RDefs_FSRecEndInfo {
  int64_t time;
  uint32_t reason;
};
static_assert(sizeof(RDefs_FSRecEndInfo) == 16, "RDefs_FSRecEndInfo layout");

// The two recording clients. Record-PID operations take the count and PID array as the stream
// player's recording configuration takes them. A StartRecord error detail is 0 on success, 1
// for an unexplained refusal and 2-5 for the refusals the receiver reports with its own codes.
class ISdControlClient {
 public:
  virtual ~ISdControlClient() = default;
  virtual uint32_t Initialize(const char* path) = 0;
  virtual uint32_t UnInitialize() = 0;
  virtual uint32_t GetSDCardLimitedState(RDefs_SdLimitedState* info, StorageType storage) = 0;
  virtual uint32_t Refresh(StorageType storage) = 0;
  virtual uint32_t GetSDCardState(RDefs_SdCardState* info) = 0;
  virtual uint32_t GetNumOfProgram(StorageType storage, uint32_t* count) = 0;
  virtual uint32_t GetProgramInfo(uint32_t number, RDefs_SdProgramInfo* info) = 0;
  virtual uint32_t SetNewTitleName(uint32_t number, const RDefs_SdExtInfo* ext) = 0;
  virtual uint32_t DeleteProgram(uint32_t number, StorageType storage) = 0;
  virtual uint32_t SetWriteProtect(uint32_t number, StorageType storage, RDefs_WriteProtectType type) = 0;
  virtual uint32_t SetProgramNo(uint32_t number, StorageType storage, uint32_t newNumber) = 0;
  virtual uint32_t StartRecord(const RDefs_SdRecStartInfo* start, uint32_t id, StorageType storage,
                               uint32_t* error) = 0;
  virtual uint32_t StopRecord(const RDefs_SdRecEndInfo* end, StorageType storage) = 0;
  virtual uint32_t SetRecordVideoPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordAudioPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordSubtitlePIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordTextSuperPIDs(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t SetRecordDsmccPIDs(uint32_t count, uint16_t* pids) = 0;
};

class IFSRecControlClient {
 public:
  virtual ~IFSRecControlClient() = default;
  virtual uint32_t Initialize(const RDefs_FSRecInitInfo* info) = 0;
  virtual uint32_t UnInitialize() = 0;
  virtual uint32_t GetDeviceLimitedState(RDefs_SdLimitedState* info, StorageType storage) = 0;
  virtual uint32_t Refresh(StorageType storage) = 0;
  virtual uint32_t GetDeviceState(RDefs_SdCardState* info) = 0;
  virtual uint32_t GetNumOfProgram(StorageType storage, uint32_t* count) = 0;
  virtual uint32_t GetProgramInfo(uint32_t number, RDefs_FSRecProgramInfo* info) = 0;
  virtual uint32_t SetNewTitleName(uint32_t number, const RDefs_SdExtInfo* ext) = 0;
  virtual uint32_t DeleteProgram(uint32_t number, StorageType storage) = 0;
  virtual uint32_t SetWriteProtect(uint32_t number, StorageType storage, RDefs_WriteProtectType type) = 0;
  virtual uint32_t SetProgramNo(uint32_t number, StorageType storage, uint32_t newNumber) = 0;
  virtual uint32_t StartRecord(const RDefs_FSRecStartInfo* start, uint32_t id, StorageType storage,
                               uint32_t* error) = 0;
  virtual uint32_t StopRecord(const RDefs_FSRecEndInfo* end) = 0;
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
