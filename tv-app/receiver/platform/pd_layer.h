// The platform (PD) layer: CPDLayer and the device objects it hands out through IPDLayer
// (streamer, recorder, decoders, section demuxer, tuner, output controls). They turn the
// receiver library's requests into calls on the clients that the installed client factory
// makes (pd_clients.h).
//
// Lifetime: the layer owns its clients and one reference of each component; the components
// keep a plain back pointer to the layer, which must outlive every reference handed out. The
// layer's thread deletes the filters destroyed while streaming; it is started by the
// constructor and stopped and joined by the destructor.
//
// Threads: the streaming flag and a filter's observer are atomic, since the stream layer's
// threads read them in CPDSectionFilter::notify while the controlling thread writes them.
// notify copies an accepted section into the layer's work queue; the layer's thread hands it to
// the observer. So no observer runs under the stream layer's locks (the section server holds
// its own lock while it starts filters, which take the stream layer's, and again when a section
// reaches it), and deliveries and deferred deletions, both on that thread, keep their order.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "tv-app/receiver/platform/component_holder.h"
#include "tv-app/receiver/platform/control_setting_loader.h"
#include "tv-app/receiver/platform/pd_clients.h"
#include "tv-app/receiver/platform/pd_devices.h"
#include "tv-app/receiver/platform/pd_interfaces.h"
#include "tv-app/receiver/platform/pd_tuner.h"
#include "tv-app/receiver/platform/transcode_settings.h"
#include "tv-app/receiver/runtime/cl_thread.h"

constexpr uint32_t kPDNotProvided = 0xC0010001u;
constexpr uint32_t kPDAbsent = 0xC0010002u;
constexpr uint32_t kPDNoTunerClient = 0xC0010003u;
constexpr uint32_t kPDBadArgument = 0xC0010004u;
constexpr uint32_t kPDNoClient = 0xC0010005u;
constexpr uint32_t kPDNoSegmentClient = 0xC0010008u;
constexpr uint32_t kPDInitFailed = 0xC0010020u;

typedef int32_t TunningType;

class CPDLayer;

// Reference-counting base of every PD object: the count starts at 1; the release that brings
// it to 0 deletes the object.
class CPDUnknown {
 public:
  CPDUnknown() = default;
  virtual ~CPDUnknown() = default;
  CPDUnknown(const CPDUnknown&) = delete;
  CPDUnknown& operator=(const CPDUnknown&) = delete;
  virtual uint32_t addRef();
  virtual uint32_t release();
  virtual uint32_t getRefCount();

 private:
  std::atomic<int32_t> count_{1};
};

// One section filter of the demuxer; its IPDSectionFilter handle is the object itself.
class CPDSectionFilter : public IPDSectionFilter {
 public:
  CPDSectionFilter(CPDLayer* layer, IPDFilterObserver* observer);
  // When started, unregisters from the stream layer first; that call does not return while a
  // delivery to this filter runs on another thread, so nothing reaches freed memory.
  ~CPDSectionFilter() override;

  uint32_t prepare(const unsigned char* filter, const unsigned char* mask, const unsigned char* mode,
                   VantorSectionType type);
  uint32_t start(unsigned short pid, bool flag);
  uint32_t stop();
  // From the stream layer's threads: delivered only for the started PID, while the layer is
  // streaming and an observer is attached. Touches no member after the observer's update.
  uint32_t notify(unsigned short pid, const unsigned char* data, unsigned length);
  // On the layer's thread: the observer's update, when the layer is still streaming and an
  // observer is still attached. Touches no member after the update.
  void deliver(const unsigned char* data, unsigned length);

  uint16_t pid() const { return pid_; }
  VantorSectionType sectionType() const { return type_; }
  const uint8_t* filterBytes() const { return filter_; }
  const uint8_t* maskBytes() const { return mask_; }
  const uint8_t* modeBytes() const { return mode_; }
  bool started() const { return started_; }
  bool hasObserver() const { return observer_.load() != nullptr; }

