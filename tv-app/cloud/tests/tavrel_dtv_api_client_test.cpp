// The TV-programme client: the ranking request's URL, the ranking of an answer, the kept lists'
// 120 seconds, the key's readiness; against the fake service over TLS, the key it carries; and
// the downloader's request form it stands on (the answer's bound, https alone, certificates).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/http_server.h"
#include "tools/testing/testing.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/cloud/tavrel_dtv_api_client.h"
#include "tv-app/cloud/tests/cloud_keys.h"
#include "tv-app/cloud/tests/manual_env.h"
#include "tv-app/remote/http_transfer.h"

namespace {

using mirsk::TavrelDtvApiClient;

// Turns a string literal into the byte vector a fetch's done callback takes, so a test can give
// its answer as text.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The ranking of an answer as (service id, count, rank) triples.
struct Ranked {
  // All three are signed, so that -1 can stand for a member the entry does not have.
  int64_t serviceId, count, rank;
  bool operator==(const Ranked&) const = default;
};
// Reduces each entry to what the tests compare. "rankInSegment" is read without a check, so the
// list must have been through the ranking first: a raw answer has no such member.
std::vector<Ranked> ranked(const quarn::Array& entries) {
  std::vector<Ranked> out;
  for (const quarn::Value& e : entries) {
    const quarn::Value* program = e.find("program");
    const quarn::Value* id = program ? program->find("service_id") : nullptr;
    // An id that is null, or that has no "program" around it, becomes -1, and so does a missing
    // "count". That keeps a missing count distinct from a real count of 0.
    out.push_back({id && id->is_number() ? id->to_integer() : -1, e.find("count") ? e.find("count")->to_integer() : -1,
                   e.find("rankInSegment")->to_integer()});
  }
  return out;
}
std::ostream& operator<<(std::ostream& o, const Ranked& r) {
  return o << "{" << r.serviceId << ", " << r.count << ", " << r.rank << "}";
}

// Text that does not parse fails the test but does not stop it. The caller then works on an empty
// array, as it does for valid JSON that is no array.
quarn::Array parse(const std::string& json) {
  quarn::Value v;
  EXPECT_TRUE(quarn::from_json(json, &v)) << json;
  return v.array() ? *v.array() : quarn::Array{};
}

TEST(TavrelDtvApiClient, RankingUrlByWave) {
  const std::string base = "https://tv.example";
  // No ids gives the bare path, without even the wave, though the first case asks for wave 2.
  // Otherwise each id is a service_ids parameter of its own, in the order given, and waves outside
  // 1 to 3 are asked for as "tr".
  const struct {
    std::vector<uint16_t> ids;
    int wave;
    const char* url;
  } cases[] = {{{}, 2, "https://tv.example/api/v1/presentprograms/ranking"},
               {{1024, 1032}, 1, "https://tv.example/api/v1/presentprograms/ranking?broadcast_type=tr&service_ids=1024&service_ids=1032"},
               {{101}, 2, "https://tv.example/api/v1/presentprograms/ranking?broadcast_type=bs&service_ids=101"},
               {{55}, 3, "https://tv.example/api/v1/presentprograms/ranking?broadcast_type=cs&service_ids=55"},
               {{7}, 0, "https://tv.example/api/v1/presentprograms/ranking?broadcast_type=tr&service_ids=7"},
               {{7}, 4, "https://tv.example/api/v1/presentprograms/ranking?broadcast_type=tr&service_ids=7"}};
  for (const auto& c : cases) EXPECT_EQ(TavrelDtvApiClient::rankingURL(base, c.ids, c.wave), c.url);
  EXPECT_EQ(mirsk::broadcastIndexOfBroadcastType(4), 3);
  EXPECT_EQ(mirsk::broadcastIndexOfBroadcastType(2), 2);
  EXPECT_EQ(mirsk::broadcastIndexOfBroadcastType(8), 1);
}

TEST(TavrelDtvApiClient, RanksEachSegmentByItself) {
  // Full-segment counts 9, 7, 7, 3 rank 1, 2, 2, 4; 0x0188 is one-segment and ranks first in the
  // second group, listed after every full-segment entry, though its count equals the last full
  // one's; an absent "count" sorts as 0; a null service id or no "program" is full-segment; a
  // member that is not an object is left out.
  const quarn::Array answer = parse(R"([
    {"program": {"service_id": 1026}, "count": 7},
    {"program": {"service_id": 392}, "count": 3},
    {"program": {"service_id": 1024}, "count": 9},
    {"program": {"service_id": null}, "count": 3},
    {"program": {"service_id": 1025}, "count": 7},
    {"program": {"service_id": 400}},
    {"count": 5},
    12,
    {"program": {"service_id": 1027}, "count": 3}])");
  // In the full-segment group the counts run 9, 7, 7, 5, 3, 3. The two sevens share rank 2, so the
  // 5 takes 4 and both threes take 5: a rank is one more than the number of entries with a higher
  // count. Equal counts keep the answer's order, which is why 1026 comes before 1025. The lone 12
  // is gone.
  const std::vector<Ranked> got = ranked(mirsk::rankPresentPrograms(answer));
  const std::vector<Ranked> want = {{1024, 9, 1}, {1026, 7, 2}, {1025, 7, 2}, {-1, 5, 4}, {-1, 3, 5},
                                    {1027, 3, 5}, {392, 3, 1},  {400, -1, 2}};
  EXPECT_EQ(got, want);
  // 0x0188 is the 392 of the list above. 0x0108 differs from it in the 0x80 bit alone, so the
  // 0x100 bit by itself does not make an id one-segment.
  EXPECT_TRUE(mirsk::isOneSegmentServiceId(0x0188));
  EXPECT_FALSE(mirsk::isOneSegmentServiceId(0x0108));
}

