// The demultiplexer fed through the local tuner source from tsgen's default broadcast (188-
// and 192-byte packets), checked against ffprobe's packets, the file's PCRs and packets read
// by a plain scan, and libdvbpsi's decode of PAT and PMT.
#include <gtest/gtest.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/stream/source/local_tuner_source.h"
#include "tv-app/stream/source/tests/file_transport.h"
#include "tv-app/stream/ts/isdb_demuxer.h"
#include "tv-app/stream/ts/tests/demux_fixture.h"

namespace {

using namespace demux_test;

// The common form in which ffprobe's packets and the demultiplexer's samples are compared.
// Equality covers the time and the size only, so differing payload bytes of the same length go
// unnoticed here.
struct Pes {
  int64_t pts;  // 90 kHz
  size_t size;  // elementary-stream bytes
  bool operator==(const Pes& o) const { return pts == o.pts && size == o.size; }
};
std::ostream& operator<<(std::ostream& os, const Pes& p) { return os << "{pts " << p.pts << ", size " << p.size << "}"; }

// Splits at newlines. A last line without one is kept, and a closing newline adds no empty entry:
// "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// ffprobe's packets of the stream with this PID (our own temporary paths in the command).
std::vector<Pes> ffprobe_packets(const std::string& file, uint16_t pid) {
  // Stays -1 when no stream has the PID. The result is then empty, which expect_same_pes refuses
  // because it wants more than ten packets.
  int index = -1;
  for (const auto& line : lines(quarn::testing::command_output(
           "ffprobe -v error -show_entries stream=index,id -of csv=p=0 '" + file + "'"))) {
    int i = 0;
    unsigned id = 0;
    // Rows look like "0,0x101". Both fields must convert, so a row without a hexadecimal id is
    // passed over.
    if (std::sscanf(line.c_str(), "%d,0x%x", &i, &id) == 2 && id == pid) index = i;
  }
  std::vector<Pes> out;
  if (index < 0) return out;
  for (const auto& line : lines(quarn::testing::command_output(
           "ffprobe -v error -select_streams " + std::to_string(index) +
           " -show_entries packet=pts,size -of csv=p=0 '" + file + "'"))) {
    long long pts = 0;
    size_t size = 0;
    // A packet for which ffprobe prints no number as its time fails the conversion and is left out
    // of the list.
    if (std::sscanf(line.c_str(), "%lld,%zu", &pts, &size) == 2) out.push_back({pts, size});
  }
  return out;
}

// The PID is 13 bits wide: the low five bits of byte 1, then byte 2. The mask takes off the error,
// start and priority bits, so the bytes 41 01 give 0x0101.
uint16_t pid_of(const uint8_t* p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }

// The 188-byte packets of a file; with 192-byte packets also the stamp before each.
struct Scan {
  // These point into the buffer given to scan(), which must therefore outlive the Scan and stay
  // unchanged.
  std::vector<const uint8_t*> packets;
  std::vector<uint32_t> stamps;
};
Scan scan(const Bytes& ts, size_t size) {
  Scan s;
  // Steps by the whole packet size and leaves out an incomplete packet at the end. Sync bytes are
  // not looked for, so the file has to start on a packet boundary.
  for (size_t at = 0; at + size <= ts.size(); at += size) {
    // The offset is 0 for 188-byte packets and 4 for 192-byte ones, where the stamp comes first.
    s.packets.push_back(ts.data() + at + (size - 188));
    if (size == 192) {
      const uint8_t* b = ts.data() + at;
      s.stamps.push_back(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
    }
  }
  return s;
}

struct Pcr {
  int64_t value;
  uint32_t stamp;  // big-endian stamp of the packet (192-byte files)
};
std::vector<Pcr> file_pcrs(const Scan& s, uint16_t pid) {
  std::vector<Pcr> out;
  for (size_t i = 0; i < s.packets.size(); ++i) {
    const uint8_t* p = s.packets[i];
    // A PCR is read only from a packet without the error flag that has an adaptation field of at
    // least seven bytes (one of flags, six of PCR) and the PCR flag set. Testing the length first
    // keeps payload bytes from being read as a PCR.
    if (pid_of(p) != pid || (p[1] & 0x80) || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) continue;
    // The base has 33 bits at 90 kHz and the extension nine bits at 27 MHz. Base times 300 plus
    // extension gives 27 MHz units: base 90000 with extension 0 is 27000000, one second.
    const uint64_t base = uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 | uint64_t{p[9]} << 1 | p[10] >> 7;
    const uint64_t ext = uint64_t{p[10] & 1u} << 8 | p[11];
    out.push_back({static_cast<int64_t>(base * 300 + ext), s.stamps.empty() ? 0 : s.stamps[i]});
  }
  return out;
}

// Counts the packets with the start flag, which on an elementary-stream PID is the number of PES
// packets begun.
size_t starts_on(const Scan& s, uint16_t pid) {
  size_t n = 0;
  for (auto* p : s.packets) n += pid_of(p) == pid && (p[1] & 0x40);
  return n;
}

// PAT and PMT as libdvbpsi reads them.
struct Decoded {
  std::map<uint16_t, uint16_t> pat;                      // program -> PMT PID
  std::map<uint16_t, std::map<uint16_t, uint8_t>> pmt;  // program -> ES PID -> stream type
};
// libdvbpsi hands the table over to the callback, so it has to be deleted here after its entries
// are copied.
void on_pat(void* d, dvbpsi_pat_t* pat) {
  for (auto* p = pat->p_first_program; p; p = p->p_next) static_cast<Decoded*>(d)->pat[p->i_number] = p->i_pid;
  dvbpsi_pat_delete(pat);
}
void on_pmt(void* d, dvbpsi_pmt_t* pmt) {
  // Entries gather per program over all tables received, as in decode_sections, so the two results
  // can be compared as whole maps.
  auto& m = static_cast<Decoded*>(d)->pmt[pmt->i_program_number];
  for (auto* es = pmt->p_first_es; es; es = es->p_next) m[es->i_pid] = es->i_type;
  dvbpsi_pmt_delete(pmt);
}
void on_message(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

// Each table gets its own handle, since a handle carries one attached decoder. The decoders are
// detached before their handles are deleted, and both callbacks write into the local result while
// packets are pushed.
Decoded libdvbpsi(const Scan& s, uint16_t program, uint16_t pmt_pid) {
  Decoded d;
  dvbpsi_t* pat = dvbpsi_new(on_message, DVBPSI_MSG_NONE);
  dvbpsi_pat_attach(pat, on_pat, &d);
  dvbpsi_t* pmt = dvbpsi_new(on_message, DVBPSI_MSG_NONE);
  dvbpsi_pmt_attach(pmt, program, on_pmt, &d);
  for (auto* p : s.packets) {
    if (pid_of(p) == 0) dvbpsi_packet_push(pat, const_cast<uint8_t*>(p));
    if (pid_of(p) == pmt_pid) dvbpsi_packet_push(pmt, const_cast<uint8_t*>(p));
  }
  dvbpsi_pat_detach(pat);
  dvbpsi_delete(pat);
  dvbpsi_pmt_detach(pmt);
  dvbpsi_delete(pmt);
  return d;
}

Decoded decode_sections(const std::vector<Bytes>& sections) {
  Decoded d;
  for (const auto& s : sections) {
    // Sixteen bytes are the least useful size: a PAT with one program is 8 + 4 + 4, a PMT without
    // streams 12 + 4. The check also keeps size() - 4 from wrapping below zero and the PMT's
    // length bytes in range.
    if (s.size() < 16) continue;
    if (s[0] == 0x00) {
      // Program entries take four bytes each from byte 8 up to the CRC. A section of 20 bytes is
      // read at 8 and 12, which gives two programs.
      for (size_t i = 8; i + 4 <= s.size() - 4; i += 4)
        d.pat[static_cast<uint16_t>(s[i] << 8 | s[i + 1])] = static_cast<uint16_t>((s[i + 2] & 0x1F) << 8 | s[i + 3]);
    } else if (s[0] == 0x02) {
      auto& m = d.pmt[static_cast<uint16_t>(s[3] << 8 | s[4])];
      // The stream loop begins after the 12 fixed bytes and the program descriptors, whose 12-bit
      // length is in bytes 10 and 11.
      size_t i = 12 + static_cast<size_t>((s[10] & 0x0F) << 8 | s[11]);
      while (i + 5 <= s.size() - 4) {
        m[static_cast<uint16_t>((s[i + 1] & 0x1F) << 8 | s[i + 2])] = s[i];
        // Moves over the five fixed bytes and the stream's descriptors: with three descriptor
        // bytes the next entry is eight bytes on.
        i += 5 + static_cast<size_t>((s[i + 3] & 0x0F) << 8 | s[i + 4]);
      }
    }
  }
  return d;
}

// Our samples as PES packets: one per sample starting with a header, sizes summed, the PES
// header taken off.
std::vector<Pes> as_pes(const std::vector<Got>& samples) {
  std::vector<Pes> out;
  for (const auto& g : samples) {
    if (g.header) {
      // Byte 8 of a PES header holds the length of its optional part: with 5 there, 14 bytes are
      // taken off. A sample too short to have that byte counts as header entirely, which leaves
      // size 0.
      const size_t header = g.bytes.size() >= 9 ? 9u + g.bytes[8] : g.bytes.size();
      // Sample times are in 27 MHz units and ffprobe's in 90 kHz, hence the division by 300. A
      // sample without a time keeps -1.
      out.push_back({g.time < 0 ? -1 : g.time / 300, g.bytes.size() - std::min(header, g.bytes.size())});
    } else if (!out.empty()) {
      // A sample without a header continues the PES packet before it. One that comes before any
      // header has nothing to belong to and is dropped.
      out.back().size += g.bytes.size();
    }
  }
  return out;
}

// What one run leaves behind. The demultiplexer holds pointers to it as callback arguments, so it
// is passed by reference and must outlive the demultiplexer, which run_file destroys before it
// returns.
struct DemuxRun {
  Collector c;
  std::vector<Bytes> sections;
  Bytes fullseg, oneseg;
  uint64_t packets = 0;
};

void on_section(uint16_t, const uint8_t* s, uint32_t n, void* run) { static_cast<DemuxRun*>(run)->sections.emplace_back(s, s + n); }
void on_record(void* to, const uint8_t* b, uint32_t n) { static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), b, b + n); }

// The stream player's part, in small: the source's units into input samples.
void run_file(const Bytes& file, int packet_size, StreamLayerMode mode, DemuxRun& run,
              const std::function<void(ISDBDemuxer*)>& setup) {
  FileTransport transport(file, packet_size);
  LocalTunerSource* source = LocalTunerSource::CreateInstance();
  source->SetTunerOptionalObject(&transport);
  IStreamSource* stream = source;
  ISDBDemuxer* d = ISDBDemuxer::CreateISDBDemuxer(mode);
  run.c.d = d;
  ASSERT_EQ(d->Init(), 0x30000u);
  TsPacketType type = kTsPacket188;
  ASSERT_EQ(stream->GetPacketType(&type), 0x20000u);
  ASSERT_EQ(d->SetTsPacketType(type), 0x30000u);
  d->SetOutputNotifier(&Collector::on, &run.c);
  // The caller's PIDs, filters and callbacks are set before streaming starts, so they hold from
  // the file's first packet on.
  setup(d);
  ASSERT_EQ(d->StartStreaming(), 0x30000u);
  ASSERT_EQ(stream->StartStreaming(), 0x20000u);
  uint8_t unit[FileTransport::kUnit];
  for (;;) {
    size_t got = 0;
    const StreamResult r = stream->GetStream(unit, sizeof unit, &got, nullptr);
    // This answer marks the end of the file; any other answer than success fails the run.
    if (r == 0x20053u) break;
    ASSERT_EQ(r, 0x20000u);
    // Packet size 0 keeps feed() from putting a null packet between two units, which would change
    // the stream and could fall inside a packet.
    if (got) feed(d, Bytes(unit, unit + got), FileTransport::kUnit, 0);
  }
  feed(d, {}, FileTransport::kUnit, static_cast<size_t>(packet_size));  // one null packet: the last packet is confirmed
  idle(d);
  // Must follow idle(): only when the worker has taken all input are the queued samples complete.
  run.c.drain();
  run.packets = static_cast<ISDBDemuxerImple*>(d)->packetCount();
  stream->StopStreaming();
  d->StopStreaming();
  d->Terminate();
  ISDBDemuxer::DestroyISDBDemuxer(d);
  LocalTunerSource::DestroyInstance(source);
}

// The parameter is the packet size. The broadcasts are generated once per suite and only read by
// the tests, which share the directory through dir_.
class DemuxCrosscheck : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(quarn::testing::make_temp_dir("isdb-demux"));
    for (const std::string variant : {"188", "192", "discontinuity"}) {
      const std::string size = variant == "192" ? "192" : "188";
      // The variant with the counter jump uses 188-byte packets; each variant has its own
      // subdirectory with the same file names.
      const std::string extra = variant == "discontinuity" ? " --discontinuity" : "";
      const std::string bin = quarn::testing::bin_dir();
      const std::string cmd = bin + "/tsgen --preset default --seconds 3 --packet-size " + size + extra +
                              " --out '" + *dir_ + "/" + variant + "' --cache '" + bin +
                              "/tsgen-cache' >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  static void TearDownTestSuite() {
    quarn::testing::remove_tree(*dir_);
    delete dir_;
  }
  static std::string path(const std::string& variant, const char* name) { return *dir_ + "/" + variant + "/" + name; }
  static std::string* dir_;
};
std::string* DemuxCrosscheck::dir_ = nullptr;

