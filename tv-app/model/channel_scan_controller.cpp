// ChannelScanController: passes, progress that never goes back, the collected list stored at
// the end, cancellation.
#include "tv-app/model/channel_scan_controller.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/dispatch.h"
#include "tv-app/model/channel_list.h"

namespace mirsk {

ChannelScanController::ChannelScanController(Control* control) : FunctionController(control) {}

ChannelScanController::~ChannelScanController() {
  // Blocks already posted to the main queue hold only a weak reference to this flag, so one that
  // runs later sees false or an expired pointer and leaves the controller alone.
  alive_->store(false);
  if (const ModelRef m = controlModel()) m->setChannelScanDelegate(nullptr);
}

// At most two entries: every bit but the mobile multimedia one stays together in the first, and
// that bit gets a pass of its own. A set of 0 gives an empty queue, which startInternal refuses
// with -1.
std::deque<int64_t> ChannelScanController::queueFromBroadcastType(int64_t type) {
  std::deque<int64_t> q;
  if (type & ~int64_t{kBroadcastTypeTmm}) q.push_back(type & ~int64_t{kBroadcastTypeTmm});
  if (type & kBroadcastTypeTmm) q.push_back(kBroadcastTypeTmm);
  return q;
}

void ChannelScanController::setControlModel(ControlModel* model) {
  // The old model lets go of this delegate before it is replaced; setting the same model again
  // skips the step.
  if (const ModelRef old = controlModel(); old && !(old == model)) old->setChannelScanDelegate(nullptr);
  FunctionController::setControlModel(model);
  if (model) {
    model->setChannelScanDelegate(this);
  } else if (isChannelScanning_.exchange(false)) {
    std::lock_guard<std::mutex> g(lock_);
    queue_.clear();
  }
}

int32_t ChannelScanController::startScanWithDelegate(ChannelScanDelegate* d, int64_t type, uint8_t area) {
  return startInternal(d, type, area, false);
}

int32_t ChannelScanController::startRescanWithDelegate(ChannelScanDelegate* d, int64_t type, uint8_t area) {
  return startInternal(d, type, area, true);
}

int32_t ChannelScanController::startInternal(ChannelScanDelegate* delegate, int64_t type, uint8_t area, bool rescan) {
  if (isChannelScanning_.load()) {
    fprintf(stderr, "%s : scan is already running\n", __func__);
    return -1;
  }
  int64_t first = 0;
  {
    // All state of the scan is reset before the model is called, because its reports arrive on
    // another thread and rely on it.
    std::lock_guard<std::mutex> g(lock_);
    queue_ = queueFromBroadcastType(type);
    if (queue_.empty()) {
      fprintf(stderr, "%s : could not create queue. broadcastType might be wrong\n", __func__);
      return -1;
    }
    first = queue_.front();
    queue_.pop_front();
    scanningBroadcastType_ = first;
    progress_ = 0;
    delegate_ = delegate;
    channelList_.clear();
    areaCode_ = area;
    rescan_ = rescan;
  }
  // Raised before the first pass starts and lowered again if that fails. The caller then learns of
  // the failure from the return code alone; the delegate is not called.
  isChannelScanning_ = true;
  const int32_t rc = startScanningForBroadcastType(first);
  if (rc != 0) {
    fprintf(stderr, "%s : failed to start channel scan\n", __func__);
    isChannelScanning_ = false;
  }
  return rc;
}

int32_t ChannelScanController::startScanningForBroadcastType(int64_t type) {
  const ModelRef model = controlModel();
  if (!model) return -1;
  uint8_t area;
  bool rescan;
  {
    // Copied out so that lock_ is not held during the call into the model.
    std::lock_guard<std::mutex> g(lock_);
    area = areaCode_;
    rescan = rescan_;
  }
  return int32_t(model->channelScan(broadcastWaveFromBroadcastType(type), area, rescan));
}

int32_t ChannelScanController::cancelScan() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Emptied before the abort, so a finish report handled from here on finds no further pass to
    // start.
    queue_.clear();
  }
  const ModelRef model = controlModel();
  const int32_t rc = model ? int32_t(model->abortChannelScan()) : -1;
  isChannelScanning_ = false;
  return rc;
}

