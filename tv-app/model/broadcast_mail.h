// BroadcastMail: one mail a broadcaster sent to the receiver (its wave, receive time,
// conditional-access broadcaster group, message number, text and read flag), made from and
// turned back into its info dictionary ("broadcastWave", "receiveTime" (date), "caBroadcasterGroupId",
// "messageId", "message", "read"; a missing key reads as 0, none or false). The messages
// interface (tv-app/ui/settings) defines it. The read flag may be set from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace mirsk {

class BroadcastMail;
using BroadcastMailRef = std::shared_ptr<BroadcastMail>;

class BroadcastMail {
 public:
  // Null when the dictionary makes no mail.
  static BroadcastMailRef broadcastMessageWithInfo(const quarn::Dictionary& info);
  quarn::Dictionary info() const;

  int32_t broadcastWave() const { return broadcastWave_; }
  const std::optional<quarn::Date>& receiveTime() const { return receiveTime_; }
  uint8_t caBroadcasterGroupId() const { return caBroadcasterGroupId_; }
  uint8_t messageId() const { return messageId_; }
  const std::optional<std::string>& message() const { return message_; }
  bool read() const { return read_.load(); }
  void setRead(bool read) { read_.store(read); }
  // The message when it has at most 20 characters, else its first 20.
  std::optional<std::string> title() const;
  // The localised name of the wave ("TR", "BS" or "CS" for 0, 1 or 2); empty for any other.
  std::string displayBroadcastWaveName() const;
  // Received less than 30 days apart, with the same message number and broadcaster group.
  bool isEqualToBroadcastMail(const BroadcastMail& other) const;

  BroadcastMail() = default;
  BroadcastMail(const BroadcastMail&) = delete;
  BroadcastMail& operator=(const BroadcastMail&) = delete;

 private:
  friend struct BroadcastMailAccess;
  int32_t broadcastWave_ = 0;
  std::optional<quarn::Date> receiveTime_;
  uint8_t caBroadcasterGroupId_ = 0;
  uint8_t messageId_ = 0;
  std::optional<std::string> message_;
  std::atomic<bool> read_{false};
};

}  // namespace mirsk
