// parts-probe tables from outside: tsgen's default broadcast and its variants, and a recording
// of service 1024 as the simulated tuner records a title, read by the creator's table parser
// and by libdvbpsi (psi-check). The PAT, the kept PMT, the SDT's services, the present event
// and the network_id must agree; the PMT and PAT changes of the variants fall where tsgen puts
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disc-writer/bdav/testing/recording.h"
#include "tools/parts-probe/tests/probe_lines.h"
#include "tools/testing/testing.h"

namespace {

using parts_probe_test::Lines;
using parts_probe_test::run;
using quarn::testing::bin_dir;

// Copies the lines of one type in their original order, so back() is the newest reading of that
// table. The result is empty when the type never occurs, which callers check before they use
// back().
Lines of(const Lines& all, const std::string& type) {
  Lines out;
  for (const auto& v : all)
    if (v.get("t").to_str() == type) out.push_back(v);
  return out;
}

double num(const picojson::value& v, const char* key) { return v.get(key).get<double>(); }

// The broadcast of tsgen with `options` (fixed time), made once per build.
std::string broadcast(const std::string& options) {
  // The options are part of the key, so each variant gets a fixture of its own and calls with the
  // same options share one.
  const std::string key = "parts-probe " + options;
  const std::string dir = quarn::testing::fixture_path("test-broadcasts", key, "");
  // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
  // function that returns a string. After a failure the path is still returned.
  EXPECT_TRUE(quarn::testing::make_fixture(dir, bin_dir() + "/tsgen --preset default --seconds 10 --no-media "
                                                    "--time 2026-12-01T10:00:00+09:00 " + options +
                                                    " --out @OUT@ >/dev/null 2>&1"));
  return dir + "/terrestrial-ch27.ts";
}

// Stream seconds of a packet index: the last PCR on PID 0x01FF at or before it.
double seconds_at(const std::vector<uint8_t>& ts, size_t size, double packet) {
  // The offset of the sync byte in a packet: 0 for 188-byte packets, 4 for 192-byte ones.
  const size_t skip = size - 188;
  int64_t first = -1, last = 0;
  for (size_t i = 0; (i + 1) * size <= ts.size() && i <= static_cast<size_t>(packet); ++i) {
    const uint8_t* p = ts.data() + i * size + skip;
    // A PCR is there only if the packet has an adaptation field (0x20), that field isn't empty,
    // and its PCR flag (0x10) is set. Without these checks payload bytes would be read as a clock.
    if (((p[1] & 0x1F) << 8 | p[2]) != 0x01FF || !(p[3] & 0x20) || p[4] == 0 || !(p[5] & 0x10)) continue;
    // The 33-bit PCR base in 90 kHz ticks, without the 27 MHz extension. The top byte is widened
    // first because a shift by 25 can overflow an int. Bytes 00 02 BF 20 00 give 262144 + 97792 +
    // 64 = 360000 ticks, which is 4 s after a first PCR of 0.
    last = static_cast<int64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
    if (first < 0) first = last;
  }
  // Times count from the first PCR found, not from the clock's zero; -1 means that no PCR came up
  // to the packet.
  return first < 0 ? -1 : (last - first) / 90000.0;
}

// Both tools' output for one file. The statuses start at -1, so a value that was never set reads
// as a failure.
struct Readings {
  Lines probe, check;
  int probe_status = -1, check_status = -1;
};

// `packet_size` goes to psi-check alone; parts-probe is run without it and must cope with either
// size. Error output is merged into the lines of both tools.
Readings read_both(const std::string& file, const std::string& probe_args, int packet_size = 188) {
  Readings r;
  r.probe = run(bin_dir() + "/parts-probe tables '" + file + "' " + probe_args + " 2>&1", &r.probe_status);
  r.check = run(bin_dir() + "/psi-check '" + file + "' --packet-size " + std::to_string(packet_size) + " 2>&1",
                &r.check_status);
  return r;
}

// The tables both tools read must agree (the creator's newest against libdvbpsi's newest).
void expect_same_tables(const Readings& r, uint16_t service, bool with_pmt = true) {
  // A failing ASSERT ends only this helper, and the calling test goes on. The checks for empty
  // lists must stay ahead of the back() calls they guard.
  ASSERT_EQ(r.probe_status, 0);
  ASSERT_EQ(r.check_status, 0);
  const Lines pat_p = of(r.probe, "pat"), pat_c = of(r.check, "pat");
  ASSERT_FALSE(pat_p.empty());
  ASSERT_FALSE(pat_c.empty());
  EXPECT_EQ(pat_p.back().get("programs").serialize(), pat_c.back().get("programs").serialize());
  uint16_t pmt_pid = 0;
  // The PMT PID comes from libdvbpsi's PAT, so the program parts-probe chose is checked against an
  // independent reading. It stays 0 when the PAT lacks the service.
  for (const auto& e : pat_c.back().get("programs").get<picojson::array>())
    if (e.get(0).get<double>() == service) pmt_pid = static_cast<uint16_t>(e.get(1).get<double>());
  if (with_pmt) {
    const Lines pmt_p = of(r.probe, "pmt");
    Lines pmt_c;
    // psi-check may report PMTs of other programs too; only those on the kept service's PID may be
    // compared.
    for (const auto& v : of(r.check, "pmt"))
      if (num(v, "pid") == pmt_pid) pmt_c.push_back(v);
    ASSERT_FALSE(pmt_p.empty());
    ASSERT_FALSE(pmt_c.empty());
    EXPECT_EQ(num(pmt_p.back(), "pid"), pmt_pid);
    EXPECT_EQ(pmt_p.back().get("streams").serialize(), pmt_c.back().get("streams").serialize());
    EXPECT_EQ(num(pmt_p.back(), "pcr_pid"), num(pmt_c.back(), "pcr_pid"));
    EXPECT_EQ(num(pmt_p.back(), "version"), num(pmt_c.back(), "version"));
  }
  // SDT: the services of every section the parser accepted, against libdvbpsi's whole table.
  const Lines sdt_c = of(r.check, "sdt");
  // An SDT is optional in the input, and the comparison is skipped when libdvbpsi found none. Sets
  // are used because parts-probe reports services section by section: order and repeats don't
  // matter, but a missing or an extra service does.
  if (!sdt_c.empty()) {
    std::set<std::string> probe_services, check_services;
    for (const auto& v : of(r.probe, "sdt"))
      for (const auto& s : v.get("services").get<picojson::array>()) probe_services.insert(s.serialize());
    for (const auto& s : sdt_c.back().get("services").get<picojson::array>()) check_services.insert(s.serialize());
    EXPECT_EQ(probe_services, check_services);
  }
  // The present event of the kept service.
  const picojson::value* present = nullptr;
  // The filtered lists are named variables because `present` and `check_present` keep pointing
  // into them after the loops; pointers into a temporary would dangle.
  const Lines eit_p = of(r.probe, "eit");
  for (const auto& v : eit_p)
    if (num(v, "service_id") == service && num(v, "section") == 0) present = &v;
  const picojson::value* check_present = nullptr;
  const Lines eit_c = of(r.check, "eit");
  for (const auto& v : eit_c)
    if (num(v, "service_id") == service) check_present = &v;
  ASSERT_NE(present, nullptr);
  ASSERT_NE(check_present, nullptr);
  // An event in psi-check's list is an array of event id, start and duration, and the first entry
  // is taken as the present event.
  const auto& first = check_present->get("events").get(0);
  EXPECT_EQ(num(*present, "event_id"), first.get(0).get<double>());
  EXPECT_EQ(present->get("start").to_str(), first.get(1).to_str());
  EXPECT_EQ(present->get("duration").to_str(), first.get(2).to_str());
  const Lines nit_c = of(r.check, "nit"), nit_p = of(r.probe, "nit");
  // A NIT is compared only if libdvbpsi found one; in that case parts-probe must have reported one
  // too.
  if (!nit_c.empty()) {
    ASSERT_FALSE(nit_p.empty());
    EXPECT_EQ(num(nit_p.back(), "network_id"), num(nit_c.back(), "network_id"));
  }
  // Agreement on the tables isn't enough: neither tool may have met a section with a bad CRC.
  EXPECT_EQ(num(r.check.back(), "crc_errors"), 0);
  EXPECT_TRUE(of(r.probe, "crc").empty());
}

TEST(PartsProbeTables, DefaultBroadcastAndItsVariantsAgreeWithLibdvbpsi) {
  for (const char* options : {"", "--emergency 4-8", "--temporary-service 4-8", "--section-limit 64"}) {
    SCOPED_TRACE(options);
    const std::string file = broadcast(options);
    expect_same_tables(read_both(file, "--service 1024"), 1024);
  }
}

TEST(PartsProbeTables, PmtChangesOfTheEmergencyWindow) {
  const std::string file = broadcast("--emergency 4-8");
  const auto ts = quarn::testing::read_bytes(file);
  struct Case {
    const char* mode;
    std::vector<int> seconds;
    std::vector<std::string> diffs;
  } cases[] = {{"1", {4}, {"[[1,0,0]]"}}, {"6", {4, 8}, {"[[1,0,0]]", "[]"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    int status = -1;
    const Lines lines = run(bin_dir() + "/parts-probe tables '" + file + "' --service 1024 --mode " + c.mode, &status);
    ASSERT_EQ(status, 0);
    std::vector<int> seconds;
    std::vector<std::string> diffs;
    for (const auto& v : of(lines, "pmt"))
      if (v.get("changed").get<bool>()) {
        // Adding 0.5 before the cast rounds to the nearest second, since the last PCR before a PMT
        // rarely falls on a whole one: 3.96 and 4.3 both give 4.
        seconds.push_back(static_cast<int>(seconds_at(ts, 188, num(v, "packet")) + 0.5));
        diffs.push_back(v.get("diff").serialize());
      }
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(diffs, c.diffs);
    // One partial PMT more than there are changes: 2 lines for mode 1 and 3 for mode 6.
    EXPECT_EQ(of(lines, "partial_pmt").size(), c.seconds.size() + 1);
  }
}

TEST(PartsProbeTables, PatChangesOnlyWhenTheTemporaryServiceComes) {
  const std::string file = broadcast("--temporary-service 4-8");
  const auto ts = quarn::testing::read_bytes(file);
  int status = -1;
  const Lines lines = run(bin_dir() + "/parts-probe tables '" + file + "' --service 1024", &status);
  ASSERT_EQ(status, 0);
  std::vector<int> seconds;
  for (const auto& v : of(lines, "pat"))
    if (v.get("changed").get<bool>()) seconds.push_back(static_cast<int>(seconds_at(ts, 188, num(v, "packet")) + 0.5));
  // The window's end at 8 s must not be reported as a PAT change, so 4 is the only entry.
  EXPECT_EQ(seconds, std::vector<int>{4});
}

TEST(PartsProbeTables, BadPmtCrcGivesNoPmt) {
  const std::string file = broadcast("--bad-crc pmt");
  int status = -1;
  const Lines lines = run(bin_dir() + "/parts-probe tables '" + file + "' --service 1024", &status);
  // Refused sections are reported as "crc" lines and don't make the run fail, so the exit status
  // is still 0.
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(of(lines, "pmt").empty());
  EXPECT_TRUE(of(lines, "partial_pmt").empty());
  size_t refused = 0;
  // The comparison adds 1 for each refused PMT section and 0 for other tables.
  for (const auto& v : of(lines, "crc")) refused += v.get("table").to_str() == "pmt";
  EXPECT_GT(refused, 0u);
  const Readings r = read_both(file, "--service 1024");
  // libdvbpsi must count errors as well, which shows that the sections are really broken and
  // parts-probe isn't refusing good ones.
  EXPECT_GT(num(r.check.back(), "crc_errors"), 0);
}

TEST(PartsProbeTables, PrefixedPacketsGiveTheSameEvents) {
  const std::string plain = broadcast(""), prefixed = broadcast("--packet-size 192");
  int a = -1, b = -1;
  const Lines p188 = run(bin_dir() + "/parts-probe tables '" + plain + "' --service 1024", &a);
  const Lines p192 = run(bin_dir() + "/parts-probe tables '" + prefixed + "' --service 1024", &b);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 0);
  ASSERT_EQ(p188.size(), p192.size());
  // Compares every line but the last, whose totals are checked by name below. Equal lines mean
  // that packet indexes count packets, not bytes, and so don't depend on the packet size.
  for (size_t i = 0; i + 1 < p188.size(); ++i) EXPECT_EQ(p188[i].serialize(), p192[i].serialize()) << i;
  EXPECT_EQ(num(p188.back(), "packets"), num(p192.back(), "packets"));
  // The partial stream of 192-byte input is the same 188-byte stream as of the plain input.
  EXPECT_EQ(num(p192.back(), "bytes_out"), num(p188.back(), "bytes_out"));
  // Without this the equality above would also hold if both runs had written nothing.
  EXPECT_GT(num(p188.back(), "bytes_out"), 0);
  expect_same_tables(read_both(prefixed, "--service 1024", 192), 1024);
}

TEST(PartsProbeTables, RecordingOfService1024) {
  bdav_testing::RecordingSpec spec;
  const bdav_testing::Recording& rec = bdav_testing::make_recording(spec);
  ASSERT_TRUE(rec.error.empty()) << rec.error;
  const std::string file = quarn::testing::home() + "/recording.ts";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(rec.packets.data(), 1, rec.packets.size(), f), rec.packets.size());
  // Closing flushes the buffered packets, so it has to happen before the tools open the file.
  std::fclose(f);
  // A recording carries its own service's tables only: no NIT, no SDT of others.
  const Readings r = read_both(file, "");
  expect_same_tables(r, rec.service_id);
  EXPECT_EQ(num(r.probe.back(), "packets"), rec.count());
}

}  // namespace

