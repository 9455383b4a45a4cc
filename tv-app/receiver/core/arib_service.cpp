/*
 * Runs service selection as a state machine: it finds a service's PMT through the PAT, applies the
 * PMT's parental rate and PCR PID, and reports progress through a notification center. Client
 * calls and section events both enter CCoreAribService, take the component lock and go to the
 * current CCoreAribServiceState object. Notifications are posted with that lock released, so
 * setState bumps epoch_, and resuming code compares it to see whether the state moved on. The
 * usual order is setPDLayer, setService, submit, start, then stop, unsubmit and unsetPDLayer. A
 * second lock guards the parental values.
 */
#include "tv-app/receiver/core/arib_service.h"

#include <stdio.h>

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_server.h"

namespace {

class CCoreAribServiceInterface : public CCoreInterfaceOf<ICoreAribService, CCoreAribService> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t submit() override { return component_->submit(); }
  uint32_t unsubmit() override { return component_->unsubmit(); }
  uint32_t setService(CVantorChannel* c, AdditionalChannelInformation* i) override { return component_->setService(c, i); }
  uint32_t start() override { return component_->start(); }
  uint32_t stop() override { return component_->stop(); }
  bool getCurrentService(CVantorChannel* out) override { return component_->getCurrentService(out); }
  uint32_t getServicesInPAT(uint16_t* ids, uint32_t* count) override { return component_->getServicesInPAT(ids, count); }
  int32_t getCurrentState() override { return component_->getCurrentState(); }
  uint32_t getError() override { return component_->getError(); }
  uint16_t getPcrPid() override { return component_->getPcrPid(); }
  uint32_t setPcrPid(uint16_t pid) override { return component_->setPcrPid(pid); }
  uint32_t setRestrictionRate(uint8_t limit) override { return component_->setRestrictionRate(limit); }
  uint32_t getParentalRate(uint8_t* rate) override { return component_->getParentalRate(rate); }
  uint32_t suspendParentalControl(bool s) override { return component_->suspendParentalControl(s); }
  uint32_t isSuspendedParentalControl(bool* out) override { return component_->isSuspendedParentalControl(out); }
  IUNotificationCenter* getNotificationCenter() override { return component_->getNotificationCenter(); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribServiceInterface(static_cast<CCoreAribService*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

// Releases a held (recursive) lock for a scope and takes it back at its end.
class CUnlocked {
 public:
  // The lock is recursive, so one unlock frees it only when the caller holds it once; a second
  // nested hold would keep other threads out during the posting or subscription.
  explicit CUnlocked(CLMutex* lock) : lock_(lock) { lock_->unlock(); }
  ~CUnlocked() { lock_->lock(); }
  CUnlocked(const CUnlocked&) = delete;
  CUnlocked& operator=(const CUnlocked&) = delete;

 private:
  CLMutex* lock_;
};

}  // namespace

// Index 0, "Invalid": every operation is refused except setPDLayer and setRestrictionRate.
// The other states override what their table row allows. Called with the component lock held.
class CCoreAribServiceState {
 public:
  CCoreAribServiceState(CCoreAribService* service, int32_t index) : s_(service), index_(index) {}
  virtual ~CCoreAribServiceState() = default;
  virtual uint32_t setPDLayer(IPDLayer* layer);
  virtual uint32_t unsetPDLayer() { return kCoreWrongState; }
  virtual uint32_t submit() { return kCoreWrongState; }
  virtual uint32_t unsubmit() { return kCoreWrongState; }
  virtual uint32_t setService(CVantorChannel*) { return kCoreWrongState; }
  virtual uint32_t start() { return kCoreWrongState; }
  virtual uint32_t stop() { return kCoreWrongState; }
  virtual uint32_t updatePAT(const CPat*) { return kCoreWrongState; }
  virtual uint32_t updatePMT(const CPmt*) { return kCoreWrongState; }
  virtual uint32_t timeoutPAT() { return kCoreWrongState; }
  virtual uint32_t timeoutPMT() { return kCoreWrongState; }
  virtual uint32_t recoveryPAT() { return kCoreWrongState; }
  virtual uint32_t setRestrictionRate(uint8_t limit);
  virtual uint32_t getParentalRate(uint8_t*) { return kCoreWrongState; }
  virtual uint32_t suspendParentalControl(bool) { return kCoreWrongState; }
  virtual const char* getStateName() const { return "Invalid"; }
  int32_t index() const { return index_; }

 protected:
  // Both ways of naming the PMT without the PAT.
  bool patIgnored() const { return s_->one_segment_ || s_->pmt_pid_given_; }
  uint32_t selectService(CVantorChannel* channel) {
    if (channel == nullptr) return kCoreNotFound;
    s_->requested_ = *channel;
    // The id is 0 until a PAT names the programme, while requested_ keeps the id asked for, which
    // may itself be 0 for no particular service.
    s_->current_.service_id = 0;
    return 0;
  }
  // Used by Tuning, Playing and NotFound. The PAT and PMT subscriptions stay, so a new start needs
  // no submit. error_ is cleared first because changeAndNotify posts it.
  uint32_t stopSelection() {
    if (s_->demuxer_ != nullptr) s_->demuxer_->setPcrPid(0xFFFF);
    s_->error_ = 0;
    s_->changeAndNotify(ICoreAribService::kIdle);
    return 0;
  }
  uint32_t takeTimeoutPAT();
  uint32_t tuningRestriction(uint8_t limit);
  uint32_t tuningRate(uint8_t* rate);
  uint32_t tuningSuspend(bool suspend);

  CCoreAribService* s_;
  int32_t index_;
};

using S = ICoreAribService;

class CCoreAribServiceStateNotSubmit : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t setPDLayer(IPDLayer*) override { return kCoreWrongState; }
  uint32_t unsetPDLayer() override;
  uint32_t setService(CVantorChannel* channel) override { return selectService(channel); }
  uint32_t submit() override;
  const char* getStateName() const override { return "NotSubmit"; }
};

class CCoreAribServiceStateIdle : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t setPDLayer(IPDLayer*) override { return kCoreWrongState; }
  uint32_t setService(CVantorChannel* channel) override { return selectService(channel); }
  uint32_t start() override;
  uint32_t unsubmit() override;
  const char* getStateName() const override { return "Idle"; }
};

