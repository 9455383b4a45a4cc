// The notification centre of the receiver library: one list of observers per notification
// type, called synchronously on the posting thread. A poster creates its CUNotification
// objects once, sets the value before each post and deletes them when it is finalised; the
// centre neither copies nor deletes them, and an observer uses the view only during its call.
// The centre takes no lock: observers are added and removed while no post of their type runs.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/ucontainer.h"

constexpr uint32_t kUNotificationNoType = 0xC0060004;

class IUNotification {
 public:
  virtual ~IUNotification() = default;
  virtual void* getSender() const = 0;
  virtual uint32_t getType() const = 0;
  virtual uint32_t getValue() const = 0;
};

class CUNotification : public IUContainerContent, public IUNotification {
 public:
  CUNotification(void* sender, uint32_t type, uint32_t value = 0) : sender_(sender), type_(type), value_(value) {}
  ~CUNotification() override = default;
  CUNotification(const CUNotification&) = delete;
  CUNotification& operator=(const CUNotification&) = delete;

  // Two notifications never compare equal, less or greater.
  bool operator==(const IUContainerContent&) const override { return false; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  void* getSender() const override { return sender_; }
  uint32_t getType() const override { return type_; }
  uint32_t getValue() const override { return value_; }

  void setSender(void* sender) { sender_ = sender; }
  void setType(uint32_t type) { type_ = type; }
  void setValue(uint32_t value) { value_ = value; }

 private:
  void* sender_;
  uint32_t type_;
  uint32_t value_;
};

typedef void (*UNotificationCallback)(void* userPointer, IUNotification* notification);

// A registration: equal when callback and user pointer are equal.
class CUObserver : public IUContainerContent {
 public:
  CUObserver(UNotificationCallback callback, void* userPointer) : callback(callback), userPointer(userPointer) {}
  bool operator==(const IUContainerContent& other) const override;
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  UNotificationCallback callback;
  void* userPointer;
};

class IUNotificationCenter {
 public:
  virtual ~IUNotificationCenter() = default;
  virtual uint32_t addObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) = 0;
  virtual uint32_t removeObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) = 0;
  virtual bool hasObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) = 0;
  virtual uint32_t postNotification(CUNotification* notification) = 0;
};

class CUNotificationCenter : public IUNotificationCenter {
 public:
  CUNotificationCenter() = default;
  ~CUNotificationCenter() override;
  CUNotificationCenter(const CUNotificationCenter&) = delete;
  CUNotificationCenter& operator=(const CUNotificationCenter&) = delete;

  // `count` types from `baseKey` on, each with an empty list; 0 or 0xC006000A.
  uint32_t initialize(uint32_t count, uint32_t baseKey);
  // 0 when registered or already registered; 0xC0060004 for a type without a list.
  uint32_t addObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) override;
  // Removes every equal registration; 0 also when there was none.
  uint32_t removeObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) override;
  bool hasObserver(UNotificationCallback callback, void* userPointer, const uint32_t& type) override;
  // Calls every observer of the notification's type in registration order; 0xC0060004 for a
  // null notification or a type without a list.
  uint32_t postNotification(CUNotification* notification) override;
  // Deletes every list; afterwards every type is one without a list.
  void finalize();

 private:
  CUList* list_of(uint32_t type) const;

  CUVector* lists_ = nullptr;
  uint32_t base_key_ = 0;
};
