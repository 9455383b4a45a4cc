// The programme information panel: a small window with the broadcast type, channel, service
// name, title, date and description of the programme being watched. It follows channel
// changes and programme updates by itself.
//
// InformationPanelLogic is toolkit-free: it reads Control and the channel list (or what a test
// gives) into the panel's texts; the notifications may come on any thread and the refresh runs
// on the scheduler's thread. InformationPanelController is the Qt window, made at the first
// showWindow and shown again by later ones.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/event.h"
#include "tv-app/shell/window_controllers.h"

class QLabel;
class QTextEdit;
class QWidget;

namespace mirsk {

struct InformationPanelTexts {
  std::string broadcastType, channel, serviceName, title, date, description;
  bool operator==(const InformationPanelTexts&) const = default;
};

class InformationPanelLogic {
 public:
  // An empty member takes the product's (Control and the channel list).
  struct Sources {
    std::function<std::optional<Event>()> eventInfo;
    std::function<ChannelRef()> lastChannel;
    std::function<std::optional<ChannelArray>()> channels;
    std::function<ChannelRef()> currentChannel;
  };

  InformationPanelLogic(Sources sources, std::function<void(const InformationPanelTexts&)> show,
                        quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~InformationPanelLogic();
  InformationPanelLogic(const InformationPanelLogic&) = delete;
  InformationPanelLogic& operator=(const InformationPanelLogic&) = delete;

  // Observes "DidSelectChannelNotification" and "ProgramUpdateWithServiceIdNotification", then
  // shows the texts.
  void awake();
  void updateAppearances();
  InformationPanelTexts texts() const;

 private:
  Sources sources_;
  std::function<void(const InformationPanelTexts&)> show_;
  quarn::ui::Scheduler& scheduler_;
  std::vector<quarn::NotificationCenter::ObserverId> observers_;
  std::shared_ptr<InformationPanelLogic*> self_;
};

class InformationPanelController : public WindowController {
 public:
  explicit InformationPanelController(InformationPanelLogic::Sources sources = {},
                                      quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~InformationPanelController() override;

  void showWindow() override;
  void close() override;

  // The window and its fields (null before the first showWindow), for tests.
  QWidget* window() const;
  QLabel* field(const char* name) const;
  QTextEdit* descriptionView() const;

 private:
  struct View;
  void build();
  void show(const InformationPanelTexts& texts);

  InformationPanelLogic::Sources sources_;
  quarn::ui::Scheduler& scheduler_;
  std::unique_ptr<InformationPanelLogic> logic_;
  std::unique_ptr<View> view_;
  bool closed_ = false;
};

}  // namespace mirsk
