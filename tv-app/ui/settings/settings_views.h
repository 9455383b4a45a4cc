// The thin toolkit views of the connection window, the setup wizard and their panes: widgets
// named after the controllers' outlets, refreshed from the controllers on every change, whose
// actions call the controllers. The windows are the shell's window controllers; the makers
// taking a context are for tests (the product's take productContext()).
#pragma once

#include <memory>

#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/settings/settings_context.h"

class QWidget;

namespace mirsk {

class BaseConnectionViewController;
class ChannelScanViewController;
class FinishingViewController;
class SettingWindowFrame;

std::unique_ptr<WindowController> makeConnectionWindow(SettingsContext context);
std::unique_ptr<WindowController> makeEasySettingWindow(SettingsContext context);
// The cloud-recording setting window (its top-level widget's role "CloudRecSettingWindowController").
std::unique_ptr<WindowController> makeCloudRecSettingWindow(SettingsContext context);
// The top-level widget of a window made above (null before it is shown).
QWidget* settingsWindowWidget(WindowController* window);

// A page's view inside parent, bound to the page (which must outlive it); its objectName is
// the page's class name.
QWidget* makePageView(FinishingViewController* page, QWidget* parent);

// The settings window's panes, each a widget that owns its controller, loaded and bound: the
// channel pane ("TvSettingViewController": channel scan and antenna level) and the tuner pane
// ("TunerSettingViewController", resizing the window it is given, which may be null).
QWidget* makeTvSettingPane(SettingsContext context, QWidget* parent);
QWidget* makeTunerSettingPane(SettingsContext context, SettingWindowFrame* window, QWidget* parent);
// The agreement page as the settings window's pane (no next button once setup is done).
QWidget* makeAgreementSettingPane(QWidget* parent);
// The information pane ("InfoSettingViewController").
QWidget* makeInfoSettingPane(SettingsContext context, QWidget* parent);
// The cloud-recording pane: the account's storage and the playing time left (its figures read
// each time it is shown).
QWidget* makeCloudRecSettingPane(SettingsContext context, QWidget* parent);
// The home-network pane ("HomeNetworkSettingViewController").
QWidget* makeHomeNetworkSettingPane(SettingsContext context, QWidget* parent);
// The local tuner's recording pane ("RecordSettingViewController").
QWidget* makeRecordSettingPane(SettingsContext context, QWidget* parent);
// The remote connection pane ("RemoteSettingViewController" with its tab "RemoteConnection"),
// and its show when the settings window selects it.
QWidget* makeRemoteSettingPane(SettingsContext context, QWidget* parent);
void showRemoteSettingPane(QWidget* pane);
// The viewing pane ("ViewSettingViewController").
QWidget* makeViewSettingPane(SettingsContext context, QWidget* parent);
// The programme-thumbnail pane ("KadokawaThumbnailSettingViewController").
QWidget* makeThumbnailSettingPane(QWidget* parent);
// The settings window's viewing pane: its tabs "ViewSetting" (the viewing pane) and "Thumbnail"
// (the programme-thumbnail pane), in "ViewSettingTabView".
QWidget* makeViewSettingTabs(SettingsContext context, QWidget* parent);
// The local tuner's disc-burn pane ("DiscBurnSettingViewController").
QWidget* makeDiscBurnSettingPane(SettingsContext context, QWidget* parent);
// The messages pane ("MessageViewController": broadcaster mail, board, receiver messages).
QWidget* makeMessageSettingPane(SettingsContext context, QWidget* parent);
// The programme-guide pane ("EpgSettingViewController") with its update tab, resizing the
// window it is given (which may be null).
QWidget* makeEpgSettingPane(SettingsContext context, SettingWindowFrame* window, QWidget* parent);

// The settings window (SettingWindowController): a main window whose toolbar
// "SettingWindowToolbar" switches the panes of a stacked widget "settingTabView".
std::unique_ptr<SettingWindowController> makeSettingWindow(SettingsContext context);
// Its top-level widget (null before it is first shown).
QWidget* settingWindowWidget(SettingWindowController* window);

}  // namespace mirsk
