// The service core component ("CoreArib::Service", id 2): selects one service of the received
// transport stream. It subscribes to the PAT and PMT, finds the service's PMT PID in the PAT,
// waits for its PMT, sets the PCR PID of the section demuxer, applies the parental-rating lock
// to the audio and video outputs and reports each step on its own notification centre:
//   type 0 state changed (value: 0, 0xC00E2031 not in the PAT, 0xC00E2032 PMT time-out,
//          0xC00E2033 PAT time-out), 1 PAT taken, 2 PMT taken, 3 parental rate (value: rate).
// Six states, one object each: Invalid, NotSubmit, Idle, Tuning, Playing, NotFound.
//
// Threads: interface calls come from the live stream's thread, listener calls from the section
// server's dispatcher. The component lock guards the state and the selection fields; it is
// released before every subscribe or unsubscribe (which may wait for the dispatcher) and before
// every notification, so a caller must not hold getLock() around submit, unsubmit, start or
// stop. The parental lock guards the limit, the rate, the suspended flag and the outputs.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/sections/section_manager.h"
#include "tv-app/receiver/vantor/vantor_channel.h"

class CCoreAribFactory;
class CSectionServer;
class CCoreAribService;
class CCoreAribServiceState;

constexpr uint32_t kServiceNotInPat = 0xC00E2031u;
constexpr uint32_t kServicePmtTimeout = 0xC00E2032u;
constexpr uint32_t kServicePatTimeout = 0xC00E2033u;

struct AdditionalChannelInformation {
  uint8_t oneSegment = 0;  // non-zero: the partial-reception service is wanted
  uint16_t pmtPid = 0;     // 0: not given
};

class ICoreAribService : public ICoreComponentBase {
 public:
  enum eState : int32_t { kInvalid = 0, kNotSubmit = 1, kIdle = 2, kTuning = 3, kPlaying = 4, kNotFound = 5 };
  virtual uint32_t submit() = 0;
  virtual uint32_t unsubmit() = 0;
  virtual uint32_t setService(CVantorChannel* channel, AdditionalChannelInformation* info) = 0;
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  // A copy of the requested channel while Tuning, of the current one while Playing; false otherwise.
  virtual bool getCurrentService(CVantorChannel* out) = 0;
  // Up to 48 programme numbers; 0.
  virtual uint32_t getServicesInPAT(uint16_t* ids, uint32_t* count) = 0;
  virtual int32_t getCurrentState() = 0;
  virtual uint32_t getError() = 0;
  virtual uint16_t getPcrPid() = 0;
  virtual uint32_t setPcrPid(uint16_t pid) = 0;
  virtual uint32_t setRestrictionRate(uint8_t limit) = 0;
  virtual uint32_t getParentalRate(uint8_t* rate) = 0;
  virtual uint32_t suspendParentalControl(bool suspend) = 0;
  virtual uint32_t isSuspendedParentalControl(bool* out) = 0;
  // Null while Tuning or Playing (observers are registered before starting).
  virtual IUNotificationCenter* getNotificationCenter() = 0;
};

class CCoreAribServicePATEventListener : public IEventObserver {
 public:
  explicit CCoreAribServicePATEventListener(CCoreAribService* service) : service_(service) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  uint32_t timeout(ISectionManager*, unsigned short, unsigned char) override;
  uint32_t recovery(ISectionManager*, unsigned short, unsigned char) override;

 private:
  CCoreAribService* service_;
};

class CCoreAribServicePMTEventListener : public IEventObserver {
 public:
  explicit CCoreAribServicePMTEventListener(CCoreAribService* service) : service_(service) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  uint32_t timeout(ISectionManager*, unsigned short, unsigned char) override;

 private:
  CCoreAribService* service_;
};

