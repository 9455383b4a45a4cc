// The object-store client against the fakes of tools/cloud-fakes over TLS: the user API's
// token, quota and traffic, the store's listings, temporary URLs and transfers, their result
// codes, and the client's mends (exact-name sizes, encoded names, UTC listing times, refused
// removals of everything, downloads that keep the old file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/http_server.h"
#include "tools/testing/testing.h"
#include "tv-app/cloud/baidu_repository.h"
#include "tv-app/cloud/cloud_http.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/stream/web_request.h"

namespace {

using mirsk::BaiduFile;
using mirsk::BaiduQuota;
using mirsk::BaiduRepository;
using quarn::testing::CloudFakes;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// One set of fakes serves the whole suite, so state that could leak between tests is reset in
// SetUp: the standard defaults, the fakes' control file and the user name. Each user name doubles
// as its container's name in the store.
class Store : public ::testing::Test {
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
    mirsk::resetCloudNotConfiguredLog();
    // The control file lives in the shared fakes' folder, so failures a previous test asked for
    // would otherwise still be in force here.
    control("{}");
    // This has to follow reset_standard(), which would otherwise discard the settings that point
    // the client at the fakes.
    ASSERT_TRUE(fakes_->applySettings(defaults()));
    // Each test has its own users (containers), so what one stores never meets another.
    static int serial = 0;
    user = "u" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    now = double(std::time(nullptr));
  }
  static quarn::UserDefaults& defaults() { return quarn::UserDefaults::standard(); }
  static void control(const std::string& json) {
    // Each call replaces the whole control file, so a setting from an earlier call ends unless it
    // is repeated. The atomic write keeps the running fakes from reading half a file.
    ASSERT_TRUE(quarn::paths::write_file_atomically(fakes_->dir() + "/control.json", json.data(), json.size()));
  }
  BaiduRepository repository() {
    // The clock reads the fixture's now at each call, so a test moves time for repositories it
    // already holds by changing that field. The lambda captures this, so a repository must not
    // outlive the test.
    return BaiduRepository([this] { return now; }, &defaults());
  }
  // The requests logged since the mark.
  size_t mark() const { return fakes_->requests().size(); }
  std::vector<quarn::Dictionary> since(size_t at) const {
    std::vector<quarn::Dictionary> all = fakes_->requests();
    // Pair this with mark(): the count taken before an action is the index of the first request
    // the action causes. The clamp keeps the range valid should the log be shorter than the mark.
    return std::vector<quarn::Dictionary>(all.begin() + long(std::min(at, all.size())), all.end());
  }
  static std::string field(const quarn::Dictionary& r, const char* name) {
    auto it = r.find(name);
    return it != r.end() && it->second.string() ? *it->second.string() : "";
  }
  std::string objectFile(const std::string& container, const std::string& name) const {
    return fakes_->objectFile(container, name);
  }
  std::string localFile(const std::string& name, const std::string& content) {
    const std::string path = quarn::testing::home() + "/" + name;
    EXPECT_TRUE(quarn::paths::write_file_atomically(path, content.data(), content.size()));
    return path;
  }
  void put(BaiduRepository& r, const std::string& path, const std::string& content) {
    std::string stored;
    // ASSERT_EQ leaves only this helper, so after a failed upload the calling test still runs on
    // with the object absent. Each call reuses the same local file, which is fine because the
    // upload has finished by the time it returns.
    ASSERT_EQ(r.upload(user, localFile("put.bin", content), path, "", stored), 0) << path;
  }

  static CloudFakes* fakes_;
  std::string user;
  double now = 0;
};
CloudFakes* Store::fakes_ = nullptr;

