#include "tv-app/receiver-control/control/vantor_client.h"

#include <new>

#include "tv-app/receiver-control/scanners/board_scanner.h"
#include "tv-app/receiver-control/scanners/channel_scanner.h"
#include "tv-app/receiver-control/scanners/program_scanner.h"
#include "tv-app/receiver/core/vantor_recorder.h"
#include "tv-app/receiver/platform/pd_layer.h"
#include "tv-app/receiver/vantor/stream_information.h"
#include "tv-app/receiver/vantor/vantor_layer.h"
#include "tv-app/receiver/vantor/vantor_presentation.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"

namespace {
bool ok(uint32_t r) { return r < 0x40000000u; }
template <class T>
void releaseInto(T*& p) {
  if (p != nullptr) p->release();
  p = nullptr;
}

// Components of a presentation's video or audio object.
uint32_t listComponents(IVantorPresentation* presentation, bool video, VantorComponent* array, uint32_t& count) {
  if (presentation == nullptr) return kReceiverNotAvailable;
  if (array == nullptr) return kReceiverInvalidArgument;
  uint32_t r;
  uint32_t n = 0;
  if (video) {
    IVantorVideo* v = nullptr;
    r = presentation->queryVideoInterface(&v);
    if (!ok(r) || v == nullptr) return receiverErrorFromVantorError(r ? r : 0xC0040003u);
    r = v->getComponentList(array, count, &n);
    v->release();
  } else {
    IVantorAudio* a = nullptr;
    r = presentation->queryAudioInterface(&a);
    if (!ok(r) || a == nullptr) return receiverErrorFromVantorError(r ? r : 0xC0040003u);
    r = a->getComponentList(array, count, &n);
    a->release();
  }
  count = ok(r) ? n : 0;
  return receiverErrorFromVantorError(r);
}

uint32_t chooseComponent(IVantorPresentation* presentation, bool video, const VantorComponent& c) {
  if (presentation == nullptr) return kReceiverNotAvailable;
  uint32_t r;
  if (video) {
    IVantorVideo* v = nullptr;
    r = presentation->queryVideoInterface(&v);
    if (!ok(r) || v == nullptr) return receiverErrorFromVantorError(r ? r : 0xC0040003u);
    r = v->setCurrentComponent(&c);
    v->release();
  } else {
    IVantorAudio* a = nullptr;
    r = presentation->queryAudioInterface(&a);
    if (!ok(r) || a == nullptr) return receiverErrorFromVantorError(r ? r : 0xC0040003u);
    VantorComponent current{};
    // The same component tag is already playing: nothing to change.
    if (ok(a->getCurrentComponent(&current)) && current.componentTag == c.componentTag)
      r = 0;
    else
      r = a->setCurrentComponent(&c);
    a->release();
  }
  return receiverErrorFromVantorError(r);
}

uint32_t chooseCaption(IVantorPresentation* presentation, bool subtitle, uint8_t selection) {
  if (presentation == nullptr) return kReceiverNotAvailable;
  uint32_t r;
  if (subtitle) {
    IVantorSubtitle* s = nullptr;
    r = presentation->querySubtitleInterface(&s);
    if (!ok(r) || s == nullptr) return receiverErrorFromVantorError(r ? r : 0xC0040003u);
    r = s->setNeedsDisplay(selection != 0);
    if (ok(r)) r = s->setCurrentLanguageByIndex(selection);
    s->release();
  } else {
    IVantorTextSuper* t = nullptr;
    r = presentation->queryTextSuperInterface(&t);
    if (!ok(r) || t == nullptr) return receiverErrorFromVantorError(r ? r : 0xC0040003u);
    r = t->setNeedsDisplay(selection != 0);
    if (ok(r)) r = t->setCurrentLanguageByIndex(selection);
    t->release();
  }
  return receiverErrorFromVantorError(r);
}

uint32_t copyLater(IVantorStreamInformation* info, uint16_t serviceId, CEPGEvent** out, uint32_t max) {
  uint32_t n = 0;
  if (info == nullptr || out == nullptr) return 0;
  info->copyEventInformation(serviceId, &ProgramScanner::copyEvent, nullptr, nullptr, out, max, &n);
  return n;
}
}  // namespace

