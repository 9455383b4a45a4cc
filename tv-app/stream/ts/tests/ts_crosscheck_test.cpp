// The packet composer, PID filter and PES and section handlers over tsgen's default broadcast
// (188- and 192-byte packets, leading garbage, inputs split mid-packet), checked against
// ffprobe's packets and libdvbpsi's decode of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>

#include "tools/testing/testing.h"
#include "tv-app/stream/ts/pes_section.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Pes {
  int64_t pts;  // 90 kHz
  size_t size;  // elementary-stream bytes
  bool operator==(const Pes& o) const { return pts == o.pts && size == o.size; }
};

// ffprobe's packets of the stream with this PID.
std::vector<Pes> ffprobe_packets(const std::string& file, uint16_t pid) {
  // Our own temporary paths; no outside text reaches the command.
  const std::string streams = run("ffprobe -v error -show_entries stream=index,id -of csv=p=0 '" + file + "'");
  int index = -1;
  size_t at = 0;
  while (at < streams.size()) {
    size_t end = streams.find('\n', at);
    std::string line = streams.substr(at, end - at);
    at = end == std::string::npos ? streams.size() : end + 1;
    int i = 0;
    unsigned id = 0;
    if (std::sscanf(line.c_str(), "%d,0x%x", &i, &id) == 2 && id == pid) index = i;
  }
  std::vector<Pes> out;
  if (index < 0) return out;
  const std::string packets = run("ffprobe -v error -select_streams " + std::to_string(index) +
                                  " -show_entries packet=pts,size -of csv=p=0 '" + file + "'");
  at = 0;
  while (at < packets.size()) {
    size_t end = packets.find('\n', at);
    std::string line = packets.substr(at, end - at);
    at = end == std::string::npos ? packets.size() : end + 1;
    long long pts = 0;
    size_t size = 0;
    if (std::sscanf(line.c_str(), "%lld,%zu", &pts, &size) == 2) out.push_back({pts, size});
  }
  return out;
}

struct Ours {
  std::map<uint16_t, std::vector<Pes>> pes;
  std::map<uint16_t, std::vector<Bytes>> sections;  // by PID
};

struct PesSink {
  Ours* ours;
  uint16_t pid;
  Bytes current;
  int64_t pts = -1;
  bool open = false;
  void close() {
    if (!open) return;
    // Elementary bytes: after the 9-byte fixed header and the optional fields.
    const size_t header = current.size() >= 9 ? 9u + current[8] : current.size();
    ours->pes[pid].push_back({pts, current.size() - std::min(header, current.size())});
    current.clear();
    open = false;
  }
  static void on(const uint8_t* b, uint32_t n, const PesHeaderInfo& info, void* self) {
    auto* s = static_cast<PesSink*>(self);
    if (info.hasPesHeader) {
      s->close();
      s->open = true;
      s->pts = info.hasPts ? info.pts / 300 : -1;
    }
    if (s->open) s->current.insert(s->current.end(), b, b + n);
  }
};

void on_section(uint16_t pid, const uint8_t* s, uint32_t n, void* self) {
  static_cast<Ours*>(self)->sections[pid].emplace_back(s, s + n);
}

// Runs the stream layer's readers over `ts` fed in uneven pieces after `garbage` bytes.
Ours read_ours(const Bytes& ts, uint32_t packet_size, const std::vector<uint16_t>& pes_pids,
               const std::vector<uint16_t>& section_pids) {
  Ours ours;
  Bytes input(37, 0x00);  // leading garbage without a sync byte
  input.insert(input.end(), ts.begin(), ts.end());
  Bytes composer_memory(TS_PacketComposer_getMemorySize()), filter_memory(PID_Filter_getMemorySize());
  MemoryResource cm{composer_memory.data(), composer_memory.size(), nullptr, nullptr};
  MemoryResource fm{filter_memory.data(), filter_memory.size(), nullptr, nullptr};
  TS_PacketComposer* composer = TS_PacketComposer_create("in", &cm);
  PID_Filter* filter = PID_Filter_create(&fm);
  TS_PacketComposer_setTsPacketSize(composer, packet_size);
  std::vector<std::unique_ptr<PesHandler>> handlers;
  std::vector<std::unique_ptr<PesSink>> sinks;
  for (uint16_t pid : pes_pids) {
    handlers.push_back(std::make_unique<PesHandler>("pes"));
    sinks.push_back(std::make_unique<PesSink>(PesSink{&ours, pid, {}}));
    handlers.back()->Initialize();
    handlers.back()->SetReceivePesFragmentHandler(&PesSink::on, sinks.back().get());
    handlers.back()->SetPid(pid, filter);
  }
  SectionHandler sections("psi");
  sections.Initialize();
  std::vector<IsdbDemuxerSectionHandlerInfo> requests;
  for (uint16_t pid : section_pids) {
    IsdbDemuxerSectionHandlerInfo r{};
    r.enable = 1;
    r.pid = pid;
    r.callback = &on_section;
    r.user = &ours;
    requests.push_back(r);
  }
  sections.SetSectionFilter(filter, {static_cast<int32_t>(requests.size()), requests.data()});
  const size_t pieces[] = {1000, 7, 3001, 188, 65536, 191};
  size_t at = 0, k = 0;
  while (at < input.size()) {
    const size_t n = std::min(pieces[k++ % 6], input.size() - at);
    TS_PacketComposer_setBuffer(composer, input.data() + at, static_cast<uint32_t>(n));
    while (const uint8_t* p = TS_PacketComposer_getTSPacket(composer)) PID_Filter_setTSPacket(filter, p, 188);
    at += n;
  }
  for (auto& sink : sinks) sink->close();  // the last PES ends with the file
  for (auto& h : handlers) h->SetPid(0xFFFF, filter);
  for (auto& r : requests) r.enable = 0;
  sections.SetSectionFilter(filter, {static_cast<int32_t>(requests.size()), requests.data()});
  PID_Filter_delete(filter);
  TS_PacketComposer_delete(composer);
  return ours;
}