TEST_F(Store, ServersByPrefixAndTheTokenCache) {
  struct Case {
    std::string prefix;
    std::string server;
    std::string sent;
  };
  // The prefix picks the server, and the two non-production ones are rewritten before sending:
  // "qvs_u1" goes to staging as "qvx_u1". An id without a prefix goes to production unchanged.
  const std::vector<Case> cases = {
      {"qvs_", "staging", "qvx_"}, {"qvd_", "development", "qvx_"}, {"qvx_", "production", "qvx_"}, {"", "production", ""}};
  for (const Case& c : cases) {
    BaiduRepository r = repository();
    const std::string id = c.prefix + user;
    const size_t at = mark();
    mirsk::BaiduAccessToken token, again;
    ASSERT_EQ(r.getAccessToken(id, token), 0) << id;
    EXPECT_EQ(token.userId, c.sent + user);
    EXPECT_EQ(token.expires, int32_t(now) + 120);
    // With a token fetched at T, the call at T+119 must reuse it and the one at T+120 must not, so
    // the moment of expiry already counts as expired. The log is read between the two, which is
    // why it holds a single request.
    now += 119;
    ASSERT_EQ(r.getAccessToken(id, again), 0);
    EXPECT_EQ(again.accessToken, token.accessToken) << "cached for 120 s";
    const std::vector<quarn::Dictionary> sent = since(at);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0], "server"), c.server);
    EXPECT_EQ(field(sent[0], "query"), "qvxUid=" + c.sent + user);
    now += 1;
    ASSERT_EQ(r.getAccessToken(id, again), 0);
    EXPECT_NE(again.accessToken, token.accessToken) << "fetched again once expired";
  }
}

TEST_F(Store, QuotaCacheRefreshesUsedBytesFromTheStore) {
  BaiduRepository r = repository();
  put(r, "rec/a.ts", std::string(100, 'a'));
  // A second repository has its own caches. Uploads made through r are unknown to it, so a right
  // figure for the second file can only come from the store.
  BaiduRepository q = repository();
  size_t at = mark();
  BaiduQuota quota;
  ASSERT_EQ(q.getQuota(user, quota), 0);
  EXPECT_EQ(quota.used, 100u);
  EXPECT_EQ(quota.total, 10ull * 1024 * 1024 * 1024);
  put(r, "rec/b.ts", std::string(50, 'b'));
  at = mark();
  ASSERT_EQ(q.getQuota(user, quota), 0);
  EXPECT_EQ(quota.used, 150u) << "the used bytes from the container's header";
  std::vector<quarn::Dictionary> sent = since(at);
  // The token request shows up here because the first getQuota left none cached for this
  // repository.
  ASSERT_EQ(sent.size(), 2u);  // token, then the store
  EXPECT_EQ(field(sent[1], "query"), "limit=0");
  // A store answer without the header falls back to the user API.
  control(R"({"fail": [{"method": "GET", "path": "/v1/AUTH_quarn/", "status": 500}], "quota_total": 777})");
  at = mark();
  ASSERT_EQ(q.getQuota(user, quota), 0);
  EXPECT_EQ(quota.total, 777u);
  sent = since(at);
  // The token is cached by now, so the two requests are the failed store read and the user API
  // call that replaces it. The total of 777 proves that the cached 10 GiB was replaced as well.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(field(sent[1], "path"), "/api/v2/StorageAccountConoHa/Quota");
}

