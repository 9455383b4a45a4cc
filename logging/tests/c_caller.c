/* Proves the public header serves C callers: sets up a writer and logs through it. */
#include "logging/scrivel.h"

void scrivel_c_caller(const char* name, const char* path) {
  LUAdd_(name);
  LUSetPath_(name, path);
  LUSetEncryptFlag_(name, false);
  LUWrite_(name, 3, "from C");
}
