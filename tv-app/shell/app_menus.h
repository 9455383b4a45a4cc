// AppMenus: the application's menus, found by tag: the application menu (about, hide, quit),
// the channel menu with one menu per wave built from the store's ticked channels, channel up
// and down and the switch of the broadcast wave, the audio and caption choices, the
// auto-message dismissal, the floating player and help. It keeps the check marks current and
// shows the programme on air as a submenu of each channel item when a channel menu opens.
//
// The logic works on the menu model of platform/ui (toolkit-free); the menu bar shows it.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/menu_bar.h"
#include "tv-app/model/channel.h"

namespace mirsk {

class MainWindowController;

// Main-menu items by tag, and the tags of their items the code relies on.
inline constexpr int kAppMenuTag = 1, kFileMenuTag = 2, kChannelMenuTag = 4, kAudioMenuTag = 5,
                     kViewMenuTag = 6, kWindowMenuTag = 7, kHelpMenuTag = 8;
inline constexpr int kChannelUpTag = 100, kChannelDownTag = 101, kChangeBroadcastTypeTag = 102;
inline constexpr int kDualMonoMenuTag = 800, kAudioEsMenuTag = 801, kSubtitleMenuTag = 803,
                     kTextSuperMenuTag = 804, kDismissAutoMessageTag = 405, kFloatingPlayerTag = 100;

// A programme name for a menu: longer than 20 characters, its first 19 and "...".
std::string menuProgramTitle(const std::string& name);

class AppMenus {
 public:
  struct Links {
    // The application delegate's main window controller, or null.
    std::function<MainWindowController*()> mainWindow;
    std::function<void()> showSettingWindow;
    std::function<void()> showChannelInputWindow;
    std::function<void()> showInfoPanel;
    // The programme on air now for (original network id, service id), or none.
    std::function<std::optional<std::string>(uint16_t, uint16_t)> currentProgramName;
    // The tuner server's tuner connection state (0 connected).
    std::function<int64_t()> tunerConnectionState;
    // Opens a file or URL with the desktop.
    std::function<void(const std::string&)> open;
    std::function<void()> quit;
    std::function<void()> hide;
    std::function<void()> about;
  };

  explicit AppMenus(Links links);
  // The menus with their tags and titles, handed to the menu bar.
  void awakeFromNib();
  const Links& links() const { return links_; }

  quarn::ui::Menu* mainMenuItem(int tag);
  quarn::ui::Menu* channelMenu() { return mainMenuItem(kChannelMenuTag); }

  // Empties the menu; one item per channel ("%@ (%@)" of name and number) that selects it, or
  // one disabled "NO_ITEMS" item for no channels.
  void setupChannelMenu(quarn::ui::Menu& menu, const ChannelArray& channels);
  // Builds the channel menus from the store (nothing but a disabled menu while there is no
  // channel to view).
  void setupChannelMenu();
  // The player view has no context channel menu.
  std::shared_ptr<quarn::ui::Menu> contextChannelMenu() { return nullptr; }
  void updateCheckmarkOnMenu(quarn::ui::Menu& menu);
  // The check marks of the audio and caption choices and of the window menu.
  void updateSettingCheckmarks();
  // While connecting: the file menu's preferences (100) and channel input (10), the channel
  // and view menus and the window menu's items 100 and 10 hide; the audio menu shows only its
  // item 100 once the setup is done, and hides before; the file menu's items 201 and 202 go
  // for good.
  void hideWhileConnecting(bool easySettingIsDone);
  // Shows every menu and item again.
  void unhideAll();
  bool validateMenuItem(int menuTag, int itemTag);

  void selectChannel(const ChannelRef& channel);
  void selectChannelUp();
  void selectChannelDown();
  void changeBroadcastType();
  void changeSubtitleSetting(int tag);
  void changeTextSuperSetting(int tag);
  void changeAudioChannelSetting(int tag);
  void changeAudioESSetting(int tag);
  void dismissAutoMessage();
  void toggleFloatingPlayer();
  void showHelp();
  void showCommercial();
  // Adds the programme on air to each channel item of the menu.
  void menuWillOpen(quarn::ui::Menu& menu);

 private:
  void selectUpDown(bool up);
  std::shared_ptr<quarn::ui::Menu> choiceMenu(const std::string& title, int tag,
                                              std::initializer_list<std::pair<int, const char*>> choices,
                                              void (AppMenus::*action)(int));
  void refresh();

  Links links_;
};

}  // namespace mirsk
