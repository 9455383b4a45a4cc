// The interface through which the application model drives a receiver (IReceiverControl), the
// sink of a receiver's internal note messages (IReceiverObserver), the note message itself and
// the creation record every receiver object copies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "tv-app/receiver-control/control/receiver_conversions.h"
#include "tv-app/receiver-control/control/receiver_param.h"
#include "tv-app/receiver-control/control/receiver_result.h"
#include "tv-app/receiver/platform/receiver_init_param.h"
#include "tv-app/receiver/runtime/cl_thread.h"

class IVelmoraObserver;
class IVelmoraNote;
class VantorObserver;
class VantorClient;
class VantorPdLayer;
class HistoryManager;
class ControlSettingLoader;
class CVantorChannel;
class CEPGEvent;
struct VantorChannelSelectInfo;

// One message posted to a receiver's IReceiverObserver; the note queue copies it whole.
struct note_msg_t {
  int32_t type;     // 0-43; 0 ends the task thread
  uint32_t sub;     // kind within the type
  uint32_t word1;   // read as 64 bits together with word2 where a handler says so
  uint32_t word2;
  uint32_t count;   // count or length
  uint32_t word3;
  void* pointer1;   // a value pointer
  void* pointer2;   // a buffer allocated by the poster; the handler frees it
};
static_assert(offsetof(note_msg_t, pointer1) == 24, "note_msg_t words");
static_assert(sizeof(note_msg_t) == 24 + 2 * sizeof(void*), "note_msg_t is copied whole by the note queue");

class IReceiverObserver {
 public:
  virtual ~IReceiverObserver() = default;
  virtual uint32_t notify(const note_msg_t* message) = 0;
};

// Every operation answers a receiver result (receiver_result.h).
class IReceiverControl {
 public:
  virtual ~IReceiverControl() = default;
  virtual uint32_t init() = 0;
  virtual uint32_t term() = 0;
  virtual uint32_t addObserver(IVelmoraObserver* observer) = 0;
  virtual uint32_t removeObserver(IVelmoraObserver* observer) = 0;
  virtual uint32_t get(IReceiverParam* param) = 0;
  virtual uint32_t set(IReceiverParam* param) = 0;
  virtual uint32_t execute(IReceiverParam* param) = 0;
};

// The settings of one receiver, every field behind one mutex.
class ReceiverProperty {
 public:
  uint8_t videoIndex();
  uint8_t audioIndex();
  uint8_t dualMono();
  uint8_t subtitle();
  uint8_t textSuper();
  int16_t pin();
  int8_t age();
  uint8_t oneSeg();
  uint16_t serviceId();
  uint8_t trickPlay();
  uint8_t isRecording();
  void setVideoIndex(uint8_t v);
  void setAudioIndex(uint8_t v);
  void setSubtitle(uint8_t v);
  void setTextSuper(uint8_t v);
  void setPin(int16_t v);
  void setOneSeg(uint8_t v);
  void setServiceId(uint16_t v);
  void setTrickPlay(uint8_t v);
  // 1-3, else 0x80000001.
  uint32_t setDualMono(uint8_t v);
  // -1, 0 and 4-20; another positive value answers 0x80000001.
  uint32_t setAge(int8_t a);
  void setIsRecording(uint8_t recording, uint8_t fullseg);
  bool getIsFullsegRecording();

 private:
  Mutex mutex_;
  uint8_t video_ = 1;
  uint8_t audio_ = 1;
  uint8_t dual_mono_ = 1;
  uint8_t subtitle_ = 0;
  uint8_t text_super_ = 1;
  int16_t pin_ = -1;
  int8_t age_ = -1;
  uint8_t bml_ = 0;  // data broadcast active; nothing here sets it
  uint8_t one_seg_ = 0;
  uint16_t service_id_ = 0;
  uint8_t trick_play_ = 0;
  uint8_t recording_ = 0;
  uint8_t fullseg_recording_ = 0;
};

// Which library interfaces a receiver uses, and the library standard.
struct VantorUseProperty {
  uint8_t liveStream = 0;
  uint8_t storedStream = 0;
  uint8_t channelScanner = 0;
  uint8_t programScanner = 0;
  uint8_t downloader = 0;
  uint8_t boardScanner = 0;
  uint8_t presentation = 0;
  int32_t standard = 0;
};

// Which library notifications become note messages: byte 2 errors, 3 live channel
// information, 4 event information, 6 broadcaster mail; flag 1 on a full-segment receiver.
struct VantorNotifyProperty {
  uint8_t bytes[8] = {};
  int32_t flag = 0;
};