 private:
  std::atomic<IPDFilterObserver*> observer_;
  CPDLayer* layer_;
  std::atomic<uint16_t> pid_{0xFFFF};
  VantorSectionType type_ = kSectionPat;
  uint8_t filter_[kPDFilterBytes] = {};
  uint8_t mask_[kPDFilterBytes] = {};
  uint8_t mode_[kPDFilterBytes] = {};
  bool started_ = false;
};

#define PD_UNKNOWN_FORWARD                                           \
  uint32_t addRef() override { return CPDUnknown::addRef(); }       \
  uint32_t release() override { return CPDUnknown::release(); }     \
  uint32_t getRefCount() override { return CPDUnknown::getRefCount(); }

class CPDSectionDemuxer : public CPDUnknown, public IPDSectionDemuxer {
 public:
  static constexpr unsigned kTableEntries = 64;
  CPDSectionDemuxer(CPDLayer* layer, ControlSettingLoader* settings);
  PD_UNKNOWN_FORWARD
  uint32_t getCrcCheckCapability(bool* capable) override;
  uint32_t createFilter(IPDFilterObserver* observer, const unsigned char* value, const unsigned char* mask,
                        const unsigned char* mode, VantorSectionType type, IPDSectionFilter** out) override;
  uint32_t destroyFilter(IPDSectionFilter* filter) override;
  uint32_t startFilter(IPDSectionFilter* filter, unsigned short pid, bool flag) override;
  uint32_t stopFilter(IPDSectionFilter* filter) override;
  uint32_t setPcrPid(unsigned short pid) override;
  uint32_t getSectionTimeout(unsigned& ms) override;

  // For the tests: recorded filters.
  uint32_t recordedCount();

 private:
  struct Entry {
    CPDSectionFilter* filter = nullptr;
    uint16_t pid = 0;
  };
  CPDLayer* layer_;
  ControlSettingLoader* settings_;
  Mutex table_mutex_;  // guards count_ and table_ and orders CreateFilter/TerminateFilter
  uint32_t count_ = 0;
  Entry table_[kTableEntries];
};

class CPDVideoDecoder : public CPDUnknown, public IPDVideoDecoder {
 public:
  CPDVideoDecoder(CPDLayer* layer, ComponentHolder* holder) : layer_(layer), holder_(holder) {}
  PD_UNKNOWN_FORWARD
  uint32_t setPid(uint16_t pid) override;
  uint32_t addObserver(IPDVideoDecoderObserver*) override { return 0; }

 private:
  CPDLayer* layer_;
  ComponentHolder* holder_;
};

class CPDAudioDecoder : public CPDUnknown, public IPDAudioDecoder {
 public:
  CPDAudioDecoder(CPDLayer* layer, ComponentHolder* holder) : layer_(layer), holder_(holder) {}
  PD_UNKNOWN_FORWARD
  uint32_t setPid(uint16_t pid) override;
  uint32_t addObserver(IPDAudioDecoderObserver*) override { return 0; }
  uint32_t setDualMono(VantorDualMonoMode) override { return 0; }

 private:
  CPDLayer* layer_;
  ComponentHolder* holder_;
};

