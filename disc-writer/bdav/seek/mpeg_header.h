// CMPEGHeader: the stream-analysis library's table parser. It reads transport-packet headers,
// adaptation fields and PES headers through CBitOperator cursors, assembles the PSI/SI sections
// of PAT, CAT, PMT, NIT, SDT and SIT from the packets of their PIDs, checks each section's
// CRC_32 and keeps the last intact version of every table. Every read stays inside its
// packet, section, loop or descriptor: a length that passes its end ends that loop.
//
// One parser belongs to one analysis on one thread; the tables it returns stay valid until its
// next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc-writer/bdav/seek/bit_operator.h"
#include "disc-writer/bdav/seek/mpg_extension.h"

namespace _BDAV_SEEK_LIB {

// The table kinds that sections are assembled for (their table ids).
enum : uint8_t {
  kTablePAT = 0x00,
  kTableCAT = 0x01,
  kTablePMT = 0x02,
  kTableNIT = 0x40,
  kTableSDT = 0x42,
  kTableSIT = 0x7F,
};

// Completion state of a table.
enum : uint8_t { kTableIdle = 0, kTableCollecting = 1, kTableComplete = 2 };

// Largest section that is assembled: section_length + 3 of a private section.
constexpr size_t kMaxSection = 4096;

struct _TS_PACKET_HEADER {
  uint8_t transport_error_indicator = 0, payload_unit_start_indicator = 0, transport_priority = 0;
  uint16_t PID = 0;
  uint8_t transport_scrambling_control = 0, adaptation_field_control = 0, continuity_counter = 0;
};

struct _TS_ADAPTATION_FIELD {
  uint8_t adaptation_field_length = 0;
  uint8_t valid = 0;  // the field fits its packet (a longer one is not followed)
  uint8_t discontinuity_indicator = 0, random_access_indicator = 0, elementary_stream_priority_indicator = 0,
          PCR_flag = 0, OPCR_flag = 0, splicing_point_flag = 0, transport_private_data_flag = 0,
          adaptation_field_extension_flag = 0;
  int64_t program_clock_reference_base = 0;  // 33 bits, 90 kHz
  uint16_t program_clock_reference_extension = 0;
  int64_t original_program_clock_reference_base = 0;
  uint16_t original_program_clock_reference_extension = 0;
  int8_t splice_countdown = 0;
  uint8_t transport_private_data_length = 0;
  uint8_t adaptation_field_extension_length = 0, ltw_flag = 0, piecewise_rate_flag = 0, seamless_splice_flag = 0;
  uint8_t ltw_valid_flag = 0;
  uint16_t ltw_offset = 0;
  uint32_t piecewise_rate = 0;
  uint8_t splice_type = 0;
  int64_t DTS_next_AU = 0;
};

struct _PES_HEADER {
  uint8_t PTS_DTS_flags = 0;
  uint8_t PES_header_data_length = 0;
  int64_t PTS = 0, DTS = 0;  // 33 bits, 90 kHz; 0 when absent
};

struct _pasPROGRAM {
  uint16_t program_number = 0, PID = 0;
  bool operator==(const _pasPROGRAM& o) const { return program_number == o.program_number && PID == o.PID; }
};

struct _pasFIELDPROP {
  uint8_t state = kTableIdle;
  uint16_t transport_stream_id = 0;
  uint8_t version_number = 0, current_next_indicator = 0, section_number = 0, last_section_number = 0;
  std::vector<_pasPROGRAM> programs;
  void clear() { *this = _pasFIELDPROP(); }
};

struct _esFIELDPROP {
  uint8_t stream_type = 0;
  uint16_t PID = 0;
  std::vector<uint8_t> descriptors;  // the raw ES_info bytes (whole descriptors only)
  bool operator==(const _esFIELDPROP& o) const {
    return stream_type == o.stream_type && PID == o.PID && descriptors == o.descriptors;
  }
};

struct _pmsFIELDPROP {
  uint8_t state = kTableIdle;
  uint16_t program_number = 0;
  uint8_t version_number = 0, current_next_indicator = 0;
  uint16_t PCR_PID = 0x1FFF;
  std::vector<uint8_t> program_descriptors;  // raw program_info bytes (whole descriptors only)
  std::vector<_esFIELDPROP> streams;
  CBDMpgExtension ext;  // the descriptors of this PMT
  void clear() { *this = _pmsFIELDPROP(); }
  const _esFIELDPROP* stream(uint16_t pid) const {
    for (const _esFIELDPROP& s : streams)
      if (s.PID == pid) return &s;
    return nullptr;
  }
};

struct _nisFIELDPROP {
  uint8_t state = kTableIdle;
  uint16_t network_id = 0;
  uint8_t version_number = 0;
  std::vector<uint8_t> network_descriptors;
  CBDMpgExtension ext;  // the system management descriptor
  void clear() { *this = _nisFIELDPROP(); }
};

struct _sisSERVICE {
  uint16_t service_id = 0;
  uint8_t running_status = 0;
  std::vector<uint8_t> descriptors;
};

struct _sisFIELDPROP {
  uint8_t state = kTableIdle;
  uint8_t version_number = 0;
  std::vector<uint8_t> transmission_descriptors;
  std::vector<_sisSERVICE> services;
  CBDMpgExtension ext;  // partial transport stream descriptor and tag 0x54
  void clear() { *this = _sisFIELDPROP(); }
};

struct _sdsSERVICE {
  uint16_t service_id = 0;
  uint8_t EIT_schedule_flag = 0, EIT_present_following_flag = 0, running_status = 0, free_CA_mode = 0;
  std::vector<uint8_t> descriptors;
};

struct _sdsFIELDPROP {
  uint8_t state = kTableIdle;
  uint16_t transport_stream_id = 0, original_network_id = 0;
  uint8_t version_number = 0;
  std::vector<_sdsSERVICE> services;
  void clear() { *this = _sdsFIELDPROP(); }
};

// Program-stream pack and system headers (the move engine's parser shares them).
struct _PACK_HEADER {
  int64_t system_clock_reference_base = 0;
  uint16_t system_clock_reference_extension = 0;
  uint32_t program_mux_rate = 0;
};
struct _SYSTEM_HEADER {
  uint32_t rate_bound = 0;
  uint8_t audio_bound = 0, video_bound = 0;
};

class CMPEGHeader {
 public:
  CMPEGHeader() = default;
  CMPEGHeader(const CMPEGHeader&) = delete;
  CMPEGHeader& operator=(const CMPEGHeader&) = delete;

