// The presentation's media objects of the Vantor layer, each over one PES handler of the core:
//   CVantorAudio (handler 19) and CVantorVideo (20) list, select and observe the audio and
//   video components as plain VantorComponent records;
//   CVantorSubtitle (21) and CVantorTextSuper (22) offer the caption and superimposed-text
//   languages, display and language choice, and select the handler's default component when
//   its list changes.
// Each re-posts its handler's notes (type 0 components changed, 1 decoder information) on the
// presentation's centre: audio 14 and 15, video 12 and 13, captions 16 and 17, superimposed
// text 18 and 19 (components, then information or languages).
//
// Threads: handler notes arrive on the handler's threads (dispatcher or decoder); the objects
// keep no state besides pointers and take the handler's lock around its calls.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/core/core_media_pes_handlers.h"
#include "tv-app/receiver/platform/component_holder.h"
#include "tv-app/receiver/platform/pd_devices.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

constexpr uint32_t kVantorMediaBadArgument = 0xC0040004u;
constexpr uint32_t kVantorMediaNoHandler = 0xC0040005u;
constexpr uint32_t kVantorMediaTooMany = 0xC0040009u;
constexpr uint32_t kVantorMediaNotInitialised = 0xC0040021u;
constexpr uint32_t kVantorMediaNoComponent = 0xC0040023u;
constexpr uint32_t kVantorMediaMissing = 0xC004F001u;

class IVantorAudio {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorAudio() = default;
  virtual uint32_t setCurrentComponent(const VantorComponent* component) = 0;
  virtual uint32_t getCurrentComponent(VantorComponent* out) = 0;
  virtual uint32_t getComponentList(VantorComponent* array, uint32_t capacity, uint32_t* count) = 0;
  virtual uint32_t getDefaultComponent(VantorComponent* out) = 0;
  virtual uint32_t getAudioChannelInfo(VantorAudioChannelInfo* info) = 0;
  virtual uint32_t setDualMono(VantorDualMonoMode mode) = 0;
};

class IVantorVideo {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorVideo() = default;
  virtual uint32_t setCurrentComponent(const VantorComponent* component) = 0;
  virtual uint32_t getCurrentComponent(VantorComponent* out) = 0;
  virtual uint32_t getComponentList(VantorComponent* array, uint32_t capacity, uint32_t* count) = 0;
  virtual uint32_t getDefaultComponent(VantorComponent* out) = 0;
  virtual uint32_t getVideoPictureInfo(CVantorVideoPictureInfo* info) = 0;
};

class IVantorSubtitle {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorSubtitle() = default;
  virtual uint32_t getLanguageInfo(VantorCaptionLanguage* languages, uint8_t* count) = 0;
  virtual uint32_t setNeedsDisplay(bool on) = 0;
  virtual uint32_t setCurrentLanguageByIndex(uint8_t index) = 0;
};

class IVantorTextSuper {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorTextSuper() = default;
  virtual uint32_t getLanguageInfo(VantorCaptionLanguage* languages, uint8_t* count) = 0;
  virtual uint32_t setNeedsDisplay(bool on) = 0;
  virtual uint32_t setCurrentLanguageByIndex(uint8_t index) = 0;
};

// What the audio and video objects share: the handler, the centre and the two notes.
class CVantorComponentObject : public CVantorUnknown {
 public:
  // 0xC0040005 for a null factory or centre; 0xC004F001 when the handler or its centre is
  // missing. Registers for the handler's types 0 and 1.
  uint32_t initialize(ICoreFactory* factory, IUNotificationCenter* centre);
  uint32_t finalize();
  // Posts the components-changed and the information-changed note.
  void componentChanged();
  void informationChanged();

 protected:
  CVantorComponentObject(CVantorStatus* status, int32_t handlerId, uint32_t componentsNote, uint32_t infoNote);
  ~CVantorComponentObject() override;
  uint32_t select(const VantorComponent* component);
  uint32_t current(VantorComponent* out);
  uint32_t list(VantorComponent* array, uint32_t capacity, uint32_t* count);
  uint32_t defaultComponent(VantorComponent* out);
  ICorePesHandler* handler() const { return handler_; }

 private:
  static void callbackFromPesHandler(void* self, IUNotification* note);

