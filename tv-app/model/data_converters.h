// DataConverters: between the application's objects (Channel, MediaContent, Event) and the
// fixed-size DMXParam records that the network tuner's control point and the native transport
// exchange with the model; the engine's channel list into the store's channel array, and the
// default tick of every new channel. Stateless; texts read from a record never go past their
// field, whatever length the peer wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/event.h"
#include "tv-app/model/media_content.h"
#include "tv-app/network-tuner/dmx_param.h"

namespace mirsk {

// The receiver engine's channel record.
struct ChannelInfo {
  uint16_t originalNetworkId;
  uint16_t serviceId;
  char url[256];
  char text[1024];
  int32_t threeDigitNumber;
  int32_t physicalChannelNumber;
  int32_t frequency;
  uint8_t flag;
};
static_assert(sizeof(ChannelInfo) == 1300, "engine channel record layout");

// Frequency (Hz) to physical channel number; 0xFFFFFFFF when unknown.
using PhysicalChannelBlock = std::function<uint32_t(uint32_t frequency)>;

class DataConverters {
 public:
  // The channels of the records in order, a service met again left out (the first wins);
  // nothing for an empty list.
  static std::optional<ChannelArray> channelListFromDmxChannelList(const DMXParam::Channel* records, size_t count,
                                                                   const PhysicalChannelBlock& block);
  // The engine's list object: anything with `channels` and `count`.
  template <typename List>
  static std::optional<ChannelArray> channelListFromDmxChannelList(const List& list, const PhysicalChannelBlock& block) {
    return channelListFromDmxChannelList(list.channels, list.count, block);
  }
  // One channel, and its one-segment sibling when the record names one.
  static ChannelArray channelsFromDmxChannel(const DMXParam::Channel& record, const PhysicalChannelBlock& block);
  static quarn::Dictionary mutableDictionaryFromDmxChannel(const DMXParam::Channel& record,
                                                           const PhysicalChannelBlock& block);
  // The default tick, overridden by a stored one in "channelCheckedInfo".
  static void applyCheck(Channel& channel);
  static bool getDefaultCheck(const Channel& channel);

  static DMXParam::Channel dmxChannelFromChannel(const Channel& channel);
  static ChannelInfo channelInfoFromChannel(const Channel& channel);
  static DMXParam::DmsContent dmsContentFromMediaContent(const MediaContent& content);
  static Event eventFromDmxProgram(const DMXParam::Program& program, int32_t next_event_id);
  // Broadcast type to engine wave: 4 -> 4, 2 -> 2, anything else 1.
  static int32_t broadcastWaveFromBroadcastType(int64_t type);

  // The dictionary form of a programme record, before it becomes an Event.
  static quarn::Dictionary eventDictionaryFromDmxProgram(const DMXParam::Program& program, int32_t next_event_id);
};

// A record's text field: its bytes up to the first zero, at most `length` bytes and never past
// the field, as UTF-8; none when they are not UTF-8.
std::optional<std::string> utf8TextOfField(const char* field, size_t fieldSize, size_t length);
// A UTF-16 field (the little-endian host's order) up to a zero unit, at most `lengthBytes`
// bytes, as UTF-8; none for an unpaired surrogate.
std::optional<std::string> utf16TextOfField(const uint16_t* field, size_t fieldUnits, size_t lengthBytes);

// The extended description text of an event dictionary ("\n\n***name***\ntext" per item
// with both, then "\n"); empty without "ProgramExtendItemList".
std::string ExtendedStringFromEventInfo(const quarn::Dictionary& info);

}  // namespace mirsk
