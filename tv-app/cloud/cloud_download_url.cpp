// The control point's object-store call: one client for the content loaders of the process
// (its token cache carries over between their calls), used by one of them at a time.
#include <mutex>

#include "tv-app/cloud/baidu_repository.h"
#include "tv-app/network-tuner/cloud_access.h"

int cloudGetDownloadUrl(const std::string& userId, const std::string& objectPath, std::string& url) {
  static std::mutex lock;
  static auto* repository = new mirsk::BaiduRepository;  // never destroyed: loaders may run late
  std::lock_guard<std::mutex> g(lock);
  unsigned long long bytes = 0;
  const int rc = repository->getDownloadUrl(userId, objectPath, "", url, bytes);
  if (rc != 0) url.clear();
  return rc;
}
