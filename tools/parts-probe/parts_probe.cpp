// parts-probe: the partial-transport-stream creator from the command line, one JSON object a
// line on standard output, numbers decimal. Later issues add modes here.
//
//   parts-probe tables FILE [--service SID | --pmt-pid PID] [--mode N] [--chunk BYTES]
//   parts-probe create FILE --out OUT [--service SID] [--mode N] [--chunk BYTES] [--dit-at CHUNK]
//   parts-probe avc FILE [--service SID]
//
// tables feeds FILE through PARTS_createStream/PARTS_getStream in chunks (default 640 x 3008
// bytes, as the move engine feeds) and prints a line per section the table parser accepts:
// {"t","packet","changed"} (packet: index of the framed packet that completed it) with "pat"
// {"version","programs"}, "pmt" and "partial_pmt" {"pid","program","version","pcr_pid",
// "streams":[[type,PID,component_tag]...],"diff":[[kind,type,PID]...]}, "cat" {"version"},
// "nit" {"network_id"}, "sit" {"version","services"}, "sdt" {"section","services":[[id,
// running_status,loop_length]...]}, "eit" {"service_id","section","event_id","start",
// "duration"}; {"t":"crc","table","packet"} for a refused section; {"t":"transition","pid"}
// when a classifier reports the transition to a new PMT's streams done; last {"t":"end",
// "packets","bytes_out","carry"}.
// create writes what PARTS_getStream hands back to OUT (the last chunk goes with flag 1,
// chunk number CHUNK of --dit-at with flag 2) and prints the end line.
// avc runs mode 5 packet by packet and gives every video packet to ParseElementaryAVC; the
// first record per PID as {"t":"avc","pid","video_format","frame_rate","aspect_ratio"}.
// Exit status 0, 1 when the creator fails, 2 for a bad command line or an unreadable file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disc-writer/move/partial-ts/partial_ts_creator.h"