// Gives each test a configured address and key, an environment whose work runs when the test says
// so, and counters for the client's two notifications. A test makes its own client, so it can
// change the settings beforehand.
class Client : public ::testing::Test {
 protected:
  // The settings are in place before a test builds its client, as the client prepares its key from
  // them without being asked.
  void SetUp() override {
    defaults.set(mirsk::kTvProgramBaseURLKey, quarn::Value("https://tv.example"));
    cloudtest::storeCloudKey(defaults, mirsk::kTvProgramKeySettings, std::string(72, 'a'));
    observers.push_back(center().add_observer(mirsk::kTavrelDtvApiClientDidReceiveRequestAuthenticateNotification,
                                              nullptr, [this](const quarn::Notification&) { ++authenticated; }));
    observers.push_back(center().add_observer(mirsk::kTavrelDtvApiClientDidReceivePresentProgramsNotification, nullptr,
                                              [this](const quarn::Notification& n) { posted.push_back(n.user_info); }));
  }
  void TearDown() override {
    // The centre is shared by the whole process and the callbacks hold this fixture's address. An
    // observer left behind would be called for a later test's posts, after the fixture is gone.
    for (auto id : observers) center().remove_observer(id);
  }
  static quarn::NotificationCenter& center() { return quarn::NotificationCenter::default_center(); }
  // The client's request, answered with body.
  void answer(const std::string& body) {
    // Exactly one fetch must be waiting, which also proves that the request before it went out
    // once. A failed ASSERT leaves this helper alone, and the calling test goes on.
    std::vector<cloudtest::ManualEnv::Fetch> f = env.takeFetches();
    ASSERT_EQ(f.size(), 1u);
    f[0].done(bytes(body));
    // The client's handling of the answer may be queued work, so it is run here before the test
    // looks at the lists or the posts.
    env.drain();
  }

  // The client is handed a pointer to this. Each test's client is a local, so it is gone before
  // the fixture's members are.
  quarn::UserDefaults defaults{"tavrel.Kelvane"};
  cloudtest::ManualEnv env;
  int authenticated = 0;
  std::vector<quarn::Value> posted;
  std::vector<quarn::NotificationCenter::ObserverId> observers;
};

TEST_F(Client, ARequestBeforeTheKeySendsNothingOneAfterItGoesOut) {
  TavrelDtvApiClient client(env.env(), &defaults);
  // This request is dropped, not kept for later: after the key is ready and a second request is
  // made, exactly one fetch is waiting below.
  client.requestPresentProgramsWithServiceIds({1024}, 1);
  EXPECT_TRUE(env.takeFetches().empty()) << "the key is prepared in the background, not yet kept";
  // Runs the preparation of the key, whose end is told by a single authenticate notification.
  env.drain();
  EXPECT_EQ(authenticated, 1);
  client.requestPresentProgramsWithServiceIds({1024}, 1);
  std::vector<cloudtest::ManualEnv::Fetch> f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].request.method, "GET");
  EXPECT_EQ(f[0].request.headers, std::vector<std::string>{"X-Api-Key: " + std::string(72, 'a')});
  EXPECT_TRUE(f[0].request.httpsOnly);
}

