#include "tv-app/cloud/event_hubs_transport.h"

#include <curl/curl.h>

#include <cstdio>
#include <vector>

namespace mirsk {

struct EventHubsTransport::Request {
  std::string url;
  HttpTransferOptions options;  // holds the body the easy handle points at
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
};

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

EventHubsTransport::EventHubsTransport(std::chrono::milliseconds drain) : drain_(drain) {
  httpTransferGlobalInit();
  multi_ = curl_multi_init();
  worker_ = std::thread([this] { run(); });
}

EventHubsTransport::~EventHubsTransport() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  worker_.join();
  curl_multi_cleanup(multi_);
}

bool EventHubsTransport::submit(std::string url, HttpTransferOptions options) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_ || inFlight_ >= kMaxInFlight) {
      std::fprintf(stderr, "usage events: %zu requests in flight; an event is dropped\n", inFlight_);
      return false;
    }
    auto r = std::make_unique<Request>();
    r->url = std::move(url);
    r->options = std::move(options);
    pending_.push_back(std::move(r));
    ++inFlight_;
    ++submitted_;
  }
  curl_multi_wakeup(multi_);
  return true;
}

size_t EventHubsTransport::inFlight() const {
  std::lock_guard<std::mutex> g(lock_);
  return inFlight_;
}

uint64_t EventHubsTransport::submitted() const {
  std::lock_guard<std::mutex> g(lock_);
  return submitted_;
}

bool EventHubsTransport::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(lock_);
  return idle_.wait_for(g, timeout, [this] { return inFlight_ == 0; });
}

void EventHubsTransport::run() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  std::vector<std::unique_ptr<Request>> active;
  std::chrono::steady_clock::time_point drainUntil{};
  bool draining = false;
  auto finish = [&](CURL* easy) {
    for (auto it = active.begin(); it != active.end(); ++it) {
      if ((*it)->easy != easy) continue;
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_slist_free_all((*it)->headers);
      active.erase(it);
      break;
    }
    std::lock_guard<std::mutex> g(lock_);
    --inFlight_;
    if (inFlight_ == 0) idle_.notify_all();
  };
  for (;;) {
    std::deque<std::unique_ptr<Request>> fresh;
    {
      std::lock_guard<std::mutex> g(lock_);
      fresh.swap(pending_);
      if (stopping_ && !draining) {
        draining = true;
        drainUntil = std::chrono::steady_clock::now() + drain_;
      }
    }
    for (auto& r : fresh) {
      r->easy = curl_easy_init();
      if (!r->easy) {
        std::lock_guard<std::mutex> g(lock_);
        --inFlight_;
        continue;
      }
      r->headers = configureHttpTransfer(r->easy, r->url, r->options);
      curl_easy_setopt(r->easy, CURLOPT_WRITEFUNCTION, &discard);
      curl_multi_add_handle(multi, r->easy);
      active.push_back(std::move(r));
    }
    if (draining && (active.empty() || std::chrono::steady_clock::now() >= drainUntil)) break;
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE) finish(m->easy_handle);
    curl_multi_poll(multi, nullptr, 0, draining ? 100 : 1000, nullptr);
  }
  // Whatever has not ended by now is given up.
  while (!active.empty()) finish(active.front()->easy);
}

}  // namespace mirsk
