// What the caption tests share: a fake main scheduler and view clock, caption PES payloads made
// with tsgen, and the text of a caption field.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <mutex>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QString>

#include "platform/ui/scheduler.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/pes.h"
#include "tv-app/receiver/runtime/pes_packet.h"
#include "tv-app/stream/caption/subtitle_field.h"
#include "tv-app/ui/player/subtitle_view.h"

namespace captiontest {

using Bytes = std::vector<uint8_t>;

// The main scheduler of the caption tests, on a clock of microseconds that moves only when the
// test advances it; it also counts the delays asked for. Posted work runs on drain(). Timers
// and posts may come from any thread; they run on the thread that advances.
class FakeScheduler : public quarn::ui::Scheduler {
 public:
  double now() const override {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<double>(now_) / 1e6;
  }
  TimerId after(double seconds, std::function<void()> fn) override { return add(seconds, 0, std::move(fn)); }
  TimerId every(double seconds, std::function<void()> fn) override {
    return add(seconds, std::max<int64_t>(1, micros(seconds)), std::move(fn));
  }
  void cancel(TimerId id) override {
    std::lock_guard<std::mutex> hold(mutex_);
    timers_.erase(id);
  }
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> hold(mutex_);
    posted_.push_back(std::move(fn));
  }
  // Moves the clock on, firing due timers in time order, then runs posted work.
  void advance(int64_t us) {
    std::unique_lock<std::mutex> hold(mutex_);
    const int64_t until = now_ + us;
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.at <= until && (due == timers_.end() || it->second.at < due->second.at)) due = it;
      if (due == timers_.end()) break;
      now_ = std::max(now_, due->second.at);
      auto fn = due->second.fn;
      if (due->second.period > 0)
        due->second.at += due->second.period;
      else
        timers_.erase(due);
      hold.unlock();
      (*fn)();
      hold.lock();
    }
    now_ = until;
    hold.unlock();
    drain();
  }
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (posted_.empty()) return;
        work = std::move(posted_.front());
        posted_.erase(posted_.begin());
      }
      work();
    }
  }
  size_t timers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return timers_.size();
  }
  // The next timer falls due `us` later than asked, as when the thread that sets it is held up
  // between reckoning the delay and setting the timer.
  void lag_next(int64_t us) {
    std::lock_guard<std::mutex> hold(mutex_);
    lag_ = us;
  }
  // How many timers were asked for with exactly this delay.
  size_t delays_of(int64_t delayUs) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<size_t>(std::count(delays_.begin(), delays_.end(), delayUs));
  }

 private:
  struct Timer {
    int64_t at;
    int64_t period;  // 0: once
    std::shared_ptr<std::function<void()>> fn;
  };
  static int64_t micros(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e6)); }
  TimerId add(double seconds, int64_t period, std::function<void()> fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    const TimerId id = ++next_;
    const int64_t delay = std::max<int64_t>(0, micros(seconds));
    timers_[id] = {now_ + delay + lag_, period, std::make_shared<std::function<void()>>(std::move(fn))};
    lag_ = 0;
    delays_.push_back(delay);
    return id;
  }
  mutable std::mutex mutex_;
  int64_t now_ = 1000000;
  int64_t lag_ = 0;
  uint64_t next_ = 0;
  std::vector<int64_t> delays_;
  std::map<uint64_t, Timer> timers_;
  std::vector<std::function<void()>> posted_;
};

class FakeClock : public SubtitleViewClockInterface {
 public:
  int GetViewClock(long long* out) const override {
    if (!out) return -1;
    *out = value;
    return 0;
  }
  long long value = 10000000;
};

// The PES payload (the PES data the decoder reads) of a whole PES packet.
inline Bytes payload_of(const Bytes& pes) {
  const uint8_t* payload = nullptr;
  uint32_t size = 0;
  if (PES_getPayload(pes.data(), static_cast<uint32_t>(pes.size()), &payload, &size) != 0 || !payload) return {};
  return Bytes(payload, payload + size);
}

// A caption PES payload around one data group.
inline Bytes group_payload(uint8_t id, const Bytes& data, uint64_t pts = 90000) {
  return payload_of(quarn::tsgen::caption_pes(pts, quarn::tsgen::caption_data_group(id, 0, data)));
}

inline Bytes management(int languages, const Bytes& units = {}, uint8_t id = 0x00) {
  return group_payload(id, quarn::tsgen::caption_management_data(units, languages));
}

// A statement of `language` (1 or 2) in group A (id 0x0n) or B (0x2n) with one body unit.
inline Bytes statement(const Bytes& body, int language = 1, bool set_b = false, const Bytes& more_units = {}) {
  Bytes units = quarn::tsgen::caption_data_unit(0x20, body);
  units.insert(units.end(), more_units.begin(), more_units.end());
  return group_payload(static_cast<uint8_t>((set_b ? 0x20 : 0x00) | language),
                       quarn::tsgen::caption_statement_data(units));
}

inline Bytes text(const std::string& utf8) {
  return quarn::tsgen::encode_arib_text(utf8, quarn::tsgen::TextStart::kCaption).bytes;
}

// The characters of a field read as text (spaces for the decoder's space marker).
inline std::string field_text(const SubtitleField* field) { return SubtitleView::fieldText(field); }

inline size_t field_count(const SubtitleField* field, int32_t type) {
  size_t n = 0;
  for (const SubtitleCharacter* c = field ? field->FirstCharacter() : nullptr; c; c = c->next) n += c->type == type;
  return n;
}

}  // namespace captiontest
