// The settings window's messages pane without a toolkit (MessageViewController): its tabs of
// broadcaster mail, the broadcasters' bulletin board and the receiver's own messages.
// - BroadcastMailViewController mirrors the mail store's list and marks a selected mail read.
// - ReceiverMessageViewController keeps its own copy of the receiver's messages, stored under
//   "ReceiverMessages" for 30 days, and replaces it on each "ReceiverMessageNotification"; a
//   failed read keeps the list.
// - BoardMessageViewController runs a board scan under a sheet over the settings window; when
//   the scan ends, the board list is read from the tuner, and the sheet closes when it holds
//   entries, else it says "CSM-IM-002" and waits for its "OK".
//
// Main thread. The notifications may come on the receiver's threads and are handled on the
// main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "tv-app/model/broadcast_mail.h"
#include "tv-app/model/receiver_message.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

inline constexpr const char* kBoardStateNotification = "BoardStateNotification";
inline constexpr const char* kReceiverMessageNotification = "ReceiverMessageNotification";
inline constexpr const char* kReceiverMessagesDefaultsKey = "ReceiverMessages";

// One row of the two message tables.
struct MessageRow {
  std::string title;
  std::optional<double> receiveTime;  // seconds since the epoch
  std::string waveName;               // the mail's wave, localised; "" for receiver messages
  bool read = false;
};

class BroadcastMailViewController {
 public:
  static constexpr const char* kTitleColumn = "MailTitle";
  static constexpr const char* kDateColumn = "MailRecieveDate";
  static constexpr const char* kTypeColumn = "MailBroadcastType";

  explicit BroadcastMailViewController(SettingsContext context) : context_(std::move(context)) {}
  ~BroadcastMailViewController();
  // Observes the store's list and fills the table at once.
  void awake();
  // The store's list changed (on the main thread).
  void reload();
  // The table's selection: the last selected mail is marked read and the store saved.
  void tableViewSelectionDidChange(const std::vector<size_t>& selectedRows);

  const std::vector<MessageRow>& rows() const { return rows_; }
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  SettingsContext context_;
  std::vector<BroadcastMailRef> mails_;
  std::vector<MessageRow> rows_;
  quarn::NotificationCenter::ObserverId observer_ = 0;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ReceiverMessageViewController {
 public:
  explicit ReceiverMessageViewController(SettingsContext context) : context_(std::move(context)) {}
  // Unsubscribes and saves.
  ~ReceiverMessageViewController();
  // Subscribes to "ReceiverMessageNotification" and loads the stored list.
  void awake();
  // Replaces the list by the receiver's current messages and saves; a failed read keeps it.
  void update();
  void tableViewSelectionDidChange(const std::vector<size_t>& selectedRows);
  // The stored messages younger than 30 days; the list's messages younger than 30 days.
  void loadReceiverMessages();
  void saveReceiverMessages();

  const std::vector<ReceiverMessageRef>& messages() const { return messages_; }
  std::vector<MessageRow> rows() const;
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() { if (onChange_) onChange_(); }
  SettingsContext context_;
  std::vector<ReceiverMessageRef> messages_;
  quarn::NotificationCenter::ObserverId observer_ = 0;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class BoardMessageViewController {
 public:
  explicit BoardMessageViewController(SettingsContext context) : context_(std::move(context)) {}
  ~BoardMessageViewController();
  // Observes "BoardStateNotification"; the scan button is off through the remote tunnel.
  void awake();
  void startScan();
  // The sheet's button: cancels a running scan, and closes the sheet.
  void cancelScan();
  // A report's "state": 1 started (ignored), 2 finished, 3 stopped, 0 anything else.
  void boardInformationDidRecieve(int64_t state);
  // The sheet went: the last channel plays again.
  void sheetDidEnd();

  bool isScanning() const { return isScanning_; }
  bool scanButtonEnabled() const { return scanButtonEnabled_; }
  bool sheetShown() const { return sheetShown_; }
  bool indicatorRunning() const { return indicatorRunning_; }
  const std::string& sheetMessageKey() const { return sheetMessageKey_; }
  const std::string& sheetButtonKey() const { return sheetButtonKey_; }
  const std::vector<std::string>& boards() const { return boards_; }
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() { if (onChange_) onChange_(); }
  void update();
  SettingsContext context_;
  bool isScanning_ = false, scanButtonEnabled_ = true, sheetShown_ = false, indicatorRunning_ = false;
  std::string sheetMessageKey_ = "BoardScanSheetMessage", sheetButtonKey_ = "Cancel";
  std::vector<std::string> boards_;
  quarn::NotificationCenter::ObserverId observer_ = 0;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class MessageViewController {
 public:
  struct Tab {
    std::string identifier, labelKey;
  };
  explicit MessageViewController(SettingsContext context);
  // The tabs "BroadcastMail", "BoardMessage" (not for the NTX-A150) and "ReceiverMessage";
  // the three panes are loaded.
  void awake();
  const std::vector<Tab>& tabs() const { return tabs_; }
  BroadcastMailViewController& broadcastMailViewController() { return mail_; }
  BoardMessageViewController& boardMessageViewController() { return board_; }
  ReceiverMessageViewController& receiverMessageViewController() { return receiver_; }

 private:
  SettingsContext context_;
  std::vector<Tab> tabs_;
  BroadcastMailViewController mail_;
  BoardMessageViewController board_;
  ReceiverMessageViewController receiver_;
};

}  // namespace mirsk