TEST_F(Store, ListingPagesDirectoriesAndUtcTimes) {
  BaiduRepository r = repository();
  for (const char* name : {"rec/1.ts", "rec/2.ts", "rec/3.ts", "rec/sub/x.ts", "other/y.ts"}) put(r, name, "data");
  // 2019-05-20T10:11:12 UTC, read as UTC whatever the zone.
  const time_t stamp = 1558347072;
  struct utimbuf times {stamp, stamp};
  ASSERT_EQ(::utime(objectFile(user, "rec/1.ts").c_str(), &times), 0);
  const char* zone = std::getenv("TZ");
  // The value is copied because the setenv below may invalidate the pointer getenv returned.
  const std::string oldZone = zone ? zone : "";
  // In Tokyo, nine hours ahead of UTC, a listing time wrongly read as local would be off by 32400
  // seconds, so the comparison with stamp would fail.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  std::vector<BaiduFile> entries;
  const size_t at = mark();
  const int rc = r.list(user, "/rec", entries, 2);
  // The zone is put back before the first ASSERT, since a failing one returns at once and would
  // leave the later tests running in Tokyo time.
  if (zone) setenv("TZ", oldZone.c_str(), 1); else unsetenv("TZ");
  tzset();
  ASSERT_EQ(rc, 0);
  // Three files and one directory: rec/sub/x.ts is folded into its folder by the delimiter, and
  // other/y.ts lies outside the prefix.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, "/rec/1.ts");
  EXPECT_EQ(entries[0].name, "/rec/1.ts");
  EXPECT_EQ(entries[0].size, 4u);
  EXPECT_EQ(entries[0].modified, stamp);
  EXPECT_TRUE(entries[3].directory);
  EXPECT_EQ(entries[3].path, "/rec/sub/");
  EXPECT_EQ(entries[3].size, 0u);
  // Pages of 2: limit=2, limit=4 (full again), limit=6 (nothing past 4: the end).
  const std::vector<quarn::Dictionary> sent = since(at);
  // Only the limit grows from request to request, so each answer repeats the entries of the one
  // before. The four entries above show that the repeats are not added twice.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(field(sent[0], "query"), "limit=2&delimiter=/&prefix=rec/");
  EXPECT_EQ(field(sent[2], "query"), "limit=6&delimiter=/&prefix=rec/");
}

TEST_F(Store, ResultCodesOfFailures) {
  BaiduRepository r = repository();
  std::vector<BaiduFile> entries;
  // The list codes told apart in this test are 2 for a missing container, 3 for another error
  // status and 1 when no server answers or none is configured.
  EXPECT_EQ(r.list(user, "rec", entries, 10), 2) << "no container: 404";
  control(R"({"fail": [{"method": "GET", "path": "/v1/AUTH_quarn/", "status": 500}]})");
  EXPECT_EQ(r.list(user, "rec", entries, 10), 3);
  control("{}");
  // A closed port, and no server at all (not configured: nothing is sent).
  BaiduRepository closed = repository();
  // The fresh repository matters: r already holds a token and could skip the user API, whereas
  // this one has to ask the closed port for its token first.
  defaults().set(mirsk::kCloudUserApiProductionURLKey, quarn::Value(std::string("https://127.0.0.1:1")));
  EXPECT_EQ(closed.list(user, "rec", entries, 10), 1);
  defaults().remove(mirsk::kCloudUserApiProductionURLKey);
  const size_t at = mark();
  BaiduQuota quota;
  EXPECT_EQ(closed.getQuota(user, quota), 1);
  EXPECT_EQ(closed.getDownloadFlow(user, quota), 1);
  // User ids that would cut or extend a request are refused before any.
  for (const char* bad : {"a&b", "a?b", "a#b", "a b", "a/b", ""}) {
    BaiduRepository s = repository();
    mirsk::BaiduAccessToken token;
    // The production URL is still removed here, so a well-formed id would give 1. Getting 3 shows
    // that the id is checked before the server is looked up.
    EXPECT_EQ(s.getAccessToken(bad, token), 3) << bad;
    EXPECT_EQ(s.getQuota(bad, quota), 3) << bad;
    EXPECT_EQ(s.notifyDownloadFlowDelta(bad, 1), 3) << bad;
  }
  EXPECT_EQ(since(at).size(), 0u);
}