void expect_same_pes(const std::vector<Pes>& got, const std::vector<Pes>& want) {
  // Keeps the comparison from passing on nothing, for instance when ffprobe found no stream.
  ASSERT_GT(want.size(), 10u);
  // The last PES packet is cut by the end of the file; it is left out.
  ASSERT_GE(got.size() + 1, want.size());
  // The counts may differ by one either way. With 100 wanted, 99 to 101 are accepted and the first
  // 99 compared, so the lower bound also keeps got[i] in range.
  ASSERT_LE(got.size(), want.size() + 1);
  for (size_t i = 0; i + 1 < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "packet " << i;
}

// Checks one direction: a sample flagged as having a header must begin with 00 00 01. Samples
// without the flag are not judged.
void expect_header_on_each_start(const std::vector<Got>& samples) {
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto& b = samples[i].bytes;
    const bool start = b.size() >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1;
    if (samples[i].header) {
      EXPECT_TRUE(start) << i;
    }
  }
}

TEST_P(DemuxCrosscheck, FullSegmentServicesMatchFfprobePcrsAndLibdvbpsi) {
  const int size = GetParam();
  const std::string variant = std::to_string(size);
  const struct {
    const char* file;
    uint16_t service, pmt, video, audio, caption;
  } services[] = {{"bs-01.ts", 101, 0x01F0, 0x0101, 0x0102, 0x0103},
                  {"terrestrial-ch27.ts", 0x0400, 0x01F0, 0x0101, 0x0102, 0x0103}};
  for (const auto& s : services) {
    SCOPED_TRACE(s.file);
    const std::string file = path(variant, s.file);
    const Bytes bytes = quarn::testing::read_bytes(file);
    ASSERT_GT(bytes.size(), 100000u);
    const Scan plain = scan(bytes, static_cast<size_t>(size));
    DemuxRun run;
    // Both requests deliver into the same list; decode_sections tells PAT from PMT by the table id
    // in the first byte.
    IsdbDemuxerSectionHandlerInfo requests[2] = {};
    for (auto& r : requests) {
      r.enable = 1;
      r.callback = &on_section;
      r.user = &run;
      r.mask[0] = 0xFF;
      r.mode[0] = 0xFF;
    }
    requests[0].pid = 0x0000;
    requests[0].value[0] = 0x00;
    requests[1].pid = s.pmt;
    requests[1].value[0] = 0x02;
    const uint16_t record[] = {s.video, s.audio};
    run_file(bytes, size, 1, run, [&](ISDBDemuxer* d) {
      ASSERT_EQ(d->SetSectionFilter({2, requests}), 0x30000u);
      ASSERT_EQ(d->SetPcrPid(0x01FF), 0x30000u);
      ASSERT_EQ(d->SetVideoPid(s.video), 0x30000u);
      ASSERT_EQ(d->SetAudioPid(s.audio), 0x30000u);
      ASSERT_EQ(d->SetSubtitlePid(s.caption), 0x30000u);
      ASSERT_EQ(d->SetRecordVideoPids(1, &record[0]), 0x30000u);
      ASSERT_EQ(d->SetRecordAudioPids(1, &record[1]), 0x30000u);
      d->SetOutputFullsegRecordTS(&on_record, &run.fullseg);
      d->SetFullsegTSFilteringState(1);
    });
    // Not an equality, since run_file feeds one null packet more than the file holds.
    EXPECT_GE(run.packets, plain.packets.size());
    {
      SCOPED_TRACE("video");
      expect_same_pes(as_pes(run.c.out[kIsdbOutputVideo]), ffprobe_packets(file, s.video));
      expect_header_on_each_start(run.c.out[kIsdbOutputVideo]);
    }
    {
      SCOPED_TRACE("audio");
      expect_same_pes(as_pes(run.c.out[kIsdbOutputAudio]), ffprobe_packets(file, s.audio));
      expect_header_on_each_start(run.c.out[kIsdbOutputAudio]);
    }
    // One caption sample per caption PES packet.
    EXPECT_GT(starts_on(plain, s.caption), 0u);
    EXPECT_EQ(run.c.out[kIsdbOutputCaption].size(), starts_on(plain, s.caption));
    // PCR samples: the file's PCRs, with the arrival stamp in 192-byte streams.
    const std::vector<Pcr> pcrs = file_pcrs(plain, 0x01FF);
    const auto& ours = run.c.out[kIsdbOutputPcr];
    ASSERT_EQ(ours.size(), pcrs.size());
    for (size_t i = 0; i < pcrs.size(); ++i) {
      ASSERT_EQ(ours[i].time, pcrs[i].value) << i;
      ASSERT_EQ(ours[i].has_stamp, size == 192) << i;
      if (size == 192) {
        // The sample keeps the stamp's bytes in stream order. Read as a number on a little-endian
        // machine, 01 02 03 04 is 0x04030201, and the swap gives the value that scan() built.
        ASSERT_EQ(__builtin_bswap32(ours[i].stamp), pcrs[i].stamp) << i;
      }
      ASSERT_EQ(ours[i].discontinuity, i == 0) << i;
    }
    // Sections through the section filters equal libdvbpsi's PAT and PMT.
    const Decoded theirs = libdvbpsi(plain, s.service, s.pmt);
    const Decoded mine = decode_sections(run.sections);
    // Without this, two empty results would compare as equal.
    ASSERT_TRUE(theirs.pat.count(s.service));
    EXPECT_EQ(mine.pat, theirs.pat);
    EXPECT_EQ(mine.pmt, theirs.pmt);
    // The full-segment copy: the file's packets of the recording PIDs (and the PCR PID, and
    // the section filters' PIDs), unchanged and in order.
    std::set<uint16_t> kept = {s.video, s.audio, 0x01FF, 0x0000, s.pmt};
    Bytes want;
    // Only the 188 packet bytes are expected, so the copy has no stamps even when the input has
    // 192-byte packets.
    for (auto* p : plain.packets)
      if (kept.count(pid_of(p))) want.insert(want.end(), p, p + 188);
    EXPECT_EQ(run.fullseg.size(), want.size());
    // Compared as a truth value, so that a failure does not print the whole recording.
    EXPECT_TRUE(run.fullseg == want);
  }
}

