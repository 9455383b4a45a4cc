// The Vantor layer's scanners and preference manager as the receiver's scanners see them: the
// channel scanner that tunes one frequency at a time and collects the services found, the
// preference manager that keeps the channel lists per broadcast type and the area code, the
// bulletin-board scanner, and the programme scanner (only held here). Only the operations the
// receiver calls are declared; the Vantor layer implements them. Answers are library results
// (a value with both top bits set is a failure).
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/arib_service_scanner.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/vantor_program_table.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

constexpr uint32_t kVantorScanNotActive = 0xC0040008u;
constexpr uint32_t kVantorScanBadArgument = 0xC0040005u;
constexpr uint32_t kVantorScanNoLock = 0xC0040026u;
constexpr uint32_t kVantorAreaCodeUnset = 0xC0040004u;

class IVantorPreferenceManager : public IVantorUnknown {
 public:
  virtual uint32_t getAreaCode(eAreaCode* out) = 0;
  virtual uint32_t setAreaCode(eAreaCode code) = 0;
  // The list stays the manager's; it is valid between lockChannelList and unlockChannelList.
  virtual uint32_t lockChannelList(VantorBroadcastType type) = 0;
  virtual uint32_t getChannelList(VantorBroadcastType type, IUList** out) = 0;
  virtual uint32_t unlockChannelList(VantorBroadcastType type) = 0;
  virtual uint32_t clearChannelList(VantorBroadcastType type) = 0;
  // Copies the channels of the list.
  virtual uint32_t setChannelList(VantorBroadcastType type, IUList* list) = 0;

 protected:
  ~IVantorPreferenceManager() override = default;
};

class IVantorChannelScanner : public IVantorUnknown {
 public:
  // Starts a scan run of one broadcast type and keeps the remote-control table (it must stay
  // valid until the run ends). For terrestrial runs an unset area code answers 0xC0040004.
  virtual uint32_t start(VantorBroadcastType type, int32_t registerType, const RemoconTable* table,
                         uint32_t count) = 0;
  // End the run keeping (stop) or dropping (cancel) what it stored; 0xC0040008 without a run.
  virtual uint32_t stop() = 0;
  virtual uint32_t cancel() = 0;
  // Tunes the frequency and collects, within the time-out, the services found as new
  // CVantorChannel objects into `found` and into the preference manager's list.
  virtual uint32_t doScan(uint32_t frequency, uint16_t transportStreamId, int32_t timeoutMs, IUList* found,
                          IUList* other) = 0;

 protected:
  ~IVantorChannelScanner() override = default;
};

class IVantorBoardScanner : public IVantorUnknown {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t getBoardInformation(IUList* list) = 0;

 protected:
  ~IVantorBoardScanner() override = default;
};

// The receiver's programme scanner keeps this pointer for the receiver engine and calls none
// of its operations.
class IVantorProgramScanner : public IVantorUnknown {
 protected:
  ~IVantorProgramScanner() override = default;
};