// ---- LiveRecordStream ----

LiveRecordStream::LiveRecordStream(const ReceiverInitParam& param)
    : type_(param.type), isFullseg_(param.isFullseg), mode_(param.isSub) {}

LiveRecordStream::~LiveRecordStream() { term(); }

uint32_t LiveRecordStream::init(IVantorLiveStream* stream, Mutex* libraryMutex) {
  if (stream == nullptr || libraryMutex == nullptr) return kReceiverInvalidArgument;
  stream_ = stream;
  library_ = libraryMutex;
  uint32_t r = stream_->queryPresentationInterface(&presentation_);
  if (ok(r) && presentation_ == nullptr) r = 0xC0040003u;
  if (ok(r)) {
    r = stream_->queryStreamInformationInterface(&information_);
    if (ok(r) && information_ == nullptr) r = 0xC0040003u;
  }
  if (ok(r)) {
    r = stream_->queryRecorderInterface(&recorder_);
    if (ok(r) && recorder_ == nullptr) r = 0xC0040003u;
  }
  if (!ok(r)) {
    term();
    return receiverErrorFromVantorError(r);
  }
  return kReceiverOk;
}

uint32_t LiveRecordStream::term() {
  if (stream_ != nullptr && started_ && library_ != nullptr) stopLive();
  releaseInto(recorder_);
  releaseInto(information_);
  releaseInto(presentation_);
  stream_ = nullptr;
  return kReceiverOk;
}

bool LiveRecordStream::isActive() {
  Lock hold(service_lock_);
  return started_;
}

bool LiveRecordStream::isSelected() {
  Lock hold(service_lock_);
  return selected_;
}

uint16_t LiveRecordStream::currentServiceId() {
  Lock hold(service_lock_);
  return service_id_;
}

uint32_t LiveRecordStream::selectChannel(VantorChannelSelectInfo* info) {
  if (info == nullptr) return kReceiverInvalidArgument;
  if (stream_ == nullptr) return kReceiverNotAvailable;
  {
    Lock hold(service_lock_);
    service_id_ = 0;
  }
  const uint32_t r = stream_->selectChannel(*info, nullptr, nullptr);
  if (ok(r)) {
    Lock hold(service_lock_);
    selected_ = true;
    event_info_valid_ = false;
  }
  return receiverErrorFromVantorError(r);
}

uint32_t LiveRecordStream::startLive(bool oneSegment) {
  if (library_ == nullptr) return kReceiverNotAvailable;
  Lock hold(*library_);
  if (stream_ == nullptr) return kReceiverNotAvailable;
  const uint32_t r = stream_->startStream(false, oneSegment);
  if (ok(r)) {
    Lock s(service_lock_);
    started_ = true;
  }
  return receiverErrorFromVantorError(r);
}

uint32_t LiveRecordStream::stopLive() {
  if (library_ == nullptr) return kReceiverNotAvailable;
  Lock hold(*library_);
  if (stream_ == nullptr || !isActive()) return kReceiverBusy;
  uint32_t r = stream_->stopStream();
  const uint16_t sid = currentServiceId();
  if (sid != 0) {
    const uint32_t s = stream_->stopReceiveCurrentNextEventInfo(sid);
    if (s != 0x28u) r = s;
  }
  cmc_time_sleep(1);
  Lock s(service_lock_);
  started_ = false;
  selected_ = false;
  return receiverErrorFromVantorError(r);
}

uint32_t LiveRecordStream::startReceiveCurrentNextEventInfo(uint16_t serviceId) {
  if (library_ == nullptr) return kReceiverNotAvailable;
  Lock hold(*library_);
  if (stream_ == nullptr || !isActive()) return kReceiverBusy;
  const uint32_t r = stream_->startReceiveCurrentNextEventInfo(serviceId, false);
  Lock s(service_lock_);
  service_id_ = serviceId;
  return receiverErrorFromVantorError(r);
}

uint32_t LiveRecordStream::getChannels(CVantorChannel* array, uint32_t& count) {
  if (!isActive() || stream_ == nullptr) return kReceiverBusy;
  if (array == nullptr) return kReceiverInvalidArgument;
  return receiverErrorFromVantorError(stream_->getChannels(array, count));
}

