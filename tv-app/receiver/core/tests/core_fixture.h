// Fixture of the core component tests: a core factory over a file-fed section demuxer, parts of
// sections delivered one after another through demuxers of their own (each delivered and
// dispatched before the next), and a recorder of a notification centre's postings.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_server.h"

namespace core_test {

using Bytes = std::vector<uint8_t>;
using Part = std::vector<std::pair<uint16_t, Bytes>>;

// Output controls that keep their parental permission.
struct Outputs : IPDAudioOutControl, IPDVideoOutControl {
  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }
  uint32_t getRefCount() override { return 1; }
  uint32_t setNeedsDisplay(IPDAudioOutControl::eControlType kind, bool allowed) override {
    if (kind == IPDAudioOutControl::kControlParental) audio = allowed;
    return 0;
  }
  uint32_t setNeedsDisplay(IPDVideoOutControl::eControlType kind, bool allowed) override {
    if (kind == IPDVideoOutControl::kControlParental) video = allowed;
    return 0;
  }
  std::atomic<int> audio{-1}, video{-1};
};

// The main layer: no stream of its own; output controls and the PCR PID last set.
class MainLayer : public quarn::receiver_probe::FileDemuxer {
 public:
  explicit MainLayer(Options options) : FileDemuxer({}, options) {}
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl** out) override {
    *out = &outputs;
    return 0;
  }
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl** out) override {
    *out = &outputs;
    return 0;
  }
  uint32_t setPcrPid(unsigned short pid) override {
    pcr = pid;
    return 0;
  }
  Outputs outputs;
  std::atomic<int> pcr{-1};
};

class CoreRig {
 public:
  explicit CoreRig(VantorStandard standard = 0, unsigned sectionTimeoutMs = 7000);
  ~CoreRig();

  template <class Interface>
  Interface* get(int32_t id) {
    ICoreComponentBase* out = nullptr;
    factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, "any"), &out);
    return static_cast<Interface*>(out);
  }
  // Delivers one part through a demuxer of its own and waits until what it caused was dispatched.
  void feed(const Part& part);
  // Waits until every event queued so far was dispatched.
  void drain();

  CCoreAribFactory* factory = nullptr;
  CSectionServer* server = nullptr;
  std::unique_ptr<MainLayer> main;
  std::vector<std::unique_ptr<quarn::receiver_probe::FileDemuxer>> spent;
  unsigned timeout_ms;
};

struct Note {
  uint32_t type, value;
  int32_t state;  // what the recorder's probe read during the posting (-2 without one)
};

class NoteRecorder {
 public:
  // Registers for `types` types from 0 on the centre.
  NoteRecorder(IUNotificationCenter* centre, uint32_t types);
  ~NoteRecorder();
  std::function<int32_t()> probe;
  std::vector<Note> notes();
  void clear();
  bool wait_for(uint32_t type, size_t n, int ms = 5000);

 private:
  static void callback(void* self, IUNotification* n);
  IUNotificationCenter* centre_;
  uint32_t types_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Note> notes_;
};

}  // namespace core_test
