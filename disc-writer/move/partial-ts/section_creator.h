// CSectionCreator: the tables the partial-TS creator inserts into its output (PAT, PMT of the
// kept program, SIT and DIT), each written with the bit writer, closed by its MPEG-2 CRC-32 and
// cut into 188-byte packets. Every table keeps its packets, so an unchanged table goes out
// again from them with only the continuity counters advanced; the creator owns the version
// numbers and continuity counters of the tables.
//
// One section creator belongs to one partial-TS creator and its thread; it holds no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/move/partial-ts/mpeg_header.h"
#include "disc-writer/move/partial-ts/ume_utility.h"

namespace PARTS {

struct _PARTS_TMRD_RECORD;
struct _PARTS_TMRD_INFO;

constexpr int32_t kSectionMissing = -1;

// The AVC parameters handed to the PMT writer.
struct _avcTraconDesc {
  uint16_t PID = 0;
  uint8_t stream_type = 0, video_format = 0, frame_rate = 0, aspect_ratio = 0;
};
struct _avcTraconDescList {
  static constexpr uint32_t kMax = 100;
  uint32_t count = 0;
  _avcTraconDesc list[kMax];
};

struct _PARTIAL_TS_DESCRIPTOR {
  uint8_t tag = 0x63, length = 8;
  uint32_t peak_rate = 0, minimum_overall_smoothing_rate = 0x3FFFFF;
  uint16_t maximum_overall_smoothing_buffer = 0x3FFF;
};

struct _networkIdDesp {
  uint8_t tag = 0xC2, length = 7;
  uint32_t country_code = 0x4A504E;  // "JPN"
  uint16_t media_type = 0, network_id = 0;
};

struct _MJD_JTC_TIME {
  uint16_t mjd = 0;
  uint8_t bcd[6] = {};
  bool operator==(const _MJD_JTC_TIME&) const = default;
};

struct _stPartialTSTimeDesp {
  uint8_t event_version_number = 0;
  _MJD_JTC_TIME event_start_time;
  uint32_t duration = 0, offset = 0;  // 24 bits used
  uint8_t offset_flag = 0, other_descriptor_status = 0, JST_time_flag = 0;
  _MJD_JTC_TIME JST_time;
};

// What a SIT is built from (gathered by the creator from the parser's tables).
struct _createSITParam {
  uint32_t peak_rate = 0;  // units of 400 bit/s
  uint16_t network_id = 0;
  uint16_t broadcast_kind = 2;
  _sdsSERVICEPROP service;
  uint8_t service_found = 0;
  uint16_t event_id = 0;
  _MJD_JTC_TIME start_time;
  uint32_t duration = 0;  // 24-bit BCD
  uint8_t event_byte = 0;
  std::vector<_tsDESCRIPTOR> event_descriptors;
  std::vector<uint8_t> event_bytes;  // the bodies of event_descriptors in order
  void clear() { *this = _createSITParam(); }
};

class CSectionCreator {
 public:
  static constexpr uint16_t kPatPid = 0x0000, kDitPid = 0x001E, kSitPid = 0x001F;

  CSectionCreator();
  CSectionCreator(const CSectionCreator&) = delete;
  CSectionCreator& operator=(const CSectionCreator&) = delete;

  void Initialize();

  // Each writer answers 0 with *out the table's packet buffer: rebuilt when rebuild is set or
  // the buffer is empty, else the stored packets with their continuity counters continued.
  // -1 for a missing record, -20000 when memory cannot be obtained.
  // The PAT record is changed in place: program 0 on PID 0x001F and the kept program only.
  int32_t CreatePAT(_pasFIELDPROP* pat, uint16_t pmt_pid, uint8_t rebuild, const _dataCONTAINTER** out);
  int32_t CreatePMT(_pmsFIELDPROP* pmt, uint16_t pmt_pid, const _PARTS_TMRD_INFO* tmrd,
                    const _avcTraconDescList* avc, bool rewrite, uint8_t rebuild, const _dataCONTAINTER** out);
  int32_t CreateSIT(const _createSITParam* param, uint8_t rebuild, const _dataCONTAINTER** out);
  // Built on the first call, the same two packets afterwards.
  int32_t CreateDIT(uint8_t rebuild, const _dataCONTAINTER** out);

  // Packet header and adaptation field bytes, written into the emptied container.
  int32_t GetTSHeader(const _tsPACKETHEADERPROP* header, _dataCONTAINTER* container);
  int32_t GetAdaptationField(const _adaptationFIELDPROP* field, _dataCONTAINTER* container);
  // Gives the buffer's packets the counters after the last packet's, in order; *counter is
  // left at the value after the last.
  static void AddContinuiyCounter(_dataCONTAINTER* packets, uint32_t* counter);

  static uint8_t GetVideoFormatParam(uint32_t index) { return index <= 5 ? static_cast<uint8_t>(index + 1) : 0; }
  static uint8_t GetAspectRatioParam(uint32_t index) { return index <= 2 ? static_cast<uint8_t>(index + 2) : 0; }

  uint32_t pat_version() const { return pat_version_; }
  uint32_t pmt_version() const { return pmt_version_; }
  uint32_t sit_version() const { return sit_version_; }
  const _stPartialTSTimeDesp& previous_time() const { return previous_time_; }

 private:
  // Puts the section bytes (from table_id, CRC_32 not yet written) behind a pointer_field,
  // closes them with the CRC and cuts them into packets on pid.
  int32_t Packetize(const std::vector<uint8_t>& section, uint16_t pid, uint32_t* counter, _dataCONTAINTER* packets);
  _stPartialTSTimeDesp NextTimeDescriptor(const _createSITParam& p);

  _dataCONTAINTER pat_, pmt_, dit_, sit_, header_scratch_, section_scratch_;
  uint32_t pat_cc_ = 0, pmt_cc_ = 0, sit_cc_ = 0;
  uint32_t pat_version_ = 0, pmt_version_ = 0, sit_version_ = 0;
  _stPartialTSTimeDesp previous_time_;
  uint8_t previous_time_set_ = 0;
};

}  // namespace PARTS