uint32_t LiveRecordStream::getVideoComponent(VantorComponent* array, uint32_t& count) {
  return listComponents(presentation_, true, array, count);
}
uint32_t LiveRecordStream::getAudioComponent(VantorComponent* array, uint32_t& count) {
  return listComponents(presentation_, false, array, count);
}
uint32_t LiveRecordStream::setVideoComponent(const VantorComponent& c) { return chooseComponent(presentation_, true, c); }
uint32_t LiveRecordStream::setAudioComponent(const VantorComponent& c) { return chooseComponent(presentation_, false, c); }
uint32_t LiveRecordStream::setSubtitle(uint8_t s) { return chooseCaption(presentation_, true, s); }
uint32_t LiveRecordStream::setTextSuper(uint8_t s) { return chooseCaption(presentation_, false, s); }

CEPGEvent* LiveRecordStream::getEventInformation() {
  uint16_t sid;
  {
    Lock hold(service_lock_);
    if (!event_info_valid_ || information_ == nullptr) return nullptr;
    sid = service_id_;
  }
  CEPGEvent* present = nullptr;
  information_->copyEventInformation(sid, &ProgramScanner::copyEvent, &present, nullptr, nullptr, 0, nullptr);
  return present;
}

CEPGEvent* LiveRecordStream::getNextEventInformation() {
  uint16_t sid;
  {
    Lock hold(service_lock_);
    if (!event_info_valid_ || information_ == nullptr) return nullptr;
    sid = service_id_;
  }
  CEPGEvent* next = nullptr;
  information_->copyEventInformation(sid, &ProgramScanner::copyEvent, nullptr, &next, nullptr, 0, nullptr);
  return next;
}

uint32_t LiveRecordStream::getFollowingNextEventInformation(CEPGEvent** out, uint32_t max) {
  uint16_t sid;
  {
    Lock hold(service_lock_);
    if (!event_info_valid_ || information_ == nullptr) return 0;
    sid = service_id_;
  }
  return copyLater(information_, sid, out, max);
}

uint32_t LiveRecordStream::getCaAlternativeInformation(VantorCaAlternativeInfo& info) {
  if (stream_ == nullptr) return kReceiverNotAvailable;
  return receiverErrorFromVantorError(stream_->getCaAlternativeInfo(&info));
}

uint32_t LiveRecordStream::getParentalRating(uint8_t& rating) {
  rating = 0;
  if (information_ == nullptr) return kReceiverNotAvailable;
  return receiverErrorFromVantorError(information_->getParentalRate(&rating));
}

uint32_t LiveRecordStream::setEITUpdate(uint16_t serviceId) {
  Lock hold(service_lock_);
  if (serviceId == service_id_) event_info_valid_ = true;
  return kReceiverOk;
}

void LiveRecordStream::SetOperationMode(int32_t mode) {
  Lock hold(param_lock_);
  mode_ = mode;
}

uint32_t LiveRecordStream::addObserver(IReceiverObserver* observer) {
  if (observer == nullptr) return kReceiverInvalidArgument;
  if (observer_ != nullptr) return kReceiverBusy;
  observer_ = observer;
  return kReceiverOk;
}

// ---- StoredStream ----

StoredStream::~StoredStream() { term(); }

uint32_t StoredStream::init(IVantorStoredStream* stream, Mutex* libraryMutex) {
  if (stream == nullptr || libraryMutex == nullptr) return kReceiverInvalidArgument;
  stream_ = stream;
  library_ = libraryMutex;
  uint32_t r = stream_->queryStreamInformationInterface(&information_);
  if (ok(r) && information_ == nullptr) r = 0xC0040003u;
  if (!ok(r)) {
    term();
    return receiverErrorFromVantorError(r);
  }
  return kReceiverOk;
}

uint32_t StoredStream::term() {
  if (stream_ != nullptr && isActive()) stop();
  releaseInto(information_);
  stream_ = nullptr;
  return kReceiverOk;
}

bool StoredStream::isActive() {
  Lock hold(service_lock_);
  return started_ == 1;
}

bool StoredStream::isSelected() {
  Lock hold(service_lock_);
  return selected_;
}

