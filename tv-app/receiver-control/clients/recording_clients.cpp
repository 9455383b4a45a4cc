#include "tv-app/receiver-control/clients/recording_clients.h"

#include <string.h>

#include "tv-app/receiver-control/clients/sl_client_builder.h"

namespace {

constexpr uint32_t kBadArgument = 0xC0010004u;
constexpr uint32_t kNoObject = 0xC0010005u;

uint32_t mapped(StreamResult r) { return SLClientBuilder::GetVantorErrorCode(static_cast<int>(r)); }
bool failed(StreamResult r) { return (r & 0xC0000000u) == 0xC0000000u; }

bool knownCharCode(uint32_t c) {
  return (c >= 1 && c <= 13) || (c >= 15 && c <= 18) || (c >= 129 && c <= 132) || c == 145;
}

bool writeProtectType(RDefs_WriteProtectType t, uint32_t* out) {
  if (t != 0 && t != 1) return false;
  *out = static_cast<uint32_t>(t);
  return true;
}

void copyOut(const SdLimitedState& in, RDefs_SdLimitedState* out) {
  out->state = in.state;
  out->value1 = in.value1;
  out->value2 = in.value2;
}

void copyOut(const SdCardState& in, RDefs_SdCardState* out) {
  out->state = in.state;
  for (int i = 0; i < 3; ++i)
    out->values[i] = (static_cast<uint64_t>(in.halves[2 * i]) << 32) | in.halves[2 * i + 1];
}

// The three extended-information records of a start record, second, third and first.
template <class In, class Out>
uint32_t convertStartExt(const In& in, Out* out) {
  for (int i : {1, 2, 0}) {
    uint32_t r = ToSdExtInfo(in.ext[i], &out->ext[i]);
    if (r != 0) return r;
  }
  memcpy(out->words, in.words, sizeof(out->words));
  return 0;
}

// Every extended-information record of a programme record, towards the receiver.
template <class In, class Out>
uint32_t convertProgramExt(const In& in, Out* out) {
  uint32_t result = 0;
  for (int i = 0; i < 3; ++i) {
    uint32_t r = ToRDefsSdExtInfo(in.ext[i], &out->ext[i]);
    if (r != 0 && result == 0) result = r;
  }
  return result;
}

using Setter = StreamResult (IConfigRecTS::*)(uint32_t, const uint16_t*);

uint32_t setPids(IConfigRecTS* config, Setter setter, uint32_t count, const uint16_t* pids) {
  if (!config) return kNoObject;
  if (!pids) return kBadArgument;
  return mapped((config->*setter)(count, pids));
}

}  // namespace

bool GetSDTargetDevice(StorageType storage, uint32_t* device) {
  if (storage == 1) {
    *device = 1;
    return true;
  }
  if (storage == 2) {
    *device = 0;
    return true;
  }
  return false;
}

int32_t GetRDefs_SdProfile(int32_t p) {
  switch (p) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 17: case 19: case 20:
      return p;
    default:
      return 3;
  }
}

uint32_t ToSdExtInfo(const RDefs_SdExtInfo& in, SdExtInfo* out) {
  if (!knownCharCode(in.charCode)) return kBadArgument;
  out->charCode = in.charCode;
  memcpy(out->data, in.data, sizeof(out->data));
  return 0;
}

uint32_t ToRDefsSdExtInfo(const SdExtInfo& in, RDefs_SdExtInfo* out) {
  if (!knownCharCode(in.charCode)) {
    out->charCode = 1;
    memset(out->data, 0, sizeof(out->data));
    return kBadArgument;
  }
  out->charCode = in.charCode;
  memcpy(out->data, in.data, sizeof(out->data));
  return 0;
}

// ---- SD card ----

uint32_t SdControlClient::GetVantorErrorCode(int r) { return SLClientBuilder::GetVantorErrorCode(r); }

uint32_t SdControlClient::Initialize(const char* path) {
  if (!control_) return kNoObject;
  if (!path) return kBadArgument;
  return mapped(control_->Initialize(path));
}

uint32_t SdControlClient::UnInitialize() {
  if (!control_) return 0;
  return mapped(control_->UnInitialize());
}

uint32_t SdControlClient::GetSDCardLimitedState(RDefs_SdLimitedState* info, StorageType storage) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!info || !GetSDTargetDevice(storage, &device)) return kBadArgument;
  SdLimitedState state{};
  StreamResult r = control_->GetSDCardLimitedState(&state, device);
  if (!failed(r)) copyOut(state, info);
  return mapped(r);
}

