// MainTabViewController: the main window's tab view with the tabs "Player", "RecordList" and
// "ReserveList" and no tab bar. The player tab is an empty page (the player lies beside the
// tab view), left out in remote-reservation mode; the two list tabs hold the recording list's
// and the reservation list's views. The tab view starts hidden; selecting a tab also decides
// whether it shows (the player tab hides it; the recording list hides it while a recording
// plays, so the playback stays in view; the reservation list shows it). The main window's maker
// (makeMainTabViewController) links it to Control's remote-reservation mode and to the recording
// that Control's recorded-playback controller plays.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/tab_view.h"
#include "tv-app/shell/viewer_panes.h"

namespace mirsk {

inline constexpr const char* kPlayerTab = "Player";
inline constexpr const char* kRecordListTab = "RecordList";
inline constexpr const char* kReserveListTab = "ReserveList";

class MainTabViewController : public MainTabPane {
 public:
  struct Links {
    // Control::isRemoteReservation.
    std::function<bool()> isRemoteReservation;
    // Whether the recorded-playback controller has a playing content.
    std::function<bool()> isPlayingContent;
    // The toolkit widgets of the recording list's and the reservation list's views (the tab
    // view takes them); unset or null: an empty page.
    std::function<void*()> makeRecordListView;
    std::function<void*()> makeReservationListView;
  };

  // Builds the tab view as a child of `parent_widget` (the toolkit's widget).
  MainTabViewController(void* parent_widget, Links links);

  // The main window's pane (MainTabPane).
  QWidget* widget() override { return static_cast<QWidget*>(mainTabView_->widget()); }
  void selectTabViewItemWithIdentifier(const std::string& identifier) override;
  std::string selectedIdentifier() override { return selectedTabViewItemIdentifier().value_or(""); }

  // "Player", "RecordList" or "ReserveList" for the selected tab; none for any other.
  std::optional<std::string> selectedTabViewItemIdentifier() const;
  bool isTabItemIdentifierSelected(const std::string& identifier) const;

  quarn::ui::TabView& mainTabView() { return *mainTabView_; }

 private:
  Links links_;
  std::unique_ptr<quarn::ui::TabView> mainTabView_;
};

}  // namespace mirsk