TEST_F(Store, TemporaryUrlsSignedReadAndRefused) {
  control(R"({"no_key": true})");
  ::unlink((fakes_->dir() + "/store/.temp_url_key").c_str());
  // With no key on the account, the client has to install one, and this setting fixes which, so
  // that the stored key can be compared below.
  defaults().set(mirsk::kCloudTempUrlDefaultKeyKey, quarn::Value(std::string("abcdefgh")));
  BaiduRepository r = repository();
  const std::string content = "0123456789abcdef";
  put(r, "rec/a.ts", content);
  // Only the longer name is stored. It is the neighbour that a prefix listing for rec/b.ts will
  // find further down.
  put(r, "rec/b.ts.part", "partial");
  std::string url;
  unsigned long long bytes = 0;
  size_t at = mark();
  ASSERT_EQ(r.getDownloadUrl(user, "/rec/a.ts", "", url, bytes), 0);
  EXPECT_EQ(bytes, content.size());
  const std::vector<quarn::Dictionary> sent = since(at);
  ASSERT_EQ(sent.size(), 3u) << "size, key, and the key installed";
  EXPECT_EQ(field(sent[2], "method"), "POST");
  EXPECT_EQ(quarn::testing::read_text(fakes_->dir() + "/store/.temp_url_key"), "abcdefgh");
  const std::string expires = std::to_string(int64_t(now) + 43200);
  const std::string head = fakes_->base() + "/v1/AUTH_quarn/" + user + "/rec/a.ts?temp_url_sig=";
  ASSERT_EQ(url.substr(0, head.size()), head);
  // The 40 characters of signature are stepped over rather than compared; whether they are right
  // is shown by the store accepting the URL below.
  EXPECT_EQ(url.substr(head.size() + 40), "&temp_url_expires=" + expires);

  std::vector<uint8_t> body;
  EXPECT_EQ(webRequest::get(url, body), 200);
  EXPECT_EQ(std::string(body.begin(), body.end()), content);
  body.clear();
  // Both ends of the range count, so 4 to 7 is four bytes.
  EXPECT_EQ(webRequest::get(url, body, 4, 7), 206);
  EXPECT_EQ(std::string(body.begin(), body.end()), "4567");
  // A server that ignores the range: the same bytes, no more.
  control(R"({"ignore_range": true})");
  body.clear();
  // The status stays 200 because the server sent the whole object; the cut to the four bytes
  // happens on the client's side.
  EXPECT_EQ(webRequest::get(url, body, 4, 7), 200);
  EXPECT_EQ(std::string(body.begin(), body.end()), "4567");
  std::string broken = url;
  // The first signature character is swapped for one that surely differs, so the signature cannot
  // match by chance.
  broken[head.size()] = broken[head.size()] == '0' ? '1' : '0';
  body.clear();
  EXPECT_EQ(webRequest::get(broken, body), 401);
  EXPECT_TRUE(body.empty());
  // The URL lives 43200 seconds, so moving the fakes' clock on by 43201 puts it just past its end.
  control(R"({"clock": 43201})");
  EXPECT_EQ(webRequest::get(url, body), 401) << "expired after 12 hours";
  control("{}");

  // The key is kept: no second installation.
  at = mark();
  ASSERT_EQ(r.getDownloadUrl(user, "rec/a.ts", "", url, bytes), 0);
  // These are the size and key lookups; the POST that installed the key is gone.
  EXPECT_EQ(since(at).size(), 2u);
  // A missing object beside a longer neighbour is missing, not the neighbour.
  EXPECT_EQ(r.getDownloadUrl(user, "rec/b.ts", "", url, bytes), 2);
  EXPECT_TRUE(url.empty());
  // Here the listing finds nothing at all, which gives 5. Above, it found only a longer name,
  // which gives 2.
  EXPECT_EQ(r.getDownloadUrl(user, "rec/none.ts", "", url, bytes), 5);
  // An account without a key whose installation is answered 200 fails with 3.
  ::unlink((fakes_->dir() + "/store/.temp_url_key").c_str());
  control(R"({"fail": [{"method": "POST", "path": "/v1/AUTH_quarn", "status": 200}]})");
  EXPECT_EQ(r.getDownloadUrl(user, "rec/a.ts", "", url, bytes), 3);
  control("{}");
  // Without a configured default the client makes up a key of its own, so only its form can be
  // checked: eight lower-case letters.
  defaults().remove(mirsk::kCloudTempUrlDefaultKeyKey);
  ASSERT_EQ(r.getDownloadUrl(user, "rec/a.ts", "", url, bytes), 0);
  const std::string key = quarn::testing::read_text(fakes_->dir() + "/store/.temp_url_key");
  EXPECT_EQ(key.size(), 8u);
  EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << key;
}

