/*
 * Keeps a short list of streams and their lowest tag under one mutex, so a lookup never sees a
 * half-replaced list.
 */
#include "tv-app/receiver/platform/component_holder.h"

ComponentHolder::ComponentHolder() { cmc_mutex_init(&mutex_); }

ComponentHolder::~ComponentHolder() { cmc_mutex_term(&mutex_); }

void ComponentHolder::setComponent(const VantorComponent* components, uint32_t count) {
  cmc_mutex_lock(&mutex_);
  if (!components) count = 0;
  if (count > kMaxComponents) count = kMaxComponents;
  // Taken over the kept entries only: tags 3, 1, 2 give 1, and a ninth record has no say.
  uint8_t lowest = 255;
  for (uint32_t i = 0; i < count; ++i) {
    entries_[i].tag = components[i].componentTag;
    entries_[i].pid = components[i].pid;
    if (entries_[i].tag < lowest) lowest = entries_[i].tag;
  }
  count_ = count;
  lowest_tag_ = lowest;
  cmc_mutex_unlock(&mutex_);
}

bool ComponentHolder::isDefaultComponent(uint16_t pid) {
  cmc_mutex_lock(&mutex_);
  bool result = false;
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].pid == pid) {
      // Entries that share the lowest tag all count as default.
      result = entries_[i].tag == lowest_tag_;
      break;
    }
  }
  cmc_mutex_unlock(&mutex_);
  return result;
}
