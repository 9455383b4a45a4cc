// The caption controller and the stream layer's caption entry point.
#include "tv-app/model/caption_controller.h"

#include <limits>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "tv-app/model/control.h"
#include "tv-app/model/standard_defaults.h"
#include "tv-app/stream/player/caption_decoder.h"

namespace mirsk {

namespace {

// Both the first and the last piece: one whole PES packet.
constexpr uint8_t kWholePacket = 5;

}  // namespace

CaptionController::CaptionController(Control* control) : FunctionController(control) {}

CaptionController::~CaptionController() {
  std::shared_ptr<CaptionOutput> subtitle, textsuper;
  {
    std::lock_guard<std::mutex> hold(lock_);
    subtitle.swap(subtitleOutput_);
    textsuper.swap(textsuperOutput_);
  }
}

std::shared_ptr<CaptionOutput>& CaptionController::slot(int64_t type) {
  return type == 1 ? subtitleOutput_ : textsuperOutput_;
}

std::shared_ptr<CaptionOutput> CaptionController::createCaptionOutputForType(int64_t type) {
  OutputFactory factory;
  {
    std::lock_guard<std::mutex> hold(lock_);
    factory = factory_;
  }
  std::shared_ptr<CaptionOutput> output = factory ? factory(type) : CaptionOutputCreate(type);
  std::shared_ptr<CaptionOutput> previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous = std::exchange(slot(type), output);
  }
  // The replaced output goes here, outside the lock (its destruction joins its thread).
  previous.reset();
  return output;
}

void CaptionController::destroyCaptionOutputForType(int64_t type) {
  std::shared_ptr<CaptionOutput> previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous.swap(slot(type));
  }
}

std::shared_ptr<CaptionOutput> CaptionController::subtitleOutput() const {
  std::lock_guard<std::mutex> hold(lock_);
  return subtitleOutput_;
}

std::shared_ptr<CaptionOutput> CaptionController::textsuperOutput() const {
  std::lock_guard<std::mutex> hold(lock_);
  return textsuperOutput_;
}

void CaptionController::setOutputFactory(OutputFactory factory) {
  std::lock_guard<std::mutex> hold(lock_);
  factory_ = std::move(factory);
}

int32_t CaptionController::storeAndApply(const char* key, bool subtitle, int64_t setting) {
  defaults().set(key, setting);
  // Applied on the main queue to whichever output of the type exists by then.
  Control* owner = control();
  quarn::DispatchQueue::main().async([owner, subtitle, setting] {
    if (!Control::isSharedInstance(owner)) return;
    CaptionController* c = owner->captionController();
    if (std::shared_ptr<CaptionOutput> output = subtitle ? c->subtitleOutput() : c->textsuperOutput())
      output->changeLanguage(setting);
  });
  // Control applies the stored settings before it hands a new model to its controllers, so the
  // engine is reached through Control's current model.
  const ModelRef model = owner ? owner->controlModel() : controlModel();
  if (!model) return 0;
  const auto value = static_cast<int32_t>(setting);
  return static_cast<int32_t>(subtitle ? model->setSubtitleSetting(value) : model->setTextSuperSetting(value));
}

int32_t CaptionController::setSubtitleSetting(int64_t setting) {
  return storeAndApply(kSubtitleSettingKey, true, setting);
}

int32_t CaptionController::setTextSuperSetting(int64_t setting) {
  return storeAndApply(kTextSuperSettingKey, false, setting);
}

int32_t CaptionController::getSubtitleSetting(int64_t* setting) const {
  if (!setting) return -1;
  *setting = defaults().integer(kSubtitleSettingKey);
  return 0;
}

int32_t CaptionController::getTextSuperSetting(int64_t* setting) const {
  if (!setting) return -1;
  *setting = defaults().integer(kTextSuperSettingKey);
  return 0;
}

void CaptionController::loadSavedSettings() {
  int64_t setting = 0;
  if (getSubtitleSetting(&setting) == 0) setSubtitleSetting(setting);
  if (getTextSuperSetting(&setting) == 0) setTextSuperSetting(setting);
}

bool CaptionController::segmentPasses(int64_t streamSourceType, bool onesegState, int32_t segment) {
  if (streamSourceType == 0) return !(onesegState && segment == 1) && !(!onesegState && segment == 2);
  if (streamSourceType == 1) return segment == 2;
  return true;
}

}  // namespace mirsk

// Runs on the stream layer's caption and superimposed-text worker threads.
void ReceivePesPacketFrom_kelvane_lt_qv_stream(const uint8_t* data, size_t size, int32_t type, int32_t segment) {
  if (!data || size == 0 || size > std::numeric_limits<uint32_t>::max()) return;
  mirsk::Control& control = mirsk::Control::sharedInstance();
  mirsk::CaptionController* captions = control.captionController();
  if (!captions) return;
  // This call's own reference: the output stays alive until the packet is handed over.
  std::shared_ptr<mirsk::CaptionOutput> output;
  if (type == 2)
    output = captions->textsuperOutput();
  else if (type == 1)
    output = captions->subtitleOutput();
  if (!output) return;
  if (!mirsk::CaptionController::segmentPasses(control.currentStreamSourceType(), control.getSegmentState(), segment))
    return;
  output->receivePesPacket(data, static_cast<uint32_t>(size), mirsk::kWholePacket);
}
