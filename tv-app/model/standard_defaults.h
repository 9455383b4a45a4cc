// The application's standard user defaults and the look-ups with a fallback that the model's
// sources share: one definition each, so that sources compiled together in one unit agree.
#pragma once

#include <cstdint>

#include "platform/defaults/user_defaults.h"

namespace mirsk {

inline quarn::UserDefaults& defaults() { return quarn::UserDefaults::standard(); }

// The stored integer or boolean under key, or fallback when none is stored.
inline int64_t integerOr(const char* key, int64_t fallback) {
  return defaults().contains(key) ? defaults().integer(key) : fallback;
}
inline bool booleanOr(const char* key, bool fallback) {
  return defaults().contains(key) ? defaults().boolean(key) : fallback;
}

}  // namespace mirsk
