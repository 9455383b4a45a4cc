#include "tv-app/receiver/core/tests/core_fixture.h"

#include <chrono>

#include "tv-app/receiver/sections/tests/section_server_fixture.h"

namespace core_test {

namespace {
// Never subscribed: removing its events only waits for the dispatcher to pass a barrier.
class Nobody : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};
Nobody nobody;
}  // namespace

CoreRig::CoreRig(VantorStandard standard, unsigned sectionTimeoutMs) : timeout_ms(sectionTimeoutMs) {
  factory = CCoreAribFactory::create(standard);
  factory->initialize();
  server = factory->sectionServer();
  quarn::receiver_probe::FileDemuxer::Options options;
  options.section_timeout = sectionTimeoutMs;
  main = std::make_unique<MainLayer>(options);
  factory->setPDLayer(main.get());
}

CoreRig::~CoreRig() {
  for (auto& d : spent) d->stop();
  main->stop();
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
}

void CoreRig::feed(const Part& part) {
  quarn::receiver_probe::FileDemuxer::Options options;
  options.section_timeout = timeout_ms;
  server->unsetPDLayer();
  spent.push_back(std::make_unique<quarn::receiver_probe::FileDemuxer>(sections_test::packetize(part), options));
  server->setPDLayer(spent.back().get());
  spent.back()->start();
  spent.back()->wait_done();
  drain();
  server->unsetPDLayer();
  server->setPDLayer(main.get());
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

bool NoteRecorder::wait_for(uint32_t type, size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    size_t c = 0;
    for (const Note& note : notes_) c += note.type == type;
    return c >= n;
  });
}

}  // namespace core_test
