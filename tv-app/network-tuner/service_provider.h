// ServiceEventObserver: the network tuner's service provider. The application model drives one
// chosen media server through it (IServiceProvider); the control point hands it every evented
// state variable (IServiceEventObserver); and its own event thread (CLThread) works through a
// queue of 128 cache-refresh messages, so that the browses GENA events trigger never run on
// the UPnP library's threads. Changes reach the application as _ServiceProviderEventArg
// records through one callback, from the event thread, the content finder's thread or the
// content loader's thread.
//
// A handler on the event thread that queues a follow-up into its own full queue drops it with a
// log line (the thread cannot wait for itself); other senders wait for a free slot.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tv-app/network-tuner/cds_records.h"
#include "tv-app/network-tuner/content_finder.h"
#include "tv-app/network-tuner/content_loader.h"
#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/dms_cache.h"
#include "tv-app/network-tuner/dmx_param.h"
#include "tv-app/network-tuner/provider_settings.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/cmc.h"

namespace DMXParam {
enum ScanType : int32_t { kScanChannel = 1, kScanEpg = 2, kScanBoard = 3 };
// As a bit set in startScan; a single value elsewhere.
enum BroadcastWave : int32_t { kWaveTerrestrial = 1, kWaveBs = 2, kWaveCs = 4 };
enum ThumbnailSource : int32_t { kThumbnailNone = 0, kThumbnailContent = 1 };
}  // namespace DMXParam

// One event to the application; passed by value, valid during the call only.
struct _ServiceProviderEventArg {
  uint32_t type = 0;
  uint32_t subType = 0;
  uint32_t param[4] = {0, 0, 0, 0};
  std::vector<uint32_t> codes;  // tuner error codes (type 6)
  std::string text;             // message text (type 4), UTF-8
};

// The channel list the application passes to getChannelList; it owns the array.
struct CChannelList {
  uint32_t wave = 0;  // 1, 2 or 4
  uint32_t count = 0;
  DMXParam::Channel* channels = nullptr;

  CChannelList() = default;
  explicit CChannelList(uint32_t w) : wave(w) {}
  ~CChannelList() { delete[] channels; }
  CChannelList(const CChannelList&) = delete;
  CChannelList& operator=(const CChannelList&) = delete;
};

// The programme on air and the following event id (-1 when unknown).
struct CProgram {
  DMXParam::Program program;
  int32_t followingEventId;
};

// The broadcaster mail and the receiver messages that getEmmMail and getReceiverMessage hand
// out; the array is the caller's (array allocation) and is released with the record.
template <typename Record>
struct CRecordArray {
  Record* entries = nullptr;
  size_t count = 0;

  CRecordArray() = default;
  ~CRecordArray() { delete[] entries; }
  CRecordArray(const CRecordArray&) = delete;
  CRecordArray& operator=(const CRecordArray&) = delete;
};
using CEmmMail = CRecordArray<DMXParam::EmmContent>;
using CReceiverMessage = CRecordArray<DMXParam::ReceiverMessageContent>;

// The tuner's area code.
struct CAreaCode {
  uint8_t areaCode = 0;
};

using ServiceEventCallback = void (*)(void* userData, _ServiceProviderEventArg arg);

class ServiceEventObserver;

