/*
 * Builds the application's menu bar and keeps its checkmarks, channel entries and hidden items in
 * step with the settings and channel lists. awakeFromNib installs the menus in the shared MenuBar,
 * and the other methods find them there again by tag, so it has to run before the setting
 * handlers. A choice goes from an item's action either to Control or through the links given to
 * the constructor, and an empty link makes its item do nothing. Setting checkmarks are then read
 * back from the stored value, not taken from the click. setupChannelMenu fills the wave submenus,
 * and menuWillOpen adds program names as one of them opens.
 */
#include "tv-app/shell/app_menus.h"

#include <cstdio>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

using quarn::ui::Menu;
using quarn::ui::MenuItem;

constexpr size_t kMenuProgramLength = 20;
constexpr const char* kFloatingWindowKey = "FLOATING_WINDOW";

// The bundle's name in a title key used as a format ("%@").
std::string formatted(const std::string& key, const std::string& name) {
  std::string text = localizedString(key);
  const size_t at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

// Positions of the code points of UTF-8 text.
std::vector<size_t> codePointStarts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

std::string bundleName() {
  // An empty bundle name would leave the application menu and the titles made by formatted without
  // a name, hence the fixed fallback.
  const std::string name = quarn::Bundle::main().info_string("CFBundleName");
  return name.empty() ? "Quarn" : name;
}

int64_t waveOfType(int64_t type) { return type; }

}  // namespace

// Names of up to 20 code points pass unchanged. A longer one is cut at starts[19], the byte where
// the twentieth code point begins, so 19 code points and three dots remain. Cutting at a recorded
// start keeps a multi-byte character from being split.
std::string menuProgramTitle(const std::string& name) {
  const std::vector<size_t> starts = codePointStarts(name);
  if (starts.size() <= kMenuProgramLength) return name;
  return name.substr(0, starts[kMenuProgramLength - 1]) + "...";
}

AppMenus::AppMenus(Links links) : links_(std::move(links)) {}

// Makes a menu of alternatives in which an item's tag is the setting's value. The same number goes
// to the action when the item is chosen and is what updateCheckmarkOnMenu looks for when it places
// the checkmark, so the tags must stay equal to the stored values.
std::shared_ptr<Menu> AppMenus::choiceMenu(const std::string& title, int tag,
                                           std::initializer_list<std::pair<int, const char*>> choices,
                                           void (AppMenus::*action)(int)) {
  auto menu = std::make_shared<Menu>();
  menu->title = title;
  menu->tag = tag;
  for (const auto& [value, key] : choices) {
    MenuItem item;
    item.title = localizedString(key);
    item.tag = value;
    item.checkable = true;
    // The action holds a raw this, so the AppMenus object must live as long as the installed menu
    // can be used. The value is copied in because the loop variable is gone by the time the item
    // is chosen.
    item.action = [this, action, value = value] { (this->*action)(value); };
    menu->items.push_back(std::move(item));
  }
  return menu;
}