TEST_F(Client, NotConfiguredRequestsAndPostsNothing) {
  // One missing setting is enough to leave the service unconfigured. The drain after construction
  // gives the preparation its chance, so the silence that follows comes from the settings and not
  // from a key that is merely late.
  defaults.remove("TvProgramApiKeyBlock");
  TavrelDtvApiClient client(env.env(), &defaults);
  env.drain();
  client.requestPresentProgramsWithServiceIds({1024}, 1);
  env.drain();
  EXPECT_EQ(authenticated, 0);
  EXPECT_TRUE(env.takeFetches().empty());
}

TEST_F(Client, KeepsEachWavesListFor120SecondsAfterItsLastAnswer) {
  TavrelDtvApiClient client(env.env(), &defaults);
  env.drain();
  // With no ids the address names no wave, yet the answer is kept under the wave that was asked
  // for: TR is set and BS is not.
  client.requestPresentProgramsWithServiceIds({}, 1);
  answer(R"([{"program": {"service_id": 1024}, "count": 3}])");
  ASSERT_TRUE(client.presentProgramsTR());
  EXPECT_FALSE(client.presentProgramsBS());
  ASSERT_EQ(posted.size(), 1u);
  env.advance(100);
  // A second answer within the 120 s replaces the first and starts the clearing again.
  client.requestPresentProgramsWithServiceIds({1025}, 1);
  answer(R"([{"program": {"service_id": 1025}, "count": 8}])");
  ASSERT_TRUE(client.presentProgramsTR());
  EXPECT_EQ(ranked(*client.presentProgramsTR()), (std::vector<Ranked>{{1025, 8, 1}}));
  // The second answer came at 100 s, so its clearing is due at 220 s. Now it is 219 s, well past
  // the 120 s at which the first answer's clearing would have fallen, and the list must still
  // stand.
  env.advance(119);
  EXPECT_TRUE(client.presentProgramsTR()) << "cleared 120 s after the first answer, not the second";
  // At 221 s the list is past its time.
  env.advance(2);
  EXPECT_FALSE(client.presentProgramsTR());
  // Waves 0 and 4 keep nothing but still post the ranked answer.
  for (int wave : {0, 4}) {
    // Both waves are sent as "tr", but their answers must not land in the TR list, which the check
    // after the loop finds still empty.
    client.requestPresentProgramsWithServiceIds({7}, wave);
    answer(R"([{"program": {"service_id": 7}, "count": 1}])");
    EXPECT_FALSE(client.presentPrograms(wave));
  }
  EXPECT_FALSE(client.presentProgramsTR());
  // Two posts came from wave 1 and one each from waves 0 and 4.
  ASSERT_EQ(posted.size(), 4u);
  const quarn::Value* json = posted.back().find("json");
  ASSERT_TRUE(json && json->array());
  EXPECT_EQ(ranked(*json->array()), (std::vector<Ranked>{{7, 1, 1}}));
}

TEST_F(Client, AnswersThatAreNotAJsonArrayOrFailedTransfersChangeNothing) {
  TavrelDtvApiClient client(env.env(), &defaults);
  env.drain();
  // In turn: valid JSON that is an object, no body at all, text that is no JSON, and an array cut
  // short. answer() wants one new fetch in each round, so a bad answer must not hold up the next
  // request.
  for (const char* body : {"{\"message\":\"Forbidden\"}", "", "<html>", "[1,"}) {
    client.requestPresentProgramsWithServiceIds({1024}, 2);
    answer(body);
  }
  client.requestPresentProgramsWithServiceIds({1024}, 2);
  std::vector<cloudtest::ManualEnv::Fetch> f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  f[0].failed({"NSURLErrorDomain", -1004, "cannot connect"});
  env.drain();
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(client.presentProgramsBS());
  // A clearing timer belongs to a kept list. None was kept, so any timer here would be a retry or
  // a clearing of nothing.
  EXPECT_TRUE(env.timerDelays().empty()) << "no clearing scheduled, no retry";
}