namespace {

// tsgen's broadcast with 1440x1080i H.264 carrying pan-scan SEI, made once per build.
std::string h264_broadcast() {
  const std::string key = "parts-probe h264 1440x1080i pan-scan 4s";
  const std::string dir = quarn::testing::fixture_path("test-broadcasts", key, "");
  EXPECT_TRUE(quarn::testing::make_fixture(
      dir, bin_dir() + "/tsgen --preset default --seconds 4 --video h264 --video-size 1440x1080 --interlaced "
                       "--pan-scan --time 2026-12-01T10:00:00+09:00 --cache " + bin_dir() +
               "/test-broadcasts/media-cache --out @OUT@ >/dev/null 2>&1"));
  return dir + "/terrestrial-ch27.ts";
}

// The video elementary stream of a PID: packet payloads, PES headers left out.
std::vector<uint8_t> video_es(const std::vector<uint8_t>& ts, uint16_t pid) {
  // Joining the payloads lets a byte pattern that is split across two packets be found, which a
  // search of the raw packets would miss.
  std::vector<uint8_t> es;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    if (((p[1] & 0x1F) << 8 | p[2]) != pid || !(p[3] & 0x10)) continue;
    // The payload starts after the 4-byte header and, if present, the adaptation field with its
    // length byte. A field of length 7 gives 4 + 1 + 7 = 12.
    size_t from = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    // A packet that starts a PES packet has 9 fixed header bytes, the last of which gives the
    // length of the optional part. With `from` at 4 and a length of 10, the video begins at 4 + 9
    // + 10 = 23.
    if ((p[1] & 0x40) && from + 9 <= 188) from += 9 + p[from + 8];
    if (from < 188) es.insert(es.end(), p + from, p + 188);
  }
  return es;
}

