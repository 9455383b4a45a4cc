// PES and section assembly on the packet layer: the PES composer collects packet payloads into
// output records, the section composer collects PSI/SI sections, and PesHandler and
// SectionHandler register with a PID filter, drive one composer per PID and deliver results by
// callback on the caller's thread, with their own recursive lock held. The C functions answer
// 0, 1 ("not present" / "record finished") and -1; the classes answer stream results of
// module 3. A handler must be removed from the PID filter before it is destroyed.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <vector>

#include "tv-app/stream/base/qvx_thread_lib.h"
#include "tv-app/stream/base/stream_result.h"
#include "tv-app/stream/ts/time_stamp_manager.h"
#include "tv-app/stream/ts/ts_packet.h"

extern "C" {

// PES output record: start flag (4 bytes), status (4 bytes), then the PES bytes.
enum { kPesRecordHead = 8, kPesRecordMinimum = 196 };
enum PesRecordStatus { kPesComplete = 0, kPesBroken = 1, kPesPartial = 2 };

typedef struct PES_Composer PES_Composer;
uint32_t PES_Composer_getMemorySize(void);
PES_Composer* PES_Composer_create(const char* name, const MemoryResource* memory);
int32_t PES_Composer_setOutputBuffer(PES_Composer* c, uint8_t* record, uint32_t size);
// Feeds one packet, or with no packet moves held data into the record. 1: a record is
// finished (its size, head included, in *size; the owner gives a new buffer next).
int32_t PES_Composer_compose(PES_Composer* c, const uint8_t* packet, uint32_t length, uint32_t* size);
int32_t PES_Composer_releaseOutputBuffer(PES_Composer* c, uint32_t* size);
int32_t PES_Composer_clear(PES_Composer* c);
int32_t PES_Composer_getStatistics(PES_Composer* c, uint32_t* complete, uint32_t* other);
int32_t PES_Composer_delete(PES_Composer* c);
int32_t ParsePesHeader(PES_Composer* c, const uint8_t* bytes, uint32_t length);
int32_t VerifyPacketLength(PES_Composer* c, uint32_t* size);

typedef struct SectionComposer SectionComposer;
uint32_t SectionComposer_getMemorySize(void);
SectionComposer* SectionComposer_create(const char* name, const MemoryResource* memory);
int32_t SectionComposer_setTSPacket(SectionComposer* c, const uint8_t* packet, uint32_t length);
// The next whole section (valid until the next call), or null.
const uint8_t* SectionComposer_getSection(SectionComposer* c, uint32_t* length);
int32_t SectionComposer_clear(SectionComposer* c);
int32_t SectionComposer_delete(SectionComposer* c);

StreamResult ValidateSection(const uint8_t* section, uint32_t length);
void LogSection(uint16_t pid, const uint8_t* section, uint32_t length);

}  // extern "C"

struct PesHeaderInfo {
  uint8_t hasPesHeader;
  uint8_t hasPts;
  uint8_t hasDts;
  uint8_t discontinuity;  // 1 data went missing before this PES packet; kAnnouncedBreak announced
  int64_t pts;  // PTS x 300, 27 MHz
  int64_t dts;  // 90 kHz
  uint8_t complete;
  uint8_t endOfStream;
};

class PesHandler {
 public:
  using FragmentCallback = void (*)(const uint8_t* bytes, uint32_t length, const PesHeaderInfo& info, void* user);
  static constexpr uint32_t kRecordSize = 1024;  // fragments of at most 1016 bytes

  explicit PesHandler(const char* name);
  ~PesHandler();
  PesHandler(const PesHandler&) = delete;
  PesHandler& operator=(const PesHandler&) = delete;

  StreamResult Initialize();
  StreamResult Dispose();
  StreamResult SetPid(uint16_t pid, PID_Filter* filter);
  StreamResult AddHandler(uint16_t pid, PID_Filter* filter);
  StreamResult RemoveHandler(uint16_t pid, PID_Filter* filter);
  StreamResult SetReceivePesFragmentHandler(FragmentCallback callback, void* user);
  void HandleTsPacket(const uint8_t* packet);
  // At the end of the stream: hands out the bytes of the PES packet still being composed (a
  // PES without a length ends only where the next begins) and starts over.
  void Flush();
  uint16_t pid() const { return pid_; }

 private:
  static void onPacket(const uint8_t* packet, void* self);
  void restartOutput_locked();
  // Hands on what is composed of the PES packet in progress.
  void flush_locked();
  void deliver_locked(uint32_t size);
  void dispose_locked();

  bool initialized_ = false;
  uint16_t pid_ = 0xFFFF;
  uint8_t* composer_memory_ = nullptr;
  PES_Composer* composer_ = nullptr;
  uint8_t* record_ = nullptr;
  FragmentCallback callback_ = nullptr;
  void* user_ = nullptr;
  QvxThreadLib::QvxRecursiveMutex mutex_;
  ContinuityState continuity_{0xFF, 1};
  isdb_demuxer::TimeStampManager time_stamps_;
  char name_[256] = {};
};

enum IsdbDemuxerSectionType : int32_t { kSectionTypePsi = 0, kSectionTypeSi = 1, kSectionTypeOther = 2 };

using IsdbSectionCallback = void (*)(uint16_t pid, const uint8_t* section, uint32_t length, void* user);

struct IsdbDemuxerSectionHandlerInfo {
  uint8_t enable;  // 1 add, 0 remove
  uint16_t pid;
  IsdbDemuxerSectionType type;
  uint8_t value[16];
  uint8_t mask[16];
  uint8_t mode[16];
  IsdbSectionCallback callback;
  void* user;
  const char* label;
};
static_assert(sizeof(IsdbDemuxerSectionHandlerInfo) == 80, "one section filter request is 80 bytes");

struct IsdbDemuxerSectionHandlerInfoList {
  int32_t count;
  const IsdbDemuxerSectionHandlerInfo* items;
};

class SectionHandler {
 public:
  explicit SectionHandler(const char* name);
  ~SectionHandler();
  SectionHandler(const SectionHandler&) = delete;
  SectionHandler& operator=(const SectionHandler&) = delete;

  struct SectionComposerHandle {
    uint8_t* memory = nullptr;
    const uint8_t* last = nullptr;
    SectionComposer* composer = nullptr;
  };

  StreamResult Initialize();
  StreamResult Dispose();
  StreamResult CreateSectionFilter();
  StreamResult TerminateSectionFilter();
  StreamResult SetSectionFilter(PID_Filter* filter, const IsdbDemuxerSectionHandlerInfoList& list);
  StreamResult AddHandler(uint16_t pid, PID_Filter* filter);
  StreamResult RemoveHandler(uint16_t pid, PID_Filter* filter);
  void HandleTsPacket(const uint8_t* packet);

  static StreamResult CreateSectionComposer(SectionComposerHandle* handle);
  static StreamResult DestroySectionComposer(SectionComposerHandle* handle);
  static const uint8_t* ComposeSection(SectionComposerHandle* handle, uint32_t* length, StreamResult* result);
  static bool Notify(const IsdbDemuxerSectionHandlerInfo& request, uint16_t pid, const uint8_t* section,
                     uint32_t length);

 private:
  static void onPacket(const uint8_t* packet, void* self);
  void forget_locked();

  bool initialized_ = false;
  char name_[256] = {};
  std::map<uint16_t, SectionComposerHandle> composers_;
  QvxThreadLib::QvxRecursiveMutex mutex_;
  std::vector<IsdbDemuxerSectionHandlerInfo> requests_;
  std::set<uint16_t> pids_;
};
