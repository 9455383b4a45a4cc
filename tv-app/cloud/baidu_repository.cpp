/*
 * Lists, uploads, downloads, removes and signs links for objects in a cloud store, and asks a user
 * API for tokens, quota and download flow. Store operations first call getAccessToken, which gives
 * the endpoint, the token and the normalised user id that name the container. The token and the
 * quota's total are kept in members for a short time, so calls on one repository share them.
 * Answers are read through the JSON helpers, which turn a wrong shape into kBaiduBadAnswer.
 * Results come back as kBaidu codes, with the values in reference arguments and the details on
 * stderr.
 */
#include "tv-app/cloud/baidu_repository.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/test_clock.h"
#include "tv-app/cloud/cloud_http.h"
#include "tv-app/cloud/cloud_settings.h"

namespace mirsk {

namespace {

constexpr const char* kApi = "/api/v2/StorageAccountConoHa/";
constexpr const char* kAcceptJson = "Accept: application/json";
// Counted from the moment of the answer, on this repository's own clock, for both the token and
// the quota's total.
constexpr int32_t kCacheSeconds = 120;
// 12 hours (12 * 3600), the life of a signed download link.
constexpr int32_t kTempUrlSeconds = 43200;

void say(const char* op, const std::string& text) { std::fprintf(stderr, "BaiduRepository::%s %s\n", op, text.c_str()); }

// 1 after a transport failure, else 3, with the lines the failure gives.
int failed(const char* op, const CloudHttpResponse& r, bool withText = true) {
  say(op, "status_code " + std::to_string(r.status));
  if (r.transportError) {
    say(op, "error message: " + r.error);
    return kBaiduTransport;
  }
  if (withText) say(op, "error text: " + r.body.substr(0, 512));
  return kBaiduBadAnswer;
}

bool parse(const char* op, const std::string& body, picojson::value& out) {
  // A store answers an empty listing with 204 and no body: that is an empty array.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    out = picojson::value(picojson::array{});
    return true;
  }
  const std::string error = picojson::parse(out, body);
  if (error.empty()) return true;
  say(op, "json parse error " + error);
  return false;
}

// The pointer leads into v and is valid only while v lives unchanged. A value that is no object
// answers null just like a missing key, so callers need no separate check; a key holding a JSON
// null still gives a non-null pointer.
const picojson::value* member(const picojson::value& v, const char* name) {
  if (!v.is<picojson::object>()) return nullptr;
  const auto& o = v.get<picojson::object>();
  const auto it = o.find(name);
  return it == o.end() ? nullptr : &it->second;
}

// A JSON integer as picojson reads it (an int64 where it fits, else a whole double).
bool integerOf(const picojson::value* v, int64_t& out) {
  if (!v) return false;
  if (v->is<int64_t>()) {
    out = v->get<int64_t>();
    return true;
  }
  if (!v->is<double>()) return false;
  const double d = v->get<double>();
  // 5.0 passes and 5.5 does not. The bound of 9.0e18 lies below 2^63 (about 9.22e18), so the cast
  // on the next line stays in range; without it, converting a huge double would be undefined.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e18) return false;
  out = int64_t(d);
  return true;
}

// Sizes and counters come through here: -1 is refused instead of wrapping to a huge unsigned
// number, and out is left untouched on failure.
bool unsignedOf(const picojson::value* v, uint64_t& out) {
  int64_t n = 0;
  if (!integerOf(v, n) || n < 0) return false;
  out = uint64_t(n);
  return true;
}

// Paths on this class's side begin with "/", object names in the store do not: "/rec/a.ts" becomes
// "rec/a.ts". One slash is dropped, so "//a" becomes "/a".
std::string dropLeadingSlash(const std::string& path) { return !path.empty() && path[0] == '/' ? path.substr(1) : path; }

bool successOf(long status, std::initializer_list<long> ok) {
  for (long s : ok)
    if (status == s) return true;
  return false;
}

// Gives 40 lower-case hex digits, two for each of the 20 bytes of a SHA-1 code: the high half of
// the byte first, then the low half, so 0x3f becomes "3f".
std::string hmacSha1Hex(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac,
       &length);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

// Eight lower-case letters from the secure generator; "" when it fails.
std::string randomKey() {
  std::string key;
  while (key.size() < 8) {
    unsigned char b = 0;
    if (RAND_bytes(&b, 1) != 1) return "";
    // A byte of 233 gives 'z' (233 % 26 = 25). Bytes from 234 to 255 are thrown away and drawn
    // again, since they would make 'a' to 'v' more likely; the loop can therefore take more than
    // eight draws.
    if (b < 26 * 9) key += char('a' + b % 26);  // no bias: 234 is a multiple of 26
  }
  return key;
}

// "year-month-dayThour:minute:second.fraction" in UTC, as the store writes it; 0 when not.
time_t utcOf(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The scan stops after the whole seconds, so a fraction is ignored. Fewer than six numbers give
  // 0, which callers store as the modification time without failing.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads the fields as UTC; mktime would shift the time by the local zone.
  return timegm(&t);
}

}  // namespace