uint32_t StoredStream::selectContent(VantorChannelSelectInfo* info) {
  if (info == nullptr) return kReceiverInvalidArgument;
  if (stream_ == nullptr) return kReceiverNotAvailable;
  const uint32_t r = stream_->selectChannel(*info, nullptr, nullptr);
  if (ok(r)) {
    Lock hold(service_lock_);
    selected_ = true;
    event_info_valid_ = false;
  }
  return receiverErrorFromVantorError(r);
}

uint32_t StoredStream::start() {
  if (library_ == nullptr) return kReceiverNotAvailable;
  Lock hold(*library_);
  if (stream_ == nullptr) return kReceiverNotAvailable;
  stream_->setStreamPlayType(1);
  const uint32_t r = stream_->startStream();
  if (ok(r)) {
    Lock s(service_lock_);
    started_ = 1;
  }
  return receiverErrorFromVantorError(r);
}

uint32_t StoredStream::stop() {
  if (library_ == nullptr) return kReceiverNotAvailable;
  Lock hold(*library_);
  if (stream_ == nullptr) return kReceiverNotAvailable;
  const uint32_t r = stream_->stopStream();
  if (ok(r)) {
    Lock s(service_lock_);
    selected_ = false;
    started_ = 0;
  }
  return receiverErrorFromVantorError(r);
}

namespace {
// The stored stream's presentation, queried for one call and released after it.
struct Presentation {
  explicit Presentation(IVantorStoredStream* s) {
    if (s != nullptr && s->queryPresentationInterface(&p) >= 0x40000000u) p = nullptr;
  }
  ~Presentation() {
    if (p != nullptr) p->release();
  }
  IVantorPresentation* p = nullptr;
};
}  // namespace

uint32_t StoredStream::getVideoComponent(VantorComponent* array, uint32_t& count) {
  Presentation p(stream_);
  return listComponents(p.p, true, array, count);
}
uint32_t StoredStream::getAudioComponent(VantorComponent* array, uint32_t& count) {
  Presentation p(stream_);
  return listComponents(p.p, false, array, count);
}
uint32_t StoredStream::setVideoComponent(const VantorComponent& c) {
  Presentation p(stream_);
  return chooseComponent(p.p, true, c);
}
uint32_t StoredStream::setAudioComponent(const VantorComponent& c) {
  Presentation p(stream_);
  return chooseComponent(p.p, false, c);
}
uint32_t StoredStream::setSubtitle(uint8_t s) {
  Presentation p(stream_);
  return chooseCaption(p.p, true, s);
}
uint32_t StoredStream::setTextSuper(uint8_t s) {
  Presentation p(stream_);
  return chooseCaption(p.p, false, s);
}

uint32_t StoredStream::startReceiveCurrentNextEventInfo(uint16_t serviceId) {
  if (library_ == nullptr) return kReceiverNotAvailable;
  Lock hold(*library_);
  if (stream_ == nullptr || !isActive()) return kReceiverBusy;
  const uint32_t r = stream_->startReceiveCurrentNextEventInfo(serviceId);
  Lock s(service_lock_);
  service_id_ = serviceId;
  return receiverErrorFromVantorError(r);
}

CEPGEvent* StoredStream::getEventInformation() {
  uint16_t sid;
  {
    Lock hold(service_lock_);
    if (!event_info_valid_ || information_ == nullptr) return nullptr;
    sid = service_id_;
  }
  CEPGEvent* present = nullptr;
  information_->copyEventInformation(sid, &ProgramScanner::copyEvent, &present, nullptr, nullptr, 0, nullptr);
  return present;
}

CEPGEvent* StoredStream::getNextEventInformation() {
  uint16_t sid;
  {
    Lock hold(service_lock_);
    if (!event_info_valid_ || information_ == nullptr) return nullptr;
    sid = service_id_;
  }
  CEPGEvent* next = nullptr;
  information_->copyEventInformation(sid, &ProgramScanner::copyEvent, nullptr, &next, nullptr, 0, nullptr);
  return next;
}

uint32_t StoredStream::getFollowingNextEventInformation(CEPGEvent** out, uint32_t max) {
  uint16_t sid;
  {
    Lock hold(service_lock_);
    if (!event_info_valid_ || information_ == nullptr) return 0;
    sid = service_id_;
  }
  return copyLater(information_, sid, out, max);
}