size_t count(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  size_t n = 0;
  // Each search resumes one byte after the previous hit, so overlapping occurrences would count
  // too. The increment runs only after a hit, so it never steps past the end.
  for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
  return n;
}

std::string framemd5(const std::string& file) {
  int status = -1;
  // The pipe's status is that of grep, which fails when no line is left, so a file without decoded
  // frames gives "". ffmpeg's errors are merged into the text and would make a comparison differ.
  // The lines dropped are framemd5's header.
  const std::string out = quarn::testing::command_output(
      "ffmpeg -v error -i '" + file + "' -map 0:v:0 -f framemd5 - 2>&1 | grep -v '^#'", &status);
  return status == 0 ? out : "";
}

TEST(PartsProbeAvc, CodesMatchWhatFfprobeReads) {
  if (quarn::testing::command_output("command -v ffprobe").empty()) GTEST_SKIP() << "no ffprobe";
  const std::string file = h264_broadcast();
  const std::string info = quarn::testing::command_output(
      "ffprobe -v error -select_streams 0 -show_entries stream=width,height,field_order,r_frame_rate,"
      "sample_aspect_ratio -of compact '" + file + "' 2>&1");
  // 1440 x 1080, top field first at 30000/1001, SAR 4:3: 1080i (4), 29.97 Hz (4), 16:9 (3).
  ASSERT_NE(info.find("width=1440|height=1080|sample_aspect_ratio=4:3|field_order=tt|r_frame_rate=30000/1001"),
            std::string::npos)
      << info;
  int status = -1;
  const Lines lines = run(bin_dir() + "/parts-probe avc '" + file + "' --service 1024", &status);
  ASSERT_EQ(status, 0);
  const Lines avc = of(lines, "avc");
  ASSERT_EQ(avc.size(), 1u);
  EXPECT_EQ(num(avc[0], "pid"), 0x0101);
  EXPECT_EQ(num(avc[0], "video_format"), 4);
  EXPECT_EQ(num(avc[0], "frame_rate"), 4);
  EXPECT_EQ(num(avc[0], "aspect_ratio"), 3);
}