uint32_t SdControlClient::Refresh(StorageType storage) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->Refresh(device));
}

uint32_t SdControlClient::GetSDCardState(RDefs_SdCardState* info) {
  if (!control_) return kNoObject;
  if (!info) return kBadArgument;
  SdCardState state{};
  StreamResult r = control_->GetSDCardState(&state);
  if (!failed(r)) copyOut(state, info);
  return mapped(r);
}

uint32_t SdControlClient::GetNumOfProgram(StorageType storage, uint32_t* count) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!count || !GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->GetNumOfProgram(device, count));
}

uint32_t SdControlClient::GetProgramInfo(uint32_t number, RDefs_SdProgramInfo* info) {
  if (!control_) return kNoObject;
  if (!info) return kBadArgument;
  SdProgramInfo program{};
  StreamResult r = control_->GetProgramInfo(number, &program);
  if (failed(r)) return mapped(r);
  info->profile = GetRDefs_SdProfile(program.profile);
  uint32_t c = convertProgramExt(program, info);
  return c != 0 ? c : mapped(r);
}

uint32_t SdControlClient::SetNewTitleName(uint32_t number, const RDefs_SdExtInfo* ext) {
  if (!control_) return kNoObject;
  if (!ext) return kBadArgument;
  SdExtInfo converted{};
  uint32_t c = ToSdExtInfo(*ext, &converted);
  if (c != 0) return c;
  return mapped(control_->SetNewTitleName(number, &converted));
}

uint32_t SdControlClient::DeleteProgram(uint32_t number, StorageType storage) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->DeleteProgram(number, device));
}

uint32_t SdControlClient::SetWriteProtect(uint32_t number, StorageType storage, RDefs_WriteProtectType type) {
  if (!control_) return kNoObject;
  uint32_t device = 0, protect = 0;
  if (!GetSDTargetDevice(storage, &device) || !writeProtectType(type, &protect)) return kBadArgument;
  return mapped(control_->SetWriteProtect(number, device, protect));
}

uint32_t SdControlClient::SetProgramNo(uint32_t number, StorageType storage, uint32_t newNumber) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->SetProgramNo(number, device, newNumber));
}

uint32_t SdControlClient::StartRecord(const RDefs_SdRecStartInfo* start, uint32_t id, StorageType storage,
                                      uint32_t* error) {
  if (error) *error = 1;
  if (!control_) return kNoObject;
  if (!start) return kBadArgument;
  SdRecStartInfo converted{};
  uint32_t c = convertStartExt(*start, &converted);
  if (c != 0) return c;
  uint32_t device = 0;
  if (!GetSDTargetDevice(storage, &device)) return kBadArgument;
  StreamResult r = control_->StartRecord(&converted, id, device);
  if (error) {
    if (!failed(r)) {
      *error = 0;
    } else {
      switch (r & 0xFFFFu) {
        case 85: *error = 2; break;
        case 86: *error = 3; break;
        case 87: *error = 4; break;
        case 88: *error = 5; break;
        default: *error = 1; break;
      }
    }
  }
  return mapped(r);
}

uint32_t SdControlClient::StopRecord(const RDefs_SdRecEndInfo* end, StorageType storage) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!end || !GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->StopRecord(end->end, device));
}

uint32_t SdControlClient::SetRecordVideoPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordVideoPids, n, p);
}
uint32_t SdControlClient::SetRecordAudioPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordAudioPids, n, p);
}
uint32_t SdControlClient::SetRecordSubtitlePIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordSubtitlePids, n, p);
}
uint32_t SdControlClient::SetRecordTextSuperPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordTextSuperPids, n, p);
}
uint32_t SdControlClient::SetRecordDsmccPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordDsmccPids, n, p);
}

// ---- file system ----

uint32_t FSRecControlClient::GetVantorErrorCode(int r) { return SLClientBuilder::GetVantorErrorCode(r); }

uint32_t FSRecControlClient::Initialize(const RDefs_FSRecInitInfo* info) {
  if (!control_) return kNoObject;
  if (!info) return kBadArgument;
  FSRecInitInfo converted{info->path};
  return mapped(control_->Initialize(&converted));
}

uint32_t FSRecControlClient::UnInitialize() {
  if (!control_) return kNoObject;
  return mapped(control_->UnInitialize());
}

uint32_t FSRecControlClient::GetDeviceLimitedState(RDefs_SdLimitedState* info, StorageType storage) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!info || !GetSDTargetDevice(storage, &device)) return kBadArgument;
  SdLimitedState state{};
  StreamResult r = control_->GetDeviceLimitedState(&state, device);
  if (!failed(r)) copyOut(state, info);
  return mapped(r);
}

