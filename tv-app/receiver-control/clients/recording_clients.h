// The SD-card and file-system recording clients: each wraps a stream-layer recording control
// object and the stream player's recording configuration (its IConfigRecTS face, which keeps
// the record PIDs), checks the receiver-side records and converts them into the stream layer's.
// The builder gives the SD client no control object and the stream root answers no file-system
// control, so in the product only the record-PID operations reach the stream layer.
// Neither object is owned or released by a client; the root keeps both alive.
//
// Results: 0xC0010005 without the object an operation needs, 0xC0010004 for a null record or a
// value out of range; the stream layer's answers pass through GetVantorErrorCode.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/platform/pd_clients.h"
#include "tv-app/stream/player/recording_control.h"

// Storage type to the stream layer's target device: 1 → 1, 2 → 0; false for any other value.
bool GetSDTargetDevice(StorageType storage, uint32_t* device);
// Profiles 1-7, 10, 17, 19 and 20 pass; every other value becomes 3.
int32_t GetRDefs_SdProfile(int32_t profile);
// Extended information both ways. A character code outside 1-13, 15-18, 129-132 and 145 is
// refused with 0xC0010004; towards the receiver the output is then code 1 and empty.
uint32_t ToSdExtInfo(const RDefs_SdExtInfo& in, SdExtInfo* out);
uint32_t ToRDefsSdExtInfo(const SdExtInfo& in, RDefs_SdExtInfo* out);

class SdControlClient : public ISdControlClient {
 public:
  SdControlClient(ISdControl* control, IConfigRecTS* config) : control_(control), config_(config) {}
  static uint32_t GetVantorErrorCode(int result);

  uint32_t Initialize(const char* path) override;
  // 0 without a control object.
  uint32_t UnInitialize() override;
  uint32_t GetSDCardLimitedState(RDefs_SdLimitedState* info, StorageType storage) override;
  uint32_t Refresh(StorageType storage) override;
  uint32_t GetSDCardState(RDefs_SdCardState* info) override;
  uint32_t GetNumOfProgram(StorageType storage, uint32_t* count) override;
  uint32_t GetProgramInfo(uint32_t number, RDefs_SdProgramInfo* info) override;
  uint32_t SetNewTitleName(uint32_t number, const RDefs_SdExtInfo* ext) override;
  uint32_t DeleteProgram(uint32_t number, StorageType storage) override;
  uint32_t SetWriteProtect(uint32_t number, StorageType storage, RDefs_WriteProtectType type) override;
  uint32_t SetProgramNo(uint32_t number, StorageType storage, uint32_t newNumber) override;
  // Detail: 1 first; 0 on success; refusals 85-88 (low 16 bits) give 2-5.
  uint32_t StartRecord(const RDefs_SdRecStartInfo* start, uint32_t id, StorageType storage,
                       uint32_t* error) override;
  uint32_t StopRecord(const RDefs_SdRecEndInfo* end, StorageType storage) override;
  uint32_t SetRecordVideoPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordAudioPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordSubtitlePIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordTextSuperPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordDsmccPIDs(uint32_t count, uint16_t* pids) override;

 private:
  ISdControl* control_;
  IConfigRecTS* config_;
};

class FSRecControlClient : public IFSRecControlClient {
 public:
  FSRecControlClient(IFSRecControl* control, IConfigRecTS* config) : control_(control), config_(config) {}
  static uint32_t GetVantorErrorCode(int result);

  uint32_t Initialize(const RDefs_FSRecInitInfo* info) override;
  uint32_t UnInitialize() override;
  uint32_t GetDeviceLimitedState(RDefs_SdLimitedState* info, StorageType storage) override;
  uint32_t Refresh(StorageType storage) override;
  uint32_t GetDeviceState(RDefs_SdCardState* info) override;
  uint32_t GetNumOfProgram(StorageType storage, uint32_t* count) override;
  uint32_t GetProgramInfo(uint32_t number, RDefs_FSRecProgramInfo* info) override;
  uint32_t SetNewTitleName(uint32_t number, const RDefs_SdExtInfo* ext) override;
  uint32_t DeleteProgram(uint32_t number, StorageType storage) override;
  uint32_t SetWriteProtect(uint32_t number, StorageType storage, RDefs_WriteProtectType type) override;
  uint32_t SetProgramNo(uint32_t number, StorageType storage, uint32_t newNumber) override;
  // Detail: 1 first; 0 on success; refusals 132, 88 and 131 (low 16 bits) give 2, 3 and 4.
  uint32_t StartRecord(const RDefs_FSRecStartInfo* start, uint32_t id, StorageType storage,
                       uint32_t* error) override;
  // The end time goes down only with the reasons the control records; otherwise no record.
  uint32_t StopRecord(const RDefs_FSRecEndInfo* end) override;
  uint32_t SetRecordVideoPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordAudioPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordSubtitlePIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordTextSuperPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordDsmccPIDs(uint32_t count, uint16_t* pids) override;

 private:
  IFSRecControl* control_;
  IConfigRecTS* config_;
};
