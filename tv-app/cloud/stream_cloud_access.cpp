// The stream layer's object-store calls, on one BaiduRepository per handle.
#include "tv-app/cloud/baidu_repository.h"
#include "tv-app/stream/source/cloud_store_access.h"

struct StreamCloudStore {
  mirsk::BaiduRepository repository;
};

StreamCloudStore* streamCloudStoreCreate() { return new StreamCloudStore; }

void streamCloudStoreDestroy(StreamCloudStore* store) { delete store; }

int streamCloudStoreDownloadUrl(StreamCloudStore* store, const std::string& userId, const std::string& objectPath,
                                std::string& url) {
  url.clear();
  if (!store) return mirsk::kBaiduTransport;
  unsigned long long bytes = 0;
  return store->repository.getDownloadUrl(userId, objectPath, "", url, bytes);
}

int streamCloudStoreNotifyDownloadFlowDelta(StreamCloudStore* store, const std::string& userId,
                                            unsigned long long bytes) {
  if (!store) return mirsk::kBaiduTransport;
  return store->repository.notifyDownloadFlowDelta(userId, bytes);
}
