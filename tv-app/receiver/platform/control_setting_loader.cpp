/*
 * Reads the section time-out while holding the mutex that guards it.
 */
#include "tv-app/receiver/platform/control_setting_loader.h"

uint32_t ControlSettingLoader::GetSectionTimeout() {
  Lock hold(mutex_);
  return section_timeout_ms_;
}
