// The receiver platform adapter: the receiver engine's owner of the receiver library's platform
// layer (CPDLayer) for one receiver, with a flat set of operations on what lies below the
// library: the stream-layer client (playback, output, captions), the local-tuner client
// (reception figures), the SD-card and file-system recording clients, the builder (mute and
// volume) and the device monitor (signal supervision and the full-segment/one-segment judgement). Every answer is a receiver result:
// client and library results pass through receiverErrorFromVantorError.
//
// The platform layer owns the clients; the adapter lends them out and releases the layer in
// term(). init() installs the builder as the platform layer's client factory.
#pragma once

#include <stdint.h>

#include "tv-app/receiver-control/clients/device_monitor.h"
#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver/platform/component_holder.h"
#include "tv-app/receiver/platform/control_setting_loader.h"
#include "tv-app/receiver/platform/pd_layer.h"
#include "tv-app/receiver/platform/transcode_settings.h"
#include "tv-app/receiver/runtime/cl_thread.h"

class VantorPdLayer {
 public:
  explicit VantorPdLayer(IMonitorClock* clock = nullptr);
  ~VantorPdLayer();
  VantorPdLayer(const VantorPdLayer&) = delete;
  VantorPdLayer& operator=(const VantorPdLayer&) = delete;

  uint32_t init(ReceiverInitParam& param, ControlSettingLoader& loader);
  uint32_t term();
  uint32_t addObserver(IReceiverObserver* observer);
  uint32_t removeObserver(IReceiverObserver* observer);
  uint32_t SetTunerOptionalObject(void* transport);
  uint32_t setStreamSource(const char* path, uint32_t size, bool a, bool b);

  uint32_t selectChannel();
  uint32_t startMonitor();
  uint32_t stopMonitor();
  uint32_t setSegmentState(SegmentState state, bool hold);
  uint32_t SendFirstFrameDisplayed();
  uint32_t SendFirstFrameDisplayedOneseg();
  uint32_t SendMBErrorNum(uint32_t count);
  uint32_t getAntennaLevel(uint32_t& level);
  uint32_t getSynchronous(bool& locked);

  uint32_t getAntennaLevelDetail(uint32_t max, char* text, uint32_t* length);
  uint32_t SetRS(bool on);
  uint32_t SetLog(bool on);
  uint32_t SetAntenna(RDefs_AntennaType antenna);
  uint32_t SetExtLNA(RDefs_LNAMode mode);
  uint32_t GetAntenna(RDefs_AntennaType* antenna);
  uint32_t GetExtLNA(RDefs_LNAMode* mode);
  uint32_t GetExternalAntennaExisting(bool* exists);

  uint32_t SetSurface(SurfaceType kind, void* target, const RectPoint& r1, const RectPoint& r2, const RectPoint& r3,
                      uint16_t rotation, CaptionLayout layout, uint32_t a, uint32_t b);
  uint32_t RepaintVideo();
  uint32_t setDualMono(DualMonoType mode);
  uint32_t getDualMono(DualMonoType& mode);
  uint32_t setAudioDelay(int ms);
  uint32_t setMovieQualityImprovement(bool a, bool b);
  uint32_t setFullhdRendering(bool on);
  uint32_t SetFontData(FontType type, uint8_t* data, size_t length);
  uint32_t GetCaptionInfo(RDefs_CaptionType type, RDefs_CaptionInfo& info);
  uint32_t Seek(SeekReferencePosition reference, int64_t position);
  uint32_t FastForward(int speed);
  uint32_t Pause();
  uint32_t Play();
  uint32_t GetCurrentPosition(int64_t* out);
  uint32_t SetPlayRate(int rate);
  uint32_t GetPmtPid(uint16_t& pid);
  uint32_t GetStopStreamingPosition(int64_t* out);
  uint32_t SetFullsegInitializePath(const char* path);
  uint32_t SetStartStreamingState(int64_t position, bool flag);
  uint32_t SetTOT(uint32_t t);
  uint32_t GetPCR(uint64_t* out);
  uint32_t SetAudioStereoMode(uint32_t mode);

