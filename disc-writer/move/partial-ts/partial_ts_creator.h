// The partial-transport-stream creator: a broadcast transport stream handed over in chunks is
// framed into packets (188 bytes, or 192 with a 4-byte prefix), each packet is read by the
// table parser and routed, and the output (always 188-byte packets) is handed back after every
// chunk. CPartialTSCreatorLib is its C-style interface on an opaque handle.
//
// A creator is used by one thread at a time and holds no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/bdav/seek/bit_operator.h"
#include "disc-writer/move/partial-ts/avc_tamper.h"
#include "disc-writer/move/partial-ts/mpeg_header.h"
#include "disc-writer/move/partial-ts/section_creator.h"
#include "disc-writer/move/partial-ts/ume_utility.h"

namespace PARTS {

// Results.
constexpr int32_t kPartsOk = 0;
constexpr int32_t kPartsNoMemory = -20000;
constexpr int32_t kPartsNullHandle = -20001;
constexpr int32_t kPartsBadPmtPid = -20201;

// Chunk flags.
enum : uint8_t { kChunkOrdinary = 0, kChunkLast = 1, kChunkAfterDiscontinuity = 2 };

struct _PARTS_TMRD_RECORD {
  uint16_t PID = 0;
  uint32_t coding = 0;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-4 AVC video, other unknown
  uint32_t video_format = 0, aspect_ratio = 0, second_video_format = 0, second_aspect_ratio = 0;
};

struct _PARTS_TMRD_INFO {
  uint32_t count = 0;
  _PARTS_TMRD_RECORD* records = nullptr;  // owned by the creator
};

struct _PARTS_INIT_PARAMS {
  uint32_t mode = 0;  // 1 broadcast, 3 partial stream, 4 given PMT PID, 5 AVC pickup, 6 192-byte aware
  uint16_t pmt_pid = 0;         // 0: choose by program number
  uint16_t program_number = 0;  // used when pmt_pid is 0; 0 the first program of the PAT
  uint16_t network_id = 0;
  uint16_t reserved0 = 0;
  uint8_t reserved1[2] = {};
  uint32_t tmrd_count = 0;
  const _PARTS_TMRD_RECORD* tmrd = nullptr;
  uint8_t main_video_only = 0, main_audio_only = 0, drop_cat_emm = 0, drop_data_carousel = 0, drop_low_layer = 0;
  uint8_t reserved2 = 0;
  uint8_t au_gate = 0;
  uint32_t au_gate_limit = 0;
};

struct _esPARAMETER {
  uint16_t PID = 0;
  uint8_t stream_type = 0;
  uint32_t rate = 0;  // bit/s
};

class CPartialTSCreator {
 public:
  CPartialTSCreator() = default;
  ~CPartialTSCreator() { ReleaseMem(); }
  CPartialTSCreator(const CPartialTSCreator&) = delete;
  CPartialTSCreator& operator=(const CPartialTSCreator&) = delete;

  int32_t InitCreator(const _PARTS_INIT_PARAMS* params);
  int32_t CreatePartailStream(const uint8_t* data, uint32_t length, uint8_t flag);
  void GetResult(uint8_t** data, uint32_t* length);
  void ReleaseMem();

  CMPEGHeader& parser() { return mpeg_; }
  uint64_t packet_count() const { return packet_count_; }
  uint32_t packet_size() const { return packet_size_; }
  uint32_t carry_length() const { return carry_.length; }
  uint32_t mode() const { return params_.mode; }
  const std::vector<_avcPARAMETER>& avc_parameters() const { return avc_; }
  // Mode 5: the H.264 parameters of a video packet's PES start (the packet passes in any case).
  void ParseElementaryAVC(const uint8_t* payload, uint32_t length, uint16_t pid, uint8_t stream_type);

  CSectionCreator& sections() { return sections_; }
  const std::vector<_esPARAMETER>& rates() const { return rates_; }
  uint8_t peak_rate_estimated() const { return peak_estimated_; }