// Makes all seven menus and hands them to the shared MenuBar in one call. Item tags serve as keys
// for later lookups: hideWhileConnecting, for example, finds the preferences and channel input
// items by 100 and 10, so changing a tag here means changing it there too.
void AppMenus::awakeFromNib() {
  // No special-characters item in the edit menu.
  quarn::UserDefaults::standard().set("NSDisabledCharacterPaletteMenuItem", quarn::Value(true));
  const std::string name = bundleName();
  auto menu = [](const std::string& title, int tag) {
    auto m = std::make_shared<Menu>();
    m->title = title;
    m->tag = tag;
    return m;
  };
  auto item = [](const std::string& title, int tag, std::function<void()> action, const std::string& shortcut = "") {
    MenuItem i;
    i.title = title;
    i.tag = tag;
    i.action = std::move(action);
    i.shortcut = shortcut;
    return i;
  };
  auto app = menu(name, kAppMenuTag);
  app->items = {item(formatted("ABOUT_MENU", name), 100, [this] { if (links_.about) links_.about(); }),
                item(formatted("HIDE_MENU", name), 101, [this] { if (links_.hide) links_.hide(); }, "Ctrl+H"),
                item(formatted("QUIT_MENU", name), 102, [this] { if (links_.quit) links_.quit(); }, "Ctrl+Q")};
  auto file = menu(localizedString("FILE_MENU"), kFileMenuTag);
  file->items = {item(localizedString("PREFERENCES_MENU"), 100,
                      [this] { if (links_.showSettingWindow) links_.showSettingWindow(); }, "Ctrl+,"),
                 item(localizedString("CHANNEL_INPUT_MENU"), 10,
                      [this] { if (links_.showChannelInputWindow) links_.showChannelInputWindow(); })};
  auto channels = menu(localizedString("CHANNEL_MENU"), kChannelMenuTag);
  // Tags 0, 1 and 2 identify the waves for setupChannelMenu and updateCheckmarkOnMenu. The
  // submenus start empty; setupChannelMenu later replaces their items but keeps the Menu objects,
  // so the willOpen handler set here stays attached.
  for (auto [tag, key] : {std::pair{0, "TERRESTRIAL_MENU"}, {1, "BS_MENU"}, {2, "CS_MENU"}}) {
    MenuItem wave;
    wave.title = localizedString(key);
    wave.tag = tag;
    wave.submenu = menu(wave.title, tag);
    wave.submenu->willOpen = [this](Menu& m) { menuWillOpen(m); };
    channels->items.push_back(std::move(wave));
  }
  // Up and down start without an action and get one from setupChannelMenu once at least one
  // channel is ticked.
  channels->items.push_back(item(localizedString("CHANNEL_UP_MENU"), kChannelUpTag, nullptr, "Ctrl+Up"));
  channels->items.push_back(item(localizedString("CHANNEL_DOWN_MENU"), kChannelDownTag, nullptr, "Ctrl+Down"));
  channels->items.push_back(
      item(localizedString("CHANGE_BROADCAST_TYPE_MENU"), kChangeBroadcastTypeTag, [this] { changeBroadcastType(); }));
  auto audio = menu(localizedString("AUDIO_MENU"), kAudioMenuTag);
  // Wraps a choice menu in an item with the same title and tag. Both are read before the pointer
  // is moved, and the copied tag lets the change handlers find the submenu through itemWithTag.
  auto sub = [](std::shared_ptr<Menu> m) {
    MenuItem i;
    i.title = m->title;
    i.tag = m->tag;
    i.submenu = std::move(m);
    return i;
  };
  audio->items = {
      item(localizedString("INFO_PANEL_MENU"), 100, [this] { if (links_.showInfoPanel) links_.showInfoPanel(); }),
      sub(choiceMenu(localizedString("DUAL_MONO_MENU"), kDualMonoMenuTag,
                     {{0, "DUAL_MONO_MAIN"}, {1, "DUAL_MONO_SUB"}, {2, "DUAL_MONO_BOTH"}},
                     &AppMenus::changeAudioChannelSetting)),
      sub(choiceMenu(localizedString("AUDIO_ES_MENU"), kAudioEsMenuTag, {{1, "AUDIO_ES_1"}, {2, "AUDIO_ES_2"}},
                     &AppMenus::changeAudioESSetting)),
      sub(choiceMenu(localizedString("SUBTITLE_MENU"), kSubtitleMenuTag,
                     {{0, "CAPTION_OFF"}, {1, "CAPTION_FIRST"}, {2, "CAPTION_SECOND"}},
                     &AppMenus::changeSubtitleSetting)),
      sub(choiceMenu(localizedString("TEXT_SUPER_MENU"), kTextSuperMenuTag,
                     {{0, "CAPTION_OFF"}, {1, "CAPTION_FIRST"}, {2, "CAPTION_SECOND"}},
                     &AppMenus::changeTextSuperSetting))};
  auto view = menu(localizedString("VIEW_MENU"), kViewMenuTag);
  view->items = {item(localizedString("DISMISS_AUTO_MESSAGE_MENU"), kDismissAutoMessageTag, [this] {
    // The condition is tested again when the item is chosen, since the message may have gone since
    // the menu was last validated.
    if (validateMenuItem(kViewMenuTag, kDismissAutoMessageTag)) dismissAutoMessage();
  })};
  auto window = menu(localizedString("WINDOW_MENU"), kWindowMenuTag);
  MenuItem floating = item(localizedString("FLOATING_PLAYER_MENU"), kFloatingPlayerTag, [this] { toggleFloatingPlayer(); });
  floating.checkable = true;
  window->items = {floating};
  auto help = menu(localizedString("HELP_MENU"), kHelpMenuTag);
  help->items = {item(formatted("SHOW_HELP_MENU", name), 100, [this] { showHelp(); }),
                 item(localizedString("COMMERCIAL_MENU"), 101, [this] { showCommercial(); })};
  // The menus must be installed before the checkmarks are updated, because updateSettingCheckmarks
  // looks them up in the MenuBar.
  quarn::ui::MenuBar::shared().setMenus({app, file, channels, audio, view, window, help});
  updateSettingCheckmarks();
}

