#include "disc-writer/base/stream/unknown.h"

#include <cstring>

CFUUIDBytes GUIDToBytes(const GUID& guid) {
  CFUUIDBytes out{};
  for (int i = 0; i < 4; ++i) out.byte[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
  out.byte[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  out.byte[5] = static_cast<uint8_t>(guid.Data2);
  out.byte[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  out.byte[7] = static_cast<uint8_t>(guid.Data3);
  std::memcpy(out.byte + 8, guid.Data4, 8);
  return out;
}

bool IsEqualIID(const CFUUIDBytes& iid, const GUID& guid) {
  const CFUUIDBytes bytes = GUIDToBytes(guid);
  return std::memcmp(iid.byte, bytes.byte, sizeof bytes.byte) == 0;
}

HRESULT CUnknown::NonDelegatingQueryInterface(CFUUIDBytes iid, void** out) {
  if (!out) return E_POINTER;
  if (!IsEqualIID(iid, IID_IUnknown)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  NonDelegeteAddRef();
  *out = this;
  return S_OK;
}

ULONG CUnknown::NonDelegeteAddRef() {
  const int32_t count = m_refCount.fetch_add(1) + 1;
  return static_cast<ULONG>(count < 1 ? 1 : count);
}

ULONG CUnknown::NonDelegeteRelease() {
  const int32_t count = m_refCount.fetch_sub(1) - 1;
  if (count != 0) return static_cast<ULONG>(count);
  m_refCount.store(1);
  delete this;
  return 0;
}
