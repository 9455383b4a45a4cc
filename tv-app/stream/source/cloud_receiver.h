// The cloud-recording receiver: fetches a recording kept in the cloud as an HLS playlist and its
// transport-stream segments (objects of the cloud object store, read through temporary signed
// URLs) into a TsQueue in 18,048-byte blocks on its own thread, in byte ranges of 2,346,240
// bytes; a playlist without its end mark is fetched again as the download nears its end. The
// bytes the owner passes on are reported to the user's download traffic in batches by a second
// thread. Answers 0 on success, else non-zero. The queue outlives the receiver.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/stream/source/cloud_store_access.h"
#include "tv-app/stream/source/http_stream_receiver.h"
#include "tv-app/stream/source/m3u8_parser.h"
#include "tv-app/stream/source/ts_queue.h"

class m3u8StreamReceiver : public CLThread {
 public:
  enum State : int32_t {
    kReady = 0,
    kNoSignedUrl = 1,  // a signed URL or the playlist could not be had
    kNoPlaylist = 2,   // the URL names no playlist
    kNotPrepared = 4,
    kEnded = 6,
    kRunning = 12,
  };
  static constexpr int kChunkBytes = 18048;
  static constexpr int64_t kRangeBytes = 2346240;
  static constexpr int64_t kReportBytes = 30000000;
  static constexpr int kAttempts = 5;

  m3u8StreamReceiver();
  ~m3u8StreamReceiver() override;

  int start(const char* url, uint32_t length, TsQueue* queue, unsigned value);
  void stop();
  void setOffset(uint64_t offset);
  void setIsPause(bool pause) { pause_ = pause; }
  bool getIsPause() const { return pause_; }
  BitrateRecorder& getBitrateRecorder() { return bitrate_; }
  void addDownloadSizeDelta(int64_t bytes);

  // The signed-in user of the cloud service, passed with every object-store request.
  void setUserId(const std::string& userId);
  int32_t state() const { return state_.load(); }
  // Scales the waits between attempts (1 in the product; tests shorten them).
  void setRetryWaitScale(double scale) { retryScale_ = scale; }

  // The traffic reports made so far (bytes, the last one, the client's code).
  struct Report {
    int64_t bytes;
    bool last;
    int rc;
  };
  std::vector<Report> reports() const;

  unsigned task() override;

 private:
  bool prepare(bool changed);
  // The playlist through a signed URL, with the attempts and waits; none after five failures.
  bool fetchPlaylist(std::string& text);
  // A signed URL of prefix + name, with the attempts and waits: 0, 2 (missing), else a failure.
  int signedUrl(const std::string& name, std::string& url);
  // Waits the n-th pause between attempts; false when a stop came.
  bool retryWait(int attempt);
  void pushChunk(bool partial);
  void feed(const uint8_t* data, size_t size);
  void notifier();
  void stopNotifier();

  std::atomic<bool> stop_{false};
  TsQueue* queue_ = nullptr;
  unsigned value_ = 0;
  std::string url_;
  std::atomic<int32_t> state_{kReady};
  std::atomic<bool> pause_{false};
  BitrateRecorder bitrate_;
  std::vector<uint8_t> chunk_;
  uint64_t offset_ = 0;
  float offsetMs_ = 0;
  float fraction_ = 1;
  StreamCloudStorePtr store_;
  std::unique_ptr<CEasym3u8Parser> parser_;
  std::string playlistPath_;
  std::string prefix_;
  std::string user_;
  int64_t current_ = 0;
  int64_t lastLoaded_ = -1;
  int64_t rangeStart_ = 0;
  int64_t rangeEnd_ = 0;
  int64_t segmentBytes_ = 0;
  double retryScale_ = 1;
  bool threadStarted_ = false;

  std::mutex stopLock_;  // with stopWake_: the waits between attempts end at a stop
  std::condition_variable stopWake_;

  mutable std::mutex counterLock_;
  std::condition_variable counterWake_;
  int64_t counter_ = 0;
  uint64_t adds_ = 0;
  std::vector<Report> reports_;
  bool notifierStop_ = true;
  std::thread notifier_;
  std::string notifierUser_;
};

class CloudReceiver {
 public:
  explicit CloudReceiver(TsQueue* queue);
  virtual ~CloudReceiver();
  CloudReceiver(const CloudReceiver&) = delete;
  CloudReceiver& operator=(const CloudReceiver&) = delete;

  // Keeps the URL (length including the zero) and the offset (90 kHz units).
  int openHttpStream(const char* url, uint32_t length, bool isContent, uint64_t offset);
  // The user is the setting "BaiduStorageAccountUserId" unless one was given.
  int startStream();
  // Stops the thread and resets the queue.
  int closeStream();
  void setIsPause(bool pause);
  uint32_t getBitrate();
  // Adds bytes to the receiver's downloaded-size count; a null receiver is ignored.
  static void addDownloadSizeDeltaCallback(void* receiver, int64_t bytes);

  void setUserId(const std::string& userId) { user_ = userId; }
  m3u8StreamReceiver& receiver() { return *receiver_; }

 private:
  std::unique_ptr<m3u8StreamReceiver> receiver_;
  TsQueue* queue_;
  std::string url_;
  uint32_t length_ = 0;
  uint64_t offset_ = 0;
  std::string user_;
  std::mutex lock_;
};
