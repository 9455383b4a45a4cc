#include "tv-app/stream/source/http_stream_receiver.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/foundation/notification_center.h"
#include "tv-app/stream/base/stream_result.h"

namespace {

constexpr int64_t kAnswerBoundUs = 10'000'000;   // connect and first answer
constexpr int64_t kSilenceBoundUs = 10'000'000;  // a live body that stops
constexpr int64_t kPollUs = 1'000'000;

void post(const char* name, const void* sender) { quarn::NotificationCenter::default_center().post(name, sender); }

int status_of_http(long code) {
  switch (code) {
    case 503: return 2;
    case 406: return 8;
    case 405: return 7;
    default: return 0;
  }
}

}  // namespace

bool TimestampStripper::syncAt(size_t first, size_t step) const {
  for (size_t k = 0; k < kLookPackets; ++k)
    if (held_[first + k * step] != kSync) return false;
  return true;
}

void TimestampStripper::feed(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
  if (mode_ == kPlain) {
    out.insert(out.end(), data, data + n);
    return;
  }
  held_.insert(held_.end(), data, data + n);
  if (mode_ == kUndecided) {
    if (held_.size() < kDecideBytes) return;
    // A plain stream keeps its bytes as they come, and so does one that is neither.
    mode_ = !syncAt(0, kPlainPacket) && syncAt(kStampBytes, kStampedPacket) ? kTimestamped : kPlain;
    if (mode_ == kPlain) {
      out.insert(out.end(), held_.begin(), held_.end());
      held_.clear();
      return;
    }
  }
  size_t at = 0;
  for (; held_.size() - at >= kStampedPacket; at += kStampedPacket)
    out.insert(out.end(), held_.begin() + static_cast<long>(at + kStampBytes),
               held_.begin() + static_cast<long>(at + kStampedPacket));
  held_.erase(held_.begin(), held_.begin() + static_cast<long>(at));
}

void TimestampStripper::finish(std::vector<uint8_t>& out) {
  // Too short to tell: the bytes as they came. A timestamped packet cut short is no packet.
  if (mode_ == kUndecided) out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
}

BitrateRecorder::BitrateRecorder() : last_us_(GetMonotonicUs()) {}

void BitrateRecorder::Record(int64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  bytes_ += std::max<int64_t>(bytes, 0);
}

uint32_t BitrateRecorder::Average() {
  std::lock_guard<std::mutex> hold(mutex_);
  const int64_t now = GetMonotonicUs();
  const int64_t elapsed = now - last_us_;
  if (elapsed > 0) last_rate_ = bytes_ * 8'000'000 / elapsed;
  bytes_ = 0;
  last_us_ = now;
  return static_cast<uint32_t>(last_rate_);
}

uint32_t BitrateRecorder::GetBitrate() {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<uint32_t>(last_rate_);
}

void BitrateRecorder::Restart() {
  std::lock_guard<std::mutex> hold(mutex_);
  bytes_ = 0;
  last_us_ = GetMonotonicUs();
  last_rate_ = 0;
}

// Per-connection reading state.
struct HttpStreamReceiver::Connection {
  HttpStreamReceiver* self;
  CURL* easy = nullptr;
  bool awaiting_response = true;  // no 200 answer yet
  bool notified = false;          // one failure report per connection
  enum Reading { kEvents, kPolling, kHalted } reading = kEvents;
  bool curl_paused = false;
  int fill = 0;
  int64_t started_us = 0;
  int64_t last_data_us = 0;  // the answer, then each delivery
  int64_t poll_at_us = 0;  // 0: disarmed
  bool done = false;
  bool flowing = false;  // a byte of the body has come
  TimestampStripper stripper{};
  std::vector<uint8_t> packets{};  // one delivery as the queue takes it

  bool once() {
    if (notified) return false;
    notified = true;
    return true;
  }
};

HttpStreamReceiver::HttpStreamReceiver() : chunk_(new uint8_t[kChunkSize]) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpStreamReceiver::~HttpStreamReceiver() {
  stop();
  terminate(1);
  delete[] chunk_;
}

void HttpStreamReceiver::setStatusCallback(StatusCallback callback, void* user) {
  std::lock_guard<std::mutex> hold(callback_mutex_);
  callback_ = callback;
  callback_user_ = user;
}

void HttpStreamReceiver::report(int status) {
  std::lock_guard<std::mutex> hold(callback_mutex_);
  if (callback_) callback_(callback_user_, status);
}

void HttpStreamReceiver::requestStop() {
  stop_.store(true);
  std::lock_guard<std::mutex> hold(loop_mutex_);
  if (loop_) curl_multi_wakeup(static_cast<CURLM*>(loop_));
}

void HttpStreamReceiver::stop() {
  if (!isRunning()) return;
  requestStop();
  terminate(1);
}

