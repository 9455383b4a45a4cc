/*
 * Keeps the installed provider in one process-wide object and forwards each lookup to it. One
 * mutex guards the callbacks and their config pointer together, so a lookup on another thread sees
 * either the old set or the new one.
 */
#include "tv-app/receiver/sections/config_interface.h"

#include <mutex>

namespace {

struct Provider {
  std::mutex lock;
  void* config = nullptr;
  ConfigInterfaceGetString get_string = nullptr;
  ConfigInterfaceGetInteger get_integer = nullptr;
};

Provider& provider() {
  static Provider p;
  return p;
}

}  // namespace

extern "C" {

void ConfigInterface_init(void* config, ConfigInterfaceGetString getString, ConfigInterfaceGetInteger getInteger) {
  Provider& p = provider();
  std::lock_guard<std::mutex> hold(p.lock);
  p.config = config;
  p.get_string = getString;
  p.get_integer = getInteger;
}

const char* ConfigInterface_getString(const char* key, const char* defaultValue) {
  Provider& p = provider();
  std::lock_guard<std::mutex> hold(p.lock);
  // The callback runs with the lock held, so it must not call back into these functions, and
  // destroy waits until a running lookup has returned.
  return p.get_string ? p.get_string(p.config, key, defaultValue) : defaultValue;
}

int ConfigInterface_getInteger(const char* key, int defaultValue) {
  Provider& p = provider();
  std::lock_guard<std::mutex> hold(p.lock);
  return p.get_integer ? p.get_integer(p.config, key, defaultValue) : defaultValue;
}

int ConfigInterface_destroy(void) {
  Provider& p = provider();
  std::lock_guard<std::mutex> hold(p.lock);
  p.config = nullptr;
  p.get_string = nullptr;
  p.get_integer = nullptr;
  return 0;
}
}