class IServiceProvider {
 public:
  virtual ~IServiceProvider() = default;
  virtual void setObserver(void* userData, ServiceEventCallback callback,
                           std::shared_ptr<DevFinder> devFinder, bool isLocal, uint16_t port) = 0;
  virtual void changeMultiDirRecMode(bool multiDirRec, bool cloudRecPlay) = 0;
  virtual void prepareTerminate() = 0;
  virtual uint32_t startScan(DMXParam::ScanType type, int32_t waves, uint8_t areaCode,
                             bool rescan) = 0;
  virtual uint32_t cancelScan(DMXParam::ScanType type) = 0;
  virtual uint32_t stopScan(DMXParam::ScanType type) = 0;
  virtual uint32_t startRelayStationSearch(uint8_t pauseSearchChannel) = 0;
  virtual uint32_t startDmsCache(const char* udn) = 0;
  virtual void stopDmsCache() = 0;
  virtual uint32_t updateEpgCache() = 0;
  virtual void flush() = 0;
  virtual uint32_t updateDmsCache(CdsContainerType type, const char* result, const char* updateId,
                                  uint32_t numberReturned, bool force) = 0;
  virtual uint32_t updateViewChannel(DMXParam::BroadcastWave wave, uint16_t serviceId) = 0;
  virtual ServiceEventObserver* asServiceEventObserver() = 0;
  virtual uint32_t getChannelList(CChannelList& list, bool cacheOnly) = 0;
  virtual uint32_t getProgram(CProgram* program) = 0;
  virtual uint32_t getContentList(DMXParam::DmsContent** out, size_t* count) = 0;
  virtual uint32_t removeContent(const char* objectId) = 0;
  virtual uint32_t editContent(const char* objectId, const DMXParam::DmsContentEditable* current,
                               const DMXParam::DmsContentEditable* edited) = 0;
  virtual uint32_t getEvent(DMXParam::BroadcastWave wave, uint16_t serviceId, int64_t from,
                            int64_t to, DMXParam::Program** out, int32_t* count) = 0;
  virtual uint32_t getLogo(uint8_t** out, uint32_t* size, DMXParam::BroadcastWave wave,
                           uint16_t serviceId) = 0;
  virtual uint32_t getThumbnail(uint8_t** out, uint32_t* size, DMXParam::ThumbnailSource source,
                                const char* contentId) = 0;
  virtual uint32_t getCurrentProgramInfo(DMXParam::BroadcastWave wave, uint16_t networkId,
                                         uint16_t serviceId, DMXParam::Program* out) = 0;

  // Reservations, mail, messages and the tuner's state. A provider that has none of them
  // answers 0x80000005 (not supported).
  virtual uint32_t getReservationList(DMXParam::DmsReservation** /*out*/, size_t* /*count*/) {
    return 0x80000005u;
  }
  // create and update hand the stored record out through `stored` (single allocation).
  virtual uint32_t editReservation(DMXParam::ReservationActionType /*action*/,
                                   DMXParam::DmsReservation* /*record*/,
                                   DMXParam::DmsReservation** /*stored*/) {
    return 0x80000005u;
  }
  virtual uint32_t getEmmMail(CEmmMail* /*out*/) { return 0x80000005u; }
  virtual uint32_t getReceiverMessage(CReceiverMessage* /*out*/) { return 0x80000005u; }
  // The titles of the bulletin board the last stopped board scan collected.
  virtual uint32_t getBoardTitles(std::vector<std::string>* /*out*/) { return 0x80000005u; }
  virtual uint32_t formatStorage() { return 0x80000005u; }
  virtual uint32_t getStateVarsatile(DMXParam::StateVarsatile* /*out*/) { return 0x80000005u; }
  virtual uint32_t getAntennaLevel(const DMXParam::Channel& /*channel*/, CAntennaLevel& /*out*/) {
    return 0x80000005u;
  }
  virtual uint32_t setAttenuator(bool /*on*/) { return 0x80000005u; }
  virtual uint32_t getWiFiLevel(uint32_t* /*quality*/, uint32_t* /*noise*/, uint32_t* /*level*/) {
    return 0x80000005u;
  }
  virtual uint32_t getRecordState(DMXParam::RecordState* /*state*/, DMXParam::BroadcastWave* /*wave*/,
                                  uint16_t* /*serviceId*/) {
    return 0x80000005u;
  }
};

