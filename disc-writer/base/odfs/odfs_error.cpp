/*
 * Translates five HRESULT values to the library's own codes and passes every other value through
 * unchanged, zero included.
 */
#include "disc-writer/base/odfs/odfs_error.h"

ODFS_ERROR HRESULT_TO_ODFS_ERROR(uint32_t hr) {
  switch (hr) {
    case 0x80000002u: return ODFS_E_NO_MEMORY;
    case 0x80000003u: return ODFS_E_INVALID_ARG;
    case 0x80000007u: return ODFS_E_ABORTED;
    case 0x80000009u: return ODFS_E_ACCESS_DENIED;
    case 0x80070102u: return ODFS_E_TIMEOUT;
    default: return hr;
  }
}
