// stands in for: tv-app/ui/epg/epg_item.cpp
// The guide's item: keeps the dictionary it was made from and reads the few fields the model
// uses (absent keys read as 0, NO or none), without the guide's genres, labels and shared events.
#include "tv-app/model/epg_item.h"

namespace mirsk {

struct EPGItemAccess {
  static void read(EPGItem& e, const quarn::Dictionary& info) {
    auto number = [&](const char* key) -> int64_t {
      auto it = info.find(key);
      return it == info.end() ? 0 : it->second.to_integer();
    };
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = info.find(key);
      if (it == info.end() || !it->second.string()) return std::nullopt;
      return *it->second.string();
    };
    e.info_ = info;
    if (auto it = info.find("exist"); it != info.end()) e.exist_ = it->second.to_bool();
    e.eventId_ = uint16_t(number("eventId"));
    e.eventName_ = text("eventName");
    e.eventDescription_ = text("eventDescription");
    if (auto it = info.find("startTime"); it != info.end() && it->second.date()) e.startTime_ = *it->second.date();
    e.duration_ = number("duration");
    e.originalNetworkId_ = uint16_t(number("originalNetworkId"));
    e.serviceId_ = uint16_t(number("serviceId"));
  }
};

EPGItemRef EPGItem::epgItemWithInfo(const quarn::Dictionary& info) {
  auto e = std::make_shared<EPGItem>();
  EPGItemAccess::read(*e, info);
  return e;
}

quarn::Dictionary EPGItem::info() const { return info_; }

std::optional<quarn::Date> EPGItem::endTime() const {
  if (!startTime_) return std::nullopt;
  return quarn::Date{startTime_->seconds + double(duration_)};
}

std::optional<std::string> EPGItem::eventName() const { return eventName_; }
std::optional<std::string> EPGItem::eventDescription() const { return eventDescription_; }

}  // namespace mirsk
