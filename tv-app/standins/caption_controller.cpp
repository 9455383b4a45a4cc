// stands in for: tv-app/model/caption_controller.cpp
// CaptionController, one of Control's function controllers: the two display settings kept in the
// user defaults, nothing passed on, until its module lands.
#include "platform/defaults/user_defaults.h"
#include "tv-app/model/function_controllers.h"

namespace mirsk {

namespace {

int32_t store(const char* key, int64_t setting) {
  quarn::UserDefaults::standard().set(key, quarn::Value(setting));
  return 0;
}

int32_t load(const char* key, int64_t* setting) {
  if (!setting) return -1;
  *setting = quarn::UserDefaults::standard().integer(key);
  return 0;
}

}  // namespace

CaptionController::CaptionController(Control* control) : FunctionController(control) {}

// The caption choices are not passed on yet.
void CaptionController::loadSavedSettings() {}

int32_t CaptionController::setSubtitleSetting(int64_t s) { return store("UDKeyForSubtitleSetting", s); }
int32_t CaptionController::setTextSuperSetting(int64_t s) { return store("UDKeyForTextSuperSetting", s); }
int32_t CaptionController::getSubtitleSetting(int64_t* s) const { return load("UDKeyForSubtitleSetting", s); }
int32_t CaptionController::getTextSuperSetting(int64_t* s) const { return load("UDKeyForTextSuperSetting", s); }

}  // namespace mirsk
