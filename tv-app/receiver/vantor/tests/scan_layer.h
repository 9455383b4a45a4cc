// A test double of the platform layer for the layer's scanner tests: the file-fed demuxer
// playing one generated transport stream, a tuner that locks only on that stream's frequency
// (any frequency when it is 0) and counts its tunes, and a streamer that starts the delivery.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tv-app/receiver/platform/pd_devices.h"
#include "tv-app/receiver/platform/pd_tuner.h"

namespace vantor_test {

using quarn::receiver_probe::FileDemuxer;

class ScanLayer : public FileDemuxer {
 public:
  ScanLayer(std::vector<uint8_t> ts, int32_t frequency, FileDemuxer::Options options = {})
      : FileDemuxer(std::move(ts), options), streamer(this) {
    tuner.frequency = frequency;
  }
  uint32_t queryIPDStreamer(IPDStreamer** out) override {
    *out = &streamer;
    return 0;
  }
  uint32_t queryIPDTuner(IPDTuner** out) override {
    *out = &tuner;
    return 0;
  }
  struct Streamer : IPDStreamer {
    explicit Streamer(FileDemuxer* d) : demuxer(d) {}
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    uint32_t getRefCount() override { return 1; }
    uint32_t start() override {
      if (demuxer != nullptr) demuxer->start();
      return 0;
    }
    uint32_t stop() override { return 0; }
    FileDemuxer* demuxer;  // null: the stream never plays
  } streamer;
  struct Tuner : IPDTuner {
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    uint32_t getRefCount() override { return 1; }
    uint32_t setChannel(PdChannel* c, bool) override {
      std::lock_guard<std::mutex> lock(mutex);
      tuned = c->frequency;
      ++tunes;
      changed.notify_all();
      return 0;
    }
    uint32_t getSynchronous(bool& l) override {
      std::lock_guard<std::mutex> lock(mutex);
      l = frequency == 0 || tuned == frequency;
      return 0;
    }
    uint32_t getIntensity(uint32_t* level) override {
      *level = 70;
      return 0;
    }
    void waitForTunes(int n) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return tunes >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int32_t frequency = 0, tuned = -1;
    int tunes = 0;
  } tuner;
};

}  // namespace vantor_test