class CCoreAribServiceStateTuning : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t setPDLayer(IPDLayer*) override { return kCoreWrongState; }
  uint32_t updatePAT(const CPat* pat) override;
  uint32_t updatePMT(const CPmt* pmt) override;
  uint32_t timeoutPAT() override { return takeTimeoutPAT(); }
  uint32_t recoveryPAT() override;
  uint32_t timeoutPMT() override;
  uint32_t stop() override { return stopSelection(); }
  uint32_t setRestrictionRate(uint8_t limit) override { return tuningRestriction(limit); }
  uint32_t getParentalRate(uint8_t* rate) override { return tuningRate(rate); }
  uint32_t suspendParentalControl(bool suspend) override { return tuningSuspend(suspend); }
  const char* getStateName() const override { return "Tuning"; }
};

class CCoreAribServiceStatePlaying : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t setPDLayer(IPDLayer*) override { return kCoreWrongState; }
  uint32_t updatePAT(const CPat* pat) override;
  uint32_t updatePMT(const CPmt* pmt) override {
    s_->takePMT(pmt);
    return 0;
  }
  uint32_t timeoutPAT() override { return takeTimeoutPAT(); }
  uint32_t timeoutPMT() override;
  uint32_t stop() override { return stopSelection(); }
  uint32_t setRestrictionRate(uint8_t limit) override { return tuningRestriction(limit); }
  uint32_t getParentalRate(uint8_t* rate) override { return tuningRate(rate); }
  uint32_t suspendParentalControl(bool suspend) override { return tuningSuspend(suspend); }
  const char* getStateName() const override { return "Playing"; }
};

// A passing state: it lasts while the failure is posted and, after a PAT timeout, while the PMT is
// unsubscribed. A stop in that time leads to Idle; otherwise takeTimeoutPAT and reportNotFound go
// on to Tuning.
class CCoreAribServiceStateNotFound : public CCoreAribServiceState {
 public:
  using CCoreAribServiceState::CCoreAribServiceState;
  uint32_t setPDLayer(IPDLayer*) override { return kCoreWrongState; }
  uint32_t stop() override { return stopSelection(); }
  const char* getStateName() const override { return "NotFound"; }
};

// ---- state operations ----

