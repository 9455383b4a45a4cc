// Stores a service's key in the settings' enciphered form, as the fakes' settings do: a random
// key picked from random material at random positions, the text enciphered under it.
#pragma once

#include <openssl/rand.h>

#include <cstdio>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "tv-app/cloud/cloud_settings.h"

namespace cloudtest {

inline std::string hexOf(const mirsk::CloudBytes& b) {
  std::string out;
  char two[3];
  for (uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

inline void storeCloudKey(quarn::UserDefaults& d, const mirsk::CloudKeySettings& keys, const std::string& text) {
  mirsk::CloudBytes material(64);
  RAND_bytes(material.data(), int(material.size()));
  std::string indexes;
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) {
    const int at = (i * 7 + 3) % 64;
    key[i] = material[size_t(at)];
    indexes += (i ? "," : "") + std::to_string(at);
  }
  d.set(keys.block, quarn::Value(hexOf(*mirsk::encryptWithKeyByte(mirsk::CloudBytes(text.begin(), text.end()), key))));
  d.set(keys.material, quarn::Value(hexOf(material)));
  d.set(keys.indexes, quarn::Value(indexes));
}

}  // namespace cloudtest
