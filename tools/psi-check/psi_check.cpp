// psi-check: what libdvbpsi decodes of a transport stream's PSI/SI, one JSON object a line,
// numbers decimal, with the names parts-probe uses: the independent reading that the
// partial-transport-stream tests compare the creator's tables with.
//
//   psi-check FILE [--packet-size 188|192]
//
// Lines: "pat" {"version","programs":[[number,PID]...]}; every "pmt" the PAT names {"pid",
// "program","version","pcr_pid","streams":[[type,PID,component_tag]...]}; "sdt" actual
// {"version","services":[[id,running_status,loop_length]...]}; "eit" present/following actual
// {"service_id","version","events":[[event_id,start,duration]...]}; "nit" actual {"network_id",
// "version"}; the sections on PIDs 0x001E (DIT, read here: it has no CRC and libdvbpsi has no
// decoder for it) and 0x001F (SIT, through a libdvbpsi demux sub-decoder, which checks its CRC)
// as {"t":"raw","pid","table_id","section_length"}; last {"t":"end","crc_errors"}, counted
// from libdvbpsi's messages. libdvbpsi hands a table over when its version changes, so a
// repeated table gives one line. Exit status 0, 2 for a bad command line or file.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Shared by the libdvbpsi callbacks and main through g_state. on_pat adds the PMT decoders, main
// feeds them packets and deletes them at the end.
struct State {
  int crc_errors = 0;
  std::map<uint16_t, dvbpsi_t*> pmt_handles;  // PMT PID -> decoder
  std::map<uint16_t, uint16_t> pmt_programs;  // PMT PID -> program
};
State g_state;

// Installed on each handle with the error level. Errors without "CRC" in their text are not
// counted.
void on_message(dvbpsi_t*, const dvbpsi_msg_level_t level, const char* msg) {
  if (level == DVBPSI_MSG_ERROR && std::strstr(msg, "CRC")) ++g_state.crc_errors;
}

// Each BCD nibble is one decimal digit, so printing the bytes as hex gives the time directly:
// 0x123456 becomes "12:34:56".
std::string bcd_time(uint32_t bcd) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x", (bcd >> 16) & 0xFF, (bcd >> 8) & 0xFF, bcd & 0xFF);
  return text;
}

