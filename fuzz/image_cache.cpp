// Fuzz target: the image cache's reader of its enciphered form. The first byte chooses what
// the rest is: 0, the cache data as read from a file; anything else, the deciphered archive,
// which is enciphered here first so that the archive and picture readers behind the cipher
// are reached too. The cache must come out whole or empty, and write back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tv-app/model/crypt.h"
#include "tv-app/model/image_manager.h"

namespace {
const char kKey[] = "fuzzcachekey0016";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] != 0) {
    auto enciphered = mirsk::encryptWithKey(bytes, kKey);
    if (!enciphered) return 0;
    bytes = std::move(*enciphered);
  }
  mirsk::ImageManager cache(bytes, kKey);
  if (cache.count() > 0) {
    auto again = cache.getEncryptedData();
    if (!again || mirsk::ImageManager(*again, kKey).count() != cache.count()) __builtin_trap();
  }
  return 0;
}