uint32_t StoredStream::setEITUpdate(uint16_t serviceId) {
  Lock hold(service_lock_);
  if (serviceId == service_id_) event_info_valid_ = true;
  return kReceiverOk;
}

// ---- VantorClient ----

VantorClient::VantorClient(const ReceiverInitParam& param) : param_(param) {}

VantorClient::~VantorClient() {
  delete channel_scanner_;
  delete board_scanner_;
  delete program_scanner_;
  delete live_;
  delete stored_;
}

void VantorClient::releaseInterfaces() {
  releaseInto(presentation_if_);
  releaseInto(board_scanner_if_);
  releaseInto(program_scanner_if_);
  releaseInto(channel_scanner_if_);
  releaseInto(stored_if_);
  releaseInto(live_if_);
  releaseInto(prefs_);
}

uint32_t VantorClient::init(IPDLayer* pd, IReceiverObserver* observer, const VantorUseProperty& use,
                            ReceiverInitParam& param) {
  {
    Lock hold(param_lock_);
    param_ = param;
  }
  if (pd == nullptr || observer == nullptr) return kReceiverInvalidArgument;
  observer_ = observer;
  uint32_t r = maker_ != nullptr ? maker_(&layer_) : VantorRoot::createVantorLayer(&layer_);
  if (!ok(r) || layer_ == nullptr) {
    layer_ = nullptr;
    return receiverErrorFromVantorError(r ? r : 0xC004000Au);
  }
  r = layer_->initialize(use.standard);
  if (ok(r)) {
    r = layer_->setPDLayer(pd);
    // The platform layer could not be attached: the client is torn down and the converted
    // library result is the answer.
    if (!ok(r)) {
      const uint32_t answer = receiverErrorFromVantorError(r);
      term();
      return answer;
    }
    pd_set_ = true;
  }
  if (!ok(r)) {
    const uint32_t answer = receiverErrorFromVantorError(r);
    term();
    return answer;
  }
  auto query = [&](auto q, auto** out, bool wanted) -> bool {
    if (!wanted) return true;
    const uint32_t qr = (layer_->*q)(out);
    if (!ok(qr) || *out == nullptr) {
      r = qr ? qr : 0xC0040003u;
      return false;
    }
    return true;
  };
  const bool needPrefs = use.channelScanner || use.programScanner;
  bool good = query(&IVantorLayer::queryPreferenceManager, &prefs_, needPrefs) &&
              query(&IVantorLayer::queryLiveStreamInterface, &live_if_, use.liveStream) &&
              query(&IVantorLayer::queryStoredStreamInterface, &stored_if_, use.storedStream) &&
              query(&IVantorLayer::queryChannelScannerInterface, &channel_scanner_if_, use.channelScanner) &&
              query(&IVantorLayer::queryProgramScannerInterface, &program_scanner_if_, use.programScanner) &&
              query(&IVantorLayer::queryBoardScannerInterface, &board_scanner_if_, use.boardScanner);
  if (good && use.presentation && use.standard == 0) {
    if (live_if_ != nullptr)
      r = live_if_->queryPresentationInterface(&presentation_if_);
    else if (stored_if_ != nullptr)
      r = stored_if_->queryPresentationInterface(&presentation_if_);
    if (!ok(r) || ((live_if_ || stored_if_) && presentation_if_ == nullptr)) {
      if (ok(r)) r = 0xC0040003u;
      good = false;
    }
  }
  if (!good) {
    const uint32_t answer = receiverErrorFromVantorError(r);
    term();
    return answer;
  }
  uint32_t step = kReceiverOk;
  if (channel_scanner_if_ != nullptr) {
    channel_scanner_ = new (std::nothrow) ChannelScanner(param_);
    step = channel_scanner_ ? channel_scanner_->init(use.standard, channel_scanner_if_, prefs_) : kReceiverResourceFailure;
    if (step == 0) step = channel_scanner_->addObserver(observer);
  }
  if (step == 0 && live_if_ != nullptr) {
    live_ = new (std::nothrow) LiveRecordStream(param_);
    step = live_ ? live_->init(live_if_, &library_mutex_) : kReceiverResourceFailure;
    if (step == 0) step = live_->addObserver(observer);
  }
  if (step == 0 && stored_if_ != nullptr) {
    stored_ = new (std::nothrow) StoredStream();
    step = stored_ ? stored_->init(stored_if_, &library_mutex_) : kReceiverResourceFailure;
  }
  if (step == 0 && board_scanner_if_ != nullptr) {
    board_scanner_ = new (std::nothrow) BoardScanner();
    step = board_scanner_ ? board_scanner_->init(board_scanner_if_) : kReceiverResourceFailure;
  }
  if (step == 0 && program_scanner_if_ != nullptr) {
    program_scanner_ = new (std::nothrow) ProgramScanner();
    step = program_scanner_ ? program_scanner_->init(program_scanner_if_, prefs_) : kReceiverResourceFailure;
    if (step == 0) step = program_scanner_->addObserver(observer);
  }
  if (step != 0) {
    term();
    return step;
  }
  return kReceiverOk;
}