  // Packet level: the cursor is bounded by the 188-byte packet and stands behind the sync
  // byte; mode is the stop flag of the reads. Each returns 0.
  int32_t TSPacket(CBitOperator& bits, _QV_BIT_STREAM_STRUC* cursor, int mode);
  // Leaves the cursor behind the adaptation field (at the packet's end when it passes it).
  int32_t TS_AdaptationField(CBitOperator& bits, _QV_BIT_STREAM_STRUC* cursor, int mode);
  // The PES header behind start code and PES_packet_length; leaves the cursor on the first
  // payload byte. -1 when the header passes the payload (no PTS, no DTS).
  int32_t PacketHeader(CBitOperator& bits, _QV_BIT_STREAM_STRUC* cursor, int mode, _PES_HEADER* header = nullptr);
  // Behind a pack start code (0x000001BA) and a system header start code (0x000001BB).
  int32_t PackHeader(CBitOperator& bits, _QV_BIT_STREAM_STRUC* cursor, int mode, _PACK_HEADER* out);
  int32_t SystemHeader(CBitOperator& bits, _QV_BIT_STREAM_STRUC* cursor, int mode, _SYSTEM_HEADER* out);

  // The offset of the section start behind a unit start's pointer_field, or -1 when the
  // pointer passes the payload.
  static int32_t SkipTSSectionPointerField(const uint8_t* payload, size_t length);
  // Section level: the payload of one packet of the table's PID. Each returns true when an
  // intact section of the table was completed by this packet.
  bool TS_PAT_Field(const uint8_t* payload, size_t length, bool unit_start);
  bool TS_CAT_Field(const uint8_t* payload, size_t length, bool unit_start);
  bool TS_PMT_Field(const uint8_t* payload, size_t length, bool unit_start, uint16_t pid);
  // The network PID: NIT (0x40) or SIT (0x7F); returns the table id completed, or 0.
  uint8_t TS_NIT_Field(const uint8_t* payload, size_t length, bool unit_start, uint16_t pid);
  bool TS_SDT_Field(const uint8_t* payload, size_t length, bool unit_start);

  bool IsProgramMapPID(uint16_t pid) const;
  bool IsNetworkPID(uint16_t pid) const;
  // From the last intact PMT; *new_flag is 1 once for a PID that a PMT change added.
  bool IsElementaryPID(uint16_t pid, uint8_t* stream_type, uint8_t* new_flag);
  bool IsPCR_PID(uint16_t pid);

  // Takes the network PID of the PAT (program_number 0) into the memory of network tables.
  void InitPayloadFlag();
  // Sets one table's completion state back to idle.
  void ResetFlag(uint8_t table);
  // Releases every parsed table and clears the parser.
  void InitParams();
  void ReleaseMpgHdr() { InitParams(); }
  void ReleasePMS() { pmt_.clear(); }
  void ReleasePMSContainer() { pmt_history_.clear(); pmt_versions_ = 0; }
  void ReleaseSAS() { sit_.clear(); }
  void ReleaseSASContainer() { sit_.clear(); nit_.clear(); }