uint32_t CCoreAribServiceState::setPDLayer(IPDLayer* layer) {
  if (s_->demuxer_ != nullptr) return kCoreWrongState;
  if (layer == nullptr) return kCoreEmptyArgument;
  IPDSectionDemuxer* demuxer = nullptr;
  const uint32_t r = layer->queryIPDSectionDemuxer(&demuxer);
  if (core_failed(r)) return r;
  // The demuxer is required, so a successful query without one is an error; the audio and video
  // outputs below are optional and stay null when their queries fail.
  if (demuxer == nullptr) return kCoreEmptyArgument;
  s_->demuxer_ = demuxer;
  {
    CLLocker guard(s_->parental_lock_);
    if (s_->audio_out_ != nullptr) return kCoreWrongState;
    IPDAudioOutControl* audio = nullptr;
    if (!core_failed(layer->queryIPDAudioOutControl(&audio))) s_->audio_out_ = audio;
    if (s_->video_out_ != nullptr) return kCoreWrongState;
    IPDVideoOutControl* video = nullptr;
    if (!core_failed(layer->queryIPDVideoOutControl(&video))) s_->video_out_ = video;
  }
  s_->changeAndNotify(S::kNotSubmit);
  return 0;
}

uint32_t CCoreAribServiceState::setRestrictionRate(uint8_t limit) {
  CLLocker guard(s_->parental_lock_);
  // Outside Tuning and Playing the rate is set to 255. That is above the top rate of 17, so
  // parentalAllows answers false for any limit, while the limit itself is kept for later.
  s_->updateParentalControl(255, limit);
  return 0;
}

// A PAT timeout does not end the selection: it shows NotFound with the error, gives up the PMT
// subscription and falls back to Tuning, where recoveryPAT subscribes to the PMT again.
uint32_t CCoreAribServiceState::takeTimeoutPAT() {
  if (patIgnored()) return 0;
  s_->error_ = kServicePatTimeout;
  const uint64_t epoch = s_->setState(S::kNotFound);
  // A listener may call stop while the lock is free; the changed epoch then ends this method,
  // which must not force the state back to Tuning.
  if (!s_->postUnlocked(0, kServicePatTimeout, epoch)) return 0;
  if (s_->pmt_subscribed_) {
    // Cleared before the lock is released, so that fin on another thread does not unsubscribe the
    // PMT a second time.
    s_->pmt_subscribed_ = false;
    s_->unsubscribeUnlocked(kSectionPmt, s_->pmt_listener_);
    if (s_->epoch_ != epoch) return 0;
  }
  s_->error_ = 0;
  s_->changeAndNotify(S::kTuning);
  return 0;
}

uint32_t CCoreAribServiceState::tuningRestriction(uint8_t limit) {
  CLLocker guard(s_->parental_lock_);
  if (s_->suspended_) {
    // While suspended the outputs stay open; the new limit is just noted and takes effect when
    // tuningSuspend(false) applies rate_ and limit_.
    s_->limit_ = limit;
  } else {
    s_->updateParentalControl(s_->rate_, limit);
  }
  return 0;
}

uint32_t CCoreAribServiceState::tuningRate(uint8_t* rate) {
  if (rate == nullptr) return kCoreNotFound;
  CLLocker guard(s_->parental_lock_);
  *rate = s_->rate_;
  return 0;
}

uint32_t CCoreAribServiceState::tuningSuspend(bool suspend) {
  CLLocker guard(s_->parental_lock_);
  if (suspend) {
    if (s_->audio_out_) s_->audio_out_->setNeedsDisplay(IPDAudioOutControl::kControlParental, true);
    if (s_->video_out_) s_->video_out_->setNeedsDisplay(IPDVideoOutControl::kControlParental, true);
  } else {
    s_->updateParentalControl(s_->rate_, s_->limit_);
  }
  s_->suspended_ = suspend;
  return 0;
}

uint32_t CCoreAribServiceStateNotSubmit::unsetPDLayer() {
  if (s_->demuxer_ == nullptr) return kCoreWrongState;
  s_->demuxer_->release();
  s_->demuxer_ = nullptr;
  {
    CLLocker guard(s_->parental_lock_);
    if (s_->audio_out_) s_->audio_out_->release();
    if (s_->video_out_) s_->video_out_->release();
    s_->audio_out_ = nullptr;
    s_->video_out_ = nullptr;
  }
  s_->changeAndNotify(S::kInvalid);
  return 0;
}