// Cuts the entries from start up to start + count out of a listing that begins at the store's
// first entry. With 250 entries, start 200 and count 100, the page gets the 50 entries from 200 to
// 249. Nothing at or after start is kBaiduEmpty, which list takes as the normal end. A malformed
// entry in the range fails the call, and page may then already hold the entries before it.
int baiduReadListing(const std::string& body, int start, int count, std::vector<BaiduFile>& page) {
  page.clear();
  picojson::value json;
  if (!parse("listRange", body, json)) return kBaiduBadAnswer;
  if (!json.is<picojson::array>()) return kBaiduBadAnswer;
  const auto& entries = json.get<picojson::array>();
  if (entries.empty()) {
    say("listRange", "is empty");
    return kBaiduEmpty;
  }
  if (start < 0 || count < 0) return kBaiduBadAnswer;
  if (entries.size() <= size_t(start)) {
    say("listRange", "is empty length:" + std::to_string(entries.size()) + " start:" + std::to_string(start));
    return kBaiduEmpty;
  }
  const size_t end = std::min(entries.size(), size_t(start) + size_t(count));
  for (size_t i = size_t(start); i < end; ++i) {
    const picojson::value& e = entries[i];
    if (!e.is<picojson::object>()) return kBaiduBadAnswer;
    BaiduFile f;
    // An entry with "subdir" stands for a group of deeper names, not for an object, so it has
    // neither size nor time. The store's text is kept whole, with a closing slash if it has one.
    if (const picojson::value* subdir = member(e, "subdir")) {
      if (!subdir->is<std::string>()) return kBaiduBadAnswer;
      f.directory = true;
      f.path = f.name = "/" + subdir->get<std::string>();
    } else {
      const picojson::value* name = member(e, "name");
      if (!name || !name->is<std::string>()) return kBaiduBadAnswer;
      f.path = f.name = "/" + name->get<std::string>();
      // A missing "bytes" leaves the size at its default, but one that is present and not a whole
      // number from 0 up makes the answer bad.
      if (member(e, "bytes") && !unsignedOf(member(e, "bytes"), f.size)) return kBaiduBadAnswer;
      if (const picojson::value* modified = member(e, "last_modified")) {
        if (!modified->is<std::string>()) return kBaiduBadAnswer;
        f.modified = utcOf(modified->get<std::string>());
      }
    }
    page.push_back(std::move(f));
  }
  return kBaiduOk;
}

// An empty now means the test clock's UTC time and a null defaults means the standard user
// defaults. A given defaults object is used through its pointer at each lookup, so it must live as
// long as the repository is used.
BaiduRepository::BaiduRepository(std::function<double()> now, quarn::UserDefaults* defaults)
    : now_(std::move(now)), defaults_(defaults) {}

