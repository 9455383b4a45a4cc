// Control's receiver settings: each setter writes the user default and applies the value to
// the current model, each getter reads the default with its fixed fallback; loadSavedSetting
// re-applies all of them to a new model and ClearAllData forgets them. The parental PIN is
// kept as a value because the engine holds it, replays it at every re-creation and unlocks by
// comparing it; it is never logged or shown and goes nowhere but to the engine.
#include "platform/defaults/user_defaults.h"
#include "tv-app/model/control.h"
#include "tv-app/model/standard_defaults.h"

namespace mirsk {

namespace {

// The setters, getters, loadSavedSetting and ClearAllData share these strings as storage keys, so
// altering one orphans the value already saved under it and readers drop back to the fallback.
constexpr const char* kAudioEs = "UDKeyForMultiAudioEsSetting";
constexpr const char* kVideoEs = "UDKeyForMultiVideoEsSetting";
constexpr const char* kDualMono = "UDKeyForDualMonoSetting";
constexpr const char* kAreaCode = "UDKeyForAreaCode";
constexpr const char* kParentalPin = "UDKeyForParentakPin";  // spelt so
constexpr const char* kParentalAge = "UDKeyForParentalAge";
constexpr const char* kDeinterlace = "kUDKeyForDeinterlaceSetting";

}  // namespace

uint32_t Control::setAudioEsSetting(int64_t index) {
  defaults().set(kAudioEs, index);
  // The default is written before the model is fetched, so a choice made while no model exists is
  // kept until loadSavedSetting delivers it. The result is then 0, as there was nothing to apply
  // it to.
  const ModelRef m = controlModel();
  return m ? m->setPlayEsIndexOnMultiAudioEs(int32_t(index)) : 0;
}

int Control::getAudioEsSetting(int64_t* index) const {
  if (!index) return -1;
  *index = integerOr(kAudioEs, 1);
  return 0;
}

uint32_t Control::setVideoEsSetting(int64_t index) {
  defaults().set(kVideoEs, index);
  const ModelRef m = controlModel();
  return m ? m->setPlayEsIndexOnMultiVideoEs(int32_t(index)) : 0;
}

int Control::getVideoEsSetting(uint8_t* index) const {
  if (!index) return -1;
  *index = uint8_t(integerOr(kVideoEs, 1));
  return 0;
}

uint32_t Control::setAudioDualMonoSetting(int64_t choice) {
  // Choice 2 becomes mode 3, choice 1 becomes mode 2, and 0 or an unexpected value such as 7
  // becomes mode 1.
  const int32_t mode = choice == 2 ? 3 : choice == 1 ? 2 : 1;
  const ModelRef m = controlModel();
  const uint32_t rc = m ? m->setDualMonoMode(mode) : 0;
  // The caller's choice is stored, not the mode. loadSavedSetting sends it through the mapping
  // again, so a stored mode would shift: choice 1 saved as 2 would come back as mode 3.
  defaults().set(kDualMono, choice);
  return rc;
}

int Control::getAudioDualMonoSetting(uint32_t* choice) const {
  if (!choice) return -1;
  *choice = uint32_t(integerOr(kDualMono, 0));
  return 0;
}

uint8_t Control::areaCode() const { return uint8_t(integerOr(kAreaCode, 23)); }

uint32_t Control::setAreaCode(uint8_t code) {
  defaults().set(kAreaCode, int64_t{code});
  const ModelRef m = controlModel();
  return m ? m->setAreaCode(code) : 0;
}

// Removes the saved value alone and leaves the model as it is; areaCode() answers 23 from here on.
int Control::clearAreaCode() {
  defaults().remove(kAreaCode);
  return 0;
}

uint32_t Control::setParentalPin(int64_t pin) {
  // Narrowing comes before the range check, so 65535 arrives as -1 and passes. -1 has to be
  // accepted because parentalPin() answers it when nothing is stored and loadSavedSetting hands it
  // back to this setter.
  const int16_t p = int16_t(uint16_t(pin));
  if (p < -1 || p > 9999) return uint32_t(-1);
  defaults().set(kParentalPin, int64_t{p});
  const ModelRef m = controlModel();
  return m ? m->setParentalPin(p) : 0;
}

int16_t Control::parentalPin() const { return int16_t(integerOr(kParentalPin, -1)); }

uint32_t Control::clearParentalPin() {
  defaults().remove(kParentalPin);
  const ModelRef m = controlModel();
  return m ? m->clearParentalPin() : 0;
}

uint32_t Control::setParentalAge(int64_t age) {
  const int8_t a = int8_t(uint8_t(age));
  // Accepts -1 for no age, or 4 to 20. A refused age such as 3 changes neither the default nor the
  // model; an accepted -1 reaches the model as the byte 255.
  if (a != -1 && (a < 4 || a > 20)) return uint32_t(-1);
  defaults().set(kParentalAge, int64_t{a});
  const ModelRef m = controlModel();
  return m ? m->setParentalAge(uint8_t(a)) : 0;
}

int8_t Control::parentalAge() const { return int8_t(integerOr(kParentalAge, -1)); }

uint32_t Control::clearParentalAge() {
  defaults().remove(kParentalAge);
  const ModelRef m = controlModel();
  return m ? m->clearParentalAge() : 0;
}

// Without a model this returns 0 although nothing was unlocked; parentalUnlocked() answers false
// in that case.
uint32_t Control::unlockParental(int16_t pin) { const ModelRef m = controlModel(); return m ? m->unlockParental(pin) : 0; }
bool Control::parentalUnlocked() const { const ModelRef m = controlModel(); return m && m->parentalUnlocked(); }
void Control::setParentalUnlocked(bool unlocked) {
  const ModelRef m = controlModel();
  if (m) m->setParentalUnlocked(unlocked);
}

bool Control::setDeinterlaceUDSetting(bool on) {
  // Tells the caller whether the stored value changed. The model is not touched here, which is why
  // applyDeinterlaceSetting exists as a separate step.
  if (defaults().boolean(kDeinterlace) == on) return false;
  defaults().set(kDeinterlace, on);
  return true;
}

bool Control::getDeinterlaceUDSetting() const { return defaults().boolean(kDeinterlace); }

uint32_t Control::applyDeinterlaceSetting(bool on) {
  const ModelRef m = controlModel();
  return m ? m->setFullhdRendering(on) : 0;
}

int Control::setOneSegOnlyMode(bool oneSegOnly) { const ModelRef m = controlModel(); return m ? m->setOneSegOnlyMode(oneSegOnly) : 0; }
int Control::getPcr(uint64_t* pcr) { const ModelRef m = controlModel(); return m ? m->getPcr(pcr) : 0; }

// Going through the setters also writes each value back, so with nothing stored the area code
// fallback 23 becomes a saved value. Results are dropped, so one refused setting does not stop
// those after it. captionController_ is used unchecked and must exist by now.
void Control::loadSavedSetting() {
  setAudioEsSetting(integerOr(kAudioEs, 1));
  setVideoEsSetting(uint8_t(integerOr(kVideoEs, 1)));
  setAudioDualMonoSetting(integerOr(kDualMono, 0));
  setAreaCode(uint8_t(integerOr(kAreaCode, 23)));
  setParentalAge(int8_t(integerOr(kParentalAge, -1)));
  setParentalPin(int16_t(integerOr(kParentalPin, -1)));
  const bool deinterlace = getDeinterlaceUDSetting();
  setDeinterlaceUDSetting(deinterlace);
  applyDeinterlaceSetting(deinterlace);
  captionController_->loadSavedSettings();
}

void Control::ClearAllData() {
  defaults().remove("UDKeyForTsList");
  const ModelRef m = controlModel();
  if (m) m->resetTsInfo();
  // These keys are only removed from storage. The model keeps what was applied to it earlier until
  // a setter or loadSavedSetting runs again.
  for (const char* key : {"UDKeyForLastChannelOne", "UDKeyForLastChannelFull", "UDKeyForSegmentIsOneseg",
                          "UDKeyForSubtitleSetting", "UDKeyForTextSuperSetting", kDualMono, kAudioEs, kVideoEs,
                          kAreaCode, kParentalPin, kParentalAge, "viewMode", "UDKeyForUseCloudStorageForDirectRec",
                          "UDKeyForCloudRecordQuality"})
    defaults().remove(key);
  pairingController_->clearPairingInfo();
}

}  // namespace mirsk
