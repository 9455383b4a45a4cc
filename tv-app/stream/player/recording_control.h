// The stream layer's recording faces: the player's recording configuration (IConfigRecTS, the
// record PIDs the demultiplexer passes to a recording), and the memory-card and file-system
// recording controls (ISdControl, IFSRecControl) with their records. This system has no
// implementation of either control: the player answers their identifiers only when one was set
// (SetSdControl / SetFSRecControl), which nothing in the product does.
//
// Storage ("target device") values of the controls: 1 the device, 0 the other storage.
#pragma once

#include <stdint.h>

#include "tv-app/stream/base/media_object.h"

inline constexpr GUID IID_ISdControl = MakeGuid(0xC7AC1E64, 0x3CA2, 0xC14B, 0xB39B2A560386E849ull);
inline constexpr GUID IID_IFSRecControl = MakeGuid(0x9EB98DE3, 0x6EDE, 0xD140, 0xA0C62C34A55A98D7ull);
inline constexpr GUID IID_IConfigRecTS = MakeGuid(0x353C6368, 0x2FC0, 0xBC48, 0x9027FC76796C78CAull);

class IConfigRecTS : public IBaseObject {
 public:
  virtual StreamResult SetRecordVideoPids(uint32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetRecordAudioPids(uint32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetRecordSubtitlePids(uint32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetRecordTextSuperPids(uint32_t count, const uint16_t* pids) = 0;
  virtual StreamResult SetRecordDsmccPids(uint32_t count, const uint16_t* pids) = 0;

 protected:
  ~IConfigRecTS() = default;
};

// Extended information of a recording (title and the like): the character code first, then
// the text as the control keeps it.
struct SdExtInfo {
  uint32_t charCode;
  uint8_t data[132];
};
static_assert(sizeof(SdExtInfo) == 136, "SdExtInfo layout");

// A state word and two limits.
struct SdLimitedState {
  uint32_t state;
  uint32_t value1;
  uint32_t value2;
};

// A state word and three 64-bit quantities, each kept as a high and a low 32-bit half.
struct SdCardState {
  uint32_t state;
  uint32_t halves[6];
};

struct SdProgramInfo {
  SdExtInfo ext[3];
  int32_t profile;
};

struct SdRecStartInfo {
  SdExtInfo ext[3];
  uint32_t words[4];
};

struct FSRecInitInfo {
  const char* path;
};

struct FSRecProgramInfo {
  SdExtInfo ext[3];
};

struct FSRecStartInfo {
  uint32_t contentType;
  SdExtInfo ext[3];
  uint32_t words[4];
};

struct FSRecEndInfo {
  int64_t time;
  uint32_t reason;
};

class ISdControl : public IBaseObject {
 public:
  virtual StreamResult Initialize(const char* path) = 0;
  virtual StreamResult UnInitialize() = 0;
  virtual StreamResult GetSDCardLimitedState(SdLimitedState* info, uint32_t device) = 0;
  virtual StreamResult Refresh(uint32_t device) = 0;
  virtual StreamResult GetSDCardState(SdCardState* info) = 0;
  virtual StreamResult GetNumOfProgram(uint32_t device, uint32_t* count) = 0;
  virtual StreamResult GetProgramInfo(uint32_t number, SdProgramInfo* info) = 0;
  virtual StreamResult SetNewTitleName(uint32_t number, const SdExtInfo* ext) = 0;
  virtual StreamResult DeleteProgram(uint32_t number, uint32_t device) = 0;
  virtual StreamResult SetWriteProtect(uint32_t number, uint32_t device, uint32_t type) = 0;
  virtual StreamResult SetProgramNo(uint32_t number, uint32_t device, uint32_t newNumber) = 0;
  virtual StreamResult StartRecord(const SdRecStartInfo* start, uint32_t id, uint32_t device) = 0;
  virtual StreamResult StopRecord(uint32_t end, uint32_t device) = 0;

 protected:
  ~ISdControl() = default;
};

class IFSRecControl : public IBaseObject {
 public:
  virtual StreamResult Initialize(const FSRecInitInfo* info) = 0;
  virtual StreamResult UnInitialize() = 0;
  virtual StreamResult GetDeviceLimitedState(SdLimitedState* info, uint32_t device) = 0;
  virtual StreamResult Refresh(uint32_t device) = 0;
  virtual StreamResult GetDeviceState(SdCardState* info) = 0;
  virtual StreamResult GetNumOfProgram(uint32_t device, uint32_t* count) = 0;
  virtual StreamResult GetProgramInfo(uint32_t number, FSRecProgramInfo* info) = 0;
  virtual StreamResult SetNewTitleName(uint32_t number, const SdExtInfo* ext) = 0;
  virtual StreamResult DeleteProgram(uint32_t number, uint32_t device) = 0;
  virtual StreamResult SetWriteProtect(uint32_t number, uint32_t device, uint32_t type) = 0;
  virtual StreamResult SetProgramNo(uint32_t number, uint32_t device, uint32_t newNumber) = 0;
  virtual StreamResult StartRecord(const FSRecStartInfo* start, uint32_t id, uint32_t device) = 0;
  // `end` is null when the recording ended for a reason the control does not record.
  virtual StreamResult StopRecord(const FSRecEndInfo* end) = 0;

 protected:
  ~IFSRecControl() = default;
};