int32_t BaiduRepository::now() const { return int32_t(now_ ? now_() : quarn::test_clock::utc_now()); }

quarn::UserDefaults& BaiduRepository::defaults() const {
  return defaults_ ? *defaults_ : quarn::UserDefaults::standard();
}

// Looked up again for each request, so a changed setting counts from the next request on.
std::string BaiduRepository::caFile() const { return defaults().string(kCloudCAFileKey).value_or(""); }

// The ranges are spelled out, so the answer doesn't depend on the locale and bytes outside ASCII
// are refused. The id goes unencoded into the signed path in getDownloadUrl, which relies on this
// narrow set.
bool BaiduRepository::validUserId(const std::string& userId) {
  if (userId.empty()) return false;
  for (unsigned char c : userId)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// The first four characters choose the server: "qvd_abc" goes to the development URL and "qvs_abc"
// to the staging URL, both with the id "qvx_abc"; other ids go to production unchanged. Callers
// must send normalisedId, not userId. An empty result means that no base URL was found, which
// callers report as kBaiduTransport.
std::string BaiduRepository::getServer(const std::string& userId, std::string& normalisedId) {
  const std::string prefix = userId.substr(0, 4);
  const char* key = kCloudUserApiProductionURLKey;
  normalisedId = userId;
  if (prefix == "qvd_" || prefix == "qvs_") {
    key = prefix == "qvd_" ? kCloudUserApiDevelopmentURLKey : kCloudUserApiStagingURLKey;
    normalisedId = "qvx_" + userId.substr(4);
  }
  return cloudBaseURL(defaults(), key).value_or("");
}

int BaiduRepository::getAccessToken(const std::string& userId, BaiduAccessToken& token) {
  if (!validUserId(userId)) {
    say("getAccessToken", "refuses the user id");
    return kBaiduBadAnswer;
  }
  // Within the cache time the kept token is handed out with no request at all.
  if (!token_.accessToken.empty() && now() < token_.expires) {
    token = token_;
    return kBaiduOk;
  }
  std::string id;
  const std::string server = getServer(userId, id);
  if (server.empty()) return kBaiduTransport;
  CloudHttpRequest request;
  request.url = server + kApi + "Token?qvxUid=" + cloudUrlEncode(id);
  request.caFile = caFile();
  const CloudHttpResponse r = cloudHttp(request);
  if (r.status != 200) return failed("getAccessToken", r);
  picojson::value json;
  if (!parse("getAccessToken", r.body, json)) return kBaiduBadAnswer;
  const picojson::value* access = member(json, "access_token");
  const picojson::value* type = member(json, "type");
  const picojson::value* endpoint = member(json, "endpoint");
  int64_t typeValue = 0;
  if (!access || !type) {
    say("getAccessToken", "has no token or expires");
    return kBaiduBadAnswer;
  }
  // "endpoint" may be missing, but when it is there it must be a string. The checks come before
  // the gets below, because picojson's get fails on a value of another type.
  if (!access->is<std::string>() || !integerOf(type, typeValue) || (endpoint && !endpoint->is<std::string>()))
    return kBaiduBadAnswer;
  BaiduAccessToken t;
  t.accessToken = access->get<std::string>();
  t.type = int32_t(typeValue);
  t.endpoint = endpoint ? endpoint->get<std::string>() : "";
  while (!t.endpoint.empty() && t.endpoint.back() == '/') t.endpoint.pop_back();
  t.userId = id;
  t.expires = now() + kCacheSeconds;
  // The cache is filled only here, after all checks have passed, so a failed answer leaves the
  // earlier token_ as it was.
  token_ = t;
  token = t;
  return kBaiduOk;
}

// Within the cache time the total comes from memory while the used bytes are read anew from the
// container's headers, so an upload's check sees current use. If that quick way fails at any step,
// the call falls through to the full Quota request instead of returning an error. A total of 0
// counts as not cached.
int BaiduRepository::getQuota(const std::string& userId, BaiduQuota& quota) {
  quota = {};
  if (!validUserId(userId)) return kBaiduBadAnswer;
  if (quota_.total != 0 && quotaExpires_ > now()) {
    BaiduAccessToken token;
    if (getAccessToken(userId, token) == kBaiduOk) {
      CloudHttpRequest request;
      // limit=0 asks for no entries: only the header with the used bytes matters here.
      request.url = token.endpoint + "/" + cloudUrlEncode(token.userId) + "?limit=0";
      request.headers = {"X-Auth-Token: " + token.accessToken};
      request.caFile = caFile();
      const CloudHttpResponse r = cloudHttp(request);
      const std::optional<std::string> used = r.header("X-Container-Bytes-Used");
      if (successOf(r.status, {200, 204}) && used && !used->empty()) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(used->c_str(), &end, 10);
        // The whole header must be a number: "12x" stops before the end, and a value too large
        // sets errno, which is why errno is cleared first. The minus sign needs its own test
        // because strtoull accepts "-1" and wraps it.
        if (end && *end == '\0' && errno == 0 && (*used)[0] != '-') {
          // quotaExpires_ is not moved on here, so the total is still fetched again once its 120
          // seconds are over.
          quota_.used = n;
          quota = quota_;
          return kBaiduOk;
        }
      }
    }
  }
  std::string id;
  const std::string server = getServer(userId, id);
  if (server.empty()) return kBaiduTransport;
  CloudHttpRequest request;
  request.url = server + kApi + "Quota?qvxUid=" + cloudUrlEncode(id);
  request.caFile = caFile();
  const CloudHttpResponse r = cloudHttp(request);
  if (r.status != 200) return failed("getQuota", r);
  picojson::value json;
  if (!parse("getQuota", r.body, json)) return kBaiduBadAnswer;
  BaiduQuota q;
  if (!member(json, "used")) {
    say("getQuota", "no used");
    return kBaiduBadAnswer;
  }
  if (!member(json, "total")) {
    say("getQuota", "no total");
    return kBaiduBadAnswer;
  }
  if (!unsignedOf(member(json, "used"), q.used) || !unsignedOf(member(json, "total"), q.total)) return kBaiduBadAnswer;
  quota_ = q;
  quotaExpires_ = now() + kCacheSeconds;
  quota = q;
  return kBaiduOk;
}

