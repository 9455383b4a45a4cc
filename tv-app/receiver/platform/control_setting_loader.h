// The holder of the PSI section time-out that the receiver engine creates and hands to the
// platform layer, whose section demuxer reports it to the PAT and PMT managers. No settings
// file is read: the time-out is 7000 ms.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/cl_thread.h"

class ControlSettingLoader {
 public:
  static constexpr uint32_t kDefaultSectionTimeoutMs = 7000;

  ControlSettingLoader() = default;
  virtual ~ControlSettingLoader() = default;
  ControlSettingLoader(const ControlSettingLoader&) = delete;
  ControlSettingLoader& operator=(const ControlSettingLoader&) = delete;

  uint32_t GetSectionTimeout();

 private:
  uint32_t section_timeout_ms_ = kDefaultSectionTimeoutMs;
  Mutex mutex_;
};