// Covers the four audio choices and the floating player item. The channel menu's marks are updated
// by setupChannelMenu instead.
void AppMenus::updateSettingCheckmarks() {
  if (Menu* audio = mainMenuItem(kAudioMenuTag))
    for (int tag : {kAudioEsMenuTag, kDualMonoMenuTag, kSubtitleMenuTag, kTextSuperMenuTag})
      if (MenuItem* choice = audio->itemWithTag(tag); choice && choice->submenu) updateCheckmarkOnMenu(*choice->submenu);
  if (Menu* window = mainMenuItem(kWindowMenuTag)) updateCheckmarkOnMenu(*window);
  refresh();
}

// Reduces the menus while there is no connection. Hiding only sets flags, which unhideAll clears
// again, whereas the file items with tags 201 and 202 are erased and do not return that way.
void AppMenus::hideWhileConnecting(bool easySettingIsDone) {
  auto hideItems = [this](int menuTag, std::initializer_list<int> tags) {
    if (Menu* m = mainMenuItem(menuTag))
      for (int tag : tags)
        if (MenuItem* i = m->itemWithTag(tag)) i->hidden = true;
  };
  hideItems(kFileMenuTag, {100, 10});
  hideItems(kWindowMenuTag, {100, 10});
  for (int tag : {kChannelMenuTag, kViewMenuTag})
    if (Menu* m = mainMenuItem(tag)) m->hidden = true;
  if (Menu* audio = mainMenuItem(kAudioMenuTag)) {
    // Before the easy setting is done the whole audio menu is hidden; afterwards it is shown with
    // just the information panel item, tag 100.
    audio->hidden = !easySettingIsDone;
    if (easySettingIsDone)
      for (MenuItem& i : audio->items) i.hidden = i.tag != 100;
  }
  if (Menu* file = mainMenuItem(kFileMenuTag))
    std::erase_if(file->items, [](const MenuItem& i) { return i.tag == 201 || i.tag == 202; });
  refresh();
}

// Clears the flag on every menu and its direct items, whoever set it; items inside submenus are
// not touched.
void AppMenus::unhideAll() {
  for (const auto& m : quarn::ui::MenuBar::shared().menus()) {
    m->hidden = false;
    for (MenuItem& i : m->items) i.hidden = false;
  }
  refresh();
}

Menu* AppMenus::mainMenuItem(int tag) { return quarn::ui::MenuBar::shared().menuWithTag(tag); }

void AppMenus::refresh() { quarn::ui::MenuBar::shared().update(); }

void AppMenus::setupChannelMenu(Menu& menu, const ChannelArray& channels) {
  menu.items.clear();
  // The placeholder has no action and no represented object, so it cannot select a channel and
  // menuWillOpen passes over it.
  if (channels.empty()) {
    MenuItem none;
    none.title = localizedString("NO_ITEMS");
    menu.items.push_back(std::move(none));
    return;
  }
  for (const ChannelRef& c : channels) {
    MenuItem item;
    item.title = c->displayServiceName().value_or("") + " (" + c->displayChannel() + ")";
    // The id is what the checkmark search compares and what menuWillOpen uses to find the channel
    // again.
    item.representedObject = c->channelRefId();
    item.checkable = true;
    const uint32_t id = c->channelRefId();
    // Captures the id and not the channel, so the lookup happens in the list as it is when the
    // item is chosen.
    item.action = [this, id] { selectChannel(ChannelList::sharedInstance().channelWithId(id)); };
    menu.items.push_back(std::move(item));
  }
}

