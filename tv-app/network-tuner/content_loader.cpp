/*
 * Serves queued fetch requests on one thread: task() waits on a control queue, and updateCache()
 * takes the oldest request, looks up its URL in the cached channel or recording lists, downloads
 * into the shared buffer and hands the bytes on. Requests and control messages travel separately,
 * so stop and flush do not wait behind the list. listLock_ guards the list and the queue pointer,
 * while handleLock_ guards the running transfer so that term() can cancel it from another thread.
 * init() must come before any request can be served, and term() ends the thread before it frees
 * what the thread uses.
 */
#include "tv-app/network-tuner/content_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <vector>

#include <upnp/upnp.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/network-tuner/cloud_access.h"
#include "tv-app/network-tuner/guide/epg_store.h"
#include "tv-app/network-tuner/http_tunnel.h"
#include "tv-app/stream/web_request.h"

namespace {

constexpr int32_t kStop = 0, kFlush = 2;
constexpr uint32_t kLoopback = 0x7F000001u;

// A logo or guide key holds the wave in bits 16 to 23 and a 16-bit service or stream id below:
// 0x20065 is wave 2, id 0x65. Thumbnail keys are plain recording ids and must not be split this
// way.
uint32_t wave_of(uint32_t key) { return (key >> 16) & 0xFF; }

}  // namespace

ContentLoader::ContentLoader() { NtEpg_Epg_Initialize(); }

// The thread loads data into the guide store, so it has to be ended before the store is finalized.
ContentLoader::~ContentLoader() {
  term();
  NtEpg_Epg_Finalize();
}

int ContentLoader::init(DmsCacheManager* cache, Callback callback, void* userData,
                        std::shared_ptr<Mutex> actionLock, bool viaTunnel, uint16_t tunnelPort) {
  {
    Lock l(listLock_);
    // Requests left over from an earlier run are dropped here, because a stop does not work off
    // the list.
    requests_.clear();
  }
  cache_ = cache;
  callback_ = callback;
  userData_ = userData;
  // Without a lock from the caller a private one is made, so the transfers can dereference
  // actionLock_ unconditionally.
  actionLock_ = actionLock ? std::move(actionLock) : std::make_shared<Mutex>();
  viaTunnel_ = viaTunnel;
  tunnelPort_ = tunnelPort;
  control_ = cmc_queue_create(sizeof(int32_t), 4);
  // The extra byte lets a body of unknown length overrun the limit by one and be recognised as too
  // big without writing past the array.
  if (!buffer_) buffer_ = new uint8_t[kBufferSize + 1];
  if (!flushReady_) {
    cmc_mutex_init(&flushMutex_);
    cmc_signal_init(&flushSignal_);
    flushReady_ = true;
  }
  // The thread starts last, since it uses the queue, the buffer and the flush signal at once.
  run(kPriorityDefault);
  return 0;
}

// Cancelling comes first: the thread may be deep in a transfer and reads the stop message only
// once that returns. The flag stays set until terminate() is done, so a transfer that starts in
// between gives up too, and is then cleared so that a later init() can download again.
int ContentLoader::term() {
  {
    Lock l(handleLock_);
    canceling_ = true;
    if (transfer_) transferViaTunnel_ ? UpnpCancelHttpGetTunnel(transfer_) : UpnpCancelHttpGet(transfer_);
  }
  {
    // The thread destroys the queue and clears control_ under this same lock, so the message
    // cannot go to a destroyed queue.
    Lock l(listLock_);
    if (control_) {
      const int32_t stop = kStop;
      cmc_queue_send(control_, &stop);
    }
  }
  terminate(0);
  {
    Lock l(handleLock_);
    canceling_ = false;
  }
  delete[] buffer_;
  buffer_ = nullptr;
  if (flushReady_) {
    cmc_signal_term(&flushSignal_);
    cmc_mutex_term(&flushMutex_);
    flushReady_ = false;
  }
  return 0;
}

// Waits until the thread answers a flush message, which it does between two requests. That means
// the request in progress is finished, not that the waiting list is empty.
int ContentLoader::flush() {
  if (!flushReady_) return 0;
  cmc_mutex_lock(&flushMutex_);
  // The count is read and the message sent with flushMutex_ held. The thread needs that mutex to
  // raise the count, so its signal cannot slip in before the wait begins.
  const uint64_t before = flushes_;
  bool sent = false;
  {
    Lock l(listLock_);
    if (control_) {
      const int32_t message = kFlush;
      sent = cmc_queue_send(control_, &message) == 0;
    }
  }
  while (sent && flushes_ == before) cmc_signal_receive(&flushSignal_, &flushMutex_, 0xFFFFFFFFu);
  cmc_mutex_unlock(&flushMutex_);
  return 0;
}

