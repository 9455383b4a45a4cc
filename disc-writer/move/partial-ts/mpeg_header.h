// CMPEGHeader of the partial-transport-stream creator: reads packet headers, adaptation fields
// and PES headers, assembles the PSI/SI sections of PAT, CAT, PMT, NIT, SIT, SDT and EIT from
// their packets, keeps the tables with the few earlier versions that change detection reads,
// derives the PMT of the partial stream and classifies every PID against it.
//
// A section is accepted only when its CRC_32 is good: it is parsed into a scratch record that
// replaces the live one then, so a damaged section changes no state. Every read stays inside
// the section's data: a descriptor that claims more bytes than the section holds ends its loop,
// the descriptors before it stay.
//
// One parser belongs to one creator and is used on its thread only; it holds no locks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "disc-writer/bdav/seek/bit_operator.h"
#include "disc-writer/move/partial-ts/mpg_extension.h"
#include "disc-writer/move/partial-ts/ume_utility.h"

namespace PARTS {

// Table keys: the table ids.
enum : uint8_t {
  kTablePAT = 0x00,
  kTableCAT = 0x01,
  kTablePMT = 0x02,
  kTableNIT = 0x40,
  kTableSDT = 0x42,
  kTableEIT = 0x4E,
  kTableSIT = 0x7F,
};

// Table states: nothing complete (or collecting), did not fit its first packet, complete.
enum : uint8_t { kStateIdle = 0, kStateSpans = 1, kStateComplete = 2 };

// A section container never holds more than this: no section is longer than 4,096 bytes, and
// one packet adds at most 184.
constexpr uint32_t kSectionContainerLimit = 4096 + 184;

struct _tsPACKETHEADERPROP {
  uint8_t transport_error_indicator = 0, payload_unit_start_indicator = 0, transport_priority = 0;
  uint32_t PID = 0;
  uint8_t transport_scrambling_control = 0, adaptation_field_control = 0, continuity_counter = 0;
};

struct _adaptationFIELDPROP {
  uint8_t adaptation_field_length = 0;
  uint8_t discontinuity_indicator = 0, random_access_indicator = 0, elementary_stream_priority_indicator = 0,
          PCR_flag = 0, OPCR_flag = 0, splicing_point_flag = 0, transport_private_data_flag = 0,
          adaptation_field_extension_flag = 0;
  uint64_t program_clock_reference_base = 0;
  uint16_t program_clock_reference_extension = 0;
  uint64_t original_program_clock_reference_base = 0;
  uint16_t original_program_clock_reference_extension = 0;
  uint8_t splice_countdown = 0, transport_private_data_length = 0, adaptation_field_extension_length = 0;
};

struct _tsDESCRIPTOR {
  uint8_t descriptor_tag = 0, descriptor_length = 0;
  bool operator==(const _tsDESCRIPTOR&) const = default;
};

struct _pasFIELD_PID_PROP {
  uint16_t program_number = 0, PID = 0;
  bool operator==(const _pasFIELD_PID_PROP&) const = default;
};

struct _pasFIELDPROP {
  uint8_t state = 0, table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0, transport_stream_id = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
  std::vector<_pasFIELD_PID_PROP> programs;
  uint32_t CRC_32 = 0;
};

struct _casFIELDPROP {
  uint8_t state = 0, table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0;
  uint8_t version_number = 0, current_next_indicator = 0, last_section_number = 0;
  std::vector<_tsDESCRIPTOR> descriptors;
  std::vector<uint32_t> emm_pids;
  uint32_t CRC_32 = 0;
};

struct _pmsFIELDESPROP {
  uint8_t stream_type = 0;
  uint16_t elementary_PID = 0, ES_info_length = 0;
  std::vector<_tsDESCRIPTOR> descriptors;
  std::vector<uint8_t> bytes;  // the descriptor bodies in order
};

struct _pmsFIELDPROP {
  uint8_t state = 0, table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0, program_number = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
  uint16_t PCR_PID = 0, program_info_length = 0;
  std::vector<_tsDESCRIPTOR> descriptors;
  std::vector<uint8_t> bytes;  // the program descriptor bodies in order
  std::vector<_pmsFIELDESPROP> streams;
  uint32_t CRC_32 = 0;
  void clear() { *this = _pmsFIELDPROP(); }
};

// A difference of a changed PMT: kind 0 a stream (or, with stream type 0, the PCR PID) of the
// new version, kind 1 only the program descriptors changed.
struct _diffESPROP {
  uint8_t kind = 0, stream_type = 0;
  uint16_t PID = 0;
};

struct _nisFIELDPROP {
  uint8_t state = 0, table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0, network_id = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
};

struct _serviceFIELDPROP {
  uint16_t service_id = 0;
  uint8_t running_status = 0;
  uint16_t service_loop_length = 0;
  std::vector<_tsDESCRIPTOR> descriptors;
};

struct _sisFIELDPROP {
  uint8_t state = 0, table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
  uint16_t transmission_info_loop_length = 0;
  std::vector<_tsDESCRIPTOR> descriptors;
  std::vector<_serviceFIELDPROP> services;
  uint32_t CRC_32 = 0;
  void clear() { *this = _sisFIELDPROP(); }
};

struct _sdsSERVICEPROP {
  uint16_t service_id = 0;
  uint8_t EIT_user_defined_flags = 0, EIT_schedule_flag = 0, EIT_present_following_flag = 0, running_status = 0,
          free_CA_mode = 0;
  uint16_t descriptors_loop_length = 0;
  std::vector<_tsDESCRIPTOR> descriptors;
  std::vector<uint8_t> bytes;
};

struct _sdsFIELDPROP {
  uint8_t state = 0, table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0, transport_stream_id = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
  uint16_t original_network_id = 0;
  std::vector<_sdsSERVICEPROP> services;
  uint32_t CRC_32 = 0;
  void clear() { *this = _sdsFIELDPROP(); }
};

struct _eisEVENTINFO {
  uint16_t event_id = 0, start_mjd = 0;
  uint8_t start_bcd[6] = {};  // hour tens, hour units, minute tens, minute units, second tens, units
  uint32_t duration = 0;      // the 24-bit BCD field as read
  uint8_t running_status = 0, free_CA_mode = 0;
  uint16_t descriptors_loop_length = 0;
  std::vector<_tsDESCRIPTOR> descriptors;
  std::vector<uint8_t> bytes;
};

struct _eisFILELDPROP {
  uint8_t state = 0, table_id = 0, section_syntax_indicator = 0;
  uint16_t section_length = 0, service_id = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
  uint16_t transport_stream_id = 0, original_network_id = 0;
  uint8_t segment_last_section_number = 0, last_table_id = 0;
  std::vector<_eisEVENTINFO> events;
  uint32_t CRC_32 = 0;
  void clear() { *this = _eisFILELDPROP(); }
};

// What the parser tells a listener (parts-probe): a section accepted (changed: it differs from
// an earlier accepted version of its table), a section refused for its CRC, a partial PMT made,
// a PID's transition to a new PMT's streams done.
struct SectionEvent {
  enum Kind : uint8_t { kAccepted, kBadCrc, kPartialPMT, kTransition } kind = kAccepted;
  uint8_t table = 0;
  uint16_t pid = 0;
  bool changed = false;
};

class CMPEGHeader {
 public:
  CMPEGHeader();
  ~CMPEGHeader();
  CMPEGHeader(const CMPEGHeader&) = delete;
  CMPEGHeader& operator=(const CMPEGHeader&) = delete;

