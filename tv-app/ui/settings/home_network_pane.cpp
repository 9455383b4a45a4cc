/*
 * Builds the menu of network interfaces from the context's descriptions and takes a choice through
 * a confirmation to the actual change. The context holds the real setting, so a refused or
 * cancelled choice is undone by rebuilding the menu with updateInterfaces(). A confirmed one goes
 * to changeInterface(), which ends in terminating the application.
 */
#include "tv-app/ui/settings/home_network_pane.h"

#include "platform/foundation/notification_center.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"

namespace mirsk {

namespace {

std::string entry(const quarn::Value& description, const char* key) {
  const quarn::Value* v = description.find(key);
  return v ? v->to_text().value_or("") : "";
}

}  // namespace

void HomeNetworkSettingViewController::updateInterfaces() {
  const std::optional<std::string> current = context_.ifName ? context_.ifName() : std::nullopt;
  const quarn::Array descriptions =
      context_.selectableNetworkInterfaces ? context_.selectableNetworkInterfaces() : quarn::Array{};
  const std::string localHost = localizedString("LocalHost");
  items_.clear();
  selected_.reset();
  for (const quarn::Value& d : descriptions) {
    Item item;
    item.bsdName = entry(d, "BSDName");
    item.off = item.bsdName == localHost;
    const std::string shown = entry(d, "LocalizedDisplayName");
    item.title = item.off ? shown : shown + " (" + item.bsdName + ")";
    // The size is read before the push, so it is the index this item is about to get.
    if (current && item.bsdName == *current) selected_ = items_.size();
    items_.push_back(std::move(item));
  }
  if (!selected_ && !items_.empty()) selected_ = 0;
  stopInformation_ = selected_ && items_[*selected_].off;
  changed();
}

void HomeNetworkSettingViewController::updateShareName() {
  shareName_ = context_.shareName ? context_.shareName().value_or("") : "";
  changed();
}

void HomeNetworkSettingViewController::selectInterface(size_t index) {
  if (index >= items_.size()) return;
  // A copy, because changeInterface() takes the name by reference and rebuilds items_ on its way.
  const Item chosen = items_[index];
  const std::optional<std::string> current = context_.ifName ? context_.ifName() : std::nullopt;
  if (current && chosen.bsdName == *current) return;
  if (context_.isRecordingReservation && context_.isRecordingReservation()) {
    updateInterfaces();
    if (context_.alertSheet) context_.alertSheet("RFG-WA-001");
    return;
  }
  // Only 1000 goes ahead. Without an alert callback the answer is 1001, so no interface is changed
  // unasked.
  const int answer =
      context_.alert ? context_.alert(chosen.off ? "HomeNetworkStopConfirmation" : "NetworkInterfaceChangeConfirmation",
                                      "", "OK", "Cancel", true)
                     : 1001;
  if (answer == 1000) {
    changeInterface(chosen.bsdName);
  } else {
    updateInterfaces();
  }
}

void HomeNetworkSettingViewController::changeInterface(const std::string& bsdName) {
  if (context_.stopViewing) context_.stopViewing();
  if (context_.setIfName) context_.setIfName(bsdName);
  // Done after the name is set, so that the menu shows the interface the context now reports.
  updateInterfaces();
  // Here a missing alert callback counts as 1000, unlike in the question before the change: the
  // interface is already set and the shutdown goes on. The notification is posted before
  // terminate, while the application still runs.
  const int answer = context_.alert ? context_.alert("PleaseRebootAfterChangeNetworkInterface", "", "OK", "", false) : 1000;
  if (answer != 1000) return;
  quarn::NotificationCenter::default_center().post(kBriscaInitializedNotification, this);
  if (context_.terminate) context_.terminate();
}

}  // namespace mirsk
