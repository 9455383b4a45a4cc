/*
 * Checks a typed channel number, looks it up in the shared channel list and either selects the
 * channel or reports one error. Bad input ends in an alert before the lookup; after it, the result
 * depends on whether a channel was found, whether it is playable and whether the broadcast type
 * has any channels. Everything outside the list is reached through services_, whose gaps the
 * constructor fills, except selectChannel.
 */
#include "tv-app/ui/player/channel_input_controller.h"

#include <utility>

#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"

namespace mirsk {

namespace {

constexpr uint32_t kErrorE200 = 0xE200;
constexpr uint32_t kErrorE204 = 0xE204;
constexpr uint32_t kErrorE210 = 0xE210;
// The service type of a channel that the E200 error, not E210, stands for.
constexpr uint8_t kE200ServiceType = 6;

}  // namespace

ChannelInputController::ChannelInputController(Services services) : services_(std::move(services)) {
  if (!services_.connectedTunerModelName)
    services_.connectedTunerModelName = [] { return ProductNameManager::sharedInstance().connectedTunerModelName(); };
  if (!services_.pushScreenError)
    services_.pushScreenError = [](uint32_t code) {
      Control::sharedInstance().screenErrorController()->pushErrorWithMainCode(code, false);
    };
  if (!services_.errorAlert)
    services_.errorAlert = [](const std::string& message, const std::string& informative) {
      ErrorAlert(message, informative);
    };
}

std::vector<ChannelInputController::Segment> ChannelInputController::segments() const {
  // An empty optional differs from the name, so an unknown model gets all three segments.
  if (services_.connectedTunerModelName() == std::optional<std::string>("NTX-A150")) return {{"TR", 0}};
  return {{"TR", 0}, {"BS", 1}, {"CS", 2}};
}

bool ChannelInputController::done(const std::string& text, unsigned broadcastIndex) {
  // The field takes digits only; text from elsewhere is checked all the same.
  const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
  // Empty text passes the digit test and is caught by its length.
  if (!digits || (text.size() != 3 && text.size() != 4)) {
    services_.errorAlert("ERR_INVALID_DIGIT", "ERR_INVALID_DIGIT_INFO");
    return false;
  }
  // The checks above keep stoi from throwing and the number at 999 or less: "1012" gives number
  // 101, branch 2, and "011" gives 11, branch 0.
  const auto number = static_cast<uint16_t>(std::stoi(text.substr(0, 3)));
  const auto branch = static_cast<uint8_t>(text.size() == 4 ? text[3] - '0' : 0);
  ChannelList& store = ChannelList::sharedInstance();
  const ChannelRef channel = store.channelWith(number, branch, broadcastIndex);
  if (channel && channel->isPlayableService()) {
    if (services_.selectChannel) services_.selectChannel(channel);
    return true;
  }
  uint32_t error = 0;
  if (channel) {
    error = channel->serviceType() == kE200ServiceType ? kErrorE200 : kErrorE210;
  } else if (!store.channelListWithIndex(broadcastIndex).empty()) {
    error = kErrorE204;
  } else {
    // Returns from here, so an error of 0 is never pushed.
    services_.errorAlert("CSS-EA-001", "CSS-EA-001_INFO");
    return true;
  }
  services_.pushScreenError(error);
  return true;
}

}  // namespace mirsk
