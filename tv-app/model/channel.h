// Channel: the application's value object for one broadcast service: the tuning data, the
// numbers a viewer knows it by, its names, the user's tick and the flags the engine reports.
// Channels are shared by reference (ChannelRef) between the store, the UI and the engine side;
// after it is made a channel changes only in its tick and its URL.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace mirsk {

enum BroadcastType : int64_t {
  kBroadcastTypeTR = 1,
  kBroadcastTypeBS = 2,
  kBroadcastTypeCS = 4,
  kBroadcastTypeTmm = 8,
};

class Channel;
using ChannelRef = std::shared_ptr<Channel>;
using ChannelArray = std::vector<ChannelRef>;

class Channel {
 public:
  // A copy: every property, the broadcast type as it is, the URL service id recomputed.
  static ChannelRef channelWithChannel(const Channel& other);
  // A copy whose URL has its port replaced (no URL unless it is http or https).
  static ChannelRef channelWithChannel(const Channel& other, uint16_t port);
  // From an info dictionary ("intensity", "frequency", ...); a missing key or one of another
  // kind reads as 0, false or absent.
  static ChannelRef channelWithInfo(const quarn::Dictionary& info);
  // From a keyed archive; null when the value is not an archive.
  static ChannelRef initWithCoder(const quarn::Value& archive);
  quarn::Dictionary encodeWithCoder() const;

  static BroadcastType broadcastTypeFromNetworkId(uint16_t original_network_id);
  static bool isDefaultService(uint16_t service_id) { return (service_id & 7) == 0; }
  // The service id of a live URL: the hexadecimal digits before ".bz1"; 0 when none.
  static uint16_t urlServiceIdFromUrl(const std::optional<std::string>& url);

  uint32_t channelRefId() const { return channelRefId_; }
  uint16_t shortChannelRefId() const { return shortChannelRefId_; }
  uint32_t intensity() const { return intensity_; }
  uint32_t frequency() const { return frequency_; }
  uint32_t phyNumber() const { return phyNumber_; }
  uint16_t threeDigitNumbr() const { return threeDigitNumbr_; }
  uint8_t branchNumber() const { return branchNumber_; }
  uint16_t originalNetworkId() const { return originalNetworkId_; }
  uint16_t transportStreamId() const { return transportStreamId_; }
  uint16_t serviceId() const { return serviceId_; }
  uint8_t serviceType() const { return serviceType_; }
  uint8_t remoteControlKeyId() const { return remoteControlKeyId_; }
  const std::optional<std::string>& tsName() const { return tsName_; }
  const std::optional<std::string>& serviceName() const { return serviceName_; }
  bool checked() const { return checked_.load(); }
  void setChecked(bool checked) { checked_.store(checked); }
  BroadcastType broadcastType() const { return broadcastType_; }
  std::optional<std::string> url() const;
  // Does not recompute urlServiceId.
  void setUrl(std::optional<std::string> url);
  uint16_t urlServiceId() const { return urlServiceId_; }
  const std::vector<uint8_t>& affiliationIds() const { return affiliationIds_; }
  bool lastScanNotSynced() const { return lastScanNotSynced_; }
  bool remoteProhibit() const { return remoteProhibit_; }
  bool isOriginalMpeg2() const { return isOriginalMpeg2_; }

  uint8_t serviceTypeFromServiceId() const;
  bool isOneseg() const;
  bool isDefaultService() const { return isDefaultService(serviceId_); }
  bool isTvService() const;
  bool isSupportedChannel(const std::vector<uint8_t>& service_types) const;
  bool isVisibleService() const;
  bool isPlayableService() const;

  // Same channelRefId.
  bool isEqual(const Channel& other) const { return channelRefId_ == other.channelRefId_; }
  bool isContentEqual(const Channel& other) const;
  uint32_t sortId() const;
  int compareToSortId(const Channel& other) const;
  int compareToThreeDigitNumber(const Channel& other) const;
  int compareToServiceId(const Channel& other) const;

  std::string threeDigitAndBranchString() const;
  std::string displayChannel() const;
  std::optional<std::string> displayServiceName() const;
  std::optional<std::string> displayBroadcastTypeName() const;
  std::optional<std::string> listLabelString() const;
  std::string description() const;

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

 private:
  Channel() = default;
  void finish();  // urlServiceId and shortChannelRefId from the fields

  uint32_t channelRefId_ = 0;
  uint16_t shortChannelRefId_ = 0;
  uint32_t intensity_ = 0;
  uint32_t frequency_ = 0;
  uint32_t phyNumber_ = 0;
  uint16_t threeDigitNumbr_ = 0;
  uint8_t branchNumber_ = 0;
  uint16_t originalNetworkId_ = 0;
  uint16_t transportStreamId_ = 0;
  uint16_t serviceId_ = 0;
  uint8_t serviceType_ = 0;
  uint8_t remoteControlKeyId_ = 0;
  std::optional<std::string> tsName_;
  std::optional<std::string> serviceName_;
  std::atomic<bool> checked_{false};
  BroadcastType broadcastType_ = kBroadcastTypeTR;
  mutable std::mutex urlMutex_;
  std::optional<std::string> url_;
  uint16_t urlServiceId_ = 0;
  std::vector<uint8_t> affiliationIds_;
  bool lastScanNotSynced_ = false;
  bool remoteProhibit_ = false;
  bool isOriginalMpeg2_ = false;
};

// Readers of property-list dictionaries in which a key of the wrong kind reads as absent.
namespace plist {
int64_t integer(const quarn::Dictionary& d, const char* key);
bool boolean(const quarn::Dictionary& d, const char* key);
std::optional<std::string> string(const quarn::Dictionary& d, const char* key);
double real(const quarn::Dictionary& d, const char* key);
}  // namespace plist

}  // namespace mirsk