// Refills the wave submenus from the ticked channels and renews the checkmarks and the up and down
// actions. It does nothing before the channel menu exists, and has to be called again after the
// ticked channels change.
void AppMenus::setupChannelMenu() {
  Menu* channels = channelMenu();
  if (!channels) return;
  Control& control = Control::sharedInstance();
  // Without the link the state counts as 0, so pairing alone does not disable the menu.
  const int64_t state = links_.tunerConnectionState ? links_.tunerConnectionState() : 0;
  if (control.getConnectionMode() == 3 || (control.isPairedInLocalTuner() && state != 0)) {
    // The early return leaves the old channel entries in place under a disabled menu.
    channels->enabled = false;
    refresh();
    return;
  }
  channels->enabled = true;
  ChannelList& store = ChannelList::sharedInstance();
  if (MenuItem* tr = channels->itemWithTag(0)) setupChannelMenu(*tr->submenu, store.checkedChannelListTR());
  const auto model = ProductNameManager::sharedInstance().connectedTunerModelName();
  if (model && *model == "NTX-A150") {
    // For this model the two submenus are removed, not just emptied. Erasing may move the
    // remaining items, so the item pointers below are looked up afterwards and not kept from
    // before.
    std::erase_if(channels->items, [](const MenuItem& i) { return i.submenu && (i.tag == 1 || i.tag == 2); });
  } else {
    if (MenuItem* bs = channels->itemWithTag(1)) setupChannelMenu(*bs->submenu, store.checkedChannelListBS());
    if (MenuItem* cs = channels->itemWithTag(2)) setupChannelMenu(*cs->submenu, store.checkedChannelListCS());
  }
  updateCheckmarkOnMenu(*channels);
  const bool any = !store.checkedChannelListALL().empty();
  // A null action leaves the item with nothing to run when no channel of any wave is ticked.
  if (MenuItem* up = channels->itemWithTag(kChannelUpTag))
    up->action = any ? std::function<void()>([this] { selectChannelUp(); }) : nullptr;
  if (MenuItem* down = channels->itemWithTag(kChannelDownTag))
    down->action = any ? std::function<void()>([this] { selectChannelDown(); }) : nullptr;
  refresh();
}

// Chooses by the menu's tag which setting to read, then moves the checkmark to the item that
// matches. The local values are preset, so a getter that writes nothing leaves the preset choice
// marked, such as 1 for the audio stream. Menus with other tags are only redrawn.
void AppMenus::updateCheckmarkOnMenu(Menu& m) {
  Control& control = Control::sharedInstance();
  // Comparing the address as well keeps a different menu that happens to carry the same tag out of
  // this branch.
  if (m.tag == kChannelMenuTag && &m == channelMenu()) {
    const ChannelRef current = ChannelList::sharedInstance().currentChannel();
    const int64_t type = current ? current->broadcastType() : 0;
    for (MenuItem& i : m.items) {
      if (!i.submenu) continue;
      i.checked = (type == kBroadcastTypeTR && i.tag == 0) || (type == kBroadcastTypeBS && i.tag == 1) ||
                  (type == kBroadcastTypeCS && i.tag == 2);
      // Without a current channel the search value has all 64 bits set, which no 32-bit channel id
      // can equal.
      i.submenu->checkItemWithRepresentedObject(current ? current->channelRefId() : ~uint64_t{0});
    }
  } else if (m.tag == kAudioEsMenuTag) {
    int64_t v = 1;
    control.getAudioEsSetting(&v);
    m.checkItemWithTag(static_cast<int>(v));
  } else if (m.tag == kDualMonoMenuTag) {
    uint32_t v = 0;
    control.getAudioDualMonoSetting(&v);
    m.checkItemWithTag(static_cast<int>(v));
  } else if (m.tag == kSubtitleMenuTag) {
    int64_t v = 0;
    control.captionController()->getSubtitleSetting(&v);
    m.checkItemWithTag(static_cast<int>(v));
  } else if (m.tag == kTextSuperMenuTag) {
    int64_t v = 0;
    control.captionController()->getTextSuperSetting(&v);
    m.checkItemWithTag(static_cast<int>(v));
  } else if (m.tag == kWindowMenuTag) {
    if (MenuItem* f = m.itemWithTag(kFloatingPlayerTag))
      f->checked = quarn::UserDefaults::standard().boolean(kFloatingWindowKey);
  }
  refresh();
}