class CCoreAribService : public CCoreComponentBase {
 public:
  static constexpr uint32_t kPatListRoom = 48;
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }
  bool isRunning() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;

  uint32_t submit();
  uint32_t unsubmit();
  uint32_t setService(CVantorChannel* channel, AdditionalChannelInformation* info);
  uint32_t start();
  uint32_t stop();
  bool getCurrentService(CVantorChannel* out);
  uint32_t getServicesInPAT(uint16_t* ids, uint32_t* count);
  int32_t getCurrentState();
  uint32_t getError();
  uint16_t getPcrPid();
  uint32_t setPcrPid(uint16_t pid);
  uint32_t setRestrictionRate(uint8_t limit);
  uint32_t getParentalRate(uint8_t* rate);
  uint32_t suspendParentalControl(bool suspend);
  uint32_t isSuspendedParentalControl(bool* out);
  IUNotificationCenter* getNotificationCenter();

  // Listener entries (dispatcher thread).
  uint32_t updatePAT(const CPat* pat);
  uint32_t updatePMT(const CPmt* pmt);
  uint32_t timeoutPAT();
  uint32_t timeoutPMT();
  uint32_t recoveryPAT();

  // Viewing allowed for that rate under that limit.
  static bool parentalAllows(uint8_t rate, uint8_t limit);

 private:
  friend class CCoreAribServiceState;
  friend class CCoreAribServiceStateInvalid;
  friend class CCoreAribServiceStateNotSubmit;
  friend class CCoreAribServiceStateIdle;
  friend class CCoreAribServiceStateTuning;
  friend class CCoreAribServiceStatePlaying;
  friend class CCoreAribServiceStateNotFound;

  CCoreAribService(CCoreAribFactory* factory, CSectionServer* server);
  ~CCoreAribService() override;
  void destroyParts();
  CCoreAribServiceState* state();

  // With the component lock held: changes the state and answers the change's number.
  uint64_t setState(int32_t index);
  // Posts outside the component lock; answers false when another change came meanwhile.
  bool postUnlocked(uint32_t type, uint32_t value, uint64_t epoch);
  void post(uint32_t type, uint32_t value);
  // Notification 0 with the last error, after changing to `index` (lock held on entry and exit).
  bool changeAndNotify(int32_t index);
  // Not-found report: NotFound with `error`, then Tuning with 0 (lock held on entry and exit).
  void reportNotFound(uint32_t error);
  // Under the parental lock: outputs, rate and limit.
  void updateParentalControl(uint8_t rate, uint8_t limit);
  void takePMT(const CPmt* pmt);
  // PMT PID of `serviceId` (0 for the first programme outside 0x1FC8..0x1FCF).
  static void findServiceInPAT(const CPat* pat, uint16_t serviceId, uint16_t* programme, uint16_t* pmtPid);
  void updatePatList(const CPat* pat);
  uint32_t subscribeUnlocked(VantorSectionType type, IEventObserver* listener);
  uint32_t unsubscribeUnlocked(VantorSectionType type, IEventObserver* listener);

  CCoreAribFactory* factory_;
  CSectionServer* server_;
  IPDSectionDemuxer* demuxer_ = nullptr;
  CUNotificationCenter* center_ = nullptr;
  CCoreAribServicePATEventListener* pat_listener_ = nullptr;
  CCoreAribServicePMTEventListener* pmt_listener_ = nullptr;
  CCoreAribServiceState* states_[6] = {};

  // Guarded by the component lock.
  int32_t state_index_ = -1;
  uint64_t epoch_ = 0;
  uint32_t pat_count_ = 0;
  uint16_t pat_list_[kPatListRoom] = {};
  CVantorChannel current_;
  CVantorChannel requested_;
  uint16_t pmt_pid_ = 0x1FFF;
  uint16_t pcr_pid_ = 0x1FFF;
  bool found_ = false;
  bool pmt_subscribed_ = false;
  bool one_segment_ = false;
  bool pmt_pid_given_ = false;
  uint32_t error_ = 0;

  // Guarded by the parental lock.
  uint8_t limit_ = 255;
  uint8_t rate_ = 255;
  bool suspended_ = false;
  CLMutex* parental_lock_ = nullptr;
  IPDAudioOutControl* audio_out_ = nullptr;
  IPDVideoOutControl* video_out_ = nullptr;
};