unsigned ContentLoader::task() {
  for (;;) {
    int32_t message = -1;
    // A time-out is the normal way on to the next request, so with no control messages each
    // request costs up to 100 ms of waiting: ten logos can take a second on top of their
    // transfers.
    const int rc = cmc_queue_receive(control_, &message, 100);
    if (rc == 0 && message == kFlush) {
      cmc_mutex_lock(&flushMutex_);
      ++flushes_;
      cmc_signal_send(&flushSignal_);
      cmc_mutex_unlock(&flushMutex_);
      continue;
    }
    if (rc == 0 && message == kStop) {
      Lock l(listLock_);
      cmc_queue_destroy(control_);
      control_ = nullptr;
      return 0;
    }
    updateCache();
  }
}

// Type and key together identify a request. One being served has already left the list, so the
// same request can be queued again during its transfer.
uint32_t ContentLoader::download(RequestId& request) {
  Lock l(listLock_);
  for (const RequestId& r : requests_)
    if (r.type == request.type && r.key == request.key) return kFailed;
  requests_.push_back(request);
  return 0;
}

uint32_t ContentLoader::downloadLogo(BroadcastType type, uint16_t serviceId) {
  return downloadLogo(uint32_t(type) << 16 | serviceId);
}

uint32_t ContentLoader::downloadLogo(uint32_t key) {
  RequestId r{kLogo, key};
  return download(r);
}

uint32_t ContentLoader::downloadEpg(uint32_t key) {
  RequestId r{kEpg, key};
  return download(r);
}

uint32_t ContentLoader::downloadEpg(BroadcastType type, uint16_t transportStreamId) {
  if (transportStreamId != 0 || !viaTunnel_) return downloadEpg(uint32_t(type) << 16 | transportStreamId);
  // Through the tunnel the whole wave is fetched stream by stream.
  BzChannelGroupUnit* unit = type >= 1 && type <= 3 && cache_ ? cache_->channelUnit(int(type)) : nullptr;
  if (!unit) return kBadArgument;
  std::vector<uint16_t> streams;
  {
    Lock l(unit->lock);
    // Several services share one transport stream, so the set keeps each id once while the vector
    // keeps the channel order. The ids are copied out so that the unit's lock is released before
    // download() takes listLock_.
    std::set<uint16_t> seen;
    for (const BzVideoBroadcast& c : unit->items) {
      const uint16_t id = uint16_t(strtoul(c.bz_transportStreamID.c_str(), nullptr, 16));
      if (seen.insert(id).second) streams.push_back(id);
    }
  }
  for (uint16_t id : streams) downloadEpg(uint32_t(type) << 16 | id);
  return kFailed;
}

uint32_t ContentLoader::reloadEpg(uint32_t key) {
  RequestId r{kReload, key};
  return download(r);
}

uint32_t ContentLoader::downloadThumbnail(uint32_t recordingId) {
  RequestId r{kThumbnail, recordingId};
  return download(r);
}

uint32_t ContentLoader::getUrl(RequestId& request, std::string& url) {
  if (request.type == kLogo) getLogoUrl(request.key, url);
  if (request.type == kEpg) getEpgUrl(request.key, url);
  if (request.type == kThumbnail) getThumbnailUrl(request.key, url);
  return kFailed;
}

void ContentLoader::updateCache() {
  RequestId r;
  {
    // The lock covers only the removal, so callers can queue more while the transfer runs.
    Lock l(listLock_);
    if (requests_.empty()) return;
    r = requests_.front();
    requests_.pop_front();
  }
  std::string url;
  switch (r.type) {
    case kLogo:
      getLogoUrl(r.key, url);
      updateLogoCache(r.key, url);
      break;
    case kEpg:
      getEpgUrl(r.key, url);
      updateEpgCache(r.key, url);
      break;
    case kThumbnail:
      getThumbnailUrl(r.key, url);
      updateThumbnailCache(r.key, url);
      break;
    case kReload: updateEpgCache(r.key); break;
    default: break;
  }
}

