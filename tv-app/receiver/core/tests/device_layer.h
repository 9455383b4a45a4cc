// The component tests' layer with stream devices: the section-level test layer of the core
// fixture plus a streamer, a recorder, a tuner and audio, video and superimposed-text decoders
// that log what the components ask of them and count the references handed out.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/platform/pd_devices.h"
#include "tv-app/receiver/platform/pd_tuner.h"

namespace core_test {

// Device needs only a pointer to the layer here. The bodies of addRef and release use its members
// and therefore stand after the class, at the end of the header.
class DeviceLayer;

// One reference-counted device of the layer; release of the last reference is logged.
template <class Interface>
struct Device : Interface {
  // The name is kept as a pointer and not copied, so it has to outlive the device; the layer
  // passes string literals.
  Device(DeviceLayer* layer, const char* name) : layer(layer), name(name) {}
  uint32_t addRef() override;
  uint32_t release() override;
  uint32_t getRefCount() override { return count.load(); }
  DeviceLayer* layer;
  const char* name;
  // Starts at 0, so a device is uncounted until it is first handed out. Reaching 0 again deletes
  // nothing, as the devices are members of the layer and can be handed out again.
  std::atomic<int> count{0};
};

struct FakeAudioDecoder : Device<IPDAudioDecoder> {
  using Device::Device;
  uint32_t setPid(uint16_t pid) override;
  uint32_t addObserver(IPDAudioDecoderObserver* o) override {
    // Only the last observer is kept, with no reference taken; a test can call it to play the
    // decoder's part.
    observer = o;
    return 0;
  }
  uint32_t setDualMono(VantorDualMonoMode mode) override {
    dual_mono = mode;
    return 0;
  }
  IPDAudioDecoderObserver* observer = nullptr;
  // -1 means that no mode was ever set, which a test can tell from a set mode of 0.
  std::atomic<int> dual_mono{-1};
};

struct FakeVideoDecoder : Device<IPDVideoDecoder> {
  using Device::Device;
  uint32_t setPid(uint16_t pid) override;
  uint32_t addObserver(IPDVideoDecoderObserver* o) override {
    observer = o;
    return 0;
  }
  IPDVideoDecoderObserver* observer = nullptr;
};

struct FakeTextDecoder : Device<IPDTextSuperDecoder> {
  using Device::Device;
  uint32_t setPid(uint16_t pid) override;
  uint32_t addObserver(IPDCaptionDecoderObserver* o) override {
    observer = o;
    return 0;
  }
  uint32_t setLanguage(uint8_t index) override {
    language = index;
    return 0;
  }
  uint32_t setNeedsDisplay(bool on) override {
    shown = on;
    return 0;
  }
  IPDCaptionDecoderObserver* observer = nullptr;
  // Both start at -1 for "never asked"; shown then becomes 0 or 1.
  std::atomic<int> language{-1}, shown{-1};
};

struct FakeRecorder : Device<IPDRecorder> {
  using Device::Device;
  // The answers of start and stop are plain fields, so a test can make the device fail by setting
  // an error code first.
  uint32_t start() override { return start_result; }
  uint32_t stop() override { return stop_result; }
  uint32_t setVideoPid(uint32_t n, uint16_t* p) override { return keep("video", n, p); }
  uint32_t setAudioPid(uint32_t n, uint16_t* p) override { return keep("audio", n, p); }
  uint32_t setSubtitlePid(uint32_t n, uint16_t* p) override { return keep("subtitle", n, p); }
  uint32_t setTextSuperPid(uint32_t n, uint16_t* p) override { return keep("textsuper", n, p); }
  uint32_t setDsmccPid(uint32_t n, uint16_t* p) override { return keep("dsmcc", n, p); }
  // Common end of the five PID setters. It copies the list into the layer under the kind's name,
  // so the caller's array is not needed afterwards.
  uint32_t keep(const char* kind, uint32_t n, uint16_t* p);
  uint32_t start_result = 0, stop_result = 0;
};

struct FakeStreamer : Device<IPDStreamer> {
  using Device::Device;
  uint32_t start() override { return start_result; }
  uint32_t stop() override { return stop_result; }
  uint32_t start_result = 0, stop_result = 0;
};

struct FakeTuner : Device<IPDTuner> {
  using Device::Device;
  uint32_t setChannel(PdChannel* c, bool f) override {
    // Copied, because the caller's structure may be gone when the test looks at it.
    channel = *c;
    flag = f;
    return 0;
  }
  uint32_t getSynchronous(bool& locked) override {
    // The tuner reports a lock whether or not a channel was set, and its level is a constant 57.
    locked = true;
    return 0;
  }
  uint32_t getIntensity(uint32_t* level) override {
    *level = 57;
    return 0;
  }
  PdChannel channel{-1, 0, 0, 0};
  bool flag = false;
};

// Replaces the base layer's refusing queries with ones that hand out the fakes. Section filtering,
// the output controls and the PCR PID stay as in PartsLayer.
class DeviceLayer : public PartsLayer {
 public:
  explicit DeviceLayer(unsigned timeoutMs) : PartsLayer(timeoutMs) {}
  uint32_t queryIPDStreamer(IPDStreamer** out) override { return hand(&streamer, out); }
  uint32_t queryIPDRecorder(IPDRecorder** out) override { return hand(&recorder, out); }
  uint32_t queryIPDTuner(IPDTuner** out) override { return hand(&tuner, out); }
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) override { return hand(&text, out); }
  // The audio and video queries do not go through hand: they log the media type asked for and obey
  // refuse_decoders, so refuse_devices has no effect on them.
  uint32_t queryIPDAudioDecoder(VantorMediaType type, IPDAudioDecoder** out) override;
  uint32_t queryIPDVideoDecoder(VantorMediaType type, IPDVideoDecoder** out) override;