class CPDStreamer : public CPDUnknown, public IPDStreamer {
 public:
  explicit CPDStreamer(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t start() override;
  uint32_t stop() override;

 private:
  CPDLayer* layer_;
};

class CPDRecorder : public CPDUnknown, public IPDRecorder {
 public:
  explicit CPDRecorder(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t start() override { return kPDNotProvided; }
  uint32_t stop() override { return kPDNotProvided; }
  uint32_t setVideoPid(uint32_t count, uint16_t* pids) override;
  uint32_t setAudioPid(uint32_t count, uint16_t* pids) override;
  uint32_t setSubtitlePid(uint32_t count, uint16_t* pids) override;
  uint32_t setTextSuperPid(uint32_t count, uint16_t* pids) override;
  uint32_t setDsmccPid(uint32_t count, uint16_t* pids) override;

 private:
  enum Kind { kVideo, kAudio, kSubtitle, kTextSuper, kDsmcc };
  uint32_t forward(Kind kind, uint32_t count, uint16_t* pids);
  CPDLayer* layer_;
};

class CPDSubtitleDecoder : public CPDUnknown, public IPDSubtitleDecoder {
 public:
  explicit CPDSubtitleDecoder(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setPid(uint16_t pid) override;
  uint32_t setLanguage(uint8_t index) override;
  uint32_t setNeedsDisplay(bool on) override;
  uint32_t addObserver(IPDCaptionDecoderObserver*) override { return 0; }

 private:
  CPDLayer* layer_;
};

class CPDTextSuperDecoder : public CPDUnknown, public IPDTextSuperDecoder {
 public:
  explicit CPDTextSuperDecoder(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setPid(uint16_t pid) override;
  uint32_t setLanguage(uint8_t index) override;
  uint32_t setNeedsDisplay(bool on) override;
  uint32_t addObserver(IPDCaptionDecoderObserver*) override { return 0; }

 private:
  CPDLayer* layer_;
};

class CPDTuner : public CPDUnknown, public IPDTuner {
 public:
  // Borrows the layer's network-tuner and local-tuner clients present now.
  explicit CPDTuner(CPDLayer* layer);
  PD_UNKNOWN_FORWARD
  bool isBrisca() const { return brisca_ != nullptr; }
  bool isLocalTuner() const { return local_ != nullptr; }
  uint32_t setChannel(PdChannel* channel, bool flag) override;
  uint32_t getSynchronous(bool& locked) override;
  uint32_t getIntensity(uint32_t* level) override;

 private:
  CPDLayer* layer_;
  IBriscaClient* brisca_;
  ILocalTunerClient* local_;
};

// Output controls: bit n of the mask set means control type n wants display.
class CPDVideoOutController : public CPDUnknown, public IPDVideoOutControl {
 public:
  explicit CPDVideoOutController(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setAnalogVideoOut(bool) override { return kPDAbsent; }
  uint32_t setDigitalVideoOut(bool) override { return kPDAbsent; }
  uint32_t setNeedsDisplay(eControlType kind, bool allowed) override;
  uint32_t mask() const { return mask_.load(); }

 private:
  CPDLayer* layer_;
  std::atomic<uint32_t> mask_{0};
};

class CPDAudioOutController : public CPDUnknown, public IPDAudioOutControl {
 public:
  explicit CPDAudioOutController(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setIEC60958(bool) override { return kPDAbsent; }
  uint32_t setNeedsDisplay(eControlType kind, bool allowed) override;
  uint32_t mask() const { return mask_.load(); }

 private:
  CPDLayer* layer_;
  std::atomic<uint32_t> mask_{0};
};

class CPDMpegOutController : public CPDUnknown, public IPDMpegOutControl {
 public:
  explicit CPDMpegOutController(CPDLayer* layer) : layer_(layer) {}
  PD_UNKNOWN_FORWARD
  uint32_t setMpegTsSerialOut(bool) override { return kPDAbsent; }
  uint32_t setMpegIpOut(bool) override { return kPDAbsent; }

 private:
  CPDLayer* layer_;
};

class CPDLayer : public CPDUnknown, public IPDLayer, public CLThread {
 public:
  CPDLayer();
  ~CPDLayer() override;
  PD_UNKNOWN_FORWARD

  // 0, or kPDInitFailed. Call once.
  uint32_t Initialize(ComponentHolder& video, ComponentHolder& audio, ReceiverInitParam& param,
                      ControlSettingLoader& settings);

  uint32_t queryIPDStreamer(IPDStreamer** out) override;
  uint32_t queryIPDRecorder(IPDRecorder** out) override;
  uint32_t queryIPDVideoDecoder(VantorMediaType type, IPDVideoDecoder** out) override;
  uint32_t queryIPDAudioDecoder(VantorMediaType type, IPDAudioDecoder** out) override;
  uint32_t queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) override;
  uint32_t queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) override;
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer** out) override;
  uint32_t queryIPDTuner(IPDTuner** out) override;
  uint32_t queryIPDVideoOutControl(IPDVideoOutControl** out) override;
  uint32_t queryIPDAudioOutControl(IPDAudioOutControl** out) override;
  uint32_t queryIPDMpegOutControl(IPDMpegOutControl** out) override;