// The low 16 bits of the key are compared with the channel's service id, which is hexadecimal
// text; base 16 accepts it with or without "0x". The URL is copied under the unit's lock, because
// the list may change afterwards.
uint32_t ContentLoader::getLogoUrl(uint32_t key, std::string& url) {
  BzChannelGroupUnit* unit = cache_ ? cache_->channelUnit(int(wave_of(key))) : nullptr;
  if (!unit || wave_of(key) < 1 || wave_of(key) > 3) return kBadArgument;
  Lock l(unit->lock);
  for (const BzVideoBroadcast& c : unit->items)
    if (strtoul(c.bz_serviceID.c_str(), nullptr, 16) == (key & 0xFFFF)) {
      url = c.upnp_icon;
      return 0;
    }
  return kFailed;
}

uint32_t ContentLoader::getEpgUrl(uint32_t key, std::string& url) {
  BzChannelGroupUnit* unit = cache_ ? cache_->channelUnit(int(wave_of(key))) : nullptr;
  if (!unit || wave_of(key) < 1 || wave_of(key) > 3) return kBadArgument;
  Lock l(unit->lock);
  const uint32_t stream = key & 0xFFFF;
  if (stream) {
    for (const BzVideoBroadcast& c : unit->items)
      if (strtoul(c.bz_transportStreamID.c_str(), nullptr, 16) == stream) {
        url = c.bz_epg;
        return 0;
      }
    return kFailed;
  }
  if (unit->items.empty()) return kFailed;
  // The per-stream resource ends in "/0x" and four hexadecimal digits; without them it is the
  // whole wave's.
  url = unit->items.front().bz_epg;
  // Seven characters are cut: ".../epg/0x7FE1" becomes ".../epg". A text of seven characters or
  // fewer is left as it is, which also keeps the subtraction from wrapping below zero.
  if (url.size() > 7) url.resize(url.size() - 7);
  return 0;
}

uint32_t ContentLoader::getThumbnailUrl(uint32_t recordingId, std::string& url) {
  BzVideoItem item;
  if (!cache_ || cache_->getVideoItem(recordingId, &item) != 0) return kFailed;
  url = item.bz_thumbnail;
  return 0;
}

int ContentLoader::getFromHttpGet(const std::string& url, uint32_t& length) {
  length = 0;
  Lock action(*actionLock_);
  void* handle = nullptr;
  char* type = nullptr;
  int contentLength = 0, status = 0;
  int rc;
  {
    Lock l(handleLock_);
    if (canceling_) return UPNP_E_CANCELED;
  }
  // One transfer opens, reads, cancels and closes with the same client.
  const bool viaTunnel = viaTunnel_;
  if (viaTunnel)
    rc = UpnpOpenHttpGetTunnel(url.c_str(), &handle, &type, &contentLength, &status,
                               kTimeoutSeconds, kLoopback, tunnelPort_);
  else
    rc = UpnpOpenHttpGet(url.c_str(), &handle, &type, &contentLength, &status, kTimeoutSeconds);
  {
    // term() may have run while the open call was blocking, when there was no handle to cancel
    // yet. Storing the handle and testing the flag under one lock closes that gap: either term()
    // sees the handle or this code sees the flag.
    Lock l(handleLock_);
    transfer_ = handle;
    transferViaTunnel_ = viaTunnel;
    if (canceling_ && handle) viaTunnel ? UpnpCancelHttpGetTunnel(handle) : UpnpCancelHttpGet(handle);
  }
  if (rc == 0 && status != 200) {
    // An error page is not the resource.
    fprintf(stderr, "content loader: %s answered %d; nothing stored\n", url.c_str(), status);
    rc = int(kFailed);
  } else if (rc == 0 && contentLength > int(kBufferSize)) {
    fprintf(stderr, "content loader: %s is %d bytes, over the %u-byte buffer; refused\n",
            url.c_str(), contentLength, kBufferSize);
    rc = int(kFailed);
  } else if (rc == 0) {
    // The announced length, or one byte more than the buffer to see an oversize body, read a
    // piece at a time: libupnp grows its message buffer by every block it receives, so a
    // single read of megabytes copies that buffer over and over.
    const size_t want = contentLength >= 0 ? size_t(contentLength) : size_t(kBufferSize) + 1;
    size_t size = 0;
    int read = 0;
    while (size < want) {
      // piece goes in as the room offered and comes back as the bytes received. A body of 200000
      // bytes takes at least four reads, at most 65536 each, the last offering 3392 if the others
      // were filled.
      size_t piece = std::min(kReadPiece, want - size);
      char* at = reinterpret_cast<char*>(buffer_) + size;
      read = viaTunnel ? UpnpReadHttpGetTunnel(handle, at, &piece, kTimeoutSeconds, 0)
                       : UpnpReadHttpGet(handle, at, &piece, kTimeoutSeconds);
      if (read != 0 || piece == 0) break;  // an error, or the end of the body
      size += piece;
    }
    // An empty body counts as a failure, so a result of 0 comes with a length above zero.
    if (read != 0 || size == 0) {
      rc = read != 0 ? read : int(kFailed);
    } else if (size > kBufferSize) {
      fprintf(stderr, "content loader: %s is over the %u-byte buffer; refused\n", url.c_str(),
              kBufferSize);
      rc = int(kFailed);
    } else {
      length = uint32_t(size);
    }
  }
  {
    // The handle is withdrawn before it is closed, so term() cannot cancel one that is already
    // gone.
    Lock l(handleLock_);
    transfer_ = nullptr;
  }
  if (handle) viaTunnel ? UpnpCloseHttpGetTunnel(handle) : UpnpCloseHttpGet(handle);
  if (rc != 0) length = 0;
  return rc;
}