TEST_F(Store, NamesWithReservedCharactersStayWhole) {
  BaiduRepository r = repository();
  // Sent raw, the space, &, ?, # and % would each break or change a URL, so this one name covers
  // the listing, the signature and the download.
  const std::string odd = "rec/a b&c?d#e%f.ts";
  put(r, odd, "odd");
  put(r, "x&prefix=", "x");
  put(r, "keep/1.ts", "keep");
  std::vector<BaiduFile> entries;
  ASSERT_EQ(r.list(user, "rec", entries, 100), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "/" + odd);
  std::string url;
  unsigned long long bytes = 0;
  // The path goes back in just as the listing returned it, leading slash included, so the two
  // calls must agree on how a name is written.
  ASSERT_EQ(r.getDownloadUrl(user, entries[0].path, "", url, bytes), 0);
  EXPECT_EQ(bytes, 3u);
  std::vector<uint8_t> body;
  EXPECT_EQ(webRequest::get(url, body), 200) << "signed over the name the store reads";
  EXPECT_EQ(std::string(body.begin(), body.end()), "odd");
  // The prefix "x&prefix=" is that object's name, not a second query key.
  ASSERT_EQ(r.remove(user, "x&prefix="), 0);
  EXPECT_FALSE(exists(objectFile(user, "x&prefix=")));
  // Were the & sent unencoded, the request would carry a second, empty prefix, which can match
  // every object in the container. That these two survive shows that the name went through as one
  // value.
  EXPECT_TRUE(exists(objectFile(user, "keep/1.ts")));
  EXPECT_TRUE(exists(objectFile(user, odd)));
}

TEST_F(Store, TransfersStoreReadAndRemove) {
  BaiduRepository r = repository();
  std::string stored;
  // A first store creates the container.
  size_t at = mark();
  ASSERT_EQ(r.upload(user, localFile("a.bin", "hello"), "/a/one.ts", "", stored), 0);
  EXPECT_EQ(stored, "/a/one.ts");
  std::vector<std::string> methods;
  for (const auto& q : since(at)) methods.push_back(field(q, "method") + " " + field(q, "path"));
  // The token and the quota come first, as the room is checked before anything is sent. The first
  // PUT then fails for want of a container, which is created, and the same PUT is repeated.
  EXPECT_EQ(methods, (std::vector<std::string>{
                         "GET /api/v2/StorageAccountConoHa/Token", "GET /api/v2/StorageAccountConoHa/Quota",
                         "PUT /v1/AUTH_quarn/" + user + "/a/one.ts", "PUT /v1/AUTH_quarn/" + user,
                         "PUT /v1/AUTH_quarn/" + user + "/a/one.ts"}));
  EXPECT_EQ(quarn::testing::read_text(objectFile(user, "a/one.ts")), "hello");
  put(r, "a/two.ts", "two");
  put(r, "ab.ts", "ab");
  // A file of 0 bytes: nothing after the token.
  at = mark();
  // Both refusals give 4 and are decided from the local file alone, which is why the log stays
  // empty.
  EXPECT_EQ(r.upload(user, localFile("empty.bin", ""), "a/e.ts", "", stored), 4);
  EXPECT_EQ(r.upload(user, quarn::testing::home() + "/missing", "a/e.ts", "", stored), 4);
  EXPECT_EQ(since(at).size(), 0u) << "the token is cached";
  // Room: used 10 (hello + two + ab) of 21.
  BaiduRepository fresh = repository();
  // A new repository is needed because r has already cached a quota with the larger total. With 10
  // bytes used, 12 more make 22 and are refused, while 11 more make exactly 21 and still fit.
  control(R"({"quota_total": 21})");
  EXPECT_EQ(fresh.upload(user, localFile("12.bin", std::string(12, 'x')), "a/12.ts", "", stored), 6);
  EXPECT_EQ(fresh.upload(user, localFile("11.bin", std::string(11, 'x')), "a/11.ts", "", stored), 0);
  control("{}");

  const std::string local = localFile("local.ts", "old content");
  EXPECT_EQ(r.download(user, "a/none.ts", local), 3);
  EXPECT_EQ(quarn::testing::read_text(local), "old content") << "a failed read keeps the file";
  ASSERT_EQ(r.download(user, "/a/one.ts", local), 0);
  EXPECT_EQ(quarn::testing::read_text(local), "hello");
  // The trailing dot in the pattern below leaves local.ts itself out, so only names that extend
  // it, such as a leftover partial download, are collected.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(quarn::testing::home()))
    if (entry.path().filename().string().rfind("local.ts.", 0) == 0) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << "no temporary file stays";

  // Removal: everything is refused, a prefix is matched as text, none found is 2.
  at = mark();
  // An empty prefix matches every object, and "/" becomes empty once its leading slash is dropped.
  // Both are refused before a request is made.
  EXPECT_EQ(r.remove(user, ""), 3);
  EXPECT_EQ(r.remove(user, "/"), 3);
  EXPECT_EQ(since(at).size(), 0u);
  EXPECT_EQ(r.remove(user, "zzz/"), 2);
  ASSERT_EQ(r.remove(user, "a/"), 0);
  EXPECT_FALSE(exists(objectFile(user, "a/one.ts")));
  EXPECT_FALSE(exists(objectFile(user, "a/two.ts")));
  // ab.ts begins with "a" but not with "a/", so the slash in the prefix is what keeps it.
  EXPECT_TRUE(exists(objectFile(user, "ab.ts")));
}

