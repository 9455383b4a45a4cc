// ControlModel's tuner storage, broadcaster mail, receiver messages and device state, through
// the service provider and the connected tuner's information.
#include <cstring>

#include "tv-app/model/broadcast_mail.h"
#include "tv-app/model/control.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/receiver_message.h"
#include "tv-app/model/recording_records.h"
#include "tv-app/network-tuner/service_provider.h"

namespace mirsk {

namespace {

constexpr uint32_t kStorageRefused = 0x80000001u;
constexpr uint32_t kStorageNotSupportedHere = 0x80000005u;
constexpr uint32_t kGeneralFailure = 0x80000000u;
constexpr int kStorageReady = 2;

int64_t number(const quarn::Dictionary& d, const char* key) {
  const quarn::Value* v = d.count(key) ? &d.at(key) : nullptr;
  return v ? v->to_integer() : 0;
}

}  // namespace

uint32_t ControlModel::getStorageState(uint8_t* state) {
  if (!state) return kStorageRefused;
  if (!controlPoint()) return kControlNoProvider;
  const auto info = tunerInfoImmediately();
  if (!info) return kControlNoProvider;
  *state = uint8_t(number(*info, "storageState") & 0xFF);
  return 0;
}

uint32_t ControlModel::getStorageStateStateVarsatile(uint8_t* state) {
  if (!state) return kStorageRefused;
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  DMXParam::StateVarsatile v;
  std::memset(&v, 0, sizeof v);
  const uint32_t rc = provider->getStateVarsatile(&v);
  if (rc == kStorageNotSupportedHere) return getStorageState(state);
  if (rc != 0) return kGeneralFailure;
  *state = v.storageState;
  return 0;
}

uint32_t ControlModel::getStorageCapacity(int64_t* total, int64_t* used, int64_t* free, double* assumedBitrate) {
  if (!controlPoint()) return kControlNoProvider;
  const auto info = tunerInfoImmediately();
  if (!info) return kControlNoProvider;
  const bool ready = number(*info, "storageState") == kStorageReady;
  if (total) *total = ready ? number(*info, "storageTotal") : 0;
  if (used) *used = ready ? number(*info, "storageUsed") : 0;
  if (free) *free = ready ? number(*info, "storageFree") : 0;
  if (assumedBitrate) {
    const quarn::Value* v = info->count("assumedBitrate") ? &info->at("assumedBitrate") : nullptr;
    *assumedBitrate = ready && v ? v->to_real() : 0;
  }
  return 0;
}

uint32_t ControlModel::formatTunerStorage() {
  auto provider = controlPoint();
  return provider ? provider->formatStorage() : kControlNoProvider;
}

uint32_t ControlModel::startBoardScan() {
  auto provider = controlPoint();
  return provider ? provider->startScan(DMXParam::kScanBoard, 7, 0, false) : kControlNoProvider;
}

uint32_t ControlModel::stopBoardScan() {
  auto provider = controlPoint();
  return provider ? provider->stopScan(DMXParam::kScanBoard) : kControlNoProvider;
}

uint32_t ControlModel::getBoardTitles(std::vector<std::string>* out) {
  auto provider = controlPoint();
  return provider ? provider->getBoardTitles(out) : kControlNoProvider;
}

uint32_t ControlModel::getEmmMails(std::optional<std::vector<BroadcastMailRef>>* out) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  CEmmMail mail;
  if (const uint32_t rc = provider->getEmmMail(&mail); rc != 0) return rc;
  std::vector<BroadcastMailRef> list;
  for (size_t i = 0; mail.entries && i < mail.count; ++i)
    if (BroadcastMailRef m = BroadcastMail::broadcastMessageWithInfo(emmMailInfoFromRecord(mail.entries[i])))
      list.push_back(std::move(m));
  if (out) *out = std::move(list);
  return 0;
}

uint32_t ControlModel::getReceiverMessages(std::optional<std::vector<ReceiverMessageRef>>* out) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  CReceiverMessage messages;
  if (const uint32_t rc = provider->getReceiverMessage(&messages); rc != 0) return rc;
  std::vector<ReceiverMessageRef> list;
  for (size_t i = 0; messages.entries && i < messages.count; ++i)
    if (ReceiverMessageRef m =
            ReceiverMessage::ReceiverMessageWithInfo(receiverMessageInfoFromRecord(messages.entries[i])))
      list.push_back(std::move(m));
  if (out) *out = std::move(list);
  return 0;
}

int ControlModel::getIntensity(uint32_t* intensity) {
  auto provider = controlPoint();
  if (!provider) return -1;
  CAntennaLevel level;
  const uint32_t rc = provider->getAntennaLevel(lastSelectedChannel(), level);
  if (rc == 0 && intensity) *intensity = uint32_t(level.level);
  return int(rc);
}

uint32_t ControlModel::getAttenuator(bool* on) {
  const auto info = tunerInfoImmediately();
  if (on) *on = info && number(*info, "attenuater") == 1;
  return 0;
}

uint32_t ControlModel::setAttenuator(bool on) {
  auto provider = controlPoint();
  return provider ? provider->setAttenuator(on) : kControlNoProvider;
}

uint32_t ControlModel::getWiFiLevel() {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  uint32_t level = 0;
  return provider->getWiFiLevel(nullptr, nullptr, &level) == 0 ? level : 0;
}

void ControlModel::getStorageStateAsync(std::function<void(int error, int state)> done) {
  Control::sharedInstance().getStorageStateAsync(
      [done = std::move(done)](int error, uint8_t state) { done(error, state); });
}

}  // namespace mirsk
