#include "tv-app/receiver/vantor/media_objects.h"

namespace {

template <class Interface>
Interface* handler_of(ICoreFactory* factory, int32_t id) {
  ICoreComponentBase* out = nullptr;
  if (factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, ""), &out) != 0) return nullptr;
  return static_cast<Interface*>(out);
}

void fill(VantorComponent* out, const IVantorComponent& c) {
  out->componentTag = c.getComponentTag();
  out->pid = c.getPID();
  out->qualityLevel = c.getQualityLevel();
  out->mediaType = static_cast<uint32_t>(c.getMediaType());
}

constexpr uint32_t kHandlerComponents = 0, kHandlerInformation = 1;

}  // namespace

// ---------------------------------------------------------------- audio and video

CVantorComponentObject::CVantorComponentObject(CVantorStatus* status, int32_t handlerId, uint32_t componentsNote,
                                               uint32_t infoNote)
    : CVantorUnknown(status),
      handler_id_(handlerId),
      info_note_(this, infoNote),
      components_note_(this, componentsNote) {}

CVantorComponentObject::~CVantorComponentObject() { finalize(); }

uint32_t CVantorComponentObject::initialize(ICoreFactory* factory, IUNotificationCenter* centre) {
  if (factory == nullptr || centre == nullptr) return kVantorMediaNoHandler;
  auto* handler = handler_of<ICorePesHandler>(factory, handler_id_);
  if (handler == nullptr) return kVantorMediaMissing;
  IUNotificationCenter* handler_centre = handler->getNotificationCenter();
  if (handler_centre == nullptr) return kVantorMediaMissing;
  if (handler_centre->addObserver(callbackFromPesHandler, this, kHandlerComponents) != 0 ||
      handler_centre->addObserver(callbackFromPesHandler, this, kHandlerInformation) != 0) {
    handler_centre->removeObserver(callbackFromPesHandler, this, kHandlerComponents);
    return kVantorMediaMissing;
  }
  handler_ = handler;
  handler_centre_ = handler_centre;
  centre_ = centre;
  return 0;
}

uint32_t CVantorComponentObject::finalize() {
  if (handler_centre_ != nullptr) {
    handler_centre_->removeObserver(callbackFromPesHandler, this, kHandlerComponents);
    handler_centre_->removeObserver(callbackFromPesHandler, this, kHandlerInformation);
  }
  handler_centre_ = nullptr;
  handler_ = nullptr;
  centre_ = nullptr;
  return 0;
}

void CVantorComponentObject::callbackFromPesHandler(void* self, IUNotification* note) {
  auto* object = static_cast<CVantorComponentObject*>(self);
  if (note->getType() == kHandlerInformation)
    object->informationChanged();
  else if (note->getType() == kHandlerComponents)
    object->componentChanged();
}

void CVantorComponentObject::componentChanged() {
  if (centre_ != nullptr) centre_->postNotification(&components_note_);
}

void CVantorComponentObject::informationChanged() {
  if (centre_ != nullptr) centre_->postNotification(&info_note_);
}

uint32_t CVantorComponentObject::select(const VantorComponent* component) {
  if (handler_ == nullptr) return kVantorMediaNoHandler;
  if (component == nullptr) return kVantorMediaBadArgument;
  const CPESComponent wanted(component->pid, component->componentTag, component->qualityLevel,
                             static_cast<VantorMediaType>(component->mediaType));
  CLLocker guard(handler_->getLock());
  return handler_->setCurrentComponent(&wanted);
}

uint32_t CVantorComponentObject::current(VantorComponent* out) {
  if (handler_ == nullptr) return kVantorMediaNotInitialised;
  if (out == nullptr) return kVantorMediaBadArgument;
  CLLocker guard(handler_->getLock());
  const CPESComponent* c = handler_->getCurrentComponent();
  if (c == nullptr || !c->isValid()) return kVantorMediaNoComponent;
  fill(out, *c);
  return 0;
}

uint32_t CVantorComponentObject::list(VantorComponent* array, uint32_t capacity, uint32_t* count) {
  if (handler_ == nullptr) return kVantorMediaNotInitialised;
  if (array == nullptr || count == nullptr) return kVantorMediaBadArgument;
  CLLocker guard(handler_->getLock());
  const IUVector* components = handler_->getComponentList();
  const uint32_t n = components != nullptr ? components->getSize() : 0;
  if (n > capacity) return kVantorMediaTooMany;
  // The handler keeps its list sorted by component tag.
  for (uint32_t i = 0; i < n; ++i) fill(&array[i], *static_cast<const CPESComponent*>(components->getObject(i)));
  *count = n;
  return 0;
}

uint32_t CVantorComponentObject::defaultComponent(VantorComponent* out) {
  if (handler_ == nullptr) return kVantorMediaNotInitialised;
  if (out == nullptr) return kVantorMediaBadArgument;
  CLLocker guard(handler_->getLock());
  const CPESComponent* c = handler_->getDefaultComponent();
  if (c == nullptr || !c->isValid()) return kVantorMediaNoComponent;
  fill(out, *c);
  return 0;
}

uint32_t CVantorAudio::getAudioChannelInfo(VantorAudioChannelInfo* info) {
  if (info == nullptr) return kVantorMediaBadArgument;
  auto* audio = static_cast<ICoreAudioPesHandler*>(handler());
  if (audio == nullptr) return kVantorMediaNotInitialised;
  CLLocker guard(audio->getLock());
  audio->getAudioChannelInfo(info);
  return 0;
}