// Returns a copy. During a scan it holds the channels of the passes finished so far, and it stays
// readable until the next start clears it.
ChannelArray ChannelScanController::scanResult() const {
  std::lock_guard<std::mutex> g(lock_);
  return channelList_;
}

void ChannelScanController::scanScanning(const quarn::Dictionary& info, ControlModel*) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  quarn::DispatchQueue::main().async([this, alive, info] {
    auto a = alive.lock();
    if (a && a->load()) scanningOnMain(info);
  });
}

void ChannelScanController::scanFinished(const quarn::Dictionary& info, ControlModel* model) {
  // A model being torn down reports nothing more.
  if (model && model->finalizing()) return;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  // The model pointer is carried along only so that finishedOnMain can compare it with the current
  // model.
  quarn::DispatchQueue::main().async([this, alive, info, model] {
    auto a = alive.lock();
    if (a && a->load()) finishedOnMain(info, model);
  });
}

void ChannelScanController::scanningOnMain(quarn::Dictionary info) {
  ChannelScanDelegate* delegate;
  double progress;
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = info.find("progress");
    // Reports of 0.6, 0.4 and 0.7 reach the delegate as 0.6, 0.6 and 0.7. A report without the key
    // repeats the last value.
    if (it != info.end()) progress_ = std::max(progress_, it->second.to_real());
    progress = progress_;
    delegate = delegate_;
  }
  info["progress"] = progress;
  // Called with lock_ released: the mutex is not recursive, so a delegate calling scanResult from
  // here would otherwise deadlock.
  if (delegate) delegate->scanScanning(info);
}

void ChannelScanController::finishedOnMain(quarn::Dictionary info, ControlModel* model) {
  const auto cancelled = info.find("Cancelled");
  const bool wasCancelled =
      cancelled != info.end() && cancelled->second.string() && *cancelled->second.string() == "YES";
  ChannelArray found;
  {
    // The model is held for its part only: the delegate is told without it.
    const ModelRef current = controlModel();
    // The model may have been replaced or removed while the block waited in the queue; such a late
    // report is dropped. A report with a null model is taken as the current one's.
    if (!current || (model && !(current == model)) || current->finalizing()) return;
    if (!wasCancelled) found = current->getChannelList().value_or(ChannelArray{});
  }
  ChannelScanDelegate* delegate;
  {
    std::lock_guard<std::mutex> g(lock_);
    delegate = delegate_;
  }
  if (wasCancelled) {
    {
      std::lock_guard<std::mutex> g(lock_);
      queue_.clear();
    }
    // A cancelled scan stores nothing; channels of earlier passes remain in channelList_.
    isChannelScanning_ = false;
    if (delegate) delegate->scanFinished(info);
    return;
  }
  int64_t next = 0;
  bool more = false;
  ChannelArray all;
  uint8_t area;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Passes are appended in the order they ran, without removing duplicates.
    channelList_.insert(channelList_.end(), found.begin(), found.end());
    if (!queue_.empty()) {
      next = queue_.front();
      queue_.pop_front();
      scanningBroadcastType_ = next;
      more = true;
    }
    all = channelList_;
    area = areaCode_;
  }
  if (more) {
    // Between passes the scanning flag stays true and the delegate hears no finish, unless the
    // next pass cannot start.
    if (startScanningForBroadcastType(next) != 0) {
      fprintf(stderr, "%s : starting next scan failed\n", __func__);
      isChannelScanning_ = false;
      if (delegate) delegate->scanFinished(info);
    }
    return;
  }
  ChannelList::sharedInstance().setChannelList(all, area);
  fprintf(stderr, "%s : scan complete\n", __func__);
  // Lowered after the list is stored but before the delegate is told, so the delegate can start a
  // new scan from within scanFinished.
  isChannelScanning_ = false;
  if (delegate) delegate->scanFinished(info);
}

}  // namespace mirsk
