// parts-probe tables on a title that quarn-server records on the simulated tuner, fetched
// from quarn-dms over HTTP as the disc writer fetches a recording, in a private network
// namespace: its tables agree with libdvbpsi's reading (psi-check) of the same bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/parts-probe/tests/probe_lines.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/media-server/tests/dms_process.h"
#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

using quarn::testing::bin_dir;

using parts_probe_test::run;

// Later matches overwrite earlier ones, so the newest reading wins. With `key` null only the type
// is compared. The result points into `lines`, so that vector must outlive it, and it is null when
// nothing matches.
const picojson::value* last_of(const std::vector<picojson::value>& lines, const std::string& type,
                               const char* key = nullptr, double value = 0) {
  const picojson::value* found = nullptr;
  for (const auto& v : lines)
    if (v.get("t").to_str() == type && (!key || v.get(key).get<double>() == value)) found = &v;
  return found;
}

TEST(PartsProbeDms, FetchedRecordingAgreesWithLibdvbpsi) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_PARTS_PROBE_DMS_NETNS");
  // A new network namespace starts with its loopback interface down. Until it is up, curl can't
  // reach 127.0.0.1.
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
  const std::string home = quarn::testing::home();
  rec_test::ProcessRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.start(&error)) << error << recorder.log();
  rec_test::ProcessTitle recorded;
  ASSERT_TRUE(rec_test::record_short_title(recorder, &recorded, &error)) << error << recorder.log();
  const pid_t dms = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home + "/dms.log");
  ASSERT_GT(dms, 0);
  auto log = [&] { return quarn::testing::read_text(home + "/dms.log"); };
  // `log` reads the file again at each call, so the wait sees what the server has written since
  // the last look. The port is then taken from one later snapshot, `text`.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return log().find("description.xml") != std::string::npos; }, 60)) << log();
  const std::string text = log();
  const size_t at = text.find("files on port ");
  ASSERT_NE(at, std::string::npos) << text;
  // "files on port " is 14 characters long, so at + 14 is the first digit of the port, and atoi
  // stops at the first character that is no digit.
  const std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(text.c_str() + at + 14)) + "/rec." +
                          std::to_string(recorded.uid) + "." + kDmsDeliveryToken;
  const std::string file = home + "/fetched.ts";
  int status = -1;
  // With -f an HTTP error becomes a nonzero exit status instead of an error page saved as the
  // recording.
  quarn::testing::command_output("curl -sf -o '" + file + "' '" + url + "'", &status);
  // The server is stopped before the download's status is asserted, because a failing ASSERT
  // leaves the test at once and would skip this line.
  if (::kill(dms, SIGTERM) == 0) wait_exit(dms, 20);
  ASSERT_EQ(status, 0) << url;
  const std::vector<uint8_t> bytes = quarn::testing::read_bytes(file);
  // Besides refusing a nearly empty download, this keeps the reads of bytes[4] and bytes[196] in
  // range.
  ASSERT_GT(bytes.size(), 100u * 188);
  // A 192-byte packet has four bytes before its 0x47 sync byte, which puts the first two at 4 and
  // 192 + 4 = 196. The size alone can't decide: 48 packets of 188 bytes are 9024 bytes, which is
  // also 47 * 192.
  const bool prefixed = bytes.size() % 192 == 0 && bytes[4] == 0x47 && bytes[196] == 0x47;
  const auto probe = run(bin_dir() + "/parts-probe tables '" + file + "' --service 1024", &status);
  ASSERT_EQ(status, 0);
  const auto check =
      run(bin_dir() + "/psi-check '" + file + "' --packet-size " + (prefixed ? "192" : "188"), &status);
  ASSERT_EQ(status, 0);
  const auto *pat_p = last_of(probe, "pat"), *pat_c = last_of(check, "pat");
  ASSERT_TRUE(pat_p && pat_c);
  EXPECT_EQ(pat_p->get("programs").serialize(), pat_c->get("programs").serialize());
  const auto* pmt_p = last_of(probe, "pmt");
  ASSERT_NE(pmt_p, nullptr);
  // psi-check's PMT is looked up by the PID that parts-probe reported, so both sides describe the
  // same program even if psi-check lists several PMTs.
  const auto* pmt_c = last_of(check, "pmt", "pid", pmt_p->get("pid").get<double>());
  ASSERT_NE(pmt_c, nullptr);
  EXPECT_EQ(pmt_p->get("streams").serialize(), pmt_c->get("streams").serialize());
  const auto* eit_c = last_of(check, "eit", "service_id", 1024);
  const picojson::value* present = nullptr;
  // Section 0 of the present/following EIT holds the present event. The loop keeps the last such
  // line, to match the newest EIT taken from psi-check.
  for (const auto& v : probe)
    if (v.get("t").to_str() == "eit" && v.get("service_id").get<double>() == 1024 && v.get("section").get<double>() == 0)
      present = &v;
  ASSERT_TRUE(eit_c && present);
  EXPECT_EQ(present->get("event_id").get<double>(), eit_c->get("events").get(0).get(0).get<double>());
  EXPECT_EQ(present->get("start").to_str(), eit_c->get("events").get(0).get(1).to_str());
  EXPECT_EQ(check.back().get("crc_errors").get<double>(), 0);
  // Each whole packet of the download must be counted once, whichever packet size it came in.
  EXPECT_EQ(probe.back().get("packets").get<double>(), static_cast<double>(bytes.size() / (prefixed ? 192 : 188)));

  // The partial stream of the recording: the rebuilt PAT, the kept PMT and (with an SDT) the
  // SIT, read by libdvbpsi without a CRC error, one program for ffprobe.
  const std::string partial = home + "/partial.ts";
  run(bin_dir() + "/parts-probe create '" + file + "' --out '" + partial + "' --service 1024", &status);
  ASSERT_EQ(status, 0);
  const auto made = run(bin_dir() + "/psi-check '" + partial + "'", &status);
  ASSERT_EQ(status, 0);
  const auto* pat_out = last_of(made, "pat");
  ASSERT_NE(pat_out, nullptr);
  // Program 0 (when the recording's PAT has it) on PID 0x001F, and the kept program only.
  std::string expected = "[";
  // Builds the expected PAT as JSON text in the input's order. For example
  // [[0,16],[1024,500],[1025,501]] becomes [[0,31],[1024,500]]: 1025 is dropped, program 0 moves
  // to PID 31 and the kept program stays on its PMT PID. The length test puts a comma before every
  // entry but the first.
  for (const auto& e : pat_c->get("programs").get<picojson::array>()) {
    const int number = static_cast<int>(e.get(0).get<double>()), pid = static_cast<int>(e.get(1).get<double>());
    if (number != 0 && number != 1024) continue;
    expected += (expected.size() > 1 ? ",[" : "[") + std::to_string(number) + "," + std::to_string(number ? pid : 31) + "]";
  }
  EXPECT_EQ(pat_out->get("programs").serialize(), expected + "]");
  const auto* pmt_out = last_of(made, "pmt");
  ASSERT_NE(pmt_out, nullptr);
  EXPECT_EQ(pmt_out->get("program").get<double>(), 1024);
  bool sit = false;
  for (const auto& v : made)
    sit = sit || (v.get("t").to_str() == "raw" && v.get("pid").get<double>() == 31 && v.get("table_id").get<double>() == 127);
  // A SIT needs the recording's SDT.
  EXPECT_EQ(sit, last_of(check, "sdt") != nullptr);
  EXPECT_EQ(made.back().get("crc_errors").get<double>(), 0);
  EXPECT_EQ(quarn::testing::command_output("ffprobe -v error -show_entries program=program_id -of default=nw=1 '" +
                                           partial + "' | grep -c program_id"),
            "1\n");
}

}  // namespace
