/*
 * Follows the PMT and keeps a sorted list of the streams the subclass accepts, a default entry and
 * a copy of the current selection. start subscribes the observer; each PMT it receives goes to
 * updateComponents, which rebuilds the list, resets a selection whose tag is gone, posts a
 * notification and gives the PIDs to the recorder. setCurrentComponent picks the decoder and sets
 * its PID. The lists change under the component lock, while subscribing and unsubscribing happen
 * outside it, with changing_ marking the transition. init must succeed before start, and fin stops
 * a running handler first.
 */
#include "tv-app/receiver/core/core_pes_handler_base.h"

#include <new>

#include "tv-app/receiver/sections/descriptors.h"
#include "tv-app/receiver/sections/section_server.h"

// ---- CPESComponent ----

bool CPESComponent::operator==(const IUContainerContent& other) const {
  // The three operators compare the tag alone, so entries with the same tag and different PIDs
  // count as equal here. The cast is unchecked: other has to be a CPESComponent.
  return tag_ == static_cast<const CPESComponent&>(other).tag_;
}

bool CPESComponent::operator<(const IUContainerContent& other) const {
  return tag_ < static_cast<const CPESComponent&>(other).tag_;
}

bool CPESComponent::operator>(const IUContainerContent& other) const {
  return tag_ > static_cast<const CPESComponent&>(other).tag_;
}

bool CPESComponent::isValid() const {
  return pid_ != kPesPidNone && tag_ != kComponentTagNone && media_type_ != kMediaTypeNone;
}

// Stricter than operator==: PID, tag and quality must all match. setCurrentComponent uses this to
// see whether a selection changes anything.
bool CPESComponent::isEqualTo(const IVantorComponent* other) const {
  return other != nullptr && other->getPID() == pid_ && other->getComponentTag() == tag_ &&
         other->getQualityLevel() == quality_;
}

void CPESComponent::set(uint16_t pid, uint8_t tag, eComponentQualityLevel quality, VantorMediaType type) {
  pid_ = pid;
  tag_ = tag;
  quality_ = quality;
  media_type_ = type;
}

void CPESComponent::setFrom(const IVantorComponent& other) {
  set(other.getPID(), other.getComponentTag(), other.getQualityLevel(), other.getMediaType());
}

// ---- CCorePesHandlerBaseEventListener ----

uint32_t CCorePesHandlerBaseEventListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  if (manager == nullptr) return kPesMissing;
  const CPmt* pmt = nullptr;
  const uint32_t result = manager->getSection(&pmt);
  // If the query answers 0 but gives no PMT, the result is the kPesPassedOn bits alone.
  if (core_failed(result) || pmt == nullptr) return result | kPesPassedOn;
  return handler_->updateComponents(pmt);
}

// ---- CCorePesHandlerBase ----

CCorePesHandlerBase::CCorePesHandlerBase(const CCoreComponentType& type, CreateInterface create,
                                         DestroyInterface destroy, VantorMediaType mediaType,
                                         CSectionServer* server)
    : CCoreComponentBase(type, create, destroy), media_type_(mediaType), server_(server) {}

// Covers a handler destroyed without fin; after fin these pointers are null and the deletes do
// nothing.
CCorePesHandlerBase::~CCorePesHandlerBase() {
  destroyNotifications();
  delete list_;
  delete current_;
  delete default_;
  delete observer_;
}

uint32_t CCorePesHandlerBase::init() {
  uint32_t result = CCoreComponentBase::init();
  if (core_failed(result)) {
    // fin is virtual, so this runs the subclass's version before the subclass's own init has gone
    // on. Each override must therefore cope with members that are still null.
    fin();
    return result;
  }
  list_ = new (std::nothrow) CUVector();
  if (list_ == nullptr) {
    fin();
    return kPesMissing;
  }
  result = list_->initialize(true, 32);
  if (core_failed(result)) {
    fin();
    return result | kPesPassedOn;
  }
  default_ = new (std::nothrow) CPESComponent();
  current_ = new (std::nothrow) CPESComponent();
  observer_ = new (std::nothrow) CCorePesHandlerBaseEventListener(this);
  if (default_ == nullptr || current_ == nullptr || observer_ == nullptr) {
    fin();
    return kCoreNoMemory;
  }
  return 0;
}

uint32_t CCorePesHandlerBase::fin() {
  // A subscription left at the end would keep the PMT manager past the section server.
  if (started_) stop();
  if (current_ != nullptr) current_->reset();
  if (list_ != nullptr) list_->clearAllObjects();
  delete list_;
  list_ = nullptr;
  delete current_;
  current_ = nullptr;
  delete default_;
  default_ = nullptr;
  delete observer_;
  observer_ = nullptr;
  // Released after stop, which still needs the recorder to hand it an empty PID list.
  releaseRecorder();
  return CCoreComponentBase::fin();
}