int BaiduRepository::list(const std::string& userId, const std::string& prefix, std::vector<BaiduFile>& entries,
                          int limit) {
  entries.clear();
  BaiduAccessToken token;
  const int rc = getAccessToken(userId, token);
  if (rc != kBaiduOk) {
    say("list", "getAccessToken error:" + std::to_string(rc));
    return rc;
  }
  if (limit <= 0) return kBaiduBadAnswer;
  // Each round starts at the number of entries gathered so far. 250 entries with a limit of 100
  // give pages of 100, 100 and 50, and the short page ends the loop. With exactly 200, a third
  // round finds nothing and its kBaiduEmpty becomes kBaiduOk. An error in a later round leaves the
  // earlier pages in entries.
  for (;;) {
    std::vector<BaiduFile> page;
    const int r = listRange(prefix, token, int(entries.size()), limit, page);
    if (r == kBaiduEmpty) return kBaiduOk;
    if (r != kBaiduOk) return r;
    entries.insert(entries.end(), page.begin(), page.end());
    if (page.size() < size_t(limit)) return kBaiduOk;
  }
}

int BaiduRepository::listRange(const std::string& prefix, BaiduAccessToken& token, int start, int count,
                               std::vector<BaiduFile>& page) {
  page.clear();
  std::string folder = dropLeadingSlash(prefix);
  if (folder.empty() || folder.back() != '/') folder += '/';
  CloudHttpRequest request;
  // No marker is sent, so the store lists from the beginning each time and the limit must cover
  // the skipped entries too: start 100 and count 100 ask for 200. The sum is made in 64 bits so
  // that it can't overflow an int. The delimiter folds names below a further slash into "subdir"
  // entries.
  request.url = token.endpoint + "/" + cloudUrlEncode(token.userId) + "?limit=" + std::to_string(int64_t(start) + count) +
                "&delimiter=/&prefix=" + cloudUrlEncode(folder);
  request.headers = {kAcceptJson, "X-Auth-Token: " + token.accessToken};
  request.caFile = caFile();
  const CloudHttpResponse r = cloudHttp(request);
  if (!successOf(r.status, {200, 204})) {
    if (r.status == 404) {
      say("listRange", "status_code 404");
      return kBaiduNotFound;
    }
    return failed("listRange", r);
  }
  return baiduReadListing(r.body, start, count, page);
}

