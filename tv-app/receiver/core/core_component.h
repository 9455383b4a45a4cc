// The pattern every core component of the receiver library follows: its kind record
// CCoreComponentType, the public interface base ICoreComponentBase, the component base
// CCoreComponentBase, the factory interface ICoreFactory and the factory base CCoreFactoryBase
// that holds the components in slot order and hands the platform (PD) layer down to them.
//
// Lifetime: the concrete factory creates each component, runs its init (which makes the
// interface object), stores it in its slot, and at the end runs fin and release in slot order.
// Interfaces handed out by getCoreComponentInterfaceWithType stay valid until then.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/platform/pd_interfaces.h"
#include "tv-app/receiver/runtime/cl_thread.h"

// The broadcasting standard a factory was made for (2 selects the N/M/W-EITs of the EIT
// collector; 0 and 1 the terrestrial rules of the channel record).
typedef int32_t VantorStandard;

constexpr uint32_t kCoreNotSupported = 0xC0030001u;
constexpr uint32_t kCoreNoComponent = 0xC0030002u;
constexpr uint32_t kCoreNotFound = 0xC0030004u;
constexpr uint32_t kCoreEmptyArgument = 0xC0030005u;
constexpr uint32_t kCoreWrongState = 0xC0030008u;
constexpr uint32_t kCoreNoMemory = 0xC003000Au;
constexpr uint32_t kCoreAlreadySet = 0xC0030023u;
constexpr uint32_t kCoreNoInterface = 0xC004000Au;

inline bool core_failed(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

class CCoreComponentType {
 public:
  CCoreComponentType(int32_t coreType, int32_t componentId, const char* name)
      : coreType(coreType), componentId(componentId), name(name) {}
  // Same kind: core type and id equal (the name is never compared).
  bool sameKind(const CCoreComponentType& other) const {
    return coreType == other.coreType && componentId == other.componentId;
  }

  int32_t coreType;
  int32_t componentId;
  const char* name;
};

class CCoreComponentBase;

class ICoreComponentBase {
 public:
  virtual const CCoreComponentType& type() const = 0;
  virtual bool isRunning() = 0;
  virtual CLMutex* getLock() = 0;
  virtual ~ICoreComponentBase() = default;
};

class CCoreComponentBase {
 public:
  typedef ICoreComponentBase* (*CreateInterface)(CCoreComponentBase* component);
  typedef uint32_t (*DestroyInterface)(ICoreComponentBase* interface);

  CCoreComponentBase(const CCoreComponentType& type, CreateInterface create, DestroyInterface destroy)
      : type_(type), create_interface_(create), destroy_interface_(destroy) {}
  CCoreComponentBase(const CCoreComponentBase&) = delete;
  CCoreComponentBase& operator=(const CCoreComponentBase&) = delete;

  // Creates the interface object: 0, or 0xC004000A when none was made.
  virtual uint32_t init();
  // Destroys the interface object (if any); 0.
  virtual uint32_t fin();
  // Nothing in the base; each component deletes itself.
  virtual void release() {}
  virtual bool isRunning() { return false; }
  virtual uint32_t setPDLayer(IPDLayer*) { return 0; }
  virtual uint32_t unsetPDLayer() { return 0; }
  virtual CLMutex* getLock() { return &lock_; }
  virtual ~CCoreComponentBase() = default;

  const CCoreComponentType& type() const { return type_; }
  ICoreComponentBase* getInterface() const { return interface_; }

 private:
  CCoreComponentType type_;
  CreateInterface create_interface_;
  DestroyInterface destroy_interface_;
  ICoreComponentBase* interface_ = nullptr;
  CLMutex lock_;
};

// The common slots of every interface class: the component's type, running state and lock.
template <class Interface, class Component>
class CCoreInterfaceOf : public Interface {
 public:
  explicit CCoreInterfaceOf(Component* component) : component_(component) {}
  const CCoreComponentType& type() const override { return component_->type(); }
  bool isRunning() override { return component_->isRunning(); }
  CLMutex* getLock() override { return component_->getLock(); }

 protected:
  Component* component_;
};

class ICoreFactory {
 public:
  virtual void release() = 0;
  virtual uint32_t initialize() = 0;
  virtual void finalize() = 0;
  virtual uint32_t setPDLayer(IPDLayer* layer) = 0;
  virtual uint32_t unsetPDLayer() = 0;
  virtual VantorStandard getVantorStandard() = 0;
  virtual uint32_t getCoreComponentInterfaceWithType(const CCoreComponentType& type, ICoreComponentBase** out) = 0;
  virtual ~ICoreFactory() = default;
};

class CCoreFactoryBase : public ICoreFactory {
 public:
  CCoreFactoryBase(VantorStandard standard, int32_t coreType, uint32_t count)
      : standard_(standard), core_type_(coreType), count_(count) {}
  CCoreFactoryBase(const CCoreFactoryBase&) = delete;
  CCoreFactoryBase& operator=(const CCoreFactoryBase&) = delete;

  // Every slot in order: isRunning (unused), then setPDLayer (result unused); keeps the layer; 0.
  uint32_t setPDLayer(IPDLayer* layer) override;
  // Every slot in order: isRunning, then unsetPDLayer; clears the layer; 0.
  uint32_t unsetPDLayer() override;
  VantorStandard getVantorStandard() override { return standard_; }
  // The first slot of the same kind: 0; none: *out = null and 0xC0030002.
  uint32_t getCoreComponentInterfaceWithType(const CCoreComponentType& type, ICoreComponentBase** out) override;

  // count null slots: 0, or 0xC003000A.
  uint32_t allocateCoreComponentHolder();
  void setCoreComponentAtIndex(CCoreComponentBase* component, uint32_t index);
  CCoreComponentBase* getCoreComponentAtIndex(uint32_t index) const;
  void deallocateCoreComponentHolder();
  uint32_t componentCount() const { return count_; }
  IPDLayer* pdLayer() const { return layer_; }

 protected:
  ~CCoreFactoryBase() override;

 private:
  VantorStandard standard_;
  int32_t core_type_;
  IPDLayer* layer_ = nullptr;
  uint32_t count_;
  CCoreComponentBase** holder_ = nullptr;
};
