// A PD layer for tests and the probe: a section demuxer fed from a transport-stream file (or
// its bytes), delivering each started filter's sections on its own thread, either as fast as
// it can or paced by the stream's PCR. Not part of the product (the platform layer gives the
// real demuxer).
//
// Filters match a section when, for each of the 16 header bytes present, (byte & mask) equals
// (value & mask). A stopped or destroyed filter gets no further sections; destroying a filter
// whose observer is a plain manager waits for a delivery to it in progress, so the manager may
// be deleted afterwards (an observer that is itself a demuxer face, such as a section-type
// proxy, outlives its filters and is not waited for). Filter objects live until the demuxer is
// destroyed; the demuxer outlives every user of its filters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tv-app/receiver/platform/pd_interfaces.h"

namespace quarn::receiver_probe {

class FileDemuxer : public IPDLayer, public IPDSectionDemuxer {
 public:
  struct Options {
    bool paced = false;           // true: packets at their PCR times
    double seconds = 0;           // above 0: stop after this much stream time
    unsigned section_timeout = 7000;
  };
  FileDemuxer(std::vector<uint8_t> ts, Options options);
  ~FileDemuxer() override;
  // Reads the whole file; false when it cannot be read.
  static std::unique_ptr<FileDemuxer> open(const std::string& path, Options options);

  // Starts the delivery thread (once).
  void start();
  // Waits until every packet was delivered (or stop()).
  void wait_done();
  // Ends the delivery thread.
  void stop();
  uint64_t sections_delivered() const { return delivered_.load(); }
  uint64_t sections_seen() const { return seen_.load(); }
  // Number of filters created and not destroyed, and of those started.
  unsigned live_filters();
  unsigned started_filters();
  unsigned filters_created() { return created_.load(); }

  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }
  uint32_t getRefCount() override { return 1; }

  uint32_t queryIPDStreamer(IPDStreamer**) override { return 0xC0010002; }
  uint32_t queryIPDRecorder(IPDRecorder**) override { return 0xC0010002; }
  uint32_t queryIPDVideoDecoder(VantorMediaType, IPDVideoDecoder**) override { return 0xC0010002; }
  uint32_t queryIPDAudioDecoder(VantorMediaType, IPDAudioDecoder**) override { return 0xC0010002; }
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder**) override { return 0xC0010002; }
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder**) override { return 0xC0010002; }
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override;
  uint32_t queryIPDTuner(IPDTuner**) override { return 0xC0010002; }
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl**) override { return 0xC0010002; }
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl**) override { return 0xC0010002; }
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl**) override { return 0xC0010002; }

  uint32_t getCrcCheckCapability(bool* capable) override;
  uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* value, const unsigned char* mask,
                        const unsigned char* mode, VantorSectionType type, IPDSectionFilter** out) override;
  uint32_t destroyFilter(IPDSectionFilter* filter) override;
  uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool flag) override;
  uint32_t stopFilter(IPDSectionFilter* filter) override;
  uint32_t setPcrPid(unsigned short) override { return 0; }
  uint32_t getSectionTimeout(unsigned& ms) override;

 private:
  struct Filter : IPDSectionFilter {
    IPDFilterObserver* observer = nullptr;
    uint8_t value[kPDFilterBytes] = {}, mask[kPDFilterBytes] = {};
    uint16_t pid = 0x1FFF;
    bool started = false, destroyed = false;
    unsigned busy = 0;  // deliveries in progress (mutex_)
  };
  struct Assembly {
    std::vector<uint8_t> buffer;
    bool open = false;
    int last_cc = -1;
  };
  void run();
  void packet(const uint8_t* p);
  void section(uint16_t pid, const uint8_t* s, size_t length);
  Filter* find_locked(IPDSectionFilter* filter);

  std::vector<uint8_t> ts_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Filter>> filters_;
  std::thread thread_;
  std::thread::id delivery_id_;
  std::atomic<bool> stop_{false};
  bool done_ = false, started_ = false;
  std::atomic<uint64_t> delivered_{0}, seen_{0};
  std::atomic<unsigned> created_{0};
  std::vector<Assembly> assembly_ = std::vector<Assembly>(8192);
};

}  // namespace quarn::receiver_probe