  // SIT parameters: gathered from the parser's tables (not ready: *not_ready 1, no failure),
  // and the decision whether the last SIT must be rebuilt.
  int32_t SetSITParams(_createSITParam* param, uint8_t* not_ready);
  void CheckSitParams(bool* changed);
  void CalculatePeakRate(uint32_t* rate, uint8_t* estimated) const;
  // The kept service in the parser's SDT history: the history index of its section and the
  // service's index there; false when none.
  bool PickupServiceIdx(size_t* section, size_t* service) const;
  void ReleaseSitParams();
  const _createSITParam& sit_backup() const { return sit_backup_; }

  // Table state of the router (cleared by InitCreator).
  struct RouteState {
    uint8_t pat_acquired = 0, pat_deferred = 0, pmt_acquired = 0, force_sit_rebuild = 0, sit_built = 0,
            sdt_seen = 0, present_event_found = 0, reference_taken = 0, dit_seen = 0, gate_open = 0;
    uint8_t pat_counter = 0;
    uint32_t complete_pats = 0;
  };
  const RouteState& route() const { return route_; }

 private:
  // Requests of one packet, cleared before each.
  struct Requests {
    uint8_t sit = 0, dit = 0, pass = 0, pat = 0, pat_rebuild = 0, pat_and_pmt = 0, pmt_rebuild = 0;
  };
  // Routing of one framed packet (188 bytes from its sync byte; payload after the header and
  // adaptation field) and its output.
  int32_t SeekTSPkt(const uint8_t* packet, const uint8_t* payload, uint32_t length, bool* pass);
  int32_t OutputStreamToBuf(const uint8_t* packet, bool pass);
  int32_t WriteDIT();
  void ResetRouting();
  // Rate pickup of MPEG-2 video and AAC audio at a PES start.
  void ParseElementary(const uint8_t* payload, uint32_t length, uint16_t pid, uint8_t stream_type);
  void KeepRate(uint16_t pid, uint8_t stream_type, uint32_t rate);
  // Appends a section writer's packet buffer; `table` is read only after the writer ran.
  int32_t AppendTable(int32_t result, const _dataCONTAINTER* const* table) {
    if (result != 0) return result;
    return *table && (*table)->length ? Append((*table)->data, (*table)->length) : 0;
  }
  int32_t OutputSIT();
  int32_t Append(const uint8_t* bytes, uint32_t n) {
    return CUMEUtility::CheckAndCopyData(&output_, n, bytes, CUMEUtility::kAppend);
  }

  _PARTS_INIT_PARAMS params_;
  CMPEGHeader mpeg_;
  CBitOperator bit_operator_;
  _dataCONTAINTER carry_, joined_, output_, held_;
  uint64_t packet_count_ = 0;
  uint32_t packet_size_ = 0;
  uint64_t trimmed_ = 0;  // bytes before the first packet that the carry-over did not keep
  bool version_sensitive_ = false, last_chunk_ = false;
  RouteState route_;
  Requests req_;
  CSectionCreator sections_;
  _createSITParam sit_backup_;
  uint8_t peak_estimated_ = 0;
  std::vector<_esPARAMETER> rates_;
  std::vector<_avcPARAMETER> avc_;
  _PARTS_TMRD_INFO tmrd_;
  CTamperPanScanSEIForAVC tamper_;
  // Parsers of the held packets' headers, apart from the stream's own.
  CMPEGHeader held_parser_;
};

// The C-style interface: every operation but createHandle, getLibVersion and deleteCreator
// answers -20001 for a null handle.
class CPartialTSCreatorLib {
 public:
  static uint32_t PARTS_getLibVersion() { return 0x01000221; }
  static int32_t PARTS_createHandle(void** handle);
  static int32_t PARTS_initCreator(void* handle, const _PARTS_INIT_PARAMS* params);
  static int32_t PARTS_createStream(void* handle, const uint8_t* data, uint32_t length, uint8_t flag);
  static int32_t PARTS_getStream(void* handle, uint8_t** data, uint32_t* length);
  static int32_t PARTS_releaseCreator(void* handle);
  static int32_t PARTS_deleteCreator(void* handle);
};

}  // namespace PARTS
