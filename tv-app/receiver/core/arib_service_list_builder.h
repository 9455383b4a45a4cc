// The service-list builder core component ("CoreArib::ServiceListBuilder", id 12) and its
// delegates, one per broadcast type. A delegate collects the channels a scan finds (one per
// service id) and builds the channel list of its type; the terrestrial delegate also gives
// services that share a remote-control key branch numbers by area and transport stream.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"

class CCoreAribFactory;
class CSectionServer;

class CCoreAribServiceListBuilderDelegate {
 public:
  CCoreAribServiceListBuilderDelegate() = default;
  virtual ~CCoreAribServiceListBuilderDelegate();
  CCoreAribServiceListBuilderDelegate(const CCoreAribServiceListBuilderDelegate&) = delete;
  CCoreAribServiceListBuilderDelegate& operator=(const CCoreAribServiceListBuilderDelegate&) = delete;

  // 0, or 0xC004000A when the channel list cannot be made.
  virtual uint32_t init();
  virtual uint32_t fin();
  // enable false: 0xC0030002. Otherwise clears, stores the areas and allows add.
  virtual uint32_t setup(bool enable, eAreaCode first, eAreaCode second);
  virtual uint32_t setup(bool noBranching);
  // The delegate's own list (it stays the delegate's); add needs a new setup afterwards.
  virtual uint32_t buildup(IUList** out);
  virtual uint32_t clear();
  // Before setup 0xC0030004; a service id already listed adds nothing (0); 0xC004000A when
  // the copy cannot be made.
  virtual uint32_t add(CVantorChannel* channel);

  eAreaCode firstArea() const { return first_area_; }
  eAreaCode secondArea() const { return second_area_; }

 protected:
  // Appends a copy; 0 or 0xC004000A.
  uint32_t append(const CVantorChannel* channel);
  CVantorChannel* findService(uint16_t serviceId) const;

  int32_t value_ = -1;
  eAreaCode first_area_ = kAreaCodeUnset;
  eAreaCode second_area_ = kAreaCodeUnset;
  CUList* list_ = nullptr;
  CLMutex mutex_;
  bool set_up_ = false;
  bool no_branching_ = false;
};

class CCoreAribServiceListBuilderDelegateTMM : public CCoreAribServiceListBuilderDelegate {};
class CCoreAribServiceListBuilderDelegateBS : public CCoreAribServiceListBuilderDelegate {};
class CCoreAribServiceListBuilderDelegateCS : public CCoreAribServiceListBuilderDelegate {};

class CCoreAribServiceListBuilderDelegateTR : public CCoreAribServiceListBuilderDelegate {
 public:
  static constexpr uint32_t kKeys = 12, kBuckets = 11;
  static constexpr VantorServiceType kEngineeringService = 6;

  ~CCoreAribServiceListBuilderDelegateTR() override;
  uint32_t init() override;
  uint32_t fin() override;
  // Either area 63: 0xC0030004; enable false: 0xC0030002.
  uint32_t setup(bool enable, eAreaCode first, eAreaCode second) override;
  uint32_t buildup(IUList** out) override;
  uint32_t clear() override;
  // Of two records with one service id the one with the larger ordering value (the reception
  // level read unsigned) stays; with equal values the first.
  uint32_t add(CVantorChannel* channel) override;

  void invalidateServicesWithRemoteControlKey();
  void collectServiceWithRemoteControlKey(uint32_t key);
  void branchEachServicesWithRemoteControlKey(uint32_t key);
  void rebranchServices(uint32_t threeDigitNumber);
  void branchEngineeringServices();

 private:
  CUList* bucket(uint32_t key, uint32_t index) const { return buckets_[key - 1][index]; }
  void freeBuckets();
  void freeNumbers();

  CUList* buckets_[kKeys][kBuckets] = {};
  uint32_t* numbers_ = nullptr;
  uint32_t number_count_ = 0;
};

class ICoreAribServiceListBuilder : public ICoreComponentBase {
 public:
  // Above 3 the current delegate is cleared and 0xC0030004 returned.
  virtual uint32_t setBroadcastType(VantorBroadcastType type) = 0;
  // Forwarded to the current delegate; 0xC0030008 without one.
  virtual uint32_t setup(bool flag, eAreaCode area, eAreaCode wideArea) = 0;
  virtual uint32_t setup(bool flag) = 0;
  virtual uint32_t buildup(IUList** out) = 0;
  virtual uint32_t clear() = 0;
  virtual uint32_t add(CVantorChannel* channel) = 0;
};

class CCoreAribServiceListBuilder : public CCoreComponentBase {
 public:
  static const CCoreComponentType s_componentType_;
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);

  uint32_t init() override;
  uint32_t fin() override;
  void release() override { delete this; }

  // The delegate of a type; 0xC0030004 for a null out or a type outside 0 to 3.
  uint32_t getObject(VantorBroadcastType type, CCoreAribServiceListBuilderDelegate** out);

 private:
  CCoreAribServiceListBuilder();
  ~CCoreAribServiceListBuilder() override = default;

  CCoreAribServiceListBuilderDelegateTR terrestrial_;
  CCoreAribServiceListBuilderDelegateTMM mobile_;
  CCoreAribServiceListBuilderDelegateBS bs_;
  CCoreAribServiceListBuilderDelegateCS cs_;
};
