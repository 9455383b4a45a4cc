// The one-segment recording filter (collects, packet by packet, what a one-segment recording
// keeps) and the device hooks through which a hardware device could take over demultiplexing
// or playback; on this platform every hook answers success and does nothing.
#pragma once

#include <stdint.h>

#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/base/qvx_thread_lib.h"
#include "tv-app/stream/base/stream_result.h"
#include "tv-app/stream/ts/pes_section.h"

class RecordOnesegTSFilter {
 public:
  static constexpr uint32_t kInitialSize = 102400;
  static constexpr uint32_t kGrowth = 10240;

  RecordOnesegTSFilter();
  ~RecordOnesegTSFilter();
  RecordOnesegTSFilter(const RecordOnesegTSFilter&) = delete;
  RecordOnesegTSFilter& operator=(const RecordOnesegTSFilter&) = delete;

  // A PID in 0x1FC8-0x1FCF records with that PMT PID; any other value stops and empties.
  StreamResult SetRecordPMTPID(uint16_t pid);
  bool IsRecordState();
  StreamResult InputTSPacket(const uint8_t* packet, uint32_t length);
  StreamResult StoreTSPacket(const uint8_t* packet, uint32_t length);
  StreamResult GetRecordTSData(const uint8_t** bytes, uint32_t* length);
  void RefreshOutputMemory();
  void Dispose();
  uint32_t capacity() const { return capacity_; }

 private:
  uint16_t pmt_pid_ = 0xFFFF;
  QvxThreadLib::QvxRecursiveMutex mutex_;
  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t fill_ = 0;
  bool handed_out_ = false;
};

// Parameters of the demux device's filters; nothing in this system reads them.
struct DemuxDeviceInitInfo { int32_t mode; };
struct DemuxSectionParam { uint8_t value[16]; uint8_t mask[16]; };
struct DemuxPesParam { int32_t type; };
struct DemuxVideoPesParam { int32_t type; int32_t codec; };
struct DemuxPcrParam { int32_t type; };
struct DemuxTsParam { int32_t type; };

class DemuxDeviceHandle {
 public:
  using Callback = void (*)(uint16_t pid, const uint8_t* bytes, uint32_t length, void* user);
  using InitInfo = DemuxDeviceInitInfo;
  static DemuxDeviceHandle* CreateInstance();
  virtual ~DemuxDeviceHandle() = default;
  virtual StreamResult Init(const InitInfo&) { return kHook; }
  virtual StreamResult Term() { return kHook; }
  virtual StreamResult CreateSectionFilter(uint16_t, const DemuxSectionParam&, Callback, void*) { return kHook; }
  virtual StreamResult StartSectionFilter(uint16_t) { return kHook; }
  virtual StreamResult StopSectionFilter(uint16_t) { return kHook; }
  virtual StreamResult DestroySectionFilter(uint16_t) { return kHook; }
  virtual StreamResult CreateVideoPesFilter(uint16_t, const DemuxVideoPesParam&, Callback, void*) { return kHook; }
  virtual StreamResult StartVideoPesFilter(uint16_t) { return kHook; }
  virtual StreamResult StopVideoPesFilter(uint16_t) { return kHook; }
  virtual StreamResult DestroyVideoPesFilter(uint16_t) { return kHook; }
  virtual StreamResult CreateAudioPesFilter(uint16_t, const DemuxPesParam&, Callback, void*) { return kHook; }
  virtual StreamResult StartAudioPesFilter(uint16_t) { return kHook; }
  virtual StreamResult StopAudioPesFilter(uint16_t) { return kHook; }
  virtual StreamResult DestroyAudioPesFilter(uint16_t) { return kHook; }
  virtual StreamResult CreateCaptionPesFilter(uint16_t, const DemuxPesParam&, Callback, void*) { return kHook; }
  virtual StreamResult StartCaptionPesFilter(uint16_t, const DemuxPesParam&) { return kHook; }
  virtual StreamResult StopCaptionPesFilter(uint16_t) { return kHook; }
  virtual StreamResult DestroyCaptionPesFilter(uint16_t) { return kHook; }
  virtual StreamResult CreateTextSuperPesFilter(uint16_t, const DemuxPesParam&, Callback, void*) { return kHook; }
  virtual StreamResult StartTextSuperPesFilter(uint16_t, const DemuxPesParam&) { return kHook; }
  virtual StreamResult StopTextSuperPesFilter(uint16_t) { return kHook; }
  virtual StreamResult DestroyTextSuperPesFilter(uint16_t) { return kHook; }
  virtual StreamResult CreatePcrFilter(uint16_t, const DemuxPcrParam&, Callback, void*) { return kHook; }
  virtual StreamResult StartPcrFilter(uint16_t) { return kHook; }
  virtual StreamResult StopPcrFilter(uint16_t) { return kHook; }
  virtual StreamResult DestroyPcrFilter(uint16_t) { return kHook; }
  virtual StreamResult CreateTsFilter(uint16_t, const DemuxTsParam&, Callback, void*) { return kHook; }
  virtual StreamResult StartTsFilter(uint16_t) { return kHook; }
  virtual StreamResult StopTsFilter(uint16_t) { return kHook; }
  virtual StreamResult DestroyTsFilter(uint16_t) { return kHook; }
  virtual StreamResult AddTsFilter(uint16_t) { return kHook; }
  virtual StreamResult RemoveTsFilter(uint16_t) { return kHook; }
  virtual StreamResult StopActiveFilters() { return kHook; }
  virtual StreamResult SetTSFilterSystemErrorCallback(Callback, void*) { return kHook; }
  bool IsTsXferSupported() const { return false; }

 protected:
  static constexpr StreamResult kHook = MakeStreamSuccess(kModuleDemux, 1);
};

class DemuxDeviceHandleTavrel : public DemuxDeviceHandle {
 public:
  using DemuxDeviceHandle::CreateSectionFilter;
  using DemuxDeviceHandle::DestroySectionFilter;
  using DemuxDeviceHandle::StartSectionFilter;
  using DemuxDeviceHandle::StopSectionFilter;
  StreamResult CreateSectionFilter(const IsdbDemuxerSectionHandlerInfo&, Callback, void*) { return kHook; }
  StreamResult StartSectionFilter(const IsdbDemuxerSectionHandlerInfo&) { return kHook; }
  StreamResult StopSectionFilter(const IsdbDemuxerSectionHandlerInfo&) { return kHook; }
  StreamResult DestroySectionFilter(const IsdbDemuxerSectionHandlerInfo&) { return kHook; }
};