// The engine of one receiver: its library objects (VantorClient), its platform adapter, the
// notification adapter, its settings and the note queue with the task thread that turns note
// messages into notes for the one application observer. get, set and execute are left to
// ReceiverControlLT, which dispatches type ids onto the typed operations below. The text and
// record conversions are ReceiverConversions' (ReceiverControl::convertChannel and the rest).
//
// Threads: requests run on the caller's thread; notes are delivered on the task thread, in the
// order their messages were posted. term() stops and joins the task thread, the device monitor
// and the channel scanner.
class ReceiverControl : public ReceiverConversions, public CLThread, public IReceiverControl, public IReceiverObserver {
 public:
  static constexpr int kQueueMessages = 120;
  // How long a poster waits for room in a full queue before the message is dropped.
  static constexpr unsigned kPostWaitMs = 2000;

  explicit ReceiverControl(ReceiverInitParam& param);
  ~ReceiverControl() override;

  unsigned task() override;

  uint32_t init() override;
  uint32_t term() override;
  uint32_t addObserver(IVelmoraObserver* observer) override;
  uint32_t removeObserver(IVelmoraObserver* observer) override;

  // Typed operations (the id dispatch of ReceiverControlLT is their only caller).
  virtual uint32_t getChannel(CReceiverChannel* p);
  virtual uint32_t getCaAlternative(IReceiverParam* p);
  virtual uint32_t getAntennaLevel(CReceiverAntennaLevel* p);
  virtual uint32_t getProgram(CReceiverProgram* p);
  virtual uint32_t getProgramList(CReceiverProgramList* p);
  virtual uint32_t getSubtitleInfo(CReceiverSubtitleInfo* p);
  virtual uint32_t getTextSuperInfo(CReceiverTextSuperInfo* p);
  virtual uint32_t getBroadcastMail(IReceiverParam* p);
  virtual uint32_t getBoard(IReceiverParam* p);
  virtual uint32_t getLogo(CReceiverLogo* p);
  virtual uint32_t getTranscodeSettings(CReceiverTranscodeSettings* p);
  virtual uint32_t getSdContent(CReceiverSdContent* p);
  virtual uint32_t getSdCardInfo(CReceiverSdCardInfo* p);
  virtual uint32_t getSdCardLimitedInfo(CReceiverSdCardLimitedInfo* p);
  virtual uint32_t getIsBmlDataReceiving(CReceiverIsBmlDataReceiving* p);
  virtual uint32_t getAreaCode(CReceiverAreaCode* p);
  virtual uint32_t getVideoEs(CReceiverVideoEs* p);
  virtual uint32_t getAudioEs(CReceiverAudioEs* p);
  virtual uint32_t getDualMono(CReceiverDualMono* p);
  virtual uint32_t setMute(CReceiverMute* p);
  virtual uint32_t setVolume(CReceiverVolume* p);
  virtual uint32_t setAudioDelay(CReceiverAudioDelay* p);
  virtual uint32_t getSubtitle(CReceiverSubtitle* p);
  virtual uint32_t getTextSuper(CReceiverTextSuper* p);
  virtual uint32_t getParentalPin(CReceiverParentalPin* p);
  virtual uint32_t getParentalAge(CReceiverParentalAge* p);
  virtual uint32_t getRemoteControlStatus(CReceiverRemoteControlStatus* p);
  virtual uint32_t getEmmMail(IReceiverParam* p);
  virtual uint32_t getChannelList(CReceiverChannelList* p);
  virtual uint32_t getTunerAdvancedSetting(CReceiverTunerAdvancedSetting* p);
  virtual uint32_t getPcr(CReceiverPCR* p);
  virtual uint32_t getPhysicalChannel(CReceiverPhysicalChannel* p);
  virtual uint32_t setAreaCode(CReceiverAreaCode* p);
  virtual uint32_t setVideoEs(CReceiverVideoEs* p);
  virtual uint32_t setAudioEs(CReceiverAudioEs* p);
  virtual uint32_t setDualMono(CReceiverDualMono* p);
  virtual uint32_t setSubtitle(CReceiverSubtitle* p);
  virtual uint32_t setTextSuper(CReceiverTextSuper* p);
  virtual uint32_t setParentalPin(CReceiverParentalPin* p);
  virtual uint32_t setParentalAge(CReceiverParentalAge* p);
  virtual uint32_t setRemoteControlAccount(CReceiverRemoteControlAccount* p);
  virtual uint32_t setEmmMail(IReceiverParam* p);
  virtual uint32_t setAttenuator(IReceiverParam* p);
  virtual uint32_t setSurface(CReceiverSurface* p);
  virtual uint32_t setChannelList(CReceiverChannelList* p);
  virtual uint32_t setBmlControl(CReceiverBml* p);
  virtual uint32_t setBmlKey(CReceiverBmlKey* p);
  virtual uint32_t setFont(CReceiverFont* p);
  virtual uint32_t setSdRootPath(CReceiverSdRoot* p);
  virtual uint32_t setBmlTouch(CReceiverBmlTouch* p);
  virtual uint32_t setBmlConfirm(CReceiverBmlConfirm* p);
  virtual uint32_t setBmlCloseInputText(CReceiverBmlCloseInputText* p);
  virtual uint32_t setBmlRAMPath(CReceiverBmlRAMPath* p);
  virtual uint32_t setFirstRequiredInfo(CReceiverBmlFirstRequiredInfo* p);
  virtual uint32_t setCurrentPosition(CReceiverBmlCurrentPosition* p);
  virtual uint32_t setSegmentState(CReceiverSegmentChange* p);
  virtual uint32_t setBmlRAMAudio(CReceiverRamAudio* p);
  virtual uint32_t setTunerAdvancedSetting(CReceiverTunerAdvancedSetting* p);
  virtual uint32_t setBmlTVlinkRegister(CReceiverBMLTvlinkRegister* p);
  virtual uint32_t setAudioStereoMode(CReceiverAudioStereoMode* p);
  virtual uint32_t setMovieQualityImprovement(CReceiverMovieQualityImprovement* p);
  virtual uint32_t setFullhdRendering(CReceiverFullhdRendering* p);
  virtual uint32_t setBmlAuthorization(CReceiverBmlAuthorization* p);
  virtual uint32_t setFilePath(CReceiverFilePath* p);
  virtual uint32_t setInternalNotify(CReceiverInternalNotify* p);
  virtual uint32_t setTunerModule(CReceiverTunerModule* p);
  virtual uint32_t executeRepaintVideo(CReceiverRepaintVideo* p);
  virtual uint32_t executeChannelScan(CReceiverChannelScan* p);
  virtual uint32_t executeBoardScan(IReceiverParam* p);
  virtual uint32_t executeEpgScan(CReceiverEpgScan* p);
  virtual uint32_t executeChannelTune(CReceiverChannelTune* p);
  virtual uint32_t executeStreamTransfer(CReceiverStreamTransfer* p);
  virtual uint32_t executeSelectChannel(CReceiverSelectChannel* p);
  virtual uint32_t executeSelectContent(CReceiverSelectContent* p);
  virtual uint32_t executeParentalUnlock(CReceiverParentalUnlock* p);
  virtual uint32_t executeSdEditContent(CReceiverSdEditContent* p);
  virtual uint32_t executeRecord(CReceiverRecord* p);
  virtual uint32_t executeBmlTvLink(CReceiverBmlTvLink* p);
  virtual uint32_t executeBmlOperateRAM(CReceiverBMLOperateRAM* p);
  virtual uint32_t executeTrickPlay(CReceiverTrickPlay* p);
  virtual uint32_t executeMultipleChannelTune(CReceiverMultiplexChannelTune* p);
  virtual uint32_t executeChannelSearch(CReceiverChannelSearch* p);
  virtual uint32_t executeDeleteNvram(CReceiverDeleteNvram* p);

