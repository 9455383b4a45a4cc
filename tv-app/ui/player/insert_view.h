// The channel-change insert: while a channel or a recording is being selected, a black panel
// over the picture with the programme's time and title, the channel number, the broadcast
// type, the station name, the station logo (recordings) and a spinner. It shows on a selection
// without error and hides on the first picture, an error in the selection, a conditional-access
// message, a parental restriction or a screen error.
//
// InsertViewController is toolkit-free: the notifications and the screen-error observation
// may come on any thread, and every change of the display is posted to the scheduler's thread
// in arrival order. InsertView is the thin Qt panel. The controller must be cleaned up (or
// destroyed) before its display goes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/foundation/notification_center.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/image.h"
#include "tv-app/model/media_content.h"

class QLabel;
class QProgressBar;

namespace mirsk {

class ScalableTextField;

class InsertDisplay {
 public:
  virtual ~InsertDisplay() = default;
  virtual void setTexts(const std::string& time, const std::string& title, const std::string& threeDigits,
                        const std::string& broadcastType, const std::string& stationName) = 0;
  virtual void setLogoImage(const std::optional<Image>& logo) = 0;
  virtual void setShown(bool shown) = 0;
};

class InsertViewController {
 public:
  // An empty member takes the product's (the guide store, Control's logos and screen-error
  // controller, the string table).
  struct Sources {
    std::function<EPGItemRef(const Channel&)> currentEpgItem;
    std::function<std::optional<Image>(uint16_t serviceId, uint16_t originalNetworkId)> logoImage;
    // Calls fn whenever the current screen error changes, with whether there is one; an id
    // for removeErrorObserver.
    std::function<int(std::function<void(bool hasError)>)> observeCurrentError;
    std::function<void(int)> removeErrorObserver;
    std::function<std::string(const std::string&)> localized;
  };

  InsertViewController(InsertDisplay& display, Sources sources,
                       quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~InsertViewController();
  InsertViewController(const InsertViewController&) = delete;
  InsertViewController& operator=(const InsertViewController&) = delete;

  // Hides the display and starts observing.
  void awake();
  // Stops observing, once.
  void cleanup();
  bool isFinished() const { return isFinished_; }

  void showForChannel(const Channel& channel);
  void showForContent(const MediaContent& content);
  void hide();

  // 0 the localised "TR", 1 "BS", 2 "CS", anything else "".
  std::string broadcastNameFromBroadcastWave(unsigned wave) const;

 private:
  void onMain(std::function<void(InsertViewController&)> fn);

  InsertDisplay& display_;
  Sources sources_;
  quarn::ui::Scheduler& scheduler_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  int errorObserver_ = 0;
  bool isFinished_ = false;
  std::shared_ptr<InsertViewController*> self_;
};

class InsertView : public QWidget, public InsertDisplay {
 public:
  explicit InsertView(QWidget* parent);

  void setTexts(const std::string& time, const std::string& title, const std::string& threeDigits,
                const std::string& broadcastType, const std::string& stationName) override;
  void setLogoImage(const std::optional<Image>& logo) override;
  void setShown(bool shown) override;
  void setLabelFont(const QFont& font);

  QLabel* durationLabel() const { return durationLabel_; }
  ScalableTextField* titleLabel() const { return titleLabel_; }
  QLabel* channelLabel() const { return channelLabel_; }
  QLabel* broadcastLabel() const { return broadcastLabel_; }
  QLabel* stationLabel() const { return stationLabel_; }
  QProgressBar* indicator() const { return indicator_; }
  QLabel* logoView() const { return logoView_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* durationLabel_;
  ScalableTextField* titleLabel_;
  QLabel* channelLabel_;
  QLabel* broadcastLabel_;
  QLabel* stationLabel_;
  QProgressBar* indicator_;
  QLabel* logoView_;
};

// The player's insert overlay: the view and its controller, over the product's sources.
class InsertOverlay {
 public:
  explicit InsertOverlay(QWidget* parent, InsertViewController::Sources sources = {},
                         quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~InsertOverlay();
  QWidget* widget() const { return view_; }
  InsertView* view() const { return view_; }
  InsertViewController& controller() { return *controller_; }

 private:
  InsertView* view_;
  std::unique_ptr<InsertViewController> controller_;
};

}  // namespace mirsk
