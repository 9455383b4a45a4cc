/*
 * Makes and destroys a component's interface object through the two function pointers given at
 * construction, and keeps a factory's components in a fixed number of slots. The slots must be
 * allocated before a component is stored. They hold plain pointers: freeing the array does not
 * delete the components.
 */
#include "tv-app/receiver/core/core_component.h"

#include <new>

uint32_t CCoreComponentBase::init() {
  interface_ = create_interface_ != nullptr ? create_interface_(this) : nullptr;
  return interface_ != nullptr ? 0 : kCoreNoInterface;
}

uint32_t CCoreComponentBase::fin() {
  if (interface_ != nullptr && destroy_interface_ != nullptr) destroy_interface_(interface_);
  // Cleared so that a second fin finds nothing to destroy.
  interface_ = nullptr;
  return 0;
}

CCoreFactoryBase::~CCoreFactoryBase() { deallocateCoreComponentHolder(); }

uint32_t CCoreFactoryBase::setPDLayer(IPDLayer* layer) {
  for (uint32_t i = 0; holder_ != nullptr && i < count_; ++i) {
    if (holder_[i] == nullptr) continue;
    (void)holder_[i]->isRunning();
    (void)holder_[i]->setPDLayer(layer);
  }
  layer_ = layer;
  return 0;
}

uint32_t CCoreFactoryBase::unsetPDLayer() {
  for (uint32_t i = 0; holder_ != nullptr && i < count_; ++i) {
    if (holder_[i] == nullptr) continue;
    (void)holder_[i]->isRunning();
    (void)holder_[i]->unsetPDLayer();
  }
  layer_ = nullptr;
  return 0;
}

uint32_t CCoreFactoryBase::getCoreComponentInterfaceWithType(const CCoreComponentType& type,
                                                             ICoreComponentBase** out) {
  if (out == nullptr) return kCoreEmptyArgument;
  for (uint32_t i = 0; holder_ != nullptr && i < count_; ++i) {
    // The first matching slot decides; a component without an interface object still answers 0,
    // with *out null.
    if (holder_[i] != nullptr && holder_[i]->type().sameKind(type)) {
      *out = holder_[i]->getInterface();
      return 0;
    }
  }
  *out = nullptr;
  return kCoreNoComponent;
}

uint32_t CCoreFactoryBase::allocateCoreComponentHolder() {
  if (holder_ != nullptr) return 0;
  // The trailing parentheses set each slot to null, which the loops test for. A count of 0 still
  // allocates one element, but no index passes the range checks then.
  holder_ = new (std::nothrow) CCoreComponentBase*[count_ == 0 ? 1 : count_]();
  return holder_ != nullptr ? 0 : kCoreNoMemory;
}

void CCoreFactoryBase::setCoreComponentAtIndex(CCoreComponentBase* component, uint32_t index) {
  if (holder_ != nullptr && index < count_) holder_[index] = component;
}

CCoreComponentBase* CCoreFactoryBase::getCoreComponentAtIndex(uint32_t index) const {
  return holder_ != nullptr && index < count_ ? holder_[index] : nullptr;
}

void CCoreFactoryBase::deallocateCoreComponentHolder() {
  delete[] holder_;
  holder_ = nullptr;
}
