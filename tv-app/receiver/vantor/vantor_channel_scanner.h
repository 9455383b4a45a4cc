// CVantorChannelScanner: finds the services of a broadcast type one physical channel at a time.
// A run (start ... stop or cancel) holds the layer's busy status; each doScan tunes the
// frequency through the tuner component, starts the service scanner, the CA-alternative
// component and the stream, waits until both have reported every expected part (or the
// time-out, or the run ends), and hands back the services found, which also go to the
// service-list builder; stop makes the builder's list the stored channel list of the type.
//
// Threads: doScan waits on the scan thread; the progress callbacks come from the section
// server's dispatcher; stop and cancel may come from a third thread. One scanner mutex guards
// the progress masks, the failure code, the run's type and the scanning flag.
#pragma once

#include <stdint.h>

#include <mutex>

#include "tv-app/receiver/core/arib_ca_alternative.h"
#include "tv-app/receiver/core/arib_service_list_builder.h"
#include "tv-app/receiver/core/arib_service_scanner.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

class ICoreAribTuner;
class ICoreAribStream;
class ICoreAribServiceDataStorage;

// The answers of doScan that end it without a failure: no services found within the time-out,
// and the run stopped or cancelled meanwhile.
constexpr uint32_t kVantorScanNothingFound = 0x26u;
constexpr uint32_t kVantorScanRunEnded = 0x27u;

// A CA-alternative message as the CA-alternative component delivers it.
class CVantorCaAlternativeMessage : public IUContainerContent {
 public:
  static constexpr unsigned kMessageBytes = 161;
  bool operator==(const IUContainerContent& other) const override {
    const auto* o = dynamic_cast<const CVantorCaAlternativeMessage*>(&other);
    return o != nullptr && o->message_number == message_number;
  }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }

  uint8_t message_number = 0;
  uint8_t message[kMessageBytes] = {};
};

class CVantorChannelScanner : public CVantorObject<IVantorChannelScanner> {
 public:
  explicit CVantorChannelScanner(CVantorStatus* status) : CVantorObject(status) {}

  // 0xC0040005 when the tuner, stream, service scanner, CA-alternative component or storage
  // is missing.
  uint32_t initialize(ICoreFactory* factory);
  uint32_t finalize();

  // Takes the busy status; a terrestrial run needs the storage's area code (0xC0040004).
  uint32_t start(VantorBroadcastType type, bool registerFlag, const RemoconTable* table, uint32_t count);
  // The same with the flag set; register type 0 also sets the builder up for registration.
  uint32_t start(VantorBroadcastType type, int32_t registerType, const RemoconTable* table, uint32_t count) override;
  uint32_t stop() override;
  uint32_t cancel() override;
  // 0, 0x26 (nothing found in time), 0x27 (the run ended), 0xC0040026 (no lock) or a failure.
  uint32_t doScan(uint32_t frequency, uint16_t transportStreamId, int32_t timeoutMs, IUList* found,
                  IUList* messages) override;

 private:
  ~CVantorChannelScanner() override;
  static void serviceListUpdated(void* self, IUNotification* note);
  static void serviceListUpdateFailed(void* self, IUNotification* note);
  static void caAlternativeInfoUpdated(void* self, IUNotification* note);
  void progress(uint32_t scannerBits, uint32_t alternativeBits);
  uint32_t collect(uint32_t frequency, IUList* found, IUList* messages);

  ICoreAribTuner* tuner_ = nullptr;
  ICoreAribStream* stream_ = nullptr;
  ICoreAribServiceScanner* scanner_ = nullptr;
  ICoreAribCaAlternative* alternative_ = nullptr;
  ICoreAribServiceDataStorage* storage_ = nullptr;
  ICoreAribServiceListBuilder* builder_ = nullptr;
  CLSignal* signal_ = nullptr;

  std::mutex mutex_;  // the fields below
  eAreaCode narrow_area_ = 63;
  eAreaCode wide_area_ = 63;
  VantorBroadcastType type_ = kVantorBroadcastTypeNone;
  bool register_flag_ = false;
  uint32_t failure_ = 0;
  uint32_t scanner_mask_ = 0, alternative_mask_ = 0;
  uint32_t scanner_expected_ = 0, alternative_expected_ = 0;
  bool scanning_ = false;
};