uint32_t CCorePesHandlerBase::setPDLayer(IPDLayer* layer) {
  layer_ = layer;
  return 0;
}

uint32_t CCorePesHandlerBase::unsetPDLayer() {
  layer_ = nullptr;
  return 0;
}

void CCorePesHandlerBase::releaseRecorder() {
  if (recorder_ != nullptr) recorder_->release();
  recorder_ = nullptr;
}

uint32_t CCorePesHandlerBase::createNotifications() {
  center_ = new (std::nothrow) CUNotificationCenter();
  // post uses the notification type as the index, so the order in this array must agree with the
  // type values.
  notes_[0] = new (std::nothrow) CUNotification(getInterface(), kNoteComponents, 0);
  notes_[1] = new (std::nothrow) CUNotification(getInterface(), kNoteDecoderInfo, 0);
  if (center_ == nullptr || notes_[0] == nullptr || notes_[1] == nullptr || center_->initialize(2, 0) != 0) {
    destroyNotifications();
    return kCoreNoMemory;
  }
  return 0;
}

void CCorePesHandlerBase::destroyNotifications() {
  // The centre goes before the notifications that were posted through it.
  if (center_ != nullptr) center_->finalize();
  delete center_;
  center_ = nullptr;
  for (CUNotification*& note : notes_) {
    delete note;
    note = nullptr;
  }
}

void CCorePesHandlerBase::post(uint32_t type) {
  if (center_ != nullptr && type < 2 && notes_[type] != nullptr) center_->postNotification(notes_[type]);
}

uint32_t CCorePesHandlerBase::startPMTWaiting() { return server_->subscribe(kSectionPmt, observer_, 0); }

uint32_t CCorePesHandlerBase::stopPMTWaiting() { return server_->unsubscribe(kSectionPmt, observer_, 0); }

uint32_t CCorePesHandlerBase::start() {
  {
    CLLocker guard(getLock());
    // changing_ turns away a second start or stop while the lock is open for the subscription. A
    // missing observer means init has not run or fin already has.
    if (started_ || changing_ || observer_ == nullptr) return kCoreWrongState;
    changing_ = true;
  }
  // Subscribed without the lock, because a PMT delivered meanwhile needs it in updateComponents.
  const uint32_t result = startPMTWaiting();
  CLLocker guard(getLock());
  changing_ = false;
  // started_ stays false here, so start can be tried again.
  if (core_failed(result)) return result | kPesPassedOn;
  started_ = true;
  return 0;
}

uint32_t CCorePesHandlerBase::stop() {
  {
    CLLocker guard(getLock());
    if (!started_ || changing_) return kCoreWrongState;
    changing_ = true;
  }
  // Outside the lock: the unsubscription waits for the dispatcher, which may be waiting for
  // the lock in updateComponents. Once it returns no further PMT reaches the handler, so the
  // components emptied below stay empty.
  const uint32_t result = stopPMTWaiting();
  {
    CLLocker guard(getLock());
    changing_ = false;
    if (IPDPesDecoder* decoder = getDecoder()) decoder->setPid(kPesPidNone);
    default_->reset();
    current_->reset();
    list_->clearAllObjects();
    // After a failed unsubscription started_ stays true, so stop can be called again although the
    // lists are already empty.
    if (core_failed(result)) return result | kPesPassedOn;
    started_ = false;
  }
  if (recorder_ != nullptr) setPidListToRecorder(0, nullptr);
  return 0;
}

const CPESComponent* CCorePesHandlerBase::getComponent(uint32_t index) const {
  if (list_ == nullptr || index >= list_->getSize()) return nullptr;
  return static_cast<const CPESComponent*>(list_->getObject(index));
}

const CPESComponent* CCorePesHandlerBase::findComponent(const IVantorComponent& component) const {
  if (list_ == nullptr) return nullptr;
  for (uint32_t i = 0; i < list_->getSize(); ++i) {
    auto* entry = static_cast<const CPESComponent*>(list_->getObject(i));
    // The tag alone identifies a stream: an entry whose PID or quality differs from the caller's
    // object is still found.
    if (entry != nullptr && entry->getComponentTag() == component.getComponentTag()) return entry;
  }
  return nullptr;
}

uint32_t CCorePesHandlerBase::addComponent(uint16_t pid, uint8_t tag, eComponentQualityLevel quality,
                                           VantorMediaType type) {
  if (list_ == nullptr) return kPesMissing;
  auto* component = new (std::nothrow) CPESComponent(pid, tag, quality, type);
  if (component == nullptr) return kCoreNoMemory;
  const uint32_t result = list_->addObjectAtLast(component);
  // Once added, the object is left to the list; only a refused one is deleted here.
  if (core_failed(result)) delete component;
  return result;
}

