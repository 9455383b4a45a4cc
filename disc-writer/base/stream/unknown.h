// The COM-style ground of the move chain and the file-system front end: 32-bit results,
// interface identifiers, the IUnknown slots every interface begins with, and CUnknown, the
// reference-counting base of the stages and the front end's objects. Aggregation is not
// supported: an outer unknown given to a constructor is ignored, and QueryInterface, AddRef and
// Release of an object's interfaces forward to its own CUnknown part (DECLARE_IUNKNOWN).
#pragma once

#include <atomic>
#include <cstdint>

#include "disc-writer/base/odfs/ref_count.h"

typedef int32_t HRESULT;
typedef uint32_t ULONG;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x80000002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80000005u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80000008u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

// An interface identifier as it travels (16 bytes in UUID order), and as it is written.
struct CFUUIDBytes {
  uint8_t byte[16];
};
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(CFUUIDBytes) == 16 && sizeof(GUID) == 16, "interface identifiers are 16 bytes");

constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The bytes of a GUID in UUID order, and the byte-by-byte comparison of the two forms.
CFUUIDBytes GUIDToBytes(const GUID& guid);
bool IsEqualIID(const CFUUIDBytes& iid, const GUID& guid);

class IUnknown {
 public:
  virtual HRESULT QueryInterface(CFUUIDBytes iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// A 32-bit count that starts at 0. NonDelegatingQueryInterface answers only IUnknown (with the
// object itself, after an add-reference); other identifiers give E_NOINTERFACE and a null
// result, a null out pointer E_POINTER. The release that reaches 0 sets the count back to 1
// (so that a release nested in the destruction cannot destroy twice) and deletes the object.
class CUnknown {
 public:
  CUnknown() = default;
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  virtual HRESULT NonDelegatingQueryInterface(CFUUIDBytes iid, void** out);
  virtual ULONG NonDelegeteAddRef();
  virtual ULONG NonDelegeteRelease();
  virtual ~CUnknown() = default;

 private:
  std::atomic<int32_t> m_refCount{0};
};

// The three IUnknown operations of a class deriving from an interface and CUnknown.
#define DECLARE_IUNKNOWN                                                                       \
  HRESULT QueryInterface(CFUUIDBytes iid, void** out) override {                             \
    return NonDelegatingQueryInterface(iid, out);                                             \
  }                                                                                            \
  ULONG AddRef() override { return NonDelegeteAddRef(); }                                    \
  ULONG Release() override { return NonDelegeteRelease(); }

// Holders of COM-style objects: one reference each, with CAutoRefPtr's assignment rules.
template <class T>
using CComPtr = CAutoRefPtr<T>;