// Only the item that dismisses the automatic message depends on state: it needs a main window with
// a message that can be closed. All other items are valid.
bool AppMenus::validateMenuItem(int menuTag, int itemTag) {
  if (menuTag == kViewMenuTag && itemTag == kDismissAutoMessageTag) {
    MainWindowController* main = links_.mainWindow ? links_.mainWindow() : nullptr;
    return main && main->canCloseAutoMessage();
  }
  return true;
}

void AppMenus::selectChannel(const ChannelRef& channel) {
  if (MainWindowController* main = links_.mainWindow ? links_.mainWindow() : nullptr)
    main->selectChannel(channel, true);
}

// Steps through the ticked channels of the current channel's broadcast type and wraps at both
// ends. With five channels, up from index 4 gives (4 + 1) % 5 = 0, and down from index 0 gives (0
// + 5 - 1) % 5 = 4. An empty or absent list changes nothing.
void AppMenus::selectUpDown(bool up) {
  ChannelList& store = ChannelList::sharedInstance();
  const ChannelRef current = store.currentChannel();
  const auto list = store.checkedChannelListWithBroadcastType(current ? waveOfType(current->broadcastType()) : 0);
  if (!list || list->empty()) return;
  const size_t n = list->size();
  // The value n means the current channel is not in the list, perhaps because it is not ticked; up
  // then starts at the first entry and down at the last.
  size_t at = n;
  for (size_t i = 0; current && i < n; ++i)
    if ((*list)[i]->channelRefId() == current->channelRefId()) at = i;
  size_t next;
  if (up)
    next = at == n ? 0 : (at + 1) % n;
  else
    next = at == n ? n - 1 : (at + n - 1) % n;
  selectChannel((*list)[next]);
}

void AppMenus::selectChannelUp() { selectUpDown(true); }
void AppMenus::selectChannelDown() { selectUpDown(false); }

// Moves to the next broadcast type that has something to show, starting after the type of the last
// channel watched. For each type it prefers that type's own last channel, then the first ticked
// one, and otherwise tries the next type. Coming back to the starting type ends the search with no
// change.
void AppMenus::changeBroadcastType() {
  Control& control = Control::sharedInstance();
  ChannelList& store = ChannelList::sharedInstance();
  const ChannelRef last = control.lastChannelALL();
  if (!last) return;
  const int64_t t = last->broadcastType();
  // Doubling walks through the types as 1, 2, 4 and back to 1, since 8 exceeds 4. A type of 0 maps
  // to itself and is caught by the test that follows.
  auto next = [](int64_t n) { return 2 * n <= 4 ? 2 * n : int64_t{1}; };
  int64_t n = next(t);
  if (n == t) return;
  while (n != t) {
    ChannelRef candidate;
    ChannelArray filtered;
    if (n == kBroadcastTypeTR) {
      candidate = control.lastChannelTR();
      filtered = store.filteredChannelListTR();
    } else if (n == kBroadcastTypeBS) {
      candidate = control.lastChannelBS();
      filtered = store.filteredChannelListBS();
    } else {
      candidate = control.lastChannelCS();
      filtered = store.filteredChannelListCS();
    }
    // The remembered channel is used only while it is still in the filtered list; a channel that
    // has dropped out falls through to the ticked ones.
    if (candidate) {
      for (const ChannelRef& c : filtered) {
        if (c->channelRefId() == candidate->channelRefId()) {
          selectChannel(candidate);
          return;
        }
      }
    }
    const auto ticked = store.checkedChannelListWithBroadcastType(n);
    if (ticked && !ticked->empty()) {
      if (ticked->front()) selectChannel(ticked->front());
      return;
    }
    n = next(n);
  }
}