class ServiceEventObserver : public IServiceEventObserver, public IServiceProvider, public CLThread {
 public:
  enum ServiceEventType : int32_t {
    kStop = 0,
    kContainerChanged = 2,
    kScheduleChanged = 4,
    kDownloadEpg = 20,
    kUpdateChannel = 30,
    kResubscribe = 100,
    kRefreshViewed = 101,
    kFlush = 1000,
  };
  struct ServiceEvent {
    int32_t type;
    char text[257];
    uint32_t value1, value2, value3, value4;
  };
  static_assert(sizeof(ServiceEvent) == 280, "one queue slot");

  struct ScanState {
    int32_t type;  // 0: empty slot
    int32_t wave;  // 1, 2, 3; 0 after a failed stop
    int32_t started;  // 0, 1 started, 2 finished
    uint8_t areaCode;
    uint8_t rescan;
  };

  static constexpr int kQueueSlots = 128;
  static constexpr size_t kPairTextMax = 127;
  static constexpr uint32_t kUnchanged = 0x80000000u;
  static constexpr uint32_t kBadArgument = 0x80000001u;
  static constexpr uint32_t kWrongState = 0x80000003u;
  static constexpr uint32_t kNoObserver = 0x80000004u;
  static constexpr uint32_t kNotSupported = 0x80000005u;
  static constexpr uint32_t kNotCached = 0x80000007u;
  static constexpr uint32_t kActionFailed = 0x80000009u;
  static constexpr uint32_t kBusy = 0x8000000Au;
  // A scan start refused because another scan runs on the tuner; not retried (the caller may
  // wait for that scan's end).
  static constexpr uint32_t kScanRunning = 0x8000000Bu;

  ServiceEventObserver();
  ~ServiceEventObserver() override;

  // IServiceEventObserver
  void changedStateVariable(const char* serviceId, const std::string& name,
                            const std::string& value) override;
  void registerResubscribe() override;

  // IServiceProvider
  void setObserver(void* userData, ServiceEventCallback callback,
                   std::shared_ptr<DevFinder> devFinder, bool isLocal, uint16_t port) override;
  void changeMultiDirRecMode(bool multiDirRec, bool cloudRecPlay) override;
  void prepareTerminate() override;
  uint32_t startScan(DMXParam::ScanType type, int32_t waves, uint8_t areaCode,
                     bool rescan) override;
  uint32_t cancelScan(DMXParam::ScanType type) override;
  uint32_t stopScan(DMXParam::ScanType type) override;
  uint32_t startRelayStationSearch(uint8_t pauseSearchChannel) override;
  uint32_t startDmsCache(const char* udn) override;
  void stopDmsCache() override;
  uint32_t updateEpgCache() override;
  void flush() override;
  uint32_t updateDmsCache(CdsContainerType type, const char* result, const char* updateId,
                          uint32_t numberReturned, bool force) override;
  uint32_t updateViewChannel(DMXParam::BroadcastWave wave, uint16_t serviceId) override;
  ServiceEventObserver* asServiceEventObserver() override { return this; }
  uint32_t getChannelList(CChannelList& list, bool cacheOnly) override;
  uint32_t getChannel(DMXParam::Channel& out, const char* itemId, DMXParam::BroadcastWave wave);
  uint32_t getProgram(CProgram* program) override;
  uint32_t getContentList(DMXParam::DmsContent** out, size_t* count) override;
  uint32_t removeContent(const char* objectId) override;
  uint32_t editContent(const char* objectId, const DMXParam::DmsContentEditable* current,
                       const DMXParam::DmsContentEditable* edited) override;
  uint32_t getEvent(DMXParam::BroadcastWave wave, uint16_t serviceId, int64_t from, int64_t to,
                    DMXParam::Program** out, int32_t* count) override;
  uint32_t getLogo(uint8_t** out, uint32_t* size, DMXParam::BroadcastWave wave,
                   uint16_t serviceId) override;
  uint32_t getThumbnail(uint8_t** out, uint32_t* size, DMXParam::ThumbnailSource source,
                        const char* contentId) override;
  uint32_t getCurrentProgramInfo(DMXParam::BroadcastWave wave, uint16_t networkId,
                                 uint16_t serviceId, DMXParam::Program* out) override;

