/*
 * Downloads a recorded stream piece by piece and hands it to a queue in fixed blocks, while a
 * second thread reports download traffic in batches. start() loads the playlist on the caller's
 * thread and turns the time offset into a segment and a fraction of it; task() then fetches one
 * byte range per pass and refreshes an unfinished playlist. The two threads are steered by
 * separate lock and condition pairs, one for stopping and one for the byte counter. The offset and
 * the user must be set before start(). CloudReceiver wraps this for its owner, storing the request
 * on open and acting on it only at startStream().
 */
#include "tv-app/stream/source/cloud_receiver.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "tv-app/stream/web_request.h"

namespace {

constexpr const char* kPlaylistName = "list.m3u8";
constexpr const char* kUserIdKey = "BaiduStorageAccountUserId";
// The 4-packet unit a start inside a segment is rounded down to.
constexpr int64_t kStartUnit = 752;

// nanosleep() writes the time left back into t when a signal interrupts it, so the loop finishes
// the wait instead of restarting it. 1500 ms becomes 1 s and 500,000,000 ns.
void sleepMs(int ms) {
  struct timespec t {ms / 1000, long(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

m3u8StreamReceiver::m3u8StreamReceiver() { chunk_.reserve(kChunkBytes); }

m3u8StreamReceiver::~m3u8StreamReceiver() { stop(); }

// Converts 90 kHz ticks to milliseconds: 900,000 becomes 10,000 ms. prepare() reads the result and
// may lower it.
void m3u8StreamReceiver::setOffset(uint64_t offset) {
  offset_ = offset;
  offsetMs_ = float(double(offset) * 1000 / 90000);
}

void m3u8StreamReceiver::setUserId(const std::string& userId) { user_ = userId; }

void m3u8StreamReceiver::addDownloadSizeDelta(int64_t bytes) {
  std::lock_guard<std::mutex> g(counterLock_);
  counter_ += bytes;
  // Counts calls, not bytes. The notifier compares it with the value it last saw, so a failed
  // batch is not retried in a tight loop but waits for a further add.
  ++adds_;
  counterWake_.notify_all();
}

// Returns -1 only for bad arguments. A playlist failure still returns 0: it is left in state_, and
// task() then resets the queue and finishes.
int m3u8StreamReceiver::start(const char* url, uint32_t length, TsQueue* queue, unsigned value) {
  if (length == 0 || length > 4096 || !url || !queue) return -1;
  if (threadStarted_) stop();
  state_ = kReady;
  stop_ = false;
  pause_ = false;
  queue_ = queue;
  value_ = value;
  const std::string text(url, strnlen(url, length));
  const bool changed = text != url_;
  url_ = text;
  {
    std::lock_guard<std::mutex> g(counterLock_);
    // Must be cleared before the thread begins, since the notifier leaves its loop as soon as it
    // sees the flag set.
    notifierStop_ = false;
    notifierUser_ = user_;
  }
  notifier_ = std::thread([this] { notifier(); });
  if (!prepare(changed)) {
    if (state_ == kReady) state_ = kNotPrepared;
  } else if (parser_ && parser_->count() == 0) {
    state_ = kEnded;
  }
  threadStarted_ = true;
  run(kPriorityDefault);
  return 0;
}

void m3u8StreamReceiver::stop() {
  {
    // The flag changes under the lock so that a waiter between testing it and falling asleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> g(stopLock_);
    stop_ = true;
  }
  stopWake_.notify_all();
  while (state_ == kRunning) sleepMs(1);
  // Comes after the download has left kRunning, so playlist bytes counted until then still enter
  // the last report.
  stopNotifier();
  if (threadStarted_) terminate(1);
  threadStarted_ = false;
  parser_.reset();
}

// The pause doubles with up to half a second of random spread: about 1, 2, 4 and 8 s for attempts
// 0 to 3, some 15 s over five failed attempts.
bool m3u8StreamReceiver::retryWait(int attempt) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> spread(-500, 500);
  const double ms = (1000.0 * double(1 << attempt) + spread(random)) * retryScale_;
  std::unique_lock<std::mutex> g(stopLock_);
  stopWake_.wait_for(g, std::chrono::milliseconds(int64_t(ms > 0 ? ms : 0)), [this] { return stop_.load(); });
  return !stop_;
}

int m3u8StreamReceiver::signedUrl(const std::string& name, std::string& url) {
  int rc = 1;
  for (int attempt = 0; attempt < kAttempts && !stop_; ++attempt) {
    rc = streamCloudStoreDownloadUrl(store_.get(), user_, name, url);
    // A missing object stays missing: no further attempt (5: nothing of that name at all).
    if (rc == 0 || rc == 2) return rc;
    if (rc == 5) return 2;
    if (attempt + 1 < kAttempts && !retryWait(attempt)) break;
  }
  return rc == 0 ? 1 : rc;
}

bool m3u8StreamReceiver::fetchPlaylist(std::string& text) {
  for (int attempt = 0; attempt < kAttempts && !stop_; ++attempt) {
    std::string url;
    if (streamCloudStoreDownloadUrl(store_.get(), user_, prefix_ + kPlaylistName, url) == 0) {
      std::vector<uint8_t> body;
      if (webRequest::get(url, body) == 200) {
        addDownloadSizeDelta(int64_t(body.size()));
        text.assign(body.begin(), body.end());
        // A body that opens directly with an #EXT-X- tag is refused and tried again; a playlist's
        // proper first line, #EXTM3U, passes this test.
        if (text.compare(0, 7, "#EXT-X-") != 0) return true;
      }
    }
    if (attempt + 1 < kAttempts && !retryWait(attempt)) break;
  }
  return false;
}

bool m3u8StreamReceiver::prepare(bool changed) {
  parser_.reset();
  if (url_.find("baidu") == std::string::npos || url_.find("/cloudrec/") == std::string::npos) return true;
  // 9 is the length of "/cloudrec", so the leading slash stays: ".../cloudrec/abc/list.m3u8" gives
  // "/abc/list.m3u8" and the prefix "/abc/", to which segment names are later appended.
  playlistPath_ = url_.substr(url_.find("/cloudrec") + 9);
  const size_t name = playlistPath_.find(kPlaylistName);
  if (name == std::string::npos) {
    state_ = kNoPlaylist;
    return false;
  }
  if (changed || !store_) {
    store_.reset(streamCloudStoreCreate());
    prefix_ = playlistPath_.substr(0, name);
  }
  std::string text;
  if (!fetchPlaylist(text)) {
    state_ = kNoSignedUrl;
    return false;
  }
  parser_ = std::make_unique<CEasym3u8Parser>(text);
  // The start is held at least one target duration before the end. With an end at 600 s and a
  // target of 10 s, an offset of 595 s becomes 590 s; a recording shorter than the target starts
  // at 0.
  const double total = parser_->getBottomPosTimeSec() - parser_->targetDuration();
  if (double(offsetMs_) > total * 1000) offsetMs_ = float(std::max(0.0, total) * 1000);
  current_ = parser_->getChunkNoFromPos(double(offsetMs_) / 1000);
  if (current_ < 0) return true;  // no segment: the task ends at once
  const double duration = parser_->getChunkDuration(current_);
  // How far into the segment the start lies: 25 s in a segment that begins at 20 s and lasts 10 s
  // gives 0.5.
  fraction_ = duration > 0 ? float((double(offsetMs_) - parser_->getChunkPos(current_) * 1000) / (duration * 1000)) : 0;
  // Keeps lastLoaded_ one behind current_; task() moves both together.
  lastLoaded_ = current_ - 1;
  rangeStart_ = rangeEnd_ = 0;
  segmentBytes_ = 0;
  return true;
}

// A full block waits for room and is kept back if a stop comes. The final partial block also
// waits, but after a stop it is handed over even when the queue has no room.
void m3u8StreamReceiver::pushChunk(bool partial) {
  if (chunk_.empty() || (!partial && chunk_.size() < size_t(kChunkBytes))) return;
  while (!queue_->hasSpace()) {
    if (stop_ && !partial) return;
    sleepMs(partial ? 1 : 3);
    if (stop_ && partial) break;
  }
  queue_->addData(chunk_.data(), int(chunk_.size()), false);
  chunk_.clear();
}

void m3u8StreamReceiver::feed(const uint8_t* data, size_t size) {
  // The stop test also ends the loop when pushChunk() returns with the block still full; take
  // would then be 0 and the loop would never advance.
  while (size > 0 && !stop_) {
    const size_t take = std::min(size, size_t(kChunkBytes) - chunk_.size());
    chunk_.insert(chunk_.end(), data, data + take);
    data += take;
    size -= take;
    if (chunk_.size() == size_t(kChunkBytes)) pushChunk(false);
  }
}

unsigned m3u8StreamReceiver::task() {
  if (state_ != kReady) {
    queue_->reset();
    state_ = kEnded;
    return 0;
  }
  state_ = kRunning;
  chunk_.clear();
  while (!stop_) {
    if (!parser_) break;
    const int64_t count = int64_t(parser_->count());
    bool handled = false, completed = false;
    if (current_ >= count) {
      if (parser_->isEnded()) break;
    } else if (current_ > lastLoaded_) {
      handled = true;
      // Zero marks a fresh start. Range ends are inclusive, so the first request covers bytes 0 to
      // 2,346,239, exactly 130 blocks.
      if (rangeEnd_ == 0) rangeEnd_ = kRangeBytes - 1;
      if (fraction_ < 1) {
        const double fraction = fraction_;
        // Used up at once, so only the first segment begins part-way; later ones start at byte 0.
        fraction_ = 1;
        // For a segment of 7,520,000 bytes and a fraction of 0.5: 10,000 units, k = 5,000, so the
        // range starts at byte 3,760,000, a whole number of packets into the segment.
        const int64_t k = int64_t(std::floor(fraction * std::floor(double(parser_->getChunkSize(current_)) / kStartUnit)));
        if (k > 0) {
          rangeStart_ = k * kStartUnit;
          rangeEnd_ = rangeStart_ + kRangeBytes - 1;
        }
      }
      std::string url;
      const int rc = signedUrl(prefix_ + parser_->getUrl(current_).value_or(""), url);
      bool complete = false;
      if (rc == 2) {
        // A segment missing from the store is skipped; any other failure, after the
        // attempts, ends the download as a failed range does.
        complete = true;
      } else if (rc != 0) {
        break;
      } else {
        std::vector<uint8_t> body;
        const int status = webRequest::get(url, body, rangeStart_, rangeEnd_);
        // A range wholly past a segment that ended exactly on a range's end: its end.
        if (status == 416 && rangeStart_ > 0 && segmentBytes_ > 0) {
          complete = true;
        } else if (status != 200 && status != 206) {
          break;
        } else {
          const int64_t requested = rangeEnd_ - rangeStart_ + 1;
          feed(body.data(), body.size());
          // A short body means the segment is finished. A full one leaves current_ alone, and the
          // next pass asks for the following range with a new signed URL.
          if (int64_t(body.size()) < requested) {
            complete = true;
          } else {
            segmentBytes_ += int64_t(body.size());
            rangeStart_ += requested;
            rangeEnd_ += kRangeBytes;
          }
        }
      }
      if (complete) {
        rangeStart_ = 0;
        rangeEnd_ = kRangeBytes - 1;
        segmentBytes_ = 0;
        ++current_;
        ++lastLoaded_;
        completed = true;
      }
    }
    if (stop_) break;
    // Refreshes only after a finished segment or when waiting for new ones, never between ranges.
    // With 10 segments and lastLoaded_ at 7, the difference is 3: two are left, so the playlist is
    // fetched.
    if (!parser_->isEnded() && (completed || !handled) && int64_t(parser_->count()) - lastLoaded_ <= 3) {
      std::string text;
      if (fetchPlaylist(text)) {
        const size_t before = parser_->count();
        parser_->update(text);
        // Nothing new and nothing left: the recording grows slowly; ask again a little later.
        if (parser_->count() == before && current_ >= int64_t(before) && !parser_->isEnded()) {
          std::unique_lock<std::mutex> g(stopLock_);
          stopWake_.wait_for(g, std::chrono::milliseconds(500), [this] { return stop_.load(); });
        }
      }
    }
  }
  // Reached after failures too, so bytes already downloaded are still delivered. kEnded follows
  // only afterwards, because stop() waits for the state to leave kRunning.
  pushChunk(true);
  state_ = kEnded;
  return 0;
}

void m3u8StreamReceiver::notifier() {
  // Has its own client because a handle serves one thread at a time.
  StreamCloudStorePtr store(streamCloudStoreCreate());
  std::unique_lock<std::mutex> g(counterLock_);
  const std::string user = notifierUser_;
  uint64_t seen = 0;
  for (;;) {
    counterWake_.wait(g, [&] { return notifierStop_ || (adds_ != seen && counter_ >= kReportBytes && !user.empty()); });
    if (notifierStop_) break;
    seen = adds_;
    const int64_t bytes = counter_;
    counter_ = 0;
    // Unlocked during the request so addDownloadSizeDelta() never waits for the network. Bytes
    // added meanwhile raise adds_ above seen and count towards the next batch.
    g.unlock();
    std::printf("[D] %s: notify DownloadFlow delta: size=%lld\n", __func__, (long long)bytes);
    const int rc = streamCloudStoreNotifyDownloadFlowDelta(store.get(), user, (unsigned long long)bytes);
    if (rc == 0)
      std::printf("[D] %s: notify DownloadFlow delta succeeded\n", __func__);
    else
      std::printf("[E] %s: failed to notify DownloadFlow delta: err=%d\n", __func__, rc);
    std::fflush(stdout);
    g.lock();
    // A failed batch joins the next one.
    if (rc != 0) counter_ += bytes;
    reports_.push_back({bytes, false, rc});
  }
  // The remainder below the threshold is sent once, without another try. With no user it is
  // dropped.
  const int64_t bytes = counter_;
  counter_ = 0;
  g.unlock();
  if (bytes <= 0 || user.empty()) return;
  std::printf("[D] %s: notify DownloadFlow delta (last): size=%lld\n", __func__, (long long)bytes);
  const int rc = streamCloudStoreNotifyDownloadFlowDelta(store.get(), user, (unsigned long long)bytes);
  if (rc == 0)
    std::printf("[D] %s: notify DownloadFlow delta (last) succeeded\n", __func__);
  else
    std::printf("[E] %s: failed to notify DownloadFlow delta (last): err=%d\n", __func__, rc);
  std::fflush(stdout);
  g.lock();
  reports_.push_back({bytes, true, rc});
}

void m3u8StreamReceiver::stopNotifier() {
  {
    std::lock_guard<std::mutex> g(counterLock_);
    notifierStop_ = true;
  }
  counterWake_.notify_all();
  // Blocks until the last report has been answered. The joinable() test allows a stop without a
  // start, or a second one.
  if (notifier_.joinable()) notifier_.join();
}

std::vector<m3u8StreamReceiver::Report> m3u8StreamReceiver::reports() const {
  std::lock_guard<std::mutex> g(counterLock_);
  return reports_;
}

CloudReceiver::CloudReceiver(TsQueue* queue) : receiver_(std::make_unique<m3u8StreamReceiver>()), queue_(queue) {}

CloudReceiver::~CloudReceiver() = default;

int CloudReceiver::openHttpStream(const char* url, uint32_t length, bool, uint64_t offset) {
  std::lock_guard<std::mutex> g(lock_);
  // The text is cut at 4,096 bytes but length_ keeps the given value, so start() still refuses a
  // longer one with -1.
  url_ = url ? std::string(url, strnlen(url, std::min<uint32_t>(length, 4096))) : "";
  length_ = length;
  offset_ = offset;
  return 0;
}

int CloudReceiver::startStream() {
  // Held through all of start(), playlist attempts included, so open and close calls wait
  // meanwhile.
  std::lock_guard<std::mutex> g(lock_);
  receiver_->setOffset(offset_);
  receiver_->setUserId(user_.empty() ? webRequest::get_user_defaults(kUserIdKey).value_or("") : user_);
  return receiver_->start(url_.c_str(), length_, queue_, m3u8StreamReceiver::kChunkBytes);
}

int CloudReceiver::closeStream() {
  std::lock_guard<std::mutex> g(lock_);
  // The download must end before the reset, or its thread could add blocks to the emptied queue.
  receiver_->stop();
  if (queue_) queue_->reset();
  return 0;
}

void CloudReceiver::setIsPause(bool pause) { receiver_->setIsPause(pause); }

uint32_t CloudReceiver::getBitrate() { return receiver_ ? receiver_->getBitrateRecorder().GetBitrate() : 0; }

// The pointer must come from a CloudReceiver*; the cast cannot detect another type.
void CloudReceiver::addDownloadSizeDeltaCallback(void* receiver, int64_t bytes) {
  if (receiver) static_cast<CloudReceiver*>(receiver)->receiver_->addDownloadSizeDelta(bytes);
}
