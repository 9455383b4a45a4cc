// Cloud recordings from outside, on loopback: a tsgen service cut into an HLS recording by
// ffmpeg and stored in the fake object store; stream-probe cloud delivers exactly its segments
// (from an offset too) and the traffic reported adds up to the bytes the store served; curl with
// the fakes' CA reads an object through cloud-probe's temporary URL and is refused with a
// signature changed; cloud-probe's download and removal keep what they must.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"
#include "tv-app/network-tuner/cds_item_parser.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

int run(const std::string& args, std::string* out = nullptr) {
  int status = -1;
  const std::string text = command_output(args + " 2>/dev/null", &status);
  if (out) *out = text;
  return status;
}

// A number in a JSON object by path; -1 when it is not there.
int64_t number(const quarn::Value& v, std::initializer_list<const char*> path) {
  const quarn::Value* at = &v;
  for (const char* name : path) {
    at = at->find(name);
    if (!at) return -1;
  }
  return at->is_number() ? at->to_integer() : -1;
}

// The last line of out that is a JSON object.
quarn::Value lastJson(const std::string& out) {
  quarn::Value v;
  size_t end = out.size();
  while (end > 0) {
    const size_t start = out.rfind('\n', end - 1);
    const std::string line = out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    if (!line.empty() && line[0] == '{' && quarn::from_json(line, &v)) return v;
    if (start == std::string::npos) break;
    end = start;
  }
  return v;
}

class CloudRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakes.ok());
    quarn::UserDefaults defaults("tavrel.Kelvane");
    ASSERT_TRUE(fakes.applySettings(defaults));
    work = quarn::testing::home();
    // Six seconds of the default broadcast's terrestrial service in segments of two seconds.
    ASSERT_EQ(run("'" + bin_dir() + "/tsgen' --preset default --out '" + work + "/ts' --seconds 6 --cache '" + bin_dir() +
                  "/tsgen-cache' >/dev/null"),
              0);
    ASSERT_EQ(run("mkdir -p '" + work + "/hls' && ffmpeg -loglevel error -i '" + work +
                  "/ts/terrestrial-ch27.ts' -map 0:v:0 -map 0:a:0 -c copy -f hls -hls_time 2 -hls_list_size 0 "
                  "-hls_segment_filename '" + work + "/hls/s%d.ts' '" + work + "/hls/list.m3u8'"),
              0);
    ASSERT_EQ(run("/usr/bin/python3 '" + quarn::testing::source_dir() + "/tools/cloud-fakes/cloud_fakes.py' add-hls --dir '" +
                  fakes.dir() + "' --user " + container + " --prefix rec/one --hls '" + work + "/hls' --contents NTX-M100/S1/contents.xml --title 'Cloud one'"),
              0);
  }
  std::string probe(const std::string& args, std::string* out = nullptr) {
    std::string text;
    run("'" + bin_dir() + "/cloud-probe' " + args + " --user " + user, &text);
    if (out) *out = text;
    return text;
  }
  std::string segments(int from) const {
    std::string all;
    for (int i = from;; ++i) {
      const std::string path = work + "/hls/s" + std::to_string(i) + ".ts";
      if (::access(path.c_str(), R_OK) != 0) break;
      all += read_text(path);
    }
    return all;
  }
  quarn::Value stats() const {
    quarn::Value v;
    quarn::from_json(command_output("/usr/bin/python3 '" + quarn::testing::source_dir() +
                                    "/tools/cloud-fakes/cloud_fakes.py' stats --dir '" + fakes.dir() + "'"),
                     &v);
    return v;
  }

  quarn::testing::CloudFakes fakes{"userapi,objectstore"};
  // A staging user: its container is named as the user API knows it.
  std::string user = "qvs_viewer";
  std::string container = "qvx_viewer";
  std::string work;
};