  // Own operations.
  void sendTo(int32_t type, const char* text, uint32_t value1, uint32_t value2 = 0,
              uint32_t value3 = 0, uint32_t value4 = 0);
  bool isCanceled();
  bool isMultiDirRec() const { return multiDirRec_ != 0; }
  bool isScanning();
  uint32_t createContentFinder(bool multiDirRec, bool cloudRecPlay);
  void termContentFinder();
  // -1 (all bits) when terminating or for a container other than 10, 11, 12.
  uint32_t updateChannel(int32_t container);
  uint32_t getChannelListCache(CChannelList* list);
  uint32_t updateChannelForcing(int32_t container, bool force);
  DmsCacheManager& cache() { return cache_; }
  ContentLoader& contentLoader() { return contentLoader_; }

  static void convertChannel(DMXParam::Channel& out, const BzVideoBroadcast& item);
  static void convertProgram(DMXParam::Program& out, const BzVideoBroadcast& item);
  // The programme fields that a broadcast item and a recording share (no event id).
  static void fillProgram(DMXParam::Program& out, const BzVideoInfo& item);
  static void convertContent(DMXParam::DmsContent& out, const BzVideoItem& item);
  // The tuner's state code mapped to the application's, 0 when the table has none.
  static uint32_t mapStateCode(uint32_t tunerCode);

  // Tuner, network and remote settings (on the caller's thread, synchronously). Each reads the
  // information container where the tuner publishes the value, else calls one vendor action.
  uint32_t getAreaCode(CAreaCode* out);
  uint32_t getAntennaLevel(const DMXParam::Channel& channel, CAntennaLevel& out) override;
  uint32_t getOfdmTunerInfo(COfdmTunerInfo& out);
  uint32_t getWlanInfo(CWlanInfo& out);
  // Up to ten attempts, 100 ms apart; success shuts the control point down.
  uint32_t setWlanInfo(const CWlanInfo& info);
  uint32_t getDms(CDms& dms, const char* udn);
  uint32_t getDmsCache(CDms& dms, const char* udn);
  uint32_t getWiFiLevel(uint32_t* quality, uint32_t* noise, uint32_t* level) override;
  uint32_t getRecordState(DMXParam::RecordState* state, DMXParam::BroadcastWave* wave,
                          uint16_t* serviceId) override;
  // The kept state while it is valid; else read from the tuner (and kept).
  uint32_t getStateVarsatile(DMXParam::StateVarsatile* out) override;
  // Makes the next getStateVarsatile read the tuner again.
  void invalidateStateVarsatile();
  uint32_t getRemoteSetting(uint32_t* typeMask, DMXParam::PortTransRule* udp,
                            DMXParam::PortTransRule* tcp);
  uint32_t setRemoteSetting(uint32_t typeMask, DMXParam::PortTransRule udp,
                            DMXParam::PortTransRule tcp);
  // Each length is in and out: in, the size of its buffer; out, the bytes copied with the
  // terminating zero. A copy is bounded by the field's own bound and by the buffer.
  uint32_t getFdXmppAccount(char* server, size_t* serverLength, char* port, size_t* portLength,
                            char* username, size_t* usernameLength, char* password,
                            size_t* passwordLength, char* id, size_t* idLength);
  uint32_t setServerInfo(const char* udn, const char* location);
  uint32_t setAttenuator(bool on) override;
  uint32_t formatStorage() override;

