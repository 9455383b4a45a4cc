// The programme guide window: a frameless, translucent top-level as large as the primary screen,
// kept above the main window, with the grid of the checked channels for one broadcast day, the
// hour scales left and right, the header of service cells, the wave and day pop-ups and the
// zoom buttons. Its rules live in epg_window_logic.h; this is the Qt side.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/shell/window_controllers.h"
#include "tv-app/ui/epg/epg_search_operation.h"
#include "tv-app/ui/epg/epg_search_pages.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;

namespace mirsk {

class EPGView;
class ServiceView;
class TimeLineView;
class TimeScrollView;
class CornerRoundView;
class EPGCollectionView;

class EPGWindow;

class EPGWindowController : public WindowController {
 public:
  // What the window reads and drives; the defaults are the channel store, the guide store,
  // Control and the guide clock. playChannel plays a channel in the main window.
  struct Services {
    std::function<ChannelArray()> checkedChannels;
    std::function<ChannelRef()> currentChannel;
    std::function<ChannelRef(uint32_t)> channelWithId;
    std::function<EPGDayListRef(const Channel&, int64_t day)> dayList;
    std::function<EPGItemRef(const Channel&)> currentItem;
    std::function<int64_t()> currentDateIndex;
    std::function<void(int64_t)> setCurrentDateIndex;
    std::function<bool()> isRemoteReservation;
    std::function<void(ChannelRef)> playChannel;
    std::function<double()> now;
    // The search's inputs and its run: the visible channels of a wave (-1 all), the store's
    // services, and the start of an operation on its queue's thread.
    std::function<ChannelArray(int64_t wave)> visibleChannels;
    std::function<std::vector<EPGItemsRef>()> storeItems;
    std::function<void(std::shared_ptr<EPGSearchOperation>)> runSearch;
    // The application's settings window (made on first use), whose level the genre menu's
    // "ShowGenreColor" raises over the guide; none leaves the levels alone.
    std::function<SettingWindowController*()> settingWindow;
  };
  // The guide window's level in the settings window's terms.
  static constexpr int kWindowLevel = 6;
  static Services defaultServices(std::function<void(ChannelRef)> playChannel);

  EPGWindowController(Services services, QWidget* mainWindow = nullptr);
  ~EPGWindowController() override;

  // WindowController: show opens the guide on today, scrolled to now.
  void showWindow() override;
  void close() override;

  void updateEPG();
  void scrollEPGToCurrent();
  void updateRateDateButtonWithDate(int64_t day);
  void scaleUp();
  void scaleDown();
  // The day menu's choice and the wave menu's jump (tags as the menus give them).
  void dateMenuAction(int64_t tag);
  void broadcastTypeMenuAction(int64_t tag);
  // A channel header's click.
  void serviceTableViewAction(ServiceView* cell);
  // A pop-up menu closed now.
  void menuDidClose();
  // The genre menu's "ShowGenreColor": the settings window goes one level above the guide and
  // hides while the application is inactive; it opens no window. The guide's closing puts it
  // back to level 0, staying.
  void showGenreColorSetting();

  // The search and its result pages.
  void searchEPG();
  void searchBroadcastWaveMenuAction(int64_t tag);
  void searchGenreMenuAction(int64_t tag);
  void genreSearchMenuAction(int64_t tag);
  void showThePreviousPage();
  void showTheNextPage();
  void backToEPG();
  // 0 the grid face, 1 the results face.
  int tab() const { return tab_; }
  const std::vector<EpgResultPage>& allContents() const { return allContents_; }
  size_t currentPage() const { return currentPage_; }
  EPGCollectionView* collectionView() const { return collectionView_; }
  QLineEdit* searchField() const { return searchField_; }
  QLabel* pageLabel() const { return pageLabel_; }
  QLabel* countLabel() const { return countLabel_; }
  // Over the grid while the tuner collects the guide: the collection's progress.
  QLabel* updatingLabel() const { return updatingLabel_; }
  // A report of the receiver model's guide collection ("EpgProgressNotification": "state" 1
  // collecting, with "count", "total" and "broadcastWave"; any other state ends it).
  void epgProgressed(const quarn::Value& info);
  QWidget* showPageView() const { return showPageView_; }
  QPushButton* previousPageButton() const { return previousButton_; }
  QPushButton* nextPageButton() const { return nextButton_; }
  QPushButton* searchWaveButton() const { return searchWaveButton_; }
  QMenu* searchWaveMenu() const { return searchWaveMenu_; }
  QMenu* searchGenreMenu() const { return searchGenreMenu_; }
  QMenu* genreMenu() const { return genreMenu_; }

