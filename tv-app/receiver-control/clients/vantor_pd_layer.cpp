#include "tv-app/receiver-control/clients/vantor_pd_layer.h"

#include <new>

#include "tv-app/receiver-control/clients/sl_client_builder.h"

namespace {

constexpr uint32_t kNoClient = kReceiverResourceFailure;  // 0x80000004
constexpr uint32_t kNoTuner = kReceiverNotSupported;      // 0x80000005

uint32_t tr(uint32_t r) { return receiverErrorFromVantorError(r); }

}  // namespace

VantorPdLayer::VantorPdLayer(IMonitorClock* clock) : monitor_(clock) {}

VantorPdLayer::~VantorPdLayer() { term(); }

uint32_t VantorPdLayer::init(ReceiverInitParam& p, ControlSettingLoader& loader) {
  {
    Lock hold(lock_);
    fullseg_ = p.isFullseg;
    secondary_ = p.isSub;
  }
  PDClientFactory_install(SLClientBuilder::clientFactory());
  layer_ = new (std::nothrow) CPDLayer;
  if (!layer_) return kNoClient;
  layer_->setTranscodeSettings(&transcode_);
  if (layer_->Initialize(video_, audio_, p, loader) != 0) return kNoClient;
  if (layer_->getIStreamLayerClient(&stream_client_) != 0) return kNoClient;
  if (p.isFullseg == 1) monitor_.setSegmentJudgmentEnabled(true);
  switch (p.type) {
    case 1:
      if (layer_->getIBriscaClient(&brisca_client_) != 0) return kNoClient;
      break;
    case 257: case 258: case 259: case 260: case 1284: case 20485:
      if (layer_->getILocalTunerClient(&local_tuner_client_) != 0) return kNoClient;
      if (local_tuner_client_->Init() != 0) return kNoClient;
      monitor_.setLocalTunerClient(local_tuner_client_);
      break;
    case 4097: case 4098:
      if (layer_->getISdControlClient(&sd_client_) != 0) return kNoClient;
      if (layer_->getIFSRecControlClient(&fs_client_) != 0) return kNoClient;
      break;
    default:
      break;
  }
  switch (p.type) {
    case 1: case 258: case 260: case 4097: case 4098: case 20485:
      monitor_.setSegmentState(kSegmentFullsegOnly, true, false);
      break;
    case 257: case 1284:
      monitor_.setSegmentState(kSegmentOnesegOnly, true, false);
      break;
    case 259:
      monitor_.setSegmentState(kSegmentJudgedOneseg, false, false);
      break;
    default:
      break;
  }
  return 0;
}

uint32_t VantorPdLayer::term() {
  monitor_.stopMonitor(0);
  monitor_.term();
  if (layer_) {
    CPDLayer* layer = layer_;
    layer_ = nullptr;
    stream_client_ = nullptr;
    brisca_client_ = nullptr;
    local_tuner_client_ = nullptr;
    sd_client_ = nullptr;
    fs_client_ = nullptr;
    layer->release();
  }
  return 0;
}

uint32_t VantorPdLayer::addObserver(IReceiverObserver* o) {
  if (!o) return kReceiverInvalidArgument;
  const uint32_t r = monitor_.setObserver(o);
  observer_ = o;
  if (layer_) layer_->setObserver(o);
  if (stream_client_) stream_client_->setObserver(o);
  return r;
}

uint32_t VantorPdLayer::removeObserver(IReceiverObserver* o) {
  if (!o || o != observer_) return kReceiverInvalidArgument;
  const uint32_t r = monitor_.setObserver(nullptr);
  observer_ = nullptr;
  if (layer_) layer_->setObserver(nullptr);
  if (stream_client_) stream_client_->setObserver(nullptr);
  return r;
}

uint32_t VantorPdLayer::SetTunerOptionalObject(void* transport) {
  if (!layer_) return kNoClient;
  return layer_->SetTunerOptionalObject(transport) ? 0 : kNoClient;
}

uint32_t VantorPdLayer::setStreamSource(const char*, uint32_t, bool, bool) { return kReceiverNotSupported; }

uint32_t VantorPdLayer::selectChannel() { return monitor_.selectChannel(); }