  int32_t handler_id_;
  ICorePesHandler* handler_ = nullptr;
  IUNotificationCenter* handler_centre_ = nullptr;
  IUNotificationCenter* centre_ = nullptr;
  CUNotification info_note_;
  CUNotification components_note_;
};

class CVantorAudio : public IVantorAudio, public CVantorComponentObject {
 public:
  explicit CVantorAudio(CVantorStatus* status) : CVantorComponentObject(status, 19, 14, 15) {}
  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }
  uint32_t setCurrentComponent(const VantorComponent* c) override { return select(c); }
  uint32_t getCurrentComponent(VantorComponent* out) override { return current(out); }
  uint32_t getComponentList(VantorComponent* array, uint32_t capacity, uint32_t* count) override {
    return list(array, capacity, count);
  }
  uint32_t getDefaultComponent(VantorComponent* out) override { return defaultComponent(out); }
  uint32_t getAudioChannelInfo(VantorAudioChannelInfo* info) override;
  uint32_t setDualMono(VantorDualMonoMode mode) override;
  // The handler's setNeedsDisplay(true) and (false).
  uint32_t startObserving();
  uint32_t stopObserving();
  void notifyChannelInfo() { informationChanged(); }
};

class CVantorVideo : public IVantorVideo, public CVantorComponentObject {
 public:
  explicit CVantorVideo(CVantorStatus* status) : CVantorComponentObject(status, 20, 12, 13) {}
  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }
  uint32_t setCurrentComponent(const VantorComponent* c) override { return select(c); }
  uint32_t getCurrentComponent(VantorComponent* out) override { return current(out); }
  uint32_t getComponentList(VantorComponent* array, uint32_t capacity, uint32_t* count) override {
    return list(array, capacity, count);
  }
  uint32_t getDefaultComponent(VantorComponent* out) override { return defaultComponent(out); }
  uint32_t getVideoPictureInfo(CVantorVideoPictureInfo* info) override;
  // The handler's setNeedsDisplay(true); a failure is answered with 0xC0040000 ORed in.
  uint32_t startObserving();
  uint32_t stopObserving();
  void notifyPictureInfo() { informationChanged(); }
};

// What the caption and superimposed-text objects share.
class CVantorCaptionObject : public CVantorUnknown {
 public:
  // 0xC0040005 for a null argument; 0xC004F001 when the handler or its centre is missing.
  uint32_t initialize(ICoreFactory* factory, IUNotificationCenter* centre);
  // Forgets the handler; 0.
  uint32_t finalize();
  uint32_t startObserving() { return 0; }
  uint32_t stopObserving() { return 0; }
  // Selects the handler's default component and posts the component note with the number of
  // listed components.
  void componentChanged();
  void notifyLanguageNum();

 protected:
  CVantorCaptionObject(CVantorStatus* status, int32_t handlerId, uint32_t componentsNote, uint32_t languageNote);
  ~CVantorCaptionObject() override;
  uint32_t languages(VantorCaptionLanguage* languages, uint8_t* count);
  uint32_t display(bool on);
  uint32_t language(uint8_t index);

 private:
  static void callbackFromPesHandler(void* self, IUNotification* note);

  int32_t handler_id_;
  ICoreCaptionPesHandler* handler_ = nullptr;
  IUNotificationCenter* handler_centre_ = nullptr;
  IUNotificationCenter* centre_ = nullptr;
  CUNotification language_note_;
  CUNotification components_note_;
};

class CVantorSubtitle : public IVantorSubtitle, public CVantorCaptionObject {
 public:
  explicit CVantorSubtitle(CVantorStatus* status) : CVantorCaptionObject(status, 21, 16, 17) {}
  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }
  uint32_t getLanguageInfo(VantorCaptionLanguage* l, uint8_t* count) override { return languages(l, count); }
  uint32_t setNeedsDisplay(bool on) override { return display(on); }
  uint32_t setCurrentLanguageByIndex(uint8_t index) override { return language(index); }
};

class CVantorTextSuper : public IVantorTextSuper, public CVantorCaptionObject {
 public:
  explicit CVantorTextSuper(CVantorStatus* status) : CVantorCaptionObject(status, 22, 18, 19) {}
  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }
  uint32_t getLanguageInfo(VantorCaptionLanguage* l, uint8_t* count) override { return languages(l, count); }
  uint32_t setNeedsDisplay(bool on) override { return display(on); }
  uint32_t setCurrentLanguageByIndex(uint8_t index) override { return language(index); }
};