// Works in three steps: a listing gives the object's size, the account's headers give the signing
// key, and the link is then signed locally. url and bytes are filled only at the end, so a failure
// leaves them empty and 0.
int BaiduRepository::getDownloadUrl(const std::string& userId, const std::string& objectPath, const std::string&,
                                    std::string& url, unsigned long long& bytes) {
  url.clear();
  bytes = 0;
  BaiduAccessToken token;
  const int rc = getAccessToken(userId, token);
  if (rc != kBaiduOk) {
    say("getDownloadUrl", "getAccessToken error:" + std::to_string(rc));
    return rc;
  }
  const std::string path = dropLeadingSlash(objectPath);
  const std::string container = token.endpoint + "/" + cloudUrlEncode(token.userId);
  CloudHttpRequest sizeRequest;
  sizeRequest.url = container + "?prefix=" + cloudUrlEncode(path);
  sizeRequest.headers = {kAcceptJson, "X-Auth-Token: " + token.accessToken};
  sizeRequest.caFile = caFile();
  const CloudHttpResponse sized = cloudHttp(sizeRequest);
  if (!successOf(sized.status, {200, 204})) {
    if (sized.status == 404) {
      say("getDownloadUrl", "status_code 404");
      return kBaiduNotFound;
    }
    return failed("getDownloadUrl", sized);
  }
  picojson::value json;
  if (!parse("getDownloadUrl", sized.body, json)) return kBaiduBadAnswer;
  if (!json.is<picojson::array>()) return kBaiduBadAnswer;
  if (json.get<picojson::array>().empty()) {
    say("getDownloadUrl", "is empty");
    return kBaiduEmpty;
  }
  // The object itself, not the first neighbour whose name begins with its path (rec/a.ts.part
  // for a missing rec/a.ts).
  const picojson::value* entry = nullptr;
  for (const picojson::value& e : json.get<picojson::array>()) {
    const picojson::value* name = member(e, "name");
    if (name && name->is<std::string>() && name->get<std::string>() == path) {
      entry = &e;
      break;
    }
  }
  uint64_t size = 0;
  if (!entry || !member(*entry, "bytes")) {
    say("getDownloadUrl", "has no bytes");
    return kBaiduNotFound;
  }
  if (!unsignedOf(member(*entry, "bytes"), size)) return kBaiduBadAnswer;

  CloudHttpRequest keyRequest;
  keyRequest.url = token.endpoint;
  keyRequest.headers = {"X-Auth-Token: " + token.accessToken};
  keyRequest.caFile = caFile();
  const CloudHttpResponse keyed = cloudHttp(keyRequest);
  if (!successOf(keyed.status, {200, 204})) return failed("getDownloadUrl", keyed);
  std::string key = keyed.header("X-Account-Meta-Temp-Url-Key").value_or("");
  // A key is installed only when the account has none, as replacing one would break links already
  // signed with it. The configured default comes first, then a random key.
  if (key.empty()) {
    key = defaults().string(kCloudTempUrlDefaultKeyKey).value_or("");
    if (key.empty()) key = randomKey();
    if (key.empty()) return kBaiduBadAnswer;
    CloudHttpRequest install;
    install.method = "POST";
    install.url = token.endpoint;
    install.headers = {"X-Auth-Token: " + token.accessToken, "X-Account-Meta-Temp-URL-Key: " + key};
    install.caFile = caFile();
    const CloudHttpResponse installed = cloudHttp(install);
    // Without the store's 204 the key may not be known there, and a link signed with it would be
    // refused.
    if (installed.status != 204) return failed("getDownloadUrl", installed);
  }
  // The sum is made in 64 bits, so adding the 12 hours can't overflow the 32-bit time.
  const std::string expires = std::to_string(int64_t(now()) + kTempUrlSeconds);
  std::string signedPath = token.endpoint.size() > 8 ? token.endpoint.substr(8) : token.endpoint;
  const size_t slash = signedPath.find('/');
  if (slash != std::string::npos) signedPath = signedPath.substr(slash);
  // Signed over the path as the store reads it, before percent-encoding.
  signedPath += "/" + token.userId + "/" + path;
  // Method, expiry and path, one per line, must match what the store builds from the request, so
  // the link serves a GET. The same expires text has to be signed and put in the link.
  const std::string signature = hmacSha1Hex(key, "GET\n" + expires + "\n" + signedPath);
  url = container + "/" + cloudUrlEncode(path) + "?temp_url_sig=" + signature + "&temp_url_expires=" + expires;
  bytes = size;
  return kBaiduOk;
}

