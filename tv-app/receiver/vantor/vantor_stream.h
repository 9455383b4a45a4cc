// The Vantor layer's streams. CVantorBaseStream binds a stream object to the core components
// (stream, service, service scanner, EIT collector, PES handlers), starts and stops them in a
// fixed order and keeps the selected channel record. CVantorLiveStreamDelegate does live
// reception: it selects services from the stored channel list, tunes, follows the service
// component's state and PAT, merges the service scanner's results into the stored list and
// posts the live notifications (4 selected with the PCR PID, 5/6/7 updated/appeared/
// disappeared, 8/9 temporary service on/off, 10 selection failed, 11 live channel
// information). CVantorStoredStreamDelegate plays a stored stream through the service
// component without tuning. CVantorLiveStream and CVantorStoredStream are the layer objects
// that forward to them.
//
// Threads: selectChannel, startStream and stopStream come from the receiver engine's thread;
// the service and scanner notifications from the section server's dispatcher. One delegate
// mutex guards the channel record, the broadcast type, the PAT ids and the flags; it is never
// held across a component call that may wait for the dispatcher, nor while posting.
#pragma once

#include <stdint.h>

#include <mutex>

#include "tv-app/receiver/core/arib_ca_alternative.h"
#include "tv-app/receiver/core/arib_service.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

class ICoreAribEitCollector;
class ICoreAribStream;
class ICoreAribServiceScanner;
class ICoreAribServiceDataStorage;
class ICoreAribTuner;
class ICoreAribTotReceiver;
class ICorePesHandler;
class IVantorRecorder;
class CVantorRecorder;
class IVantorPresentation;
class IVantorStreamInformation;
class IVantorLiveStream;

constexpr uint32_t kVantorNotSupported = 0xC0040001u;
constexpr uint32_t kVantorBadMode = 0xC0040002u;
constexpr uint32_t kVantorServiceNotStored = 0xC00E2040u;
constexpr uint32_t kVantorTunerNotLocked = 0xC00E2020u;

// Live notification types.
enum : uint32_t {
  kVantorNoteSelected = 4,
  kVantorNoteUpdated = 5,
  kVantorNoteAppeared = 6,
  kVantorNoteDisappeared = 7,
  kVantorNoteTemporaryOn = 8,
  kVantorNoteTemporaryOff = 9,
  kVantorNoteSelectFailed = 10,
  kVantorNoteLiveChannelInfo = 11,
};

// How a channel is selected. Live: 0 by three-digit number (value) and branch, 1 by service id
// (low 16 bits of value), 2 by physical frequency (value), 3 directly on a frequency (value)
// with the transport stream id, the service id (0: the PAT's first programme) and the
// one-segment byte. Stored: 4 by service id (low 16 bits of value) with the service type,
// 5 by a network-side id (low 16 bits of value) with the service type and the flag
// (oneSegment).
struct VantorChannelSelectInfo {
  int32_t mode = 0;
  VantorBroadcastType broadcastType = 0;
  uint32_t value = 0;
  int32_t branch = 0;
  uint16_t transportStreamId = 0;
  uint16_t serviceId = 0;
  uint8_t oneSegment = 0;
  int32_t serviceType = 0;
};

typedef void (*VantorSelectCallback)(IVantorLiveStream* stream, uint32_t result, void* userData);
typedef int32_t VantorStreamPlayType;

class CVantorBaseStream {
 public:
  CVantorBaseStream();
  virtual ~CVantorBaseStream();
  CVantorBaseStream(const CVantorBaseStream&) = delete;
  CVantorBaseStream& operator=(const CVantorBaseStream&) = delete;

