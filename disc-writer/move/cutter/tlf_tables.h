// The table tracker of the time-list filter and its pieces: a growable byte buffer, the TS
// header reader, the PAT and PMT section parsers, the section assembler and the tracker that
// follows the PAT, the current and the previous PMT of the program, and answers which PID
// carries its video and its PCR. CRCs are not checked; a malformed section is refused and the
// tables before it stay.
#pragma once

#include <cstdint>

namespace TLF_LIB {

constexpr int32_t kTlfNoMemory = -30000;

// A growable byte buffer; its capacity only grows (by half at least, within the caller's limit).
class CBufferManager {
 public:
  CBufferManager() = default;
  ~CBufferManager() { ClearMem(); }
  CBufferManager(const CBufferManager&) = delete;
  CBufferManager& operator=(const CBufferManager&) = delete;

  // Replaces the contents with the n bytes, or appends them; null or n 0 change nothing.
  // -30000 (the buffer unchanged) when memory cannot be had or `limit` would be passed.
  int32_t SetData(const uint8_t* bytes, uint32_t n, bool append, uint32_t limit = 0xFFFFFFFFu);
  // Drops the first n bytes.
  void SetUsedDataSize(uint32_t n);
  void Refresh();
  void ClearMem();
  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  uint32_t size() const { return used_; }
  bool empty() const { return used_ == 0; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t used_ = 0, capacity_ = 0;
};

struct _BD_TS_PACKET_INFO {
  uint8_t sync_byte = 0, transport_error_indicator = 0, payload_unit_start_indicator = 0, transport_priority = 0;
  uint16_t PID = 0;
  uint8_t transport_scrambling_control = 0, adaptation_field_control = 0, continuity_counter = 0;
  uint8_t adaptation_field_length = 0, PCR_flag = 0;
  uint64_t PCR = 0;  // 27 MHz
  bool SetData(const uint8_t* packet, uint32_t length);
  bool IsExistAdaptationField() const { return adaptation_field_control == 2 || adaptation_field_control == 3; }
};

struct _BD_PAT_FIELD {
  static constexpr uint32_t kMax = 253;
  uint8_t table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0, transport_stream_id = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
  uint16_t program_number[kMax] = {}, PMT_PID[kMax] = {};
  uint32_t CRC_32 = 0, program_count = 0;
  bool SetData(const uint8_t* bytes, uint32_t length);
};

struct _BD_PMT_FIELD {
  static constexpr uint32_t kMax = 202;
  uint8_t table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0, program_number = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
  uint16_t PCR_PID = 0, program_info_length = 0;
  uint8_t stream_type[kMax] = {};
  uint16_t elementary_PID[kMax] = {}, ES_info_length[kMax] = {};
  uint32_t CRC_32 = 0;
  int32_t video_count = 0;
  uint32_t entry_count = 0;
  int32_t component_tag[kMax] = {};
  bool SetData(const uint8_t* bytes, uint32_t length);
  bool IsExistH264Stream() const;
};

struct _stInitializeParam {
  uint16_t PID = 0;
  uint8_t table = 0;
  uint32_t kind = 0;
};

// Builds sections from the packets of one PID.
class CPayloadManager {
 public:
  void Initialize(const _stInitializeParam& settings);
  int32_t InputData(const uint8_t* packet, uint32_t length);
  // The section published by the last InputData (null when none).
  const uint8_t* GetPayloadUnit(uint32_t* length) const {
    *length = published_length_;
    return published_length_ ? section_.data() : nullptr;
  }

 private:
  _stInitializeParam settings_;
  CBufferManager section_, packets_;
  uint32_t published_length_ = 0;
};

class CTableManager {
 public:
  int32_t SetData(uint16_t pid, const uint8_t* packet, uint32_t length);
  void Reset();
  bool IsPATPID(uint16_t pid) const { return pid == 0; }
  bool IsPMTPID(uint16_t pid) const { return pid != 0 && pid == pmt_pid_; }
  bool IsPCRPID(uint16_t pid) const;
  static bool IsPCRPacket(const uint8_t* packet, uint32_t length);
  bool IsDefaultVideoPID(uint16_t pid, uint8_t* stream_type) const;
  bool IsElementaryPID(uint16_t pid, uint8_t* stream_type) const;
  bool IsSamePID_PCRAndVideoES() const;
  bool IsH264Stream() const { return h264_; }
  bool pmt_known() const { return pmt_known_; }
  uint16_t pmt_pid() const { return pmt_pid_; }
  const _BD_PMT_FIELD& current_pmt() const { return pmt_; }
  const _BD_PMT_FIELD& previous_pmt() const { return previous_pmt_; }

 private:
  CPayloadManager pat_asm_, pmt_asm_;
  _BD_PAT_FIELD pat_;
  _BD_PMT_FIELD pmt_, previous_pmt_;
  bool pat_known_ = false, pmt_known_ = false;
  uint16_t pmt_pid_ = 0;
  bool h264_ = false;
};

}  // namespace TLF_LIB