uint32_t VantorPdLayer::startMonitor() {
  monitor_.startMonitor(layer_, DeviceMonitor::kSegmentJudgment);
  return 0;
}

uint32_t VantorPdLayer::stopMonitor() { return 0; }

uint32_t VantorPdLayer::setSegmentState(SegmentState s, bool hold) {
  const int32_t f = (s == kSegmentOnesegOnly || s == kSegmentJudgedOneseg || s == kSegmentJudgedOnesegBoth) ? 0 : 1;
  {
    Lock guard(lock_);
    secondary_ = fullseg_ != f ? 1 : 0;
  }
  if (!layer_) return kNoClient;
  const uint32_t r = layer_->setSegmentState(s);
  // A failed segment change is answered as it is and the monitor is not told.
  if ((r & 0xC0000000u) == 0xC0000000u) return r;
  return monitor_.setSegmentState(s, hold, true);
}

uint32_t VantorPdLayer::SendFirstFrameDisplayed() { return monitor_.sendFirstFrameDisplayed(); }
uint32_t VantorPdLayer::SendFirstFrameDisplayedOneseg() { return monitor_.sendFirstFrameDisplayedOneseg(); }
uint32_t VantorPdLayer::SendMBErrorNum(uint32_t n) { return monitor_.sendMBErrorNum(n); }

uint32_t VantorPdLayer::getAntennaLevel(uint32_t& level) {
  if (!layer_) return kNoClient;
  IPDTuner* tuner = nullptr;
  uint32_t r = layer_->queryIPDTuner(&tuner);
  if (r != 0 || !tuner) return tr(r);
  r = tuner->getIntensity(&level);
  tuner->release();
  return tr(r);
}

uint32_t VantorPdLayer::getSynchronous(bool& locked) {
  if (!layer_) return kNoClient;
  IPDTuner* tuner = nullptr;
  uint32_t r = layer_->queryIPDTuner(&tuner);
  if (r != 0 || !tuner) return tr(r);
  r = tuner->getSynchronous(locked);
  tuner->release();
  return tr(r);
}

#define VPD_TUNER(call)                           \
  if (!local_tuner_client_) return kNoTuner;      \
  return tr(local_tuner_client_->call)

uint32_t VantorPdLayer::getAntennaLevelDetail(uint32_t max, char* text, uint32_t* length) {
  VPD_TUNER(GetAntennaLevelDetail(max, text, length));
}
uint32_t VantorPdLayer::SetRS(bool on) { VPD_TUNER(SetRS(on)); }
uint32_t VantorPdLayer::SetLog(bool on) { VPD_TUNER(SetLog(on)); }
uint32_t VantorPdLayer::SetAntenna(RDefs_AntennaType a) { VPD_TUNER(SetAntenna(a)); }
uint32_t VantorPdLayer::SetExtLNA(RDefs_LNAMode m) { VPD_TUNER(SetExtLNA(m)); }
uint32_t VantorPdLayer::GetAntenna(RDefs_AntennaType* a) { VPD_TUNER(GetAntenna(a)); }
uint32_t VantorPdLayer::GetExtLNA(RDefs_LNAMode* m) { VPD_TUNER(GetExtLNA(m)); }
uint32_t VantorPdLayer::GetExternalAntennaExisting(bool* e) { VPD_TUNER(GetExternalAntennaExisting(e)); }

#define VPD_STREAM(call)                     \
  if (!stream_client_) return kNoClient;     \
  return tr(stream_client_->call)

