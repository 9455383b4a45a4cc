// The platform layer's tuner connection: the translation of the driver proxy's codes and the
// MacPDWrapper singleton that holds which USB tuner is selected, whether this instance uses the
// pass-through stream (instance 0, system index 1) or the transcoded one (instance 1, system
// index 0), and whether a preview runs.
//
// The singleton starts the driver link when it is created. Its single-word fields are atomics
// (they are written by the link's thread, the event thread and the tasks); the serial has a
// lock of its own. MacPD_shutdownTuner stops the link and forgets the singleton and the
// stream segments, so tests (and the process end) can start afresh.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "tuner-server/runtime/driverlink/usb_ostra_driver_ipc.h"
#include "tuner-server/runtime/macpd/macpd_result.h"

class MacPDWrapper : public UsbOstraDriverConnectionDelegete {
 public:
  static MacPDWrapper& getInstance();
  static void InitMacPDWrapper();

  void ConnectedToServer() override;
  void ConnectToSelectedTuner() override;
  // Ignored while a tuner is selected, and while the driver proxy's service is not connected.
  void Connected(const std::string& serial, int32_t index, uint32_t vendorId,
                 uint32_t productId) override;
  void Disconnected(const std::string& serial, int32_t index) override;
  // The driver proxy went away: its tuner is gone with it, but the process keeps running and
  // takes the tuner again once the proxy is back.
  void DisconnectedFromServer() override;

  std::string serial() const;
  int32_t tunerIndex() const { return tunerIndex_; }
  bool isPreviewing() const { return previewing_ != 0; }
  void setPreviewing(bool on) { previewing_ = on ? 1 : 0; }
  bool isPassThrough() const { return passThrough_ != 0; }
  void setPassThrough(bool on) { passThrough_ = on ? 1 : 0; }
  // The system index of this instance's stream: 1 pass-through, 0 transcoded.
  int32_t systemIndex() const { return passThrough_ ? 1 : 0; }
  int32_t countOfTuner() const { return mCountOfTuner_; }
  int32_t curRecUniqueId() const { return curRecUniqueId_; }
  void setCurRecUniqueId(int32_t id) { curRecUniqueId_ = id; }
  // Adds one to the amplifier's retry count and answers the new count.
  uint32_t nextLNARetry() { return ++retryCountOfSetLNAState_; }
  // The wait between two amplifier retries: false at once, or as soon as cancelWaits() is
  // called, when the process is stopping.
  bool waitForRetry(std::chrono::milliseconds interval);
  void cancelWaits();
  // Whether the selected tuner has a low-noise amplifier, as the driver last answered it for
  // this selection: 1 or 0, -1 while not known. *selection receives the selection's number,
  // which keepLNASupport needs so that an answer about a tuner gone meanwhile is dropped.
  int32_t knownLNASupport(uint64_t* selection) const;
  void keepLNASupport(uint64_t selection, bool supported);

 private:
  friend void MacPD_shutdownTuner(void);
  MacPDWrapper();
  void start();
  void clearSelection();

  std::mutex changeMutex_;  // one connection change at a time; taken before serialMutex_
  mutable std::mutex serialMutex_;
  std::string serial_;  // empty when none
  uint64_t selection_ = 0;  // counts the changes of selection; under serialMutex_
  int32_t lnaSupport_ = -1;  // under serialMutex_; -1 not known for this selection
  std::atomic<int32_t> tunerIndex_{-1};
  std::atomic<int32_t> previewing_{0};
  std::atomic<int32_t> passThrough_{0};
  std::atomic<int32_t> mCountOfTuner_{0};
  std::atomic<int32_t> curRecUniqueId_{-1};
  std::atomic<uint32_t> retryCountOfSetLNAState_{0};
  std::mutex waitMutex_;
  std::condition_variable waitCancelled_;
  bool waitsCancelled_ = false;  // under waitMutex_
  int32_t reserved_ = 0;
};

// Driver code to platform code: the kept codes pass, -201 becomes -101, the rest -100.
MacPDret_t KQ730RetToMacPDret(int32_t driverCode);

// Creates the singleton if needed (starting the driver link) and sets the pass-through flag.
void MacPD_InitTuner(bool passThrough);
// 2 while no tuner is selected; 1 with a negative index; 0 when the tuner functions may talk to
// the driver.
int32_t MacPD_getTunerConnectionState(void);
bool MacPD_hasTranscoder(void);
void MacPD_NotifyDeviceConnected(const char* serial, int32_t index, uint32_t vendorId,
                                 uint32_t productId);
void MacPD_NotifyDeviceDisConnected(const char* serial, int32_t index);
void MacPD_notifyMortalError(void);
bool MacPD_isElCapitanOrMore(void);

// Ends the amplifier's retry waits at once, now and for the rest of the singleton's life (the
// process is stopping: its start-up, held in those waits while no tuner is connected, must not
// keep it from ending for their 15 s). Nothing without the singleton.
void MacPD_cancelWaits(void);
// Stops the driver link and forgets the singleton and the stream and playback segments.
void MacPD_shutdownTuner(void);

// The link check every tuner function starts with: -101 unless the state is 0, -100 with a
// negative index, else 0 (and *tunerIndex is the selected index).
MacPDret_t MacPD_linkCheck(uint32_t* tunerIndex);

// The link check, then op(tuner index) with its driver code translated.
template <typename Op>
MacPDret_t MacPD_callWithTuner(Op op) {
  uint32_t index = 0;
  MacPDret_t r = MacPD_linkCheck(&index);
  return r != MacPD_RET_NOERROR ? r : KQ730RetToMacPDret(op(index));
}