// Asks the server each time, with no cache, and carries the two sizes in a BaiduQuota: used_size
// as used, total_size as total.
int BaiduRepository::getDownloadFlow(const std::string& userId, BaiduQuota& flow) {
  flow = {};
  if (!validUserId(userId)) return kBaiduBadAnswer;
  std::string id;
  const std::string server = getServer(userId, id);
  if (server.empty()) return kBaiduTransport;
  CloudHttpRequest request;
  request.url = server + kApi + "Downloadflow?qvxUid=" + cloudUrlEncode(id);
  request.headers = {kAcceptJson};
  request.caFile = caFile();
  const CloudHttpResponse r = cloudHttp(request);
  if (r.status != 200) return failed("getDownloadFlow", r);
  picojson::value json;
  if (!parse("getDownloadFlow", r.body, json)) return kBaiduBadAnswer;
  BaiduQuota f;
  if (!member(json, "used_size") || !member(json, "total_size")) {
    say("getDownloadFlow", "used_size and/or total_size do not exist");
    return kBaiduBadAnswer;
  }
  if (!unsignedOf(member(json, "used_size"), f.used) || !unsignedOf(member(json, "total_size"), f.total))
    return kBaiduBadAnswer;
  flow = f;
  return kBaiduOk;
}

int BaiduRepository::notifyDownloadFlowDelta(const std::string& userId, unsigned long long bytes) {
  if (!validUserId(userId)) return kBaiduBadAnswer;
  std::string id;
  const std::string server = getServer(userId, id);
  if (server.empty()) return kBaiduTransport;
  // {"QvxUid": id, "Size": bytes} on one line, in that order, written by picojson.
  CloudHttpRequest request;
  request.method = "POST";
  request.url = server + kApi + "Downloadflow";
  request.headers = {"Content-Type: application/json", kAcceptJson};
  // The id goes through picojson for its quotes and escapes. The count is capped at INT64_MAX
  // because picojson's integer is signed and a larger value would turn negative.
  request.body = "{\"QvxUid\":" + picojson::value(id).serialize() +
                 ",\"Size\":" + picojson::value(int64_t(std::min<unsigned long long>(bytes, INT64_MAX))).serialize() + "}";
  request.caFile = caFile();
  const CloudHttpResponse r = cloudHttp(request);
  if (r.status != 200) return failed("notifyDownloadFlowDelta", r);
  return kBaiduOk;
}

