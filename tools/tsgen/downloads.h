// Builders of the broadcast downloads: the download carousel's DII with its compatibility
// descriptor, the module-info name of a carousel module, and the BS/CS logo module.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tools/tsgen/sections.h"

namespace quarn::tsgen {

// One compatibility descriptor entry (descriptorType 1, specifier 1 with an empty OUI).
struct DiiCompatibility { uint16_t model; uint16_t version; };
// A DII like dii() whose compatibility descriptor lists the entries.
Section dii_compatible(uint32_t transaction_id, uint32_t download_id, uint16_t block_size,
                       std::span<const DiiCompatibility> compatibility, std::span<const CarouselModule> modules);
// Module info holding a Name descriptor (tag 0x02).
Bytes module_name_info(std::string_view name);

// A logo of the BS/CS logo module and the services that use it.
struct LogoService { uint16_t original_network_id, transport_stream_id, service_id; };
struct CarouselLogo { uint16_t logo_id; std::vector<LogoService> services; Bytes png; };
// logo_type, number of logos, then per logo: logo_id (9 bits), the services and the image.
Bytes logo_carousel_module(uint8_t logo_type, std::span<const CarouselLogo> logos);

// A download content descriptor (0xC9) whose modules carry module info bytes, without text.
struct DownloadModuleInfo { uint16_t module_id; uint32_t module_size; Bytes info; };
Bytes download_content_descriptor_info(uint32_t download_id, uint8_t component_tag,
                                       std::span<const DownloadModuleInfo> modules);
// Module info of an SDTT_S area module: descriptor 0xC3 with the version of the area's
// frequency data and its periods (MJD start date, days).
struct FrequencyPeriodSpec { uint16_t mjd; uint8_t days; };
Bytes frequency_module_info(uint8_t version, std::span<const FrequencyPeriodSpec> periods);

}  // namespace quarn::tsgen
