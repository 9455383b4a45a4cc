// CVantorBoardScanner: visits, one after the other, the SI-prime transport streams the stored
// CS channel list names, lets the board component collect the bulletin-board notices of each
// and gathers them in one list. A stream is left when its notices are complete, when 10 s of
// broadcast (TOT) time have passed on it, or when no TOT arrives; after the last one the scan
// posts notification 44 on the layer's centre. The scan holds the layer's busy status from
// start to stop.
//
// Threads: start, stop and getBoardInformation come from the receiver's thread; the TOT and
// board callbacks from the section server's dispatcher. The scanner mutex guards the lists,
// the countdown, the TOT time and the flags, and the stream's start and stop.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/core/arib_board.h"
#include "tv-app/receiver/core/core_component.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_scanners.h"
#include "tv-app/receiver/vantor/vantor_unknown.h"

class ICoreAribTuner;
class ICoreAribStream;
class ICoreAribServiceDataStorage;
class ICoreAribTotReceiver;

constexpr uint32_t kVantorNoteBoardScanFinished = 44;

// One SI-prime transport stream to visit.
class VantorBoardTSInformation : public IUContainerContent {
 public:
  VantorBoardTSInformation(uint16_t networkId, uint16_t siPrimeTsId) : networkId(networkId), siPrimeTsId(siPrimeTsId) {}
  bool operator==(const IUContainerContent& other) const override { return this == &other; }
  bool operator<(const IUContainerContent&) const override { return false; }
  bool operator>(const IUContainerContent&) const override { return false; }
  uint16_t networkId, siPrimeTsId;
};

class CVantorBoardScanner : public CVantorObject<IVantorBoardScanner> {
 public:
  static constexpr int32_t kSecondsPerStream = 10;

  explicit CVantorBoardScanner(CVantorStatus* status) : CVantorObject(status) {}

  uint32_t initialize(ICoreFactory* factory, IUNotificationCenter* centre);
  uint32_t finalize();
  // Takes the busy status; 0xC0040007 without a CS channel list.
  uint32_t start() override;
  uint32_t stop() override;
  // Appends a copy of every notice collected, in collection order.
  uint32_t getBoardInformation(IUList* out) override;

  static void staticTotUpdated(void* self, IUNotification* note);
  static void staticTotTimeout(void* self, IUNotification* note);
  static void staticBoardInfoUpdated(void* self, IUNotification* note);

 private:
  ~CVantorBoardScanner() override;
  // Tunes the next stream to visit: 0, or reason 0x28 when none is left (mutex held).
  uint32_t selectNextSiPrimeTS();
  // Leaves the current stream for the next, or ends the scan (mutex held).
  void nextSiPrimeTS();
  void totUpdated();

  ICoreAribTuner* tuner_ = nullptr;
  ICoreAribStream* stream_ = nullptr;
  ICoreAribServiceDataStorage* storage_ = nullptr;
  ICoreAribTotReceiver* tot_ = nullptr;
  ICoreAribBoard* board_ = nullptr;
  IUNotificationCenter* centre_ = nullptr;
  CUNotification* finished_note_ = nullptr;
  CUList* to_visit_ = nullptr;   // owning VantorBoardTSInformation
  CUList* collected_ = nullptr;  // owning CVantorBoardInformation
  bool have_tot_ = false;
  int32_t tot_seconds_ = 0;  // time of day of the last TOT seen
  int32_t countdown_ = 0;
  CLMutex mutex_;
  bool board_started_ = false;
  bool scanning_ = false;
};