// Checks the local size and the quota before sending anything to the store. The file is held in
// memory as a whole, and storedPath is set only after the store has taken the object.
int BaiduRepository::upload(const std::string& userId, const std::string& localFile, const std::string& objectPath,
                            const std::string&, std::string& storedPath) {
  BaiduAccessToken token;
  const int rc = getAccessToken(userId, token);
  if (rc != kBaiduOk) {
    say("upload", "getAccessToken error:" + std::to_string(rc));
    return rc;
  }
  const int size = getFileSize(localFile);
  if (size <= 0) {
    say("upload", "fileSize is 0");
    return kBaiduLocalFile;
  }
  BaiduQuota quota;
  const int q = getQuota(userId, quota);
  if (q != kBaiduOk) {
    say("upload", "getQuota error:" + std::to_string(q));
    return q;
  }
  // A file that fills the quota exactly still passes: used 800 and size 200 fit a total of 1000,
  // size 201 does not.
  if (quota.used + uint64_t(size) > quota.total) {
    say("upload", "no space:(" + std::to_string(quota.used) + " + " + std::to_string(size) + ") / " +
                      std::to_string(quota.total));
    return kBaiduNoRoom;
  }
  std::ifstream in(localFile, std::ios::binary);
  if (!in) {
    say("upload", "can't open file");
    return kBaiduLocalFile;
  }
  std::string content(static_cast<size_t>(size), '\0');
  if (!in.read(content.data(), size)) {
    say("upload", "can't read file");
    return kBaiduLocalFile;
  }
  const std::string path = dropLeadingSlash(objectPath);
  const std::string container = token.endpoint + "/" + cloudUrlEncode(token.userId);
  CloudHttpRequest put;
  put.method = "PUT";
  put.url = container + "/" + cloudUrlEncode(path);
  put.headers = {"X-Auth-Token: " + token.accessToken};
  put.body = std::move(content);
  put.caFile = caFile();
  CloudHttpResponse r = cloudHttp(put);
  // A 404 on the PUT is taken as a container that doesn't exist yet. It is created, and the same
  // request, body included, is sent once more; a second 404 is a failure.
  if (r.status == 404) {
    CloudHttpRequest create;
    create.method = "PUT";
    create.url = container;
    create.headers = {"X-Auth-Token: " + token.accessToken};
    create.caFile = caFile();
    const CloudHttpResponse created = cloudHttp(create);
    if (!successOf(created.status, {201, 204})) return failed("upload", created);
    r = cloudHttp(put);
  }
  if (r.status != 201) return failed("upload", r);
  storedPath = "/" + path;
  return kBaiduOk;
}

int BaiduRepository::download(const std::string& userId, const std::string& objectPath, const std::string& localFile) {
  BaiduAccessToken token;
  const int rc = getAccessToken(userId, token);
  if (rc != kBaiduOk) {
    say("download", "getAccessToken error:" + std::to_string(rc));
    return rc;
  }
  // Into a file beside the local one, which takes its place only on a whole 200 answer: an
  // error page or a broken transfer leaves the old content as it was.
  std::string temporary = localFile + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    say("download", "can't create file");
    return kBaiduLocalFile;
  }
  // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must fd
  // be closed by hand.
  FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return kBaiduLocalFile;
  }
  CloudHttpRequest request;
  request.url = token.endpoint + "/" + cloudUrlEncode(token.userId) + "/" + cloudUrlEncode(dropLeadingSlash(objectPath));
  request.headers = {"X-Auth-Token: " + token.accessToken};
  request.caFile = caFile();
  // The body goes straight to the file in pieces, so a large object needn't fit in memory; a short
  // write answers false.
  request.sink = [out](const char* data, size_t size) { return std::fwrite(data, 1, size, out) == size; };
  const CloudHttpResponse r = cloudHttp(request);
  // fflush must come before fsync, which sees only what has left the stream's buffer. Both finish
  // before the rename, so the new name doesn't appear ahead of its content.
  const bool written = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
  std::fclose(out);
  if (r.status != 200 || !written) {
    ::unlink(temporary.c_str());
    // A 200 answer here means that the transfer was fine and the local write failed.
    if (r.status == 200) return kBaiduLocalFile;
    return failed("download", r, false);
  }
  // The temporary file is made 0600; the object takes the usual mode of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary.c_str(), 0666 & ~mask);
  // The temporary file lies in the same directory, so the rename stays within one file system and
  // replaces the old file in one step.
  if (::rename(temporary.c_str(), localFile.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return kBaiduLocalFile;
  }
  return kBaiduOk;
}

