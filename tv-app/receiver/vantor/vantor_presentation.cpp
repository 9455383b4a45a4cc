/*
 * Builds the five presentation objects in a fixed order, switches the four media objects on and
 * off together, and gives up its references at the end. The browser is created and finalised here
 * but takes no part in start and stop.
 */
#include "tv-app/receiver/vantor/vantor_presentation.h"

#include <new>

namespace {
// A failure has both top bits set: 0xC0040005 is one, 0x80000001 is not.
bool failed(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }
}  // namespace

uint32_t CVantorPresentation::initialize(ICoreFactory* factory, CUNotificationCenter* centre) {
  audio_ = new (std::nothrow) CVantorAudio(status());
  if (audio_ == nullptr) return kVantorNoObject;
  audio_->initialize(factory, centre);
  video_ = new (std::nothrow) CVantorVideo(status());
  if (video_ == nullptr) return kVantorNoObject;
  video_->initialize(factory, centre);
  subtitle_ = new (std::nothrow) CVantorSubtitle(status());
  if (subtitle_ == nullptr) return kVantorNoObject;
  subtitle_->initialize(factory, centre);
  text_super_ = new (std::nothrow) CVantorTextSuper(status());
  if (text_super_ == nullptr) return kVantorNoObject;
  text_super_->initialize(factory, centre);
  browser_ = new (std::nothrow) CVantorBrowser(status());
  if (browser_ == nullptr) return kVantorNoObject;
  return browser_->initialize(factory, centre);
}

uint32_t CVantorPresentation::finalize() {
  // Clearing the pointer makes a second finalize, such as the destructor's, a no-op.
  auto drop = [](auto*& object) {
    if (object != nullptr) object->release();
    object = nullptr;
  };
  drop(audio_);
  drop(video_);
  drop(subtitle_);
  drop(text_super_);
  uint32_t r = 0;
  if (browser_ != nullptr) {
    // Finalised explicitly, because a caller of queryBrowserInterface may still hold a reference
    // after the release.
    r = browser_->finalize();
    browser_->release();
    browser_ = nullptr;
  }
  return r;
}

// A missing object is skipped and the last result carried on.
uint32_t CVantorPresentation::startPresentation() {
  uint32_t r = audio_ ? audio_->startObserving() : 0;
  if (!failed(r) && subtitle_) r = subtitle_->startObserving();
  if (!failed(r) && text_super_) r = text_super_->startObserving();
  if (!failed(r) && video_) r = video_->startObserving();
  return r;
}

uint32_t CVantorPresentation::stopPresentation() {
  uint32_t r = audio_ ? audio_->stopObserving() : 0;
  if (!failed(r) && subtitle_) r = subtitle_->stopObserving();
  if (!failed(r) && text_super_) r = text_super_->stopObserving();
  if (!failed(r) && video_) r = video_->stopObserving();
  return r;
}
