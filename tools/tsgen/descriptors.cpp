/*
 * Writes descriptor bodies field by field into a ByteWriter and passes each to descriptor(), which
 * puts the tag and a one-byte length in front. Texts go through arib() first, so the limits here
 * count coded bytes and not characters. Narrow values are masked to their field and packed with
 * the reserved bits beside them. Extended events are the one case where a single call returns
 * several descriptors, laid end to end.
 */
#include "tools/tsgen/descriptors.h"

#include <algorithm>

#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/jst.h"

namespace quarn::tsgen {
namespace {

void japanese(ByteWriter& w) { w.ascii("jpn"); }

// Text with its one-byte length in front, cut to `max` bytes.
void text8(ByteWriter& w, std::string_view utf8, size_t max = 255) {
  // The limit applies after conversion, and the length byte is taken after the cut so that it
  // matches the bytes that follow. `max` must not exceed 255, the most that byte can state.
  Bytes t = arib(utf8);
  if (t.size() > max) t.resize(max);
  w.u8(static_cast<unsigned>(t.size())).bytes(t);
}

void table_descriptions(ByteWriter& w, std::span<const SiTableDescription> tables) {
  for (const auto& t : tables) {
    // The description's length is one byte, so a description must stay within 255 bytes for the
    // next entry to be found.
    w.u8(t.table_id).u8(static_cast<unsigned>(t.description.size())).bytes(t.description);
  }
}

}  // namespace

Bytes descriptor(uint8_t tag, std::span<const uint8_t> body) {
  ByteWriter w;
  // Length byte and copied bytes both come from n. A body of 300 bytes gives length 255 and 257
  // bytes in all, so a parser still lands on the next descriptor.
  size_t n = std::min<size_t>(body.size(), 255);
  w.u8(tag).u8(static_cast<unsigned>(n)).bytes(body.first(n));
  return w.take();
}

Bytes ca_descriptor(uint16_t ca_system_id, uint16_t ca_pid, std::span<const uint8_t> private_data) {
  ByteWriter w;
  // The 13-bit PID sits below three reserved one bits: PID 0x0100 is written as E1 00.
  w.u16(ca_system_id).u16(0xE000 | (ca_pid & 0x1FFF)).bytes(private_data);
  return descriptor(0x09, w.data());
}

Bytes stream_identifier_descriptor(uint8_t component_tag) {
  const uint8_t b[] = {component_tag};
  return descriptor(0x52, b);
}

Bytes data_component_descriptor(uint16_t id, std::span<const uint8_t> info) {
  ByteWriter w;
  w.u16(id).bytes(info);
  return descriptor(0xFD, w.data());
}

Bytes video_decode_control_descriptor(bool still, bool seq_end, uint8_t format) {
  // Bit 7 is the still flag, bit 6 the sequence end flag, bits 5 to 2 the format, and the last two
  // are reserved ones. Sequence end alone with format 1 gives 0x40 | 0x04 | 0x03 = 0x47.
  const uint8_t b[] = {static_cast<uint8_t>((still ? 0x80 : 0) | (seq_end ? 0x40 : 0) | (format & 0x0F) << 2 | 0x03)};
  return descriptor(0xC8, b);
}

Bytes target_region_descriptor_prefectures(std::span<const uint8_t, 7> bitmap) {
  ByteWriter w;
  w.u8(1).bytes(bitmap);
  return descriptor(0xC6, w.data());
}

Bytes hierarchical_transmission_descriptor(bool high_quality, uint16_t reference_pid) {
  ByteWriter w;
  w.u8(0xFE | (high_quality ? 1 : 0)).u16(0xE000 | (reference_pid & 0x1FFF));
  return descriptor(0xC0, w.data());
}

Bytes emergency_information_descriptor(uint16_t service_id, bool start, bool signal_level_2,
                                       std::span<const uint16_t> area_codes) {
  ByteWriter w;
  w.u16(service_id).u8((start ? 0x80 : 0) | (signal_level_2 ? 0x40 : 0) | 0x3F);
  // This length counts bytes, not codes: three area codes give 6.
  w.u8(static_cast<unsigned>(area_codes.size() * 2));
  // The 12-bit code is moved to the top and the low four bits are filled with ones: 0x345 is
  // written as 34 5F.
  for (uint16_t a : area_codes) w.u16(static_cast<unsigned>((a & 0x0FFF) << 4 | 0x0F));
  return descriptor(0xFC, w.data());
}

Bytes network_name_descriptor(std::string_view name) { return descriptor(0x40, arib(name)); }

Bytes service_list_descriptor(std::span<const ServiceEntry> services) {
  ByteWriter w;
  // Each service takes three bytes, so 85 of them fill the 255-byte body and descriptor() drops
  // the rest.
  for (const auto& s : services) w.u16(s.service_id).u8(s.service_type);
  return descriptor(0x41, w.data());
}

Bytes terrestrial_delivery_system_descriptor(uint16_t area, uint8_t guard, uint8_t mode,
                                             std::span<const uint16_t> freqs) {
  ByteWriter w;
  // Area, guard interval and mode share 16 bits as 12 + 2 + 2: area 0x345 with guard 1 and mode 2
  // gives 0x3456.
  w.u16(static_cast<unsigned>((area & 0x0FFF) << 4 | (guard & 3) << 2 | (mode & 3)));
  for (uint16_t f : freqs) w.u16(f);
  return descriptor(0xFA, w.data());
}

Bytes satellite_delivery_system_descriptor(uint32_t freq, uint16_t orbital, bool east, uint8_t pol,
                                           uint8_t modulation, uint32_t symbol_rate, uint8_t fec) {
  ByteWriter w;
  w.u32(freq).u16(orbital);
  w.u8(static_cast<unsigned>((east ? 0x80 : 0) | (pol & 3) << 5 | (modulation & 0x1F)));
  // The shift keeps the lower seven BCD digits of the symbol rate and frees the last four bits for
  // the FEC code: 0x00288600 with FEC 3 becomes 02 88 60 03.
  w.u32(symbol_rate << 4 | (fec & 0x0F));
  return descriptor(0x43, w.data());
}

Bytes partial_reception_descriptor(std::span<const uint16_t> ids) {
  ByteWriter w;
  for (uint16_t id : ids) w.u16(id);
  return descriptor(0xFB, w.data());
}

Bytes ts_information_descriptor(uint8_t key, std::string_view ts_name, std::span<const TransmissionType> types) {
  ByteWriter w;
  Bytes name = arib(ts_name);
  // The name length has only six bits in the byte below, hence 63.
  if (name.size() > 63) name.resize(63);
  // A 10-byte name with one type gives 10 << 2 | 1 = 0x29. The type count has two bits while the
  // loop writes each type, so `types` must hold at most three.
  w.u8(key).u8(static_cast<unsigned>(name.size() << 2 | (types.size() & 3))).bytes(name);
  for (const auto& t : types) {
    w.u8(t.info).u8(static_cast<unsigned>(t.service_ids.size()));
    for (uint16_t id : t.service_ids) w.u16(id);
  }
  return descriptor(0xCD, w.data());
}

Bytes service_descriptor(uint8_t type, std::string_view provider, std::string_view name) {
  ByteWriter w;
  w.u8(type);
  text8(w, provider);
  text8(w, name);
  return descriptor(0x48, w.data());
}

Bytes linkage_descriptor(uint16_t tsid, uint16_t onid, uint16_t sid, uint8_t type, std::span<const uint8_t> data) {
  ByteWriter w;
  w.u16(tsid).u16(onid).u16(sid).u8(type).bytes(data);
  return descriptor(0x4A, w.data());
}

Bytes logo_transmission_descriptor_cdt(uint16_t logo_id, uint16_t logo_version, uint16_t download_data_id) {
  ByteWriter w;
  w.u8(0x01).u16(0xFE00 | (logo_id & 0x1FF)).u16(0xF000 | (logo_version & 0xFFF)).u16(download_data_id);
  return descriptor(0xCF, w.data());
}

Bytes broadcaster_name_descriptor(std::string_view name) { return descriptor(0xD8, arib(name)); }

Bytes si_parameter_descriptor(uint8_t version, uint16_t mjd, std::span<const SiTableDescription> tables) {
  ByteWriter w;
  w.u8(version).u16(mjd);
  table_descriptions(w, tables);
  return descriptor(0xD7, w.data());
}

Bytes si_prime_ts_descriptor(uint8_t version, uint16_t mjd, uint16_t network_id, uint16_t tsid,
                             std::span<const SiTableDescription> tables) {
  ByteWriter w;
  w.u8(version).u16(mjd).u16(network_id).u16(tsid);
  table_descriptions(w, tables);
  return descriptor(0xDA, w.data());
}

Bytes extended_broadcaster_descriptor(uint16_t terrestrial_broadcaster_id, std::span<const uint8_t> affiliations,
                                      std::span<const BroadcasterRef> broadcasters) {
  ByteWriter w;
  w.u8(0x1F).u16(terrestrial_broadcaster_id);
  // Both counts share one byte, so each list may hold at most 15 entries; two affiliations and
  // three broadcasters give 0x23.
  w.u8(static_cast<unsigned>((affiliations.size() & 0x0F) << 4 | (broadcasters.size() & 0x0F)));
  w.bytes(affiliations);
  for (const auto& b : broadcasters) w.u16(b.original_network_id).u8(b.broadcaster_id);
  return descriptor(0xCE, w.data());
}

Bytes short_event_descriptor(std::string_view name, std::string_view text) {
  ByteWriter w;
  japanese(w);
  Bytes n = arib(name), t = arib(text);
  n.resize(std::min<size_t>(n.size(), 96));
  // Language code and two length bytes take 5 of the 255 bytes, leaving 250 for both texts. The
  // name is cut first, so a 96-byte name leaves 154 for the text.
  t.resize(std::min<size_t>(t.size(), 250 - n.size()));
  w.u8(static_cast<unsigned>(n.size())).bytes(n).u8(static_cast<unsigned>(t.size())).bytes(t);
  return descriptor(0x4D, w.data());
}

namespace {
// One item as coded: description (at most 16 bytes) and text (cut so the item fits a descriptor).
struct CodedItem { Bytes description, text; size_t size() const { return 2 + description.size() + text.size(); } };
constexpr size_t kMaxItems = 255 - 6;  // body minus number, language, items length, text length
}  // namespace

// Items are gathered into groups before anything is written, because each descriptor also carries
// the number of the last one. The list starts with one empty group, so no items still give one
// descriptor with an empty item loop.
Bytes extended_event_descriptors(std::span<const ExtendedItem> items) {
  std::vector<std::vector<CodedItem>> groups(1);
  size_t used = 0;
  for (const auto& it : items) {
    CodedItem c{arib(it.description), arib(it.text)};
    if (c.description.size() > 16) c.description.resize(16);
    // An item too large for a descriptor of its own loses text, not description: with 16
    // description bytes, 249 - 2 - 16 = 231 bytes of text remain.
    if (c.size() > kMaxItems) c.text.resize(kMaxItems - 2 - c.description.size());
    // An item is not split between descriptors. With 200 bytes used, an item of 60 would reach
    // 260, so it opens a new group and the count restarts.
    if (used + c.size() > kMaxItems && !groups.back().empty()) { groups.emplace_back(); used = 0; }
    used += c.size();
    groups.back().push_back(std::move(c));
  }
  ByteWriter out;
  const auto last = static_cast<unsigned>(groups.size() - 1);
  for (unsigned n = 0; n < groups.size(); ++n) {
    ByteWriter w;
    // Own number and last number take four bits each, so three groups give 0x02, 0x12 and 0x22.
    // The numbering holds for up to 16 descriptors.
    w.u8((n & 0x0F) << 4 | (last & 0x0F));
    japanese(w);
    w.begin_length(1);
    for (const auto& c : groups[n]) {
      w.u8(static_cast<unsigned>(c.description.size())).bytes(c.description);
      w.u8(static_cast<unsigned>(c.text.size())).bytes(c.text);
    }
    w.end_length();
    // Length of the empty closing text. It must come after end_length(), or it would be counted as
    // part of the items.
    w.u8(0);
    out.bytes(descriptor(0x4E, w.data()));
  }
  return out.take();
}

Bytes component_descriptor(uint8_t stream_content, uint8_t type, uint8_t tag, std::string_view text) {
  ByteWriter w;
  w.u8(0xF0 | (stream_content & 0x0F)).u8(type).u8(tag);
  japanese(w);
  Bytes t = arib(text);
  // This text has no length byte of its own; it runs to the end of the body, so nothing may be
  // written after it.
  t.resize(std::min<size_t>(t.size(), 16));
  w.bytes(t);
  return descriptor(0x50, w.data());
}

Bytes audio_component_descriptor(uint8_t type, uint8_t tag, uint8_t stream_type, bool main_component,
                                 uint8_t quality, uint8_t sampling_rate, std::string_view text) {
  ByteWriter w;
  w.u8(0xF2).u8(type).u8(tag).u8(stream_type).u8(0xFF);
  // Main flag in bit 6, quality in bits 5 and 4, sampling rate in bits 3 to 1, and a reserved one:
  // main, quality 1, rate 7 gives 0x5F.
  w.u8(static_cast<unsigned>((main_component ? 0x40 : 0) | (quality & 3) << 4 | (sampling_rate & 7) << 1 | 1));
  japanese(w);
  Bytes t = arib(text);
  t.resize(std::min<size_t>(t.size(), 33));
  w.bytes(t);
  return descriptor(0xC4, w.data());
}

Bytes content_descriptor(std::span<const Genre> genres) {
  ByteWriter w;
  for (const auto& g : genres) w.u8(static_cast<unsigned>((g.level1 & 0x0F) << 4 | (g.level2 & 0x0F))).u8(0xFF);
  return descriptor(0x54, w.data());
}

Bytes parental_rating_descriptor(uint8_t rating) {
  ByteWriter w;
  w.ascii("JPN").u8(rating);
  return descriptor(0x55, w.data());
}

Bytes local_time_offset_descriptor(int64_t time_of_change_jst) { return local_time_offset_descriptor(time_of_change_jst, 0); }

Bytes local_time_offset_descriptor(int64_t time_of_change_jst, int offset_minutes) {
  ByteWriter w;
  // JST_time is Japan time already, so the offset Japan sends is 0; a non-zero offset (tests of
  // the receiver's polarity handling) is added for polarity 0 and subtracted for polarity 1.
  const int a = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  // Hours and minutes come from the magnitude, and the sign goes only into the polarity bit: -90
  // minutes is sent as polarity byte 03, then 01 30.
  const uint8_t hh = static_cast<uint8_t>(a / 60), mm = static_cast<uint8_t>(a % 60);
  const auto bcd = [](uint8_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
  w.ascii("JPN").u8(static_cast<uint8_t>(0x02 | (offset_minutes < 0 ? 1 : 0)));  // region 0, reserved 1, polarity
  w.u8(bcd(hh)).u8(bcd(mm));
  put_mjd_time(w, time_of_change_jst);
  w.u8(bcd(hh)).u8(bcd(mm));
  return descriptor(0x58, w.data());
}

Bytes board_information_descriptor(std::string_view title, std::string_view text) {
  ByteWriter w;
  // With limits of 40 and 200 and two length bytes the body is at most 242 bytes, so descriptor()
  // does not cut it.
  text8(w, title, 40);
  text8(w, text, 200);
  return descriptor(0xDB, w.data());
}

Bytes download_content_descriptor(bool reboot, uint32_t component_size, uint32_t download_id, uint32_t time_out_dii,
                                  uint32_t leak_rate, uint8_t component_tag, std::span<const DownloadModule> modules,
                                  std::string_view text) {
  ByteWriter w;
  const bool with_modules = !modules.empty(), with_text = !text.empty();
  // The flags tell a reader which optional parts follow, so they must agree with the two
  // conditions below. Reboot and modules without text give 0x80 | 0x10 | 0x07 = 0x97.
  w.u8(static_cast<unsigned>((reboot ? 0x80 : 0) | (with_modules ? 0x10 : 0) | (with_text ? 0x08 : 0) | 0x07));
  w.u32(component_size).u32(download_id).u32(time_out_dii);
  // The 22-bit leak rate sits above two reserved ones, so a rate of 1 is written as 00 00 07.
  w.u24((leak_rate & 0x3FFFFF) << 2 | 3).u8(component_tag);
  if (with_modules) {
    w.u16(static_cast<unsigned>(modules.size()));
    // The closing zero is the length of the module's info, which is left empty here.
    for (const auto& m : modules) w.u16(m.module_id).u32(m.module_size).u8(0);
  }
  w.u8(0);  // no private data
  if (with_text) {
    japanese(w);
    text8(w, text);
  }
  return descriptor(0xC9, w.data());
}

}  // namespace quarn::tsgen
