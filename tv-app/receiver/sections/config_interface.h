// The process-wide configuration hook of the receiver library: one provider object with a
// string and an integer lookup, each called with the provider, the key and the default. With
// no provider installed every lookup answers its default. ConfigInterface_destroy removes the
// provider (tests use it to reset the hook).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const char* (*ConfigInterfaceGetString)(void* config, const char* key, const char* defaultValue);
typedef int (*ConfigInterfaceGetInteger)(void* config, const char* key, int defaultValue);

void ConfigInterface_init(void* config, ConfigInterfaceGetString getString, ConfigInterfaceGetInteger getInteger);
const char* ConfigInterface_getString(const char* key, const char* defaultValue);
int ConfigInterface_getInteger(const char* key, int defaultValue);
int ConfigInterface_destroy(void);

#ifdef __cplusplus
}
#endif