// Against the fake service over TLS: the key deciphered from the fake's settings (enciphered by
// openssl) is the "X-Api-Key" the fake holds, and the answer is ranked.
TEST_F(Client, TheFakeServiceOverTlsReceivesTheDecipheredKey) {
  const std::string ranking = quarn::testing::home() + "/ranking.json";
  const std::string answerText = R"([{"program":{"service_id":1024},"count":5},{"program":{"service_id":392},"count":9}])";
  ASSERT_TRUE(quarn::paths::write_file_atomically(ranking, answerText.data(), answerText.size()));
  quarn::testing::CloudFakes fakes("tvprogram", ranking);
  ASSERT_TRUE(fakes.ok());
  // The fake's settings must be in before the client is built, since the client starts on its key
  // from its construction.
  ASSERT_TRUE(fakes.applySettings(defaults));
  mirsk::CloudEnv e = env.env();
  // Just the fetch is real. The queues stay in the test's hands, so the client still runs when
  // drained.
  e.fetch = mirsk::CloudEnv::standard().fetch;  // the real downloader
  TavrelDtvApiClient client(e, &defaults);
  env.drain();
  client.requestPresentProgramsWithServiceIds({1024, 392}, 1);
  // The transfer ends in its own time, so the test waits up to 20 s for its result to be queued
  // and then runs it on this thread.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return env.mainQueued(); }, 20));
  env.drain();
  ASSERT_TRUE(client.presentProgramsTR());
  // 392 has the higher count but is one-segment, so it is listed second and still ranks 1 in its
  // own group.
  EXPECT_EQ(ranked(*client.presentProgramsTR()), (std::vector<Ranked>{{1024, 5, 1}, {392, 9, 1}}));
  const std::vector<quarn::Dictionary> requests = fakes.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].at("api_key_ok").to_bool());
  EXPECT_EQ(*requests[0].at("query").string(), "broadcast_type=tr&service_ids=1024&service_ids=392");
}

// The downloader's request form: https alone refuses http; the fake's certificate holds against
// its CA and not against the system store; an answer over the bound fails.
TEST(CloudRequests, HttpsAloneVerifiedAndBounded) {
  quarn::testing::CloudFakes fakes("tvprogram");
  ASSERT_TRUE(fakes.ok());
  // Gives 0 for success and the error's code otherwise, so one comparison covers both. The first
  // callback empties what was gathered, so the body is that of the response begun last.
  auto run = [](const std::string& url, mirsk::HttpTransferOptions o, std::string* body = nullptr) {
    mirsk::HttpTransferError error;
    std::string got;
    const bool ok = mirsk::HttpTransfer::run(
        url, o, [&](int64_t) { got.clear(); }, [&](const uint8_t* d, size_t n) { got.append((const char*)d, n); }, &error);
    if (body) *body = got;
    return ok ? 0L : error.code;
  };
  mirsk::HttpTransferOptions verified;
  verified.httpsOnly = true;
  verified.caFile = fakes.caFile();
  verified.headers = {"X-Api-Key: " + fakes.key("tvprogram_api_key")};
  std::string body;
  EXPECT_EQ(run(fakes.base() + mirsk::kRankingPath, verified, &body), 0);
  // Started without a ranking file, the fake answers with an empty list.
  EXPECT_EQ(body, "[]");
  mirsk::HttpTransferOptions systemStore = verified;
  // With no CA file named, the system's store decides, and it does not know the fake's CA. The URL
  // and the key are unchanged, so the certificate alone makes the difference.
  systemStore.caFile.clear();
  EXPECT_EQ(run(fakes.base() + mirsk::kRankingPath, systemStore), -1202);

  const std::string dir = quarn::testing::make_temp_dir("bound");
  // One byte over the first bound of 1000. The same file passes at 1001, so an answer of exactly
  // the bound is allowed.
  const std::string big(1001, 'x');
  ASSERT_TRUE(quarn::paths::write_file_atomically(dir + "/big", big.data(), big.size()));
  quarn::testing::LoopbackHttpServer server(dir);
  ASSERT_TRUE(server.running());
  mirsk::HttpTransferOptions bounded;
  bounded.maxBodyBytes = 1000;
  EXPECT_EQ(run(server.url("/big"), bounded), -1103);
  bounded.maxBodyBytes = 1001;
  EXPECT_EQ(run(server.url("/big"), bounded), 0);
  // This very URL was fetched a line earlier, so the refusal can come from nothing but its http
  // scheme.
  bounded.httpsOnly = true;
  EXPECT_EQ(run(server.url("/big"), bounded), -1002);
}

}  // namespace
