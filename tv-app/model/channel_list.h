// ChannelList: the application's one channel store (current channel, visible and ticked
// views). Only what the shell calls today is declared.
#pragma once

namespace mirsk {

class ChannelList {
 public:
  static ChannelList& sharedInstance();
  // Saves which channels are ticked.
  void saveChannelCheckedInfo();
};

}  // namespace mirsk