  // Reservations, mail and messages from the cache; reservations written through the
  // scheduled-recording service's actions (under the device finder's action lock). The cached
  // schedules change only when the service's "StateChange" event refreshes them.
  uint32_t getReservationList(DMXParam::DmsReservation** out, size_t* count) override;
  uint32_t editReservation(DMXParam::ReservationActionType action, DMXParam::DmsReservation* record,
                           DMXParam::DmsReservation** stored) override;
  uint32_t getEmmMail(CEmmMail* out) override;
  uint32_t getReceiverMessage(CReceiverMessage* out) override;
  // Filled from the tuner's answer to X_StopBoardScan ("<id>..</id><title>..</title>
  // <text>..</text>" per entry); emptied when a board scan starts.
  uint32_t getBoardTitles(std::vector<std::string>* out) override;
  static void convertReservation(DMXParam::DmsReservation& out, const BzRecordSchedule& schedule);
  // The texts are cut at 1,200 bytes on a character boundary before the gaiji normalisation.
  static void convertEmmMail(DMXParam::EmmContent& out, const BzEmmMail& mail);
  static void convertReceiverMessage(DMXParam::ReceiverMessageContent& out, const BzReciverMessage& message);
  // The rule of a static port text of the remote setting ("[internal:]host:external").
  static void parsePortRule(const std::string& text, DMXParam::PortTransRule& out);
  static std::string writePortRule(const DMXParam::PortTransRule& rule);

  // Sees every message the event thread takes, before it is handled; a hook that answers true
  // has handled the message itself (tracing, and tests that watch the queue). Null: none.
  using MessageHook = std::function<bool(const ServiceEvent&)>;
  void setMessageHook(MessageHook hook);

 protected:
  unsigned task() override;
  // One message of the event thread.
  void dispatch(const ServiceEvent& event);
  void term();
  void raise(const _ServiceProviderEventArg& arg);

  void receiveCdsContainerUpdateID(const ServiceEvent& event);
  void receiveXsrsStateChange(const ServiceEvent& event);
  void resubscribe();
  void notifyProgress();
  void notifyTunerState();
  void notifyAutoMessage();
  void notifyContents();
  void notifyEpg();
  void notifyReservation();

 private:
  void changedCdsContainerUpdateIDs(const std::string& value);
  uint32_t tryStartAction(ScanState& slot, int attempts, uint32_t delayMs);
  uint32_t doStartAction(ScanState& slot);
  uint32_t doStopAction(ScanState& slot);
  uint32_t doCancelAction(ScanState& slot);
  void resetScanState(ScanState& slot);
  ScanState* endingSlot();
  void updateTunerStateCache();
  uint32_t scanAction(const char* name, const ActionArguments& in, ActionArguments& out);
  static void contentFinderEventHandler(void* userData, int32_t kind);
  static void contentLoaderEventHandler(void* userData, _ContentLoaderEventArg arg);

  uint8_t multiDirRec_ = 0;
  Mutex stateLock_;
  cmc_queue* eventQueue_ = nullptr;
  uint8_t terminating_ = 0;
  bool termed_ = false;
  cmc_mutex_t flushMutex_;
  cmc_signal_t flushSignal_;
  uint64_t flushesSent_ = 0;      // under stateLock_
  uint64_t flushesAnswered_ = 0;  // under flushMutex_
  std::atomic<int> queued_{0};    // messages in the queue
  // The observer and the device finder: set by setObserver, read on the event thread (under
  // observerLock_; the finder through a counted reference).
  std::shared_ptr<DevFinder> finder() const;
  mutable std::mutex observerLock_;
  ServiceEventCallback callback_ = nullptr;
  void* userData_ = nullptr;
  int32_t currentScan_ = 0;
  ScanState scanStates_[4];
  Mutex scanLock_;
  std::string scanId_;
  std::vector<std::string> boardTitles_;  // under scanLock_
  std::shared_ptr<DevFinder> devFinder_;
  DmsCacheManager cache_;
  Mutex viewLock_;
  std::string viewChannelId_;
  int32_t viewContainer_ = -1;
  BzVideoBroadcast viewChannelItem_;
  ContentFinder* contentFinder_ = nullptr;
  Mutex finderLock_;
  ContentLoader contentLoader_;
  std::string udn_;
  Mutex hookLock_;
  MessageHook hook_;
  // Written by the event and finder threads, read by the model's threads.
  Mutex versatileLock_;
  DMXParam::StateVarsatile versatileState_{};
  bool versatileValid_ = false;
};