  // The clients, without a reference: 0, or kPDAbsent.
  virtual uint32_t getIStreamLayerClient(IStreamLayerClient** out);
  virtual uint32_t getIBriscaClient(IBriscaClient** out);
  virtual uint32_t getILocalTunerClient(ILocalTunerClient** out);
  virtual uint32_t getISdControlClient(ISdControlClient** out);
  virtual uint32_t getIFSRecControlClient(IFSRecControlClient** out);

  bool isOnesegMode();
  bool isMainMode();
  uint32_t setSegmentState(SegmentStateValue state);
  bool getIsStreaming() const { return streaming_.load(); }
  void setIsStreaming(bool on) { streaming_.store(on); }
  void setTunningType(TunningType type) { tunning_type_.store(type); }
  TunningType getTunningType() const { return tunning_type_.load(); }
  void setTranscodeSettings(TranscodeSettings* settings) { transcode_ = settings; }
  void setObserver(IReceiverObserver*) {}
  bool SetTunerOptionalObject(void* object);
  // The filter is deleted on the layer's thread; a filter that cannot be queued is kept.
  void addFilterToDestroy(CPDSectionFilter* filter);

  // From CPDSectionFilter::notify: queues a copy of the section for the filter's observer.
  void queueSection(CPDSectionFilter* filter, const unsigned char* data, unsigned length);
  // From a filter's destructor: drops its queued sections and waits for a delivery to it that
  // runs on the layer's thread (not when called there).
  void forgetFilter(CPDSectionFilter* filter);

  // For the tests: filters waiting for deletion, and a wait until the work queue is empty.
  size_t destroyQueueLength();
  void waitForDeliveries();

  // Sections waiting beyond this are dropped (a stalled observer must not grow the queue).
  static constexpr size_t kMaxQueuedSections = 4096;

 protected:
  unsigned task() override;

 private:
  struct Work {
    CPDSectionFilter* filter;
    bool destroy;
    std::vector<unsigned char> section;
  };
  void drainOnQuit();

  int32_t receiver_type_ = 257;
  int32_t fullseg_ = 0;
  int32_t secondary_ = 0;
  Mutex state_mutex_;
  CPDStreamer* streamer_ = nullptr;
  CPDRecorder* recorder_ = nullptr;
  CPDVideoDecoder* video_decoder_ = nullptr;
  CPDAudioDecoder* audio_decoder_ = nullptr;
  CPDSubtitleDecoder* subtitle_decoder_ = nullptr;
  CPDTextSuperDecoder* text_super_decoder_ = nullptr;
  CPDSectionDemuxer* demuxer_ = nullptr;
  CPDTuner* tuner_ = nullptr;
  CPDVideoOutController* video_out_ = nullptr;
  CPDAudioOutController* audio_out_ = nullptr;
  CPDMpegOutController* mpeg_out_ = nullptr;
  TranscodeSettings* transcode_ = nullptr;
  IStreamLayerClient* stream_client_ = nullptr;
  IBriscaClient* brisca_client_ = nullptr;
  ILocalTunerClient* local_tuner_client_ = nullptr;
  ISdControlClient* sd_client_ = nullptr;
  IFSRecControlClient* fs_client_ = nullptr;
  IPDClientFactory* factory_ = nullptr;
  std::atomic<bool> streaming_{false};
  std::atomic<TunningType> tunning_type_{0};
  // The filter mutex guards the work queue (deliveries and the destroy queue in one FIFO) and
  // the filter being delivered to; the destroy signal wakes the layer's thread.
  std::mutex filter_mutex_;
  std::condition_variable destroy_signal_;
  std::condition_variable delivered_;
  bool quitting_ = false;
  std::deque<Work> work_;
  size_t queued_sections_ = 0;
  CPDSectionFilter* delivering_ = nullptr;
};