  void InitParams();
  void ReleaseMpgHdr();
  // 0 PAT programs, 1 CAT lists, 2 current PMT, 3 SIT lists, 4 partial PMT, 5 SDT, 6 EIT.
  void ReleaseField(uint16_t kind);

  // The packet header after the sync byte, then the adaptation field (the cursor is left at
  // its end); both read through the caller's cursor with its stop flag.
  int32_t TSPacket(CBitOperator* op, _QV_BIT_STREAM_STRUC* bits, int stop);
  int32_t TS_AdaptationField(CBitOperator* op, _QV_BIT_STREAM_STRUC* bits, int stop);
  // The PES header from its first flag byte (MPEG-2 syntax).
  int32_t PacketHeader(CBitOperator* op, _QV_BIT_STREAM_STRUC* bits, int stop);

  // Table entry points, given the payload of the packet whose header TSPacket read last. The
  // out byte is 1 when a section failed its CRC. 0, or -20000 when a buffer cannot be grown.
  int32_t TS_PAT_Field(const uint8_t* payload, uint32_t length, uint8_t* bad_crc);
  int32_t TS_CAT_Field(const uint8_t* payload, uint32_t length, uint8_t* bad_crc);
  int32_t TS_PMT_Field(const uint8_t* payload, uint32_t length, uint8_t* bad_crc);
  int32_t TS_NIT_Field(const uint8_t* payload, uint32_t length, uint8_t* bad_crc);
  // *sdt_pending (preset to 1 by the caller) becomes 0 when an SDT section completes.
  int32_t ARIB_SDT_Field(const uint8_t* payload, uint32_t length, uint8_t* bad_crc, uint8_t* sdt_pending);
  int32_t ARIB_EIT_Field(const uint8_t* payload, uint32_t length, uint8_t* bad_crc);

