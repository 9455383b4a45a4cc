// The cloud services' seams run by hand: the main and background queues are lists the test
// drains, the timers fire when the test moves the clock on, and requests wait until the test
// answers them. The queues may be filled from other threads (a real transfer's completion).
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tv-app/cloud/cloud_env.h"

namespace cloudtest {

class ManualEnv {
 public:
  struct Fetch {
    mirsk::QisRequest request;
    mirsk::QisDownloader::Completion done;
    mirsk::QisDownloader::Failure failed;
  };

  double clock = 1700000000;  // 2023-11-14 22:13:20 UTC
  // What a blocking download answers (none: the transfer fails); every request is kept.
  std::function<std::optional<std::vector<uint8_t>>(const mirsk::QisRequest&)> answerNow;
  std::vector<mirsk::QisRequest> nowRequests;

  mirsk::CloudEnv env() {
    mirsk::CloudEnv e;
    e.onMain = [this](mirsk::CloudEnv::Work w) { push(main_, std::move(w)); };
    e.onBackground = [this](mirsk::CloudEnv::Work w) { push(background_, std::move(w)); };
    e.after = [this](double seconds, mirsk::CloudEnv::Work w) {
      std::lock_guard<std::mutex> g(lock_);
      timers_.push_back({++nextTimer_, clock + seconds, std::move(w)});
      return nextTimer_;
    };
    e.cancel = [this](mirsk::CloudEnv::TimerId id) {
      std::lock_guard<std::mutex> g(lock_);
      timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }),
                    timers_.end());
    };
    e.now = [this] { return clock; };
    e.fetch = [this](mirsk::QisRequest r, mirsk::QisDownloader::Completion done, mirsk::QisDownloader::Failure failed) {
      std::lock_guard<std::mutex> g(lock_);
      fetches_.push_back({std::move(r), std::move(done), std::move(failed)});
    };
    e.fetchNow = [this](const mirsk::QisRequest& r) -> std::optional<std::vector<uint8_t>> {
      nowRequests.push_back(r);
      return answerNow ? answerNow(r) : std::nullopt;
    };
    return e;
  }

  // Runs queued work until both queues are empty.
  void drain() {
    while (runOne()) {
    }
  }
  // Runs one queued work item (background first); false when there was none.
  bool runOne() {
    mirsk::CloudEnv::Work w;
    {
      std::lock_guard<std::mutex> g(lock_);
      std::deque<mirsk::CloudEnv::Work>* q = !background_.empty() ? &background_ : !main_.empty() ? &main_ : nullptr;
      if (!q) return false;
      w = std::move(q->front());
      q->pop_front();
    }
    w();
    return true;
  }
  bool mainQueued() {
    std::lock_guard<std::mutex> g(lock_);
    return !main_.empty();
  }
  // Moves the clock on, firing the timers that come due in order, then drains.
  void advance(double seconds) {
    const double until = clock + seconds;
    for (;;) {
      Timer due;
      {
        std::lock_guard<std::mutex> g(lock_);
        auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.at < b.at; });
        if (it == timers_.end() || it->at > until) break;
        due = std::move(*it);
        timers_.erase(it);
      }
      clock = std::max(clock, due.at);
      due.work();
      drain();
    }
    clock = until;
    drain();
  }
  std::vector<double> timerDelays() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<double> out;
    for (const Timer& t : timers_) out.push_back(t.at - clock);
    return out;
  }
  std::vector<Fetch> takeFetches() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Fetch> out;
    out.swap(fetches_);
    return out;
  }

 private:
  struct Timer {
    mirsk::CloudEnv::TimerId id = 0;
    double at = 0;
    mirsk::CloudEnv::Work work;
  };
  void push(std::deque<mirsk::CloudEnv::Work>& q, mirsk::CloudEnv::Work w) {
    std::lock_guard<std::mutex> g(lock_);
    q.push_back(std::move(w));
  }

  std::mutex lock_;
  std::deque<mirsk::CloudEnv::Work> main_, background_;
  std::vector<Timer> timers_;
  mirsk::CloudEnv::TimerId nextTimer_ = 0;
  std::vector<Fetch> fetches_;
};

}  // namespace cloudtest