  // IReceiverObserver: queues a copy of the message (any thread). A poster waits at most
  // kPostWaitMs for room (the task thread itself never waits), then the message is dropped,
  // its pointer2 buffer freed and its type logged.
  uint32_t notify(const note_msg_t* message) override;
  // Delivers a note to the application observer under the observer lock; 0 without one.
  virtual uint32_t notifyVelmoraObserver(const IVelmoraNote* note);

  // Note handlers, on the task thread.
  virtual uint32_t notifyAribError(const note_msg_t& m);
  virtual uint32_t notifyScanProgress(const note_msg_t& m);
  virtual uint32_t notifyComponentUpdate(const note_msg_t& m);
  virtual uint32_t notifyEventUpdate(const note_msg_t& m);
  virtual uint32_t notifyParentalUpdate(const note_msg_t& m);
  virtual uint32_t notifyCaAlternative(const note_msg_t& m);
  virtual uint32_t notifyBoardState(const note_msg_t& m);
  virtual uint32_t notifyEmmMail(const note_msg_t& m);
  virtual uint32_t notifyFirmwareUpdate(const note_msg_t& m);
  virtual uint32_t notifyContentUpdate(const note_msg_t& m);
  virtual uint32_t notifyEpgProgress(const note_msg_t& m);
  virtual uint32_t notifyChannel(const note_msg_t& m);
  virtual uint32_t notifyEpg(const note_msg_t& m);
  virtual uint32_t notifyReservation(const note_msg_t& m);
  virtual uint32_t notifyContent(const note_msg_t& m);
  virtual uint32_t notifyTunerError(const note_msg_t& m);
  virtual uint32_t notifyStreamMassage(const note_msg_t& m);
  virtual uint32_t notifyReceiverMessage(const note_msg_t& m);
  virtual uint32_t notifyNit(const note_msg_t& m);
  virtual uint32_t notifyTOT(const note_msg_t& m);
  virtual uint32_t notifySegmentChange(const note_msg_t& m);
  virtual uint32_t notifyBmlAuthorization(const note_msg_t& m);
  virtual uint32_t notifySearchProgress(const note_msg_t& m);
  virtual uint32_t notifyRequestDeleteNvram(const note_msg_t& m);
  virtual uint32_t notifyCurrentPosition(const note_msg_t& m);

