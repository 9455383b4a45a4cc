/*
 * Builds a tab view from the factories in its links and shows or hides the whole of it according
 * to the tab selected. The player tab has no view of its own, so choosing it hides the tab view,
 * while the two list tabs can bring it up. The function at the end ties the links to the shared
 * Control.
 */
#include "tv-app/shell/main_tab_view_controller.h"

#include "tv-app/model/control.h"
#include "tv-app/model/rec_play_controller.h"

namespace mirsk {

// The body must read links_, as the parameter has been moved from; an unset link counts as false
// or gives a tab without a view.
MainTabViewController::MainTabViewController(void* parent_widget, Links links)
    : links_(std::move(links)), mainTabView_(quarn::ui::TabView::create(parent_widget)) {
  const bool remoteReservation = links_.isRemoteReservation && links_.isRemoteReservation();
  if (!remoteReservation) mainTabView_->addTab(kPlayerTab, nullptr);
  mainTabView_->addTab(kRecordListTab, links_.makeRecordListView ? links_.makeRecordListView() : nullptr);
  mainTabView_->addTab(kReserveListTab, links_.makeReservationListView ? links_.makeReservationListView() : nullptr);
  mainTabView_->setHidden(true);
}

void MainTabViewController::selectTabViewItemWithIdentifier(const std::string& identifier) {
  mainTabView_->selectTab(identifier);
  if (identifier == kPlayerTab) {
    mainTabView_->setHidden(true);
  } else if (identifier == kRecordListTab) {
    // During playback the list is selected but stays hidden; without the link it shows.
    mainTabView_->setHidden(links_.isPlayingContent && links_.isPlayingContent());
  } else if (identifier == kReserveListTab) {
    mainTabView_->setHidden(false);
  }
}

std::optional<std::string> MainTabViewController::selectedTabViewItemIdentifier() const {
  const auto selected = mainTabView_->selectedIdentifier();
  // An identifier other than these three is reported as no selection.
  if (selected && (*selected == kPlayerTab || *selected == kRecordListTab || *selected == kReserveListTab))
    return selected;
  return std::nullopt;
}

bool MainTabViewController::isTabItemIdentifierSelected(const std::string& identifier) const {
  const auto selected = selectedTabViewItemIdentifier();
  return selected && *selected == identifier;
}

std::unique_ptr<MainTabPane> makeMainTabViewController(QWidget* parent,
                                                       std::function<void(const MediaContentRef&)> playRecording) {
  MainTabViewController::Links links;
  links.isRemoteReservation = [] { return Control::sharedInstance().isRemoteReservation(); };
  // Evaluated at each selection of the recordings tab, so playback begun after construction
  // counts.
  links.isPlayingContent = [] { return Control::sharedInstance().playController()->playingContent() != nullptr; };
  links.makeRecordListView = [play = std::move(playRecording)] { return makeRecordListView(play); };
  links.makeReservationListView = [] { return makeReservationListView(); };
  return std::make_unique<MainTabViewController>(parent, std::move(links));
}

}  // namespace mirsk
