// One receiver's objects of the receiver library: VantorClient holds the Vantor layer, the
// interfaces the receiver's use property selects and the receiver's wrappers built on them:
// the channel scanner, programme and board scanners, the live stream (LiveRecordStream) and the
// stored stream (StoredStream). The two streams share one library mutex.
//
// Threads: requests come from the receiver's caller thread; notes read the streams on the task
// thread. The current service id of each stream has its own lock.
#pragma once

#include <stdint.h>

#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver/platform/component_holder.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

class IPDLayer;
class IVantorLayer;
class IVantorPreferenceManager;
class IVantorChannelScanner;
class IVantorProgramScanner;
class IVantorBoardScanner;
class IVantorPresentation;
class IVantorStreamInformation;
class ChannelScanner;
class ProgramScanner;
class BoardScanner;

// The receiver's live stream.
class LiveRecordStream {
 public:
  explicit LiveRecordStream(const ReceiverInitParam& param);
  ~LiveRecordStream();
  uint32_t init(IVantorLiveStream* stream, Mutex* libraryMutex);
  uint32_t term();
  bool isActive();
  bool isSelected();
  uint32_t selectChannel(VantorChannelSelectInfo* info);
  uint32_t startLive(bool oneSegment);
  uint32_t stopLive();
  uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId);
  uint32_t getChannels(CVantorChannel* array, uint32_t& count);
  uint32_t getVideoComponent(VantorComponent* array, uint32_t& count);
  uint32_t getAudioComponent(VantorComponent* array, uint32_t& count);
  uint32_t setVideoComponent(const VantorComponent& component);
  uint32_t setAudioComponent(const VantorComponent& component);
  uint32_t setSubtitle(uint8_t selection);
  uint32_t setTextSuper(uint8_t selection);
  // New copies (the caller deletes them) of the current service's present, following and
  // further events, taken under the stream information's lock; null (0) until the library
  // reported event information for the current service.
  CEPGEvent* getEventInformation();
  CEPGEvent* getNextEventInformation();
  // At most `max` further events into out; their number.
  uint32_t getFollowingNextEventInformation(CEPGEvent** out, uint32_t max);
  uint32_t getCaAlternativeInformation(VantorCaAlternativeInfo& info);
  uint32_t getParentalRating(uint8_t& rating);
  uint32_t setEITUpdate(uint16_t serviceId);
  bool isStartedScheduleEvent() { return false; }
  void SetOperationMode(int32_t mode);
  uint32_t addObserver(IReceiverObserver* observer);
  uint32_t setTOT(uint32_t) { return 0; }
  // The library stream itself (for the receiver's notification adapter).
  IVantorLiveStream* stream() { return stream_; }
  uint16_t currentServiceId();

 private:
  Mutex param_lock_;
  int32_t type_;
  int32_t isFullseg_;
  int32_t mode_ = 0;
  IVantorLiveStream* stream_ = nullptr;
  IVantorPresentation* presentation_ = nullptr;
  IVantorStreamInformation* information_ = nullptr;
  IVantorRecorder* recorder_ = nullptr;
  Mutex* library_ = nullptr;
  Mutex service_lock_;
  uint16_t service_id_ = 0;
  bool selected_ = false;
  bool started_ = false;
  bool event_info_valid_ = false;
  IReceiverObserver* observer_ = nullptr;
};

// The receiver's stored (recorded) stream.
class StoredStream {
 public:
  StoredStream() = default;
  ~StoredStream();
  uint32_t init(IVantorStoredStream* stream, Mutex* libraryMutex);
  uint32_t term();
  bool isActive();
  bool isSelected();
  uint32_t selectContent(VantorChannelSelectInfo* info);
  uint32_t start();
  uint32_t stop();
  uint32_t getVideoComponent(VantorComponent* array, uint32_t& count);
  uint32_t getAudioComponent(VantorComponent* array, uint32_t& count);
  uint32_t setVideoComponent(const VantorComponent& component);
  uint32_t setAudioComponent(const VantorComponent& component);
  uint32_t setSubtitle(uint8_t selection);
  uint32_t setTextSuper(uint8_t selection);
  uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId);
  CEPGEvent* getEventInformation();
  CEPGEvent* getNextEventInformation();
  uint32_t getFollowingNextEventInformation(CEPGEvent** out, uint32_t max);
  uint32_t setEITUpdate(uint16_t serviceId);

 private:
  IVantorStoredStream* stream_ = nullptr;
  IVantorStreamInformation* information_ = nullptr;
  Mutex* library_ = nullptr;
  int32_t started_ = 0;
  bool selected_ = false;
  bool event_info_valid_ = false;
  Mutex service_lock_;
  uint16_t service_id_ = 0;
};

class VantorClient {
 public:
  // isRunning bits.
  enum : uint32_t {
    kChannelScan = 0x01,
    kBoardScan = 0x04,
    kProgramScan = 0x08,
    kDownload = 0x10,
    kLive = 0x20,
    kStored = 0x40,
  };

  explicit VantorClient(const ReceiverInitParam& param);
  ~VantorClient();
  VantorClient(const VantorClient&) = delete;
  VantorClient& operator=(const VantorClient&) = delete;

  uint32_t init(IPDLayer* pd, IReceiverObserver* observer, const VantorUseProperty& use, ReceiverInitParam& param);
  uint32_t term();
  uint32_t addObserver(UNotificationCallback callback, void* context);
  uint32_t removeObserver(UNotificationCallback callback, void* context);
  bool isRunning(uint32_t mask);
  uint32_t cancelForcibly();
  void SetOperationMode(int32_t mode);

  LiveRecordStream* liveStream() { return live_; }
  StoredStream* storedStream() { return stored_; }
  ChannelScanner* channelScanner() { return channel_scanner_; }
  ProgramScanner* programScanner() { return program_scanner_; }
  BoardScanner* boardScanner() { return board_scanner_; }
  IVantorLayer* layer() { return layer_; }
  // Test seam: how init makes its library layer (null restores VantorRoot::createVantorLayer).
  using LayerMaker = uint32_t (*)(IVantorLayer** out);
  void useLayerMaker(LayerMaker maker) { maker_ = maker; }

 private:
  void releaseInterfaces();

  Mutex param_lock_;
  ReceiverInitParam param_;
  IVantorLayer* layer_ = nullptr;
  bool pd_set_ = false;
  IVantorPreferenceManager* prefs_ = nullptr;
  IVantorLiveStream* live_if_ = nullptr;
  IVantorStoredStream* stored_if_ = nullptr;
  IVantorChannelScanner* channel_scanner_if_ = nullptr;
  IVantorProgramScanner* program_scanner_if_ = nullptr;
  IVantorBoardScanner* board_scanner_if_ = nullptr;
  IVantorPresentation* presentation_if_ = nullptr;
  ChannelScanner* channel_scanner_ = nullptr;
  BoardScanner* board_scanner_ = nullptr;
  ProgramScanner* program_scanner_ = nullptr;
  LiveRecordStream* live_ = nullptr;
  StoredStream* stored_ = nullptr;
  IReceiverObserver* observer_ = nullptr;
  Mutex library_mutex_;
  LayerMaker maker_ = nullptr;
};
