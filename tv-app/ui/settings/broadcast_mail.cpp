// The broadcaster mail record: its fields, its stored dictionary, its title, the localised
// name of its broadcast wave and its equality.
#include "tv-app/model/broadcast_mail.h"

#include <cmath>

#include "platform/ui/strings.h"
#include "tv-app/model/text_utility.h"

namespace mirsk {

// Fills a record from a stored dictionary. A missing number becomes 0, while a time or text that
// is missing or of another type leaves its member as constructed.
struct BroadcastMailAccess {
  static void read(BroadcastMail& m, const quarn::Dictionary& info) {
    auto number = [&](const char* key) -> int64_t {
      auto it = info.find(key);
      return it == info.end() ? 0 : it->second.to_integer();
    };
    m.broadcastWave_ = int32_t(number("broadcastWave"));
    if (auto it = info.find("receiveTime"); it != info.end() && it->second.date()) m.receiveTime_ = *it->second.date();
    // Only the low eight bits are kept, so a stored 256 would become 0.
    m.caBroadcasterGroupId_ = uint8_t(number("caBroadcasterGroupId"));
    m.messageId_ = uint8_t(number("messageId"));
    if (auto it = info.find("message"); it != info.end() && it->second.string()) m.message_ = *it->second.string();
    if (auto it = info.find("read"); it != info.end()) m.read_.store(it->second.to_bool());
  }
};

BroadcastMailRef BroadcastMail::broadcastMessageWithInfo(const quarn::Dictionary& info) {
  auto m = std::make_shared<BroadcastMail>();
  BroadcastMailAccess::read(*m, info);
  return m;
}

// The reverse of read(): an unset time or message is left out, not written empty, so it is still
// unset after a round trip.
quarn::Dictionary BroadcastMail::info() const {
  quarn::Dictionary d;
  d["broadcastWave"] = int64_t{broadcastWave_};
  if (receiveTime_) d["receiveTime"] = *receiveTime_;
  d["caBroadcasterGroupId"] = int64_t{caBroadcasterGroupId_};
  d["messageId"] = int64_t{messageId_};
  if (message_) d["message"] = *message_;
  d["read"] = read();
  return d;
}

std::optional<std::string> BroadcastMail::title() const {
  if (!message_) return std::nullopt;
  // The limit counts UTF-16 units, so a character outside the basic plane uses two of the twenty.
  return utf16UnitPrefix(*message_, 20);
}

std::string BroadcastMail::displayBroadcastWaveName() const {
  static const char* const kWaves[] = {"TR", "BS", "CS"};
  // The wave is an index into the table, so the range check has to come before the lookup.
  if (broadcastWave_ < 0 || broadcastWave_ > 2) return "";
  return quarn::ui::localized_string(kWaves[broadcastWave_]);
}

bool BroadcastMail::isEqualToBroadcastMail(const BroadcastMail& other) const {
  const double a = receiveTime_ ? receiveTime_->seconds : 0, b = other.receiveTime_ ? other.receiveTime_->seconds : 0;
  // 2592000 seconds are 30 days: equal ids 29 days apart match, exactly 30 days apart they do not.
  // Matches do not chain, since mails at day 0, 20 and 40 match only their neighbours, so this
  // cannot serve as a sort or hash key.
  return std::fabs(a - b) < 2592000 && messageId_ == other.messageId_ &&
         caBroadcasterGroupId_ == other.caBroadcasterGroupId_;
}

}  // namespace mirsk
