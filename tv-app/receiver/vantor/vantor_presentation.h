// The presentation of a stream in the Vantor layer (CVantorPresentation): the audio, video,
// caption and superimposed-text objects and the data-broadcast browser, created together,
// started and stopped together with the stream, and handed out by the query operations (each
// query counts a reference up for the caller).
//
// Threads: the live or stored stream that owns the presentation calls it from the receiver
// control's thread; the objects' own notes arrive as their headers say. The factory and the
// layer's centre outlive initialize..finalize.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/media_objects.h"
#include "tv-app/receiver/vantor/vantor_browser.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

class IVantorPresentation {
 public:
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  virtual uint32_t getRefCount() = 0;
  virtual ~IVantorPresentation() = default;
  virtual uint32_t startPresentation() = 0;
  virtual uint32_t stopPresentation() = 0;
  virtual uint32_t queryAudioInterface(IVantorAudio** out) = 0;
  virtual uint32_t queryVideoInterface(IVantorVideo** out) = 0;
  virtual uint32_t querySubtitleInterface(IVantorSubtitle** out) = 0;
  virtual uint32_t queryTextSuperInterface(IVantorTextSuper** out) = 0;
  virtual uint32_t queryBrowserInterface(IVantorBrowser** out) = 0;
};

class CVantorPresentation : public IVantorPresentation, public CVantorUnknown {
 public:
  explicit CVantorPresentation(CVantorStatus* status) : CVantorUnknown(status) {}
  ~CVantorPresentation() override { finalize(); }

  uint32_t addRef() override { return CVantorUnknown::addRef(); }
  uint32_t release() override { return CVantorUnknown::release(); }
  uint32_t getRefCount() override { return CVantorUnknown::getRefCount(); }

  // Creates audio, video, captions and superimposed text (their initialise results are not
  // used), then the browser, whose initialise result is the answer; 0xC0040005 when one cannot
  // be allocated (the later ones are then not created).
  uint32_t initialize(ICoreFactory* factory, CUNotificationCenter* centre);
  // Releases the media objects, finalises and releases the browser; the browser's answer (0
  // without one).
  uint32_t finalize();

  // startObserving / stopObserving of audio, captions, superimposed text and video, in that
  // order; the first failure ends the walk and is answered.
  uint32_t startPresentation() override;
  uint32_t stopPresentation() override;
  uint32_t queryAudioInterface(IVantorAudio** out) override { return hand(audio_, out); }
  uint32_t queryVideoInterface(IVantorVideo** out) override { return hand(video_, out); }
  uint32_t querySubtitleInterface(IVantorSubtitle** out) override { return hand(subtitle_, out); }
  uint32_t queryTextSuperInterface(IVantorTextSuper** out) override { return hand(text_super_, out); }
  uint32_t queryBrowserInterface(IVantorBrowser** out) override { return hand(browser_, out); }

 private:
  template <class Object, class Interface>
  static uint32_t hand(Object* object, Interface** out) {
    if (object == nullptr) return kVantorNoObject;
    object->addRef();
    *out = object;
    return 0;
  }

  CVantorAudio* audio_ = nullptr;
  CVantorVideo* video_ = nullptr;
  CVantorSubtitle* subtitle_ = nullptr;
  CVantorTextSuper* text_super_ = nullptr;
  CVantorBrowser* browser_ = nullptr;
};
