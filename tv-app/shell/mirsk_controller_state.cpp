// The bridge's answers from settings, the paired tuner's capabilities and the application
// state: the features the pages hide, the current state, the recording settings, the last
// channel, the cloud-storage plan and the window requests.
#include <chrono>
#include <cstdio>
#include <set>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/control.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

quarn::UserDefaults& stateDefaults() { return quarn::UserDefaults::standard(); }

// With no model known the answer is false for whatever list is given, so the caller treats the
// tuner as not listed.
bool modelIn(const std::optional<std::string>& model, std::initializer_list<const char*> codes) {
  if (!model) return false;
  for (const char* c : codes)
    if (*model == c) return true;
  return false;
}

}  // namespace

// The numbers follow from three facts: local pairing, connection mode and tuner model. A local
// NTX-D602 outside mode 3 gives 2, 3, 5 to 15, 19 and 34; a tuner that is not local and has no
// known model gives 2 to 15, 18, 19 and 27.
JsonArray MirskController::notSupportedItems() {
  Control& control = Control::sharedInstance();
  const bool local = control.isPairedInLocalTuner();
  const auto model = ProductNameManager::sharedInstance().connectedTunerModelName();
  JsonArray items;
  auto add = [&items](int64_t n) { items.emplace_back(n); };
  add(2);
  add(3);
  if (!local) add(4);
  for (int64_t n = 5; n <= 15; ++n) add(n);
  if (!local) add(18);
  add(19);
  // Mode 3 adds 27 whatever the pairing and model. In other modes a local pairing or a listed
  // model keeps it out.
  if (control.getConnectionMode() == 3 ||
      (!local && !modelIn(model, {"NTX-A150", "NTX-A200W", "NTX-A210W", "NTX-A220CW", "NTX-B900T"})))
    add(27);
  if (modelIn(model, {"NTX-A150"})) add(33);
  if (modelIn(model, {"NTX-D602", "NTX-D603", "NTX-M100"})) add(34);
  return items;
}

JsonObject MirskController::currentState() {
  // Read as an object to tell a volume never stored, which becomes 1.0, from a stored 0, which
  // stays 0.
  const quarn::Value volume = stateDefaults().object("UDKeyForAudioVolume");
  JsonObject d;
  d["audioVolume"] = Json(volume.is_null() ? 1.0 : volume.to_real());
  d["mute"] = Json(stateDefaults().boolean("UDKeyForAudioMute"));
  const auto l = links();
  const double now = l->now ? l->now()
                                : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  d["receiverTime"] = Json(now);
  d["topmost"] = Json(false);
  d["fullscreen"] = Json(false);
  bool offline = false;
  // Only a local pairing can be reported offline, and a missing state hook counts as state 0,
  // which is online.
  if (Control::sharedInstance().isPairedInLocalTuner())
    offline = (l->tunerConnectionState ? l->tunerConnectionState() : 0) != 0;
  d["offline"] = Json(offline);
  return d;
}

JsonObject MirskController::recordSetting() {
  const auto l = links();
  ProductNameManager& models = ProductNameManager::sharedInstance();
  const bool cloud = models.isCloudRecSupported();
  // The stored choice counts only while the tuner supports cloud recording, so a choice left in
  // the settings is not reported for another tuner.
  const bool cloudForDirect = cloud && stateDefaults().boolean("UDKeyForUseCloudStorageForDirectRec");
  int64_t q = 0;
  if (cloud) {
    // If neither condition holds, q stays 0 and the stored quality is not looked at.
    if (models.connectedTunerRecordingQualitySettable() || cloudForDirect) {
      const quarn::Value stored = stateDefaults().object("UDKeyForCloudRecordQuality");
      const int64_t v = stored.is_null() ? 1 : stored.to_integer();
      // Only 0, 2 and 3 pass; a missing or other value becomes 1. A stored 7 gives q 1, which
      // leaves as recordQuality 2.
      q = (v == 0 || v == 2 || v == 3) ? v : 1;
    }
  } else {
    int64_t quality = 0;
    // The hook's value is taken only when it returns 0; otherwise q stays 0.
    if (l->getRecordQuality && l->getRecordQuality(&quality) == 0) q = quality;
  }
  bool detachable = false;
  if (l->getRecordingParameter) l->getRecordingParameter(&detachable);
  JsonObject d;
  // The pages count qualities from 1, one above the stored number.
  d["recordQuality"] = Json(q + 1);
  d["detachable"] = Json(detachable);
  d["cloudRecForDirectRec"] = Json(cloudForDirect);
  d["hddTranscodeRecording"] = Json(models.isHddTranscodeRecSupported());
  d["multipleRecording"] = Json(models.isMultiRecSupported());
  d["cloudTranscodeRecording"] = Json(models.isCloudTranscodeRecording());
  d["canSelectRecordStorage"] = Json(models.canSelectRecordStorage());
  return d;
}

std::optional<Json> MirskController::lastChannelInfo() {
  const ChannelRef last = Control::sharedInstance().lastChannel();
  if (!last) return std::nullopt;
  JsonObject d;
  d["serviceInfo"] = Json(createDictionaryWithChannel(last, nullptr));
  // Integer division drops the remainder: 557142857 becomes 557.
  d["frequency"] = Json(int64_t{last->frequency() / 1000000u});
  d["otherBroadcastTypeLastChannelInfo"] = Json(JsonArray{});
  return Json(d);
}

JsonObject MirskController::baiduStoragePlanStatus() {
  // These defaults are the answer without cloud recording, without an account id, or while no plan
  // information has arrived.
  bool isFree = true, expired = false;
  std::string expireDate;
  if (ProductNameManager::sharedInstance().isCloudRecSupported() &&
      !Control::sharedInstance().baiduStorageAccountUserId().empty()) {
    const auto l = links();
    const auto info = l->cloudStorageFreePlanInfo ? l->cloudStorageFreePlanInfo() : std::nullopt;
    if (info) {
      isFree = info->isFreePlan;
      expired = info->isFreePlanExpired;
      // 0 means no expiry, so the date stays empty and is not formatted as a day in 1970.
      if (info->freePlanExpire != 0)
        expireDate = japanDateString(static_cast<double>(info->freePlanExpire), "%Y%m%d%H%M%S");
    }
  }
  JsonObject d;
  d["IsFreePlan"] = Json(isFree);
  d["IsFreePlanExpired"] = Json(expired);
  d["ExpireDate"] = Json(expireDate);
  return d;
}

void MirskController::showWindow(int64_t windowType) {
  fprintf(stderr, "bridge: reqShowWindow %lld\n", static_cast<long long>(windowType));
  switch (windowType) {
    case 2:
      if (MainWindowController* main = mainWindow()) main->showWindow();
      break;
    case 4:
    case 5:
    case 6:
    case 9:
      // The type goes along because one hook serves all four management windows.
      if (const auto l = links(); l->showManagementWindow) l->showManagementWindow(static_cast<int>(windowType));
      break;
    case 8:
      if (const auto l = links(); l->showSettingWindow) l->showSettingWindow();
      break;
    default:
      break;
  }
}

}  // namespace mirsk