  virtual void serviceNotification(IUNotification* note) { (void)note; }
  virtual void serviceScannerNotification(IUNotification* note) { (void)note; }
  // Adds (removes) a service to (from) the present/following collection: the EIT collector's
  // answer (0xC0040003 without one).
  virtual uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId, bool flag);
  virtual uint32_t stopReceiveCurrentNextEventInfo(uint16_t serviceId);

  // A copy of the selected channel record.
  CVantorChannel getChannel();
  uint32_t queryPresentationInterface(IVantorPresentation** out);
  uint32_t queryStreamInformationInterface(IVantorStreamInformation** out);
  void setStreamPlayType(VantorStreamPlayType type) { play_type_ = type; }
  VantorStreamPlayType streamPlayType() const { return play_type_; }

  static void serviceNotification(void* self, IUNotification* note);
  static void serviceScannerNotification(void* self, IUNotification* note);

 protected:
  // Fetches the components: 0xC004000A when one is missing.
  uint32_t initializeBase(CVantorStatus* status, ICoreFactory* factory, IUNotificationCenter* centre,
                          IVantorPresentation* presentation, IVantorStreamInformation* information);
  uint32_t finalizeBase();
  // Handlers, service submit and start, service scanner, stream; a failure stops what started.
  uint32_t startStreamBase();
  uint32_t stopStreamBase();

  ICoreFactory* factory_ = nullptr;
  IUNotificationCenter* centre_ = nullptr;
  CVantorStatus* status_ = nullptr;
  IVantorPresentation* presentation_ = nullptr;
  IVantorStreamInformation* information_ = nullptr;
  ICoreAribEitCollector* eit_collector_ = nullptr;
  ICoreAribStream* stream_ = nullptr;
  ICoreAribService* service_ = nullptr;
  ICoreAribServiceScanner* scanner_ = nullptr;
  ICorePesHandler* handlers_[4] = {};  // audio, video, caption, superimposed text

  // The delegate mutex (recursive): the channel record, the broadcast type and the fields of
  // the delegates that the dispatcher's notifications touch.
  std::recursive_mutex mutex_;
  VantorBroadcastType broadcast_type_ = kVantorBroadcastTypeNone;
  CVantorChannel channel_;
  VantorStreamPlayType play_type_ = 1;
  bool started_ = false;  // this stream holds the busy status
};

// What the live stream's programme scanner offers the delegate (the live programme scanner
// implements it).
class IVantorLiveEpgScanner {
 public:
  virtual uint32_t setBroadcastType(VantorBroadcastType type) = 0;
  virtual uint32_t start(uint16_t transportStreamId) = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t registerTable(IVantorProgramTable* table, bool otherStream) = 0;
  virtual uint32_t unregisterTable(IVantorProgramTable* table) = 0;
  virtual uint32_t finalize() = 0;
  virtual ~IVantorLiveEpgScanner() = default;
};

class CVantorLiveStreamDelegate : public CVantorBaseStream {
 public:
  static constexpr unsigned kPatIds = 48;
  static constexpr unsigned kMergeIds = 200;

  CVantorLiveStreamDelegate() = default;
  ~CVantorLiveStreamDelegate() override;

  uint32_t initialize(CVantorStatus* status, ICoreFactory* factory, IUNotificationCenter* centre,
                      IVantorPresentation* presentation, IVantorStreamInformation* information,
                      IVantorUnknown* sender);
  uint32_t finalize();

  // 0xC0040023 on a started stream, which keeps running.
  virtual uint32_t startStream(bool autoUpdate, bool startEpg);
  virtual uint32_t stopStream();
  virtual uint32_t selectChannel(const VantorChannelSelectInfo& info, VantorSelectCallback callback, void* userData);
  virtual uint32_t getError();
  virtual uint32_t getCaAlternativeInfo(VantorCaAlternativeInfo* info);
  virtual uint32_t startEpgScan();
  virtual uint32_t registerProgramTable(IVantorProgramTable* table, bool otherStream);
  virtual uint32_t unregisterProgramTable(IVantorProgramTable* table);
  virtual uint32_t queryRecorderInterface(IVantorRecorder** out);
  virtual void serviceStateChanged(int32_t state, uint32_t value);
  virtual void updatePAT();
  virtual void updatePMT() {}

  void serviceNotification(IUNotification* note) override;
  void serviceScannerNotification(IUNotification* note) override;

  uint32_t determineServiceBy(const VantorChannelSelectInfo& info, CVantorChannel* channel,
                              AdditionalChannelInformation* additional);
  // Copies the received stream's services (at most `count`); count := how many there are;
  // 0xC0040004 when they did not all fit.
  uint32_t getChannels(CVantorChannel* array, uint32_t& count);
  // Takes the programme scanner the delegate owns and passes table operations on to.
  void setEpgScanner(IVantorLiveEpgScanner* scanner);

 private:
  void post(CUNotification* note, uint32_t type, uint32_t value);

