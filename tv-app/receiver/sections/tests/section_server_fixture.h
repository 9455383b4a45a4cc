// Fixture of the section server tests: sections packed into transport packets in the order a
// test gives, a section server over the file-fed demuxer, and an observer that records every
// delivery (with the thread it came on and what getSection served at that moment).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tv-app/receiver/sections/section_server.h"

namespace sections_test {

using Bytes = std::vector<uint8_t>;

// Each section starts a new 188-byte packet on its PID (continuity counted per PID).
Bytes packetize(const std::vector<std::pair<uint16_t, Bytes>>& sections);
// Sets the section number and last section number of a long-form section and reseals it.
Bytes renumber(Bytes section, uint8_t number, uint8_t last);

struct Event {
  CEventDispatcher::eEventType kind;
  ISectionManager* manager;
  uint16_t key;
  uint8_t section;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
  int version = -1;     // what `inspect` found, when set
  unsigned count = 0;
  Bytes data;
};

class Recorder : public IEventObserver {
 public:
  // Called on the dispatcher thread with each event before it is stored; may fill it.
  std::function<void(Event&)> inspect;
  uint32_t update(ISectionManager* m, unsigned short k, unsigned char n) override { return add(CEventDispatcher::kUpdate, m, k, n); }
  uint32_t timeout(ISectionManager* m, unsigned short k, unsigned char n) override { return add(CEventDispatcher::kTimeout, m, k, n); }
  uint32_t recovery(ISectionManager* m, unsigned short k, unsigned char n) override { return add(CEventDispatcher::kRecovery, m, k, n); }
  uint32_t partial(ISectionManager* m, unsigned short k, unsigned char n) override { return add(CEventDispatcher::kPartial, m, k, n); }

  std::vector<Event> events();
  size_t count(CEventDispatcher::eEventType kind);
  // Waits until `n` events of that kind were recorded (false after `limit`).
  bool wait_for(CEventDispatcher::eEventType kind, size_t n, std::chrono::milliseconds limit);
  void clear();

 private:
  uint32_t add(CEventDispatcher::eEventType kind, ISectionManager* m, unsigned short k, unsigned char n);
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A section server over a file demuxer of `ts` (delivered when run() is called).
struct Rig {
  explicit Rig(Bytes ts, quarn::receiver_probe::FileDemuxer::Options options = {});
  ~Rig();
  // Delivers the whole stream and waits until the dispatcher delivered what it caused.
  void run(std::initializer_list<IEventObserver*> observers = {});
  // Delivers each part through a demuxer of its own, one after another, each delivered and
  // dispatched before the next (a later part may replace what an earlier one stored).
  void feed(const std::vector<std::vector<std::pair<uint16_t, Bytes>>>& parts,
            std::initializer_list<IEventObserver*> observers);
  // Delivers a transport stream in `chunks` pieces the same way (sections cut at a piece's
  // end are lost, as after a packet loss).
  void feed_stream(const Bytes& ts, size_t chunks, std::initializer_list<IEventObserver*> observers);
  std::vector<std::unique_ptr<quarn::receiver_probe::FileDemuxer>> spent;
  CSectionServer server;
  std::unique_ptr<quarn::receiver_probe::FileDemuxer> demux;
  bool layer_set = false;
};

// The thread the dispatcher delivers on (the first delivery's), for checks.
const char* kind_name(CEventDispatcher::eEventType kind);

}  // namespace sections_test