TEST_F(Store, DownloadTrafficReportsAddUp) {
  BaiduRepository r = repository();
  const std::string id = "qvs_" + user;
  const size_t at = mark();
  ASSERT_EQ(r.notifyDownloadFlowDelta(id, 30000000), 0);
  ASSERT_EQ(r.notifyDownloadFlowDelta(id, 5), 0);
  BaiduQuota flow;
  ASSERT_EQ(r.getDownloadFlow(id, flow), 0);
  // The sum is formed on the server: the second report carries just its own 5 bytes, as its body
  // shows below.
  EXPECT_EQ(flow.used, 30000005u);
  const std::vector<quarn::Dictionary> sent = since(at);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(field(sent[0], "server"), "staging");
  const quarn::Value body = sent[1].at("body");
  // The staging prefix has done its work in choosing the server, so the body carries the rewritten
  // id, as the token queries do.
  EXPECT_EQ(*body.find("QvxUid")->string(), "qvx_" + user);
  EXPECT_EQ(body.find("Size")->to_integer(), 5);
}

TEST(CloudHttp, BoundedBodiesAndEncodedNames) {
  quarn::testing::TempDir dir("cloud-http");
  // This is one byte over the limit, the smallest body that must be refused.
  const std::string big(mirsk::kCloudHttpMaxBodyBytes + 1, 'x');
  ASSERT_TRUE(quarn::paths::write_file_atomically(dir.path() + "/big", big.data(), big.size()));
  ASSERT_TRUE(quarn::paths::write_file_atomically(dir.path() + "/small", "abc", 3));
  quarn::testing::LoopbackHttpServer server(dir.path());
  ASSERT_TRUE(server.running());
  mirsk::CloudHttpRequest request;
  request.url = server.url("/big");
  mirsk::CloudHttpResponse r = mirsk::cloudHttp(request);
  EXPECT_TRUE(r.transportError);
  // An oversized body is reported like a failed connection, with no status, so a caller cannot
  // take a cut body for a complete answer.
  EXPECT_EQ(r.status, 0);
  request.url = server.url("/small");
  r = mirsk::cloudHttp(request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "abc");
  EXPECT_TRUE(r.header("content-length"));
  request.url = "ftp://127.0.0.1/x";
  EXPECT_TRUE(mirsk::cloudHttp(request).transportError);

  EXPECT_EQ(mirsk::cloudUrlEncode("rec/a-b_c.d~e.ts"), "rec/a-b_c.d~e.ts");
  // The slash above stays as it is, so folders in object names survive, but % is itself encoded. A
  // name that is already encoded would therefore be encoded twice: "%20" would become "%2520".
  EXPECT_EQ(mirsk::cloudUrlEncode("a b&c?d#e%"), "a%20b%26c%3Fd%23e%25");
}

}  // namespace
