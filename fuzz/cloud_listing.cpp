// Fuzz target: the object-store client's reader of a JSON container listing, at a few starts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tv-app/cloud/baidu_repository.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<mirsk::BaiduFile> page;
  for (int start : {0, 1, 3}) {
    const int rc = mirsk::baiduReadListing(text, start, 2, page);
    if (rc == 0 && (page.empty() || page.size() > 2)) __builtin_trap();
    if (rc != 0 && !page.empty() && rc != 3) __builtin_trap();
  }
  return 0;
}
