// dw-fetch against the real media server, in a private network namespace: a short title
// recorded by the running quarn-server (on the tenfold test clock) and served by quarn-dms.
// - The cache stream is the body curl fetches with "transferMode.dlna.org: Streaming", reduced
//   to its 188-byte packets and padded to whole 3008-byte blocks; the index holds one pair per
//   PCR-bearing packet; dw-fetch read gives the stream back.
// - A time seek of 2 s returns 2; a path that does not exist gives status 13; a public address
//   is refused before any connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/media-server/tests/dms_process.h"
#include "tuner-server/models/recorder/tests/process_recording.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_bytes;
using quarn::testing::read_text;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_DW_FETCH_DMS_NETNS";

class DwFetchDms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv(kInside)) return;
    error_ = Start();
  }
  static std::string Start() {
    if (std::system("ip link set lo up && ip link set lo multicast on") != 0) return "no loopback";
    home_ = quarn::testing::home();
    recorder_ = std::make_unique<rec_test::ProcessRecorder>();
    std::string error;
    if (!recorder_->start(&error)) return error + recorder_->log();
    if (!rec_test::record_short_title(*recorder_, &title_, &error)) return error + recorder_->log();
    dms_ = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home_ + "/dms.log");
    if (!wait_for([] { return read_text(home_ + "/dms.log").find("description.xml") != std::string::npos; }, 60))
      return "quarn-dms did not publish: " + read_text(home_ + "/dms.log");
    const std::string log = read_text(home_ + "/dms.log");
    const size_t at = log.find("files on port ");
    if (at == std::string::npos) return "no port: " + log;
    base_ = "http://127.0.0.1:" + std::to_string(std::atoi(log.c_str() + at + 14));
    url_ = base_ + "/rec." + std::to_string(title_.uid) + "." + kDmsDeliveryToken;
    return "";
  }
  static void TearDownTestSuite() {
    if (dms_ > 0 && ::kill(dms_, SIGTERM) == 0) wait_exit(dms_, 20);
    dms_ = -1;
    recorder_.reset();
  }
  void SetUp() override {
    if (!home_.empty()) setenv("QUARN_HOME", home_.c_str(), 1);
  }
  static std::string Fetch(const std::string& args, int* status) {
    return command_output(bin_dir() + "/dw-fetch " + args + " 2>&1", status);
  }

  static inline std::string error_, home_, base_, url_;
  static inline pid_t dms_ = -1;
  static inline std::unique_ptr<rec_test::ProcessRecorder> recorder_;
  static inline rec_test::ProcessTitle title_;
};

TEST_F(DwFetchDms, TheCacheHoldsTheServedPacketsAndTheirClock) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  const std::string body_file = home_ + "/body.ts";
  int status = -1;
  command_output("curl -s -m 60 -H 'transferMode.dlna.org: Streaming' -o '" + body_file + "' '" + url_ + "'", &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> body = read_bytes(body_file);
  ASSERT_GT(body.size(), 100000u);
  ASSERT_EQ(body.size() % 192, 0u);
  std::vector<uint8_t> expected;
  size_t pcr_packets = 0;
  for (size_t at = 0; at + 192 <= body.size(); at += 192) {
    const uint8_t* p = body.data() + at + 4;
    ASSERT_EQ(p[0], 0x47) << at;
    expected.insert(expected.end(), p, p + 188);
    if ((p[3] & 0x20) && p[4] != 0 && (p[5] & 0x10)) ++pcr_packets;
  }
  while (expected.size() % 3008 != 0) {
    const uint8_t null_packet[4] = {0x47, 0x1F, 0xFF, 0x00};
    expected.insert(expected.end(), null_packet, null_packet + 4);
    expected.insert(expected.end(), 184, 0xFF);
  }

  const std::string cache = home_ + "/cache";
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  const std::string out = Fetch(url_ + " --cache " + cache, &status);
  ASSERT_EQ(status, 0) << out;
  // The start's line and the first statuses come from two threads: the statuses in their order.
  EXPECT_NE(out.find("{\"start\":0}\n"), std::string::npos) << out;
  std::string statuses = out;
  if (statuses.find("{\"start\":0}\n") != std::string::npos) statuses.erase(statuses.find("{\"start\":0}\n"), 12);
  EXPECT_NE(statuses.find("{\"status\":1}\n{\"status\":4}\n"), std::string::npos) << out;
  const std::string tail = "\",\"stream_bytes\":" + std::to_string(expected.size()) + ",\"pairs\":" +
                           std::to_string(pcr_packets) + "}";
  EXPECT_NE(out.find(tail), std::string::npos) << out;
  const size_t at = out.find("{\"index\":\"");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string index = cache + out.substr(at + 10, 13);
  EXPECT_TRUE(read_bytes(index.substr(0, index.size() - 4)) == expected);
  const std::string copy = home_ + "/copy.ts";
  Fetch("read " + index + " --out " + copy, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(read_bytes(copy) == expected);
}

TEST_F(DwFetchDms, SeeksMissingPathsAndPublicAddresses) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  int status = -1;
  std::string out = Fetch(url_ + " --play --time-seek 2000", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("{\"returned_time_seek_s\":2}"), std::string::npos) << out;
  const std::string cache = home_ + "/cache2";
  ::mkdir(cache.c_str(), 0700);
  out = Fetch(base_ + "/no-such-path --cache " + cache, &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("{\"status\":13}"), std::string::npos) << out;
  out = Fetch("http://8.8.8.8/rec.1 --cache " + cache, &status);
  EXPECT_EQ(out, "{\"start\":-1}\n");
  EXPECT_NE(status, 0);
}

}  // namespace