void CCorePesHandlerBase::clearComponents() {
  if (current_ != nullptr) current_->reset();
  if (list_ != nullptr) list_->clearAllObjects();
}

eComponentQualityLevel CCorePesHandlerBase::getQualityLevel(const CPmt* pmt, LoopHandle* handle) {
  CHierarchicalTransmissionDescriptor descriptor;
  // A stream whose descriptor cannot be read is treated as having no quality level, not as an
  // error.
  if (pmt == nullptr || handle == nullptr || core_failed(pmt->getDescriptor(*handle, &descriptor)))
    return kQualityLevelNone;
  return descriptor.getQualityLevel();
}

uint32_t CCorePesHandlerBase::updateComponents(const CPmt* pmt) {
  uint16_t pids[kPesRecorderPidMax];
  uint32_t pid_count = 0;
  uint32_t result = 0;
  {
    CLLocker guard(getLock());
    if (list_ == nullptr || default_ == nullptr) return kPesMissing;
    // The selection survives this, because current_ is a separate copy and not a pointer into the
    // list.
    const uint32_t cleared = list_->clearAllObjects();
    if (core_failed(cleared)) return cleared | kPesPassedOn;
    default_->reset();
    // Without a PMT the loop has no entries: the list ends up empty and the recorder gets a count
    // of 0.
    const uint32_t entries = pmt != nullptr ? pmt->getNumberOfLoopEntities() : 0;
    for (uint32_t i = 0; i < entries; ++i) {
      LoopHandle handle = 0xFFFF0000u;
      result = pmt->getEsLoopHandle(i, &handle);
      // An unreadable entry is passed over and the rest are still listed.
      if (core_failed(result)) continue;
      const VantorMediaType type = static_cast<VantorMediaType>(pmt->getStreamType(handle));
      if (!isSupportedMediaType(type) || !isTargetPrefecture(pmt, &handle)) continue;
      const uint16_t pid = pmt->getElementaryPID(handle);
      const uint8_t tag = pmt->getComponentTag(handle);
      const eComponentQualityLevel quality = getQualityLevel(pmt, &handle);
      result = addComponent(pid, tag, quality, type);
      if (core_failed(result)) continue;
      // A later default entry overrides an earlier one.
      if (isDefaultComponent(tag)) default_->set(pid, tag, quality, type);
      // Streams beyond kPesRecorderPidMax stay in the list and can be selected, but their PIDs are
      // not passed to the recorder.
      if (pid_count < kPesRecorderPidMax) pids[pid_count++] = pid;
    }
    list_->sort(kOrderBefore, CUDefaultComparator::sharedComparator(), nullptr);
    // A selection whose tag is still listed is left as it is. Otherwise the empty component goes
    // through setCurrentComponent, so that the decoder's PID changes along with current_.
    if (findComponent(*current_) == nullptr) {
      CPESComponent empty;
      setCurrentComponent(&empty);
    }
  }
  // Posted after the lock is released, so an observer may call back into the handler. The recorder
  // call can also wait until here, because the PIDs were gathered in a local array.
  post(kNoteComponents);
  if (recorder_ != nullptr) setPidListToRecorder(pid_count, pids);
  return core_failed(result) ? result : 0;
}

uint32_t CCorePesHandlerBase::setCurrentComponent(const IVantorComponent* component) {
  if (component == nullptr) return kCoreEmptyArgument;
  if (current_ == nullptr) return kCoreWrongState;
  // Selecting the same stream again neither queries a decoder nor sets its PID.
  if (component->isEqualTo(current_)) return 0;
  // The listed entry of the same tag stands for the caller's object.
  if (const CPESComponent* listed = findComponent(*component)) component = listed;
  uint32_t result = 0;
  const VantorMediaType type = component->getMediaType();
  // A component of type none, such as the empty one from updateComponents, keeps the decoder
  // already held and only changes its PID.
  if (type != kMediaTypeNone && type != media_type_) {
    media_type_ = type;
    result = queryDecoder(type);
    if (core_failed(result)) {
      // No decoder is held now: a later selection of the same type must ask again.
      media_type_ = kMediaTypeNone;
      return result;
    }
  }
  // Copied only after the decoder query has succeeded, so a failed one leaves the previous
  // selection in current_.
  current_->setFrom(*component);
  if (IPDPesDecoder* decoder = getDecoder()) {
    const uint32_t set = decoder->setPid(current_->getPID());
    // Only failures get the kPesPassedOn bits; other answers of the decoder are returned
    // unchanged.
    return core_failed(set) ? set | kPesPassedOn : set;
  }
  // With no decoder held, the selection is still recorded.
  return result;
}