  static void CopyPMS(const _pmsFIELDPROP& from, _pmsFIELDPROP* to) { *to = from; }
  static void CopyESProp(const _esFIELDPROP& from, _esFIELDPROP* to) { *to = from; }
  static void CopySDS(const _sdsFIELDPROP& from, _sdsFIELDPROP* to) { *to = from; }
  static void CopySDTServiceProp(const _sdsSERVICE& from, _sdsSERVICE* to) { *to = from; }

  const _TS_PACKET_HEADER& ts() const { return ts_; }
  const _TS_ADAPTATION_FIELD& af() const { return af_; }
  const _PES_HEADER& pes() const { return pes_; }
  const _pasFIELDPROP& pat() const { return pat_; }
  const _pmsFIELDPROP& pmt() const { return pmt_; }
  const _sisFIELDPROP& sit() const { return sit_; }
  const _nisFIELDPROP& nit() const { return nit_; }
  const _sdsFIELDPROP& sdt() const { return sdt_; }
  // The completion state of a table (idle, collecting, complete).
  uint8_t PickupFlag(uint8_t table) const;
  // Whether the PMT completed last differed from the version kept before it.
  bool new_pmt_version() const { return new_pmt_version_; }
  // The PMT versions met since InitParams: how many, and the latest two (the last is current).
  uint32_t pmt_version_count() const { return pmt_versions_; }
  const std::vector<_pmsFIELDPROP>& pmt_history() const { return pmt_history_; }
  // The network PIDs taken from the PAT by InitPayloadFlag.
  const std::vector<uint16_t>& network_pids() const { return network_pids_; }

 private:
  struct Assembly {
    uint8_t state = kTableIdle;
    uint16_t pid = 0xFFFF;
    uint32_t need = 0;  // section_length + 3, 0 until the header is in
    std::vector<uint8_t> bytes;
  };
  template <typename OnSection>
  void PrecessTSSection(Assembly& a, const uint8_t* payload, size_t length, bool unit_start, uint16_t pid,
                        OnSection on_section);
  // Bytes of a section start; calls on_section with each whole one.
  template <typename OnSection>
  void PrecessTSSection_2ndLoop(Assembly& a, const uint8_t* data, size_t length, uint16_t pid, OnSection on_section);
  Assembly* AssemblyOf(uint8_t table);
  // Assembles the sections of a; true when parse took one completed by this packet.
  bool Assemble(Assembly& a, const uint8_t* payload, size_t length, bool unit_start, uint16_t pid,
                bool (CMPEGHeader::*parse)(const uint8_t*, size_t));

  bool TS_PAS_Field(const uint8_t* section, size_t length);
  bool TS_CAS_Field(const uint8_t* section, size_t length);
  bool TS_PMS_Field(const uint8_t* section, size_t length);
  bool TS_NIS_Field(const uint8_t* section, size_t length);
  bool HDMV_SIS_Field(const uint8_t* section, size_t length);
  bool TS_SDS_Field(const uint8_t* section, size_t length);
  bool ComparePASProp(const _pasFIELDPROP& fresh) const { return fresh.transport_stream_id != pat_.transport_stream_id ||
                                                                   fresh.version_number != pat_.version_number ||
                                                                   fresh.programs != pat_.programs; }
  bool ComparePMSProp(const _pmsFIELDPROP& fresh) const;
  bool CompareNISProp(const _nisFIELDPROP& fresh) const { return fresh.version_number != nit_.version_number; }

  _TS_PACKET_HEADER ts_;
  _TS_ADAPTATION_FIELD af_;
  _PES_HEADER pes_;
  _pasFIELDPROP pat_;
  _pmsFIELDPROP pmt_;
  _nisFIELDPROP nit_;
  _sisFIELDPROP sit_;
  _sdsFIELDPROP sdt_;
  Assembly pat_asm_, cat_asm_, pmt_asm_, nit_asm_, sdt_asm_, sit_asm_;
  uint8_t cat_state_ = kTableIdle;
  bool new_pmt_version_ = false;
  uint32_t pmt_versions_ = 0;
  std::vector<_pmsFIELDPROP> pmt_history_;  // the latest two
  std::vector<uint16_t> new_pids_;          // PIDs that the latest PMT change added, not yet asked for
  uint16_t previous_pcr_pid_ = 0x1FFF;      // answered by IsPCR_PID until the new PCR PID is seen
  std::vector<uint16_t> network_pids_;
  struct NetworkTable {
    uint16_t pid;
    uint8_t table_id;
  };
  std::vector<NetworkTable> network_tables_;  // table id per network PID, up to six
};

}  // namespace _BDAV_SEEK_LIB
