// stands in for: tv-app/model/channel_list.cpp
// ChannelList, the channel store: holds no channels yet, so there is nothing to save.
#include "tv-app/model/channel_list.h"

namespace mirsk {

ChannelList& ChannelList::sharedInstance() {
  static ChannelList list;
  return list;
}

void ChannelList::saveChannelCheckedInfo() {}

}  // namespace mirsk