  // PID classification.
  bool IsProgramMapPID(uint32_t pid);
  bool IsNetworkPID(uint32_t pid) const;
  bool IsEMMPID(uint32_t pid) const;
  void InitPayloadFlag();
  struct PidEntry {
    uint32_t PID = 0;
    uint8_t table_id = 0;
  };
  PidEntry* PickupFlag(uint32_t pid);

  // Service selection and the creator's switches.
  void SetProgramMapPID(uint16_t pid) { given_pmt_pid_ = pid; }
  void SetRequestedService(uint16_t service) { requested_service_ = service; }
  void SetModeFlags(bool pmt_pid_given, bool version_sensitive) {
    mode4_ = pmt_pid_given;
    version_sensitive_ = version_sensitive;
  }
  struct RemovalOptions {
    uint8_t main_video_only = 0, main_audio_only = 0, drop_data_carousel = 0, drop_low_layer = 0;
  };
  void SetRemovalOptions(const RemovalOptions& o) { removal_ = o; }
  bool IsForceDeleteES(uint8_t stream_type, uint8_t component_tag, bool low_layer, uint16_t reference_pid) const;

  // Partial-stream PMT and stream classification.
  int32_t CreatePAR_PMT();
  static bool CheckPMTDescriptor(const _tsDESCRIPTOR& d, int level);
  static int32_t CopyESProp(const _pmsFIELDESPROP& source, _pmsFIELDESPROP* target, int filter);
  bool IsElementaryPID_inPAR_PMT(uint32_t pid, uint8_t* stream_type, uint8_t* transition_done);
  bool IsElementaryPID_inPAR_PMT_OnlyCheck(uint32_t pid, uint8_t* stream_type) const;
  bool IsElementaryPID_inPAR_PMT_DefaultAVC(uint32_t pid, uint8_t* stream_type) const;
  bool IsPCR_PID_inPAR_PMT(uint32_t pid, uint8_t* transition_done);
  static bool GetComponentTagVal(const _pmsFIELDESPROP& stream, uint8_t* component_tag);

  // SDT and EIT helpers.
  static bool CheckSITDescriptor(const _tsDESCRIPTOR& d, int level);
  static void CopySDTServiceProp(const _sdsSERVICEPROP& source, _sdsSERVICEPROP* target, int filter);
  static bool CompareEIS(const _eisFILELDPROP& a, const _eisFILELDPROP& b);
  bool ServiceIDExist(uint16_t service_id) const;
  // Makes the current EIT the reference of change detection.
  void CopyEIS() {
    reference_eit_ = eit;
    reference_eit_set_ = 1;
  }

  void SetListener(std::function<void(const SectionEvent&)> listener) { listener_ = std::move(listener); }
  // Bytes of a section under assembly in a table's container (0 for an unknown key).
  uint32_t ContainerLength(uint8_t key) {
    const Assembly* a = AssemblyOf(key);
    return a ? a->container.length : 0;
  }

