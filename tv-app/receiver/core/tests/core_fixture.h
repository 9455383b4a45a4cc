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
#include <thread>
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

// The layer of the component tests: one section demuxer for the whole test (the managers keep
// their filters on it, as on a platform layer that stays), fed whole tsgen sections part by
// part on the calling thread, which stands for the stream layer's delivery thread. It also
// hands out output controls and keeps the PCR PID last set.
class PartsLayer : public IPDLayer, public IPDSectionDemuxer {
 public:
  explicit PartsLayer(unsigned timeoutMs) : timeout_ms_(timeoutMs) {}
  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }
  uint32_t getRefCount() override { return 1; }
  uint32_t queryIPDStreamer(IPDStreamer**) override { return 0xC0010002; }
  uint32_t queryIPDRecorder(IPDRecorder**) override { return 0xC0010002; }
  uint32_t queryIPDVideoDecoder(VantorMediaType, IPDVideoDecoder**) override { return 0xC0010002; }
  uint32_t queryIPDAudioDecoder(VantorMediaType, IPDAudioDecoder**) override { return 0xC0010002; }
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder**) override { return 0xC0010002; }
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder**) override { return 0xC0010002; }
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override {
    *out = this;
    return 0;
  }
  uint32_t queryIPDTuner(IPDTuner**) override { return 0xC0010002; }
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl** out) override {
    *out = &outputs;
    return 0;
  }
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl** out) override {
    *out = &outputs;
    return 0;
  }
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl**) override { return 0xC0010002; }
  uint32_t getCrcCheckCapability(bool* capable) override {
    *capable = true;
    return 0;
  }
  uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* value, const unsigned char* mask,
                        const unsigned char* mode, VantorSectionType type, IPDSectionFilter** out) override;
  uint32_t destroyFilter(IPDSectionFilter* filter) override;
  uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool flag) override;
  uint32_t stopFilter(IPDSectionFilter* filter) override;
  uint32_t setPcrPid(unsigned short pid) override {
    pcr = pid;
    return 0;
  }
  uint32_t getSectionTimeout(unsigned& ms) override {
    ms = timeout_ms_;
    return 0;
  }
  // Hands each section to every started filter of its PID whose masked bytes match.
  void deliver(const Part& part);

  Outputs outputs;
  std::atomic<int> pcr{-1};

 private:
  struct Filter : IPDSectionFilter {
    IPDFilterObserver* observer;
    uint8_t value[kPDFilterBytes], mask[kPDFilterBytes];
    int pid = -1;
    unsigned busy = 0;    // deliveries in progress (mutex_)
    bool doomed = false;  // destroyed during its own thread's delivery: erased after it
  };
  // Observers are called without the lock; a filter being destroyed on another thread waits
  // until its delivery is over.
  std::mutex mutex_;
  std::condition_variable idle_;
  std::thread::id delivering_;
  std::vector<std::unique_ptr<Filter>> filters_;
  unsigned timeout_ms_;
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
  // Delivers one part and waits until what it caused was dispatched.
  void feed(const Part& part);
  // Waits until every event queued so far was dispatched.
  void drain();

  CCoreAribFactory* factory = nullptr;
  CSectionServer* server = nullptr;
  std::unique_ptr<PartsLayer> main;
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
