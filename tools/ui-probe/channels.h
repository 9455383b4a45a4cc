// The probe's lookup of a stored channel by its service id, shared by the subcommands.
#pragma once

#include <cstdint>

#include "tv-app/model/channel_list.h"

namespace uiprobe {

// The first channel of every wave's list with that service id, or null.
inline mirsk::ChannelRef channelWithServiceId(uint16_t sid) {
  for (const mirsk::ChannelRef& c : mirsk::ChannelList::sharedInstance().filteredChannelListALL())
    if (c->serviceId() == sid) return c;
  return nullptr;
}

}  // namespace uiprobe
