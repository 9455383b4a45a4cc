// The thin Qt view of the tuner's connection-mode pane (network_mode_panes.h).
#pragma once

class QWidget;

namespace mirsk {

class ConnectionSettingViewController;

// The pane's view inside parent, bound to the controller (which must outlive it); its
// objectName is "ConnectionSettingViewController".
QWidget* connectionSettingPaneView(ConnectionSettingViewController* controller, QWidget* parent);

}  // namespace mirsk