TEST_P(DemuxCrosscheck, OneSegmentServiceAndItsRecording) {
  const int size = GetParam();
  const std::string file = path(std::to_string(size), "terrestrial-ch27.ts");
  const Bytes bytes = quarn::testing::read_bytes(file);
  const Scan plain = scan(bytes, static_cast<size_t>(size));
  DemuxRun run;
  run_file(bytes, size, 2, run, [&](ISDBDemuxer* d) {
    ASSERT_EQ(d->SetVideoPid(0x0181), 0x30000u);
    ASSERT_EQ(d->SetAudioPid(0x0183), 0x30000u);
    ASSERT_EQ(d->SetOnesegTSFilteringState(true, 0x1FC8), 0u);
    d->SetOutputOnesegRecordTS(&on_record, &run.oneseg);
  });
  {
    SCOPED_TRACE("video");
    expect_same_pes(as_pes(run.c.out[kIsdbOutputVideo]), ffprobe_packets(file, 0x0181));
  }
  {
    SCOPED_TRACE("audio");
    expect_same_pes(as_pes(run.c.out[kIsdbOutputAudio]), ffprobe_packets(file, 0x0183));
  }
  Bytes want;
  for (auto* p : plain.packets) {
    const uint16_t pid = pid_of(p);
    // The recording leaves out the PAT, null packets, the PMT PIDs next to the chosen 0x1FC8 and
    // packets with the error flag. Everything else stays, also PIDs of other services such as
    // 0x0101.
    if (pid == 0 || pid == 0x1FFF || (pid >= 0x1FC9 && pid <= 0x1FCF) || (p[1] & 0x80)) continue;
    want.insert(want.end(), p, p + 188);
  }
  EXPECT_EQ(run.oneseg.size(), want.size());
  EXPECT_TRUE(run.oneseg == want);
}

// Each value also names a directory made in SetUpTestSuite, so a new size needs a variant there
// too.
INSTANTIATE_TEST_SUITE_P(PacketSizes, DemuxCrosscheck, ::testing::Values(188, 192));

// Not parameterised, because it picks its variants itself; GetParam() must not be called here.
TEST_F(DemuxCrosscheck, ASkippedCounterMarksTheNextVideoSample) {
  for (const std::string variant : {"188", "discontinuity"}) {
    SCOPED_TRACE(variant);
    DemuxRun run;
    run_file(quarn::testing::read_bytes(path(variant, "terrestrial-ch27.ts")), 188, 1, run,
             [](ISDBDemuxer* d) { ASSERT_EQ(d->SetVideoPid(0x0101), 0x30000u); });
    const auto& video = run.c.out[kIsdbOutputVideo];
    ASSERT_GT(video.size(), 20u);
    size_t marked = 0;
    // Starts at the second sample, so a mark on the very first one, which has no predecessor, does
    // not count.
    for (size_t i = 1; i < video.size(); ++i) marked += video[i].discontinuity;
    EXPECT_EQ(marked, variant == "discontinuity" ? 1u : 0u);
  }
}

}  // namespace
