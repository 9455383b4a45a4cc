// Small views shared across the windows: the list of stored channels filtered by broadcast type
// (the channel scan's result), a progress bar with its percentage, and the layer-backed
// coloured view. The logic is toolkit-free; the widgets are thin views over it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tv-app/model/channel.h"

class QWidget;

namespace mirsk {

// "%d%%" of the integer part of progress x 100.
std::string progressLabel(double progress);

// The channels of a broadcast type: 1, 2 and 4 keep that type, any other value all of them.
ChannelArray channelsOfBroadcastType(const ChannelArray& channels, int64_t type);

// The n-th coloured view's colour: red from bit 0, green from bit 1, blue from bit 2 of n.
struct ViewColor {
  uint8_t red, green, blue;
  bool operator==(const ViewColor&) const = default;
};
ViewColor coloredViewColor(uint64_t n);
// The process-wide count of coloured views handed a colour so far (tests reset it).
uint64_t takeColoredViewIndex();
void resetColoredViewIndexForTesting();

// Widgets. The channel list ("channelTable": the channel number and service name columns, each
// row's service id under the item's user role) shows the channel store's channels of the type.
// The number's check box is the channel's tick: a change calls the channel-menu handler, and
// the ticks are saved when the view goes.
QWidget* makeChannelListView(int64_t broadcastType, QWidget* parent);
// What a change of a tick runs (the application's channel menu is built again); none: nothing.
void setChannelCheckedChangedHandler(std::function<void()> handler);
void setChannelListBroadcastType(QWidget* channelListView, int64_t broadcastType);
// "progressBar" and "persentField".
QWidget* makeProgressView(QWidget* parent);
void setProgressViewProgress(QWidget* progressView, double progress);
// A view filled with the next of the eight colours.
QWidget* makeColoredView(QWidget* parent);

}  // namespace mirsk
