/*
 * Reads the file once per PID and prints the sections it finds as JSON lines. tables_command
 * starts with the PAT, because that pass collects the PIDs of the PMTs, then visits those PIDs and
 * a fixed list. For each PID, tables_of drops repeats, picks a validity check by table_id and
 * hands an accepted section to the printer of its table. One set of seen sections is shared by all
 * passes, so output is grouped by PID and a section already met on another PID is not repeated.
 */
#include "tools/receiver-probe/tables.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/broadcast/civil_date.h"
#include "tools/receiver-probe/ts_reader.h"
#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/runtime/qv_util.h"
#include "tv-app/receiver/sections/arib_tables.h"
#include "tv-app/receiver/sections/arib_views.h"
#include "tv-app/receiver/sections/psi_tables.h"
#include "tv-app/receiver/sections/si_tables.h"
#include "tv-app/receiver/sections/table_views.h"

namespace quarn::receiver_probe {

namespace {

// A section held for its views, as a section manager would.
struct Held {
  // The initialisers rely on data being declared before p and n, since members are built in
  // declaration order. p points into this object's own data, so a copied Held would still point at
  // the source's buffer; pass it by reference, and keep it alive as long as a view made from &p
  // and &n.
  explicit Held(const Bytes& b) : data(b), p(data.data()), n(static_cast<uint32_t>(data.size())) {}
  Bytes data;
  const uint8_t* p;
  uint32_t n;
};

// A null pointer gives an empty string, which is how a service without a name is printed.
std::string hex(const uint8_t* p, uint32_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t i = 0; p && i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 0x0F]);
  }
  return out;
}

// MJD + BCD (Japan time) as "YYYY-MM-DDThh:mm:ss+09:00"; null for an undefined value.
std::string jst_text(const uint8_t* t) {
  // The quotes are part of the returned text, so callers print it with a bare %s and null comes
  // out as a JSON null.
  if (!t || (t[0] == 0xFF && t[1] == 0xFF)) return "null";
  // The first two bytes are a day count: 0xEA60 is 60000, which is 2023-02-25. The time bytes stay
  // in BCD and are printed as hex, so 0x12 0x45 0x00 reads 12:45:00 without conversion.
  const quarn::broadcast::CivilDate c =
      quarn::broadcast::civil_from_days((t[0] << 8 | t[1]) - quarn::broadcast::kMjdOfUnixEpoch);
  char out[48];
  std::snprintf(out, sizeof out, "\"%04ld-%02u-%02uT%02x:%02x:%02x+09:00\"", long(c.year), c.month, c.day, t[2], t[3],
                t[4]);
  return out;
}

// Three BCD bytes for hours, minutes and seconds: 01 30 00 gives 3600 + 1800 = 5400. A null
// pointer or three 0xFF bytes give -1, which the EIT line shows as its duration.
long bcd_seconds(const uint8_t* d) {
  if (!d || (d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF)) return -1;
  auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
  return bcd(d[0]) * 3600L + bcd(d[1]) * 60L + bcd(d[2]);
}

using Check = int32_t (*)(const uint8_t*, uint32_t, int32_t*);

// Returns null for a table that is not printed. Keep this in step with the switch in tables_of: an
// id accepted here but without a case there falls to the default and would be printed as an EIT.
Check check_for(uint8_t table_id) {
  switch (table_id) {
    case 0x00:
      return PAT_checkValidity;
    case 0x02:
      return PMT_checkValidity;
    case 0x40:
    case 0x41:
      return NIT_checkValidity;
    case 0x42:
    case 0x46:
      return SDT_checkValidity;
    case 0x73:
      return TOT_checkValidity;
    case 0xC3:
      return SDTT_checkValidity;
    case 0xC4:
      return BIT_checkValidity;
    case 0xC5:
    case 0xC6:
      return NBIT_checkValidity;
    case 0xC8:
      return CDT_checkValidity;
    default:
      // 0x4F lies between the two accepted ranges and is skipped like other unlisted ids.
      return (table_id == 0x4E || (table_id >= 0x50 && table_id <= 0x5F)) ? EIT_checkValidity : nullptr;
  }
}

