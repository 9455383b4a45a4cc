// The component that stands in for a core component kind whose module is not written yet:
// init succeeds and makes an interface with the common operations only; every operation of
// its own answers 0xC0030001 (not supported). Each stand-in file creates one of these with
// its kind's type record.
#pragma once

#include <new>

#include "tv-app/receiver/core/core_component.h"

class CCoreStandinComponent : public CCoreComponentBase {
 public:
  explicit CCoreStandinComponent(const CCoreComponentType& type)
      : CCoreComponentBase(type, createInterface, destroyInterface) {}
  static CCoreComponentBase* create(int32_t id, const char* name) {
    return new (std::nothrow) CCoreStandinComponent(CCoreComponentType(0, id, name));
  }
  void release() override { delete this; }
  uint32_t setPDLayer(IPDLayer*) override { return kCoreNotSupported; }
  uint32_t unsetPDLayer() override { return kCoreNotSupported; }

 private:
  class Interface : public CCoreInterfaceOf<ICoreComponentBase, CCoreStandinComponent> {
   public:
    using CCoreInterfaceOf::CCoreInterfaceOf;
  };
  static ICoreComponentBase* createInterface(CCoreComponentBase* c) {
    return new (std::nothrow) Interface(static_cast<CCoreStandinComponent*>(c));
  }
  static uint32_t destroyInterface(ICoreComponentBase* i) {
    delete i;
    return 0;
  }
};
