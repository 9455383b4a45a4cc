// Control's questions about the connected tuner: the state and capacity of its recording
// storage (the capacity cached for 5 s over the tunnel), formatting, the bulletin-board scan,
// broadcaster mail and receiver messages, intensity, attenuator, Wi-Fi, battery, power and
// versions. An absent model answers 0x80000003 (-1 where the model's answer is an int).
#include <chrono>
#include <cstdio>

#include "platform/foundation/dispatch.h"
#include "tv-app/model/broadcast_mail.h"
#include "tv-app/model/control.h"
#include "tv-app/model/receiver_message.h"

namespace mirsk {

namespace {

// Figures over the tunnel are answered again for this long.
constexpr double kCapacityCacheSeconds = 5;

// A steady clock is used because setting the wall clock would otherwise stretch or cut short the
// age of the cached capacity.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

uint32_t Control::getStorageState(uint8_t* state) {
  const ModelRef model = controlModel();
  if (!model) return kControlNoProvider;
  // With the data tunnel started or a local connection the ordinary query is used; otherwise the
  // state comes from the model's other query, which getStorageStateStateVarsatile also calls
  // directly.
  if (isDataTunnelStart() || isLocal()) return model->getStorageState(state);
  return model->getStorageStateStateVarsatile(state);
}

uint32_t Control::getStorageStateStateVarsatile(uint8_t* state) {
  const ModelRef model = controlModel();
  return model ? model->getStorageStateStateVarsatile(state) : kControlNoProvider;
}

int Control::getStorageStateAsync(std::function<void(int result, uint8_t state)> done) {
  // The shared pair carries the answer from the worker's function to the completion and outlives
  // this call, which returns earlier. The work captures this as a plain pointer, so the Control
  // must still exist when it runs.
  auto result = std::make_shared<std::pair<int, uint8_t>>(0, 0);
  postToWorker([this, result] { result->first = int(getStorageState(&result->second)); },
               [result, done = std::move(done)] {
                 if (done) done(result->first, result->second);
               });
  // The 0 says only that the work was posted; the real result code reaches done.
  return 0;
}

uint32_t Control::getStorageCapacity(int64_t* total, int64_t* used, int64_t* free, double* assumedBitrate) {
  // Held across the model call as well, so the four figures and their time change together. A
  // second caller over the tunnel waits here and then finds the fresh figures instead of asking
  // again.
  std::lock_guard<std::mutex> g(hddLock_);
  // A clock supplied in hooks_ replaces the steady one; it must count in seconds, since the
  // difference is compared with kCapacityCacheSeconds.
  const double now = hooks_.now ? hooks_.now() : steadySeconds();
  // Each output may be null and is then skipped, so a caller can ask for the free space alone.
  auto copyOut = [&] {
    if (total) *total = hddTotal_;
    if (used) *used = hddUsed_;
    if (free) *free = hddFree_;
    if (assumedBitrate) *assumedBitrate = hddAssumedBitrate_;
  };
  // Figures taken at 100.0 are repeated at 104.9 but asked for again at 105.0. Off the tunnel the
  // cache is not consulted, though the time is still recorded below.
  if (viaTunnel() && lastHddCapacityGotTime_ && now - *lastHddCapacityGotTime_ < kCapacityCacheSeconds) {
    copyOut();
    return 0;
  }
  // With no model the members keep their former figures, and the caller receives those together
  // with the error code.
  const ModelRef model = controlModel();
  const uint32_t rc =
      model ? model->getStorageCapacity(&hddTotal_, &hddUsed_, &hddFree_, &hddAssumedBitrate_) : kControlNoProvider;
  copyOut();
  // Also after a failure: the tuner is not asked again at once.
  lastHddCapacityGotTime_ = now;
  return rc;
}

int Control::getStorageCapacityAsync(
    std::function<void(int result, int64_t total, int64_t used, int64_t free, double assumedBitrate)> done) {
  struct Figures {
    int result = 0;
    int64_t total = 0, used = 0, free = 0;
    double bitrate = 0;
  };
  // One shared block holds the code and the figures, so the completion reads exactly what the
  // worker stored and none of the caller's variables need to stay alive.
  auto f = std::make_shared<Figures>();
  postToWorker([this, f] { f->result = int(getStorageCapacity(&f->total, &f->used, &f->free, &f->bitrate)); },
               [f, done = std::move(done)] {
                 if (done) done(f->result, f->total, f->used, f->free, f->bitrate);
               });
  return 0;
}

uint32_t Control::formatDrive() {
  const ModelRef model = controlModel();
  return model ? model->formatTunerStorage() : kControlNoProvider;
}

uint32_t Control::startBoardScan() {
  const ModelRef model = controlModel();
  return model ? model->startBoardScan() : kControlNoProvider;
}

uint32_t Control::stopBoardScan() {
  const ModelRef model = controlModel();
  return model ? model->stopBoardScan() : kControlNoProvider;
}

std::vector<std::string> Control::boardTitles() {
  const ModelRef model = controlModel();
  std::vector<std::string> titles;
  // Titles left by a failed call are discarded. An empty list can therefore mean no model, a
  // failure or no titles.
  if (!model || model->getBoardTitles(&titles) != 0) titles.clear();
  return titles;
}

std::optional<std::vector<std::shared_ptr<BroadcastMail>>> Control::emmMails() {
  const ModelRef model = controlModel();
  if (!model) return std::nullopt;
  // None is returned for a missing model or a failed read, while a successful read returns
  // whatever the model put here. Callers must tell none from an empty list.
  std::optional<std::vector<std::shared_ptr<BroadcastMail>>> mails;
  if (const uint32_t rc = model->getEmmMails(&mails); rc != 0) {
    fprintf(stderr, "control: the broadcaster mail cannot be read (0x%08x)\n", rc);
    return std::nullopt;
  }
  return mails;
}

std::optional<std::vector<std::shared_ptr<ReceiverMessage>>> Control::receiverMessages() {
  const ModelRef model = controlModel();
  if (!model) return std::nullopt;
  std::optional<std::vector<std::shared_ptr<ReceiverMessage>>> messages;
  if (const uint32_t rc = model->getReceiverMessages(&messages); rc != 0) {
    fprintf(stderr, "control: the receiver messages cannot be read (0x%08x)\n", rc);
    return std::nullopt;
  }
  return messages;
}

uint32_t Control::intensity() {
  const ModelRef model = controlModel();
  uint32_t value = 0;
  // A missing model and a failed query both read as intensity 0, so the caller cannot tell them
  // from a measured 0.
  if (!model || model->getIntensity(&value) != 0) return 0;
  return value;
}

void Control::intensityAsync(std::function<void(uint32_t intensity)> done) {
  auto value = std::make_shared<uint32_t>(0);
  postToWorker([this, value] { *value = intensity(); },
               [value, done = std::move(done)] {
                 if (done) done(*value);
               });
}

uint32_t Control::getAttenuator(bool* on) {
  const ModelRef model = controlModel();
  if (!model) return kControlNoProvider;
  // The model writes into a local, so the caller's flag keeps its value when the query fails; a
  // null pointer just discards the answer.
  bool value = false;
  const uint32_t rc = model->getAttenuator(&value);
  if (rc == 0 && on) *on = value;
  return rc;
}

uint32_t Control::setAttenuator(bool on) {
  const ModelRef model = controlModel();
  return model ? model->setAttenuator(on) : kControlNoProvider;
}

uint32_t Control::getWiFiLevel() {
  const ModelRef model = controlModel();
  return model ? model->getWiFiLevel() : kControlNoProvider;
}

int Control::getBatteryStatus(uint32_t* percent, bool* isCharging) {
  const ModelRef model = controlModel();
  return model ? model->getBatteryStatus(percent, isCharging) : -1;
}

uint32_t Control::convertMiliVoltToBatteryLevel(int32_t miliVolt) {
  // Both limits belong to the lower level: 3600 gives 0, 3601 and 3800 give 1, 3801 gives 2. A
  // zero or negative voltage also gives 0.
  if (miliVolt <= 3600) return 0;
  if (miliVolt <= 3800) return 1;
  return 2;
}

int Control::getBatteryLevel(uint32_t* level, bool* isCharging) {
  const ModelRef model = controlModel();
  if (!model) return -1;
  bool charging = false;
  int32_t miliVolt = 0;
  // The level is derived from the voltage, so the percentage is declined with a null pointer. Both
  // outputs are written only after a result of 0 and stay untouched otherwise.
  const int rc = model->getBatteryPercent(nullptr, &charging, &miliVolt);
  if (rc != 0) return rc;
  if (level) *level = convertMiliVoltToBatteryLevel(miliVolt);
  if (isCharging) *isCharging = charging;
  return 0;
}

int Control::getUsbPowerStatusOfTuner(bool* powered) {
  const ModelRef model = controlModel();
  return model ? model->getUsbPowerStatusOfTuner(powered) : -1;
}

int Control::setIntervalOfTunerBatteryStateEvent(uint16_t interval) {
  const ModelRef model = controlModel();
  return model ? model->setIntervalOfTunerBatteryStateEvent(interval) : -1;
}

int Control::getProtocolVersion(uint16_t* version) {
  const ModelRef model = controlModel();
  return model ? model->getProtocolVersion(version) : -1;
}

int Control::getTunerSystemVersion(std::string* version) {
  const ModelRef model = controlModel();
  return model ? model->getTunerSystemVersion(version) : -1;
}

int Control::getTunerModelName(std::string* name) {
  const ModelRef model = controlModel();
  return model ? model->getTunerModelName(name) : -1;
}

void Control::rebootTuner() {
  // There is no result to return, so without a model the request is silently dropped.
  if (const ModelRef model = controlModel()) model->rebootTuner();
}

int Control::resetTuner() {
  const ModelRef model = controlModel();
  return model ? model->resetTuner() : -1;
}

}  // namespace mirsk
