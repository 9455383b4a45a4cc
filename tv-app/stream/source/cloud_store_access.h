// The cloud object-store client as the stream layer's cloud receiver uses it, declared on the
// stream layer's floor and defined by the cloud services above it. Each handle is one client
// with its own token cache, used by one thread at a time.
#pragma once

#include <memory>
#include <string>

struct StreamCloudStore;

StreamCloudStore* streamCloudStoreCreate();
void streamCloudStoreDestroy(StreamCloudStore* store);
// A temporary signed URL of an object: 0 with url set, else the client's code (2: the object is
// missing, which is final; the other failures may pass).
int streamCloudStoreDownloadUrl(StreamCloudStore* store, const std::string& userId, const std::string& objectPath,
                                std::string& url);
// Reports downloaded bytes to the user's download traffic: 0, else the client's code.
int streamCloudStoreNotifyDownloadFlowDelta(StreamCloudStore* store, const std::string& userId,
                                            unsigned long long bytes);

struct StreamCloudStoreDeleter {
  void operator()(StreamCloudStore* store) const { streamCloudStoreDestroy(store); }
};
using StreamCloudStorePtr = std::unique_ptr<StreamCloudStore, StreamCloudStoreDeleter>;
