// ReceiverMessage: one message the receiver itself issues (as opposed to broadcaster mail),
// with its text, receive time, read flag and message type. BroadcastMailReceiver: the
// application's store of broadcaster mail, following the model's mail notifications and kept in
// the user defaults ("BroadcastMails") for 30 days.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/value.h"
#include "tv-app/model/broadcast_mail.h"

namespace mirsk {

// How long a message or a mail counts: 30 days.
inline constexpr double kMessageKeepSeconds = 2592000;

class ReceiverMessage;
using ReceiverMessageRef = std::shared_ptr<ReceiverMessage>;

class ReceiverMessage {
 public:
  // "receiveTime" (date) and "message" copied, "read" as a boolean, "messageType" as an
  // integer; an absent key gives none, NO or 0. Other keys are not kept.
  static ReceiverMessageRef ReceiverMessageWithInfo(const quarn::Dictionary& info);
  // "receiveTime" and "message" when present, "read" and "messageType" always.
  quarn::Dictionary info() const;
  // The message when it has at most 20 characters, else its first 20.
  std::optional<std::string> title() const;
  // Received less than 30 days apart; nothing else is compared.
  bool isEqualToReceiverMessage(const ReceiverMessage& other) const;
  bool operator==(const ReceiverMessage& other) const { return isEqualToReceiverMessage(other); }

  const std::optional<quarn::Date>& receiveTime() const { return receiveTime_; }
  const std::optional<std::string>& message() const { return message_; }
  bool read() const { return read_.load(); }
  void setRead(bool read) { read_.store(read); }
  int32_t messageType() const { return messageType_; }

 private:
  ReceiverMessage() = default;
  std::optional<quarn::Date> receiveTime_;
  std::optional<std::string> message_;
  std::atomic<bool> read_{false};
  int32_t messageType_ = 0;
};

class BroadcastMailReceiver {
 public:
  static constexpr const char* kDefaultsKey = "BroadcastMails";
  static constexpr const char* kBroadcastMailNotification = "BroadcastMailNotification";
  // Posted on the changing thread after the list was replaced.
  static constexpr const char* kBroadcastMailsChangedNotification = "BroadcastMailReceiverMailsChangedNotification";

  // Created on first use under a lock: loads the stored mail and follows the notification.
  static BroadcastMailReceiver& sharedInstance();
  // Tests: stops following, saves and drops the store.
  static void resetForTesting();
  ~BroadcastMailReceiver();

  // Replaced as a whole; each change is reported by kBroadcastMailsChangedNotification.
  std::vector<BroadcastMailRef> broadcastMails() const;
  void setBroadcastMails(std::vector<BroadcastMailRef> mails);
  // The stored mail received less than 30 days ago.
  void loadBroadcastMails();
  // Writes the mail received less than 30 days ago.
  void saveBroadcastMails();
  // The engine's mail replaces the list (its read flags included) and is saved; when the
  // engine's mail cannot be read the list is kept.
  void didRecieveBroadcastMail();

 private:
  BroadcastMailReceiver();
  static bool isRecent(const BroadcastMail& mail, double now);
  mutable std::mutex lock_;
  std::vector<BroadcastMailRef> mails_;
  quarn::NotificationCenter::ObserverId observer_ = 0;
};

}  // namespace mirsk
