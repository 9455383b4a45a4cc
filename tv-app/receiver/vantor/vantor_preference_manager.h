// CVantorPreferenceManager: the layer object that keeps the receiver's settings inside the
// library. The channel list of each broadcast type and the area code are the core service data
// storage's; the prefecture code belongs to the caption PES handler; the region code is kept
// here. Replacing a list is refused while an activity holds the layer's busy status.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/core/text_super_pes_handler.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

typedef int32_t eRegionCode;

constexpr uint32_t kVantorObjectMissing = 0xC0040003u;
constexpr uint32_t kVantorMissingPart = 0xC0040005u;
constexpr uint32_t kVantorNoList = 0xC0040007u;
constexpr uint32_t kVantorWrongState = 0xC0040008u;
constexpr uint32_t kVantorLayerNoMemory = 0xC004000Au;

class CVantorPreferenceManager : public CVantorObject<IVantorPreferenceManager> {
 public:
  explicit CVantorPreferenceManager(CVantorStatus* status) : CVantorObject(status) {}

  // 0xC0040005 for a null factory or centre; a failed component look-up's code unchanged.
  uint32_t initialize(ICoreFactory* factory, IUNotificationCenter* centre);
  uint32_t finalize();

  // The superimposed-text PES handler's (its filter takes effect at the next PMT); 0xC0040003
  // when the factory had no handler; a null out answers the handler's 0xC0050005.
  uint32_t setPrefectureCode(ePrefectureCode code);
  uint32_t getPrefectureCode(ePrefectureCode* out);
  uint32_t setAreaCode(eAreaCode code) override;
  uint32_t getAreaCode(eAreaCode* out) override;
  uint32_t setRegionCode(eRegionCode code);
  uint32_t getRegionCode(eRegionCode* out);
  bool hasChannelList(VantorBroadcastType type);
  // Refused with 0xC0040008 while an activity runs.
  uint32_t setChannelList(VantorBroadcastType type, IUList* list) override;
  // The storage's list (or null); read it between lockChannelList and unlockChannelList.
  uint32_t getChannelList(VantorBroadcastType type, IUList** out) override;
  uint32_t clearChannelList(VantorBroadcastType type) override;
  uint32_t lockChannelList(VantorBroadcastType type) override;
  uint32_t unlockChannelList(VantorBroadcastType type) override;
  // Appends a copy of every channel of the type's list to `out`: 0xC0040007 without a list.
  uint32_t copyChannelList(VantorBroadcastType type, IUList* out);
  // A flag nothing reads.
  void enableSetChannelList() { set_list_enabled_ = true; }
  void disableSetChannelList() { set_list_enabled_ = false; }

 private:
  ~CVantorPreferenceManager() override = default;

  ICoreFactory* factory_ = nullptr;
  IUNotificationCenter* centre_ = nullptr;
  ICoreAribServiceDataStorage* storage_ = nullptr;
  ICoreTextSuperPesHandler* caption_ = nullptr;
  eRegionCode region_ = 0;
  bool set_list_enabled_ = false;
};