uint32_t CCoreAribServiceStateNotSubmit::submit() {
  {
    CLLocker guard(s_->parental_lock_);
    // Rate 0 passes any limit, so both outputs are opened here; the PMT's own rate replaces it in
    // takePMT.
    s_->updateParentalControl(0, s_->limit_);
  }
  // Subscriptions run outside both locks: a failing one may wait for the dispatcher, which may
  // be waiting for either lock.
  uint32_t r = s_->subscribeUnlocked(kSectionPat, s_->pat_listener_);
  if (core_failed(r)) return r;
  r = s_->subscribeUnlocked(kSectionPmt, s_->pmt_listener_);
  if (core_failed(r)) {
    // Takes the PAT subscription back, so a failed submit leaves the state NotSubmit with nothing
    // subscribed.
    s_->unsubscribeUnlocked(kSectionPat, s_->pat_listener_);
    return r;
  }
  s_->pmt_subscribed_ = true;
  s_->setState(S::kIdle);
  uint32_t result = 0;
  if (s_->pmt_pid_given_) {
    result = s_->server_->setPmtPid(s_->pmt_pid_);
  } else if (s_->one_segment_) {
    // One-segment reception derives the PMT PID from the low three bits of the service id, giving
    // 0x1FC8 to 0x1FCF: id 0x0582 has low bits 2, so the PID is 0x1FCA.
    s_->pmt_pid_ = static_cast<uint16_t>(0x1FC8 | (s_->requested_.service_id & 7));
    result = s_->server_->setPmtPid(s_->pmt_pid_);
  }
  s_->postUnlocked(0, s_->error_, s_->epoch_);
  return core_failed(result) ? result : 0;
}

uint32_t CCoreAribServiceStateIdle::start() {
  // Forces a fresh PAT search; a found_ left over from the last selection would make Tuning ignore
  // every PAT.
  s_->found_ = false;
  s_->changeAndNotify(S::kTuning);
  return 0;
}

uint32_t CCoreAribServiceStateIdle::unsubmit() {
  uint32_t r = s_->unsubscribeUnlocked(kSectionPat, s_->pat_listener_);
  if (core_failed(r)) return r;
  if (s_->pmt_subscribed_) {
    r = s_->unsubscribeUnlocked(kSectionPmt, s_->pmt_listener_);
    if (core_failed(r)) return r;
    s_->pmt_subscribed_ = false;
  }
  s_->changeAndNotify(S::kNotSubmit);
  return 0;
}

uint32_t CCoreAribServiceStateTuning::updatePAT(const CPat* pat) {
  // Once the service is found, further PATs are ignored until Playing takes over; when the PAT is
  // not used at all there is nothing to look up.
  if (patIgnored() || s_->found_) return 0;
  uint16_t programme = 0xFFFF, pid = 0x1FFF;
  CCoreAribService::findServiceInPAT(pat, s_->requested_.service_id, &programme, &pid);
  s_->current_.service_id = programme;
  if (pid == 0x1FFF) {
    s_->pmt_pid_ = 0x1FFF;
    s_->found_ = false;
    // The list is refreshed before the failure is posted, so a listener reading getServicesInPAT
    // sees what this PAT does offer.
    s_->updatePatList(pat);
    const uint64_t epoch = s_->epoch_;
    s_->reportNotFound(kServiceNotInPat);
    if (s_->epoch_ != epoch + 2) return 0;
  } else {
    s_->server_->setPmtPid(pid);
    s_->pmt_pid_ = pid;
    s_->found_ = true;
    s_->updatePatList(pat);
  }
  // Type 1 tells listeners that the PAT list has been renewed.
  s_->postUnlocked(1, 0, s_->epoch_);
  return 0;
}

uint32_t CCoreAribServiceStateTuning::updatePMT(const CPmt* pmt) {
  const uint64_t epoch = s_->epoch_;
  s_->takePMT(pmt);
  // takePMT posts with the lock released; if a listener stopped the selection meanwhile, going on
  // to Playing would undo that stop.
  if (s_->epoch_ != epoch) return 0;
  // The id set by updatePAT is kept, since requested_ may hold 0; the other channel fields come
  // from the request.
  const uint16_t sid = s_->current_.service_id;
  s_->current_ = s_->requested_;
  s_->current_.service_id = sid;
  s_->changeAndNotify(S::kPlaying);
  return 0;
}

uint32_t CCoreAribServiceStateTuning::recoveryPAT() {
  if (patIgnored()) return 0;
  // takeTimeoutPAT dropped the PMT, so it is subscribed again here; Tuning is then posted once
  // more even if the state did not change.
  if (!s_->pmt_subscribed_) {
    const uint64_t epoch = s_->epoch_;
    const uint32_t r = s_->subscribeUnlocked(kSectionPmt, s_->pmt_listener_);
    if (s_->epoch_ != epoch) return 0;
    if (core_failed(r)) return r;
    s_->pmt_subscribed_ = true;
  }
  s_->changeAndNotify(S::kTuning);
  return 0;
}