  void note(const std::string& line);
  std::vector<std::string> log();
  void clear_log();
  std::vector<uint16_t> recorded(const std::string& kind);
  void set_recorded(const std::string& kind, std::vector<uint16_t> pids);

  // The devices receive this before the members below are constructed. That works because their
  // constructors only store the pointer.
  FakeAudioDecoder audio{this, "audio decoder"};
  FakeVideoDecoder video{this, "video decoder"};
  FakeTextDecoder text{this, "textsuper decoder"};
  FakeRecorder recorder{this, "recorder"};
  FakeStreamer streamer{this, "streamer"};
  FakeTuner tuner{this, "tuner"};
  // References out over all devices together. Back at 0 after a test, it shows that the components
  // returned as many as they took.
  std::atomic<int> references{0};
  // Checked before a reference is taken, so a refused query leaves the counts and the log as they
  // were.
  std::atomic<bool> refuse_devices{false}, refuse_decoders{false};

 private:
  template <class Interface, class Fake>
  uint32_t hand(Fake* device, Interface** out) {
    if (refuse_devices) return 0xC0010002u;
    device->addRef();
    *out = device;
    return 0;
  }
  // Separate from the base class's private mutex of the same name; guards log_ and recorded_ only.
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::map<std::string, std::vector<uint16_t>> recorded_;
};

// A core factory over a DeviceLayer.
class DeviceRig : public CoreRig {
 public:
  explicit DeviceRig(VantorStandard standard = 0, unsigned sectionTimeoutMs = 7000);
  // Borrowed: the base's main owns the layer and deletes it.
  DeviceLayer* layer;
};

template <class Interface>
uint32_t Device<Interface>::addRef() {
  layer->references++;
  return ++count;
}

template <class Interface>
uint32_t Device<Interface>::release() {
  layer->references--;
  // The result of the atomic decrement is kept and not read again, so with releases on several
  // threads only the one that reaches 0 writes the line, for example "tuner released".
  const int left = --count;
  if (left == 0) layer->note(std::string(name) + " released");
  return left;
}

}  // namespace core_test
