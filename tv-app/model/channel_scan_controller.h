// ChannelScanController: runs a channel scan of the connected tuner for the setup windows and
// the affiliation search. A request names a set of broadcast types; the controller splits it
// into passes (terrestrial, BS and CS together, then the mobile multimedia wave), runs them in
// turn through ControlModel, collects the channels each pass leaves and stores them in the
// channel store once the last pass ends. The model's progress and end reports are re-posted to
// the main queue, where the delegate hears them and the next pass starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/function_controller.h"

namespace mirsk {

// The requester of a scan. scanScanning: "progress" (0 to 1, never going back within a scan);
// scanFinished: "Cancelled" ("YES") when the scan was cancelled or stopped.
class ChannelScanDelegate {
 public:
  virtual ~ChannelScanDelegate() = default;
  virtual void scanBegan(const quarn::Dictionary& info) = 0;
  virtual void scanScanning(const quarn::Dictionary& info) = 0;
  virtual void scanFinished(const quarn::Dictionary& info) = 0;
};

class ChannelScanController : public FunctionController, public ScanDelegate {
 public:
  explicit ChannelScanController(Control* control);
  ~ChannelScanController() override;

  // 0, -1 while a scan runs or when the set gives no pass, else the model's answer (0x80000003
  // without an engine link, -1 without a model). The delegate is not owned and must stay alive
  // while the scan runs (or be cleared by cancelScan).
  int32_t startScanWithDelegate(ChannelScanDelegate* delegate, int64_t broadcastType, uint8_t areaCode);
  int32_t startRescanWithDelegate(ChannelScanDelegate* delegate, int64_t broadcastType, uint8_t areaCode);
  int32_t cancelScan();
  ChannelArray scanResult() const;
  bool isChannelScanning() const { return isChannelScanning_.load(); }
  void setIsChannelScanning(bool scanning) { isChannelScanning_.store(scanning); }

  // After storing the model it becomes the model's scan delegate; no model ends a scan.
  void setControlModel(ControlModel* model) override;

  // The passes of a broadcast-type set, and the wave the engine gets for a pass.
  static std::deque<int64_t> queueFromBroadcastType(int64_t broadcastType);
  static int32_t broadcastWaveFromBroadcastType(int64_t broadcastType) { return int32_t(broadcastType & 7); }

  // ScanDelegate (the model's reports, on its event thread).
  void scanScanning(const quarn::Dictionary& info, ControlModel* model) override;
  void scanFinished(const quarn::Dictionary& info, ControlModel* model) override;

 private:
  int32_t startInternal(ChannelScanDelegate* delegate, int64_t broadcastType, uint8_t areaCode, bool rescan);
  int32_t startScanningForBroadcastType(int64_t broadcastType);
  void scanningOnMain(quarn::Dictionary info);
  void finishedOnMain(quarn::Dictionary info, ControlModel* model);

  mutable std::mutex lock_;
  std::deque<int64_t> queue_;
  int64_t scanningBroadcastType_ = 0;
  double progress_ = 0;
  ChannelArray channelList_;
  uint8_t areaCode_ = 0;
  bool rescan_ = false;
  ChannelScanDelegate* delegate_ = nullptr;
  std::atomic<bool> isChannelScanning_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace mirsk