uint32_t VantorPdLayer::SetSurface(SurfaceType kind, void* target, const RectPoint& r1, const RectPoint& r2,
                                   const RectPoint& r3, uint16_t rotation, CaptionLayout layout, uint32_t a,
                                   uint32_t b) {
  VPD_STREAM(SetSurface(kind, target, r1, r2, r3, rotation, layout, a, b));
}
uint32_t VantorPdLayer::RepaintVideo() { VPD_STREAM(RepaintVideo()); }
uint32_t VantorPdLayer::setDualMono(DualMonoType m) { VPD_STREAM(SetDualMonoMode(m)); }
uint32_t VantorPdLayer::getDualMono(DualMonoType& m) { VPD_STREAM(GetDualMonoMode(m)); }
uint32_t VantorPdLayer::setAudioDelay(int ms) { VPD_STREAM(SetAudioDelay(ms)); }
uint32_t VantorPdLayer::setMovieQualityImprovement(bool a, bool b) { VPD_STREAM(SetMovieQualityImprovement(a, b)); }
uint32_t VantorPdLayer::setFullhdRendering(bool on) { VPD_STREAM(SetFullhdRendering(on)); }
uint32_t VantorPdLayer::SetFontData(FontType t, uint8_t* d, size_t n) { VPD_STREAM(SetFontData(t, d, n)); }
uint32_t VantorPdLayer::GetCaptionInfo(RDefs_CaptionType t, RDefs_CaptionInfo& i) { VPD_STREAM(GetCaptionInfo(t, i)); }
uint32_t VantorPdLayer::Seek(SeekReferencePosition r, int64_t p) { VPD_STREAM(Seek(r, p)); }
uint32_t VantorPdLayer::FastForward(int s) { VPD_STREAM(FastForward(s)); }
uint32_t VantorPdLayer::Pause() { VPD_STREAM(Pause()); }
uint32_t VantorPdLayer::Play() { VPD_STREAM(Play()); }
uint32_t VantorPdLayer::GetCurrentPosition(int64_t* out) { VPD_STREAM(GetCurrentPosition(out)); }
uint32_t VantorPdLayer::SetPlayRate(int r) { VPD_STREAM(SetPlayRate(r)); }
uint32_t VantorPdLayer::GetPmtPid(uint16_t& pid) { VPD_STREAM(GetCurrentPMTPID(pid)); }
uint32_t VantorPdLayer::GetStopStreamingPosition(int64_t* out) { VPD_STREAM(GetStopStreamingPosition(out)); }
uint32_t VantorPdLayer::SetFullsegInitializePath(const char* p) { VPD_STREAM(SetFullsegInitializePath(p)); }
uint32_t VantorPdLayer::SetStartStreamingState(int64_t p, bool f) { VPD_STREAM(SetStartStreamingState(p, f)); }
uint32_t VantorPdLayer::SetTOT(uint32_t t) { VPD_STREAM(SetTOT(t)); }
uint32_t VantorPdLayer::GetPCR(uint64_t* out) {
  if (!out) return kReceiverInvalidArgument;
  VPD_STREAM(GetPcr(out));
}
uint32_t VantorPdLayer::SetAudioStereoMode(uint32_t m) { VPD_STREAM(SetAudioStereoMode(m)); }

uint32_t VantorPdLayer::setMute(bool mute, uint32_t selection) {
  SLClientBuilder* b = SLClientBuilder::getInstance();
  if (!b) return kNoClient;
  return tr(b->SetMute(mute, selection));
}

uint32_t VantorPdLayer::setVolume(float volume, uint32_t selection) {
  SLClientBuilder* b = SLClientBuilder::getInstance();
  if (!b) return kNoClient;
  return tr(b->SetVolume(volume, selection));
}

uint32_t VantorPdLayer::setVideoComopnent(const VantorComponent* list, uint32_t count) {
  video_.setComponent(list, count);
  return 0;
}

uint32_t VantorPdLayer::setAudioComopnent(const VantorComponent* list, uint32_t count) {
  audio_.setComponent(list, count);
  return 0;
}

uint32_t VantorPdLayer::SetTunningType(TunningType t) {
  if (layer_) layer_->setTunningType(t);
  return 0;
}

#define VPD_SD(call)                     \
  if (!sd_client_) return kNoClient;     \
  return tr(sd_client_->call)