uint32_t CCoreAribServiceStateTuning::timeoutPMT() {
  if (s_->found_ || s_->one_segment_) s_->reportNotFound(kServicePmtTimeout);
  return 0;
}

uint32_t CCoreAribServiceStatePlaying::timeoutPMT() {
  if (s_->found_ || patIgnored()) s_->reportNotFound(kServicePmtTimeout);
  return 0;
}

uint32_t CCoreAribServiceStatePlaying::updatePAT(const CPat* pat) {
  if (patIgnored()) return 0;
  uint16_t programme = 0xFFFF, pid = 0x1FFF;
  // Looks for current_, the programme being played, and not for requested_, whose id may be 0 and
  // could then match another programme.
  CCoreAribService::findServiceInPAT(pat, s_->current_.service_id, &programme, &pid);
  uint32_t result = 0;
  const uint64_t epoch = s_->epoch_;
  if (pid == 0x1FFF) {
    // The state stays Playing when the service leaves the PAT: the error is posted without being
    // stored in error_, and pmt_pid_ is kept for comparison when the service returns.
    s_->found_ = false;
    if (!s_->postUnlocked(0, kServiceNotInPat, epoch)) return 0;
  } else {
    if (pid != s_->pmt_pid_) {
      result = s_->server_->setPmtPid(pid);
      s_->pmt_pid_ = pid;
    }
    // A service that comes back counts as found again, also on its old PMT PID.
    if (!s_->found_) {
      s_->found_ = true;
      if (!s_->postUnlocked(0, 0, epoch)) return result;
    }
  }
  s_->updatePatList(pat);
  s_->postUnlocked(1, 0, epoch);
  return core_failed(result) ? result : 0;
}

// ---- the component ----

const CCoreComponentType CCoreAribService::s_componentType_(0, 2, "CoreArib::Service");

CCoreComponentBase* CoreAribCreateService(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribService::create(factory, server);
}

CCoreComponentBase* CCoreAribService::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribService(factory, server);
}