// Why a section was refused: its length, its CRC_32, or another rule of its table.
const char* reason(const Bytes& s) {
  // The order of the tests matters: the length must be known to fit the buffer before the CRC
  // reads that many bytes. "table" is what remains when length and CRC hold.
  if (s.size() < 3) return "short";
  // The 12-bit length counts the bytes after the first three: 0xB0 0x11 gives 17 + 3 = 20 bytes in
  // total.
  const uint32_t total = ((s[1] & 0x0F) << 8 | s[2]) + 3u;
  if (total > 4096 || total < 8 || s.size() < total) return "length";
  // A section with table_id 0x73 carries a CRC_32 although its syntax bit is clear, so it is named
  // explicitly.
  const bool with_crc = (s[1] & 0x80) != 0 || s[0] == 0x73;
  // Running the CRC over the whole section, its own CRC_32 included, leaves zero when the section
  // is intact.
  if (with_crc && QV_ComputeCrc32(QV_ComputeCrc32(0, nullptr, 0), s.data(), static_cast<int32_t>(total)) != 0)
    return "crc";
  return "table";
}

void print_pat(const Held& h, std::vector<uint16_t>* pmt_pids) {
  CPat pat(&h.p, &h.n);
  std::printf("{\"table\":\"pat\",\"transport_stream_id\":%u,\"version\":%u,\"programs\":[", pat.getTransportStreamId(),
              pat.getVersionNumber());
  for (uint32_t i = 0; i < pat.getNumberOfLoopEntities(); ++i) {
    // Loop entries are addressed by a handle, the index with bit 16 set: entry 2 is 0x10002. The
    // other printers build theirs the same way.
    const LoopHandle l = 0x10000 | i;
    std::printf("%s{\"program_number\":%u,\"pid\":%u}", i ? "," : "", pat.getProgramNumber(l), pat.getPID(l));
    // Program number 0 does not point to a PMT, so its PID is printed but not collected. pmt_pids
    // is null on the later passes.
    if (pmt_pids && pat.getProgramNumber(l) != 0) pmt_pids->push_back(pat.getPID(l));
  }
  std::printf("]}\n");
}

void print_pmt(const Held& h) {
  CPmt pmt(&h.p, &h.n);
  std::printf("{\"table\":\"pmt\",\"program_number\":%u,\"version\":%u,\"pcr_pid\":%u,\"streams\":[",
              pmt.getProgramNumber(), pmt.getVersionNumber(), pmt.getPCRPID());
  for (uint32_t i = 0; i < pmt.getNumberOfLoopEntities(); ++i) {
    const LoopHandle l = 0x10000 | i;
    const uint8_t tag = pmt.getComponentTag(l);
    std::printf("%s{\"pid\":%u,\"stream_type\":%u,\"component_tag\":", i ? "," : "", pmt.getElementaryPID(l),
                pmt.getStreamType(l));
    // 0xFF means the stream has no component tag and is printed as null.
    if (tag == 0xFF)
      std::printf("null}");
    else
      std::printf("%u}", tag);
  }
  std::printf("]}\n");
}

void print_sdt(const Held& h) {
  CSdt sdt(&h.p, &h.n);
  std::printf(
      "{\"table\":\"sdt\",\"table_id\":%u,\"transport_stream_id\":%u,\"original_network_id\":%u,"
      "\"section_number\":%u,\"services\":[",
      sdt.getTableId(), sdt.getTransportStreamId(), sdt.getOriginalNetworkId(), sdt.getSectionNumber());
  for (uint32_t i = 0; i < sdt.getNumberOfServiceLoopEntities(); ++i) {
    const LoopHandle l = 0x10000 | i;
    CServiceDescriptor service;
    uint32_t n = 0;
    // Without a service descriptor the name stays null and n stays 0, so name_hex is an empty
    // string.
    const uint8_t* name = sdt.getDescriptor(l, &service) == 0 ? service.getServiceName(&n) : nullptr;
    std::printf("%s{\"service_id\":%u,\"service_type\":%u,\"name_hex\":\"%s\"}", i ? "," : "", sdt.getServiceId(l),
                service.getServiceType(), hex(name, n).c_str());
  }
  std::printf("]}\n");
}