  int64_t epgScale() const { return epgScale_; }
  EPGView* epgView() const { return epgView_; }
  QScrollArea* epgScrollArea() const { return gridScroll_; }
  QWidget* serviceRow() const { return serviceRow_; }
  QMenu* dateMenu() const { return dateMenu_; }
  QPushButton* dateButton() const { return dateButton_; }
  QWidget* upDownView() const { return upDownView_; }
  // The guide's top-level window.
  QWidget* window() const;
  // The window's content reports each mouse-up it gets (outside its children), in its
  // coordinates: outside the grid's scroll area it closes the window.
  void mouseUpInView(const QPoint& point);
  std::vector<std::string> headerColumnIdentifiers() const;
  std::vector<ServiceView*> serviceCells() const { return serviceCells_; }

 private:
  friend class EPGWindow;
  void build(QWidget* mainWindow);
  void layOutChildren();
  void windowDidClose();
  void startSearch(int64_t wave, int64_t genre);
  void clearResults();
  void showFace(int tab);
  void epgSearchOperationDidFinish(const void* operation, bool hasResults);
  void updatePageControls();
  void showPage(size_t page);
  static int64_t markedTag(QMenu* menu, int64_t none);
  void zoom(bool up);
  void reloadScales();
  void popUp(QPushButton* button, QMenu* menu);
  void observe();

  Services services_;
  // The wave jump's running animation, if any (owned by the window, gone when it ends).
  QPointer<QPropertyAnimation> waveJump_;
  static constexpr int kWaveJumpMilliseconds = 250;
  int64_t epgScale_ = 0;
  std::optional<double> menuCloseDate_;
  bool shown_ = false;

  std::unique_ptr<EPGWindow> window_;

  QPushButton* waveButton_ = nullptr;
  QPushButton* dateButton_ = nullptr;
  QMenu* waveMenu_ = nullptr;
  QMenu* dateMenu_ = nullptr;
  QWidget* upDownView_ = nullptr;
  CornerRoundView* topLeftView_ = nullptr;
  CornerRoundView* topRightView_ = nullptr;
  TimeScrollView* leftScroll_ = nullptr;
  TimeScrollView* rightScroll_ = nullptr;
  TimeScrollView* headerScroll_ = nullptr;
  QWidget* leftScale_ = nullptr;
  QWidget* rightScale_ = nullptr;
  QWidget* serviceRow_ = nullptr;
  std::vector<TimeLineView*> leftCells_, rightCells_;
  std::vector<ServiceView*> serviceCells_;
  std::vector<std::string> columnIds_;
  QScrollArea* gridScroll_ = nullptr;
  EPGView* epgView_ = nullptr;
  std::vector<uint64_t> observers_;

  QPushButton* rateGenreButton_ = nullptr;
  QMenu* genreMenu_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QPushButton* searchWaveButton_ = nullptr;
  QPushButton* searchGenreButton_ = nullptr;
  QMenu* searchWaveMenu_ = nullptr;
  QMenu* searchGenreMenu_ = nullptr;
  QPushButton* backToEPGButton_ = nullptr;
  QScrollArea* resultsScroll_ = nullptr;
  EPGCollectionView* collectionView_ = nullptr;
  QWidget* showPageView_ = nullptr;
  QLabel* pageLabel_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QLabel* updatingLabel_ = nullptr;
  int64_t updatingWaves_ = 0, updatingWave_ = -1;
  QPushButton* previousButton_ = nullptr;
  QPushButton* nextButton_ = nullptr;
  std::vector<QWidget*> gridFace_, resultsFace_;
  int tab_ = 0;
  std::vector<EpgResultPage> allContents_;
  size_t currentPage_ = 0;
  std::string queueName_;
  uint64_t queueCount_ = 0;
  std::shared_ptr<EPGSearchOperation> operation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirsk
