// The HLS cloud-recording receiver against the fakes of tools/cloud-fakes over TLS (user API and
// object store): what reaches the queue is the segments' concatenation from the chosen one, in
// ranges of 2,346,240 bytes; playlists are refused, retried and fetched again as they grow;
// segments missing or failing are skipped or retried; traffic is reported in batches. And the
// playlist parser's rules.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/testing.h"
#include "tv-app/stream/source/cloud_receiver.h"
#include "tv-app/stream/source/m3u8_parser.h"

namespace {

using quarn::testing::CloudFakes;

TEST(M3u8Parser, LinesTagsAndTimes) {
  CEasym3u8Parser p(
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\na0.ts\n#EXTINF:10,\n#EXT-X-BYTERANGE:1000@20\na1.ts\r\n"
      "#EXTINF:6\nhttp://h/a2\n#EXT-X-ENDLIST\n");
  ASSERT_EQ(p.count(), 3u);
  EXPECT_EQ(p.targetDuration(), 10);
  EXPECT_EQ(p.getUrl(1).value_or(""), "a1.ts");
  EXPECT_EQ(p.getUrl(2).value_or(""), "http://h/a2");
  EXPECT_FALSE(p.getUrl(3));
  EXPECT_EQ(p.getChunkSize(1), 1000);
  EXPECT_EQ(p.getChunkSize(0), 0);
  EXPECT_EQ(p.getChunkPos(1), 10);
  EXPECT_EQ(p.getChunkPos(2), 20);
  EXPECT_EQ(p.getBottomPosTimeSec(), 26);
  EXPECT_EQ(p.getChunkDuration(3), -1);
  EXPECT_TRUE(p.isEnded());
  const std::vector<std::pair<double, int64_t>> positions = {{-1, 0}, {0, 0}, {9.9, 0}, {10, 1}, {19, 1}, {20, 2}, {99, 2}};
  for (const auto& [t, i] : positions) EXPECT_EQ(p.getChunkNoFromPos(t), i) << t;
  // The end mark stays; tags with nothing after them read as 0 (never past the line's end).
  p.update("#EXT-X-TARGETDURATION\n#EXTINF\n#EXT-X-BYTERANGE\nb.ts\n");
  EXPECT_TRUE(p.isEnded());
  EXPECT_EQ(p.targetDuration(), 0);
  EXPECT_EQ(p.getChunkDuration(0), 0);
  EXPECT_EQ(p.getChunkSize(0), 0);
  EXPECT_EQ(CEasym3u8Parser("").getChunkNoFromPos(1), -1);
  EXPECT_EQ(CEasym3u8Parser("#EXTINF:4\nx.ts\n").getChunkNoFromPos(100), 0);
}

std::string pattern(size_t size, int seed) {
  std::string s(size, '\0');
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

class Receiver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fakes_ = new CloudFakes("userapi,objectstore"); }
  static void TearDownTestSuite() {
    delete fakes_;
    fakes_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fakes_->ok());
    quarn::Bundle::set_main("tavrel.Kelvane");
    quarn::UserDefaults::reset_standard();
    control("{}");
    ASSERT_TRUE(fakes_->applySettings(quarn::UserDefaults::standard()));
    static int serial = 0;
    user = "r" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    ASSERT_TRUE(quarn::paths::make_dirs(container()));
  }
  static void control(const std::string& json) {
    ASSERT_TRUE(quarn::paths::write_file_atomically(fakes_->dir() + "/control.json", json.data(), json.size()));
  }
  std::string container() const { return fakes_->containerDir(user); }
  void store(const std::string& name, const std::string& content) {
    ASSERT_TRUE(quarn::paths::write_file_atomically(fakes_->objectFile(user, name), content.data(), content.size()));
  }
  // A recording of segments of these sizes and durations under rec/; the segments' bytes.
  std::vector<std::string> record(const std::vector<std::pair<size_t, double>>& segments, bool ended,
                                  size_t from = 0) {
    std::vector<std::string> bytes;
    std::string list = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n";
    for (size_t i = 0; i < segments.size(); ++i) {
      bytes.push_back(pattern(segments[i].first, int(i)));
      if (i >= from) store("rec/s" + std::to_string(i) + ".ts", bytes.back());
      list += "#EXTINF:" + std::to_string(segments[i].second) + ",\ns" + std::to_string(i) + ".ts\n";
    }
    if (ended) list += "#EXT-X-ENDLIST\n";
    store("rec/list.m3u8", list);
    return bytes;
  }
  std::string url() const { return fakes_->base() + "/baidu/cloudrec/rec/list.m3u8"; }
  // Plays from offset (90 kHz) until the receiver ends; what the queue got.
  std::string play(uint64_t offset = 0, CloudReceiver* given = nullptr, TsQueue* givenQueue = nullptr) {
    TsQueue localQueue(m3u8StreamReceiver::kChunkBytes, 600);
    TsQueue& queue = givenQueue ? *givenQueue : localQueue;
    CloudReceiver local(&queue);
    CloudReceiver& r = given ? *given : local;
    r.setUserId(user);
    r.receiver().setRetryWaitScale(0);
    const std::string u = url();
    EXPECT_EQ(r.openHttpStream(u.c_str(), uint32_t(u.size() + 1), true, offset), 0);
    EXPECT_EQ(r.startStream(), 0);
    std::string got;
    auto drain = [&] {
      uint8_t unit[m3u8StreamReceiver::kChunkBytes];
      unsigned long n = 0;
      for (;;) {
        const uint32_t rc = queue.getData(unit, sizeof unit, &n, false, 0);
        if (rc != TsQueue::kOk && rc != TsQueue::kLevelHigh && rc != TsQueue::kLevelLow) break;
        got.append((char*)unit, n);
      }
    };
    EXPECT_TRUE(quarn::testing::wait_for(
        [&] {
          drain();
          return r.receiver().state() == m3u8StreamReceiver::kEnded;
        },
        60));
    queue.setEofFlag();
    drain();
    if (!given) r.closeStream();
    return got;
  }
  // The GETs of one object, with their Range headers.
  std::vector<quarn::Dictionary> gets(const std::string& name) const {
    std::vector<quarn::Dictionary> out;
    for (const quarn::Dictionary& q : fakes_->requests()) {
      auto o = q.find("object");
      auto u = q.find("user");
      if (o != q.end() && o->second.string() && *o->second.string() == name && u != q.end() && u->second.string() &&
          *u->second.string() == user && *q.at("method").string() == "GET")
        out.push_back(q);
    }
    return out;
  }

  static CloudFakes* fakes_;
  std::string user;
};
CloudFakes* Receiver::fakes_ = nullptr;

// Byte strings compared without printing them: their sizes and where they first differ.
::testing::AssertionResult same(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << at;
}

std::string joined(const std::vector<std::string>& parts, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < parts.size(); ++i) s += parts[i];
  return s;
}

TEST_F(Receiver, DeliversTheSegmentsInRangesFromAnOffset) {
  // The middle segment is an exact multiple of the range: one more request past its end.
  const auto segments = record({{100000, 10}, {2346240, 10}, {2346240 + 5000, 6}}, true);
  EXPECT_TRUE(same(play(), joined(segments)));
  EXPECT_EQ(gets("rec/s1.ts").size(), 2u);
  EXPECT_EQ(gets("rec/s2.ts").size(), 2u);
  // 15 s is in the second segment; an offset past the end clamps to 26 - 10 = 16 s: the same.
  EXPECT_TRUE(same(play(15 * 90000), joined(segments, 1)));
  EXPECT_TRUE(same(play(1000 * 90000), joined(segments, 1)));
}

TEST_F(Receiver, AServerIgnoringRangesGivesTheSameBytes) {
  const auto segments = record({{2346240 + 7, 10}, {3000, 10}}, true);
  control(R"({"ignore_range": true})");
  EXPECT_TRUE(same(play(), joined(segments)));
}

TEST_F(Receiver, AGrowingPlaylistIsFetchedAgain) {
  const auto first = record({{5000, 10}}, false);
  TsQueue queue(m3u8StreamReceiver::kChunkBytes, 600);
  CloudReceiver r(&queue);
  std::string got;
  std::thread grow([&] {
    // Once the first list was fetched again, the recording grows by two segments and ends.
    quarn::testing::wait_for([&] { return gets("rec/list.m3u8").size() >= 2; }, 30);
    record({{5000, 10}, {7000, 10}, {9000, 4}}, true, 1);
  });
  got = play(0, &r, &queue);
  grow.join();
  r.closeStream();
  const auto all = record({{5000, 10}, {7000, 10}, {9000, 4}}, true);
  EXPECT_TRUE(same(got, joined(all)));
}

TEST_F(Receiver, RefusedPlaylistsAndFailingSegments) {
  // Five refused playlists: nothing is played.
  record({{1000, 10}}, true);
  store("rec/list.m3u8", "#EXT-X-TARGETDURATION:10\n#EXTINF:10,\ns0.ts\n");
  EXPECT_TRUE(same(play(), ""));
  EXPECT_EQ(gets("rec/list.m3u8").size(), 5u);

  // A missing segment is skipped; a listing failing twice is retried.
  user += "b";
  ASSERT_TRUE(quarn::paths::make_dirs(container()));
  auto segments = record({{1000, 10}, {2000, 10}, {3000, 10}}, true);
  ::unlink(fakes_->objectFile(user, "rec/s1.ts").c_str());
  control(R"({"fail": [{"method": "GET", "path": "/v1/AUTH_quarn/)" + user + R"(", "exact": true, "status": 500, "times": 2}]})");
  EXPECT_TRUE(same(play(), segments[0] + segments[2]));

  // Five failures end the download there.
  user += "c";
  ASSERT_TRUE(quarn::paths::make_dirs(container()));
  segments = record({{1000, 10}, {2000, 10}}, true);
  control(R"({"fail": [{"method": "GET", "path": "/v1/AUTH_quarn/)" + user + R"(/rec/s1.ts", "status": 503}]})");
  EXPECT_TRUE(same(play(), segments[0]));
}

TEST_F(Receiver, TrafficIsReportedInBatchesAndOnceAtTheEnd) {
  const auto segments = record({{4000, 10}}, true);
  TsQueue queue(m3u8StreamReceiver::kChunkBytes, 600);
  CloudReceiver r(&queue);
  EXPECT_TRUE(same(play(0, &r, &queue), segments[0]));
  // The owner counts what it passes on.
  // (The playlist's bytes are counted already; the second addition crosses 30,000,000.)
  CloudReceiver::addDownloadSizeDeltaCallback(&r, 4000);
  CloudReceiver::addDownloadSizeDeltaCallback(nullptr, 5);
  CloudReceiver::addDownloadSizeDeltaCallback(&r, 29999999);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !r.receiver().reports().empty(); }, 20));
  CloudReceiver::addDownloadSizeDeltaCallback(&r, 77);
  r.closeStream();
  const auto reports = r.receiver().reports();
  ASSERT_EQ(reports.size(), 2u);
  const int64_t playlist = int64_t(quarn::testing::read_bytes(fakes_->objectFile(user, "rec/list.m3u8")).size());
  EXPECT_EQ(reports[0].bytes, 29999999 + 4000 + playlist);
  EXPECT_FALSE(reports[0].last);
  EXPECT_EQ(reports[0].rc, 0);
  EXPECT_TRUE(reports[1].last);
  EXPECT_EQ(reports[1].bytes, 77);
  quarn::Value stats;
  ASSERT_TRUE(quarn::from_json(quarn::testing::command_output("/usr/bin/python3 '" + quarn::testing::source_dir() +
                                                              "/tools/cloud-fakes/cloud_fakes.py' stats --dir '" +
                                                              fakes_->dir() + "'"),
                               &stats));
  EXPECT_EQ(stats.find("reported")->find(user)->to_integer(), reports[0].bytes + reports[1].bytes);
}

}  // namespace