struct Decoded {
  std::map<uint16_t, uint16_t> pat;                // program -> PMT PID
  std::map<uint16_t, std::map<uint16_t, uint8_t>> pmt;  // program -> ES PID -> stream type
  std::set<uint16_t> sdt_services;
};

void on_pat(void* d, dvbpsi_pat_t* pat) {
  for (auto* p = pat->p_first_program; p; p = p->p_next) static_cast<Decoded*>(d)->pat[p->i_number] = p->i_pid;
  dvbpsi_pat_delete(pat);
}
void on_pmt(void* d, dvbpsi_pmt_t* pmt) {
  auto& m = static_cast<Decoded*>(d)->pmt[pmt->i_program_number];
  for (auto* es = pmt->p_first_es; es; es = es->p_next) m[es->i_pid] = es->i_type;
  dvbpsi_pmt_delete(pmt);
}
void on_sdt(void* d, dvbpsi_sdt_t* sdt) {
  for (auto* s = sdt->p_first_service; s; s = s->p_next) static_cast<Decoded*>(d)->sdt_services.insert(s->i_service_id);
  dvbpsi_sdt_delete(sdt);
}
void on_new_table(dvbpsi_t* h, uint8_t table_id, uint16_t ext, void* d) {
  if (table_id == 0x42) dvbpsi_sdt_attach(h, table_id, ext, on_sdt, d);
}
void on_message(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

std::vector<const uint8_t*> split188(const Bytes& ts, size_t size) {
  std::vector<const uint8_t*> out;
  // 192-byte packets carry their 4-byte arrival stamp first.
  for (size_t at = 0; at + size <= ts.size(); at += size) out.push_back(ts.data() + at + (size - 188));
  return out;
}

// libdvbpsi on the same packets: PAT first, then the PMTs it names, and the SDT.
Decoded decode_with_libdvbpsi(const Bytes& ts, size_t size) {
  Decoded d;
  const auto packets = split188(ts, size);
  auto pid_of = [](const uint8_t* p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); };
  dvbpsi_t* pat = dvbpsi_new(on_message, DVBPSI_MSG_NONE);
  dvbpsi_pat_attach(pat, on_pat, &d);
  for (auto* p : packets)
    if (pid_of(p) == 0) dvbpsi_packet_push(pat, const_cast<uint8_t*>(p));
  dvbpsi_pat_detach(pat);
  dvbpsi_delete(pat);
  std::map<uint16_t, dvbpsi_t*> handles;
  for (const auto& [program, pid] : d.pat) {
    if (program == 0) continue;
    dvbpsi_t* h = dvbpsi_new(on_message, DVBPSI_MSG_NONE);
    dvbpsi_pmt_attach(h, program, on_pmt, &d);
    handles[pid] = h;
  }
  dvbpsi_t* sdt = dvbpsi_new(on_message, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(sdt, on_new_table, &d);
  for (auto* p : packets) {
    const uint16_t pid = pid_of(p);
    if (pid == 0x11) dvbpsi_packet_push(sdt, const_cast<uint8_t*>(p));
    auto it = handles.find(pid);
    if (it != handles.end()) dvbpsi_packet_push(it->second, const_cast<uint8_t*>(p));
  }
  for (auto& [pid, h] : handles) {
    dvbpsi_pmt_detach(h);
    dvbpsi_delete(h);
  }
  dvbpsi_DetachDemux(sdt);
  dvbpsi_delete(sdt);
  return d;
}

// Our sections read with the table syntax.
Decoded decode_ours(const Ours& ours, const std::set<uint16_t>& pmt_pids) {
  Decoded d;
  for (const auto& s : ours.sections.at(0)) {
    for (size_t i = 8; i + 4 <= s.size() - 4; i += 4)
      d.pat[static_cast<uint16_t>(s[i] << 8 | s[i + 1])] = static_cast<uint16_t>((s[i + 2] & 0x1F) << 8 | s[i + 3]);
  }
  for (uint16_t pid : pmt_pids) {
    for (const auto& s : ours.sections.at(pid)) {
      const uint16_t program = static_cast<uint16_t>(s[3] << 8 | s[4]);
      auto& m = d.pmt[program];
      size_t i = 12 + static_cast<size_t>((s[10] & 0x0F) << 8 | s[11]);
      while (i + 5 <= s.size() - 4) {
        m[static_cast<uint16_t>((s[i + 1] & 0x1F) << 8 | s[i + 2])] = s[i];
        i += 5 + static_cast<size_t>((s[i + 3] & 0x0F) << 8 | s[i + 4]);
      }
    }
  }
  for (const auto& s : ours.sections.at(0x11)) {
    if (s[0] != 0x42) continue;
    size_t i = 11;
    while (i + 5 <= s.size() - 4) {
      d.sdt_services.insert(static_cast<uint16_t>(s[i] << 8 | s[i + 1]));
      i += 5 + static_cast<size_t>((s[i + 3] & 0x0F) << 8 | s[i + 4]);
    }
  }
  return d;
}

class TsCrosscheck : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(quarn::testing::make_temp_dir("stream-ts"));
    for (int size : {188, 192}) {
      const std::string out = *dir_ + "/" + std::to_string(size);
      const std::string bin = quarn::testing::bin_dir();
      const std::string cmd = bin + "/tsgen --preset default --seconds 3 --packet-size " + std::to_string(size) +
                              " --out '" + out + "' --cache '" + bin + "/tsgen-cache' >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
  }
  static void TearDownTestSuite() {
    quarn::testing::remove_tree(*dir_);
    delete dir_;
  }
  static std::string file(int size) { return *dir_ + "/" + std::to_string(size) + "/terrestrial-ch27.ts"; }
  static std::string* dir_;
};
std::string* TsCrosscheck::dir_ = nullptr;