CCoreAribService::CCoreAribService(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribService::~CCoreAribService() {
  destroyParts();
  if (demuxer_) demuxer_->release();
  if (audio_out_) audio_out_->release();
  if (video_out_) video_out_->release();
}

uint32_t CCoreAribService::init() {
  // 255 is outside the 0 to 17 range, so until a limit is set every programme with a non-zero rate
  // is refused.
  limit_ = rate_ = 255;
  suspended_ = false;
  parental_lock_ = new (std::nothrow) CLMutex();
  pat_listener_ = new (std::nothrow) CCoreAribServicePATEventListener(this);
  pmt_listener_ = new (std::nothrow) CCoreAribServicePMTEventListener(this);
  center_ = new (std::nothrow) CUNotificationCenter();
  // The position in states_ must match the state constants, since state() indexes the array with
  // state_index_.
  states_[0] = new (std::nothrow) CCoreAribServiceState(this, 0);
  states_[1] = new (std::nothrow) CCoreAribServiceStateNotSubmit(this, 1);
  states_[2] = new (std::nothrow) CCoreAribServiceStateIdle(this, 2);
  states_[3] = new (std::nothrow) CCoreAribServiceStateTuning(this, 3);
  states_[4] = new (std::nothrow) CCoreAribServiceStatePlaying(this, 4);
  states_[5] = new (std::nothrow) CCoreAribServiceStateNotFound(this, 5);
  bool made = parental_lock_ && pat_listener_ && pmt_listener_ && center_ && center_->initialize(4, 0) == 0;
  for (auto* s : states_) made = made && s != nullptr;
  if (!made) {
    destroyParts();
    return kCoreNoMemory;
  }
  {
    CLLocker guard(getLock());
    state_index_ = S::kInvalid;
    requested_.service_id = 0xFFFF;
    current_.service_id = 0;
  }
  const uint32_t r = CCoreComponentBase::init();
  if (core_failed(r)) destroyParts();
  return r;
}

uint32_t CCoreAribService::fin() {
  // Subscriptions still held are undone, so that no manager outlives the section server.
  bool pat = false, pmt = false;
  {
    CLLocker guard(getLock());
    // From Idle upwards the PAT is subscribed; the PMT needs its own flag because a PAT timeout
    // can drop it alone.
    pat = state_index_ >= S::kIdle;
    pmt = pmt_subscribed_;
    pmt_subscribed_ = false;
    if (pat) setState(S::kNotSubmit);
  }
  // Done with the lock released, and before destroyParts deletes the listeners that the managers
  // would call.
  if (pat) server_->unsubscribe(kSectionPat, pat_listener_, 0);
  if (pmt) server_->unsubscribe(kSectionPmt, pmt_listener_, 0);
  CCoreComponentBase::fin();
  destroyParts();
  return 0;
}

void CCoreAribService::destroyParts() {
  for (auto*& s : states_) {
    delete s;
    s = nullptr;
  }
  if (center_) center_->finalize();
  delete center_;
  center_ = nullptr;
  delete pat_listener_;
  pat_listener_ = nullptr;
  delete pmt_listener_;
  pmt_listener_ = nullptr;
  delete parental_lock_;
  parental_lock_ = nullptr;
  CLLocker guard(getLock());
  // An index of -1 makes state() answer null, so later calls through SERVICE_CALL return
  // kCoreWrongState.
  state_index_ = -1;
}

CCoreAribServiceState* CCoreAribService::state() {
  return state_index_ >= 0 && state_index_ < 6 ? states_[state_index_] : nullptr;
}

// The caller holds the component lock. The count only grows, so an equal epoch_ later shows that
// setState did not run in between, even where the state index has come back to the same value.
uint64_t CCoreAribService::setState(int32_t index) {
  state_index_ = index;
  return ++epoch_;
}

void CCoreAribService::post(uint32_t type, uint32_t value) {
  // A notification object per posting: postings of the client thread and of the dispatcher
  // never share one.
  CUNotification note(getInterface(), type, value);
  if (center_) center_->postNotification(&note);
}

// False means the state changed while the lock was free; the caller should then stop, as its
// picture of the state is out of date. The epoch is passed in so that one value can cover several
// postings.
bool CCoreAribService::postUnlocked(uint32_t type, uint32_t value, uint64_t epoch) {
  {
    CUnlocked unlocked(getLock());
    post(type, value);
  }
  return epoch_ == epoch;
}

bool CCoreAribService::changeAndNotify(int32_t index) {
  const uint64_t epoch = setState(index);
  // Type 0 carries the error code, which is 0 for a plain state change.
  return postUnlocked(0, error_, epoch);
}

// Makes two state changes, NotFound and then Tuning, so that listeners hear of the failure while
// the search goes on. error_ holds the code during the first posting and is 0 again for the
// second.
void CCoreAribService::reportNotFound(uint32_t error) {
  error_ = error;
  const uint64_t epoch = setState(S::kNotFound);
  if (!postUnlocked(0, error, epoch)) return;
  error_ = 0;
  changeAndNotify(S::kTuning);
}

// Rate 0 always passes. Otherwise both values must be at most 17, and a limit of 0 means no limit:
// rate 12 passes limit 15 but rate 16 does not; rate 16 passes limit 0; the initial limit of 255
// refuses them both.
bool CCoreAribService::parentalAllows(uint8_t rate, uint8_t limit) {
  if (rate == 0) return true;
  return rate <= 17 && limit <= 17 && (limit == 0 || rate <= limit);
}

// The caller holds parental_lock_. Either output may be missing, yet rate_ and limit_ are stored
// regardless, so a later recomputation has them.
void CCoreAribService::updateParentalControl(uint8_t rate, uint8_t limit) {
  const bool allowed = parentalAllows(rate, limit);
  if (audio_out_) audio_out_->setNeedsDisplay(IPDAudioOutControl::kControlParental, allowed);
  if (video_out_) video_out_->setNeedsDisplay(IPDVideoOutControl::kControlParental, allowed);
  rate_ = rate;
  limit_ = limit;
}

void CCoreAribService::takePMT(const CPmt* pmt) {
  const uint8_t rate = pmt->getParentalRate();
  {
    CLLocker guard(parental_lock_);
    // A new PMT ends a suspension, so the parental decision applies again even if the client had
    // lifted it.
    suspended_ = false;
    updateParentalControl(rate, limit_);
  }
  const uint64_t epoch = epoch_;
  // Type 3 carries the rate. If the selection was stopped during the posting, returning here keeps
  // the PCR PID that stopSelection set on the demuxer.
  if (!postUnlocked(3, rate, epoch)) return;
  pcr_pid_ = pmt->getPCRPID();
  if (demuxer_) demuxer_->setPcrPid(pcr_pid_);
  // Type 2 follows once pcr_pid_ is set, so a listener can read the new value with getPcrPid.
  postUnlocked(2, 0, epoch);
}

// Only *pmtPid tells whether the service was found; *programme is the number last looked at, match
// or not.
void CCoreAribService::findServiceInPAT(const CPat* pat, uint16_t serviceId, uint16_t* programme, uint16_t* pmtPid) {
  *programme = 0xFFFF;
  *pmtPid = 0x1FFF;
  LoopHandle h = kLoopHandleUnset;
  const uint32_t n = pat->getNumberOfLoopEntities();
  for (uint32_t i = 0; i < n; ++i) {
    if (pat->getProgramLoopHandle(i, &h) != 0) break;
    const uint16_t number = pat->getProgramNumber(h);
    *programme = number;
    // In a PAT, programme number 0 gives the network PID, not a PMT.
    if (number == 0) continue;
    const uint16_t pid = pat->getPID(h);
    if (serviceId != 0) {
      if (number == serviceId) {
        *pmtPid = pid;
        return;
      }
      *pmtPid = 0x1FFF;
    } else {
      *pmtPid = pid;
      // With id 0 the first PID outside 0x1FC8 to 0x1FCF wins, and if there is none the last one
      // inside is kept: PIDs 0x1FC8, 0x0100 give 0x0100, and 0x1FC8, 0x1FC9 give 0x1FC9. submit
      // uses the same range for one-segment PIDs.
      if (pid < 0x1FC8 || pid > 0x1FCF) return;
    }
  }
}

void CCoreAribService::updatePatList(const CPat* pat) {
  pat_count_ = 0;
  LoopHandle h = kLoopHandleUnset;
  const uint32_t n = pat->getNumberOfLoopEntities();
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (pat->getProgramLoopHandle(i, &h) != 0) break;
    if (pat_count_ < kPatListRoom) {
      pat_list_[pat_count_++] = pat->getProgramNumber(h);
    } else {
      ++dropped;
    }
  }
  if (dropped != 0) fprintf(stderr, "CoreArib::Service: PAT lists %u programmes beyond the first 48\n", dropped);
}