  CVantorRecorder* recorder_ = nullptr;
  ICoreAribTuner* tuner_ = nullptr;
  ICoreAribServiceDataStorage* storage_ = nullptr;
  ICoreAribTotReceiver* tot_ = nullptr;
  ICoreAribCaAlternative* alternative_ = nullptr;
  ICoreComponentBase* board_ = nullptr;
  CUNotification* selected_note_ = nullptr;
  CUNotification* error_note_ = nullptr;
  CUNotification* list_note_ = nullptr;
  CUNotification* special_note_ = nullptr;
  CUNotification* info_note_ = nullptr;
  std::mutex post_mutex_;  // one posting at a time through the shared notes
  uint32_t pat_count_ = 0;
  uint16_t pat_ids_[kPatIds] = {};
  VantorSelectCallback callback_ = nullptr;
  void* user_data_ = nullptr;
  bool auto_update_ = false;
  bool epg_scan_started_ = false;
  uint32_t scanner_flags_ = 0;
  IVantorLiveEpgScanner* epg_scanner_ = nullptr;
};

class CVantorStoredStreamDelegate : public CVantorBaseStream {
 public:
  CVantorStoredStreamDelegate() = default;
  ~CVantorStoredStreamDelegate() override;

  uint32_t initialize(CVantorStatus* status, ICoreFactory* factory, IUNotificationCenter* centre,
                      IVantorPresentation* presentation, IVantorStreamInformation* information,
                      IVantorUnknown* sender);
  uint32_t finalize();
  uint32_t startStream();
  uint32_t stopStream();
  uint32_t selectChannel(const VantorChannelSelectInfo& info, VantorSelectCallback callback, void* userData);
  uint32_t setPcrPid(uint16_t pid);
  uint32_t queryRecorderInterface(IVantorRecorder** out);

 private:
  ICoreAribTotReceiver* tot_ = nullptr;
  CVantorRecorder* recorder_ = nullptr;
};

class IVantorLiveStream : public IVantorUnknown {
 public:
  virtual uint32_t startStream(bool autoUpdate, bool startEpg) = 0;
  virtual uint32_t stopStream() = 0;
  virtual uint32_t selectChannel(const VantorChannelSelectInfo& info, VantorSelectCallback callback,
                                 void* userData) = 0;
  virtual CVantorChannel getChannel() = 0;
  virtual uint32_t getChannels(CVantorChannel* array, uint32_t& count) = 0;
  virtual uint32_t getError() = 0;
  virtual uint32_t getEmergencyServiceID(uint16_t** ids) = 0;
  virtual uint32_t getRelayEvent() = 0;
  virtual uint32_t getRelayEvent(uint16_t serviceId) = 0;
  virtual uint32_t getCaAlternativeInfo(VantorCaAlternativeInfo* info) = 0;
  virtual uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId, bool flag) = 0;
  virtual uint32_t stopReceiveCurrentNextEventInfo(uint16_t serviceId) = 0;
  virtual uint32_t startEpgScan() = 0;
  virtual uint32_t registerProgramTable(IVantorProgramTable* table, bool otherStream) = 0;
  virtual uint32_t unregisterProgramTable(IVantorProgramTable* table) = 0;
  virtual uint32_t queryPresentationInterface(IVantorPresentation** out) = 0;
  virtual uint32_t queryStreamInformationInterface(IVantorStreamInformation** out) = 0;
  virtual uint32_t queryRecorderInterface(IVantorRecorder** out) = 0;
};

class IVantorStoredStream : public IVantorUnknown {
 public:
  virtual void setStreamPlayType(VantorStreamPlayType type) = 0;
  virtual uint32_t startStream() = 0;
  virtual uint32_t stopStream() = 0;
  virtual uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId) = 0;
  virtual uint32_t stopReceiveCurrentNextEventInfo(uint16_t serviceId) = 0;
  virtual uint32_t selectChannel(const VantorChannelSelectInfo& info, VantorSelectCallback callback,
                                 void* userData) = 0;
  virtual CVantorChannel getChannel() = 0;
  virtual uint32_t setPcrPid(uint16_t pid) = 0;
  virtual uint32_t queryPresentationInterface(IVantorPresentation** out) = 0;
  virtual uint32_t queryStreamInformationInterface(IVantorStreamInformation** out) = 0;
  virtual uint32_t queryRecorderInterface(IVantorRecorder** out) = 0;
};

class CVantorLiveStream : public CVantorObject<IVantorLiveStream> {
 public:
  explicit CVantorLiveStream(CVantorStatus* status) : CVantorObject(status) {}
  uint32_t initialize(ICoreFactory* factory, IUNotificationCenter* centre, IVantorPresentation* presentation,
                      IVantorStreamInformation* information) {
    return delegate_.initialize(status(), factory, centre, presentation, information, this);
  }
  uint32_t finalize() { return delegate_.finalize(); }
  CVantorLiveStreamDelegate* delegate() { return &delegate_; }