TEST_P(TsCrosscheck, PesEqualsFfprobeAndSectionsEqualLibdvbpsi) {
  const int size = GetParam();
  const Bytes ts = read_all(file(size));
  ASSERT_GT(ts.size(), 100000u);
  const Decoded theirs = decode_with_libdvbpsi(ts, static_cast<size_t>(size));
  ASSERT_FALSE(theirs.pat.empty());
  std::set<uint16_t> pmt_pids;
  std::vector<uint16_t> av;
  for (const auto& [program, pid] : theirs.pat) if (program != 0) pmt_pids.insert(pid);
  for (const auto& [program, es] : theirs.pmt)
    for (const auto& [pid, type] : es)
      if (type == 0x02 || type == 0x0F) av.push_back(pid);
  ASSERT_GE(av.size(), 4u);
  std::vector<uint16_t> section_pids(pmt_pids.begin(), pmt_pids.end());
  section_pids.push_back(0x0000);
  section_pids.push_back(0x0011);
  const Ours ours = read_ours(ts, static_cast<uint32_t>(size), av, section_pids);

  for (uint16_t pid : av) {
    SCOPED_TRACE(pid);
    const std::vector<Pes> want = ffprobe_packets(file(size), pid);
    ASSERT_GT(want.size(), 10u);
    const std::vector<Pes>& got = ours.pes.at(pid);
    // The last packet is cut at the end of the file: ffprobe and we may keep or lose
    // different parts of it, so it is left out of the comparison.
    ASSERT_GE(got.size() + 1, want.size());
    ASSERT_LE(got.size(), want.size() + 1);
    for (size_t i = 0; i + 1 < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "packet " << i << " pts " << want[i].pts;
  }
  const Decoded mine = decode_ours(ours, pmt_pids);
  EXPECT_EQ(mine.pat, theirs.pat);
  EXPECT_EQ(mine.pmt, theirs.pmt);
  EXPECT_EQ(mine.sdt_services, theirs.sdt_services);
  EXPECT_FALSE(theirs.sdt_services.empty());
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, TsCrosscheck, ::testing::Values(188, 192));

}  // namespace
