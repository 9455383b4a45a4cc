// The GOP collector of the time-list filter: packets of a one-service transport stream, one at
// a time, gathered into whole GOPs of every PID from one GOP start on the video PID to the
// next, with the GOP's span from the video time stamps (90 kHz, time-stamp discontinuities
// taken out) and the last PAT, PMT, PCR and SIT packets seen before it.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/move/cutter/tlf_tables.h"
#include "disc-writer/move/cutter/tlf_video.h"

namespace TLF_LIB {

constexpr int32_t kTlfBadPacket = -31000;
// The GOP buffer's bound: a broadcast GOP stays below 3 MiB.
constexpr uint32_t kGopBufferLimit = 64u << 20;

struct _stGOPPATPMTData {
  const uint8_t* pat = nullptr;
  uint32_t pat_length = 0;
  const uint8_t* pmt = nullptr;
  uint32_t pmt_length = 0;
  const uint8_t* pcr = nullptr;
  uint32_t pcr_length = 0;
  const uint8_t* sit = nullptr;
  uint32_t sit_length = 0;
};

class CGOPDataContainer {
 public:
  CGOPDataContainer() { ClearMem(); }
  ~CGOPDataContainer() { ClearMem(); }
  CGOPDataContainer(const CGOPDataContainer&) = delete;
  CGOPDataContainer& operator=(const CGOPDataContainer&) = delete;

  // 0, -31000 (no sync byte: the packet is not used) or -30000 (a buffer could not grow).
  int32_t InputData(const uint8_t* packet, uint32_t length, bool final);
  // The finished GOP, or length 0 and zeros when none is ready.
  int32_t GetGOPData(const uint8_t** bytes, uint32_t* length, int64_t* start, int64_t* end,
                     _stGOPPATPMTData* tables);
  int64_t GetFirstGOPStartPTS() const { return first_gop_start_; }
  int64_t GetFirstSkipTime() const { return first_skip_time_; }
  bool IsSamePID_PCRAndVideoES() const { return tables_.IsSamePID_PCRAndVideoES(); }
  void ClearMem();

  void SetSkipPIDs(uint16_t a, uint16_t b) {
    skip_a_ = a;
    skip_b_ = b;
    skip_enabled_ = skip_mode_ = a != 0 && b != 0;
  }
  uint32_t frame_duration() const { return frame_duration_; }
  int64_t gop_count() const { return gop_count_; }
  const CTableManager& tables() const { return tables_; }

 private:
  struct VideoStart {
    bool pes_start = false, gop_start = false;
    int64_t pts = 0;
  };
  int32_t InputDataCore(const uint8_t* packet, uint32_t length, bool final);
  VideoStart ParseVideoTSPacket(const _BD_TS_PACKET_INFO& h, const uint8_t* packet);
  bool IsSkipTSPacket(uint16_t pid);
  int32_t Append(const uint8_t* packet) { return gop_.SetData(packet, 188, true, kGopBufferLimit); }

  bool ready_ = false;
  int64_t first_gop_start_ = -1, first_skip_time_ = -1;
  int64_t gop_start_ = -1, gop_end_ = -1, previous_gop_end_ = -1;
  int64_t gop_count_ = 0;
  CBufferManager gop_, pat_acc_, pat_snap_, pmt_acc_, pmt_snap_, pcr_, pcr_snap_, sit_acc_, sit_snap_;
  CTableManager tables_;
  CBufferManager pending_;
  uint32_t frame_duration_ = 3003;
  std::vector<int64_t> offsets_;
  uint16_t skip_a_ = 0, skip_b_ = 0;
  bool skip_enabled_ = false, skip_mode_ = false;
  TF_PARSE_MP2VIDEO::CGetSequenceHeaderInfo sequence_;
  TF_PARSE_MP4AVC::CGetNalUnitInfo nal_;
};

}  // namespace TLF_LIB