uint32_t CVantorAudio::setDualMono(VantorDualMonoMode mode) {
  auto* audio = static_cast<ICoreAudioPesHandler*>(handler());
  if (audio == nullptr) return kVantorMediaNoHandler;
  CLLocker guard(audio->getLock());
  return audio->setDualMono(mode);
}

uint32_t CVantorAudio::startObserving() {
  auto* audio = static_cast<ICoreAudioPesHandler*>(handler());
  if (audio == nullptr) return kVantorMediaNoHandler;
  CLLocker guard(audio->getLock());
  return audio->setNeedsDisplay(true);
}

uint32_t CVantorAudio::stopObserving() {
  auto* audio = static_cast<ICoreAudioPesHandler*>(handler());
  if (audio == nullptr) return kVantorMediaNoHandler;
  CLLocker guard(audio->getLock());
  return audio->setNeedsDisplay(false);
}

uint32_t CVantorVideo::getVideoPictureInfo(CVantorVideoPictureInfo* info) {
  if (info == nullptr) return kVantorMediaBadArgument;
  auto* video = static_cast<ICoreVideoPesHandler*>(handler());
  if (video == nullptr) return kVantorMediaNotInitialised;
  CLLocker guard(video->getLock());
  video->getVideoPictureInfo(info);
  return 0;
}

uint32_t CVantorVideo::startObserving() {
  auto* video = static_cast<ICoreVideoPesHandler*>(handler());
  if (video == nullptr) return kVantorMediaNoHandler;
  CLLocker guard(video->getLock());
  const uint32_t r = video->setNeedsDisplay(true);
  return core_failed(r) ? (r | 0xC0040000u) : r;
}

uint32_t CVantorVideo::stopObserving() {
  auto* video = static_cast<ICoreVideoPesHandler*>(handler());
  if (video == nullptr) return kVantorMediaNoHandler;
  CLLocker guard(video->getLock());
  return video->setNeedsDisplay(false);
}

// ---------------------------------------------------------------- captions and superimposed text

CVantorCaptionObject::CVantorCaptionObject(CVantorStatus* status, int32_t handlerId, uint32_t componentsNote,
                                           uint32_t languageNote)
    : CVantorUnknown(status),
      handler_id_(handlerId),
      language_note_(this, languageNote),
      components_note_(this, componentsNote) {}

CVantorCaptionObject::~CVantorCaptionObject() {
  finalize();
}

uint32_t CVantorCaptionObject::initialize(ICoreFactory* factory, IUNotificationCenter* centre) {
  if (factory == nullptr || centre == nullptr) return kVantorMediaNoHandler;
  auto* handler = handler_of<ICoreCaptionPesHandler>(factory, handler_id_);
  if (handler == nullptr) return kVantorMediaMissing;
  IUNotificationCenter* handler_centre = handler->getNotificationCenter();
  if (handler_centre == nullptr) return kVantorMediaMissing;
  if (handler_centre->addObserver(callbackFromPesHandler, this, kHandlerComponents) != 0 ||
      handler_centre->addObserver(callbackFromPesHandler, this, kHandlerInformation) != 0) {
    handler_centre->removeObserver(callbackFromPesHandler, this, kHandlerComponents);
    return kVantorMediaMissing;
  }
  handler_ = handler;
  handler_centre_ = handler_centre;
  centre_ = centre;
  return 0;
}

uint32_t CVantorCaptionObject::finalize() {
  // The registrations go with the handler, so that no note reaches a finalised object.
  if (handler_centre_ != nullptr) {
    handler_centre_->removeObserver(callbackFromPesHandler, this, kHandlerComponents);
    handler_centre_->removeObserver(callbackFromPesHandler, this, kHandlerInformation);
  }
  handler_centre_ = nullptr;
  handler_ = nullptr;
  centre_ = nullptr;
  return 0;
}

void CVantorCaptionObject::callbackFromPesHandler(void* self, IUNotification* note) {
  auto* object = static_cast<CVantorCaptionObject*>(self);
  if (note->getType() == kHandlerInformation)
    object->notifyLanguageNum();
  else if (note->getType() == kHandlerComponents)
    object->componentChanged();
}

void CVantorCaptionObject::componentChanged() {
  if (handler_ == nullptr || centre_ == nullptr) return;
  uint32_t n = 0;
  {
    CLLocker guard(handler_->getLock());
    handler_->setCurrentComponent(handler_->getDefaultComponent());
    const IUVector* components = handler_->getComponentList();
    n = components != nullptr ? components->getSize() : 0;
  }
  components_note_.setValue(n);
  centre_->postNotification(&components_note_);
}

void CVantorCaptionObject::notifyLanguageNum() {
  if (centre_ != nullptr) centre_->postNotification(&language_note_);
}

uint32_t CVantorCaptionObject::languages(VantorCaptionLanguage* languages, uint8_t* count) {
  if (handler_ == nullptr) return kVantorMediaNotInitialised;
  return handler_->getLanguageInfo(languages, count);
}

uint32_t CVantorCaptionObject::display(bool on) {
  if (handler_ == nullptr) return kVantorMediaNotInitialised;
  return handler_->setNeedsDisplay(on);
}

uint32_t CVantorCaptionObject::language(uint8_t index) {
  if (handler_ == nullptr) return kVantorMediaNotInitialised;
  return handler_->setCurrentLanguageByIndex(index);
}