TEST(PartsProbeCreate, Mode5TurnsEveryPanScanMessageIntoFiller) {
  if (quarn::testing::command_output("command -v ffmpeg").empty()) GTEST_SKIP() << "no ffmpeg";
  const std::string file = h264_broadcast();
  const std::string out = quarn::testing::home() + "/mode5.ts";
  int status = -1;
  const Lines lines = run(bin_dir() + "/parts-probe create '" + file + "' --out '" + out + "' --mode 5 --service 1024",
                          &status);
  ASSERT_EQ(status, 0);
  const auto in_bytes = quarn::testing::read_bytes(file), out_bytes = quarn::testing::read_bytes(out);
  // The total that parts-probe reports must match the size of the file it wrote.
  EXPECT_EQ(num(lines.back(), "bytes_out"), out_bytes.size());
  const std::vector<uint8_t> in_es = video_es(in_bytes, 0x0101), out_es = video_es(out_bytes, 0x0101);
  // Both patterns are 8 bytes long. In H.264 an SEI payload type of 2 is a pan-scan rectangle and
  // 3 is filler; the size byte stays 2 and the two payload bytes become 0xFF. The stream can
  // therefore be rewritten in place without moving anything.
  const std::vector<uint8_t> pan = {'Q', 'R', 'N', 'T', 0x02, 0x02, 0xBE, 0xA0};
  const std::vector<uint8_t> filler = {'Q', 'R', 'N', 'T', 0x03, 0x02, 0xFF, 0xFF};
  const size_t units = count(in_es, pan);
  ASSERT_GT(units, 100u);  // 4 s at 29.97 Hz
  // The input must hold no filler of this form, so all that is found in the output comes from the
  // rewriting.
  EXPECT_EQ(count(in_es, filler), 0u);
  EXPECT_EQ(count(out_es, pan), 0u);
  EXPECT_EQ(count(out_es, filler), units);
  EXPECT_EQ(out_es.size(), in_es.size());
  // tsgen's H.264 repeats its SPS before every IDR picture (a key picture every 15).
  EXPECT_GE(count(in_es, {0x00, 0x00, 0x01, 0x67}), units / 15);
  const std::string before = framemd5(file);
  // framemd5 returns "" on failure, and two failures would compare as equal. The lines carry
  // timestamps as well as picture hashes, so mode 5 may change neither.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(framemd5(out), before);
}

}  // namespace
