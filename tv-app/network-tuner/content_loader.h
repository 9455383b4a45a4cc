// ContentLoader: the thread that fetches a media server's logos, programme-guide streams and
// recording thumbnails on request and puts them into the content-directory cache; guide
// streams also go into the programme-guide store, after which the owner is told.
//
// Requests are queued first in, first out (an identical one is never queued twice) and taken
// one at a time, each followed by a wait of up to 100 ms. Every transfer runs under the device
// finder's action lock, so it never overlaps a SOAP action; only a complete 200 answer that
// fits the 4 MiB buffer is stored. Through the remote tunnel the transfers connect to the
// tunnel's local port while the request names the item's URL, and guide streams are fetched
// per transport stream.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "tv-app/network-tuner/dms_cache.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/cmc.h"

struct _ContentLoaderEventArg {
  uint32_t kind;  // 0: a programme guide was loaded
  uint8_t broadcastType;
  uint16_t transportStreamId;  // 0 for a whole wave
};

class ContentLoader : public CLThread {
 public:
  enum Type : int32_t { kLogo = 0, kEpg = 1, kThumbnail = 2, kReload = 3 };
  enum BroadcastType : uint32_t { kTerrestrial = 1, kBs = 2, kCs = 3 };
  struct RequestId {
    int32_t type;
    uint32_t key;
  };
  using Callback = void (*)(void* userData, _ContentLoaderEventArg arg);

  static constexpr uint32_t kBufferSize = 4194304;
  static constexpr uint32_t kFailed = 0x80000000u;
  static constexpr uint32_t kBadArgument = 0x80000001u;
  static constexpr uint32_t kCloudFailed = 0x80000004u;
  static constexpr int kTimeoutSeconds = 30;
  // The most one HTTP read asks for.
  static constexpr size_t kReadPiece = 65536;

  ContentLoader();
  ~ContentLoader() override;

  int init(DmsCacheManager* cache, Callback callback, void* userData,
           std::shared_ptr<Mutex> actionLock, bool viaTunnel, uint16_t tunnelPort);
  int term();
  int flush();
  void setIsCloudRecPlayMode(bool on) { cloudRecPlayMode_ = on; }
  // Whether the transfers go through the remote tunnel's local port; a transfer already
  // running finishes the way it started.
  void setIsViaTunnel(bool on) { viaTunnel_ = on; }
  bool isViaTunnel() const { return viaTunnel_; }

  uint32_t download(RequestId& request);
  uint32_t downloadLogo(BroadcastType type, uint16_t serviceId);
  uint32_t downloadLogo(uint32_t key);
  uint32_t downloadEpg(uint32_t key);
  uint32_t downloadEpg(BroadcastType type, uint16_t transportStreamId);
  uint32_t reloadEpg(uint32_t key);
  uint32_t downloadThumbnail(uint32_t recordingId);
  // Fills the URL a type 0, 1 or 2 request would fetch; always 0x80000000.
  uint32_t getUrl(RequestId& request, std::string& url);

 protected:
  unsigned task() override;

 private:
  void updateCache();
  uint32_t getLogoUrl(uint32_t key, std::string& url);
  uint32_t getEpgUrl(uint32_t key, std::string& url);
  uint32_t getThumbnailUrl(uint32_t recordingId, std::string& url);
  // One transfer into the buffer: 0 with length set, or a failure.
  int getFromHttpGet(const std::string& url, uint32_t& length);
  int updateLogoCache(uint32_t key, const std::string& url);
  int updateEpgCache(uint32_t key, const std::string& url);
  int updateEpgCache(uint32_t key);
  int updateThumbnailCache(uint32_t recordingId, const std::string& url);
  void announce(uint32_t key);

  cmc_queue* control_ = nullptr;
  std::list<RequestId> requests_;
  Mutex listLock_;
  cmc_mutex_t flushMutex_;
  cmc_signal_t flushSignal_;
  uint64_t flushes_ = 0;  // flush messages the thread has reached (under flushMutex_)
  bool flushReady_ = false;
  DmsCacheManager* cache_ = nullptr;
  Callback callback_ = nullptr;
  void* userData_ = nullptr;
  uint8_t* buffer_ = nullptr;
  std::shared_ptr<Mutex> actionLock_;
  void* transfer_ = nullptr;  // the running transfer's handle
  bool transferViaTunnel_ = false;
  bool canceling_ = false;
  Mutex handleLock_;
  std::atomic<bool> viaTunnel_{false};  // set by the owner, read by the transfers
  uint16_t tunnelPort_ = 0;
  bool cloudRecPlayMode_ = false;
};