// Called with the component lock held once. The lock is free during the server call because that
// may wait for the dispatcher, which may want the lock to deliver an event.
uint32_t CCoreAribService::subscribeUnlocked(VantorSectionType type, IEventObserver* listener) {
  CUnlocked unlocked(getLock());
  return server_->subscribe(type, listener, 0);
}

uint32_t CCoreAribService::unsubscribeUnlocked(VantorSectionType type, IEventObserver* listener) {
  CUnlocked unlocked(getLock());
  return server_->unsubscribe(type, listener, 0);
}

// Declares locals and returns, so it must be the whole body of a method. The lock covers the state
// method except where that releases it itself.
#define SERVICE_CALL(call)                         \
  CLLocker guard(getLock());                       \
  CCoreAribServiceState* current = state();        \
  return current != nullptr ? current->call : kCoreWrongState

uint32_t CCoreAribService::setPDLayer(IPDLayer* layer) { SERVICE_CALL(setPDLayer(layer)); }
uint32_t CCoreAribService::unsetPDLayer() { SERVICE_CALL(unsetPDLayer()); }
uint32_t CCoreAribService::submit() { SERVICE_CALL(submit()); }
uint32_t CCoreAribService::unsubmit() { SERVICE_CALL(unsubmit()); }
uint32_t CCoreAribService::start() { SERVICE_CALL(start()); }
uint32_t CCoreAribService::stop() { SERVICE_CALL(stop()); }
uint32_t CCoreAribService::updatePAT(const CPat* pat) { SERVICE_CALL(updatePAT(pat)); }
uint32_t CCoreAribService::updatePMT(const CPmt* pmt) { SERVICE_CALL(updatePMT(pmt)); }
uint32_t CCoreAribService::timeoutPAT() { SERVICE_CALL(timeoutPAT()); }
uint32_t CCoreAribService::timeoutPMT() { SERVICE_CALL(timeoutPMT()); }
uint32_t CCoreAribService::recoveryPAT() { SERVICE_CALL(recoveryPAT()); }
uint32_t CCoreAribService::setRestrictionRate(uint8_t limit) { SERVICE_CALL(setRestrictionRate(limit)); }
uint32_t CCoreAribService::getParentalRate(uint8_t* rate) { SERVICE_CALL(getParentalRate(rate)); }
uint32_t CCoreAribService::suspendParentalControl(bool suspend) { SERVICE_CALL(suspendParentalControl(suspend)); }