TEST_F(CloudRecording, StreamProbeDeliversTheSegmentsAndTheTrafficAddsUp) {
  // The recording as the control point's item parser reads it from the account's contents list.
  const quarn::Value list = lastJson(probe("url NTX-M100/S1/contents.xml"));
  ASSERT_EQ(number(list, {"result"}), 0);
  const std::string didl = command_output("curl -s --cacert '" + fakes.caFile() + "' '" + *list.find("url")->string() + "'");
  std::vector<BzVideoItem> items;
  CdsItemParser::getVideoItems(didl.c_str(), items, true);
  ASSERT_EQ(items.size(), 1u) << didl;
  EXPECT_EQ(items[0].dc_title, "Cloud one");
  const std::string url = items[0].res;
  EXPECT_EQ(url, fakes.base() + "/baidu/cloudrec/rec/one/list.m3u8");
  // (curl's read of the list is no traffic of the application's.)
  const int64_t servedBefore = number(stats(), {"served", "qvx_viewer"});
  const std::string streamProbe = "'" + bin_dir() + "/stream-probe' cloud '" + url + "' --user " + user;
  std::string out;
  ASSERT_EQ(run(streamProbe + " --seconds 60 --out '" + work + "/whole.ts'", &out), 0) << out;
  EXPECT_TRUE(read_text(work + "/whole.ts") == segments(0)) << "cmp: the concatenation of the segments";
  EXPECT_EQ(number(lastJson(out), {"bytes"}), int64_t(segments(0).size()));
  // 2.5 s is in the second segment.
  ASSERT_EQ(run(streamProbe + " --offset 2.5 --seconds 60 --out '" + work + "/from.ts'", &out), 0) << out;
  EXPECT_TRUE(read_text(work + "/from.ts") == segments(1));
  const quarn::Value s = stats();
  // The staging user's reports name it as the user API knows it.
  const int64_t served = number(s, {"served", "qvx_viewer"}) - servedBefore;
  EXPECT_EQ(number(s, {"reported", "qvx_viewer"}), served);
  EXPECT_GT(served, int64_t(segments(0).size() + segments(1).size()));
}

TEST_F(CloudRecording, TemporaryUrlsThroughCurlAndTheProbesTransfers) {
  std::string out;
  const quarn::Value answer = lastJson(probe("url /rec/one/s0.ts"));
  ASSERT_EQ(number(answer, {"result"}), 0) << out;
  const std::string url = *answer.find("url")->string();
  const std::string curl = "curl -s --cacert '" + fakes.caFile() + "' ";
  EXPECT_TRUE(command_output(curl + "'" + url + "'") == read_text(work + "/hls/s0.ts"));
  EXPECT_EQ(command_output(curl + "-r 188-375 '" + url + "'"), read_text(work + "/hls/s0.ts").substr(188, 188));
  std::string broken = url;
  const size_t sig = broken.find("temp_url_sig=") + 13;
  broken[sig] = broken[sig] == 'a' ? 'b' : 'a';
  EXPECT_EQ(command_output(curl + "-o /dev/null -w '%{http_code}' '" + broken + "'"), "401");

  // A missing object leaves the local file as it was; an empty prefix removes nothing.
  const std::string local = work + "/kept.ts";
  ASSERT_EQ(run("printf old > '" + local + "'"), 0);
  EXPECT_EQ(number(lastJson(probe("download rec/one/none.ts '" + local + "'")), {"result"}), 3);
  EXPECT_EQ(read_text(local), "old");
  EXPECT_EQ(number(lastJson(probe("remove ''")), {"result"}), 3);
  const quarn::Value listed = lastJson(probe("list rec/one"));
  ASSERT_EQ(number(listed, {"result"}), 0);
  ASSERT_TRUE(listed.find("entries") && listed.find("entries")->array());
  EXPECT_EQ(listed.find("entries")->array()->size(), 4u) << "the playlist and three segments stay";
  EXPECT_EQ(number(lastJson(probe("download rec/one/s1.ts '" + local + "'")), {"result"}), 0);
  EXPECT_TRUE(read_text(local) == read_text(work + "/hls/s1.ts"));
  const quarn::Value quota = lastJson(probe("quota"));
  EXPECT_EQ(number(quota, {"used"}), int64_t(segments(0).size() + read_text(work + "/hls/list.m3u8").size() +
                                             read_text(fakes.objectFile(container, "NTX-M100/S1/contents.xml")).size()));
}

}  // namespace