int HttpStreamReceiver::start(const char* url, unsigned length, TsQueue* queue, unsigned value) {
  if (!url || !queue || length == 0 || length > kMaxUrl) return -1;
  if (memchr(url, '\0', length)) return -1;
  // Only plain HTTP: a URL taken from a peer's description must never open a file or
  // another scheme.
  if (length < 8 || strncasecmp(url, "http://", 7) != 0) return -1;
  {
    CURLU* parsed = curl_url();
    std::string text(url, length);
    const bool ok = parsed && curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!ok) return -1;
  }
  while (isRunning()) {
    requestStop();
    terminate(1);
  }
  stop_.store(false);
  pause_.store(false);
  queue_ = queue;
  value_ = value;
  std::memcpy(url_, url, length);
  url_[length] = '\0';
  url_length_ = length;
  recorded_ = isRecording(url_);
  bitrate_.Restart();
  return run(kPriorityDefault) ? 0 : -1;
}

unsigned HttpStreamReceiver::task() {
  Connection c{this};
  CURLM* multi = curl_multi_init();
  if (!multi) return static_cast<unsigned>(-1);
  char seek[64];
  std::snprintf(seek, sizeof seek, "TimeSeekRange.dlna.org: npt=%.3f-", static_cast<double>(offset_.load()) / 90000.0);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Connection: Close");
  headers = curl_slist_append(headers, seek);
  headers = curl_slist_append(headers, "Accept:");  // only the two headers above besides Host
  // Silent: a live body went without a byte for the silence bound (reported once, with 10).
  // The stream is then opened again every bound until bytes come (reported with 11); what
  // the new connections meet on the way (no answer, a refusal, an end) is part of the one
  // silence and not reported again.
  bool silent = false;
  // One connection: a new request for the URL, its state fresh (the bytes of a chunk begun
  // before are kept: they are the stream's).
  auto open = [&]() -> bool {
    const int fill = c.fill;
    c = Connection{this};
    c.fill = fill;
    c.notified = silent;
    c.easy = curl_easy_init();
    if (!c.easy) return false;
    curl_easy_setopt(c.easy, CURLOPT_URL, url_);
    curl_easy_setopt(c.easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(c.easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kAnswerBoundUs / 1000));
    curl_easy_setopt(c.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.easy, CURLOPT_HEADERFUNCTION, &HttpStreamReceiver::onHeader);
    curl_easy_setopt(c.easy, CURLOPT_HEADERDATA, &c);
    curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, &HttpStreamReceiver::onWrite);
    curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &c);
    curl_multi_add_handle(multi, c.easy);
    c.started_us = GetMonotonicUs();
    return true;
  };
  auto close = [&] {
    if (!c.easy) return;
    curl_multi_remove_handle(multi, c.easy);
    curl_easy_cleanup(c.easy);
    c.easy = nullptr;
  };
  if (!open()) {
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    return static_cast<unsigned>(-1);
  }
  {
    std::lock_guard<std::mutex> hold(loop_mutex_);
    loop_ = multi;
  }
  int64_t bitrate_at = c.started_us + 5'000'000;

  while (!stop_.load()) {
    int running = 0;
    if (!c.done) curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      c.done = true;
      const CURLcode result = m->data.result;
      if (c.reading == Connection::kHalted || silent) continue;  // already reported
      if (result == CURLE_OK || result == CURLE_GOT_NOTHING) {
        if (!c.awaiting_response && result == CURLE_OK) {
          if (recorded_) {
            // The body's last bytes that the stripper held (a body too short to tell).
            std::vector<uint8_t> tail;
            c.stripper.finish(tail);
            if (c.fill + tail.size() > static_cast<size_t>(kChunkSize)) {
              queue_->addData(chunk_, c.fill, false);
              c.fill = 0;
            }
            if (!tail.empty()) std::memcpy(chunk_ + c.fill, tail.data(), tail.size());
            c.fill += static_cast<int>(tail.size());
            if (c.fill > 0) queue_->addData(chunk_, c.fill, false);
            c.fill = 0;
            queue_->setEofFlag();
          } else if (c.once()) {
            report(6);
            post("CH_SWITCH_RESTART", this);
          }
        } else if (c.once()) {
          post("CH_SWITCH_RESTART", this);
          report(6);
        }
      } else if (c.awaiting_response) {
        if (c.once()) {
          post("HTTP_SERVER_USED", this);
          report(2);
        }
      } else if (!recorded_ && c.once()) {
        report(5);
      }
    }
    const int64_t now = GetMonotonicUs();
    if (silent && c.flowing) {
      // Bytes again: the stream is back.
      silent = false;
      report(kStatusFlowing);
    }
    // The bound on the server's first answer; then, on a live body being read (not paused, its
    // queue with room), the bound on its silence. A server slowed down by a loaded machine
    // sends late but sends: ten seconds without a byte is a stalled stream (a stalled tuner
    // server, a tuner whose reads come back empty), which is reported and opened again.
    if (silent) {
      if (now - c.started_us >= kSilenceBoundUs) {
        close();
        if (!open()) break;
      }
    } else if (!c.done && c.reading != Connection::kHalted) {
      if (c.awaiting_response && now - c.started_us >= kAnswerBoundUs) {
        c.reading = Connection::kHalted;
        if (c.once()) {
          post("HTTP_SERVER_USED", this);
          report(2);
        }
      } else if (!c.awaiting_response && !recorded_ && c.reading == Connection::kEvents && !pause_.load() &&
                 now - c.last_data_us >= kSilenceBoundUs) {
        std::fprintf(stderr, "http receiver: no byte of the live stream for %lld s: opening it again\n",
                     static_cast<long long>(kSilenceBoundUs / 1'000'000));
        silent = true;
        report(kStatusStalled);
        close();
        if (!open()) break;
      }
      if (c.reading == Connection::kHalted) {
        curl_multi_remove_handle(multi, c.easy);
        c.done = true;
      }
    }
    // The polling timer: resume reading once the queue has room and pause is off.
    if (c.poll_at_us && now >= c.poll_at_us) {
      c.poll_at_us = 0;
      if (c.reading == Connection::kPolling) {
        if (!queue_->hasSpace() || pause_.load()) {
          c.poll_at_us = now + kPollUs;
        } else {
          c.reading = Connection::kEvents;
          // The wait for the queue is no silence of the server's.
          c.last_data_us = now;
          if (c.curl_paused && !c.done) {
            c.curl_paused = false;
            curl_easy_pause(c.easy, CURLPAUSE_CONT);  // delivers what libcurl holds
          }
        }
      }
    }
    if (now >= bitrate_at) {
      bitrate_.Average();
      bitrate_at += 2'000'000;
    }
    int64_t wait_us = std::min<int64_t>(bitrate_at - now, 1'000'000);
    if (c.poll_at_us) wait_us = std::min(wait_us, c.poll_at_us - now);
    int wait_ms = static_cast<int>(std::max<int64_t>(wait_us / 1000, 1));
    if (c.done) {
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    } else {
      curl_multi_poll(multi, nullptr, 0, std::min(wait_ms, 100), nullptr);
    }
  }

  {
    std::lock_guard<std::mutex> hold(loop_mutex_);
    loop_ = nullptr;
  }
  close();
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return 0;
}