  // Results of the last reads.
  _tsPACKETHEADERPROP header;
  _adaptationFIELDPROP adaptation;
  uint8_t mpeg2_syntax = 1;
  uint64_t PTS = 0, DTS = 0;
  uint16_t pes_header_size = 0;

  // Tables. Histories keep what change detection reads: the newest PAT, PMT and NIT, the
  // newest two partial PMTs, ten SDT and thirty present EIT sections.
  CBDMpgExtension extension;
  _pasFIELDPROP pat;
  std::deque<_pasFIELDPROP> pat_history;
  uint8_t pat_acknowledged = 0;
  _casFIELDPROP cat;
  _pmsFIELDPROP pmt;
  std::deque<_pmsFIELDPROP> pmt_history;
  uint8_t pmt_acknowledged = 0;
  uint8_t es_transition = 0, pcr_transition = 0, avc_added = 0;
  std::vector<_diffESPROP> differences;
  _pmsFIELDPROP partial_pmt;
  std::deque<_pmsFIELDPROP> partial_pmt_history;
  _nisFIELDPROP nit;
  std::deque<_nisFIELDPROP> nit_history;
  uint8_t nit_received = 0;
  _sisFIELDPROP sit;
  _sdsFIELDPROP sdt;
  std::deque<_sdsFIELDPROP> sdt_history;
  _eisFILELDPROP eit;
  std::deque<_eisFILELDPROP> eit_history;
  _eisFILELDPROP reference_eit_;
  uint8_t reference_eit_set_ = 0, eit_changed = 0;
  uint16_t selected_pmt_pid = 0;

  static constexpr size_t kSdtHistory = 10, kEitHistory = 30;

 private:
  struct Assembly {
    uint8_t* state = nullptr;
    uint16_t pending_length = 0;  // section_length of the section under assembly
    _dataCONTAINTER container;
  };
  enum class Start { kPacket, kContainer };

  Assembly* AssemblyOf(uint8_t key);
  // One section step on table key: from the packet at *pos when the packet starts it, else
  // appends to the container. *packet_done: nothing more is read from this packet.
  int32_t PrecessTSSection(uint8_t key, const uint8_t* p, uint32_t n, uint32_t* pos, bool starts,
                           uint8_t* bad_crc, bool* packet_done);
  // A complete section's bytes (table_id to CRC_32): its CRC is checked and, when good, it is
  // parsed and replaces the live record.
  int32_t AcceptSection(uint8_t key, const uint8_t* section, uint32_t size, uint8_t* bad_crc);
  // The loop of one PID over the tables it carries.
  int32_t SectionLoop(const uint8_t* p, uint32_t n, uint8_t* bad_crc, std::initializer_list<uint8_t> keys,
                      uint8_t* remembered);

  void ParsePAT(_QV_BIT_STREAM_STRUC* b, uint32_t end);
  void ParseCAT(_QV_BIT_STREAM_STRUC* b, uint32_t end);
  void ParsePMT(_QV_BIT_STREAM_STRUC* b, uint32_t end);
  void ParseNIT(_QV_BIT_STREAM_STRUC* b, uint32_t end);
  void ParseSIT(_QV_BIT_STREAM_STRUC* b, uint32_t end);
  void ParseSDT(_QV_BIT_STREAM_STRUC* b, uint32_t end);
  void ParseEIT(_QV_BIT_STREAM_STRUC* b, uint32_t end);
  bool ComparePMSProp();
  void Notify(SectionEvent::Kind kind, uint8_t table, bool changed = false);

  std::array<PidEntry, 7> pid_table_{};
  uint8_t network_table_id_ = 0;  // remembered table id of the network PID before InitPayloadFlag
  uint16_t given_pmt_pid_ = 0, requested_service_ = 0;
  bool mode4_ = false, version_sensitive_ = false;
  RemovalOptions removal_;
  Assembly pat_asm_, cat_asm_, pmt_asm_, nit_asm_, sit_asm_, sdt_asm_, eit_asm_;
  std::function<void(const SectionEvent&)> listener_;
};

}  // namespace PARTS