uint32_t VantorClient::term() {
  if (board_scanner_ != nullptr && board_scanner_->term() != 0) return kReceiverFailed;
  if (program_scanner_ != nullptr) program_scanner_->term();
  if (channel_scanner_ != nullptr) {
    channel_scanner_->removeObserver(observer_);
    channel_scanner_->term();
  }
  if (stored_ != nullptr) stored_->term();
  if (live_ != nullptr) live_->term();
  releaseInterfaces();
  if (layer_ != nullptr) {
    if (pd_set_) layer_->unsetPDLayer();
    pd_set_ = false;
    layer_->finalize();
    layer_->release();
    layer_ = nullptr;
  }
  delete board_scanner_;
  delete program_scanner_;
  delete channel_scanner_;
  delete stored_;
  delete live_;
  board_scanner_ = nullptr;
  program_scanner_ = nullptr;
  channel_scanner_ = nullptr;
  stored_ = nullptr;
  live_ = nullptr;
  return kReceiverOk;
}

uint32_t VantorClient::addObserver(UNotificationCallback callback, void* context) {
  if (layer_ == nullptr || layer_->getNotificationCenter() == nullptr) return kReceiverNotAvailable;
  IUNotificationCenter* centre = layer_->getNotificationCenter();
  for (uint32_t t = 0; t < kVantorNotificationTypes; ++t) centre->addObserver(callback, context, t);
  return kReceiverOk;
}

uint32_t VantorClient::removeObserver(UNotificationCallback callback, void* context) {
  if (layer_ == nullptr || layer_->getNotificationCenter() == nullptr) return kReceiverNotAvailable;
  IUNotificationCenter* centre = layer_->getNotificationCenter();
  for (uint32_t t = 0; t < kVantorNotificationTypes; ++t) centre->removeObserver(callback, context, t);
  return kReceiverOk;
}

bool VantorClient::isRunning(uint32_t mask) {
  if ((mask & kChannelScan) && channel_scanner_ != nullptr && channel_scanner_->isActive()) return true;
  if ((mask & kBoardScan) && board_scanner_ != nullptr && board_scanner_->isActive()) return true;
  if ((mask & kProgramScan) && program_scanner_ != nullptr && program_scanner_->isActive()) return true;
  if ((mask & kLive) && live_ != nullptr && live_->isActive()) return true;
  if ((mask & kStored) && stored_ != nullptr && stored_->isActive()) return true;
  return false;
}

uint32_t VantorClient::cancelForcibly() {
  if (channel_scanner_ != nullptr && channel_scanner_->isActive()) return channel_scanner_->cancel();
  if (board_scanner_ != nullptr && board_scanner_->isActive()) return board_scanner_->stop();
  if (live_ != nullptr && live_->isActive()) return live_->stopLive();
  if (stored_ != nullptr && stored_->isActive()) return stored_->stop();
  return kReceiverOk;
}

void VantorClient::SetOperationMode(int32_t mode) {
  {
    Lock hold(param_lock_);
    param_.isSub = mode;
  }
  if (live_ != nullptr) live_->SetOperationMode(mode);
  if (channel_scanner_ != nullptr) channel_scanner_->SetOperationMode(mode);
}
