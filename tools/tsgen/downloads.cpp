/*
 * Assembles what the download and logo carousels carry: the DII message, the bytes that describe
 * or fill a module, and the descriptor that announces a download. Module info is built as plain
 * bytes, which a caller can store in a module entry; the DII and the announcing descriptor then
 * copy it behind a one-byte length.
 */
#include "tools/tsgen/downloads.h"

#include "tools/tsgen/descriptors.h"

namespace quarn::tsgen {

Section dii_compatible(uint32_t transaction_id, uint32_t download_id, uint16_t block_size,
                       std::span<const DiiCompatibility> compatibility, std::span<const CarouselModule> modules) {
  ByteWriter w;
  w.u8(0x11).u8(0x03).u16(0x1002).u32(transaction_id).u8(0xFF).u8(0);
  // end_length() fills in 12 bits, so the message after this field must stay within 4095 bytes.
  w.begin_length(2);  // messageLength
  w.u32(download_id).u16(block_size).u8(0).u8(0).u32(0).u32(0);
  // The length leaves out its own two bytes: 2 for the count and 11 per entry, so two entries give
  // 24.
  w.u16(static_cast<unsigned>(2 + 11 * compatibility.size())).u16(static_cast<unsigned>(compatibility.size()));
  for (const auto& c : compatibility) {
    // descriptorType 1, descriptorLength 9, specifierType 1, specifierData (OUI) 0.
    w.u8(0x01).u8(9).u8(0x01).u8(0).u8(0).u8(0).u16(c.model).u16(c.version).u8(0);
  }
  w.u16(static_cast<unsigned>(modules.size()));
  for (const auto& m : modules) {
    w.u16(m.module_id).u32(static_cast<uint32_t>(m.data.size())).u8(m.version);
    w.u8(static_cast<unsigned>(m.info.size())).bytes(m.info);
  }
  w.u16(0);
  w.end_length();
  return long_section(0x3B, static_cast<uint16_t>(transaction_id & 0xFFFF), 0, 0, 0, w.data(), false);
}

Bytes module_name_info(std::string_view name) {
  ByteWriter w;
  w.u8(0x02).u8(static_cast<unsigned>(name.size()));
  for (char c : name) w.u8(static_cast<uint8_t>(c));
  return w.take();
}

Bytes logo_carousel_module(uint8_t logo_type, std::span<const CarouselLogo> logos) {
  ByteWriter w;
  w.u8(logo_type).u16(static_cast<unsigned>(logos.size()));
  for (const auto& l : logos) {
    w.u16(0xFE00 | (l.logo_id & 0x1FF)).u8(static_cast<unsigned>(l.services.size()));
    for (const auto& s : l.services) w.u16(s.original_network_id).u16(s.transport_stream_id).u16(s.service_id);
    // The image length has 16 bits, so an image may be at most 65535 bytes.
    w.u16(static_cast<unsigned>(l.png.size())).bytes(l.png);
  }
  return w.take();
}

Bytes download_content_descriptor_info(uint32_t download_id, uint8_t component_tag,
                                       std::span<const DownloadModuleInfo> modules) {
  ByteWriter w;
  uint32_t size = 0;
  // The total stands ahead of the module list, so it is summed in a pass of its own.
  for (const auto& m : modules) size += m.module_size;
  w.u8(0x10 | 0x07);  // module_info_flag
  w.u32(size).u32(download_id).u32(0xFFFFFFFF);
  // A leak rate of 0 above the two reserved ones.
  w.u24(3).u8(component_tag);
  w.u16(static_cast<unsigned>(modules.size()));
  for (const auto& m : modules) {
    w.u16(m.module_id).u32(m.module_size).u8(static_cast<unsigned>(m.info.size())).bytes(m.info);
  }
  w.u8(0);  // no private data
  return descriptor(0xC9, w.data());
}

Bytes frequency_module_info(uint8_t version, std::span<const FrequencyPeriodSpec> periods) {
  ByteWriter w;
  // The length covers the 0xFF, the version and three bytes per period: four periods give 14.
  w.u8(0xC3).u8(static_cast<unsigned>(2 + 3 * periods.size())).u8(0xFF).u8(version);
  for (const auto& p : periods) w.u16(p.mjd).u8(p.days);
  return w.take();
}

}  // namespace quarn::tsgen
