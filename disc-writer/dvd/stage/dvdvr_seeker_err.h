// The failure of a DVD-VR library call inside the DVD-VR seeker and format object: the name of
// the call and the interface result its library result maps to. Raised and caught inside their
// operations only; it never leaves an interface.
#pragma once

#include <cstdint>
#include <exception>

#include "disc-writer/base/stream/unknown.h"

struct DVDMVRSeekerErr : std::exception {
  DVDMVRSeekerErr(const char* call, HRESULT result) : call(call), result(result) {}
  const char* call;  // static text, such as "DVDVR_A_addVOB_Once()"
  HRESULT result;
};

// A DVD-VR library result mapped by its kind's base (-10000, -20000, -30000): the base is an
// invalid handle, base - 1 memory, base - 2 to base - 5 a failure, base - 6 an invalid
// argument, anything else unexpected.
inline HRESULT MapDvdvrResult(int32_t base, int32_t r) {
  if (r == 0) return S_OK;
  if (r == base) return static_cast<HRESULT>(0x80000006u);
  if (r == base - 1) return E_OUTOFMEMORY;
  if (r <= base - 2 && r >= base - 5) return E_FAIL;
  if (r == base - 6) return E_INVALIDARG;
  return E_UNEXPECTED;
}

// Raises the failure of `call` when its result is not 0.
inline void CheckDvdvr(const char* call, int32_t base, int32_t r) {
  if (r != 0) throw DVDMVRSeekerErr(call, MapDvdvrResult(base, r));
}
