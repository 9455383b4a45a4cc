// A recorded title served over HTTP by quarn-dms, from outside as its clients meet it (curl,
// ffprobe, a GUPnP control point), with the real programs in a private network namespace: one
// short title recorded by the running quarn-server, read through the media server in front of
// it.
// - A GET answers the title's bytes, exactly its file, with its Content-Length (no chunks) and
//   "Accept-Ranges: bytes", in less than a sixth of the time the title plays (a 60 s title in
//   10 s); HEAD answers the same headers and no body.
// - ffprobe reads the URL's duration within 1 s of the title's.
// - Byte ranges answer 206 with the bytes of the file asked for (also after a read that noted
//   where the title's clock packets lie, so that a range starts at one of them), a range past
//   the end 416, several ranges the whole title.
// - "TimeSeekRange.dlna.org: npt=3-" answers the title from the first clock packet at 3 s (its
//   first picture within one GOP of 3 s), with the header of the range it sends.
// - GUPnP's Browse of the recordings container shows the title's resource with its duration
//   and size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/json_read.h"
#include "tuner-server/media-server/delivery_token.h"
#include "tuner-server/media-server/tests/dms_process.h"
#include "tuner-server/media-server/tests/title_time.h"
#include "tuner-server/models/recorder/tests/process_recording.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_bytes;
using quarn::testing::read_text;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_DMS_RECORDING_HTTP_NETNS";

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<uint8_t> body;
  double seconds = -1;
  long long downloaded = -1;  // the body's bytes as curl counts them
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "(none)" : it->second;
  }
};

// ffprobe's reading of a file or URL: the format's duration, the first video time, or the times
// of the video's key frames.
double probe_number(const std::string& what, const std::string& entries, const std::string& target) {
  const std::string out = command_output("timeout 60 ffprobe -v error " + what + " -show_entries " + entries +
                                         " -of csv=p=0 '" + target + "' 2>/dev/null");
  return out.empty() ? -1 : std::atof(out.c_str());
}
std::vector<double> key_frame_times(const std::string& file) {
  std::istringstream in(command_output("ffprobe -v error -select_streams v:0 -skip_frame nokey -show_entries "
                                       "frame=pts_time -of csv=p=0 '" + file + "' 2>/dev/null"));
  std::vector<double> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(std::atof(line.c_str()));
  return out;
}

// The set inside the namespace: the title, recorded once, and quarn-dms in front of its server.
class DmsRecordingHttp : public ::testing::Test {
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
    file_ = read_bytes(title_.file);
    dms_ = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home_ + "/dms.log");
    if (!wait_for([] { return read_text(home_ + "/dms.log").find("description.xml") != std::string::npos; }, 60))
      return "quarn-dms did not publish: " + read_text(home_ + "/dms.log");
    const std::string log = read_text(home_ + "/dms.log");
    const size_t at = log.find("files on port ");
    if (at == std::string::npos) return "no port: " + log;
    url_ = "http://127.0.0.1:" + std::to_string(std::atoi(log.c_str() + at + 14)) + "/rec." +
           std::to_string(title_.uid) + "." + kDmsDeliveryToken;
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

  // curl's answer to a GET (HEAD with head) with the extra header lines.
  static Answer Get(const std::vector<std::string>& headers, bool head = false) {
    static int n = 0;
    const std::string base = home_ + "/answer" + std::to_string(n++);
    std::string command = "curl -s -m 60 -D '" + base + ".h' -o '" + base + ".b' -w '%{time_total} %{size_download}'";
    if (head) command += " -I";
    for (const std::string& h : headers) command += " -H '" + h + "'";
    Answer a;
    const std::string measured = command_output(command + " '" + url_ + "'");
    std::sscanf(measured.c_str(), "%lf %lld", &a.seconds, &a.downloaded);
    std::istringstream lines(read_text(base + ".h"));
    std::string line;
    if (std::getline(lines, line) && line.size() > 12) a.status = std::atoi(line.c_str() + 9);
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    a.body = read_bytes(base + ".b");
    return a;
  }
  static std::vector<uint8_t> Part(size_t from, size_t to_excluded) {
    return std::vector<uint8_t>(file_.begin() + long(from), file_.begin() + long(to_excluded));
  }

  static inline std::string error_, home_, url_;
  static inline pid_t dms_ = -1;
  static inline std::unique_ptr<rec_test::ProcessRecorder> recorder_;
  static inline rec_test::ProcessTitle title_;
  static inline std::vector<uint8_t> file_;
};

TEST_F(DmsRecordingHttp, AGetAnswersTheWholeTitleWithItsLengthFasterThanItPlays) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  ASSERT_GT(file_.size(), 100000u);
  const Answer a = Get({});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-length"), std::to_string(file_.size()));
  EXPECT_EQ(a.header("transfer-encoding"), "(none)");
  EXPECT_EQ(a.header("accept-ranges"), "bytes");
  EXPECT_NE(a.header("contentfeatures.dlna.org").find("DLNA.ORG_OP=11"), std::string::npos);
  EXPECT_EQ(a.header("transfermode.dlna.org"), "Streaming");
  EXPECT_TRUE(a.body == file_) << a.body.size() << " bytes of " << file_.size();
  const double plays = dms_test::title_span_ms(file_) / 1000.0;
  EXPECT_LT(a.seconds, plays / 6) << "a title of " << plays << " s";

  const Answer head = Get({}, true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(file_.size()));
  EXPECT_EQ(head.downloaded, 0);
}