// Lists the names that begin with the prefix and deletes them one by one. The match is plain text
// without a delimiter: "/rec/a" takes "rec/a.ts", "rec/ab.ts" and "rec/a/b.ts" alike. The first
// deletion that fails ends the call, and the objects deleted before it stay deleted.
int BaiduRepository::remove(const std::string& userId, const std::string& pathPrefix) {
  BaiduAccessToken token;
  const int rc = getAccessToken(userId, token);
  if (rc != kBaiduOk) {
    say("remove", "getAccessToken error:" + std::to_string(rc));
    return rc;
  }
  const std::string prefix = dropLeadingSlash(pathPrefix);
  // An empty prefix names every object of the container: never a removal.
  if (prefix.empty()) {
    say("remove", "refuses an empty prefix");
    return kBaiduBadAnswer;
  }
  const std::string container = token.endpoint + "/" + cloudUrlEncode(token.userId);
  CloudHttpRequest request;
  request.url = container + "?prefix=" + cloudUrlEncode(prefix);
  request.headers = {kAcceptJson, "X-Auth-Token: " + token.accessToken};
  request.caFile = caFile();
  const CloudHttpResponse r = cloudHttp(request);
  if (!successOf(r.status, {200, 204})) {
    if (r.status == 404) return kBaiduNotFound;
    return failed("remove", r);
  }
  picojson::value json;
  if (!parse("remove", r.body, json)) return kBaiduBadAnswer;
  if (!json.is<picojson::array>()) return kBaiduBadAnswer;
  if (json.get<picojson::array>().empty()) {
    say("remove", "is empty");
    return kBaiduNotFound;
  }
  for (const picojson::value& e : json.get<picojson::array>()) {
    const picojson::value* name = member(e, "name");
    if (!name || !name->is<std::string>()) continue;
    CloudHttpRequest del;
    del.method = "DELETE";
    del.url = container + "/" + cloudUrlEncode(name->get<std::string>());
    del.headers = {"X-Auth-Token: " + token.accessToken};
    del.caFile = caFile();
    const CloudHttpResponse d = cloudHttp(del);
    if (d.status != 204) return failed("remove", d);
  }
  return kBaiduOk;
}

// Opens at the end, so that the position is the size. A missing, an empty and a too large file all
// answer 0, which upload refuses with one test.
int BaiduRepository::getFileSize(const std::string& localFile) {
  std::ifstream in(localFile, std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const std::streamoff size = in.tellg();
  // Stored files are held with a 32-bit count: larger ones are refused as empty.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return 0;
  return int(size);
}

// Gives 32 lower-case hex digits, or "" when the file can't be opened or read to its end. An empty
// file is no failure and gets the digest of no data.
std::string BaiduRepository::getMd5(const std::string& localFile) {
  std::ifstream in(localFile, std::ios::binary);
  if (!in) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return "";
  }
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and sets the stream's fail state, yet its bytes count:
    // 100000 bytes arrive as 65536 and 34464. Hence gcount is used, not the stream's state.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer, size_t(in.gcount()));
  }
  // The loop also ends on a read error; only the end-of-file flag shows that the whole file was
  // hashed. The context is freed before this is acted on.
  const bool ok = in.eof();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  if (!ok) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace mirsk