// Stores the value first, because the checkmark update reads it back from the caption controller.
// The chained lookups are not checked for null, so the audio menu must already be installed; the
// same holds for the three handlers below.
void AppMenus::changeSubtitleSetting(int tag) {
  Control::sharedInstance().captionController()->setSubtitleSetting(tag);
  updateCheckmarkOnMenu(*mainMenuItem(kAudioMenuTag)->itemWithTag(kSubtitleMenuTag)->submenu);
}

void AppMenus::changeTextSuperSetting(int tag) {
  Control::sharedInstance().captionController()->setTextSuperSetting(tag);
  updateCheckmarkOnMenu(*mainMenuItem(kAudioMenuTag)->itemWithTag(kTextSuperMenuTag)->submenu);
}

void AppMenus::changeAudioChannelSetting(int tag) {
  Control::sharedInstance().setAudioDualMonoSetting(tag);
  updateCheckmarkOnMenu(*mainMenuItem(kAudioMenuTag)->itemWithTag(kDualMonoMenuTag)->submenu);
  // The restart comes after the setting is stored; of the four audio menu choices this is the only
  // one that restarts the source.
  if (MainWindowController* main = links_.mainWindow ? links_.mainWindow() : nullptr) main->restartPlayingSource();
}

void AppMenus::changeAudioESSetting(int tag) {
  Control::sharedInstance().setAudioEsSetting(tag);
  updateCheckmarkOnMenu(*mainMenuItem(kAudioMenuTag)->itemWithTag(kAudioEsMenuTag)->submenu);
}

void AppMenus::dismissAutoMessage() {
  if (MainWindowController* main = links_.mainWindow ? links_.mainWindow() : nullptr) main->closeAutoMessage();
}

// Flips the stored preference and applies it to the main window if there is one. In full screen
// the level stays 0 even when turning on: with false stored, the result is level 0, true stored
// and the item checked.
void AppMenus::toggleFloatingPlayer() {
  quarn::UserDefaults& d = quarn::UserDefaults::standard();
  const bool on = !d.boolean(kFloatingWindowKey);
  MainWindowController* main = links_.mainWindow ? links_.mainWindow() : nullptr;
  if (main) main->setLevel(on && !main->isFullScreen() ? 23 : 0);
  // Must precede the checkmark update, which reads this key.
  d.set(kFloatingWindowKey, quarn::Value(on));
  d.synchronize();
  updateCheckmarkOnMenu(*mainMenuItem(kWindowMenuTag));
}

void AppMenus::showHelp() {
  if (links_.open) links_.open(quarn::paths::join(quarn::install::resources_dir(), "KLN_forMac_manual.pdf"));
}

void AppMenus::showCommercial() {
  if (links_.open) links_.open(localizedString("CommercialURL"));
}

// Runs each time a wave submenu opens and gives its channel items a one-entry submenu with the
// current program, so names are looked up at that moment and not when the channel list is built.
// Items whose channel or program name cannot be found are left as they are.
void AppMenus::menuWillOpen(Menu& m) {
  for (MenuItem& item : m.items) {
    // Zero stands for no channel, as on the placeholder item.
    if (!item.representedObject) continue;
    const ChannelRef c = ChannelList::sharedInstance().channelWithId(static_cast<uint32_t>(item.representedObject));
    if (!c) continue;
    const auto name = links_.currentProgramName ? links_.currentProgramName(c->originalNetworkId(), c->serviceId())
                                                : std::nullopt;
    if (!name) continue;
    const std::string title = menuProgramTitle(*name);
    auto submenu = std::make_shared<Menu>();
    // The submenu keeps the full name as its title, while the entry below shows the shortened one.
    submenu->title = *name;
    MenuItem program;
    program.title = title;
    // Copying the channel item's action makes choosing the program select its channel.
    program.action = item.action;
    program.representedObject = item.representedObject;
    program.captionFont = true;
    submenu->items.push_back(std::move(program));
    item.submenu = std::move(submenu);
  }
}

}  // namespace mirsk