// The top 16 bits of the 40-bit field are a Modified Julian Date, the low 24 a BCD time. For day
// 60000, yp is 122, mp is 15 and day is 25; k is 1 because mp 14 and 15 are January and February
// of the next year, which gives 2023-02-25.
std::string start_text(uint64_t field) {
  const int mjd = static_cast<int>(field >> 24);
  const int yp = static_cast<int>((mjd - 15078.2) / 365.25);
  const int mp = static_cast<int>((mjd - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
  const int day = mjd - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
  const int k = (mp == 14 || mp == 15) ? 1 : 0;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %s", 1900 + yp + k, mp - 1 - k * 12, day,
                bcd_time(static_cast<uint32_t>(field & 0xFFFFFF)).c_str());
  return text;
}

int loop_length(const dvbpsi_descriptor_t* d) {
  int n = 0;
  // The 2 covers each descriptor's tag and length bytes, which i_length leaves out: bodies of 3
  // and 5 bytes give 12.
  for (; d; d = d->p_next) n += d->i_length + 2;
  return n;
}

void on_pmt(void* data, dvbpsi_pmt_t* pmt) {
  // The PID travels inside the user-data pointer, put there by on_pat when it attached the
  // decoder.
  const uint16_t pid = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
  std::string line = "{\"t\":\"pmt\",\"pid\":" + std::to_string(pid) + ",\"program\":" +
                     std::to_string(pmt->i_program_number) + ",\"version\":" + std::to_string(pmt->i_version) +
                     ",\"pcr_pid\":" + std::to_string(pmt->i_pcr_pid) + ",\"streams\":[";
  bool first = true;
  for (auto* es = pmt->p_first_es; es; es = es->p_next) {
    std::string tag = "null";
    for (auto* d = es->p_first_descriptor; d; d = d->p_next)
      if (d->i_tag == 0x52 && d->i_length >= 1) {
        // The first byte of a stream identifier descriptor is the component tag. A stream without
        // one prints a JSON null.
        tag = std::to_string(d->p_data[0]);
        break;
      }
    line += (first ? "[" : ",[") + std::to_string(es->i_type) + "," + std::to_string(es->i_pid) + "," + tag + "]";
    first = false;
  }
  std::puts((line + "]}").c_str());
  // The callback owns the decoded table and has to free it, as do the other table callbacks here.
  dvbpsi_pmt_delete(pmt);
}

void on_pat(void*, dvbpsi_pat_t* pat) {
  std::string line = "{\"t\":\"pat\",\"version\":" + std::to_string(pat->i_version) + ",\"programs\":[";
  bool first = true;
  for (auto* p = pat->p_first_program; p; p = p->p_next) {
    line += (first ? "[" : ",[") + std::to_string(p->i_number) + "," + std::to_string(p->i_pid) + "]";
    first = false;
    // Program 0 names the network PID, not a PMT, so it is listed but gets no decoder. A PID that
    // already has one is skipped; otherwise a new PAT version would overwrite its handle in the
    // map and main could no longer free it.
    if (p->i_number == 0 || g_state.pmt_handles.count(p->i_pid)) continue;
    dvbpsi_t* h = dvbpsi_new(on_message, DVBPSI_MSG_ERROR);
    if (!h) continue;
    if (!dvbpsi_pmt_attach(h, p->i_number, on_pmt, reinterpret_cast<void*>(static_cast<uintptr_t>(p->i_pid)))) {
      // Not in the map yet, so main's clean-up would miss this handle.
      dvbpsi_delete(h);
      continue;
    }
    g_state.pmt_handles[p->i_pid] = h;
    g_state.pmt_programs[p->i_pid] = p->i_number;
  }
  std::puts((line + "]}").c_str());
  dvbpsi_pat_delete(pat);
}

void on_sdt(void*, dvbpsi_sdt_t* sdt) {
  std::string line = "{\"t\":\"sdt\",\"version\":" + std::to_string(sdt->i_version) + ",\"services\":[";
  bool first = true;
  for (auto* s = sdt->p_first_service; s; s = s->p_next) {
    line += (first ? "[" : ",[") + std::to_string(s->i_service_id) + "," + std::to_string(s->i_running_status) + "," +
            std::to_string(loop_length(s->p_first_descriptor)) + "]";
    first = false;
  }
  std::puts((line + "]}").c_str());
  dvbpsi_sdt_delete(sdt);
}

void on_eit(void*, dvbpsi_eit_t* eit) {
  // The table's extension field carries the service id in an EIT.
  std::string line = "{\"t\":\"eit\",\"service_id\":" + std::to_string(eit->i_extension) +
                     ",\"version\":" + std::to_string(eit->i_version) + ",\"events\":[";
  bool first = true;
  for (auto* e = eit->p_first_event; e; e = e->p_next) {
    line += (first ? "[" : ",[") + std::to_string(e->i_event_id) + ",\"" + start_text(e->i_start_time) + "\",\"" +
            bcd_time(e->i_duration) + "\"]";
    first = false;
  }
  std::puts((line + "]}").c_str());
  dvbpsi_eit_delete(eit);
}

void on_nit(void*, dvbpsi_nit_t* nit) {
  std::printf("{\"t\":\"nit\",\"network_id\":%u,\"version\":%u}\n", nit->i_network_id, nit->i_version);
  dvbpsi_nit_delete(nit);
}

void on_raw_section(dvbpsi_t*, dvbpsi_decoder_t*, dvbpsi_psi_section_t* s) {
  // The PID is written as the constant 31 because on_new_table attaches this callback only for
  // 0x001F. No version is compared, so a repeated section prints another line.
  for (auto* p = s; p; p = p->p_next) std::printf("{\"t\":\"raw\",\"pid\":31,\"table_id\":%u,\"section_length\":%u}\n", p->i_table_id, p->i_length);
  dvbpsi_DeletePSISections(s);
}

// Called when the demux on 0x001F is detached. The sub-decoder is unlinked from the demux list
// before it is freed, so the list does not keep a dangling entry.
void detach_raw(dvbpsi_t* h, uint8_t table_id, uint16_t extension) {
  auto* demux = reinterpret_cast<dvbpsi_demux_t*>(h->p_decoder);
  dvbpsi_demux_subdec_t* sub = dvbpsi_demuxGetSubDec(demux, table_id, extension);
  if (!sub) return;
  dvbpsi_DetachDemuxSubDecoder(demux, sub);
  // Deleting the sub-decoder deletes its decoder too.
  dvbpsi_DeleteDemuxSubDecoder(sub);
}

// The demux calls this for a table id and extension that have no sub-decoder yet. Attaching one
// makes later sections of that table go straight to it; tables not matched here stay undecoded.
// The PID comes from the user-data pointer set in main.
void on_new_table(dvbpsi_t* h, uint8_t table_id, uint16_t extension, void* data) {
  const uint16_t pid = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
  // 0x42 is the SDT of the actual stream, and below it 0x4E is the actual present/following EIT
  // and 0x40 the actual NIT. Tables describing other streams or networks have different ids and
  // are left out.
  if (pid == 0x0011 && table_id == 0x42) dvbpsi_sdt_attach(h, table_id, extension, on_sdt, nullptr);
  if (pid == 0x0012 && table_id == 0x4E) dvbpsi_eit_attach(h, table_id, extension, on_eit, nullptr);
  if (pid == 0x0010 && table_id == 0x40) dvbpsi_nit_attach(h, table_id, extension, on_nit, nullptr);
  if (pid == 0x001F) {
    auto* demux = reinterpret_cast<dvbpsi_demux_t*>(h->p_decoder);
    if (dvbpsi_demuxGetSubDec(demux, table_id, extension)) return;
    auto* decoder = static_cast<dvbpsi_decoder_t*>(dvbpsi_decoder_new(nullptr, 4096, true, sizeof(dvbpsi_decoder_t)));
    if (!decoder) return;
    dvbpsi_demux_subdec_t* sub = dvbpsi_NewDemuxSubDecoder(table_id, extension, detach_raw, on_raw_section, decoder);
    if (!sub) {
      // Until a sub-decoder holds it, the decoder belongs to this function.
      dvbpsi_decoder_delete(decoder);
      return;
    }
    dvbpsi_AttachDemuxSubDecoder(demux, sub);
  }
}

// A DIT section start on PID 0x001E (pointer_field, then table_id 0x7E).
void read_dit(const uint8_t* p) {
  // Without the payload start flag there is no pointer_field, so no section start can be found.
  if (!(p[1] & 0x40)) return;
  size_t at = 4;
  const uint8_t afc = (p[3] >> 4) & 3;
  if (!(afc & 1)) return;
  // Steps over the adaptation field and its length byte. With a length of 100, at becomes 4 + 101
  // = 105. A corrupt length can push it past the packet, which the next check catches.
  if (afc & 2) at += 1 + p[4];
  if (at + 4 > 188) return;
  // The pointer_field counts the bytes before the section. With no adaptation field and a pointer
  // of 0, table_id is at byte 5 and the length in bytes 6 and 7.
  at += 1 + p[at];
  // Only the three header bytes must fit; the section body may continue in later packets.
  if (at + 3 > 188) return;
  std::printf("{\"t\":\"raw\",\"pid\":30,\"table_id\":%u,\"section_length\":%u}\n", p[at],
              ((p[at + 1] & 0x0F) << 8) | p[at + 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: psi-check FILE [--packet-size 188|192]\n");
    return 2;
  }
  size_t size = 188;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--packet-size") == 0 && i + 1 < argc &&
        (std::strcmp(argv[i + 1], "188") == 0 || std::strcmp(argv[i + 1], "192") == 0)) {
      size = static_cast<size_t>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "psi-check: bad option %s\nusage: psi-check FILE [--packet-size 188|192]\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "psi-check: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<uint16_t, dvbpsi_t*> fixed;
  // Each handle goes into `fixed`, which both routes packets by PID and drives the clean-up.
  auto make = [&](uint16_t pid) {
    dvbpsi_t* h = dvbpsi_new(on_message, DVBPSI_MSG_ERROR);
    fixed[pid] = h;
    return h;
  };
  dvbpsi_pat_attach(make(0x0000), on_pat, nullptr);
  for (uint16_t pid : {0x0010, 0x0011, 0x0012, 0x001F})
    dvbpsi_AttachDemux(make(pid), on_new_table, reinterpret_cast<void*>(static_cast<uintptr_t>(pid)));
  // 192-byte units carry 4 bytes ahead of the packet, so skip is 4 for them and 0 for plain
  // packets.
  const size_t skip = size - 188;
  for (size_t at = 0; at + size <= data.size(); at += size) {
    uint8_t packet[188];
    std::memcpy(packet, data.data() + at + skip, 188);
    // A unit without the sync byte is dropped and the stride stays the same; there is no search
    // for a new alignment.
    if (packet[0] != 0x47) continue;
    const uint16_t pid = static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
    if (pid == 0x001E) read_dit(packet);
    auto f = fixed.find(pid);
    if (f != fixed.end()) {
      dvbpsi_packet_push(f->second, packet);
      continue;
    }
    // PMT decoders exist only once on_pat has run, so PMT packets that come before the first
    // complete PAT are not decoded.
    auto p = g_state.pmt_handles.find(pid);
    if (p != g_state.pmt_handles.end()) dvbpsi_packet_push(p->second, packet);
  }
  for (auto& [pid, h] : fixed) {
    // The detach call has to match the attach: PID 0 holds a PAT decoder, the others a demux with
    // its sub-decoders. It comes before dvbpsi_delete, which expects a handle with no decoder
    // left.
    if (pid == 0x0000)
      dvbpsi_pat_detach(h);
    else
      dvbpsi_DetachDemux(h);
    dvbpsi_delete(h);
  }
  for (auto& [pid, h] : g_state.pmt_handles) {
    dvbpsi_pmt_detach(h);
    dvbpsi_delete(h);
  }
  // CRC errors are only reported here; the exit status stays 0.
  std::printf("{\"t\":\"end\",\"crc_errors\":%d}\n", g_state.crc_errors);
  return 0;
}