size_t HttpStreamReceiver::onHeader(char* data, size_t size, size_t n, void* connection) {
  auto& c = *static_cast<Connection*>(connection);
  const size_t length = size * n;
  // The blank line that ends a response's headers.
  if (length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return length;
    if (code != 200) {
      // Reported once per connection; nothing more is read until the owner stops.
      c.reading = Connection::kHalted;
      if (c.once()) c.self->report(status_of_http(code));
      return 0;
    }
    c.awaiting_response = false;
    c.last_data_us = GetMonotonicUs();
  }
  return length;
}

size_t HttpStreamReceiver::onWrite(char* data, size_t size, size_t n, void* connection) {
  auto& c = *static_cast<Connection*>(connection);
  if (c.reading != Connection::kEvents) {
    c.curl_paused = true;  // libcurl keeps the bytes and hands them over again on resume
    return CURL_WRITEFUNC_PAUSE;
  }
  return c.self->onBody(c, reinterpret_cast<const uint8_t*>(data), size * n);
}

size_t HttpStreamReceiver::onBody(Connection& c, const uint8_t* wire, size_t received) {
  const int64_t now = GetMonotonicUs();
  c.last_data_us = now;
  if (received > 0) c.flowing = true;
  if (!pause_.load()) bitrate_.Record(static_cast<int64_t>(received));
  c.packets.clear();
  c.stripper.feed(wire, received, c.packets);
  const uint8_t* data = c.packets.data();
  const size_t n = c.packets.size();
  size_t used = 0;
  while (used < n) {
    const size_t k = std::min<size_t>(static_cast<size_t>(kChunkSize - c.fill), n - used);
    std::memcpy(chunk_ + c.fill, data + used, k);
    c.fill += static_cast<int>(k);
    used += k;
    if (c.fill < kChunkSize) break;
    if (queue_->addData(chunk_, kChunkSize, false) != 0) {  // finished queue
      c.reading = Connection::kHalted;
      return received;
    }
    c.fill = 0;
    const bool space = queue_->hasSpace();
    if (!space && !recorded_ && !c.notified) {
      // A live stream that the consumer does not keep up with: the owner restarts the
      // channel. Reading stops here, so no event returns at once for ever after.
      c.notified = true;
      post("CH_SWITCH_RESTART", this);
      report(9);
      c.reading = Connection::kHalted;
      return received;
    }
    if (!space || pause_.load()) {
      c.reading = Connection::kPolling;
      c.poll_at_us = now + kPollUs;
      // The rest of this delivery waits in the chunk (it is at most one delivery).
      const size_t rest = n - used;
      std::memcpy(chunk_, data + used, rest);
      c.fill = static_cast<int>(rest);
      return received;
    }
  }
  return received;
}
