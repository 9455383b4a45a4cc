#include "tv-app/model/function_controllers.h"

#include "platform/foundation/notification_center.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"

namespace mirsk {

RelayStatioinSearchController::RelayStatioinSearchController(Control* control) : FunctionController(control) {
  observer_ = quarn::NotificationCenter::default_center().add_observer(
      kChannelListUpdateNotification, nullptr, [this](const quarn::Notification&) { channelListUpdated(); });
}

RelayStatioinSearchController::~RelayStatioinSearchController() {
  quarn::NotificationCenter::default_center().remove_observer(observer_);
}

void RelayStatioinSearchController::channelListUpdated() {
  {
    // The update takes a reference of its own; the list it sets is told to observers without one.
    const ModelRef model = controlModel();
    if (!model || model->finalizing()) return;
  }
  // A list without a tuned channel is the scan's to replace, not the engine's.
  ChannelRef current = ChannelList::sharedInstance().currentChannel();
  if (!current || current->frequency() == 0) return;
  if (Control* c = control()) c->updateChannelList();
}

}  // namespace mirsk
