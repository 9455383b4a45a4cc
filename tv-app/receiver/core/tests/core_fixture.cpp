/*
 * Drives core components with sections on the test's own thread and records what they post.
 * CoreRig::feed hands a part to PartsLayer::deliver, which calls the observers of the matching
 * filters, and then drains the section server, so the effects of a part have been dispatched when
 * feed returns. PartsLayer's mutex guards the filter list and each filter's PID and busy count,
 * but is never held while an observer runs, since observers may start, stop or destroy filters
 * from inside the call. NoteRecorder keeps its notes under a mutex of its own, with a condition
 * variable for tests that wait.
 */
#include "tv-app/receiver/core/tests/core_fixture.h"

#include <algorithm>
#include <chrono>


namespace core_test {

namespace {
// Never subscribed: removing its events only waits for the dispatcher to pass a barrier.
class Nobody : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};
Nobody nobody;
}  // namespace

// The layer keeps ownership and hands out a plain pointer, valid until destroyFilter. Value and
// mask are copied, and the PID stays -1, which no section has, until startFilter.
uint32_t PartsLayer::createFilter(IPDFilterObserver* observer, const unsigned char* value, const unsigned char* mask,
                                  const unsigned char*, VantorSectionType, IPDSectionFilter** out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto f = std::make_unique<Filter>();
  f->observer = observer;
  std::copy(value, value + kPDFilterBytes, f->value);
  std::copy(mask, mask + kPDFilterBytes, f->mask);
  *out = f.get();
  filters_.push_back(std::move(f));
  return 0;
}

uint32_t PartsLayer::destroyFilter(IPDSectionFilter* filter) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (it->get() != filter) continue;
    Filter* f = it->get();
    f->pid = -1;
    // Called from inside the filter's own delivery: waiting for busy to reach 0 would wait for
    // this very call to return. The filter is only marked, and deliver erases it afterwards.
    if (f->busy != 0 && std::this_thread::get_id() == delivering_) {
      f->doomed = true;
      return 0;
    }
    idle_.wait(lock, [f] { return f->busy == 0; });
    // The wait gave up the mutex, so other filters may have come or gone and the old iterator may
    // be invalid; the filter is looked up afresh.
    for (auto again = filters_.begin(); again != filters_.end(); ++again) {
      if (again->get() == f) {
        filters_.erase(again);
        break;
      }
    }
    return 0;
  }
  return 0xC0010004;
}

uint32_t PartsLayer::startFilter(IPDSectionFilter* filter, unsigned short pid, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  static_cast<Filter*>(filter)->pid = pid;
  return 0;
}

uint32_t PartsLayer::stopFilter(IPDSectionFilter* filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  static_cast<Filter*>(filter)->pid = -1;
  return 0;
}

void PartsLayer::deliver(const Part& part) {
  for (const auto& [pid, section] : part) {
    std::vector<Filter*> hits;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      delivering_ = std::this_thread::get_id();
      for (auto& f : filters_) {
        if (f->pid != pid) continue;
        // Bytes with a zero mask are ignored; a section too short to have a masked byte does not
        // match. With mask 0xF0 and value 0x50, a byte 0x5A matches, as both reduce to 0x50.
        bool match = true;
        for (unsigned i = 0; i < kPDFilterBytes && match; ++i)
          if (f->mask[i] != 0) match = i < section.size() && (section[i] & f->mask[i]) == (f->value[i] & f->mask[i]);
        if (match) {
          // Raised before the lock is dropped: this keeps the filter alive while its pointer sits
          // in hits.
          ++f->busy;
          hits.push_back(f.get());
        }
      }
    }
    for (Filter* f : hits) {
      bool live;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // An observer called earlier in this loop may have stopped or destroyed this filter, so
        // its PID is read again.
        live = f->pid == pid;
      }
      if (live) f->observer->update(f, section.data(), static_cast<unsigned>(section.size()));
      std::lock_guard<std::mutex> lock(mutex_);
      if (--f->busy == 0 && f->doomed) {
        for (auto it = filters_.begin(); it != filters_.end(); ++it) {
          if (it->get() == f) {
            filters_.erase(it);
            break;
          }
        }
      }
      idle_.notify_all();
    }
  }
}

CoreRig::CoreRig(VantorStandard standard, unsigned sectionTimeoutMs) : timeout_ms(sectionTimeoutMs) {
  factory = CCoreAribFactory::create(standard);
  factory->initialize();
  server = factory->sectionServer();
  main = std::make_unique<PartsLayer>(sectionTimeoutMs);
  factory->setPDLayer(main.get());
}

// The layer is detached here, in the body, because main is destroyed only after it; the factory
// never holds a dead layer.
CoreRig::~CoreRig() {
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
}

void CoreRig::feed(const Part& part) {
  main->deliver(part);
  drain();
}

void CoreRig::drain() { server->removeEventAtEventObserver(&nobody); }

NoteRecorder::NoteRecorder(IUNotificationCenter* centre, uint32_t types) : centre_(centre), types_(types) {
  for (uint32_t t = 0; t < types_; ++t) centre_->addObserver(callback, this, t);
}

NoteRecorder::~NoteRecorder() {
  for (uint32_t t = 0; t < types_; ++t) centre_->removeObserver(callback, this, t);
}

void NoteRecorder::callback(void* self, IUNotification* n) {
  auto* r = static_cast<NoteRecorder*>(self);
  // The probe runs before the lock is taken, so it may itself call the recorder's methods.
  const int32_t state = r->probe ? r->probe() : -2;
  std::lock_guard<std::mutex> lock(r->mutex_);
  r->notes_.push_back({n->getType(), n->getValue(), state});
  r->cv_.notify_all();
}

std::vector<Note> NoteRecorder::notes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notes_;
}

void NoteRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  notes_.clear();
}

// Counts notes already recorded as well as new ones; false means that fewer than n arrived in ms
// milliseconds.
bool NoteRecorder::wait_for(uint32_t type, size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    size_t c = 0;
    for (const Note& note : notes_) c += note.type == type;
    return c >= n;
  });
}

}  // namespace core_test
