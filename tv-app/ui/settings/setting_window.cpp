/*
 * Decides from the context's state which panes exist, which toolbar items are offered and which
 * pane comes first, then keeps the selection in step with user requests and device notifications.
 * The pane set is worked out once in the constructor, while the toolbar is worked out again at
 * each rebuild, so an item can be offered whose pane was not made. Every selection goes through
 * selectTab, which may refuse it; an accepted one is reported through on_tab and followed by a
 * resize. The view hears of changes only through the callbacks and the frame it supplies.
 */
#include "tv-app/ui/settings/setting_window.h"

#include <algorithm>

#include "tv-app/model/control.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/ui/settings/channel_scan_pane.h"

namespace mirsk {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool setupDone(const SettingsContext& c) { return flag(c.hasConnected) && flag(c.easySettingIsDone); }

// Without a state source the answer is 2; as only 0 counts as connected here, a missing source
// reads as not connected.
int64_t tunerConnectionState(const SettingsContext& c) { return c.tunerConnectionState ? c.tunerConnectionState() : 2; }

}  // namespace

const std::vector<SettingPane>& settingPanes() {
  static const std::vector<SettingPane> panes = {
      {kTunerSettingIdentifier, "ic_setting_tuner", 0},
      {kRemoteSettingIdentifier, "ic_setting_remote", 540},
      {kTvSettingIdentifier, "ic_setting_ch", 490},
      {kProgramSettingIdentifier, "ic_setting_epg", 0},
      {kViewSettingIdentifier, "ic_setting_view", 400},
      {kCloudRecSettingIdentifier, "ic_setting_cloud", 540},
      {kRecordSettingIdentifier, "ic_setting_rec", 480},
      {kDiscBurnSettingIdentifier, "ic_setting_cd", 400},
      {kHomeNetworkSettingIdentifier, "ic_setting_distribute", 400},
      {kMessageSettingIdentifier, "ic_setting_notice", 540},
      {kAgreementSettingIdentifier, "ic_setting_sendHistory", 540},
      {kInfoSettingIdentifier, "", 580},
  };
  return panes;
}

double settingWindowHeight(const std::string& identifier) {
  // A height of 0 in the table falls through to the default: "ViewSetting" gives 400, while
  // "HontaiSetting" gives 540.
  for (const SettingPane& p : settingPanes())
    if (identifier == p.identifier && p.height > 0) return p.height;
  return 540;
}

std::vector<std::string> settingToolbarItems(const SettingsContext& c) {
  // Cloud-recording playback: no tuner's panes.
  if (c.connectionMode && c.connectionMode() == 3)
    return {kViewSettingIdentifier, kCloudRecSettingIdentifier, kAgreementSettingIdentifier};
  if (!setupDone(c)) return {kInfoSettingIdentifier};
  std::vector<std::string> items;
  const bool local = flag(c.isPairedInLocalTuner);
  // The connection state matters only for a locally paired tuner. With local pairing and state 2
  // the toolbar holds just the view, agreement and info items.
  const bool usable = !local || tunerConnectionState(c) == 0;
  if (usable) {
    items.push_back(kTunerSettingIdentifier);
    if (flag(c.connectedTunerRemotable)) items.push_back(kRemoteSettingIdentifier);
    items.push_back(kTvSettingIdentifier);
    if (!flag(c.isB900T)) items.push_back(kProgramSettingIdentifier);
    items.push_back(kViewSettingIdentifier);
    if (flag(c.isCloudRecSupported)) items.push_back(kCloudRecSettingIdentifier);
    if (local) {
      items.push_back(kRecordSettingIdentifier);
      items.push_back(kDiscBurnSettingIdentifier);
      items.push_back(kHomeNetworkSettingIdentifier);
    }
    if (flag(c.connectedTunerIsBrisca) || flag(c.isKQ730)) items.push_back(kMessageSettingIdentifier);
  } else {
    items.push_back(kViewSettingIdentifier);
  }
  items.push_back(kAgreementSettingIdentifier);
  items.push_back(kInfoSettingIdentifier);
  return items;
}

std::vector<std::string> settingWindowPanes(const SettingsContext& c) {
  const bool local = flag(c.isPairedInLocalTuner);
  // An empty model name, like a missing source for it, leaves the home network pane out.
  const std::optional<std::string> model = c.connectedTunerModelName ? c.connectedTunerModelName() : std::nullopt;
  std::vector<std::string> panes;
  for (const SettingPane& p : settingPanes()) {
    const std::string id = p.identifier;
    if (id == kRemoteSettingIdentifier && !flag(c.connectedTunerRemotable)) continue;
    // This is stricter than the toolbar, which offers the item for any usable local tuner;
    // selectTab ignores a request for a pane left out here.
    if (id == kRecordSettingIdentifier && !(flag(c.connectedTunerRecordingQualitySettable) && local)) continue;
    if (id == kHomeNetworkSettingIdentifier &&
        !(flag(c.isServerReady) && model && (*model == "NTX-KQ730" || *model == "NTX-M100")))
      continue;
    if (id == kDiscBurnSettingIdentifier && !(flag(c.connectedTunerDiscBurnable) && local)) continue;
    // Made when its toolbar item is offered.
    if (id == kCloudRecSettingIdentifier &&
        !((c.connectionMode && c.connectionMode() == 3) || flag(c.isCloudRecSupported)))
      continue;
    panes.push_back(id);
  }
  return panes;
}

std::string initialSettingPane(const SettingsContext& c) {
  if (!setupDone(c)) return kInfoSettingIdentifier;
  // Any state but 0 opens on the view pane, which needs no connected tuner to be offered.
  return tunerConnectionState(c) != 0 ? kViewSettingIdentifier : kTunerSettingIdentifier;
}

