#include "tuner-server/proxy/proxy_options.h"

#include <atomic>

namespace {
std::atomic<int32_t> s_procnum{0};
std::atomic<int32_t> s_hastuner{1};
}  // namespace

extern "C" void TunerIFProxy_SetStartOptions(int32_t procnum, int32_t hastuner) {
  s_procnum = procnum;
  s_hastuner = hastuner;
}
extern "C" int32_t TunerIFProxy_OwnInstance(void) { return s_procnum; }
extern "C" int32_t TunerIFProxy_HasTuner(void) { return s_hastuner; }
