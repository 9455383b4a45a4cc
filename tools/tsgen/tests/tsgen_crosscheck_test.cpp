// Cross-checks of the default broadcast against tools no one here wrote: ffprobe finds every
// service with its video and audio, libdvbpsi decodes the PSI/SI tables (it drops sections
// whose CRC is wrong), libaribb24 turns the 8-unit event and service names and the caption
// statements back into the text that went in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <cstddef>  // the aribb24 headers use size_t without including it

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
#include <aribb24/parser.h>
}

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/jst.h"
#include "tools/tsgen/tests/ts_reader.h"

namespace quarn::tsgen {
namespace {

// The local midnight of the schedule check, 18 hours earlier, and the expected TOT value both
// derive from this time, so they must change with it.
constexpr int64_t kNowUtc = 1797325200;  // 2026-12-15 18:00 JST

Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The default broadcast, made once per test process; ffmpeg's output is cached beside the
// test binaries so only the first run pays for it.
class DefaultBroadcast : public ::testing::Test {
 protected:
  // The error text is stored rather than asserted here, and SetUp then checks it before each test.
  // The streams have 192-byte packets, so tests that read these files must split them at 192.
  static void SetUpTestSuite() {
    spec_ = new BroadcastSpec(default_preset(kNowUtc));
    dir_ = new std::string(quarn::testing::make_temp_dir("tsgen"));
    GenerateOptions o;
    o.seconds = 4;
    o.packet_size = 192;
    o.cache_dir = paths::join(quarn::testing::bin_dir(), "tsgen-cache");
    error_ = new std::string(write_broadcast(*spec_, o, *dir_));
  }
  static void TearDownTestSuite() {
    quarn::testing::remove_tree(*dir_);
    delete spec_;
    delete dir_;
    delete error_;
  }
  // A fatal failure here skips the test body, so no test reads files from a failed generation.
  void SetUp() override { ASSERT_EQ(*error_, ""); }
  static std::string path(size_t i) { return paths::join(*dir_, spec_->streams[i].file_name); }