TEST_F(DmsRecordingHttp, FfprobeReadsTheDurationFromTheUrl) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  const double file = probe_number("", "format=duration", title_.file);
  const double url = probe_number("", "format=duration", url_);
  ASSERT_GT(file, 1) << title_.file;
  EXPECT_NEAR(url, file, 1.0) << read_text(home_ + "/dms.log");
  EXPECT_NEAR(url, title_.length, 1.0);
}

TEST_F(DmsRecordingHttp, ByteRangesAnswerTheBytesOfTheTitleAskedFor) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  const size_t size = file_.size();
  struct Case {
    std::string range;
    int status;
    size_t from, to;  // the bytes answered: [from, to)
  } cases[] = {
      {"bytes=500000-", 206, 500000, size},
      {"bytes=1000-1999", 206, 1000, 2000},
      {"bytes=-1000", 206, size - 1000, size},
      {"bytes=0-", 206, 0, size},
      {"bytes=" + std::to_string(size - 1) + "-" + std::to_string(size + 5000), 206, size - 1, size},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
      {"bytes=0-9,20-29", 200, 0, size},
      {"bytes=x-", 200, 0, size},
  };
  // Twice: the first read of the title notes where its clock packets lie, and the ranges of the
  // second round start at them.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.range + " (round " + std::to_string(round) + ")");
      const Answer a = Get({"Range: " + c.range});
      EXPECT_EQ(a.status, c.status);
      if (c.status == 416) {
        EXPECT_EQ(a.header("content-range"), "bytes */" + std::to_string(size));
        continue;
      }
      if (c.status == 206)
        EXPECT_EQ(a.header("content-range"),
                  "bytes " + std::to_string(c.from) + "-" + std::to_string(c.to - 1) + "/" + std::to_string(size));
      EXPECT_EQ(a.header("content-length"), std::to_string(c.to - c.from));
      EXPECT_TRUE(a.body == Part(c.from, c.to)) << a.body.size() << " bytes";
    }
}

TEST_F(DmsRecordingHttp, ATimeSeekStartsWithinAGopOfItsTime) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  const Answer a = Get({"TimeSeekRange.dlna.org: npt=3-"});
  EXPECT_EQ(a.status, 200);
  // The range sent: from 3 s to the title's end, of its length.
  char want[64];
  const double length = title_.length;
  std::snprintf(want, sizeof want, "npt=3.000-%.3f/%.3f", length, length);
  EXPECT_EQ(a.header("timeseekrange.dlna.org"), want);
  // The title from the first packet of its clock at 3 s.
  const size_t from = dms_test::title_offset_at(file_, 3000);
  ASSERT_LT(from, file_.size());
  ASSERT_GE(a.body.size(), file_.size() - from);
  EXPECT_TRUE(std::equal(file_.begin() + long(from), file_.end(), a.body.begin()));
  // Its first picture against ffprobe's reading of the title.
  const std::string body = home_ + "/seeked.ts";
  FILE* f = std::fopen(body.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(a.body.data(), 1, a.body.size(), f);
  std::fclose(f);
  const double start = probe_number("-select_streams v:0", "stream=start_time", title_.file);
  const double seeked = probe_number("-select_streams v:0", "stream=start_time", body);
  const std::vector<double> keys = key_frame_times(title_.file);
  ASSERT_GE(keys.size(), 2u);
  double gop = 0;
  for (size_t i = 1; i < keys.size(); ++i) gop = std::max(gop, keys[i] - keys[i - 1]);
  EXPECT_NEAR(seeked - start, 3.0, gop) << "a GOP of " << gop << " s";
}

TEST_F(DmsRecordingHttp, TheBrowsedResourceHasTheTitlesDurationAndSize) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(error_, "");
  const std::string out = home_ + "/browse.json";
  int status = -1;
  const std::string said = command_output("/usr/bin/python3 " + quarn::testing::source_dir() +
                                              "/tools/cp-probe/tests/gupnp_browse.py '" + out + "' 20 2>&1",
                                          &status);
  ASSERT_EQ(status, 0) << said << read_text(out);
  picojson::value items;
  ASSERT_TRUE(quarn::json_parse(read_text(out), &items) && items.is<picojson::array>()) << read_text(out);
  bool found = false;
  for (const picojson::value& item : items.get<picojson::array>()) {
    if (item.get("id").to_str() != "20_" + std::to_string(title_.uid)) continue;
    found = true;
    EXPECT_EQ(item.get("res").to_str(), url_);
    EXPECT_EQ(item.get("duration").get<double>(), std::lround(title_.length));
    EXPECT_EQ(item.get("size").get<double>(), double(file_.size()));
  }
  EXPECT_TRUE(found) << read_text(out);
}

}  // namespace
