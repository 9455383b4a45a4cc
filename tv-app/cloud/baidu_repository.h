// BaiduRepository: the client of the cloud object store that keeps each user's recordings
// (an OpenStack Object Storage account, one container per user) and of the cloud-recording
// user API that hands out its access tokens, quotas and download traffic. Every operation is
// blocking and answers a result code (kBaidu*). An instance serves one user from one thread at a
// time: each user of the class keeps its own, so that the token cache carries over.
//
// User ids choose the user-API server by their first four characters ("qvd_" development,
// "qvs_" staging, else production; the first two are sent as "qvx_" and the rest). The servers
// are settings without default: without one every request fails with 1 and nothing is sent.
// A user id outside letters, digits, ".", "_" and "-" is refused with 3 before any request;
// object paths and prefixes are percent-encoded in URLs (folders kept).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace quarn {
class UserDefaults;
}

namespace mirsk {

inline constexpr const char* kCloudUserApiProductionURLKey = "CloudUserApiProductionURL";
inline constexpr const char* kCloudUserApiStagingURLKey = "CloudUserApiStagingURL";
inline constexpr const char* kCloudUserApiDevelopmentURLKey = "CloudUserApiDevelopmentURL";
// The temporary-URL key installed on an account that has none (else eight random letters).
inline constexpr const char* kCloudTempUrlDefaultKeyKey = "CloudTempUrlDefaultKey";

enum : int {
  kBaiduOk = 0,
  kBaiduTransport = 1,
  kBaiduNotFound = 2,
  kBaiduBadAnswer = 3,
  kBaiduLocalFile = 4,
  kBaiduEmpty = 5,
  kBaiduNoRoom = 6,
};

struct BaiduAccessToken {
  std::string accessToken;
  int32_t expires = 0;
  int32_t type = 0;
  std::string endpoint;
  std::string userId;
};

struct BaiduQuota {
  uint64_t used = 0;
  uint64_t total = 0;
};

struct BaiduFile {
  std::string path;
  std::string name;
  bool directory = false;
  uint64_t size = 0;
  time_t modified = 0;
};

class BaiduRepository {
 public:
  // now: seconds since 1970 (the shared test clock by default); defaults: the application's.
  explicit BaiduRepository(std::function<double()> now = {}, quarn::UserDefaults* defaults = nullptr);

  std::string getServer(const std::string& userId, std::string& normalisedId);
  int getAccessToken(const std::string& userId, BaiduAccessToken& token);
  int getQuota(const std::string& userId, BaiduQuota& quota);
  int list(const std::string& userId, const std::string& prefix, std::vector<BaiduFile>& entries, int limit);
  int listRange(const std::string& prefix, BaiduAccessToken& token, int start, int count, std::vector<BaiduFile>& page);
  int getDownloadUrl(const std::string& userId, const std::string& objectPath, const std::string& ignored,
                     std::string& url, unsigned long long& bytes);
  int getDownloadFlow(const std::string& userId, BaiduQuota& flow);
  int notifyDownloadFlowDelta(const std::string& userId, unsigned long long bytes);

  int upload(const std::string& userId, const std::string& localFile, const std::string& objectPath,
             const std::string& ignored, std::string& storedPath);
  int download(const std::string& userId, const std::string& objectPath, const std::string& localFile);
  int remove(const std::string& userId, const std::string& pathPrefix);
  static int getFileSize(const std::string& localFile);
  static std::string getMd5(const std::string& localFile);

  // A user id the client sends: letters, digits, ".", "_" and "-", not empty.
  static bool validUserId(const std::string& userId);

 private:
  int32_t now() const;
  quarn::UserDefaults& defaults() const;
  std::string caFile() const;

  std::function<double()> now_;
  quarn::UserDefaults* defaults_;
  BaiduAccessToken token_;
  BaiduQuota quota_;
  int32_t quotaExpires_ = 0;
};

// One page of an object-store JSON listing read into entries (directory entries from "subdir",
// "last_modified" read as UTC), from index start up to start + count: kBaiduOk, kBaiduEmpty
// when it holds no entry there, kBaiduBadAnswer when it is not a listing.
int baiduReadListing(const std::string& body, int start, int count, std::vector<BaiduFile>& page);

}  // namespace mirsk
