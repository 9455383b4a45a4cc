/*
 * Fills the rows describing the paired tuner and offers the application's reset. awake() picks the
 * label keys once and subscribes to the error-state notification; updateAppearances() then reads
 * the values afresh from the context, at once and again after each notification. What a row shows
 * depends on whether the tuner is the local one, on its model and on its network abilities.
 */
#include "tv-app/ui/settings/info_setting_pane.h"

namespace mirsk {

namespace {

// An absent key and a value without a text form both give "", so a row goes blank instead of
// failing.
std::string text(const quarn::Dictionary& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end()) return "";
  return it->second.to_text().value_or("");
}

// An unknown model matches no name, so callers fall to their general case.
bool modelIs(const std::optional<std::string>& model, std::initializer_list<const char*> names) {
  if (!model) return false;
  for (const char* n : names)
    if (*model == n) return true;
  return false;
}

}  // namespace

InfoSettingViewController::InfoSettingViewController(SettingsContext context) : context_(std::move(context)) {}

InfoSettingViewController::~InfoSettingViewController() {
  *alive_ = false;
  if (observer_) quarn::NotificationCenter::default_center().remove_observer(observer_);
}

void InfoSettingViewController::awake() {
  const bool local = flag(context_.isPairedInLocalTuner);
  const std::optional<std::string> model =
      context_.connectedTunerModelName ? context_.connectedTunerModelName() : std::nullopt;
  name_.labelKey = "Tuner_Name";
  guid_.labelKey = flag(context_.connectedTunerIsBrisca) || local ? "Tuner_GUID" : "Tuner_FriendlyName";
  fwVersion_.labelKey = "Tuner_Version";
  mac_.labelKey = "Tuner_EthernetMacAddress";
  mac2_.labelKey = "Tuner_WiFiMacAddress2GHz";
  mac5_.labelKey = "Tuner_WiFiMacAddress5GHz";
  messageKey_ = modelIs(model, {"NTX-D602", "NTX-D603"}) ? "AppInitializeMessage_VOSK" : "AppInitializeMessage";
  initEnabled_ = !flag(context_.viaTunnel);
  // The refresh is queued and may come up after the pane is gone; the failed lock then drops it.
  std::weak_ptr<bool> alive = alive_;
  observer_ = quarn::NotificationCenter::default_center().add_observer(
      kTunerErrorStateUpdateNotification, nullptr, [this, alive](const quarn::Notification&) {
        context_.scheduler().post([this, alive] {
          if (alive.lock()) updateAppearances();
        });
      });
  updateAppearances();
}

void InfoSettingViewController::updateAppearances() {
  const bool local = flag(context_.isPairedInLocalTuner);
  const bool brisca = flag(context_.connectedTunerIsBrisca);
  const std::optional<std::string> model =
      context_.connectedTunerModelName ? context_.connectedTunerModelName() : std::nullopt;
  // A missing callback and a failed read both end as an empty dictionary, so rows read from it
  // turn blank and do not keep their earlier text.
  const quarn::Dictionary info = context_.tunerInfo ? context_.tunerInfo().value_or(quarn::Dictionary{})
                                                    : quarn::Dictionary{};
  if (local) {
    name_.value = model.value_or("");
    guid_.value = context_.ownTunerSerialNumber ? context_.ownTunerSerialNumber().value_or("") : "";
  } else {
    // The name is looked up from the model number in the tuner's information, while the choice of
    // identifier below goes by the connected model's name.
    const std::string number = text(info, "modelNumber");
    name_.value = number.empty() || !context_.shownNameFromModelName
                      ? ""
                      : context_.shownNameFromModelName(number).value_or("");
    guid_.value = text(info, modelIs(model, {"NTX-KQ730", "NTX-M100", "NTX-D602", "NTX-D603"}) ? "friendlyName"
                                                                                              : "serialNumber");
  }
  fwVersion_.value = text(info, "firmwareRevision");
  // Two cases show dashes: a local tuner whose server is ready, and a remote tuner that is not a
  // Brisca. A local tuner whose server is not ready, or a remote Brisca, shows the address from
  // the information.
  const bool noWired = (flag(context_.isServerReady) && local) || (!local && !brisca);
  mac_.grey = noWired;
  mac_.value = noWired ? kNoMacAddressText : text(info, "WifiMacAddreessEther");
  const bool wifi = flag(context_.connectedTunerHasWiFi);
  mac2_.grey = mac5_.grey = !wifi;
  mac2_.value = wifi ? text(info, "WifiMacAddreess2GHz") : kNoMacAddressText;
  mac5_.value = wifi ? text(info, "WifiMacAddreess5GHz") : kNoMacAddressText;
  // This refresh can only switch the button off. It stays off when the state returns to 0, until
  // awake() sets it again.
  if (local && context_.tunerConnectionState && context_.tunerConnectionState() != 0) initEnabled_ = false;
  changed();
}

void InfoSettingViewController::initialize() {
  // Without an alert callback the answer is 1001, so nothing is initialised unasked.
  const int answer = context_.alert ? context_.alert("ERR_TUNER_RESET", "", "OK", "Cancel", true) : 1001;
  if (answer == 1000 && context_.initializeApplication) context_.initializeApplication();
}

}  // namespace mirsk