uint32_t FSRecControlClient::Refresh(StorageType storage) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->Refresh(device));
}

uint32_t FSRecControlClient::GetDeviceState(RDefs_SdCardState* info) {
  if (!control_) return kNoObject;
  if (!info) return kBadArgument;
  SdCardState state{};
  StreamResult r = control_->GetDeviceState(&state);
  if (!failed(r)) copyOut(state, info);
  return mapped(r);
}

uint32_t FSRecControlClient::GetNumOfProgram(StorageType storage, uint32_t* count) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!count || !GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->GetNumOfProgram(device, count));
}

uint32_t FSRecControlClient::GetProgramInfo(uint32_t number, RDefs_FSRecProgramInfo* info) {
  if (!control_) return kNoObject;
  if (!info) return kBadArgument;
  FSRecProgramInfo program{};
  StreamResult r = control_->GetProgramInfo(number, &program);
  if (failed(r)) return mapped(r);
  uint32_t c = convertProgramExt(program, info);
  return c != 0 ? c : mapped(r);
}

uint32_t FSRecControlClient::SetNewTitleName(uint32_t number, const RDefs_SdExtInfo* ext) {
  if (!control_) return kNoObject;
  if (!ext) return kBadArgument;
  SdExtInfo converted{};
  uint32_t c = ToSdExtInfo(*ext, &converted);
  if (c != 0) return c;
  return mapped(control_->SetNewTitleName(number, &converted));
}

uint32_t FSRecControlClient::DeleteProgram(uint32_t number, StorageType storage) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->DeleteProgram(number, device));
}

uint32_t FSRecControlClient::SetWriteProtect(uint32_t number, StorageType storage, RDefs_WriteProtectType type) {
  if (!control_) return kNoObject;
  uint32_t device = 0, protect = 0;
  if (!GetSDTargetDevice(storage, &device) || !writeProtectType(type, &protect)) return kBadArgument;
  return mapped(control_->SetWriteProtect(number, device, protect));
}

uint32_t FSRecControlClient::SetProgramNo(uint32_t number, StorageType storage, uint32_t newNumber) {
  if (!control_) return kNoObject;
  uint32_t device = 0;
  if (!GetSDTargetDevice(storage, &device)) return kBadArgument;
  return mapped(control_->SetProgramNo(number, device, newNumber));
}

uint32_t FSRecControlClient::StartRecord(const RDefs_FSRecStartInfo* start, uint32_t id, StorageType storage,
                                         uint32_t* error) {
  if (error) *error = 1;
  if (!control_) return kNoObject;
  if (!start || (start->contentType != 0 && start->contentType != 1)) return kBadArgument;
  FSRecStartInfo converted{};
  converted.contentType = static_cast<uint32_t>(start->contentType);
  uint32_t c = convertStartExt(*start, &converted);
  if (c != 0) return c;
  uint32_t device = 0;
  if (!GetSDTargetDevice(storage, &device)) return kBadArgument;
  StreamResult r = control_->StartRecord(&converted, id, device);
  if (error) {
    if (!failed(r)) {
      *error = 0;
    } else {
      switch (r & 0xFFFFu) {
        case 132: *error = 2; break;
        case 88: *error = 3; break;
        case 131: *error = 4; break;
        default: *error = 1; break;
      }
    }
  }
  return mapped(r);
}

uint32_t FSRecControlClient::StopRecord(const RDefs_FSRecEndInfo* end) {
  if (!control_) return kNoObject;
  if (!end) return kBadArgument;
  if (end->reason == 0x7F2A4000u || end->reason == 0x7F3A8000u || end->reason == 0x7F4A2000u) {
    FSRecEndInfo kept{end->time, end->reason};
    return mapped(control_->StopRecord(&kept));
  }
  return mapped(control_->StopRecord(nullptr));
}

uint32_t FSRecControlClient::SetRecordVideoPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordVideoPids, n, p);
}
uint32_t FSRecControlClient::SetRecordAudioPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordAudioPids, n, p);
}
uint32_t FSRecControlClient::SetRecordSubtitlePIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordSubtitlePids, n, p);
}
uint32_t FSRecControlClient::SetRecordTextSuperPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordTextSuperPids, n, p);
}
uint32_t FSRecControlClient::SetRecordDsmccPIDs(uint32_t n, uint16_t* p) {
  return setPids(config_, &IConfigRecTS::SetRecordDsmccPids, n, p);
}