  uint32_t startStream(bool autoUpdate, bool startEpg) override { return delegate_.startStream(autoUpdate, startEpg); }
  uint32_t stopStream() override { return delegate_.stopStream(); }
  uint32_t selectChannel(const VantorChannelSelectInfo& info, VantorSelectCallback callback, void* userData) override {
    return delegate_.selectChannel(info, callback, userData);
  }
  CVantorChannel getChannel() override { return delegate_.getChannel(); }
  uint32_t getChannels(CVantorChannel* array, uint32_t& count) override { return delegate_.getChannels(array, count); }
  uint32_t getError() override { return delegate_.getError(); }
  uint32_t getEmergencyServiceID(uint16_t**) override { return kVantorNotSupported; }
  uint32_t getRelayEvent() override { return 0; }
  uint32_t getRelayEvent(uint16_t) override { return 0; }
  uint32_t getCaAlternativeInfo(VantorCaAlternativeInfo* info) override { return delegate_.getCaAlternativeInfo(info); }
  uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId, bool flag) override {
    return delegate_.startReceiveCurrentNextEventInfo(serviceId, flag);
  }
  uint32_t stopReceiveCurrentNextEventInfo(uint16_t serviceId) override {
    return delegate_.stopReceiveCurrentNextEventInfo(serviceId);
  }
  uint32_t startEpgScan() override { return delegate_.startEpgScan(); }
  uint32_t registerProgramTable(IVantorProgramTable* table, bool otherStream) override {
    return delegate_.registerProgramTable(table, otherStream);
  }
  uint32_t unregisterProgramTable(IVantorProgramTable* table) override { return delegate_.unregisterProgramTable(table); }
  uint32_t queryPresentationInterface(IVantorPresentation** out) override {
    return delegate_.queryPresentationInterface(out);
  }
  uint32_t queryStreamInformationInterface(IVantorStreamInformation** out) override {
    return delegate_.queryStreamInformationInterface(out);
  }
  uint32_t queryRecorderInterface(IVantorRecorder** out) override { return delegate_.queryRecorderInterface(out); }

 private:
  ~CVantorLiveStream() override = default;
  CVantorLiveStreamDelegate delegate_;
};

class CVantorStoredStream : public CVantorObject<IVantorStoredStream> {
 public:
  explicit CVantorStoredStream(CVantorStatus* status) : CVantorObject(status) {}
  uint32_t initialize(ICoreFactory* factory, IUNotificationCenter* centre, IVantorPresentation* presentation,
                      IVantorStreamInformation* information) {
    return delegate_.initialize(status(), factory, centre, presentation, information, this);
  }
  uint32_t finalize() { return delegate_.finalize(); }

  void setStreamPlayType(VantorStreamPlayType type) override { delegate_.setStreamPlayType(type); }
  uint32_t startStream() override { return delegate_.startStream(); }
  uint32_t stopStream() override { return delegate_.stopStream(); }
  uint32_t startReceiveCurrentNextEventInfo(uint16_t serviceId) override {
    return delegate_.startReceiveCurrentNextEventInfo(serviceId, false);
  }
  uint32_t stopReceiveCurrentNextEventInfo(uint16_t serviceId) override {
    return delegate_.stopReceiveCurrentNextEventInfo(serviceId);
  }
  uint32_t selectChannel(const VantorChannelSelectInfo& info, VantorSelectCallback callback, void* userData) override {
    return delegate_.selectChannel(info, callback, userData);
  }
  CVantorChannel getChannel() override { return delegate_.getChannel(); }
  uint32_t setPcrPid(uint16_t pid) override { return delegate_.setPcrPid(pid); }
  uint32_t queryPresentationInterface(IVantorPresentation** out) override {
    return delegate_.queryPresentationInterface(out);
  }
  uint32_t queryStreamInformationInterface(IVantorStreamInformation** out) override {
    return delegate_.queryStreamInformationInterface(out);
  }
  uint32_t queryRecorderInterface(IVantorRecorder** out) override { return delegate_.queryRecorderInterface(out); }

 private:
  ~CVantorStoredStream() override = default;
  CVantorStoredStreamDelegate delegate_;
};
