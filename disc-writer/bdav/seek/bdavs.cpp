// The seven BDAVS_ functions, each a forward to CSeekStream. Memory exhaustion inside the
// analyser is answered with -20000; nothing is thrown across the interface.
#include "disc-writer/bdav/seek/bdavs.h"

#include <new>

#include "disc-writer/bdav/seek/seek_stream.h"

using _BDAV_SEEK_LIB::CSeekStream;

namespace {

CSeekStream* of(BDAVS_HANDLE h) { return static_cast<CSeekStream*>(h); }

// Returns the lambda's result unchanged. The null test runs before the cast, so the lambdas use
// their pointer untested, and a std::bad_alloc thrown during the call ends here instead of
// unwinding into a C caller.
template <typename F>
int32_t guarded(BDAVS_HANDLE h, F call) {
  if (!h) return _BDAV_SEEK_LIB::kBdavsNullHandle;
  try {
    return call(of(h));
  } catch (const std::bad_alloc&) {
    return _BDAV_SEEK_LIB::kBdavsNoMemory;
  }
}

}  // namespace

extern "C" {

int32_t BDAVS_getLibraryVersion(void) { return BDAVS_LIBRARY_VERSION; }

int32_t BDAVS_createSeekHdl(BDAVS_HANDLE* handle) {
  if (!handle) return _BDAV_SEEK_LIB::kBdavsNullHandle;
  *handle = new (std::nothrow) CSeekStream();
  // The nothrow form of new gives null on a failed allocation, so the caller's variable then holds
  // null, which the functions taking a handle refuse.
  return *handle ? 0 : _BDAV_SEEK_LIB::kBdavsNoMemory;
}

int32_t BDAVS_setConfigure(BDAVS_HANDLE h, uint32_t item, void* record, uint32_t) {
  return guarded(h, [&](CSeekStream* s) { return s->SetConfigure(item, record); });
}

int32_t BDAVS_detectConfigure(BDAVS_HANDLE h) {
  return guarded(h, [](CSeekStream* s) { return s->DetectConfigure(); });
}

int32_t BDAVS_seekStream(BDAVS_HANDLE h, const uint8_t* data, uint32_t length, uint8_t last) {
  return guarded(h, [&](CSeekStream* s) { return s->SeekStream(data, length, last != 0); });
}

int32_t BDAVS_getProperty(BDAVS_HANDLE h, _BDAVS_ATC_STREAM_INFO** info) {
  return guarded(h, [&](CSeekStream* s) { return s->GetProperty(info); });
}

int32_t BDAVS_deleteHandle(BDAVS_HANDLE h) {
  if (!h) return _BDAV_SEEK_LIB::kBdavsNullHandle;
  // The cast back matters: deleting through the void pointer would be undefined and could skip the
  // analyser's destructor.
  delete of(h);
  return 0;
}

}
