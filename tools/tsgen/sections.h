// Section builders for every table the generator broadcasts. Each returns complete sections
// (header, body, CRC_32); tables that outgrow one section are split by the table's own rules.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/tsgen/bytes.h"

namespace quarn::tsgen {

using Section = Bytes;

// Largest section_length of the PSI/SI tables (1,024-byte sections) and of the long tables
// (EIT, CDT, SDTT, NBIT, DSM-CC: 4,096-byte sections).
constexpr size_t kMaxPsiSectionLength = 1021;
constexpr size_t kMaxLongSectionLength = 4093;

// `max_section` of the splitting builders: the largest whole section (header and CRC_32
// included) in bytes, 0 for the table's own limit. Loop entries are never split: an entry
// that alone outgrows the limit gets a section of its own.

// Long form: syntax indicator 1; `private_indicator` is the bit after it (1 for SI tables,
// 0 for PAT, PMT and DSM-CC).
Section long_section(uint8_t table_id, uint16_t table_id_extension, uint8_t version, uint8_t section_number,
                     uint8_t last_section_number, std::span<const uint8_t> body, bool private_indicator = true);
// Recomputes the CRC_32 after the caller changed a section.
void reseal(Section& s);

struct PatProgram { uint16_t program_number; uint16_t pid; };
Section pat(uint16_t transport_stream_id, uint8_t version, std::span<const PatProgram> programs);

struct PmtStream { uint8_t stream_type; uint16_t pid; Bytes descriptors; };
Section pmt(uint16_t program_number, uint8_t version, uint16_t pcr_pid, std::span<const uint8_t> program_descriptors,
            std::span<const PmtStream> streams);

struct NitTransportStream { uint16_t transport_stream_id, original_network_id; Bytes descriptors; };
std::vector<Section> nit(bool actual, uint16_t network_id, uint8_t version, std::span<const uint8_t> network_descriptors,
                         std::span<const NitTransportStream> streams, size_t max_section = 0);

struct SdtService {
  uint16_t service_id;
  bool eit_schedule = true, eit_present_following = true;
  uint8_t running_status = 4;
  bool free_ca = false;
  Bytes descriptors;
};
std::vector<Section> sdt(bool actual, uint16_t transport_stream_id, uint16_t original_network_id, uint8_t version,
                         std::span<const SdtService> services, size_t max_section = 0);

struct EitEvent {
  uint16_t event_id;
  int64_t start_jst;  // local seconds (see jst.h)
  int64_t duration;   // seconds
  uint8_t running_status = 0;
  bool free_ca = false;
  Bytes descriptors;
};
struct EitIds { uint16_t service_id, transport_stream_id, original_network_id; };
// Present/following: section 0 holds `present`, section 1 `following` (either may be null).
std::vector<Section> eit_present_following(bool actual, const EitIds& ids, uint8_t version, const EitEvent* present,
                                           const EitEvent* following);
// Schedule: events sorted by start, grouped in three-hour segments counted from `day0_jst`
// (a local midnight); 32 segments per table from `first_table_id` (0x50 basic, 0x58 extended,
// 0x60 other streams); `days` days in all (at most 64). Every segment gets at least one section.
std::vector<Section> eit_schedule(uint8_t first_table_id, const EitIds& ids, uint8_t version, int64_t day0_jst,
                                  std::span<const EitEvent> events, int days = 8);

// TOT: JST time and descriptors (the local time offset descriptor).
Section tot(int64_t jst, std::span<const uint8_t> descriptors);

struct BitBroadcaster { uint8_t broadcaster_id; Bytes descriptors; };
std::vector<Section> bit(uint16_t original_network_id, uint8_t version, bool broadcast_view_propriety,
                         std::span<const uint8_t> first_descriptors, std::span<const BitBroadcaster> broadcasters,
                         size_t max_section = 0);

// CDT logo data module.
Bytes logo_data_module(uint8_t logo_type, uint16_t logo_id, uint16_t logo_version, std::span<const uint8_t> png);
Section cdt(uint16_t download_data_id, uint16_t original_network_id, uint8_t version, uint8_t section_number,
            uint8_t last_section_number, uint8_t data_type, std::span<const uint8_t> descriptors,
            std::span<const uint8_t> data_module);

struct SdttSchedule { int64_t start_jst; int64_t duration; };
struct SdttContent {
  uint8_t group = 0;
  uint16_t target_version = 0, new_version = 1;
  uint8_t download_level = 1, version_indicator = 0, schedule_timeshift = 0;
  std::vector<SdttSchedule> schedules;
  Bytes descriptors;
};
Section sdtt(uint8_t maker_id, uint8_t model_id, uint8_t version, uint16_t transport_stream_id,
             uint16_t original_network_id, uint16_t service_id, std::span<const SdttContent> contents);
// The same table split into sections of at most `max_section` bytes, each with its own count
// of contents.
std::vector<Section> sdtt_sections(uint8_t maker_id, uint8_t model_id, uint8_t version, uint16_t transport_stream_id,
                                   uint16_t original_network_id, uint16_t service_id,
                                   std::span<const SdttContent> contents, size_t max_section = 0);

struct NbitInformation {
  uint16_t information_id;
  uint8_t information_type = 0;  // 4 bits
  uint8_t description_body_location = 1;
  uint8_t user_defined = 0xFF;
  std::vector<uint16_t> keys;
  Bytes descriptors;
};
// reference = true: the reference table (0xC6), else the message table (0xC5).
std::vector<Section> nbit(bool reference, uint16_t original_network_id, uint8_t version,
                          std::span<const NbitInformation> information);

// CAT: one CA descriptor (0x09) per conditional-access system, naming its EMM PID.
struct CaSystem { uint16_t ca_system_id; uint16_t emm_pid; Bytes private_data; };
Section cat(uint8_t version, std::span<const CaSystem> systems);

// LDT: description entries, each with its descriptors (extended event descriptors).
struct LdtDescription { uint16_t description_id; Bytes descriptors; };
Section ldt(uint16_t original_service_id, uint16_t transport_stream_id, uint16_t original_network_id, uint8_t version,
            std::span<const LdtDescription> descriptions);

// EMM message section (table 0x85, table_id_extension 0) with individual messages: each entry
// is card_ID, message_length (4 + the message), protocol_number, CA_broadcaster_group_ID,
// message_ID, message_control and the message area.
struct EmmMessage {
  uint64_t card_id = 0;  // 48 bits
  uint8_t protocol_number = 0, ca_broadcaster_group_id = 0, message_id = 0, message_control = 0;
  Bytes message;
};
Section emm_individual(uint8_t version, std::span<const EmmMessage> messages);
// The common message section (table 0x85) that carries one message to every receiver.
struct EmmCommonMessage {
  uint8_t ca_broadcaster_group_id = 0, deletion_status = 0;
  uint8_t displaying_duration1 = 0, displaying_duration2 = 0, displaying_duration3 = 0, displaying_cycle = 0;
  uint8_t format_number = 0;
  Bytes message;
  uint16_t message_id = 0;  // the table id extension
};
Section emm_common(uint8_t version, const EmmCommonMessage& message);

// Data carousel (DSM-CC download): DII announcing the modules, DDB carrying their blocks.
struct CarouselModule { uint16_t module_id; uint8_t version; Bytes data; Bytes info; };
Section dii(uint32_t transaction_id, uint32_t download_id, uint16_t block_size, std::span<const CarouselModule> modules,
            std::span<const uint8_t> private_data = {});
// `adaptation_length` bytes of a DSM-CC adaptation header (type 0x01) before every block.
std::vector<Section> ddb(uint32_t download_id, uint16_t block_size, const CarouselModule& module,
                         uint8_t adaptation_length = 0);
// One DDB section of any block number and data (the carousel faults).
Section ddb_block(uint32_t download_id, uint16_t module_id, uint8_t module_version, uint16_t block_number,
                  uint8_t last_section_number, std::span<const uint8_t> data, uint8_t adaptation_length = 0);

}  // namespace quarn::tsgen