void print_nit(const Held& h) {
  CNit nit(&h.p, &h.n);
  std::printf("{\"table\":\"nit\",\"table_id\":%u,\"network_id\":%u,\"transport_streams\":[", nit.getTableId(),
              nit.getNetworkId());
  for (uint32_t i = 0; i < nit.getNumberOfTSLoopEntities(); ++i) {
    const LoopHandle l = 0x10000 | i;
    std::printf("%s{\"transport_stream_id\":%u,\"original_network_id\":%u}", i ? "," : "", nit.getTransportStreamId(l),
                nit.getOriginalNetworkId(l));
  }
  std::printf("],\"services\":[");
  // The services of all transport streams go into one flat array. A stream may have no service
  // list, so neither loop index can tell whether a comma is due; this flag spans both loops.
  bool first = true;
  for (uint32_t i = 0; i < nit.getNumberOfTSLoopEntities(); ++i) {
    CServiceListDescriptor list;
    if (nit.getDescriptor(0x10000 | i, &list) != 0) continue;
    for (uint32_t k = 0; k < list.getNumberOfService(); ++k) {
      std::printf("%s{\"transport_stream_id\":%u,\"service_id\":%u,\"service_type\":%u}", first ? "" : ",",
                  nit.getTransportStreamId(0x10000 | i), list.getServiceId(int32_t(k)),
                  list.getServiceType(int32_t(k)));
      first = false;
    }
  }
  std::printf("]}\n");
}

void print_eit(const Held& h) {
  CEit eit(&h.p, &h.n);
  std::printf("{\"table\":\"eit\",\"table_id\":%u,\"service_id\":%u,\"version\":%u,\"section_number\":%u,\"events\":[",
              eit.getTableId(), eit.getServiceId(), eit.getVersionNumber(), eit.getSectionNumber());
  for (uint32_t i = 0; i < eit.getNumberOfLoopEntities(); ++i) {
    const LoopHandle l = 0x10000 | i;
    uint8_t n = 0;
    const std::string start = jst_text(eit.getStartTime(l, &n));
    std::printf("%s{\"event_id\":%u,\"start\":%s,\"duration\":%ld}", i ? "," : "", eit.getEventId(l), start.c_str(),
                bcd_seconds(eit.getDuration(l, &n)));
  }
  std::printf("]}\n");
}

void print_tot(const Held& h) {
  CTot tot(&h.p, &h.n);
  unsigned char n = 0;
  std::printf("{\"table\":\"tot\",\"jst\":%s}\n", jst_text(tot.getJstTime(&n)).c_str());
}

void print_bit(const Held& h) {
  CBit bit(&h.p, &h.n);
  std::printf("{\"table\":\"bit\",\"original_network_id\":%u,\"broadcasters\":[", bit.getOriginalNetworkId());
  for (uint32_t i = 0; i < bit.getNumberOfLoopEntities(); ++i)
    std::printf("%s{\"broadcaster_id\":%u}", i ? "," : "", bit.getBroadcasterId(0x10000 | i));
  std::printf("]}\n");
}

void print_cdt(const Held& h) {
  CCdt cdt(&h.p, &h.n);
  uint32_t size = 0;
  // Called for the size alone; the logo bytes are not printed.
  cdt.getLogoData(&size);
  std::printf(
      "{\"table\":\"cdt\",\"download_data_id\":%u,\"data_type\":%u,\"logo_type\":%u,\"logo_id\":%u,"
      "\"logo_version\":%u,\"data_size\":%u}\n",
      cdt.getDownloadDataId(), cdt.getDataType(), cdt.getLogoType(), cdt.getLogoId(), cdt.getLogoVersion(), size);
}