int ContentLoader::updateLogoCache(uint32_t key, const std::string& url) {
  uint32_t length = 0;
  if (int rc = getFromHttpGet(url, length)) return rc;
  if (length) {
    // The logo is handed over in an array of its own that is not freed here, unlike guides and
    // thumbnails, which are passed straight from the shared buffer that the next transfer
    // overwrites.
    auto* bytes = new uint8_t[length];
    memcpy(bytes, buffer_, length);
    cache_->updateLogo(key, bytes, length);
  }
  return 0;
}

// Runs on the loader thread after the guide store has been loaded, so the owner's callback finds
// the new data there. Key 0x20000 is announced as type 2, stream 0.
void ContentLoader::announce(uint32_t key) {
  const uint8_t type = uint8_t(wave_of(key));
  NtEpg_increment_epg_data(type, key);
  if (callback_) callback_(userData_, _ContentLoaderEventArg{0, type, uint16_t(key & 0xFFFF)});
}

int ContentLoader::updateEpgCache(uint32_t key, const std::string& url) {
  uint32_t length = 0;
  if (int rc = getFromHttpGet(url, length)) return rc;
  cache_->updateEpg(key, buffer_, length);
  NtEpg_load_epg_data(uint8_t(wave_of(key)), buffer_, length);
  announce(key);
  return 0;
}

// Reloads the store from the cached guide without a transfer. length goes in as the buffer's
// capacity and comes back as the stored size; if nothing can be read it becomes 0, and the load
// and the announcement still take place.
int ContentLoader::updateEpgCache(uint32_t key) {
  uint32_t length = kBufferSize;
  if (cache_->getEpg(key, buffer_, length) != 0) length = 0;
  NtEpg_load_epg_data(uint8_t(wave_of(key)), buffer_, length);
  announce(key);
  return 0;
}

int ContentLoader::updateThumbnailCache(uint32_t recordingId, const std::string& url) {
  uint32_t length = 0;
  if (!cloudRecPlayMode_) {
    if (int rc = getFromHttpGet(url, length)) return rc;
  } else {
    // The other branch gets this lock inside getFromHttpGet(); the cloud download does not pass
    // through there and has to take it itself.
    Lock action(*actionLock_);
    const std::string user =
        quarn::UserDefaults::standard().string("BaiduStorageAccountUserId").value_or("");
    const size_t at = url.find("/cloudrec/");
    if (at == std::string::npos) return int(kBadArgument);
    std::string temporary;
    // The marker is ten characters long, and skipping nine keeps its last slash:
    // ".../cloudrec/a/b.jpg" gives the path "/a/b.jpg".
    if (cloudGetDownloadUrl(user, url.substr(at + 9), temporary) != 0) return int(kBadArgument);
    std::vector<uint8_t> body;
    if (webRequest::get(temporary, body) != 200 || body.size() > kBufferSize) return int(kCloudFailed);
    memcpy(buffer_, body.data(), body.size());
    length = uint32_t(body.size());
  }
  if (length) cache_->updateThumbnail(recordingId, buffer_, length);
  return 0;
}