// The panes are worked out from the member because the parameter has been moved from by then. This
// relies on context_ being declared before panes_, as members are initialised in declaration
// order.
SettingWindowLogic::SettingWindowLogic(SettingsContext context, SettingWindowFrame* window)
    : context_(std::move(context)), window_(window), panes_(settingWindowPanes(context_)) {}

SettingWindowLogic::~SettingWindowLogic() {
  *alive_ = false;
  // The observers capture this, so they must be gone before the members are destroyed.
  for (auto id : observers_) quarn::NotificationCenter::default_center().remove_observer(id);
}

void SettingWindowLogic::load() {
  auto& center = quarn::NotificationCenter::default_center();
  observers_.push_back(center.add_observer(kChannelScanWillStartNotification, nullptr,
                                           [this](const quarn::Notification&) { setClosable(false); }));
  observers_.push_back(center.add_observer(kChannelScanDidEndNotification, nullptr,
                                           [this](const quarn::Notification&) { setClosable(true); }));
  // Control may post from its worker: the toolbar is rebuilt on the main thread.
  std::weak_ptr<bool> alive = alive_;
  observers_.push_back(center.add_observer(kControlDeviceNotification, nullptr, [this, alive](const quarn::Notification& n) {
    // The notification is copied into the task, and the lifetime is checked when the task runs,
    // since the window may close between the post and the run.
    context_.scheduler().post([this, alive, n] {
      if (alive.lock()) deviceNotification(n);
    });
  }));
  toolbar_ = settingToolbarItems(context_);
  ++toolbarBuilds_;
  const std::string initial = initialSettingPane(context_);
  // selectTab changes only selectedTab_, so the toolbar item is set here; it stays set even if the
  // selection is refused.
  selectedItem_ = initial;
  selectTab(initial);
}

bool SettingWindowLogic::hasPane(const std::string& identifier) const { return contains(panes_, identifier); }

void SettingWindowLogic::showTab(const std::string& identifier) { selectTab(identifier); }

void SettingWindowLogic::showWindowWithIdentifier(const std::string& identifier,
                                                  const std::optional<std::string>& sub) {
  selectTab(identifier);
  if (identifier == kProgramSettingIdentifier && sub) selectedItem_ = identifier;
  // The window is asked to come up even when selectTab refused the pane, and then still has its
  // earlier tab.
  if (on_show) on_show();
}

void SettingWindowLogic::remakeToolBar(const std::string& identifier) {
  toolbar_ = settingToolbarItems(context_);
  ++toolbarBuilds_;
  selectedItem_ = identifier;
  // The callback makes the view rebuild from toolbarItems() and selectedItem(), so both must be up
  // to date before it runs.
  if (on_toolbar) on_toolbar();
  selectTab(identifier);
}

void SettingWindowLogic::selectTab(const std::string& identifier) {
  if (!hasPane(identifier)) return;
  // The cloud-recording pane needs a storage account: without one the user is asked to set one
  // up, and the selection is refused.
  if (identifier == kCloudRecSettingIdentifier &&
      (!context_.baiduStorageAccountUserId || context_.baiduStorageAccountUserId().empty())) {
    // With no alert service the answer is 1001, the second button, and the user is not sent to the
    // account window. In either case the earlier tab stays selected.
    const int answer =
        context_.alert ? context_.alert("CloudRecSettingNoAccountDialogTitle", "", "YES", "NO", false) : 1001;
    if (answer == 1000 && context_.showCloudRecSettingWindow) context_.showCloudRecSettingWindow();
    return;
  }
  // Stored before on_tab, because the view's handler reads selectedTab() to mark the toolbar item.
  selectedTab_ = identifier;
  if (on_tab) on_tab(identifier);
  // The remote pane reads the tuner's values again each time it is selected.
  if (identifier == kRemoteSettingIdentifier && paneShow) paneShow(identifier);
  resizeWindow(identifier);
}

void SettingWindowLogic::resizeWindow(const std::string& identifier) {
  if (identifier == kTunerSettingIdentifier || identifier == kProgramSettingIdentifier) {
    if (paneResize) paneResize(identifier);
    return;
  }
  if (!window_) return;
  const quarn::ui::Rect f = window_->frame();
  // Frames here have y running upward from the bottom of the screen, so a new height also moves
  // the origin. A pane at y 100 going from height 540 to 400 ends at y 240, with its top still at
  // 640.
  window_->setFrame(quarn::ui::keepTopEdge(f, f.width, settingWindowHeight(identifier)));
}

void SettingWindowLogic::deviceNotification(const quarn::Notification& n) {
  const quarn::Value* type = n.user_info.find(kControlDeviceNotificationType);
  const std::string* name = type ? type->string() : nullptr;
  // A notification whose type is missing or is not a string is ignored.
  if (!name) return;
  if (*name == kControlDeviceConnected) {
    remakeToolBar(easySettingIsDone() ? kTunerSettingIdentifier : kInfoSettingIdentifier);
  } else if (*name == kControlDeviceDisconnected) {
    // Types other than connected and disconnected leave the toolbar and the selection as they are.
    remakeToolBar(kInfoSettingIdentifier);
  }
}

bool SettingWindowLogic::easySettingIsDone() const { return flag(context_.easySettingIsDone); }

void SettingWindowLogic::setClosable(bool closable) {
  // Repeated requests stop here, as the view answers each callback by setting the window's flags
  // again.
  if (closable_ == closable) return;
  closable_ = closable;
  if (on_closable) on_closable(closable);
}

}  // namespace mirsk