uint32_t CCoreAribService::setService(CVantorChannel* channel, AdditionalChannelInformation* info) {
  CLLocker guard(getLock());
  pmt_pid_given_ = false;
  if (info != nullptr) {
    one_segment_ = info->oneSegment != 0;
    // A pmtPid of 0 counts as not given, leaving the PMT PID to the PAT or, for one-segment, to
    // submit.
    if (info->pmtPid != 0) {
      pmt_pid_given_ = true;
      pmt_pid_ = info->pmtPid;
    }
  } else {
    one_segment_ = false;
    pmt_pid_ = 0;
  }
  CCoreAribServiceState* current = state();
  return current != nullptr ? current->setService(channel) : kCoreWrongState;
}

bool CCoreAribService::isRunning() {
  CLLocker guard(getLock());
  return state_index_ == S::kTuning || state_index_ == S::kPlaying;
}

bool CCoreAribService::getCurrentService(CVantorChannel* out) {
  CLLocker guard(getLock());
  if (out == nullptr) return false;
  // While Tuning the request itself is answered, with an id that may still be 0; Playing answers
  // current_ instead. In the other states the caller's channel is left untouched.
  if (state_index_ == S::kTuning) {
    *out = requested_;
    return true;
  }
  if (state_index_ == S::kPlaying) {
    *out = current_;
    return true;
  }
  return false;
}

uint32_t CCoreAribService::getServicesInPAT(uint16_t* ids, uint32_t* count) {
  if (ids == nullptr || count == nullptr) return kCoreNotFound;
  CLLocker guard(getLock());
  // The ids array must have room for kPatListRoom entries, as count is output only.
  for (uint32_t i = 0; i < pat_count_; ++i) ids[i] = pat_list_[i];
  *count = pat_count_;
  return 0;
}

int32_t CCoreAribService::getCurrentState() {
  CLLocker guard(getLock());
  return state_index_;
}

uint32_t CCoreAribService::getError() {
  CLLocker guard(getLock());
  return error_;
}

uint16_t CCoreAribService::getPcrPid() {
  CLLocker guard(getLock());
  return pcr_pid_;
}

uint32_t CCoreAribService::setPcrPid(uint16_t pid) {
  CLLocker guard(getLock());
  return demuxer_ != nullptr ? demuxer_->setPcrPid(pid) : kCoreWrongState;
}

uint32_t CCoreAribService::isSuspendedParentalControl(bool* out) {
  if (out == nullptr) return kCoreNotFound;
  CLLocker guard(parental_lock_);
  *out = suspended_;
  return 0;
}

IUNotificationCenter* CCoreAribService::getNotificationCenter() {
  CLLocker guard(getLock());
  // Withheld while a selection runs, so listeners have to fetch the center before start.
  return state_index_ == S::kTuning || state_index_ == S::kPlaying ? nullptr : center_;
}

// ---- listeners ----

uint32_t CCoreAribServicePATEventListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  VantorSectionType type;
  uint32_t r = manager->getSectionType(&type);
  if (core_failed(r)) return r;
  const CPat* pat = nullptr;
  r = manager->getSection(&pat);
  if (core_failed(r)) return r;
  if (pat == nullptr) return kCoreNotFound;
  // The service's answer is dropped: a PAT arriving in a state that refuses it is no error for the
  // manager.
  service_->updatePAT(pat);
  return 0;
}

uint32_t CCoreAribServicePATEventListener::timeout(ISectionManager*, unsigned short, unsigned char) {
  service_->timeoutPAT();
  return 0;
}

uint32_t CCoreAribServicePATEventListener::recovery(ISectionManager*, unsigned short, unsigned char) {
  service_->recoveryPAT();
  return 0;
}

uint32_t CCoreAribServicePMTEventListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  VantorSectionType type;
  uint32_t r = manager->getSectionType(&type);
  if (core_failed(r)) return r;
  const CPmt* pmt = nullptr;
  r = manager->getSection(&pmt);
  if (core_failed(r)) return r;
  if (pmt == nullptr) return kCoreNotFound;
  service_->updatePMT(pmt);
  return 0;
}

uint32_t CCoreAribServicePMTEventListener::timeout(ISectionManager*, unsigned short, unsigned char) {
  // Passed on whatever the state; only Tuning and Playing act on it.
  service_->timeoutPMT();
  return 0;
}