  virtual uint32_t startLiveStream();
  virtual uint32_t stopLiveStream();
  virtual uint32_t startStoredStream();
  virtual uint32_t stopStoredStream();
  virtual uint32_t startVantorBrowser();
  virtual uint32_t stopVantorBrowser();
  virtual uint32_t startBml();
  virtual uint32_t restartBml();
  virtual uint32_t stopBml(bool flag);
  virtual uint32_t updateEITServiceID(uint16_t serviceId);
  virtual uint32_t convertSelectInfo(VantorChannelSelectInfo& info, CReceiverChannelTune& tune);

  // For the pair, the probe and the tests.
  const ReceiverInitParam& initParam() const { return param_; }
  ReceiverProperty& property() { return property_; }
  VantorPdLayer& pdLayer() { return *pd_; }
  VantorClient& client() { return *client_; }
  VantorObserver& observer() { return *vantor_observer_; }
  HistoryManager* history() { return history_; }
  // Messages dropped because the queue stayed full.
  uint64_t droppedMessages() const;

 protected:
  VantorUseProperty use_;
  VantorNotifyProperty notify_property_;

 private:
  struct DisplayName {
    uint8_t tsName[64];
    int32_t tsNameLength;
    uint8_t serviceName[64];
    int32_t serviceNameLength;
  };
  struct DisplayNames {
    DisplayName* entries = nullptr;
    uint32_t count = 0;
  };
  uint32_t dispatch(const note_msg_t& m);
  // The queue with one more sender counted (null when there is none); leaveQueue uncounts it.
  cmc_queue* enterQueue();
  void leaveQueue();
  uint32_t post(int32_t type, uint32_t sub, uint32_t word1 = 0, uint32_t word2 = 0);
  void channelToParam(const CVantorChannel& in, int32_t charCode, IReceiverParam::Channel& out);
  void eventToProgram(const CEPGEvent& in, IReceiverParam::Program& out);
  bool lookUpCurrentChannel(CVantorChannel& out);
  uint32_t selectComponent(bool video);
  void deliverCaptionPresence(int kind);
  void dropDisplayNames(int waveIndex);
  uint32_t executeChannelScanOrSearch(int32_t action, bool search);

  Mutex init_lock_;
  ReceiverInitParam param_;
  IVelmoraObserver* velmora_observer_ = nullptr;
  cmc_queue* queue_ = nullptr;
  Mutex queue_lock_;
  Mutex observer_lock_;
  Mutex stream_lock_;
  std::unique_ptr<VantorObserver> vantor_observer_;
  std::unique_ptr<VantorClient> client_;
  std::unique_ptr<VantorPdLayer> pd_;
  HistoryManager* history_ = nullptr;
  ReceiverProperty property_;
  std::unique_ptr<ControlSettingLoader> loader_;
  DisplayNames names_[4];
  struct Font {
    uint8_t* data = nullptr;
    size_t size = 0;
  } fonts_[2];
  // Caption presence: [0] captions, [1] superimposed text; component side, stream side.
  uint32_t caption_component_[2] = {};
  uint32_t caption_stream_[2] = {};
  bool caption_shown_[2] = {};
  uint64_t dropped_ = 0;  // queue_lock_
  int senders_ = 0;       // queue_lock_: posters between enterQueue and leaveQueue
};