  uint32_t setMute(bool mute, uint32_t selection);
  uint32_t setVolume(float volume, uint32_t selection);

  uint32_t setVideoComopnent(const VantorComponent* list, uint32_t count);
  uint32_t setAudioComopnent(const VantorComponent* list, uint32_t count);
  uint32_t SetTunningType(TunningType type);

  // Memory-card recording; no SD client (receivers other than 4097 and 4098) → 0x80000004.
  uint32_t SdInitialize(const char* path);
  uint32_t SdUnInitialize();
  uint32_t GetSdCardLimitedState(RDefs_SdLimitedState* info, StorageType storage);
  uint32_t SdRefresh(StorageType storage);
  uint32_t GetSdCardState(RDefs_SdCardState* info);
  uint32_t GetSdNumOfProgram(StorageType storage, uint32_t* count);
  uint32_t GetSdProgramInfo(uint32_t number, RDefs_SdProgramInfo* info);
  uint32_t SetSdNewTitleName(uint32_t number, const RDefs_SdExtInfo* ext);
  uint32_t DeleteSdProgram(uint32_t number, StorageType storage);
  uint32_t SetSdWriteProtect(uint32_t number, StorageType storage, RDefs_WriteProtectType type);
  uint32_t SetSdProgramNo(uint32_t number, StorageType storage, uint32_t newNumber);
  uint32_t StartSdRecord(const RDefs_SdRecStartInfo* start, uint32_t id, StorageType storage, uint32_t* error);
  uint32_t StopSdRecord(const RDefs_SdRecEndInfo* end, StorageType storage);

  // File-system recording; no client → 0x80000004. Every operation passes the caller's storage.
  uint32_t FSInitialize(const RDefs_FSRecInitInfo* info);
  uint32_t FSUnInitialize();
  uint32_t GetFSDeviceLimitedState(RDefs_SdLimitedState* info, StorageType storage);
  uint32_t FSRefresh(StorageType storage);
  uint32_t GetFSDeviceState(RDefs_SdCardState* info);
  uint32_t GetFSNumOfProgram(StorageType storage, uint32_t* count);
  uint32_t GetFSProgramInfo(uint32_t number, RDefs_FSRecProgramInfo* info);
  uint32_t SetFSNewTitleName(uint32_t number, const RDefs_SdExtInfo* ext);
  uint32_t DeleteFSProgram(uint32_t number, StorageType storage);
  uint32_t SetFSWriteProtect(uint32_t number, StorageType storage, RDefs_WriteProtectType type);
  uint32_t SetFSProgramNo(uint32_t number, StorageType storage, uint32_t newNumber);
  uint32_t StartFSRecord(const RDefs_FSRecStartInfo* start, uint32_t id, StorageType storage, uint32_t* error);
  uint32_t StopFSRecord(const RDefs_FSRecEndInfo* end);

  // For the probe and the tests.
  IPDLayer* platformLayer() { return layer_; }
  int32_t secondaryFlag();
  DeviceMonitor& deviceMonitor() { return monitor_; }
  // Lends recording clients to an adapter of another receiver type (not owned; the caller
  // keeps them alive while the adapter uses them).
  void useRecordingClients(ISdControlClient* sd, IFSRecControlClient* fs) {
    sd_client_ = sd;
    fs_client_ = fs;
  }

 private:
  int32_t fullseg_ = 1;
  int32_t secondary_ = 0;
  Mutex lock_;
  TranscodeSettings transcode_;
  CPDLayer* layer_ = nullptr;
  IStreamLayerClient* stream_client_ = nullptr;
  IBriscaClient* brisca_client_ = nullptr;
  ILocalTunerClient* local_tuner_client_ = nullptr;
  ISdControlClient* sd_client_ = nullptr;
  IFSRecControlClient* fs_client_ = nullptr;
  DeviceMonitor monitor_;
  ComponentHolder video_;
  ComponentHolder audio_;
  IReceiverObserver* observer_ = nullptr;
};