uint32_t VantorPdLayer::SdInitialize(const char* path) { VPD_SD(Initialize(path)); }
uint32_t VantorPdLayer::SdUnInitialize() { VPD_SD(UnInitialize()); }
uint32_t VantorPdLayer::GetSdCardLimitedState(RDefs_SdLimitedState* i, StorageType s) {
  VPD_SD(GetSDCardLimitedState(i, s));
}
uint32_t VantorPdLayer::SdRefresh(StorageType s) { VPD_SD(Refresh(s)); }
uint32_t VantorPdLayer::GetSdCardState(RDefs_SdCardState* i) { VPD_SD(GetSDCardState(i)); }
uint32_t VantorPdLayer::GetSdNumOfProgram(StorageType s, uint32_t* n) { VPD_SD(GetNumOfProgram(s, n)); }
uint32_t VantorPdLayer::GetSdProgramInfo(uint32_t n, RDefs_SdProgramInfo* i) { VPD_SD(GetProgramInfo(n, i)); }
uint32_t VantorPdLayer::SetSdNewTitleName(uint32_t n, const RDefs_SdExtInfo* e) { VPD_SD(SetNewTitleName(n, e)); }
uint32_t VantorPdLayer::DeleteSdProgram(uint32_t n, StorageType s) { VPD_SD(DeleteProgram(n, s)); }
uint32_t VantorPdLayer::SetSdWriteProtect(uint32_t n, StorageType s, RDefs_WriteProtectType t) {
  VPD_SD(SetWriteProtect(n, s, t));
}
uint32_t VantorPdLayer::SetSdProgramNo(uint32_t n, StorageType s, uint32_t to) { VPD_SD(SetProgramNo(n, s, to)); }
uint32_t VantorPdLayer::StartSdRecord(const RDefs_SdRecStartInfo* start, uint32_t id, StorageType s, uint32_t* e) {
  VPD_SD(StartRecord(start, id, s, e));
}
uint32_t VantorPdLayer::StopSdRecord(const RDefs_SdRecEndInfo* end, StorageType s) { VPD_SD(StopRecord(end, s)); }

#define VPD_FS(call)                     \
  if (!fs_client_) return kNoClient;     \
  return tr(fs_client_->call)

uint32_t VantorPdLayer::FSInitialize(const RDefs_FSRecInitInfo* i) { VPD_FS(Initialize(i)); }
uint32_t VantorPdLayer::FSUnInitialize() { VPD_FS(UnInitialize()); }
uint32_t VantorPdLayer::GetFSDeviceLimitedState(RDefs_SdLimitedState* i, StorageType s) {
  VPD_FS(GetDeviceLimitedState(i, s));
}
uint32_t VantorPdLayer::FSRefresh(StorageType s) { VPD_FS(Refresh(s)); }
uint32_t VantorPdLayer::GetFSDeviceState(RDefs_SdCardState* i) { VPD_FS(GetDeviceState(i)); }
uint32_t VantorPdLayer::GetFSNumOfProgram(StorageType s, uint32_t* n) { VPD_FS(GetNumOfProgram(s, n)); }
uint32_t VantorPdLayer::GetFSProgramInfo(uint32_t n, RDefs_FSRecProgramInfo* i) { VPD_FS(GetProgramInfo(n, i)); }
uint32_t VantorPdLayer::SetFSNewTitleName(uint32_t n, const RDefs_SdExtInfo* e) { VPD_FS(SetNewTitleName(n, e)); }
// The caller's storage type is passed, so storage 2 never reaches a recording on storage 1.
uint32_t VantorPdLayer::DeleteFSProgram(uint32_t n, StorageType s) { VPD_FS(DeleteProgram(n, s)); }
uint32_t VantorPdLayer::SetFSWriteProtect(uint32_t n, StorageType s, RDefs_WriteProtectType t) {
  VPD_FS(SetWriteProtect(n, s, t));
}
uint32_t VantorPdLayer::SetFSProgramNo(uint32_t n, StorageType s, uint32_t to) { VPD_FS(SetProgramNo(n, s, to)); }
uint32_t VantorPdLayer::StartFSRecord(const RDefs_FSRecStartInfo* start, uint32_t id, StorageType s, uint32_t* e) {
  VPD_FS(StartRecord(start, id, s, e));
}
uint32_t VantorPdLayer::StopFSRecord(const RDefs_FSRecEndInfo* end) { VPD_FS(StopRecord(end)); }

int32_t VantorPdLayer::secondaryFlag() {
  Lock hold(lock_);
  return secondary_;
}