void print_sdtt(const Held& h) {
  CSdtt sdtt(&h.p, &h.n);
  std::printf("{\"table\":\"sdtt\",\"table_id_ext\":%u,\"service_id\":%u,\"contents\":[", sdtt.getTableIdExtension(),
              sdtt.getServiceId());
  for (uint32_t i = 0; i < sdtt.getNumberOfLoopEntities(); ++i) {
    const LoopHandle l = 0x10000 | i;
    CDownloadContentDescriptor dl;
    // The entry is printed even without a download descriptor, with a null download_id.
    const bool has = sdtt.getDescriptor(l, &dl, 0) == 0;
    std::printf("%s{\"group\":%u,\"target_version\":%u,\"new_version\":%u,\"download_id\":", i ? "," : "",
                sdtt.getGroupId(l), sdtt.getTargetVersion(l), sdtt.getNewVersion(l));
    if (has)
      std::printf("%u}", dl.getDownloadId());
    else
      std::printf("null}");
  }
  std::printf("]}\n");
}

void print_nbit(const Held& h) {
  CNbit nbit(&h.p, &h.n);
  std::printf("{\"table\":\"nbit\",\"table_id\":%u,\"original_network_id\":%u,\"entries\":[", nbit.getTableId(),
              nbit.getOriginalNetworkId());
  for (uint32_t i = 0; i < nbit.getNumberOfLoopEntities(); ++i) {
    const LoopHandle l = 0x10000 | i;
    std::printf("%s{\"information_id\":%u,\"information_type\":%u,\"keys\":[", i ? "," : "", nbit.getInformationId(l),
                nbit.getInformationType(l));
    // Keys form an inner loop: l selects the entry and a second handle of the same form selects
    // the key within it.
    for (uint32_t k = 0; k < nbit.getNumberOfKeys(l); ++k)
      std::printf("%s%u", k ? "," : "", nbit.getKeyId(l, 0x10000 | k));
    std::printf("]}");
  }
  std::printf("]}\n");
}

// Prints every distinct section of a PID; false when the file cannot be read.
bool tables_of(const char* path, uint16_t pid, std::set<Bytes>* seen, std::vector<uint16_t>* pmt_pids) {
  return read_sections(path, pid, [&](const Bytes& s) {
    // The whole section is the key, so one changed byte makes it a new one. It is inserted before
    // the check, so a refused section is also reported once.
    if (s.empty() || !seen->insert(s).second) return;
    const Check check = check_for(s[0]);
    if (!check) return;  // a table this command does not show
    // Starts as a refusal: a section passes only if the check returns 0 and also sets the verdict
    // to 0.
    int32_t verdict = -1;
    if (check(s.data(), static_cast<uint32_t>(s.size()), &verdict) != 0 || verdict != 0) {
      std::printf("{\"table\":\"invalid\",\"table_id\":%u,\"pid\":%u,\"reason\":\"%s\"}\n", s[0], pid, reason(s));
      return;
    }
    const Held h(s);
    switch (s[0]) {
      case 0x00:
        print_pat(h, pmt_pids);
        break;
      case 0x02:
        print_pmt(h);
        break;
      case 0x40:
      case 0x41:
        print_nit(h);
        break;
      case 0x42:
      case 0x46:
        print_sdt(h);
        break;
      case 0x73:
        print_tot(h);
        break;
      case 0xC3:
        print_sdtt(h);
        break;
      case 0xC4:
        print_bit(h);
        break;
      case 0xC5:
      case 0xC6:
        print_nbit(h);
        break;
      case 0xC8:
        print_cdt(h);
        break;
      // check_for has already dropped other ids, so what arrives here is an EIT.
      default:
        print_eit(h);
        break;
    }
  });
}

}  // namespace

int tables_command(const char* path) {
  std::set<Bytes> seen;
  std::vector<uint16_t> pmt_pids;
  // This first read decides the exit code; the results of the later passes are not looked at.
  if (!tables_of(path, 0x0000, &seen, &pmt_pids)) {
    std::fprintf(stderr, "receiver-probe: cannot read transport packets from %s\n", path);
    return 1;
  }
  // Several programs may share one PMT PID; this saves reading the whole file again for it.
  std::set<uint16_t> done;
  for (uint16_t pid : pmt_pids)
    if (done.insert(pid).second) tables_of(path, pid, &seen, nullptr);
  for (uint16_t pid : {0x0010, 0x0011, 0x0012, 0x0014, 0x0023, 0x0024, 0x0025, 0x0029})
    tables_of(path, pid, &seen, nullptr);
  std::fflush(stdout);
  return 0;
}

}  // namespace quarn::receiver_probe
