// The elementary streams of one kind (video or audio) that the stream's PMT lists, as the
// platform decoders ask for them: which PID is the default component (the lowest component
// tag). Written by the platform-layer adapter, read by the decoders' threads.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/cmc.h"

// One elementary stream as the library's objects hand it out (the holder reads tag and PID).
struct VantorComponent {
  uint8_t componentTag;
  uint16_t pid;
  uint32_t qualityLevel = 0xFFFFFFFFu;  // none
  uint32_t mediaType = 255;             // the PMT stream_type; 255: none
};

class ComponentHolder {
 public:
  static constexpr uint32_t kMaxComponents = 8;

  ComponentHolder();
  ~ComponentHolder();
  ComponentHolder(const ComponentHolder&) = delete;
  ComponentHolder& operator=(const ComponentHolder&) = delete;

  // Keeps the first min(count, 8) records in order; a null array with a count keeps none.
  void setComponent(const VantorComponent* components, uint32_t count);
  // True when the first entry with this PID carries the lowest tag; false for an unknown PID.
  bool isDefaultComponent(uint16_t pid);

 private:
  struct Entry {
    uint8_t tag;
    uint16_t pid;
  };
  cmc_mutex_t mutex_;
  Entry entries_[kMaxComponents] = {};
  uint32_t count_ = 0;
  uint8_t lowest_tag_ = 255;
};
