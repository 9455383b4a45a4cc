// Descriptor builders: each returns the whole descriptor (tag, length, body). Texts are UTF-8
// and are written as ARIB 8-unit code. A body longer than 255 bytes is cut to 255 so the
// descriptor stays well formed; callers keep their texts within the broadcast limits.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tools/tsgen/bytes.h"

namespace quarn::tsgen {

Bytes descriptor(uint8_t tag, std::span<const uint8_t> body);

// PMT, CAT
// CA descriptor: CA_system_id, CA_PID (ECM or EMM) and private data.
Bytes ca_descriptor(uint16_t ca_system_id, uint16_t ca_pid, std::span<const uint8_t> private_data = {});
Bytes stream_identifier_descriptor(uint8_t component_tag);
Bytes data_component_descriptor(uint16_t data_component_id, std::span<const uint8_t> additional_info);
Bytes video_decode_control_descriptor(bool still_picture, bool sequence_end_code, uint8_t video_encode_format);
Bytes target_region_descriptor_prefectures(std::span<const uint8_t, 7> prefecture_bitmap);
Bytes hierarchical_transmission_descriptor(bool high_quality, uint16_t reference_pid);
// One service entry; area codes are 12-bit.
Bytes emergency_information_descriptor(uint16_t service_id, bool start, bool signal_level_2,
                                       std::span<const uint16_t> area_codes);

// NIT, SDT, BIT
Bytes network_name_descriptor(std::string_view name);
struct ServiceEntry { uint16_t service_id; uint8_t service_type; };
Bytes service_list_descriptor(std::span<const ServiceEntry> services);
// Frequencies in units of 1/7 MHz; guard_interval and transmission_mode are the 2-bit codes.
Bytes terrestrial_delivery_system_descriptor(uint16_t area_code, uint8_t guard_interval,
                                             uint8_t transmission_mode, std::span<const uint16_t> frequencies);
// frequency_bcd: eight BCD digits in 10 kHz units; orbital_bcd: four digits in 0.1 degree.
Bytes satellite_delivery_system_descriptor(uint32_t frequency_bcd, uint16_t orbital_bcd, bool east,
                                           uint8_t polarization, uint8_t modulation,
                                           uint32_t symbol_rate_bcd, uint8_t fec_inner);
Bytes partial_reception_descriptor(std::span<const uint16_t> service_ids);
struct TransmissionType { uint8_t info; std::vector<uint16_t> service_ids; };
Bytes ts_information_descriptor(uint8_t remote_control_key_id, std::string_view ts_name,
                                std::span<const TransmissionType> types);
Bytes service_descriptor(uint8_t service_type, std::string_view provider, std::string_view name);
// Logo transmission type 1 (CDT scheme): logo_id, logo_version, download_data_id.
Bytes linkage_descriptor(uint16_t transport_stream_id, uint16_t original_network_id, uint16_t service_id,
                         uint8_t linkage_type, std::span<const uint8_t> private_data = {});
Bytes logo_transmission_descriptor_cdt(uint16_t logo_id, uint16_t logo_version, uint16_t download_data_id);
Bytes broadcaster_name_descriptor(std::string_view name);
struct SiTableDescription { uint8_t table_id; Bytes description; };
Bytes si_parameter_descriptor(uint8_t parameter_version, uint16_t update_mjd,
                              std::span<const SiTableDescription> tables);
Bytes si_prime_ts_descriptor(uint8_t parameter_version, uint16_t update_mjd, uint16_t network_id,
                             uint16_t transport_stream_id, std::span<const SiTableDescription> tables);
struct BroadcasterRef { uint16_t original_network_id; uint8_t broadcaster_id; };
// broadcaster_type 1 (terrestrial digital television).
Bytes extended_broadcaster_descriptor(uint16_t terrestrial_broadcaster_id, std::span<const uint8_t> affiliation_ids,
                                      std::span<const BroadcasterRef> broadcasters);

// EIT
Bytes short_event_descriptor(std::string_view event_name, std::string_view text);
struct ExtendedItem { std::string_view description; std::string_view text; };
// Extended event descriptors holding `items`, as many as needed (each at most 255 bytes),
// numbered 0 to last; an item text is cut to what one descriptor holds.
Bytes extended_event_descriptors(std::span<const ExtendedItem> items);
Bytes component_descriptor(uint8_t stream_content, uint8_t component_type, uint8_t component_tag,
                           std::string_view text);
Bytes audio_component_descriptor(uint8_t component_type, uint8_t component_tag, uint8_t stream_type,
                                 bool main_component, uint8_t quality_indicator, uint8_t sampling_rate,
                                 std::string_view text);
struct Genre { uint8_t level1, level2; };
Bytes content_descriptor(std::span<const Genre> genres);
Bytes parental_rating_descriptor(uint8_t rating);

// TOT: Japan, offset 0 before and after `time_of_change_jst` (JST_time is Japan time).
Bytes local_time_offset_descriptor(int64_t time_of_change_jst);
// Same with an offset in minutes (negative: polarity 1), before and after the change.
Bytes local_time_offset_descriptor(int64_t time_of_change_jst, int offset_minutes);

// NBIT
Bytes board_information_descriptor(std::string_view title, std::string_view text);

// SDTT: a download content descriptor naming modules of the download carousel.
struct DownloadModule { uint16_t module_id; uint32_t module_size; };
Bytes download_content_descriptor(bool reboot, uint32_t component_size, uint32_t download_id,
                                  uint32_t time_out_dii, uint32_t leak_rate, uint8_t component_tag,
                                  std::span<const DownloadModule> modules, std::string_view text);

}  // namespace quarn::tsgen