namespace {

using PARTS::CMPEGHeader;
using PARTS::CPartialTSCreator;
using PARTS::CPartialTSCreatorLib;
using PARTS::SectionEvent;

// Returns the exit status, so main can leave with "return usage(...)". The text goes to standard
// error, which keeps standard output to JSON lines.
int usage(const std::string& why) {
  std::fprintf(stderr,
               "parts-probe: %s\n"
               "usage: parts-probe tables FILE [--service SID | --pmt-pid PID] [--mode N] [--chunk BYTES]\n"
               "       parts-probe create FILE --out OUT [--service SID] [--mode N] [--chunk BYTES] [--dit-at CHUNK]\n"
               "       parts-probe avc FILE [--service SID]\n",
               why.c_str());
  return 2;
}

// Both bounds are inclusive, and *out is left alone on failure, so a default survives. A null
// text, which main passes when an option is the last argument, counts as a bad value. Base 0 takes
// C notation: 0x1F0 is hexadecimal, and 010 is 8.
bool parse_int(const char* text, int64_t* out, int64_t low, int64_t high) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  // errno catches numbers beyond 64 bits, which strtoll clamps; the check on *end refuses trailing
  // characters, as in "12x".
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

const char* table_name(uint8_t key) {
  switch (key) {
    case PARTS::kTablePAT: return "pat";
    case PARTS::kTableCAT: return "cat";
    case PARTS::kTablePMT: return "pmt";
    case PARTS::kTableNIT: return "nit";
    case PARTS::kTableSIT: return "sit";
    case PARTS::kTableSDT: return "sdt";
    case PARTS::kTableEIT: return "eit";
    default: return "other";
  }
}

// With diff null the "diff" array is still printed, but empty, so every PMT line has the same
// fields.
std::string pmt_fields(const PARTS::_pmsFIELDPROP& p, uint16_t pid, const std::vector<PARTS::_diffESPROP>* diff) {
  std::string s = ",\"pid\":" + std::to_string(pid) + ",\"program\":" + std::to_string(p.program_number) +
                  ",\"version\":" + std::to_string(p.version_number) + ",\"pcr_pid\":" + std::to_string(p.PCR_PID) +
                  ",\"streams\":[";
  for (size_t i = 0; i < p.streams.size(); ++i) {
    uint8_t tag = 0;
    // A stream without a component tag prints null, which keeps it apart from a tag of 0.
    const bool has = CMPEGHeader::GetComponentTagVal(p.streams[i], &tag);
    s += (i ? ",[" : "[") + std::to_string(p.streams[i].stream_type) + "," + std::to_string(p.streams[i].elementary_PID) +
         "," + (has ? std::to_string(tag) : std::string("null")) + "]";
  }
  s += "],\"diff\":[";
  if (diff)
    for (size_t i = 0; i < diff->size(); ++i)
      s += (i ? ",[" : "[") + std::to_string((*diff)[i].kind) + "," + std::to_string((*diff)[i].stream_type) + "," +
           std::to_string((*diff)[i].PID) + "]";
  return s + "]";
}

// MJD and six BCD digits as "YYYY-MM-DD HH:MM:SS".
std::string start_text(uint16_t mjd, const uint8_t* bcd) {
  // Modified Julian Date to calendar date, in years that start in March. For 45218: yp =
  // int(30139.8 / 365.25) = 82, whose days are int(29950.5) = 29950; mp = int(311.9 / 30.6001) =
  // 10; day = 45218 - 14956 - 29950 - 306 = 6. That gives 1982-09-06. The casts must truncate at
  // each step, or the day shifts.
  const int yp = static_cast<int>((mjd - 15078.2) / 365.25);
  const int mp = static_cast<int>((mjd - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
  const int day = mjd - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
  // Months 14 and 15 are January and February of the following year: mp 14 gives month 14 - 1 - 12
  // = 1 and adds one to the year.
  const int k = (mp == 14 || mp == 15) ? 1 : 0;
  char text[32];
  // Each element of bcd is one decimal digit, not a packed pair, hence six %d for the time.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %d%d:%d%d:%d%d", 1900 + yp + k, mp - 1 - k * 12, day, bcd[0],
                bcd[1], bcd[2], bcd[3], bcd[4], bcd[5]);
  return text;
}

// Packed BCD printed as hexadecimal shows its decimal digits: 0x013000 becomes "01:30:00".
std::string duration_text(uint32_t bcd) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x", (bcd >> 16) & 0xFF, (bcd >> 8) & 0xFF, bcd & 0xFF);
  return text;
}

// Prints one line for one parser event. The event gives the kind, table, PID and change flag,
// while the table contents come from the parser's current state, so this has to run from the
// listener, before a later section replaces them.
void print_event(CPartialTSCreator& c, const SectionEvent& e) {
  CMPEGHeader& m = c.parser();
  const std::string head = ",\"packet\":" + std::to_string(c.packet_count());
  std::string line;
  if (e.kind == SectionEvent::kBadCrc) {
    line = std::string("{\"t\":\"crc\",\"table\":\"") + table_name(e.table) + "\"" + head + "}";
  } else if (e.kind == SectionEvent::kTransition) {
    line = "{\"t\":\"transition\",\"pid\":" + std::to_string(e.pid) + head + "}";
  } else if (e.kind == SectionEvent::kPartialPMT) {
    // The PID is the parser's selected PMT PID, not the event's. The differences are passed only
    // for a changed table, so an unchanged one prints an empty diff whatever the parser's list
    // holds.
    line = "{\"t\":\"partial_pmt\"" + head + ",\"changed\":" + (e.changed ? "true" : "false") +
           pmt_fields(m.partial_pmt, m.selected_pmt_pid, e.changed ? &m.differences : nullptr) + "}";
  } else {
    // The object stays open here: each case appends its own fields and the brace after the switch
    // closes it. A table without a case prints as "other" with just the common fields.
    line = std::string("{\"t\":\"") + table_name(e.table) + "\"" + head + ",\"changed\":" + (e.changed ? "true" : "false");
    switch (e.table) {
      case PARTS::kTablePAT: {
        line += ",\"version\":" + std::to_string(m.pat.version_number) + ",\"programs\":[";
        for (size_t i = 0; i < m.pat.programs.size(); ++i)
          line += (i ? ",[" : "[") + std::to_string(m.pat.programs[i].program_number) + "," +
                  std::to_string(m.pat.programs[i].PID) + "]";
        line += "]";
        break;
      }
      case PARTS::kTablePMT: line += pmt_fields(m.pmt, e.pid, e.changed ? &m.differences : nullptr); break;
      case PARTS::kTableCAT: line += ",\"version\":" + std::to_string(m.cat.version_number); break;
      case PARTS::kTableNIT: line += ",\"network_id\":" + std::to_string(m.nit.network_id); break;
      case PARTS::kTableSIT: {
        line += ",\"version\":" + std::to_string(m.sit.version_number) + ",\"services\":[";
        for (size_t i = 0; i < m.sit.services.size(); ++i)
          line += (i ? "," : "") + std::to_string(m.sit.services[i].service_id);
        line += "]";
        break;
      }
      case PARTS::kTableSDT: {
        // The services listed are those of the parser's current SDT, and the section number tells
        // the lines of a table with several sections apart.
        line += ",\"section\":" + std::to_string(m.sdt.section_number) + ",\"services\":[";
        for (size_t i = 0; i < m.sdt.services.size(); ++i) {
          const auto& s = m.sdt.services[i];
          line += (i ? ",[" : "[") + std::to_string(s.service_id) + "," + std::to_string(s.running_status) + "," +
                  std::to_string(s.descriptors_loop_length) + "]";
        }
        line += "]";
        break;
      }
      case PARTS::kTableEIT: {
        line += ",\"service_id\":" + std::to_string(m.eit.service_id) +
                ",\"section\":" + std::to_string(m.eit.section_number);
        // An EIT section may carry no event; the line then ends after the section number. Of
        // several events only the first is printed.
        if (!m.eit.events.empty()) {
          const auto& ev = m.eit.events.front();
          line += ",\"event_id\":" + std::to_string(ev.event_id) + ",\"start\":\"" +
                  start_text(ev.start_mjd, ev.start_bcd) + "\",\"duration\":\"" + duration_text(ev.duration) + "\"";
        }
        break;
      }
      default: break;
    }
    line += "}";
  }
  std::puts(line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("a mode and a file are needed");
  const std::string mode_name = argv[1];
  if (mode_name != "tables" && mode_name != "create" && mode_name != "avc") return usage("unknown mode " + mode_name);
  const std::string path = argv[2];
  std::string out_path;
  // Zero stands for "not given" in service and pmt_pid, which is why their options start at 1.
  // dit_at is -1 because chunk numbers start at 0, so it matches none by default. The default
  // chunk, 1,925,120 bytes, is 10,240 whole packets of 188 bytes; with 192-byte packets a chunk
  // ends inside a packet.
  int64_t service = 0, pmt_pid = 0, mode = mode_name == "avc" ? 5 : 1, chunk = 640 * 3008, dit_at = -1;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    // The mode checks in this chain send an option that belongs to another mode to the
    // unknown-option branch. The upper limit of --chunk keeps a chunk's length within the uint32_t
    // used in the feeding loop.
    if (a == "--service") ok = parse_int(v, &service, 1, 0xFFFF);
    else if (a == "--pmt-pid") ok = parse_int(v, &pmt_pid, 1, 0x1FFE);
    else if (a == "--mode" && mode_name != "avc") ok = parse_int(v, &mode, 0, 0xFFFFFFFF);
    else if (a == "--chunk" && mode_name != "avc") ok = parse_int(v, &chunk, 1, 1 << 30);
    else if (a == "--dit-at" && mode_name == "create") ok = parse_int(v, &dit_at, 0, 1LL << 40);
    else if (a == "--out" && mode_name == "create" && v) out_path = v;
    else return usage("unknown option " + a);
    if (!ok) return usage("bad value for " + a);
    // Every option takes a value, so the value is stepped over here in addition to the loop's own
    // step.
    ++i;
  }
  if (service && pmt_pid) return usage("--service and --pmt-pid exclude each other");
  if (mode_name == "create" && out_path.empty()) return usage("create needs --out");
  std::ifstream in(path, std::ios::binary);
  if (!in) return usage("cannot read " + path);
  // The whole file is held in memory, and chunks are passed as pointers into it. An empty file
  // skips the feeding loop and still gets its end line.
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::FILE* out = nullptr;
  // Opened after the option checks and after the input is found readable, because "wb" empties an
  // existing file.
  if (!out_path.empty() && !(out = std::fopen(out_path.c_str(), "wb"))) return usage("cannot write " + out_path);

  void* handle = nullptr;
  CPartialTSCreatorLib::PARTS_createHandle(&handle);
  // The handle is the creator object itself. The cast reaches the parser, the counters and the AVC
  // records, which the PARTS_ calls used here do not return.
  auto& creator = *static_cast<CPartialTSCreator*>(handle);
  PARTS::_PARTS_INIT_PARAMS params;
  params.mode = static_cast<uint32_t>(mode);
  params.program_number = static_cast<uint16_t>(service);
  params.pmt_pid = static_cast<uint16_t>(pmt_pid);
  // A failure here skips the feeding loop but still prints the end line with the result, and the
  // exit status is 1.
  int32_t result = CPartialTSCreatorLib::PARTS_initCreator(handle, &params);
  // Set before the first chunk, so no section goes unreported. The lambda holds a reference to the
  // creator and so must not be called after PARTS_deleteCreator.
  if (mode_name == "tables") creator.parser().SetListener([&](const SectionEvent& e) { print_event(creator, e); });
  if (mode_name == "avc") {
    // Packet by packet, so that the parser's last header is the packet's own.
    const bool prefixed = data.size() >= 192 && data.size() % 192 == 0 && data[4] == 0x47;
    // A length divisible by 192 is not enough: 36,096 bytes is 192 packets of 188 as well as 188
    // packets of 192. The sync byte at offset 4 decides.
    chunk = prefixed ? 192 : 188;
  }
  uint64_t bytes_out = 0;
  // The number of AVC records already printed. It lives outside the loop so that a record is
  // printed once, after the packet that added it.
  size_t reported = 0;
  int64_t index = 0;
  // Stops at the first failing chunk. The last chunk may be short: 400 bytes in chunks of 188 go
  // as 188, 188 and 24, the third flagged as last.
  for (size_t at = 0; result == 0 && at < data.size(); at += static_cast<size_t>(chunk), ++index) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(chunk), data.size() - at));
    const bool last = at + n >= data.size();
    // The discontinuity flag wins when the chunk named by --dit-at is also the last one.
    const uint8_t flag = index == dit_at ? PARTS::kChunkAfterDiscontinuity : last ? PARTS::kChunkLast : PARTS::kChunkOrdinary;
    result = CPartialTSCreatorLib::PARTS_createStream(handle, data.data() + at, n, flag);
    // The length check leaves out a cut-off packet at the end of the file, whose bytes could not
    // all be read below.
    if (mode_name == "avc" && result == 0 && n >= 188) {
      const uint8_t* packet = data.data() + at + (n == 192 ? 4 : 0);
      CMPEGHeader& m = creator.parser();
      uint8_t type = 0;
      const uint8_t afc = (packet[3] >> 4) & 3;
      // Bit 2 of the control field announces an adaptation field, whose length byte is at offset 4
      // and does not count itself. With a length of 7 the payload starts at 12 and has 176 bytes.
      const uint32_t payload_at = (afc & 2) ? 5u + packet[4] : 4u;
      // The length byte can put payload_at as high as 260, so the comparison with 188 has to come
      // before the subtraction, which would wrap. The PID lookup must stand before the test of
      // type, since it is what fills it in; 0x1B is the stream type of H.264 video.
      if (packet[0] == 0x47 && (afc & 1) && payload_at < 188 &&
          m.IsElementaryPID_inPAR_PMT_OnlyCheck(m.header.PID, &type) && type == 0x1B)
        creator.ParseElementaryAVC(packet + payload_at, 188 - payload_at, static_cast<uint16_t>(m.header.PID), type);
      const auto& records = creator.avc_parameters();
      for (; reported < records.size(); ++reported) {
        const auto& r = records[reported];
        std::printf("{\"t\":\"avc\",\"pid\":%u,\"video_format\":%u,\"frame_rate\":%u,\"aspect_ratio\":%u}\n", r.PID,
                    r.video_format, r.frame_rate, r.aspect_ratio);
      }
    }
    uint8_t* o = nullptr;
    uint32_t len = 0;
    // Output is fetched after every chunk, even a failed one, and the first error is the one kept.
    const int32_t got = CPartialTSCreatorLib::PARTS_getStream(handle, &o, &len);
    if (result == 0) result = got;
    // A short write ends the loop through result. Without an output file the bytes are dropped but
    // still counted in bytes_out.
    if (len && out && std::fwrite(o, 1, len, out) != len) result = -1;
    bytes_out += len;
  }
  // Printed after a failure too, and before the creator is deleted, since its counters are read
  // here.
  std::printf("{\"t\":\"end\",\"packets\":%llu,\"bytes_out\":%llu,\"carry\":%u,\"result\":%d}\n",
              static_cast<unsigned long long>(creator.packet_count()), static_cast<unsigned long long>(bytes_out),
              creator.carry_length(), result);
  CPartialTSCreatorLib::PARTS_deleteCreator(handle);
  // fclose writes out what stdio still buffers, so a full disk may show only here. The end line is
  // already printed by then, and only the exit status tells of it.
  if (out && std::fclose(out) != 0) result = -1;
  return result == 0 ? 0 : 1;
}