  // One spec and one directory serve the whole suite. Tests should treat both as read-only apart
  // from files of their own, such as the logo test's logo.png.
  static BroadcastSpec* spec_;
  static std::string* dir_;
  static std::string* error_;
};
BroadcastSpec* DefaultBroadcast::spec_ = nullptr;
std::string* DefaultBroadcast::dir_ = nullptr;
std::string* DefaultBroadcast::error_ = nullptr;

TEST_F(DefaultBroadcast, FfprobeListsEveryServiceWithVideoAndAudio) {
  for (size_t i = 0; i < spec_->streams.size(); ++i) {
    SCOPED_TRACE(spec_->streams[i].file_name);
    // The path is our own temporary directory; no outside text reaches the command.
    const std::string cmd = "ffprobe -v error -show_entries program=program_id:program_stream=codec_type -of flat '" + path(i) + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Lines: programs.program.N.program_id=ID and programs.program.N.streams.stream.M.codec_type="KIND".
    const std::regex id_line(R"re(^programs\.program\.(\d+)\.program_id=(\d+))re");
    // Stream lines carry only the program's index, not its id. The kinds are therefore gathered by
    // index and joined to the ids after the last line, so the order in which ffprobe prints them
    // does not matter.
    const std::regex kind_line(R"re(^programs\.program\.(\d+)\.streams\.stream\.\d+\.codec_type="(\w+)")re");
    std::map<int, int> ids;
    std::map<int, std::set<std::string>> by_index, kinds;
    char line[512];
    std::smatch m;
    while (std::fgets(line, sizeof line, f)) {
      const std::string l(line);
      if (std::regex_search(l, m, id_line)) ids[std::stoi(m[1])] = std::stoi(m[2]);
      else if (std::regex_search(l, m, kind_line)) by_index[std::stoi(m[1])].insert(m[2]);
    }
    for (const auto& [index, id] : ids) kinds[id] = by_index[index];
    EXPECT_EQ(pclose(f), 0);
    // The count is compared before the loop below, because operator[] there would add an empty
    // entry for a missing service.
    ASSERT_EQ(kinds.size(), spec_->streams[i].services.size());
    for (const auto& s : spec_->streams[i].services) {
      EXPECT_TRUE(kinds[s.service_id].count("video")) << s.service_id;
      EXPECT_TRUE(kinds[s.service_id].count("audio")) << s.service_id;
    }
  }
}

TEST_F(DefaultBroadcast, FfprobeReadsTheCdtLogos) {
  std::vector<testing::Packet> packets;
  const Bytes ts = read_all(path(0));
  ASSERT_TRUE(testing::split_packets(ts, 192, packets));
  std::set<std::string> seen;
  // Reads each CDT section by hand: 8 header bytes, the original network id, the data type, then a
  // 12-bit descriptor loop length at bytes 11 and 12. The data module starts after that loop, at
  // 13 + loop.
  for (const auto& s : testing::sections_of(packets, 0x0029)) {
    ASSERT_EQ(s[0], 0xC8);
    const size_t loop = static_cast<size_t>((s[11] & 0x0F) << 8 | s[12]);
    const uint8_t* module = &s[13 + loop];
    const size_t size = static_cast<size_t>(module[5] << 8 | module[6]);
    // The parts must fill the section exactly: 13 fixed bytes, the descriptors, a 7-byte module
    // header, the PNG and the 4-byte CRC. With no descriptors and a 100-byte PNG that makes 124.
    ASSERT_EQ(13 + loop + 7 + size + 4, s.size());
    const std::string file = paths::join(*dir_, "logo.png");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffprobe opens it. Each logo overwrites the one before.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(module + 7), static_cast<std::streamsize>(size));
    const std::string cmd = "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + file + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    // The pipe is closed before the assertion on the output, so an early return cannot leave the
    // process unreaped.
    EXPECT_EQ(pclose(f), 0);
    ASSERT_TRUE(got);
    const std::string wh(line, std::strcspn(line, "\n"));
    // The logo sizes of types 0-5.
    static const char* const kSizes[6] = {"48,24", "36,24", "48,27", "72,36", "54,36", "64,36"};
    // This must be fatal, since the type indexes the six-entry table on the next line.
    ASSERT_LT(module[0], 6);
    EXPECT_EQ(wh, kSizes[module[0]]) << int{module[0]};
    EXPECT_EQ(s[6], module[0]);  // the section number is the logo type
    // The key is type/logo id, with the id taken as 9 bits. Repeats of a logo within the stream
    // collapse into one entry.
    seen.insert(std::to_string(module[0]) + "/" + std::to_string((module[1] & 1) << 8 | module[2]));
  }
  EXPECT_EQ(seen.size(), 12u);  // two logos of the stream, six types each
}

// Tables libdvbpsi decoded from one stream.
struct Decoded {
  std::map<uint16_t, uint16_t> pat;                // program -> PMT PID
  std::map<uint16_t, std::set<uint16_t>> pmt_pids;  // program -> ES PIDs
  std::set<uint16_t> sdt_services;
  std::map<uint16_t, std::set<uint16_t>> sdt_other_services;  // transport stream -> services
  std::set<uint16_t> nit_streams;
  std::set<uint16_t> eit_pf_services;
  // A service without a table here reads as 0 through operator[], which the schedule check relies
  // on when the guide has no events for that table.
  std::map<std::pair<uint16_t, uint8_t>, int> schedule_events;  // (service, table_id) -> events
  int tots = 0;
  uint64_t tot_time = 0;
  std::vector<std::string> errors;
};

// libdvbpsi passes only its handle to this callback, so the result is reached through p_sys, which
// decode_with_libdvbpsi sets on every handle.
void on_message(dvbpsi_t* h, const dvbpsi_msg_level_t level, const char* msg) {
  if (level == DVBPSI_MSG_ERROR) static_cast<Decoded*>(h->p_sys)->errors.push_back(msg);
}

// The decoded table belongs to the callback, which must delete it once the entries are copied. The
// other table callbacks follow the same rule.
void on_pat(void* d, dvbpsi_pat_t* pat) {
  for (auto* p = pat->p_first_program; p; p = p->p_next) static_cast<Decoded*>(d)->pat[p->i_number] = p->i_pid;
  dvbpsi_pat_delete(pat);
}
void on_pmt(void* d, dvbpsi_pmt_t* pmt) {
  auto& set = static_cast<Decoded*>(d)->pmt_pids[pmt->i_program_number];
  for (auto* es = pmt->p_first_es; es; es = es->p_next) set.insert(es->i_pid);
  dvbpsi_pmt_delete(pmt);
}
void on_sdt(void* d, dvbpsi_sdt_t* sdt) {
  auto* dec = static_cast<Decoded*>(d);
  for (auto* s = sdt->p_first_service; s; s = s->p_next) {
    // Table 0x46 describes other transport streams, and its extension is the id of the stream
    // described. Mixing these services into sdt_services would hide one missing from the stream's
    // own SDT.
    if (sdt->i_table_id == 0x46) dec->sdt_other_services[sdt->i_extension].insert(s->i_service_id);
    else dec->sdt_services.insert(s->i_service_id);
  }
  dvbpsi_sdt_delete(sdt);
}
void on_nit(void* d, dvbpsi_nit_t* nit) {
  for (auto* t = nit->p_first_ts; t; t = t->p_next) static_cast<Decoded*>(d)->nit_streams.insert(t->i_ts_id);
  dvbpsi_nit_delete(nit);
}
void on_eit(void* d, dvbpsi_eit_t* eit) {
  if (eit->i_table_id == 0x4E) static_cast<Decoded*>(d)->eit_pf_services.insert(eit->i_extension);
  if (eit->i_table_id == 0x50 || eit->i_table_id == 0x51) {
    int n = 0;
    for (auto* e = eit->p_first_event; e; e = e->p_next) ++n;
    // Assigning rather than adding keeps the count right if the same table is delivered again.
    static_cast<Decoded*>(d)->schedule_events[{eit->i_extension, eit->i_table_id}] = n;
  }
  dvbpsi_eit_delete(eit);
}
void on_tot(void* d, dvbpsi_tot_t* tot) {
  auto* dec = static_cast<Decoded*>(d);
  ++dec->tots;
  // Only the first time is kept, as it is the one compared with the start of the broadcast. Later
  // TOTs just raise the count.
  if (!dec->tot_time) dec->tot_time = tot->i_utc_time;
  dvbpsi_tot_delete(tot);
}
// The demux calls this when it meets a table id and extension it has no decoder for, and the
// section goes on to the decoder attached here. Table ids not listed get no decoder and are
// ignored.
void on_new_table(dvbpsi_t* h, uint8_t table_id, uint16_t ext, void* d) {
  if (table_id == 0x42 || table_id == 0x46) dvbpsi_sdt_attach(h, table_id, ext, on_sdt, d);
  if (table_id == 0x40) dvbpsi_nit_attach(h, table_id, ext, on_nit, d);
  if (table_id == 0x4E || table_id == 0x50 || table_id == 0x51) dvbpsi_eit_attach(h, table_id, ext, on_eit, d);
  if (table_id == 0x73) dvbpsi_tot_attach(h, table_id, ext, on_tot, d);
}

// Runs all packets through one libdvbpsi handle per PID and returns what the callbacks collected.
// The handles hold pointers to the local d, so they are all deleted before it is returned.
Decoded decode_with_libdvbpsi(const Bytes& ts, int packet_size, const TransportStreamSpec& spec) {
  Decoded d;
  std::map<uint16_t, dvbpsi_t*> handles;
  auto handle = [&](uint16_t pid) {
    dvbpsi_t* h = dvbpsi_new(on_message, DVBPSI_MSG_ERROR);
    h->p_sys = &d;
    handles[pid] = h;
    return h;
  };
  dvbpsi_pat_attach(handle(0x0000), on_pat, &d);
  // A PMT decoder is bound to one program number, and the handles are keyed by PID, so each
  // service needs a PMT PID of its own.
  for (const auto& s : spec.services) dvbpsi_pmt_attach(handle(s.pmt_pid), s.service_id, on_pmt, &d);
  // These PIDs carry NIT, SDT, EIT and TOT. One PID can hold several table ids and extensions, so
  // each gets a demux instead of a single table decoder.
  for (uint16_t pid : {0x0010, 0x0011, 0x0012, 0x0014}) dvbpsi_AttachDemux(handle(pid), on_new_table, &d);
  std::vector<testing::Packet> packets;
  EXPECT_TRUE(testing::split_packets(ts, packet_size, packets));
  for (const auto& p : packets) {
    auto it = handles.find(p.pid());
    // The library takes a non-const pointer, hence the cast. p.p already lies past any timestamp
    // prefix, so 188- and 192-byte streams are fed alike.
    if (it != handles.end()) dvbpsi_packet_push(it->second, const_cast<uint8_t*>(p.p));
  }
  // Each handle must be detached in the way it was attached, before it is deleted. The PID tells
  // which: 0 is the PAT, 0x0010 to 0x0014 the demuxes, and the rest are PMTs.
  for (auto& [pid, h] : handles) {
    if (pid == 0x0000) dvbpsi_pat_detach(h);
    else if (pid >= 0x0010 && pid <= 0x0014) dvbpsi_DetachDemux(h);
    else dvbpsi_pmt_detach(h);
    dvbpsi_delete(h);
  }
  return d;
}

TEST_F(DefaultBroadcast, LibdvbpsiDecodesEveryTableWithAValidCrc) {
  for (size_t i = 0; i < spec_->streams.size(); ++i) {
    const auto& ts = spec_->streams[i];
    SCOPED_TRACE(ts.file_name);
    Decoded d = decode_with_libdvbpsi(read_all(path(i)), 192, ts);
    // gtest evaluates the streamed message only on failure, so front() is called only when the
    // list has an entry.
    EXPECT_TRUE(d.errors.empty()) << d.errors.front();
    // Program number 0 in the PAT gives the network PID, not a PMT.
    EXPECT_EQ(d.pat[0], 0x0010);
    for (const auto& s : ts.services) {
      EXPECT_EQ(d.pat[s.service_id], s.pmt_pid);
      EXPECT_TRUE(d.pmt_pids[s.service_id].count(s.video_pid));
      EXPECT_TRUE(d.pmt_pids[s.service_id].count(s.audio_pid));
      EXPECT_TRUE(d.pmt_pids[s.service_id].count(s.caption_pid));
      EXPECT_TRUE(d.sdt_services.count(s.service_id));
      EXPECT_TRUE(d.eit_pf_services.count(s.service_id));
      // Schedule tables: days 1-4 in 0x50, days 5-8 in 0x51, every event of the guide.
      const int64_t day0 = jst_seconds(kNowUtc) - 18 * 3600;
      std::map<uint8_t, int> want;
      // Whole four-day steps from local midnight choose the table. An event at noon on the fifth
      // day starts 388800 s after day0; divided by 345600 that gives 1, so it counts for 0x51.
      for (const auto& p : programme_guide(kNowUtc, s)) ++want[static_cast<uint8_t>(0x50 + (p.start_jst - day0) / (4 * 86400))];
      EXPECT_EQ(d.schedule_events[std::make_pair(s.service_id, uint8_t{0x50})], want[0x50]);
      EXPECT_EQ(d.schedule_events[std::make_pair(s.service_id, uint8_t{0x51})], want[0x51]);
    }
    // A satellite stream's NIT lists its whole network and its SDT other the other streams.
    std::set<uint16_t> network{ts.transport_stream_id};
    std::map<uint16_t, std::set<uint16_t>> others;
    // For other waves the expectation stays at the stream itself in the NIT and no SDT other at
    // all. The comparisons below are exact, so an extra stream or service fails as well as a
    // missing one.
    if (ts.wave == Wave::kBs)
      for (const auto& o : spec_->streams)
        if (o.wave == Wave::kBs && o.transport_stream_id != ts.transport_stream_id) {
          network.insert(o.transport_stream_id);
          for (const auto& s : o.services) others[o.transport_stream_id].insert(s.service_id);
        }
    EXPECT_EQ(d.nit_streams, network);
    EXPECT_EQ(d.sdt_other_services, others);
    EXPECT_GE(d.tots, 3);
    // libdvbpsi hands the 40-bit MJD + BCD field over as it is: 2026-12-15 18:00:00.
    EXPECT_EQ(d.tot_time, 0xEFCD180000u);
  }
}

TEST(Faults, LibdvbpsiRefusesTheTableWithABadCrc) {
  GenerateOptions o;
  o.seconds = 2;
  o.media = false;
  o.faults.bad_crc_table = "sdt";
  const BroadcastSpec spec = default_preset(kNowUtc);
  GeneratedStream g = generate_transport_stream(spec, 0, o);
  ASSERT_EQ(g.error, "");
  Decoded d = decode_with_libdvbpsi(g.data, 188, spec.streams[0]);
  // A section refused for its CRC never reaches on_sdt, so the set stays empty, while the refusal
  // itself arrives through on_message.
  EXPECT_TRUE(d.sdt_services.empty());
  EXPECT_FALSE(d.errors.empty());
  EXPECT_FALSE(d.pat.empty());  // the other tables are untouched
}

// libaribb24 shows the alphanumeric set full-width, so half-width input comes back full-width.
std::string full_width(const std::string& s) {
  std::string out;
  // Bytes from 0x80 up are copied as they are, so multi-byte UTF-8 text passes through whole. A
  // space becomes U+3000, which lies outside the offset rule used for the other characters.
  for (unsigned char c : s) {
    if (c == ' ') out += "\xE3\x80\x80";
    else if (c > 0x20 && c < 0x7F) {
      // 0x21 to 0x7E map to U+FF01 to U+FF5E, each three bytes in UTF-8. 'A' (0x41) becomes
      // U+FF21, written as EF BC A1.
      const char32_t cp = 0xFF00 + (c - 0x20);
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else out += static_cast<char>(c);
  }
  return out;
}

// The decoder is set up afresh for each string, because control codes in one text change its state
// and would otherwise affect how the next is read.
std::string aribb24_decode(arib_decoder_t* dec, const uint8_t* p, size_t n) {
  arib_initialize_decoder(dec);
  char out[2048] = {};
  const size_t len = arib_decode_buffer(dec, p, n, out, sizeof out);
  arib_finalize_decoder(dec);
  return std::string(out, len);
}

TEST_F(DefaultBroadcast, LibaribDecodesEventAndServiceNamesBackToTheirText) {
  arib_instance_t* inst = arib_instance_new(nullptr);
  ASSERT_NE(inst, nullptr);
  arib_decoder_t* dec = arib_get_decoder(inst);
  std::vector<testing::Packet> packets;
  const Bytes ts = read_all(path(0));
  ASSERT_TRUE(testing::split_packets(ts, 192, packets));
  const auto& svc = spec_->streams[0].services;
  std::map<std::pair<uint16_t, uint16_t>, std::string> names;  // (service, event) -> decoded name
  for (const auto& s : testing::sections_of(packets, 0x0012)) {
    if (s[0] < 0x50 || s[0] > 0x57) continue;  // basic schedule: short event descriptors
    const uint16_t sid = static_cast<uint16_t>(s[3] << 8 | s[4]);
    // Events start at byte 14, after the 8-byte header and 6 bytes of EIT fields, and end before
    // the 4-byte CRC. Each has a 12-byte head, whose last 12 bits give the length of its
    // descriptors.
    for (size_t at = 14; at + 4 < s.size();) {
      const uint16_t event = static_cast<uint16_t>(s[at] << 8 | s[at + 1]);
      const size_t loop = static_cast<size_t>((s[at + 10] & 0x0F) << 8 | s[at + 11]);
      // In the short event descriptor (0x4D) a 3-byte language code follows tag and length, so the
      // name's length is at d + 5 and its text at d + 6.
      for (size_t d = at + 12; d < at + 12 + loop; d += 2 + s[d + 1])
        if (s[d] == 0x4D) names[{sid, event}] = aribb24_decode(dec, &s[d + 6], s[d + 5]);
      at += 12 + loop;
    }
  }
  size_t checked = 0;
  for (const auto& s : svc) {
    for (const auto& p : programme_guide(kNowUtc, s)) {
      // The lookup uses both ids, since an event id is unique only within its service.
      auto it = names.find({s.service_id, p.event_id});
      ASSERT_NE(it, names.end()) << s.service_id << "/" << p.event_id;
      EXPECT_EQ(it->second, full_width(p.name));
      ++checked;
    }
  }
  // Guards against an empty or short guide, with which the loop above would pass after checking
  // little or nothing. The bound is 288 events.
  EXPECT_GT(checked, 3u * 8 * 12);
  // Service names in the SDT.
  std::set<std::string> service_names;
  for (const auto& s : testing::sections_of(packets, 0x0011)) {
    // SDT services start at byte 11, each with a 5-byte head that ends in the 12-bit descriptor
    // length.
    for (size_t at = 11; at + 4 < s.size();) {
      const size_t loop = static_cast<size_t>((s[at + 3] & 0x0F) << 8 | s[at + 4]);
      for (size_t d = at + 5; d < at + 5 + loop; d += 2 + s[d + 1])
        if (s[d] == 0x48) {
          // The service descriptor (0x48) puts the provider name before the service name, so the
          // second length moves with the first. With a 4-byte provider name the service name's
          // length is at d + 8 and its text at d + 9.
          const size_t provider = s[d + 3];
          service_names.insert(aribb24_decode(dec, &s[d + 5 + provider], s[d + 4 + provider]));
        }
      at += 5 + loop;
    }
  }
  for (const auto& s : svc) EXPECT_TRUE(service_names.count(s.name)) << s.name;
  arib_instance_destroy(inst);
}

TEST_F(DefaultBroadcast, LibaribReadsTheCaptionStatements) {
  arib_instance_t* inst = arib_instance_new(nullptr);
  ASSERT_NE(inst, nullptr);
  arib_parser_t* parser = arib_get_parser(inst);
  arib_decoder_t* dec = arib_get_decoder(inst);
  std::vector<testing::Packet> packets;
  const Bytes ts = read_all(path(0));
  ASSERT_TRUE(testing::split_packets(ts, 192, packets));
  const ServiceSpec& svc = spec_->streams[0].services[0];
  // PES packets of the caption PID, cut at the unit starts.
  std::vector<Bytes> pes;
  for (const auto& p : packets) {
    if (p.pid() != svc.caption_pid || !p.has_payload()) continue;
    if (p.pusi()) pes.emplace_back();
    // Payload seen before the first unit start belongs to a packet whose head is missing, so it is
    // left out.
    if (!pes.empty()) pes.back().insert(pes.back().end(), p.p + p.payload_offset(), p.p + 188);
  }
  std::set<std::string> shown;
  for (const Bytes& packet : pes) {
    ASSERT_GT(packet.size(), 9u);
    // Byte 8 is the length of the optional PES header fields, which follow the 9 fixed bytes. The
    // caption data starts after them.
    const size_t header = 9 + packet[8];
    // The PES length field counts from byte 6, so a value of 100 puts the end at byte 106. Bytes
    // beyond it must not reach the parser as caption data.
    const size_t length = 6 + (packet[4] << 8 | packet[5]);  // drop the stuffing after the packet
    ASSERT_LE(length, packet.size());
    arib_parse_pes(parser, packet.data() + header, length - header);
    size_t n = 0;
    const unsigned char* data = arib_parser_get_data(parser, &n);
    // Not every caption PES has to yield statement text, so those for which the parser returns no
    // data are passed over.
    if (!data || n == 0) continue;
    // Captions start from other default character sets than event and service names, so they need
    // the A-profile setup instead of the one in aribb24_decode.
    arib_initialize_decoder_a_profile(dec);
    char out[1024] = {};
    const size_t len = arib_decode_buffer(dec, data, n, out, sizeof out);
    arib_finalize_decoder(dec);
    shown.insert(std::string(out, len));
  }
  arib_instance_destroy(inst);
  // The digit in the text is half-width, so the expected string goes through full_width while its
  // Japanese characters stay unchanged.
  EXPECT_TRUE(shown.count(full_width("字幕テスト1：" + svc.name + "をご覧の皆さん、こんにちは。")));
}

// The video options, as ffprobe reads the first full-segment service and as its PMT and
// channel map name the stream type: --hd gives each wave its broadcast size, interlaced with
// the top field first and 16:9; --video and --video-size override it or the default (1440x1080
// shown 16:9 as well).
TEST(VideoOptions, GiveTheAskedPicturesAndTheirStreamTypes) {
  struct Case {
    const char* name;
    VideoOptions video;
    size_t stream;  // 0 terrestrial, 2 BS
    // The fields stand in the order ffprobe prints them, which is its own and not that of
    // -show_entries: the aspect ratio comes before the field order.
    const char* probe;  // ffprobe's codec, width, height, display aspect and field order
    uint8_t stream_type;
    uint8_t encode_format;  // of the video decode control descriptor
  } cases[] = {
      {"hd terrestrial", {.hd = true}, 0, "mpeg2video,1440,1080,16:9,tt", 0x02, 0x1},
      {"hd satellite", {.hd = true}, 2, "mpeg2video,1920,1080,16:9,tt", 0x02, 0x1},
      {"h264 720p", {.codec = VideoOptions::Codec::kH264, .width = 1280, .height = 720}, 0, "h264,1280,720,16:9,progressive",
       0x1B, 0x2},
      {"h264 1440x1080i is shown 16:9",
       {.codec = VideoOptions::Codec::kH264, .width = 1440, .height = 1080, .interlaced = true}, 0,
       "h264,1440,1080,16:9,tt", 0x1B, 0x1},
  };
  const BroadcastSpec spec = default_preset(kNowUtc);
  // The cases pick their stream by index, so a reordered preset must stop the test here rather
  // than check the wrong wave.
  ASSERT_EQ(spec.streams[2].wave, Wave::kBs);
  const std::string dir = quarn::testing::make_temp_dir("tsgen-video");
  for (const Case& c : cases) {
    GenerateOptions o;
    o.seconds = 1;
    o.cache_dir = paths::join(quarn::testing::bin_dir(), "tsgen-cache");
    o.video = c.video;
    // Every case writes to this same path, so the probing and parsing of one must be over before
    // the next generates its stream.
    const std::string file = paths::join(dir, "video.ts");
    const GeneratedStream g = generate_transport_stream_file(spec, c.stream, o, file);
    ASSERT_EQ(g.error, "") << c.name;
    const ServiceSpec& svc = spec.streams[c.stream].services[0];
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,field_order,display_aspect_ratio -of csv=p=0 '" + file + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    pclose(f);
    ASSERT_TRUE(got) << c.name;
    // Drops the line end, then the empty fields ffprobe may leave at the end of a row, so that
    // only the five requested values are compared.
    std::string probed(line, std::strcspn(line, "\n"));
    while (!probed.empty() && probed.back() == ',') probed.pop_back();
    EXPECT_EQ(probed, c.probe) << c.name;
    // The PMT's entry for the video PID: its stream type and video decode control descriptor.
    std::vector<testing::Packet> packets;
    const Bytes ts = read_all(file);
    ASSERT_TRUE(testing::split_packets(ts, 188, packets));
    const auto pmts = testing::sections_of(packets, svc.pmt_pid);
    ASSERT_FALSE(pmts.empty()) << c.name;
    const std::vector<uint8_t>& pmt = pmts.front();
    // The stream loop starts after 12 fixed bytes and the program descriptors, whose length is the
    // low 12 bits of bytes 10 and 11.
    size_t at = 12 + ((pmt[10] & 0x0F) << 8 | pmt[11]);
    bool found = false;
    // An entry is read only if its 5-byte head fits before the CRC, so the CRC is never taken for
    // a stream.
    while (at + 5 <= pmt.size() - 4) {
      const uint16_t pid = static_cast<uint16_t>((pmt[at + 1] & 0x1F) << 8 | pmt[at + 2]);
      const size_t info = static_cast<size_t>((pmt[at + 3] & 0x0F) << 8 | pmt[at + 4]);
      if (pid == svc.video_pid) {
        found = true;
        EXPECT_EQ(pmt[at], c.stream_type) << c.name;
        // In descriptor 0xC8 the encode format is the four bits above the lowest two of the first
        // data byte: 0x07 gives 1.
        for (size_t d = at + 5; d + 2 <= at + 5 + info; d += 2 + pmt[d + 1])
          if (pmt[d] == 0xC8) EXPECT_EQ((pmt[d + 2] >> 2) & 0x0F, c.encode_format) << c.name;
      }
      at += 5 + info;
    }
    EXPECT_TRUE(found) << c.name;
    // The map is built from the same options as the stream, so both must name the same type. It is
    // written in decimal there, 0x1B as 27.
    const std::string map = channel_map_json(spec, o, {});
    EXPECT_NE(map.find("\"video_pid\": " + std::to_string(svc.video_pid) + ", \"video_stream_type\": " +
                       std::to_string(c.stream_type)),
              std::string::npos)
        << c.name;
  }
  quarn::testing::remove_tree(dir);
}

}  // namespace
}  // namespace quarn::tsgen
