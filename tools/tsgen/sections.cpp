/*
 * Builds the binary sections of broadcast tables, from PAT and PMT to schedules, logos and data
 * carousels. A table function codes its entries behind the table's fixed fields and passes the
 * body to long_section, which adds the header and the CRC; only tot writes its own short header.
 * Tables that may need several sections are first divided into bodies, because the last section
 * number can be filled in only when their count is known. No state is kept between calls, so the
 * caller has to change the version when a table's content changes.
 */
#include "tools/tsgen/sections.h"

#include <algorithm>
#include <functional>

#include "platform/broadcast/crc.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/jst.h"

namespace quarn::tsgen {
namespace {

void append_crc(Section& s) {
  uint32_t crc = broadcast::crc32_mpeg2(s.data(), s.size());
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// Packs loop entries into as few sections as fit: every section gets `prefix(n)` (the bytes
// before the loop, given the section index) and, when `loop_length_field` is set, a 12-bit
// loop length; entries are never split. A section whose prefix carries more than a later
// one's (the NIT's network loop, the BIT's first loop) may go without entries when the next
// entry does not fit beside it; any other section takes at least one.
std::vector<Bytes> pack_bodies(const std::function<Bytes(size_t)>& prefix, std::span<const Bytes> entries,
                               size_t max_body, bool loop_length_field) {
  std::vector<Bytes> bodies;
  // Index 1 stands for the later sections; a head longer than theirs marks a section that carries
  // extra data.
  const size_t bare = prefix(1).size();
  size_t i = 0;
  // Runs at least once, so a table without entries still yields one section.
  do {
    ByteWriter w;
    const Bytes head = prefix(bodies.size());
    w.bytes(head);
    if (loop_length_field) w.begin_length(2, 0xF0);
    size_t in_section = 0;
    const bool may_stay_empty = head.size() > bare;
    // An entry too large for an otherwise empty section is taken all the same, since leaving it
    // would repeat the outer loop for ever. A section with a longer head may pass it on, because
    // the next head is bare and must take it.
    while (i < entries.size() &&
           (w.size() + entries[i].size() <= max_body || (in_section == 0 && !may_stay_empty))) {
      w.bytes(entries[i]);
      ++i;
      ++in_section;
    }
    if (loop_length_field) w.end_length();
    bodies.push_back(w.take());
  } while (i < entries.size());
  return bodies;
}

// The last section number goes into every header, so all bodies have to exist before the first one
// is wrapped. The numbers are eight bits wide, which allows 1 to 256 bodies.
std::vector<Section> number_sections(uint8_t table_id, uint16_t ext, uint8_t version, std::span<const Bytes> bodies,
                                     bool private_indicator = true) {
  std::vector<Section> out;
  const auto last = static_cast<uint8_t>(bodies.size() - 1);
  for (size_t n = 0; n < bodies.size(); ++n)
    out.push_back(long_section(table_id, ext, version, static_cast<uint8_t>(n), last, bodies[n], private_indicator));
  return out;
}

constexpr size_t kPsiBody = kMaxPsiSectionLength - 9;   // header after length (5) + CRC (4)
constexpr size_t kLongBody = kMaxLongSectionLength - 9;

// Body bytes of a section of at most `max_section` bytes (3-byte start, 5 header bytes after
// the length, CRC_32), within the table's own `limit`.
size_t body_limit(size_t max_section, size_t limit) {
  if (max_section == 0) return limit;
  // A 200-byte limit leaves 188 for the body. At 12 or less the result is 1, which makes
  // pack_bodies put at most one entry in each section.
  return std::min(limit, max_section > 12 ? max_section - 12 : size_t{1});
}

// Coded as 12 fixed bytes (id 2, start 5, duration 3, flags and length 2) and the descriptors.
// running_status and free_ca share a byte with the top of the length: status 4 with free_ca gives
// 0x90.
Bytes eit_event(const EitEvent& e) {
  ByteWriter w;
  w.u16(e.event_id);
  put_mjd_time(w, e.start_jst);
  put_bcd_duration(w, e.duration);
  w.begin_length(2, static_cast<unsigned>((e.running_status & 7) << 5 | (e.free_ca ? 0x10 : 0)));
  w.bytes(e.descriptors);
  w.end_length();
  return w.take();
}

Bytes eit_body(const EitIds& ids, uint8_t segment_last, uint8_t last_table_id, std::span<const Bytes> events) {
  ByteWriter w;
  w.u16(ids.transport_stream_id).u16(ids.original_network_id).u8(segment_last).u8(last_table_id);
  for (const auto& e : events) w.bytes(e);
  return w.take();
}

}  // namespace

Section long_section(uint8_t table_id, uint16_t ext, uint8_t version, uint8_t section_number, uint8_t last,
                     std::span<const uint8_t> body, bool private_indicator) {
  ByteWriter w;
  w.u8(table_id);
  // Counts what follows the length field: 5 header bytes, the body and the CRC. A 10-byte body
  // gives 19, so the word is 0xF013, or 0xB013 without the private indicator. Twelve bits hold at
  // most 4095, so a body may not exceed 4086 bytes.
  const size_t length = 5 + body.size() + 4;
  w.u16(static_cast<unsigned>(0x8000 | (private_indicator ? 0x4000 : 0) | 0x3000 | (length & 0x0FFF)));
  w.u16(ext).u8(0xC0 | (version & 0x1F) << 1 | 1).u8(section_number).u8(last);
  w.bytes(body);
  Section s = w.take();
  append_crc(s);
  return s;
}

// For a section whose bytes were changed after it was built: replaces the last four bytes with a
// new CRC. The length field stays as it is, so an edit that changes the size has to correct it
// first. Anything under four bytes is left alone.
void reseal(Section& s) {
  if (s.size() < 4) return;
  s.resize(s.size() - 4);
  append_crc(s);
}

Section pat(uint16_t tsid, uint8_t version, std::span<const PatProgram> programs) {
  ByteWriter w;
  for (const auto& p : programs) w.u16(p.program_number).u16(0xE000 | p.pid);
  return long_section(0x00, tsid, version, 0, 0, w.data(), false);
}

Section pmt(uint16_t program_number, uint8_t version, uint16_t pcr_pid, std::span<const uint8_t> program_descriptors,
            std::span<const PmtStream> streams) {
  ByteWriter w;
  w.u16(0xE000 | pcr_pid);
  w.begin_length(2, 0xF0);
  w.bytes(program_descriptors);
  w.end_length();
  // The stream loop has no length of its own; it runs up to the CRC.
  for (const auto& s : streams) {
    w.u8(s.stream_type).u16(0xE000 | s.pid);
    w.begin_length(2, 0xF0);
    w.bytes(s.descriptors);
    w.end_length();
  }
  return long_section(0x02, program_number, version, 0, 0, w.data(), false);
}

std::vector<Section> nit(bool actual, uint16_t network_id, uint8_t version, std::span<const uint8_t> network_descriptors,
                         std::span<const NitTransportStream> streams, size_t max_section) {
  std::vector<Bytes> entries;
  for (const auto& ts : streams) {
    ByteWriter w;
    w.u16(ts.transport_stream_id).u16(ts.original_network_id);
    w.begin_length(2, 0xF0);
    w.bytes(ts.descriptors);
    w.end_length();
    entries.push_back(w.take());
  }
  Bytes first(network_descriptors.begin(), network_descriptors.end());
  // Later sections still carry the two-byte network loop length, with zero in it. A section 0 with
  // network descriptors is therefore longer than they are and may go without streams.
  auto prefix = [&](size_t n) {
    ByteWriter w;
    w.begin_length(2, 0xF0);
    if (n == 0) w.bytes(first);  // the network loop belongs to section 0 only
    w.end_length();
    return w.take();
  };
  return number_sections(actual ? 0x40 : 0x41, network_id, version, pack_bodies(prefix, entries, body_limit(max_section, kPsiBody), true));
}

std::vector<Section> sdt(bool actual, uint16_t tsid, uint16_t onid, uint8_t version, std::span<const SdtService> services,
                         size_t max_section) {
  std::vector<Bytes> entries;
  for (const auto& s : services) {
    ByteWriter w;
    w.u16(s.service_id).u8(0xE0 | (s.eit_schedule ? 2 : 0) | (s.eit_present_following ? 1 : 0));
    w.begin_length(2, static_cast<unsigned>((s.running_status & 7) << 5 | (s.free_ca ? 0x10 : 0)));
    w.bytes(s.descriptors);
    w.end_length();
    entries.push_back(w.take());
  }
  auto prefix = [&](size_t) {
    ByteWriter w;
    w.u16(onid).u8(0xFF);
    return w.take();
  };
  return number_sections(actual ? 0x42 : 0x46, tsid, version,
                         pack_bodies(prefix, entries, body_limit(max_section, kPsiBody), false));
}

std::vector<Section> eit_present_following(bool actual, const EitIds& ids, uint8_t version, const EitEvent* present,
                                           const EitEvent* following) {
  const uint8_t table_id = actual ? 0x4E : 0x4F;
  std::vector<Section> out;
  const EitEvent* events[] = {present, following};
  // Both sections are built even when an event is missing: a null pointer gives a section with no
  // events, so the last section number stays 1.
  for (uint8_t n = 0; n < 2; ++n) {
    std::vector<Bytes> one;
    if (events[n]) one.push_back(eit_event(*events[n]));
    out.push_back(long_section(table_id, ids.service_id, version, n, 1, eit_body(ids, 1, table_id, one)));
  }
  return out;
}

// Places events in three-hour segments counted from day0_jst, with 32 segments (four days) per
// table id and eight section numbers per segment. Five days make 40 segments in two tables, the
// second with 8. Events in a segment keep their order in `events`, so the caller passes them
// sorted by start.
std::vector<Section> eit_schedule(uint8_t first_table_id, const EitIds& ids, uint8_t version, int64_t day0_jst,
                                  std::span<const EitEvent> events, int days) {
  days = std::clamp(days, 1, 64);
  const int segments = days * 8;
  const int tables = (segments + 31) / 32;
  const auto last_table_id = static_cast<uint8_t>(first_table_id + tables - 1);
  // Section bodies per segment, up to eight each.
  std::vector<std::vector<std::vector<Bytes>>> per_segment(static_cast<size_t>(segments));
  // Each segment starts with one empty section, so a segment without events is still sent.
  for (auto& seg : per_segment) seg.emplace_back();
  for (const auto& e : events) {
    int64_t offset = e.start_jst - day0_jst;
    // 10800 seconds are three hours: an event 7.5 hours after day0_jst has offset 27000 and lands
    // in segment 2. Events before day0_jst or past the last segment are dropped.
    if (offset < 0 || offset >= int64_t{segments} * 10800) continue;
    auto& seg = per_segment[static_cast<size_t>(offset / 10800)];
    Bytes coded = eit_event(e);
    // The six fixed bytes eit_body puts before the events.
    size_t used = 6;
    for (const auto& c : seg.back()) used += c.size();
    if (used + coded.size() > kLongBody) {
      if (seg.size() == 8) continue;  // a segment holds at most eight sections
      seg.emplace_back();
    }
    seg.back().push_back(std::move(coded));
  }
  std::vector<Section> out;
  for (int t = 0; t < tables; ++t) {
    const int first_seg = t * 32, end_seg = std::min(segments, first_seg + 32);
    const auto table_id = static_cast<uint8_t>(first_table_id + t);
    const int last_seg_local = end_seg - 1 - first_seg;
    // Section numbers are spaced by segment, so this is the start of the table's final segment
    // plus its sections minus one. With eight segments and one section in the last, 7 * 8 + 1 - 1
    // = 56.
    const auto last_section = static_cast<uint8_t>(
        last_seg_local * 8 + static_cast<int>(per_segment[static_cast<size_t>(end_seg - 1)].size()) - 1);
    for (int s = first_seg; s < end_seg; ++s) {
      const auto& seg = per_segment[static_cast<size_t>(s)];
      const int base = (s - first_seg) * 8;
      // A segment uses only the numbers it fills and leaves a gap behind: segment 2 with three
      // sections has 16 to 18, and segment 3 begins at 24. This field tells a receiver not to wait
      // for 19.
      const auto seg_last = static_cast<uint8_t>(base + static_cast<int>(seg.size()) - 1);
      for (size_t k = 0; k < seg.size(); ++k)
        out.push_back(long_section(table_id, ids.service_id, version, static_cast<uint8_t>(base + k), last_section,
                                   eit_body(ids, seg_last, last_table_id, seg[k])));
    }
  }
  return out;
}

Section tot(int64_t jst, std::span<const uint8_t> descriptors) {
  ByteWriter w;
  w.u8(0x73);
  // Short form: no table extension, version or section numbers, yet a CRC at the end. Without
  // descriptors the length is 5 + 2 + 4 = 11, giving 0x700B.
  w.u16(static_cast<unsigned>(0x7000 | ((5 + 2 + descriptors.size() + 4) & 0x0FFF)));
  put_mjd_time(w, jst);
  w.begin_length(2, 0xF0);
  w.bytes(descriptors);
  w.end_length();
  Section s = w.take();
  append_crc(s);
  return s;
}

std::vector<Section> bit(uint16_t onid, uint8_t version, bool view_propriety, std::span<const uint8_t> first,
                         std::span<const BitBroadcaster> broadcasters, size_t max_section) {
  std::vector<Bytes> entries;
  for (const auto& b : broadcasters) {
    ByteWriter w;
    w.u8(b.broadcaster_id);
    w.begin_length(2, 0xF0);
    w.bytes(b.descriptors);
    w.end_length();
    entries.push_back(w.take());
  }
  auto prefix = [&](size_t n) {
    ByteWriter w;
    // The view_propriety bit sits above the loop length, so it is repeated in every section along
    // with it.
    w.begin_length(2, 0xE0 | (view_propriety ? 0x10 : 0));
    if (n == 0) w.bytes(first);  // the first loop belongs to section 0 only
    w.end_length();
    return w.take();
  };
  return number_sections(0xC4, onid, version, pack_bodies(prefix, entries, body_limit(max_section, kPsiBody), false));
}

Bytes logo_data_module(uint8_t logo_type, uint16_t logo_id, uint16_t logo_version, std::span<const uint8_t> png) {
  ByteWriter w;
  w.u8(logo_type).u16(0xFE00 | (logo_id & 0x1FF)).u16(0xF000 | (logo_version & 0xFFF));
  w.u16(static_cast<unsigned>(png.size())).bytes(png);
  return w.take();
}

// The caller numbers the sections, and the data module takes the rest of the body without a length
// in front.
Section cdt(uint16_t download_data_id, uint16_t onid, uint8_t version, uint8_t section_number, uint8_t last,
            uint8_t data_type, std::span<const uint8_t> descriptors, std::span<const uint8_t> data_module) {
  ByteWriter w;
  w.u16(onid).u8(data_type);
  w.begin_length(2, 0xF0);
  w.bytes(descriptors);
  w.end_length();
  w.bytes(data_module);
  return long_section(0xC8, download_data_id, version, section_number, last, w.data());
}

std::vector<Section> sdtt_sections(uint8_t maker_id, uint8_t model_id, uint8_t version, uint16_t tsid, uint16_t onid,
                                   uint16_t sid, std::span<const SdttContent> contents, size_t max_section) {
  std::vector<Bytes> entries;
  for (const auto& c : contents) {
    ByteWriter w;
    w.u16(static_cast<unsigned>((c.group & 0x0F) << 12 | (c.target_version & 0x0FFF)));
    w.u16(static_cast<unsigned>((c.new_version & 0x0FFF) << 4 | (c.download_level & 3) << 2 | (c.version_indicator & 3)));
    // A schedule takes 8 bytes, 5 for the start and 3 for the duration. Two of them with 10
    // descriptor bytes give lengths 16 and 26; the latter is written as 0x01AF.
    const size_t schedule_length = c.schedules.size() * 8;
    const size_t content_length = schedule_length + c.descriptors.size();
    w.u16(static_cast<unsigned>((content_length & 0x0FFF) << 4 | 0x0F));
    w.u16(static_cast<unsigned>((schedule_length & 0x0FFF) << 4 | (c.schedule_timeshift & 0x0F)));
    for (const auto& s : c.schedules) {
      put_mjd_time(w, s.start_jst);
      put_bcd_duration(w, s.duration);
    }
    w.bytes(c.descriptors);
    entries.push_back(w.take());
  }
  // Each section carries the contents that fit, behind its own count.
  const size_t max_body = body_limit(max_section, kLongBody);
  std::vector<Bytes> bodies;
  size_t i = 0;
  do {
    ByteWriter w;
    w.u16(tsid).u16(onid).u16(sid);
    Bytes loop;
    size_t n = 0;
    // The count stands before the loop, which pack_bodies cannot write. The 7 is the three ids and
    // the count byte. That byte ends a section at 255 contents, and the first content is taken at
    // any size so that the outer loop moves on.
    while (i < entries.size() && n < 255 && (7 + loop.size() + entries[i].size() <= max_body || n == 0)) {
      loop.insert(loop.end(), entries[i].begin(), entries[i].end());
      ++i;
      ++n;
    }
    w.u8(static_cast<unsigned>(n)).bytes(loop);
    bodies.push_back(w.take());
  } while (i < entries.size());
  return number_sections(0xC3, static_cast<uint16_t>(maker_id << 8 | model_id), version, bodies);
}

// Returns just the first section, so contents that may need more than one belong in sdtt_sections.
Section sdtt(uint8_t maker_id, uint8_t model_id, uint8_t version, uint16_t tsid, uint16_t onid, uint16_t sid,
             std::span<const SdttContent> contents) {
  return sdtt_sections(maker_id, model_id, version, tsid, onid, sid, contents).front();
}

Section cat(uint8_t version, std::span<const CaSystem> systems) {
  ByteWriter w;
  for (const auto& c : systems) w.bytes(ca_descriptor(c.ca_system_id, c.emm_pid, c.private_data));
  return long_section(0x01, 0xFFFF, version, 0, 0, w.data(), false);
}

Section ldt(uint16_t original_service_id, uint16_t tsid, uint16_t onid, uint8_t version,
            std::span<const LdtDescription> descriptions) {
  ByteWriter w;
  w.u16(tsid).u16(onid);
  for (const auto& d : descriptions) {
    w.u16(d.description_id).u8(0xFF);
    w.begin_length(2, 0xF0);
    w.bytes(d.descriptors);
    w.end_length();
  }
  return long_section(0xC7, original_service_id, version, 0, 0, w.data());
}

Section emm_individual(uint8_t version, std::span<const EmmMessage> messages) {
  ByteWriter w;
  for (const auto& m : messages) {
    // The 48-bit card id goes out as its upper 16 bits, then its lower 32: 0x010203040506 becomes
    // 0102 and 03040506.
    w.u16(static_cast<unsigned>(m.card_id >> 32 & 0xFFFF)).u32(static_cast<uint32_t>(m.card_id));
    w.u16(static_cast<unsigned>(4 + m.message.size()));
    w.u8(m.protocol_number).u8(m.ca_broadcaster_group_id).u8(m.message_id).u8(m.message_control);
    w.bytes(m.message);
  }
  return long_section(0x85, 0x0000, version, 0, 0, w.data());
}

// Shares table id 0x85 with emm_individual, which uses extension 0. Here the message id is the
// extension, so it must not be 0.
Section emm_common(uint8_t version, const EmmCommonMessage& m) {
  ByteWriter w;
  w.u8(m.ca_broadcaster_group_id).u8(m.deletion_status);
  w.u8(m.displaying_duration1).u8(m.displaying_duration2).u8(m.displaying_duration3).u8(m.displaying_cycle);
  w.u8(m.format_number).u16(static_cast<unsigned>(m.message.size())).bytes(m.message);
  return long_section(0x85, m.message_id, version, 0, 0, w.data());
}

std::vector<Section> nbit(bool reference, uint16_t onid, uint8_t version, std::span<const NbitInformation> information) {
  std::vector<Bytes> entries;
  for (const auto& i : information) {
    ByteWriter w;
    w.u16(i.information_id);
    w.u8(static_cast<unsigned>((i.information_type & 0x0F) << 4 | (i.description_body_location & 3) << 2 | 3));
    w.u8(i.user_defined).u8(static_cast<unsigned>(i.keys.size()));
    for (uint16_t k : i.keys) w.u16(k);
    w.begin_length(2, 0xF0);
    w.bytes(i.descriptors);
    w.end_length();
    entries.push_back(w.take());
  }
  auto prefix = [](size_t) { return Bytes{}; };
  return number_sections(reference ? 0xC6 : 0xC5, onid, version, pack_bodies(prefix, entries, kLongBody, false));
}

// Announces the modules that ddb sends. download_id, block_size and the module versions must match
// those given to ddb, since a receiver works out the number of blocks from the module size and
// block size here.
Section dii(uint32_t transaction_id, uint32_t download_id, uint16_t block_size, std::span<const CarouselModule> modules,
            std::span<const uint8_t> private_data) {
  ByteWriter w;
  w.u8(0x11).u8(0x03).u16(0x1002).u32(transaction_id).u8(0xFF).u8(0);
  w.begin_length(2);  // messageLength: everything after the message header
  w.u32(download_id).u16(block_size).u8(0).u8(0).u32(0).u32(0);
  w.u16(2).u16(0);  // compatibility descriptor: length 2, no descriptors
  w.u16(static_cast<unsigned>(modules.size()));
  for (const auto& m : modules) {
    w.u16(m.module_id).u32(static_cast<uint32_t>(m.data.size())).u8(m.version);
    w.u8(static_cast<unsigned>(m.info.size())).bytes(m.info);
  }
  w.u16(static_cast<unsigned>(private_data.size())).bytes(private_data);
  w.end_length();
  Bytes body = w.take();
  // messageLength is 16 bits; begin_length(2) wrote a 12-bit length, good up to 4 KiB.
  return long_section(0x3B, static_cast<uint16_t>(transaction_id & 0xFFFF), 0, 0, 0, body, false);
}

Section ddb_block(uint32_t download_id, uint16_t module_id, uint8_t module_version, uint16_t block_number,
                  uint8_t last_section_number, std::span<const uint8_t> data, uint8_t adaptation_length) {
  ByteWriter w;
  w.u8(0x11).u8(0x03).u16(0x1003).u32(download_id).u8(0xFF).u8(adaptation_length);
  w.u16(static_cast<unsigned>(adaptation_length + 6 + data.size()));
  if (adaptation_length > 0) {
    w.u8(0x01);  // adaptationType
    for (unsigned i = 1; i < adaptation_length; ++i) w.u8(0xAD);
  }
  w.u16(module_id).u8(module_version).u8(0xFF).u16(block_number);
  w.bytes(data);
  // Section numbers have eight bits, so block 300 is sent as section 44; the full number stays in
  // the block header.
  return long_section(0x3C, module_id, module_version & 0x1F, static_cast<uint8_t>(block_number), last_section_number,
                      w.data(), false);
}

std::vector<Section> ddb(uint32_t download_id, uint16_t block_size, const CarouselModule& m, uint8_t adaptation_length) {
  std::vector<Section> out;
  // Rounds up: 10,000 bytes in blocks of 4,066 make 3, the last with 1,868. An empty module still
  // gives one block without data; block_size must not be 0.
  const size_t blocks = std::max<size_t>(1, (m.data.size() + block_size - 1) / block_size);
  for (size_t b = 0; b < blocks; ++b) {
    const size_t at = b * block_size, n = std::min<size_t>(block_size, m.data.size() - std::min(at, m.data.size()));
    out.push_back(ddb_block(download_id, m.module_id, m.version, static_cast<uint16_t>(b),
                            static_cast<uint8_t>((blocks - 1) & 0xFF),
                            std::span(m.data).subspan(std::min(at, m.data.size()), n), adaptation_length));
  }
  return out;
}

}  // namespace quarn::tsgen
